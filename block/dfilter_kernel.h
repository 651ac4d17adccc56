// The fast filter's loops, written once over a lane type and compiled once per instruction
// set: dfilter.cpp includes this header for the baseline (SSE2) build, dfilter_avx2.cpp for
// the AVX2 build. Everything here has internal linkage, so the two builds never share (and
// the linker never mixes) a function compiled for one instruction set with the other.
//
// Lanes. A lane is one independent filter: one channel of one part (re or im) of the data.
// The lane type T is double (one channel) or a vector of W doubles holding W channels side by
// side; the loops are the same and every lane computes exactly the scalar operations of the
// equations in dfilter.cpp, in the same order, one double operation per step (vectors add,
// subtract and multiply element by element; nothing is fused, reordered or widened). Complex
// values are kept as separate re and im lanes, so a complex product is the four products and
// two sums of its definition, lane by lane. So every lane has the plain loop's bits, with one
// exception: an operation with two NaN operands gives one of their NaNs (x86: the first
// operand's), and a compiler may order the operands of + and * either way, so the sign and
// payload of such a NaN are not fixed; that it is a NaN is (tests/support/bits.h).
//
// State. At the start of a call a group of W channels copies its states into locals (for a
// known order they live in registers), runs its whole frame, and writes the states back
// once. The zero slot is read from DelayBuf like the other slots and never written.
//
// In place. x of all W channels is read a sample ahead of writing their y, and nothing is read
// from a position after it was written, so y may be x's memory.
#ifndef OMBRELUXA_BLOCK_DFILTER_KERNEL_H
#define OMBRELUXA_BLOCK_DFILTER_KERNEL_H

#include <stdint.h>

#include "block/dfilter.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#endif

#if defined(__x86_64__)
// The AVX2 build's entry point (dfilter_avx2.cpp); only called where filterIsaSupported()
// reports AVX2.
void filterRunPlannedAvx2(const FilterJob* job, const int32_t* groups);
#endif

