// One channel of real data through real coefficients: the loops for the filters one channel
// runs most, written once over a lane type and compiled once per instruction set (dfilter.cpp
// includes this header for the baseline build, dfilter_avx2.cpp for the AVX2 build; like
// dfilter_kernel.h everything here has internal linkage). Three families:
//
// States across lanes (orders above filterMaxFixedOrder with na > 0). A lane is one state
// index k: vector v of V holds the states k = v, v + V, v + 2V, ... (lane l holds k = v + l·V),
// with V·W >= m + 1 lanes for vectors of W doubles, so that the zero slot z[m] has a lane of
// its own. z[k] ← (b[k+1]·x + z[k+1]) − a[k+1]·y is the same operation for every k, so one
// vector operation computes W states exactly as the plain loop computes each of them; in this
// layout z[k+1] of vector v is vector v + 1, lane for lane, and for the last vector the first
// vector moved down by one lane, one shuffle a sample off the recursion's path. Lanes past
// the zero slot compute values that nothing reads; the zero slot's lane is set back to what
// DelayBuf holds there after every sample. With nb > na the numerator-only tail
// z[k] = b[k+1]·x + z[k+1] (k = na .. nb−1) reads nothing that feeds back: it is a FIR over x
// (below), run ahead a block at a time, whose outputs are z[na] after each sample; the loop
// then runs the na shared states alone, its last slot taking z[na] from the FIR after every
// sample (na up to filterMaxFixedOrder: plain doubles in registers). With nb < na the lanes of
// the denominator-only tail take a coefficient −0 against an x of 1: −0 + z[k+1] is z[k+1]
// (rounding to nearest without flushing, the default; under any other environment such jobs
// take the loop of one sample at a time), so they compute z[k+1] − a[k+1]·y with
// the shared states' operations, and no stand-in 0 ever multiplies x or y. y = b[0]·x + z[0]
// is a plain double operation on lane 0. The states live in registers (V known at compile time) or in a local
// array for the longest filters, and DelayBuf is read once and written once per call.
//
// FIR (na = 0). Nothing feeds back, so a lane is one sample n: unrolling the recursion gives
//     y[n] = b[0]·x[n] + (b[1]·x[n−1] + (b[2]·x[n−2] + … + (b[T]·x[n−T] + z0[T])))
// with T = min(nb, n) and z0 the states at the start of the call (z0[nb] being the zero
// slot), summed innermost first, which is exactly the order in which the plain loop's states
// accumulate the same products. Samples from nb on take T = nb and run W to a vector and eight
// vectors at a time; the first nb samples (T < nb, ending in a state from DelayBuf) run W to a
// vector too, each lane keeping its sum once that sum has ended (see FirSums below). From filters of firChunkMinOrder taps on, the samples from nb on run first in chunks
// of W·L outputs laid out across lanes: for a chunk from n0, lane l computes the outputs
// n0 + l·L + t, t in [0, L), from a scratch of aligned rows, row t holding x[n0 + l·L + t] in
// lane l, for t from −nb (rounded to whole blocks of W) on. The lane type's W×W transpose in
// registers fills the rows, its inverse writes the outputs back. Tap i of output row t is then
// the one aligned row t − i, where W consecutive samples would be an unaligned load that often
// crosses a cache line; every lane computes the same nesting as above. Chunks run from the
// last sample down and each reads all its inputs into the scratch before writing an output, so
// in place nothing is overwritten before the last output that reads it; what is left below
// them takes the loops above. The final states are the same nestings over the last inputs:
//     z[k] = b[k+1]·x[N−1] + (b[k+2]·x[N−2] + … + (b[k+T]·x[N−T] + z0[k+T])),  T = min(nb − k, N).
// They are formed first, while x is whole, W states to a vector, and held until the first
// outputs have read DelayBuf; then the outputs are written from the last sample down, so that
// in place no input is overwritten before the last output that reads it. Filters longer than
// the states a call holds (firMaxHeldStates) write them straight into DelayBuf after the
// outputs where y is apart from x, and in place take the frame in parts shorter than the
// filter (runFirInParts). Frames of a few samples run sample after sample (runLong).
//
// One sample (frame 1). The equations once, with W states a vector where the orders allow:
// every state reads z[k+1] before any vector writes it, as the updates run upward in k.
//
// Real data and real coefficients only; a lane computes exactly the scalar operations of the
// equations in dfilter.cpp, grouped and ordered as there, one double operation per step.
#ifndef OMBRELUXA_BLOCK_DFILTER_ONE_H
#define OMBRELUXA_BLOCK_DFILTER_ONE_H

#include <stdint.h>
#include <string.h>

#include <utility>

#include "block/dfilter.h"
#include "block/dfilter_kernel.h"

