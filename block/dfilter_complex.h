// One complex channel with its re and im side by side in one 128-bit vector, written once over
// an instruction-set type and compiled once per instruction set: dfilter.cpp includes this
// header for the baseline (SSE2) build, dfilter_avx2.cpp for the AVX2 build. Everything here
// has internal linkage, as in dfilter_kernel.h.
//
// Lanes. A vector holds one complex value (re, im): a sample of x or y, a state z[k], or a
// coefficient arranged for the product it takes part in. Lane 0 computes the real part's
// operations, lane 1 the imaginary part's, one double operation per step, exactly those of the
// equations in dfilter.cpp in the same order:
//
//     x·B, complex data, real B:    (x.re·B, x.im·B)                        =  x·[B, B]
//     x·B, real data, complex B:    (x.re·B.re, x.re·B.im)                  =  [x.re, x.re]·B
//     x·B, complex both:            (x.re·B.re − x.im·B.im, x.im·B.re + x.re·B.im)
//                                 = x·[B.re, B.re]  ∓  [x.im, x.re]·[B.im, B.im]
//     y·A, complex A:               (y.re·A.re − y.im·A.im, y.re·A.im + y.im·A.re)
//                                 = y·[A.re, A.re]  ∓  [y.im, y.re]·[A.im, A.im]
//
// where p ∓ q is (p.re − q.re, p.im + q.im): SSE3's addsubpd in the AVX2 build; the subtraction
// and the addition, then one lane of each, in the baseline build. A real coefficient array in a
// complex variant takes part with imaginary parts 0 in those products, as in the plain loop.
// The moves that duplicate or swap parts and the choice of lane compute nothing. Every product
// and difference has the plain loop's operands in the plain loop's order; only y·A's imaginary
// part adds its two products the other way round (y.im·A.re + y.re·A.im), which saves a move
// on the recurrence and gives the same bits: a sum of two doubles does not depend on their
// order unless both are NaN, and which of two NaNs a sum returns is not fixed anyway. So every
// bit is the plain loop's, and every NaN that comes from one operand.
//
// State. A call copies the channel's states and its zero slot into locals (with a known order
// they live in registers), runs its whole frame, and writes the states back once; the zero
// slot is read like the other slots and never written.
//
// In place. x of the next sample is read before y of this one is written, and nothing is read
// from a position after it was written, so y may be x's memory.
#ifndef OMBRELUXA_BLOCK_DFILTER_COMPLEX_H
#define OMBRELUXA_BLOCK_DFILTER_COMPLEX_H

#include <stdint.h>

#include "block/dfilter.h"
#include "block/dfilter_kernel.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

// The AVX2 build's entry point (dfilter_avx2.cpp); only called where filterIsaSupported()
// reports AVX2, for a job for which packedComplexApplies holds.
void filterRunPackedComplexAvx2(const FilterJob* job);

