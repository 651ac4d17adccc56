// --ic steady: every channel starts in the steady state of its first sample, so that a signal
// that starts away from 0 (an offset, a held level) makes no start-up transient.
//
// For one filter b / a (a0 read as 1, as the block reads it) of m states, the steady state of a
// constant input 1 is the z for which the recursion
//     y = b0 x + z1,   z_k = b_k x - a_k y + z_(k+1)   (z_(m+1) = 0)
// leaves z unchanged: (I - C^T) z = b[1:] - a[1:] b0, with C the companion matrix of a, both
// padded with zeros to m + 1 coefficients. This is scipy's lfilter_zi(b, a); a channel whose
// first sample is x0 starts from lfilter_zi(b, a) * x0. The system is solved by LU with partial
// pivoting (Eigen), in complex arithmetic when a coefficient is complex, in real otherwise.
// det(I - C^T) = 1 + a1 + ... + am: a DEN whose coefficients sum to 0 has a pole at z = 1 and no
// steady state, and is refused.
//
// A cascade is scipy's sosfilt_zi: section k starts from lfilter_zi of its own coefficients
// times the level reaching it, x0 times the DC gains sum(b) / sum(a) of the sections before it.
#pragma once

#include <span>
#include <vector>

#include "tools/io/literal.h"
#include "tools/sim/cascade.h"

namespace ombreluxa::cli {

// lfilter_zi(num, den) with den's first coefficient read as 1: m = max(length num, length den)
// - 1 values. Throws UsageError naming where ("--den", a section's name) when den's
// coefficients sum to 0. A den the block refuses (empty, or a0 = 0) gives zeros, so that the
// block's own message is the one the user sees.
std::vector<Complex> unitSteadyState(const Matrix& num, const Matrix& den, const std::string& where);

// The IC that starts every channel of the cascade (sections as the block gets them) in the
// steady state of its first sample: section after section, each channel's m states in turn,
// as Cascade cuts an IC. first holds one row (one value per channel, (re, im) pairs when
// complex); an empty first (a signal without rows) gives an empty IC.
Matrix steadyStateIc(std::span<const FilterSection> sections, std::span<const double> first, int32_t channels,
                     bool complexData);

}  // namespace ombreluxa::cli
