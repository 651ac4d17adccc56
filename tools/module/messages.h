// Every message the block can leave in a record's error status, and the host runtime's own
// raise, as the module's texts: one copy shared by ombreluxa-sim, which places a refusal at
// the option it concerns, and the validator, which checks a refusal against the exact text
// predicted for it and any message that turns up against this list.
#pragma once

#include <string_view>

namespace ombreluxa::cli::message {

inline constexpr std::string_view numNotVector = "Numerator must be a non-empty vector";
inline constexpr std::string_view denNotVector = "Denominator must be a non-empty vector";
inline constexpr std::string_view denFirstZero = "First denominator coefficient must be nonzero";
inline constexpr std::string_view numNotDouble = "Numerator must be a double-precision array";
inline constexpr std::string_view denNotDouble = "Denominator must be a double-precision array";
inline constexpr std::string_view numTuned =
    "Numerator cannot change its number of elements or its complexity during a simulation";
inline constexpr std::string_view denTuned =
    "Denominator cannot change its number of elements or its complexity during a simulation";
inline constexpr std::string_view continuous = "Input to block must have a discrete sample time";
inline constexpr std::string_view icDims = "Initial condition vector has incorrect dimensions";
inline constexpr std::string_view icComplex =
    "Use real initial conditions when the data and filter coefficients are both real.\n"
    "If you really want to use complex initial conditions, make either the data or the coefficients complex";
inline constexpr std::string_view icNotDouble = "Initial conditions must be a double-precision array";

// True when text is one of the block's constant messages (or the runtime's "Out of memory.").
bool isKnown(std::string_view text);

}  // namespace ombreluxa::cli::message
