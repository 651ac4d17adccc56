// The kernel's table of loops: one record per instruction set, filled by the translation unit
// built for it (dfilter.cpp for the scalar and SSE2 sets, dfilter_avx2.cpp for AVX2) from the
// templates of dfilter_table.h. filterRunPlan indexes it by a plan's loop; nothing else asks
// which instruction set runs.
#ifndef OMBRELUXA_BLOCK_DFILTER_LOOPS_H
#define OMBRELUXA_BLOCK_DFILTER_LOOPS_H

#include <stdint.h>

#include "block/dfilter.h"

// Runs every channel of `job` through one loop, `lanes` channels a pass (1: each channel on
// its own); a last pass with fewer channels repeats its last one in the lanes past them.
// Returns the loops that ran: the loop's own for its whole passes, and for the channels left
// after them the same, except filterLoopOneSampleChannels, whose channels left may run with
// their states across the lanes in the same call (filterLoopOneSampleAcross).
typedef FilterLoopsRan (*FilterLoopFn)(const FilterJob* job, int32_t lanes);

// Both parts of a job run by one loop.
static inline FilterLoopsRan ranBy(FilterLoop loop) { return FilterLoopsRan{loop, loop}; }

// The loop filterLoopOneSampleVectors of one channel, taken apart in its arguments: a caller
// that holds them in registers need not build a job in memory for it.
typedef void (*FilterOneRealSampleFn)(const double* x, double* y, double* z, const double* b, int32_t nb, const double* a,
                                      int32_t na);

// One sample of several real channels, any orders: the loops filterPlan names for the job, run
// without building the plan (its questions cost as much as the arithmetic here).
typedef FilterLoopsRan (*FilterOneSampleChannelsFn)(const FilterJob* job);

typedef struct FilterLoops {
    int32_t width;                     // doubles a vector of this set holds (1: none)
    FilterLoopFn run[filterLoopCount];  // null where this set has no such loop
    FilterOneRealSampleFn oneRealSample;
    FilterOneSampleChannelsFn oneSampleChannels;
} FilterLoops;

// The planner's rule for one sample of several real channels with vectors, which the loop of
// oneSampleChannels follows too: a vector of channels at a time straight from x and y where
// the orders are known (filterLoopOneSampleChannels), else each channel on its own, its
// states across the lanes, or past the longest group order the loop of one channel's sample.
static inline bool filterTakesOneSampleChannels(int32_t nb, int32_t na, int32_t width)
{
    const int32_t m = nb > na ? nb : na;
    return m >= 1 && m <= filterMaxFixedOrder && (nb == na || width == 4);
}

static inline FilterLoop filterOneSampleEachLoop(int32_t nb, int32_t na)
{
    return (nb > na ? nb : na) <= filterMaxGroupOrder ? filterLoopOneSampleAcross : filterLoopOneSampleVectors;
}

extern const FilterLoops filterLoopsScalar;
#if defined(__x86_64__)
extern const FilterLoops filterLoopsSse2;
extern const FilterLoops filterLoopsAvx2;
#endif

// The loops that are the same on every instruction set, built once (dfilter.cpp).
FilterLoopsRan filterRunPlainLoop(const FilterJob* job, int32_t lanes);
FilterLoopsRan filterRunOneSampleLoop(const FilterJob* job, int32_t lanes);
FilterLoopsRan filterRunOneComplexSampleLoop(const FilterJob* job, int32_t lanes);

// oneSampleChannels of the scalar set, which has no loop of one sample of several channels:
// the whole plan on that set.
FilterLoopsRan filterRunOneSampleChannelsPlanned(const FilterJob* job);

#endif
