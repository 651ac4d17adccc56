#include "tools/io/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ombreluxa::cli {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isUnit(char c) { return c == 'i' || c == 'j' || c == 'I' || c == 'J'; }

// from_chars reports a magnitude beyond the double range as an error; the user's `1e999`
// means infinity and `1e-999` means zero (or a subnormal), as strtod reads them.
double outOfRangeValue(const char* first, const char* last)
{
    // strtod needs a terminating NUL, which a piece of a string_view does not have, hence the
    // copy.
    const std::string token(first, last);
    return std::strtod(token.c_str(), nullptr);
}

}  // namespace

bool scanTerm(std::string_view text, std::size_t& pos, Term& term)
{
    // Works on a copy of the position; pos is set on every way out, to the end of the term or to
    // the offending character.
    std::size_t p = pos;
    bool negative = false;
    // The sign is taken here because from_chars does not accept a leading '+'.
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    // a doubled sign (`+-2`) is not a number
    if (p >= text.size() || text[p] == '+' || text[p] == '-') {
        pos = p;
        return false;
    }
    const char* first = text.data() + p;
    const char* last = text.data() + text.size();
    double magnitude = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, magnitude, std::chars_format::general);
    // The number is tried before the bare unit, so `inf` is infinity and not `i` followed by `nf`;
    // `infi` is an infinite imaginary term.
    if (ec == std::errc{} || ec == std::errc::result_out_of_range) {
        // from_chars leaves magnitude untouched when out of range, but ptr is still past the
        // digits, so the token can be read again.
        if (ec == std::errc::result_out_of_range) magnitude = outOfRangeValue(first, ptr);
        p += static_cast<std::size_t>(ptr - first);
        term.imaginary = p < text.size() && isUnit(text[p]);
        if (term.imaginary) ++p;
    } else if (isUnit(text[p])) {
        magnitude = 1.0;  // the bare unit: `i` is 1i
        term.imaginary = true;
        ++p;
    } else {
        pos = p;
        return false;
    }
    // Negating, rather than subtracting from zero, gives `-0` its sign bit.
    term.value = negative ? -magnitude : magnitude;
    pos = p;
    return true;
}

bool parseValue(std::string_view text, Value& value, std::size_t& errorPos, std::string& what)
{
    auto fail = [&](std::size_t at, const char* expected) {
        errorPos = at;
        what = expected;
        return false;
    };
    std::size_t pos = 0;
    Term first;
    if (!scanTerm(text, pos, first)) return fail(pos, "expected a number");
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    if (pos == text.size()) {
        value.number = first.imaginary ? Complex(0.0, first.value) : Complex(first.value, 0.0);
        value.complex = first.imaginary;
        return true;
    }
    // Refuses `2i+1` at the sign and `1 2` at the 2.
    if (first.imaginary || (text[pos] != '+' && text[pos] != '-'))
        return fail(pos, "expected the end of the value");
    const bool minus = text[pos] == '-';
    ++pos;
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    const std::size_t secondAt = pos;
    Term second;
    // scanTerm would take a second sign, so `1+-2i` has to be stopped before it.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        return fail(pos, "expected an imaginary part");
    if (!scanTerm(text, pos, second)) return fail(pos, "expected an imaginary part");
    // `1+2` is reported at the 2, not after it.
    if (!second.imaginary) return fail(secondAt, "expected an imaginary part");
    if (pos != text.size()) return fail(pos, "expected the end of the value");
    // For `3-4j` the terms are 3 and 4i and minus is set, giving (3, -4).
    value.number = Complex(first.value, minus ? -second.value : second.value);
    value.complex = true;
    return true;
}

void appendDouble(std::string& out, double x)
{
    std::array<char, 32> buf{};
    const auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x);
    // 32 characters hold the longest shortest form of any double (24), so ec is always clear
    out.append(buf.data(), ec == std::errc{} ? ptr : buf.data());
}

void appendComplex(std::string& out, Complex z)
{
    appendDouble(out, z.real());
    // The sign bit is tested because a comparison with zero would miss -0.0 and NaN. The magnitude
    // is then written without its sign, as `1--2i` could not be read back by parseValue.
    const double im = z.imag();
    out.push_back(std::signbit(im) ? '-' : '+');
    appendDouble(out, std::fabs(im));
    out.push_back('i');
}

std::string counted(int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string formatDouble(double x)
{
    std::string s;
    appendDouble(s, x);
    return s;
}

std::string formatComplex(Complex z)
{
    std::string s;
    appendComplex(s, z);
    return s;
}

}  // namespace ombreluxa::cli
