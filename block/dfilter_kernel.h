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

namespace {

// ---- Lane types -------------------------------------------------------------------------------
// One family for every loop of the kernel. Each provides width, T (the value of all lanes),
// splat (one value in every lane), load and store (lane w at p[w], no alignment asked), gather
// (lane w from p[off[w]], off an array of offsets, a Pitch or ClampedLanes), scatter (the
// inverse), select (lanes of all ones in the mask take the first value, lanes of zeros the
// second; bitwise, so no value changes) and + - * element by element. Vector types also
// provide lane0, broadcast0 (lane 0 in every lane), down (lane l takes lane l + 1; the last
// lane's value is left unspecified), fixedVectors (the most vectors the one-channel loop of
// states across lanes keeps in registers, dfilter_one.h) and a block of `block` samples:
// loadBlock reads `block` consecutive values of each lane's row p + off[w] and turns them into
// `block` vectors, one per sample (a transpose in registers), storeBlock the inverse. A block
// reads and writes whole rows, so channels a power of two apart cost no more than any others:
// each row's line is used in full while it is in the cache.

// A double of all bits set: the mask of a lane that select gives its first value.
inline double allOnes()
{
    const uint64_t bits = ~static_cast<uint64_t>(0);
    double d;
    __builtin_memcpy(&d, &bits, sizeof d);
    return d;
}

// States across lanes keep their vectors in registers up to this many vectors: orders up to 67
// with AVX2; on two lanes (machines without AVX2) up to 17, to keep the module small.
constexpr int maxAcrossFixedVectors = 17;

// Lane w's offset as off[w]: an array of offsets, w * pitch, or w * pitch up to the offset of
// a last lane, which the lanes past it repeat (ClampedLanes: the lanes of a group past its
// channels). A clamped lane costs one conditional move where its offset is formed, outside
// the loops. With a lane type of several vectors (MultiLanes) only the last vector's lanes
// are clamped: every vector before it is channels only, at the pitch (a group's lanes past
// its channels are fewer than a vector's).
struct Pitch {
    int64_t pitch;
    int64_t operator[](int w) const { return w * pitch; }
};
struct ClampedLanes {
    int64_t pitch;       // > 0, or 0 for lanes that all read one place
    int64_t lastOffset;  // the offset of the last lane, lane `last` * pitch, >= 0
    int64_t operator[](int w) const
    {
        if (w == 0) return 0;
        return w * pitch < lastOffset ? w * pitch : lastOffset;
    }
};
inline ClampedLanes clampedLanes(int64_t pitch, int64_t last) { return {pitch, last * pitch}; }

// Lanes w onwards of off, as an offset of the base and the offsets from there; and the lanes
// of the vectors before a MultiLanes' last one.
inline int64_t baseOf(const int64_t*, int) { return 0; }
inline const int64_t* lanesFrom(const int64_t* off, int w) { return off + w; }
inline const int64_t* lanesBefore(const int64_t* off) { return off; }
inline int64_t baseOf(Pitch off, int w) { return w * off.pitch; }
inline Pitch lanesFrom(Pitch off, int) { return off; }
inline Pitch lanesBefore(Pitch off) { return off; }
inline int64_t baseOf(ClampedLanes off, int w) { return off[w]; }
inline ClampedLanes lanesFrom(ClampedLanes off, int w)
{
    const int64_t base = off[w];
    return {off.pitch, off.lastOffset - base};
}
inline Pitch lanesBefore(ClampedLanes off) { return {off.pitch}; }

struct Scalar {
    static constexpr int width = 1;
    static constexpr int block = 1;
    using T = double;
    static double splat(double v) { return v; }
    template <class Off>
    static double gather(const double* p, Off) { return p[0]; }
    template <class Off>
    static void scatter(double* p, Off, double v) { p[0] = v; }
    static double load(const double* p) { return p[0]; }
    static void store(double* p, double v) { p[0] = v; }
    static double select(double mask, double set, double clear)
    {
        uint64_t m, s, c;
        __builtin_memcpy(&m, &mask, sizeof m);
        __builtin_memcpy(&s, &set, sizeof s);
        __builtin_memcpy(&c, &clear, sizeof c);
        const uint64_t r = (m & s) | (~m & c);
        double d;
        __builtin_memcpy(&d, &r, sizeof d);
        return d;
    }
    template <class Off>
    static void loadPair(const double* p, Off, double* out)
    {
        out[0] = p[0];
        out[1] = p[1];
    }
    template <class Off>
    static void storePair(double* p, Off, const double* in)
    {
        p[0] = in[0];
        p[1] = in[1];
    }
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
    static constexpr int block = 2;
    static constexpr int fixedVectors = 9;
    using T = V2;
    static V2 splat(double v) { return {_mm_set1_pd(v)}; }
    static V2 load(const double* p) { return {_mm_loadu_pd(p)}; }
    static void store(double* p, V2 v) { _mm_storeu_pd(p, v.v); }
    static double lane0(V2 v) { return _mm_cvtsd_f64(v.v); }
    static V2 broadcast0(V2 v) { return {_mm_unpacklo_pd(v.v, v.v)}; }
    static V2 down(V2 v) { return {_mm_shuffle_pd(v.v, v.v, 1)}; }
    static V2 select(V2 mask, V2 set, V2 clear)
    {
        return {_mm_or_pd(_mm_and_pd(mask.v, set.v), _mm_andnot_pd(mask.v, clear.v))};
    }
    template <class Off>
    static V2 gather(const double* p, Off off) { return {_mm_loadh_pd(_mm_load_sd(p + off[0]), p + off[1])}; }
    template <class Off>
    static void scatter(double* p, Off off, V2 v)
    {
        _mm_storel_pd(p + off[0], v.v);
        _mm_storeh_pd(p + off[1], v.v);
    }
    template <class Off>
    static void loadBlock(const double* p, Off off, V2* out)
    {
        const __m128d r0 = _mm_loadu_pd(p + off[0]);
        const __m128d r1 = _mm_loadu_pd(p + off[1]);
        out[0] = {_mm_unpacklo_pd(r0, r1)};
        out[1] = {_mm_unpackhi_pd(r0, r1)};
    }
    template <class Off>
    static void storeBlock(double* p, Off off, const V2* in)
    {
        _mm_storeu_pd(p + off[0], _mm_unpacklo_pd(in[0].v, in[1].v));
        _mm_storeu_pd(p + off[1], _mm_unpackhi_pd(in[0].v, in[1].v));
    }
    // Two consecutive values of each lane's row p + off[w] as two vectors, and the inverse.
    template <class Off>
    static void loadPair(const double* p, Off off, V2* out) { loadBlock(p, off, out); }
    template <class Off>
    static void storePair(double* p, Off off, const V2* in) { storeBlock(p, off, in); }
    // The 3 slots of each of 2 channels that lie side by side from p (two states and the zero
    // slot each, 6 doubles): three 16-byte loads, turned into one vector per slot. (They go
    // back with storePair at a pitch of 3, which leaves the zero slots unwritten.)
    static void loadSlotsOfTwo(const double* p, V2* out)
    {
        const __m128d v0 = _mm_loadu_pd(p);      // channel 0: slots 0, 1
        const __m128d v1 = _mm_loadu_pd(p + 2);  // channel 0: slot 2; channel 1: slot 0
        const __m128d v2 = _mm_loadu_pd(p + 4);  // channel 1: slots 1, 2
        out[0] = {_mm_move_sd(v1, v0)};
        out[1] = {_mm_shuffle_pd(v0, v2, 1)};
        out[2] = {_mm_move_sd(v2, v1)};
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
    static constexpr int block = 4;
    static constexpr int fixedVectors = maxAcrossFixedVectors;
    using T = V4;
    static V4 splat(double v) { return {_mm256_set1_pd(v)}; }
    static V4 load(const double* p) { return {_mm256_loadu_pd(p)}; }
    static void store(double* p, V4 v) { _mm256_storeu_pd(p, v.v); }
    static double lane0(V4 v) { return _mm256_cvtsd_f64(v.v); }
    static V4 broadcast0(V4 v) { return {_mm256_broadcastsd_pd(_mm256_castpd256_pd128(v.v))}; }
    static V4 down(V4 v) { return {_mm256_permute4x64_pd(v.v, 0x39)}; }
    static V4 select(V4 mask, V4 set, V4 clear) { return {_mm256_blendv_pd(clear.v, set.v, mask.v)}; }
    template <class Off>
    static V4 gather(const double* p, Off off)
    {
        const __m128d lo = _mm_loadh_pd(_mm_load_sd(p + off[0]), p + off[1]);
        const __m128d hi = _mm_loadh_pd(_mm_load_sd(p + off[2]), p + off[3]);
        return {_mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1)};
    }
    template <class Off>
    static void scatter(double* p, Off off, V4 v)
    {
        const __m128d lo = _mm256_castpd256_pd128(v.v);
        const __m128d hi = _mm256_extractf128_pd(v.v, 1);
        _mm_storel_pd(p + off[0], lo);
        _mm_storeh_pd(p + off[1], lo);
        _mm_storel_pd(p + off[2], hi);
        _mm_storeh_pd(p + off[3], hi);
    }
    // Rows r0..r3 of four samples each: (r0[0..1], r2[0..1]) and (r1[0..1], r3[0..1]) interleave
    // into samples 0 and 1 of the four lanes, the upper halves into samples 2 and 3.
    template <class Off>
    static void loadBlock(const double* p, Off off, V4* out)
    {
        const double* r0 = p + off[0];
        const double* r1 = p + off[1];
        const double* r2 = p + off[2];
        const double* r3 = p + off[3];
        const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r0)), _mm_loadu_pd(r2), 1);
        const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r1)), _mm_loadu_pd(r3), 1);
        const __m256d c = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r0 + 2)), _mm_loadu_pd(r2 + 2), 1);
        const __m256d d = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r1 + 2)), _mm_loadu_pd(r3 + 2), 1);
        out[0] = {_mm256_unpacklo_pd(a, b)};
        out[1] = {_mm256_unpackhi_pd(a, b)};
        out[2] = {_mm256_unpacklo_pd(c, d)};
        out[3] = {_mm256_unpackhi_pd(c, d)};
    }
    // Two consecutive values of each lane's row p + off[w] as two vectors, and the inverse: one
    // 16-byte load or store per lane.
    template <class Off>
    static void loadPair(const double* p, Off off, V4* out)
    {
        const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + off[0])), _mm_loadu_pd(p + off[2]), 1);
        const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + off[1])), _mm_loadu_pd(p + off[3]), 1);
        out[0] = {_mm256_unpacklo_pd(a, b)};
        out[1] = {_mm256_unpackhi_pd(a, b)};
    }
    template <class Off>
    static void storePair(double* p, Off off, const V4* in)
    {
        const __m256d t0 = _mm256_unpacklo_pd(in[0].v, in[1].v);  // lanes 0 and 2
        const __m256d t1 = _mm256_unpackhi_pd(in[0].v, in[1].v);  // lanes 1 and 3
        _mm_storeu_pd(p + off[0], _mm256_castpd256_pd128(t0));
        _mm_storeu_pd(p + off[1], _mm256_castpd256_pd128(t1));
        _mm_storeu_pd(p + off[2], _mm256_extractf128_pd(t0, 1));
        _mm_storeu_pd(p + off[3], _mm256_extractf128_pd(t1, 1));
    }
    template <class Off>
    static void storeBlock(double* p, Off off, const V4* in)
    {
        const __m256d t0 = _mm256_unpacklo_pd(in[0].v, in[1].v);  // lanes 0 and 2, samples 0 and 1
        const __m256d t1 = _mm256_unpackhi_pd(in[0].v, in[1].v);  // lanes 1 and 3, samples 0 and 1
        const __m256d t2 = _mm256_unpacklo_pd(in[2].v, in[3].v);  // lanes 0 and 2, samples 2 and 3
        const __m256d t3 = _mm256_unpackhi_pd(in[2].v, in[3].v);  // lanes 1 and 3, samples 2 and 3
        _mm256_storeu_pd(p + off[0], _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(p + off[1], _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(p + off[2], _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(p + off[3], _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    // The 3 slots of each of 4 channels that lie side by side from p (two states and the zero
    // slot each, 12 doubles): three 32-byte loads, turned into one vector per slot; 128-bit
    // halves A .. F of the loads hold (c0s0 c0s1) (c0s2 c1s0) | (c1s1 c1s2) (c2s0 c2s1) |
    // (c2s2 c3s0) (c3s1 c3s2). (They go back with storePair at a pitch of 3, four 16-byte
    // stores that leave the zero slots unwritten.)
    static void loadSlotsOfTwo(const double* p, V4* out)
    {
        const __m256d v0 = _mm256_loadu_pd(p);
        const __m256d v1 = _mm256_loadu_pd(p + 4);
        const __m256d v2 = _mm256_loadu_pd(p + 8);
        const __m256d ad = _mm256_blend_pd(v0, v1, 0b1100);
        const __m256d be = _mm256_permute2f128_pd(v0, v2, 0x21);
        const __m256d cf = _mm256_blend_pd(v1, v2, 0b1100);
        out[0] = {_mm256_blend_pd(ad, be, 0b1010)};
        out[1] = {_mm256_shuffle_pd(ad, cf, 0b0101)};
        out[2] = {_mm256_blend_pd(be, cf, 0b1010)};
    }
};
#endif
#endif

// K vectors of L as one lane type of K times the width: K independent recurrences that the
// processor overlaps, which hides the latency of the one that carries y into the next state.
// Nested records with named members (not an array), so that the compiler keeps every vector
// in a register of its own.
template <class L, int K>
struct Multi {
    Multi<L, K - 1> rest;
    decltype(L::splat(0.0)) last;
};
template <class L>
struct Multi<L, 1> {
    decltype(L::splat(0.0)) last;
};
template <class L, int K>
inline __attribute__((always_inline)) Multi<L, K> operator+(const Multi<L, K>& a, const Multi<L, K>& b)
{
    if constexpr (K == 1) return {a.last + b.last};
    else return {a.rest + b.rest, a.last + b.last};
}
template <class L, int K>
inline __attribute__((always_inline)) Multi<L, K> operator-(const Multi<L, K>& a, const Multi<L, K>& b)
{
    if constexpr (K == 1) return {a.last - b.last};
    else return {a.rest - b.rest, a.last - b.last};
}
template <class L, int K>
inline __attribute__((always_inline)) Multi<L, K> operator*(const Multi<L, K>& a, const Multi<L, K>& b)
{
    if constexpr (K == 1) return {a.last * b.last};
    else return {a.rest * b.rest, a.last * b.last};
}

#define OMBRELUXA_INLINE inline __attribute__((always_inline))

template <class L, int K>
struct MultiLanes {
    static constexpr int width = K * L::width;
    static constexpr int block = L::block;
    using T = Multi<L, K>;
    using V = decltype(L::splat(0.0));
    using Rest = MultiLanes<L, K - 1>;
    // Vector K - 1 (the last) covers lanes (K - 1) * L::width onwards.
    static constexpr int lastLane = (K - 1) * L::width;
    static OMBRELUXA_INLINE T splat(double v)
    {
        if constexpr (K == 1) return {L::splat(v)};
        else return {Rest::splat(v), L::splat(v)};
    }
    template <class Off>
    static OMBRELUXA_INLINE T gather(const double* p, Off off)
    {
        const decltype(L::splat(0.0)) last = L::gather(p + baseOf(off, lastLane), lanesFrom(off, lastLane));
        if constexpr (K == 1) return {last};
        else return {Rest::gather(p, lanesBefore(off)), last};
    }
    static OMBRELUXA_INLINE T load(const double* p)
    {
        if constexpr (K == 1) return {L::load(p)};
        else return {Rest::load(p), L::load(p + lastLane)};
    }
    static OMBRELUXA_INLINE void store(double* p, const T& v)
    {
        if constexpr (K > 1) Rest::store(p, v.rest);
        L::store(p + lastLane, v.last);
    }
    template <class Off>
    static OMBRELUXA_INLINE void scatter(double* p, Off off, const T& v)
    {
        if constexpr (K > 1) Rest::scatter(p, lanesBefore(off), v.rest);
        L::scatter(p + baseOf(off, lastLane), lanesFrom(off, lastLane), v.last);
    }
};

// N doubles on the stack whose start (data()) is aligned by hand to W doubles, so that a
// vector of W at a multiple of W from it is one aligned load or store and never crosses a
// line: the stack need not honour the alignment of a vector type.
template <int W, int N>
struct AlignedScratch {
    double raw[N + W - 1];
    OMBRELUXA_INLINE double* data()
    {
        const uintptr_t misalign = reinterpret_cast<uintptr_t>(raw) / sizeof(double) % W;
        return raw + (misalign == 0 ? 0 : W - misalign);
    }
};

// f(k) for k from 0 to n - 1: unrolled into straight code where n is known at compile time (a
// known order), one k at a time otherwise. The states' loads before a frame and stores after
// it run once per call, so for orders read at run time an unrolled copy buys nothing and costs
// tens of kilobytes across the loops' instances.
template <bool Known, class F>
OMBRELUXA_INLINE void forSlots(int32_t n, F&& f)
{
    if constexpr (Known) {
#pragma GCC unroll 129
        for (int32_t k = 0; k < n; ++k) f(k);
    } else {
#pragma GCC unroll 1
        for (int32_t k = 0; k < n; ++k) f(k);
    }
}

// ---- One group of W channels --------------------------------------------------------------

enum Variant { realReal, complexDataRealCoeffs, realDataComplexCoeffs, complexComplex };

// Channels side by side in a group. Each vector's recurrence waits out the latency of a
// multiply, a subtraction and an addition (9 cycles) per sample; with order 2 a vector of real
// values needs 5 multiplies and 5 additions, 2.5 cycles of the two multiply and two add units.
// Sample by sample, a group reads and writes 2 rows (x and y) per channel; a first-level cache
// set holds 8 lines, so 4 channels whose rows lie a multiple of 4 KiB apart, and 8 others,
// keep every line they use: two vectors of real values with AVX2 (8 channels), two of SSE2 (4),
// one of complex values with AVX2 (4 channels, re and im) and two with SSE2. With AVX2, real
// channels a multiple of 4 KiB apart of orders 1 to 4 run their two vectors one behind the
// other (runRealStaggered); higher fixed orders in one vector, whose arithmetic already fills
// the units; the orders read at run time through the scratch block, in four vectors (16
// channels), which share each coefficient's splat.
enum { vectorsScratch = 4, vectorsReal = 2, lanesComplex = 4 };

// The generic loop keeps its states in an array of this many slots per lane.
constexpr int32_t genericSlots = (filterMaxFastOrder > filterMaxGroupOrder ? filterMaxFastOrder : filterMaxGroupOrder) + 1;

// Where a group's data lives, in doubles. Lane w of the group starts at x + in[w], y + out[w]
// and z + zs[w]: w times the pitch up to lane lastLane, the group's last channel; a sample or a
// slot is one double, or a (re, im) pair. Lanes past it repeat that channel (ClampedLanes): they
// read its inputs and states, compute exactly its values and write those same values to its
// memory, so a group of any number of channels runs as one pass of the full width. Those lanes
// are fewer than a vector's: every vector of the group but the last is channels only. The
// offsets are formed once per job (runGroups), not once per group.
struct Group {
    const double* x;
    double* y;
    double* z;
    ClampedLanes in;   // unread by the one-lane type
    ClampedLanes out;  // in's pitch where a sample of x and one of y have one size
    ClampedLanes zs;
    int32_t frameLength;
    int32_t lastLane;  // the group's channels less 1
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

// The products of each variant, in the order its loop has always formed them: the re and im
// parts of x·B[k] from x's parts and b[k]'s, and of y·A[k] from y's and a[k]'s (which operand
// comes first decides which of two NaNs comes out). A real value or coefficient has no im
// part: its products with one are left out.
template <Variant V>
struct VariantOps {
    static constexpr bool cxData = V == complexDataRealCoeffs || V == complexComplex;
    static constexpr bool cxCoeffs = V == realDataComplexCoeffs || V == complexComplex;
    static constexpr bool cxState = V != realReal;
    static constexpr int inStep = cxData ? 2 : 1;
    static constexpr int zStep = cxState ? 2 : 1;
    template <class T>
    static OMBRELUXA_INLINE T bxRe(T xr, T xi, T br, T bi)
    {
        if constexpr (V == complexComplex) return xr * br - xi * bi;
        else if constexpr (V == realReal) return br * xr;
        else return xr * br;
    }
    template <class T>
    static OMBRELUXA_INLINE T bxIm(T xr, T xi, T br, T bi)
    {
        if constexpr (V == complexComplex) return xi * br + xr * bi;
        else if constexpr (V == complexDataRealCoeffs) return xi * br;
        else return xr * bi;
    }
    template <class T>
    static OMBRELUXA_INLINE T ayRe(T yr, T yi, T ar, T ai)
    {
        if constexpr (cxCoeffs) return yr * ar - yi * ai;
        else if constexpr (V == realReal) return ar * yr;
        else return yr * ar;
    }
    template <class T>
    static OMBRELUXA_INLINE T ayIm(T yr, T yi, T ar, T ai)
    {
        if constexpr (cxCoeffs) return yr * ai + yi * ar;
        else return yi * ar;
    }
};

// One sample of every lane of a group: y from x and the states, then the states advanced,
// z[k] for the shared states, the numerator-only tail and the denominator-only tail, upward
// in k. bx(k) and ay(k) are the variant's products of x and b[k], of y and a[k]; unrolled into
// straight code with the orders known (Fixed).
template <bool Fixed, bool CxState, class T, int Slots, class Bx, class Ay>
OMBRELUXA_INLINE void advanceStates(T (&zr)[Slots], T (&zi)[Slots], int32_t nb, int32_t na, Bx bx, Ay ay)
{
    const int32_t c = nb < na ? nb : na;
    auto shared = [&](int32_t k) {
        const auto b = bx(k + 1);
        const auto a = ay(k + 1);
        zr[k] = (b.re + zr[k + 1]) - a.re;
        if constexpr (CxState) zi[k] = (b.im + zi[k + 1]) - a.im;
    };
    auto numTail = [&](int32_t k) {
        const auto b = bx(k + 1);
        zr[k] = b.re + zr[k + 1];
        if constexpr (CxState) zi[k] = b.im + zi[k + 1];
    };
    auto denTail = [&](int32_t k) {
        const auto a = ay(k + 1);
        zr[k] = zr[k + 1] - a.re;
        if constexpr (CxState) zi[k] = zi[k + 1] - a.im;
    };
    if constexpr (Fixed) {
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
}

// A value of a group's lanes as its re and im parts (im unused where the values are real).
template <class T>
struct Parts {
    T re;
    T im;
};

// NB, NA >= 0: the orders are known, the loops over k unroll into straight code and the
// states and coefficients stay in registers; NB = NA = -1: the orders are read from coeffs.
// The lanes past the group's channels are clamped lanes: their offsets are loop invariants, in
// registers, like the pitches of whole groups.
// Its loops aligned to a cache line, as the function is (every function of the kernel is), so
// that its speed does not depend on the size of the code placed before it: one complex channel
// of orders 16 and 32 on plain doubles ran 9 % slower with the same instructions at other
// offsets.
template <class L, Variant V, int NB, int NA>
[[gnu::optimize("align-loops=64")]] void runGroup(const Group& group, const Coeffs& coeffs)
{
    using Ops = VariantOps<V>;
    using T = decltype(L::splat(0.0));
    constexpr bool fixed = NB >= 0;
    constexpr int slots = fixed ? (NB > NA ? NB : NA) + 1 : genericSlots;
    constexpr int hoisted = fixed ? slots : 1;
    constexpr bool cxData = Ops::cxData;
    constexpr bool cxState = Ops::cxState;
    constexpr int inStep = Ops::inStep;
    constexpr int zStep = Ops::zStep;
    // Locals that no store through y or z can alias, so they stay in registers.
    const double* const x = group.x;
    double* const y = group.y;
    double* const z = group.z;
    const ClampedLanes inOff = group.in;
    // Where x and y have one size of sample their pitches are one: the lanes' offsets then
    // share their registers, which the lanes of two vectors need.
    const ClampedLanes outOff = inStep == zStep ? inOff : group.out;
    const ClampedLanes zOff = group.zs;
    const int32_t frameLength = group.frameLength;
    // The coefficients: with known orders only the splats before the loop read them, through
    // the record; with orders read at run time the loop reads them at every sample, from copies
    // made field by field. (A copy of a whole view reads it in pieces wider than the caller's
    // stores of its fields, which the processor cannot forward to it: a stall on every call.)
    // Real coefficients have the steps of viewOf's real arrays, 1 and 0, known here.
    constexpr bool cxCoeffs = Ops::cxCoeffs;
    const CoeffView bCopy{coeffs.b.re, coeffs.b.im, cxCoeffs ? coeffs.b.step : 1, cxCoeffs ? coeffs.b.imStep : 0};
    const CoeffView aCopy{coeffs.a.re, coeffs.a.im, cxCoeffs ? coeffs.a.step : 1, cxCoeffs ? coeffs.a.imStep : 0};
    const CoeffView& b = fixed && cxCoeffs ? coeffs.b : bCopy;
    const CoeffView& a = fixed && cxCoeffs ? coeffs.a : aCopy;
    const int32_t nb = fixed ? NB : coeffs.nb;
    const int32_t na = fixed ? NA : coeffs.na;
    const int32_t m = nb > na ? nb : na;

    T zr[slots] = {};  // every slot up to m is loaded below
    T zi[slots] = {};
    forSlots<fixed>(m + 1, [&](int32_t k) {
        zr[k] = L::gather(z + zStep * k, zOff);
        if constexpr (cxState) zi[k] = L::gather(z + zStep * k + 1, zOff);
    });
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

    // One sample of every lane.
    auto step = [&](const T xr, const T xi, T& yrOut, T& yiOut) {
        auto bx = [&](int32_t k) {
            return Parts<T>{Ops::bxRe(xr, xi, br(k), bi(k)), cxState ? Ops::bxIm(xr, xi, br(k), bi(k)) : xr};
        };
        const T yr = Ops::bxRe(xr, xi, br(0), bi(0)) + zr[0];
        const T yi = cxState ? Ops::bxIm(xr, xi, br(0), bi(0)) + zi[0] : yr;
        yrOut = yr;
        yiOut = yi;
        auto ay = [&](int32_t k) {
            return Parts<T>{Ops::ayRe(yr, yi, ar(k), ai(k)), cxState ? Ops::ayIm(yr, yi, ar(k), ai(k)) : yr};
        };
        advanceStates<fixed, cxState>(zr, zi, nb, na, bx, ay);
    };

    // Sample by sample. x of the next sample is read before y of this one is written: a load
    // that follows a store to an address 4 KiB away would otherwise wait for it (channels whose
    // signals lie a multiple of 4 KiB apart, and y just past x, are common). In place this reads
    // x[n + 1] before y[n] overwrites x[n], which is what in-place operation needs.
    T xr = L::gather(x, inOff);
    T xi = cxData ? L::gather(x + 1, inOff) : xr;
    for (int32_t n = 0; n < frameLength; ++n) {
        const T cr = xr;
        const T ci = xi;
        if (n + 1 < frameLength) {
            const double* xp = x + static_cast<int64_t>(inStep) * (n + 1);
            xr = L::gather(xp, inOff);
            xi = cxData ? L::gather(xp + 1, inOff) : xr;
        }
        T yr;
        T yi;
        step(cr, ci, yr, yi);
        double* yp = y + static_cast<int64_t>(zStep) * n;
        L::scatter(yp, outOff, yr);
        if constexpr (cxState) L::scatter(yp + 1, outOff, yi);
    }

    forSlots<fixed>(m, [&](int32_t k) {
        L::scatter(z + zStep * k, zOff, zr[k]);
        if constexpr (cxState) L::scatter(z + zStep * k + 1, zOff, zi[k]);
    });
}

typedef void (*GroupFn)(const Group&, const Coeffs&);

// Entry 0 is the generic loop, entry m the loop of nb = na = m.
template <class L, Variant V>
constexpr GroupFn groupFns[filterMaxFixedOrder + 1] = {
    &runGroup<L, V, -1, -1>, &runGroup<L, V, 1, 1>, &runGroup<L, V, 2, 2>,
    &runGroup<L, V, 3, 3>,   &runGroup<L, V, 4, 4>, &runGroup<L, V, 5, 5>,
    &runGroup<L, V, 6, 6>,   &runGroup<L, V, 7, 7>, &runGroup<L, V, 8, 8>,
};
static_assert(filterMaxFixedOrder == 8, "one loop per fixed order");

inline int32_t fixedOrderOf(int32_t nb, int32_t na)
{
    return (nb == na && nb >= 1 && nb <= filterMaxFixedOrder) ? nb : 0;
}

template <class L, Variant V>
GroupFn groupFnFor(int32_t nb, int32_t na)
{
    return groupFns<L, V>[fixedOrderOf(nb, na)];
}

// ---- The rows of a group of real channels in K vectors -----------------------------------------
// What the loops of real channels in K vectors of Vec (below) share: where each vector's rows
// are, the states loaded before the frame and written back after it, and the samples that go
// one at a time straight from the rows. Copied from the Group into locals that no store
// through y or z can alias. Every vector but the last is channels only, at the pitches; the
// last may have lanes past the group's channels, clamped lanes.
// Samples a group of real channels through the scratch block takes at a time (runRealGroup).
constexpr int chunkSamples = 64;

template <class Vec, int K>
struct VectorRows {
    using V = decltype(Vec::splat(0.0));
    static constexpr int W = Vec::width;
    const double* x;
    double* y;
    double* z;
    ClampedLanes in;
    ClampedLanes out;
    ClampedLanes zs;
    int32_t frameLength;
    bool lastPartial;  // vector K - 1 has lanes past the group's channels

    // Field by field: a copy of a whole ClampedLanes reads it in one piece wider than the
    // caller's stores of its fields, which the processor cannot forward to it.
    static OMBRELUXA_INLINE VectorRows of(const Group& g)
    {
        return {g.x,
                g.y,
                g.z,
                {g.in.pitch, g.in.lastOffset},
                {g.out.pitch, g.out.lastOffset},
                {g.zs.pitch, g.zs.lastOffset},
                g.frameLength,
                g.lastLane < K * W - 1};
    }
    OMBRELUXA_INLINE bool partial(int i) const { return i == K - 1 && lastPartial; }
    // op(p', off) on vector i's lanes of the rows from p at `rows`: p' the first lane's row.
    template <class P, class Op>
    OMBRELUXA_INLINE auto on(int i, P* p, ClampedLanes rows, Op op) const
    {
        if (partial(i)) return op(p + baseOf(rows, i * W), lanesFrom(rows, i * W));
        return op(p + i * W * rows.pitch, Pitch{rows.pitch});
    }
    OMBRELUXA_INLINE V gather(int i, const double* p, ClampedLanes rows) const
    {
        return on(i, p, rows, [](const double* q, auto off) { return Vec::gather(q, off); });
    }
    OMBRELUXA_INLINE void scatter(int i, double* p, ClampedLanes rows, const V v) const
    {
        on(i, p, rows, [&](double* q, auto off) { Vec::scatter(q, off, v); });
    }
    // Vector i's x at sample n, and its y.
    OMBRELUXA_INLINE V input(int i, int32_t n) const { return gather(i, x + n, in); }
    OMBRELUXA_INLINE void output(int i, int32_t n, const V v) const { scatter(i, y + n, out, v); }
    // Blocks of Vec::block samples from sample n, one vector per sample.
    OMBRELUXA_INLINE void loadBlock(int i, int32_t n, V* t) const
    {
        on(i, x + n, in, [&](const double* q, auto off) { Vec::loadBlock(q, off, t); });
    }
    OMBRELUXA_INLINE void storeBlock(int i, int32_t n, const V* t) const
    {
        on(i, y + n, out, [&](double* q, auto off) { Vec::storeBlock(q, off, t); });
    }
    // Slots 0 .. m of each vector (the zero slot read like the others, never written back),
    // and states 0 .. m - 1 back after the frame; Known: m is known at compile time.
    template <bool Known, int Slots>
    OMBRELUXA_INLINE void loadStates(V (&states)[Slots][K], int32_t m) const
    {
        forSlots<Known>(m + 1, [&](int32_t k) {
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) states[k][i] = gather(i, z + k, zs);
        });
    }
    template <bool Known, int Slots>
    OMBRELUXA_INLINE void storeStates(const V (&states)[Slots][K], int32_t m) const
    {
        forSlots<Known>(m, [&](int32_t k) {
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) scatter(i, z + k, zs, states[k][i]);
        });
    }
    // A chunk of chunkSamples samples from sample n in and out of a scratch xs: sample s of
    // vector i at xs + (s * K + i) * W, read as whole lines of each row and transposed in
    // registers, vector by vector (only four rows in use at a time).
    OMBRELUXA_INLINE void chunkIn(int32_t n, double* xs) const
    {
        constexpr int S = Vec::block;
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) {
#pragma GCC unroll 1
            for (int h = 0; h < chunkSamples; h += S) {
                V t[S];
                loadBlock(i, n + h, t);
#pragma GCC unroll 4
                for (int s = 0; s < S; ++s) Vec::store(xs + (h + s) * K * W + i * W, t[s]);
            }
        }
    }
    OMBRELUXA_INLINE void chunkOut(int32_t n, const double* xs) const
    {
        constexpr int S = Vec::block;
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) {
#pragma GCC unroll 1
            for (int h = 0; h < chunkSamples; h += S) {
                V t[S];
#pragma GCC unroll 4
                for (int s = 0; s < S; ++s) t[s] = Vec::load(xs + (h + s) * K * W + i * W);
                storeBlock(i, n + h, t);
            }
        }
    }
    // Samples n .. frameLength - 1 one at a time straight from the rows, step(v) filtering the
    // K vectors' x in v into their y. x of the next sample is read before y of this one is
    // written: a load that follows a store to an address 4 KiB away would otherwise wait for
    // it. In place this reads x[n + 1] before y[n] overwrites x[n].
    template <class Step>
    OMBRELUXA_INLINE void sampleBySample(int32_t n, Step step) const
    {
        if (n >= frameLength) return;
        V next[K];
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) next[i] = input(i, n);
        for (; n < frameLength; ++n) {
            V v[K];
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) v[i] = next[i];
            if (n + 1 < frameLength) {
#pragma GCC unroll 4
                for (int i = 0; i < K; ++i) next[i] = input(i, n + 1);
            }
            step(v);
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) output(i, n, v[i]);
        }
    }
};

