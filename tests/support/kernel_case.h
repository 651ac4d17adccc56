// The kernel tests' harness: a job of the filter kernel as a case (its shape, coefficients,
// inputs and states), drawn from a seeded generator; run on fresh copies of its buffers by any
// entry of the kernel (filterRun, filterRunIsa on one instruction set, checking that the loops
// that ran are the plan's, the plain loop), apart
// or in place, in one call or cut into several; and held to filterRunReference under the rule
// of tests/support/bits.h, the validator's: every bit, but where NaNs of different bits could
// meet, a NaN output carries one of theirs.
#ifndef OMBRELUXA_TESTS_SUPPORT_KERNEL_CASE_H
#define OMBRELUXA_TESTS_SUPPORT_KERNEL_CASE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "block/dfilter.h"
#include "block/dfilter_loops.h"
#include "tests/block/reference.h"
#include "tests/support/bits.h"

namespace ombreluxa::test {

// The instruction sets every path is run on: each one this machine has, from the baseline up
// to the widest that filterIsaSupported() reports.
inline std::vector<FilterIsa> isasOfThisMachine()
{
    std::vector<FilterIsa> isas;
    for (int i = filterIsaScalar; i <= filterIsaSupported(); ++i) isas.push_back(static_cast<FilterIsa>(i));
    return isas;
}

inline const char* isaName(FilterIsa isa)
{
    static const char* const names[] = {"scalar", "sse2", "avx2"};
    return names[isa];
}

struct Shape {
    int32_t channels;
    int32_t frame;
    int32_t nb;
    int32_t na;
};

// One job's buffers in the block's layout: channel after channel, (re, im) pairs where
// complex; z holds channels × (m + 1) slots, each channel's zero slot last (the filter reads
// it like the other slots and never writes it).
struct KernelCase {
    explicit KernelCase(const Shape& s) : shape(s) {}

    Shape shape;
    bool dataComplex = false;
    bool numComplex = false;  // complex coefficients: which arrays carry imaginary parts
    bool denComplex = false;
    std::vector<double> b, a, x, z;

