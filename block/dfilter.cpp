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
#include "block/dfilter_loops.h"
#include "block/dfilter_one.h"
#include "block/dfilter_table.h"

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

// One sample of one channel with complex data or a complex coefficient array (a sample-based
// complex signal): the plain loop's equations once, straight, with the job's fields read once
// into locals (a store through y or z could otherwise alias them) and the choice of formulas
// made once, not per state. A real coefficient array reads its imaginary parts as a constant
// 0, which takes part in the products as the plain loop's does. For one sample the loops'
// set-up would cost more than the filter. Its loops aligned to a cache line, as the function
// is: one complex channel of orders 16/3 from the output call ran 7 % slower with the same
// instructions where its neighbours put it.
template <bool DataComplex, bool NumComplex, bool DenComplex>
[[gnu::noinline, gnu::optimize("align-loops=64")]] void runOneComplexSample(const FilterJob& j)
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

}  // namespace

FilterLoopsRan filterRunPlainLoop(const FilterJob* job, int32_t)
{
    filterRunReference(job);
    return ranBy(filterLoopPlain);
}

namespace {

// filterLoopOneSample on one channel (several: filterRunOneSampleOfChannels), built without
// loop vectorisation, as those of several are: vectors of states stored here and read back
// one slot further at the next sample could not be forwarded from their stores.
[[gnu::noinline, gnu::optimize("no-tree-vectorize")]] void runOneSampleOfOneChannel(const FilterJob* job)
{
    filterRunOneSampleOfChannel(job->x, job->y, job->z, job->b.data, job->b.order, job->a.data, job->a.order);
}

}  // namespace

FilterLoopsRan filterRunOneSampleLoop(const FilterJob* job, int32_t)
{
    if (job->numChannels == 1) {
        runOneSampleOfOneChannel(job);
    } else {
        filterRunOneSampleOfChannels(job);
    }
    return ranBy(filterLoopOneSample);
}

void filterRunOneComplexSample(const FilterJob* job)
{
    const FilterJob& j = *job;
    oneComplexSampleFns[j.dataComplex][j.b.isComplex][j.a.isComplex](j);
}

FilterLoopsRan filterRunOneComplexSampleLoop(const FilterJob* job, int32_t)
{
    filterRunOneComplexSample(job);
    return ranBy(filterLoopOneComplexSample);
}

// The tables of the baseline build; AVX2's is in dfilter_avx2.cpp.
extern const FilterLoops filterLoopsScalar = loopsOf<IsaScalar>();
#if defined(__x86_64__)
extern const FilterLoops filterLoopsSse2 = loopsOf<IsaSse2>();
#endif

// ---- The plan ---------------------------------------------------------------------------------
//
// Which job takes which loop, and why, as a table: docs/architecture.md, "The kernel's plan".
// planFor asks in this order: no channel or sample; one sample of real channels; one channel
// (oneRealChannelLoop, oneComplexChannelLoop); several channels (planChannels), whose channels
// left after the whole groups may run through the loop of one channel (withChannelsAlone).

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

// Whether a job's output overlaps its input (in place).
bool overlaps(const FilterJob& j)
{
    const uintptr_t xs = reinterpret_cast<uintptr_t>(j.x);
    const uintptr_t ys = reinterpret_cast<uintptr_t>(j.y);
    const uintptr_t bytes = static_cast<uintptr_t>(j.frameLength) * sizeof(double);
    return xs < ys + bytes && ys < xs + bytes;
}

// Whether the floating-point environment is the default one: rounding to nearest, subnormals
// neither flushed to zero nor read as zero (the control bits of MXCSR all clear).
bool defaultFloatEnvironment()
{
#if defined(__x86_64__)
    return (_mm_getcsr() & 0xE040u) == 0;
#else
    return true;
#endif
}

#if defined(__x86_64__)
const FilterLoops* const loopsOfIsa[] = {&filterLoopsScalar, &filterLoopsSse2, &filterLoopsAvx2};
#else
const FilterLoops* const loopsOfIsa[] = {&filterLoopsScalar};
#endif