// The coefficients of nb = na = M splatted once, and one sample of vector i of a group's
// states zs: v holds its x and receives its y; the plain loop's operations in its order, lane
// by lane (the loops of few orders below, whose states and coefficients stay in registers).
template <class Vec, int M>
struct FixedVectors {
    using V = decltype(Vec::splat(0.0));
    V bs[M + 1];
    V as[M + 1];
    static OMBRELUXA_INLINE FixedVectors of(const Coeffs& coeffs)
    {
        FixedVectors f;
        for (int32_t k = 0; k <= M; ++k) {
            f.bs[k] = Vec::splat(coeffs.b.re[k]);
            f.as[k] = Vec::splat(k > 0 ? coeffs.a.re[k] : 0.0);
        }
        return f;
    }
    template <int K>
    OMBRELUXA_INLINE void filterOne(V (&zs)[M + 1][K], int i, V& v) const
    {
        const V yv = bs[0] * v + zs[0][i];
#pragma GCC unroll 5
        for (int32_t k = 0; k < M; ++k) zs[k][i] = (bs[k + 1] * v + zs[k + 1][i]) - as[k + 1] * yv;
        v = yv;
    }
};

// ---- A group of real channels in K vectors ---------------------------------------------------
// Real data and coefficients, K vectors of Vec side by side (K * Vec::width channels), at any
// pitch: only four rows are in use at a time, so channels a multiple of 4 KiB apart (whose
// lines share one set of the first-level cache) cost no more than others. The frame goes in chunks of chunkSamples samples through a scratch
// block on the stack: vector by vector, the chunk of its channels' rows is read as whole lines
// and transposed in registers (Vec::loadBlock) into the scratch, sample after sample; the
// chunk is filtered there with plain vector loads and stores, the K vectors' operations side
// by side so that the processor overlaps their recurrences; and the outputs go back the same
// way (Vec::storeBlock). Only four rows are read or written at a time, each line in full, so
// no line is evicted before it is used up. A chunk is read in full before any of it is
// written, so y may be x's memory. The samples after the last whole chunk go sample by sample
// straight from the rows.