namespace {

// The coefficients of index k as their products take them (see the table above): for x·B, bP
// the first factor's partner and bQ the second's; for y·A, aP and aQ likewise; in this order,
// so that (bP, aP) and (bQ, aQ) are each one 256-bit row.
struct PackedTerm {
    __m128d bP, aP, bQ, aQ;
};

// ---- Instruction sets ------------------------------------------------------------------------
// Each provides addsub(p, q) = (p.re − q.re, p.im + q.im), the part moves, and sharedBoth: a
// shared state's update of complex both, (x·B + next) − y·A with the terms q of B and A, from
// xc, xs, yc, ys as the products take them (see runPackedComplexOrders).

struct PackedSse2 {
    static __m128d addsub(__m128d p, __m128d q) { return _mm_move_sd(_mm_add_pd(p, q), _mm_sub_pd(p, q)); }
    static __m128d dupRe(__m128d v) { return _mm_unpacklo_pd(v, v); }
    static __m128d dupIm(__m128d v) { return _mm_unpackhi_pd(v, v); }
    static __m128d swap(__m128d v) { return _mm_shuffle_pd(v, v, 1); }
    static __m128d loadDup(const double* p) { return _mm_load1_pd(p); }
    static __m128d sharedBoth(const PackedTerm& q, __m128d xc, __m128d xs, __m128d yc, __m128d ys, __m128d next)
    {
        const __m128d bx = addsub(_mm_mul_pd(xc, q.bP), _mm_mul_pd(xs, q.bQ));
        const __m128d ay = addsub(_mm_mul_pd(yc, q.aP), _mm_mul_pd(ys, q.aQ));
        return _mm_sub_pd(_mm_add_pd(bx, next), ay);
    }
};

#if defined(__AVX2__)
struct PackedAvx2 {
    static __m128d addsub(__m128d p, __m128d q) { return _mm_addsub_pd(p, q); }
    static __m128d dupRe(__m128d v) { return _mm_movedup_pd(v); }
    static __m128d dupIm(__m128d v) { return _mm_permute_pd(v, 3); }
    static __m128d swap(__m128d v) { return _mm_permute_pd(v, 1); }
    static __m128d loadDup(const double* p) { return _mm_loaddup_pd(p); }
    // x·B and y·A side by side in one 256-bit vector: (x, y)·(bP, aP) ∓ (xs, ys)·(bQ, aQ), whose
    // lanes compute what the two 128-bit forms compute, with half the products' instructions;
    // then the sum with next from the low half and the difference with the high half.
    static __m128d sharedBoth(const PackedTerm& q, __m128d xc, __m128d xs, __m128d yc, __m128d ys, __m128d next)
    {
        const __m256d v = _mm256_set_m128d(yc, xc);
        const __m256d w = _mm256_set_m128d(ys, xs);
        const __m256d p = _mm256_loadu_pd(reinterpret_cast<const double*>(&q.bP));
        const __m256d r = _mm256_loadu_pd(reinterpret_cast<const double*>(&q.bQ));
        const __m256d both = _mm256_addsub_pd(_mm256_mul_pd(v, p), _mm256_mul_pd(w, r));
        return _mm_sub_pd(_mm_add_pd(_mm256_castpd256_pd128(both), next), _mm256_extractf128_pd(both, 1));
    }
};
#endif

// ---- One channel ----------------------------------------------------------------------------

// Coefficient k of an array as a (re, im) vector: a real array's parts are (c[k], 0).
inline __m128d packedCoeff(const FilterCoeffs& c, int32_t k)
{
    return c.isComplex ? _mm_loadu_pd(c.data + 2 * static_cast<int64_t>(k)) : _mm_set_pd(0.0, c.data[k]);
}

// b[k] and a[k] into term k in the forms of PackedTerm; a member that the variant's products
// do not take is left unset.
template <class I, Variant V>
[[gnu::always_inline]] inline void packedNumeratorTerm(const FilterCoeffs& b, int32_t k, PackedTerm& t)
{
    const __m128d c = packedCoeff(b, k);
    if constexpr (V == complexDataRealCoeffs) {
        t.bP = I::dupRe(c);
    } else if constexpr (V == realDataComplexCoeffs) {
        t.bP = c;
    } else {
        t.bP = I::dupRe(c);
        t.bQ = I::dupIm(c);
    }
}

template <class I, Variant V>
[[gnu::always_inline]] inline void packedDenominatorTerm(const FilterCoeffs& a, int32_t k, PackedTerm& t)
{
    const __m128d c = packedCoeff(a, k);
    t.aP = I::dupRe(c);
    if constexpr (V != complexDataRealCoeffs) t.aQ = I::dupIm(c);
}

// x[n] as x·B takes it: x, or (x.re, x.re) for real data.
template <class I, Variant V>
[[gnu::always_inline]] inline __m128d packedInput(const double* x, int64_t n)
{
    if constexpr (V == complexDataRealCoeffs || V == complexComplex) return _mm_loadu_pd(x + 2 * n);
    else return I::loadDup(x + n);
}

// One sample's x and y in the forms the products take: xc, and xs = (x.im, x.re) for complex
// both; yc = y, and ys = (y.im, y.re) for complex coefficients.
struct PackedSample {
    __m128d xc, xs, yc, ys;
};

// How state k is updated: shared (k < min(nb, na)), numerator only, denominator only.
enum PackedUpdate { packedShared, packedNumerator, packedDenominator };

template <class I, Variant V>
[[gnu::always_inline]] inline __m128d packedBx(const PackedTerm& q, const PackedSample& p)
{
    if constexpr (V == complexComplex) return I::addsub(_mm_mul_pd(p.xc, q.bP), _mm_mul_pd(p.xs, q.bQ));
    else return _mm_mul_pd(p.xc, q.bP);
}

template <class I, Variant V>
[[gnu::always_inline]] inline __m128d packedAy(const PackedTerm& q, const PackedSample& p)
{
    if constexpr (V != complexDataRealCoeffs) return I::addsub(_mm_mul_pd(p.yc, q.aP), _mm_mul_pd(p.ys, q.aQ));
    else return _mm_mul_pd(p.yc, q.aP);
}

// State k's new value from z[k+1] = next, with q = the terms of index k + 1. Bulk: a state
// of runPackedComplexOrders off the chain through z[0], where the products of x may wait for
// y; sharedBoth reads the terms as rows in memory, so a loop whose terms stay in registers
// (runPackedComplexChannel) takes the other form.
template <class I, Variant V, PackedUpdate U, bool Bulk = true>
[[gnu::always_inline]] inline __m128d packedUpdate(const PackedTerm& q, const PackedSample& p, __m128d next)
{
    if constexpr (U == packedShared && V == complexComplex && Bulk) return I::sharedBoth(q, p.xc, p.xs, p.yc, p.ys, next);
    else if constexpr (U == packedShared) return _mm_sub_pd(_mm_add_pd(packedBx<I, V>(q, p), next), packedAy<I, V>(q, p));
    else if constexpr (U == packedNumerator) return _mm_add_pd(packedBx<I, V>(q, p), next);
    else return _mm_sub_pd(next, packedAy<I, V>(q, p));
}

// One sample with z[0] apart: y and z[0] as two doubles each. y from z0 (z[0] before the
// sample), and z[0] after it as the plain loop writes it, from y, a[1] as two doubles and
// the parts of x·B and z[1], which are ready before y; so the chain through y has no move of
// parts in it.
struct PackedApart {
    __m128d y;
    double z0r, z0i;
};

template <class I, Variant V, int NB, int NA>
[[gnu::always_inline]] inline PackedApart packedSampleApart(const PackedTerm* t, const __m128d* z, double z0r, double z0i,
                                                            double a1r, double a1i, const PackedSample& p)
{
    constexpr int C = NB < NA ? NB : NA;
    auto hi = [](__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); };
    const __m128d bx0 = packedBx<I, V>(t[0], p);
    const double yr = _mm_cvtsd_f64(bx0) + z0r;
    const double yi = hi(bx0) + z0i;
    PackedApart r;
    if constexpr (C >= 1) {
        const __m128d s = _mm_add_pd(packedBx<I, V>(t[1], p), z[1]);
        r.z0r = _mm_cvtsd_f64(s) - (yr * a1r - yi * a1i);
        r.z0i = hi(s) - (yr * a1i + yi * a1r);
    } else if constexpr (NB >= 1) {
        const __m128d s = _mm_add_pd(packedBx<I, V>(t[1], p), z[1]);
        r.z0r = _mm_cvtsd_f64(s);
        r.z0i = hi(s);
    } else {
        r.z0r = _mm_cvtsd_f64(z[1]) - (yr * a1r - yi * a1i);
        r.z0i = hi(z[1]) - (yr * a1i + yi * a1r);
    }
    r.y = _mm_set_pd(yi, yr);
    return r;
}

