/*
 * Turns the text of a section file into numerator and denominator rows of three values each.
 * readSosFile loads the text, and parseSosText cleans it with plainFileText, then hands a text
 * that starts with '[' to parseBracketed and splits anything else line by line. Both ways collect
 * six values, cut them into halves with rowOf, and stop at the first failure, which readSosFile
 * turns into a UsageError. Sections read before a failure stay in the vector, so its contents
 * count only when the parse returned true.
 */
#include "tools/io/sos.h"

#include "tools/errors.h"
#include "tools/io/numbers.h"
#include "tools/io/vector_file.h"

namespace ombreluxa::cli {

namespace {

// The line break is left out on purpose: both parsers meet it themselves, one to count lines and
// the other to end a row.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; }

// Reads v[0] to v[2] unchecked. The callers make sure of exactly six values first, then pass
// data() and data() + 3, so each half gets its own complex flag.
Matrix rowOf(const Value* v)
{
    Matrix m;
    m.rows = 1;
    m.cols = 3;
    for (int k = 0; k < 3; ++k) {
        m.values.push_back(v[k].number);
        m.complex = m.complex || v[k].complex;
    }
    return m;
}

// numpy's printed matrix, `[[b0 b1 b2 a0 a1 a2]\n [...]]`, whose rows may wrap over lines:
// each inner pair of brackets is a section (a single `[b0 ... a2]` is one).
bool parseBracketed(std::string_view text, std::vector<SosSection>& sections, SosError& error)
{
    int64_t line = 1;
    std::size_t lineStart = 0;
    int depth = 0;
    bool nested = false;  // the rows have brackets of their own
    bool closed = false;
    int64_t rowLine = 0;
    std::vector<Value> values;
    // at is an offset into the whole text, and the column is taken from the start of the current
    // line: offset 14 on a line that starts at 10 is column 5. It returns false so that a caller
    // can fail and leave in one statement.
    const auto fail = [&](std::size_t at, std::string what) {
        error = {line, at - lineStart + 1, std::move(what)};
        return false;
    };
    const auto endRow = [&](std::size_t at) {
        if (values.size() != 6)
            return fail(at, std::to_string(values.size()) + " values where a section has 6: b0 b1 b2 a0 a1 a2");
        sections.push_back({rowOf(values.data()), rowOf(values.data() + 3), rowLine});
        values.clear();
        return true;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (c == '\n') {
            ++line;
            lineStart = ++pos;
            continue;
        }
        if (isSeparator(c)) {
            ++pos;
            continue;
        }
        // Blanks, commas and line breaks were skipped above, so they may follow the last bracket;
        // anything else may not.
        if (closed) return fail(pos, "expected the end of the file after the closing ']'");
        if (c == '[') {
            // Two levels are the deepest allowed, and a row that began with bare numbers cannot
            // open an inner one: `[1 [` stops at the second bracket.
            if (depth == 2 || (depth == 1 && !values.empty())) return fail(pos, "unexpected '['");
            if (++depth == 2) {
                nested = true;
                rowLine = line;
            }
            ++pos;
            continue;
        }
        if (c == ']') {
            if (depth == 0) return fail(pos, "unexpected ']'");
            // A row ends at an inner bracket, or at the outer one when there were no inner ones.
            // In `[[1 0 0 1 0 0]]` the first ']' stores the section, and the second only brings
            // depth to 0 and sets closed.
            if ((depth == 2 || !nested) && !endRow(pos)) return false;
            closed = --depth == 0;
            ++pos;
            continue;
        }
        if (depth == 0 || (depth == 1 && nested)) return fail(pos, "expected '['");
        // The section is placed at its first number, even when its bracket opened on an earlier
        // line.
        if (values.empty()) rowLine = line;
        std::size_t end = pos;
        while (end < text.size() && !isSeparator(text[end]) && text[end] != '\n' && text[end] != '[' && text[end] != ']')
            ++end;
        Value v;
        std::size_t at = 0;
        std::string what;
        if (!parseValue(text.substr(pos, end - pos), v, at, what)) return fail(pos + at, what);
        if (values.size() == 6) return fail(pos, "a section has 6 values: b0 b1 b2 a0 a1 a2");
        values.push_back(v);
        pos = end;
    }
    if (depth > 0) return fail(text.size(), "expected ']'");
    return true;
}

}  // namespace

bool parseSosText(std::string_view raw, std::vector<SosSection>& sections, SosError& error)
{
    sections.clear();
    const std::string plain = plainFileText(raw);
    std::string_view text = plain;
    // Comments and numpy's `array(` are blanks by now, so a header line above a printed matrix
    // does not hide its '['.
    if (const std::size_t first = text.find_first_not_of(" \t\r\n,"); first != std::string_view::npos && text[first] == '[')
        return parseBracketed(text, sections, error);
    int64_t lineNumber = 0;
    std::vector<Value> values;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        values.clear();
        std::size_t pos = 0;
        bool afterComma = false;
        while (true) {
            while (pos < line.size() && isSeparator(line[pos]) && line[pos] != ',') ++pos;
            if (pos >= line.size()) break;
            if (line[pos] == ',') {
                // A comma is optional between two values but needs one on each side: `1,,0` fails
                // at column 3 and `,1` at column 1.
                if (values.empty() || afterComma) {
                    error = {lineNumber, pos + 1, "expected a number"};
                    return false;
                }
                afterComma = true;
                ++pos;
                continue;
            }
            std::size_t end = pos;
            while (end < line.size() && !isSeparator(line[end])) ++end;
            Value v;
            std::size_t at = 0;
            std::string what;
            if (!parseValue(line.substr(pos, end - pos), v, at, what)) {
                error = {lineNumber, pos + at + 1, what};
                return false;
            }
            if (values.size() == 6) {
                error = {lineNumber, pos + 1, "a section has 6 values: b0 b1 b2 a0 a1 a2"};
                return false;
            }
            values.push_back(v);
            afterComma = false;
            pos = end;
        }
        if (values.empty()) {
            continue;
        }
        // A comma at the end of the row still waits for its value: `1,0,0,1,0,0,` has 12
        // characters and fails at column 13, just past them.
        if (afterComma) {
            error = {lineNumber, line.size() + 1, "expected a number"};
            return false;
        }
        if (values.size() != 6) {
            error = {lineNumber, 0,
                     std::to_string(values.size()) + " values where a section has 6: b0 b1 b2 a0 a1 a2"};
            return false;
        }
        sections.push_back({rowOf(values.data()), rowOf(values.data() + 3), lineNumber});
    }
    return true;
}

std::vector<SosSection> readSosFile(const std::string& path)
{
    const std::string text = readVectorFileText("--sos " + path, path);
    std::vector<SosSection> sections;
    SosError error;
    if (!parseSosText(text, sections, error)) {
        std::string where = "--sos " + path + ": line " + std::to_string(error.line);
        if (error.column > 0) where += ", column " + std::to_string(error.column);
        throw UsageError(where + ": " + error.what);
    }
    // A file of blank lines and comments parses without an error, so the lack of sections has to
    // be caught here.
    if (sections.empty()) throw UsageError("--sos " + path + ": no sections (one row b0 b1 b2 a0 a1 a2 each)");
    return sections;
}

}  // namespace ombreluxa::cli