namespace {

// ---- Lane types -------------------------------------------------------------------------------
// Each provides width, splat (one value in every lane), gather (lane w from p[w * pitch]),
// scatter (the inverse) and + - * element by element.

struct Scalar {
    static constexpr int width = 1;
    static double splat(double v) { return v; }
    static double gather(const double* p, int64_t) { return p[0]; }
    static void scatter(double* p, int64_t, double v) { p[0] = v; }
};

#if defined(__x86_64__)
struct V2 {
    __m128d v;
};
inline V2 operator+(V2 a, V2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline V2 operator-(V2 a, V2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline V2 operator*(V2 a, V2 b) { return {_mm_mul_pd(a.v, b.v)}; }

struct Sse2Lanes {
    static constexpr int width = 2;
    static V2 splat(double v) { return {_mm_set1_pd(v)}; }
    static V2 gather(const double* p, int64_t pitch) { return {_mm_loadh_pd(_mm_load_sd(p), p + pitch)}; }
    static void scatter(double* p, int64_t pitch, V2 v)
    {
        _mm_storel_pd(p, v.v);
        _mm_storeh_pd(p + pitch, v.v);
    }
};

// Two vectors as one lane type of twice the width: two independent recurrences that the
// processor overlaps, which hides the latency of the one that carries y into the next state.
template <class L>
struct Pair {
    decltype(L::splat(0.0)) lo;
    decltype(L::splat(0.0)) hi;
};
template <class L>
inline Pair<L> operator+(Pair<L> a, Pair<L> b) { return {a.lo + b.lo, a.hi + b.hi}; }
template <class L>
inline Pair<L> operator-(Pair<L> a, Pair<L> b) { return {a.lo - b.lo, a.hi - b.hi}; }
template <class L>
inline Pair<L> operator*(Pair<L> a, Pair<L> b) { return {a.lo * b.lo, a.hi * b.hi}; }

template <class L>
struct PairLanes {
    static constexpr int width = 2 * L::width;
    static Pair<L> splat(double v) { return {L::splat(v), L::splat(v)}; }
    static Pair<L> gather(const double* p, int64_t pitch)
    {
        return {L::gather(p, pitch), L::gather(p + L::width * pitch, pitch)};
    }
    static void scatter(double* p, int64_t pitch, Pair<L> v)
    {
        L::scatter(p, pitch, v.lo);
        L::scatter(p + L::width * pitch, pitch, v.hi);
    }
};

#if defined(__AVX2__)
struct V4 {
    __m256d v;
};
inline V4 operator+(V4 a, V4 b) { return {_mm256_add_pd(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline V4 operator*(V4 a, V4 b) { return {_mm256_mul_pd(a.v, b.v)}; }

struct Avx2Lanes {
    static constexpr int width = 4;
    static V4 splat(double v) { return {_mm256_set1_pd(v)}; }
    static V4 gather(const double* p, int64_t pitch)
    {
        const __m128d lo = _mm_loadh_pd(_mm_load_sd(p), p + pitch);
        const __m128d hi = _mm_loadh_pd(_mm_load_sd(p + 2 * pitch), p + 3 * pitch);
        return {_mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1)};
    }
    static void scatter(double* p, int64_t pitch, V4 v)
    {
        const __m128d lo = _mm256_castpd256_pd128(v.v);
        const __m128d hi = _mm256_extractf128_pd(v.v, 1);
        _mm_storel_pd(p, lo);
        _mm_storeh_pd(p + pitch, lo);
        _mm_storel_pd(p + 2 * pitch, hi);
        _mm_storeh_pd(p + 3 * pitch, hi);
    }
};
#endif
#endif

// ---- One group of W channels --------------------------------------------------------------

enum Variant { realReal, complexDataRealCoeffs, realDataComplexCoeffs, complexComplex };

constexpr int32_t maxFastOrder = filterMaxFastOrder;

// Where a group's data lives, in doubles. Channel w of the group starts at x + w * inPitch,
// y + w * outPitch and z + w * zPitch; a sample or a slot is one double, or a (re, im) pair.
struct Group {
    const double* x;
    double* y;
    double* z;
    int64_t inPitch;
    int64_t outPitch;
    int64_t zPitch;
    int32_t frameLength;
};

// Coefficients as the loops read them, without copying: the parts of coefficient k are
// re[k * step] and im[k * imStep]. A real array has step 1 and, in a complex variant, im at
// a constant 0 with imStep 0: that 0 takes part in the products like any other value.
struct CoeffView {
    const double* re;
    const double* im;
    int32_t step;
    int32_t imStep;
};

struct Coeffs {
    CoeffView b;
    CoeffView a;
    int32_t nb;
    int32_t na;
};

// NB, NA >= 0: the orders are known, the loops over k unroll into straight code and the
// states and coefficients stay in registers; NB = NA = -1: the orders are read from coeffs.
template <class L, Variant V, int NB, int NA>
void runGroup(const Group& group, const Coeffs& coeffs)
{
    // Locals that no store through y or z can alias, so they stay in registers.
    const double* const x = group.x;
    double* const y = group.y;
    double* const z = group.z;
    const int64_t inPitch = group.inPitch;
    const int64_t outPitch = group.outPitch;
    const int64_t zPitch = group.zPitch;
    const int32_t frameLength = group.frameLength;
    const CoeffView b = coeffs.b;
    const CoeffView a = coeffs.a;
    using T = decltype(L::splat(0.0));
    constexpr bool fixed = NB >= 0;
    constexpr int slots = fixed ? (NB > NA ? NB : NA) + 1 : maxFastOrder + 1;
    constexpr int hoisted = fixed ? slots : 1;
    constexpr bool cxData = V == complexDataRealCoeffs || V == complexComplex;
    constexpr bool cxCoeffs = V == realDataComplexCoeffs || V == complexComplex;
    constexpr bool cxState = V != realReal;
    constexpr int inStep = cxData ? 2 : 1;
    constexpr int zStep = cxState ? 2 : 1;
    const int32_t nb = fixed ? NB : coeffs.nb;
    const int32_t na = fixed ? NA : coeffs.na;
    const int32_t m = nb > na ? nb : na;
    const int32_t c = nb < na ? nb : na;

    T zr[slots] = {};  // every slot up to m is loaded below
    T zi[slots] = {};
#pragma GCC unroll 33
    for (int32_t k = 0; k <= m; ++k) {
        zr[k] = L::gather(z + zStep * k, zPitch);
        if constexpr (cxState) zi[k] = L::gather(z + zStep * k + 1, zPitch);
    }
    // With a known order the splats are made once, before the loop.
    T bRe[hoisted];
    T bIm[hoisted];
    T aRe[hoisted];
    T aIm[hoisted];
    if constexpr (fixed) {
        for (int32_t k = 0; k < slots; ++k) {
            bRe[k] = L::splat(k <= nb ? b.re[k * b.step] : 0.0);
            bIm[k] = L::splat(k <= nb ? b.im[k * b.imStep] : 0.0);
            aRe[k] = L::splat(k <= na && k > 0 ? a.re[k * a.step] : 0.0);
            aIm[k] = L::splat(k <= na && k > 0 ? a.im[k * a.imStep] : 0.0);
        }
    }
    auto br = [&](int32_t k) { if constexpr (fixed) return bRe[k]; else return L::splat(b.re[k * b.step]); };
    auto bi = [&](int32_t k) { if constexpr (fixed) return bIm[k]; else return L::splat(b.im[k * b.imStep]); };
    auto ar = [&](int32_t k) { if constexpr (fixed) return aRe[k]; else return L::splat(a.re[k * a.step]); };
    auto ai = [&](int32_t k) { if constexpr (fixed) return aIm[k]; else return L::splat(a.im[k * a.imStep]); };

    // One sample of every lane: y from x, then the states advanced.
    auto step = [&](const T xr, const T xi, T& yrOut, T& yiOut) {
        // x·B and y·A as each variant groups them.
        auto bxRe = [&](int32_t k) {
            if constexpr (V == complexComplex) return xr * br(k) - xi * bi(k);
            else if constexpr (V == realReal) return br(k) * xr;
            else return xr * br(k);
        };
        auto bxIm = [&](int32_t k) {
            if constexpr (V == complexComplex) return xi * br(k) + xr * bi(k);
            else if constexpr (V == complexDataRealCoeffs) return xi * br(k);
            else return xr * bi(k);
        };
        const T yr = bxRe(0) + zr[0];
        const T yi = cxState ? bxIm(0) + zi[0] : yr;
        yrOut = yr;
        yiOut = yi;
        auto ayRe = [&](int32_t k) {
            if constexpr (cxCoeffs) return yr * ar(k) - yi * ai(k);
            else if constexpr (V == realReal) return ar(k) * yr;
            else return yr * ar(k);
        };
        auto ayIm = [&](int32_t k) {
            if constexpr (cxCoeffs) return yr * ai(k) + yi * ar(k);
            else return yi * ar(k);
        };
        // z[k] for the shared states, the numerator-only tail and the denominator-only tail.
        auto shared = [&](int32_t k) {
            zr[k] = (bxRe(k + 1) + zr[k + 1]) - ayRe(k + 1);
            if constexpr (cxState) zi[k] = (bxIm(k + 1) + zi[k + 1]) - ayIm(k + 1);
        };
        auto numTail = [&](int32_t k) {
            zr[k] = bxRe(k + 1) + zr[k + 1];
            if constexpr (cxState) zi[k] = bxIm(k + 1) + zi[k + 1];
        };
        auto denTail = [&](int32_t k) {
            zr[k] = zr[k + 1] - ayRe(k + 1);
            if constexpr (cxState) zi[k] = zi[k + 1] - ayIm(k + 1);
        };
        if constexpr (fixed) {
#pragma GCC unroll 33
            for (int32_t k = 0; k < c; ++k) shared(k);
#pragma GCC unroll 33
            for (int32_t k = c; k < nb; ++k) numTail(k);
#pragma GCC unroll 33
            for (int32_t k = c; k < na; ++k) denTail(k);
        } else {
            for (int32_t k = 0; k < c; ++k) shared(k);
            for (int32_t k = c; k < nb; ++k) numTail(k);
            for (int32_t k = c; k < na; ++k) denTail(k);
        }
    };

    // x of the next sample is read before y of this one is written: a load that follows a
    // store to an address 4 KiB away would otherwise wait for it (channels whose signals lie
    // a multiple of 4 KiB apart, and y just past x, are common). In place this reads x[n + 1]
    // before y[n] overwrites x[n], which is what in-place operation needs.
    T xr = L::gather(x, inPitch);
    T xi = cxData ? L::gather(x + 1, inPitch) : xr;
    for (int32_t n = 0; n < frameLength; ++n) {
        const T cr = xr;
        const T ci = xi;
        if (n + 1 < frameLength) {
            const double* xp = x + static_cast<int64_t>(inStep) * (n + 1);
            xr = L::gather(xp, inPitch);
            xi = cxData ? L::gather(xp + 1, inPitch) : xr;
        }
        T yr;
        T yi;
        step(cr, ci, yr, yi);
        double* yp = y + static_cast<int64_t>(zStep) * n;
        L::scatter(yp, outPitch, yr);
        if constexpr (cxState) L::scatter(yp + 1, outPitch, yi);
    }

#pragma GCC unroll 33
    for (int32_t k = 0; k < m; ++k) {
        L::scatter(z + zStep * k, zPitch, zr[k]);
        if constexpr (cxState) L::scatter(z + zStep * k + 1, zPitch, zi[k]);
    }
}

typedef void (*GroupFn)(const Group&, const Coeffs&);

// Entry 0 is the generic loop, entry m the loop of nb = na = m.
template <class L, Variant V>
constexpr GroupFn groupFns[filterMaxFixedOrder + 1] = {
    &runGroup<L, V, -1, -1>, &runGroup<L, V, 1, 1>, &runGroup<L, V, 2, 2>, &runGroup<L, V, 3, 3>, &runGroup<L, V, 4, 4>,
    &runGroup<L, V, 5, 5>,   &runGroup<L, V, 6, 6>, &runGroup<L, V, 7, 7>, &runGroup<L, V, 8, 8>,
};
static_assert(filterMaxFixedOrder == 8, "one loop per fixed order");

template <class L, Variant V>
GroupFn groupFnFor(int32_t nb, int32_t na)
{
    return groupFns<L, V>[(nb == na && nb >= 1 && nb <= filterMaxFixedOrder) ? nb : 0];
}

// Runs `groups` groups of L::width channels from channel `first`; returns the next channel.
template <class L, Variant V>
int32_t runGroups(const FilterJob& j, const Coeffs& q, int32_t first, int32_t groups)
{
    if (groups <= 0) return first;
    constexpr int inStep = (V == complexDataRealCoeffs || V == complexComplex) ? 2 : 1;
    constexpr int outStep = V == realReal ? 1 : 2;
    const int32_t m = q.nb > q.na ? q.nb : q.na;
    const GroupFn fn = groupFnFor<L, V>(q.nb, q.na);
    Group g{};
    g.inPitch = static_cast<int64_t>(inStep) * j.frameLength;
    g.outPitch = static_cast<int64_t>(outStep) * j.frameLength;
    g.zPitch = static_cast<int64_t>(outStep) * (m + 1);
    g.frameLength = j.frameLength;
    for (int32_t i = 0; i < groups; ++i) {
        const int64_t ch = first + static_cast<int64_t>(i) * L::width;
        g.x = j.x + ch * g.inPitch;
        g.y = j.y + ch * g.outPitch;
        g.z = j.z + ch * g.zPitch;
        fn(g, q);
    }
    return first + groups * L::width;
}

constexpr double zeroPart = 0.0;

inline CoeffView viewOf(const FilterCoeffs& c)
{
    if (c.isComplex) return CoeffView{c.data, c.data + 1, 2, 2};
    return CoeffView{c.data, &zeroPart, 1, 0};
}

inline Variant variantOf(const FilterJob& j)
{
    if (j.b.isComplex || j.a.isComplex) return j.dataComplex ? complexComplex : realDataComplexCoeffs;
    return j.dataComplex ? complexDataRealCoeffs : realReal;
}

template <class A, class B>
constexpr bool sameType = false;
template <class A>
constexpr bool sameType<A, A> = true;

// Every channel of the job, in the groups the plan gives, with this build's lane types: L8,
// L4 and L2 are the lane types of 8, 4 and 2 channels (void where this build has none).
template <class L8, class L4, class L2, Variant V>
void runPlannedVariant(const FilterJob& j, const Coeffs& q, const int32_t* groups)
{
    if (j.numChannels == 1) {  // the common sample-based scalar signal: straight to its loop
        runGroups<Scalar, V>(j, q, 0, 1);
        return;
    }
    int32_t ch = 0;
    if constexpr (!sameType<L8, void>) ch = runGroups<L8, V>(j, q, ch, groups[0]);
    if constexpr (!sameType<L4, void>) ch = runGroups<L4, V>(j, q, ch, groups[1]);
    if constexpr (!sameType<L2, void>) ch = runGroups<L2, V>(j, q, ch, groups[2]);
    runGroups<Scalar, V>(j, q, ch, groups[3]);
}

// A job of one channel (orders up to maxFastOrder), on its own: one lane of a plain double,
// so no pitch is ever read.
template <Variant V>
void runOneChannelAs(const FilterJob& j, const Coeffs& q)
{
    const Group g{j.x, j.y, j.z, 0, 0, 0, j.frameLength};
    groupFnFor<Scalar, V>(q.nb, q.na)(g, q);
}

inline void runOneChannel(const FilterJob& j)
{
    const Coeffs q{viewOf(j.b), viewOf(j.a), j.b.order, j.a.order};
    switch (variantOf(j)) {
    case realReal: runOneChannelAs<realReal>(j, q); break;
    case complexDataRealCoeffs: runOneChannelAs<complexDataRealCoeffs>(j, q); break;
    case realDataComplexCoeffs: runOneChannelAs<realDataComplexCoeffs>(j, q); break;
    case complexComplex: runOneChannelAs<complexComplex>(j, q); break;
    }
}

template <class L8, class L4, class L2>
void runPlanned(const FilterJob& j, const int32_t* groups)
{
    const Coeffs q{viewOf(j.b), viewOf(j.a), j.b.order, j.a.order};
    switch (variantOf(j)) {
    case realReal: runPlannedVariant<L8, L4, L2, realReal>(j, q, groups); break;
    case complexDataRealCoeffs: runPlannedVariant<L8, L4, L2, complexDataRealCoeffs>(j, q, groups); break;
    case realDataComplexCoeffs: runPlannedVariant<L8, L4, L2, realDataComplexCoeffs>(j, q, groups); break;
    case complexComplex: runPlannedVariant<L8, L4, L2, complexComplex>(j, q, groups); break;
    }
}

}  // namespace

#endif
