#include "tools/validate/case.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <sstream>

#include "standin/mx/mxruntime.h"
#include "tools/validate/messages.h"

namespace ombreluxa::cli::validation {

namespace {

// splitmix64: the whole stream follows from the seed, the same on every platform (the
// standard distributions are not).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // lo..hi, both included
    int32_t between(int32_t lo, int32_t hi)
    {
        return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    bool chance(double p) { return unit() < p; }
    template <class T>
    const T& pick(const std::vector<T>& from)
    {
        return from[static_cast<std::size_t>(between(0, static_cast<int32_t>(from.size()) - 1))];
    }

private:
    uint64_t state_;
};

// Mixes seed and index into one starting state, so any case can be drawn again from the two
// numbers without drawing the cases before it. The multiplier is odd, which keeps different
// indices apart under one seed.
uint64_t caseSeed(uint64_t seed, int64_t index)
{
    Rng mix(seed ^ (static_cast<uint64_t>(index) * 0xd1342543de82ef95ull));
    mix.next();
    return mix.next();
}

// --- drawing --------------------------------------------------------------------------------

double coefficientPart(Rng& r)
{
    return r.chance(0.1) ? 0.0 : r.uniform(-1.0, 1.0);
}

// A row or a column of n values.
DrawnArray vectorOf(Rng& r, int32_t n, bool complex)
{
    DrawnArray a;
    a.complex = complex;
    // The orientation is drawn even for n == 0, where the shape is then set to 0x0.
    if (r.chance(0.5)) {
        a.rows = 1;
        a.cols = n;
    } else {
        a.rows = n;
        a.cols = 1;
    }
    if (n == 0)
        a.rows = a.cols = 0;
    a.values.resize(static_cast<std::size_t>(n));
    return a;
}

DrawnArray drawNum(Rng& r, int32_t n, bool complex)
{
    DrawnArray a = vectorOf(r, n, complex);
    for (Value& v : a.values) {
        v.re = coefficientPart(r);
        v.im = complex ? coefficientPart(r) : 0.0;
    }
    return a;
}

// The first coefficient is nonzero and not necessarily 1 (the filter takes it as 1); a complex
// one sometimes has a zero real part. The others mostly keep the filter stable; now and then
// they are loud enough to overflow, so that infinities and NaNs are compared too.
DrawnArray drawDen(Rng& r, int32_t n, bool complex)
{
    DrawnArray a = vectorOf(r, n, complex);
    const double lead = r.uniform(0.25, 4.0) * (r.chance(0.5) ? -1.0 : 1.0);
    a.values[0].re = lead;
    a.values[0].im = complex ? coefficientPart(r) : 0.0;
    if (complex && r.chance(0.2))
        a.values[0] = {0.0, lead};
    const double scale = r.chance(0.1) ? 1.5 : 0.9 / std::max(1, (n - 1) * (complex ? 2 : 1));
    for (std::size_t k = 1; k < a.values.size(); ++k) {
        a.values[k].re = scale * coefficientPart(r);
        a.values[k].im = complex ? scale * coefficientPart(r) : 0.0;
    }
    return a;
}

DrawnArray drawIc(Rng& r, int32_t n, bool complex)
{
    DrawnArray a = vectorOf(r, n, complex);
    for (Value& v : a.values) {
        v.re = r.uniform(-1.0, 1.0);
        v.im = complex ? r.uniform(-1.0, 1.0) : 0.0;
    }
    return a;
}

int32_t drawFrameLength(Rng& r)
{
    // One draw picks the band: 25% single samples, 30% from 2 to 9, 25% odd lengths, 20% any
    // length up to 300.
    const double p = r.unit();
    if (p < 0.25) return 1;
    if (p < 0.55) return r.between(2, 9);
    if (p < 0.80) return 2 * r.between(5, 149) + 1;  // odd, 11 to 299
    return r.between(1, 300);
}

// The input's dimensions for the drawn cut into channels and frames.
std::vector<int32_t> drawDims(Rng& r, bool frameBased, int32_t channels, int32_t frame)
{
    if (frameBased && frame > 1)
        return {frame, channels};  // rows are samples, columns channels
    // A one-sample frame may come as a plain vector or as a single row. The column added below is
    // for sample-based input only, because rows of a frame-based input are samples.
    std::vector<std::vector<int32_t>> shapes{{channels}, {1, channels}};
    if (!frameBased) {
        // sample-based: a column or a matrix is as many channels as elements
        shapes.push_back({channels, 1});
        // 12 channels add 2x6, 3x4, 4x3 and 6x2; a prime count adds nothing.
        for (int32_t rows = 2; rows < channels; ++rows)
            if (channels % rows == 0) shapes.push_back({rows, channels / rows});
    }
    return r.pick(shapes);
}

DrawnArray otherClass(const DrawnArray& a, mxClassID classId)
{
    DrawnArray b = a;
    b.classId = classId;
    b.complex = false;
    // values whose integer conversions are nonzero, so that only the class is wrong
    for (Value& v : b.values) v = {std::round(v.re * 100.0) + (v.re >= 0 ? 1.0 : -1.0), 0.0};
    return b;
}

const std::vector<mxClassID> otherClasses{mxSINGLE_CLASS, mxINT8_CLASS, mxINT16_CLASS, mxUINT32_CLASS};

// One tuning: new arrays and the message mdlCheckParameters must give for them (none when it
// must accept them). At most one thing is wrong, so the message is unambiguous.
Event drawTuning(Rng& r, const DrawnArray& num, const DrawnArray& den)
{
    Event e;
    e.kind = Event::Kind::tune;
    const int32_t nNum = static_cast<int32_t>(num.values.size());
    const int32_t nDen = static_cast<int32_t>(den.values.size());
    e.num = r.chance(0.2) ? num : drawNum(r, nNum, num.complex);
    e.den = r.chance(0.2) ? den : drawDen(r, nDen, den.complex);
    if (r.chance(0.55))
        return e;

    const bool onNum = r.chance(0.5);
    DrawnArray& target = onNum ? e.num : e.den;
    const DrawnArray& registered = onNum ? num : den;
    const int32_t n = onNum ? nNum : nDen;
    auto redraw = [&](int32_t count, bool complex) { return onNum ? drawNum(r, count, complex) : drawDen(r, count, complex); };
    switch (r.between(0, 5)) {
    case 0: {  // another length
        int32_t other = r.between(1, 10);
        if (other >= n) ++other;
        target = redraw(other, registered.complex);
        e.refusal = onNum ? message::numTuned : message::denTuned;
        break;
    }
    case 1:  // complex into real, or real into complex
        target = redraw(n, !registered.complex);
        e.refusal = onNum ? message::numTuned : message::denTuned;
        break;
    case 2: {  // a matrix
        const int32_t rows = r.between(2, 3);
        const int32_t cols = r.between(2, 3);
        target = redraw(rows * cols, registered.complex);
        target.rows = rows;
        target.cols = cols;
        e.refusal = onNum ? message::numNotVector : message::denNotVector;
        break;
    }
    case 3:  // empty
        target = vectorOf(r, 0, registered.complex);
        e.refusal = onNum ? message::numNotVector : message::denNotVector;
        break;
    case 4:  // another numeric class
        target = otherClass(target, r.pick(otherClasses));
        e.refusal = onNum ? message::numNotDouble : message::denNotDouble;
        break;
    default:  // a zero first denominator coefficient
        e.den.values[0] = Value{};
        e.refusal = message::denFirstZero;
        break;
    }
    return e;
}

std::vector<double> drawFrame(Rng& r, std::size_t doubles)
{
    std::vector<double> f(doubles);
    for (double& v : f) v = r.chance(0.05) ? 0.0 : r.uniform(-1.0, 1.0);
    return f;
}

// --- running --------------------------------------------------------------------------------

std::string hexOf(double v)
{
    std::ostringstream os;
    os << "0x" << std::hex << std::bit_cast<uint64_t>(v) << std::dec << " (" << v << ")";
    return os.str();
}

bool sameBits(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

std::vector<Value> icValues(const DrawnArray& ic)
{
    std::vector<Value> v = ic.values;
    if (!ic.complex)
        for (Value& x : v) x.im = 0.0;
    return v;
}

// Ends a run: a failed check, or (with fault hooks) an error that stops the run as stated.
struct Stop {};

class Runner {
public:
    Runner(host::Simulation& sim, const DrawnCase& drawn, CaseResult& result, bool faulted)
        : sim_(sim), drawn_(drawn), result_(result), faulted_(faulted)
    {
    }

    void run()
    {
        try {
            if (!setUp()) return;
            if (!start()) return;
            for (std::size_t i = 0; i < drawn_.events.size(); ++i) {
                where_ = "event " + std::to_string(i);
                const Event& e = drawn_.events[i];
                switch (e.kind) {
                case Event::Kind::step: step(e); break;
                case Event::Kind::tune: tune(e); break;
                case Event::Kind::reset: reset(); break;
                }
            }
        } catch (const Stop&) {
        }
    }

private:
    [[noreturn]] void fail(const std::string& what)
    {
        // The first failure is the one kept; a later one does not overwrite its text.
        if (result_.passed) {
            result_.passed = false;
            result_.failure = where_ + ": " + what;
        }
        throw Stop{};
    }

    // A message the block gave at the call with this method code. True when it is the refusal
    // predicted; otherwise the run ends, as a failure unless fault injection explains it.
    bool blockError(const host::BlockError& e, int32_t code, std::optional<std::string_view> expected)
    {
        const std::string text = e.what();
        result_.figures.messages.push_back(text);
        if (!message::isKnown(text))
            fail("a message that is not the block's: \"" + text + "\" (method " + std::to_string(e.code()) + ")");
        if (expected && text == *expected && e.code() == code)
            return true;
        if (faulted_) {
            result_.stoppedBy = text;
            result_.figures.outcome = CaseFigures::Outcome::stopped;
            throw Stop{};
        }
        fail("method " + std::to_string(e.code()) + " reported \"" + text + "\"" +
             (expected ? "; expected \"" + std::string(*expected) + "\" from method " + std::to_string(code)
                       : std::string("; expected no message")));
    }

    void hostError(const host::HostError& e)
    {
        if (faulted_) {
            result_.stoppedBy = std::string("host: ") + e.what();
            result_.figures.outcome = CaseFigures::Outcome::stopped;
            throw Stop{};
        }
        fail(std::string("host error: ") + e.what());
    }

    void checkGuards()
    {
        if (!sim_.record().guardsIntact()) fail("a guard zone around a signal or DelayBuf was written");
    }

    void checkDelayBuf()
    {
        const std::vector<double> want = reference_->delayBuf();
        const std::span<const double> got = sim_.delayBuf();
        if (got.size() != want.size())
            fail("DelayBuf holds " + std::to_string(got.size()) + " doubles, expected " + std::to_string(want.size()));
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!sameBits(got[i], want[i]))
                fail("DelayBuf double " + std::to_string(i) + ": module " + hexOf(got[i]) + ", reference " +
                     hexOf(want[i]));
    }

    bool setUp()
    {
        where_ = "set-up";
        try {
            sim_.setUp();
        } catch (const host::BlockError& e) {
            // A predicted refusal ends the case with passed unchanged; the outcome records where
            // it happened.
            if (blockError(e, host::methodCode::directCall, drawn_.sizesRefusal)) {
                result_.figures.outcome = CaseFigures::Outcome::refusedAtSetUp;
                return false;
            }
        } catch (const host::HostError& e) {
            hostError(e);
        }
        // Accepting what should be refused is a failure as well, or a refusal case would pass
        // without the block having refused anything.
        if (drawn_.sizesRefusal)
            fail("the direct call accepted the parameters; expected \"" + std::string(*drawn_.sizesRefusal) + "\"");
        if (!faulted_) checkDeclarations();
        return true;
    }

    // What the block declared for this input and these parameters.
    void checkDeclarations()
    {
        const int32_t width = drawn_.channels * drawn_.frameLength;
        // One slot more than the states for each channel: with 3 channels and 4 states the block
        // must declare 15.
        const int32_t slots = drawn_.channels * (drawn_.states() + 1);
        if (sim_.width() != width)
            fail("input width " + std::to_string(sim_.width()) + ", expected " + std::to_string(width));
        if (sim_.outputComplexity() != (drawn_.anyComplex() ? 1 : 0))
            fail("output complexity " + std::to_string(sim_.outputComplexity()));
        if (sim_.delayBufWidth() != slots)
            fail("DelayBuf width " + std::to_string(sim_.delayBufWidth()) + ", expected " + std::to_string(slots));
        if (sim_.delayBufComplex() != drawn_.anyComplex())
            fail(std::string("DelayBuf ") + (sim_.delayBufComplex() ? "complex" : "real") + ", expected otherwise");
        if (sim_.sampleTime() != drawn_.signal.period) fail("the sample time did not resolve to the period");
    }

    bool start()
    {
        where_ = "start";
        try {
            sim_.start();
        } catch (const host::BlockError& e) {
            if (blockError(e, host::methodCode::start, drawn_.startRefusal)) {
                result_.figures.outcome = CaseFigures::Outcome::refusedAtStart;
                checkGuards();
                return false;
            }
        } catch (const host::HostError& e) {
            hostError(e);
        }
        if (drawn_.startRefusal)
            fail("mdlStart accepted; expected \"" + std::string(*drawn_.startRefusal) + "\"");
        // The reference is built after the block has accepted the start, so a filled reference_
        // means that there are states to compare. Those states are checked at once, before a step
        // can change them.
        reference_.emplace(drawn_.channels, drawn_.frameLength, drawn_.dataComplex(), drawn_.num.coefficients(),
                           drawn_.den.coefficients());
        reference_->initialize(icValues(drawn_.ic));
        checkDelayBuf();
        checkGuards();
        return true;
    }

    void step(const Event& e)
    {
        std::span<const double> out;
        try {
            out = sim_.step(e.frame);
        } catch (const host::BlockError& err) {
            blockError(err, host::methodCode::outputs, std::nullopt);
        } catch (const host::HostError& err) {
            hostError(err);
        }
        ++result_.figures.steps;
        std::vector<double> want(reference_->outputDoubles());
        reference_->run(e.frame, want);
        if (out.size() != want.size())
            fail("the output holds " + std::to_string(out.size()) + " doubles, expected " + std::to_string(want.size()));
        const std::size_t perValue = reference_->outputComplex() ? 2 : 1;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::size_t v = i / perValue;
            const std::string at = "output double " + std::to_string(i) + " (channel " +
                                   std::to_string(v / static_cast<std::size_t>(drawn_.frameLength)) + ", sample " +
                                   std::to_string(v % static_cast<std::size_t>(drawn_.frameLength)) + ")";
            if (!drawn_.inPlace && sameBits(out[i], host::HostRecord::unwrittenMarker()))
                fail(at + " left unwritten");
            if (!sameBits(out[i], want[i]))
                fail(at + ": module " + hexOf(out[i]) + ", reference " + hexOf(want[i]));
        }
        result_.figures.values += static_cast<int64_t>(want.size());
        if (!drawn_.inPlace) {
            const std::span<const double> in = sim_.record().inputSignal();
            for (std::size_t i = 0; i < e.frame.size(); ++i)
                if (!sameBits(in[i], e.frame[i])) fail("input double " + std::to_string(i) + " was written");
        }
        checkGuards();
        checkDelayBuf();
    }

