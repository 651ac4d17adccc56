// Direct-form II transposed IIR filter.
//
// Per channel, with numerator b[0..nb], denominator a[0..na], m = max(nb, na) states and
// c = min(nb, na), each sample x gives
//
//     y     = b[0]·x + z[0]
//     z[k]  = (b[k+1]·x + z[k+1]) − a[k+1]·y     k = 0 .. c−1      (shared states)
//     z[k]  =  b[k+1]·x + z[k+1]                 k = c .. nb−1     (numerator-only tail)
//     z[k]  =  z[k+1] − a[k+1]·y                 k = c .. na−1     (denominator-only tail)
//
// updated upward in k, so every update reads the previous sample's z[k+1]. a[0] is never read:
// the recursion takes it as 1 and nothing divides by it.
//
// State layout: channel i owns the m + 1 slots from slot i·(m + 1). z[0..m−1] are its states;
// z[m] is its zero slot, written 0 at initialisation and never written here. The last state
// reads it as z[k+1], so it follows the same update as every other state with 0 carried in.
// A slot is one double, or a (re, im) pair when the data or a coefficient array is complex.
//
// Arithmetic: every operation is one double operation, grouped exactly as written above, with
// no contraction into fused multiply-add (the block is compiled with -ffp-contract=off).
// Complex products are p·q = (p.re·q.re − p.im·q.im, p.im·q.re + p.re·q.im). With complex
// coefficients, a real coefficient array takes part with imaginary parts 0 in those products;
// with real coefficients and complex data, each part is filtered by the real coefficients.
//
// In place: x is read in full before y is written, and the updates use the x that was read,
// so y may be x's memory whenever input and output values have the same size (every variant
// but real data with complex coefficients).

// Fast paths. The same equations run through the loops of dfilter_kernel.h, several channels
// side by side in vectors where there are enough channels, the states of a known order in
// registers; one complex channel has loops of its own, re and im side by side in one vector
// (dfilter_complex.h). The AVX2 build of those loops is in dfilter_avx2.cpp and is chosen at
// run time.
// filterRunReference below is the plain loop that every path matches bit for bit.

#include "block/dfilter.h"
#include "block/dfilter_complex.h"
#include "block/dfilter_kernel.h"
#include "block/dfilter_long.h"
#include "block/dfilter_one.h"

