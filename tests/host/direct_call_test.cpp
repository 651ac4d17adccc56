// The direct call through the loaded module: argument checks and their messages, the
// stand-alone sizes vector, host-record recognition, binding and the name check.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/host/fixture.h"

namespace ombreluxa::host::testing {
namespace {

// Turns a message format into the text the module should raise by putting the caller label where
// the first "%s" stands. The format is taken by value, so the replacement edits a copy and the
// shared constants stay as they are. A format with no "%s" comes back unchanged.
std::string withLabel(std::string format)
{
    const auto at = format.find("%s");
    return at == std::string::npos ? format : format.replace(at, 2, label);
}

// The argument tests compare these four texts whole once withLabel has filled them in, so a change
// of wording, spacing or punctuation has to be made here and in the module together.
constexpr const char* tooFewRight = "%s must be be called with at least 4 right hand arguments";
constexpr const char* tooManyLeft = "%s called with too many left hand arguments";
constexpr const char* notInteger = "The 4th right hand argument, FLAG, passed to %s must be an integer";
constexpr const char* invalidFlag = "Invalid flag passed to %s";

MxArray flagOf(double v) { return makeScalar(v); }
// A plain function rather than a call to flagOf, so that its address fits ArgCase::flag beside the
// captureless lambdas in the table.
MxArray flagZero() { return flagOf(0.0); }

// The nonzero elements a stand-alone record's sizes vector must hold, and nothing else.
void expectStandAloneSizes(const std::vector<double>& sizes)
{
    // An ASSERT in a helper leaves the helper alone, and the calling test carries on. It is here
    // so that a vector of the wrong length gives one clear failure instead of one for each
    // misplaced element.
    ASSERT_EQ(sizes.size(), 38u);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // 5200229 is the stamp that the carrier cases below put in their second element, and 8192
        // is 0x2000, the amount the host-record test expects on top of the block's own options.
        // Exact comparison is right, because whole numbers of this size have no rounding in a
        // double.
        const double expected = i == 7 ? 3.0 : i == 19 ? 5200229.0 : i == 23 ? 8192.0 : 0.0;
        EXPECT_EQ(sizes[i], expected) << "element " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Argument checks: each case raises its message with the caller label filled in, and returns
// nothing.

struct ArgCase {
    const char* name;
    // Number of results asked for. The table uses 0, 1 and 2: 0 and 1 are accepted, 2 is refused.
    int nlhs;
    int nrhs;  // the fourth argument, when passed, is FLAG
    // A maker instead of a ready array, so the array is built while its case runs and not while
    // the static table is being initialised.
    MxArray (*flag)();
    const char* message;  // null: the call passes
};

// Rows fall into stages. Too few right-hand arguments win over too many results, as the row with
// both shows. FLAG must then be a real double scalar holding a whole number within int32:
// 2147483648 and -2147483649 lie one step outside and are "not an integer", while 2147483647 and
// -2147483648 lie inside and get as far as "invalid flag". Zero is the one value accepted here,
// and -0.0 passes because it compares equal to 0.0.
const ArgCase argCases[] = {
    {"NoArguments", 1, 0, flagZero, tooFewRight},
    {"ThreeArguments", 1, 3, flagZero, tooFewRight},
    {"ThreeArgumentsTwoResults", 2, 3, flagZero, tooFewRight},  // counted before the left side
    {"TwoResults", 2, 4, flagZero, tooManyLeft},
    {"FlagHalf", 1, 4, [] { return flagOf(0.5); }, notInteger},
    {"FlagMinusHalf", 1, 4, [] { return flagOf(-0.5); }, notInteger},
    {"Flag2To31", 1, 4, [] { return flagOf(2147483648.0); }, notInteger},
    {"FlagBelowInt32", 1, 4, [] { return flagOf(-2147483649.0); }, notInteger},
    {"FlagHuge", 1, 4, [] { return flagOf(1e300); }, notInteger},
    {"FlagInf", 1, 4, [] { return flagOf(std::numeric_limits<double>::infinity()); }, notInteger},
    {"FlagMinusInf", 1, 4, [] { return flagOf(-std::numeric_limits<double>::infinity()); }, notInteger},
    {"FlagNaN", 1, 4, [] { return flagOf(std::numeric_limits<double>::quiet_NaN()); }, notInteger},
    {"Flag1x2", 1, 4, [] { return makeRealRow({0.0, 0.0}); }, notInteger},
    {"FlagEmpty", 1, 4, [] { return makeRealRow({}); }, notInteger},
    {"FlagComplex", 1, 4, [] { return makeComplexRow({{0.0, 0.0}}); }, notInteger},
    {"FlagInt32", 1, 4, [] { return makeArray({1, 1}, mxINT32_CLASS); }, notInteger},
    {"FlagSingle", 1, 4, [] { return makeArray({1, 1}, mxSINGLE_CLASS); }, notInteger},
    {"FlagLogical", 1, 4, [] { return makeArray({1, 1}, mxLOGICAL_CLASS); }, notInteger},
    {"FlagChar", 1, 4, [] { return makeChar("0"); }, notInteger},
    {"FlagThree", 1, 4, [] { return flagOf(3.0); }, invalidFlag},
    {"FlagMinusOne", 1, 4, [] { return flagOf(-1.0); }, invalidFlag},
    {"FlagInt32Min", 1, 4, [] { return flagOf(-2147483648.0); }, invalidFlag},
    {"FlagInt32Max", 1, 4, [] { return flagOf(2147483647.0); }, invalidFlag},
    {"FlagZero", 1, 4, flagZero, nullptr},
    {"FlagMinusZero", 1, 4, [] { return flagOf(-0.0); }, nullptr},
    {"FlagZeroNoResultSlot", 0, 4, flagZero, nullptr},  // the vector still lands in slot 0
};

class DirectCallArguments : public HostParamTest<ArgCase> {};

// Makes one call for each row and checks both outcomes in full: a refusal has to carry the exact
// message and no vector, an accepted call has to carry the vector and no message.
TEST_P(DirectCallArguments, RaisesItsMessageOrReturnsTheSizes)
{
    const ArgCase& c = GetParam();
    // One empty array serves for the first three arguments. An empty second argument carries no
    // host record, so the accepted rows take the stand-alone path.
    MxArray empty = makeRealRow({});
    MxArray flag = c.flag();
    // The vector borrows its pointers. The MxArray handles above own the arrays and must stay
    // alive until the call is over.
    std::vector<const mxArray*> prhs = {empty.get(), empty.get(), empty.get(), flag.get()};
    // Cuts the list from the end: 3 drops FLAG and 0 leaves nothing. No row asks for more than 4,
    // which would pad the list with null pointers.
    prhs.resize(static_cast<std::size_t>(c.nrhs));

    const DirectCallResult r = directCall(module(), c.nlhs, prhs);
    if (c.message != nullptr) {
        // Has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(r.raised.has_value());
        EXPECT_EQ(*r.raised, withLabel(c.message));
        EXPECT_TRUE(r.sizes.empty()) << "a refused call returns nothing";
    } else {
        // GoogleTest evaluates the streamed part when the check fails, which is exactly when the
        // optional holds a message to show.
        EXPECT_FALSE(r.raised.has_value()) << *r.raised;
        expectStandAloneSizes(r.sizes);
    }
}

// GoogleTest needs the names that CaseName() yields to be unique within the suite and free of
// spaces and punctuation, so new rows have to keep to that.
INSTANTIATE_TEST_SUITE_P(Table, DirectCallArguments, ::testing::ValuesIn(argCases),
                         CaseName());

// ---------------------------------------------------------------------------------------------
// Stand-alone record: exactly three nonzero elements, whatever follows FLAG.

TEST_F(HostTest, StandAloneSizesWhateverFollowsFlag)
{
    MxArray empty = makeRealRow({});
    MxArray flag = flagZero();
    MxArray num = makeRealRow({1.0, 0.5});
    MxArray den = makeRealRow({1.0, -0.5});
    MxArray ic = makeRealRow({0.25});
    // A 2x2 numerator and, below, a denominator with a leading zero are unlike the ordinary rows
    // above. The expected vector is the same for both kinds, which shows that the stand-alone
    // answer does not depend on the parameters.
    MxArray badNum = makeReal(2, 2, std::vector<double>{1, 2, 3, 4});
    MxArray zeroDen = makeRealRow({0.0, 1.0});
    // The calls range from four arguments to eight; the last row passes one more than the block's
    // three parameters.
    const std::vector<std::vector<const mxArray*>> extras = {
        {},
        {num.get()},
        {num.get(), den.get()},
        {num.get(), den.get(), ic.get()},
        {badNum.get(), zeroDen.get(), ic.get()},
        {empty.get(), empty.get(), empty.get()},
        {num.get(), den.get(), ic.get(), ic.get()},
    };
    for (std::size_t i = 0; i < extras.size(); ++i) {
        // Ties a failure to its row, including one reported from inside expectStandAloneSizes,
        // whose own text names just the element.
        SCOPED_TRACE("extra arguments, case " + std::to_string(i));
        std::vector<const mxArray*> prhs = {empty.get(), empty.get(), empty.get(), flag.get()};
        prhs.insert(prhs.end(), extras[i].begin(), extras[i].end());
        const DirectCallResult r = directCall(module(), 1, prhs);
        EXPECT_FALSE(r.raised.has_value());
        expectStandAloneSizes(r.sizes);
    }
}

// ---------------------------------------------------------------------------------------------
// Host-record recognition: only a non-empty double array of two rows whose second element is
// 5200229 exactly carries a record. Anything else builds a stand-alone record and leaves the
// host's record unbound.

struct CarrierCase {
    const char* name;
    // Receives the address of the test's record as a double, the form in which a carrier array
    // holds it.
    MxArray (*make)(double address);
    bool carriesRecord;
};

// Element 0 is the record's address and element 1 the stamp. Arrays are stored by column, so the
// 2x3 case has both in its first column and the other four values play no part. The 1x2 case
// stores the same two values in the same order and is still refused for its shape. 5200229.5 would
// become the stamp if it were truncated, so the comparison has to be made on the double itself.
const CarrierCase carrierCases[] = {
    {"TwoByOne", [](double a) { return makeReal(2, 1, std::vector<double>{a, 5200229.0}); }, true},
    {"TwoByThreeColumnsIgnored",
     [](double a) { return makeReal(2, 3, std::vector<double>{a, 5200229.0, 7, 8, 9, 10}); }, true},
    // The record's own address shifted: a fraction, or an address no record can start at.
    {"AddressWithAFraction", [](double a) { return makeReal(2, 1, std::vector<double>{a + 0.5, 5200229.0}); }, false},
    {"AddressMisaligned", [](double a) { return makeReal(2, 1, std::vector<double>{a + 1, 5200229.0}); }, false},
    {"StampPlusHalf", [](double a) { return makeReal(2, 1, std::vector<double>{a, 5200229.5}); }, false},
    {"StampMinusOne", [](double a) { return makeReal(2, 1, std::vector<double>{a, 5200228.0}); }, false},
    {"ThreeRows", [](double a) { return makeReal(3, 1, std::vector<double>{a, 5200229.0, 0.0}); }, false},
    {"OneRow", [](double a) { return makeReal(1, 2, std::vector<double>{a, 5200229.0}); }, false},
    {"TwoRowsEmpty", [](double) { return makeReal(2, 0, {}); }, false},
    {"Int32Class",
     [](double) {
         MxArray c = makeArray({2, 1}, mxINT32_CLASS);
         // The stamp is put in element 1 so that the class is a reason for refusal even when the
         // value matches.
         static_cast<int32_t*>(mxGetData(c.get()))[1] = 5200229;
         return c;
     },
     false},
    {"SingleClass",
     [](double) {
         MxArray c = makeArray({2, 1}, mxSINGLE_CLASS);
         // A float holds whole numbers exactly up to 16777216, so the stamp is not rounded and the
         // class is what sets this case apart.
         static_cast<float*>(mxGetData(c.get()))[1] = 5200229.0f;
         return c;
     },
     false},
};

class HostRecordRecognition : public HostParamTest<CarrierCase> {};

TEST_P(HostRecordRecognition, BindsOnlyARecognisedRecord)
{
    const CarrierCase& c = GetParam();
    HostRecord record(module());
    // The parameters are set for refused carriers too, so that a record left unbound is the result
    // of the carrier and not of missing parameters.
    record.setDialogParams(validParams());
    // The pointer goes through an integer to a double. A double is exact up to 2^53, so an address
    // below that survives the trip unchanged.
    MxArray carrier = c.make(static_cast<double>(reinterpret_cast<std::uintptr_t>(record.sim())));
    MxArray empty = makeRealRow({});
    MxArray flag = flagZero();
    // The carrier is the second right-hand argument; the first and third are empty and FLAG is
    // zero, as in the stand-alone calls.
    const mxArray* prhs[] = {empty.get(), carrier.get(), empty.get(), flag.get()};

    const DirectCallResult r = directCall(module(), 1, prhs);
    ASSERT_FALSE(r.raised.has_value()) << *r.raised;
    const SimStruct* S = record.sim();
    if (c.carriesRecord) {
        // A bound entry, the stamp in the record and a declared input port together show that the
        // call worked on this record and did not merely return a plausible vector.
        EXPECT_NE(S->methods.mdlInitializeSizes, nullptr);
        EXPECT_EQ(S->sizes[sizesVersion], simStructVersion);
        ASSERT_EQ(r.sizes.size(), 38u);
        EXPECT_EQ(r.sizes[sizesOptions], double(blockOptions + directCallOption));
        EXPECT_EQ(r.sizes[sizesNumInputPorts], 1.0);
    } else {
        // The host's record must be as it was before the call, while the caller still gets the
        // stand-alone vector.
        EXPECT_EQ(S->methods.mdlInitializeSizes, nullptr);
        EXPECT_EQ(S->sizes[sizesVersion], 0);
        expectStandAloneSizes(r.sizes);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostRecordRecognition, ::testing::ValuesIn(carrierCases),
                         CaseName());

// ---------------------------------------------------------------------------------------------
// A direct call on a host record: the binding table, the stamp, the options bit and the
// unsigned elements; entries and sizes the block does not own keep the host's values.

void hostEntry() {}
void hostWidth(SimStruct*, int32_t, int32_t) {}
void hostDataType(SimStruct*, int32_t, DataTypeId) {}
void hostSampleTime(SimStruct*, int32_t, double, double) {}
void hostFrameData(SimStruct*, int32_t, int32_t) {}
void hostRecordOnly(SimStruct*) {}

TEST_F(HostTest, HostRecordDirectCallBindsStampsAndReturnsUnsignedWords)
{
    HostRecord record(module());
    record.setDialogParams(validParams());
    SimStruct* S = record.sim();
    MethodTable& m = S->methods;
    // The host's entries are filled before the call. A null left in place would not show whether
    // the block had cleared an entry it does not own.
    m.entry2 = m.entry3 = m.entry12 = m.entry19 = m.entry20 = &hostEntry;
    m.mdlSetInputPortDims.width = &hostWidth;
    m.mdlSetOutputPortDims.width = &hostWidth;
    m.mdlSetInputPortDataType = m.mdlSetOutputPortDataType = &hostDataType;
    m.mdlSetInputPortSampleTime = m.mdlSetOutputPortSampleTime = &hostSampleTime;
    ExtMethodTable& ext = record.extMethods();
    ext.entry1 = ext.entry2 = ext.entry4 = &hostEntry;
    ext.mdlSetInputPortFrameData = &hostFrameData;
    ext.mdlSetDefaultPortDimensionInfo = ext.mdlSetDefaultPortDataTypes = ext.mdlSetDefaultPortComplexSignals =
        &hostRecordOnly;
    // Copied after the host's values are in, so the later byte comparison covers both the filled
    // entries and the untouched ones.
    const ExtMethodTable extBefore = ext;
    // The first and last elements get values of their own, one of them negative, to show that
    // ordinary sizes come back signed and unchanged at both ends of the vector.
    S->sizes[0] = -5;
    S->sizes[37] = 7;
    // Three of the four checksums have the top bit set. Read as unsigned, -1 becomes 4294967295,
    // the int32 minimum becomes 2147483648 and 0x80000001 becomes 2147483649; 123 is the same
    // either way.
    S->sizes[sizesChecksums + 0] = -1;
    S->sizes[sizesChecksums + 1] = std::numeric_limits<int32_t>::min();
    S->sizes[sizesChecksums + 2] = 123;
    S->sizes[sizesChecksums + 3] = static_cast<int32_t>(0x80000001u);

    const DirectCallResult r = record.directCall();
    ASSERT_FALSE(r.raised.has_value()) << *r.raised;
    EXPECT_EQ(S->errorStatus, nullptr);
    ASSERT_EQ(r.sizes.size(), 38u);

    // the block's entries
    EXPECT_NE(m.mdlInitializeSizes, nullptr);
    EXPECT_NE(m.mdlInitializeSampleTimes, nullptr);
    EXPECT_NE(m.mdlSetWorkWidths, nullptr);
    EXPECT_NE(m.mdlInitializeConditions, nullptr);
    EXPECT_NE(m.mdlStart, nullptr);
    EXPECT_NE(m.mdlCheckParameters, nullptr);
    EXPECT_NE(m.mdlProcessParameters, nullptr);
    EXPECT_NE(m.mdlGetTimeOfNextVarHit, nullptr);
    EXPECT_NE(m.mdlOutputs, nullptr);
    EXPECT_NE(m.mdlZeroCrossings, nullptr);
    EXPECT_NE(m.mdlTerminate, nullptr);
    EXPECT_NE(m.mdlSetInputPortComplexSignal, nullptr);
    EXPECT_NE(m.mdlSetOutputPortComplexSignal, nullptr);
    // the host's entries
    EXPECT_EQ(m.entry2, &hostEntry);
    EXPECT_EQ(m.entry3, &hostEntry);
    EXPECT_EQ(m.entry12, &hostEntry);
    EXPECT_EQ(m.entry19, &hostEntry);
    EXPECT_EQ(m.entry20, &hostEntry);
    EXPECT_EQ(m.mdlSetInputPortDims.width, &hostWidth);
    EXPECT_EQ(m.mdlSetOutputPortDims.width, &hostWidth);
    EXPECT_EQ(m.mdlSetInputPortDataType, &hostDataType);
    EXPECT_EQ(m.mdlSetOutputPortDataType, &hostDataType);
    EXPECT_EQ(m.mdlSetInputPortSampleTime, &hostSampleTime);
    EXPECT_EQ(m.mdlSetOutputPortSampleTime, &hostSampleTime);
    EXPECT_EQ(std::memcmp(&ext, &extBefore, sizeof ext), 0) << "the extension table is the host's";

    // the vector: signed entries as they stand, checksums and options unsigned
    EXPECT_EQ(r.sizes[0], -5.0);
    EXPECT_EQ(r.sizes[37], 7.0);
    EXPECT_EQ(r.sizes[sizesChecksums + 0], 4294967295.0);
    EXPECT_EQ(r.sizes[sizesChecksums + 1], 2147483648.0);
    EXPECT_EQ(r.sizes[sizesChecksums + 2], 123.0);
    EXPECT_EQ(r.sizes[sizesChecksums + 3], 2147483649.0);
    EXPECT_EQ(r.sizes[sizesVersion], 5200229.0);
    // Written as numbers, 0x202002 in total, so that together with the check on the record below
    // it also pins the sum of the two constants.
    EXPECT_EQ(r.sizes[sizesOptions], double(0x200002 + 0x2000));
    EXPECT_EQ(r.sizes[sizesNumSFcnParams], 3.0);
    EXPECT_EQ(r.sizes[sizesNumSampleTimes], 1.0);
    EXPECT_EQ(r.sizes[sizesNumInputPorts], 1.0);
    EXPECT_EQ(r.sizes[sizesNumOutputPorts], 1.0);
    // the record keeps the stamp and the options bit
    EXPECT_EQ(S->sizes[sizesVersion], simStructVersion);
    EXPECT_EQ(S->sizes[sizesOptions], blockOptions + directCallOption);

    // binding again writes the same values and returns the same vector
    const MethodTable first = m;
    const DirectCallResult again = record.directCall();
    ASSERT_FALSE(again.raised.has_value());
    EXPECT_EQ(again.sizes, r.sizes);
    EXPECT_EQ(std::memcmp(&m, &first, sizeof m), 0);
}

// ---------------------------------------------------------------------------------------------
// The name check: byte for byte, case included; a mismatch raises and binds nothing. The
// exempt name "host_only_sfcn" turns the check off only when it is the built-in name, which it
// is not: as a modelName it is one more mismatch.

std::string mismatch(const std::string& modelName)
{
    // The model name goes in as it stands, so an empty name gives two quotes side by side.
    return "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME ombreluxa\", whereas name of "
           "the S-function MEX file is \"" +
           modelName + "\". The source needs to be updated";
}

TEST_F(HostTest, NameMismatchRaisesAndBindsNothing)
{
    const std::string names[] = {"OMBRELUXA", "Ombreluxa", "ombreluxA", "ombrelux", "ombreluxa2",
                                 "ombreluxa.mexa64", " ombreluxa", "", "host_only_sfcn"};
    for (const std::string& name : names) {
        SCOPED_TRACE("modelName \"" + name + "\"");
        HostRecord record(module());
        record.setDialogParams(validParams());
        record.setModelName(name);
        const DirectCallResult r = record.directCall();
        ASSERT_TRUE(r.raised.has_value());
        EXPECT_EQ(*r.raised, mismatch(name));
        EXPECT_TRUE(r.sizes.empty());
        const MethodTable none{};
        EXPECT_EQ(std::memcmp(&record.sim()->methods, &none, sizeof none), 0) << "nothing bound";
        EXPECT_EQ(record.sim()->sizes[sizesVersion], 0);
        EXPECT_EQ(record.numInputPorts(), 0) << "mdlInitializeSizes did not run";
    }
}

TEST_F(HostTest, LongMessageIsCutTo255Characters)
{
    HostRecord record(module());
    record.setDialogParams(validParams());
    const std::string name(300, 'x');
    record.setModelName(name);
    const DirectCallResult r = record.directCall();
    ASSERT_TRUE(r.raised.has_value());
    // The text before the name is 125 characters long, so 130 of the 300 x's remain and the
    // closing quote and last sentence are cut off.
    EXPECT_EQ(*r.raised, mismatch(name).substr(0, 255));
}

TEST_F(HostTest, ModuleNameMatchesTheBuiltInName)
{
    EXPECT_EQ(module().name(), "ombreluxa");
}

}  // namespace
}  // namespace ombreluxa::host::testing
