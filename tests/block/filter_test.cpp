// The filter through the loaded module, driven by the stand-in host's life cycle: the worked
// examples with their exact numbers, random cases of every variant against the plain
// reference in reference.h (bit for bit), the same signal cut into frames in different ways,
// in-place operation, and a host that breaks the geometry or another part of the record
// behind the block's back.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "standin/host/module.h"
#include "standin/host/mxarray.h"
#include "standin/host/simulation.h"
#include "standin/mx/mxruntime.h"
#include "tests/block/reference.h"

namespace ombreluxa::test {
namespace {

using host::BlockError;
using host::makeComplexRow;
using host::makeRealRow;
using host::MxArray;
using host::DrivingSignal;
using host::Simulation;
using host::SimulationOptions;

// The module is constructed on the first call and then shared by every test in this file. A
// function-local static is initialised once and stays alive until the program exits.
const host::Module& module()
{
    static const host::Module m;
    return m;
}

// Compares the runtime's live counts before and after each test. The objects local to a test body
// are destroyed before TearDown runs, so a difference there means that something outlived its
// owner. mxRuntimeResetCounters may be called inside a test, because it leaves the live counts
// alone.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { start_ = mxRuntimeLedger(); }
    void TearDown() override
    {
        const mxLedger now = mxRuntimeLedger();
        EXPECT_EQ(now.liveBlocks, start_.liveBlocks) << "host memory left allocated";
        EXPECT_EQ(now.liveArrays, start_.liveArrays) << "arrays left alive";
    }

private:
    mxLedger start_{};
};

// Bits equal, or both NaN (a NaN's payload depends on operand order, which is not fixed).
::testing::AssertionResult sameDouble(double expected, double actual)
{
    // Comparing bits is stricter than ==: it tells 0.0 from -0.0, which == treats as equal.
    if (std::bit_cast<uint64_t>(expected) == std::bit_cast<uint64_t>(actual)) return ::testing::AssertionSuccess();
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << " got " << actual;
}

// The fatal size check protects the indexing in the loop, but it returns from this helper only.
// The calling test carries on, so a caller that wants to stop must look at HasFailure itself.
void expectSameValues(const std::vector<double>& expected, std::span<const double> actual, const std::string& what)
{
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(sameDouble(expected[i], actual[i])) << what << " [" << i << "]";
}

// ---- Worked examples -----------------------------------------------------------------------

struct Worked {
    const char* name;
    std::vector<std::complex<double>> num;
    // The first entry is not divided out. With den {2, -0.5} and num {1}, an impulse gives 1, 0.5,
    // 0.25, just as den {1, -0.5} would.
    std::vector<std::complex<double>> den;
    // Empty means that all states start at zero. Otherwise there are max(nb, na) values per
    // channel, channel after channel: {0, 1} for two first-order channels starts the second one at
    // 1, so its first output for input 1 is 2.
    std::vector<double> ic;
    DrivingSignal signal;
    std::vector<std::vector<double>> frames;    // one per step, in the signal's layout
    std::vector<std::vector<double>> outputs;   // expected, one per step
    // Each channel takes max(nb, na) + 1 slots, the last of them staying zero, and complex slots
    // are (re, im) pairs. Two first-order real channels therefore read {0.5, 0, 0.75, 0}.
    std::vector<double> delayAfter;             // expected DelayBuf after the last step
};

// ctest lists each case by its name, not by its bytes.
inline void PrintTo(const Worked& c, std::ostream* os) { *os << c.name; }

// Complexity follows the values: one non-zero imaginary part makes the whole array complex, so {1,
// {0, 1}} is complex and {1, 0.5} is a real row. A complex array whose imaginary parts are all
// zero cannot be made here; arrayOf, which takes a flag, can do that.
MxArray coefficients(const std::vector<std::complex<double>>& values)
{
    for (const auto& v : values) {
        if (v.imag() != 0.0) return host::makeComplex(1, static_cast<int32_t>(values.size()), values);
    }
    std::vector<double> re;
    for (const auto& v : values) re.push_back(v.real());
    return makeRealRow(re);
}

// Each of the width elements is a channel of its own and receives one sample per step.
DrivingSignal sampleBased(int32_t width, bool complex = false) { return DrivingSignal{{1, width}, false, complex, 1.0}; }
// Samples run down the rows and channels across the columns, stored column by column: for 4 by 2,
// {1, 0, 0, 0, 2, 0, 0, 0} is an impulse of 1 in the first channel and of 2 in the second.
DrivingSignal frameBased(int32_t rows, int32_t channels) { return DrivingSignal{{rows, channels}, true, false, 1.0}; }

const std::vector<Worked>& workedExamples()
{
    // To check an entry by hand, take numerator_longer. Input 1 gives output 1 and leaves the
    // states 2 - 0.5 = 1.5 and 3. The next output is 1.5, and the first state becomes 3 - 0.75 =
    // 2.25. That is the third output, which leaves -1.125 for the fourth, and after it the state
    // is 0.5625. The values used are exact in binary, so they can be compared bit for bit.
    static const std::vector<Worked> cases = {
        {"real_first_order_one_frame", {1, 0.5}, {1, -0.5}, {}, frameBased(3, 1), {{1, 0, 0}}, {{1, 1, 0.5}}, {0.25, 0}},
        {"real_first_order_sample_steps", {1, 0.5}, {1, -0.5}, {}, sampleBased(1), {{1}, {0}, {0}, {0}},
         {{1}, {1}, {0.5}, {0.25}}, {0.125, 0}},
        {"first_denominator_coefficient_ignored", {1}, {2, -0.5}, {}, frameBased(3, 1), {{1, 0, 0}}, {{1, 0.5, 0.25}},
         {0.125, 0}},
        {"numerator_longer", {1, 2, 3}, {1, 0.5}, {}, frameBased(4, 1), {{1, 0, 0, 0}}, {{1, 1.5, 2.25, -1.125}},
         {0.5625, 0, 0}},
        {"denominator_longer", {2}, {1, -1, 0.25}, {}, frameBased(4, 1), {{1, 0, 0, 0}}, {{2, 2, 1.5, 1}},
         {0.625, -0.25, 0}},
        {"gain_two_channels", {3}, {1}, {}, sampleBased(2), {{1, 2}}, {{3, 6}}, {0, 0}},
        {"two_channels_two_samples", {1, 0.5}, {1, -0.5}, {0, 1}, frameBased(2, 2), {{1, 0, 1, 0}}, {{1, 1, 2, 1.5}},
         {0.5, 0, 0.75, 0}},
        {"complex_data_real_coefficients", {1, 0.5}, {1, -0.5}, {}, sampleBased(1, true), {{1, 1}, {0, 0}},
         {{1, 1}, {1, 1}}, {0.5, 0.5, 0, 0}},
        {"real_data_complex_numerator", {1, {0, 1}}, {1, -0.5}, {}, frameBased(3, 1), {{1, 0, 0}},
         {{1, 0, 0.5, 1, 0.25, 0.5}}, {0.125, 0.25, 0, 0}},
        {"sample_based_width_three", {1, 0.5}, {1, -0.5}, {}, sampleBased(3), {{1, 2, 3}, {0, 0, 0}},
         {{1, 2, 3}, {1, 2, 3}}, {0.5, 0, 1, 0, 1.5, 0}},
        {"frame_based_four_by_two", {1, 0.5}, {1, -0.5}, {}, frameBased(4, 2), {{1, 0, 0, 0, 2, 0, 0, 0}},
         {{1, 1, 0.5, 0.25, 2, 2, 1, 0.5}}, {0.125, 0, 0.25, 0}},
        {"frame_based_one_by_five", {2}, {1}, {}, frameBased(1, 5), {{1, 2, 3, 4, 5}}, {{2, 4, 6, 8, 10}},
         {0, 0, 0, 0, 0}},
    };
    return cases;
}

// Deriving from FilterTest gives each worked example the leak check as well.
class WorkedExample : public FilterTest, public ::testing::WithParamInterface<Worked> {};

TEST_P(WorkedExample, ReproducesOutputsAndStates)
{
    const Worked& w = GetParam();
    Simulation sim(module(), w.signal, coefficients(w.num), coefficients(w.den), makeRealRow(w.ic));
    sim.start();
    for (size_t s = 0; s < w.frames.size(); ++s) {
        const auto y = sim.step(w.frames[s]);
        expectSameValues(w.outputs[s], y, "output of step " + std::to_string(s));
    }
    // The outputs alone would miss an error in the last state update, since no later step would
    // show it.
    expectSameValues(w.delayAfter, sim.delayBuf(), "DelayBuf");
    sim.terminate();
}

// The case name becomes part of the test name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Filter, WorkedExample, ::testing::ValuesIn(workedExamples()),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- Random cases against the reference ----------------------------------------------------

struct RandomCase {
    int32_t channels;
    int32_t frame;       // samples per channel per step; 1 means sample-based
    int32_t steps;
    bool dataComplex;
    bool numComplex;
    bool denComplex;
    // nb and na are orders, one less than the number of coefficients. The larger of them, called m
    // below, is the number of states per channel that carry a value.
    int nb;
    int na;
    std::vector<Cx> num, den;  // values; imaginary parts used only when the array is complex
    std::vector<Cx> ic;        // channels * m values
    std::vector<std::vector<Cx>> signal;  // per channel, frame * steps samples
};

// The cases come from one random stream, so adding, removing or reordering a draw changes all the
// values drawn after it, in this case and in the following ones.
RandomCase drawCase(std::mt19937_64& rng, Variant variant)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> order(0, 8);
    const int32_t channelChoices[] = {1, 2, 3, 5};
    const int32_t frameChoices[] = {1, 2, 7, 33};
    RandomCase c{};
    c.channels = channelChoices[rng() % 4];
    c.frame = frameChoices[rng() % 4];
    c.steps = 1 + static_cast<int32_t>(rng() % 3);
    c.dataComplex = variant == Variant::complexDataRealCoeffs || variant == Variant::complexComplex;
    const bool coeffsComplex = variant == Variant::realDataComplexCoeffs || variant == Variant::complexComplex;
    // A variant with complex coefficients needs at least one complex array. If the numerator comes
    // out real, the denominator is forced to be complex; otherwise it is complex half of the time.
    // Mixed pairs are thus covered without slipping into another variant.
    c.numComplex = coeffsComplex && rng() % 3 != 0;
    c.denComplex = coeffsComplex && (!c.numComplex || rng() % 2 == 0);
    c.nb = order(rng);
    // Equal orders are drawn on purpose in about a third of the cases, because then neither of the
    // tail loops for a longer numerator or denominator runs.
    c.na = rng() % 3 == 0 ? c.nb : order(rng);
    // A braced initialiser is evaluated from left to right, so the real part is drawn before the
    // imaginary one. Function arguments would not guarantee that order.
    auto draw = [&](bool complex) { return Cx{value(rng), complex ? value(rng) : 0.0}; };
    for (int k = 0; k <= c.nb; ++k) c.num.push_back(draw(c.numComplex));
    // Small denominator terms keep the filter stable, so values stay ordinary over the run.
    for (int k = 0; k <= c.na; ++k) {
        Cx v = draw(c.denComplex);
        // Each part is at most 1 / (2 na) in size, so the magnitudes of the na terms add up to at
        // most about 0.71. A sum below 1 keeps the poles inside the unit circle. For na = 2 the
        // parts stay within 0.25. With na = 0 the division is never reached.
        if (k > 0) v = {v.re / (2 * c.na), v.im / (2 * c.na)};
        c.den.push_back(v);
    }
    // The leading coefficient lies between 1 and 2, and the reference never reads it. A block that
    // divided by it would give different results.
    c.den[0].re = 1.0 + std::abs(c.den[0].re);
    const int m = c.nb > c.na ? c.nb : c.na;
    const bool anyComplex = c.dataComplex || coeffsComplex;
    // When both orders are 0 there are no initial values, and the filter is a pure gain.
    for (int i = 0; i < c.channels * m; ++i) c.ic.push_back(draw(anyComplex));
    c.signal.assign(static_cast<size_t>(c.channels), {});
    for (auto& ch : c.signal) {
        for (int n = 0; n < c.frame * c.steps; ++n) ch.push_back(draw(c.dataComplex));
    }
    return c;
}

