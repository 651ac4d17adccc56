// Values as files hold them, and the shortest round-trip printing of doubles and complex
// values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>

#include "tools/io/numbers.h"

namespace ombreluxa::cli {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The flag complex is stored apart from number because a zero imaginary part does not settle it:
// "1-0i" counts as complex, while "1" does not.
struct ValueCase {
    const char* text;
    Complex number;
    bool complex;
};

// GoogleTest finds this by argument-dependent lookup and prints the text as the parameter; without
// it a failing case would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const ValueCase& c) { return os << '"' << c.text << '"'; }

class ValueParsing : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueParsing, ReadsTheNumber)
{
    const ValueCase& c = GetParam();
    Value v;
    std::size_t at = 0;
    std::string what;
    // Stops the case on failure, since the comparisons below need a parsed v.
    ASSERT_TRUE(parseValue(c.text, v, at, what)) << c.text << ": " << what << " at " << at;
    EXPECT_EQ(v.number.real(), c.number.real()) << c.text;
    EXPECT_EQ(v.number.imag(), c.number.imag()) << c.text;
    // -0.0 == 0.0 holds, so the comparison above cannot tell "1-0i" from "1+0i"; the sign bit can.
    EXPECT_EQ(std::signbit(v.number.imag()), std::signbit(c.number.imag())) << c.text;
    EXPECT_EQ(v.complex, c.complex) << c.text;
}

// An exponent's sign does not split the parts: "1e+20-1e-20i" breaks only at the second minus.
// Spaces around the joining sign are accepted, and "1e400", beyond a double's range, reads as
// infinity instead of failing.
INSTANTIATE_TEST_SUITE_P(Values, ValueParsing,
                         ::testing::Values(ValueCase{"1", {1, 0}, false}, ValueCase{"-.5", {-0.5, 0}, false},
                                           ValueCase{"1e-3", {1e-3, 0}, false}, ValueCase{"+7", {7, 0}, false},
                                           ValueCase{"-inf", {-inf, 0}, false}, ValueCase{"2i", {0, 2}, true},
                                           ValueCase{"-2.5j", {0, -2.5}, true}, ValueCase{"i", {0, 1}, true},
                                           ValueCase{"3-4j", {3, -4}, true}, ValueCase{"0.5+2i", {0.5, 2}, true},
                                           ValueCase{"1 + 2i", {1, 2}, true}, ValueCase{"1-0i", {1, -0.0}, true},
                                           ValueCase{"1e+20-1e-20i", {1e20, -1e-20}, true},
                                           ValueCase{"1+infi", {1, inf}, true}, ValueCase{"1e400", {inf, 0}, false}));

struct BadValueCase {
    const char* text;
    std::size_t at;  // 0-based
};

std::ostream& operator<<(std::ostream& os, const BadValueCase& c) { return os << '"' << c.text << '"'; }

class BadValue : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(BadValue, FailsAtThePosition)
{
    const BadValueCase& c = GetParam();
    Value v;
    // 99 lies outside the positions expected below, so a failure that leaves at unset shows up.
    std::size_t at = 99;
    std::string what;
    EXPECT_FALSE(parseValue(c.text, v, at, what)) << c.text;
    EXPECT_EQ(at, c.at) << c.text << ": " << what;
}

// The position is where reading could not go on: "1 2" fails at 2, past the space, "1+" at 2, the
// end of the text, and "0x10" at 1, because the 0 is read as a decimal number and x cannot follow
// it.
INSTANTIATE_TEST_SUITE_P(Values, BadValue,
                         ::testing::Values(BadValueCase{"", 0}, BadValueCase{"x", 0}, BadValueCase{"1x", 1},
                                           BadValueCase{"1 2", 2}, BadValueCase{"1+2", 2}, BadValueCase{"2i+1", 2},
                                           BadValueCase{"1+-2i", 2}, BadValueCase{"--1", 1}, BadValueCase{"1+", 2},
                                           BadValueCase{"0x10", 1}, BadValueCase{"1,2", 1}));

struct FormatCase {
    double x;
    const char* text;
};

TEST(Printing, ShortestForms)
{
    constexpr FormatCase cases[] = {
        {0.1, "0.1"},  {1.0, "1"},        {-0.0, "-0"},       {1e20, "1e+20"}, {1.0 / 3.0, "0.3333333333333333"},
        {0.25, "0.25"}, {5e-324, "5e-324"}, {inf, "inf"},    {-inf, "-inf"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(formatDouble(c.x), c.text);
    EXPECT_EQ(formatComplex({1, 2}), "1+2i");
    EXPECT_EQ(formatComplex({1, -2}), "1-2i");
    // The joining sign comes from the sign bit, so a negative zero still prints as "-0i".
    EXPECT_EQ(formatComplex({0.5, -0.0}), "0.5-0i");
    EXPECT_EQ(formatComplex({-1, inf}), "-1+infi");
}

// Compares representations because == would accept 0.0 for -0.0.
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Every double, real or as a complex part, reads back bit for bit (NaNs keep their sign).
TEST(Printing, RoundTripsEveryBitPattern)
{
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937_64 rng(20260601);
    const double edge[] = {0.0, -0.0, std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::lowest(), inf, -inf,
                           0.1, 2.0 / 3.0};
    std::vector<double> samples(std::begin(edge), std::end(edge));
    for (int i = 0; i < 20000; ++i) {
        // Random bits, unlike a uniform range of values, reach all magnitudes, subnormals
        // included. NaNs are dropped here because they are checked by sign alone at the end.
        const double x = std::bit_cast<double>(rng());
        if (!std::isnan(x)) samples.push_back(x);
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = samples[i];
        // Pairs x with a sample from elsewhere in the list: index 0 goes with 3, index 1 with 10.
        const double y = samples[(i * 7 + 3) % samples.size()];
        Value v;
        std::size_t at = 0;
        std::string what;
        const std::string real = formatDouble(x);
        ASSERT_TRUE(parseValue(real, v, at, what)) << real;
        ASSERT_TRUE(sameBits(v.number.real(), x)) << real;
        const std::string complex = formatComplex({x, y});
        ASSERT_TRUE(parseValue(complex, v, at, what)) << complex;
        ASSERT_TRUE(sameBits(v.number.real(), x) && sameBits(v.number.imag(), y)) << complex;
        // Must hold even when y is zero; v still carries the result of the real parse until the
        // second one overwrites it.
        ASSERT_TRUE(v.complex);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN is unequal even to itself, so the checks use isnan and the sign bit, with negation
    // supplying the other sign.
    for (const double n : {nan, -nan}) {
        Value v;
        std::size_t at = 0;
        std::string what;
        ASSERT_TRUE(parseValue(formatComplex({n, n}), v, at, what));
        EXPECT_TRUE(std::isnan(v.number.real()) && std::isnan(v.number.imag()));
        EXPECT_EQ(std::signbit(v.number.real()), std::signbit(n));
        EXPECT_EQ(std::signbit(v.number.imag()), std::signbit(n));
    }
}

}  // namespace
}  // namespace ombreluxa::cli
