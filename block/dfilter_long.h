// Several real channels of a long filter (orders past filterMaxGroupOrder), W channels side by
// side in a vector, written once over a lane type of dfilter_kernel.h and compiled once per
// instruction set (dfilter.cpp includes this header for the baseline build, dfilter_avx2.cpp
// for the AVX2 build; everything here has internal linkage).
//
// States in memory. Too many states for registers: a group keeps its states in a scratch on
// the stack, slot k of its W channels one vector (z[k] of lane w at scratch[k·W + w]), so that
// z[k+1] is one whole-vector load and z[k] one whole-vector store, aligned by hand (the stack
// need not honour a vector type's alignment). The states are read from DelayBuf into it once
// per call and written back once; the zero slot is copied like the others and never written.
//
// Two samples a pass. A pass over k advances the states by two samples, n and n + 1: at step
// k it forms z'[k+1] of sample n from z[k+2] and then z''[k] of sample n + 1 from that
// z'[k+1], and stores z''[k] over z[k], which no later step reads (they read z[k+2] and up).
// y of sample n + 1 needs z'[0], formed first. Each state is formed by exactly the plain
// loop's operations (its form chosen by k: shared, numerator-only or denominator-only), so
// the bits are the plain loop's; what the pass saves is memory traffic: per two samples a
// state is loaded and stored once, and each coefficient is loaded once. A frame of odd length
// ends with one sample alone.
//
// Lanes past the group's channels repeat its last channel, as in dfilter_kernel.h: they read
// its inputs and states and write its own values back. In place: both inputs of a pass are
// read before its outputs are written.
#ifndef OMBRELUXA_BLOCK_DFILTER_LONG_H
#define OMBRELUXA_BLOCK_DFILTER_LONG_H

#include <stdint.h>

#include "block/dfilter.h"
#include "block/dfilter_kernel.h"

