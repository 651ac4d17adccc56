// `@FILE` wherever the command line takes a vector (--num, --den, --ic, the values of --tune):
// the vector is read from FILE instead of typed.
//
// The file holds a vector literal as typed in the dialog (literal.h), numpy's printed array
// (`[1.2 3.4\n 5.6]`, whose line breaks read as spaces; its repr `array([...])` too), or plain
// numbers separated by commas, white space or line breaks, as numpy.savetxt writes a vector
// (one number a line) or a row. `#` starts a comment that runs to the end of the line (savetxt's header, the comment
// lines of --final-states) and a UTF-8 byte-order mark at the start is skipped. Since --ic
// reads the numbers in the order they stand, the file --final-states writes (one line per
// channel) is an --ic for the same filter and channels.
//
// Rows. A file laid out as a 2-D array, numpy.savetxt's lines or the printed array's inner
// brackets (`[[1 2]\n [3 4]]`), is a vector only when it is one row or one column: --num,
// --den and --tune refuse a file with more than one row of more than one value, naming its
// rows and columns, where joining its rows would give another filter without a word
// (numpy.savetxt('ba.txt', [b, a]), a sections file). A literal with ';' is the matrix it
// writes, as typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io/literal.h"

namespace ombreluxa::cli {

struct VectorTextError {
    int64_t line = 0;        // 1-based
    std::size_t column = 0;  // 1-based, in bytes, after a byte-order mark
    std::string what;
};

// Parses the contents of a vector file. On failure returns false and fills error.
bool parseVectorText(std::string_view text, Matrix& out, VectorTextError& error);

// One row of a file laid out as a 2-D array.
struct FileRow {
    int64_t line = 0;  // where the row starts, 1-based
    Matrix values;     // 1 x n
};

// The rows of a vector file's plain text (plainFileText) as numpy writes a 2-D array: each line
// that holds values, or each inner pair of brackets of `[[...] [...]]`, whatever lines it wraps
// over. Returns false for a text laid out otherwise (one literal, a literal with ';', a line
// that is no row of values on its own), which is read as one literal.
bool fileRows(std::string_view plain, std::vector<FileRow>& rows);

// How vectorArgument takes a file of several rows.
enum class FileLayout {
    vector,  // one row or one column; more rows of more than one value are refused
    rows,    // every row, one after another (numpy's printed 2-D array too), as --ic reads one
             // line per channel or section
};

// The text of a vector or section file as its parsers read it: a leading UTF-8 byte-order
// mark dropped, comments (from # to the end of the line) blanked, and numpy's repr of an
// array, `array([...])`, read as the array it holds (blanks replace the `array(` and the
// closing `)`); every other character stays at its place, so that errors name its column.
std::string plainFileText(std::string_view raw);

// The whole of a small text file (at most 64 MiB) that an option names. Throws IoError
// starting with label ("--num @c.txt", "--sos sos.txt").
std::string readVectorFileText(std::string_view label, const std::string& path);

// The vector in a file's text (read as readVectorFileText does); where names the file in
// messages ("--ic @st.csv"). Throws UsageError as vectorArgument does.
Matrix vectorFromFileText(const std::string& where, std::string_view text, FileLayout layout);

// The vector an option's value gives: `@FILE` read as above, anything else a vector literal.
// option names the value in messages ("--num", "--tune 2:NUM"). Throws UsageError for a
// malformed vector or a file of a layout refuses, IoError for a file that cannot be read.
Matrix vectorArgument(std::string_view option, std::string_view value, FileLayout layout = FileLayout::vector);

}  // namespace ombreluxa::cli
