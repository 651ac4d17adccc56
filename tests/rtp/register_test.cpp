// Registration of dialog parameters as run-time parameters, their refresh after tuning, and
// their release in mdlTerminate, against the stand-in host's registry.
#include <ostream>
#include <string>

#include "block/dialog.h"
#include "tests/rtp/fixture.h"

namespace ombreluxa::test {
namespace {

// Follows dialog parameters through their life as run-time parameters. A test gives S its arrays
// with setDialog and its slots with declare, registers, then plays the host's tuning with
// replaceDialog followed by a refresh, and lets mdlTerminate release what the records hold. After
// each step it inspects the registry's record, and the allocation ledger shows whether any other
// block is left. Failures arrive in S.errorStatus, and a message left there stops later calls, so
// tests clear it between cases. Two tables run as parameterized tests, each row with a fixture of
// its own.
constexpr const char* kRealWithComplex = "Cannot tune real-valued RTP with complex data.";
constexpr const char* kMultipleDlgParams = "Attempt to tune a direct RTP which is based on multiple dialog parameters.";
constexpr const char* kElementCountChanged = "Cannot tune RTP with data of a different number of elements.";
constexpr const char* kNoBuffer = "Cannot refill complex RTP which holds no data buffer.";
constexpr const char* kNoConverter = "In createNewDataPtrFromMxArray: No converter for destination datatype.";

class RegisterTest : public RtpTest {
protected:
    // NUM, DEN and IC registered as mdlSetWorkWidths does.
    void registerAll()
    {
        // The arguments after the name are the slot and then the dialog index; here they are
        // equal.
        regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
        regDlgParamAsRunTimeParam(&S, "DEN", 1, 1);
        regDlgParamAsRunTimeParam(&S, "IC", 2, 2);
    }

    // slot must be registered, since the record is not checked for null, and bytes must not exceed
    // its buffer. A record with null data reads as empty.
    Bytes dataOf(int32_t slot, std::size_t bytes) const { return bytesAt(registry.record(slot)->data, bytes); }
};

// re and im are in column order, and an empty im means a real array.
struct Dialog {
    DataTypeId type;
    std::vector<int32_t> dims;
    std::vector<double> re, im;
};

TEST_F(RegisterTest, RegistrationHandsTheHostAFullRecordWithTheBlocksNameAndData)
{
    // The rows differ in type, shape and complexity, so a field taken from the wrong parameter
    // would show. The complex row has real parts 1 2 and imaginary parts 3 4, which the record
    // holds in pairs as 1 3 2 4.
    const Dialog dialogs[] = {
        {dataTypeDouble, {1, 3}, {0.5, 0.25, -1}, {}},
        {dataTypeSingle, {2, 1}, {1, 2}, {3, 4}},
        {dataTypeInt16, {2, 2, 1}, {1, -2, 3, -4}, {}},
    };
    std::vector<ArrayPtr> arrays;
    for (const Dialog& d : dialogs) {
        arrays.push_back(makeArray(d.type, d.dims, d.re, d.im));
    }
    setDialog(std::move(arrays), {dlgParamTunable, dlgParamTunable | dlgParamNotTunable, dlgParamNotTunable});
    declare(3);
    const char* names[] = {"NUM", "DEN", "IC"};
    registerAll();
    ASSERT_EQ(S.errorStatus, nullptr);

    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const Dialog& d = dialogs[i];
        const ParamRec* rec = registry.record(i);
        ASSERT_NE(rec, nullptr);
        ASSERT_NE(rec->name, nullptr);
        EXPECT_STREQ(rec->name, names[i]);
        // The record must carry a copy of the name, not the caller's string, because mdlTerminate
        // releases it.
        EXPECT_NE(static_cast<const void*>(rec->name), static_cast<const void*>(names[i]));
        EXPECT_EQ(std::vector<int32_t>(rec->dims, rec->dims + rec->numDims), d.dims);
        EXPECT_EQ(rec->dataTypeId, d.type);
        EXPECT_EQ(rec->isComplex, !d.im.empty());
        const Bytes expected = flatBytes(d.type, d.re, d.im);
        EXPECT_EQ(dataOf(i, expected.size()), expected);
        EXPECT_EQ(rec->reservedWord, 0u);
        ASSERT_EQ(rec->numDlgParamIndices, 1);
        EXPECT_EQ(rec->dlgParamIndices[0], i);
        // Only the third attribute word lacks the tunable bit; the second has both bits and still
        // counts as tunable.
        EXPECT_EQ(rec->notTunable, i == 2 ? 1u : 0u);
        EXPECT_FALSE(rec->reservedFlag);
    }
    EXPECT_TRUE(onlyRecordsHoldMemory());
}

TEST_F(RegisterTest, NotTunableFollowsTheTunableBitAlone)
{
    // The not-tunable bit changes nothing: 0 and that bit alone both give notTunable 1, while
    // tunable with or without it gives 0. The last word sets all bits but the tunable one and
    // still gives 1.
    const uint32_t words[] = {0u, dlgParamNotTunable, dlgParamTunable, dlgParamTunable | dlgParamNotTunable,
                              ~uint32_t{dlgParamTunable}};
    std::vector<ArrayPtr> arrays;
    for (std::size_t i = 0; i < std::size(words); ++i) {
        arrays.push_back(makeRow(dataTypeDouble, {1}));
    }
    setDialog(std::move(arrays), std::vector<uint32_t>(std::begin(words), std::end(words)));
    declare(static_cast<int32_t>(std::size(words)));
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(words)); ++i) {
        // A null name is accepted and reaches the record as null.
        regDlgParamAsRunTimeParam(&S, nullptr, i, i);
        ASSERT_NE(registry.record(i), nullptr);
        EXPECT_EQ(registry.record(i)->notTunable, (words[i] & dlgParamTunable) != 0 ? 0u : 1u) << words[i];
        EXPECT_EQ(registry.record(i)->name, nullptr);
    }
}