// The table of the widest instruction set, resolved with machineIsa when the module is loaded:
// the entries of one sample reach their loop through it in one load. Until then it is the
// scalar table, which every machine runs, as machineIsa reads filterIsaScalar.
const FilterLoops* machineLoops = &filterLoopsScalar;
const bool machineLoopsResolved = (machineLoops = loopsOfIsa[machineIsa], true);

bool isReal(const FilterJob& j) { return !j.dataComplex && !j.b.isComplex && !j.a.isComplex; }

// n / lanes and n % lanes for lanes a power of two (every vector width and group here), without
// a division, which would cost as much as a one-sample job's planning.
inline int32_t wholeOf(int32_t n, int32_t lanes) { return n >> __builtin_ctz(static_cast<uint32_t>(lanes)); }
inline int32_t leftOf(int32_t n, int32_t lanes) { return n & (lanes - 1); }

// Every channel through `loop` on its own.
[[gnu::always_inline]] inline FilterPlan eachAlone(FilterLoop loop, FilterIsa isa, int32_t channels)
{
    return FilterPlan{loop, filterLoopNone, isa, 1, channels, 0, 0};
}

// The loop of one real channel of at least one sample: each of j's channels (they share the
// orders, the frame and whether y overlaps x).
FilterLoop oneRealChannelLoop(const FilterJob& j, int32_t width)
{
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t m = nb > na ? nb : na;
    if (width == 1) {
        if (na == 0) return nb <= filterMaxHeldFirOrder || !overlaps(j) ? filterLoopFir : filterLoopPlain;
        if (m <= filterMaxFixedOrder) return filterLoopGroupFixed;
        return m <= filterMaxFastOrder ? filterLoopGroupGeneric : filterLoopPlain;
    }
    if (na == 0) {
        // Frames of a few samples: the equations sample after sample cost less than the setup of
        // the sums across lanes.
        if (j.frameLength < filterMinFirFrame) return filterLoopSampleBySample;
        return nb <= filterMaxHeldFirOrder || !overlaps(j) ? filterLoopFir : filterLoopFirInParts;
    }
    if (m > filterMaxAcrossOrder) {
        return nb == na && m <= filterMaxAcrossLongOrder ? filterLoopAcrossLong : filterLoopSampleBySample;
    }
    if (m <= filterMaxFixedOrder) return filterLoopGroupFixed;
    if (nb > na && na <= filterMaxFixedOrder) return filterLoopShortChain;
    // The denominator tail's −0 lanes give z[k+1] back only when rounding to nearest with
    // subnormals kept, the default; under another environment the loop of one sample at a time
    // computes the plain loop's operations alone.
    if (nb < na && !defaultFloatEnvironment()) return filterLoopSampleBySample;
    return filterLoopAcross;
}

// The loop of one channel of complex data or coefficients.
FilterLoop oneComplexChannelLoop(const FilterJob& j, int32_t width)
{
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
#if defined(__x86_64__)
    if (width > 1) {
        const Variant v = variantOf(j);
        if (packedHasLoop(v, nb, na)) return filterLoopPackedComplex;
        if (packedHasOrdersLoop(v, nb, na)) return filterLoopPackedComplexOrders;
    }
#else
    (void)width;
#endif
    if ((nb > na ? nb : na) > filterMaxFastOrder) return filterLoopPlain;
    return fixedOrderOf(nb, na) != 0 ? filterLoopGroupFixed : filterLoopGroupGeneric;
}

