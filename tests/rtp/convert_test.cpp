// Dialog arrays into flat persistent buffers: allocation, the class mapping, copies in the
// array's own type, and conversion through the host's converters.
#include <cmath>
#include <limits>
#include <string>

#include "tests/rtp/fixture.h"

namespace ombreluxa::test {
namespace {

constexpr const char* kInvalidSource = "In createNewDataPtrFromMxArray: Invalid datatype for source mxArray.";
constexpr const char* kInvalidDestination = "In createNewDataPtrFromMxArray: Cannot convert to invalid datatype.";
constexpr const char* kInvalidSize = "In createNewDataPtrFromMxArray: Invalid datatype size for destination datatype.";
constexpr const char* kNoConverter = "In createNewDataPtrFromMxArray: No converter for destination datatype.";

using ConvertTest = RtpTest;

// A buffer from slMalloc, released with slFree at the end of the scope.
struct Buffer {
    void* p = nullptr;
    ~Buffer() { slFree(p); }
};

struct SlMallocCase {
    int32_t size;
    bool refuse;
    bool expectBlock;
    const char* message;
};

TEST_F(ConvertTest, SlMallocReportsOnlyARefusedPositiveSize)
{
    const SlMallocCase cases[] = {
        {16, false, true, nullptr},
        {16, true, false, kAllocFailed},
        {0, false, true, nullptr},    // the stand-in hands out a block even for zero bytes
        {0, true, false, nullptr},    // refused, but zero bytes never report
        {-1, false, false, nullptr},  // passed on as a huge unsigned size: refused, not reported
    };
    for (const SlMallocCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.refuse ? ", refused" : ""));
        S.errorStatus = nullptr;
        const mxLedger before = mxRuntimeLedger();
        mxRuntimeFailAllocation(c.refuse ? 1 : 0, false);
        Buffer b{slMalloc(&S, c.size)};
        mxRuntimeFailAllocation(0, false);
        EXPECT_EQ(b.p != nullptr, c.expectBlock);
        EXPECT_EQ(mxRuntimeLedger().persistentBlocks - before.persistentBlocks, c.expectBlock ? 1 : 0);
        if (c.message == nullptr) {
            EXPECT_EQ(S.errorStatus, nullptr);
        } else {
            EXPECT_STREQ(S.errorStatus, c.message);
        }
    }
    S.errorStatus = nullptr;
    slFree(nullptr);
}

TEST_F(ConvertTest, DataTypeIdFollowsTheClassTestsWithLogicalBeforeTheIntegers)
{
    for (DataTypeId type = 0; type <= dataTypeBoolean; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(dataTypeIdOfMxArray(makeRow(type, {1}).get()), type);
        if (type != dataTypeBoolean) {
            EXPECT_EQ(dataTypeIdOfMxArray(makeRow(type, {1}, {2}).get()), type);
        }
    }
    ArrayPtr text(mxCreateString("abc"));
    EXPECT_EQ(dataTypeIdOfMxArray(text.get()), dataTypeInvalid);
}

struct LayoutCase {
    DataTypeId type;
    std::vector<double> re;
    std::vector<double> im;
};

const LayoutCase kLayouts[] = {
    {dataTypeDouble, {1.5, -2.25, 3.0}, {-4.0, 5.5, 6.75}},  // 48 bytes: re0, im0, re1, im1, re2, im2
    {dataTypeDouble, {1.5, -2.25, 3.0}, {}},
    {dataTypeSingle, {0.5f, 7.0f}, {-1.0f, 2.0f}},
    {dataTypeInt8, {-128, 127, 3}, {1, -1, 0}},
    {dataTypeUint8, {255, 0}, {}},
    {dataTypeInt16, {-300, 301}, {302, -303}},
    {dataTypeUint16, {65535}, {1}},
    {dataTypeInt32, {-70000, 70001}, {70002, -70003}},
    {dataTypeUint32, {4294967295.0, 1}, {}},
    {dataTypeBoolean, {1, 0, 1}, {}},
};

TEST_F(ConvertTest, CopyKeepsTheArraysTypeAndInterleavesComplexPairs)
{
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.im.empty() ? " real" : " complex"));
        ArrayPtr a = makeRow(c.type, c.re, c.im);
        const Bytes expected = flatBytes(c.type, c.re, c.im);
        const mxLedger before = mxRuntimeLedger();
        Buffer b{copyMxArrayData(&S, a.get())};
        ASSERT_NE(b.p, nullptr);
        EXPECT_EQ(mxRuntimeLedger().liveBytes - before.liveBytes, static_cast<int64_t>(expected.size()));
        EXPECT_EQ(bytesAt(b.p, expected.size()), expected);
        EXPECT_EQ(S.errorStatus, nullptr);
    }
}

