// One complex channel: the packed loops (re and im in one vector; on AVX2 the states two at a
// time) against the plain loop, bit for bit, on every instruction set this machine runs and
// through filterRun: the three complex variants, real and complex coefficient arrays mixed,
// orders 0 to 12 with every pairing of short lengths, orders read at run time from 0 to 40
// and up to past the last packed one, frames of 1 to 300 samples, streams split across calls, in place and apart, and the special values, under the rule of
// tests/support/bits.h: NaNs are compared bit for bit wherever every NaN the inputs hold or the
// arithmetic makes has one and the same bits (then the order of two NaN operands cannot show);
// where NaNs of different bits meet, an output NaN carries one of theirs.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "block/dfilter.h"
#include "tests/kernel/isas.h"
#include "tests/support/bits.h"

namespace ombreluxa::test {
namespace {

enum class Kind { cdata, ccoef, cboth };
const char* const kindNames[] = {"cdata", "ccoef", "cboth"};
inline void PrintTo(Kind k, std::ostream* os) { *os << kindNames[static_cast<int>(k)]; }

// The NaN this machine's arithmetic makes (inf − inf, 0·inf).
double madeNaN() { return std::bit_cast<double>(bits::defaultNan()); }

// A NaN of other bits: the other sign, and a payload.
const double otherNaN = std::bit_cast<double>(uint64_t{0x7ff8000000001234});

enum class Values {
    ordinary,      // finite, the filter stable
    signedZeros,   // ±0 and a few small powers of two: sums of zeros whose sign shows the order
    sameNaN,       // ±0, ±inf, subnormals, and NaNs of the bits the arithmetic makes
    oneOtherNaN,   // ordinary but for one NaN of other bits, in x, a coefficient or a state
    mixedNaNs      // ±0, ±inf, subnormals and NaNs of both kinds
};

struct Case {
    Kind kind;
    int32_t nb;
    int32_t na;
    int32_t frame;
    bool numComplex;
    bool denComplex;
    std::vector<double> b, a, x, z;