template <class Vec, int K>
void runRealGroup(const Group& group, const Coeffs& coeffs)
{
    using V = decltype(Vec::splat(0.0));
    constexpr int W = Vec::width;
    const VectorRows<Vec, K> rows = VectorRows<Vec, K>::of(group);
    const int32_t frameLength = rows.frameLength;
    const double* const b = coeffs.b.re;
    const double* const a = coeffs.a.re;
    const int32_t nb = coeffs.nb;
    const int32_t na = coeffs.na;
    const int32_t m = nb > na ? nb : na;
    const int32_t c = nb < na ? nb : na;

    V zs[genericSlots][K];  // slots 0 .. m of each vector are loaded below and no other is read
    rows.template loadStates<false>(zs, m);
    // One sample of all K vectors: v[i] holds vector i's x and receives its y. The plain
    // loop's operations in its order, lane by lane; state after state, the K vectors of each
    // side by side with one splat of its coefficients.
    auto step = [&](V* v) {
        V yv[K];
        const V b0 = Vec::splat(b[0]);
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) yv[i] = b0 * v[i] + zs[0][i];
        for (int32_t k = 0; k < c; ++k) {
            const V bb = Vec::splat(b[k + 1]);
            const V aa = Vec::splat(a[k + 1]);
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) zs[k][i] = (bb * v[i] + zs[k + 1][i]) - aa * yv[i];
        }
        for (int32_t k = c; k < nb; ++k) {
            const V bb = Vec::splat(b[k + 1]);
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) zs[k][i] = bb * v[i] + zs[k + 1][i];
        }
        for (int32_t k = c; k < na; ++k) {
            const V aa = Vec::splat(a[k + 1]);
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) zs[k][i] = zs[k + 1][i] - aa * yv[i];
        }
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) v[i] = yv[i];
    };

    double xs[chunkSamples * K * W];
    int32_t n = 0;
    for (; n + chunkSamples <= frameLength; n += chunkSamples) {
        rows.chunkIn(n, xs);
        // Sample after sample, the K vectors' operations side by side: the processor's
        // schedulers see K independent recurrences at every point. The block's inputs and
        // outputs stay in the scratch, and the registers hold the states and coefficients.
#pragma GCC unroll 1
        for (int s = 0; s < chunkSamples; ++s) {
            double* const p = xs + s * K * W;
            V v[K];
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) v[i] = Vec::load(p + i * W);
            step(v);
#pragma GCC unroll 4
            for (int i = 0; i < K; ++i) Vec::store(p + i * W, v[i]);
        }
        rows.chunkOut(n, xs);
    }
    rows.sampleBySample(n, step);
    rows.template storeStates<false>(zs, m);
}