TEST_F(ConvertTest, CopyOfNothingAllocatesNothing)
{
    ArrayPtr empty = makeArray(dataTypeDouble, {0, 3}, {}, {});
    ArrayPtr emptyComplex(mxCreateNumericMatrix(2, 0, mxINT16_CLASS, mxCOMPLEX));
    ArrayPtr full = makeRow(dataTypeDouble, {1, 2});
    const char* earlier = "earlier";
    struct Case {
        const char* what;
        const mxArray* array;
        const char* pending;
    };
    const Case cases[] = {
        {"null array", nullptr, nullptr},
        {"empty array", empty.get(), nullptr},
        {"empty complex array", emptyComplex.get(), nullptr},
        {"message pending", full.get(), earlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S.errorStatus = c.pending;
        mxRuntimeResetCounters();
        EXPECT_EQ(copyMxArrayData(&S, c.array), nullptr);
        EXPECT_EQ(mxRuntimeLedger().allocations, 0);
        EXPECT_EQ(S.errorStatus, c.pending);
    }
    S.errorStatus = nullptr;
}

TEST_F(ConvertTest, CopyRefusedByTheAllocatorLeavesNothing)
{
    ArrayPtr a = makeRow(dataTypeInt16, {1, 2}, {3, 4});
    EXPECT_EQ(refuseEachAllocation([&] { Buffer b{copyMxArrayData(&S, a.get())}; }, kAllocFailed), 1);
}

// A complex array of 2^27 doubles needs 2^31 bytes interleaved, one more than a signed 32-bit
// size holds; computed in 32 bits the count wraps. The array's planes are 1 GiB each and never
// touched, so the system hands them out lazily.
TEST_F(ConvertTest, CopyWhoseByteCountPassesTheSizeRangeIsRefusedBeforeAnyAllocation)
{
    ArrayPtr a(mxCreateNumericMatrix(1 << 27, 1, mxDOUBLE_CLASS, mxCOMPLEX));
    if (a == nullptr) {
        GTEST_SKIP() << "the runtime could not make a 2 GiB array";
    }
    mxRuntimeResetCounters();
    EXPECT_EQ(copyMxArrayData(&S, a.get()), nullptr);
    EXPECT_STREQ(S.errorStatus, kAllocFailed);
    EXPECT_EQ(mxRuntimeLedger().allocations, 0);
    S.errorStatus = nullptr;
}

struct CheckCase {
    const char* what;
    bool textSource;
    DataTypeId dst;
    bool sizeService;
    const char* message;
};

TEST_F(ConvertTest, ConversionChecksComeInTheirOrderAndAllocateNothing)
{
    const CheckCase cases[] = {
        {"text source", true, dataTypeDouble, true, kInvalidSource},
        {"text source and invalid destination", true, dataTypeInvalid, true, kInvalidSource},
        {"invalid destination", false, dataTypeInvalid, true, kInvalidDestination},
        {"destination the host does not know", false, 9, true, kInvalidSize},
        {"no size service", false, dataTypeDouble, false, kInvalidSize},
    };
    ArrayPtr text(mxCreateString("abc"));
    ArrayPtr number = makeRow(dataTypeDouble, {1, 2});
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        S.errorStatus = nullptr;
        S.getDataTypeSizeFcn = c.sizeService ? host::dataTypeSize : nullptr;
        mxRuntimeResetCounters();
        EXPECT_EQ(createNewDataPtrFromMxArray(&S, c.textSource ? text.get() : number.get(), c.dst), nullptr);
        EXPECT_STREQ(S.errorStatus, c.message);
        EXPECT_EQ(mxRuntimeLedger().allocations, 0);
    }
    S.errorStatus = nullptr;
}

// Element sizes beyond any listed type, to reach byte counts past the signed 32-bit range with
// small arrays.
int32_t hugeSize(void*, DataTypeId type)
{
    return type == dataTypeDouble ? (1 << 29) : host::dataTypeSize(nullptr, type);
}

