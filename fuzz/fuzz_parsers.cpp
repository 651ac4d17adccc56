// libFuzzer target for the tool's parsers, through their public entry points: the first byte
// chooses vector literals (parseVectorLiteral), CSV lines (parseCsvLine, splitHeaderLine, with
// each of the four delimiters), --tune arguments (addTuning) or single values (parseValue); the
// rest is the text. Besides never crashing, leaking or reading out of bounds:
// - a literal that parses is a rows x cols matrix with that many values;
// - a CSV line that parses and is written back (appendCsvRow) parses to the same values, bit
//   for bit, NaNs as NaNs;
// - a value that parses prints (formatComplex) as text that parses to the same value;
// - a --tune argument is accepted or refused with UsageError, never anything else; an
//   accepted one names a step and at least one of NUM and DEN. Arguments naming a file (@)
//   are skipped: the fuzzer does not read files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errors.h"
#include "tools/io/csv.h"
#include "tools/io/literal.h"
#include "tools/io/numbers.h"
#include "tools/sim/tune.h"

namespace {

using namespace ombreluxa::cli;

void fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "fuzz_parsers: %s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

bool sameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void literal(std::string_view text)
{
    Matrix m;
    LiteralError error;
    if (!parseVectorLiteral(text, m, error)) {
        if (literalErrorMessage("--num", text, error).empty()) fail("a refusal without a message", text);
        return;
    }
    if (m.rows < 0 || m.cols < 0 || static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols) != m.values.size())
        fail("a literal whose shape is not its values'", text);
}

void csv(std::string_view text, char delimiter)
{
    std::vector<Value> values;
    CsvLineError error;
    (void)splitHeaderLine(text, delimiter);
    if (!parseCsvLine(text, values, error, delimiter)) return;
    if (values.empty()) return;
    bool complex = false;
    std::vector<double> row;
    for (const Value& v : values) complex = complex || v.complex;
    for (const Value& v : values) {
        row.push_back(v.number.real());
        if (complex) row.push_back(v.number.imag());
    }
    std::string written;
    appendCsvRow(written, row, static_cast<int32_t>(values.size()), complex);
    while (!written.empty() && (written.back() == '\n' || written.back() == '\r')) written.pop_back();
    std::vector<Value> again;
    if (!parseCsvLine(written, again, error, ',')) fail("a written row that does not parse", written);
    if (again.size() != values.size()) fail("a written row of another length", written);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!sameDouble(again[i].number.real(), values[i].number.real()) || !sameDouble(again[i].number.imag(), values[i].number.imag()))
            fail("a written row that parses to other values", written);
}

void value(std::string_view text)
{
    Value v;
    std::size_t at = 0;
    std::string what;
    if (!parseValue(text, v, at, what)) return;
    const std::string printed = formatComplex(v.number);
    Value again;
    if (!parseValue(printed, again, at, what)) fail("a printed value that does not parse", printed);
    if (!sameDouble(again.number.real(), v.number.real()) || !sameDouble(again.number.imag(), v.number.imag()))
        fail("a printed value that parses to another", printed);
}

void tuning(std::string_view text)
{
    if (text.find('@') != std::string_view::npos) return;
    TuningPlan plan;
    try {
        addTuning(plan, text);
    } catch (const UsageError&) {
        return;
    }
    if (plan.size() != 1) fail("an accepted tuning that names no single step", text);
    const Tuning& t = plan.begin()->second;
    if (!t.num && !t.den) fail("an accepted tuning that tunes nothing", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    static const char delimiters[] = {',', ';', '\t', ' '};
    switch (data[0] % 4) {
    case 0: literal(text); break;
    case 1: csv(text, delimiters[(data[0] / 4) % 4]); break;
    case 2: tuning(text); break;
    default: value(text); break;
    }
    return 0;
}
