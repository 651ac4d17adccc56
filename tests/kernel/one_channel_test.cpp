// One channel of real data and real coefficients against the plain loop, bit for bit, on every
// instruction set this machine runs: orders 0 to 300 with nb and na equal and unequal (every
// pairing up to 10, so every fixed-order loop), FIR heads and tails (frames shorter than the
// filter, a stream cut into two calls at every point), frames of thousands of samples, one
// sample per call, in place and apart, and signed zeros, infinities, NaNs and subnormals in
// every buffer.

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "block/dfilter.h"
#include "tests/support/kernel_case.h"

namespace ombreluxa::test {
namespace {

// One real channel of a stream of `frame` samples. Ordinary values keep the filter stable;
// `special` mixes signed zeros, infinities, NaNs and subnormals into every buffer, the
// denominator included, and the products of 1e-160 with small values fall into subnormals.
KernelCase drawChannel(std::mt19937_64& rng, int32_t nb, int32_t na, int32_t frame, bool special)
{
    return drawCase(rng, Variant::realReal, {1, frame, nb, na}, special ? specialValues(rng) : Values::ordinary);
}

std::string label(int32_t nb, int32_t na, int32_t frame, bool special)
{
    return "nb " + std::to_string(nb) + " na " + std::to_string(na) + " frame " + std::to_string(frame) +
           (special ? " with special values" : "");
}

// Frames that take every part of the loops: one sample, fewer samples than the FIR's order,
// the vector blocks (8 vectors of up to 4 samples) with and without leftovers.
const int32_t frames[] = {1, 2, 3, 5, 31, 32, 33, 47, 100, 300};

TEST(OneRealChannel, EveryPairingOfShortOrdersMatchesThePlainLoop)
{
    // In the XML report: the widest instruction set these cases ran on (under wine too).
    RecordProperty("widest_instruction_set", isaName(filterIsaSupported()));
    std::mt19937_64 rng(12);
    int i = 0;
    for (int32_t nb = 0; nb <= 10; ++nb) {
        for (int32_t na = 0; na <= 10; ++na) {
            for (int32_t frame : {1, 7, 64, 300}) {
                const bool special = ++i % 3 == 0;
                const KernelCase c = drawChannel(rng, nb, na, frame, special);
                SCOPED_TRACE(label(nb, na, frame, special));
                expectEveryPathMatches(c, {});
                if (HasFailure()) return;
            }
        }
    }
}

TEST(OneRealChannel, LongFiltersMatchThePlainLoop)
{
    // nb = na and nb != na (either tail longer) across the register loops' vector counts (9 to
    // 67 on four lanes, 9 to 17 on two) and the run-time ones beyond, up to the longest (128)
    // and past it; FIRs around the order from which their outputs run in chunks across lanes
    // (12), up to the longest (256) and past it.
    struct Orders {
        int32_t nb, na;
    };
    std::vector<Orders> orders;
    for (int32_t m = 9; m <= 72; ++m) {
        orders.push_back({m, m});
        orders.push_back(m % 2 == 0 ? Orders{m, m / 3} : Orders{m / 2, m});
        // The tails one state long and as long as they get, either one the longer.
        for (const Orders o : {Orders{m, m - 1}, {m - 1, m}, {m, 1}, {1, m}, {0, m}}) orders.push_back(o);
    }
    for (int32_t m : {80, 100, 127, 128, 129, 150}) orders.push_back({m, m});
    for (const Orders o : {Orders{16, 4}, {4, 16}, {9, 1}, {1, 9}, {0, 9}, {12, 11}, {11, 12}, {40, 3}, {3, 40}, {0, 64},
                           {100, 20}, {20, 100}, {128, 1}, {1, 130}}) {
        orders.push_back(o);
    }
    // The last orders of each loop and the first past them: a numerator tail ahead of shared
    // states of plain doubles (na up to filterMaxFixedOrder) at its longest and one past it; a
    // denominator tail at its longest, the shared states one shorter, none or one.
    constexpr int32_t f = filterMaxFixedOrder;
    for (const Orders o : {Orders{128, f}, {129, f}, {128, f + 1}, {127, 128}, {1, 128}, {0, 128}}) orders.push_back(o);
    for (int32_t nb : {11, 12, 13, 16, 31, 32, 33, 63, 64, 65, 128, 200, 255, 256, 257, 300}) orders.push_back({nb, 0});
    std::mt19937_64 rng(13);
    int i = 0;
    for (const Orders o : orders) {
        for (int32_t frame : frames) {
            if (o.nb > 100 && frame > 33 && frame != 300) continue;  // enough frames for the longest
            const bool special = ++i % 4 == 0;
            const KernelCase c = drawChannel(rng, o.nb, o.na, frame, special);
            SCOPED_TRACE(label(o.nb, o.na, frame, special));
            expectEveryPathMatches(c, {});
            if (HasFailure()) return;
        }
    }
}

TEST(OneRealChannel, FiltersPastTheStatesAcrossVectorsMatchThePlainLoop)
{
    // Orders on both sides of the longest filter whose states run across vectors (128), of the
    // longest FIR of its own loop (256) and far past them, nb = na and either tail longer, each
    // tail crossing those orders; frames of one sample, a few and many, also in calls cut
    // inside the stream.
    struct Orders {
        int32_t nb, na;
    };
    std::vector<Orders> orders;
    // nb = na from 129 to 1024 keep their states across lanes in a scratch sized for the
    // longest: 1023 and 1024 fill it to its last vector; 1025 is the first past it.
    for (int32_t m : {127, 128, 129, 130, 131, 255, 256, 257, 258, 600, 1023, 1024, 1025}) orders.push_back({m, m});
    for (const Orders o : {Orders{129, 3}, {3, 129}, {129, 128}, {128, 129}, {200, 131}, {131, 200}, {257, 1}, {1, 258},
                           {600, 0}, {0, 600}, {0, 129}, {1030, 7}}) {
        orders.push_back(o);
    }
    std::mt19937_64 rng(17);
    int i = 0;
    for (const Orders o : orders) {
        for (int32_t frame : {1, 2, 5, 33, 300, 1000}) {
            const bool special = ++i % 3 == 0;
            const KernelCase c = drawChannel(rng, o.nb, o.na, frame, special);
            SCOPED_TRACE(label(o.nb, o.na, frame, special));
            expectEveryPathMatches(c, {});
            if (frame > 2) expectEveryPathMatches(c, {1, frame / 2});
            if (HasFailure()) return;
        }
    }
}

TEST(OneRealChannel, LongFirsOverFramesFarPastTheirOrderMatchThePlainLoop)
{
    // The frames above reach few blocks of eight vectors past the first nb outputs of the
    // longest FIRs; here several such blocks, with one vector and single samples left over,
    // for orders odd and even, just below and at the order from which the outputs run in
    // chunks across lanes and past it, and past 256, where a chunk's taps run in bands. Chunks take up to 512 outputs on four
    // lanes and 256 on two, the last one what is left above the first nb outputs in whole
    // blocks of eight vectors: these frames give one short chunk, one long one, several
    // chunks with nothing after them, and several with a block, vectors or samples left over
    // for the loops below; the same stream also in calls cut short of nb, across it and
    // at its last sample.
    std::mt19937_64 rng(16);
    int i = 0;
    for (int32_t nb : {11, 12, 13, 23, 32, 64, 101, 128, 255, 256, 257, 511, 512, 513, 767, 1024, 1031}) {
        for (int32_t extra : {127, 128, 129, 3 * 128 + 37, 2 * 512 + 37, 3 * 512 + 64, 4 * 512, 4 * 512 + 7}) {
            const bool special = ++i % 3 == 0;
            const int32_t frame = nb + extra;
            const KernelCase c = drawChannel(rng, nb, 0, frame, special);
            SCOPED_TRACE(label(nb, 0, frame, special));
            expectEveryPathMatches(c, {});
            expectEveryPathMatches(c, {7, frame / 3, frame / 3 + 33, frame - 1});
            if (HasFailure()) return;
        }
    }
}

TEST(OneRealChannel, FirFramesAroundTheirOrderMatchThePlainLoop)
{
    // A frame shorter than the filter leaves every output among the first nb, and the final
    // states split into sums over the whole frame and sums from the zero slot; around nb and
    // the vector widths each of those runs whole groups, single vectors, lanes left over or
    // none. Frames from 1 to past nb for every order up to 40, around 256 (the longest whose final
    // states are held while in place) and around 512 and 1024 (taps in several bands).
    std::vector<int32_t> orders;
    for (int32_t nb = 1; nb <= 40; ++nb) orders.push_back(nb);
    for (int32_t nb : {63, 64, 65, 127, 128, 129, 255, 256, 257, 258, 259, 260, 511, 512, 513, 1024, 1031}) {
        orders.push_back(nb);
    }
    std::mt19937_64 rng(17);
    int i = 0;
    for (const int32_t nb : orders) {
        std::vector<int32_t> lengths{2, 3, 4, 5, 8, 9, 16, 17, 33, 40};
        for (const int32_t d : {-33, -32, -9, -8, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 8, 9, 31, 32, 33, 40}) {
            if (nb + d > 1) lengths.push_back(nb + d);
        }
        for (const int32_t frame : lengths) {
            const bool special = ++i % 3 == 0;
            const KernelCase c = drawChannel(rng, nb, 0, frame, special);
            SCOPED_TRACE(label(nb, 0, frame, special));
            expectEveryPathMatches(c, {});
            if (HasFailure()) return;
        }
    }
}

TEST(OneRealChannel, LongFramesOfUnequalOrdersMatchThePlainLoop)
{
    // Frames of thousands of samples, whose numerator tails (nb > na) run ahead in blocks:
    // frames one short of a block, one block, one past it and several, the same streams in calls
    // cut inside a block and on its edges; denominator tails and equal orders beside them.
    struct Orders {
        int32_t nb, na;
    };
    std::mt19937_64 rng(18);
    int i = 0;
    for (const Orders o : {Orders{9, 1}, {9, 8}, {12, 10}, {13, 12}, {20, 19}, {32, 2}, {64, 3}, {67, 66}, {68, 1},
                           {100, 50}, {128, 1}, {128, 127}, {2, 32}, {0, 40}, {19, 20}, {40, 40}}) {
        for (int32_t frame : {1023, 1024, 1025, 3000}) {
            const bool special = ++i % 3 == 0;
            const KernelCase c = drawChannel(rng, o.nb, o.na, frame, special);
            SCOPED_TRACE(label(o.nb, o.na, frame, special));
            expectEveryPathMatches(c, {});
            expectEveryPathMatches(c, frame > 1025 ? std::vector<int32_t>{1, 1000, 1024, 2100} : std::vector<int32_t>{1, 1000, frame - 1});
            if (HasFailure()) return;
        }
    }
}

// The host may run with another rounding direction, or with subnormals flushed: every path
// still gives the plain loop's bits, since it computes the plain loop's operations and no
// others whose result would depend on the floating-point environment.
TEST(OneRealChannel, EveryPathMatchesThePlainLoopUnderAnyRoundingOrFlushing)
{
    struct Environment {
        const char* name;
        int rounding;
        unsigned flush;  // x86 MXCSR bits: flush-to-zero (0x8000), denormals-are-zero (0x0040)
    };
    const Environment environments[] = {{"downward", FE_DOWNWARD, 0}, {"upward", FE_UPWARD, 0}, {"toward zero", FE_TOWARDZERO, 0},
                                        {"flush to zero", FE_TONEAREST, 0x8000}, {"denormals are zero", FE_TONEAREST, 0x0040}};
    struct Orders {
        int32_t nb, na;
    };
    std::mt19937_64 rng(23);
    for (const Environment& e : environments) {
#if !defined(__x86_64__)
        if (e.flush != 0) continue;
#endif
        SCOPED_TRACE(e.name);
        for (const Orders o : {Orders{2, 32}, {0, 40}, {10, 12}, {19, 20}, {1, 9}, {32, 2}, {40, 40}, {9, 9}, {2, 2}, {4, 1}, {16, 0}, {2, 300}}) {
            for (int32_t frame : {1, 5, 37, 300}) {
                // Signed zeros and a few powers of two throughout (sums of zeros whose sign
                // shows the rounding direction), or the special values; at frame 5 a fixture
                // of x at -0 against states at +0 and unit coefficients, whose sums of zeros
                // are -0 or +0 by the rounding direction alone.
                KernelCase c = drawChannel(rng, o.nb, o.na, frame, true);
                const bool zeros = frame != 37;
                if (frame == 5) {
                    c.b.assign(c.b.size(), 1.0);
                    c.a.assign(c.a.size(), 1.0);
                    c.z.assign(c.z.size(), 0.0);
                    c.x.assign(c.x.size(), -0.0);
                } else if (zeros) {
                    const double zerosAndPowers[] = {0.0, -0.0, 0.0, -0.0, 1.0, -1.0, 0.5, -0.25};
                    for (auto* v : {&c.b, &c.a, &c.x, &c.z}) {
                        for (size_t i = v == &c.a ? 1 : 0; i < v->size(); ++i) (*v)[i] = zerosAndPowers[rng() % 8];
                    }
                }
                SCOPED_TRACE(label(o.nb, o.na, frame, frame == 37) + (frame == 5 ? ", -0 against +0" : zeros ? ", signed zeros" : ""));
                const int saved = std::fegetround();
                std::fesetround(e.rounding);
#if defined(__x86_64__)
                const unsigned csr = _mm_getcsr();
                _mm_setcsr(csr | e.flush);
#endif
                expectEveryPathMatches(c, {});
#if defined(__x86_64__)
                _mm_setcsr(csr);
#endif
                std::fesetround(saved);
                if (HasFailure()) return;
            }
        }
    }
}

TEST(OneRealChannel, AStreamCutIntoTwoCallsAtEveryPointMatchesOneCall)
{
    // FIR heads and tails: each call's first nb outputs end in states from DelayBuf, and its
    // final states in the last inputs; cut anywhere, the stream must come out as one call's.
    std::mt19937_64 rng(14);
    const int32_t length = 90;
    int i = 0;
    for (const auto& [nb, na] : {std::pair{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {8, 0}, {13, 0}, {31, 0}, {33, 0}, {40, 0},
                                 {64, 0}, {100, 0}, {130, 0}, {0, 0}, {12, 12},
                                 {3, 17}, {40, 40}, {5, 2}, {17, 3}, {12, 11}, {33, 1}, {9, 1}}) {
        const bool special = ++i % 2 == 0;
        const KernelCase c = drawChannel(rng, nb, na, length, special);
        for (int32_t cut = 0; cut <= length; ++cut) {
            SCOPED_TRACE(label(nb, na, length, special) + " cut at " + std::to_string(cut));
            expectEveryPathMatches(c, {cut});
            if (HasFailure()) return;
        }
    }
}

TEST(OneRealChannel, OneSamplePerCallMatchesThePlainLoop)
{
    // A sample-based signal: every call one sample, so every state passes through the vector
    // updates and their leftovers (blocks of four vectors, single vectors, single states, in
    // each of the three families); orders around the vector widths and the threshold.
    std::mt19937_64 rng(15);
    int i = 0;
    for (const auto& [nb, na] : {std::pair{2, 2}, {7, 7}, {8, 8}, {9, 9}, {16, 16}, {17, 17}, {64, 0}, {65, 0}, {0, 64},
                                 {8, 3}, {3, 8}, {13, 6}, {6, 13}, {32, 32}, {150, 150}, {0, 0}, {7, 0}, {0, 7},
                                 {35, 35}, {36, 20}, {20, 36}, {40, 0}, {0, 41}}) {
        const bool special = ++i % 2 == 0;
        const KernelCase c = drawChannel(rng, nb, na, 20, special);
        std::vector<int32_t> cuts;
        for (int32_t n = 1; n < 20; ++n) cuts.push_back(n);
        SCOPED_TRACE(label(nb, na, 1, special));
        expectEveryPathMatches(c, cuts);
        if (HasFailure()) return;
    }
}

TEST(OneRealChannel, InfinityAgainstAZeroCoefficientStaysNaNFreeWhereThePlainLoopIs)
{
    // 0·inf is NaN: a loop that stood a missing coefficient in for a zero one would turn these
    // outputs into NaN. The numerator is shorter than the denominator and vice versa, and the
    // FIR's zero slot is -0, whose sign the plain loop's last addition keeps or drops.
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [nb, na] : {std::pair{2, 12}, {12, 2}, {0, 10}, {3, 1}, {1, 3}, {20, 0}, {2, 0}, {32, 2}, {9, 1},
                                 {13, 12}, {12, 13}, {40, 39}, {64, 3}}) {
        KernelCase c({1, 40, nb, na});
        for (int k = 0; k <= nb; ++k) c.b.push_back(k % 2 == 0 ? -0.0 : 0.5);
        c.a.push_back(1.0);
        for (int k = 1; k <= na; ++k) c.a.push_back(k % 3 == 0 ? 0.0 : 0.01);
        c.x = {inf, -0.0, 0.0, -inf, 1.0, -0.0, -0.0, 0.0, 4.9e-324, -4.9e-324, 1e-160, -1e-160};
        c.x.resize(40, -0.0);
        c.z.assign(static_cast<size_t>(c.m()), -0.0);
        c.z.push_back(-0.0);
        SCOPED_TRACE(label(nb, na, 40, true));
        expectEveryPathMatches(c, {});
        expectEveryPathMatches(c, {1, 5, 17});
    }
}

}  // namespace
}  // namespace ombreluxa::test