TEST_F(ConvertTest, ConversionWhoseByteCountPassesTheSizeRangeIsRefusedBeforeAnyAllocation)
{
    // 3 elements of 2^29 bytes fit one plane (1.5 GiB), but not the 3 GiB of interleaved pairs;
    // 5 elements pass the range already for the plane.
    ArrayPtr complex3 = makeRow(dataTypeInt8, {1, 2, 3}, {4, 5, 6});
    ArrayPtr real5 = makeRow(dataTypeInt8, {1, 2, 3, 4, 5});
    ArrayPtr complexSame3 = makeRow(dataTypeDouble, {1, 2, 3}, {4, 5, 6});
    S.getDataTypeSizeFcn = hugeSize;
    // Between equal types the size must be the array's own element size: refused before that.
    const std::pair<const mxArray*, const char*> cases[] = {
        {complex3.get(), kAllocFailed}, {real5.get(), kAllocFailed}, {complexSame3.get(), kInvalidSize}};
    for (const auto& [a, message] : cases) {
        S.errorStatus = nullptr;
        mxRuntimeResetCounters();
        EXPECT_EQ(createNewDataPtrFromMxArray(&S, a, dataTypeDouble), nullptr);
        EXPECT_STREQ(S.errorStatus, message);
        EXPECT_EQ(mxRuntimeLedger().allocations, 0);
    }
    S.errorStatus = nullptr;
}

TEST_F(ConvertTest, EmptyArrayGivesOneRealZeroOfTheDestinationType)
{
    ArrayPtr emptyComplex(mxCreateNumericMatrix(0, 0, mxDOUBLE_CLASS, mxCOMPLEX));
    for (const bool zeroService : {true, false}) {
        S.getDataTypeZeroFcn = zeroService ? host::dataTypeZero : nullptr;
        for (DataTypeId type = 0; type <= dataTypeBoolean; ++type) {
            SCOPED_TRACE(testing::Message() << "type " << type << (zeroService ? "" : ", no zero service"));
            const mxLedger before = mxRuntimeLedger();
            Buffer b{createNewDataPtrFromMxArray(&S, emptyComplex.get(), type)};
            ASSERT_NE(b.p, nullptr);
            EXPECT_EQ(mxRuntimeLedger().liveBytes - before.liveBytes, static_cast<int64_t>(elementSize(type)));
            EXPECT_EQ(bytesAt(b.p, elementSize(type)), Bytes(elementSize(type), 0));
            EXPECT_EQ(S.errorStatus, nullptr);
        }
    }
}

// A host access object whose converter records its calls and forwards them to the stand-in's.
struct RecordingAccess {
    struct Call {
        std::string path;
        DataTypeId dst, src;
        int32_t count;
        const void* srcData;
        int32_t options;
    };
    DataTypeAccess access{};
    std::vector<Call> calls;
    bool offerConverter = true;

    static RecordingAccess& of(DataTypeAccess* a) { return *static_cast<RecordingAccess*>(a->converterContext); }

    static int32_t convert(DataTypeAccess* a, const char* path, DataTypeId dst, DataTypeId src, int32_t count,
                           const void* s, int32_t options, void* d)
    {
        of(a).calls.push_back({path, dst, src, count, s, options});
        DataTypeAccess* real = host::dataTypeAccess();
        return real->getConverterFcn(real->converterContext, path, dst)(real, path, dst, src, count, s, options, d);
    }

    static DataTypeConverterFcn lookup(void* context, const char*, DataTypeId)
    {
        return static_cast<RecordingAccess*>(context)->offerConverter ? &convert : nullptr;
    }

    RecordingAccess()
    {
        access.converterContext = this;
        access.getConverterFcn = &lookup;
    }
};

struct ConvertCase {
    const char* what;
    DataTypeId src;
    std::vector<double> re, im;
    DataTypeId dst;
    std::vector<double> expectRe, expectIm;
};

