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
// complex when the data or either coefficient array is. Runs the fastest loops this machine
// has (filterIsaSupported); every path gives the same bits as filterRunReference, except the
// sign and payload of a NaN made from two NaN operands: which operand's NaN comes out depends
// on the operand order a compiler chose, so then only "a NaN" is the same on every path. A NaN
// is wherever the reference has one, and every other bit is the reference's.
void filterRun(const FilterJob* job);

// One sample of one channel of real data and coefficients with both orders below this one (a
// sample-based scalar signal) runs through filterOneSample, inline in its caller; so does each
// of up to filterOneSampleInlineChannels such channels with both orders up to
// filterMaxFixedOrder, one after the other (for so few, the kernel's call and its vectors
// across channels cost more in set-up and latency than they save).
enum { filterOneSampleInlineOrder = 8, filterOneSampleInlineChannels = 3 };

// That sample: y[0] and the states from x[0] and the states, the equations once with the orders
// read at run time, as the plain loop states them. For so little work a call, and the fast
// loops' set-up, would cost more than the arithmetic; filterRun runs such jobs here too. Meant
// to stay scalar (its caller is built without loop vectorisation): the loops over the states
// run a few times, and a vector of states stored here and read back one slot further at the
// next sample could not be forwarded from its store.
static inline void filterOneSample(const double* x, double* y, double* z, const double* b, int32_t nb, const double* a,
                                   int32_t na)
{
    const int32_t c = nb < na ? nb : na;
    const double x0 = x[0];
    const double y0 = b[0] * x0 + z[0];
    y[0] = y0;
    int32_t k = 0;
    for (; k < c; ++k) z[k] = (b[k + 1] * x0 + z[k + 1]) - a[k + 1] * y0;
    for (; k < nb; ++k) z[k] = b[k + 1] * x0 + z[k + 1];
    for (; k < na; ++k) z[k] = z[k + 1] - a[k + 1] * y0;
}

// The same sample with either order at least filterOneSampleInlineOrder: filterRun's loop for
// it, the states a vector at a time on the widest instruction set this machine has, without
// filterRun's choice of loop.
void filterOneSampleLanes(const double* x, double* y, double* z, const double* b, int32_t nb, const double* a, int32_t na);

// Instruction sets the fast loops are built for. Wider ones are chosen at run time, so the
// module runs on any x86-64 machine; elsewhere only filterIsaScalar exists.
typedef enum FilterIsa {
    filterIsaScalar = 0,  // one channel at a time, plain double operations
    filterIsaSse2 = 1,    // also channels side by side in vectors of 2 (x86-64 baseline)
    filterIsaAvx2 = 2     // also channels side by side in vectors of 4
} FilterIsa;

// The widest instruction set that this build has and this processor and system run; read
// from the processor once, when the module is loaded.
FilterIsa filterIsaSupported(void);

// Orders with loops of their own: nb == na from 1 to filterMaxFixedOrder, states and
// coefficients in registers (one complex channel: also every other pairing of nb and na up
// to 4). Other orders take the generic fast loop: one channel up to filterMaxFastOrder,
// several channels side by side up to filterMaxGroupOrder. Longer filters of real data and
// coefficients run one channel at a time, the states a vector of consecutive states at a time
// (with vectors); the others the plain loop. One complex channel of any other orders up to
// filterMaxPackedComplexOrder has a packed loop that reads the orders at run time.
enum { filterMaxFixedOrder = 8, filterMaxFastOrder = 32, filterMaxGroupOrder = 128, filterMaxPackedComplexOrder = 128 };

// How a job is run: which loop, on which instruction set, with how many channels per group.
typedef enum FilterLoop {
    filterLoopNone = 0,     // no channel or no sample: nothing is read or written
    filterLoopPlain = 1,    // filterRunReference
    filterLoopGeneric = 2,  // the fast loops with the orders read at run time
    filterLoopFixed = 3,    // the fast loops of a known order
    filterLoopPackedComplex = 4,  // one complex channel, re and im in one vector
    filterLoopEachChannel = 5     // several real channels past filterMaxGroupOrder, each through
                                  // the one-channel loops (lanes 1, fullGroups the channels)
} FilterLoop;

// Channels run side by side in groups of `lanes`, from channel 0; the channels left after the
// whole groups run as one more group of `lastLanes` lanes, whose lanes past its channels repeat
// its last channel (they compute its values again and write them to its own memory), or one at
// a time (lastOneByOne). Lanes are a multiple of the vector's width: 4 with AVX2, 2 with SSE2,
// 1 without vectors.
typedef struct FilterPlan {
    FilterLoop loop;
    FilterIsa isa;         // the instruction set the fast loops run on
    bool oneSampleEach;    // a frame of one sample, real data and coefficients: the channels'
                           // x and y are read and written as vectors, the coefficients splatted once
    bool throughScratch;   // real data and coefficients, orders read at run time, AVX2: groups
                           // of several vectors read and write whole lines of each channel
                           // through a scratch block, the vectors sharing each coefficient's splat
    bool wholeInBlocks;    // real data and coefficients, nb = na <= 2, AVX2, a group of one
    bool lastInBlocks;     // vector: the whole groups (the group of the channels left) read and
                           // write blocks of 4 samples of each row, transposed in registers
    bool staggered;        // real data and coefficients, nb = na <= 4, AVX2, channels whose rows
                           // would crowd one cache set (a multiple of 4 KiB apart, or nearly):
                           // groups of two vectors run sample by sample, the second 96 samples
                           // behind the first
    bool lastOneByOne;     // real data and coefficients, orders read at run time, AVX2: the
                           // lastChannels channels left after the whole groups (every channel of a
                           // FIR) run one at a time through the loops of one channel; lastLanes 1
    int32_t lanes;         // channels side by side in each whole group
    int32_t fullGroups;    // whole groups, from channel 0
    int32_t lastLanes;     // lanes of the group of the channels left; 0 when none are left
    int32_t lastChannels;  // channels in that group, 1 .. lastLanes
} FilterPlan;

// The plan for a job on at most the instruction set `isa` (lowered to filterIsaSupported()).
FilterPlan filterPlan(const FilterJob* job, FilterIsa isa);

// filterRun on at most the instruction set `isa`; the same bits on every one (with filterRun's
// one exception for NaNs).
void filterRunIsa(const FilterJob* job, FilterIsa isa);

// The same filter as a plain per-sample loop that restates the equations, with no fast path.
// It is the measure that the fast paths are held to, bit for bit under filterRun's NaN rule.
void filterRunReference(const FilterJob* job);

#endif