// Several channels of at least one sample (one sample of real channels with vectors excepted).
[[gnu::noinline]] FilterPlan planChannels(const FilterJob& j, FilterIsa isa)
{
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t m = nb > na ? nb : na;
    const int32_t width = loopsOfIsa[isa]->width;
    const bool real = isReal(j);
    const int32_t n = j.numChannels;
    if (m > filterMaxGroupOrder) {
        if (!real || width == 1) return eachAlone(filterLoopPlain, isa, n);
        if (j.frameLength >= 2 && m <= filterMaxLongGroupOrder) {
            // Channels side by side with their states on the stack; the last group's lanes past
            // its channels repeat the last one.
            const int32_t left = leftOf(n, width);
            return FilterPlan{filterLoopLongGroups, left > 0 ? filterLoopLongGroups : filterLoopNone, isa, width, wholeOf(n, width),
                              left > 0 ? width : 0, left};
        }
        // Too long for the states of a group to stay near: each channel on its own.
        return eachAlone(oneRealChannelLoop(j, width), isa, n);
    }
    const bool fixed = fixedOrderOf(nb, na) != 0;
    FilterPlan p{};
    p.isa = isa;
    p.loop = fixed ? filterLoopGroupFixed : filterLoopGroupGeneric;
    bool staggered = false;
    if (width == 1) {
        p.lanes = 1;
    } else if (!real) {
        p.lanes = lanesComplex;
    } else if (width != 4) {
        p.lanes = width * vectorsReal;
    } else if (!fixed) {
        // Orders read at run time: four vectors through the scratch at every stride, which share
        // each coefficient's splat state after state (sample by sample, every vector would make
        // its own).
        p.loop = filterLoopGroupScratch;
        p.lanes = width * vectorsScratch;
    } else if (m > filterMaxStaggeredOrder) {
        // One vector's chain waits on about as much arithmetic as the units can do meanwhile; a
        // second vector's states would not fit in the registers beside the first's.
        p.lanes = width;
    } else {
        // Two vectors; where their rows would crowd one cache set (channels a multiple of 4 KiB
        // apart), the second runs behind the first.
        p.lanes = width * vectorsReal;
        staggered = rowsCrowdOneSet(static_cast<int64_t>(j.frameLength) * 8, width);
        if (staggered) p.loop = filterLoopGroupStaggered;
    }
    p.fullGroups = wholeOf(n, p.lanes);
    p.lastChannels = leftOf(n, p.lanes);
    if (p.lastChannels == 0) return p;
    p.lastLanes = (p.lastChannels + width - 1) & -width;
    p.lastLoop = p.loop;
    if (p.loop == filterLoopGroupScratch) {
        if (p.lastLanes == width) p.lastLoop = filterLoopGroupGeneric;  // one vector: sample by sample
    } else if (p.loop == filterLoopGroupStaggered) {
        if (p.lastLanes != p.lanes) p.lastLoop = filterLoopGroupFixed;
    }
    // Groups of one vector, orders 1 and 2, in blocks: the vector's recurrence waits out its
    // latency either way, and its blocks cost fewer loads and stores than single samples (the
    // orders past 2 have states that do not all fit in registers beside a block).
    if (width == 4 && real && fixed && m <= filterMaxBlockOrder && p.lastLanes == width) p.lastLoop = filterLoopGroupBlocks;
    return p;
}

// Several real channels, orders read at run time, AVX2: a FIR's channels one at a time, each
// through the FIR loop of one channel (its outputs side by side in the lanes, no recurrence),
// which up to 16 taps costs less than half as much as any group (past 64 taps, more); of a
// recursive filter, the channels left after the whole groups when they are few (mostLeftAlone).
FilterPlan withChannelsAlone(const FilterJob& j, FilterPlan p)
{
    if (p.loop != filterLoopGroupScratch) return p;
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t m = nb > na ? nb : na;
    if (na == 0 && nb <= filterMaxFirAloneOrder) return eachAlone(oneRealChannelLoop(j, 4), p.isa, j.numChannels);
    if (m <= filterMaxFastOrder && p.lastChannels > 0 && p.lastChannels <= mostLeftAlone(m)) {
        p.lastLoop = oneRealChannelLoop(j, 4);
        p.lastLanes = 1;
    }
    return p;
}

// The plan of filterLoopOneSampleChannels, where filterTakesOneSampleChannels holds: no
// recurrence to overlap, so one vector of channels at a time straight from x and y.
[[gnu::always_inline]] inline FilterPlan planOneSampleChannels(const FilterJob& j, FilterIsa isa, int32_t width)
{
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t m = nb > na ? nb : na;
    const int32_t n = j.numChannels;
    const int32_t left = leftOf(n, width);
    const int32_t whole = wholeOf(n, width);
    if (left == 0) return FilterPlan{filterLoopOneSampleChannels, filterLoopNone, isa, width, whole, 0, 0};
    // The channels left as one more vector whose lanes past them repeat the last one, where the
    // order is low (below 4 with AVX2) and the orders equal; else each on its own. Both run in
    // the call of filterLoopOneSampleChannels.
    if (oneSamplePadsLast(nb != na, m, width)) {
        return FilterPlan{filterLoopOneSampleChannels, filterLoopOneSampleChannels, isa, width, whole, width, left};
    }
    return FilterPlan{filterLoopOneSampleChannels, filterLoopOneSampleAcross, isa, width, whole, 1, left};
}