TEST_F(RegisterTest, EmptyArrayRegistersWithNullData)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeArray(dataTypeDouble, {1, 0}, {}));
    setDialog(std::move(arrays));
    declare(1);
    // Making the array went through the allocator too, so the count starts afresh here. Zero
    // afterwards means that neither the data nor the copied name took a block from the host
    // allocator.
    mxRuntimeResetCounters();
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    EXPECT_EQ(S.errorStatus, nullptr);
    ASSERT_NE(registry.record(0), nullptr);
    EXPECT_EQ(registry.record(0)->data, nullptr);
    EXPECT_EQ(mxRuntimeLedger().allocations, 0);
    // The count comes from the dimensions, 1 * 0, and does not need the null data.
    EXPECT_EQ(getRunTimeParamNumElements(&S, 0), 0);
}

TEST_F(RegisterTest, RegistrationFailuresReleaseTheBufferAndLeaveTheSlot)
{
    struct Case {
        const char* what;
        int32_t slot;
        bool refuse;
        bool noService;
        const char* pending;
        const char* message;
    };
    const char* earlier = "earlier";
    // The last row is a registration that would succeed by itself, so only the earlier message can
    // stop it, and that message must stay.
    const Case cases[] = {
        {"negative index", -1, false, false, nullptr, kIndexNegative},
        {"index past the slots", 3, false, false, nullptr, kIndexExceeds},
        {"host refuses the record", 1, true, false, nullptr, kRegistrationFailed},
        {"no registry service", 1, false, true, nullptr, kRegistrationFailed},
        {"message pending", 1, false, false, earlier, earlier},
    };
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeRow(dataTypeDouble, {1, 2}, {3, 4}));
    setDialog(std::move(arrays));
    declare(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S.errorStatus = c.pending;
        // Set anew in each round because it reads the current case by reference.
        context.refuse = [&](std::string_view service) { return c.refuse && service == "runTimeParamFcn"; };
        info.runTimeParamFcn = c.noService ? nullptr : &host::RunTimeParamRegistry::runTimeParamFcn;
        regDlgParamAsRunTimeParam(&S, "NUM", c.slot, 0);
        EXPECT_STREQ(S.errorStatus, c.message);
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(registry.record(i), nullptr);
        }
        // No slot is filled, so the records hold nothing and each block made on the way to the
        // failure must be gone.
        EXPECT_TRUE(onlyRecordsHoldMemory());
    }
    // The hook refers to a case that has ended, and the host service may still be null, so both
    // are restored before TearDown.
    context.refuse = nullptr;
    info.runTimeParamFcn = &host::RunTimeParamRegistry::runTimeParamFcn;
    S.errorStatus = nullptr;
}