    void tune(const Event& e)
    {
        try {
            sim_.tune(e.num.make(), e.den.make());
        } catch (const host::BlockError& err) {
            if (blockError(err, host::methodCode::checkParameters, e.refusal)) {
                // A refused tuning must change nothing. The reference keeps its old coefficients
                // and the run goes on, so later steps would show a refused value that had slipped
                // into the module.
                ++result_.figures.tuningsRefused;
                checkDelayBuf();
                return;
            }
        } catch (const host::HostError& err) {
            hostError(err);
        }
        if (e.refusal) fail("a tuning was accepted; expected \"" + std::string(*e.refusal) + "\"");
        ++result_.figures.tuningsAccepted;
        // Only the coefficients change; the states carry over, which the check right after
        // confirms.
        reference_->setCoefficients(e.num.coefficients(), e.den.coefficients());
        checkDelayBuf();
        checkGuards();
    }

    void reset()
    {
        try {
            sim_.initializeConditions();
        } catch (const host::BlockError& err) {
            blockError(err, host::methodCode::initializeConditions, std::nullopt);
        } catch (const host::HostError& err) {
            hostError(err);
        }
        ++result_.figures.resets;
        // Both sides return to the drawn initial conditions, while coefficients tuned earlier stay
        // in force in the reference.
        reference_->initialize(icValues(drawn_.ic));
        checkDelayBuf();
        checkGuards();
    }