namespace {

struct Cx {
    double re;
    double im;
};

// Indices into the interleaved buffers are formed in 64 bits: twice a count that fits in 32
// bits need not.
inline Cx coeffAt(const FilterCoeffs& c, int64_t k)
{
    return c.isComplex ? Cx{c.data[2 * k], c.data[2 * k + 1]} : Cx{c.data[k], 0.0};
}

// Real data, real coefficients.
void runRealReal(const FilterJob& j, int32_t m, int32_t c)
{
    const double* b = j.b.data;
    const double* a = j.a.data;
    for (int32_t ch = 0; ch < j.numChannels; ++ch) {
        double* z = j.z + static_cast<int64_t>(ch) * (m + 1);
        const int64_t base = static_cast<int64_t>(ch) * j.frameLength;
        for (int64_t n = 0; n < j.frameLength; ++n) {
            const double x = j.x[base + n];
            const double y = b[0] * x + z[0];
            j.y[base + n] = y;
            int64_t k = 0;
            for (; k < c; ++k) z[k] = (b[k + 1] * x + z[k + 1]) - a[k + 1] * y;
            for (; k < j.b.order; ++k) z[k] = b[k + 1] * x + z[k + 1];
            for (; k < j.a.order; ++k) z[k] = z[k + 1] - a[k + 1] * y;
        }
    }
}

// Complex data, real coefficients: both parts through the same real coefficients.
void runComplexDataRealCoeffs(const FilterJob& j, int32_t m, int32_t c)
{
    const double* b = j.b.data;
    const double* a = j.a.data;
    for (int32_t ch = 0; ch < j.numChannels; ++ch) {
        double* z = j.z + 2 * static_cast<int64_t>(ch) * (m + 1);
        const int64_t base = 2 * static_cast<int64_t>(ch) * j.frameLength;
        for (int64_t n = 0; n < j.frameLength; ++n) {
            const double xr = j.x[base + 2 * n];
            const double xi = j.x[base + 2 * n + 1];
            const double yr = xr * b[0] + z[0];
            const double yi = xi * b[0] + z[1];
            j.y[base + 2 * n] = yr;
            j.y[base + 2 * n + 1] = yi;
            int64_t k = 0;
            for (; k < c; ++k) {
                z[2 * k] = (xr * b[k + 1] + z[2 * k + 2]) - yr * a[k + 1];
                z[2 * k + 1] = (xi * b[k + 1] + z[2 * k + 3]) - yi * a[k + 1];
            }
            for (; k < j.b.order; ++k) {
                z[2 * k] = xr * b[k + 1] + z[2 * k + 2];
                z[2 * k + 1] = xi * b[k + 1] + z[2 * k + 3];
            }
            for (; k < j.a.order; ++k) {
                z[2 * k] = z[2 * k + 2] - yr * a[k + 1];
                z[2 * k + 1] = z[2 * k + 3] - yi * a[k + 1];
            }
        }
    }
}

// Complex coefficients, with real or complex data.
void runComplexCoeffs(const FilterJob& j, int32_t m, int32_t c)
{
    for (int32_t ch = 0; ch < j.numChannels; ++ch) {
        double* z = j.z + 2 * static_cast<int64_t>(ch) * (m + 1);
        const int64_t in = (j.dataComplex ? 2 : 1) * static_cast<int64_t>(ch) * j.frameLength;
        const int64_t out = 2 * static_cast<int64_t>(ch) * j.frameLength;
        for (int64_t n = 0; n < j.frameLength; ++n) {
            // x·B for coefficient B, grouped as the variant's formulas say.
            Cx x{};
            if (j.dataComplex) {
                x = Cx{j.x[in + 2 * n], j.x[in + 2 * n + 1]};
            } else {
                x = Cx{j.x[in + n], 0.0};
            }
            auto timesX = [&](Cx B) {
                return j.dataComplex ? Cx{x.re * B.re - x.im * B.im, x.im * B.re + x.re * B.im}
                                     : Cx{x.re * B.re, x.re * B.im};
            };
            const Cx bx0 = timesX(coeffAt(j.b, 0));
            const Cx y{bx0.re + z[0], bx0.im + z[1]};
            j.y[out + 2 * n] = y.re;
            j.y[out + 2 * n + 1] = y.im;
            auto timesY = [&](Cx A) { return Cx{y.re * A.re - y.im * A.im, y.re * A.im + y.im * A.re}; };
            int64_t k = 0;
            for (; k < c; ++k) {
                const Cx bx = timesX(coeffAt(j.b, k + 1));
                const Cx ay = timesY(coeffAt(j.a, k + 1));
                z[2 * k] = (bx.re + z[2 * k + 2]) - ay.re;
                z[2 * k + 1] = (bx.im + z[2 * k + 3]) - ay.im;
            }
            for (; k < j.b.order; ++k) {
                const Cx bx = timesX(coeffAt(j.b, k + 1));
                z[2 * k] = bx.re + z[2 * k + 2];
                z[2 * k + 1] = bx.im + z[2 * k + 3];
            }
            for (; k < j.a.order; ++k) {
                const Cx ay = timesY(coeffAt(j.a, k + 1));
                z[2 * k] = z[2 * k + 2] - ay.re;
                z[2 * k + 1] = z[2 * k + 3] - ay.im;
            }
        }
    }
}

}  // namespace

void filterRunReference(const FilterJob* job)
{
    const FilterJob& j = *job;
    if (j.numChannels <= 0 || j.frameLength <= 0) return;
    const int32_t m = j.b.order > j.a.order ? j.b.order : j.a.order;
    const int32_t c = j.b.order < j.a.order ? j.b.order : j.a.order;
    if (j.b.isComplex || j.a.isComplex) {
        runComplexCoeffs(j, m, c);
    } else if (j.dataComplex) {
        runComplexDataRealCoeffs(j, m, c);
    } else {
        runRealReal(j, m, c);
    }
}