TEST_F(ConvertTest, ConversionCopiesEqualTypesAndConvertsOthersPlaneByPlane)
{
    const ConvertCase cases[] = {
        {"same type, real", dataTypeInt16, {-5, 7, 300}, {}, dataTypeInt16, {-5, 7, 300}, {}},
        {"same type, complex", dataTypeDouble, {1.5, 2.5}, {-3.5, 4.5}, dataTypeDouble, {1.5, 2.5}, {-3.5, 4.5}},
        {"int8 to double, real", dataTypeInt8, {-3, 5, 127}, {}, dataTypeDouble, {-3, 5, 127}, {}},
        {"double to int16, rounded and saturated", dataTypeDouble, {1.5, -2.5, 40000}, {}, dataTypeInt16,
         {2, -3, 32767}, {}},
        {"int8 to double, complex", dataTypeInt8, {-1, 2}, {3, -4}, dataTypeDouble, {-1, 2}, {3, -4}},
        {"double to uint8, complex", dataTypeDouble, {300, 2.5}, {-1, 0.4}, dataTypeUint8, {255, 3}, {0, 0}},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingAccess recording;
        info.dataTypeAccess = &recording.access;
        ArrayPtr a = makeRow(c.src, c.re, c.im);
        const Bytes expected = flatBytes(c.dst, c.expectRe, c.expectIm);
        const mxLedger before = mxRuntimeLedger();
        Buffer b{createNewDataPtrFromMxArray(&S, a.get(), c.dst)};
        ASSERT_NE(b.p, nullptr);
        EXPECT_EQ(S.errorStatus, nullptr);
        // One block of the result's size stays; the planes of a complex conversion are gone.
        EXPECT_EQ(mxRuntimeLedger().liveBlocks - before.liveBlocks, 1);
        EXPECT_EQ(mxRuntimeLedger().liveBytes - before.liveBytes, static_cast<int64_t>(expected.size()));
        EXPECT_EQ(bytesAt(b.p, expected.size()), expected);

        if (c.src == c.dst) {
            EXPECT_TRUE(recording.calls.empty());
            continue;
        }
        // The real part first, then the imaginary part, each with its own lookup.
        ASSERT_EQ(recording.calls.size(), c.im.empty() ? 1u : 2u);
        for (std::size_t i = 0; i < recording.calls.size(); ++i) {
            const RecordingAccess::Call& call = recording.calls[i];
            EXPECT_EQ(call.path, S.path);
            EXPECT_EQ(call.dst, c.dst);
            EXPECT_EQ(call.src, c.src);
            EXPECT_EQ(call.count, static_cast<int32_t>(c.re.size()));
            EXPECT_EQ(call.srcData, i == 0 ? mxGetData(a.get()) : mxGetImagData(a.get()));
            EXPECT_EQ(call.options, 0);
        }
    }
}

// A size service that refuses (0), or that gives equal types another size than the array's own
// elements, would size a buffer the count does not fit or copy past the array: refused.
int32_t sizeAnswer = 0;
int32_t answerSize(void*, DataTypeId) { return sizeAnswer; }

TEST_F(ConvertTest, SizesThatDoNotFitTheElementsAreRefused)
{
    const struct {
        const char* what;
        DataTypeId src, dst;
        int32_t size;
    } cases[] = {
        {"refused size, equal types", dataTypeDouble, dataTypeDouble, 0},
        {"refused size, conversion", dataTypeInt8, dataTypeDouble, 0},
        {"negative size", dataTypeInt8, dataTypeDouble, -4},
        {"half the element size", dataTypeDouble, dataTypeDouble, 4},
        {"twice the element size", dataTypeInt16, dataTypeInt16, 4},
    };
    S.getDataTypeSizeFcn = answerSize;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sizeAnswer = c.size;
        ArrayPtr a = makeRow(c.src, {1, 2, 3});
        S.errorStatus = nullptr;
        mxRuntimeResetCounters();
        EXPECT_EQ(createNewDataPtrFromMxArray(&S, a.get(), c.dst), nullptr);
        EXPECT_STREQ(S.errorStatus, kInvalidSize);
        EXPECT_EQ(mxRuntimeLedger().allocations, 0);
    }
    S.errorStatus = nullptr;
}

// What a converter leaves unwritten reads as zeros, not as the allocator's leftovers.
TEST_F(ConvertTest, ConverterThatWritesNothingLeavesZeros)
{
    DataTypeAccess idle{};
    idle.getConverterFcn = [](void*, const char*, DataTypeId) -> DataTypeConverterFcn {
        return [](DataTypeAccess*, const char*, DataTypeId, DataTypeId, int32_t, const void*, int32_t, void*) -> int32_t {
            return 0;
        };
    };
    DataTypeAccess* const saved = info.dataTypeAccess;
    info.dataTypeAccess = &idle;
    for (const bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        ArrayPtr a = complex ? makeRow(dataTypeInt8, {1, 2, 3}, {4, 5, 6}) : makeRow(dataTypeInt8, {1, 2, 3});
        Buffer b{createNewDataPtrFromMxArray(&S, a.get(), dataTypeDouble)};
        ASSERT_NE(b.p, nullptr);
        const std::size_t doubles = complex ? 6 : 3;
        EXPECT_EQ(bytesAt(b.p, doubles * sizeof(double)), Bytes(doubles * sizeof(double), 0));
    }
    info.dataTypeAccess = saved;
}