// One sample (frame 1) past the first question, where it has a loop of its own: one channel,
// real or complex, and several real channels with vectors. Asked before anything else of the
// plan, and of little, so that such a job, for which the whole plan would cost about as much
// as its arithmetic, is planned on the few fields it needs.
[[gnu::always_inline]] inline bool hasOneSamplePlan(const FilterJob& j, int32_t width)
{
    const int32_t frame = j.frameLength;
    const int32_t channels = j.numChannels;
    return frame == 1 && (channels == 1 || (channels > 1 && width > 1 && isReal(j)));
}

// One sample of several real channels with vectors, past filterTakesOneSample.
[[gnu::always_inline]] inline FilterPlan severalRealSamplesPlan(const FilterJob& j, FilterIsa isa, int32_t width)
{
    if (filterTakesOneSampleChannels(j.b.order, j.a.order, width)) return planOneSampleChannels(j, isa, width);
    return eachAlone(filterOneSampleEachLoop(j.b.order, j.a.order), isa, j.numChannels);
}

[[gnu::always_inline]] inline FilterPlan oneSamplePlan(const FilterJob& j, FilterIsa isa, int32_t width)
{
    if (!isReal(j)) return eachAlone(filterLoopOneComplexSample, isa, 1);
    if (filterTakesOneSample(&j)) return eachAlone(filterLoopOneSample, isa, j.numChannels);
    if (j.numChannels == 1) return eachAlone(filterLoopOneSampleVectors, isa, 1);
    return severalRealSamplesPlan(j, isa, width);
}

// The plan of a job on the instruction set `isa` (at most the machine's).
[[gnu::always_inline]] inline FilterPlan planFor(const FilterJob& j, FilterIsa isa)
{
    if (j.numChannels <= 0 || j.frameLength <= 0) return FilterPlan{};
    const int32_t width = loopsOfIsa[isa]->width;
    if (hasOneSamplePlan(j, width)) return oneSamplePlan(j, isa, width);
    // For so little work a call, and the vectors' set-up and latency, cost more than the
    // arithmetic.
    if (filterTakesOneSample(&j)) return eachAlone(filterLoopOneSample, isa, j.numChannels);
    const bool real = isReal(j);
    if (j.numChannels == 1) {
        if (real) return eachAlone(oneRealChannelLoop(j, width), isa, 1);
        return eachAlone(oneComplexChannelLoop(j, width), isa, 1);
    }
    const FilterPlan p = planChannels(j, isa);
    return width == 4 && real ? withChannelsAlone(j, p) : p;
}

FilterIsa lowered(FilterIsa isa) { return isa < filterIsaScalar ? filterIsaScalar : (isa > machineIsa ? machineIsa : isa); }

// A plan whose channels left after the whole groups take another loop, or other lanes, than
// the whole groups: a call for each part, on one record that holds the whole groups' channels,
// then those left. Out of line, so that the plans of one call set up nothing of it; built
// without SLP vectorisation, which would write neighbouring fields as one piece.
[[gnu::noinline, gnu::optimize("no-tree-slp-vectorize")]] FilterLoopsRan runPlanParts(const FilterJob* job, const FilterPlan& p)
{
    const FilterLoops& t = *loopsOfIsa[p.isa];
    const FilterJob& j = *job;
    const int32_t whole = p.fullGroups * p.lanes;
    // Field by field: a copy of the whole record would read it in pieces wider than the
    // stores that wrote it, which cannot be forwarded to them.
    FilterJob part{j.x,
                   j.y,
                   j.z,
                   whole,
                   j.frameLength,
                   j.dataComplex,
                   FilterCoeffs{j.b.data, j.b.order, j.b.isComplex},
                   FilterCoeffs{j.a.data, j.a.order, j.a.isComplex}};
    FilterLoopsRan ran{filterLoopNone, filterLoopNone};
    if (p.fullGroups > 0) ran.loop = t.run[p.loop](&part, p.lanes).loop;
    // Values a channel: one, or (re, im) pairs where anything is complex.
    const int64_t inStep = 1 + static_cast<int64_t>(j.dataComplex);
    const int64_t outStep = 1 + static_cast<int64_t>(j.dataComplex | j.b.isComplex | j.a.isComplex);
    const int64_t zPitch = static_cast<int64_t>(j.b.order > j.a.order ? j.b.order : j.a.order) + 1;
    part.x = j.x + whole * inStep * j.frameLength;
    part.y = j.y + whole * outStep * j.frameLength;
    part.z = j.z + whole * outStep * zPitch;
    part.numChannels = p.lastChannels;
    ran.lastLoop = t.run[p.lastLoop](&part, p.lastLanes).lastLoop;
    return ran;
}