namespace {

// The longest filters these loops take; longer ones go to the loops of dfilter_kernel.h or
// the plain loop. They bound the locals (states, coefficients, final FIR states) a call keeps.
constexpr int32_t maxAcrossOrder = filterMaxAcrossOrder;
// FIRs hold their final states in a local array up to this order; longer ones run here only
// apart (y not overlapping x), where the states go straight into DelayBuf.
constexpr int32_t firMaxHeldStates = filterMaxHeldFirOrder;
// FIR frames shorter than this run sample after sample (the plan gives them filterLoopSampleBySample).
constexpr int64_t firShortFrame = filterMinFirFrame;
// FIR outputs laid out across lanes (runFirChunks): samples a lane takes in a chunk at most, a
// multiple of the eight vectors in flight, and the order from which the layout pays for its
// transposes (below it, on AVX2 and on two lanes alike, the direct loop is as fast or faster).
constexpr int firChunkLength = 128;
constexpr int32_t firChunkMinOrder = 12;
// Taps a chunk's scratch holds at once: longer filters run their taps in bands.
constexpr int32_t firBandTaps = 256;

// ---- States across lanes ------------------------------------------------------------------

// A W-double buffer to fill lane by lane and load as one vector.
template <class L>
struct LaneBuffer {
    double v[L::width];
};

// The three arrays of states across lanes, as W doubles per vector: the states of the chain
// (its last slot included), b[k+1] (−0 in the lanes of a denominator-only tail) and a[k+1]
// (0 in lanes past the chain, whose values nothing reads).
constexpr int acrossArrays = 3;

// The chain's states are z[0..chain−1], its last slot z[chain]: the zero slot, or with a
// numerator tail run ahead (chain = na < nb) the state z[na] that the tail's FIR delivers.
template <int W>
[[gnu::noinline]] void layOutAcross(const FilterJob& j, int V, int32_t chain, double (*laid)[(maxAcrossOrder + W) / W * W])
{
    const double* const z = j.z;
    const double* const b = j.b.data;
    const double* const a = j.a.data;
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    for (int v = 0; v < V; ++v) {
        for (int l = 0; l < W; ++l) {
            const int32_t k = v + l * V;
            const int e = v * W + l;
            laid[0][e] = k <= chain ? z[k] : 0.0;
            laid[1][e] = k < chain && k + 1 <= nb ? b[k + 1] : (k < chain ? -0.0 : 0.0);
            laid[2][e] = k < chain && k + 1 <= na ? a[k + 1] : 0.0;
        }
    }
}

// The states back into DelayBuf: z[0..count−1].
template <int W>
[[gnu::noinline]] void storeBackAcross(const FilterJob& j, int V, int32_t count, const double* laidStates)
{
    for (int v = 0; v < V; ++v) {
        for (int l = 0; l < W; ++l) {
            const int32_t k = v + l * V;
            if (k < count) j.z[k] = laidStates[v * W + l];
        }
    }
}

template <class L>
void runFir(const FilterJob& j);

typedef void (*OneChannelFn)(const FilterJob&);

// Outputs a numerator tail feeds to the chain, a block at a time.
constexpr int32_t tailBlock = 1024;

// With nb > na, the states z[na..nb−1] take b[k+1]·x + z[k+1] alone: nothing feeds back into
// them, so they are the FIR of b[na+1..nb] over x whose states are z[na+1..nb] (z[nb] its zero
// slot), and its output for sample n is z[na] after sample n. Writes those outputs for
// samples n0 .. n0+count−1 to `out` and advances z[na+1..nb−1] past them.
template <class L>
[[gnu::noinline]] void runNumeratorTail(const FilterJob& j, int64_t n0, int32_t count, double* out)
{
    const int32_t na = j.a.order;
    // Field by field: a copy of the whole record would read it in pieces wider than the
    // stores that wrote it, which cannot be forwarded to them.
    const FilterJob t{j.x + n0,
                      out,
                      j.z + na + 1,
                      j.numChannels,
                      count,
                      false,
                      FilterCoeffs{j.b.data + na + 1, j.b.order - na - 1, false},
                      FilterCoeffs{j.a.data, 0, false}};
    runFir<L>(t);
}

// nb > na with na at most filterMaxFixedOrder: the C = na shared states as plain doubles, in
// registers, the last one reading z[na] from the numerator tail's FIR; the plain loop's
// operations, in its order.
template <class L, int C>
void runShortChain(const FilterJob& j)
{
    const double* const x = j.x;
    double* const y = j.y;
    double* const z = j.z;
    const int32_t frameLength = j.frameLength;
    // Copies of the coefficients: stores to y cannot change them.
    double bk[C + 1];
    double ak[C + 1];
    double s[C + 1];  // s[C]: z[na], from DelayBuf and then from the tail
#pragma GCC unroll 9
    for (int k = 0; k <= C; ++k) {
        bk[k] = j.b.data[k];
        ak[k] = j.a.data[k];
        s[k] = z[k];
    }
    double tail[tailBlock];
    for (int32_t n0 = 0; n0 < frameLength;) {
        const int32_t count = frameLength - n0 < tailBlock ? frameLength - n0 : tailBlock;
        runNumeratorTail<L>(j, n0, count, tail);
        for (int32_t i = 0; i < count; ++i) {
            const double xv = x[n0 + i];
            const double yv = bk[0] * xv + s[0];
            y[n0 + i] = yv;
#pragma GCC unroll 8
            for (int k = 0; k < C; ++k) s[k] = (bk[k + 1] * xv + s[k + 1]) - ak[k + 1] * yv;
            s[C] = tail[i];
        }
        n0 += count;
    }
#pragma GCC unroll 9
    for (int k = 0; k <= C; ++k) z[k] = s[k];
}

template <class L, int... I>
constexpr OneChannelFn shortChainFn(std::integer_sequence<int, I...>, int32_t c)
{
    constexpr OneChannelFn fns[] = {nullptr, &runShortChain<L, I + 1>...};
    return fns[c];
}

// VN > 0: V = VN vectors, known at compile time, kept in registers; VN = 0: V read from the job.
// DenTail: nb < na, so the lanes of the denominator-only tail select their one operation. Else
// nb >= na: with nb > na the chain is the na shared states, and its last slot takes, after
// every sample, z[na] from the numerator tail's FIR (runNumeratorTail), run ahead a block at a
// time; with nb == na the last slot is the zero slot, set back to what DelayBuf holds there.
//
// Its loops aligned to a cache line, as the function is: where its loops fall across the
// lines of the processor's decoded-instruction cache changes its speed by up to a third (seen
// on one machine, with the code byte for byte the same), and without the alignment that
// depends on the size of every function placed before it.
template <class L, int VN, bool DenTail>
[[gnu::optimize("align-loops=64")]] void runAcross(const FilterJob& j)
{
    using T = typename L::T;
    constexpr int W = L::width;
    constexpr int cap = (maxAcrossOrder + W) / W;
    const double* const x = j.x;
    double* const y = j.y;
    double* const z = j.z;
    const double* const b = j.b.data;
    const double* const a = j.a.data;
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const bool fed = !DenTail && nb > na;
    const int32_t m = DenTail || fed ? na : nb;  // the chain's states
    const int32_t frameLength = j.frameLength;
    const int V = VN > 0 ? VN : (m + W) / W;

    // Laid out once, by code that does not depend on V, then loaded into the vectors.
    double laid[acrossArrays][cap * W];
    layOutAcross<W>(j, V, m, laid);
    T zs[cap];
    T bs[cap];
    T as[cap];
#pragma GCC unroll 32
    for (int v = 0; v < V; ++v) {
        zs[v] = L::load(laid[0] + v * W);
        bs[v] = L::load(laid[1] + v * W);
        as[v] = L::load(laid[2] + v * W);
    }
    const double ones = allOnes();
    // With a denominator tail, its lanes take x as 1 against a coefficient −0: the product is
    // −0 whatever x is, and −0 + z[k+1] is z[k+1], so those lanes compute z[k+1] − a[k+1]·y.
    // Lane l holds k = l·V .. l·V + V − 1: lanes above nb / V are all tail, lanes below it all
    // shared, and lane nb / V is tail from vector nb % V on.
    const int tailVector = DenTail ? nb % V : V;
    LaneBuffer<L> tailFrom{};
    LaneBuffer<L> tailAbove{};
    for (int l = 0; l < W; ++l) {
        tailAbove.v[l] = DenTail && l > nb / V ? ones : 0.0;
        tailFrom.v[l] = DenTail && l >= nb / V ? ones : 0.0;
    }
    const T tailAboveLanes = L::load(tailAbove.v);
    const T tailFromLanes = L::load(tailFrom.v);
    const T one = L::splat(1.0);
    // The last slot's lane, set after every sample.
    const int lastVector = m % V;
    LaneBuffer<L> rl{};
    rl.v[m / V] = ones;
    const T lastLane = L::load(rl.v);
    // State 0, the one that carries y into the next sample, is also kept in every lane of a
    // vector of its own, updated from state 1 in every lane: y then comes out of one vector
    // addition in every lane, with no shuffle between it and the multiplications it feeds.
    const T b0 = L::splat(b[0]);
    const T b1 = L::splat(nb >= 1 ? b[1] : 0.0);
    const T a1 = L::splat(a[1]);
    const T denOnly0 = L::splat(nb == 0 ? ones : 0.0);
    T z0 = L::splat(z[0]);

    double tail[tailBlock];
    const double zeroSlot = z[m];  // a local: no store to y can change it
    double xn = frameLength > 0 ? x[0] : 0.0;
    for (int32_t n0 = 0; n0 < frameLength;) {
        // The last slot's value after each sample of this block: the zero slot, or the tail's.
        const double* slot = &zeroSlot;
        int32_t slotStep = 0;
        int32_t count = frameLength - n0;
        if (fed) {
            if (count > tailBlock) count = tailBlock;
            runNumeratorTail<L>(j, n0, count, tail);
            slot = tail;
            slotStep = 1;
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t n = n0 + i;
            const T X = L::splat(xn);
            // The next input before this output: in place, y[n] is x[n]'s memory.
            if (n + 1 < frameLength) xn = x[n + 1];
            // x in the shared lanes, 1 in the tail's: before vector tailVector, and from it on.
            const T xBefore = DenTail ? L::select(tailAboveLanes, one, X) : X;
            const T xFrom = DenTail ? L::select(tailFromLanes, one, X) : X;
            const T Y = b0 * X + z0;
            y[n] = L::lane0(Y);
            const T z1 = L::broadcast0(zs[1]);
            T s0 = b1 * X + z1;
            if constexpr (DenTail) s0 = L::select(denOnly0, z1, s0);
            z0 = s0 - a1 * Y;
            const T last = L::down(zs[0]);
            const T lastSlot = L::splat(slot[i * slotStep]);
            auto update = [&](int v, const T next) { return (bs[v] * (v < tailVector ? xBefore : xFrom) + next) - as[v] * Y; };
            if constexpr (VN > 0) {
                // With v known the states stay in registers.
#pragma GCC unroll 32
                for (int v = 0; v < VN; ++v) {
                    T r = update(v, v + 1 < VN ? zs[v + 1] : last);
                    if (v == lastVector) r = L::select(lastLane, lastSlot, r);
                    zs[v] = r;
                }
            } else {
                // The vectors before tailVector and from it on in loops of their own.
                const int split = tailVector < V - 1 ? tailVector : V - 1;
                for (int v = 0; v < split; ++v) zs[v] = (bs[v] * xBefore + zs[v + 1]) - as[v] * Y;
                for (int v = split; v + 1 < V; ++v) zs[v] = (bs[v] * xFrom + zs[v + 1]) - as[v] * Y;
                zs[V - 1] = update(V - 1, last);
                zs[lastVector] = L::select(lastLane, lastSlot, zs[lastVector]);
            }
        }
        n0 += count;
    }

#pragma GCC unroll 32
    for (int v = 0; v < V; ++v) L::store(laid[0] + v * W, zs[v]);
    // With a numerator tail, z[na] too: the tail's last output, held in the last slot.
    storeBackAcross<W>(j, V, fed ? m + 1 : m, laid[0]);
}

struct OneChannelFns {
    OneChannelFn fn[maxAcrossFixedVectors + 1];
};

// Entry V: the loop of V vectors in registers, for every V from `fewest` up to the lane type's
// fixedVectors; entry 0 (and the entries below fewest): V read at run time.
template <class L, bool DenTail, int fewest, int... I>
constexpr OneChannelFns acrossFns(std::integer_sequence<int, I...>)
{
    return OneChannelFns{{&runAcross<L, (I >= fewest && I <= L::fixedVectors ? I : 0), DenTail>...}};
}

// ---- FIR ----------------------------------------------------------------------------------

// One output n >= nb, one at a time.
inline double firOne(const double* x, const double* b, int32_t nb, double zeroSlot, int64_t n)
{
    double acc = zeroSlot;
    for (int32_t i = nb; i >= 1; --i) acc = b[i] * x[n - i] + acc;
    return b[0] * x[n] + acc;
}

// FIR outputs n >= nb in chunks laid out across lanes, from `top` down while a chunk fits
// above the first nb outputs; returns where they stop (see runFir for the order of the sums).
// The taps run in bands of at most firBandTaps, from the highest down, each band over rows
// of its own: the scratch is bounded whatever the order, and between bands the chunk's sums
// wait in a local array, each going on exactly where it stopped.
template <class L>
int64_t runFirChunks(const double* x, double* y, const double* b, int32_t nb, double zeroSlot, int64_t top)
{
    using T = typename L::T;
    constexpr int W = L::width;
    constexpr int U = 8;  // vectors in flight, as in runFir
    static_assert(firChunkLength % U == 0, "a chunk is whole blocks of U vectors");
    // A band's rows: the chunk's, the band's taps before them and up to two part blocks of W.
    constexpr int rowsCap = firChunkLength + firBandTaps + 2 * W;
    AlignedScratch<W, rowsCap * W> rowScratch;  // no row crosses a line
    double* const rowsBase = rowScratch.data();
    double sums[firChunkLength * W];  // unaligned loads and stores: once a band, not once a tap
    const int32_t halo = (nb + W - 1) / W * W;
    const T zs = L::splat(zeroSlot);
    const T b0 = L::splat(b[0]);
    for (;;) {
        // len samples a lane, n0 >= halo so that every row lies in x; the last chunk as long
        // as what is left allows, leaving fewer than W·U outputs (and the first nb) behind.
        int64_t len = (top - halo) / (W * U) * U;
        if (len > firChunkLength) len = firChunkLength;
        if (len < U) return top;
        const int64_t n0 = top - W * len;
        const Pitch lanes{len};
        for (int32_t hi = nb; hi >= 1; hi -= firBandTaps) {
            const int32_t lo = hi > firBandTaps ? hi - firBandTaps + 1 : 1;
            const bool firstBand = hi == nb;
            const bool lastBand = lo == 1;
            // Row t (rows + (t + from)·W) holds x[n0 + l·len + t] in lane l, for t in
            // [-from, to): taps lo..hi of outputs t in [0, len), and in the last band t itself
            // (tap 0). The last band reads all of x[n0 − hi, top) before any output of the
            // chunk is written, the others write none.
            const int32_t from = (hi + W - 1) / W * W;
            const int64_t rowsEnd = lastBand ? len : len - lo;
            const int64_t to = -from + (rowsEnd + from + W - 1) / W * W;
            double* const rows = rowsBase;
            for (int64_t t = -from; t < to; t += W) {
                T block[W];
                L::loadBlock(x + n0 + t, lanes, block);
                for (int s = 0; s < W; ++s) L::store(rows + (t + from + s) * W, block[s]);
            }
            for (int64_t t0 = 0; t0 < len; t0 += U) {
                const double* const at = rows + (t0 + from) * W;
                T acc[U];
#pragma GCC unroll 8
                for (int u = 0; u < U; ++u) acc[u] = firstBand ? zs : L::load(sums + (t0 + u) * W);
                for (int32_t i = hi; i >= lo; --i) {
                    const T bi = L::splat(b[i]);
                    const double* xi = at - i * W;
                    // Hidden from the compiler: that tap i's rows are tap i + 1's one row on.
                    // Knowing it, GCC keeps rows in registers across taps (predictive commoning)
                    // and spills the sums instead, which costs more than the loads it saves.
                    __asm__("" : "+r"(xi));
#pragma GCC unroll 8
                    for (int u = 0; u < U; ++u) acc[u] = bi * L::load(xi + u * W) + acc[u];
                }
                if (lastBand) {
                    T out[U];
#pragma GCC unroll 8
                    for (int u = 0; u < U; ++u) out[u] = b0 * L::load(at + u * W) + acc[u];
#pragma GCC unroll 8
                    for (int u = 0; u < U; u += W) L::storeBlock(y + n0 + t0 + u, lanes, out + u);
                } else {
#pragma GCC unroll 8
                    for (int u = 0; u < U; ++u) L::store(sums + (t0 + u) * W, acc[u]);
                }
            }
        }
        top = n0;
    }
}

// The first nb outputs and the final states, W lanes to a vector and firSumsInFlight vectors
// side by side (independent sums that hide the addition's latency). Each lane is one of the
// nested sums above, started from its own value and taking one product a step,
//     acc = v·c + acc   (c·v where the coefficient is the shared operand),
// v laid out across lanes, c shared by them. Two layouts:
//  - taps across (first outputs, final states that take all N inputs): lane l of a vector at
//    p takes b[p + l − s]·x[s] at step s, one contiguous load and one splat; vectors W apart.
//  - inputs across (final states whose sums begin at the zero slot): lane l of a vector at
//    k0 takes b[nb − s]·x[N − nb + k0 + l + s] at step s; vectors W apart downward.
// In the ragged cases the lanes' sums end at consecutive steps: vector g takes its
// full + g·W steps with every lane, then W − 1 steps in which its lanes drop out one by one.
// A lane that has ended keeps its sum through a bitwise select (never by adding a zero
// product, which would turn a sum's -0 into +0, or give NaN against an infinity), and the
// vector operand of those steps comes from a small local copy (endAcross), as the load would
// reach past the array for the lanes that have ended.
constexpr int firSumsInFlight = 8;

template <class L>
struct FirSums {
    const double* across;               // vector 0's operand at step 0
    const double* shared;               // the operand the lanes share at step 0
    int64_t full;                       // steps every lane of every vector takes
    const typename L::T* endAcross;     // vector operands of the W − 1 ending steps
    const typename L::T* endMask;       // and the lanes still summing in each
};

template <class L, bool TapsAcross>
[[gnu::always_inline]] inline typename L::T firTerm(typename L::T v, double shared, typename L::T acc)
{
    const typename L::T c = L::splat(shared);
    if constexpr (TapsAcross) {
        return v * c + acc;
    } else {
        return c * v + acc;
    }
}

template <class L, bool TapsAcross>
[[gnu::always_inline]] inline const double* firAcrossAt(const FirSums<L>& r, int g, int64_t s)
{
    constexpr int W = L::width;
    return TapsAcross ? r.across + g * W - s : r.across - g * W + s;
}

template <class L, bool TapsAcross>
[[gnu::always_inline]] inline double firSharedAt(const FirSums<L>& r, int64_t s)
{
    return TapsAcross ? r.shared[s] : r.shared[-s];
}

// Phase P: vector P's W − 1 ending steps beside the vectors above it, which go on in full.
template <class L, int G, bool TapsAcross, int P>
[[gnu::always_inline]] inline void firEnding(const FirSums<L>& r, typename L::T* acc)
{
    if constexpr (P < G) {
        constexpr int W = L::width;
        const int64_t s0 = r.full + P * W;
#pragma GCC unroll 4
        for (int w = 0; w < W; ++w) {
            const double c = firSharedAt<L, TapsAcross>(r, s0 + w);
            if (w < W - 1) {
                acc[P] = L::select(r.endMask[w], firTerm<L, TapsAcross>(r.endAcross[w], c, acc[P]), acc[P]);
            }
#pragma GCC unroll 8
            for (int g = P + 1; g < G; ++g) {
                acc[g] = firTerm<L, TapsAcross>(L::load(firAcrossAt<L, TapsAcross>(r, g, s0 + w)), c, acc[g]);
            }
        }
        firEnding<L, G, TapsAcross, P + 1>(r, acc);
    }
}

template <class L, int G, bool TapsAcross, bool Ragged>
[[gnu::always_inline]] inline void firSums(const FirSums<L>& r, typename L::T* acc)
{
    constexpr int W = L::width;
    const double* v = r.across;
    const double* c = r.shared;
    for (int64_t s = 0; s < r.full; ++s) {
        const double cs = *c;
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) acc[g] = firTerm<L, TapsAcross>(L::load(v + (TapsAcross ? g * W : -g * W)), cs, acc[g]);
        v += TapsAcross ? -1 : 1;
        c += TapsAcross ? 1 : -1;
    }
    if constexpr (Ragged) firEnding<L, G, TapsAcross, 0>(r, acc);
}

