// `--sos FILE`: a filter as a cascade of second-order sections, one section a row,
// b0 b1 b2 a0 a1 a2: the layout of a second-order-section matrix as numpy.savetxt writes it
// (white space by default, commas with delimiter=','). `#` starts a comment to the end of the
// line (savetxt's header), blank lines are skipped, a UTF-8 byte-order mark is skipped. numpy's
// printed matrix, `[[b0 b1 b2 a0 a1 a2]\n [...]]`, pastes too (its repr `array([[...]])` as
// well): each inner pair of brackets is a section, whatever lines it wraps over. Values
// are numbers as numbers.h reads them; a complex one (written without spaces, `0.5+2i`) makes
// its half of the row complex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io/literal.h"

namespace ombreluxa::cli {

struct SosSection {
    Matrix num;        // 1 x 3: b0 b1 b2
    Matrix den;        // 1 x 3: a0 a1 a2
    int64_t line = 0;  // where the row stands in the file
};

struct SosError {
    int64_t line = 0;        // 1-based
    std::size_t column = 0;  // 1-based; 0 when the whole line is at fault
    std::string what;
};

// Parses the contents of a section file. On failure returns false and fills error. A file
// without sections parses to none; the caller refuses it.
bool parseSosText(std::string_view text, std::vector<SosSection>& sections, SosError& error);

// Reads FILE for --sos. Throws UsageError for a malformed or empty file (naming its line and
// column), IoError when it cannot be read.
std::vector<SosSection> readSosFile(const std::string& path);

}  // namespace ombreluxa::cli