// ---- A group of real channels in blocks, its vectors staggered -------------------------------
// Real data and coefficients of order nb = na = 1 or 2 (few states: every vector's states, the
// coefficients and a block stay in registers), K vectors of Vec. Vector by vector, a block of
// Vec::block samples of each of its rows is read (four rows, Vec::loadBlock transposes them
// in registers into one vector per sample), filtered sample after sample and written back the
// same way (Vec::storeBlock): one store per row and block, and no scratch. Vector i runs
// staggerSamples * i samples behind vector 0, so that at any time the K vectors' rows are read
// and written at columns 12 lines apart: where channels lie a multiple of 4 KiB apart, the
// lines in use then spread over several sets of the first-level cache instead of crowding one
// (which costs more than the stagger's ends, where fewer vectors run). Each vector reads a
// block in full before writing it and never returns to earlier samples, so y may be x's
// memory. The samples after the last whole block go sample by sample straight from the rows.
constexpr int32_t staggerSamples = 96;

template <class Vec, int K, int NB, int NA>
void runRealBlocks(const Group& group, const Coeffs& coeffs)
{
    static_assert(NB == NA && NB >= 1 && NB <= 2, "the states of few orders stay in registers");
    using V = decltype(Vec::splat(0.0));
    constexpr int S = Vec::block;
    constexpr int32_t m = NB;
    const VectorRows<Vec, K> rows = VectorRows<Vec, K>::of(group);
    const int32_t frameLength = rows.frameLength;
    V zs[m + 1][K];  // the zero slot included, read like the other slots and never written
    rows.template loadStates<true>(zs, m);
    const FixedVectors<Vec, m> coef = FixedVectors<Vec, m>::of(coeffs);
    auto filterOne = [&](int i, V& v) { coef.filterOne(zs, i, v); };
    auto block = [&](int i, int32_t n) {
        V t[S];
        rows.loadBlock(i, n, t);
#pragma GCC unroll 4
        for (int s = 0; s < S; ++s) filterOne(i, t[s]);
        rows.storeBlock(i, n, t);
    };
    // Step t: vector i's block at sample t - staggerSamples * i, where there is one.
    const int32_t whole = frameLength / S * S;
    const int32_t steps = whole + staggerSamples * (K - 1);
    for (int32_t t = 0; t < steps; t += S) {
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) {
            const int32_t n = t - staggerSamples * i;
            if (n >= 0 && n < whole) block(i, n);
        }
    }
    rows.sampleBySample(whole, [&](V* v) {
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) filterOne(i, v[i]);
    });
    rows.template storeStates<true>(zs, m);
}