    host::Simulation& sim_;
    const DrawnCase& drawn_;
    CaseResult& result_;
    bool faulted_;
    // The stage or event under way, put in front of a failure's text.
    std::string where_;
    std::optional<ReferenceFilter> reference_;
};

// Stores v as element i of an array of T. The value must fit T, as converting an out-of-range
// double to an integer is undefined; make() therefore clamps for int8 and takes the magnitude for
// uint32.
template <class T>
void writeAs(void* data, std::size_t i, double v)
{
    const T t = static_cast<T>(v);
    std::memcpy(static_cast<char*>(data) + i * sizeof(T), &t, sizeof(T));
}

const char* className(mxClassID id)
{
    switch (id) {
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxINT16_CLASS: return "int16";
    case mxUINT32_CLASS: return "uint32";
    default: return "other";
    }
}

}  // namespace

// --- DrawnArray and DrawnCase -----------------------------------------------------------------

host::MxArray DrawnArray::make() const
{
    if (classId == mxDOUBLE_CLASS) {
        if (complex) {
            std::vector<std::complex<double>> c;
            for (const Value& v : values) c.emplace_back(v.re, v.im);
            return host::makeComplex(rows, cols, c);
        }
        std::vector<double> re;
        for (const Value& v : values) re.push_back(v.re);
        return host::makeReal(rows, cols, re);
    }
    // Other classes are built as real arrays, so imaginary parts are not written for them.
    host::MxArray a = host::makeArray({rows, cols}, classId, mxREAL);
    void* data = mxGetData(a.get());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i].re;
        switch (classId) {
        case mxSINGLE_CLASS: writeAs<float>(data, i, v); break;
        case mxINT8_CLASS: writeAs<int8_t>(data, i, std::clamp(v, -128.0, 127.0)); break;
        case mxINT16_CLASS: writeAs<int16_t>(data, i, v); break;
        case mxUINT32_CLASS: writeAs<uint32_t>(data, i, std::fabs(v)); break;
        default: break;
        }
    }
    return a;
}