TEST_F(RegisterTest, AFailedFirstRegistrationStopsTheOthersWithoutFurtherMessages)
{
    std::vector<ArrayPtr> arrays;
    for (int i = 0; i < 3; ++i) {
        arrays.push_back(makeRow(dataTypeDouble, {1, 2}));
    }
    setDialog(std::move(arrays));
    declare(3);
    int calls = 0;
    // Counts the calls to the registration service and refuses only the first. declare ran before
    // the hook was set and is not counted. A second registration would have been accepted, so the
    // empty slots show that none was tried.
    context.refuse = [&](std::string_view service) { return service == "runTimeParamFcn" && calls++ == 0; };
    registerAll();
    EXPECT_STREQ(S.errorStatus, kRegistrationFailed);
    EXPECT_EQ(calls, 1);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(registry.record(i), nullptr);
    }
    EXPECT_TRUE(onlyRecordsHoldMemory());
    S.errorStatus = nullptr;
}

TEST_F(RegisterTest, RegistrationRefusedAtEachAllocationLeavesNothing)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeRow(dataTypeInt32, {1, 2, 3}, {4, 5, 6}));
    setDialog(std::move(arrays));
    declare(1);
    // The first run has its only host allocation, the data buffer, refused; the second completes,
    // so the count is 1. That second run filled the slot checked below.
    EXPECT_EQ(refuseEachAllocation([&] { regDlgParamAsRunTimeParam(&S, "NUM", 0, 0); }, kAllocFailed), 1);
    ASSERT_NE(registry.record(0), nullptr);
    // Three complex int32 elements take 3 * 2 * 4 = 24 bytes.
    EXPECT_EQ(dataOf(0, 24), flatBytes(dataTypeInt32, std::vector<double>{1, 2, 3}, std::vector<double>{4, 5, 6}));
}

TEST_F(RegisterTest, TheHostKeepsTheRegisteredShapeWhenTheDialogArrayIsReplaced)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeArray(dataTypeDouble, {1, 3}, {1, 2, 3}));
    setDialog(std::move(arrays));
    declare(1);
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    // Same element count but another shape and another number of dimensions. The refresh accepts
    // it, since it compares counts and not shapes.
    replaceDialog(0, makeArray(dataTypeDouble, {3, 1, 1}, {4, 5, 6}));
    const ParamRec* rec = registry.record(0);
    ASSERT_EQ(rec->numDims, 2);
    EXPECT_EQ(rec->dims[0], 1);
    EXPECT_EQ(rec->dims[1], 3);
    updateDlgParamAsRunTimeParam(&S, 0);
    EXPECT_EQ(S.errorStatus, nullptr);
    // rec was fetched before the refresh and is still the live record: a refresh changes the
    // record in place.
    EXPECT_EQ(rec->numDims, 2);
    EXPECT_EQ(dataOf(0, 24), flatBytes(dataTypeDouble, std::vector<double>{4, 5, 6}));
}

struct TuneCase {
    const char* what;
    Dialog registered;
    Dialog tuned;
    const char* message;        // null: the refresh succeeds
    std::vector<double> re, im; // the buffer afterwards, in the registered type
};