// The states after one sample, upward in k (each reads z[k+1] before it is written): the
// shared ones, then the numerator-only or denominator-only tail; z[0] too unless it is apart,
// where packedSampleApart has written it.
template <class I, Variant V, int NB, int NA, bool Z0Apart>
[[gnu::always_inline]] inline void packedChannelAdvance(const PackedTerm* t, const PackedSample& p, __m128d* z)
{
    constexpr int M = NB > NA ? NB : NA;
    constexpr int C = NB < NA ? NB : NA;
#pragma GCC unroll 9
    for (int k = Z0Apart ? 1 : 0; k < M; ++k) {
        if (k < C) z[k] = packedUpdate<I, V, packedShared, false>(t[k + 1], p, z[k + 1]);
        else if (k < NB) z[k] = packedUpdate<I, V, packedNumerator, false>(t[k + 1], p, z[k + 1]);
        else z[k] = packedUpdate<I, V, packedDenominator, false>(t[k + 1], p, z[k + 1]);
    }
}

// NB, NA: the orders, known, so the loops over k unroll into straight code and the states and
// terms stay in registers. V is one of the three complex variants.
//
// z[0] alone carries y into the next sample: through the products with a[1], their difference
// or sum, the subtraction and the next y's addition, 12 cycles, and with packed complex
// coefficients one more for the swap of y's parts. Where both orders are at most 2, which that
// chain bounds, z[0] of complex coefficients is kept apart as two plain doubles, computed as
// the plain loop writes it, and the chain has no move in it; from order 3 on the products of
// the other states bound the loop, and z[0] is packed like them, which needs fewer operations.
// Without a denominator nothing carries y into the next sample, and z[0] is packed too.
template <Variant V, int NB, int NA>
constexpr bool packedZ0Apart = V != complexDataRealCoeffs && NA >= 1 && NB <= 2 && NA <= 2;

