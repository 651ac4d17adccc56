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
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/io/literal.h"

namespace ombreluxa::cli {

struct VectorTextError {
    int64_t line = 0;        // 1-based
    std::size_t column = 0;  // 1-based, in bytes, after a byte-order mark
    std::string what;
};

// Parses the contents of a vector file. On failure returns false and fills error.
bool parseVectorText(std::string_view text, Matrix& out, VectorTextError& error);

// The text of a vector or section file as its parsers read it: a leading UTF-8 byte-order
// mark dropped, comments (from # to the end of the line) blanked, and numpy's repr of an
// array, `array([...])`, read as the array it holds (blanks replace the `array(` and the
// closing `)`); every other character stays at its place, so that errors name its column.
std::string plainFileText(std::string_view raw);

// The whole of a small text file (at most 64 MiB) that an option names. Throws IoError
// starting with label ("--num @c.txt", "--sos sos.txt").
std::string readVectorFileText(std::string_view label, const std::string& path);

// The vector an option's value gives: `@FILE` read as above, anything else a vector literal.
// option names the value in messages ("--num", "--tune 2:NUM"). Throws UsageError for a
// malformed vector, IoError for a file that cannot be read.
Matrix vectorArgument(std::string_view option, std::string_view value);

}  // namespace ombreluxa::cli