namespace {

FilterIsa widestIsaOfThisMachine()
{
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before libgcc's own constructor has read the processor
    return __builtin_cpu_supports("avx2") ? filterIsaAvx2 : filterIsaSse2;
#else
    return filterIsaScalar;
#endif
}

// A property of the processor and the system, not of any block: resolved once, when the module
// is loaded. Until then it reads as filterIsaScalar (zero), which every machine runs.
const FilterIsa machineIsa = widestIsaOfThisMachine();

}  // namespace

FilterIsa filterIsaSupported(void) { return machineIsa; }

namespace {

// The most lines that `rows` rows `pitchBytes` apart put on one set of a first-level cache of 64
// sets of 8 lines of 64 bytes.
int32_t mostLinesInOneSet(int64_t pitchBytes, int32_t rows)
{
    int64_t lines[64];
    for (int32_t w = 0; w < rows; ++w) lines[w] = w * pitchBytes / 64;
    int32_t most = 0;
    for (int32_t w = 0; w < rows; ++w) {
        int32_t sameSet = 0;
        for (int32_t v = 0; v < rows; ++v) {
            const bool firstOfItsLine = v == 0 || lines[v] != lines[v - 1];
            if (firstOfItsLine && lines[v] % 64 == lines[w] % 64) ++sameSet;
        }
        if (sameSet > most) most = sameSet;
    }
    return most;
}

// Whether two vectors of `width` channels `pitchBytes` apart, read and written sample by sample,
// would evict lines before they are used up: more than `width` of their rows on one set (more
// than half of it when y's rows do the same; channels a multiple of 4 KiB apart, or nearly), or
// one vector's rows all on one set, which with y's fills it (frames of 514, say).
bool rowsCrowdOneSet(int64_t pitchBytes, int32_t width)
{
    return mostLinesInOneSet(pitchBytes, 2 * width) > width || mostLinesInOneSet(pitchBytes, width) >= width;
}

// Real data and coefficients, orders read at run time with na > 0, AVX2: the most channels left
// after the whole groups that run one at a time through the loops of one channel (states across
// the lanes of a vector) rather than as a group whose lanes repeat the last of them. A group's
// cost hardly depends on how many of its lanes are channels; one channel alone costs about as
// much as a group of four vectors' lanes for 2 channels of orders up to 15, 6 from 16 on.
int32_t mostLeftAlone(int32_t m) { return m >= 16 ? 6 : 2; }

// The longest FIR whose channels run one at a time.
constexpr int32_t maxFirAloneOrder = 64;

FilterPlan planFor(const FilterJob& j, FilterIsa isa, FilterIsa supported)
{
    FilterPlan p{};
    p.isa = isa < filterIsaScalar ? filterIsaScalar : (isa > supported ? supported : isa);
    if (j.numChannels <= 0 || j.frameLength <= 0) {
        p.loop = filterLoopNone;
        return p;
    }
#if defined(__x86_64__)
    if (p.isa != filterIsaScalar && packedComplexApplies(j)) {
        p.loop = filterLoopPackedComplex;
        p.lanes = 1;
        p.fullGroups = 1;
        return p;
    }
#endif
    const int32_t m = j.b.order > j.a.order ? j.b.order : j.a.order;
    if (m > (j.numChannels > 1 ? filterMaxGroupOrder : filterMaxFastOrder)) {
        p.loop = filterLoopPlain;
        if (j.numChannels > 1 && p.isa != filterIsaScalar && !j.dataComplex && !j.b.isComplex && !j.a.isComplex) {
            // Too long for the states of a group to stay near: each channel through the
            // one-channel loops, its states a vector of consecutive states at a time.
            p.loop = filterLoopEachChannel;
            p.lanes = 1;
            p.fullGroups = j.numChannels;
        }
        return p;
    }
    p.loop = (j.b.order == j.a.order && m >= 1 && m <= filterMaxFixedOrder) ? filterLoopFixed : filterLoopGeneric;
    const bool real = !j.dataComplex && !j.b.isComplex && !j.a.isComplex;
    const int32_t width = p.isa == filterIsaAvx2 ? 4 : (p.isa == filterIsaSse2 ? 2 : 1);
    if (width == 1 || j.numChannels == 1) {
        p.lanes = 1;  // one channel runs as one lane of a plain double
    } else if (real && j.frameLength == 1 && j.numChannels > 1) {
        // No recurrence to overlap: one vector at a time, straight from x and y.
        p.oneSampleEach = true;
        p.lanes = width;
    } else if (!real) {
        p.lanes = lanesComplex;
    } else if (p.isa != filterIsaAvx2) {
        p.lanes = width * vectorsReal;
    } else if (p.loop == filterLoopGeneric) {
        // Orders read at run time: four vectors through the scratch at every stride, which share
        // each coefficient's splat state after state (sample by sample, every vector would make
        // its own).
        p.throughScratch = true;
        p.lanes = width * vectorsScratch;
    } else if (m > maxStaggeredOrder) {
        // One vector's chain waits on about as much arithmetic as the units can do meanwhile; a
        // second vector's states would not fit in the registers beside the first's.
        p.lanes = width;
    } else {
        // Two vectors; where their rows would crowd one cache set (channels a multiple of 4 KiB
        // apart), the second runs behind the first.
        p.lanes = width * vectorsReal;
        p.staggered = rowsCrowdOneSet(static_cast<int64_t>(j.frameLength) * 8, width);
    }
    p.fullGroups = j.numChannels / p.lanes;
    p.lastChannels = j.numChannels % p.lanes;
    p.lastLanes = (p.lastChannels + width - 1) / width * width;
    // Orders read at run time: a FIR's channels one at a time, each through the FIR loop of one
    // channel (its outputs side by side in the lanes, no recurrence), which up to 16 taps costs
    // less than half as much as any group (past 64 taps, more); of a recursive filter, the
    // channels left after the whole groups when they are few (mostLeftAlone).
    if (p.isa == filterIsaAvx2 && real && p.loop == filterLoopGeneric && !p.oneSampleEach && j.numChannels > 1) {
        if (j.a.order == 0 && j.b.order <= maxFirAloneOrder) {
            p.fullGroups = 0;
            p.lastChannels = j.numChannels;
            p.lastOneByOne = true;
        } else if (m <= filterMaxFastOrder && p.lastChannels > 0 && p.lastChannels <= mostLeftAlone(m)) {
            p.lastOneByOne = true;
        }
        if (p.lastOneByOne) p.lastLanes = 1;
    }
    // Groups of one vector, orders 1 and 2, in blocks: the vector's recurrence waits out its
    // latency either way, and its blocks cost fewer loads and stores than single samples (the
    // orders past 2 have states that do not all fit in registers beside a block).
    if (p.isa == filterIsaAvx2 && real && !p.oneSampleEach && p.loop == filterLoopFixed && m <= 2) {
        p.wholeInBlocks = p.fullGroups > 0 && p.lanes == width;
        p.lastInBlocks = p.lastLanes == width;
    }
    return p;
}

}  // namespace

