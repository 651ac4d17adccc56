// One block instance through its whole life in the stand-in host: work widths and
// complexities, start-up refusals, initial conditions in DelayBuf, tuning, re-initialisation,
// in-place signals and the host services of the set-up refusing.
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "standin/host/rtp/registry.h"
#include "standin/host/simulation.h"
#include "tests/host/fixture.h"

namespace ombreluxa::host::testing {
namespace {

using Maker = MxArray (*)();
using cd = std::complex<double>;

// An empty row serves two purposes in the tables: as IC it asks for zero states, and as NUM or DEN
// it is the empty vector that tuning refuses.
MxArray none() { return makeRealRow({}); }

// Sample-based signals treat each element as its own channel, so {3, 4} gives 12 channels. The
// period of 1.0 makes them discrete; a test that needs another period changes it on the returned
// copy.
DrivingSignal sampleBased(std::vector<int32_t> dims, bool complex = false)
{
    return DrivingSignal{std::move(dims), false, complex, 1.0};
}

// In a frame-based matrix the columns are the channels and the rows are successive samples, so
// {64, 4} is 4 channels of 64 samples. A one-dimensional frame signal counts as one row: {5} is
// expected to give 5 channels.
DrivingSignal frameBased(std::vector<int32_t> dims, bool complex = false)
{
    return DrivingSignal{std::move(dims), true, complex, 1.0};
}

// Distinct consecutive values make a misplaced element visible: ramp(4) is 1, 2, 3, 4, and ramp(4,
// 10.0) is 10, 11, 12, 13.
std::vector<double> ramp(std::size_t n, double from = 1.0)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = from + static_cast<double>(i);
    return v;
}

// Compares representations, not values: 0.0 and -0.0 differ here although == calls them equal, and
// two NaNs with the same bits match. Tests that demand exactly the same arithmetic use this
// instead of a tolerance.
bool sameBits(std::span<const double> a, std::span<const double> b)
{
    // The sizes are compared first, because memcmp reads a.size_bytes() bytes from both spans and
    // would run past a shorter b.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// ---------------------------------------------------------------------------------------------
// Work vector width and complexity, port complexities and the registered parameters.

struct WidthCase {
    // CaseName turns this into the test's name, so it has to be unique within its table and made
    // of letters, digits and underscores, as GoogleTest requires.
    const char* name;
    DrivingSignal signal;
    Maker num;
    Maker den;
    // Counted in elements, where a complex element counts once: channels x max(length of NUM,
    // length of DEN).
    int32_t width;
    // Expected for DelayBuf and for the output alike; true as soon as the input, NUM or DEN is
    // complex.
    bool complex;
};

// Widths follow channels x max(length of NUM, length of DEN). Frame64x4 has 4 channels and a DEN
// of 5, giving 20; the 64 rows do not enter. Frame1x8 has 8 channels and two coefficients, giving
// 16. SampleMatrix3x4 has single coefficients and still needs 12, since a channel without states
// keeps its zero slot.
const WidthCase widthCases[] = {
    {"SampleScalar", sampleBased({1, 1}), [] { return makeRealRow({1, 2, 3}); }, [] { return makeRealRow({1, 2}); }, 3, false},
    {"Frame64x4", frameBased({64, 4}), [] { return makeRealRow({1, 2}); }, [] { return makeRealRow({1, 2, 3, 4, 5}); }, 20, false},
    {"SampleMatrix3x4", sampleBased({3, 4}), [] { return makeRealRow({1}); }, [] { return makeRealRow({1}); }, 12, false},
    {"Frame64x1", frameBased({64, 1}), [] { return makeRealRow({1, 2, 3}); }, [] { return makeRealRow({1, 2}); }, 3, false},
    {"Frame1x8", frameBased({1, 8}), [] { return makeRealRow({1, 2}); }, [] { return makeRealRow({1, 2}); }, 16, false},
    {"Frame1x1", frameBased({1, 1}), [] { return makeRealRow({1, 2}); }, [] { return makeRealRow({1}); }, 2, false},
    {"FrameVector1D", frameBased({5}), [] { return makeRealRow({1, 2}); }, [] { return makeRealRow({1}); }, 10, false},
    {"SampleRow", sampleBased({1, 3}), [] { return makeRealRow({1, 2}); }, [] { return makeRealRow({1, 2, 3}); }, 9, false},
    {"RealInputComplexDen", sampleBased({1, 2}), [] { return makeRealRow({1, 2}); },
     [] { return makeComplexRow({cd(1, 0), cd(0, 1)}); }, 4, true},
    {"RealInputComplexNum", sampleBased({1, 1}), [] { return makeComplexRow({cd(1, 1)}); }, [] { return makeRealRow({1, 2}); }, 2, true},
    {"ComplexInputRealCoeffs", frameBased({4, 2}, true), [] { return makeRealRow({1, 2, 3}); },
     [] { return makeRealRow({1, 2}); }, 6, true},
    {"ComplexEverything", sampleBased({1, 1}, true), [] { return makeComplexRow({cd(1, 1)}); },
     [] { return makeComplexRow({cd(1, 1)}); }, 1, true},
};

// Width 0: no channel, a DelayBuf of no slots.
const WidthCase emptyWidthCases[] = {
    {"SampleEmptyRow", sampleBased({1, 0}), [] { return makeRealRow({1, 2}); }, [] { return makeRealRow({1, 2}); }, 0, false},
    {"SampleEmpty1D", sampleBased({0}, true), [] { return makeRealRow({1, 2}); }, [] { return makeRealRow({1}); }, 0, true},
    {"FrameRowsByZero", frameBased({4, 0}), [] { return makeRealRow({1, 2, 3}); }, [] { return makeRealRow({1, 2}); }, 0, false},
    {"FrameZeroByZero", frameBased({0, 0}), [] { return makeRealRow({1, 2, 3}); }, [] { return makeRealRow({1, 2}); }, 0, false},
};

// Instantiated with both the ordinary and the empty table, so the same expectations cover inputs
// that have no channel.
class WorkWidths : public HostParamTest<WidthCase> {};

// Only set-up is run, so this checks what the block declares before any state is filled or any
// sample is filtered.
TEST_P(WorkWidths, DeclaresDelayBufAndRegistersTheParameters)
{
    const WidthCase& c = GetParam();
    Simulation sim(module(), c.signal, c.num(), c.den(), none());
    sim.setUp();
    EXPECT_EQ(sim.delayBufWidth(), c.width);
    EXPECT_EQ(sim.delayBufComplex(), c.complex);
    // The span counts doubles while the width counts elements: RealInputComplexDen has width 4 and
    // therefore 8 doubles, a real and an imaginary part per slot.
    EXPECT_EQ(sim.delayBuf().size(), static_cast<std::size_t>(c.width) * (c.complex ? 2 : 1));
    const DWork& d = sim.record().sim()->dWork[0];
    EXPECT_STREQ(d.name, "DelayBuf");
    EXPECT_EQ(d.usedAs, 1);

    // The input port follows the driving signal alone; complex coefficients make the output
    // complex but leave a real input real.
    EXPECT_EQ(sim.inputComplexity(), c.signal.complex ? 1 : 0);
    EXPECT_EQ(sim.outputComplexity(), c.complex ? 1 : 0) << "the output is complex when anything is";

    const RunTimeParamRegistry& rtp = sim.record().registry();
    // A fatal assertion, because the loop below asks for records 0 to 2.
    ASSERT_EQ(rtp.count(), 3);
    const char* names[] = {"NUM", "DEN", "IC"};
    for (int32_t i = 0; i < 3; ++i) {
        const ParamRec* rec = rtp.record(i);
        ASSERT_NE(rec, nullptr) << names[i];
        EXPECT_STREQ(rec->name, names[i]);
        // IC is marked as not tunable, since it matters when the states are initialised; NUM and
        // DEN may change while the simulation runs.
        EXPECT_EQ(rec->notTunable, i == 2 ? 1u : 0u);
        ASSERT_EQ(rec->numDlgParamIndices, 1);
        // Run-time parameter i is built from dialog parameter i alone, so the order NUM, DEN, IC
        // is the same in both lists. Other tests rely on it when they address the dialog by index.
        EXPECT_EQ(rec->dlgParamIndices[0], i);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WorkWidths, ::testing::ValuesIn(widthCases),
                         CaseName());
// The second instantiation has its own prefix, which keeps its test names apart from those of
// Table.
INSTANTIATE_TEST_SUITE_P(Empty, WorkWidths, ::testing::ValuesIn(emptyWidthCases), CaseName());

// An input of width 0 sets up, starts and runs with nothing read or written and no message:
// the signals hold no element, the guard zones around them stay as the host wrote them.
class EmptyInput : public HostParamTest<WidthCase> {};

TEST_P(EmptyInput, RunsWithNothingToFilter)
{
    const WidthCase& c = GetParam();
    // A one-element IC is accepted at any channel count, including zero, so start-up gets past the
    // length check with nothing to fill.
    Simulation sim(module(), c.signal, c.num(), c.den(), makeRealRow({0.5}));
    sim.start();
    for (int s = 0; s < 3; ++s) EXPECT_TRUE(sim.step({}).empty());
    // Tuning with equal coefficients exercises the refresh of the run-time parameters while no
    // channel exists; the step after it shows that the simulation still runs.
    sim.tune(c.num(), c.den());
    EXPECT_TRUE(sim.step({}).empty());
    EXPECT_TRUE(sim.record().guardsIntact());
    sim.terminate();
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyInput, ::testing::ValuesIn(emptyWidthCases), CaseName());

TEST_F(HostTest, InheritedSampleTimeTakesTheSignalsPeriod)
{
    DrivingSignal s = sampleBased({1, 1});
    // A period different from the helper's 1.0, so that a sample time fixed by the block could not
    // pass for an inherited one.
    s.period = 0.25;
    Simulation sim(module(), s, makeRealRow({1}), makeRealRow({1}), none());
    sim.setUp();
    EXPECT_EQ(sim.sampleTime(), 0.25);
    EXPECT_EQ(sim.record().sim()->offsetTimes[0], 1.0);
}

// ---------------------------------------------------------------------------------------------
// Start-up refusals, with their exact messages, and the lengths of IC that pass.

constexpr const char* continuous = "Input to block must have a discrete sample time";
// Raised when the element count of IC is none of 0, 1, m and channels x m, with m = max(length of
// NUM, length of DEN) - 1.
constexpr const char* icDims = "Initial condition vector has incorrect dimensions";
// The line break is part of the message, and the tests compare the whole text.
constexpr const char* icComplex =
    "Use real initial conditions when the data and filter coefficients are both real.\n"
    "If you really want to use complex initial conditions, make either the data or the coefficients complex";

// Together with den2 this gives m = max(3, 2) - 1 = 2 states per channel; den2 used for both NUM
// and DEN gives m = 1.
MxArray num3() { return makeRealRow({1, 2, 3}); }
MxArray den2() { return makeRealRow({1, 0.5}); }
// It takes a length, so it does not fit Maker itself; the tables wrap it in lambdas without
// captures, which convert to the plain function pointer.
MxArray icOf(std::size_t n) { return makeRealRow(ramp(n)); }

struct StartCase {
    const char* name;
    DrivingSignal signal;
    Maker num;
    Maker den;
    Maker ic;
    int32_t code;         // of the refusing call
    // This field, not the code, decides which outcome is expected: NumInt32 is a refusal whose
    // code is 0.
    const char* message;  // null: start succeeds
};

// A period of 0.0 is what makes the signal continuous; the three channels match the other m = 2
// cases.
DrivingSignal continuousSignal()
{
    DrivingSignal s = sampleBased({1, 3});
    s.period = 0.0;
    return s;
}

// With m = 2 and three channels IC may hold 0, 1, 2 or 6 elements. ContinuousBeforeIc breaks two
// rules at once, a continuous signal and an IC of 3, and so fixes the order of the checks: the
// sample time is reported first. M2Ic6AsMatrix shows that the element count matters and not the
// shape. With m = 0 a single element still passes, as a scalar, although there is no state to
// receive it.
const StartCase startCases[] = {
    // m = 2, three channels
    {"ContinuousBeforeIc", continuousSignal(), num3, den2, [] { return icOf(3); }, 117, continuous},
    {"ContinuousGoodIc", continuousSignal(), num3, den2, none, 117, continuous},
    {"M2Ic0", sampleBased({1, 3}), num3, den2, none, 0, nullptr},
    {"M2Ic1", sampleBased({1, 3}), num3, den2, [] { return icOf(1); }, 0, nullptr},
    {"M2Ic2", sampleBased({1, 3}), num3, den2, [] { return icOf(2); }, 0, nullptr},
    {"M2Ic6", sampleBased({1, 3}), num3, den2, [] { return icOf(6); }, 0, nullptr},
    {"M2Ic6AsMatrix", sampleBased({1, 3}), num3, den2, [] { return makeReal(2, 3, ramp(6)); }, 0, nullptr},
    {"M2Ic3", sampleBased({1, 3}), num3, den2, [] { return icOf(3); }, 117, icDims},
    {"M2Ic7", sampleBased({1, 3}), num3, den2, [] { return icOf(7); }, 117, icDims},
    // m = 1, four channels
    {"M1Ic0", sampleBased({4}), den2, den2, none, 0, nullptr},
    {"M1Ic1", sampleBased({4}), den2, den2, [] { return icOf(1); }, 0, nullptr},
    {"M1Ic4", sampleBased({4}), den2, den2, [] { return icOf(4); }, 0, nullptr},
    {"M1Ic2", sampleBased({4}), den2, den2, [] { return icOf(2); }, 117, icDims},
    // m = 0
    {"M0Ic1", sampleBased({1, 2}), [] { return makeRealRow({3}); }, [] { return makeRealRow({1}); }, [] { return icOf(1); }, 0, nullptr},
    {"M0Ic2", sampleBased({1, 2}), [] { return makeRealRow({3}); }, [] { return makeRealRow({1}); }, [] { return icOf(2); }, 117, icDims},
    // a complex IC needs something else complex
    {"ComplexIcAllReal", sampleBased({1, 1}), den2, den2, [] { return makeComplexRow({cd(1, 1)}); }, 117, icComplex},
    {"ComplexIcComplexInput", sampleBased({1, 1}, true), den2, den2, [] { return makeComplexRow({cd(1, 1)}); }, 0, nullptr},
    {"ComplexIcComplexNum", sampleBased({1, 1}), [] { return makeComplexRow({cd(1, 0), cd(0, 1)}); }, den2,
     [] { return makeComplexRow({cd(1, 1)}); }, 0, nullptr},
    {"ComplexIcComplexDen", sampleBased({1, 1}), den2, [] { return makeComplexRow({cd(1, 0), cd(0, 1)}); },
     [] { return makeComplexRow({cd(1, 1)}); }, 0, nullptr},
    // dialog arrays of another class are refused, never read as doubles
    {"IcInt16", sampleBased({1, 1}), den2, den2, [] { return makeArray({1, 1}, mxINT16_CLASS); }, 117,
     "Initial conditions must be a double-precision array"},
    {"NumInt32", sampleBased({1, 1}), [] { return makeArray({1, 2}, mxINT32_CLASS); }, den2, none, 0,
     "Numerator must be a double-precision array"},
};

class StartUp : public HostParamTest<StartCase> {};

// Both outcomes share one table so that accepted and refused lengths of IC stand side by side. A
// refusal has to arrive as BlockError; a HostError would escape the handler and fail the test.
TEST_P(StartUp, RefusesWithItsMessageOrStarts)
{
    const StartCase& c = GetParam();
    Simulation sim(module(), c.signal, c.num(), c.den(), c.ic());
    if (c.message == nullptr) {
        EXPECT_NO_THROW(sim.start());
        EXPECT_EQ(sim.stage(), Simulation::Stage::running);
        return;
    }
    try {
        sim.start();
        FAIL() << "start-up was not refused";
    } catch (const BlockError& e) {
        EXPECT_EQ(e.code(), c.code);
        EXPECT_STREQ(e.what(), c.message);
    }
    // A refusal during start-up ends the simulation, unlike a refused tuning, which leaves it
    // running.
    EXPECT_EQ(sim.stage(), Simulation::Stage::stopped);
    const double x[3] = {};
    EXPECT_THROW(sim.step(x), HostError) << "a stopped simulation takes no steps";
}

INSTANTIATE_TEST_SUITE_P(Table, StartUp, ::testing::ValuesIn(startCases),
                         CaseName());

// ---------------------------------------------------------------------------------------------
// Initial conditions: DelayBuf after start-up, slot by slot (pairs when complex).

struct IcCase {
    const char* name;
    DrivingSignal signal;
    Maker num;
    Maker den;
    Maker ic;
    // Given in doubles, channel after channel: m states, then one zero slot. In a complex buffer
    // each slot is a real part followed by its imaginary part.
    std::vector<double> delayBuf;
};

// NUM of three elements and DEN of one: m = 2.
MxArray realM2() { return makeRealRow({1, 2, 3}); }
// With a single denominator coefficient the length of NUM alone sets m.
MxArray unitDen() { return makeRealRow({1}); }
MxArray complexM2() { return makeComplexRow({cd(1, 0), cd(0, 1), cd(3, 0)}); }

// A scalar IC fills each state, an IC of m elements is repeated for each channel, and one of
// channels x m is dealt out in order; the last slot of a channel stays zero in all three.
// RealBufferPerStateIc: {1, 2} over two channels becomes 1 2 0 1 2 0. ComplexBufferRealIc: the
// reals 1 to 4 gain zero imaginary parts, so channel one holds 1 0, 2 0, 0 0. ChannelTwoOfFour: m
// = 4, so the second channel begins with 5 at index 5, after the first channel's zero slot.
const IcCase icCases[] = {
    {"ComplexBufferScalarIc", sampleBased({1, 2}, true), realM2, unitDen, [] { return makeComplexRow({cd(2, 3)}); },
     {2, 3, 2, 3, 0, 0, 2, 3, 2, 3, 0, 0}},
    {"ComplexCoefficientsScalarIc", sampleBased({1, 2}), complexM2, unitDen, [] { return makeComplexRow({cd(2, 3)}); },
     {2, 3, 2, 3, 0, 0, 2, 3, 2, 3, 0, 0}},
    {"RealBufferPerStateIc", sampleBased({1, 2}), realM2, unitDen, [] { return makeRealRow({1, 2}); }, {1, 2, 0, 1, 2, 0}},
    {"ComplexBufferPerChannelIc", sampleBased({1, 2}, true), realM2, unitDen,
     [] { return makeComplexRow({cd(1, 5), cd(2, 6), cd(3, 7), cd(4, 8)}); },
     {1, 5, 2, 6, 0, 0, 3, 7, 4, 8, 0, 0}},
    {"ComplexBufferRealIc", sampleBased({1, 2}, true), realM2, unitDen, [] { return makeRealRow({1, 2, 3, 4}); },
     {1, 0, 2, 0, 0, 0, 3, 0, 4, 0, 0, 0}},
    {"RealBufferEmptyIc", sampleBased({1, 2}), realM2, unitDen, none, {0, 0, 0, 0, 0, 0}},
    {"ComplexBufferEmptyIc", sampleBased({1, 2}, true), realM2, unitDen, none, std::vector<double>(12, 0.0)},
    {"M0OnlyZeroSlots", sampleBased({3}), [] { return makeRealRow({3}); }, unitDen, [] { return makeRealRow({5}); }, {0, 0, 0}},
    {"M1ScalarIc", sampleBased({3}), [] { return makeRealRow({1, 1}); }, unitDen, [] { return makeRealRow({7}); },
     {7, 0, 7, 0, 7, 0}},
    {"FrameChannelsPerChannelIc", frameBased({4, 2}), realM2, [] { return makeRealRow({1, 1}); },
     [] { return makeRealRow({1, 2, 3, 4}); }, {1, 2, 0, 3, 4, 0}},
    {"ChannelTwoOfFour", frameBased({64, 4}), [] { return makeRealRow({1, 2}); }, [] { return makeRealRow({1, 2, 3, 4, 5}); },
     [] { return makeRealRow(ramp(16)); },
     {1, 2, 3, 4, 0, 5, 6, 7, 8, 0, 9, 10, 11, 12, 0, 13, 14, 15, 16, 0}},
};

class InitialConditions : public HostParamTest<IcCase> {};

// The whole buffer is compared, zero slots included, because the filter reads that slot as the
// term after the last state.
TEST_P(InitialConditions, FillDelayBuf)
{
    const IcCase& c = GetParam();
    Simulation sim(module(), c.signal, c.num(), c.den(), c.ic());
    sim.start();
    const std::span<const double> d = sim.delayBuf();
    // Vector equality compares values and sizes, so an expected list given in elements instead of
    // doubles fails for a complex buffer.
    EXPECT_EQ(std::vector<double>(d.begin(), d.end()), c.delayBuf);
    EXPECT_TRUE(sim.record().guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, InitialConditions, ::testing::ValuesIn(icCases),
                         CaseName());

// Conditions initialised directly (102 without a start that checked IC), after the host put
// another IC in: one of a length that is neither 0, 1, m nor channels x m is refused with its
// message, one of another class does not match, and DelayBuf keeps what it held.
struct DirectIcCase {
    const char* name;
    Maker ic;
    const char* message;
};

// AnotherClass has three elements, a length that would be accepted for m = 3, so its class is the
// sole reason for the refusal.
const DirectIcCase directIcCases[] = {
    {"TwoWhereThreeAreNeeded", [] { return makeRealRow({1, 2}); }, "Initial condition vector has incorrect dimensions"},
    {"FourWhereSixAreNeeded", [] { return makeRealRow({1, 2, 3, 4}); }, "Initial condition vector has incorrect dimensions"},
    {"OneMoreThanAll", [] { return makeRealRow(ramp(7)); }, "Initial condition vector has incorrect dimensions"},
    {"AnotherClass", [] { return makeArray({1, 3}, mxSINGLE_CLASS, mxREAL); },
     "Filter states or coefficients do not match the block's configuration"},
};

class DirectInitialConditions : public HostParamTest<DirectIcCase> {};

// The method is called on the record directly, so start-up's own check of IC does not see the
// replacement and the refusal has to come from the initialisation itself.
TEST_P(DirectInitialConditions, RefuseWithoutTouchingDelayBuf)
{
    const DirectIcCase& c = GetParam();
    // m = 3 states, two channels: IC takes 0, 1, 3 or 6 elements
    Simulation sim(module(), sampleBased({1, 2}), makeRealRow({1, 0.5, 0.25, 0.125}), makeRealRow({1}),
                   makeRealRow({1, 2, 3}));
    sim.start();
    // One step moves the states away from the initial conditions. Without it, a call that wrongly
    // reloaded the old IC would leave the same bits and go unnoticed.
    sim.step(std::vector<double>{1.0, -1.0});
    const std::vector<double> before(sim.delayBuf().begin(), sim.delayBuf().end());
    // Index 2 is IC. The replaced array is handed back and kept here so that it can return to the
    // dialog at the end.
    MxArray previous = sim.record().replaceDialogParam(2, c.ic());
    // methodCall reports through errorStatus and does not throw here, which is why this test
    // compares the outcome instead of catching a BlockError.
    const CallOutcome outcome = sim.record().methodCall(methodCode::initializeConditions);
    EXPECT_STREQ(outcome.errorStatus, c.message);
    EXPECT_TRUE(sameBits(before, sim.delayBuf()));
    EXPECT_TRUE(sim.record().guardsIntact());
    sim.record().replaceDialogParam(2, std::move(previous));
}

INSTANTIATE_TEST_SUITE_P(Table, DirectInitialConditions, ::testing::ValuesIn(directIcCases), CaseName());

// With m = 2 and two channels the four values of IC give 1 2 0 3 4 0, the contents that the second
// initialisation has to bring back.
TEST_F(HostTest, SecondInitializeConditionsRestoresTheStates)
{
    Simulation sim(module(), frameBased({3, 2}), makeRealRow({1, 0.5, 0.25}), makeRealRow({1, -0.5}),
                   makeRealRow({1, 2, 3, 4}));
    sim.start();
    const std::vector<double> initial(sim.delayBuf().begin(), sim.delayBuf().end());
    const std::vector<double> frame = ramp(6);
    const std::span<const double> y = sim.step(frame);
    // The span from step owns no samples, so they are copied before the next step produces new
    // output.
    const std::vector<double> first(y.begin(), y.end());
    sim.step(frame);
    // Makes sure the states have really moved; otherwise the comparison after re-initialisation
    // would prove nothing.
    ASSERT_FALSE(sameBits(sim.delayBuf(), initial));
    sim.initializeConditions();
    EXPECT_TRUE(sameBits(sim.delayBuf(), initial));
    EXPECT_TRUE(sameBits(sim.step(frame), first)) << "the same input from the same states";
}

// ---------------------------------------------------------------------------------------------
// Tuning. A plain direct-form II transposed reference, one channel at a time, written from
// the equations: y = b0 x + z0; z(k) = (b(k+1) x + z(k+1)) - a(k+1) y, each term present only
// where its coefficient exists.

struct Reference {
    // Declaration order matters: b and a are initialised before z, whose size is computed from
    // them and not from the moved-from arguments. The states start at zero, so the reference
    // matches a block started with an empty IC.
    std::vector<double> b, a, z;  // z holds m states and the zero slot

    Reference(std::vector<double> num, std::vector<double> den, std::size_t channels)
        : b(std::move(num)), a(std::move(den)), z(channels * std::max(b.size(), a.size()), 0.0)
    {
    }
    // The states stay as they are. New coefficients must keep the old lengths, because the
    // distance between channels in z is derived from them.
    void tune(std::vector<double> num, std::vector<double> den)
    {
        b = std::move(num);
        a = std::move(den);
    }
    // Advances one channel by one sample. NUM and DEN must not be empty, or the unsigned
    // subtractions wrap around, and DEN must begin with 1, since nothing is divided by a[0].
    // Example: b = {1, 0.5, -0.25}, a = {1, -0.5, 0.125}, zero states and x = 1 give y = 1, then
    // s[0] = 0.5 + 0.5 = 1 and s[1] = -0.25 - 0.125 = -0.375.
    double sample(std::size_t channel, double x)
    {
        const std::size_t nb = b.size() - 1, na = a.size() - 1, m = std::max(nb, na);
        // Channels lie m + 1 slots apart: m states and the zero slot.
        double* s = z.data() + channel * (m + 1);
        // The output uses the state left by the previous sample, so it has to be computed before
        // the loop overwrites s[0].
        const double y = b[0] * x + s[0];
        // Ascending order is required: s[k] needs the old s[k + 1]. At k = m - 1 that is the zero
        // slot s[m], which is read but not written.
        for (std::size_t k = 0; k < m; ++k) {
            // The parentheses fix the order of rounding. The results are compared bit for bit, so
            // an algebraically equal regrouping could fail. The separate branches also avoid
            // reading past the end of the shorter coefficient vector.
            if (k < nb && k < na)
                s[k] = (b[k + 1] * x + s[k + 1]) - a[k + 1] * y;
            else if (k < nb)
                s[k] = b[k + 1] * x + s[k + 1];
            else
                s[k] = s[k + 1] - a[k + 1] * y;
        }
        return y;
    }
    // Samples of one channel are contiguous, as in a column-major matrix: for 4 x 3 frames n = 4,
    // and sample j of channel c sits at c * 4 + j. For sample-based signals n is 1 and the index
    // is the channel itself.
    std::vector<double> frame(std::span<const double> x, std::size_t channels)
    {
        const std::size_t n = x.size() / channels;
        std::vector<double> y(x.size());
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t j = 0; j < n; ++j)
                y[c * n + j] = sample(c, x[c * n + j]);
        return y;
    }
};

struct TuneCase {
    const char* name;
    DrivingSignal signal;
    // Must agree with how the block splits the signal: 2 x 2 sample-based is four channels, 4 x 3
    // frame-based is three.
    std::size_t channels;
};

const TuneCase tuneCases[] = {
    {"OneChannel", sampleBased({1, 1}), 1},
    {"FramesOfFourTimesThree", frameBased({4, 3}), 3},
    {"SampleMatrix", sampleBased({2, 2}), 4},
};

class Tuning : public HostParamTest<TuneCase> {};

// Block and reference receive the same random input, and both change coefficients between steps 2
// and 3. An early, late or partial change, or a touched state, would show as a difference in the
// output bits.
TEST_P(Tuning, TakesEffectFromTheNextStepAndLeavesTheStates)
{
    const TuneCase& c = GetParam();
    const std::vector<double> b1 = {1, 0.5, -0.25}, a1 = {1, -0.5, 0.125};
    const std::vector<double> b2 = {2, -1, 0.75}, a2 = {1, 0.25, -0.5};
    Simulation sim(module(), c.signal, makeRealRow(b1), makeRealRow(a1), none());
    sim.start();
    Reference ref(b1, a1, c.channels);
    // The fixed seed makes a failure repeatable from run to run.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // By the third step the states are no longer zero, so tuning that cleared or recomputed
        // them would be noticed.
        if (step == 3) {
            const std::vector<double> before(sim.delayBuf().begin(), sim.delayBuf().end());
            sim.tune(makeRealRow(b2), makeRealRow(a2));
            EXPECT_TRUE(sameBits(sim.delayBuf(), before)) << "tuning changes no state";
            ref.tune(b2, a2);
        }
        std::vector<double> x(sim.inputSize());
        for (double& v : x)
            v = dist(gen);
        const std::span<const double> y = sim.step(x);
        EXPECT_TRUE(sameBits(y, ref.frame(x, c.channels)));
    }
    EXPECT_TRUE(sim.record().guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, Tuning, ::testing::ValuesIn(tuneCases),
                         CaseName());

// A refused tuning: the message, the previous arrays back in the dialog, and a filter that
// runs on exactly as an untouched twin does.
struct RefusedCase {
    const char* name;
    Maker num;
    Maker den;
    const char* message;
};

// Also the coefficients the filter runs with, so where a case uses goodNum or goodDen that
// argument is unchanged and the other one causes the refusal.
MxArray goodNum() { return makeRealRow({1, 0.5}); }
MxArray goodDen() { return makeRealRow({1, -0.5}); }

// Each bad array breaks a rule while its partner is valid. NumComplex keeps the length and has
// zero imaginary parts, yet is refused: the complexity of the array counts, not its values.
// NumNotAVector also has the wrong number of elements, and its message shows that the shape is
// reported before the length. DenSingle has the right length, leaving its class as the reason.
const RefusedCase refusedCases[] = {
    {"NumNotAVector", [] { return makeReal(2, 2, std::vector<double>{1, 2, 3, 4}); }, goodDen,
     "Numerator must be a non-empty vector"},
    {"NumEmpty", none, goodDen, "Numerator must be a non-empty vector"},
    {"DenEmpty", goodNum, none, "Denominator must be a non-empty vector"},
    {"DenLeadingZero", goodNum, [] { return makeRealRow({0, 1}); }, "First denominator coefficient must be nonzero"},
    {"NumLonger", [] { return makeRealRow({1, 2, 3}); }, goodDen,
     "Numerator cannot change its number of elements or its complexity during a simulation"},
    {"NumComplex", [] { return makeComplexRow({cd(1, 0), cd(0.5, 0)}); }, goodDen,
     "Numerator cannot change its number of elements or its complexity during a simulation"},
    {"DenShorter", goodNum, [] { return makeRealRow({1}); },
     "Denominator cannot change its number of elements or its complexity during a simulation"},
    {"DenSingle", goodNum, [] { return makeArray({1, 2}, mxSINGLE_CLASS); },
     "Denominator must be a double-precision array"},
};

class RefusedTuning : public HostParamTest<RefusedCase> {};

// The twin is not tuned, so it supplies the expected output and states without a second
// implementation of the filter.
TEST_P(RefusedTuning, LeavesTheFilterRunningUnchanged)
{
    const RefusedCase& c = GetParam();
    Simulation tuned(module(), sampleBased({1, 2}), goodNum(), goodDen(), makeRealRow({0.5}));
    Simulation twin(module(), sampleBased({1, 2}), goodNum(), goodDen(), makeRealRow({0.5}));
    tuned.start();
    twin.start();
    const std::vector<double> x1 = {1, -2}, x2 = {0.5, 3};
    // Establishes that both agree before the refusal, with states that are no longer the initial
    // 0.5.
    ASSERT_TRUE(sameBits(tuned.step(x1), twin.step(x1)));
    try {
        tuned.tune(c.num(), c.den());
        FAIL() << "the tuning was accepted";
    } catch (const BlockError& e) {
        // Refusals while tuning carry 112, whatever the reason.
        EXPECT_EQ(e.code(), 112);
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(tuned.stage(), Simulation::Stage::running);
    // The dialog is checked as well as the output, because a rejected array left there could be
    // picked up by a later refresh even if the filter still ran on the old coefficients.
    EXPECT_EQ(realParts(tuned.record().dialogParam(0)), std::vector<double>({1, 0.5}));
    EXPECT_EQ(realParts(tuned.record().dialogParam(1)), std::vector<double>({1, -0.5}));
    EXPECT_TRUE(sameBits(tuned.delayBuf(), twin.delayBuf()));
    // Several steps, so that a changed feedback coefficient or state would have time to reach the
    // output.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameBits(tuned.step(x2), twin.step(x2)));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedTuning, ::testing::ValuesIn(refusedCases),
                         CaseName());

// ---------------------------------------------------------------------------------------------
// Input and output in one buffer give what separate buffers give.

struct InPlaceCase {
    const char* name;
    DrivingSignal signal;
    Maker num;
    Maker den;
};

// Input and output have equal complexity in each case, which sharing a buffer requires. The last
// two reach it through complex data, the first by being real throughout.
const InPlaceCase inPlaceCases[] = {
    {"RealFrames", frameBased({5, 2}), [] { return makeRealRow({1, 0.5, 0.25}); }, [] { return makeRealRow({1, -0.5}); }},
    {"ComplexDataRealCoefficients", sampleBased({1, 3}, true), [] { return makeRealRow({1, 0.5}); },
     [] { return makeRealRow({1, -0.5, 0.25}); }},
    {"ComplexEverything", frameBased({4, 1}, true), [] { return makeComplexRow({cd(1, 0.5), cd(0, 1)}); },
     [] { return makeComplexRow({cd(1, 0), cd(-0.5, 0.25)}); }},
};

class InPlace : public HostParamTest<InPlaceCase> {};

// With one buffer, writing an output sample destroys the input sample it replaces. The comparison
// therefore fails if the filter reads x again after storing y, for instance while updating the
// states.
TEST_P(InPlace, MatchesSeparateBuffers)
{
    const InPlaceCase& c = GetParam();
    Simulation shared(module(), c.signal, c.num(), c.den(), none(), SimulationOptions{true});
    Simulation separate(module(), c.signal, c.num(), c.den(), none());
    shared.start();
    separate.start();
    // Without this the test could pass by comparing two simulations that both use separate
    // buffers.
    ASSERT_TRUE(shared.record().signalsInPlace());
    for (int step = 0; step < 3; ++step) {
        // The ramp starts at 0, 10 and 20, so input left over from an earlier step cannot pass for
        // the current one.
        const std::vector<double> x = ramp(shared.inputSize(), step * 10.0);
        EXPECT_TRUE(sameBits(shared.step(x), separate.step(x)));
        EXPECT_TRUE(sameBits(shared.delayBuf(), separate.delayBuf()));
    }
    EXPECT_TRUE(shared.record().guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, InPlace, ::testing::ValuesIn(inPlaceCases),
                         CaseName());

// The input is real, but the complex NUM makes the output complex, with elements twice as large.
// The refusal is the host's, hence HostError and not BlockError.
TEST_F(HostTest, InPlaceNeedsEqualElementSizes)
{
    Simulation sim(module(), sampleBased({1, 1}), makeComplexRow({cd(1, 1)}), makeRealRow({1}), none(),
                   SimulationOptions{true});
    EXPECT_THROW(sim.setUp(), HostError);
}

// ---------------------------------------------------------------------------------------------
// The host's own errors are not the block's.

TEST_F(HostTest, HostErrorsForMisuse)
{
    // One simulation is taken through its stages in order, since each misuse is tied to the stage
    // it happens in.
    Simulation sim(module(), sampleBased({1, 2}), goodNum(), goodDen(), none());
    const double x[2] = {1, 2};
    EXPECT_THROW(sim.step(x), HostError) << "not started";
    sim.start();
    const double wrong[3] = {1, 2, 3};
    EXPECT_THROW(sim.step(wrong), HostError);
    EXPECT_THROW(sim.start(), HostError);
    // Neither the wrong input size nor the second start has ended the simulation; a correct step
    // still works.
    EXPECT_NO_THROW(sim.step(x));
    sim.terminate();
    EXPECT_THROW(sim.step(x), HostError);
}

// ---------------------------------------------------------------------------------------------
// Host services of the set-up refusing or absent. Nothing the block allocated stays allocated
// (the fixture checks the ledger after the simulation is gone).

struct SetUpServiceCase {
    const char* name;
    // Applied to the record before set-up. A plain function pointer, so the lambdas in the table
    // cannot capture and call refuseFrom with literals instead.
    void (*inject)(HostRecord&);
    int32_t code;          // 0 with a null message: set-up completes
    const char* message;   // of the refusing call; halfDeclared: the host's own refusal
    // Also 0 when no work vector was declared at all. Where the declaration succeeds it is 2: one
    // channel with two coefficients.
    int32_t delayBufWidth;
    int32_t slots;         // run-time parameter slots after set-up
    int32_t registered;    // of which registered
};

// Refuses the named service from its n-th call on (1-based).
void refuseFrom(HostRecord& r, std::string service, int n)
{
    // Held through a shared pointer so that copies of the callback go on counting together.
    auto calls = std::make_shared<int>(0);
    // The callback outlives this function, so the service name is moved into it and not captured
    // by reference.
    r.context().refuse = [service = std::move(service), n, calls](std::string_view s) {
        // The name is tested first, so calls to other services are not counted. With n = 2 the
        // first matching call gives 1 >= 2 and passes; the second and later ones are refused.
        return s == service && ++*calls >= n;
    };
}

// The position of the refused call decides how far set-up gets. setNumDWorkFcn refused at its
// first call stops the declaration, but at its second set-up ends silently with no work vector and
// no run-time parameters. For runTimeParamFcn the first call sets the count, leaving 0 slots when
// refused; the second registers NUM, leaving 3 empty slots; the third registers DEN, leaving 3
// slots with one filled.
const SetUpServiceCase setUpServiceCases[] = {
    // a declaration that a refused service stopped part-way: the host drives it no further
    {"InputPortsRefusedStopsTheDeclaration", [](HostRecord& r) { refuseFrom(r, "setNumInputPortsFcn", 1); }, 0,
     halfDeclared, 0, 0, 0},
    {"InputDimsRefusedStopsTheDeclaration", [](HostRecord& r) { refuseFrom(r, "setInputPortDimsFcn", 1); }, 0,
     halfDeclared, 0, 0, 0},
    {"OutputPortsRefusedStopsTheDeclaration", [](HostRecord& r) { refuseFrom(r, "setNumOutputPortsFcn", 1); }, 0,
     halfDeclared, 0, 0, 0},
    {"OutputDimsRefusedStopsTheDeclaration", [](HostRecord& r) { refuseFrom(r, "setOutputPortDimsFcn", 1); }, 0,
     halfDeclared, 0, 0, 0},
    {"DWorkCountRefusedStopsTheDeclaration", [](HostRecord& r) { refuseFrom(r, "setNumDWorkFcn", 1); }, 0,
     halfDeclared, 0, 0, 0},
    {"DWorkAbsentStopsTheDeclaration", [](HostRecord& r) { r.sim()->setNumDWorkFcn = nullptr; }, 0, halfDeclared,
     0, 0, 0},
    {"DWorkRefusedAtWorkWidths", [](HostRecord& r) { refuseFrom(r, "setNumDWorkFcn", 2); }, 0, nullptr, 0, 0, 0},
    {"RtpCountRefused", [](HostRecord& r) { refuseFrom(r, "runTimeParamFcn", 1); }, 111,
     "Run time parameter allocation failed", 2, 0, 0},
    {"RtpRecordsRefused", [](HostRecord& r) { refuseFrom(r, "runTimeParamFcn", 2); }, 111,
     "Run-time parameter allocation failed.", 2, 3, 0},
    {"RtpSecondRecordRefused", [](HostRecord& r) { refuseFrom(r, "runTimeParamFcn", 3); }, 111,
     "Run-time parameter allocation failed.", 2, 3, 1},
};

class SetUpServices : public HostParamTest<SetUpServiceCase> {};

TEST_P(SetUpServices, ReportOrStaySilent)
{
    const SetUpServiceCase& c = GetParam();
    Simulation sim(module(), sampleBased({1, 1}), goodNum(), goodDen(), none());
    // Must come before setUp, because the block asks for these services during set-up.
    c.inject(sim.record());
    // A null message means silent completion, and halfDeclared means the host itself stops. That
    // one is recognised by comparing pointers, so a table entry has to use halfDeclared and not a
    // literal with the same text.
    if (c.message == nullptr) {
        EXPECT_NO_THROW(sim.setUp());
    } else if (c.message == halfDeclared) {
        try {
            sim.setUp();
            FAIL() << "a half-declared block was driven on";
        } catch (const HostError& e) {
            EXPECT_STREQ(e.what(), halfDeclared);
        }
        EXPECT_EQ(sim.stage(), Simulation::Stage::stopped);
        // The sample time still being 0.0 shows that the host stopped before the next method of
        // the block.
        EXPECT_EQ(sim.record().sim()->sampleTimes[0], 0.0) << "mdlInitializeSampleTimes ran";
    } else {
        try {
            sim.setUp();
            FAIL() << "set-up was not refused";
        } catch (const BlockError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    const SimStruct* S = sim.record().sim();
    // The count is checked before dWork[0] is read, since a refused declaration may leave no entry
    // there.
    const int32_t width = sim.record().numDWork() >= 1 ? S->dWork[0].width : 0;
    EXPECT_EQ(width, c.delayBufWidth);
    const RunTimeParamRegistry& rtp = sim.record().registry();
    EXPECT_EQ(rtp.count(), c.slots);
    // Slots and records are counted separately: a slot exists once the count is accepted, but
    // stays null until its own registration succeeds.
    int32_t registered = 0;
    for (int32_t i = 0; i < rtp.count(); ++i)
        registered += rtp.record(i) != nullptr;
    EXPECT_EQ(registered, c.registered);
}

INSTANTIATE_TEST_SUITE_P(Table, SetUpServices, ::testing::ValuesIn(setUpServiceCases),
                         CaseName());

// The size service refusing or absent stops the coefficient refresh at mdlStart.
TEST_F(HostTest, SizeServiceMissingStopsTheRefreshAtStart)
{
    constexpr const char* noSize = "In createNewDataPtrFromMxArray: Invalid datatype size for destination datatype.";
    // A null function pointer and a service that refuses reach the block in different ways, and
    // both must end in the same message. Each pass builds its own simulation, because a refused
    // start cannot be continued.
    for (bool absent : {false, true}) {
        SCOPED_TRACE(absent ? "absent" : "refusing");
        Simulation sim(module(), sampleBased({1, 1}), goodNum(), goodDen(), none());
        if (absent)
            sim.record().sim()->getDataTypeSizeFcn = nullptr;
        else
            sim.record().refuseService("getDataTypeSizeFcn");
        try {
            sim.start();
            FAIL() << "start was not refused";
        } catch (const BlockError& e) {
            // The same code as the other refusals at start, although the failure comes from a host
            // service and not from a parameter.
            EXPECT_EQ(e.code(), 117);
            EXPECT_STREQ(e.what(), noSize);
        }
    }
}

}  // namespace
}  // namespace ombreluxa::host::testing
