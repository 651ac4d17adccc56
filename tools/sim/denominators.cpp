#include "tools/sim/denominators.h"

#include <Eigen/Core>
#include <unsupported/Eigen/Polynomials>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/errors.h"
#include "tools/io/numbers.h"

namespace ombreluxa::cli {

namespace {

bool allFinite(const Matrix& m)
{
    return std::all_of(m.values.begin(), m.values.end(),
                       [](const Complex& z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); });
}

// The roots' radii of z^n + c[1] z^(n-1) + ... + c[n], Eigen taking the coefficients from the
// lowest power up.
template <class Scalar>
double largestRadius(const std::vector<Complex>& c)
{
    const Eigen::Index n = static_cast<Eigen::Index>(c.size()) - 1;
    Eigen::Matrix<Scalar, Eigen::Dynamic, 1> poly(n + 1);
    for (Eigen::Index k = 0; k < n; ++k) {
        const Complex& v = c[static_cast<std::size_t>(n - k)];
        if constexpr (std::is_same_v<Scalar, double>) poly[k] = v.real();
        else poly[k] = v;
    }
    poly[n] = Scalar(1);
    double largest = 0.0;
    if (n == 1) return std::abs(c[1]);  // the one root -c[1]
    const Eigen::PolynomialSolver<Scalar, Eigen::Dynamic> solver(poly);
    for (const auto& root : solver.roots()) largest = std::max(largest, std::abs(root));
    return largest;
}

std::string valueText(const Complex& z, bool complex) { return complex ? formatComplex(z) : formatDouble(z.real()); }

// A radius as the messages give it: six digits, more when six would round it to 1.
std::string radiusText(double r)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", r);
    if (std::string(text) == "1") std::snprintf(text, sizeof text, "%.12g", r);
    return text;
}

bool onCircle(double r) { return std::fabs(r - 1.0) <= unitCircleTolerance; }

bool leadIsZero(const Matrix& den) { return den.values.empty() || den.values.front() == Complex(0.0, 0.0); }

}  // namespace

std::optional<double> largestPoleRadius(const Matrix& den)
{
    if (den.values.empty() || !allFinite(den)) return std::nullopt;
    if (den.values.size() == 1) return 0.0;
    return den.complex ? largestRadius<Complex>(den.values) : largestRadius<double>(den.values);
}

std::optional<Instability> findInstability(std::span<const Denominator> dens)
{
    Instability found;
    for (const Denominator& d : dens) {
        if (leadIsZero(d.den)) continue;
        const std::optional<double> r = largestPoleRadius(d.den);
        if (!r || *r < 1.0 - unitCircleTolerance) continue;
        if (found.places++ == 0 || *r > found.radius) {
            found.radius = *r;
            found.where = d.where;
        }
    }
    if (found.places == 0) return std::nullopt;
    return found;
}

std::string instabilityWarning(const Instability& found)
{
    std::string text = "warning: the filter is unstable: " + found.where + " has a pole ";
    text += onCircle(found.radius) ? "on the unit circle (radius 1 to within 1e-9)"
                                   : "of radius " + radiusText(found.radius) + " (|z| >= 1)";
    if (found.places > 1)
        text += ", the largest of " + std::to_string(found.places) + " denominators with poles on or outside the unit circle";
    return text + "; the block runs it as given, and its outputs may grow without bound";
}

std::string instabilityTitle(const Instability& found)
{
    return "unstable: a pole " +
           (onCircle(found.radius) ? std::string("on the unit circle") : "of radius " + radiusText(found.radius)) +
           " in " + found.where;
}

std::optional<std::string> leadNote(std::span<const Denominator> dens, bool cascade)
{
    std::vector<const Denominator*> places;
    for (const Denominator& d : dens)
        if (!leadIsZero(d.den) && d.den.values.front() != Complex(1.0, 0.0)) places.push_back(&d);
    if (places.empty()) return std::nullopt;
    const auto a0 = [](const Denominator& d) { return valueText(d.den.values.front(), d.den.complex); };
    std::string text = "note: the block takes ";
    text += cascade ? "a section's a0 of " : "a first DEN coefficient of ";
    text += a0(*places.front()) + " as 1 (" + places.front()->where + ")";
    if (places.size() > 1) {
        text += ", and so at " + std::to_string(places.size() - 1) + (places.size() == 2 ? " more place (" : " more places (");
        constexpr std::size_t listed = 3;
        for (std::size_t k = 1; k < places.size() && k <= listed; ++k)
            text += (k > 1 ? "; " : "") + places[k]->where + ": " + a0(*places[k]);
        if (places.size() - 1 > listed) text += "; ...";
        text += ")";
    }
    text += cascade ? "; sosfilt divides each section's row by its a0 instead"
                    : "; lfilter and Octave's filter divide NUM and DEN by it instead";
    return text + ", which gives another filter; --normalize does that division before the block sees them";
}

bool complexLead(const Matrix& den) { return !den.values.empty() && den.values.front().imag() != 0.0; }

void checkNormalizable(const Matrix& den, std::string_view where)
{
    if (den.values.empty()) return;
    const Complex a0 = den.values.front();
    if (!std::isfinite(a0.real()) || !std::isfinite(a0.imag()))
        throw UsageError("--normalize: " + std::string(where) + ": the first DEN coefficient is " +
                         valueText(a0, den.complex) + ", which leaves nothing to divide by");
}

void normalize(Matrix& num, Matrix& den, std::string_view where, bool complexNum)
{
    if (leadIsZero(den)) return;  // the block's own refusal stands
    checkNormalizable(den, where);
    const Complex a0 = den.values.front();
    const auto divide = [&](Matrix& m) {
        if (a0.imag() == 0.0) {
            for (Complex& z : m.values) z = Complex(z.real() / a0.real(), z.imag() / a0.real());
        } else {
            for (Complex& z : m.values) z /= a0;
            m.complex = true;
        }
    };
    divide(num);
    divide(den);
    if (complexNum) num.complex = true;
    den.values.front() = Complex(1.0, 0.0);
}

}  // namespace ombreluxa::cli
