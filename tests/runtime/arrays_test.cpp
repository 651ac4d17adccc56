// Arrays: every class with its size and class tests, shapes and refused shapes, complex planes,
// deep duplication, strings.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

namespace ombreluxa::runtime_test {
namespace {

using ClassTest = bool (*)(const mxArray*);

// Pairs a predicate with its class id so that one loop can run the whole table against an array.
// The expected answer is never stored: it comes from comparing this id with the id of the array
// under test.
struct ClassPredicate {
    mxClassID classId;
    ClassTest test;
};

// Every class test, with the one class it must accept.
constexpr ClassPredicate kClassTests[] = {
    {mxDOUBLE_CLASS, mxIsDouble}, {mxSINGLE_CLASS, mxIsSingle}, {mxLOGICAL_CLASS, mxIsLogical},
    {mxINT8_CLASS, mxIsInt8},     {mxUINT8_CLASS, mxIsUint8},   {mxINT16_CLASS, mxIsInt16},
    {mxUINT16_CLASS, mxIsUint16}, {mxINT32_CLASS, mxIsInt32},   {mxUINT32_CLASS, mxIsUint32},
    {mxCHAR_CLASS, mxIsChar},
};

// One row drives one parameterised test. The element size is in bytes, and `numeric` is the answer
// expected of mxIsNumeric, which is false for logical and char although both hold numbers in
// memory.
struct ClassCase {
    const char* name;
    mxClassID classId;
    int32_t elementSize;
    bool numeric;
};

// Holds the same ten ids as kClassTests, so each predicate meets its own class once and nine
// foreign ones. A class added to one table belongs in the other too; otherwise its predicate is
// never seen to accept anything, or its arrays are never seen to be accepted.
constexpr ClassCase kClasses[] = {
    {"double", mxDOUBLE_CLASS, 8, true},    {"single", mxSINGLE_CLASS, 4, true},
    {"int8", mxINT8_CLASS, 1, true},        {"uint8", mxUINT8_CLASS, 1, true},
    {"int16", mxINT16_CLASS, 2, true},      {"uint16", mxUINT16_CLASS, 2, true},
    {"int32", mxINT32_CLASS, 4, true},      {"uint32", mxUINT32_CLASS, 4, true},
    {"logical", mxLOGICAL_CLASS, 1, false}, {"char", mxCHAR_CLASS, 2, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClassCase. Without it a failing parameter is printed as raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each class through the maker a host uses for it.
mxArray* makeOfClass(mxClassID classId, int32_t ndim, const int32_t* dims)
{
    // Logical and char have makers of their own that take no class or complexity argument. The
    // remaining classes go through the numeric maker, always as real arrays, which the test relies
    // on when it expects no imaginary plane.
    if (classId == mxLOGICAL_CLASS) {
        return mxCreateLogicalArray(ndim, dims);
    }
    if (classId == mxCHAR_CLASS) {
        return mxCreateCharArray(ndim, dims);
    }
    return mxCreateNumericArray(ndim, dims, classId, mxREAL);
}

class ArrayClasses : public Runtime, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ArrayClasses, SizeClassTestsShapeAndZeroFill)
{
    const ClassCase& c = GetParam();
    // Three different extents, so a mix-up between them changes a result: 2 rows, 3 * 4 = 12
    // columns, 2 * 3 * 4 = 24 elements.
    const int32_t dims[3] = {2, 3, 4};
    Array a{makeOfClass(c.classId, 3, dims)};
    ASSERT_NE(a, nullptr);

    EXPECT_EQ(mxGetClassID(a.get()), c.classId);
    EXPECT_EQ(mxGetElementSize(a.get()), c.elementSize);
    EXPECT_EQ(mxIsNumeric(a.get()), c.numeric);
    // Exactly one predicate may answer true for a given array; the comparison on the right gives
    // true for that one and false for the other nine.
    for (const ClassPredicate& p : kClassTests) {
        EXPECT_EQ(p.test(a.get()), p.classId == c.classId) << "class test for class " << p.classId;
    }
    EXPECT_FALSE(mxIsComplex(a.get()));
    EXPECT_FALSE(mxIsEmpty(a.get()));

    EXPECT_EQ(mxGetM(a.get()), 2);
    // The column count is the product of every dimension after the first, not just the second one.
    EXPECT_EQ(mxGetN(a.get()), 12);
    EXPECT_EQ(mxGetNumberOfElements(a.get()), 24);
    ASSERT_EQ(mxGetNumberOfDimensions(a.get()), 3);
    const int32_t* got = mxGetDimensions(a.get());
    EXPECT_NE(got, dims) << "the array keeps its own dimension vector";
    EXPECT_TRUE(std::equal(dims, dims + 3, got));

    // Pr and Data both give the start of the real data, whatever the class.
    const auto* bytes = static_cast<const unsigned char*>(mxGetData(a.get()));
    ASSERT_NE(bytes, nullptr);
    // For classes other than double the mxGetPr pointer is compared as an address and never read
    // through, since the elements are not doubles.
    EXPECT_EQ(static_cast<void*>(mxGetPr(a.get())), mxGetData(a.get()));
    // Checking bytes rather than elements lets one test serve all widths: 192 bytes for double, 48
    // for char, 24 for int8.
    const size_t n = 24 * static_cast<size_t>(c.elementSize);
    EXPECT_TRUE(std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(mxGetPi(a.get()), nullptr);
    EXPECT_EQ(mxGetImagData(a.get()), nullptr);
}

// The row name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryClass, ArrayClasses, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClassCase>& p) { return std::string(p.param.name); });

// `dims` has room for four entries, but `ndim` says how many count. When `reported` is empty,
// `columns` and `numel` are not looked at.
struct ShapeCase {
    const char* what;
    int32_t ndim;
    std::array<int32_t, 4> dims;
    std::vector<int32_t> reported;  // empty: creation is refused
    int32_t columns;
    int32_t numel;
};

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The limits sit around 2^31 - 1. 65536 * 32768 is 2^31, one too many. 46341 * 46341 is
// 2147488281, also too many, yet with a 0 between them both the element and column counts are 0
// and the shape is accepted. With the 0 in front, the elements are 0 but the columns would be
// 2^31, so it is refused.
const ShapeCase kShapes[] = {
    {"no dimensions: 0x0", 0, {}, {0, 0}, 0, 0},
    {"one dimension: a column", 1, {5}, {5, 1}, 1, 5},
    {"empty matrix", 2, {3, 0}, {3, 0}, 0, 0},
    {"trailing ones kept", 4, {2, 3, 1, 1}, {2, 3, 1, 1}, 3, 6},
    {"largest row count", 2, {kMax, 0}, {kMax, 0}, 0, 0},
    {"a zero dimension makes huge others harmless", 3, {46341, 0, 46341}, {46341, 0, 46341}, 0, 0},
    {"2^31 elements", 2, {65536, 32768}, {}, 0, 0},
    {"2^31 columns of an empty array", 3, {0, 65536, 32768}, {}, 0, 0},
    {"negative dimension", 2, {2, -1}, {}, 0, 0},
    {"negative count", -1, {2, 2}, {}, 0, 0},
};

TEST_F(Runtime, ShapesAndRefusedShapes)
{
    for (const ShapeCase& c : kShapes) {
        SCOPED_TRACE(c.what);
        Array a{mxCreateNumericArray(c.ndim, c.dims.data(), mxDOUBLE_CLASS, mxREAL)};
        if (c.reported.empty()) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        ASSERT_NE(a, nullptr);
        const auto ndim = static_cast<size_t>(mxGetNumberOfDimensions(a.get()));
        const int32_t* dims = mxGetDimensions(a.get());
        EXPECT_EQ(std::vector<int32_t>(dims, dims + ndim), c.reported);
        // Indexing is fine here because an accepted shape reports at least two dimensions, even
        // when fewer were asked for.
        EXPECT_EQ(mxGetM(a.get()), c.reported[0]);
        EXPECT_EQ(mxGetN(a.get()), c.columns);
        EXPECT_EQ(mxGetNumberOfElements(a.get()), c.numel);
        EXPECT_EQ(mxIsEmpty(a.get()), c.numel == 0);
        if (c.numel == 0) {
            EXPECT_EQ(mxGetPr(a.get()), nullptr) << "an empty array has no storage";
        }
    }
    // Each array was released at the end of its loop pass, so anything still counted was left
    // behind by an accepted or a refused creation.
    EXPECT_EQ(mxRuntimeLedger().liveArrays, 0);
}

TEST_F(Runtime, RefusedRequests)
{
    const int32_t dims[2] = {2, 2};
    // std::function gives the lambdas one common type, since some capture `dims` and others
    // capture nothing.
    const std::function<mxArray*()> requests[] = {
        [] { return mxCreateDoubleMatrix(-1, 2, mxREAL); },
        [] { return mxCreateNumericMatrix(2, 2, mxUNKNOWN_CLASS, mxREAL); },
        [] { return mxCreateNumericMatrix(2, 2, static_cast<mxClassID>(mxUINT32_CLASS + 1), mxREAL); },
        [&] { return mxCreateNumericArray(2, dims, mxLOGICAL_CLASS, mxCOMPLEX); },
        [&] { return mxCreateNumericArray(2, dims, mxCHAR_CLASS, mxCOMPLEX); },
        [] { return mxCreateNumericArray(2, nullptr, mxDOUBLE_CLASS, mxREAL); },
        [] { return mxCreateString(nullptr); },
        [] { return mxDuplicateArray(nullptr); },
    };
    for (size_t i = 0; i < std::size(requests); ++i) {
        EXPECT_EQ(requests[i](), nullptr) << "request " << i;
    }
}

TEST_F(Runtime, ComplexArraysKeepSeparatePlanes)
{
    for (const mxClassID classId : {mxDOUBLE_CLASS, mxINT16_CLASS}) {
        SCOPED_TRACE(classId);
        Array a{mxCreateNumericMatrix(2, 3, classId, mxCOMPLEX)};
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(mxIsComplex(a.get()));
        // Six elements per plane: 48 bytes for double, 12 for int16.
        const size_t bytes = 6 * static_cast<size_t>(mxGetElementSize(a.get()));
        auto* re = static_cast<unsigned char*>(mxGetData(a.get()));
        auto* im = static_cast<unsigned char*>(mxGetImagData(a.get()));
        ASSERT_NE(re, nullptr);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(static_cast<void*>(mxGetPi(a.get())), static_cast<void*>(im));
        EXPECT_TRUE(std::all_of(im, im + bytes, [](unsigned char b) { return b == 0; }));
        // Filling one plane whole leaves the other untouched.
        std::memset(re, 0xAB, bytes);
        EXPECT_TRUE(std::all_of(im, im + bytes, [](unsigned char b) { return b == 0; }));
        // The second fill goes the other way, with a different pattern, so an overlap shows
        // whichever plane runs into the other.
        std::memset(im, 0xCD, bytes);
        EXPECT_TRUE(std::all_of(re, re + bytes, [](unsigned char b) { return b == 0xAB; }));
    }
    Array realOne{mxCreateDoubleMatrix(2, 2, mxREAL)};
    EXPECT_FALSE(mxIsComplex(realOne.get()));
    EXPECT_EQ(mxGetPi(realOne.get()), nullptr);
}

TEST_F(Runtime, DuplicateIsDeep)
{
    const int32_t dims[3] = {2, 2, 2};
    Array original{mxCreateNumericArray(3, dims, mxINT32_CLASS, mxCOMPLEX)};
    ASSERT_NE(original, nullptr);
    auto* re = static_cast<int32_t*>(mxGetData(original.get()));
    auto* im = static_cast<int32_t*>(mxGetImagData(original.get()));
    // No value is zero and the planes differ in sign, so a copy that is merely zero-filled, or has
    // its planes swapped, cannot pass.
    for (int32_t i = 0; i < 8; ++i) {
        re[i] = i + 1;
        im[i] = -(i + 1);
    }

    Array copy{mxDuplicateArray(original.get())};
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(mxGetClassID(copy.get()), mxINT32_CLASS);
    EXPECT_TRUE(mxIsComplex(copy.get()));
    ASSERT_EQ(mxGetNumberOfDimensions(copy.get()), 3);
    EXPECT_NE(mxGetDimensions(copy.get()), mxGetDimensions(original.get()));
    EXPECT_TRUE(std::equal(dims, dims + 3, mxGetDimensions(copy.get())));
    EXPECT_NE(mxGetData(copy.get()), mxGetData(original.get()));
    EXPECT_NE(mxGetImagData(copy.get()), mxGetImagData(original.get()));

    // Change the source, then destroy it, and only then read the copy. Shared storage would show
    // 100 where 1 and -8 are expected, or would already be released.
    re[0] = 100;
    im[7] = 100;
    original.reset();
    const auto* copyRe = static_cast<const int32_t*>(mxGetData(copy.get()));
    const auto* copyIm = static_cast<const int32_t*>(mxGetImagData(copy.get()));
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(copyRe[i], i + 1);
        EXPECT_EQ(copyIm[i], -(i + 1));
    }

    // With 0 * 3 elements there are no values to copy, but complexity and the column count must
    // still carry over.
    Array empty{mxCreateDoubleMatrix(0, 3, mxCOMPLEX)};
    Array emptyCopy{mxDuplicateArray(empty.get())};
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_TRUE(mxIsComplex(emptyCopy.get()));
    EXPECT_EQ(mxGetN(emptyCopy.get()), 3);
}

TEST_F(Runtime, StringsAndScalars)
{
    // Where char is signed, 0xE9 is -23, and plain widening to 16 bits would give 0xFFE9 instead
    // of 0x00E9. The terminator is not counted, hence 1x3.
    Array s{mxCreateString("Ab\xE9")};
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(mxIsChar(s.get()));
    EXPECT_EQ(mxGetM(s.get()), 1);
    EXPECT_EQ(mxGetN(s.get()), 3);
    const auto* units = static_cast<const uint16_t*>(mxGetData(s.get()));
    EXPECT_EQ(units[0], 'A');
    EXPECT_EQ(units[1], 'b');
    EXPECT_EQ(units[2], 0xE9) << "bytes widen without sign extension";

    Array none{mxCreateString("")};
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(mxIsEmpty(none.get()));

    Array x{mxCreateDoubleScalar(-2.5)};
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(mxGetNumberOfElements(x.get()), 1);
    // -2.5 has an exact binary form, so comparing without a tolerance is right.
    EXPECT_EQ(*mxGetPr(x.get()), -2.5);
}

TEST_F(Runtime, QueriesOnNullAnswerNothing)
{
    EXPECT_EQ(mxGetM(nullptr), 0);
    EXPECT_EQ(mxGetN(nullptr), 0);
    EXPECT_EQ(mxGetNumberOfElements(nullptr), 0);
    EXPECT_EQ(mxGetDimensions(nullptr), nullptr);
    EXPECT_EQ(mxGetElementSize(nullptr), 0);
    EXPECT_FALSE(mxIsNumeric(nullptr));
    EXPECT_FALSE(mxIsDouble(nullptr));
    EXPECT_EQ(mxGetClassID(nullptr), mxUNKNOWN_CLASS);
    EXPECT_EQ(mxGetPr(nullptr), nullptr);
    EXPECT_EQ(mxGetImagData(nullptr), nullptr);
    // Nothing to compare here: the test passes if destroying null simply returns.
    mxDestroyArray(nullptr);
}

}  // namespace
}  // namespace ombreluxa::runtime_test