// The masks of the ending steps, from a row of W zeros, W all-ones and W zeros: lanes above w
// (first outputs, whose lanes end from the lowest) or below W − 1 − w (final states from the
// zero slot, whose lanes end from the highest).
template <class L>
struct FirEnds {
    typename L::T across[L::width];
    typename L::T mask[L::width];
};

template <class L>
inline void firEndMasks(FirEnds<L>& e, bool fromLowest)
{
    constexpr int W = L::width;
    double row[3 * W];
    const double ones = allOnes();
    for (int i = 0; i < 3 * W; ++i) row[i] = i >= W && i < 2 * W ? ones : 0.0;
    for (int w = 0; w + 1 < W; ++w) e.mask[w] = L::load(row + (fromLowest ? W - 1 - w : W + 1 + w));
}

// y[n] for n < top (top <= nb, top <= N): y[n] = b[0]·x[n] + (b[1]·x[n−1] + … + (b[n]·x[0] + z[n])).
// Groups from the top down, each reading all its inputs before writing (in place, y[n] is x[n]).
template <class L, int G>
[[gnu::always_inline]] inline void firFirstGroup(const double* x, double* y, const double* z, const double* b, int64_t base,
                                                 const FirEnds<L>& e)
{
    using T = typename L::T;
    constexpr int W = L::width;
    T acc[G];
    for (int g = 0; g < G; ++g) acc[g] = L::load(z + base + g * W);
    const FirSums<L> r{b + base, x, base, e.across, e.mask};
    firSums<L, G, true, true>(r, acc);
    const T b0 = L::splat(b[0]);
    T out[G];
    for (int g = 0; g < G; ++g) out[g] = b0 * L::load(x + base + g * W) + acc[g];
    for (int g = 0; g < G; ++g) L::store(y + base + g * W, out[g]);
}