// The plan on the table of its instruction set: one call where one loop takes every channel
// (the whole groups, and a last group of as many lanes, or the channels left that the loop of
// one sample of several channels runs itself), else one for each part.
[[gnu::always_inline]] inline FilterLoopsRan runPlanOn(const FilterJob* job, const FilterPlan& p)
{
    if (p.loop == filterLoopNone) return FilterLoopsRan{filterLoopNone, filterLoopNone};
    if (p.lastChannels == 0 || (p.lastLoop == p.loop && p.lastLanes == p.lanes) || p.loop == filterLoopOneSampleChannels) {
        const FilterLoopsRan ran = loopsOfIsa[p.isa]->run[p.loop](job, p.lanes);
        return FilterLoopsRan{p.fullGroups > 0 ? ran.loop : filterLoopNone, p.lastChannels > 0 ? ran.lastLoop : filterLoopNone};
    }
    return runPlanParts(job, p);
}

}  // namespace

FilterPlan filterPlan(const FilterJob* job, FilterIsa isa) { return planFor(*job, lowered(isa)); }

FilterLoopsRan filterRunPlan(const FilterJob* job, const FilterPlan* plan) { return runPlanOn(job, *plan); }

FilterLoopsRan filterRunIsa(const FilterJob* job, FilterIsa isa)
{
    const FilterPlan p = planFor(*job, lowered(isa));
    return runPlanOn(job, p);
}

void filterRunOneRealSampleOf(const double* x, double* y, double* z, const double* b, int32_t nb, const double* a, int32_t na)
{
    machineLoops->oneRealSample(x, y, z, b, nb, a, na);
}

namespace {

// The two ways through filterRunPlanned: a job of one sample planned on the few fields its
// plan reads (filterRun and filterRunOf take such jobs before they reach filterRunPlanned; a
// direct call may not), and the whole plan, out of line, so that the first sets up nothing of
// it. Built without SLP vectorisation: the plans and part jobs are written a field at a time
// and read back by the loops a field at a time, where pairs copied as one vector would be read
// in pieces wider than the stores that wrote them, which cannot be forwarded.
[[gnu::always_inline]] inline void runOneSamplePlanned(const FilterJob* job, int32_t width)
{
    const FilterPlan p = oneSamplePlan(*job, machineIsa, width);
    runPlanOn(job, p);
}

[[gnu::noinline, gnu::optimize("no-tree-slp-vectorize")]] void runWholePlanned(const FilterJob* job)
{
    const FilterPlan p = planFor(*job, machineIsa);
    runPlanOn(job, p);
}

}  // namespace

[[gnu::optimize("no-tree-slp-vectorize")]] FilterLoopsRan filterRunOneSampleChannelsPlanned(const FilterJob* job)
{
    const FilterPlan p = planFor(*job, filterIsaScalar);
    return runPlanOn(job, p);
}

void filterRunOneSampleChannels(const FilterJob* job) { machineLoops->oneSampleChannels(job); }

[[gnu::optimize("no-tree-slp-vectorize")]] void filterRunPlanned(const FilterJob* job)
{
    const int32_t width = machineLoops->width;
    if (hasOneSamplePlan(*job, width)) {
        runOneSamplePlanned(job, width);
        return;
    }
    runWholePlanned(job);
}