// A frame of the channel: its states and terms into locals, then sample after sample x read
// one ahead, y, the states; the states back once.
template <class I, Variant V, int NB, int NA>
[[gnu::always_inline]] inline void packedChannelFrame(const FilterJob& j)
{
    static_assert(V != realReal, "the complex variants only");
    constexpr int M = NB > NA ? NB : NA;
    static_assert(M >= 1, "at least one state");
    constexpr bool z0Apart = packedZ0Apart<V, NB, NA>;
    const double* const x = j.x;
    double* const y = j.y;
    double* const zp = j.z;
    const int32_t frameLength = j.frameLength;

    __m128d z[M + 1];
#pragma GCC unroll 9
    for (int k = 0; k <= M; ++k) z[k] = _mm_loadu_pd(zp + 2 * k);
    double z0r = zp[0];
    double z0i = zp[1];
    // The terms, and a[1] also as two doubles where z[0] is apart.
    PackedTerm t[M + 1];
#pragma GCC unroll 9
    for (int k = 0; k <= NB; ++k) packedNumeratorTerm<I, V>(j.b, k, t[k]);
#pragma GCC unroll 9
    for (int k = 1; k <= NA; ++k) packedDenominatorTerm<I, V>(j.a, k, t[k]);
    double a1r = 0.0;
    double a1i = 0.0;
    if constexpr (z0Apart) {
        a1r = _mm_cvtsd_f64(t[1].aP);
        a1i = _mm_cvtsd_f64(t[1].aQ);
    }

    __m128d xn = packedInput<I, V>(x, 0);
    for (int64_t n = 0; n < frameLength; ++n) {
        PackedSample p;
        p.xc = xn;
        if (n + 1 < frameLength) xn = packedInput<I, V>(x, n + 1);
        p.xs = I::swap(p.xc);
        if constexpr (z0Apart) {
            const PackedApart r = packedSampleApart<I, V, NB, NA>(t, z, z0r, z0i, a1r, a1i, p);
            z0r = r.z0r;
            z0i = r.z0i;
            p.yc = r.y;
        } else {
            p.yc = _mm_add_pd(packedBx<I, V>(t[0], p), z[0]);
        }
        _mm_storeu_pd(y + 2 * n, p.yc);
        p.ys = I::swap(p.yc);
        packedChannelAdvance<I, V, NB, NA, z0Apart>(t, p, z);
    }

    if constexpr (z0Apart) z[0] = _mm_set_pd(z0i, z0r);
#pragma GCC unroll 9
    for (int k = 0; k < M; ++k) _mm_storeu_pd(zp + 2 * k, z[k]);
}

template <class I, Variant V, int NB, int NA>
void runPackedComplexChannel(const FilterJob& j)
{
    packedChannelFrame<I, V, NB, NA>(j);
}

