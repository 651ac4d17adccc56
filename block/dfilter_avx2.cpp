// The fast filter's loops built for AVX2 (this file alone is compiled with -mavx2, never with
// fused multiply-add): 8 channels in two 256-bit vectors where the plan allows, then 4 in one,
// then 2 and 1.
// Reached only through filterRunIsa, after filterIsaSupported() has reported AVX2.

#include "block/dfilter_kernel.h"

#if defined(__x86_64__)
#if !defined(__AVX2__) || defined(__FMA__)
#error "dfilter_avx2.cpp is built with -mavx2 and without FMA"
#endif

void filterRunPlannedAvx2(const FilterJob* job, const int32_t* groups)
{
    runPlanned<PairLanes<Avx2Lanes>, Avx2Lanes, Sse2Lanes>(*job, groups);
}
#endif
