// The rule by which the block's output doubles are compared with a reference, shared by the
// kernel tests, the block tests and the validator (which includes it from here).
//
// Every bit of every double is the reference's, with one exception: the sign and payload of a
// NaN that an operation makes from two NaN operands. x86 gives the first operand's NaN, and a
// compiler may put the operands of a commutative operation in either order, so which of the two
// comes out differs between the filter's paths. So:
//   - where the reference is not NaN, the output has the reference's 64 bits;
//   - where the reference is NaN, the output is a NaN; its bits are the reference's too when
//     every NaN that can meet another in the filter has the same bits (`oneNan`), which is the
//     case when the only NaNs are those the arithmetic makes (inf - inf, 0 * inf: the
//     platform's default NaN) or NaNs of the same bits going in;
//   - otherwise a NaN output carries the sign and payload of one of the NaNs that went in
//     (quieted) or the default NaN: `allowed` lists them, and an empty list accepts any NaN.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace ombreluxa::bits {

inline uint64_t of(double v) { return std::bit_cast<uint64_t>(v); }

inline bool same(double a, double b) { return of(a) == of(b); }

// A NaN as arithmetic passes it on: its quiet bit set.
inline uint64_t quieted(double nan) { return of(nan) | 0x0008'0000'0000'0000ull; }

// The NaN this platform's arithmetic makes from operands that are not NaN.
inline uint64_t defaultNan()
{
    volatile double inf = INFINITY;
    return of(inf - inf);
}

// The NaNs that may come out of a filter fed these values: each NaN among them quieted, and
// the default NaN. One entry means every NaN the filter can make has the same bits.
inline std::vector<uint64_t> nansFrom(std::span<const double> inputs, std::vector<uint64_t> into = {})
{
    if (into.empty()) into.push_back(defaultNan());
    for (double v : inputs)
        if (std::isnan(v) && std::find(into.begin(), into.end(), quieted(v)) == into.end()) into.push_back(quieted(v));
    return into;
}

// The rule above, with `allowed` from nansFrom (or empty: any NaN where the reference has one).
inline bool sameUnderNanRule(double got, double want, std::span<const uint64_t> allowed)
{
    if (!std::isnan(want)) return same(got, want);
    if (!std::isnan(got)) return false;
    if (allowed.size() == 1) return same(got, want);
    return allowed.empty() || std::find(allowed.begin(), allowed.end(), of(got)) != allowed.end() ||
           same(got, want);
}

}  // namespace ombreluxa::bits