// The orders that run in blocks, by the order of fixedOrderOf (0: none).
constexpr int32_t maxBlockOrder = filterMaxBlockOrder;

template <class Vec, int K>
constexpr GroupFn realBlockFns[maxBlockOrder + 1] = {nullptr, &runRealBlocks<Vec, K, 1, 1>, &runRealBlocks<Vec, K, 2, 2>};

// ---- Two vectors of real channels sample by sample, the second behind the first ----------
// Real data and coefficients of order nb = na = 1 to maxStaggeredOrder, two vectors of Vec,
// for channels whose rows would crowd one set of the first-level cache if both vectors read
// and wrote the same sample (channels a multiple of 4 KiB apart): vector 1 runs
// staggerSamples samples behind vector 0, so that the two vectors' lines in use lie in sets 12
// apart, while their recurrences still overlap as in a group of two vectors. Each vector reads
// its next sample's x before writing this sample's y, as every sample-by-sample loop here
// does, and never returns to earlier samples, so y may be x's memory.
constexpr int32_t maxStaggeredOrder = filterMaxStaggeredOrder;



template <class Vec, int M, bool LastPartial>
void runRealStaggered(const Group& group, const Coeffs& coeffs)
{
    static_assert(M >= 1 && M <= maxStaggeredOrder, "the states of both vectors stay in registers");
    using V = decltype(Vec::splat(0.0));
    constexpr int K = 2;
    // Vector 1's lanes past the group's channels, if any, known at compile time.
    VectorRows<Vec, K> rows = VectorRows<Vec, K>::of(group);
    rows.lastPartial = LastPartial;
    const int32_t frameLength = rows.frameLength;
    V zs[M + 1][K];  // the zero slot included, read like the other slots and never written
    rows.template loadStates<true>(zs, M);
    const FixedVectors<Vec, M> coef = FixedVectors<Vec, M>::of(coeffs);
    auto filterOne = [&](int i, V& v) { coef.filterOne(zs, i, v); };
    // Vector 0 at sample t, vector 1 at t - lag.
    const int32_t lag = frameLength < staggerSamples ? frameLength : staggerSamples;
    V next0 = rows.input(0, 0);
    V next1 = rows.input(1, 0);
    int32_t t = 0;
    for (; t < lag; ++t) {
        V v = next0;
        if (t + 1 < frameLength) next0 = rows.input(0, t + 1);
        filterOne(0, v);
        rows.output(0, t, v);
    }
    for (; t < frameLength; ++t) {
        const int32_t n = t - lag;
        V v0 = next0;
        V v1 = next1;
        if (t + 1 < frameLength) next0 = rows.input(0, t + 1);
        next1 = rows.input(1, n + 1);  // n + 1 < frameLength, as lag >= 1
        filterOne(0, v0);
        filterOne(1, v1);
        rows.output(0, t, v0);
        rows.output(1, n, v1);
    }
    for (int32_t n = t - lag; n < frameLength; ++n) {
        V v = next1;
        if (n + 1 < frameLength) next1 = rows.input(1, n + 1);
        filterOne(1, v);
        rows.output(1, n, v);
    }
    rows.template storeStates<true>(zs, M);
}