template <class L>
[[gnu::noinline]] void firFirstOutputs(const double* x, double* y, const double* z, const double* b, int64_t top)
{
    constexpr int W = L::width;
    constexpr int G = firSumsInFlight;
    // b[−w], …: b[0] … b[W − 1] with W − 1 doubles before them (never kept).
    double pre[2 * W - 1];
    for (int i = 0; i < 2 * W - 1; ++i) pre[i] = i >= W - 1 ? b[i - (W - 1)] : 0.0;
    FirEnds<L> e;
    firEndMasks<L>(e, true);
    for (int w = 0; w + 1 < W; ++w) e.across[w] = L::load(pre + W - 1 - w);
    int64_t hi = top;
    for (; hi >= G * W; hi -= G * W) firFirstGroup<L, G>(x, y, z, b, hi - G * W, e);
    for (; hi >= W; hi -= W) firFirstGroup<L, 1>(x, y, z, b, hi - W, e);
    for (int64_t n = hi - 1; n >= 0; --n) {
        double acc = z[n];
        for (int64_t i = n; i >= 1; --i) acc = b[i] * x[n - i] + acc;
        y[n] = b[0] * x[n] + acc;
    }
}

// The final states, z[k] for k < nb, into last:
//     z[k] = b[k+1]·x[N−1] + (b[k+2]·x[N−2] + … + (b[k+T]·x[N−T] + z0[k+T])),  T = min(nb − k, N).
// Below K1 = nb − N (frames shorter than the filter) T = N: taps across, every lane from x[0]
// to x[N−1]. From K1 on T = nb − k: inputs across, every lane from b[nb] and the zero slot.
template <class L, int G>
[[gnu::always_inline]] inline void firWholeStates(const double* x, const double* z, const double* b, int64_t N, int64_t k0,
                                                  double* last)
{
    using T = typename L::T;
    constexpr int W = L::width;
    T acc[G];
    for (int g = 0; g < G; ++g) acc[g] = L::load(z + k0 + N + g * W);
    const FirSums<L> r{b + k0 + N, x, N, nullptr, nullptr};
    firSums<L, G, true, false>(r, acc);
    for (int g = 0; g < G; ++g) L::store(last + k0 + g * W, acc[g]);
}