FilterPlan filterPlan(const FilterJob* job, FilterIsa isa) { return planFor(*job, isa, filterIsaSupported()); }

namespace {

#if defined(__x86_64__)
// A job for which packedComplexApplies holds, on SSE2 or AVX2.
void runPackedComplexOn(const FilterJob& j, FilterIsa isa)
{
    if (isa == filterIsaAvx2) {
        filterRunPackedComplexAvx2(&j);
    } else {
        runPackedComplex<PackedSse2>(j);
    }
}
#endif

void runEachChannel(const FilterJob& j, FilterIsa isa);
bool runOneRealChannel(const FilterJob& j, FilterIsa isa);

void runGroupsOf(const FilterJob* job, const FilterPlan& p)
{
#if defined(__x86_64__)
    if (p.isa == filterIsaAvx2) {
        filterRunPlannedAvx2(job, &p);
    } else if (p.isa == filterIsaSse2) {
        runPlanned<Sse2Lanes, 1, vectorsReal, lanesComplex / 2>(*job, p);
    } else {
        runPlanned<Scalar, 1, 1, 1>(*job, p);
    }
#else
    runPlanned<Scalar, 1, 1, 1>(*job, p);
#endif
}

// The whole groups, then each channel left on its own through the loops of one channel.
void runLastOneByOne(const FilterJob* job, const FilterPlan& p)
{
    FilterPlan whole = p;
    whole.lastLanes = 0;
    whole.lastChannels = 0;
    if (p.fullGroups > 0) runGroupsOf(job, whole);
    const FilterJob& j = *job;
    const int32_t m = j.b.order > j.a.order ? j.b.order : j.a.order;
    for (int32_t ch = p.fullGroups * p.lanes; ch < j.numChannels; ++ch) {
        FilterJob one = j;
        one.x = j.x + static_cast<int64_t>(ch) * j.frameLength;
        one.y = j.y + static_cast<int64_t>(ch) * j.frameLength;
        one.z = j.z + static_cast<int64_t>(ch) * (m + 1);
        one.numChannels = 1;
        if (runOneRealChannel(one, p.isa)) continue;
        if (m <= filterMaxFastOrder) {
            runOneChannel(one);
        } else {
            filterRunReference(&one);
        }
    }
}

void runPlan(const FilterJob* job, const FilterPlan& p)
{
    switch (p.loop) {
    case filterLoopNone: return;
    case filterLoopPlain: filterRunReference(job); return;
    case filterLoopEachChannel: runEachChannel(*job, p.isa); return;
    case filterLoopPackedComplex:
#if defined(__x86_64__)
        runPackedComplexOn(*job, p.isa);
#endif
        return;
    case filterLoopGeneric:
    case filterLoopFixed: break;
    }
    if (p.lastOneByOne) {
        runLastOneByOne(job, p);
    } else {
        runGroupsOf(job, p);
    }
}

}  // namespace

