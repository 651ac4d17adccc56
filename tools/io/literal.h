// Vector literals as a user types them in a block dialog: `[1 0.5]`, `1, -0.5`, `[1 1i]`,
// `[0.5+2i -1]`, `[]`, and rows separated by `;` (`[1 2; 3 4]` is 2 x 2).
//
// Grammar: optional brackets around rows; rows are separated by `;` (empty rows are dropped,
// as in the dialog); elements by commas or spaces. A line break is a space, unless the literal
// also holds a `;`, when it separates rows as `;` does: numpy prints a long vector as
// `[1.2 3.4\n 5.6]`, which pastes as the one row it is, and `[1 2;\n 3 4]` keeps its two rows. Each element is a value as numbers.h reads
// it. Spacing decides what a sign means, as in the dialog: `1 -2i` is two elements, while
// `1-2i`, `1 - 2i` and `1- 2i` are the one complex element 1-2i. Every row must have the same
// number of elements. The literal is complex when any element is written with an imaginary
// part (`[1 0i]` is complex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io/numbers.h"

namespace ombreluxa::cli {

// A rows x cols matrix in column order (element (r, c) at c * rows + r), as the host's arrays.
struct Matrix {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<Complex> values;
    bool complex = false;
};

struct LiteralError {
    std::size_t position = 0;  // 1-based character position in the literal
    std::string what;          // what was expected there
};

// Parses text into out. On failure returns false and fills error; out is then unspecified.
bool parseVectorLiteral(std::string_view text, Matrix& out, LiteralError& error);

// The usage message for a malformed literal given to option (e.g. "--num"):
// `--num "[1 2,,3]": malformed vector literal at position 6: expected a number`.
std::string literalErrorMessage(std::string_view option, std::string_view text, const LiteralError& error);

}  // namespace ombreluxa::cli