// With z[0] apart, built without SLP vectorisation: it would pair the two doubles of y and of
// z[0] into vectors and put moves of parts back in the chain that keeping them apart removes.
template <class I, Variant V, int NB, int NA>
[[gnu::optimize("no-tree-slp-vectorize")]] void runPackedComplexApart(const FilterJob& j)
{
    packedChannelFrame<I, V, NB, NA>(j);
}

// Orders read at run time: every pairing of nb and na up to packedMaxOrder that has no loop of
// its own above. The same operations as runPackedComplexChannel with its z[0] packed, in the
// same order, for each sample. z[0] stays in a register: it alone carries y into the next
// sample, and its sum of x·B and z[1] is ready before y. The other states live in a local
// array, and the coefficients are laid out once per call in the form their products take.
//
// Two samples per pass over the states. With z' the states after the first sample and z''
// after the second, z'[k] needs z[k+1] and the first y, and z''[k] needs z'[k+1] and the
// second y; so once both y are known, one pass upward in k computes z'[k+1] from z[k+2] and
// at once z''[k] from it, and writes z''[k] where z[k] was (z[k+2] is read before that slot is
// written). Each state is then read and written once per two samples, and each coefficient
// read once per step for both, which halves the loads and stores that bound a pass over the
// states one sample at a time; the arithmetic of each sample is unchanged. z'[m] and z''[m]
// are the zero slot, which is read and never written. An odd last sample runs alone.
enum { packedMaxOrder = filterMaxPackedComplexOrder };

template <class I, Variant V>
[[gnu::always_inline]] inline __m128d packedUpdateAs(PackedUpdate u, const PackedTerm& q, const PackedSample& p, __m128d next)
{
    switch (u) {
    case packedShared: return packedUpdate<I, V, packedShared, false>(q, p, next);
    case packedNumerator: return packedUpdate<I, V, packedNumerator, false>(q, p, next);
    case packedDenominator: break;
    }
    return packedUpdate<I, V, packedDenominator, false>(q, p, next);
}

// Steps j of the pass over two samples, from `from` to `to`: z'[j] of the first sample (p0)
// with update UA, and from it z''[j − 1] of the second (p1) with update UB.
template <class I, Variant V, PackedUpdate UA, PackedUpdate UB>
[[gnu::always_inline]] inline void packedSteps(__m128d* s, const PackedTerm* t, const PackedSample& p0, const PackedSample& p1,
                                               int32_t from, int32_t to)
{
    for (int32_t j = from; j < to; ++j) {
        const __m128d first = packedUpdate<I, V, UA>(t[j + 1], p0, s[j + 1]);
        s[j - 1] = packedUpdate<I, V, UB>(t[j], p1, first);
    }
}

