// The direct-form II transposed filter, apart from the block record: plain pointers and counts.
// The equations, the state layout and the zero slot are explained in dfilter.cpp.
#ifndef OMBRELUXA_BLOCK_DFILTER_H
#define OMBRELUXA_BLOCK_DFILTER_H

#include <stdint.h>

typedef struct FilterCoeffs {
    const double* data;  // order + 1 values: doubles, or (re, im) pairs when isComplex
    int32_t order;       // nb for the numerator, na for the denominator; >= 0
    bool isComplex;
} FilterCoeffs;

typedef struct FilterJob {
    const double* x;      // numChannels * frameLength input values, channel after channel
    double* y;            // same layout; may be x itself when input and output values have one size
    double* z;            // numChannels * (max(nb, na) + 1) slots, see dfilter.cpp
    int32_t numChannels;  // <= 0: nothing is read or written
    int32_t frameLength;  // <= 0: nothing is read or written
    bool dataComplex;     // x holds (re, im) pairs
    FilterCoeffs b;       // numerator
    FilterCoeffs a;       // denominator; a[0] is never read
} FilterJob;

// Filters every channel's frame and advances its states. The output, and the states, are
// complex when the data or either coefficient array is.
void filterRun(const FilterJob* job);

// The same filter as a plain per-sample loop that restates the equations, with no fast path.
// It is the measure that the fast paths are held to, bit for bit.
void filterRunReference(const FilterJob* job);

#endif