template <class L, int G>
[[gnu::always_inline]] inline void firTailStates(const double* x, const double* b, int32_t nb, int64_t N, double zeroSlot,
                                                 int64_t k0, const FirEnds<L>& e, double* last)
{
    using T = typename L::T;
    constexpr int W = L::width;
    // Vector g at k0 + (G − 1 − g)·W: vector 0, the highest, ends first.
    const int64_t top0 = k0 + (G - 1) * W;
    T acc[G];
    for (int g = 0; g < G; ++g) acc[g] = L::splat(zeroSlot);
    const FirSums<L> r{x + N - nb + top0, b + nb, nb - top0 - W + 1, e.across, e.mask};
    firSums<L, G, false, true>(r, acc);
    for (int g = 0; g < G; ++g) L::store(last + top0 - g * W, acc[g]);
}

// One final state, one term at a time.
inline double firStateOne(const double* x, const double* z, const double* b, int32_t nb, int64_t N, int64_t k)
{
    const int64_t terms = nb - k < N ? nb - k : N;
    double acc = z[k + terms];
    for (int64_t t = terms - 1; t >= 0; --t) acc = b[k + 1 + t] * x[N - 1 - t] + acc;
    return acc;
}

template <class L>
[[gnu::noinline]] void firFinalStates(const double* x, const double* z, const double* b, int32_t nb, int64_t N,
                                      double* last, int32_t from, int32_t to)
{
    using T = typename L::T;
    constexpr int W = L::width;
    constexpr int G = firSumsInFlight;
    // The states k in [from, to): those below k1 take all N inputs, the others begin at the
    // zero slot.
    const int64_t k1 = nb > N ? nb - N : 0;
    const int64_t wholeEnd = k1 < to ? k1 : to;
    int64_t k = from;
    for (; k + G * W <= wholeEnd; k += G * W) firWholeStates<L, G>(x, z, b, N, k, last);
    for (; k + W <= wholeEnd; k += W) firWholeStates<L, 1>(x, z, b, N, k, last);
    if (k < wholeEnd && (wholeEnd - from >= W || from == 0)) {
        // The last lanes below wholeEnd as one vector ending there, overlapping the ones below
        // (its lanes compute the same values) or reaching below 0 (those lanes are never kept,
        // and their taps below b[0] come from a copy with W − 1 doubles before b[0]).
        const int64_t k0 = wholeEnd - W;
        double pre[2 * W - 1];
        for (int i = 0; i < 2 * W - 1; ++i) pre[i] = i >= W - 1 ? b[i - (W - 1)] : 0.0;
        T acc = L::load(z + k0 + N);
        int64_t s = 0;
        for (; s < N && k0 + N - s >= 0; ++s) acc = L::load(b + k0 + N - s) * L::splat(x[s]) + acc;
        for (; s < N; ++s) acc = L::load(pre + W - 1 + k0 + N - s) * L::splat(x[s]) + acc;
        double lanes[W];
        L::store(lanes, acc);
        for (int l = 0; l < W; ++l) {
            if (k0 + l >= from) last[k0 + l] = lanes[l];
        }
    } else {
        for (; k < wholeEnd; ++k) last[k] = firStateOne(x, z, b, nb, N, k);
    }
    k = k1 > from ? k1 : from;
    if (to - k >= W) {
        // x[N − W + 1], …, x[N − 1] and W − 1 doubles after them (never kept).
        double post[2 * W - 2];
        for (int i = 0; i < 2 * W - 2; ++i) post[i] = i < W - 1 ? x[N - W + 1 + i] : 0.0;
        FirEnds<L> e;
        firEndMasks<L>(e, false);
        for (int w = 0; w + 1 < W; ++w) e.across[w] = L::load(post + w);
        const double zeroSlot = z[nb];
        for (; k + G * W <= to; k += G * W) firTailStates<L, G>(x, b, nb, N, zeroSlot, k, e, last);
        for (; k + W <= to; k += W) firTailStates<L, 1>(x, b, nb, N, zeroSlot, k, e, last);
    }
    for (; k < to; ++k) last[k] = firStateOne(x, z, b, nb, N, k);
}