namespace {

bool oneRealChannel(const FilterJob& j)
{
    return j.numChannels == 1 && j.frameLength > 0 && !j.dataComplex && !j.b.isComplex && !j.a.isComplex;
}

// One sample of one channel, real data and coefficients, with the states a vector at a time;
// for low orders the plain equations (filterOneSample) cost less.
[[gnu::always_inline]] inline void runOneSampleOn(FilterIsa isa, const double* x, double* y, double* z, const double* b, int32_t nb,
                                                   const double* a, int32_t na)
{
#if defined(__x86_64__)
    if (isa == filterIsaAvx2) {
        filterRunOneSampleAvx2(x, y, z, b, nb, a, na);
        return;
    }
    if (isa == filterIsaSse2) {
        runOneSample<OneSse2>(x, y, z, b, nb, a, na);
        return;
    }
#endif
    runOneSample<OneScalar>(x, y, z, b, nb, a, na);
}

void runOneSampleLanes(const FilterJob& j, FilterIsa isa)
{
    runOneSampleOn(isa, j.x, j.y, j.z, j.b.data, j.b.order, j.a.data, j.a.order);
}

// A frame of one channel of real data and coefficients through the loops of dfilter_one.h
// (FIR, states across lanes, fixed orders with nb != na); false where none of them applies.
bool runOneRealChannel(const FilterJob& j, FilterIsa isa)
{
#if defined(__x86_64__)
    if (isa == filterIsaAvx2) {
        if (filterRunOneChannelAvx2(&j)) return true;
    } else if (isa == filterIsaSse2) {
        if (runOneChannelLanes<OneSse2>(j)) return true;
    } else if (runOneChannelLanes<OneScalar>(j)) {
        return true;
    }
#else
    if (runOneChannelLanes<OneScalar>(j)) return true;
#endif
    return runOneChannelFixed(j);
}

// Every channel of a job of real data and coefficients as a job of its own, through the
// one-channel loops (the plain loop where none of them takes it).
void runEachChannel(const FilterJob& j, FilterIsa isa)
{
    const int32_t m = j.b.order > j.a.order ? j.b.order : j.a.order;
#if defined(__x86_64__)
    // Up to longMaxOrder, channels side by side with their states on the stack.
    if (j.frameLength >= 2 && m <= longMaxOrder) {
        if (isa == filterIsaAvx2) {
            filterRunLongGroupsAvx2(&j);
            return;
        }
        if (isa == filterIsaSse2) {
            runLongGroups<Sse2Lanes>(j);
            return;
        }
    }
#endif
    const int64_t zPitch = static_cast<int64_t>(m) + 1;
    FilterJob one = j;
    one.numChannels = 1;
    for (int32_t ch = 0; ch < j.numChannels; ++ch) {
        one.x = j.x + static_cast<int64_t>(ch) * j.frameLength;
        one.y = j.y + static_cast<int64_t>(ch) * j.frameLength;
        one.z = j.z + ch * zPitch;
        if (one.frameLength == 1) {
            runOneSampleLanes(one, isa);
        } else if (!runOneRealChannel(one, isa)) {
            filterRunReference(&one);
        }
    }
}

}  // namespace

