// Built with -ffp-contract=off (tools/CMakeLists.txt): every product and sum below is one
// rounded double operation, in the order written.
#include "tools/validate/reference.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ombreluxa::cli::validation {

// Fixes the lengths for the life of the filter. NUM of 3 and DEN of 2 coefficients give nb_ = 2,
// na_ = 1 and m_ = 2, and each channel gets m_ + 1 = 3 state slots. The last slot stays zero, so
// the steps can read z[k + 1] at k = m_ - 1 without a special case.
ReferenceFilter::ReferenceFilter(int32_t channels, int32_t frameLength, bool dataComplex, CoefficientValues num,
                                 CoefficientValues den)
    : channels_(channels), frame_(frameLength), dataComplex_(dataComplex)
{
    if (num.values.empty() || den.values.empty())
        throw std::invalid_argument("the reference filter needs at least one coefficient of each kind");
    nb_ = static_cast<int32_t>(num.values.size()) - 1;
    na_ = static_cast<int32_t>(den.values.size()) - 1;
    m_ = std::max(nb_, na_);
    // Must follow nb_ and na_, which setCoefficients checks the lengths against.
    setCoefficients(std::move(num), std::move(den));
    z_.assign(static_cast<std::size_t>(channels_) * static_cast<std::size_t>(m_ + 1), Value{});
}

void ReferenceFilter::setCoefficients(CoefficientValues num, CoefficientValues den)
{
    // Both lengths are checked before anything is assigned, so a throw leaves the old coefficients
    // in force. The states are not touched: filtering goes on from them with the new values.
    if (static_cast<int32_t>(num.values.size()) != nb_ + 1 || static_cast<int32_t>(den.values.size()) != na_ + 1)
        throw std::invalid_argument("tuned coefficients must keep their lengths");
    // One complex array is enough to send run down a complex-coefficient path, even if the other
    // is real.
    coeffsComplex_ = num.complex || den.complex;
    b_ = std::move(num.values);
    a_ = std::move(den.values);
}

void ReferenceFilter::initialize(std::span<const Value> ic)
{
    const std::size_t n = ic.size();
    const std::size_t m = static_cast<std::size_t>(m_);
    for (std::size_t ch = 0; ch < static_cast<std::size_t>(channels_); ++ch) {
        Value* z = &z_[ch * (m + 1)];
        for (std::size_t k = 0; k < m; ++k) {
            // Empty means zeros, one value serves every state, m values serve every channel alike,
            // and otherwise each channel takes its own m: with 2 channels, m = 3 and 6 values, the
            // second channel gets ic[3] to ic[5]. The last branch does not check the length, so
            // the caller must supply channels times m values.
            if (n == 0)
                z[k] = Value{};
            else if (n == 1)
                z[k] = ic[0];
            else if (n == m)
                z[k] = ic[k];
            else
                z[k] = ic[ch * m + k];
        }
        z[m] = Value{};
    }
}

std::size_t ReferenceFilter::inputDoubles() const
{
    return static_cast<std::size_t>(channels_) * static_cast<std::size_t>(frame_) * (dataComplex_ ? 2 : 1);
}

// Can exceed inputDoubles: 2 channels of 4 real samples with complex coefficients take 8 doubles
// in and give 16 out.
std::size_t ReferenceFilter::outputDoubles() const
{
    return static_cast<std::size_t>(channels_) * static_cast<std::size_t>(frame_) * (outputComplex() ? 2 : 1);
}

// Includes each channel's spare zero slot: 2 channels with m_ = 3 give 8 doubles, or 16 with real
// and imaginary parts interleaved.
std::vector<double> ReferenceFilter::delayBuf() const
{
    std::vector<double> out;
    for (const Value& v : z_) {
        out.push_back(v.re);
        if (outputComplex())
            out.push_back(v.im);
    }
    return out;
}

// Real data, real coefficients.
//   y    = b0 x + z0
//   z[k] = (b[k+1] x + z[k+1]) - a[k+1] y     for k < min(nb, na)
//   z[k] = b[k+1] x + z[k+1]                  numerator-only tail
//   z[k] = z[k+1] - a[k+1] y                  denominator-only tail
void ReferenceFilter::stepRealReal(Value* z, double x, double& y) const
{
    // y comes first, as it needs z[0] before the loop overwrites it. The loop then runs upwards so
    // that z[k + 1] is still the previous sample's value. With b = {1, 2}, a = {1, 0.5} and zero
    // states, x = 4 gives y = 4 and z[0] = 8 - 2 = 6; a following x = 0 gives y = 6.
    y = b_[0].re * x + z[0].re;
    for (int32_t k = 0; k < m_; ++k) {
        const bool hasB = k < nb_;
        const bool hasA = k < na_;
        // A missing term is left out, not multiplied by zero: 0 times an infinity or a NaN would
        // put a NaN into the state. As m_ is the larger order, at least one of the two terms
        // exists.
        if (hasB && hasA)
            z[k].re = (b_[k + 1].re * x + z[k + 1].re) - a_[k + 1].re * y;
        else if (hasB)
            z[k].re = b_[k + 1].re * x + z[k + 1].re;
        else
            z[k].re = z[k + 1].re - a_[k + 1].re * y;
    }
}