// The final states into dst: `last`, or DelayBuf itself (direct), where each state reads only
// states above it, which the ascending order has not yet written.
template <class L>
void firStates(const double* x, const double* z, const double* b, int32_t nb, int64_t N, double* dst, bool direct)
{
    if constexpr (L::width > 1) {
        // Direct, a frame of W samples at least: the one vector that overlaps the ones below it
        // reads states from nb − W on, above all those they write.
        if (nb >= L::width && (!direct || N >= L::width)) {
            firFinalStates<L>(x, z, b, nb, N, dst, 0, nb);
            return;
        }
    }
    for (int32_t k = 0; k < nb; ++k) {
        const int64_t terms = nb - k < N ? nb - k : N;
        double acc = z[k + terms];
        for (int64_t t = terms - 1; t >= 0; --t) acc = b[k + 1 + t] * x[N - 1 - t] + acc;
        dst[k] = acc;
    }
}

template <class L>
void runFir(const FilterJob& j)
{
    using T = typename L::T;
    constexpr int W = L::width;
    constexpr int U = 8;  // vectors in flight: independent sums that hide the addition's latency
    const double* const x = j.x;
    double* const y = j.y;
    double* const z = j.z;
    const double* const b = j.b.data;
    const int32_t nb = j.b.order;
    const int64_t frameLength = j.frameLength;
    const double zeroSlot = z[nb];

    // The final states. In place they are formed first, while every input is still there, and
    // wait in `last` until the first outputs have read DelayBuf; apart (the only way filters
    // longer than firMaxHeldStates run here) they go straight into DelayBuf at the end.
    const bool held = nb <= firMaxHeldStates;
    double last[firMaxHeldStates];
    if (held) firStates<L>(x, z, b, nb, frameLength, last, false);

    // Outputs from nb on, from the last down: U vectors, then one, then one sample at a time.
    int64_t top = frameLength;
    const T zs = L::splat(zeroSlot);
    const T b0 = L::splat(b[0]);
    if constexpr (W > 1) {
        if (nb >= firChunkMinOrder) top = runFirChunks<L>(x, y, b, nb, zeroSlot, top);
    }
    for (; top - U * W >= nb; top -= U * W) {
        const int64_t n0 = top - U * W;
        T acc[U];
        for (int u = 0; u < U; ++u) acc[u] = zs;
        for (int32_t i = nb; i >= 1; --i) {
            const T bi = L::splat(b[i]);
            const double* const xi = x + n0 - i;
#pragma GCC unroll 8
            for (int u = 0; u < U; ++u) acc[u] = bi * L::load(xi + u * W) + acc[u];
        }
        T out[U];
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u) out[u] = b0 * L::load(x + n0 + u * W) + acc[u];
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u) L::store(y + n0 + u * W, out[u]);
    }
    if constexpr (W > 1) {
        for (; top - W >= nb; top -= W) {
            const int64_t n0 = top - W;
            T acc = zs;
            for (int32_t i = nb; i >= 1; --i) acc = L::splat(b[i]) * L::load(x + n0 - i) + acc;
            L::store(y + n0, b0 * L::load(x + n0) + acc);
        }
    }
    for (; top > nb; --top) y[top - 1] = firOne(x, b, nb, zeroSlot, top - 1);

    // The first nb outputs, each ending in a state from DelayBuf.
    bool firstDone = false;
    if constexpr (W > 1) {
        if (nb >= W) {
            firFirstOutputs<L>(x, y, z, b, top);
            firstDone = true;
        }
    }
    if (!firstDone) {
        for (int64_t n = top - 1; n >= 0; --n) {
            double acc = z[n];
            for (int64_t i = n; i >= 1; --i) acc = b[i] * x[n - i] + acc;
            y[n] = b[0] * x[n] + acc;
        }
    }
    if (held) {
        for (int32_t k = 0; k < nb; ++k) z[k] = last[k];
    } else {
        firStates<L>(x, z, b, nb, frameLength, z, true);
    }
}