    bool anyComplex() const { return dataComplex || numComplex || denComplex; }
    Variant variant() const { return variantOf(dataComplex, numComplex || denComplex); }
    int32_t m() const { return shape.nb > shape.na ? shape.nb : shape.na; }
    int inStep() const { return dataComplex ? 2 : 1; }
    int outStep() const { return anyComplex() ? 2 : 1; }
    size_t outValues() const { return static_cast<size_t>(shape.channels) * shape.frame * outStep(); }
    // y can be x's memory: input and output values of one size.
    bool runsInPlace() const { return inStep() == outStep(); }
    // The NaNs that may come out (bits::nansFrom): one entry when all have the same bits.
    std::vector<uint64_t> nans() const
    {
        std::vector<uint64_t> n;
        for (const auto* v : {&b, &a, &x, &z}) n = bits::nansFrom(*v, n);
        return n;
    }
    FilterJob job(const double* in, double* out, double* states, int32_t frame) const
    {
        return FilterJob{in,     out, states, shape.channels, frame, dataComplex, FilterCoeffs{b.data(), shape.nb, numComplex},
                         FilterCoeffs{a.data(), shape.na, denComplex}};
    }
    // The job's shape alone, for filterPlan: no buffer.
    FilterJob probe() const { return job(nullptr, nullptr, nullptr, shape.frame); }
};

// Which coefficient arrays are complex where coefficients are.
enum class Coeffs {
    real,
    complex,  // both arrays
    mixed     // both, or one of them real, drawn
};

enum class Values {
    ordinary,     // finite, the filter stable
    signedZeros,  // ±0 and a few small powers of two: sums of zeros whose sign shows the order
    sameNaN,      // ±0, ±inf, subnormals, tiny values whose products fall into subnormals, and
                  // NaNs of the one bits the arithmetic makes
    oneOtherNaN,  // ordinary but for one NaN of other bits, in x, a coefficient or a state
    mixedNaNs     // as sameNaN, and NaNs of two other bits (a positive quiet NaN, a payload)
};

// The special values, drawn: half the cases with NaNs of the one bits the arithmetic makes (whose
// bits every output NaN must then have), half with NaNs of several bits.
inline Values specialValues(std::mt19937_64& rng) { return rng() % 2 == 0 ? Values::sameNaN : Values::mixedNaNs; }

// The NaN this machine's arithmetic makes (inf − inf, 0·inf), and NaNs of other bits.
inline double madeNaN() { return std::bit_cast<double>(bits::defaultNan()); }
inline const double otherNaN = std::bit_cast<double>(uint64_t{0x7ff8000000001234});

// Values that keep the filter stable: a[0] = 1 (never read), a[k] within 0.5 / na; the special
// kinds mix their values into every buffer, a fifth of the values (an eighth of a denominator's).
inline KernelCase drawCase(std::mt19937_64& rng, Variant variant, const Shape& s, Values values,
                           Coeffs coeffs = Coeffs::mixed)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {0.0,      -0.0,      inf,  -inf,      4.9e-324, -2.2e-308, -2.2e-310, 1e-160,
                               -1.0,     madeNaN(), std::numeric_limits<double>::quiet_NaN(), otherNaN};
    const size_t kinds = values == Values::mixedNaNs ? std::size(specials) : std::size(specials) - 2;
    const bool special = values == Values::sameNaN || values == Values::mixedNaNs;
    const double zerosAndPowers[] = {0.0, -0.0, 0.0, -0.0, 1.0, -1.0, 0.5, -0.25};
    auto value = [&](double scale, unsigned rate) {
        if (values == Values::signedZeros) return scale * zerosAndPowers[rng() % 8];
        return special && rng() % rate == 0 ? specials[rng() % kinds] : scale * u(rng);
    };
    KernelCase c(s);
    c.dataComplex = variant == Variant::complexDataRealCoeffs || variant == Variant::complexComplex;
    if (variant == Variant::realDataComplexCoeffs || variant == Variant::complexComplex) {
        const int pick = coeffs == Coeffs::mixed ? static_cast<int>(rng() % 3) : 0;
        c.numComplex = pick != 2;
        c.denComplex = pick != 1;
    }
    for (int k = 0; k <= s.nb; ++k) {
        for (int p = 0; p < (c.numComplex ? 2 : 1); ++p) c.b.push_back(value(1.0, 5));
    }
    const double scale = values == Values::signedZeros ? 0.5 : 0.5 / (s.na > 0 ? s.na : 1);
    for (int k = 0; k <= s.na; ++k) {
        for (int p = 0; p < (c.denComplex ? 2 : 1); ++p) c.a.push_back(k == 0 ? 1.0 - p : value(scale, 8));
    }
    const size_t slots = static_cast<size_t>(s.channels) * (c.m() + 1) * c.outStep();
    for (size_t i = 0; i < slots; ++i) c.z.push_back(value(1.0, 5));
    const size_t inputs = static_cast<size_t>(s.channels) * s.frame * c.inStep();
    for (size_t i = 0; i < inputs; ++i) c.x.push_back(value(1.0, 5));
    if (values == Values::oneOtherNaN) {
        std::vector<double>* const places[] = {&c.x, &c.b, &c.a, &c.z};
        std::vector<double>& v = *places[rng() % 4];
        if (!v.empty()) {
            size_t at = rng() % v.size();
            if (&v == &c.a && at < (c.denComplex ? 2u : 1u)) at = v.size() - 1;  // a[0] is never read
            v[at] = otherNaN;
        }
    }
    return c;
}

inline std::string describe(const KernelCase& c)
{
    const char* const variants[] = {"real", "complex data", "complex coefficients", "complex data and coefficients"};
    std::string d = std::string(variants[static_cast<int>(c.variant())]) + ", channels " + std::to_string(c.shape.channels) +
                    " frame " + std::to_string(c.shape.frame) + " nb " + std::to_string(c.shape.nb) + " na " +
                    std::to_string(c.shape.na);
    if (c.numComplex != c.denComplex) d += c.numComplex ? " (real denominator)" : " (real numerator)";
    return d;
}

struct KernelOutcome {
    std::vector<double> y, z;
};

// An entry of the kernel, by name.
struct KernelRunner {
    std::string name;
    std::function<void(const FilterJob*)> run;
};