template <class Vec, bool LastPartial>
constexpr GroupFn realStaggeredFns[maxStaggeredOrder + 1] = {
    nullptr,
    &runRealStaggered<Vec, 1, LastPartial>,
    &runRealStaggered<Vec, 2, LastPartial>,
    &runRealStaggered<Vec, 3, LastPartial>,
    &runRealStaggered<Vec, 4, LastPartial>,
};

constexpr int inStepOf(Variant v) { return (v == complexDataRealCoeffs || v == complexComplex) ? 2 : 1; }
constexpr int outStepOf(Variant v) { return v == realReal ? 1 : 2; }

// Runs `groups` groups of Width lanes through fn, one after the other from channel `first`, each
// with `channels` channels (at most Width; the lanes past them repeat the last one).
template <int Width, Variant V>
void runGroups(const FilterJob& j, const Coeffs& q, GroupFn fn, int32_t first, int32_t groups, int32_t channels)
{
    if (groups <= 0 || channels <= 0) return;
    const int32_t m = q.nb > q.na ? q.nb : q.na;
    const int64_t inPitch = static_cast<int64_t>(inStepOf(V)) * j.frameLength;
    const int64_t outPitch = static_cast<int64_t>(outStepOf(V)) * j.frameLength;
    const int64_t zPitch = static_cast<int64_t>(outStepOf(V)) * (m + 1);
    const int32_t last = (channels < Width ? channels : Width) - 1;
    Group g{nullptr,      nullptr, nullptr, clampedLanes(inPitch, last), clampedLanes(outPitch, last), clampedLanes(zPitch, last),
            j.frameLength, last};
    for (int32_t i = 0; i < groups; ++i) {
        const int64_t ch = first + static_cast<int64_t>(i) * Width;
        g.x = j.x + ch * inPitch;
        g.y = j.y + ch * outPitch;
        g.z = j.z + ch * zPitch;
        fn(g, q);
    }
}