void filterRunIsa(const FilterJob* job, FilterIsa isa)
{
    const FilterPlan p = planFor(*job, isa, filterIsaSupported());
    if (oneRealChannel(*job)) {
        if (job->frameLength == 1) {
            runOneSampleLanes(*job, p.isa);
            return;
        }
        if (runOneRealChannel(*job, p.isa)) return;
    }
    runPlan(job, p);
}

namespace {

// Kept apart from filterRun, so that the planner's locals do not weigh on the one-channel call.
[[gnu::noinline]] void runPlannedJob(const FilterJob* job) { runPlan(job, planFor(*job, machineIsa, machineIsa)); }

// One sample of one channel, real data and coefficients, of low orders: filterOneSample, kept
// scalar.
[[gnu::noinline, gnu::optimize("no-tree-vectorize")]] void runOneSampleRealReal(const FilterJob& j)
{
    filterOneSample(j.x, j.y, j.z, j.b.data, j.b.order, j.a.data, j.a.order);
}

}  // namespace

void filterOneSampleLanes(const double* x, double* y, double* z, const double* b, int32_t nb, const double* a, int32_t na)
{
    runOneSampleOn(machineIsa, x, y, z, b, nb, a, na);
}

namespace {

// One sample of one channel with complex data or a complex coefficient array (a sample-based
// complex signal): the plain loop's equations once, straight, with the job's fields read once
// into locals (a store through y or z could otherwise alias them) and the choice of formulas
// made once, not per state. A real coefficient array reads its imaginary parts as a constant
// 0, which takes part in the products as the plain loop's does. For one sample the planner and
// the loops' set-up would cost more than the filter.
template <bool DataComplex, bool NumComplex, bool DenComplex>
[[gnu::noinline]] void runOneComplexSample(const FilterJob& j)
{
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t c = nb < na ? nb : na;
    double* const z = j.z;
    double* const y = j.y;
    const double* const b = j.b.data;
    const double* const a = j.a.data;
    if constexpr (!NumComplex && !DenComplex) {
        const double xr = j.x[0];
        const double xi = j.x[1];
        const double yr = xr * b[0] + z[0];
        const double yi = xi * b[0] + z[1];
        y[0] = yr;
        y[1] = yi;
        int32_t k = 0;
        for (; k < c; ++k) {
            z[2 * k] = (xr * b[k + 1] + z[2 * k + 2]) - yr * a[k + 1];
            z[2 * k + 1] = (xi * b[k + 1] + z[2 * k + 3]) - yi * a[k + 1];
        }
        for (; k < nb; ++k) {
            z[2 * k] = xr * b[k + 1] + z[2 * k + 2];
            z[2 * k + 1] = xi * b[k + 1] + z[2 * k + 3];
        }
        for (; k < na; ++k) {
            z[2 * k] = z[2 * k + 2] - yr * a[k + 1];
            z[2 * k + 1] = z[2 * k + 3] - yi * a[k + 1];
        }
    } else {
        // Coefficient k's parts; a real array's imaginary parts are a constant 0.
        auto bRe = [&](int64_t k) { return NumComplex ? b[2 * k] : b[k]; };
        auto bIm = [&](int64_t k) { return NumComplex ? b[2 * k + 1] : 0.0; };
        auto aRe = [&](int64_t k) { return DenComplex ? a[2 * k] : a[k]; };
        auto aIm = [&](int64_t k) { return DenComplex ? a[2 * k + 1] : 0.0; };
        const double xr = j.x[0];
        const double xi = DataComplex ? j.x[1] : 0.0;
        // x·B and y·A grouped as the plain loop groups them.
        auto bxRe = [&](int64_t k) {
            if constexpr (DataComplex) return xr * bRe(k) - xi * bIm(k);
            else return xr * bRe(k);
        };
        auto bxIm = [&](int64_t k) {
            if constexpr (DataComplex) return xi * bRe(k) + xr * bIm(k);
            else return xr * bIm(k);
        };
        const double yr = bxRe(0) + z[0];
        const double yi = bxIm(0) + z[1];
        y[0] = yr;
        y[1] = yi;
        auto ayRe = [&](int64_t k) { return yr * aRe(k) - yi * aIm(k); };
        auto ayIm = [&](int64_t k) { return yr * aIm(k) + yi * aRe(k); };
        int32_t k = 0;
        for (; k < c; ++k) {
            const double br = bxRe(k + 1);
            const double bi = bxIm(k + 1);
            const double ar = ayRe(k + 1);
            const double ai = ayIm(k + 1);
            z[2 * k] = (br + z[2 * k + 2]) - ar;
            z[2 * k + 1] = (bi + z[2 * k + 3]) - ai;
        }
        for (; k < nb; ++k) {
            const double br = bxRe(k + 1);
            const double bi = bxIm(k + 1);
            z[2 * k] = br + z[2 * k + 2];
            z[2 * k + 1] = bi + z[2 * k + 3];
        }
        for (; k < na; ++k) {
            const double ar = ayRe(k + 1);
            const double ai = ayIm(k + 1);
            z[2 * k] = z[2 * k + 2] - ar;
            z[2 * k + 1] = z[2 * k + 3] - ai;
        }
    }
}

// The instances of runOneComplexSample, by (data, numerator, denominator) complex or not; the
// all-real one is never chosen.
using OneComplexSampleFn = void (*)(const FilterJob&);
constexpr OneComplexSampleFn oneComplexSampleFns[2][2][2] = {
    {{nullptr, &runOneComplexSample<false, false, true>}, {&runOneComplexSample<false, true, false>, &runOneComplexSample<false, true, true>}},
    {{&runOneComplexSample<true, false, false>, &runOneComplexSample<true, false, true>},
     {&runOneComplexSample<true, true, false>, &runOneComplexSample<true, true, true>}},
};

// Every job but one sample of each of several real channels on AVX2.
[[gnu::noinline]] void runOtherJob(const FilterJob* job)
{
    const FilterJob& j = *job;
    if (j.frameLength == 1 && j.numChannels == 1 && !j.dataComplex && !j.b.isComplex && !j.a.isComplex) {
        if (j.b.order >= filterOneSampleInlineOrder || j.a.order >= filterOneSampleInlineOrder) {
            runOneSampleLanes(j, machineIsa);
        } else {
            runOneSampleRealReal(j);
        }
        return;
    }
    if (oneRealChannel(j) && runOneRealChannel(j, machineIsa)) return;
    if (j.frameLength == 1 && j.numChannels == 1) {
        // Complex, since the real one returned above.
        oneComplexSampleFns[j.dataComplex][j.b.isComplex][j.a.isComplex](j);
        return;
    }
    // One channel forms no group, so there is nothing to plan: a complex one takes its packed
    // loop where it has one, every other one the plain-double loop, the same on every
    // instruction set.
#if defined(__x86_64__)
    if (machineIsa != filterIsaScalar && packedComplexApplies(j)) {
        runPackedComplexOn(j, machineIsa);
        return;
    }
#endif
    if (j.numChannels == 1 && j.frameLength > 0 && j.b.order <= filterMaxFastOrder && j.a.order <= filterMaxFastOrder) {
        runOneChannel(j);
        return;
    }
    runPlannedJob(job);
}

}  // namespace

void filterRun(const FilterJob* job)
{
    const FilterJob& j = *job;
#if defined(__x86_64__)
    // One sample of each of several real channels (a sample-based signal of several channels):
    // the loop the planner would choose, without planning, which would cost as much as the
    // filter here; tested before anything else, so that nothing more is read or saved on its
    // way.
    if (j.frameLength == 1 && j.numChannels > 1 && machineIsa == filterIsaAvx2 && !j.dataComplex && !j.b.isComplex &&
        !j.a.isComplex && j.b.order <= filterMaxGroupOrder && j.a.order <= filterMaxGroupOrder) {
        filterRunOneSampleEachAvx2(job);
        return;
    }
#endif
    runOtherJob(job);
}