CoefficientValues DrawnArray::coefficients() const
{
    CoefficientValues c;
    c.complex = complex;
    c.values = values;
    if (!complex)
        for (Value& v : c.values) v.im = 0.0;
    return c;
}

std::string DrawnArray::describe() const
{
    return std::to_string(rows) + "x" + std::to_string(cols) + " " + className(classId) + (complex ? " complex" : "");
}

// The longer array sets the order: 3 numerator and 5 denominator coefficients give 4 states. Two
// single coefficients give 0.
int32_t DrawnCase::states() const
{
    return static_cast<int32_t>(std::max(num.values.size(), den.values.size())) - 1;
}

std::string DrawnCase::describe() const
{
    std::ostringstream os;
    os << "input";
    for (int32_t d : signal.dims) os << ' ' << d;
    os << (signal.frameBased ? " frame-based" : " sample-based") << (signal.complex ? " complex" : " real") << " ("
       << channels << " channels of " << frameLength << " samples), period " << signal.period
       << (inPlace ? ", in place" : "") << "; NUM " << num.describe() << ", DEN " << den.describe() << ", IC "
       << ic.describe() << "; " << events.size() << " events";
    if (sizesRefusal) os << "; direct call refuses";
    if (startRefusal) os << "; start refuses";
    return os.str();
}