namespace {

// Several channels, M = max(nb, na) known (and nb = na = M unless Unequal): each channel's
// states one after the other, the same operations as filterRunOneSampleOfChannel's loops.
// Its loop aligned to a cache line, as the function is: a call of three channels of order 4
// from the output call ran 9 % slower when only the code before it had grown.
template <int M, bool Unequal>
[[gnu::noinline, gnu::optimize("no-tree-vectorize", "align-loops=64")]] void runOneSampleOfChannels(const FilterJob* job)
{
    const double* const b = job->b.data;
    const double* const a = job->a.data;
    const int32_t nb = Unequal ? job->b.order : M;
    const int32_t na = Unequal ? job->a.order : M;
    const int32_t c = nb < na ? nb : na;
    const double* const x = job->x;
    double* const y = job->y;
    double* const zs = job->z;
    const int32_t channels = job->numChannels;
    for (int32_t ch = 0; ch < channels; ++ch) {
        double* const z = zs + static_cast<int64_t>(ch) * (M + 1);
        const double x0 = x[ch];
        const double y0 = b[0] * x0 + z[0];
#pragma GCC unroll 8
        for (int32_t k = 0; k < M; ++k) {
            if (!Unequal || k < c) z[k] = (b[k + 1] * x0 + z[k + 1]) - a[k + 1] * y0;
            else if (k < nb) z[k] = b[k + 1] * x0 + z[k + 1];
            else z[k] = z[k + 1] - a[k + 1] * y0;
        }
        // After x: y may be x's memory.
        y[ch] = y0;
    }
}

typedef void (*OneSampleOfChannelsFn)(const FilterJob*);

// Entry [nb != na][m], m = max(nb, na).
template <bool Unequal>
constexpr OneSampleOfChannelsFn oneSampleOfChannelsFns[filterMaxFixedOrder + 1] = {
    &runOneSampleOfChannels<0, Unequal>, &runOneSampleOfChannels<1, Unequal>, &runOneSampleOfChannels<2, Unequal>,
    &runOneSampleOfChannels<3, Unequal>, &runOneSampleOfChannels<4, Unequal>, &runOneSampleOfChannels<5, Unequal>,
    &runOneSampleOfChannels<6, Unequal>, &runOneSampleOfChannels<7, Unequal>, &runOneSampleOfChannels<8, Unequal>,
};

}  // namespace

void filterRunOneSampleOfChannels(const FilterJob* job)
{
    const int32_t nb = job->b.order;
    const int32_t na = job->a.order;
    if (nb == na) {
        oneSampleOfChannelsFns<false>[nb](job);
    } else {
        oneSampleOfChannelsFns<true>[nb > na ? nb : na](job);
    }
}

// A dispatch that sets up nothing, each way a jump to its loop: every job of one sample that
// has a loop of its own straight to it, as filterPlan names it; every other job planned.
// Out of line: inline, its questions, asked of a job in memory, cost its caller more than the
// call (the output call, which holds the fields in registers, runs the inline samples of real
// channels itself and leaves the rest here: filterRunOf).
void filterRun(const FilterJob* job)
{
    // Each field on its own: compared in one expression, neighbouring fields are read as one.
    const int32_t channels = job->numChannels;
    const int32_t frame = job->frameLength;
    if (frame == 1) {
        const bool real = !job->dataComplex && !job->b.isComplex && !job->a.isComplex;
        const int32_t nb = job->b.order;
        const int32_t na = job->a.order;
        if (channels == 1) {
            if (!real) {
                filterRunOneComplexSample(job);
            } else if (filterTakesOneSampleOf(1, 1, false, nb, na)) {
                runOneSampleOfOneChannel(job);
            } else {
                filterRunOneRealSampleOf(job->x, job->y, job->z, job->b.data, nb, job->a.data, na);
            }
            return;
        }
        if (channels > 1 && real) {
            if (filterTakesOneSampleOf(channels, 1, false, nb, na)) {
                filterRunOneSampleOfChannels(job);
            } else {
                filterRunOneSampleChannels(job);
            }
            return;
        }
    }
    filterRunPlanned(job);
}