// A FIR longer than firMaxHeldStates in place (nb >= W, frames of firShortFrame samples at
// least): the frame in parts of at most firMaxHeldStates samples, each shorter than the
// filter, so that all of its outputs are first outputs and its inputs are read by no other
// part. In a part of S samples the final states below S wait in a local array, while the first
// outputs still read those slots of DelayBuf; the others go straight into DelayBuf in
// ascending order (each reads only slots above it, or the zero slot). Splitting a frame
// between calls gives the same bits as one call, and so does this.
template <class L>
void runFirInParts(const FilterJob& j)
{
    constexpr int W = L::width;
    const double* const x = j.x;
    double* const y = j.y;
    double* const z = j.z;
    const double* const b = j.b.data;
    const int32_t nb = j.b.order;
    const int64_t frameLength = j.frameLength;
    for (int64_t n0 = 0; n0 < frameLength;) {
        // Parts of firMaxHeldStates samples, one W shorter where the last would have fewer
        // than W.
        int64_t len = frameLength - n0;
        if (len > firMaxHeldStates) len = len - firMaxHeldStates < W ? firMaxHeldStates - W : firMaxHeldStates;
        const int32_t S = static_cast<int32_t>(len);
        double held[firMaxHeldStates];
        firFinalStates<L>(x + n0, z, b, nb, len, held, 0, S);
        firFinalStates<L>(x + n0, z, b, nb, len, z, S, nb);
        firFirstOutputs<L>(x + n0, y + n0, z, b, len);
        for (int32_t k = 0; k < S; ++k) z[k] = held[k];
        n0 += len;
    }
}

// ---- One sample -----------------------------------------------------------------------------

// One sample of one channel, y[0] and the states from x[0] and the states, with W states a
// vector.
template <class L>
void runOneSample(const double* xs, double* ys, double* z, const double* b, int32_t nb, const double* a, int32_t na)
{
    using T = typename L::T;
    constexpr int W = L::width;
    const int32_t c = nb < na ? nb : na;
    const double x = xs[0];
    const double y = b[0] * x + z[0];
    ys[0] = y;
    const T X = L::splat(x);
    const T Y = L::splat(y);
    // Each family four vectors at a time, then one, then one state: every vector reads its
    // z[k+1] before any later one writes it.
    const auto shared = [&](int32_t i) {
        L::store(z + i, (L::load(b + i + 1) * X + L::load(z + i + 1)) - L::load(a + i + 1) * Y);
    };
    const auto numOnly = [&](int32_t i) { L::store(z + i, L::load(b + i + 1) * X + L::load(z + i + 1)); };
    const auto denOnly = [&](int32_t i) { L::store(z + i, L::load(z + i + 1) - L::load(a + i + 1) * Y); };
    int32_t k = 0;
    for (; k + 4 * W <= c; k += 4 * W) {
        shared(k);
        shared(k + W);
        shared(k + 2 * W);
        shared(k + 3 * W);
    }
    for (; k + W <= c; k += W) shared(k);
    for (; k < c; ++k) z[k] = (b[k + 1] * x + z[k + 1]) - a[k + 1] * y;
    if (nb == na) return;  // no tail
    for (; k + 4 * W <= nb; k += 4 * W) {
        numOnly(k);
        numOnly(k + W);
        numOnly(k + 2 * W);
        numOnly(k + 3 * W);
    }
    for (; k + W <= nb; k += W) numOnly(k);
    for (; k < nb; ++k) z[k] = b[k + 1] * x + z[k + 1];
    for (; k + 4 * W <= na; k += 4 * W) {
        denOnly(k);
        denOnly(k + W);
        denOnly(k + 2 * W);
        denOnly(k + 3 * W);
    }
    for (; k + W <= na; k += W) denOnly(k);
    for (; k < na; ++k) z[k] = z[k + 1] - a[k + 1] * y;
}

