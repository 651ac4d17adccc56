// The one-channel loops of dfilter_one.h built for AVX2 (compiled with -mavx2, never with fused
// multiply-add): states across four lanes, FIR outputs four samples a vector, the fixed-order
// loops of plain doubles, one sample with four states a vector. Reached only after
// filterIsaSupported() has reported AVX2.

#include "block/dfilter_one.h"

#if defined(__x86_64__)
#if !defined(__AVX2__) || defined(__FMA__)
#error "dfilter_one_avx2.cpp is built with -mavx2 and without FMA"
#endif

bool filterRunOneChannelAvx2(const FilterJob* job) { return runOneChannelLanes<OneAvx2>(*job) || runOneChannelFixed(*job); }

void filterRunOneSampleAvx2(const double* x, double* y, double* z, const double* b, int32_t nb, const double* a,
                            int32_t na)
{
    runOneSample<OneAvx2>(x, y, z, b, nb, a, na);
}
#endif