DrawnCase drawCase(uint64_t seed, int64_t index)
{
    Rng r(caseSeed(seed, index));
    DrawnCase c;
    c.seed = seed;
    c.index = index;

    // input
    c.signal.frameBased = r.chance(0.5);
    c.signal.complex = r.chance(0.5);
    c.channels = r.chance(0.25) ? 1 : r.between(2, 17);
    c.frameLength = c.signal.frameBased ? drawFrameLength(r) : 1;
    c.signal.dims = drawDims(r, c.signal.frameBased, c.channels, c.frameLength);
    c.signal.period = r.chance(0.04) ? 0.0 : r.pick(std::vector<double>{1.0, 0.001, 0.5, 1.0 / 48000.0, 2.5});

    // coefficients
    c.num = drawNum(r, r.between(1, 11), r.chance(0.35));
    c.den = drawDen(r, r.between(1, 11), r.chance(0.35));
    const double refuse = r.unit();
    if (refuse < 0.03) {
        c.den.values[0] = Value{};
        c.sizesRefusal = message::denFirstZero;
    } else if (refuse < 0.05) {
        c.num = otherClass(c.num, r.pick(otherClasses));
        c.sizesRefusal = message::numNotDouble;
    } else if (refuse < 0.07) {
        c.den = otherClass(c.den, r.pick(otherClasses));
        c.sizesRefusal = message::denNotDouble;
    }

    // initial conditions: each accepted length, or a refused one
    const int32_t m = c.states();
    const int32_t all = c.channels * m;
    const bool icComplex = c.anyComplex() && r.chance(0.5);
    const double kind = r.unit();
    if (kind < 0.20) {
        c.ic = drawIc(r, 0, icComplex);
    } else if (kind < 0.40) {
        c.ic = drawIc(r, 1, icComplex);
    } else if (kind < 0.60) {
        c.ic = drawIc(r, m, icComplex);
    } else if (kind < 0.80) {
        c.ic = drawIc(r, all, icComplex);
    } else if (kind < 0.88) {
        std::vector<int32_t> lengths;
        for (int32_t n = 2; n <= all + 3; ++n)
            if (n != m && n != all) lengths.push_back(n);
        c.ic = drawIc(r, r.pick(lengths), icComplex);
        c.startRefusal = message::icDims;
    } else if (kind < 0.96 && !c.anyComplex()) {
        c.ic = drawIc(r, r.chance(0.5) ? 1 : m, true);
        c.startRefusal = message::icComplex;
    } else {
        c.ic = otherClass(drawIc(r, r.chance(0.5) ? 1 : all, false), r.pick(otherClasses));
        c.startRefusal = message::icNotDouble;
    }
    if (c.signal.period == 0.0) c.startRefusal = message::continuous;  // checked first

    c.inPlace = !(c.num.complex || c.den.complex) || c.signal.complex ? r.chance(0.5) : false;

    if (c.sizesRefusal || c.startRefusal) return c;

    // the schedule
    const std::size_t inputDoubles = static_cast<std::size_t>(c.channels) * static_cast<std::size_t>(c.frameLength) *
                                     (c.signal.complex ? 2 : 1);
    const int32_t steps = r.between(1, 8);
    for (int32_t s = 0; s < steps; ++s) {
        if (r.chance(0.3)) c.events.push_back(drawTuning(r, c.num, c.den));
        if (s > 0 && r.chance(0.05)) c.events.push_back(Event{Event::Kind::reset, {}, {}, {}, std::nullopt});
        Event e;
        e.frame = drawFrame(r, inputDoubles);
        c.events.push_back(std::move(e));
    }
    return c;
}