// K vectors of Vec as one lane type; one vector is the vector type itself.
template <class Vec, int K>
struct LanesOf {
    using type = MultiLanes<Vec, K>;
};
template <class Vec>
struct LanesOf<Vec, 1> {
    using type = Vec;
};

// f.template operator()<K>() for the K from 1 to KMax with K * width == lanes; nothing when
// there is none.
template <int KMax, int K = 1, class F>
void withVectors(int32_t lanes, int32_t width, F&& f)
{
    if constexpr (K <= KMax) {
        if (lanes == K * width) {
            f.template operator()<K>();
        } else {
            withVectors<KMax, K + 1>(lanes, width, f);
        }
    }
}

// ---- One sample of every channel ------------------------------------------------------------
// Real data and coefficients, a frame of one sample: x and y hold one value per channel, side
// by side. Two loops, chosen by the orders (runOneSampleEachJob below).
//
// Channels across lanes (nb and na up to filterMaxFixedOrder, M = max(nb, na) known): L::width
// channels are one vector load of x and one store of y, the coefficients are splatted once for
// all channels, and only the states are gathered (slot k of channel i is z[i * (M + 1) + k]),
// two at a time: one 16-byte load per channel. Order 2 (nb = na) on vectors: the 3 slots of
// L::width channels are consecutive and are read as whole vectors. The states go back two at a
// time, the zero slots never written (four 16-byte stores cost no more than three 32-byte ones
// that would carry the zero slots along). Unequal: nb != na, and each state past c takes its
// tail's operation (the same for every vector, so the branch is always predicted; the stand-in
// 0 of the shorter array's splat is never used). The channels left after the whole vectors
// run as one vector whose lanes past them repeat the last channel, as in a group, where
// oneSamplePadsLast (with the orders known, its lanes' offsets are computed in registers
// (ClampedLanes), not read from memory, which would put a store and a load on the path of a
// call with few channels); else each with its states across the lanes, in the same call.

// Whether the channels left after the whole vectors of the loop below run as one more vector
// whose lanes past them repeat the last channel (orders equal and below 4, or vectors of fewer
// than 4 lanes), rather than each with its states across the lanes (filterLoopOneSampleAcross),
// which costs less where a channel has 4 states or more to a vector.
constexpr bool oneSamplePadsLast(bool unequal, int32_t m, int width) { return !unequal && (m < 4 || width < 4); }

// The channels from `from` on with their states across lanes (below); returns `ran`, the
// loops of the whole call, so that a caller's last act is a jump to it.
template <class Vec>
[[gnu::noinline, gnu::optimize("align-loops=64")]] FilterLoopsRan runOneSampleAcrossFrom(const FilterJob& j, int32_t from, FilterLoopsRan ran);

// Returns the loops that ran, filterLoopOneSampleChannels and that of the channels left.
template <class L, int M, bool Unequal>
FilterLoopsRan runOneSampleEach(const FilterJob* job)
{
    const FilterJob& j = *job;
    using T = decltype(L::splat(0.0));
    constexpr int slots = M + 1;
    constexpr bool slotsOfTwo = M == 2 && !Unequal && requires(double* p, T* v) { L::loadSlotsOfTwo(p, v); };
    constexpr bool padLast = oneSamplePadsLast(Unequal, M, L::width);
    // Read once: the stores below may alias the job as far as the compiler knows.
    const double* const b = j.b.data;
    const double* const a = j.a.data;
    const double* const xs = j.x;
    double* const ys = j.y;
    double* const zs0 = j.z;
    const int32_t channels = j.numChannels;
    const int32_t nb = Unequal ? j.b.order : M;
    const int32_t na = Unequal ? j.a.order : M;
    const int32_t c = nb < na ? nb : na;
    const bool numeratorTail = nb > na;
    constexpr int32_t m = M;
    constexpr int64_t zPitch = m + 1;
    T bs[slots];
    T as[slots];
    for (int32_t k = 0; k < slots; ++k) {
        bs[k] = L::splat(k <= nb ? b[k] : 0.0);
        as[k] = L::splat(k > 0 && k <= na ? a[k] : 0.0);
    }
    // The same operations as the plain loop, lane by lane; zs[m] is only read.
    auto update = [&](const auto x, auto* zs, const auto* bk, const auto* ak) {
        const auto y = bk[0] * x + zs[0];
#pragma GCC unroll 33
        for (int32_t k = 0; k < m; ++k) {
            if (!Unequal || k < c) zs[k] = (bk[k + 1] * x + zs[k + 1]) - ak[k + 1] * y;
            else if (numeratorTail) zs[k] = bk[k + 1] * x + zs[k + 1];
            else zs[k] = zs[k + 1] - ak[k + 1] * y;
        }
        return y;
    };
    auto filterOne = [&](const T x, double* zc, auto off) {
        T zs[slots];
#pragma GCC unroll 8
        for (int32_t k = 0; k + 1 <= m; k += 2) L::loadPair(zc + k, off, zs + k);
        if constexpr (m % 2 == 0) zs[m] = L::gather(zc + m, off);
        const T y = update(x, zs, bs, as);
#pragma GCC unroll 8
        for (int32_t k = 0; k + 1 < m; k += 2) L::storePair(zc + k, off, zs + k);
        if constexpr (m % 2 == 1) L::scatter(zc + m - 1, off, zs[m - 1]);
        return y;
    };
    int32_t ch = 0;
    for (; ch + L::width <= channels; ch += L::width) {
        // x of these channels is read in full before their y is written: y may be x's memory.
        const T x = L::load(xs + ch);
        double* const zc = zs0 + ch * zPitch;
        if constexpr (slotsOfTwo) {
            T zs[slots];
            L::loadSlotsOfTwo(zc, zs);
            const T y = update(x, zs, bs, as);
            L::storePair(zc, Pitch{zPitch}, zs);
            L::store(ys + ch, y);
        } else {
            L::store(ys + ch, filterOne(x, zc, Pitch{zPitch}));
        }
    }
    constexpr FilterLoopsRan ran{filterLoopOneSampleChannels, padLast ? filterLoopOneSampleChannels : filterLoopOneSampleAcross};
    if (ch == channels) return ran;
    if constexpr (padLast) {
        const int64_t last = channels - 1 - ch;
        const T x = L::gather(xs + ch, clampedLanes(1, last));
        L::scatter(ys + ch, clampedLanes(1, last), filterOne(x, zs0 + ch * zPitch, clampedLanes(zPitch, last)));
        return ran;
    } else {
        return runOneSampleAcrossFrom<L>(j, ch, ran);
    }
}