// Here the flag decides, not the values: with complex false the imaginary parts are dropped, and
// with complex true the array stays complex even when it is empty or all its imaginary parts are
// zero.
MxArray arrayOf(const std::vector<Cx>& values, bool complex)
{
    if (!complex) {
        std::vector<double> re;
        for (const Cx& v : values) re.push_back(v.re);
        return makeRealRow(re);
    }
    std::vector<std::complex<double>> cv;
    for (const Cx& v : values) cv.emplace_back(v.re, v.im);
    return host::makeComplex(1, static_cast<int32_t>(cv.size()), cv);
}

// The layout does not depend on the framing, so one reference result serves for every frame
// length. Complex values are stored as re, im in turn.
struct Outcome {
    std::vector<std::vector<double>> perChannel;  // every output value of a channel, in time order
    std::vector<double> delayBuf;
};

// Runs the case through the module, cut into frames of frameLength samples (1: sample-based).
Outcome runModule(const RandomCase& c, int32_t frameLength, bool inPlace)
{
    const bool coeffsComplex = c.numComplex || c.denComplex;
    const bool outComplex = c.dataComplex || coeffsComplex;
    // A frame length of 1 selects the sample-based signal, where the channels are the elements of
    // a row. Longer frames use one column per channel.
    DrivingSignal driving = frameLength > 1 ? DrivingSignal{{frameLength, c.channels}, true, c.dataComplex, 1.0}
                                      : DrivingSignal{{1, c.channels}, false, c.dataComplex, 1.0};
    Simulation sim(module(), driving, arrayOf(c.num, c.numComplex), arrayOf(c.den, c.denComplex),
                   arrayOf(c.ic, outComplex), SimulationOptions{inPlace});
    sim.start();
    Outcome out;
    out.perChannel.assign(static_cast<size_t>(c.channels), {});
    const int32_t total = c.frame * c.steps;
    const int in = c.dataComplex ? 2 : 1;
    const int outStep = outComplex ? 2 : 1;
    // frameLength must divide the total number of samples, or the last frame would read past the
    // end of the signal. The case's own frame length and 1 both do.
    for (int32_t t0 = 0; t0 < total; t0 += frameLength) {
        std::vector<double> frame;
        // The frame is filled one channel after the other, to match the column order of the
        // driving signal.
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            for (int32_t n = 0; n < frameLength; ++n) {
                const Cx& x = c.signal[ch][t0 + n];
                frame.push_back(x.re);
                if (in == 2) frame.push_back(x.im);
            }
        }
        const auto y = sim.step(frame);
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            for (int32_t n = 0; n < frameLength; ++n) {
                for (int p = 0; p < outStep; ++p) {
                    // The same column order applies to the output, with outStep doubles per
                    // sample. For frames of 7 with complex output, the imaginary part of sample 2
                    // in channel 1 is at (1 * 7 + 2) * 2 + 1 = 19.
                    out.perChannel[ch].push_back(y[(static_cast<size_t>(ch) * frameLength + n) * outStep + p]);
                }
            }
        }
    }
    // The states are copied into the outcome while the simulation still exists, because the
    // outcome outlives it.
    out.delayBuf.assign(sim.delayBuf().begin(), sim.delayBuf().end());
    sim.terminate();
    return out;
}