// The int16 row rounds 1.5 to 2 and -2.5 to -3, and holds 40000 at 32767. The uint8 row turns 300
// into 255, 2.5 into 3, -1 into 0 and 0.4 into 0. Real values put into a complex parameter set its
// imaginary parts to 0. For the empty pair both counts are 0, so the refresh is accepted, and the
// record, whose data was null, then holds one zero element. Refused rows list the registered
// values again.
const TuneCase kTuneCases[] = {
    {"real with real", {dataTypeDouble, {1, 3}, {1, 2, 3}, {}}, {dataTypeDouble, {1, 3}, {4, 5, 6}, {}}, nullptr,
     {4, 5, 6}, {}},
    {"complex with real [5 6]", {dataTypeDouble, {1, 2}, {1, 3}, {2, 4}}, {dataTypeDouble, {1, 2}, {5, 6}, {}},
     nullptr, {5, 6}, {0, 0}},
    {"complex with complex", {dataTypeDouble, {1, 2}, {1, 3}, {2, 4}}, {dataTypeDouble, {2, 1}, {7, 9}, {8, 10}},
     nullptr, {7, 9}, {8, 10}},
    {"int16 with double, rounded and saturated", {dataTypeInt16, {1, 3}, {1, 2, 3}, {}},
     {dataTypeDouble, {1, 3}, {1.5, -2.5, 40000}, {}}, nullptr, {2, -3, 32767}, {}},
    {"complex single with real int8", {dataTypeSingle, {1, 1}, {1}, {1}}, {dataTypeInt8, {1, 1}, {-7}, {}}, nullptr,
     {-7}, {0}},
    {"complex uint8 with complex double", {dataTypeUint8, {1, 2}, {1, 3}, {2, 4}},
     {dataTypeDouble, {1, 2}, {300, 2.5}, {-1, 0.4}}, nullptr, {255, 3}, {0, 0}},
    {"registered empty, tuned empty: one zero element", {dataTypeDouble, {1, 0}, {}, {}},
     {dataTypeDouble, {0, 0}, {}, {}}, nullptr, {0}, {}},
    {"real with complex", {dataTypeDouble, {1, 2}, {1, 2}, {}}, {dataTypeDouble, {1, 2}, {1, 2}, {1, 2}},
     kRealWithComplex, {1, 2}, {}},
    {"real with fewer elements", {dataTypeDouble, {1, 3}, {1, 2, 3}, {}}, {dataTypeDouble, {1, 2}, {1, 2}, {}},
     kElementCountChanged, {1, 2, 3}, {}},
    {"complex with more real elements", {dataTypeDouble, {1, 2}, {1, 2}, {3, 4}},
     {dataTypeDouble, {1, 3}, {5, 6, 7}, {}}, kElementCountChanged, {1, 2}, {3, 4}},
    {"complex with more complex elements", {dataTypeInt8, {1, 2}, {1, 2}, {3, 4}},
     {dataTypeInt8, {1, 3}, {5, 6, 7}, {1, 1, 1}}, kElementCountChanged, {1, 2}, {3, 4}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TuneCase. It makes a failure show the row's description as the parameter value.
void PrintTo(const TuneCase& c, std::ostream* os) { *os << c.what; }

// Each case is a life of its own: register, tune through the dialog parameter, terminate.
class TuneTest : public RegisterTest, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(TuneTest, RefreshKeepsTypeShapeAndComplexityAndRefusesWhatDoesNotFit)
{
    const TuneCase& c = GetParam();
    const Dialog& r = c.registered;
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeArray(r.type, r.dims, r.re, r.im));
    setDialog(std::move(arrays));
    declare(1);
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    ASSERT_EQ(S.errorStatus, nullptr);
    const ParamRec* rec = registry.record(0);
    // A copy from before the tuning, to compare with rec, which points at the record that the
    // refresh changes.
    const ParamRec registered = *rec;

    const Dialog& t = c.tuned;
    // Destroys the array that was registered, so the record's data must be a copy of its own.
    replaceDialog(0, makeArray(t.type, t.dims, t.re, t.im));
    updateDlgParamAsRunTimeParam(&S, 0);

    if (c.message == nullptr) {
        EXPECT_EQ(S.errorStatus, nullptr);
    } else {
        EXPECT_STREQ(S.errorStatus, c.message);
        // A refused refresh must leave the very same buffer. After a successful one the pointer is
        // not compared, because the values may arrive in a new buffer.
        EXPECT_EQ(rec->data, registered.data);
    }
    // Built in the registered type, not the tuned one: the refresh converts the new values to it.
    const Bytes expected = flatBytes(r.type, c.re, c.im);
    EXPECT_EQ(dataOf(0, expected.size()), expected);
    EXPECT_EQ(rec->name, registered.name);
    EXPECT_EQ(rec->numDims, registered.numDims);
    EXPECT_EQ(rec->dims, registered.dims);
    EXPECT_EQ(rec->dataTypeId, registered.dataTypeId);
    EXPECT_EQ(rec->isComplex, registered.isComplex);
    EXPECT_TRUE(onlyRecordsHoldMemory());
    S.errorStatus = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, TuneTest, ::testing::ValuesIn(kTuneCases));

TEST_F(RegisterTest, ComplexRefillWithoutAZeroServiceWritesAllZeroImaginaryParts)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeRow(dataTypeInt16, {1, 2}, {-3, 4}));
    setDialog(std::move(arrays));
    declare(1);
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    // Taken away after registration, so only the refill runs without it.
    S.getDataTypeZeroFcn = nullptr;
    replaceDialog(0, makeRow(dataTypeDouble, {5, 6}));
    updateDlgParamAsRunTimeParam(&S, 0);
    EXPECT_EQ(S.errorStatus, nullptr);
    // Two complex int16 elements take 8 bytes and read 5 0 6 0: the old imaginary parts -3 and 4
    // must be overwritten.
    EXPECT_EQ(dataOf(0, 8), flatBytes(dataTypeInt16, std::vector<double>{5, 6}, std::vector<double>{0, 0}));
}

