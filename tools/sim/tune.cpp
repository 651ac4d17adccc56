/*
 * Parses a --tune argument and merges it into a plan keyed by step. addTuning() reads the step
 * before the first colon, cuts the rest into assignments, and hands each value to
 * vectorArgument(). Refusals found here go through fail(), whose positions count from 1, so
 * callers pass an index plus one.
 */
#include "tools/sim/tune.h"

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "tools/errors.h"
#include "tools/io/vector_file.h"

namespace ombreluxa::cli {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// The cast matters: isalnum is undefined for a negative char.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// True when text[pos..] reads `blanks NAME blanks =`.
bool startsAssignment(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    const std::size_t nameStart = pos;
    while (pos < text.size() && isNameChar(text[pos])) ++pos;
    // The letter test is what keeps the comma in "1, 0.5" inside the value: 0 is a name character
    // but cannot begin a name.
    if (pos == nameStart || std::isalpha(static_cast<unsigned char>(text[nameStart])) == 0) return false;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos < text.size() && text[pos] == '=';
}

[[noreturn]] void fail(std::string_view text, std::size_t position, const std::string& what)
{
    throw UsageError("--tune \"" + std::string(text) + "\": " + what + " at position " + std::to_string(position));
}

}  // namespace

void addTuning(TuningPlan& plan, std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) fail(text, text.size() + 1, "expected STEP:NAME=VEC");
    std::size_t a = 0;
    std::size_t b = colon;
    while (a < b && isBlank(text[a])) ++a;
    while (b > a && isBlank(text[b - 1])) --b;
    int64_t step = -1;
    const auto [ptr, ec] = std::from_chars(text.data() + a, text.data() + b, step);
    // ptr must reach the end, so "2x" is refused; "-1" parses and is refused by the sign test.
    if (a == b || ec != std::errc{} || ptr != text.data() + b || step < 0)
        fail(text, a + 1, "expected the step, a whole number from 0");

    // cut the assignments at the commas that a name and '=' follow
    std::vector<std::size_t> starts{colon + 1};
    // In "2:NUM=1, 0.5,DEN=[1 -0.5]" the comma at index 7 is passed over and the one at 12 cuts,
    // so starts is {2, 13}.
    for (std::size_t i = colon + 1; i < text.size(); ++i)
        if (text[i] == ',' && startsAssignment(text, i + 1)) starts.push_back(i + 1);

    // An existing entry is reused, so NUM and DEN may come from separate options and the duplicate
    // test below covers them all.
    Tuning& tuning = plan[step];
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t begin = starts[k];
        // The minus one drops the comma that separates this part from the next.
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : text.size();
        const std::string_view part = text.substr(begin, end - begin);
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) fail(text, begin + 1, "expected NAME=VEC");
        std::size_t n0 = 0;
        std::size_t n1 = eq;
        while (n0 < n1 && isBlank(part[n0])) ++n0;
        while (n1 > n0 && isBlank(part[n1 - 1])) --n1;
        const std::string name = upper(part.substr(n0, n1 - n0));
        std::optional<Matrix>* slot = nullptr;
        if (name == "NUM") {
            slot = &tuning.num;
        } else if (name == "DEN") {
            slot = &tuning.den;
        } else if (name == "IC") {
            fail(text, begin + n0 + 1, "IC is not tunable; only NUM and DEN change during a run");
        } else {
            fail(text, begin + n0 + 1, "expected NUM or DEN");
        }
        if (slot->has_value()) fail(text, begin + n0 + 1, name + " is tuned twice at step " + std::to_string(step));
        const std::string_view vec = part.substr(eq + 1);
        std::string_view value = vec;
        while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
        // Blanks around the value are trimmed for @FILE only; a literal is passed on as typed.
        if (!value.empty() && value.front() == '@')
            while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
        else value = vec;
        *slot = vectorArgument("--tune " + std::to_string(step) + ":" + name, value);
    }
}

}  // namespace ombreluxa::cli
