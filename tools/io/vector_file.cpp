/*
 * Reads vectors given on the command line, typed in place or kept in a file. For a value that
 * starts with '@', vectorArgument loads the file with readVectorFileText, and parseVectorText
 * cleans it through plainFileText before the literal parser sees it. The cleaning overwrites
 * characters with blanks and removes nothing but the byte-order mark, which lets parseVectorText
 * turn an offset back into a line and a column.
 */
#include "tools/io/vector_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/errors.h"

namespace ombreluxa::cli {

namespace {

constexpr std::size_t maxVectorFileBytes = std::size_t{64} << 20;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

std::string readVectorFileText(std::string_view label, const std::string& path)
{
    const std::string where = std::string(label) + ": ";
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) throw IoError(where + "cannot open: " + std::strerror(errno));
    std::string text;
    char buf[1 << 16];
    while (true) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        if (n == 0) break;
        text.append(buf, n);
        // Checked after each block, so an endless input stops at most one 64 KiB buffer past the
        // limit.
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

Matrix vectorArgument(std::string_view option, std::string_view value)
{
    Matrix m;
    if (!value.empty() && value.front() == '@') {
        const std::string path(value.substr(1));
        if (path.empty()) throw UsageError(std::string(option) + " @: expected a file name after '@'");
        const std::string text = readVectorFileText(std::string(option) + " @" + path, path);
        VectorTextError error;
        if (!parseVectorText(text, m, error))
            throw UsageError(std::string(option) + " @" + path + ": line " + std::to_string(error.line) + ", column " +
                             std::to_string(error.column) + ": malformed vector: " + error.what);
        return m;
    }
    LiteralError error;
    if (!parseVectorLiteral(value, m, error)) throw UsageError(literalErrorMessage(option, value, error));
    return m;
}

}  // namespace ombreluxa::cli