TEST_F(RegisterTest, RefreshOfAParameterNotBasedOnExactlyOneDialogParameterIsRefused)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeRow(dataTypeDouble, {1, 2}));
    arrays.push_back(makeRow(dataTypeDouble, {3, 4}));
    setDialog(std::move(arrays));
    declare(2);
    int32_t indices[2] = {0, 1};
    for (const int32_t count : {0, 2}) {
        SCOPED_TRACE(count);
        // Puts the count of 0 in slot 0 and the count of 2 in slot 1, so each record gets an
        // unused slot.
        const int32_t slot = count / 2;
        // Called directly because regDlgParamAsRunTimeParam names exactly one dialog index. The
        // copied buffer passes to the record, and mdlTerminate releases it.
        setRunTimeParamInfo(&S, "NUM", slot, count, indices, dialog(0), copyMxArrayData(&S, dialog(0)),
                            dataTypeDouble, 0);
        ASSERT_EQ(S.errorStatus, nullptr);
        const void* data = registry.record(slot)->data;
        updateDlgParamAsRunTimeParam(&S, slot);
        // A record with no dialog index gets the same message as one with two.
        EXPECT_STREQ(S.errorStatus, kMultipleDlgParams);
        EXPECT_EQ(registry.record(slot)->data, data);
        S.errorStatus = nullptr;
    }
}

TEST_F(RegisterTest, RefreshStopsAtABadIndexAPendingMessageOrAnUnregisteredSlot)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeRow(dataTypeDouble, {1, 2}));
    setDialog(std::move(arrays));
    declare(3);
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    const Bytes before = dataOf(0, 16);
    // The dialog now says 7 8 while the buffer holds 1 2, so a refresh that went ahead by mistake
    // would change the bytes.
    replaceDialog(0, makeRow(dataTypeDouble, {7, 8}));
    const char* earlier = "earlier";
    struct Case {
        const char* what;
        int32_t index;
        const char* pending;
        const char* message;
    };
    const Case cases[] = {
        {"negative index", -1, nullptr, kIndexNegative},
        {"index past the slots", 3, nullptr, kIndexExceeds},
        {"message pending", 0, earlier, earlier},
        {"slot never registered", 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Runs each case through both entry points; updateRunTimeParamData is given the array
        // directly, without the dialog lookup.
        for (const bool direct : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (direct ? ", updateRunTimeParamData" : ""));
            S.errorStatus = c.pending;
            if (direct) {
                updateRunTimeParamData(&S, c.index, dialog(0));
            } else {
                updateDlgParamAsRunTimeParam(&S, c.index);
            }
            EXPECT_EQ(S.errorStatus == nullptr, c.message == nullptr);
            if (c.message != nullptr) {
                EXPECT_STREQ(S.errorStatus, c.message);
            }
            EXPECT_EQ(dataOf(0, 16), before);
            // A refresh must not fill a slot that was never registered.
            EXPECT_EQ(registry.record(1), nullptr);
        }
    }
    S.errorStatus = nullptr;
}