template <class I, Variant V>
void runPackedComplexOrders(const FilterJob& j)
{
    static_assert(V != realReal, "the complex variants only");
    constexpr bool cxData = V == complexDataRealCoeffs || V == complexComplex;
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t m = nb > na ? nb : na;
    const int32_t c = nb < na ? nb : na;
    const PackedUpdate tail = nb > na ? packedNumerator : packedDenominator;
    auto kind = [&](int32_t k) { return k < c ? packedShared : tail; };
    const double* const x = j.x;
    double* const y = j.y;
    double* const zp = j.z;
    const int64_t frameLength = j.frameLength;

    __m128d s[packedMaxOrder + 1];
    PackedTerm t[packedMaxOrder + 1];
    for (int32_t k = 0; k <= m; ++k) s[k] = _mm_loadu_pd(zp + 2 * k);
    for (int32_t k = 0; k <= nb; ++k) packedNumeratorTerm<I, V>(j.b, k, t[k]);
    for (int32_t k = 1; k <= na; ++k) packedDenominatorTerm<I, V>(j.a, k, t[k]);

    auto sampleAt = [&](int64_t n) {
        PackedSample p;
        if constexpr (cxData) p.xc = _mm_loadu_pd(x + 2 * n);
        else p.xc = I::loadDup(x + n);
        p.xs = I::swap(p.xc);
        return p;
    };
    // y of sample p from z[0], stored at n.
    auto output = [&](PackedSample& p, __m128d z0, int64_t n) {
        p.yc = _mm_add_pd(packedBx<I, V>(t[0], p), z0);
        p.ys = I::swap(p.yc);
        _mm_storeu_pd(y + 2 * n, p.yc);
    };
    __m128d z0 = s[0];
    const PackedUpdate kind0 = kind(0);
    const PackedUpdate kind1 = kind(1);
    const PackedUpdate kindLast = kind(m - 1);
    int64_t n = 0;
    if (m >= 1) {
        for (; n + 2 <= frameLength; n += 2) {
            PackedSample p0 = sampleAt(n);
            PackedSample p1 = sampleAt(n + 1);
            output(p0, z0, n);
            output(p1, packedUpdateAs<I, V>(kind0, t[1], p0, s[1]), n + 1);
            if (m == 1) {
                z0 = packedUpdateAs<I, V>(kind0, t[1], p1, s[1]);
                continue;
            }
            z0 = packedUpdateAs<I, V>(kind0, t[1], p1, packedUpdateAs<I, V>(kind1, t[2], p0, s[2]));
            // Steps 2 .. m − 1: shared pairs, the one across the end of the shared states, tail
            // pairs; then z''[m − 1] from the zero slot.
            const int32_t sharedTo = c < m ? c : m;
            packedSteps<I, V, packedShared, packedShared>(s, t, p0, p1, 2, sharedTo);
            int32_t from = sharedTo > 2 ? sharedTo : 2;
            if (tail == packedNumerator) {
                if (c >= 2 && c < m) {
                    packedSteps<I, V, packedNumerator, packedShared>(s, t, p0, p1, c, c + 1);
                    from = c + 1;
                }
                packedSteps<I, V, packedNumerator, packedNumerator>(s, t, p0, p1, from, m);
            } else {
                if (c >= 2 && c < m) {
                    packedSteps<I, V, packedDenominator, packedShared>(s, t, p0, p1, c, c + 1);
                    from = c + 1;
                }
                packedSteps<I, V, packedDenominator, packedDenominator>(s, t, p0, p1, from, m);
            }
            s[m - 1] = packedUpdateAs<I, V>(kindLast, t[m], p1, s[m]);
        }
    }
    // The last sample of an odd frame, or every sample of a gain (no state).
    for (; n < frameLength; ++n) {
        PackedSample p = sampleAt(n);
        output(p, z0, n);
        if (m == 0) continue;
        z0 = packedUpdateAs<I, V>(kind0, t[1], p, s[1]);
        int32_t k = 1;
        for (; k < c; ++k) s[k] = packedUpdate<I, V, packedShared>(t[k + 1], p, s[k + 1]);
        for (; k < nb; ++k) s[k] = packedUpdate<I, V, packedNumerator>(t[k + 1], p, s[k + 1]);
        for (; k < na; ++k) s[k] = packedUpdate<I, V, packedDenominator>(t[k + 1], p, s[k + 1]);
    }

    s[0] = z0;
    for (int32_t k = 0; k < m; ++k) _mm_storeu_pd(zp + 2 * k, s[k]);
}

typedef void (*PackedComplexFn)(const FilterJob&);

// The orders with a packed loop: nb = na from 1 to filterMaxFixedOrder, and every other pairing
// of nb and na up to packedMaxShortOrder. Complex coefficients with nb = na below
// packedComplexCoeffsFromOrder keep the loop of dfilter_kernel.h, re and im as separate
// doubles: it has the same 12-cycle chain as the packed loop with z[0] apart, fewer moves of
// parts, and few enough operations that they never crowd the chain; measured, it is 5 to 8
// per cent faster there.
enum { packedMaxShortOrder = filterMaxPackedShortOrder, packedComplexCoeffsFromOrder = filterMinPackedComplexCoeffsOrder };

constexpr bool packedHasLoop(Variant v, int32_t nb, int32_t na)
{
    if (v == realReal || nb < 0 || na < 0 || (nb == 0 && na == 0)) return false;
    if (v != complexDataRealCoeffs && nb == na && nb < packedComplexCoeffsFromOrder) return false;
    return (nb <= packedMaxShortOrder && na <= packedMaxShortOrder) || (nb == na && nb <= filterMaxFixedOrder);
}

