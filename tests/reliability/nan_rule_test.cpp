// The NaN rule (tests/support/bits.h) on every path of the filter: NaNs and infinities in the
// data and the coefficients, through shapes that take the one-sample path, one channel's loop,
// vectors of 2, 4 and 8 channels with and without a remainder, long orders and every variant of
// real and complex. Each case runs through the module in the stand-in host and is compared,
// double by double and state by state, with the validator's reference: a NaN exactly where the
// reference has one, with the reference's bits when only one kind of NaN can arise, and every
// other bit the reference's.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "standin/host/module.h"
#include "tests/support/bits.h"
#include "tools/validate/run_case.h"

namespace ombreluxa::cli {
namespace {

using validation::DrawnArray;
using validation::DrawnCase;
using validation::Event;
using validation::Value;

const host::Module& module()
{
    static const host::Module loaded;
    return loaded;
}

struct PathCase {
    const char* name;
    int32_t channels;
    int32_t frame;  // > 1: frame-based frames x channels
    int32_t order;
    bool dataComplex;
    bool coeffsComplex;
};

const PathCase pathCases[] = {
    {"OneSampleOneChannel", 1, 1, 1, false, false},
    {"OneChannelFrames", 1, 16, 2, false, false},
    {"TwoChannels", 2, 1, 2, false, false},
    {"ThreeChannelsFrames", 3, 8, 3, false, false},
    {"EightChannels", 8, 4, 2, false, false},
    {"SeventeenChannels", 17, 5, 4, false, false},
    {"ManyChannelsLongOrder", 40, 3, 64, false, false},
    {"ComplexData", 5, 6, 2, true, false},
    {"ComplexCoefficients", 9, 4, 3, false, true},
    {"ComplexBoth", 4, 7, 2, true, true},
    {"ComplexBothOneSample", 1, 1, 2, true, true},
    {"LongOrderOneChannel", 1, 32, 64, false, false},
};

std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << c.name; }

struct Kinds {
    const char* name;
    std::vector<double> nans;  // the NaNs drawn; empty: only those the arithmetic makes
};

DrawnArray row(std::vector<Value> values, bool complex)
{
    DrawnArray a;
    a.rows = 1;
    a.cols = static_cast<int32_t>(values.size());
    a.complex = complex;
    a.values = std::move(values);
    return a;
}

// A case of the path's shape whose data, coefficients and IC carry NaNs of the given kinds
// (or infinities whose differences make the default NaN), run for three steps.
DrawnCase nanCase(const PathCase& p, const std::vector<double>& nans, uint64_t salt)
{
    DrawnCase c;
    c.signal.frameBased = p.frame > 1;
    c.signal.complex = p.dataComplex;
    c.channels = p.channels;
    c.frameLength = p.frame;
    c.signal.dims = p.frame > 1 ? std::vector<int32_t>{p.frame, p.channels} : std::vector<int32_t>{1, p.channels};
    const double inf = std::numeric_limits<double>::infinity();
    uint64_t state = salt * 0x9e3779b97f4a7c15ull + 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto value = [&](double scale) {
        const uint64_t r = next() % 100;
        if (r < 6) return nans.empty() ? (r % 2 ? inf : -inf) : nans[r % nans.size()];
        if (r < 9) return r % 2 ? inf : -inf;
        return scale * (static_cast<double>(next() % 2001) / 1000.0 - 1.0);
    };
    std::vector<Value> b, a;
    for (int32_t k = 0; k <= p.order; ++k) b.push_back({value(0.5), p.coeffsComplex ? value(0.5) : 0.0});
    a.push_back({1.0, 0.0});
    for (int32_t k = 1; k <= p.order; ++k)
        a.push_back({value(0.4 / p.order), p.coeffsComplex ? value(0.4 / p.order) : 0.0});
    c.num = row(b, p.coeffsComplex);
    c.den = row(a, p.coeffsComplex);
    c.ic = row({{value(1.0), 0.0}}, false);
    const std::size_t doubles =
        static_cast<std::size_t>(p.channels) * static_cast<std::size_t>(p.frame) * (p.dataComplex ? 2 : 1);
    for (int s = 0; s < 3; ++s) {
        Event e;
        e.frame.resize(doubles);
        for (double& x : e.frame) x = value(1.0);
        c.events.push_back(std::move(e));
    }
    return c;
}

const Kinds kinds[] = {
    {"DefaultNanOnly", {}},
    {"OneKindGoingIn", {std::bit_cast<double>(bits::defaultNan())}},
    {"SeveralKinds",
     {std::bit_cast<double>(0x7ff8'0000'0000'0000ull), std::bit_cast<double>(0xfff8'0000'0000'0123ull),
      std::bit_cast<double>(0x7ff0'0000'0000'0001ull)}},
};

class NanRule : public ::testing::TestWithParam<PathCase> {};

TEST_P(NanRule, NanExactlyWhereTheReferenceHasOneAndEveryOtherBitAlike)
{
    const PathCase& p = GetParam();
    for (const Kinds& k : kinds) {
        SCOPED_TRACE(k.name);
        for (uint64_t salt = 1; salt <= 4; ++salt) {
            const DrawnCase c = nanCase(p, k.nans, salt);
            const validation::CaseResult result = validation::runCase(module(), c);
            EXPECT_TRUE(result.passed) << "salt " << salt << ": " << result.failure;
            EXPECT_EQ(result.figures.steps, 3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, NanRule, ::testing::ValuesIn(pathCases),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return i.param.name; });

// The rule itself: what it accepts and what it refuses.
TEST(NanRuleHelper, AcceptsOnlyWhatTheRuleAllows)
{
    const double qnan = std::bit_cast<double>(0x7ff8'0000'0000'0000ull);
    const double other = std::bit_cast<double>(0xfff8'0000'0000'0123ull);
    const std::vector<uint64_t> one{bits::of(qnan)};
    const std::vector<uint64_t> two{bits::of(qnan), bits::of(other)};
    EXPECT_TRUE(bits::sameUnderNanRule(1.0, 1.0, one));
    EXPECT_FALSE(bits::sameUnderNanRule(0.0, -0.0, one));       // signed zeros differ
    EXPECT_FALSE(bits::sameUnderNanRule(qnan, 1.0, two));       // a NaN where there is none
    EXPECT_FALSE(bits::sameUnderNanRule(1.0, qnan, two));       // none where there is one
    EXPECT_FALSE(bits::sameUnderNanRule(other, qnan, one));     // one kind: the very bits
    EXPECT_TRUE(bits::sameUnderNanRule(other, qnan, two));      // several: any of them
    EXPECT_FALSE(bits::sameUnderNanRule(std::bit_cast<double>(0x7ff8'0000'0000'0777ull), qnan, two));
    EXPECT_EQ(bits::nansFrom(std::vector<double>{1.0, std::bit_cast<double>(0x7ff0'0000'0000'0001ull)}).size(), 2u);
}

}  // namespace
}  // namespace ombreluxa::cli