    bool dataComplex() const { return kind != Kind::ccoef; }
    int32_t m() const { return nb > na ? nb : na; }
    size_t outValues() const { return 2 * static_cast<size_t>(frame); }
    // The NaNs that may come out: one entry when all have the same bits.
    std::vector<uint64_t> nans() const
    {
        std::vector<uint64_t> n;
        for (const auto* v : {&b, &a, &x, &z}) n = bits::nansFrom(*v, n);
        return n;
    }
};

Case drawCase(std::mt19937_64& rng, Kind kind, int32_t nb, int32_t na, int32_t frame, Values values)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {0.0, -0.0, inf, -inf, 4.9e-324, -2.2e-308, madeNaN(), otherNaN};
    const int kinds = values == Values::mixedNaNs ? 8 : 7;
    const bool special = values == Values::sameNaN || values == Values::mixedNaNs;
    const double zerosAndPowers[] = {0.0, -0.0, 0.0, -0.0, 1.0, -1.0, 0.5, -0.25};
    auto value = [&] {
        if (values == Values::signedZeros) return zerosAndPowers[rng() % 8];
        return special && rng() % 4 == 0 ? specials[rng() % kinds] : u(rng);
    };
    Case c{kind, nb, na, frame, false, false, {}, {}, {}, {}};
    if (kind != Kind::cdata) {
        const int pick = static_cast<int>(rng() % 3);  // both complex, or one of them real
        c.numComplex = pick != 2;
        c.denComplex = pick != 1;
    }
    for (int k = 0; k <= nb; ++k) {
        c.b.push_back(value());
        if (c.numComplex) c.b.push_back(value());
    }
    const double scale = 0.5 / (na > 0 ? na : 1);
    for (int k = 0; k <= na; ++k) {
        const bool first = k == 0;
        const bool zeros = values == Values::signedZeros;
        c.a.push_back(first ? 1.0 : zeros ? 0.5 * value() : special && rng() % 8 == 0 ? specials[rng() % kinds] : scale * u(rng));
        if (c.denComplex) c.a.push_back(first ? 0.0 : zeros ? 0.5 * value() : scale * u(rng));
    }
    // Every slot, the zero slot too: the filter reads it like the others and never writes it.
    for (int i = 0; i < 2 * (c.m() + 1); ++i) c.z.push_back(value());
    if (values == Values::ordinary || values == Values::oneOtherNaN) {
        c.z[2 * static_cast<size_t>(c.m())] = c.z[2 * static_cast<size_t>(c.m()) + 1] = 0.0;
    }
    for (int i = 0; i < frame * (c.dataComplex() ? 2 : 1); ++i) c.x.push_back(value());
    if (values == Values::oneOtherNaN) {
        std::vector<double>* const places[] = {&c.x, &c.b, &c.a, &c.z};
        std::vector<double>& v = *places[rng() % 4];
        size_t at = rng() % v.size();
        if (&v == &c.a && at < (c.denComplex ? 2u : 1u)) at = v.size() - 1;  // a[0] is never read
        v[at] = otherNaN;
    }
    return c;
}

FilterJob jobFor(const Case& c, const double* x, double* y, double* z, int32_t frame)
{
    return FilterJob{x, y, z, 1, frame, c.dataComplex(), FilterCoeffs{c.b.data(), c.nb, c.numComplex},
                     FilterCoeffs{c.a.data(), c.na, c.denComplex}};
}

struct Outcome {
    std::vector<double> y, z;
};

// run(job) on fresh copies of the case's buffers, the frame cut into calls of the given
// lengths (one call of the whole frame when empty); inPlace puts y in x's memory.
template <class Run>
Outcome runOn(const Case& c, bool inPlace, const std::vector<int32_t>& calls, Run run)
{
    Outcome o;
    o.z = c.z;
    std::vector<double> x = c.x;
    o.y.assign(c.outValues(), std::numeric_limits<double>::signaling_NaN());
    double* const y = inPlace ? x.data() : o.y.data();
    const int in = c.dataComplex() ? 2 : 1;
    int32_t done = 0;
    for (int32_t len : calls.empty() ? std::vector<int32_t>{c.frame} : calls) {
        const FilterJob job = jobFor(c, x.data() + in * done, y + 2 * done, o.z.data(), len);
        run(&job);
        done += len;
    }
    if (inPlace) o.y = x;
    return o;
}

std::string bitsOf(double v)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
    return std::to_string(v) + " (0x" + hex + ")";
}

