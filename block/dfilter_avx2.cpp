// The fast filter's loops built for AVX2 (this file alone is compiled with -mavx2, never with
// fused multiply-add): channels side by side in 256-bit vectors of 4, as the plan groups them;
// and one complex channel with re and im in one vector (dfilter_complex.h).
// Reached only through filterRun and filterRunIsa, after filterIsaSupported() has reported AVX2.

#include "block/dfilter_complex.h"
#include "block/dfilter_kernel.h"
#include "block/dfilter_long.h"

#if defined(__x86_64__)
#if !defined(__AVX2__) || defined(__FMA__)
#error "dfilter_avx2.cpp is built with -mavx2 and without FMA"
#endif

void filterRunPlannedAvx2(const FilterJob* job, const FilterPlan* plan)
{
    runPlanned<Avx2Lanes, vectorsScratch, vectorsReal, lanesComplex / 4>(*job, *plan);
}

void filterRunPackedComplexAvx2(const FilterJob* job) { runPackedComplex<PackedAvx2>(*job); }

void filterRunOneSampleEachAvx2(const FilterJob* job)
{
    runOneSampleEachJob<Avx2Lanes>(*job);
}

void filterRunLongGroupsAvx2(const FilterJob* job) { runLongGroups<Avx2Lanes>(*job); }
#endif