TEST_F(RegisterTest, FailedConversionLeavesNullDataWhenReplacingAndTheBufferWhenRefilling)
{
    std::vector<ArrayPtr> arrays;
    // The two parameters take different paths when given real values: the real one gets its buffer
    // replaced, the complex one has its existing buffer refilled.
    arrays.push_back(makeRow(dataTypeInt16, {1, 2}));
    arrays.push_back(makeRow(dataTypeInt16, {1, 2}, {3, 4}));
    setDialog(std::move(arrays));
    declare(2);
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    regDlgParamAsRunTimeParam(&S, "DEN", 1, 1);
    const Bytes refillBefore = dataOf(1, 8);
    info.dataTypeAccess = nullptr;  // no converter from double to int16

    replaceDialog(0, makeRow(dataTypeDouble, {5, 6}));
    updateDlgParamAsRunTimeParam(&S, 0);
    EXPECT_STREQ(S.errorStatus, kNoConverter);
    // Replacing gives up the old buffer even when the conversion fails. The record is left with
    // null, so it does not point at a released block.
    EXPECT_EQ(registry.record(0)->data, nullptr);

    S.errorStatus = nullptr;
    replaceDialog(1, makeRow(dataTypeDouble, {5, 6}));
    updateDlgParamAsRunTimeParam(&S, 1);
    EXPECT_STREQ(S.errorStatus, kNoConverter);
    // The refill writes nothing until the conversion has succeeded, so both the real and the
    // imaginary parts keep their values.
    EXPECT_EQ(dataOf(1, 8), refillBefore);
    EXPECT_TRUE(onlyRecordsHoldMemory());

    // A complex parameter whose buffer a failed replacement took away: a later refill with real
    // values has nowhere to write and is refused.
    S.errorStatus = nullptr;
    replaceDialog(1, makeRow(dataTypeDouble, {5, 6}, {7, 8}));
    updateDlgParamAsRunTimeParam(&S, 1);
    EXPECT_STREQ(S.errorStatus, kNoConverter);
    ASSERT_EQ(registry.record(1)->data, nullptr);
    S.errorStatus = nullptr;
    // The converter is back, so the missing buffer is the only thing left that can stop the
    // refresh.
    info.dataTypeAccess = host::dataTypeAccess();
    replaceDialog(1, makeRow(dataTypeDouble, {5, 6}));
    updateDlgParamAsRunTimeParam(&S, 1);
    EXPECT_STREQ(S.errorStatus, kNoBuffer);
    EXPECT_EQ(registry.record(1)->data, nullptr);
    EXPECT_TRUE(onlyRecordsHoldMemory());
    S.errorStatus = nullptr;
}

// allocations is the number of host allocations a complete refresh makes, which is also the number
// of refused runs.
struct RefusedRefreshCase {
    const char* what;
    Dialog registered;
    Dialog tuned;
    int allocations;
    std::vector<double> re, im;  // the buffer once the refresh completes
};

void PrintTo(const RefusedRefreshCase& c, std::ostream* os) { *os << c.what; }

// The complex conversion takes one block for each plane and one for the paired result, so 3. The
// refill takes a single block for the converted real values and writes them into the buffer the
// record already has.
const RefusedRefreshCase kRefusedRefreshCases[] = {
    {"replace, same type", {dataTypeDouble, {1, 2}, {1, 2}, {}}, {dataTypeDouble, {1, 2}, {3, 4}, {}}, 1, {3, 4}, {}},
    {"replace, converted", {dataTypeInt8, {1, 2}, {1, 2}, {}}, {dataTypeDouble, {1, 2}, {3, 4}, {}}, 1, {3, 4}, {}},
    {"replace, complex converted: two planes and the result", {dataTypeInt8, {1, 2}, {1, 2}, {5, 6}},
     {dataTypeDouble, {1, 2}, {3, 4}, {7, 8}}, 3, {3, 4}, {7, 8}},
    {"refill, converted", {dataTypeInt8, {1, 2}, {1, 2}, {5, 6}}, {dataTypeDouble, {1, 2}, {3, 4}, {}}, 1, {3, 4},
     {0, 0}},
};

class RefusedRefreshTest : public RegisterTest, public ::testing::WithParamInterface<RefusedRefreshCase> {};