::testing::AssertionResult sameOutcome(const Outcome& expected, const Outcome& got, const std::vector<uint64_t>& nans)
{
    for (const auto& [what, e, g] : {std::tuple{"output", &expected.y, &got.y}, std::tuple{"states", &expected.z, &got.z}}) {
        if (e->size() != g->size()) return ::testing::AssertionFailure() << what << ": sizes differ";
        for (size_t i = 0; i < e->size(); ++i) {
            const double ev = (*e)[i];
            const double gv = (*g)[i];
            if (!bits::sameUnderNanRule(gv, ev, nans)) {
                return ::testing::AssertionFailure() << what << "[" << i << "]: expected " << bitsOf(ev) << " got " << bitsOf(gv);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The ways to run a job that are held to the plain loop: filterRunIsa on each instruction set,
// and filterRun.
std::vector<std::pair<std::string, void (*)(const FilterJob*)>> runners()
{
    std::vector<std::pair<std::string, void (*)(const FilterJob*)>> r;
    static void (*const onIsa[3])(const FilterJob*) = {
        [](const FilterJob* j) { filterRunIsa(j, filterIsaScalar); },
        [](const FilterJob* j) { filterRunIsa(j, filterIsaSse2); },
        [](const FilterJob* j) { filterRunIsa(j, filterIsaAvx2); },
    };
    for (FilterIsa isa : isasOfThisMachine()) r.emplace_back("instruction set " + std::to_string(isa), onIsa[isa]);
    r.emplace_back("filterRun", filterRun);
    return r;
}

// (instruction set, kind, nb, na) of every packed loop a case's plan chose.
using Packed = std::tuple<int, int, int, int>;

void recordPacked(const Case& c, std::set<Packed>* seen)
{
    for (FilterIsa isa : isasOfThisMachine()) {
        const FilterJob probe = jobFor(c, nullptr, nullptr, nullptr, c.frame);
        const FilterPlan p = filterPlan(&probe, isa);
        if (p.loop == filterLoopPackedComplex) seen->insert({p.isa, static_cast<int>(c.kind), c.nb, c.na});
    }
}

std::string describe(const Case& c)
{
    return std::string(kindNames[static_cast<int>(c.kind)]) + " nb " + std::to_string(c.nb) + " na " +
           std::to_string(c.na) + " frame " + std::to_string(c.frame) + (c.numComplex ? " complex" : " real") +
           " numerator," + (c.denComplex ? " complex" : " real") + " denominator";
}

void expectAllRunsMatch(const Case& c, const std::vector<int32_t>& calls = {})
{
    const Outcome expected = runOn(c, false, {}, filterRunReference);
    const std::vector<uint64_t> nans = c.nans();
    for (const bool inPlace : {false, true}) {
        if (inPlace && !c.dataComplex()) continue;  // real x and complex y differ in size
        for (const auto& [name, run] : runners()) {
            EXPECT_TRUE(sameOutcome(expected, runOn(c, inPlace, calls, run), nans))
                << name << (inPlace ? ", in place" : ", apart");
        }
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
                const Case c = drawCase(rng, kind, nb, na, frames[i++ % 8], values);
                SCOPED_TRACE(describe(c) + " values " + std::to_string(static_cast<int>(values)));
                recordPacked(c, &seen);
                expectAllRunsMatch(c);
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
            const Case c = drawCase(rng, kind, nb, na, frames[i++ % 6], values);
            SCOPED_TRACE(describe(c) + " values " + std::to_string(static_cast<int>(values)));
            const bool separateParts = kind != Kind::cdata && nb == na && nb >= 1 && nb <= 2;
            const bool packed = c.m() <= filterMaxPackedComplexOrder && !separateParts;
            for (FilterIsa isa : isasOfThisMachine()) {
                const FilterJob probe = jobFor(c, nullptr, nullptr, nullptr, c.frame);
                EXPECT_EQ(filterPlan(&probe, isa).loop == filterLoopPackedComplex, packed && isa != filterIsaScalar)
                    << "instruction set " << isa;
            }
            expectAllRunsMatch(c);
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
        const Case c = drawCase(rng, kind, nb, na, 11, order % 3 == 0 ? Values::sameNaN : Values::ordinary);
        SCOPED_TRACE(describe(c));
        for (int32_t cut = 1; cut < c.frame; ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            expectAllRunsMatch(c, {cut, c.frame - cut});
        }
        expectAllRunsMatch(c, std::vector<int32_t>(static_cast<size_t>(c.frame), 1));  // one sample per call
        expectAllRunsMatch(c, {2, 1, 3, 5});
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
            const Case c = drawCase(rng, kind, nb, na, 6, values);
            SCOPED_TRACE(describe(c) + " values " + std::to_string(static_cast<int>(values)));
            expectAllRunsMatch(c, std::vector<int32_t>(6, 1));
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
        Case base = drawCase(rng, kind, nb, na, 9, Values::ordinary);
        base.numComplex = base.denComplex = kind != Kind::cdata;
        base.b.assign(base.numComplex ? 2 * (nb + 1) : nb + 1, 0.0);
        base.a.assign(base.denComplex ? 2 * (na + 1) : na + 1, 0.0);
        base.a[0] = 1.0;
        for (auto* v : {&base.b, &base.a, &base.z}) {
            for (size_t at = 0; at < v->size(); ++at) {
                if (v == &base.a && at < (base.denComplex ? 2u : 1u)) continue;
                Case c = base;
                (*v)[at] = 0.375 + 0.125 * static_cast<double>(at);
                SCOPED_TRACE(describe(c) + " one value at " + std::to_string(at));
                expectAllRunsMatch(c);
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
            EXPECT_EQ(p.loop == filterLoopPackedComplex, packed) << "instruction set " << isa;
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