Outcome runReference(const RandomCase& c)
{
    const bool coeffsComplex = c.numComplex || c.denComplex;
    const bool outComplex = c.dataComplex || coeffsComplex;
    // One complex coefficient array is enough to select the complex formulas for both; the real
    // one then takes part with zero imaginary parts.
    const Variant v = variantOf(c.dataComplex, coeffsComplex);
    const int m = c.nb > c.na ? c.nb : c.na;
    Outcome out;
    for (int32_t ch = 0; ch < c.channels; ++ch) {
        ReferenceChannel r{v, c.num, c.den, {}};
        // Mirrors arrayOf, which drops the imaginary parts of an array that is not flagged
        // complex, so both sides filter with the same coefficients.
        for (Cx& b : r.b) b.im = c.numComplex ? b.im : 0.0;
        for (Cx& a : r.a) a.im = c.denComplex ? a.im : 0.0;
        for (int k = 0; k < m; ++k) r.z.push_back(c.ic[static_cast<size_t>(ch) * m + k]);
        if (!outComplex) {
            for (Cx& z : r.z) z.im = 0.0;
        }
        // The extra zero slot lets step read z[k + 1] for the last state without a special case. A
        // pure gain needs it too, since step always adds z[0] to the output. step never writes to
        // this slot.
        r.z.push_back(Cx{});
        std::vector<double> y;
        for (const Cx& x : c.signal[ch]) {
            const Cx v2 = r.step(x);
            y.push_back(v2.re);
            if (outComplex) y.push_back(v2.im);
        }
        out.perChannel.push_back(y);
        // The zero slot is included, so the comparison also checks that the module kept its own
        // last slot of each channel at zero.
        for (const Cx& z : r.z) {
            out.delayBuf.push_back(z.re);
            if (outComplex) out.delayBuf.push_back(z.im);
        }
    }
    return out;
}