TEST_F(ConvertTest, ConversionWithoutAConverterIsRefusedAndReleasesItsBuffers)
{
    RecordingAccess declining;
    declining.offerConverter = false;
    ArrayPtr real = makeRow(dataTypeDouble, {1, 2});
    ArrayPtr complex = makeRow(dataTypeDouble, {1, 2}, {3, 4});
    for (DataTypeAccess* access : {static_cast<DataTypeAccess*>(nullptr), &declining.access}) {
        for (const mxArray* a : {real.get(), complex.get()}) {
            SCOPED_TRACE(testing::Message() << (access == nullptr ? "no access object" : "no converter")
                                            << (mxIsComplex(a) ? ", complex" : ", real"));
            info.dataTypeAccess = access;
            S.errorStatus = nullptr;
            const mxLedger before = mxRuntimeLedger();
            EXPECT_EQ(createNewDataPtrFromMxArray(&S, a, dataTypeInt32), nullptr);
            EXPECT_STREQ(S.errorStatus, kNoConverter);
            EXPECT_EQ(mxRuntimeLedger().liveBlocks, before.liveBlocks);
        }
    }
    S.errorStatus = nullptr;
}

TEST_F(ConvertTest, ConversionRefusedAtAnyAllocationLeavesNothing)
{
    struct Case {
        const char* what;
        ArrayPtr array;
        DataTypeId dst;
        int allocations;
    };
    Case cases[] = {
        {"same type, real", makeRow(dataTypeDouble, {1, 2}), dataTypeDouble, 1},
        {"same type, complex", makeRow(dataTypeDouble, {1, 2}, {3, 4}), dataTypeDouble, 1},
        {"other type, real", makeRow(dataTypeDouble, {1, 2}), dataTypeInt8, 1},
        {"other type, complex: two planes and the result", makeRow(dataTypeDouble, {1, 2}, {3, 4}), dataTypeInt8, 3},
        {"empty", makeArray(dataTypeDouble, {0, 0}, {}), dataTypeUint16, 1},
        // Buffers of one byte: refused like any other, never taken for the zero-byte request
        // whose null is no refusal.
        {"one element of one byte, other type", makeRow(dataTypeDouble, {1}), dataTypeInt8, 1},
        {"one element of one byte, same type", makeRow(dataTypeInt8, {1}), dataTypeInt8, 1},
        {"empty, to a one-byte type", makeArray(dataTypeDouble, {0, 0}, {}), dataTypeBoolean, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refuseEachAllocation([&] { Buffer b{createNewDataPtrFromMxArray(&S, c.array.get(), c.dst)}; },
                                       kAllocFailed),
                  c.allocations);
    }
}

TEST_F(ConvertTest, InterleavingCopiesRawElementsOfAnySize)
{
    // Elements of 3 bytes: nothing assumes a multiple of four.
    const unsigned char re[] = {1, 2, 3, 4, 5, 6};
    const unsigned char im[] = {11, 12, 13, 14, 15, 16};
    const unsigned char fill[] = {90, 91, 92};
    unsigned char dst[14];

    std::memset(dst, 0xEE, sizeof dst);
    interleaveComplex(re, im, dst, 2, 3);
    EXPECT_EQ(Bytes(dst, dst + 14), (Bytes{1, 2, 3, 11, 12, 13, 4, 5, 6, 14, 15, 16, 0xEE, 0xEE}));

    std::memset(dst, 0xEE, sizeof dst);
    interleaveComplexFill(re, fill, dst, 2, 3);
    EXPECT_EQ(Bytes(dst, dst + 14), (Bytes{1, 2, 3, 90, 91, 92, 4, 5, 6, 90, 91, 92, 0xEE, 0xEE}));

    // A null fill stands for the all-zero element.
    std::memset(dst, 0xEE, sizeof dst);
    interleaveComplexFill(re, nullptr, dst, 2, 3);
    EXPECT_EQ(Bytes(dst, dst + 14), (Bytes{1, 2, 3, 0, 0, 0, 4, 5, 6, 0, 0, 0, 0xEE, 0xEE}));

    // No elements, or a negative count: nothing is touched.
    std::memset(dst, 0xEE, sizeof dst);
    interleaveComplex(re, im, dst, 0, 3);
    interleaveComplex(re, im, dst, -4, 3);
    interleaveComplexFill(re, fill, dst, -1, 3);
    EXPECT_EQ(Bytes(dst, dst + 14), Bytes(14, 0xEE));
}

}  // namespace
}  // namespace ombreluxa::test