typedef FilterLoopsRan (*OneSampleEachFn)(const FilterJob* job);

// Entry m: max(nb, na) = m; entry 0 is unused.
template <class L, bool Unequal>
constexpr OneSampleEachFn oneSampleEachFns[filterMaxFixedOrder + 1] = {
    nullptr,
    &runOneSampleEach<L, 1, Unequal>,
    &runOneSampleEach<L, 2, Unequal>,
    &runOneSampleEach<L, 3, Unequal>,
    &runOneSampleEach<L, 4, Unequal>,
    &runOneSampleEach<L, 5, Unequal>,
    &runOneSampleEach<L, 6, Unequal>,
    &runOneSampleEach<L, 7, Unequal>,
    &runOneSampleEach<L, 8, Unequal>,
};

// States across lanes (every other pairing of orders, and the channels left after the whole
// vectors above): channel after channel, y = b[0]·x + z[0] as a plain double operation, then
// the states W at a time, one vector operation computing z[k] for W consecutive k exactly as
// the plain loop computes each of them. The vectors run upward in k, so each reads its z[k+1]
// before any later one writes it, and a channel's states are read and written in place, with
// no transpose. Where the last vector would reach past z[m − 1], it is moved down to end there
// and overlaps the one before: it reads its slots before anything of the channel is written
// and computes the overlapped states from the same values as that one, so they are written
// twice with the same bits (and the zero slot, and the next channel's slots, never). Where
// nb != na, the shared states come first and one of the tails after them: a vector holding
// states of both (at most the one across c, and the last) computes both results and keeps
// each lane's by a bitwise select; the other result, whose coefficient may be a stand-in 0,
// is never kept. Needs m >= L::width.
enum EachTail { eachTailNone, eachTailNumerator, eachTailDenominator };

template <class L, int Tail>
[[gnu::always_inline]] inline void runOneSampleAcross(const FilterJob& j, int32_t from)
{
    using T = decltype(L::splat(0.0));
    constexpr int W = L::width;
    const double* const b = j.b.data;
    const double* const a = j.a.data;
    const double* const xs = j.x;
    double* const ys = j.y;
    double* const zs = j.z;
    const int32_t channels = j.numChannels;
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t m = nb > na ? nb : na;
    const int32_t c = nb < na ? nb : na;
    const int64_t pitch = m + 1;
    // Vectors from k = 0: the shared states, the one across c (straddle), the tail's, and the
    // last one moved down to m − W where the others leave states over.
    // (Rounded down to a multiple of W by a mask: c and m − tailFrom are never negative.)
    const int32_t sharedEnd = c & -W;
    const bool straddle = Tail != eachTailNone && sharedEnd < c && sharedEnd + W <= m;
    const int32_t tailFrom = straddle ? sharedEnd + W : sharedEnd;
    const int32_t wholeEnd = tailFrom + ((m - tailFrom) & -W);
    const bool last = wholeEnd < m;
    // A vector of both kinds of states from k0: its coefficients (0 past an array's end) and
    // the mask of its tail lanes.
    struct Mixed {
        T b, a, tail;
    };
    auto mixedAt = [&](int32_t k0) {
        double bb[W];
        double aa[W];
        double tt[W];
        for (int l = 0; l < W; ++l) {
            const int32_t k = k0 + l;
            bb[l] = k + 1 <= nb ? b[k + 1] : 0.0;
            aa[l] = k + 1 <= na ? a[k + 1] : 0.0;
            tt[l] = k >= c ? allOnes() : 0.0;
        }
        return Mixed{L::load(bb), L::load(aa), L::load(tt)};
    };
    Mixed across{};
    Mixed lastOne{};
    if constexpr (Tail != eachTailNone) {
        if (straddle) across = mixedAt(sharedEnd);
        if (last) lastOne = mixedAt(m - W);
    }
    // The plain loop's operations, lane by lane, for each kind of vector.
    auto mixed = [&](const Mixed& q, const T X, const T Y, const T z1) {
        if constexpr (Tail == eachTailNumerator) {
            const T t = q.b * X + z1;
            return L::select(q.tail, t, t - q.a * Y);
        } else {
            const T p = q.a * Y;
            return L::select(q.tail, z1 - p, (q.b * X + z1) - p);
        }
    };
    for (int32_t ch = from; ch < channels; ++ch) {
        double* const z = zs + ch * pitch;
        const double x = xs[ch];
        T zLast{};
        if (last) zLast = L::load(z + m - W + 1);
        const double y = b[0] * x + z[0];
        const T X = L::splat(x);
        const T Y = L::splat(y);
        int32_t k = 0;
        for (; k < sharedEnd; k += W) L::store(z + k, (L::load(b + k + 1) * X + L::load(z + k + 1)) - L::load(a + k + 1) * Y);
        if constexpr (Tail != eachTailNone) {
            if (straddle) {
                L::store(z + k, mixed(across, X, Y, L::load(z + k + 1)));
                k += W;
            }
            for (; k < wholeEnd; k += W) {
                if constexpr (Tail == eachTailNumerator) L::store(z + k, L::load(b + k + 1) * X + L::load(z + k + 1));
                else L::store(z + k, L::load(z + k + 1) - L::load(a + k + 1) * Y);
            }
            if (last) L::store(z + m - W, mixed(lastOne, X, Y, zLast));
        } else {
            if (last) L::store(z + m - W, (L::load(b + m - W + 1) * X + zLast) - L::load(a + m - W + 1) * Y);
        }
        // After x: y may be x's memory.
        ys[ch] = y;
    }
}

template <class L>
[[gnu::always_inline]] inline void runOneSampleAcrossOn(const FilterJob& j, int32_t from)
{
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    if (nb == na) runOneSampleAcross<L, eachTailNone>(j, from);
    else if (nb > na) runOneSampleAcross<L, eachTailNumerator>(j, from);
    else runOneSampleAcross<L, eachTailDenominator>(j, from);
}

// The narrower vectors' loops, taken where the order leaves the widest ones no whole vector.
template <class L>
[[gnu::noinline]] void runOneSampleAcrossNarrower(const FilterJob& j, int32_t from)
{
    runOneSampleAcrossOn<L>(j, from);
}

// Kept out of line, so that the dispatch below is a jump to the loop and sets up nothing; its
// loops aligned to a cache line (by the attributes of its declaration above), as the function
// is: sixteen channels of orders 32/0 ran 19 % slower with fewer instructions at other
// offsets.
template <class Vec>
FilterLoopsRan runOneSampleAcrossFrom(const FilterJob& j, int32_t from, FilterLoopsRan ran)
{
    const int32_t m = j.b.order > j.a.order ? j.b.order : j.a.order;
    if (m >= Vec::width) {
        runOneSampleAcrossOn<Vec>(j, from);
    } else if (Vec::width > 2 && m >= 2) {
        runOneSampleAcrossNarrower<Sse2Lanes>(j, from);
    } else {
        runOneSampleAcrossNarrower<Scalar>(j, from);
    }
    return ran;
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

}  // namespace

#endif