TEST_P(RefusedRefreshTest, RefreshRefusedAtEachAllocationLeavesOnlyTheRecordsBuffers)
{
    const RefusedRefreshCase& c = GetParam();
    const Dialog& r = c.registered;
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeArray(r.type, r.dims, r.re, r.im));
    setDialog(std::move(arrays));
    declare(1);
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    replaceDialog(0, makeArray(c.tuned.type, c.tuned.dims, c.tuned.re, c.tuned.im));
    // All runs work on one record, so each starts from what the refused run before it left. In the
    // refill row the buffer has to survive the refusal, or the next run would report kNoBuffer in
    // place of its own outcome.
    EXPECT_EQ(refuseEachAllocation([&] { updateDlgParamAsRunTimeParam(&S, 0); }, kAllocFailed), c.allocations);
    const Bytes expected = flatBytes(r.type, c.re, c.im);
    EXPECT_EQ(dataOf(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRefreshTest, ::testing::ValuesIn(kRefusedRefreshCases));

TEST_F(RegisterTest, TerminateReleasesRegisteredSlotsAndSkipsTheOthers)
{
    std::vector<ArrayPtr> arrays;
    for (int i = 0; i < 3; ++i) {
        arrays.push_back(makeRow(dataTypeDouble, {1, 2}));
    }
    setDialog(std::move(arrays));
    declare(3);
    // Slots 0 and 2 are filled and slot 1 stays empty, so the release has to step over a null slot
    // and go on to the one after it.
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    regDlgParamAsRunTimeParam(&S, "IC", 2, 2);
    ASSERT_EQ(registry.record(1), nullptr);
    // One data buffer for each of the two records; the copied names are not in this ledger.
    EXPECT_EQ(mxRuntimeLedger().liveBlocks - startLedger().liveBlocks, 2);
    terminate();
    // Checked right after the release, not left to TearDown, whose own terminate call then does
    // nothing.
    EXPECT_EQ(mxRuntimeLedger().liveBlocks, startLedger().liveBlocks);
    EXPECT_EQ(mxRuntimeLedger().liveBytes, startLedger().liveBytes);
}

TEST_F(RegisterTest, TerminateWithoutSlotsDoesNothing)
{
    // This first release runs before any slot was declared, with the slot array still null.
    terminate();
    declare(0);
    // Called directly because terminate() acts only once. This time a slot count of 0 has been
    // declared.
    mdlTerminate(&S);
    EXPECT_EQ(S.errorStatus, nullptr);
}

TEST_F(RegisterTest, TerminateTwiceReleasesEachBufferOnce)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeRow(dataTypeDouble, {1, 2}));
    arrays.push_back(makeRow(dataTypeDouble, {1}));
    arrays.push_back(makeRow(dataTypeDouble, {0}));
    setDialog(std::move(arrays));
    declare(3);
    registerAll();
    ASSERT_EQ(S.errorStatus, nullptr);
    // The direct calls bypass the flag in terminate(), so mdlTerminate runs three times on the
    // same records.
    mdlTerminate(&S);
    mdlTerminate(&S);
    terminate();
    EXPECT_EQ(mxRuntimeLedger().liveBlocks, startLedger().liveBlocks);
    for (int32_t i = 0; i < 3; ++i) {
        // The release sets both pointers in the host's record to null, and so a later pass finds
        // nothing left to release.
        EXPECT_EQ(registry.record(i)->data, nullptr);
        EXPECT_EQ(registry.record(i)->name, nullptr);
    }
}

// Dialog indices the record does not carry, whether the block asks for them or the host's copy
// of a record names them, are refused with a message instead of being followed.
TEST_F(RegisterTest, DialogIndicesOutsideTheRecordAreRefused)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeRow(dataTypeDouble, {1, 2}));
    setDialog(std::move(arrays));
    declare(3);
    // S carries a single dialog parameter, so index 1 is the first one outside. The slot itself is
    // valid and must stay empty.
    regDlgParamAsRunTimeParam(&S, "DEN", 1, 1);
    EXPECT_STREQ(S.errorStatus, msgDialogParamsMissing);
    EXPECT_EQ(registry.record(1), nullptr);

    S.errorStatus = nullptr;
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    ASSERT_EQ(S.errorStatus, nullptr);
    // One past the single dialog parameter, one below the first, and one far outside.
    for (int32_t bad : {1, -1, 1 << 30}) {
        SCOPED_TRACE(bad);
        // Changes the host's copy, which is where the refresh reads the dialog index.
        registry.record(0)->dlgParamIndices[0] = bad;
        updateDlgParamAsRunTimeParam(&S, 0);
        EXPECT_STREQ(S.errorStatus, msgDialogParamsMissing);
        S.errorStatus = nullptr;
    }
    EXPECT_TRUE(onlyRecordsHoldMemory());
}

TEST_F(RegisterTest, AbsentAttributeWordsMarkNothingTunable)
{
    std::vector<ArrayPtr> arrays;
    arrays.push_back(makeRow(dataTypeDouble, {1, 2}));
    setDialog(std::move(arrays));
    // setDialog fills in the attribute words, so they have to be removed after it.
    S.dlgParamAttribs = nullptr;
    declare(1);
    regDlgParamAsRunTimeParam(&S, "NUM", 0, 0);
    ASSERT_EQ(S.errorStatus, nullptr);
    // A parameter without an attribute word is treated like one whose word is 0: the tunable bit
    // is missing, so it counts as not tunable.
    EXPECT_EQ(registry.record(0)->notTunable, 1u);
}

}  // namespace
}  // namespace ombreluxa::test