std::string variantName(const ::testing::TestParamInfo<Variant>& v)
{
    // Indexed by the enum's value, so the order must match that of Variant. The names in PrintTo
    // contain spaces and commas, which test names may not.
    static const char* const labels[] = {"realReal", "complexDataRealCoeffs", "realDataComplexCoeffs", "complexComplex"};
    return labels[static_cast<int>(v.param)];
}

class RandomFilter : public FilterTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(RandomFilter, MatchesReferenceBitForBitHoweverFramedAndInPlace)
{
    // A fixed seed for each variant makes a failing case repeatable. The generator's sequence is
    // set by the C++ standard but the distributions are not, so another standard library may draw
    // other cases.
    std::mt19937_64 rng(1234 + static_cast<unsigned>(GetParam()));
    for (int i = 0; i < 40; ++i) {
        const RandomCase c = drawCase(rng, GetParam());
        SCOPED_TRACE("case " + std::to_string(i) + ": channels " + std::to_string(c.channels) + ", frame " +
                     std::to_string(c.frame) + ", steps " + std::to_string(c.steps) + ", nb " + std::to_string(c.nb) +
                     ", na " + std::to_string(c.na));
        const Outcome expected = runReference(c);
        // Its own framing, then one sample per step: states carry across calls either way.
        const bool sameSize = c.dataComplex || !(c.numComplex || c.denComplex);
        for (const int32_t frameLength : {c.frame, 1}) {
            for (const bool inPlace : {false, true}) {
                // In-place operation needs output samples of the same size as the input samples.
                // Real data with complex coefficients turns one double into two, so that variant
                // is run only with separate buffers.
                if (inPlace && !sameSize) continue;
                const Outcome got = runModule(c, frameLength, inPlace);
                for (int32_t ch = 0; ch < c.channels; ++ch) {
                    expectSameValues(expected.perChannel[ch], got.perChannel[ch], "output of channel " + std::to_string(ch));
                }
                expectSameValues(expected.delayBuf, got.delayBuf, "DelayBuf");
            }
        }
        // Stops at the first failing case. The helpers' fatal checks do not leave this loop, and
        // further cases would bury the useful trace.
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Filter, RandomFilter,
                         ::testing::Values(Variant::realReal, Variant::complexDataRealCoeffs,
                                           Variant::realDataComplexCoeffs, Variant::complexComplex),
                         variantName);

// ---- The output call's own contracts --------------------------------------------------------

TEST_F(FilterTest, OutputCallsMakeNoAllocation)
{
    Simulation sim(module(), frameBased(64, 3), makeRealRow({1, 0.5, 0.25}), makeRealRow({1, -0.5}), makeRealRow({}));
    sim.start();
    const std::vector<double> frame(sim.inputSize(), 1.0);
    // Reset after start, so that set-up may allocate freely and the count covers just the ten
    // output calls. The counter includes refused requests and those later made persistent, but not
    // arrays.
    mxRuntimeResetCounters();
    for (int s = 0; s < 10; ++s) sim.step(frame);
    EXPECT_EQ(mxRuntimeLedger().allocations, 0);
    sim.terminate();
}

TEST_F(FilterTest, OutputDoesNotDependOnSpecialValuesOfOtherChannels)
{
    // A NaN or an infinity in one channel stays in that channel.
    Simulation sim(module(), sampleBased(3), makeRealRow({1, 0.5}), makeRealRow({1, -0.5}), makeRealRow({}));
    sim.start();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    sim.step(std::vector<double>{nan, 1, inf});
    // Zero input brings out the states left by the first step. The middle channel had input 1 and
    // output 1, which left 0.5 + 0.5 = 1 as its state, so exactly 1 must come out now whatever its
    // neighbours hold.
    const auto y = sim.step(std::vector<double>{0, 0, 0});
    EXPECT_TRUE(std::isnan(y[0]));
    EXPECT_EQ(y[1], 1.0);
    EXPECT_TRUE(std::isnan(y[2]) || std::isinf(y[2]));
    sim.terminate();
}

// A host that swaps NUM for a longer array without the parameter check: the block must not
// index DelayBuf or the coefficient buffer beyond what they hold, and must write every output.
TEST_F(FilterTest, GeometryChangedBehindTheBlocksBackIsRefusedWithEveryOutputWritten)
{
    Simulation sim(module(), frameBased(4, 2), makeRealRow({1, 0.5}), makeRealRow({1, -0.5}), makeRealRow({}));
    sim.start();
    sim.step(std::vector<double>(8, 1.0));
    // Six coefficients mean order 5 and six slots per channel, while DelayBuf was sized for two.
    // The old array is kept so that it can be put back before terminate.
    MxArray previous = sim.record().replaceDialogParam(0, makeRealRow({1, 2, 3, 4, 5, 6}));
    try {
        sim.step(std::vector<double>(8, 1.0));
        FAIL() << "the output call accepted a numerator it has no states for";
    } catch (const BlockError& e) {
        EXPECT_STREQ(e.what(), "Filter states or coefficients do not match the block's configuration");
    }
    // The first step left 1, 2, 2.5 and 2.75 in each channel, so zeros here can only come from the
    // refused call.
    for (double v : sim.record().outputSignal()) EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(sim.record().guardsIntact());
    sim.record().replaceDialogParam(0, std::move(previous));
    sim.terminate();
}

// A host that breaks one part of the record between two output calls: every check of the
// output call holds, so nothing is read or written out of bounds, the states stay as they
// were, and every output element the record still points at is written (zeros).
template <class T>
std::function<void()> replace(T& field, T value)
{
    // The returned function refers to the field itself and holds a copy of the old value, so the
    // field must still exist when the repair runs. Both arguments must have exactly the type T,
    // which is why callers cast their null pointers and arrays.
    const T old = field;
    field = value;
    return [&field, old] { field = old; };
}

struct Breakage {
    const char* name;
    // Takes the record at the time of the test, since the table is built before any record exists.
    std::function<std::function<void()>(SimStruct*)> apply;  // breaks the record, returns the repair
    const char* message;
    // When true, the test expects 0.0 in every output element; when false, it expects the preset
    // 7.0 to be untouched.
    bool outputWritten;  // false: the record no longer points at the output buffer
    bool onReal = true;     // breaks the real one-channel record (a mismatch there)
    bool onComplex = true;  // breaks the complex many-channel record
};

constexpr const char* mismatch = "Filter states or coefficients do not match the block's configuration";
// Two elements, where the denominators used in the test have three.
const int32_t shortDims[] = {1, 2};
const int32_t invalidDims[] = {1, -3};
const int32_t overflowingDims[] = {65536, 32768};  // 2^31 elements: one past the signed 32-bit range

// Both records are of order 2 and need three slots per channel. That is why a DelayBuf width of 2
// is too short even for the single real channel. The two trailing flags leave out a breakage on
// the record where the changed field would already have that value.
const Breakage breakages[] = {
    {"no_dialog_params", [](SimStruct* S) { return replace(S->dlgParams, static_cast<const mxArray**>(nullptr)); }, mismatch, true},
    {"denominator_not_carried", [](SimStruct* S) { return replace(S->numDlgParams, 1); }, mismatch, true},
    {"numerator_null", [](SimStruct* S) { return replace(S->dlgParams[0], static_cast<const mxArray*>(nullptr)); }, mismatch, true},
    {"numerator_empty",
     [](SimStruct* S) {
         // The record holds just a raw pointer to this array, so something must keep it alive
         // until the repair has run. A shared_ptr does that and can be copied, as std::function
         // requires of what it stores.
         auto empty = std::make_shared<MxArray>(makeRealRow({}));
         auto repair = replace(S->dlgParams[0], static_cast<const mxArray*>(empty->get()));
         return std::function<void()>([repair, empty] { repair(); });
     },
     mismatch, true},
    {"no_input_port", [](SimStruct* S) { return replace(S->sizes[sizesNumInputPorts], 0); }, mismatch, false},
    {"no_work_vector", [](SimStruct* S) { return replace(S->dWork, static_cast<DWork*>(nullptr)); }, mismatch, true},
    {"delay_buf_short", [](SimStruct* S) { return replace(S->dWork[0].width, 2); }, mismatch, true},
    {"delay_buf_without_storage", [](SimStruct* S) { return replace(S->dWork[0].data, static_cast<void*>(nullptr)); }, mismatch, true},
    {"delay_buf_complex", [](SimStruct* S) { return replace(S->dWork[0].complexity, 1); }, mismatch, true, true, false},
    {"no_run_time_params", [](SimStruct* S) { return replace(S->runTimeParams, static_cast<ParamRec**>(nullptr)); }, mismatch, true},
    {"one_run_time_param", [](SimStruct* S) { return replace(S->numRunTimeParams, 1); }, mismatch, true},
    {"denominator_unregistered", [](SimStruct* S) { return replace(S->runTimeParams[1], static_cast<ParamRec*>(nullptr)); }, mismatch, true},
    {"numerator_without_data", [](SimStruct* S) { return replace(S->runTimeParams[0]->data, static_cast<void*>(nullptr)); }, mismatch, true},
    {"numerator_single", [](SimStruct* S) { return replace(S->runTimeParams[0]->dataTypeId, DataTypeId{dataTypeSingle}); }, mismatch, true},
    {"numerator_complex", [](SimStruct* S) { return replace(S->runTimeParams[0]->isComplex, true); }, mismatch, true,
     true, false},
    {"coefficients_real", [](SimStruct* S) {
         // Two fields change, so the repair calls both undo functions. Each holds its own old
         // value, and their order does not matter.
         auto num = replace(S->runTimeParams[0]->isComplex, false);
         auto den = replace(S->runTimeParams[1]->isComplex, false);
         return std::function<void()>([num, den] { num(); den(); });
     }, mismatch, true, false, true},
    {"delay_buf_real", [](SimStruct* S) { return replace(S->dWork[0].complexity, 0); }, mismatch, true, false, true},
    {"denominator_short", [](SimStruct* S) { return replace(S->runTimeParams[1]->dims, static_cast<const int32_t*>(shortDims)); }, mismatch, true},
    {"numerator_dims_invalid",
     [](SimStruct* S) { return replace(S->runTimeParams[0]->dims, static_cast<const int32_t*>(invalidDims)); },
     "In getRunTimeParamNumElements: Dimensions give no valid signed 32-bit number of elements.", true},
    {"numerator_dims_past_int32",
     [](SimStruct* S) { return replace(S->runTimeParams[0]->dims, static_cast<const int32_t*>(overflowingDims)); },
     "In getRunTimeParamNumElements: Dimensions give no valid signed 32-bit number of elements.", true},
    {"input_signal_missing", [](SimStruct* S) { return replace(S->inputPorts[0].signal, static_cast<const void*>(nullptr)); }, mismatch, true},
    {"output_signal_missing", [](SimStruct* S) { return replace(S->outputPorts[0].signal, static_cast<void*>(nullptr)); }, mismatch, false},
    {"no_output_ports", [](SimStruct* S) { return replace(S->outputPorts, static_cast<OutputPort*>(nullptr)); }, mismatch, false},
    {"output_port_count_zero", [](SimStruct* S) { return replace(S->sizes[sizesNumOutputPorts], 0); }, mismatch, false},
};

// Each breakage on a real one-channel record and on a complex one of three channels of frames,
// whose zeroed output is pairs.
TEST_F(FilterTest, BrokenRecordIsRefusedWithoutTouchingTheStates)
{
    for (const bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex, three channels" : "real, one channel");
        Simulation sim(module(), complex ? DrivingSignal{{4, 3}, true, true, 1.0} : sampleBased(1),
                       complex ? makeComplexRow({{1, 0.5}, {0.5, 0}, {0.25, -0.25}}) : makeRealRow({1, 0.5, 0.25}),
                       complex ? makeComplexRow({{1, 0}, {-0.5, 0.25}, {0.125, 0}}) : makeRealRow({1, -0.5, 0.125}),
                       makeRealRow({}));
        sim.start();
        // One normal step first, so that the states are no longer all zero and a refused call that
        // cleared them would be noticed.
        sim.step(std::vector<double>(sim.inputSize(), 1.0));
        // Four samples in three channels of (re, im) pairs make 4 * 3 * 2 = 24 doubles; the real
        // record has a single one.
        EXPECT_EQ(sim.record().outputSignal().size(), complex ? 24u : 1u);
        SimStruct* S = sim.record().sim();
        for (const Breakage& b : breakages) {
            if (!(complex ? b.onComplex : b.onReal)) continue;
            SCOPED_TRACE(b.name);
            // Copied anew for each breakage, because the successful call at the end of the
            // previous round moved the states on.
            const std::vector<double> states(sim.delayBuf().begin(), sim.delayBuf().end());
            // A marker that is neither zero nor a leftover result shows whether the refused call
            // wrote an element or left it alone.
            for (double& v : sim.record().outputSignal()) v = 7.0;
            const std::function<void()> repair = b.apply(S);
            const host::CallOutcome outcome = sim.record().methodCall(host::methodCode::outputs);
            // The repair comes before any check, since the checks read the output and the states
            // through the same record. methodCall hands back the error as a value here, so no
            // exception can skip this line.
            repair();
            EXPECT_STREQ(outcome.errorStatus, b.message);
            for (double v : sim.record().outputSignal()) EXPECT_EQ(v, b.outputWritten ? 0.0 : 7.0);
            expectSameValues(states, sim.delayBuf(), "DelayBuf");
            EXPECT_TRUE(sim.record().guardsIntact());
            EXPECT_TRUE(sim.record().methodCall(host::methodCode::outputs).ok()) << "the repaired record filters again";
        }
        sim.terminate();
    }
}

// The dimensions 2 by 2 by 2 hold 8 elements, but two rows and two channels account for just 4 of
// them. The refusal must come from set-up, so neither start nor an output call is made.
TEST_F(FilterTest, FrameBasedInputOfThreeDimensionsIsRefusedAtSetUp)
{
    Simulation sim(module(), DrivingSignal{{2, 2, 2}, true, false, 1.0}, makeRealRow({1}), makeRealRow({1}),
                   makeRealRow({}));
    try {
        sim.setUp();
        FAIL() << "set-up accepted an input whose channels and frames do not cover its width";
    } catch (const BlockError& e) {
        EXPECT_STREQ(e.what(), "Input must be a scalar, vector or two-dimensional matrix whose dimensions match its width");
    }
}

TEST_F(FilterTest, SampleBasedInputOfThreeDimensionsFiltersEveryElementAsAChannel)
{
    Simulation sim(module(), DrivingSignal{{2, 2, 2}, false, false, 1.0}, makeRealRow({2}), makeRealRow({1}),
                   makeRealRow({}));
    sim.start();
    const auto y = sim.step(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8});
    expectSameValues({2, 4, 6, 8, 10, 12, 14, 16}, y, "output");
    // A pure gain has no states of its own but still keeps the zero slot for each channel, so
    // eight channels give a width of 8.
    EXPECT_EQ(sim.delayBufWidth(), 8);
    sim.terminate();
}

}  // namespace
}  // namespace ombreluxa::test
