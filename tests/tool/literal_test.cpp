// Vector literals as typed in a block dialog: shapes, values, complexity, and where a
// malformed one goes wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tools/io/literal.h"

namespace ombreluxa::cli {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct ValidCase {
    const char* text;
    int32_t rows;
    int32_t cols;
    std::vector<Complex> values;  // column order
    bool complex;
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ValidLiteral : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidLiteral, ParsesToShapeValuesAndComplexity)
{
    const ValidCase& c = GetParam();
    Matrix m;
    LiteralError error;
    ASSERT_TRUE(parseVectorLiteral(c.text, m, error)) << "position " << error.position << ": " << error.what;
    EXPECT_EQ(m.rows, c.rows);
    EXPECT_EQ(m.cols, c.cols);
    EXPECT_EQ(m.complex, c.complex);
    ASSERT_EQ(m.values.size(), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        EXPECT_EQ(m.values[i].real(), c.values[i].real()) << "element " << i;
        EXPECT_EQ(m.values[i].imag(), c.values[i].imag()) << "element " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Literals, ValidLiteral,
    ::testing::Values(
        ValidCase{"[1 0.5]", 1, 2, {1, 0.5}, false},
        ValidCase{"1, -0.5", 1, 2, {1, -0.5}, false},
        ValidCase{"[1 1i]", 1, 2, {1, {0, 1}}, true},
        ValidCase{"[0.5+2i -1]", 1, 2, {{0.5, 2}, -1}, true},
        ValidCase{"[]", 0, 0, {}, false},
        ValidCase{"  [ ]  ", 0, 0, {}, false},
        ValidCase{"", 0, 0, {}, false},
        ValidCase{"[1 2; 3 4]", 2, 2, {1, 3, 2, 4}, false},
        ValidCase{"[1;2;3]", 3, 1, {1, 2, 3}, false},
        ValidCase{"[1 2;]", 1, 2, {1, 2}, false},  // empty rows are dropped
        ValidCase{"[;]", 0, 0, {}, false},
        ValidCase{"1e-3", 1, 1, {1e-3}, false},
        ValidCase{"-.5", 1, 1, {-0.5}, false},
        ValidCase{"+2", 1, 1, {2}, false},
        ValidCase{"[inf -Inf]", 1, 2, {inf, -inf}, false},
        ValidCase{"2i", 1, 1, {{0, 2}}, true},
        ValidCase{"3-4j", 1, 1, {{3, -4}}, true},
        ValidCase{"[1 -i]", 1, 2, {1, {0, -1}}, true},
        ValidCase{"[1 0i]", 1, 2, {1, 0}, true},  // written complex, so complex
        // spacing decides a sign's role: `1 -2i` is two elements, the rest one
        ValidCase{"[1 -2i]", 1, 2, {1, {0, -2}}, true},
        ValidCase{"[1 - 2i]", 1, 1, {{1, -2}}, true},
        ValidCase{"[1- 2i]", 1, 1, {{1, -2}}, true},
        ValidCase{"[1-2i 3]", 1, 2, {{1, -2}, 3}, true},
        ValidCase{"[1, 2,]", 1, 2, {1, 2}, false},  // a trailing comma ends the row
        ValidCase{"[1e999 -1e-999]", 1, 2, {inf, -0.0}, false},
        ValidCase{"1\t2", 1, 2, {1, 2}, false},
        // a line break is a space unless the literal has a ';': numpy's wrapped rows paste whole
        ValidCase{"[ 1.  -2.5\n  3. ]", 1, 3, {1, -2.5, 3}, false},
        ValidCase{"1\n2\r\n3\n", 1, 3, {1, 2, 3}, false},
        ValidCase{"[1 2;\n 3 4]", 2, 2, {1, 3, 2, 4}, false},
        ValidCase{"[1 2\n 3 4;]", 2, 2, {1, 3, 2, 4}, false},
        // line breaks around a literal with a ';' end no row: a file's last line end
        ValidCase{"[1; 0.5]\n", 2, 1, {1, 0.5}, false},
        ValidCase{"\n[1 2;\n 3 4]\r\n\n", 2, 2, {1, 3, 2, 4}, false}));

TEST(Literal, NanParsesAsNan)
{
    Matrix m;
    LiteralError error;
    ASSERT_TRUE(parseVectorLiteral("[nan NaN+1i]", m, error));
    ASSERT_EQ(m.values.size(), 2u);
    EXPECT_TRUE(std::isnan(m.values[0].real()));
    EXPECT_TRUE(std::isnan(m.values[1].real()));
    EXPECT_EQ(m.values[1].imag(), 1.0);
}

struct MalformedCase {
    const char* text;
    std::size_t position;  // 1-based
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class MalformedLiteral : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedLiteral, FailsAtThePosition)
{
    const MalformedCase& c = GetParam();
    Matrix m;
    LiteralError error;
    ASSERT_FALSE(parseVectorLiteral(c.text, m, error));
    EXPECT_EQ(error.position, c.position) << error.what;
    EXPECT_FALSE(error.what.empty());
}

INSTANTIATE_TEST_SUITE_P(Literals, MalformedLiteral,
                         ::testing::Values(MalformedCase{"[1 2", 5},       // unclosed
                                           MalformedCase{"1 2]", 4},       // closing without opening
                                           MalformedCase{"[1 2] 3", 7},    // text after the bracket
                                           MalformedCase{"[1 ,, 2]", 5},   // doubled comma
                                           MalformedCase{"[,1]", 2},       // leading comma
                                           MalformedCase{"[1 x]", 4},      // not a number
                                           MalformedCase{"[1 2; 3]", 7},   // rows of unequal length
                                           MalformedCase{"[1 + 2]", 6},    // a sum of reals
                                           MalformedCase{"[2i+1]", 4},     // imaginary part first
                                           MalformedCase{"[1+2i+3i]", 6},  // three terms
                                           MalformedCase{"[1.5.3]", 5},    // two decimal points
                                           MalformedCase{"[1i2]", 4},      // no separator
                                           MalformedCase{"[--1]", 3},      // doubled sign
                                           MalformedCase{"[[1]]", 2},      // nesting
                                           MalformedCase{"[1-]", 4},       // sign without a term
                                           MalformedCase{"[in]", 3}));

TEST(Literal, MessageNamesOptionTextAndPosition)
{
    Matrix m;
    LiteralError error;
    ASSERT_FALSE(parseVectorLiteral("[1 ,, 2]", m, error));
    EXPECT_EQ(literalErrorMessage("--num", "[1 ,, 2]", error),
              "--num \"[1 ,, 2]\": malformed vector literal at position 5: expected a number");
}

}  // namespace
}  // namespace ombreluxa::cli
