// The size declaration and the parameter checks on a host record, through the loaded module:
// the rules on NUM and DEN with their messages (simMode 1 exemptions included), what a
// successful declaration leaves in the record, and each host service that refuses or is absent.
#include <complex>
#include <string>
#include <vector>

#include "standin/host/rtp/registry.h"
#include "tests/host/fixture.h"

namespace ombreluxa::host::testing {
namespace {

// Each test compares these texts with the record's message character for character, so a change to
// the module's wording has to be made here as well.
constexpr const char* numMsg = "Numerator must be a non-empty vector";
constexpr const char* denMsg = "Denominator must be a non-empty vector";
constexpr const char* firstMsg = "First denominator coefficient must be nonzero";

using Maker = MxArray (*)();

// The makers build a new array on every call. A table row can then hold plain function pointers,
// and the two tests that run the same row never share an array.
MxArray row12() { return makeRealRow({1.0, 2.0}); }
MxArray empty00() { return makeRealRow({}); }
MxArray empty10() { return makeReal(1, 0, {}); }
MxArray empty01() { return makeReal(0, 1, {}); }
// Two by two is neither empty nor a vector, so it breaks the shape rule whatever simMode says,
// unlike the empty makers above.
MxArray square() { return makeReal(2, 2, std::vector<double>{1, 2, 3, 4}); }

// One row gives the three dialog parameters, the simMode in force during the check and the
// expected message. Both ParameterRules tests run it, so a row states a rule that must hold at the
// declaration and at call 112 alike.
struct RuleCase {
    const char* name;
    Maker num;
    Maker den;
    Maker ic;
    int32_t simMode;
    const char* message;  // null: the check passes
};

// Rows often come in pairs that differ only in simMode: Num1x0 gives numMsg with 0 and passes with
// 1, while a square NUM gives numMsg with both. BothBadOnlyNumReported pins the order, NUM before
// DEN. For the first denominator coefficient, -0.0 counts as zero and NaN does not, and a complex
// one is zero only when both parts are: {0, 2} passes, {0, 0} fails.
const RuleCase ruleCases[] = {
    {"ScalarGain", [] { return makeScalar(3.0); }, [] { return makeScalar(1.0); }, empty00, 0, nullptr},
    {"Rows", row12, row12, empty00, 0, nullptr},
    {"Columns", [] { return makeReal(3, 1, std::vector<double>{1, 2, 3}); },
     [] { return makeReal(2, 1, std::vector<double>{1, 2}); }, empty00, 0, nullptr},
    {"EmptyNumSizesOnly", empty00, row12, empty00, 1, nullptr},
    {"EmptyBothSizesOnly", empty00, empty00, empty00, 1, nullptr},
    {"EmptyNum", empty00, row12, empty00, 0, numMsg},
    {"Num1x0SizesOnly", empty10, row12, empty00, 1, nullptr},
    {"Num0x1SizesOnly", empty01, row12, empty00, 1, nullptr},
    {"Num1x0", empty10, row12, empty00, 0, numMsg},
    {"Num0x1", empty01, row12, empty00, 0, numMsg},
    {"NumSquare", square, row12, empty00, 0, numMsg},
    {"NumSquareSizesOnly", square, row12, empty00, 1, numMsg},
    {"BothBadOnlyNumReported", square, [] { return makeScalar(0.0); }, empty00, 0, numMsg},
    {"EmptyDen", row12, empty00, empty00, 0, denMsg},
    {"Den1x0", row12, empty10, empty00, 0, denMsg},
    {"DenSquare", row12, square, empty00, 0, denMsg},
    {"DenSquareSizesOnly", row12, square, empty00, 1, denMsg},
    // an empty DEN in a sizes-only call ends the check before the first-coefficient rule
    {"EmptyDenSizesOnly", row12, empty00, empty00, 1, nullptr},
    {"DenZero", row12, [] { return makeScalar(0.0); }, empty00, 0, firstMsg},
    {"DenMinusZero", row12, [] { return makeScalar(-0.0); }, empty00, 0, firstMsg},
    {"DenZeroOne", row12, [] { return makeRealRow({0.0, 1.0}); }, empty00, 0, firstMsg},
    {"DenOneZero", row12, [] { return makeRealRow({1.0, 0.0}); }, empty00, 0, nullptr},
    {"DenZeroSizesOnly", row12, [] { return makeScalar(0.0); }, empty00, 1, firstMsg},
    {"DenComplexImaginaryFirst", row12, [] { return makeComplexRow({{0.0, 2.0}, {1.0, 0.0}}); }, empty00, 0, nullptr},
    {"DenComplexZeroFirst", row12, [] { return makeComplexRow({{0.0, 0.0}, {1.0, 0.0}}); }, empty00, 0, firstMsg},
    {"DenComplexRealFirst", row12, [] { return makeComplexRow({{2.0, 0.0}}); }, empty00, 0, nullptr},
    {"DenNaNIsNonzero", row12, [] { return makeScalar(std::nan("")); }, empty00, 0, nullptr},
    // IC is not examined here
    {"IcComplex", row12, row12, [] { return makeComplexRow({{1.0, 1.0}}); }, 0, nullptr},
    {"IcSquare", row12, row12, square, 0, nullptr},
    {"IcChar", row12, row12, [] { return makeChar("ic"); }, 0, nullptr},
};

// The order is that of the dialog indices: NUM is 0, DEN is 1, IC is 2. Each temporary is pushed
// on its own because a braced initializer list would copy the elements.
std::vector<MxArray> params(const RuleCase& c)
{
    std::vector<MxArray> p;
    p.push_back(c.num());
    p.push_back(c.den());
    p.push_back(c.ic());
    return p;
}

class ParameterRules : public HostParamTest<RuleCase> {};

// During the size declaration: a failure stops it with the message in the record.
TEST_P(ParameterRules, AtTheSizeDeclaration)
{
    const RuleCase& c = GetParam();
    HostRecord record(module());
    record.setDialogParams(params(c));
    // simMode has to be in the record before the direct call, since the check reads it during that
    // call.
    record.info().simMode = c.simMode;
    const DirectCallResult r = record.directCall();
    ASSERT_FALSE(r.raised.has_value()) << "a check failure is no direct-call error";
    // The later reads index into sizes, so a wrong length ends the test here.
    ASSERT_EQ(r.sizes.size(), 38u);
    const char* status = record.sim()->errorStatus;
    if (c.message == nullptr) {
        // The status is streamed only when the expectation fails, and then it is not null.
        EXPECT_EQ(status, nullptr) << status;
        EXPECT_EQ(record.numInputPorts(), 1);
    } else {
        ASSERT_NE(status, nullptr);
        EXPECT_STREQ(status, c.message);
        EXPECT_EQ(record.numInputPorts(), 0) << "the declaration stops at the check";
        // The expected parameter count is already declared when the check fails, so it reads 3
        // although no port was made.
        EXPECT_EQ(r.sizes[sizesNumSFcnParams], 3.0);
    }
}

// On the host's parameter-check call (112).
TEST_P(ParameterRules, AtTheParameterCheckCall)
{
    const RuleCase& c = GetParam();
    HostRecord record(module());
    // A declaration with valid parameters has to succeed first. Only then are the row's parameters
    // and simMode put in, so that a message after call 112 comes from that call and not from the
    // declaration.
    record.setDialogParams(validParams());
    ASSERT_FALSE(record.directCall().raised.has_value());
    record.setDialogParams(params(c));
    record.info().simMode = c.simMode;
    const CallOutcome r = record.methodCall(112);
    if (c.message == nullptr) {
        EXPECT_TRUE(r.ok()) << r.message();
    } else {
        ASSERT_NE(r.errorStatus, nullptr);
        EXPECT_STREQ(r.errorStatus, c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterRules, ::testing::ValuesIn(ruleCases),
                         CaseName());

// The parameter check against the run-time parameter slots: only a registered NUM or DEN fixes
// its element count and complexity. Slots declared but never registered, a slot count without
// a slot array, or fewer slots than the block's indices fix nothing, and nothing is read
// beyond what the record holds.
struct SlotCase {
    const char* name;
    // Runs between a successful declaration and the parameter check, to put the run-time slots in
    // the state under test.
    void (*slots)(HostRecord&);
    const char* message;  // for a NUM of another length; null: accepted
};

// ASSERT_NE needs a function that returns void, and a failure leaves only this helper: the calling
// test goes on.
void declareThree(HostRecord& r) { ASSERT_NE(r.info().runTimeParamFcn(r.sim(), 0, 3, nullptr), 0); }

const SlotCase slotCases[] = {
    {"NoSlots", [](HostRecord&) {}, nullptr},
    {"DeclaredNeverRegistered", declareThree, nullptr},
    {"CountWithoutSlotArray", [](HostRecord& r) { r.sim()->numRunTimeParams = 3; }, nullptr},
    {"OneSlotOfThree",
     [](HostRecord& r) {
         declareThree(r);
         // Only the count shrinks; the three slots declared above stay with the registry. The
         // check must go by the count and not look for DEN at a later index.
         r.sim()->numRunTimeParams = 1;  // slot 0 (NUM) only, never registered
     },
     nullptr},
    {"Registered",
     [](HostRecord& r) {
         const int32_t dims[] = {1, 1};
         r.setInputShape(0, dims, 0);
         r.portCall(120, 0, 0);
         // The input shape and call 120 come before call 111, after which NUM counts as
         // registered. This is the one row where the new NUM is refused.
         ASSERT_TRUE(r.methodCall(111).ok());
     },
     "Numerator cannot change its number of elements or its complexity during a simulation"},
};

class ParameterCheckSlots : public HostParamTest<SlotCase> {};

TEST_P(ParameterCheckSlots, OnlyARegisteredParameterFixesItsShape)
{
    const SlotCase& c = GetParam();
    HostRecord record(module());
    record.setDialogParams(validParams());
    ASSERT_FALSE(record.directCall().raised.has_value());
    c.slots(record);
    // Four elements in a row satisfy every rule on NUM itself, so a refusal can only come from the
    // comparison with a registered slot.
    record.replaceDialogParam(0, makeRealRow({1, 2, 3, 4}));
    const CallOutcome r = record.methodCall(112);
    if (c.message == nullptr)
        EXPECT_TRUE(r.ok()) << r.message();
    else
        EXPECT_STREQ(r.errorStatus, c.message);
    // Two rows write the count straight into the record, 3 with no slots and 1 with three
    // declared. It must agree with the registry again before call 107.
    record.sim()->numRunTimeParams = record.registry().count();  // as the registry made it, for the release
    record.methodCall(107);
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterCheckSlots, ::testing::ValuesIn(slotCases), CaseName());

// ---------------------------------------------------------------------------------------------
// What a complete declaration leaves in the record.

constexpr uint32_t inputFields = 0x3Fu;   // bits 0 to 5
constexpr uint32_t outputFields = 0x0Fu;  // bits 0 to 3
// The value is 0x3B. Frame -1 is stored as 3 in the two bits 3 and 4. Bit 2 belongs to inputFields
// but is not set here, so the declaration has to clear it.
constexpr uint32_t inputSet = 0x01u | (1u << 1) | (3u << 3) | (1u << 5);  // overWritable, reuse 1, frame -1, contiguous
// The value is 0x0D: frame -1 fills bits 2 and 3, and bit 1 has to end up clear.
constexpr uint32_t outputSet = 0x01u | (3u << 2);                          // reuse 1, frame -1

TEST_F(HostTest, DeclarationSetsPortsAttributesAndCountsLeavingOtherBits)
{
    // Zero shows which bits get set, all ones which get cleared, and the mixed pattern that the
    // bits outside the fields survive.
    for (uint32_t initial : {0u, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
        SCOPED_TRACE("initial attribute words " + std::to_string(initial));
        HostRecord record(module());
        record.setDialogParams(validParams());
        record.setInitialPortAttributes(initial, initial);
        record.dialogParamAttribs()[0] = 0xF0u;
        record.dialogParamAttribs()[1] = 1u;
        record.dialogParamAttribs()[2] = 2u;
        const DirectCallResult r = record.directCall();
        ASSERT_FALSE(r.raised.has_value());
        ASSERT_EQ(record.sim()->errorStatus, nullptr);

        // Bit 1 is added and the rest kept: 0xF0 becomes 0xF2, 1 becomes 3, and 2 becomes 3.
        EXPECT_EQ(record.dialogParamAttribs()[0], 0xF2u);
        EXPECT_EQ(record.dialogParamAttribs()[1], 3u);
        EXPECT_EQ(record.dialogParamAttribs()[2], 3u);

        ASSERT_EQ(record.numInputPorts(), 1);
        ASSERT_EQ(record.numOutputPorts(), 1);
        const InputPort* in = record.inputPort(0);
        const OutputPort* out = record.outputPort(0);
        // From 0xA5A5A5A5 the mask leaves 0xA5A5A580, and with 0x3B the word is 0xA5A5A5BB. The
        // output word below becomes 0xA5A5A5AD in the same way.
        EXPECT_EQ(in->attributes, (initial & ~inputFields) | inputSet);
        EXPECT_EQ(inputPortGetFrameData(in), -1);
        EXPECT_EQ(in->directFeedThrough, 1);
        EXPECT_EQ(in->complexity, -1);
        EXPECT_EQ(out->attributes, (initial & ~outputFields) | outputSet);
        EXPECT_EQ(outputPortGetFrameData(out), -1);
        EXPECT_EQ(out->complexity, -1);

        for (const DeclaredDims* d : {&record.declaredInputDims(0), &record.declaredOutputDims(0)}) {
            EXPECT_TRUE(d->declared);
            EXPECT_EQ(d->width, -1);
            EXPECT_EQ(d->numDims, -1);
            EXPECT_TRUE(d->dims.empty());
        }
        EXPECT_EQ(record.numDWork(), -1) << "the work-vector count follows later";
        EXPECT_EQ(record.sim()->sizes[sizesNumSampleTimes], 1);
        EXPECT_EQ(r.sizes[sizesOptions], double(blockOptions + directCallOption));
    }
}

TEST_F(HostTest, OtherParameterCountsDeclareNothingAndSayNothing)
{
    // Counts on both sides of the expected 3, and none at all.
    for (std::size_t count : {0u, 2u, 4u}) {
        SCOPED_TRACE("dialog parameters: " + std::to_string(count));
        HostRecord record(module());
        std::vector<MxArray> p;
        for (std::size_t i = 0; i < count; ++i)
            p.push_back(makeRealRow({1.0}));
        record.setDialogParams(std::move(p));
        const DirectCallResult r = record.directCall();
        ASSERT_FALSE(r.raised.has_value());
        EXPECT_EQ(record.sim()->errorStatus, nullptr);
        // The expected count is still reported, so a host can see the mismatch although
        // errorStatus stays null.
        EXPECT_EQ(r.sizes[sizesNumSFcnParams], 3.0);
        EXPECT_EQ(record.numInputPorts(), 0);
        EXPECT_EQ(record.numOutputPorts(), 0);
        EXPECT_EQ(r.sizes[sizesOptions], double(directCallOption));
    }
}

// ---------------------------------------------------------------------------------------------
// Each host service of the declaration refusing, or absent: the declaration stops there with no
// message of its own, or (for the absent dims services) goes on.

struct ServiceCase {
    // A row sets either service or remove and leaves the other null. The remaining fields follow
    // the order of the declaration, so they show how far it got.
    const char* name;
    const char* service;           // refused by name, or
    void (*remove)(HostRecord&);   // nulled
    int32_t inputPorts;            // ports made
    bool inputSet;                 // input attributes written
    int32_t outputPorts;
    bool outputSet;
    bool optionsSet;               // numSampleTimes and options reached
};

// A port can exist without its attributes: with the input dims refused there is one input port,
// but its word is still 0, because the attributes are written after the dims. An absent dims
// service is skipped, whereas an absent setNumDWorkFcn stops the declaration just as a refusal
// does.
const ServiceCase serviceCases[] = {
    {"InputPortsRefused", "setNumInputPortsFcn", nullptr, 0, false, 0, false, false},
    {"InputDimsRefused", "setInputPortDimsFcn", nullptr, 1, false, 0, false, false},
    {"InputDimsAbsent", nullptr, [](HostRecord& r) { r.info().setInputPortDimsFcn = nullptr; }, 1, true, 1, true, true},
    {"OutputPortsRefused", "setNumOutputPortsFcn", nullptr, 1, true, 0, false, false},
    {"OutputDimsRefused", "setOutputPortDimsFcn", nullptr, 1, true, 1, false, false},
    {"OutputDimsAbsent", nullptr, [](HostRecord& r) { r.info().setOutputPortDimsFcn = nullptr; }, 1, true, 1, true, true},
    {"DWorkRefused", "setNumDWorkFcn", nullptr, 1, true, 1, true, false},
    {"DWorkAbsent", nullptr, [](HostRecord& r) { r.sim()->setNumDWorkFcn = nullptr; }, 1, true, 1, true, false},
};

class DeclarationServices : public HostParamTest<ServiceCase> {};

TEST_P(DeclarationServices, StopOrGoOnWithoutAMessage)
{
    const ServiceCase& c = GetParam();
    HostRecord record(module());
    record.setDialogParams(validParams());
    if (c.service)
        record.refuseService(c.service);
    if (c.remove)
        c.remove(record);
    const DirectCallResult r = record.directCall();
    ASSERT_FALSE(r.raised.has_value());
    EXPECT_EQ(record.sim()->errorStatus, nullptr);

    // The count is asserted before port 0 is looked up, since some rows make no port.
    ASSERT_EQ(record.numInputPorts(), c.inputPorts);
    if (c.inputPorts) {
        EXPECT_EQ(record.inputPort(0)->attributes, c.inputSet ? inputSet : 0u);
    }
    ASSERT_EQ(record.numOutputPorts(), c.outputPorts);
    if (c.outputPorts) {
        EXPECT_EQ(record.outputPort(0)->attributes, c.outputSet ? outputSet : 0u);
    }
    EXPECT_EQ(r.sizes[sizesNumSampleTimes], c.optionsSet ? 1.0 : 0.0);
    // directCallOption is there even when the declaration stops early; blockOptions is added only
    // when it reaches its end.
    EXPECT_EQ(r.sizes[sizesOptions], double(c.optionsSet ? blockOptions + directCallOption : directCallOption));
}

INSTANTIATE_TEST_SUITE_P(Table, DeclarationServices, ::testing::ValuesIn(serviceCases),
                         CaseName());

}  // namespace
}  // namespace ombreluxa::host::testing
