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

// A path: the instruction set, the loop, the lanes of a pass and whether lanes past the pass's
// channels repeated its last. The groups of channels_test.cpp's cases (through the scratch
// block, in blocks, staggered, channels one at a time) are left to it.
using Path = std::tuple<int, int, int, bool>;

void recordPaths(const FilterPlan& p, std::set<Path>* seen)
{
    for (const PlanPart& part : partsOf(p)) {
        if (part.loop == filterLoopGroupFixed || part.loop == filterLoopGroupGeneric || part.loop == filterLoopOneSampleChannels) {
            seen->insert({p.isa, part.loop, part.lanes, part.repeated});
        }
    }
}

// Groups of 1 or 2 vectors for real data and coefficients (sample by sample), and of 4 channels
// (one AVX2 vector, two SSE2 ones) for the complex variants, each with and without repeated
// lanes; one sample of each channel for real data and coefficients wherever there are vectors.
std::set<Path> expectedPaths(Variant v)
{
    std::set<Path> all;
    for (FilterIsa isa : isasOfThisMachine()) {
        const int width = widthOf(isa);
        for (int loop : {filterLoopGroupGeneric, filterLoopGroupFixed}) {
            if (width == 1) {
                all.insert({isa, loop, 1, false});
                continue;
            }
            // With AVX2, the real orders read at run time go through the scratch in groups of
            // two vectors and more.
            const int vectors = v != Variant::realReal ? 4 / width : (isa == filterIsaAvx2 && loop == filterLoopGroupGeneric ? 1 : 2);
            for (int k = 1; k <= vectors; ++k) {
                all.insert({isa, loop, k * width, false});
                all.insert({isa, loop, k * width, true});
            }
        }
        if (width > 1 && v == Variant::realReal) {
            all.insert({isa, filterLoopOneSampleChannels, width, false});
            all.insert({isa, filterLoopOneSampleChannels, width, true});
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

// A job and the plan it must get. The orders at which the plan changes loop are the kernel's
// own constants, so a row tests the boundary wherever the kernel puts it.
struct PlanCase {
    const char* name;
    int32_t channels;
    int32_t frame;
    int32_t nb;
    int32_t na;
    bool dataComplex = false;
    bool coeffsComplex = false;
    FilterIsa isa = filterIsaAvx2;
    FilterLoop loop;
    int32_t lanes = 1;
    int32_t fullGroups = 1;
    FilterLoop lastLoop = filterLoopNone;
    int32_t lastLanes = 0;
    int32_t lastChannels = 0;
};

// ctest lists each case by its name, not by its bytes.
inline void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

constexpr FilterIsa sse2 = filterIsaSse2;
constexpr FilterIsa scalar = filterIsaScalar;
constexpr int32_t fixedEnd = filterMaxFixedOrder;
constexpr int32_t staggeredEnd = filterMaxStaggeredOrder;
constexpr int32_t blockEnd = filterMaxBlockOrder;

// clang-format off
const PlanCase planCases[] = {
    // One sample of one channel.
    {.name = "one_sample_inline_orders", .channels = 1, .frame = 1, .nb = filterMaxOneSampleInlineOrder, .na = 2, .loop = filterLoopOneSample},
    {.name = "one_sample_past_the_inline_orders", .channels = 1, .frame = 1, .nb = 2, .na = filterMaxOneSampleInlineOrder + 1, .loop = filterLoopOneSampleVectors},
    {.name = "one_sample_long_scalar", .channels = 1, .frame = 1, .nb = 300, .na = 300, .isa = scalar, .loop = filterLoopOneSampleVectors},
    {.name = "one_sample_complex", .channels = 1, .frame = 1, .nb = 2, .na = 2, .dataComplex = true, .loop = filterLoopOneComplexSample},
    // One sample of several channels.
    {.name = "one_sample_of_three_channels_each_alone", .channels = filterMaxOneSampleInlineChannels, .frame = 1, .nb = fixedEnd, .na = fixedEnd, .loop = filterLoopOneSample, .fullGroups = 3},
    {.name = "one_sample_of_three_channels_scalar", .channels = 3, .frame = 1, .nb = 2, .na = 2, .isa = scalar, .loop = filterLoopOneSample, .fullGroups = 3},
    {.name = "one_sample_of_four_channels_past_the_fixed_order", .channels = 4, .frame = 1, .nb = fixedEnd + 1, .na = 2, .loop = filterLoopOneSampleAcross, .fullGroups = 4},
    {.name = "one_sample_of_16_channels_avx2", .channels = 16, .frame = 1, .nb = 2, .na = 2, .loop = filterLoopOneSampleChannels, .lanes = 4, .fullGroups = 4},
    {.name = "one_sample_of_4_channels_of_the_last_fixed_order", .channels = 4, .frame = 1, .nb = fixedEnd, .na = fixedEnd, .loop = filterLoopOneSampleChannels, .lanes = 4, .fullGroups = 1},
    {.name = "one_sample_of_7_channels_order_3_padded", .channels = 7, .frame = 1, .nb = 3, .na = 3, .loop = filterLoopOneSampleChannels, .lanes = 4, .fullGroups = 1, .lastLoop = filterLoopOneSampleChannels, .lastLanes = 4, .lastChannels = 3},
    {.name = "one_sample_of_7_channels_order_4_left_alone", .channels = 7, .frame = 1, .nb = 4, .na = 4, .loop = filterLoopOneSampleChannels, .lanes = 4, .fullGroups = 1, .lastLoop = filterLoopOneSampleAcross, .lastLanes = 1, .lastChannels = 3},
    {.name = "one_sample_of_5_channels_unequal_left_alone", .channels = 5, .frame = 1, .nb = 3, .na = 1, .loop = filterLoopOneSampleChannels, .lanes = 4, .fullGroups = 1, .lastLoop = filterLoopOneSampleAcross, .lastLanes = 1, .lastChannels = 1},
    {.name = "one_sample_of_7_channels_sse2", .channels = 7, .frame = 1, .nb = 2, .na = 2, .isa = sse2, .loop = filterLoopOneSampleChannels, .lanes = 2, .fullGroups = 3, .lastLoop = filterLoopOneSampleChannels, .lastLanes = 2, .lastChannels = 1},
    {.name = "one_sample_unequal_sse2_across", .channels = 7, .frame = 1, .nb = 3, .na = 1, .isa = sse2, .loop = filterLoopOneSampleAcross, .fullGroups = 7},
    {.name = "one_sample_of_order_20", .channels = 5, .frame = 1, .nb = 20, .na = 3, .loop = filterLoopOneSampleAcross, .fullGroups = 5},
    {.name = "one_sample_of_the_last_group_order", .channels = 5, .frame = 1, .nb = filterMaxGroupOrder, .na = 3, .loop = filterLoopOneSampleAcross, .fullGroups = 5},
    {.name = "one_sample_past_the_last_group_order", .channels = 5, .frame = 1, .nb = filterMaxGroupOrder + 1, .na = 3, .loop = filterLoopOneSampleVectors, .fullGroups = 5},
    {.name = "one_sample_complex_in_groups", .channels = 5, .frame = 1, .nb = 2, .na = 2, .dataComplex = true, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 1, .lastLoop = filterLoopGroupFixed, .lastLanes = 4, .lastChannels = 1},
    // One real channel.
    {.name = "one_channel_fixed_unequal", .channels = 1, .frame = 16, .nb = 3, .na = fixedEnd, .loop = filterLoopGroupFixed},
    {.name = "one_channel_past_the_fixed_order_across", .channels = 1, .frame = 16, .nb = fixedEnd + 1, .na = fixedEnd + 1, .loop = filterLoopAcross},
    {.name = "one_channel_numerator_tail_ahead", .channels = 1, .frame = 16, .nb = filterMaxFastOrder + 1, .na = 2, .loop = filterLoopShortChain},
    {.name = "one_channel_numerator_tail_last_fixed_chain", .channels = 1, .frame = 16, .nb = 20, .na = fixedEnd, .loop = filterLoopShortChain},
    {.name = "one_channel_numerator_tail_chain_across", .channels = 1, .frame = 16, .nb = 20, .na = fixedEnd + 1, .loop = filterLoopAcross},
    {.name = "one_channel_denominator_tail_across", .channels = 1, .frame = 16, .nb = 2, .na = 20, .loop = filterLoopAcross},
    {.name = "one_channel_last_order_across", .channels = 1, .frame = 16, .nb = filterMaxAcrossOrder, .na = filterMaxAcrossOrder, .loop = filterLoopAcross},
    {.name = "one_channel_past_it_from_a_scratch", .channels = 1, .frame = 16, .nb = filterMaxAcrossOrder + 1, .na = filterMaxAcrossOrder + 1, .loop = filterLoopAcrossLong},
    {.name = "one_channel_last_scratch_order", .channels = 1, .frame = 16, .nb = filterMaxAcrossLongOrder, .na = filterMaxAcrossLongOrder, .loop = filterLoopAcrossLong},
    {.name = "one_channel_past_the_scratch_sample_by_sample", .channels = 1, .frame = 16, .nb = filterMaxAcrossLongOrder + 1, .na = filterMaxAcrossLongOrder + 1, .loop = filterLoopSampleBySample},
    {.name = "one_channel_long_unequal_sample_by_sample", .channels = 1, .frame = 16, .nb = filterMaxAcrossOrder + 1, .na = 3, .loop = filterLoopSampleBySample},
    {.name = "one_channel_fir", .channels = 1, .frame = filterMinFirFrame, .nb = 5, .na = 0, .loop = filterLoopFir},
    {.name = "one_channel_fir_short_frame", .channels = 1, .frame = filterMinFirFrame - 1, .nb = 5, .na = 0, .loop = filterLoopSampleBySample},
    {.name = "one_channel_fir_short_frame_scalar", .channels = 1, .frame = filterMinFirFrame - 1, .nb = 5, .na = 0, .isa = scalar, .loop = filterLoopFir},
    {.name = "one_channel_last_held_fir_in_place", .channels = 1, .frame = 16, .nb = filterMaxHeldFirOrder, .na = 0, .loop = filterLoopFir},
    {.name = "one_channel_longer_fir_in_place_in_parts", .channels = 1, .frame = 16, .nb = filterMaxHeldFirOrder + 1, .na = 0, .loop = filterLoopFirInParts},
    {.name = "one_channel_longer_fir_in_place_scalar", .channels = 1, .frame = 16, .nb = filterMaxHeldFirOrder + 1, .na = 0, .isa = scalar, .loop = filterLoopPlain},
    {.name = "one_channel_scalar_fixed", .channels = 1, .frame = 16, .nb = fixedEnd, .na = 1, .isa = scalar, .loop = filterLoopGroupFixed},
    {.name = "one_channel_scalar_last_fast_order", .channels = 1, .frame = 16, .nb = filterMaxFastOrder, .na = 2, .isa = scalar, .loop = filterLoopGroupGeneric},
    {.name = "one_channel_scalar_past_the_fast_order", .channels = 1, .frame = 16, .nb = filterMaxFastOrder + 1, .na = 2, .isa = scalar, .loop = filterLoopPlain},
    // One complex channel.
    {.name = "complex_data_packed_fixed", .channels = 1, .frame = 16, .nb = fixedEnd, .na = fixedEnd, .dataComplex = true, .loop = filterLoopPackedComplex},
    {.name = "complex_data_packed_short_pairing", .channels = 1, .frame = 16, .nb = filterMaxPackedShortOrder, .na = 0, .dataComplex = true, .loop = filterLoopPackedComplex},
    {.name = "complex_data_packed_orders", .channels = 1, .frame = 16, .nb = filterMaxPackedShortOrder + 1, .na = 0, .dataComplex = true, .loop = filterLoopPackedComplexOrders},
    {.name = "complex_coefficients_below_packing_apart", .channels = 1, .frame = 16, .nb = filterMinPackedComplexCoeffsOrder - 1, .na = filterMinPackedComplexCoeffsOrder - 1, .coeffsComplex = true, .loop = filterLoopGroupFixed},
    {.name = "complex_coefficients_packed", .channels = 1, .frame = 16, .nb = filterMinPackedComplexCoeffsOrder, .na = filterMinPackedComplexCoeffsOrder, .coeffsComplex = true, .loop = filterLoopPackedComplex},
    {.name = "complex_last_packed_order", .channels = 1, .frame = 16, .nb = filterMaxPackedComplexOrder, .na = 0, .dataComplex = true, .coeffsComplex = true, .loop = filterLoopPackedComplexOrders},
    {.name = "complex_past_the_last_packed_order", .channels = 1, .frame = 16, .nb = filterMaxPackedComplexOrder + 1, .na = 0, .dataComplex = true, .loop = filterLoopPlain},
    {.name = "complex_scalar_one_lane", .channels = 1, .frame = 16, .nb = 3, .na = 3, .dataComplex = true, .isa = scalar, .loop = filterLoopGroupFixed},
    // Real channels in groups: orders 1 to 4 in two vectors (staggered where rows crowd one
    // cache set), past 4 in one, the channels left of order 1 or 2 in one vector in blocks.
    {.name = "biquad_16_channels_avx2", .channels = 16, .frame = 256, .nb = 2, .na = 2, .loop = filterLoopGroupFixed, .lanes = 8, .fullGroups = 2},
    {.name = "biquad_17_channels_avx2", .channels = 17, .frame = 16, .nb = 2, .na = 2, .loop = filterLoopGroupFixed, .lanes = 8, .fullGroups = 2, .lastLoop = filterLoopGroupBlocks, .lastLanes = 4, .lastChannels = 1},
    {.name = "last_fixed_order_15_channels_avx2", .channels = 15, .frame = 16, .nb = fixedEnd, .na = fixedEnd, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 3, .lastLoop = filterLoopGroupFixed, .lastLanes = 4, .lastChannels = 3},
    {.name = "past_the_staggered_order_9_channels_avx2", .channels = 9, .frame = 1000, .nb = staggeredEnd + 1, .na = staggeredEnd + 1, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 2, .lastLoop = filterLoopGroupFixed, .lastLanes = 4, .lastChannels = 1},
    {.name = "frames_of_1024_order_6_in_one_vector", .channels = 16, .frame = 1024, .nb = 6, .na = 6, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 4},
    {.name = "frames_of_512_last_staggered_order", .channels = 16, .frame = 512, .nb = staggeredEnd, .na = staggeredEnd, .loop = filterLoopGroupStaggered, .lanes = 8, .fullGroups = 2},
    {.name = "frames_of_512_of_order_2_staggered", .channels = 16, .frame = 512, .nb = 2, .na = 2, .loop = filterLoopGroupStaggered, .lanes = 8, .fullGroups = 2},
    {.name = "order_3_staggered_not_in_blocks", .channels = 13, .frame = 512, .nb = blockEnd + 1, .na = blockEnd + 1, .loop = filterLoopGroupStaggered, .lanes = 8, .fullGroups = 1, .lastLoop = filterLoopGroupStaggered, .lastLanes = 8, .lastChannels = 5},
    {.name = "frames_of_1024_9_channels_of_order_3", .channels = 9, .frame = 1024, .nb = 3, .na = 3, .loop = filterLoopGroupStaggered, .lanes = 8, .fullGroups = 1, .lastLoop = filterLoopGroupFixed, .lastLanes = 4, .lastChannels = 1},
    {.name = "frames_of_1024_9_channels_of_order_1_last_in_blocks", .channels = 9, .frame = 1024, .nb = 1, .na = 1, .loop = filterLoopGroupStaggered, .lanes = 8, .fullGroups = 1, .lastLoop = filterLoopGroupBlocks, .lastLanes = 4, .lastChannels = 1},
    {.name = "frames_of_511_crowd_one_set", .channels = 20, .frame = 511, .nb = blockEnd, .na = blockEnd, .loop = filterLoopGroupStaggered, .lanes = 8, .fullGroups = 2, .lastLoop = filterLoopGroupBlocks, .lastLanes = 4, .lastChannels = 4},
    {.name = "frames_of_514_one_vectors_rows_on_one_set", .channels = 20, .frame = 514, .nb = 2, .na = 2, .loop = filterLoopGroupStaggered, .lanes = 8, .fullGroups = 2, .lastLoop = filterLoopGroupBlocks, .lastLanes = 4, .lastChannels = 4},
    {.name = "frames_of_515_do_not", .channels = 20, .frame = 515, .nb = 2, .na = 2, .loop = filterLoopGroupFixed, .lanes = 8, .fullGroups = 2, .lastLoop = filterLoopGroupBlocks, .lastLanes = 4, .lastChannels = 4},
    {.name = "frames_of_256_do_not", .channels = 16, .frame = 256, .nb = 4, .na = 4, .loop = filterLoopGroupFixed, .lanes = 8, .fullGroups = 2},
    {.name = "frames_of_384_sample_by_sample", .channels = 16, .frame = 384, .nb = 2, .na = 2, .loop = filterLoopGroupFixed, .lanes = 8, .fullGroups = 2},
    {.name = "three_channels_in_one_vector_in_blocks", .channels = 3, .frame = 1000, .nb = 2, .na = 2, .loop = filterLoopGroupFixed, .lanes = 8, .fullGroups = 0, .lastLoop = filterLoopGroupBlocks, .lastLanes = 4, .lastChannels = 3},
    {.name = "biquad_256_channels_avx2", .channels = 256, .frame = 1000, .nb = 2, .na = 2, .loop = filterLoopGroupFixed, .lanes = 8, .fullGroups = 32},
    // Orders read at run time: through the scratch block at every stride; a FIR's channels,
    // and a few left of a recursive filter, one at a time through the loops of one channel.
    {.name = "unequal_orders_7_channels_avx2", .channels = 7, .frame = 16, .nb = 3, .na = 1, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 0, .lastLoop = filterLoopGroupScratch, .lastLanes = 8, .lastChannels = 7},
    {.name = "unequal_orders_9_channels_in_one_group", .channels = 9, .frame = 1000, .nb = 2, .na = 1, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 0, .lastLoop = filterLoopGroupScratch, .lastLanes = 12, .lastChannels = 9},
    {.name = "past_the_fixed_order_16_channels", .channels = 16, .frame = 1024, .nb = fixedEnd + 1, .na = fixedEnd + 1, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1},
    {.name = "gain_only_one_channel_at_a_time", .channels = 6, .frame = 16, .nb = 0, .na = 0, .loop = filterLoopFir, .fullGroups = 6},
    {.name = "fir_channels_one_at_a_time", .channels = 40, .frame = 1024, .nb = 8, .na = 0, .loop = filterLoopFir, .fullGroups = 40},
    {.name = "last_fir_alone_short_frames", .channels = 6, .frame = filterMinFirFrame - 1, .nb = filterMaxFirAloneOrder, .na = 0, .loop = filterLoopSampleBySample, .fullGroups = 6},
    {.name = "fir_past_the_alone_taps_in_groups", .channels = 6, .frame = 16, .nb = filterMaxFirAloneOrder + 1, .na = 0, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 0, .lastLoop = filterLoopGroupScratch, .lastLanes = 8, .lastChannels = 6},
    {.name = "two_channels_left_of_order_12_alone", .channels = 18, .frame = 1000, .nb = 12, .na = 12, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1, .lastLoop = filterLoopAcross, .lastLanes = 1, .lastChannels = 2},
    {.name = "three_left_of_order_12_in_a_vector", .channels = 19, .frame = 1000, .nb = 12, .na = 12, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1, .lastLoop = filterLoopGroupGeneric, .lastLanes = 4, .lastChannels = 3},
    {.name = "two_left_unequal_fixed_orders_alone", .channels = 18, .frame = 1000, .nb = 3, .na = 1, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1, .lastLoop = filterLoopGroupFixed, .lastLanes = 1, .lastChannels = 2},
    {.name = "six_left_of_order_20_alone", .channels = 22, .frame = 1000, .nb = 20, .na = 20, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1, .lastLoop = filterLoopAcross, .lastLanes = 1, .lastChannels = 6},
    {.name = "six_left_numerator_tail_alone", .channels = 22, .frame = 1000, .nb = 20, .na = 2, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1, .lastLoop = filterLoopShortChain, .lastLanes = 1, .lastChannels = 6},
    {.name = "seven_left_of_order_20_in_a_group", .channels = 23, .frame = 1000, .nb = 20, .na = 20, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1, .lastLoop = filterLoopGroupScratch, .lastLanes = 8, .lastChannels = 7},
    {.name = "past_the_fast_order_left_in_a_group", .channels = 18, .frame = 1000, .nb = filterMaxFastOrder + 1, .na = 2, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1, .lastLoop = filterLoopGroupGeneric, .lastLanes = 4, .lastChannels = 2},
    {.name = "order_33_on_16_channels", .channels = 16, .frame = 1024, .nb = filterMaxFastOrder + 1, .na = filterMaxFastOrder + 1, .loop = filterLoopGroupScratch, .lanes = 16, .fullGroups = 1},
    // Complex channels four at a time.
    {.name = "complex_data_four_at_a_time", .channels = 16, .frame = 256, .nb = 2, .na = 2, .dataComplex = true, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 4},
    {.name = "complex_data_4_KiB_apart_four_at_a_time", .channels = 16, .frame = 512, .nb = 2, .na = 2, .dataComplex = true, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 4},
    {.name = "complex_coefficients_four_at_a_time", .channels = 11, .frame = 16, .nb = 2, .na = 2, .coeffsComplex = true, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 2, .lastLoop = filterLoopGroupFixed, .lastLanes = 4, .lastChannels = 3},
    {.name = "complex_past_the_fixed_order", .channels = 5, .frame = 16, .nb = fixedEnd + 1, .na = 1, .dataComplex = true, .coeffsComplex = true, .loop = filterLoopGroupGeneric, .lanes = 4, .fullGroups = 1, .lastLoop = filterLoopGroupGeneric, .lastLanes = 4, .lastChannels = 1},
    // SSE2 and no vectors.
    {.name = "sse2_fir_in_groups", .channels = 6, .frame = 16, .nb = 3, .na = 0, .isa = sse2, .loop = filterLoopGroupGeneric, .lanes = 4, .fullGroups = 1, .lastLoop = filterLoopGroupGeneric, .lastLanes = 2, .lastChannels = 2},
    {.name = "biquad_16_channels_sse2", .channels = 16, .frame = 16, .nb = 2, .na = 2, .isa = sse2, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 4},
    {.name = "sse2_never_through_the_scratch", .channels = 16, .frame = 512, .nb = 2, .na = 2, .isa = sse2, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 4},
    {.name = "biquad_7_channels_sse2", .channels = 7, .frame = 16, .nb = 2, .na = 2, .dataComplex = true, .coeffsComplex = true, .isa = sse2, .loop = filterLoopGroupFixed, .lanes = 4, .fullGroups = 1, .lastLoop = filterLoopGroupFixed, .lastLanes = 4, .lastChannels = 3},
    {.name = "biquad_5_channels_scalar", .channels = 5, .frame = 16, .nb = 2, .na = 2, .isa = scalar, .loop = filterLoopGroupFixed, .fullGroups = 5},
    {.name = "unequal_fixed_orders_scalar_generic", .channels = 5, .frame = 16, .nb = 2, .na = 1, .isa = scalar, .loop = filterLoopGroupGeneric, .fullGroups = 5},
    {.name = "longest_fast_order_scalar", .channels = 2, .frame = 16, .nb = filterMaxFastOrder, .na = 1, .isa = scalar, .loop = filterLoopGroupGeneric, .fullGroups = 2},
    {.name = "longest_group_order", .channels = 2, .frame = 16, .nb = 1, .na = filterMaxGroupOrder, .isa = sse2, .loop = filterLoopGroupGeneric, .lanes = 4, .fullGroups = 0, .lastLoop = filterLoopGroupGeneric, .lastLanes = 2, .lastChannels = 2},
    {.name = "longest_group_order_scalar", .channels = 2, .frame = 16, .nb = 1, .na = filterMaxGroupOrder, .isa = scalar, .loop = filterLoopGroupGeneric, .fullGroups = 2},
    // Past the longest group order: real channels in groups with their states on the stack,
    // or each on its own; the others the plain loop.
    {.name = "past_the_group_order_in_long_groups", .channels = 6, .frame = 64, .nb = filterMaxGroupOrder + 1, .na = 1, .loop = filterLoopLongGroups, .lanes = 4, .fullGroups = 1, .lastLoop = filterLoopLongGroups, .lastLanes = 4, .lastChannels = 2},
    {.name = "last_long_group_order_sse2", .channels = 4, .frame = 2, .nb = filterMaxLongGroupOrder, .na = filterMaxLongGroupOrder, .isa = sse2, .loop = filterLoopLongGroups, .lanes = 2, .fullGroups = 2},
    {.name = "past_the_long_groups_each_alone", .channels = 3, .frame = 64, .nb = filterMaxLongGroupOrder + 1, .na = filterMaxLongGroupOrder + 1, .loop = filterLoopSampleBySample, .fullGroups = 3},
    {.name = "long_fir_each_alone", .channels = 3, .frame = 64, .nb = filterMaxLongGroupOrder + 1, .na = 0, .loop = filterLoopFirInParts, .fullGroups = 3},
    {.name = "longer_scalar_plain", .channels = 2, .frame = 16, .nb = 1, .na = filterMaxGroupOrder + 1, .isa = scalar, .loop = filterLoopPlain, .fullGroups = 2},
    {.name = "longer_complex_plain", .channels = 2, .frame = 16, .nb = filterMaxGroupOrder + 1, .na = 1, .coeffsComplex = true, .loop = filterLoopPlain, .fullGroups = 2},
    // Nothing to run.
    {.name = "no_sample", .channels = 3, .frame = 0, .nb = 2, .na = 2, .loop = filterLoopNone, .fullGroups = 0},
    {.name = "no_channel", .channels = 0, .frame = 16, .nb = 2, .na = 2, .loop = filterLoopNone, .fullGroups = 0},
};
// clang-format on

class FilterPlanTable : public ::testing::TestWithParam<PlanCase> {};

// x and y at the same address (null: nothing runs), as in place.
TEST_P(FilterPlanTable, GivesEachJobItsLoops)
{
    const PlanCase& pc = GetParam();
    if (pc.isa > filterIsaSupported()) GTEST_SKIP() << "this machine lacks the instruction set";
    std::vector<double> coeff(2 * 1100, 0.5);
    const FilterJob job{nullptr, nullptr, nullptr, pc.channels, pc.frame, pc.dataComplex, {coeff.data(), pc.nb, pc.coeffsComplex},
                        {coeff.data(), pc.na, false}};
    const FilterPlan p = filterPlan(&job, pc.isa);
    EXPECT_EQ(p.isa, pc.loop == filterLoopNone ? filterIsaScalar : pc.isa);
    EXPECT_EQ(p.loop, pc.loop);
    EXPECT_EQ(p.lanes, pc.loop == filterLoopNone ? 0 : pc.lanes);
    EXPECT_EQ(p.fullGroups, pc.fullGroups);
    EXPECT_EQ(p.lastLoop, pc.lastLoop);
    EXPECT_EQ(p.lastLanes, pc.lastLanes);
    EXPECT_EQ(p.lastChannels, pc.lastChannels);
}

// Each row's job on buffers, in place where input and output values have one size: the plan
// is the row's, the loops that run are the plan's, and the bits are the plain loop's.
TEST_P(FilterPlanTable, RunsItsLoopsBitForBit)
{
    const PlanCase& pc = GetParam();
    if (pc.isa > filterIsaSupported()) GTEST_SKIP() << "this machine lacks the instruction set";
    if (pc.loop == filterLoopNone) return;
    const Variant v = pc.dataComplex ? (pc.coeffsComplex ? Variant::complexComplex : Variant::complexDataRealCoeffs)
                                     : (pc.coeffsComplex ? Variant::realDataComplexCoeffs : Variant::realReal);
    std::mt19937_64 rng(5);
    const KernelCase c = draw(rng, v, pc.channels, pc.frame, pc.nb, pc.na, false);
    const bool inPlace = c.runsInPlace();
    FilterLoopsRan ran{};
    FilterPlan plan{};
    const KernelOutcome got = runCase(c, inPlace, {}, [&](const FilterJob* j) {
        plan = filterPlan(j, pc.isa);
        ran = filterRunIsa(j, pc.isa);
    });
    if (inPlace) {
        EXPECT_EQ(plan.loop, pc.loop);
        EXPECT_EQ(plan.lastLoop, pc.lastLoop);
    }
    EXPECT_EQ(ran.loop, plan.fullGroups > 0 ? plan.loop : filterLoopNone);
    EXPECT_EQ(ran.lastLoop, plan.lastChannels > 0 ? plan.lastLoop : filterLoopNone);
    EXPECT_TRUE(sameOutcome(runCase(c, inPlace, {}, filterRunReference), got, c.nans()));
}

// The table reaches every loop of the kernel, so the test above runs each of them.
TEST(FilterPlanTable, NamesEveryLoop)
{
    std::set<int> named;
    for (const PlanCase& pc : planCases) {
        named.insert(pc.loop);
        named.insert(pc.lastLoop);
    }
    for (int loop = filterLoopNone; loop < filterLoopCount; ++loop) EXPECT_TRUE(named.count(loop)) << "loop " << loop;
}

INSTANTIATE_TEST_SUITE_P(Kernel, FilterPlanTable, ::testing::ValuesIn(planCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace ombreluxa::test