// Complex data, real coefficients: each part through the real equations.
void ReferenceFilter::stepComplexData(Value* z, Value x, Value& y) const
{
    y.re = x.re * b_[0].re + z[0].re;
    y.im = x.im * b_[0].re + z[0].im;
    for (int32_t k = 0; k < m_; ++k) {
        const bool hasB = k < nb_;
        const bool hasA = k < na_;
        // The 0.0 only fills the variable; no branch below reads the coefficient that is absent.
        const double B = hasB ? b_[k + 1].re : 0.0;
        const double A = hasA ? a_[k + 1].re : 0.0;
        if (hasB && hasA) {
            z[k].re = (x.re * B + z[k + 1].re) - y.re * A;
            z[k].im = (x.im * B + z[k + 1].im) - y.im * A;
        } else if (hasB) {
            z[k].re = x.re * B + z[k + 1].re;
            z[k].im = x.im * B + z[k + 1].im;
        } else {
            z[k].re = z[k + 1].re - y.re * A;
            z[k].im = z[k + 1].im - y.im * A;
        }
    }
}

// Real data, complex coefficients (B = b[k+1], A = a[k+1]; a real array has imaginary parts 0).
//   y          = (x b0.re + z0.re,  x b0.im + z0.im)
//   z[k].re    = (x B.re + z[k+1].re) - (y.re A.re - y.im A.im)
//   z[k].im    = (x B.im + z[k+1].im) - (y.re A.im + y.im A.re)
void ReferenceFilter::stepComplexCoeffs(Value* z, double x, Value& y) const
{
    // x stays a plain double here. Widening it to a complex value would add products with a zero
    // imaginary part, which turn into NaN when a coefficient is infinite.
    y.re = x * b_[0].re + z[0].re;
    y.im = x * b_[0].im + z[0].im;
    for (int32_t k = 0; k < m_; ++k) {
        const bool hasB = k < nb_;
        const bool hasA = k < na_;
        const Value B = hasB ? b_[k + 1] : Value{};
        const Value A = hasA ? a_[k + 1] : Value{};
        if (hasB && hasA) {
            z[k].re = (x * B.re + z[k + 1].re) - (y.re * A.re - y.im * A.im);
            z[k].im = (x * B.im + z[k + 1].im) - (y.re * A.im + y.im * A.re);
        } else if (hasB) {
            z[k].re = x * B.re + z[k + 1].re;
            z[k].im = x * B.im + z[k + 1].im;
        } else {
            z[k].re = z[k + 1].re - (y.re * A.re - y.im * A.im);
            z[k].im = z[k + 1].im - (y.re * A.im + y.im * A.re);
        }
    }
}

// Complex data, complex coefficients: the usual complex products, parts grouped as
//   x B = (x.re B.re - x.im B.im,  x.im B.re + x.re B.im)
void ReferenceFilter::stepComplexComplex(Value* z, Value x, Value& y) const
{
    // With x = (1, 2), b0 = (3, 4) and zero states, y is (3 - 8, 6 + 4) = (-5, 10). The product is
    // formed before the state is added, since another grouping can round differently.
    y.re = (x.re * b_[0].re - x.im * b_[0].im) + z[0].re;
    y.im = (x.im * b_[0].re + x.re * b_[0].im) + z[0].im;
    for (int32_t k = 0; k < m_; ++k) {
        const bool hasB = k < nb_;
        const bool hasA = k < na_;
        const Value B = hasB ? b_[k + 1] : Value{};
        const Value A = hasA ? a_[k + 1] : Value{};
        if (hasB && hasA) {
            z[k].re = ((x.re * B.re - x.im * B.im) + z[k + 1].re) - (y.re * A.re - y.im * A.im);
            z[k].im = ((x.im * B.re + x.re * B.im) + z[k + 1].im) - (y.re * A.im + y.im * A.re);
        } else if (hasB) {
            z[k].re = (x.re * B.re - x.im * B.im) + z[k + 1].re;
            z[k].im = (x.im * B.re + x.re * B.im) + z[k + 1].im;
        } else {
            z[k].re = z[k + 1].re - (y.re * A.re - y.im * A.im);
            z[k].im = z[k + 1].im - (y.re * A.im + y.im * A.re);
        }
    }
}

// States carry over from call to call, so successive frames continue one signal per channel. The
// sizes are checked before any state changes; a width of 0 passes with empty spans and does
// nothing.
void ReferenceFilter::run(std::span<const double> x, std::span<double> y)
{
    if (x.size() != inputDoubles() || y.size() != outputDoubles())
        throw std::invalid_argument("a frame of the wrong size for the reference filter");
    const std::size_t m = static_cast<std::size_t>(m_);
    for (std::size_t ch = 0; ch < static_cast<std::size_t>(channels_); ++ch) {
        Value* z = &z_[ch * (m + 1)];
        for (std::size_t j = 0; j < static_cast<std::size_t>(frame_); ++j) {
            // Each channel's frame is contiguous: with frames of 16, sample 5 of channel 2 (from
            // 0) is e = 37, and its parts, when complex, lie at 74 and 75.
            const std::size_t e = ch * static_cast<std::size_t>(frame_) + j;
            if (!dataComplex_ && !coeffsComplex_) {
                // x is passed by value, so the sample is already copied when y is written, even if
                // both spans view one buffer.
                stepRealReal(z, x[e], y[e]);
            } else if (dataComplex_ && !coeffsComplex_) {
                Value out;
                stepComplexData(z, Value{x[2 * e], x[2 * e + 1]}, out);
                y[2 * e] = out.re;
                y[2 * e + 1] = out.im;
            } else if (!dataComplex_) {
                Value out;
                stepComplexCoeffs(z, x[e], out);
                y[2 * e] = out.re;
                y[2 * e + 1] = out.im;
            } else {
                Value out;
                stepComplexComplex(z, Value{x[2 * e], x[2 * e + 1]}, out);
                y[2 * e] = out.re;
                y[2 * e + 1] = out.im;
            }
        }
    }
}

}  // namespace ombreluxa::cli::validation
