// What the filter job checks of every denominator before the first step, and --normalize.
//
// The block takes DEN's first coefficient a0 as 1, whatever it holds (it refuses only 0):
// its recursion is y[n] = b0 x[n] + ... - a1 y[n-1] - ... with a1, a2, ... as given. Tools
// that divide NUM and DEN by a0 first (lfilter, Octave's filter, sosfilt for each section)
// make another filter of the same coefficients when a0 is not 1, so the job says so in one
// note for the whole run, naming where (--den, a section of --sos, a --tune step).
//
// --normalize divides NUM and DEN by a0 before the block sees them: each section's row for
// --sos, and the NUM and DEN in force at each --tune step. A real a0 divides every part, real
// and imaginary, as a real number; an a0 with a nonzero imaginary part divides in complex
// arithmetic and makes NUM complex. a0 itself becomes exactly 1. An a0 of 0 is left as it is,
// for the block's own refusal; an empty DEN too. A non-finite a0 leaves nothing to divide by
// and is a usage error.
//
// Stability: the poles are the roots of z^n + a1 z^(n-1) + ... + an, DEN as the block takes
// it (a0 as 1, or DEN divided by a0 under --normalize, which has the same roots), found as the
// eigenvalues of its balanced companion matrix (Eigen's PolynomialSolver), complex
// coefficients included. A pole counts as on or outside the unit circle when its radius is at
// least 1 - unitCircleTolerance: the eigenvalues carry rounding, so a pole exactly on the
// circle (DEN [1 -1], [1 0 -1]) may come out a few ulps inside it. 1e-9 is far above that
// rounding for simple poles of the orders the block takes, and far below the distance from the
// circle of any pole whose decay is shorter than about 10^9 samples (six hours at 48 kHz),
// which then counts as on the circle. A DEN with a coefficient that is not finite has no
// poles to find and is not checked.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io/literal.h"

namespace ombreluxa::cli {

constexpr double unitCircleTolerance = 1e-9;

// One DEN the run gives the block, and where it comes from: "--den", a section's name,
// "--tune at step 5".
struct Denominator {
    std::string where;
    Matrix den;
};

// The largest radius among the poles of den as the block takes it (its first coefficient read
// as 1): 0 for a DEN of one coefficient, which has none. Absent for an empty DEN and one with a
// coefficient that is not finite.
std::optional<double> largestPoleRadius(const Matrix& den);

struct Instability {
    double radius = 0.0;        // the largest radius of all
    std::string where;          // the DEN it belongs to
    std::size_t places = 0;     // DENs with a pole on or outside the unit circle
};

// The DENs with a pole of radius at least 1 - unitCircleTolerance, and the largest radius;
// absent when there are none. A DEN whose first coefficient is 0 is skipped (the block refuses it).
std::optional<Instability> findInstability(std::span<const Denominator> dens);

// "warning: the filter is unstable: ..." for the run's messages.
std::string instabilityWarning(const Instability& found);
// The line the plot's title gets.
std::string instabilityTitle(const Instability& found);

// "note: ..." when a first coefficient (other than 0) is not 1 in any of dens; absent otherwise.
std::optional<std::string> leadNote(std::span<const Denominator> dens, bool cascade);

// Throws UsageError naming where when --normalize cannot divide by den's first coefficient:
// one that is not finite.
void checkNormalizable(const Matrix& den, std::string_view where);

// --normalize for one filter: num and den divided by den's first coefficient as said above.
// complexNum: make NUM complex even when this a0 is real (a run whose other a0 are complex,
// so that NUM keeps one complexity through every tuning). Throws as checkNormalizable.
void normalize(Matrix& num, Matrix& den, std::string_view where, bool complexNum = false);

// Whether a0 has a nonzero imaginary part.
bool complexLead(const Matrix& den);

}  // namespace ombreluxa::cli