// A part of a plan that runs: its loop, the lanes of a pass (1: channels one at a time) and
// whether the pass's lanes past its channels repeat its last one.
struct PlanPart {
    FilterLoop loop;
    int lanes;
    bool repeated;
};

inline std::vector<PlanPart> partsOf(const FilterPlan& p)
{
    std::vector<PlanPart> parts;
    if (p.fullGroups > 0) parts.push_back({p.loop, p.lanes, false});
    if (p.lastChannels > 0) parts.push_back({p.lastLoop, p.lastLanes, p.lastLanes > 1 && p.lastChannels < p.lastLanes});
    return parts;
}

inline int widthOf(FilterIsa isa) { return isa == filterIsaAvx2 ? 4 : (isa == filterIsaSse2 ? 2 : 1); }

// filterRunIsa, failing the test wherever the loops that ran are not the ones the job's plan
// named.
inline void runPlanned(const FilterJob* job, FilterIsa isa)
{
    const FilterPlan p = filterPlan(job, isa);
    const FilterLoopsRan ran = filterRunIsa(job, isa);
    EXPECT_EQ(ran.loop, p.fullGroups > 0 ? p.loop : filterLoopNone) << "the whole groups' loop, " << isaName(isa);
    EXPECT_EQ(ran.lastLoop, p.lastChannels > 0 ? p.lastLoop : filterLoopNone) << "the loop of the channels left, " << isaName(isa);
}

inline KernelRunner onIsa(FilterIsa isa)
{
    return {std::string("instruction set ") + isaName(isa), [isa](const FilterJob* j) { runPlanned(j, isa); }};
}

inline const FilterLoops& loopTableOf(FilterIsa isa)
{
#if defined(__x86_64__)
    if (isa == filterIsaAvx2) return filterLoopsAvx2;
    if (isa == filterIsaSse2) return filterLoopsSse2;
#endif
    return filterLoopsScalar;
}

// The entry of isa's table that filterRun takes, without a plan, for one sample of several
// real channels past its inline loop (oneSampleChannels), failing the test wherever the loops
// that ran are not the ones the job's plan on isa names; every other job through filterRunIsa.
inline KernelRunner oneSampleChannelsEntryOf(FilterIsa isa)
{
    return {std::string("the one-sample entry of instruction set ") + isaName(isa), [isa](const FilterJob* j) {
                const bool real = !j->dataComplex && !j->b.isComplex && !j->a.isComplex;
                if (j->frameLength != 1 || j->numChannels < 2 || !real || filterTakesOneSample(j)) {
                    runPlanned(j, isa);
                    return;
                }
                const FilterPlan p = filterPlan(j, isa);
                // A loop names both parts; only those the plan has are compared.
                const FilterLoopsRan ran = loopTableOf(isa).oneSampleChannels(j);
                if (p.fullGroups > 0) {
                    EXPECT_EQ(ran.loop, p.loop) << "the whole groups' loop, " << isaName(isa);
                }
                if (p.lastChannels > 0) {
                    EXPECT_EQ(ran.lastLoop, p.lastLoop) << "the loop of the channels left, " << isaName(isa);
                }
            }};
}

// The entries held to the plain loop: filterRunIsa on each instruction set, filterRun, and
// filterRunOf (the output call's, which runs some jobs of one sample inline, others out of line).
inline std::vector<KernelRunner> fastRunners()
{
    std::vector<KernelRunner> r;
    for (FilterIsa isa : isasOfThisMachine()) r.push_back(onIsa(isa));
    r.push_back({"filterRun", filterRun});
    r.push_back({"filterRunOf", [](const FilterJob* j) {
                     filterRunOf(j->x, j->y, j->z, j->numChannels, j->frameLength, j->dataComplex, j->b, j->a);
                 }});
    return r;
}

