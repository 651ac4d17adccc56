#include "tools/io/vector_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tools/errors.h"
#include "tools/io/file_ptr.h"

namespace ombreluxa::cli {

namespace {

constexpr std::size_t maxVectorFileBytes = std::size_t{64} << 20;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string readVectorFileText(std::string_view label, const std::string& path)
{
    const std::string where = std::string(label) + ": ";
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) throw IoError(where + "cannot open: " + std::strerror(errno));
    std::string text;
    char buf[1 << 16];
    while (true) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        if (n == 0) break;
        text.append(buf, n);
        if (text.size() > maxVectorFileBytes) throw IoError(where + "larger than 64 MiB, too large for this option");
    }
    if (std::ferror(f.get())) throw IoError(where + "cannot read: " + std::strerror(errno));
    return text;
}

namespace {

void blankNumpyRepr(std::string& text)
{
    constexpr std::string_view opening = "array(";
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    // Both ends must match, or the text is left as it is. In `array([1, 2])` six blanks replace
    // the opening and one the last ')', so the 1 is still at column 8.
    if (first == std::string::npos || text.compare(first, opening.size(), opening) != 0 || text[last] != ')') return;
    text.replace(first, opening.size(), opening.size(), ' ');
    text[last] = ' ';
}

}  // namespace

std::string plainFileText(std::string_view raw)
{
    if (raw.substr(0, byteOrderMark.size()) == byteOrderMark) raw.remove_prefix(byteOrderMark.size());
    std::string plain(raw);
    bool inComment = false;
    for (char& c : plain) {
        // The line break ends the comment before the blanking below, so it survives and line
        // numbers stay right.
        if (c == '\n') inComment = false;
        else if (c == '#') inComment = true;
        if (inComment) c = ' ';
    }
    blankNumpyRepr(plain);
    return plain;
}

bool parseVectorText(std::string_view text, Matrix& out, VectorTextError& error)
{
    const std::string plain = plainFileText(text);
    LiteralError literalError;
    if (parseVectorLiteral(plain, out, literalError)) return true;
    const std::size_t offset = literalError.position > 0 ? literalError.position - 1 : 0;
    error.line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset && i < plain.size(); ++i)
        if (plain[i] == '\n') {
            ++error.line;
            lineStart = i + 1;
        }
    error.column = offset - lineStart + 1;
    error.what = literalError.what;
    return false;
}

namespace {

bool isLayoutBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int64_t lineAt(std::string_view text, std::size_t offset)
{
    int64_t line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
    return line;
}

// `[[...] [...]]`, the inner brackets separated by blanks, line breaks or commas.
bool bracketedRows(std::string_view text, std::size_t open, std::vector<FileRow>& rows)
{
    std::size_t pos = open + 1;
    while (true) {
        while (pos < text.size() && (isLayoutBlank(text[pos]) || text[pos] == ',')) ++pos;
        if (pos >= text.size()) return false;
        if (text[pos] == ']') break;
        if (text[pos] != '[') return false;
        const std::size_t close = text.find_first_of("[]", pos + 1);
        if (close == std::string_view::npos || text[close] != ']') return false;
        FileRow row;
        row.line = lineAt(text, pos);
        LiteralError error;
        if (!parseVectorLiteral(text.substr(pos, close - pos + 1), row.values, error) || row.values.rows > 1) return false;
        rows.push_back(std::move(row));
        pos = close + 1;
    }
    for (++pos; pos < text.size(); ++pos)
        if (!isLayoutBlank(text[pos])) return false;
    return !rows.empty();
}

}  // namespace

bool fileRows(std::string_view plain, std::vector<FileRow>& rows)
{
    rows.clear();
    if (plain.find(';') != std::string_view::npos) return false;
    const std::size_t first = plain.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    if (plain[first] == '[') {
        const std::size_t second = plain.find_first_not_of(" \t\r\n", first + 1);
        return second != std::string_view::npos && plain[second] == '[' && bracketedRows(plain, first, rows);
    }
    int64_t line = 0;
    for (std::size_t start = 0; start <= plain.size();) {
        const std::size_t nl = std::min(plain.find('\n', start), plain.size());
        ++line;
        const std::string_view text = plain.substr(start, nl - start);
        start = nl + 1;
        if (text.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        FileRow row;
        row.line = line;
        LiteralError error;
        if (!parseVectorLiteral(text, row.values, error) || row.values.rows > 1) return false;
        if (row.values.cols > 0) rows.push_back(std::move(row));
    }
    return !rows.empty();
}

namespace {

// The message for a file of several rows of several values given where a vector belongs.
std::string notAVector(const std::string& where, const std::vector<FileRow>& rows)
{
    const auto wide = [](const FileRow& r) { return r.values.cols > 1; };
    const auto a = std::find_if(rows.begin(), rows.end(), wide);
    const auto b = std::find_if(a + 1, rows.end(), wide);
    const int32_t cols = a->values.cols;
    const bool even = std::all_of(rows.begin(), rows.end(), [&](const FileRow& r) { return r.values.cols == cols; });
    std::string shape;
    if (even)
        shape = std::to_string(rows.size()) + " rows x " + std::to_string(cols) + " columns";
    else
        shape = std::to_string(rows.size()) + " rows of different lengths (line " + std::to_string(a->line) + ": " +
                std::to_string(a->values.cols) + " values, line " + std::to_string(b->line) + ": " +
                std::to_string(b->values.cols) + ")";
    std::string message = where + ": " + shape + ", where a vector has one row or one column; ";
    if (even && cols == 6)
        return message + "second-order sections, one row b0 b1 b2 a0 a1 a2 each, go to --sos FILE";
    return message + "give each vector a file of its own, its values on one line, one a line, or inside [ ]";
}

}  // namespace

Matrix vectorFromFileText(const std::string& where, std::string_view text, FileLayout layout)
{
    Matrix m;
    std::vector<FileRow> rows;
    if (fileRows(plainFileText(text), rows)) {
        const auto wide = [](const FileRow& r) { return r.values.cols > 1; };
        if (layout == FileLayout::vector && std::count_if(rows.begin(), rows.end(), wide) > 1)
            throw UsageError(notAVector(where, rows));
        // one row or one column of numpy's printed 2-D array: the vector it holds; for rows,
        // every row in turn
        m.rows = 1;
        for (const FileRow& r : rows) {
            m.values.insert(m.values.end(), r.values.values.begin(), r.values.values.end());
            m.complex = m.complex || r.values.complex;
        }
        m.cols = static_cast<int32_t>(m.values.size());
        return m;
    }
    VectorTextError error;
    if (!parseVectorText(text, m, error))
        throw UsageError(where + ": line " + std::to_string(error.line) + ", column " + std::to_string(error.column) +
                         ": malformed vector: " + error.what);
    return m;
}

Matrix vectorArgument(std::string_view option, std::string_view value, FileLayout layout)
{
    if (!value.empty() && value.front() == '@') {
        const std::string path(value.substr(1));
        if (path.empty()) throw UsageError(std::string(option) + " @: expected a file name after '@'");
        const std::string where = std::string(option) + " @" + path;
        return vectorFromFileText(where, readVectorFileText(where, path), layout);
    }
    Matrix m;
    LiteralError error;
    if (!parseVectorLiteral(value, m, error)) {
        std::string message = literalErrorMessage(option, value, error);
        // a file's name without its '@' (--num b.txt)
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(std::string(value)), ec))
            message += "; to read the file " + std::string(value) + ", write @" + std::string(value);
        throw UsageError(message);
    }
    return m;
}

}  // namespace ombreluxa::cli
