// One complex channel: the packed loops (re and im in one vector; on AVX2 the states two at a
// time) against the plain loop, bit for bit, on every instruction set this machine runs and
// through filterRun: the three complex variants, real and complex coefficient arrays mixed,
// orders 0 to 12 with every pairing of short lengths, orders read at run time from 0 to 40
// and up to past the last packed one, frames of 1 to 300 samples, streams split across calls, in place and apart, and the special values, under the rule of
// tests/support/bits.h: NaNs are compared bit for bit wherever every NaN the inputs hold or the
// arithmetic makes has one and the same bits (then the order of two NaN operands cannot show);
// where NaNs of different bits meet, an output NaN carries one of theirs.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "block/dfilter.h"
#include "tests/support/kernel_case.h"

namespace ombreluxa::test {
namespace {

enum class Kind { cdata, ccoef, cboth };
const char* const kindNames[] = {"cdata", "ccoef", "cboth"};
inline void PrintTo(Kind k, std::ostream* os) { *os << kindNames[static_cast<int>(k)]; }

const Variant variantOfKind[] = {Variant::complexDataRealCoeffs, Variant::realDataComplexCoeffs, Variant::complexComplex};

// One complex channel; with complex coefficients both arrays complex or one of them real.
KernelCase draw(std::mt19937_64& rng, Kind kind, int32_t nb, int32_t na, int32_t frame, Values values)
{
    return drawCase(rng, variantOfKind[static_cast<int>(kind)], {1, frame, nb, na}, values);
}

// (instruction set, kind, nb, na) of every packed loop a case's plan chose.
using Packed = std::tuple<int, int, int, int>;

void recordPacked(const KernelCase& c, Kind kind, std::set<Packed>* seen)
{
    for (FilterIsa isa : isasOfThisMachine()) {
        const FilterJob probe = c.probe();
        const FilterPlan p = filterPlan(&probe, isa);
        if (p.loop == filterLoopPackedComplex) seen->insert({p.isa, static_cast<int>(kind), c.shape.nb, c.shape.na});
    }
}

class PackedComplex : public ::testing::TestWithParam<Kind> {};

// Every order and pairing of lengths, frames from 1 sample on, each kind of value.
TEST_P(PackedComplex, EveryOrderAndPairingMatchesThePlainLoopBitForBit)
{
    const Kind kind = GetParam();
    std::mt19937_64 rng(31 + static_cast<unsigned>(kind));
    const int32_t frames[] = {1, 2, 3, 5, 8, 17, 64, 300};
    const Values kinds[] = {Values::ordinary, Values::signedZeros, Values::sameNaN, Values::oneOtherNaN, Values::mixedNaNs};
    std::set<Packed> seen;
    int i = 0;
    for (int32_t nb = 0; nb <= 12; ++nb) {
        for (int32_t na = 0; na <= 12; ++na) {
            if (nb != na && (nb > 4 || na > 4) && nb + na != 12) continue;  // short pairings, and a few long ones
            for (Values values : kinds) {
                const KernelCase c = draw(rng, kind, nb, na, frames[i++ % 8], values);
                SCOPED_TRACE(describe(c) + " values " + std::to_string(static_cast<int>(values)));
                recordPacked(c, kind, &seen);
                expectEveryPathMatches(c);
                if (HasFailure()) return;
            }
        }
    }
    // Each packed loop on every instruction set that has it: nb = na up to 8, and every
    // pairing up to 4.
    for (FilterIsa isa : isasOfThisMachine()) {
        if (isa == filterIsaScalar) continue;
        for (int32_t nb = 0; nb <= filterMaxFixedOrder; ++nb) {
            for (int32_t na = 0; na <= filterMaxFixedOrder; ++na) {
                if ((nb == 0 && na == 0) || (nb != na && (nb > 4 || na > 4))) continue;
                if (kind != Kind::cdata && nb == na && nb <= 2) continue;  // the loop of separate parts
                EXPECT_TRUE(seen.count({isa, static_cast<int>(kind), nb, na}))
                    << "packed loop never taken: instruction set " << isa << ", nb " << nb << ", na " << na;
            }
        }
    }
}

// Orders read at run time: nb = na from 0 to 40 and each with one length a third of the
// other, then longer filters up to the last order with a packed loop and past it (those take
// the plain loop); frames odd and even, since the loop runs two samples per pass and an odd
// last sample alone.
TEST_P(PackedComplex, OrdersReadAtRunTimeMatchThePlainLoopBitForBit)
{
    const Kind kind = GetParam();
    std::mt19937_64 rng(91 + static_cast<unsigned>(kind));
    std::vector<std::pair<int32_t, int32_t>> orders;
    for (int32_t k = 0; k <= 40; ++k) {
        for (const auto& o : {std::pair{k, k}, std::pair{k, k / 3}, std::pair{k / 3, k}}) orders.push_back(o);
    }
    const int32_t last = filterMaxPackedComplexOrder;
    for (int32_t k : {48, 64, 100, last, last + 1, 160}) {
        for (const auto& o : {std::pair{k, k}, std::pair{k, 5}, std::pair{0, k}, std::pair{k - 1, k}}) orders.push_back(o);
    }
    const int32_t frames[] = {1, 2, 3, 6, 17, 40};
    const Values kinds[] = {Values::ordinary, Values::signedZeros, Values::sameNaN, Values::oneOtherNaN, Values::mixedNaNs};
    int i = 0;
    for (const auto& [nb, na] : orders) {
        for (Values values : kinds) {
            const KernelCase c = draw(rng, kind, nb, na, frames[i++ % 6], values);
            SCOPED_TRACE(describe(c) + " values " + std::to_string(static_cast<int>(values)));
            const bool separateParts = kind != Kind::cdata && nb == na && nb >= 1 && nb <= 2;
            const bool packed = c.m() <= filterMaxPackedComplexOrder && !separateParts;
            for (FilterIsa isa : isasOfThisMachine()) {
                const FilterJob probe = c.probe();
                const FilterLoop loop = filterPlan(&probe, isa).loop;
                const bool packedLoop = loop == filterLoopPackedComplex || loop == filterLoopPackedComplexOrders;
                EXPECT_EQ(packedLoop, packed && isa != filterIsaScalar && c.shape.frame > 1)
                    << "instruction set " << isa;
            }
            expectEveryPathMatches(c);
            if (HasFailure()) return;
        }
    }
}

// A stream cut into calls at every point gives the bits of one call: the states carry
// everything from one call to the next, also where a call ends after an odd sample of a pass
// over two. Fixed orders, and orders read at run time.
TEST_P(PackedComplex, AStreamSplitAcrossCallsMatchesOneCall)
{
    const Kind kind = GetParam();
    std::mt19937_64 rng(57 + static_cast<unsigned>(kind));
    std::vector<std::pair<int32_t, int32_t>> orders;
    for (int32_t order = 1; order <= filterMaxFixedOrder; ++order) orders.push_back({order, order});
    for (const auto& o : {std::pair{9, 9}, std::pair{12, 5}, std::pair{5, 12}, std::pair{8, 2}, std::pair{2, 8}, std::pair{0, 20},
                          std::pair{20, 0}, std::pair{33, 32}, std::pair{0, 0}}) {
        orders.push_back(o);
    }
    for (const auto& [nb, na] : orders) {
        const int32_t order = nb > na ? nb : na;
        const KernelCase c = draw(rng, kind, nb, na, 11, order % 3 == 0 ? Values::sameNaN : Values::ordinary);
        SCOPED_TRACE(describe(c));
        for (int32_t cut = 1; cut < c.shape.frame; ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            expectEveryPathMatches(c, {cut});
        }
        expectEveryPathMatches(c, oneSamplePerCall(c.shape.frame));
        expectEveryPathMatches(c, {2, 3, 6});  // calls of 2, 1, 3 and 5 samples
        if (HasFailure()) return;
    }
}

// A sample-based complex signal: one sample per call, of orders well past the packed loops,
// equal and not, one of them zero, and every kind of value.
TEST_P(PackedComplex, OneSamplePerCallOfAnyOrderMatchesThePlainLoop)
{
    const Kind kind = GetParam();
    std::mt19937_64 rng(91 + static_cast<unsigned>(kind));
    const std::pair<int32_t, int32_t> orders[] = {{0, 1}, {1, 0}, {2, 2}, {3, 9}, {9, 3}, {13, 13}, {16, 0}, {0, 16}, {20, 19}, {33, 33}, {40, 7}};
    const Values kinds[] = {Values::ordinary, Values::signedZeros, Values::sameNaN, Values::mixedNaNs};
    for (const auto& [nb, na] : orders) {
        for (Values values : kinds) {
            const KernelCase c = draw(rng, kind, nb, na, 6, values);
            SCOPED_TRACE(describe(c) + " values " + std::to_string(static_cast<int>(values)));
            expectEveryPathMatches(c, oneSamplePerCall(6));
            if (HasFailure()) return;
        }
    }
}

// Each part of each coefficient, and each state, alone carrying a value the others do not
// have: a packed loop that took a part from the wrong lane, or a coefficient of the wrong
// index, or wrote a state back in the wrong place, shows here though random values might
// hide it.
TEST_P(PackedComplex, EveryPartOfEveryCoefficientAndStateReachesItsPlace)
{
    const Kind kind = GetParam();
    std::mt19937_64 rng(77 + static_cast<unsigned>(kind));
    std::vector<std::pair<int32_t, int32_t>> orders;
    for (int32_t order = 1; order <= filterMaxFixedOrder; ++order) orders.push_back({order, order});
    for (const auto& o : {std::pair{10, 10}, std::pair{11, 4}, std::pair{4, 11}, std::pair{0, 9}, std::pair{9, 0}}) orders.push_back(o);
    for (const auto& [nb, na] : orders) {
        KernelCase base = draw(rng, kind, nb, na, 9, Values::ordinary);
        base.numComplex = base.denComplex = kind != Kind::cdata;
        base.b.assign(base.numComplex ? 2 * (nb + 1) : nb + 1, 0.0);
        base.a.assign(base.denComplex ? 2 * (na + 1) : na + 1, 0.0);
        base.a[0] = 1.0;
        for (auto* v : {&base.b, &base.a, &base.z}) {
            for (size_t at = 0; at < v->size(); ++at) {
                if (v == &base.a && at < (base.denComplex ? 2u : 1u)) continue;
                KernelCase c = base;
                (*v)[at] = 0.375 + 0.125 * static_cast<double>(at);
                SCOPED_TRACE(describe(c) + " one value at " + std::to_string(at));
                expectEveryPathMatches(c);
                if (HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, PackedComplex, ::testing::Values(Kind::cdata, Kind::ccoef, Kind::cboth),
                         [](const auto& c) { return std::string(kindNames[static_cast<int>(c.param)]); });

// Which jobs take a packed loop: one complex channel of any orders up to
// filterMaxPackedComplexOrder, on SSE2 and AVX2; with complex coefficients and nb = na of 1 or
// 2 the loop of separate parts.
TEST(PackedComplexSelection, OneComplexChannelOfAFixedOrderIsPacked)
{
    const std::vector<double> coeff(40, 0.5);
    struct Row {
        const char* name;
        int32_t channels;
        bool dataComplex;
        bool coeffsComplex;
        int32_t nb;
        int32_t na;
        bool packed;
    };
    const Row rows[] = {
        {"complex data", 1, true, false, 8, 8, true},           {"complex coefficients", 1, false, true, 3, 3, true},
        {"complex data, order 1", 1, true, false, 1, 1, true},  {"complex coefficients, order 2", 1, false, true, 2, 2, false},
        {"complex both", 1, true, true, 4, 4, true},            {"real", 1, false, false, 2, 2, false},
        {"unequal orders", 1, true, true, 2, 1, true},          {"fir", 1, false, true, 4, 0, true},
        {"all-pole", 1, true, false, 0, 3, true},               {"unequal beyond 4", 1, true, true, 5, 2, true},
        {"order 9", 1, true, false, 9, 9, true},                {"gain only", 1, false, true, 0, 0, true},
        {"two channels", 2, true, true, 2, 2, false},           {"unequal beyond 8", 1, false, true, 40, 3, true},
        {"the last packed order", 1, true, true, filterMaxPackedComplexOrder, 0, true},
        {"past the last packed order", 1, true, false, 1, filterMaxPackedComplexOrder + 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const FilterJob job{nullptr, nullptr, nullptr, r.channels, 16, r.dataComplex, {coeff.data(), r.nb, r.coeffsComplex},
                            {coeff.data(), r.na, false}};
        for (FilterIsa isa : isasOfThisMachine()) {
            const FilterPlan p = filterPlan(&job, isa);
            const bool packed = r.packed && isa != filterIsaScalar;
            EXPECT_EQ(p.loop == filterLoopPackedComplex || p.loop == filterLoopPackedComplexOrders, packed)
                << "instruction set " << isa;
            if (packed) {
                EXPECT_EQ(p.isa, isa);
                EXPECT_EQ(p.lanes, 1);
                EXPECT_EQ(p.fullGroups, 1);
            }
        }
    }
}

}  // namespace
}  // namespace ombreluxa::test