// run(job) on fresh copies of the case's buffers, the frame cut into calls at `cuts`
// (ascending positions inside the frame; one call when empty), the states carried from call to
// call; inPlace puts y in x's memory. One channel's calls take their part of the buffers in
// place (pointers at any offset); several channels' parts are gathered into buffers of their own.
inline KernelOutcome runCase(const KernelCase& c, bool inPlace, const std::vector<int32_t>& cuts,
                             const std::function<void(const FilterJob*)>& run)
{
    const int32_t channels = c.shape.channels;
    const int32_t frame = c.shape.frame;
    const size_t in = c.inStep();
    const size_t out = c.outStep();
    KernelOutcome o{std::vector<double>(c.outValues(), std::numeric_limits<double>::signaling_NaN()), c.z};
    std::vector<double> x = c.x;
    std::vector<int32_t> ends = cuts;
    ends.push_back(frame);
    const bool gathered = channels > 1 && !cuts.empty();
    int32_t from = 0;
    for (int32_t to : ends) {
        const int32_t len = to - from;
        if (!gathered) {
            double* y = inPlace ? x.data() + in * from : o.y.data() + out * from;
            const FilterJob job = c.job(x.data() + in * from, y, o.z.data(), len);
            run(&job);
        } else {
            std::vector<double> px(static_cast<size_t>(channels) * len * in);
            std::vector<double> py(static_cast<size_t>(channels) * len * out, std::numeric_limits<double>::signaling_NaN());
            for (size_t ch = 0; ch < static_cast<size_t>(channels); ++ch) {
                std::copy_n(x.begin() + (ch * frame + from) * in, len * in, px.begin() + ch * len * in);
            }
            const FilterJob job = c.job(px.data(), inPlace ? px.data() : py.data(), o.z.data(), len);
            run(&job);
            const std::vector<double>& got = inPlace ? px : py;
            for (size_t ch = 0; ch < static_cast<size_t>(channels); ++ch) {
                std::copy_n(got.begin() + ch * len * out, len * out, o.y.begin() + (ch * frame + from) * out);
            }
        }
        from = to;
    }
    if (inPlace && !gathered) o.y = x;
    return o;
}

// The cuts of a frame into calls of one sample each.
inline std::vector<int32_t> oneSamplePerCall(int32_t frame)
{
    std::vector<int32_t> cuts;
    for (int32_t n = 1; n < frame; ++n) cuts.push_back(n);
    return cuts;
}

inline std::string bitsOf(double v)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
    return std::to_string(v) + " (0x" + hex + ")";
}

// Every output and state of `got` is `expected`'s under the rule of bits.h, with `nans` the
// NaNs that may come out (KernelCase::nans).
inline ::testing::AssertionResult sameOutcome(const KernelOutcome& expected, const KernelOutcome& got,
                                              const std::vector<uint64_t>& nans)
{
    for (const auto& [what, e, g] : {std::tuple{"output", &expected.y, &got.y}, std::tuple{"states", &expected.z, &got.z}}) {
        if (e->size() != g->size()) return ::testing::AssertionFailure() << what << ": sizes differ";
        for (size_t i = 0; i < e->size(); ++i) {
            if (!bits::sameUnderNanRule((*g)[i], (*e)[i], nans)) {
                return ::testing::AssertionFailure() << what << "[" << i << "]: expected " << bitsOf((*e)[i]) << " got "
                                                     << bitsOf((*g)[i]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The plain loop's outcome: one call, apart.
inline KernelOutcome referenceOutcome(const KernelCase& c) { return runCase(c, false, {}, filterRunReference); }

// Every runner on the case cut at `cuts`, apart and in place (where y can be x's memory),
// against `expected` (the plain loop's by default).
inline void expectRunnersMatch(const KernelCase& c, const std::vector<KernelRunner>& runners, const std::vector<int32_t>& cuts,
                               const KernelOutcome& expected)
{
    const std::vector<uint64_t> nans = c.nans();
    for (const bool inPlace : {false, true}) {
        if (inPlace && !c.runsInPlace()) continue;
        for (const KernelRunner& r : runners) {
            EXPECT_TRUE(sameOutcome(expected, runCase(c, inPlace, cuts, r.run), nans)) << r.name << (inPlace ? ", in place" : ", apart");
        }
    }
}

inline void expectEveryPathMatches(const KernelCase& c, const std::vector<int32_t>& cuts = {})
{
    expectRunnersMatch(c, fastRunners(), cuts, referenceOutcome(c));
}

}  // namespace ombreluxa::test

#endif