namespace {

// The longest filter whose states a group keeps on the stack: (longMaxOrder + 1)·W doubles.
constexpr int32_t longMaxOrder = filterMaxLongGroupOrder;

// The three forms of a state's update.
enum LongForm { longShared, longNumOnly, longDenOnly };

template <class T, int F>
[[gnu::always_inline]] inline T longUpdate(T b, T a, T x, T y, T next)
{
    if constexpr (F == longShared) return (b * x + next) - a * y;
    else if constexpr (F == longNumOnly) return b * x + next;
    else return next - a * y;
}

// One group of L::width lanes from channel `first`, `channels` of them (the rest repeat the last).
template <class L>
void runLongGroup(const FilterJob& j, int32_t first, int32_t channels)
{
    using T = decltype(L::splat(0.0));
    constexpr int W = L::width;
    const double* const b = j.b.data;
    const double* const a = j.a.data;
    const int32_t nb = j.b.order;
    const int32_t na = j.a.order;
    const int32_t m = nb > na ? nb : na;
    const int32_t c = nb < na ? nb : na;
    const int32_t frameLength = j.frameLength;
    const int64_t zPitch = static_cast<int64_t>(m) + 1;
    int64_t xOff[W];
    int64_t zOff[W];
    for (int w = 0; w < W; ++w) {
        const int64_t ch = first + (w < channels ? w : channels - 1);
        xOff[w] = ch * frameLength;
        zOff[w] = ch * zPitch;
    }
    const int64_t* const xo = xOff;
    const int64_t* const zo = zOff;
    const double* const x = j.x;
    double* const y = j.y;
    const double* const z = j.z;

    AlignedScratch<W, (longMaxOrder + 1) * W> scratch;
    double* const s = scratch.data();
    for (int32_t k = 0; k <= m; ++k) L::store(s + k * W, L::gather(z + k, zo));

    const T b0 = L::splat(b[0]);
    // The form of state k's update, and the state's update for one sample.
    const LongForm tail = nb > na ? longNumOnly : longDenOnly;
    auto one = [&](int32_t k, T next, T X, T Y) {
        const T bk = L::splat(k < nb ? b[k + 1] : 0.0);
        const T ak = L::splat(k < na ? a[k + 1] : 0.0);
        if (k < c) return longUpdate<T, longShared>(bk, ak, X, Y, next);
        if (tail == longNumOnly) return longUpdate<T, longNumOnly>(bk, ak, X, Y, next);
        return longUpdate<T, longDenOnly>(bk, ak, X, Y, next);
    };
    // Steps k of [k0, k1) of a pass, z'[k+1] of form F1 and z''[k] of form F2 (the coefficients
    // a form does not read are never loaded).
    auto steps = [&]<int F1, int F2>(int32_t k0, int32_t k1, T X1, T Y1, T X2, T Y2) {
        auto bAt = [&](int32_t k, int F) { return L::splat(F == longDenOnly ? 0.0 : b[k + 1]); };
        auto aAt = [&](int32_t k, int F) { return L::splat(F == longNumOnly ? 0.0 : a[k + 1]); };
        for (int32_t k = k0; k < k1; ++k) {
            const T z1 = longUpdate<T, F1>(bAt(k + 1, F1), aAt(k + 1, F1), X1, Y1, L::load(s + (k + 2) * W));
            L::store(s + k * W, longUpdate<T, F2>(bAt(k, F2), aAt(k, F2), X2, Y2, z1));
        }
    };

    int32_t n = 0;
    for (; n + 1 < frameLength; n += 2) {
        const T X1 = L::gather(x + n, xo);
        const T X2 = L::gather(x + n + 1, xo);
        const T Y1 = b0 * X1 + L::load(s);
        const T Y2 = b0 * X2 + one(0, L::load(s + W), X1, Y1);
        L::scatter(y + n, xo, Y1);
        L::scatter(y + n + 1, xo, Y2);
        // Steps 0 .. m − 2 by the forms of k + 1 and k: both shared below c − 1, then the tail's
        // form for k + 1 from c − 1 on and for k from c on; step m − 1 reads z'[m], the zero slot.
        const int32_t sharedEnd = c - 1 < m - 1 ? c - 1 : m - 1;
        int32_t k = 0;
        if (sharedEnd > 0) {
            steps.template operator()<longShared, longShared>(0, sharedEnd, X1, Y1, X2, Y2);
            k = sharedEnd;
        }
        if (k < m - 1 && k < c) {  // k = c − 1: z'[c] of the tail's form, z''[c − 1] shared
            if (tail == longNumOnly) steps.template operator()<longNumOnly, longShared>(k, k + 1, X1, Y1, X2, Y2);
            else steps.template operator()<longDenOnly, longShared>(k, k + 1, X1, Y1, X2, Y2);
            ++k;
        }
        if (k < m - 1) {
            if (tail == longNumOnly) steps.template operator()<longNumOnly, longNumOnly>(k, m - 1, X1, Y1, X2, Y2);
            else steps.template operator()<longDenOnly, longDenOnly>(k, m - 1, X1, Y1, X2, Y2);
        }
        if (m >= 1) L::store(s + (m - 1) * W, one(m - 1, L::load(s + m * W), X2, Y2));
    }
    if (n < frameLength) {
        const T X = L::gather(x + n, xo);
        const T Y = b0 * X + L::load(s);
        L::scatter(y + n, xo, Y);
        for (int32_t k = 0; k < m; ++k) L::store(s + k * W, one(k, L::load(s + (k + 1) * W), X, Y));
    }
    for (int32_t k = 0; k < m; ++k) L::scatter(j.z + k, zo, L::load(s + k * W));
}

// Every channel of the job in groups of L::width, the last one with lanes that repeat its
// last channel.
template <class L>
void runLongGroups(const FilterJob& j)
{
    constexpr int W = L::width;
    for (int32_t first = 0; first < j.numChannels; first += W) {
        const int32_t left = j.numChannels - first;
        runLongGroup<L>(j, first, left < W ? left : W);
    }
}

}  // namespace

#endif
