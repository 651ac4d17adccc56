// The entries of an instruction set's table of loops (dfilter_loops.h), written once over the
// set's lane types and included by the translation unit built for it; internal linkage, as
// every loop of the kernel's headers. Each entry runs a job's channels through its loop as the
// plan cut them and reports that loop; the choice of a loop is the plan's (dfilter.cpp), and an
// entry only picks the instance of its loop for the job's orders and lanes.
#ifndef OMBRELUXA_BLOCK_DFILTER_TABLE_H
#define OMBRELUXA_BLOCK_DFILTER_TABLE_H

#include <stdint.h>

#include <utility>

#include "block/dfilter.h"
#include "block/dfilter_complex.h"
#include "block/dfilter_kernel.h"
#include "block/dfilter_long.h"
#include "block/dfilter_loops.h"
#include "block/dfilter_one.h"

namespace {

// An instruction set's lane types: Vec for channels side by side, One for one channel's
// states or outputs across lanes, Packed for one complex channel (where the set has it), and
// the most vectors a group takes through the scratch block, sample by sample (real) and of
// complex values.
struct IsaScalar {
    using Vec = Scalar;
    using One = Scalar;
    static constexpr int kScratch = 1, kReal = 1, kComplex = 1;
};
#if defined(__x86_64__)
struct IsaSse2 {
    using Vec = Sse2Lanes;
    using One = Sse2Lanes;
    using Packed = PackedSse2;
    static constexpr int kScratch = 1, kReal = vectorsReal, kComplex = lanesComplex / 2;
};
#if defined(__AVX2__)
struct IsaAvx2 {
    using Vec = Avx2Lanes;
    using One = Avx2Lanes;
    using Packed = PackedAvx2;
    static constexpr int kScratch = vectorsScratch, kReal = vectorsReal, kComplex = lanesComplex / 4;
};
#endif
#endif

inline int32_t maxOrderOf(const FilterJob& j) { return j.b.order > j.a.order ? j.b.order : j.a.order; }

// fn(one) for each channel of a job of real data and coefficients, as a job of its own.
template <class F>
inline void forEachRealChannel(const FilterJob& j, F&& fn)
{
    if (j.numChannels == 1) {
        fn(j);
        return;
    }
    const int64_t zPitch = static_cast<int64_t>(maxOrderOf(j)) + 1;
    for (int32_t ch = 0; ch < j.numChannels; ++ch) {
        // Field by field: a copy of the whole record would read it in pieces wider than the
        // stores that wrote it, which cannot be forwarded to them.
        const FilterJob one{j.x + static_cast<int64_t>(ch) * j.frameLength,
                            j.y + static_cast<int64_t>(ch) * j.frameLength,
                            j.z + ch * zPitch,
                            1,
                            j.frameLength,
                            false,
                            FilterCoeffs{j.b.data, j.b.order, false},
                            FilterCoeffs{j.a.data, j.a.order, false}};
        fn(one);
    }
}

// ---- One real channel ---------------------------------------------------------------------

// Out of line: its callers' other ways are jumps that push nothing.
template <class I>
[[gnu::noinline]] FilterLoopsRan runOneSampleVectorsLoop(const FilterJob* job, int32_t)
{
    forEachRealChannel(*job, [](const FilterJob& j) {
        runOneSample<typename I::One>(j.x, j.y, j.z, j.b.data, j.b.order, j.a.data, j.a.order);
    });
    return ranBy(filterLoopOneSampleVectors);
}

template <class I>
FilterLoopsRan runFirLoop(const FilterJob* job, int32_t)
{
    forEachRealChannel(*job, [](const FilterJob& j) { runFir<typename I::One>(j); });
    return ranBy(filterLoopFir);
}

template <class I>
FilterLoopsRan runFirInPartsLoop(const FilterJob* job, int32_t)
{
    forEachRealChannel(*job, [](const FilterJob& j) { runFirInParts<typename I::One>(j); });
    return ranBy(filterLoopFirInParts);
}

template <class I>
FilterLoopsRan runSampleBySampleLoop(const FilterJob* job, int32_t)
{
    forEachRealChannel(*job, [](const FilterJob& j) { runLong<typename I::One>(j); });
    return ranBy(filterLoopSampleBySample);
}

template <class I>
FilterLoopsRan runAcrossLongLoop(const FilterJob* job, int32_t)
{
    forEachRealChannel(*job, [](const FilterJob& j) { runAcrossLong<typename I::One>(j); });
    return ranBy(filterLoopAcrossLong);
}

template <class I>
FilterLoopsRan runShortChainLoop(const FilterJob* job, int32_t)
{
    using L = typename I::One;
    forEachRealChannel(*job, [](const FilterJob& j) {
        shortChainFn<L>(std::make_integer_sequence<int, filterMaxFixedOrder>{}, j.a.order)(j);
    });
    return ranBy(filterLoopShortChain);
}

// States across lanes: nb >= na (the chain of the na shared states fed by the numerator tail,
// or all m states) or nb < na (the denominator tail's lanes select their operation), V vectors
// known at compile time up to the lane type's fixedVectors.
template <class I>
FilterLoopsRan runAcrossLoop(const FilterJob* job, int32_t)
{
    using L = typename I::One;
    constexpr int W = L::width;
    using Entries = std::make_integer_sequence<int, maxAcrossFixedVectors + 1>;
    constexpr int fewest = (filterMaxFixedOrder + 1 + W) / W;
    static constexpr OneChannelFns shared = acrossFns<L, false, fewest>(Entries{});
    static constexpr OneChannelFns denTail = acrossFns<L, true, fewest>(Entries{});
    forEachRealChannel(*job, [](const FilterJob& j) {
        const int32_t nb = j.b.order;
        const int32_t na = j.a.order;
        const int32_t m = nb > na ? nb : na;
        const int V = ((nb >= na ? na : m) + W) / W;
        const int entry = V <= maxAcrossFixedVectors ? V : 0;
        (nb >= na ? shared : denTail).fn[entry](j);
    });
    return ranBy(filterLoopAcross);
}

// ---- Groups -------------------------------------------------------------------------------

constexpr int inStepOfJob(const FilterJob& j) { return j.dataComplex ? 2 : 1; }

// The job's channels through fn(full) for the whole groups of `lanes` lanes and fn(partial) for
// the group of the channels left, K vectors of Vec a group. Built without SLP vectorisation,
// which would read the job's x and y as one piece, wider than the stores that wrote them
// (the output call's), which cannot be forwarded to it.
template <class Vec, int K, Variant V>
[[gnu::noinline, gnu::optimize("no-tree-slp-vectorize")]] void runGroupsOfK(const FilterJob& j, const Coeffs& q, GroupFn full, GroupFn partial)
{
    constexpr int lanes = K * Vec::width;
    const int32_t groups = j.numChannels / lanes;
    const int32_t left = j.numChannels % lanes;
    if (groups > 0) runGroups<lanes, V>(j, q, full, 0, groups, lanes);
    if (left > 0) runGroups<lanes, V>(j, q, partial, groups * lanes, 1, left);
}

// The loops of dfilter_kernel.h's runGroup: orders known (Fixed) or read at run time.
template <class I, Variant V, bool Fixed>
void runGroupLoopAs(const FilterJob& j, int32_t lanes)
{
    using Vec = typename I::Vec;
    const Coeffs q{viewOf(j.b), viewOf(j.a), j.b.order, j.a.order};
    const int32_t order = Fixed ? fixedOrderOf(q.nb, q.na) : 0;
    if (lanes == 1 && j.numChannels == 1) {
        // One channel is one lane of a plain double, so no offset is ever read; with real data
        // every pairing of orders up to filterMaxFixedOrder has a loop of its own.
        const Group g{j.x, j.y, j.z, {}, {}, {}, j.frameLength, 0};
        if constexpr (V == realReal) {
            if (Fixed) {
                static constexpr FixedFns pairs = fixedOneChannelFns(std::make_integer_sequence<int, fixedOrders * fixedOrders>{});
                pairs.fn[q.nb * fixedOrders + q.na](g, q);
                return;
            }
        }
        groupFns<Scalar, V>[order](g, q);
        return;
    }
    constexpr int kMax = V == realReal ? I::kReal : I::kComplex;
    if (lanes == 1) {
        runGroups<1, V>(j, q, groupFns<Scalar, V>[order], 0, j.numChannels, 1);
        return;
    }
    withVectors<kMax>(lanes, Vec::width, [&]<int K>() {
        using L = typename LanesOf<Vec, K>::type;
        runGroupsOfK<Vec, K, V>(j, q, groupFns<L, V>[order], groupFns<L, V>[order]);
    });
}

// Without SLP vectorisation, as runGroupsOfK: one channel's group is built from the job here.
template <class I, bool Fixed>
[[gnu::optimize("no-tree-slp-vectorize")]] FilterLoopsRan runGroupLoop(const FilterJob* job, int32_t lanes)
{
    switch (variantOf(*job)) {
    case realReal: runGroupLoopAs<I, realReal, Fixed>(*job, lanes); break;
    case complexDataRealCoeffs: runGroupLoopAs<I, complexDataRealCoeffs, Fixed>(*job, lanes); break;
    case realDataComplexCoeffs: runGroupLoopAs<I, realDataComplexCoeffs, Fixed>(*job, lanes); break;
    case complexComplex: runGroupLoopAs<I, complexComplex, Fixed>(*job, lanes); break;
    }
    return ranBy(Fixed ? filterLoopGroupFixed : filterLoopGroupGeneric);
}

#if defined(__x86_64__)
template <class I>
FilterLoopsRan runGroupScratchLoop(const FilterJob* job, int32_t lanes)
{
    using Vec = typename I::Vec;
    const FilterJob& j = *job;
    const Coeffs q{viewOf(j.b), viewOf(j.a), j.b.order, j.a.order};
    withVectors<I::kScratch, 2>(lanes, Vec::width, [&]<int K>() {
        runGroupsOfK<Vec, K, realReal>(j, q, &runRealGroup<Vec, K>, &runRealGroup<Vec, K>);
    });
    return ranBy(filterLoopGroupScratch);
}

template <class I>
FilterLoopsRan runGroupBlocksLoop(const FilterJob* job, int32_t)
{
    using Vec = typename I::Vec;
    const FilterJob& j = *job;
    const Coeffs q{viewOf(j.b), viewOf(j.a), j.b.order, j.a.order};
    const GroupFn fn = realBlockFns<Vec, 1>[fixedOrderOf(q.nb, q.na)];
    runGroupsOfK<Vec, 1, realReal>(j, q, fn, fn);
    return ranBy(filterLoopGroupBlocks);
}

template <class I>
FilterLoopsRan runGroupStaggeredLoop(const FilterJob* job, int32_t)
{
    using Vec = typename I::Vec;
    const FilterJob& j = *job;
    const Coeffs q{viewOf(j.b), viewOf(j.a), j.b.order, j.a.order};
    const int32_t order = fixedOrderOf(q.nb, q.na);
    runGroupsOfK<Vec, 2, realReal>(j, q, realStaggeredFns<Vec, false>[order], realStaggeredFns<Vec, true>[order]);
    return ranBy(filterLoopGroupStaggered);
}

template <class I>
FilterLoopsRan runLongGroupsLoop(const FilterJob* job, int32_t)
{
    runLongGroups<typename I::Vec>(*job);
    return ranBy(filterLoopLongGroups);
}

// ---- One sample of several real channels ----------------------------------------------------

// The channels left after the whole vectors run in the loop's own call, as one more vector
// whose lanes past them repeat the last one or each with its states across the lanes
// (oneSamplePadsLast); the plan says the same (planOneSampleChannels).
template <class I>
FilterLoopsRan runOneSampleChannelsLoop(const FilterJob* job, int32_t)
{
    using Vec = typename I::Vec;
    const FilterJob& j = *job;
    const int32_t m = maxOrderOf(j);
    if constexpr (Vec::width == 4) {
        if (j.b.order != j.a.order) return oneSampleEachFns<Vec, true>[m](job);
    }
    return oneSampleEachFns<Vec, false>[m](job);
}

constexpr FilterLoopsRan acrossOnly{filterLoopOneSampleAcross, filterLoopOneSampleAcross};

template <class I>
FilterLoopsRan runOneSampleAcrossLoop(const FilterJob* job, int32_t)
{
    return runOneSampleAcrossFrom<typename I::Vec>(*job, 0, acrossOnly);
}

// The table's oneSampleChannels with vectors: the loop the planner's rule names, each a jump.
template <class I>
FilterLoopsRan runOneSampleChannelsAny(const FilterJob* job)
{
    const int32_t nb = job->b.order;
    const int32_t na = job->a.order;
    if (filterTakesOneSampleChannels(nb, na, I::Vec::width)) return runOneSampleChannelsLoop<I>(job, I::Vec::width);
    if (filterOneSampleEachLoop(nb, na) == filterLoopOneSampleAcross) return runOneSampleAcrossFrom<typename I::Vec>(*job, 0, acrossOnly);
    return runOneSampleVectorsLoop<I>(job, 1);
}

// ---- One complex channel, packed ----------------------------------------------------------

template <class I>
FilterLoopsRan runPackedComplexLoop(const FilterJob* job, int32_t)
{
    const FilterJob& j = *job;
    const int v = static_cast<int>(variantOf(j)) - 1;
    if (packedShortOrders(j)) {
        packedShortFns<typename I::Packed>[v][j.b.order][j.a.order](j);
    } else {
        packedEqualFns<typename I::Packed>[v][j.b.order](j);
    }
    return ranBy(filterLoopPackedComplex);
}

template <class I>
FilterLoopsRan runPackedComplexOrdersLoop(const FilterJob* job, int32_t)
{
    const FilterJob& j = *job;
    packedOrdersFns<typename I::Packed>[static_cast<int>(variantOf(j)) - 1](j);
    return ranBy(filterLoopPackedComplexOrders);
}
#endif

// The table of instruction set I: every loop it has.
template <class I>
constexpr FilterLoops loopsOf()
{
    FilterLoops t{};
    t.width = I::Vec::width;
    t.run[filterLoopPlain] = &filterRunPlainLoop;
    t.run[filterLoopOneSample] = &filterRunOneSampleLoop;
    t.run[filterLoopOneComplexSample] = &filterRunOneComplexSampleLoop;
    t.run[filterLoopOneSampleVectors] = &runOneSampleVectorsLoop<I>;
    t.oneRealSample = &runOneSample<typename I::One>;
    t.oneSampleChannels = &filterRunOneSampleChannelsPlanned;
    t.run[filterLoopFir] = &runFirLoop<I>;
    t.run[filterLoopGroupFixed] = &runGroupLoop<I, true>;
    t.run[filterLoopGroupGeneric] = &runGroupLoop<I, false>;
#if defined(__x86_64__)
    if constexpr (I::Vec::width > 1) {
        t.run[filterLoopFirInParts] = &runFirInPartsLoop<I>;
        t.run[filterLoopSampleBySample] = &runSampleBySampleLoop<I>;
        t.run[filterLoopAcross] = &runAcrossLoop<I>;
        t.run[filterLoopAcrossLong] = &runAcrossLongLoop<I>;
        t.run[filterLoopShortChain] = &runShortChainLoop<I>;
        t.run[filterLoopLongGroups] = &runLongGroupsLoop<I>;
        t.run[filterLoopOneSampleChannels] = &runOneSampleChannelsLoop<I>;
        t.run[filterLoopOneSampleAcross] = &runOneSampleAcrossLoop<I>;
        t.oneSampleChannels = &runOneSampleChannelsAny<I>;
        t.run[filterLoopPackedComplex] = &runPackedComplexLoop<I>;
        t.run[filterLoopPackedComplexOrders] = &runPackedComplexOrdersLoop<I>;
    }
    if constexpr (I::kScratch > 1) {
        t.run[filterLoopGroupScratch] = &runGroupScratchLoop<I>;
        t.run[filterLoopGroupBlocks] = &runGroupBlocksLoop<I>;
        t.run[filterLoopGroupStaggered] = &runGroupStaggeredLoop<I>;
    }
#endif
    return t;
}

}  // namespace

#endif
