// The fast filter against the plain loop and the independent reference, bit for bit: every
// instruction set this machine runs, every variant, orders 0 to 10 with nb and na equal and
// unequal, 1 to 17 channels, frames of 1 to 300 samples, in place and apart. The cases are
// drawn so that every loop and every group width of every instruction set is taken, and the
// test checks that they were. Then the choice of path: which instruction set the machine
// gets, and how a job is cut into groups.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "block/dfilter.h"
#include "tests/block/reference.h"
#include "tests/support/kernel_case.h"

namespace ombreluxa::test {
namespace {

// Values that keep the filter stable and ordinary; `special` mixes in signed zeros,
// infinities, NaNs and subnormals, whose handling differs between ways of computing. With
// complex coefficients, both arrays complex or one of them real.
KernelCase draw(std::mt19937_64& rng, Variant v, int32_t channels, int32_t frame, int32_t nb, int32_t na, bool special)
{
    return drawCase(rng, v, {channels, frame, nb, na}, special ? specialValues(rng) : Values::ordinary);
}

// The independent reference of tests/block/reference.h, channel by channel.
KernelOutcome independent(const KernelCase& c)
{
    auto coeffs = [](const std::vector<double>& v, bool complex) {
        std::vector<Cx> out;
        for (size_t i = 0; i < v.size(); i += complex ? 2 : 1) out.push_back({v[i], complex ? v[i + 1] : 0.0});
        return out;
    };
    KernelOutcome o;
    const int in = c.inStep();
    const int st = c.outStep();
    for (int ch = 0; ch < c.shape.channels; ++ch) {
        ReferenceChannel r{c.variant(), coeffs(c.b, c.numComplex), coeffs(c.a, c.denComplex), {}};
        for (int k = 0; k <= c.m(); ++k) {
            const size_t s = (static_cast<size_t>(ch) * (c.m() + 1) + k) * st;
            r.z.push_back({c.z[s], st == 2 ? c.z[s + 1] : 0.0});
        }
        for (int n = 0; n < c.shape.frame; ++n) {
            const size_t e = (static_cast<size_t>(ch) * c.shape.frame + n) * in;
            const Cx y = r.step({c.x[e], in == 2 ? c.x[e + 1] : 0.0});
            o.y.push_back(y.re);
            if (st == 2) o.y.push_back(y.im);
        }
        for (const Cx& s : r.z) {
            o.z.push_back(s.re);
            if (st == 2) o.z.push_back(s.im);
        }
    }
    return o;
}

// A path: the instruction set, the loop, the lanes of a group it ran (0: one sample of each
// channel, straight from x and y) and whether lanes past the group's channels repeated its last.
// Groups through the scratch block, groups in blocks, groups whose second vector runs behind
// the first and channels run one at a time are left to channels_test.cpp, whose cases reach
// them.
using Path = std::tuple<int, int, int, bool>;

void recordPaths(const FilterPlan& p, std::set<Path>* seen)
{
    if (p.loop != filterLoopGeneric && p.loop != filterLoopFixed) return;
    const int width = p.isa == filterIsaAvx2 ? 4 : (p.isa == filterIsaSse2 ? 2 : 1);
    auto sampleBySample = [&](int lanes, bool blocks) {
        return !blocks && !(p.throughScratch && lanes > width) && !(p.staggered && lanes == 2 * width);
    };
    const int lanes = p.oneSampleEach ? 0 : p.lanes;
    if (p.fullGroups > 0 && sampleBySample(p.lanes, p.wholeInBlocks)) seen->insert({p.isa, p.loop, lanes, false});
    if (p.lastLanes > 0 && !p.lastOneByOne && sampleBySample(p.lastLanes, p.lastInBlocks)) {
        seen->insert({p.isa, p.loop, p.oneSampleEach ? 0 : p.lastLanes, p.lastChannels < p.lastLanes});
    }
}

// Groups of 1 or 2 vectors for real data and coefficients (sample by sample), and of 4 channels (one AVX2 vector,
// two SSE2 ones) for the complex variants, each with and without repeated lanes; one sample of
// each channel for real data and coefficients wherever there are vectors.
std::set<Path> expectedPaths(Variant v)
{
    std::set<Path> all;
    for (FilterIsa isa : isasOfThisMachine()) {
        const int width = isa == filterIsaAvx2 ? 4 : (isa == filterIsaSse2 ? 2 : 1);
        for (int loop : {filterLoopGeneric, filterLoopFixed}) {
            if (width == 1) {
                all.insert({isa, loop, 1, false});
                continue;
            }
            // With AVX2, the real orders read at run time go through the scratch in groups of
            // two vectors and more.
            const int vectors = v != Variant::realReal ? 4 / width : (isa == filterIsaAvx2 && loop == filterLoopGeneric ? 1 : 2);
            for (int k = 1; k <= vectors; ++k) {
                all.insert({isa, loop, k * width, false});
                all.insert({isa, loop, k * width, true});
            }
            if (v == Variant::realReal) {
                all.insert({isa, loop, 0, false});
                all.insert({isa, loop, 0, true});
            }
        }
    }
    return all;
}

const char* const variantLabels[] = {"realReal", "complexDataRealCoeffs", "realDataComplexCoeffs", "complexComplex"};

class FastFilter : public ::testing::TestWithParam<Variant> {};

TEST_P(FastFilter, EveryPathMatchesThePlainLoopAndTheReferenceBitForBit)
{
    const Variant v = GetParam();
    std::mt19937_64 rng(99 + static_cast<unsigned>(v));
    const int32_t frames[] = {1, 2, 3, 4, 5, 7, 8, 16, 33, 64, 127, 300};
    std::set<Path> seen;
    int i = 0;
    // Every pair of orders 0..10; channel counts cycle through 1..17 and frames through the list.
    // Then every channel count 1..17 with fixed orders and a generic one, on one sample and on
    // a frame, so that every group width, whole and with repeated lanes, is taken on each loop
    // (order 3: one AVX2 vector of order 2 runs in blocks).
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> cases;  // nb, na, channels, frame
    for (int32_t nb = 0; nb <= 10; ++nb) {
        for (int32_t na = 0; na <= 10; ++na, ++i) cases.emplace_back(nb, na, 1 + i % 17, frames[(i * 7) % 12]);
    }
    for (int32_t channels = 1; channels <= 17; ++channels) {
        for (const auto& [nb, na] : {std::pair{2, 2}, std::pair{3, 3}, std::pair{3, 1}}) {
            for (int32_t frame : {1, 37}) cases.emplace_back(nb, na, channels, frame);
        }
    }
    i = 0;
    for (const auto& [nb, na, channels, frame] : cases) {
        const bool special = i++ % 5 == 0;
        const KernelCase c = draw(rng, v, channels, frame, nb, na, special);
        SCOPED_TRACE(describe(c) + (special ? " with special values" : ""));
        for (FilterIsa isa : isasOfThisMachine()) {
            const FilterJob probe = c.probe();
            recordPaths(filterPlan(&probe, isa), &seen);
        }
        std::vector<KernelRunner> runners{{"plain loop", filterRunReference}};
        for (const KernelRunner& r : fastRunners()) runners.push_back(r);
        expectRunnersMatch(c, runners, {}, independent(c));
        if (HasFailure()) return;
    }
    for (const Path& p : expectedPaths(v)) {
        EXPECT_TRUE(seen.count(p)) << "path never taken: instruction set " << std::get<0>(p) << ", loop "
                                   << std::get<1>(p) << ", " << std::get<2>(p) << " lanes"
                                   << (std::get<3>(p) ? ", repeated" : "");
    }
}

// One channel takes a path of its own, without a plan, and one sample of it with real data and
// coefficients a plain loop of its own: every fixed order, unequal orders, the generic loop and
// filters too long for the fast loops, on frames of one sample and more.
TEST_P(FastFilter, OneChannelAndOneSampleMatchTheReferenceBitForBit)
{
    const Variant v = GetParam();
    std::mt19937_64 rng(7 + static_cast<unsigned>(v));
    const int32_t frames[] = {1, 2, 7, 300};
    const std::pair<int32_t, int32_t> orders[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},  {5, 5},  {6, 6},
                                                  {7, 7}, {8, 8}, {9, 9}, {2, 5}, {6, 1}, {33, 2}, {40, 40}};
    int i = 0;
    for (const auto& [nb, na] : orders) {
        for (int32_t frame : frames) {
            const KernelCase c = draw(rng, v, 1, frame, nb, na, ++i % 3 == 0);
            SCOPED_TRACE(describe(c));
            expectRunnersMatch(c, {{"filterRun", filterRun}}, {}, independent(c));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, FastFilter,
                         ::testing::Values(Variant::realReal, Variant::complexDataRealCoeffs,
                                           Variant::realDataComplexCoeffs, Variant::complexComplex),
                         [](const auto& c) { return std::string(variantLabels[static_cast<int>(c.param)]); });

TEST(FastFilter, NoChannelOrNoSampleReadsAndWritesNothing)
{
    // Null buffers: any access would crash.
    const double coeff[2] = {1.0, 0.5};
    for (const auto& [channels, frame] : {std::pair{0, 4}, std::pair{3, 0}, std::pair{-1, 4}, std::pair{2, -3}}) {
        const FilterJob job{nullptr, nullptr, nullptr, channels, frame, false, {coeff, 1, false}, {coeff, 1, false}};
        for (FilterIsa isa : isasOfThisMachine()) filterRunIsa(&job, isa);
        filterRun(&job);
        EXPECT_EQ(filterPlan(&job, filterIsaSupported()).loop, filterLoopNone);
    }
}

// ---- Which path a job takes --------------------------------------------------------------

TEST(FilterSelection, TheMachineGetsItsWidestInstructionSet)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    const FilterIsa expected = __builtin_cpu_supports("avx2") ? filterIsaAvx2 : filterIsaSse2;
#else
    const FilterIsa expected = filterIsaScalar;
#endif
    EXPECT_EQ(filterIsaSupported(), expected);
    // Asking for more than the machine has gives what it has.
    const double coeff[3] = {1.0, 0.5, 0.25};
    const FilterJob job{nullptr, nullptr, nullptr, 3, 4, false, {coeff, 2, false}, {coeff, 2, false}};
    EXPECT_EQ(filterPlan(&job, filterIsaAvx2).isa, expected);
}

struct PlanCase {
    const char* name;
    int32_t channels;
    int32_t frame;
    bool dataComplex;
    bool coeffsComplex;
    int32_t nb;
    int32_t na;
    FilterIsa isa;
    FilterLoop loop;
    bool oneSampleEach;
    bool throughScratch;
    int32_t lanes, fullGroups, lastLanes, lastChannels;
    bool wholeInBlocks = false;
    bool lastInBlocks = false;
    bool staggered = false;
    bool lastOneByOne = false;
};

// ctest lists each case by its name, not by its bytes.
inline void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

const PlanCase planCases[] = {
    {"biquad_16_channels_avx2", 16, 256, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 0, 0},
    {"biquad_17_channels_avx2", 17, 16, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 4, 1, false, true},
    // Fixed orders past 4 in one vector per group, at every stride.
    {"order_8_15_channels_avx2", 15, 16, false, false, 8, 8, filterIsaAvx2, filterLoopFixed, false, false, 4, 3, 4, 3},
    {"order_5_9_channels_avx2", 9, 1000, false, false, 5, 5, filterIsaAvx2, filterLoopFixed, false, false, 4, 2, 4, 1},
    {"frames_of_1024_order_6_in_one_vector", 16, 1024, false, false, 6, 6, filterIsaAvx2, filterLoopFixed, false, false, 4, 4, 0, 0},
    // Channels a multiple of 4 KiB apart, orders 1 to 4: two vectors, the second behind the
    // first; a group of one vector of order 1 or 2 in blocks.
    {"frames_of_512_order_4_staggered", 16, 512, false, false, 4, 4, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 0, 0, false, false, true},
    {"frames_of_512_of_order_2_staggered", 16, 512, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 0, 0, false, false, true},
    {"order_3_staggered_not_in_blocks", 13, 512, false, false, 3, 3, filterIsaAvx2, filterLoopFixed, false, false, 8, 1, 8, 5, false, false, true},
    {"frames_of_1024_9_channels_of_order_3", 9, 1024, false, false, 3, 3, filterIsaAvx2, filterLoopFixed, false, false, 8, 1, 4, 1, false, false, true},
    {"frames_of_1024_9_channels_of_order_1_last_in_blocks", 9, 1024, false, false, 1, 1, filterIsaAvx2, filterLoopFixed, false, false, 8, 1, 4, 1, false, true, true},
    {"frames_of_511_crowd_one_set", 20, 511, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 4, 4, false, true, true},
    {"frames_of_514_one_vectors_rows_on_one_set", 20, 514, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 4, 4, false, true, true},
    {"frames_of_515_do_not", 20, 515, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 4, 4, false, true},
    {"frames_of_256_do_not", 16, 256, false, false, 4, 4, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 0, 0},
    {"frames_of_384_sample_by_sample", 16, 384, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 2, 0, 0},
    {"three_channels_in_one_vector", 3, 1000, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 0, 4, 3, false, true},
    {"biquad_256_channels_avx2", 256, 1000, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 8, 32, 0, 0},
    {"complex_data_four_at_a_time", 16, 256, true, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 4, 4, 0, 0},
    {"complex_data_4_KiB_apart_four_at_a_time", 16, 256 * 2, true, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 4, 4, 0, 0},
    {"complex_coefficients_four_at_a_time", 11, 16, false, true, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 4, 2, 4, 3},
    // The orders read at run time go through the scratch block at every stride.
    {"unequal_orders_7_channels_avx2", 7, 16, false, false, 3, 1, filterIsaAvx2, filterLoopGeneric, false, true, 16, 0, 8, 7},
    {"unequal_orders_9_channels_in_one_group", 9, 1000, false, false, 2, 1, filterIsaAvx2, filterLoopGeneric, false, true, 16, 0, 12, 9},
    {"order_9_is_generic", 1, 16, false, false, 9, 9, filterIsaAvx2, filterLoopGeneric, false, false, 1, 1, 0, 0},
    // A FIR's channels, and a few left of a recursive filter, one at a time.
    {"gain_only_is_generic_one_channel_at_a_time", 6, 16, false, false, 0, 0, filterIsaAvx2, filterLoopGeneric, false, true, 16, 0, 1, 6, false, false, false, true},
    {"fir_channels_one_at_a_time", 40, 1024, false, false, 8, 0, filterIsaAvx2, filterLoopGeneric, false, true, 16, 0, 1, 40, false, false, false, true},
    {"two_channels_left_of_order_12_alone", 18, 1000, false, false, 12, 12, filterIsaAvx2, filterLoopGeneric, false, true, 16, 1, 1, 2, false, false, false, true},
    {"three_left_of_order_12_in_a_group", 19, 1000, false, false, 12, 12, filterIsaAvx2, filterLoopGeneric, false, true, 16, 1, 4, 3},
    {"six_left_of_order_20_alone", 22, 1000, false, false, 20, 20, filterIsaAvx2, filterLoopGeneric, false, true, 16, 1, 1, 6, false, false, false, true},
    {"seven_left_of_order_20_in_a_group", 23, 1000, false, false, 20, 20, filterIsaAvx2, filterLoopGeneric, false, true, 16, 1, 8, 7},
    {"fir_past_64_taps_in_groups", 6, 16, false, false, 65, 0, filterIsaAvx2, filterLoopGeneric, false, true, 16, 0, 8, 6},
    {"sse2_fir_in_groups", 6, 16, false, false, 3, 0, filterIsaSse2, filterLoopGeneric, false, false, 4, 1, 2, 2},
    {"one_sample_of_16_channels_avx2", 16, 1, false, false, 2, 2, filterIsaAvx2, filterLoopFixed, true, false, 4, 4, 0, 0},
    {"one_sample_of_7_channels_sse2", 7, 1, false, false, 2, 2, filterIsaSse2, filterLoopFixed, true, false, 2, 3, 2, 1},
    {"one_sample_of_order_20_is_generic", 5, 1, false, false, 20, 3, filterIsaAvx2, filterLoopGeneric, true, false, 4, 1, 4, 1},
    {"one_sample_complex_in_groups", 5, 1, true, false, 2, 2, filterIsaAvx2, filterLoopFixed, false, false, 4, 1, 4, 1},
    {"biquad_16_channels_sse2", 16, 16, false, false, 2, 2, filterIsaSse2, filterLoopFixed, false, false, 4, 4, 0, 0},
    {"sse2_never_through_the_scratch", 16, 512, false, false, 2, 2, filterIsaSse2, filterLoopFixed, false, false, 4, 4, 0, 0},
    {"biquad_7_channels_sse2", 7, 16, true, true, 2, 2, filterIsaSse2, filterLoopFixed, false, false, 4, 1, 4, 3},
    {"biquad_5_channels_scalar", 5, 16, false, false, 2, 2, filterIsaScalar, filterLoopFixed, false, false, 1, 5, 0, 0},
    {"one_sample_scalar_one_at_a_time", 3, 1, false, false, 2, 2, filterIsaScalar, filterLoopFixed, false, false, 1, 3, 0, 0},
    {"longest_fast_order", 2, 16, false, false, 32, 1, filterIsaScalar, filterLoopGeneric, false, false, 1, 2, 0, 0},
    {"order_33_on_16_channels_is_generic", 16, 1024, false, false, 33, 33, filterIsaAvx2, filterLoopGeneric, false, true, 16, 1, 0, 0},
    {"longest_group_order", 2, 16, false, false, 1, 128, filterIsaSse2, filterLoopGeneric, false, false, 4, 0, 2, 2},
    {"longer_takes_the_plain_loop", 2, 16, false, false, 1, 129, filterIsaScalar, filterLoopPlain, false, false, 0, 0, 0, 0},
    {"one_channel_past_the_fast_order_takes_the_plain_loop", 1, 16, false, false, 33, 2, filterIsaAvx2, filterLoopPlain, false, false, 0, 0, 0, 0},
};

class FilterPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FilterPlanTable, CutsTheChannelsIntoTheWidestGroups)
{
    const PlanCase& pc = GetParam();
    if (pc.isa > filterIsaSupported()) GTEST_SKIP() << "this machine lacks the instruction set";
    std::vector<double> coeff(300, 0.5);
    const FilterJob job{nullptr, nullptr, nullptr, pc.channels, pc.frame, pc.dataComplex, {coeff.data(), pc.nb, pc.coeffsComplex},
                        {coeff.data(), pc.na, false}};
    const FilterPlan p = filterPlan(&job, pc.isa);
    EXPECT_EQ(p.isa, pc.isa);
    EXPECT_EQ(p.loop, pc.loop);
    EXPECT_EQ(p.oneSampleEach, pc.oneSampleEach);
    EXPECT_EQ(p.throughScratch, pc.throughScratch);
    EXPECT_EQ(p.lanes, pc.lanes);
    EXPECT_EQ(p.fullGroups, pc.fullGroups);
    EXPECT_EQ(p.lastLanes, pc.lastLanes);
    EXPECT_EQ(p.lastChannels, pc.lastChannels);
    EXPECT_EQ(p.wholeInBlocks, pc.wholeInBlocks);
    EXPECT_EQ(p.lastInBlocks, pc.lastInBlocks);
    EXPECT_EQ(p.staggered, pc.staggered);
    EXPECT_EQ(p.lastOneByOne, pc.lastOneByOne);
}

INSTANTIATE_TEST_SUITE_P(Kernel, FilterPlanTable, ::testing::ValuesIn(planCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace ombreluxa::test
