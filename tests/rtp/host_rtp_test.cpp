// The stand-in host's side: data-type sizes, zeros and converters, and the registry service.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/rtp/fixture.h"

namespace ombreluxa::test {
namespace {

using host::RunTimeParamRegistry;

// Pins down the host services that the other run-time parameter tests rest on. The data-type tests
// call the size, zero and converter services without a block record and compare results as raw
// bytes against buffers filled by putValue. convertOne and element turn each conversion row into
// one converter call and its expected bytes. The registry tests use the RtpTest fixture and go
// through runTimeParamFcn: action 0 has to declare the slots before action 1 can store a record in
// one. Both actions leave their result in S and in registry, so the tests look at both.
TEST(HostDataTypes, SizesAndZerosOfTheNineTypesAndNothingElse)
{
    // The subscript is the type id, so the entries must stay in id order with boolean last. The
    // zero check below takes its width from the fixture's elementSize, which has to list the same
    // widths.
    const int32_t sizes[] = {8, 4, 1, 1, 2, 2, 4, 4, 1};
    for (DataTypeId type = 0; type <= dataTypeBoolean; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(host::dataTypeSize(nullptr, type), sizes[type]);
        const void* zero = host::dataTypeZero(nullptr, type);
        ASSERT_NE(zero, nullptr);
        // Comparing bytes demands all bits zero. For the two floating types this means +0.0, while
        // a comparison by value would let -0.0 through.
        EXPECT_EQ(bytesAt(zero, elementSize(type)), Bytes(elementSize(type), 0));
        DataTypeAccess* access = host::dataTypeAccess();
        EXPECT_NE(access->getConverterFcn(access->converterContext, "p", type), nullptr);
    }
    // The list holds both neighbours of the valid ids, -1 and 9, and both ends of int32_t, so a
    // range check that tests one bound only is caught. The braces around dataTypeInvalid give it
    // the element type of the other entries, as a range-for over a braced list needs one common
    // type.
    for (const DataTypeId type : {DataTypeId{dataTypeInvalid}, -1, 9, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(host::dataTypeSize(nullptr, type), -1);
        EXPECT_EQ(host::dataTypeZero(nullptr, type), nullptr);
        DataTypeAccess* access = host::dataTypeAccess();
        EXPECT_EQ(access->getConverterFcn(access->converterContext, "p", type), nullptr);
    }
}

// Converts one element with the stand-in's converter; the bytes written, or empty when it
// refused.
Bytes convertOne(DataTypeId dst, DataTypeId src, const Bytes& source)
{
    DataTypeAccess* access = host::dataTypeAccess();
    // The lookup goes by destination type and its result is called without a null check, so dst
    // must be one of the nine types.
    DataTypeConverterFcn convert = access->getConverterFcn(access->converterContext, "p", dst);
    // The 0xEE filling exposes a converter that reports success but writes fewer bytes than dst
    // has: the leftover bytes break the caller's comparison.
    Bytes out(elementSize(dst), 0xEE);
    if (convert(access, "p", dst, src, 1, source.data(), 0, out.data()) == 0) {
        return {};
    }
    return out;
}

// Goes through putValue, so v must be representable in the type. A boolean keeps its byte, so
// element(dataTypeBoolean, 7) is the single byte 7, a true value not stored as 1.
Bytes element(DataTypeId type, double v)
{
    Bytes b(elementSize(type));
    putValue(type, v, b.data());
    return b;
}

// value is stored in type src and expected in type dst, both starting from a double. A double
// holds every value of the other eight types exactly, so one field type serves all rows.
struct ConversionCase {
    DataTypeId src;
    double value;
    DataTypeId dst;
    double expected;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Widened to double so that the sums in the rows to single are exact. Neighbouring floats near
// FLT_MAX lie 2^104 apart, so adding 2^102 stays below the halfway point and adding 2^103 lands on
// it.
constexpr double kFloatMax = FLT_MAX;

// Some rows worked out: 127.5 rounds to 128 and is held at 127, and -128.5 rounds to -129 and is
// held at -128. 0.49999999999999994 is the largest double below 0.5; adding 0.5 and taking the
// floor would wrongly give 1, because the sum itself rounds to 1. 16777217 is 2^24 + 1, halfway
// between the floats 16777216 and 16777218, and goes to the one with the even significand.
const ConversionCase kConversions[] = {
    // to integers: ties away from zero, then saturation; NaN to 0
    {dataTypeDouble, 2.5, dataTypeInt8, 3},
    {dataTypeDouble, -2.5, dataTypeInt8, -3},
    {dataTypeDouble, 0.49999999999999994, dataTypeUint8, 0},
    {dataTypeDouble, 127.5, dataTypeInt8, 127},
    {dataTypeDouble, -128.5, dataTypeInt8, -128},
    {dataTypeDouble, kInf, dataTypeInt8, 127},
    {dataTypeDouble, -kInf, dataTypeInt8, -128},
    {dataTypeDouble, kNaN, dataTypeInt32, 0},
    {dataTypeDouble, 1e300, dataTypeInt32, INT32_MAX},
    {dataTypeDouble, 2147483647.4, dataTypeInt32, INT32_MAX},
    {dataTypeDouble, -2147483648.5, dataTypeInt32, INT32_MIN},
    {dataTypeDouble, 4294967295.5, dataTypeUint32, 4294967295.0},
    {dataTypeDouble, -0.5, dataTypeUint32, 0},
    {dataTypeDouble, -1e300, dataTypeUint16, 0},
    {dataTypeDouble, 65535.5, dataTypeUint16, 65535},
    {dataTypeDouble, -32768.5, dataTypeInt16, -32768},
    {dataTypeSingle, 32767.5, dataTypeInt16, 32767},
    {dataTypeSingle, -kInf, dataTypeUint8, 0},
    {dataTypeInt32, 300, dataTypeInt8, 127},
    {dataTypeInt32, -300, dataTypeInt8, -128},
    {dataTypeUint32, 4294967295.0, dataTypeInt32, INT32_MAX},
    {dataTypeInt8, -5, dataTypeUint8, 0},
    {dataTypeInt16, -1, dataTypeUint32, 0},
    {dataTypeBoolean, 1, dataTypeInt16, 1},
    {dataTypeBoolean, 7, dataTypeUint8, 1},  // any nonzero byte reads as true
    // to boolean: nonzero is true, NaN counts as zero
    {dataTypeDouble, 0.1, dataTypeBoolean, 1},
    {dataTypeDouble, -0.0, dataTypeBoolean, 0},
    {dataTypeDouble, kNaN, dataTypeBoolean, 0},
    {dataTypeDouble, -kInf, dataTypeBoolean, 1},
    {dataTypeInt8, -128, dataTypeBoolean, 1},
    {dataTypeUint32, 0, dataTypeBoolean, 0},
    // to single: nearest, ties to even; overflow as IEEE rounding does
    {dataTypeDouble, 0.1, dataTypeSingle, static_cast<float>(0.1)},
    {dataTypeDouble, 1e300, dataTypeSingle, kInf},
    {dataTypeDouble, -1e300, dataTypeSingle, -kInf},
    {dataTypeDouble, kFloatMax + 0x1p102, dataTypeSingle, kFloatMax},  // within half an ulp: rounds down
    {dataTypeDouble, -(kFloatMax + 0x1p103), dataTypeSingle, -kInf},   // the tie goes to infinity
    {dataTypeDouble, kNaN, dataTypeSingle, kNaN},
    {dataTypeInt32, 16777217, dataTypeSingle, 16777216},
    {dataTypeUint32, 4294967295.0, dataTypeSingle, 4294967296.0},
    // to double: exact
    {dataTypeSingle, static_cast<float>(0.1), dataTypeDouble, static_cast<float>(0.1)},
    {dataTypeUint32, 4294967295.0, dataTypeDouble, 4294967295.0},
    {dataTypeInt32, INT32_MIN, dataTypeDouble, INT32_MIN},
    {dataTypeBoolean, 1, dataTypeDouble, 1},
};

TEST(HostDataTypes, ConversionRuleAtTheEdges)
{
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(testing::Message() << "type " << c.src << " value " << c.value << " to type " << c.dst);
        const Bytes out = convertOne(c.dst, c.src, element(c.src, c.value));
        // A refused conversion comes back as an empty buffer, and the memcpy below must not read
        // from that.
        ASSERT_FALSE(out.empty());
        // A NaN may come out of the narrowing with another payload, so its bytes are not compared.
        if (std::isnan(c.expected)) {
            // The branch reads a float, so a row may expect NaN for single only. NaN to an integer
            // or boolean expects 0 and is compared as bytes.
            ASSERT_EQ(c.dst, dataTypeSingle);
            float f;
            std::memcpy(&f, out.data(), sizeof f);
            EXPECT_TRUE(std::isnan(f));
        } else {
            EXPECT_EQ(out, element(c.dst, c.expected));
        }
    }
}

TEST(HostDataTypes, EveryPairConvertsSmallValuesAndEqualTypesCopyBytes)
{
    for (DataTypeId src = 0; src <= dataTypeBoolean; ++src) {
        for (DataTypeId dst = 0; dst <= dataTypeBoolean; ++dst) {
            SCOPED_TRACE(testing::Message() << src << " to " << dst);
            // Both values are exact in all nine types, boolean included, so the 81 pairs run
            // without touching a rounding or saturation rule.
            for (const double v : {0.0, 1.0}) {
                EXPECT_EQ(convertOne(dst, src, element(src, v)), element(dst, v));
            }
        }
    }
    // A NaN with a payload comes through a same-type conversion unchanged.
    const Bytes payload = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF8, 0x7F};
    // The bytes go in as they are, without putValue, and are compared as bytes because a NaN is
    // unequal even to itself.
    EXPECT_EQ(convertOne(dataTypeDouble, dataTypeDouble, payload), payload);
}

TEST(HostDataTypes, ConverterRefusesUnknownTypesAndNegativeCountsWritingNothing)
{
    DataTypeAccess* access = host::dataTypeAccess();
    DataTypeConverterFcn convert = access->getConverterFcn(access->converterContext, "p", dataTypeDouble);
    const double src[2] = {1, 2};
    // No source element is -9, so a partial write before the refusal would show in the checks
    // below.
    double dst[2] = {-9, -9};
    EXPECT_EQ(convert(access, "p", dataTypeDouble, dataTypeInvalid, 2, src, 0, dst), 0);
    EXPECT_EQ(convert(access, "p", dataTypeDouble, 9, 2, src, 0, dst), 0);
    // The converter was looked up for double but is told 12, so it has to check the destination it
    // is given and not rely on the lookup.
    EXPECT_EQ(convert(access, "p", 12, dataTypeDouble, 2, src, 0, dst), 0);
    EXPECT_EQ(convert(access, "p", dataTypeDouble, dataTypeDouble, -1, src, 0, dst), 0);
    EXPECT_EQ(dst[0], -9);
    EXPECT_EQ(dst[1], -9);
    // With a count of 0 there is nothing to read or write, so null buffers are accepted and the
    // call succeeds.
    EXPECT_EQ(convert(access, "p", dataTypeDouble, dataTypeDouble, 0, nullptr, 0, nullptr), 1);
}

using HostRegistry = RtpTest;

TEST_F(HostRegistry, DeclaringSlotsMakesThemNullAndRefusesANegativeCount)
{
    // The refused count comes first, while S is still zeroed, so the two checks after it show that
    // a refusal sets nothing.
    EXPECT_EQ(RunTimeParamRegistry::runTimeParamFcn(&S, 0, -1, nullptr), 0);
    EXPECT_EQ(S.numRunTimeParams, 0);
    EXPECT_EQ(S.runTimeParams, nullptr);
    ASSERT_NE(RunTimeParamRegistry::runTimeParamFcn(&S, 0, 3, nullptr), 0);
    EXPECT_EQ(S.numRunTimeParams, 3);
    EXPECT_EQ(registry.count(), 3);
    ASSERT_NE(S.runTimeParams, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(S.runTimeParams[i], nullptr);
        EXPECT_EQ(registry.record(i), nullptr);
    }
    // An index outside the slots reads as null, just like an empty slot; only count() tells the
    // two apart.
    EXPECT_EQ(registry.record(3), nullptr);
    EXPECT_EQ(registry.record(-1), nullptr);
}

// Fixes who owns what. The two lists are copied, so a caller may keep them on its stack, while
// name and data stay the caller's pointers and must outlive the call.
TEST_F(HostRegistry, StoringCopiesTheRecordAndBothListsButKeepsNameAndData)
{
    declare(2);
    int32_t dims[3] = {2, 3, 4};
    int32_t indices[2] = {1, 0};
    char* name = strdup("NUM");  // the block's, released by mdlTerminate at the end
    ParamRec rec{name, 3, dims, dataTypeUint16, true, nullptr, 0, 2, indices, 1, false};
    ASSERT_NE(RunTimeParamRegistry::runTimeParamFcn(&S, 1, 1, &rec), 0);
    // The block's temporaries go away, the host's copy does not.
    dims[0] = dims[1] = dims[2] = -7;
    indices[0] = indices[1] = -7;
    rec = ParamRec{};

    const ParamRec* stored = S.runTimeParams[1];
    ASSERT_NE(stored, nullptr);
    // The slot array in S and the registry give the same record object, so a test may look at it
    // through either.
    EXPECT_EQ(stored, registry.record(1));
    EXPECT_EQ(stored->name, name);
    EXPECT_EQ(stored->data, nullptr);
    ASSERT_EQ(stored->numDims, 3);
    EXPECT_EQ(std::vector<int32_t>(stored->dims, stored->dims + 3), (std::vector<int32_t>{2, 3, 4}));
    ASSERT_EQ(stored->numDlgParamIndices, 2);
    EXPECT_EQ(stored->dlgParamIndices[0], 1);
    EXPECT_EQ(stored->dlgParamIndices[1], 0);
    EXPECT_EQ(stored->dataTypeId, dataTypeUint16);
    EXPECT_TRUE(stored->isComplex);
    EXPECT_EQ(stored->notTunable, 1u);
    EXPECT_EQ(S.runTimeParams[0], nullptr);
}

TEST_F(HostRegistry, RefusesWhatItCannotStoreAndChangesNothing)
{
    declare(2);
    int32_t dims[2] = {1, 1};
    int32_t index = 0;
    const ParamRec good{nullptr, 2, dims, dataTypeDouble, false, nullptr, 0, 1, &index, 0, false};
    // value is a slot index for action 1 and a slot count for action 0. refuse makes the host turn
    // the call down, and noContext takes S.hostData away.
    struct Case {
        const char* what;
        int32_t action;
        int32_t value;
        bool nullRecord;
        ParamRec rec;
        bool refuse;
        bool noContext;
    };
    ParamRec negativeDims = good;
    negativeDims.numDims = -1;
    ParamRec missingDims = good;
    missingDims.dims = nullptr;
    ParamRec missingIndices = good;
    missingIndices.dlgParamIndices = nullptr;
    const Case cases[] = {
        {"index below the slots", 1, -1, false, good, false, false},
        {"index past the slots", 1, 2, false, good, false, false},
        {"null record", 1, 0, true, good, false, false},
        {"negative numDims", 1, 0, false, negativeDims, false, false},
        {"dims missing", 1, 0, false, missingDims, false, false},
        {"index list missing", 1, 0, false, missingIndices, false, false},
        {"unknown action", 2, 0, false, good, false, false},
        {"negative action", -1, 0, false, good, false, false},
        {"refused by the host", 1, 0, false, good, true, false},
        {"refused count", 0, 5, true, good, true, false},
        {"record without host context", 1, 0, false, good, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamRec rec = c.rec;
        context.refuse = [&](std::string_view service) { return c.refuse && service == "runTimeParamFcn"; };
        S.hostData = c.noContext ? nullptr : &context;
        EXPECT_EQ(RunTimeParamRegistry::runTimeParamFcn(&S, c.action, c.value, c.nullRecord ? nullptr : &rec), 0);
        // The two slots declared at the start must still be there; in the refused count row the 5
        // must not replace them.
        EXPECT_EQ(S.numRunTimeParams, 2);
        EXPECT_EQ(registry.record(0), nullptr);
        EXPECT_EQ(registry.record(1), nullptr);
    }
    S.hostData = &context;
    // The hook captures the loop's case by reference and must not outlive it. The last row also
    // left S.hostData null, so both are put back before TearDown.
    context.refuse = nullptr;
}

}  // namespace
}  // namespace ombreluxa::test
