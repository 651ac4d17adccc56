// Numbers as ombreluxa-sim reads and writes them.
//
// Reading: a real value is what std::from_chars takes in general format (`1`, `-.5`, `1e-3`,
// `inf`, `nan`, any case), with an optional leading `+` or `-`. An imaginary value is a real one
// followed by `i` or `j` (`2i`, `-4j`), or the bare unit `i` / `j`. A complex value is a real
// value, a sign and an imaginary value (`3-4j`, `0.5+2i`). A value counts as complex when it is
// written with an imaginary part, `1+0i` included: the user decides, not the arithmetic.
//
// Writing: every double in the shortest form that reads back to the same double
// (std::to_chars without precision), and complex values as `re+imi` or `re-imi`, where the
// sign is the sign bit of the imaginary part, so `-0` and negative NaNs survive the round trip.
#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <string_view>

namespace ombreluxa::cli {

using Complex = std::complex<double>;

// One term of a value: `-2.5`, `inf`, `3i`, `-j`.
struct Term {
    double value = 0.0;
    bool imaginary = false;
};

// Scans one term starting at text[pos]. On success advances pos past it and returns true; on
// failure leaves pos at the offending character and returns false. What follows the term is
// not examined.
bool scanTerm(std::string_view text, std::size_t& pos, Term& term);

// A whole value: one term, or a real term, a sign and an imaginary term. Spaces around the
// joining sign are allowed (`1 + 2i`), since the caller has already cut the value out.
struct Value {
    Complex number;
    bool complex = false;
};

// Parses text (already trimmed) as exactly one value. On failure returns false and sets
// errorPos (0-based, into text) and what (a short description of what was expected).
bool parseValue(std::string_view text, Value& value, std::size_t& errorPos, std::string& what);

// Appends the shortest round-trip form of x.
void appendDouble(std::string& out, double x);
// Appends `re+imi` / `re-imi`.
void appendComplex(std::string& out, Complex z);

std::string formatDouble(double x);
std::string formatComplex(Complex z);

// n and the word for n of them: "1 channel", "3 channels", "0 channels".
std::string counted(int64_t n, const char* one, const char* many);

}  // namespace ombreluxa::cli