// The loop of V, NB, NA, or null where packedHasLoop says there is none (then nothing is built).
template <class I, Variant V, int NB, int NA>
constexpr PackedComplexFn packedComplexFnOf()
{
    if constexpr (packedHasLoop(V, NB, NA) && packedZ0Apart<V, NB, NA>) {
        return &runPackedComplexApart<I, V, NB, NA>;
    } else if constexpr (packedHasLoop(V, NB, NA)) {
        return &runPackedComplexChannel<I, V, NB, NA>;
    } else {
        return nullptr;
    }
}
template <class I, Variant V, int NB, int NA>
constexpr PackedComplexFn packedComplexFn = packedComplexFnOf<I, V, NB, NA>();

// Index v of the tables is the variant less one (complex data, complex coefficients, both).
template <class I>
constexpr PackedComplexFn packedEqualFns[3][filterMaxFixedOrder + 1] = {
#define OMBRELUXA_PACKED_ROW(V)                                                                                   \
    {nullptr, packedComplexFn<I, V, 1, 1>, packedComplexFn<I, V, 2, 2>, packedComplexFn<I, V, 3, 3>,           \
     packedComplexFn<I, V, 4, 4>, packedComplexFn<I, V, 5, 5>, packedComplexFn<I, V, 6, 6>,                   \
     packedComplexFn<I, V, 7, 7>, packedComplexFn<I, V, 8, 8>}
    OMBRELUXA_PACKED_ROW(complexDataRealCoeffs),
    OMBRELUXA_PACKED_ROW(realDataComplexCoeffs),
    OMBRELUXA_PACKED_ROW(complexComplex),
#undef OMBRELUXA_PACKED_ROW
};
static_assert(filterMaxFixedOrder == 8, "one packed loop per fixed order");

// Entry [v][nb][na].
template <class I>
constexpr PackedComplexFn packedShortFns[3][packedMaxShortOrder + 1][packedMaxShortOrder + 1] = {
#define OMBRELUXA_PACKED_ROW(V, NB)                                                                               \
    {packedComplexFn<I, V, NB, 0>, packedComplexFn<I, V, NB, 1>, packedComplexFn<I, V, NB, 2>,                 \
     packedComplexFn<I, V, NB, 3>, packedComplexFn<I, V, NB, 4>}
#define OMBRELUXA_PACKED_TABLE(V)                                                                                 \
    {OMBRELUXA_PACKED_ROW(V, 0), OMBRELUXA_PACKED_ROW(V, 1), OMBRELUXA_PACKED_ROW(V, 2), OMBRELUXA_PACKED_ROW(V, 3), \
     OMBRELUXA_PACKED_ROW(V, 4)}
    OMBRELUXA_PACKED_TABLE(complexDataRealCoeffs),
    OMBRELUXA_PACKED_TABLE(realDataComplexCoeffs),
    OMBRELUXA_PACKED_TABLE(complexComplex),
#undef OMBRELUXA_PACKED_TABLE
#undef OMBRELUXA_PACKED_ROW
};
static_assert(packedMaxShortOrder == 4, "one packed loop per pairing of short orders");

inline bool packedShortOrders(const FilterJob& j)
{
    return j.b.order <= packedMaxShortOrder && j.a.order <= packedMaxShortOrder;
}

// Orders that runPackedComplexOrders runs: every pairing up to packedMaxOrder without a loop
// of its own, but for nb = na below packedComplexCoeffsFromOrder with complex coefficients,
// which keep the loop of separate parts.
constexpr bool packedHasOrdersLoop(Variant v, int32_t nb, int32_t na)
{
    if (v == realReal || nb < 0 || na < 0 || nb > packedMaxOrder || na > packedMaxOrder) return false;
    if (v != complexDataRealCoeffs && nb == na && nb >= 1 && nb < packedComplexCoeffsFromOrder) return false;
    return !packedHasLoop(v, nb, na);
}

template <class I>
constexpr PackedComplexFn packedOrdersFns[3] = {
    &runPackedComplexOrders<I, complexDataRealCoeffs>,
    &runPackedComplexOrders<I, realDataComplexCoeffs>,
    &runPackedComplexOrders<I, complexComplex>,
};

}  // namespace

#endif
#endif
