// The dispatcher through the loaded module: every kind of branch (the block's own functions,
// bound entries, host-filled entries, sizeFlags routing, extension entries) and every code
// that selects no method, NaN and out-of-range values included.
#include <cmath>
#include <iomanip>
#include <limits>
#include <string>

#include "standin/host/simulation.h"
#include "tests/host/fixture.h"

namespace ombreluxa::host::testing {
namespace {

constexpr const char* invalid = "Invalid flag encountered in host";
constexpr const char* zeroCrossings =
    "To have nonsampled zero crossings, you must define MDL_ZERO_CROSSINGS and have a mdlZeroCrossings routine";
constexpr const char* varHit =
    "To have a variable sample time, you must define MDL_GET_TIME_OF_NEXT_VAR_HIT and add a "
    "mdlGetTimeOfNextVarHit routine";

// A record with the block's methods bound and its sizes declared.
struct Bound {
    HostRecord record{module()};
    // The checks are EXPECTs because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor. A failed binding is therefore reported, and the test that
    // made the object still runs on.
    Bound()
    {
        // Set before the direct call, which binds the methods and declares the sizes in one go.
        record.setDialogParams(validParams());
        const DirectCallResult r = record.directCall();
        EXPECT_FALSE(r.raised.has_value());
        EXPECT_EQ(record.sim()->errorStatus, nullptr);
    }
};

// ---------------------------------------------------------------------------------------------
// Codes that select no method, and the two reporting methods.

struct MessageCase {
    // A double, since that is how the host hands over a code. It lets the table hold fractions,
    // NaN and values no int32 can represent.
    double code;
    const char* message;
};

// Codes are truncated toward zero before they are matched: 103.5 acts as 103, and -0.5 becomes 0,
// which selects nothing. Values outside int32 and NaN have no integer to truncate to and must end
// in the same message as an unknown code. The last group reaches real branches whose entries are
// still null after binding, so each reports its own name.
const MessageCase messageCases[] = {
    {100, invalid},
    {105, invalid},
    {106, invalid},
    {109, invalid},
    {110, invalid},
    {119, invalid},
    {124, invalid},
    {125, invalid},
    {129, invalid},
    {130, invalid},
    {134, invalid},
    {0, invalid},
    {-0.5, invalid},  // truncates to 0
    {-1, invalid},
    {-101, invalid},
    {2147483647.0, invalid},
    {2147483648.0, invalid},
    {-2147483649.0, invalid},
    {1e300, invalid},
    {std::numeric_limits<double>::infinity(), invalid},
    {-std::numeric_limits<double>::infinity(), invalid},
    {std::numeric_limits<double>::quiet_NaN(), invalid},
    {103, varHit},
    {103.5, varHit},
    {108, zeroCrossings},
    // entries the block leaves to the host, not filled here
    {113, "Unexpected call to mdlSetInputPortDataType"},
    {114, "Unexpected call to mdlSetOutputPortDataType"},
    {115, "Unexpected call to mdlSetInputPortWidth"},
    {116, "Unexpected call to mdlSetOutputPortWidth"},
    {122, "Unexpected call to mdlSetInputPortSampleTime"},
    {123, "Unexpected call to mdlSetOutputPortSampleTime"},
    {126, "Unexpected call to mdlSetInputPortDimensionInfo"},
    {127, "Unexpected call to mdlSetOutputPortDimensionInfo"},
    {128, "Unexpected call to mdlSetInputPortFrameData"},
    {131, "Unexpected call to mdlSetDefaultPortDimensionInfo"},
    {132, "Unexpected call to mdlSetDefaultPortDataTypes"},
    {133, "Unexpected call to mdlSetDefaultPortComplexSignals"},
};

// GoogleTest prints a parameter with this operator. At the default six digits 2147483647 and
// 2147483648 would both show as 2.14748e+09.
std::ostream& operator<<(std::ostream& os, const MessageCase& c)
{
    // Every digit: codes just past the int32 range must not print alike.
    return os << "code " << std::setprecision(17) << c.code;
}

class DispatchMessages : public HostParamTest<MessageCase> {};

TEST_P(DispatchMessages, StoresItsMessageWithoutRaising)
{
    // Each case binds a record of its own, so the message it finds cannot come from an earlier
    // code.
    Bound b;
    const CallOutcome r = b.record.methodCall(GetParam().code);
    EXPECT_FALSE(r.raised.has_value());
    // Checked first because EXPECT_STREQ needs a string to show; a null here means that nothing
    // was reported.
    ASSERT_NE(r.errorStatus, nullptr);
    EXPECT_STREQ(r.errorStatus, GetParam().message);
}

// The rows have no name field, so GoogleTest numbers these tests by position and a row inserted in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, DispatchMessages, ::testing::ValuesIn(messageCases));

// Host calls whose arguments carry no code or no record: fewer than four right-hand arguments
// report the invalid flag (prhs[3] is never read), a null left-hand record slot leaves nothing
// to report in and is ignored.
struct HostCallArgsCase {
    const char* name;
    // The count handed to the module, which can be smaller than the number of pointers really in
    // the array.
    int nrhs;
    bool recordSlot;       // plhs[1] carries the record
    const char* message;   // left in the record; null: none
};

const HostCallArgsCase hostCallArgsCases[] = {
    {"NoRightHandArguments", 0, true, invalid},
    {"ThreeRightHandArguments", 3, true, invalid},
    {"NullRecordSlot", 4, false, nullptr},
    {"NullRecordSlotAndNoArguments", 0, false, nullptr},
};

class DispatchHostCallArguments : public HostParamTest<HostCallArgsCase> {};

TEST_P(DispatchHostCallArguments, ReportInTheRecordOrDoNothing)
{
    const HostCallArgsCase& c = GetParam();
    Bound b;
    // The code is at index 3 in each case, even when the count says it was not passed. A
    // dispatcher that read it regardless would act on 104 instead of reporting the invalid flag.
    MxArray code = makeScalar(104.0);
    MxArray empty = makeRealRow({});
    // prhs has room for four, but only nrhs are handed over
    const mxArray* prhs[4] = {empty.get(), empty.get(), empty.get(), code.get()};
    // The record travels in the second left-hand slot under a cast. It is a SimStruct and not an
    // array, so no array function may be used on that pointer.
    mxArray* plhs[2] = {nullptr, c.recordSlot ? reinterpret_cast<mxArray*>(b.record.sim()) : nullptr};
    // Cleared so that a message found afterwards comes from this call, and so that the null-slot
    // cases can show that none was written.
    b.record.sim()->errorStatus = nullptr;
    EXPECT_EQ(mexCallModule(module().entry(), -1, plhs, c.nrhs, prhs), nullptr);
    if (c.message)
        EXPECT_STREQ(b.record.sim()->errorStatus, c.message);
    else
        EXPECT_EQ(b.record.sim()->errorStatus, nullptr);
    // A method call reports through the record; the first slot must not receive a sizes vector as
    // it does in a direct call.
    EXPECT_EQ(plhs[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, DispatchHostCallArguments, ::testing::ValuesIn(hostCallArgsCases), CaseName());

TEST_F(HostTest, DispatcherReplacesAnEarlierMessageAndLeavesItOtherwise)
{
    Bound b;
    // The record keeps a bare pointer, so the text needs storage that outlasts the calls.
    static const char earlier[] = "an earlier message";
    b.record.sim()->errorStatus = earlier;
    // The second argument is false so that the message planted just above is still in the record
    // when the dispatcher runs.
    EXPECT_STREQ(b.record.methodCall(105, false).errorStatus, invalid);
    b.record.sim()->errorStatus = earlier;
    // Compares pointers, not text: the very same string must still be in place after a successful
    // method.
    EXPECT_EQ(b.record.methodCall(101, false).errorStatus, earlier) << "a method that succeeds clears nothing";
}

// ---------------------------------------------------------------------------------------------
// The block's own methods and bound entries, and the messages once the host clears an entry.

TEST_F(HostTest, SampleTimesTruncatesTheCode)
{
    // 101.9 is the telling value: rounding would make it 102 and run another method.
    for (double code : {101.0, 101.9, 101.1}) {
        Bound b;
        SimStruct* S = b.record.sim();
        // 7.0 is neither of the expected results, so both values below must have been written by
        // this call.
        S->sampleTimes[0] = 7.0;
        S->offsetTimes[0] = 7.0;
        EXPECT_TRUE(b.record.methodCall(code).ok()) << code;
        EXPECT_EQ(S->sampleTimes[0], -1.0);
        EXPECT_EQ(S->offsetTimes[0], 1.0);
    }
}

struct ClearedEntryCase {
    double code;
    const char* message;
    // Sets one entry to null in a table that is already bound, as a host might.
    void (*clear)(MethodTable&);
};

// These are entries the block fills itself, so their messages cannot be reached from a freshly
// bound record; each row first clears the entry that its code looks up.
const ClearedEntryCase clearedEntryCases[] = {
    {102, "Unexpected call to mdlInitializeConditions", [](MethodTable& m) { m.mdlInitializeConditions = nullptr; }},
    {111, "Unexpected call to mdlSetWorkWidths", [](MethodTable& m) { m.mdlSetWorkWidths = nullptr; }},
    {112, "Unexpected call to mdlCheckParameters", [](MethodTable& m) { m.mdlCheckParameters = nullptr; }},
    {117, "Unexpected call to mdlStart", [](MethodTable& m) { m.mdlStart = nullptr; }},
    {118, "Unexpected call to mdlProcessParameters", [](MethodTable& m) { m.mdlProcessParameters = nullptr; }},
    {120, "Unexpected call to mdlSetInputPortComplexSignal",
     [](MethodTable& m) { m.mdlSetInputPortComplexSignal = nullptr; }},
    {121, "Unexpected call to mdlSetOutputPortComplexSignal",
     [](MethodTable& m) { m.mdlSetOutputPortComplexSignal = nullptr; }},
};

std::ostream& operator<<(std::ostream& os, const ClearedEntryCase& c)
{
    return os << "code " << std::setprecision(17) << c.code;
}

class DispatchClearedEntry : public HostParamTest<ClearedEntryCase> {};

TEST_P(DispatchClearedEntry, ReportsTheUnexpectedCall)
{
    Bound b;
    // Must follow the binding, which would otherwise fill the entry again.
    GetParam().clear(b.record.sim()->methods);
    const CallOutcome r = b.record.methodCall(GetParam().code);
    ASSERT_NE(r.errorStatus, nullptr);
    EXPECT_STREQ(r.errorStatus, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, DispatchClearedEntry, ::testing::ValuesIn(clearedEntryCases));

// A spy in entry N records how the dispatcher called it.
struct Spy {
    // The starting values -99 differ from the port 3 and the argument 42 used below, so an
    // argument that was not passed on is visible.
    int calls = 0;
    SimStruct* S = nullptr;
    int32_t port = -99;
    int32_t arg = -99;
    double real1 = 0, real2 = 0;
    const DimsInfo* dims = nullptr;
};
// Global because the table holds plain function pointers, which can carry no state of their own.
// Each test that uses it resets it first.
Spy spy;

void spyRecord(SimStruct* S) { ++spy.calls, spy.S = S; }
// Serves the width, data type and frame data entries alike, since each takes a record, a port and
// one integer.
void spyPortInt(SimStruct* S, int32_t port, int32_t v) { ++spy.calls, spy.S = S, spy.port = port, spy.arg = v; }
void spyPortDims(SimStruct* S, int32_t port, const DimsInfo* d) { ++spy.calls, spy.S = S, spy.port = port, spy.dims = d; }
void spyPortReal(SimStruct* S, int32_t port, double a, double b)
{
    ++spy.calls, spy.S = S, spy.port = port, spy.real1 = a, spy.real2 = b;
}

// Says which arguments the spy should have received, and so which fields the test reads back.
enum class Expect { intArg, dimsArg, realArgs, recordOnly, notCalled };

struct EntryCase {
    const char* name;
    double code;
    // Written to the record before the call. It decides whether the port-size entries count as the
    // width form or the dimensions form.
    uint32_t sizeFlags;
    void (*fill)(HostRecord&);
    Expect expect;
    const char* message;  // when not called
};

// Codes 115 and 116 use the width form and call it while the dimensions flag is clear; 126 and 127
// use the other form and need the flag set. The four "While" rows fill an entry and set the flag
// the opposite way. The entry is then not null, yet calling it would pass arguments of the wrong
// type, so the dispatcher must report instead.
const EntryCase entryCases[] = {
    {"InputDataType", 113, 0, [](HostRecord& r) { r.sim()->methods.mdlSetInputPortDataType = &spyPortInt; }, Expect::intArg, nullptr},
    {"OutputDataType", 114, 0, [](HostRecord& r) { r.sim()->methods.mdlSetOutputPortDataType = &spyPortInt; }, Expect::intArg, nullptr},
    {"InputWidth", 115, 0, [](HostRecord& r) { r.sim()->methods.mdlSetInputPortDims.width = &spyPortInt; }, Expect::intArg, nullptr},
    {"OutputWidth", 116, 0, [](HostRecord& r) { r.sim()->methods.mdlSetOutputPortDims.width = &spyPortInt; }, Expect::intArg, nullptr},
    {"InputWidthWhileDimsInfo", 115, sizeFlagDimsInfo,
     [](HostRecord& r) { r.sim()->methods.mdlSetInputPortDims.width = &spyPortInt; }, Expect::notCalled,
     "Unexpected call to mdlSetInputPortWidth"},
    {"OutputWidthWhileDimsInfo", 116, sizeFlagDimsInfo,
     [](HostRecord& r) { r.sim()->methods.mdlSetOutputPortDims.width = &spyPortInt; }, Expect::notCalled,
     "Unexpected call to mdlSetOutputPortWidth"},
    {"InputDimsInfo", 126, sizeFlagDimsInfo,
     [](HostRecord& r) { r.sim()->methods.mdlSetInputPortDims.dimsInfo = &spyPortDims; }, Expect::dimsArg, nullptr},
    {"OutputDimsInfo", 127, sizeFlagDimsInfo,
     [](HostRecord& r) { r.sim()->methods.mdlSetOutputPortDims.dimsInfo = &spyPortDims; }, Expect::dimsArg, nullptr},
    {"InputDimsInfoWhileWidths", 126, 0,
     [](HostRecord& r) { r.sim()->methods.mdlSetInputPortDims.dimsInfo = &spyPortDims; }, Expect::notCalled,
     "Unexpected call to mdlSetInputPortDimensionInfo"},
    {"OutputDimsInfoWhileWidths", 127, 0,
     [](HostRecord& r) { r.sim()->methods.mdlSetOutputPortDims.dimsInfo = &spyPortDims; }, Expect::notCalled,
     "Unexpected call to mdlSetOutputPortDimensionInfo"},
    {"InputSampleTime", 122, 0, [](HostRecord& r) { r.sim()->methods.mdlSetInputPortSampleTime = &spyPortReal; }, Expect::realArgs, nullptr},
    {"OutputSampleTime", 123, 0, [](HostRecord& r) { r.sim()->methods.mdlSetOutputPortSampleTime = &spyPortReal; }, Expect::realArgs, nullptr},
    {"ExtFrameData", 128, 0, [](HostRecord& r) { r.extMethods().mdlSetInputPortFrameData = &spyPortInt; }, Expect::intArg, nullptr},
    {"ExtDefaultDims", 131, 0, [](HostRecord& r) { r.extMethods().mdlSetDefaultPortDimensionInfo = &spyRecord; }, Expect::recordOnly, nullptr},
    {"ExtDefaultTypes", 132, 0, [](HostRecord& r) { r.extMethods().mdlSetDefaultPortDataTypes = &spyRecord; }, Expect::recordOnly, nullptr},
    {"ExtDefaultComplex", 133, 0, [](HostRecord& r) { r.extMethods().mdlSetDefaultPortComplexSignals = &spyRecord; }, Expect::recordOnly, nullptr},
};

class DispatchEntries : public HostParamTest<EntryCase> {};

TEST_P(DispatchEntries, CallsTheEntryWithTheRecordsArguments)
{
    const EntryCase& c = GetParam();
    Bound b;
    SimStruct* S = b.record.sim();
    // Filled after binding, as the host would do it.
    c.fill(b.record);
    S->sizes[sizesSizeFlags] = static_cast<int32_t>(c.sizeFlags);
    S->sizes[sizesCallPortIndex] = 3;
    // The spy keeps the address alone, so the contents do not matter and the pointer inside can be
    // null.
    const DimsInfo dims{6, 2, nullptr};
    // Every kind of argument is filled in for each case, so an entry that receives the wrong field
    // gets a value the checks can tell apart.
    b.record.info().callArgInt = 42;
    b.record.info().callArgPtr = &dims;
    b.record.info().callArgReal1 = 0.125;
    b.record.info().callArgReal2 = 0.5;
    // Reset after the setup and just before the call, so the count covers this dispatch alone.
    spy = Spy{};

    const CallOutcome r = b.record.methodCall(c.code);
    if (c.expect == Expect::notCalled) {
        EXPECT_EQ(spy.calls, 0);
        ASSERT_NE(r.errorStatus, nullptr);
        EXPECT_STREQ(r.errorStatus, c.message);
        // Nothing was called, so the spy holds no arguments to compare.
        return;
    }
    EXPECT_TRUE(r.ok()) << r.message();
    ASSERT_EQ(spy.calls, 1);
    EXPECT_EQ(spy.S, S);
    // spyRecord stores no port, which would still read -99 below.
    if (c.expect == Expect::recordOnly)
        return;
    EXPECT_EQ(spy.port, 3);
    if (c.expect == Expect::intArg) {
        EXPECT_EQ(spy.arg, 42);
    }
    if (c.expect == Expect::dimsArg) {
        EXPECT_EQ(spy.dims, &dims);
    }
    if (c.expect == Expect::realArgs) {
        // Both numbers are exact in binary and differ from each other, so equality is a fair test
        // and swapped arguments would fail.
        EXPECT_EQ(spy.real1, 0.125);
        EXPECT_EQ(spy.real2, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DispatchEntries, ::testing::ValuesIn(entryCases),
                         CaseName());

// For codes 102 and 117 the entry is only the sign that the method is bound: the block's own
// function runs whatever the entry holds.
TEST_F(HostTest, StartRunsTheBlocksOwnWhateverEntry14Holds)
{
    DrivingSignal continuous;
    // A period of zero makes the block's own start method refuse the input, which gives it a
    // visible effect to look for.
    continuous.period = 0.0;
    Simulation sim(module(), continuous, makeRealRow({1.0, 0.5}), makeRealRow({1.0, -0.5}), makeRealRow({}));
    sim.setUp();
    // Replaced after setUp, so that the spy is what the entry holds when code 117 arrives.
    sim.record().sim()->methods.mdlStart = &spyRecord;
    spy = Spy{};
    const CallOutcome r = sim.record().methodCall(117);
    // Zero calls alone could also mean that nothing ran; the message below shows that the block's
    // own function did.
    EXPECT_EQ(spy.calls, 0);
    EXPECT_STREQ(r.errorStatus, "Input to block must have a discrete sample time");
}

TEST_F(HostTest, InitializeConditionsRunsTheBlocksOwnWhateverEntry13Holds)
{
    // The initial condition 0.75 is the value the delay buffer must return to.
    Simulation sim(module(), DrivingSignal{}, makeRealRow({1.0, 0.5}), makeRealRow({1.0, -0.5}), makeRealRow({0.75}));
    sim.start();
    const double x[] = {1.0};
    sim.step(x);
    // The step has to move the state away from 0.75 first; otherwise the last check would pass
    // even if code 102 did nothing.
    ASSERT_NE(sim.delayBuf()[0], 0.75);
    sim.record().sim()->methods.mdlInitializeConditions = &spyRecord;
    spy = Spy{};
    EXPECT_TRUE(sim.record().methodCall(102).ok());
    EXPECT_EQ(spy.calls, 0);
    // The buffer is back at its initial value though the spy was not called, so the block's own
    // function did the reset.
    EXPECT_EQ(sim.delayBuf()[0], 0.75);
}

}  // namespace
}  // namespace ombreluxa::host::testing
