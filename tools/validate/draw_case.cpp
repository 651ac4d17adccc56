#include "tools/validate/draw_case.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <span>
#include <sstream>

#include "tests/support/bits.h"
#include "tools/io/numbers.h"
#include "tools/validate/faults.h"
#include "tools/module/messages.h"

namespace ombreluxa::cli::validation {

namespace {

// splitmix64: the whole stream follows from the seed, the same on every platform (the
// standard distributions are not).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    // Draws from the bytes first, eight a draw, then from a stream that they seed: a fuzzer's
    // input decides each draw it reaches.
    explicit Rng(std::span<const uint8_t> bytes) : bytes_(bytes), state_(0xcbf29ce484222325ull)
    {
        for (uint8_t b : bytes) state_ = (state_ ^ b) * 0x100000001b3ull;
    }
    uint64_t next()
    {
        if (!bytes_.empty()) {
            uint64_t v = 0;
            const std::size_t n = std::min<std::size_t>(8, bytes_.size());
            std::memcpy(&v, bytes_.data(), n);
            bytes_ = bytes_.subspan(n);
            return v;
        }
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

    // The case's palette: wild cases draw special values (special()) among the ordinary ones,
    // and NaNs of one kind only (the platform's default NaN) or of every kind.
    bool wild = false;
    bool manyNans = false;

    // With probability p in a wild case a special value, else `ordinary`.
    double maybeSpecial(double p, double ordinary) { return wild && chance(p) ? special() : ordinary; }

    double special()
    {
        static const uint64_t nanBits[] = {0x7ff8'0000'0000'0000ull, 0xfff8'0000'0000'0123ull,
                                           0x7ff0'0000'0000'0001ull, 0x7ffc'dead'0000'0042ull};
        switch (between(0, 13)) {
        case 0:
        case 1: return manyNans ? std::bit_cast<double>(nanBits[between(0, 3)]) : std::bit_cast<double>(bits::defaultNan());
        case 2: return HUGE_VAL;
        case 3: return -HUGE_VAL;
        case 4: return 0.0;
        case 5: return -0.0;
        case 6: return std::numeric_limits<double>::denorm_min() * (chance(0.5) ? -1.0 : 1.0);
        case 7: return std::bit_cast<double>(next() & 0x800f'ffff'ffff'ffffull);  // any subnormal
        case 8: return std::numeric_limits<double>::max() * (chance(0.5) ? -1.0 : 1.0);
        case 9: return uniform(1e306, 1.7e308) * (chance(0.5) ? -1.0 : 1.0);
        case 10: return std::numeric_limits<double>::min() * (chance(0.5) ? -1.0 : 1.0);
        case 11: return uniform(1e-308, 1e-300) * (chance(0.5) ? -1.0 : 1.0);
        case 12: return uniform(-1e154, 1e154);  // squares near the limit
        default: return std::nextafter(1.0, chance(0.5) ? 2.0 : 0.0);
        }
    }

private:
    std::span<const uint8_t> bytes_;
    uint64_t state_;
};

uint64_t caseSeed(uint64_t seed, int64_t index)
{
    Rng mix(seed ^ (static_cast<uint64_t>(index) * 0xd1342543de82ef95ull));
    mix.next();
    return mix.next();
}

// --- drawing --------------------------------------------------------------------------------

double coefficientPart(Rng& r)
{
    return r.maybeSpecial(0.1, r.chance(0.1) ? 0.0 : r.uniform(-1.0, 1.0));
}

// Coefficients per array: mostly up to 11, sometimes up to 65 (order 64), now and then up to
// 129 (order 128).
int32_t drawLength(Rng& r)
{
    if (r.chance(0.88)) return r.between(1, 11);
    return r.chance(0.8) ? r.between(12, 65) : r.between(66, 129);
}

// A row or a column of n values.
DrawnArray vectorOf(Rng& r, int32_t n, bool complex)
{
    DrawnArray a;
    a.complex = complex;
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
    double lead = r.uniform(0.25, 4.0) * (r.chance(0.5) ? -1.0 : 1.0);
    if (r.wild && r.chance(0.1)) {
        const double s = r.special();
        if (s != 0.0) lead = s;  // the filter takes the first coefficient as 1, whatever it holds
    }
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
        v.re = r.maybeSpecial(0.2, r.uniform(-1.0, 1.0));
        v.im = complex ? r.maybeSpecial(0.2, r.uniform(-1.0, 1.0)) : 0.0;
    }
    return a;
}

int32_t drawFrameLength(Rng& r)
{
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
    std::vector<std::vector<int32_t>> shapes{{channels}, {1, channels}};
    if (!frameBased) {
        // sample-based: a column or a matrix is as many channels as elements
        shapes.push_back({channels, 1});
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
    // values whose integer conversions are nonzero and exact, so that only the class is wrong
    for (Value& v : b.values) {
        const double x = std::isfinite(v.re) && std::fabs(v.re) <= 1.0 ? v.re : 0.37;
        v = {std::round(x * 100.0) + (x >= 0 ? 1.0 : -1.0), 0.0};
    }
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
        int32_t other = r.between(1, n < 12 ? 10 : 64);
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

// An update a host sends without the check (mdlProcessParameters alone): new values of the
// registered lengths, as doubles, as real values into complex coefficients, or of another
// numeric class, each of which the block takes (converting the class through the host's
// converter, filling imaginary parts with the host's zero); or one it refuses there.
Event drawUpdate(Rng& r, const DrawnArray& num, const DrawnArray& den)
{
    Event e;
    e.kind = Event::Kind::update;
    e.num = drawNum(r, static_cast<int32_t>(num.values.size()), num.complex);
    e.den = drawDen(r, static_cast<int32_t>(den.values.size()), den.complex);
    const bool onNum = r.chance(0.5);
    DrawnArray& target = onNum ? e.num : e.den;
    const DrawnArray& registered = onNum ? num : den;
    const DrawnArray& other = onNum ? den : num;
    const double p = r.unit();
    if (p < 0.35) return e;
    if (p < 0.6 && registered.complex && other.complex) {
        // real values into complex coefficients (while the other array stays complex, the
        // dialog arrays still say the coefficients are complex)
        target.complex = false;
        for (Value& v : target.values) v.im = 0.0;
        return e;
    }
    if (p < 0.85 && !registered.complex) {
        static const std::vector<mxClassID> classes{mxSINGLE_CLASS, mxINT8_CLASS, mxINT16_CLASS, mxUINT32_CLASS};
        target = otherClass(target, r.pick(classes));
        if (!onNum) target.values[0] = {2.0, 0.0};
        return e;
    }
    if (!registered.complex) {
        target = onNum ? drawNum(r, static_cast<int32_t>(registered.values.size()), true)
                       : drawDen(r, static_cast<int32_t>(registered.values.size()), true);
        e.refusal = "Cannot tune real-valued RTP with complex data.";
    } else {
        const int32_t n = static_cast<int32_t>(registered.values.size());
        target = onNum ? drawNum(r, n + 1, true) : drawDen(r, n + 1, true);
        e.refusal = "Cannot tune RTP with data of a different number of elements.";
    }
    return e;
}

std::vector<double> drawFrame(Rng& r, std::size_t doubles)
{
    std::vector<double> f(doubles);
    for (double& v : f) v = r.maybeSpecial(0.06, r.chance(0.05) ? 0.0 : r.uniform(-1.0, 1.0));
    return f;
}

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
    // another class holds what make() wrote, which the host's converter widens exactly
    for (Value& v : c.values) {
        switch (classId) {
        case mxSINGLE_CLASS: v.re = static_cast<double>(static_cast<float>(v.re)); break;
        case mxINT8_CLASS: v.re = static_cast<double>(static_cast<int8_t>(std::clamp(v.re, -128.0, 127.0))); break;
        case mxINT16_CLASS: v.re = static_cast<double>(static_cast<int16_t>(v.re)); break;
        case mxUINT32_CLASS: v.re = static_cast<double>(static_cast<uint32_t>(std::fabs(v.re))); break;
        default: break;
        }
    }
    return c;
}

std::string DrawnArray::describe() const
{
    return std::to_string(rows) + "x" + std::to_string(cols) + " " + className(classId) + (complex ? " complex" : "");
}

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
       << counted(channels, "channel", "channels") << " of " << counted(frameLength, "sample", "samples")
       << "), period " << signal.period << (inPlace ? ", in place" : "") << "; NUM " << num.describe() << ", DEN "
       << den.describe() << ", IC " << ic.describe() << "; " << counted(static_cast<int64_t>(events.size()), "event", "events");
    if (sizesRefusal) os << "; direct call refuses";
    if (startRefusal) os << "; start refuses";
    if (wild) os << "; special values";
    if (fault) os << "; fault: " << fault->describe();
    if (!companions.empty()) os << "; " << companions.size() + 1 << " instances interleaved";
    return os.str();
}

namespace {

// A fault point for one case: which kind, which k (mostly among the first few, where every
// kind is reached), once or for good.
FaultPoint drawFault(Rng& r)
{
    FaultPoint f;
    const double p = r.unit();
    if (p < 0.35) {
        f.kind = FaultPoint::Kind::allocation;
    } else if (p < 0.47) {
        f.kind = FaultPoint::Kind::nameCopy;
    } else if (p < 0.55) {
        f.kind = FaultPoint::Kind::moduleArray;
    } else {
        f.kind = FaultPoint::Kind::service;
        const std::span<const char* const> services = faultServices();
        f.service = services[static_cast<std::size_t>(r.between(0, static_cast<int32_t>(services.size()) - 1))];
    }
    f.k = r.chance(0.8) ? r.between(1, 4) : r.between(5, 24);
    f.forGood = r.chance(0.4);
    return f;
}

DrawnCase drawOne(Rng& r, uint64_t seed, int64_t index)
{
    DrawnCase c;
    c.seed = seed;
    c.index = index;
    r.wild = r.chance(0.15);
    r.manyNans = r.chance(0.5);
    c.wild = r.wild;

    // input: mostly a few channels of short frames; sometimes many channels, long frames or none
    c.signal.frameBased = r.chance(0.5);
    c.signal.complex = r.chance(0.5);
    const double size = r.unit();
    if (size < 0.02) {
        c.channels = 0;
        c.frameLength = c.signal.frameBased ? r.between(1, 5) : 1;
    } else if (size < 0.09) {
        c.channels = r.between(18, 300);
        c.frameLength = c.signal.frameBased ? r.between(1, 16) : 1;
    } else if (size < 0.15 && c.signal.frameBased) {
        c.channels = r.between(1, 4);
        c.frameLength = r.between(301, 4096);
    } else if (size < 0.19 && c.signal.frameBased) {
        // many channels of long frames: channels 4 KiB apart (512 samples) and more
        c.channels = r.between(16, 40);
        c.frameLength = r.chance(0.5) ? r.pick(std::vector<int32_t>{512, 1024}) : r.between(256, 1024);
    } else {
        c.channels = r.chance(0.25) ? 1 : r.between(2, 17);
        c.frameLength = c.signal.frameBased ? drawFrameLength(r) : 1;
    }
    c.signal.dims = drawDims(r, c.signal.frameBased, c.channels, c.frameLength);
    c.signal.period = r.chance(0.04) ? 0.0 : r.pick(std::vector<double>{1.0, 0.001, 0.5, 1.0 / 48000.0, 2.5});

    // coefficients: lengths mostly alike, now and then as far apart as they go
    int32_t nNum = drawLength(r);
    int32_t nDen = drawLength(r);
    if (r.chance(0.04)) {
        nNum = r.chance(0.5) ? 1 : 65;
        nDen = nNum == 1 ? 65 : 1;
    }
    c.num = drawNum(r, nNum, r.chance(0.35));
    c.den = drawDen(r, nDen, r.chance(0.35));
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
        for (int32_t n = 2; n <= std::min(all + 3, 4000); ++n)
            if (n != m && n != all) lengths.push_back(n);
        if (lengths.empty()) lengths.push_back(all + 1);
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

    // the schedule: tunings, updates and resets at random steps; fewer steps for big frames
    const std::size_t inputDoubles = static_cast<std::size_t>(c.channels) * static_cast<std::size_t>(c.frameLength) *
                                     (c.signal.complex ? 2 : 1);
    const double work = static_cast<double>(inputDoubles) * (m + 1);
    const int32_t steps = work > 2e5 ? r.between(1, 3) : r.between(1, 12);
    for (int32_t s = 0; s < steps; ++s) {
        if (r.chance(0.3)) c.events.push_back(drawTuning(r, c.num, c.den));
        if (r.chance(0.08)) {
            c.events.push_back(drawUpdate(r, c.num, c.den));
            if (c.events.back().refusal) break;  // the simulation stops there
        }
        if (s > 0 && r.chance(0.05)) c.events.push_back(Event{Event::Kind::reset, {}, {}, {}, std::nullopt});
        Event e;
        e.frame = drawFrame(r, inputDoubles);
        c.events.push_back(std::move(e));
    }
    return c;
}

}  // namespace

namespace {

DrawnCase drawWith(Rng& r, uint64_t seed, int64_t index, double faultShare)
{
    // the case's kind first, so that the share of fault cases changes nothing else of a case
    const bool faulted = r.unit() < faultShare;
    const bool several = !faulted && r.chance(0.06);
    Rng faults(r.next());
    Rng companions(r.next());
    DrawnCase c = drawOne(r, seed, index);
    if (faulted) c.fault = drawFault(faults);
    if (several && !c.sizesRefusal && !c.startRefusal) {
        const int32_t more = companions.between(1, 3);
        std::vector<int32_t> order(c.events.size(), 0);
        for (int32_t j = 1; j <= more; ++j) {
            DrawnCase other = drawOne(companions, seed, index);
            order.insert(order.end(), other.events.size(), j);
            c.companions.push_back(std::move(other));
        }
        // a random interleaving that keeps each instance's own order
        for (std::size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[static_cast<std::size_t>(companions.between(0, static_cast<int32_t>(i) - 1))]);
        c.interleaving = std::move(order);
    }
    return c;
}

}  // namespace

DrawnCase drawCase(uint64_t seed, int64_t index, double faultShare)
{
    Rng r(caseSeed(seed, index));
    return drawWith(r, seed, index, faultShare);
}

DrawnCase drawCaseFromBytes(std::span<const uint8_t> bytes, double faultShare)
{
    Rng r(bytes);
    return drawWith(r, 0, 0, faultShare);
}

}  // namespace ombreluxa::cli::validation