// ---- Long filters ---------------------------------------------------------------------------

// A frame of one channel with an order past maxAcrossOrder (na > 0), or a FIR frame of a few
// samples: runOneSample's equations sample after sample, the states in the job's own z,
// W consecutive states a vector. Every state takes the same operations, so a vector of them
// is W states of the plain loop, and the tails take their own form (b·x + z or z − a·y),
// never a coefficient of 0. A sample reads z[k+1 .. k+W] across two vectors that the sample
// before stored: those stores lie m/W vector steps back, long enough for them to have left
// the store buffer, so the load does not wait on a failed forward; and only z[0], a store
// forwarded whole, lies on the recursion's path, short against the m/W steps of each sample.
template <class L>
void runLong(const FilterJob& j)
{
    const double* const x = j.x;
    double* const y = j.y;
    double* const z = j.z;
    const double* const b = j.b.data;
    const double* const a = j.a.data;
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t frameLength = j.frameLength;
    for (int32_t n = 0; n < frameLength; ++n) runOneSample<L>(x + n, y + n, z, b, nb, a, na);
}

// nb = na past maxAcrossOrder up to maxAcrossLongOrder: the states across lanes as above (vector
// v holds k = v + l·V in lane l, V·W >= m + 1), kept in a scratch on the stack, aligned by
// hand, with the coefficients laid out beside them, and two samples a pass as in
// dfilter_long.h: step v forms z'[v + 1] of sample n from z[v + 2], then z''[v] of sample
// n + 1 from it, and stores z''[v] over z[v], which no later step reads; the last vector's
// z[k+1] is the first vector moved down by one lane, of z for z' (kept before it is
// overwritten) and of z' for z''. The zero slot's lane is set back in z' and in z''. y of
// each sample is the plain double operation on lane 0 of the first vector.
constexpr int32_t maxAcrossLongOrder = filterMaxAcrossLongOrder;

template <class L>
void runAcrossLong(const FilterJob& j)
{
    using T = typename L::T;
    constexpr int W = L::width;
    constexpr int cap = (maxAcrossLongOrder + W) / W * W;
    const double* const x = j.x;
    double* const y = j.y;
    const double* const b = j.b.data;
    const double* const a = j.a.data;
    const int32_t m = j.b.order;
    const int32_t frameLength = j.frameLength;
    const int V = (m + W) / W;

    AlignedScratch<W, 3 * cap> scratch;
    double* const zs = scratch.data();
    double* const bs = zs + cap;
    double* const as = bs + cap;
    for (int v = 0; v < V; ++v) {
        for (int l = 0; l < W; ++l) {
            const int32_t k = v + l * V;
            zs[v * W + l] = k <= m ? j.z[k] : 0.0;
            bs[v * W + l] = k < m ? b[k + 1] : 0.0;  // lanes from the zero slot on: never kept
            as[v * W + l] = k < m ? a[k + 1] : 0.0;
        }
    }
    const int zeroVector = m % V;
    LaneBuffer<L> rl{};
    rl.v[m / V] = allOnes();
    const T zeroLane = L::load(rl.v);
    const T zeroSlot = L::splat(j.z[m]);
    const double b0 = b[0];
    auto at = [&](int v) { return L::load(zs + v * W); };
    auto update = [&](int v, T X, T Y, T next) {
        const T r = (L::load(bs + v * W) * X + next) - L::load(as + v * W) * Y;
        return v == zeroVector ? L::select(zeroLane, zeroSlot, r) : r;
    };

    int32_t n = 0;
    for (; n + 1 < frameLength; n += 2) {
        const double x1 = x[n];
        const double x2 = x[n + 1];
        const double y1 = b0 * x1 + zs[0];
        const T X1 = L::splat(x1);
        const T Y1 = L::splat(y1);
        const T first1 = update(0, X1, Y1, at(1));  // z'[0]
        const double y2 = b0 * x2 + L::lane0(first1);
        y[n] = y1;
        y[n + 1] = y2;
        const T X2 = L::splat(x2);
        const T Y2 = L::splat(y2);
        const T last = L::down(at(0));
        T next1 = first1;
        for (int v = 0; v + 1 < V; ++v) {
            next1 = update(v + 1, X1, Y1, v + 2 < V ? at(v + 2) : last);  // z'[v + 1]
            L::store(zs + v * W, update(v, X2, Y2, next1));
        }
        L::store(zs + (V - 1) * W, update(V - 1, X2, Y2, L::down(first1)));
    }
    if (n < frameLength) {
        const double x1 = x[n];
        const double y1 = b0 * x1 + zs[0];
        y[n] = y1;
        const T X1 = L::splat(x1);
        const T Y1 = L::splat(y1);
        const T last = L::down(at(0));
        for (int v = 0; v < V; ++v) L::store(zs + v * W, update(v, X1, Y1, v + 1 < V ? at(v + 1) : last));
    }
    for (int v = 0; v < V; ++v) {
        for (int l = 0; l < W; ++l) {
            const int32_t k = v + l * V;
            if (k < m) j.z[k] = zs[v * W + l];
        }
    }
}

// ---- Fixed orders up to filterMaxFixedOrder, nb != na included ----------------------------

// One channel is one plain double lane: dfilter_kernel.h's loop of a known order, for every
// pair of orders up to filterMaxFixedOrder with na > 0 (na = 0 is a FIR).
constexpr int fixedOrders = filterMaxFixedOrder + 1;

template <int I>
constexpr GroupFn fixedOneChannelFn()
{
    constexpr int nb = I / fixedOrders;
    constexpr int na = I % fixedOrders;
    if constexpr (na == 0) {
        return nullptr;
    } else {
        return &runGroup<Scalar, realReal, nb, na>;
    }
}

struct FixedFns {
    GroupFn fn[fixedOrders * fixedOrders];
};

template <int... I>
constexpr FixedFns fixedOneChannelFns(std::integer_sequence<int, I...>)
{
    return FixedFns{{fixedOneChannelFn<I>()...}};
}

}  // namespace

#endif
