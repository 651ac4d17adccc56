// An obviously correct direct-form II transposed filter, written from the equations and
// nothing else, for comparing the module's output bit for bit. One channel at a time; states
// are kept as (re, im) pairs whatever the variant, and each variant's products are spelled out
// as its formulas group them.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace ombreluxa::test {

struct Cx {
    double re = 0.0;
    double im = 0.0;
};

enum class Variant { realReal, complexDataRealCoeffs, realDataComplexCoeffs, complexComplex };

inline void PrintTo(Variant v, std::ostream* os)
{
    constexpr const char* names[] = {"real data, real coefficients", "complex data, real coefficients",
                                     "real data, complex coefficients", "complex data, complex coefficients"};
    *os << names[static_cast<int>(v)];
}

inline Variant variantOf(bool dataComplex, bool coeffsComplex)
{
    if (coeffsComplex) return dataComplex ? Variant::complexComplex : Variant::realDataComplexCoeffs;
    return dataComplex ? Variant::complexDataRealCoeffs : Variant::realReal;
}

// x·B as the variant groups it.
inline Cx timesInput(Variant v, Cx x, Cx B)
{
    switch (v) {
    case Variant::realReal: return {x.re * B.re, 0.0};
    case Variant::complexDataRealCoeffs: return {x.re * B.re, x.im * B.re};
    case Variant::realDataComplexCoeffs: return {x.re * B.re, x.re * B.im};
    case Variant::complexComplex: return {x.re * B.re - x.im * B.im, x.im * B.re + x.re * B.im};
    }
    return {};
}

// y·A as the variant groups it.
inline Cx timesOutput(Variant v, Cx y, Cx A)
{
    switch (v) {
    case Variant::realReal: return {y.re * A.re, 0.0};
    case Variant::complexDataRealCoeffs: return {y.re * A.re, y.im * A.re};
    case Variant::realDataComplexCoeffs:
    case Variant::complexComplex: return {y.re * A.re - y.im * A.im, y.re * A.im + y.im * A.re};
    }
    return {};
}

// One channel: b[0..nb], a[0..na], z holds max(nb, na) + 1 slots, the last the zero slot.
struct ReferenceChannel {
    Variant variant;
    std::vector<Cx> b;
    std::vector<Cx> a;
    std::vector<Cx> z;

    Cx step(Cx x)
    {
        const int nb = static_cast<int>(b.size()) - 1;
        const int na = static_cast<int>(a.size()) - 1;
        const int c = nb < na ? nb : na;
        const Cx bx0 = timesInput(variant, x, b[0]);
        const Cx y{bx0.re + z[0].re, bx0.im + z[0].im};
        for (int k = 0; k < c; ++k) {
            const Cx bx = timesInput(variant, x, b[k + 1]);
            const Cx ay = timesOutput(variant, y, a[k + 1]);
            z[k] = {(bx.re + z[k + 1].re) - ay.re, (bx.im + z[k + 1].im) - ay.im};
        }
        for (int k = c; k < nb; ++k) {
            const Cx bx = timesInput(variant, x, b[k + 1]);
            z[k] = {bx.re + z[k + 1].re, bx.im + z[k + 1].im};
        }
        for (int k = c; k < na; ++k) {
            const Cx ay = timesOutput(variant, y, a[k + 1]);
            z[k] = {z[k + 1].re - ay.re, z[k + 1].im - ay.im};
        }
        return y;
    }
};

}  // namespace ombreluxa::test
