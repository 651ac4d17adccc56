// Many channels against the plain loop, bit for bit, on every instruction set this machine runs:
// 1 to 33 channels and some large counts, frames whose channels lie a multiple of 4 KiB apart
// (512, 1024), nearly so (511, 513, 514), a multiple of 2 KiB apart (256, 768, 1280) and not at
// all, one sample per channel, orders from 0 to
// past the longest fast one, in place and apart, with signed zeros, infinities, NaNs and
// subnormals mixed in. Every group the planner can form is taken (whole and with lanes that
// repeat the last channel, sample by sample, through the scratch block, in blocks, sample by
// sample with the second vector behind the first, channels one at a time, one sample of each
// channel), and the test checks that it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "block/dfilter.h"
#include "tests/support/kernel_case.h"

namespace ombreluxa::test {
namespace {

enum class Kind { real, complexData, complexCoeffs, complexBoth };
const char* const kindLabels[] = {"real", "complexData", "complexCoeffs", "complexBoth"};

// ctest lists each case by its name, not by its bytes.
inline void PrintTo(Kind kind, std::ostream* os) { *os << kindLabels[static_cast<int>(kind)]; }

std::string labelOf(Kind kind, const Shape& s)
{
    return std::string(kindLabels[static_cast<int>(kind)]) + " channels " + std::to_string(s.channels) + " frame " +
           std::to_string(s.frame) + " nb " + std::to_string(s.nb) + " na " + std::to_string(s.na);
}

// Values that keep the filter ordinary, every slot drawn (the zero slots too); `special` mixes
// in the values whose handling differs between ways of computing (0·inf is NaN, −0 + 0 is +0,
// subnormals flush on some paths). Complex coefficients: both arrays.
KernelCase draw(std::mt19937_64& rng, Kind kind, const Shape& s, bool special)
{
    const Variant variants[] = {Variant::realReal, Variant::complexDataRealCoeffs, Variant::realDataComplexCoeffs,
                                Variant::complexComplex};
    return drawCase(rng, variants[static_cast<int>(kind)], s, special ? specialValues(rng) : Values::ordinary, Coeffs::complex);
}

// A path: instruction set, loop, lanes of a pass (1: channels one at a time) and whether lanes
// repeated the last channel.
using Path = std::tuple<int, int, int, bool>;

void record(const FilterPlan& p, std::set<Path>* seen)
{
    for (const PlanPart& part : partsOf(p)) seen->insert({p.isa, part.loop, part.lanes, part.repeated});
}

// Every way the groups of several channels run, whole and with repeated lanes.
std::set<Path> expectedPaths(Kind kind)
{
    std::set<Path> all;
    for (FilterIsa isa : isasOfThisMachine()) {
        const int width = widthOf(isa);
        for (int loop : {filterLoopGroupGeneric, filterLoopGroupFixed}) {
            if (width == 1) {
                all.insert({isa, loop, 1, false});
                continue;
            }
            for (bool repeated : {false, true}) {
                if (kind != Kind::real) {
                    for (int lanes = width; lanes <= 4; lanes += width) all.insert({isa, loop, lanes, repeated});
                    continue;
                }
                all.insert({isa, loop, width, repeated});
                if (isa != filterIsaAvx2 || loop == filterLoopGroupFixed) all.insert({isa, loop, 2 * width, repeated});
            }
        }
        if (width == 1 || kind != Kind::real) continue;
        for (bool repeated : {false, true}) {
            all.insert({isa, filterLoopOneSampleChannels, width, repeated});
            if (isa != filterIsaAvx2) continue;
            // The orders read at run time go through the scratch at every stride; orders 1 to
            // 4 in two vectors, the second behind the first where rows crowd a cache set; one
            // vector of order 1 or 2 in blocks.
            for (int k = 2; k <= 4; ++k) all.insert({isa, filterLoopGroupScratch, k * width, repeated});
            all.insert({isa, filterLoopGroupStaggered, 2 * width, repeated});
            all.insert({isa, filterLoopGroupBlocks, width, repeated});
        }
        if (isa == filterIsaAvx2) {
            // A FIR's channels, and a few left after the whole groups, one at a time.
            all.insert({isa, filterLoopFir, 1, false});
            all.insert({isa, filterLoopAcross, 1, false});
        }
    }
    return all;
}

// The shapes of one kind: every channel count 1 to 33 and some large ones, cycling through
// frames and orders; then every count 1 to 17 on frames that put channels a multiple of 4 KiB
// apart (or nearly), so that every group through the scratch block is formed; then one sample
// of each of 2 to 33 channels.
std::vector<Shape> shapesFor(Kind kind)
{
    const int32_t frames[] = {1, 2, 7, 8, 63, 64, 65, 511, 512, 513, 1000, 1024};
    const std::pair<int32_t, int32_t> orders[] = {{2, 2}, {1, 1}, {8, 8}, {0, 0},   {3, 1},     {1, 3},   {5, 5},
                                                  {2, 0}, {0, 2}, {33, 33}, {64, 64}, {70, 10}, {128, 128}, {129, 2}};
    const bool real = kind == Kind::real;
    std::vector<Shape> shapes;
    for (int32_t ch = 1; ch <= 33; ++ch) {
        for (int pass = 0; pass < 2; ++pass) {
            const int32_t frame = frames[(ch * (pass ? 5 : 1)) % 12];
            auto [nb, na] = orders[(ch * (pass ? 3 : 1) + pass) % 14];
            if (!real && nb > 8) nb = na = 3;  // the long orders once, below
            shapes.push_back({ch, frame, nb, na});
        }
    }
    for (int32_t ch = 1; ch <= 17; ++ch) {
        for (int32_t frame : {511, 512, 513}) {
            for (const auto& [nb, na] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{1, 1}, std::pair{4, 4}, std::pair{3, 3}}) {
                if (real || frame == 512) shapes.push_back({ch, frame, nb, na});
            }
        }
    }
    // One sample of each of 2 to 33 real channels: whole vectors and a padded last one, order 2
    // at every count, the other fixed orders and the generic loop in turn.
    const std::pair<int32_t, int32_t> oneSampleOrders[] = {{1, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6},
                                                           {7, 7}, {8, 8}, {0, 0}, {3, 1}, {2, 9}};
    for (int32_t ch = 2; real && ch <= 33; ++ch) {
        shapes.push_back({ch, 1, 2, 2});
        const auto [nb, na] = oneSampleOrders[ch % 10];
        shapes.push_back({ch, 1, nb, na});
    }
    // Channels 2 KiB apart (x's and y's rows of two vectors fill a cache set, sample by sample),
    // and 4 KiB and 16 bytes apart (one vector's rows on one set: the second vector behind).
    for (const Shape& s : {Shape{16, 256, 2, 2}, Shape{13, 514, 1, 1}, Shape{7, 768, 4, 4}, Shape{12, 256, 3, 3},
                           Shape{21, 1280, 2, 2}, Shape{5, 256, 4, 4}}) {
        shapes.push_back(s);
    }
    // Channels one at a time: every channel of a FIR, the few left of a recursive filter of
    // orders read at run time, at every kind of stride.
    for (const Shape& s : {Shape{5, 1024, 8, 0}, Shape{17, 1000, 8, 0}, Shape{33, 513, 2, 0}, Shape{3, 513, 100, 0}, Shape{6, 1024, 64, 0},
                           Shape{18, 1024, 12, 12}, Shape{18, 1000, 2, 1}, Shape{17, 512, 0, 3}, Shape{22, 1000, 20, 20},
                           Shape{21, 1024, 20, 19}, Shape{23, 511, 20, 20}, Shape{33, 64, 16, 16}}) {
        shapes.push_back(s);
    }
    for (const Shape& s : {Shape{7, 1, 2, 2}, Shape{13, 1, 8, 8}, Shape{6, 1, 1, 1}, Shape{9, 1, 3, 3}, Shape{10, 1, 5, 5}, Shape{48, 1024, 2, 2}, Shape{64, 513, 4, 4}, Shape{100, 1, 2, 2}, Shape{256, 1, 8, 8},
                           Shape{37, 1, 33, 30}, Shape{19, 200, 64, 64}, Shape{21, 130, 100, 7}}) {
        shapes.push_back(s);
    }
    // The longest groups, of every kind, and the first orders past them (each channel on its
    // own where real, the plain loop where complex); the first FIR past the longest whose
    // channels run one at a time.
    constexpr int32_t g = filterMaxGroupOrder;
    for (const Shape& s : {Shape{3, 17, g, g}, Shape{5, 9, g, 2}, Shape{6, 5, 0, g}, Shape{3, 17, g + 1, g + 1},
                           Shape{5, 9, g + 1, 2}, Shape{6, 5, 1, g + 1}, Shape{6, 64, 65, 0}}) {
        shapes.push_back(s);
    }
    return shapes;
}

class ManyChannels : public ::testing::TestWithParam<Kind> {};

TEST_P(ManyChannels, EveryGroupMatchesThePlainLoopBitForBit)
{
    const Kind kind = GetParam();
    std::mt19937_64 rng(1234 + static_cast<unsigned>(kind));
    std::set<Path> seen;
    int i = 0;
    for (const Shape& s : shapesFor(kind)) {
        const bool special = ++i % 3 == 0;
        const KernelCase f = draw(rng, kind, s, special);
        SCOPED_TRACE(labelOf(kind, s) + (special ? " with special values" : ""));
        for (FilterIsa isa : isasOfThisMachine()) {
            const FilterJob probe = f.probe();
            record(filterPlan(&probe, isa), &seen);
        }
        expectEveryPathMatches(f);
        if (HasFailure()) return;
    }
    for (const Path& p : expectedPaths(kind)) {
        EXPECT_TRUE(seen.count(p)) << "path never taken: instruction set " << std::get<0>(p) << ", loop " << std::get<1>(p)
                                   << ", " << std::get<2>(p) << " lanes" << (std::get<3>(p) ? ", repeated" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, ManyChannels,
                         ::testing::Values(Kind::real, Kind::complexData, Kind::complexCoeffs, Kind::complexBoth),
                         [](const auto& c) { return std::string(kindLabels[static_cast<int>(c.param)]); });

// One sample of each of 1 to 33 real channels, for every pairing of orders up to 8 (all-pole
// and FIR included) and long ones, equal and not, past the fixed loops up to the longest group
// order and past it: the channels side by side, their states across lanes, the whole vectors and the channels after them. The slots
// hold drawn values, the zero slots too, and must come back as the plain loop leaves them.
TEST(OneSampleEach, EveryOrderPairingMatchesThePlainLoopBitForBit)
{
    std::vector<std::pair<int32_t, int32_t>> orders;
    for (int32_t nb = 0; nb <= 8; ++nb) {
        for (int32_t na = 0; na <= 8; ++na) orders.emplace_back(nb, na);
    }
    for (const auto& pair : {std::pair{9, 9}, std::pair{10, 9}, std::pair{9, 10}, std::pair{12, 12}, std::pair{13, 3}, std::pair{16, 16},
                             std::pair{16, 4}, std::pair{4, 16}, std::pair{17, 0}, std::pair{0, 19}, std::pair{24, 23}, std::pair{32, 32},
                             std::pair{32, 0}, std::pair{33, 30}, std::pair{64, 64}, std::pair{100, 7}, std::pair{128, 128},
                             std::pair{128, 1}, std::pair{2, 127}, std::pair{int32_t{filterMaxGroupOrder}, 0},
                             std::pair{filterMaxGroupOrder + 1, filterMaxGroupOrder + 1}, std::pair{0, filterMaxGroupOrder + 1}}) {
        orders.push_back(pair);
    }
    // Every entry, and each table's entry of one sample of several channels, which filterRun
    // takes without a plan.
    std::vector<KernelRunner> runners = fastRunners();
    for (FilterIsa isa : isasOfThisMachine()) runners.push_back(oneSampleChannelsEntryOf(isa));
    std::mt19937_64 rng(77);
    int i = 0;
    for (const auto& [nb, na] : orders) {
        for (int32_t ch = 1; ch <= 33; ++ch) {
            const Shape s{ch, 1, nb, na};
            const bool special = ++i % 3 == 0;
            const KernelCase f = draw(rng, Kind::real, s, special);
            SCOPED_TRACE(labelOf(Kind::real, s) + (special ? " with special values" : ""));
            expectRunnersMatch(f, runners, {}, referenceOutcome(f));
            if (HasFailure()) return;
        }
    }
}

// Orders past the fixed loops never fall back to the plain loop on several channels, up to the
// longest group order; past it real channels run each on its own where there are vectors, the
// others the plain loop; one channel keeps its own limit.
TEST(ManyChannelsPlan, LongOrdersRunInGroups)
{
    std::vector<double> coeff(2 * 1100, 0.25);
    constexpr int vectors = -1;  // filterLoopLongGroups with vectors, the plain loop without
    for (const auto& [channels, nb, na, complex, loop] :
         {std::tuple{16, 33, 33, false, int{filterLoopGroupGeneric}}, std::tuple{2, 128, 1, false, int{filterLoopGroupGeneric}},
          std::tuple{3, 0, 128, false, int{filterLoopGroupGeneric}}, std::tuple{2, 129, 1, false, vectors},
          std::tuple{64, 1024, 1024, false, vectors}, std::tuple{5, 300, 0, false, vectors},
          std::tuple{2, 129, 1, true, int{filterLoopPlain}}}) {
        const FilterJob job{nullptr, nullptr, nullptr, channels, 64, false, {coeff.data(), nb, complex}, {coeff.data(), na, false}};
        for (FilterIsa isa : isasOfThisMachine()) {
            const FilterPlan p = filterPlan(&job, isa);
            // With AVX2 the orders read at run time go through the scratch block.
            const int groups = loop == int{filterLoopGroupGeneric} && isa == filterIsaAvx2 ? int{filterLoopGroupScratch} : loop;
            const int expected = loop != vectors ? groups : (isa == filterIsaScalar ? filterLoopPlain : filterLoopLongGroups);
            for (const PlanPart& part : partsOf(p)) {
                // The last vector after the scratch groups runs sample by sample.
                if (part.loop == filterLoopGroupGeneric && isa == filterIsaAvx2 && part.lanes == 4) continue;
                EXPECT_EQ(part.loop, expected) << channels << " channels, nb " << nb << ", na " << na << ", instruction set " << isa;
            }
        }
    }
}

// Real channels past the longest group order, each on its own: every count 1 to 33 and 64,
// orders on both sides of that order (128), of the longest FIR of the one-channel loop (256)
// and far past them, nb = na and either tail longer, crossing those orders; frames of one
// sample, a few, and a multiple of 4 KiB; in place and apart, special values, and the stream
// in one call and cut into three.
TEST(ManyChannelsLong, EachChannelOnItsOwnMatchesThePlainLoopBitForBit)
{
    const std::pair<int32_t, int32_t> orders[] = {{127, 127}, {128, 128}, {129, 129}, {130, 130}, {131, 131}, {255, 255},
                                                  {256, 256}, {257, 257}, {258, 258}, {600, 600}, {129, 3},   {3, 129},
                                                  {128, 129}, {129, 128}, {256, 0},   {257, 0},   {300, 0},   {0, 200},
                                                  {200, 131}, {131, 200}, {600, 1},   {1, 258}};
    const int32_t frames[] = {1, 2, 7, 64, 65, 300, 512, 1024};
    std::vector<Shape> shapes;
    for (int32_t ch = 1; ch <= 33; ++ch) {
        const auto [nb, na] = orders[ch % std::size(orders)];
        shapes.push_back({ch, frames[ch % std::size(frames)], nb, na});
    }
    for (const Shape& s : {Shape{64, 100, 129, 129}, Shape{16, 1024, 256, 256}, Shape{8, 1000, 256, 3}, Shape{2, 513, 1030, 1030},
                           Shape{40, 1, 300, 300}, Shape{3, 4, 129, 129}}) {
        shapes.push_back(s);
    }
    std::mt19937_64 rng(4321);
    int i = 0;
    for (const Shape& s : shapes) {
        const bool special = ++i % 3 == 0;
        const KernelCase f = draw(rng, Kind::real, s, special);
        SCOPED_TRACE(labelOf(Kind::real, s) + (special ? " with special values" : ""));
        std::vector<std::vector<int32_t>> cuts{{}};
        if (s.frame >= 3) cuts.push_back({1, s.frame / 2});
        for (const std::vector<int32_t>& cut : cuts) {
            SCOPED_TRACE(cut.empty() ? "in one call" : "in three calls");
            expectEveryPathMatches(f, cut);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace ombreluxa::test
