#include "tools/sim/steady.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "tools/errors.h"

namespace ombreluxa::cli {

namespace {

bool anyImaginary(const Matrix& m)
{
    for (const Complex& v : m.values)
        if (v.imag() != 0.0) return true;
    return false;
}

// The coefficient k of m padded with zeros, a0 read as 1 when lead is set.
template <class Scalar>
Scalar coefficient(const Matrix& m, std::size_t k, bool lead)
{
    if (lead && k == 0) return Scalar(1.0);
    if (k >= m.values.size()) return Scalar(0.0);
    if constexpr (std::is_same_v<Scalar, double>) return m.values[k].real();
    else return m.values[k];
}

template <class Scalar>
std::vector<Complex> solveSteadyState(const Matrix& num, const Matrix& den, std::size_t m)
{
    using Mat = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
    using Vec = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
    const Eigen::Index n = static_cast<Eigen::Index>(m);
    // I - C^T: the first column 1 + a1, a2, ..., am; -1 above the diagonal; 1 on it below row 0
    Mat iMinusA = Mat::Identity(n, n);
    Vec rhs(n);
    const Scalar b0 = coefficient<Scalar>(num, 0, false);
    for (Eigen::Index i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) + 1;
        const Scalar ak = coefficient<Scalar>(den, k, true);
        iMinusA(i, 0) += ak;
        if (i + 1 < n) iMinusA(i, i + 1) = Scalar(-1.0);
        rhs(i) = coefficient<Scalar>(num, k, false) - ak * b0;
    }
    const Vec z = iMinusA.partialPivLu().solve(rhs);
    std::vector<Complex> out;
    for (Eigen::Index i = 0; i < n; ++i) out.emplace_back(z(i));
    return out;
}

template <class Scalar>
Scalar sumOf(const Matrix& m, bool lead)
{
    Scalar s(0.0);
    for (std::size_t k = 0; k < m.values.size(); ++k) s += coefficient<Scalar>(m, k, lead);
    return s;
}

}  // namespace

std::vector<Complex> unitSteadyState(const Matrix& num, const Matrix& den, const std::string& where)
{
    const std::size_t longer = std::max(num.values.size(), den.values.size());
    const std::size_t m = longer > 0 ? longer - 1 : 0;
    // a DEN the block refuses (empty, or a0 = 0) is left to its own message
    if (den.values.empty() || den.values.front() == Complex(0.0)) return std::vector<Complex>(m);
    const bool complex = anyImaginary(num) || anyImaginary(den);
    const Complex sum = complex ? sumOf<Complex>(den, true) : Complex(sumOf<double>(den, true));
    if (sum == Complex(0.0))
        throw UsageError("--ic steady: " + where +
                         ": the denominator's coefficients (a0 as 1) sum to 0, a pole at z = 1: the filter has no "
                         "steady state; give the initial conditions another way");
    if (m == 0) return {};
    std::vector<Complex> z = complex ? solveSteadyState<Complex>(num, den, m) : solveSteadyState<double>(num, den, m);
    for (const Complex& v : z)
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
            throw UsageError("--ic steady: " + where + ": the steady state is not finite");
    return z;
}

Matrix steadyStateIc(std::span<const FilterSection> sections, std::span<const double> first, int32_t channels,
                     bool complexData)
{
    Matrix ic;
    if (first.empty()) return ic;
    const std::size_t slot = complexData ? 2 : 1;
    std::vector<Complex> level(static_cast<std::size_t>(channels));
    for (std::size_t c = 0; c < level.size(); ++c)
        level[c] = Complex(first[c * slot], complexData ? first[c * slot + 1] : 0.0);
    ic.complex = complexData;
    // the DC gain of the sections before this one
    Complex scale = 1.0;
    bool complexScale = false;
    for (const FilterSection& f : sections) {
        const std::string where = f.name.empty() ? "--den" : f.name;
        const std::vector<Complex> z = unitSteadyState(f.num, f.den, where);
        const bool complex = anyImaginary(f.num) || anyImaginary(f.den);
        ic.complex = ic.complex || complex || complexScale;
        // (scale x z) x x0, as sosfilt_zi(sos) * x0 groups it; with every imaginary part 0 the
        // complex products are the real ones
        for (const Complex& x0 : level)
            for (const Complex& zk : z) ic.values.push_back(scale * zk * x0);
        if (complex) {
            scale *= sumOf<Complex>(f.num, false) / sumOf<Complex>(f.den, true);
            complexScale = true;
        } else {
            scale = Complex(scale.real() * (sumOf<double>(f.num, false) / sumOf<double>(f.den, true)), scale.imag());
        }
    }
    ic.cols = static_cast<int32_t>(ic.values.size());
    ic.rows = ic.cols > 0 ? 1 : 0;
    return ic;
}

}  // namespace ombreluxa::cli