CaseResult runCase(const host::Module& module, const DrawnCase& drawn, const FaultHooks* faults)
{
    CaseResult result;
    const mxLedger before = mxRuntimeLedger();
    {
        host::Simulation sim(module, drawn.signal, drawn.num.make(), drawn.den.make(), drawn.ic.make(),
                             host::SimulationOptions{drawn.inPlace});
        if (faults && faults->arm) faults->arm(sim.record());
        Runner(sim, drawn, result, faults != nullptr).run();
        try {
            sim.terminate();
        } catch (const host::BlockError& e) {
            if (result.passed) {
                result.passed = false;
                result.failure = std::string("mdlTerminate reported \"") + e.what() + "\"";
            }
        }
        if (faults && faults->disarm) faults->disarm();
        const mxLedger terminated = mxRuntimeLedger();
        if (result.passed && terminated.persistentBlocks != before.persistentBlocks) {
            result.passed = false;
            result.failure = std::to_string(terminated.persistentBlocks - before.persistentBlocks) +
                             " persistent blocks left after mdlTerminate";
        }
    }
    const mxLedger after = mxRuntimeLedger();
    if (result.passed && (after.liveBlocks != before.liveBlocks || after.liveBytes != before.liveBytes ||
                          after.liveArrays != before.liveArrays)) {
        result.passed = false;
        result.failure = "the ledger is not balanced: " + std::to_string(after.liveBlocks - before.liveBlocks) +
                         " blocks, " + std::to_string(after.liveBytes - before.liveBytes) + " bytes, " +
                         std::to_string(after.liveArrays - before.liveArrays) + " arrays left live";
    }
    return result;
}

}  // namespace ombreluxa::cli::validation
