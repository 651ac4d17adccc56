#include "tools/io/literal.h"

#include <limits>

namespace ombreluxa::cli {

namespace {

// '\r' is blank so that a "\r\n" line end acts exactly like "\n", whichever meaning the line break
// has in this literal.
bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r'; }

class LiteralParser {
public:
    // A line break separates rows only in a literal that separates rows with ';' too; in any
    // other it is a space, so that numpy's printed arrays, which wrap long rows, paste whole.
    LiteralParser(std::string_view text, LiteralError& error)
        : text_(text), error_(error), lineBreakEndsRow_(text.find(';') != std::string_view::npos)
    {
    }

    bool parse(Matrix& out)
    {
        // line breaks before the literal and after its ']' end no row: a file's last line end
        skipSpace();
        const bool bracketed = peek() == '[';
        if (bracketed) ++pos_;
        bool closed = false;
        bool separated = true;   // an element may start here
        bool afterComma = false;  // the last token was a comma
        while (true) {
            const bool hadBlank = skipBlanks();
            separated = separated || hadBlank;
            if (atEnd()) break;
            const char c = text_[pos_];
            if (c == ']') {
                if (!bracketed) return fail(pos_, "unexpected ']'");
                ++pos_;
                skipSpace();
                if (!atEnd()) return fail(pos_, "expected the end of the literal");
                closed = true;
                break;
            }
            if (isRowEnd(c)) {
                if (!endRow()) return false;
                ++pos_;
                separated = true;
                afterComma = false;
                continue;
            }
            if (c == ',') {
                if (row_.empty() || afterComma) return fail(pos_, "expected a number");
                ++pos_;
                separated = true;
                afterComma = true;
                continue;
            }
            if (c == '[') return fail(pos_, "unexpected '['");
            if (!separated) return fail(pos_, "expected ',', ';' or a space between elements");
            if (row_.empty()) rowStart_ = pos_;
            if (!element()) return false;
            separated = false;
            afterComma = false;
        }
        if (bracketed && !closed) return fail(pos_, "expected ']'");
        if (!endRow()) return false;

        out.rows = static_cast<int32_t>(rows_.size());
        out.cols = rows_.empty() ? 0 : static_cast<int32_t>(rows_.front().size());
        out.complex = complex_;
        out.values.assign(static_cast<std::size_t>(out.rows) * static_cast<std::size_t>(out.cols), Complex{});
        for (std::size_t r = 0; r < rows_.size(); ++r)
            for (std::size_t c = 0; c < rows_[r].size(); ++c) out.values[c * rows_.size() + r] = rows_[r][c];
        return true;
    }

private:
    bool isBlank(char c) const { return isBlankChar(c) || (c == '\n' && !lineBreakEndsRow_); }
    bool isRowEnd(char c) const { return c == ';' || (c == '\n' && lineBreakEndsRow_); }
    bool endsElement(char c) const { return isBlank(c) || isRowEnd(c) || c == ',' || c == ']'; }

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    bool skipBlanks()
    {
        const std::size_t start = pos_;
        while (!atEnd() && isBlank(text_[pos_])) ++pos_;
        return pos_ > start;
    }

    void skipSpace()
    {
        while (!atEnd() && (isBlankChar(text_[pos_]) || text_[pos_] == '\n')) ++pos_;
    }

    bool fail(std::size_t at, const char* what)
    {
        // Offsets are 0-based inside the parser, positions in messages 1-based.
        error_.position = at + 1;
        error_.what = what;
        return false;
    }

    // One element at pos_: a term, or a real term joined by a sign to an imaginary term.
    bool element()
    {
        Term first;
        if (!scanTerm(text_, pos_, first)) return fail(pos_, "expected a number");
        Complex value = first.imaginary ? Complex(0.0, first.value) : Complex(first.value, 0.0);
        bool isComplex = first.imaginary;

        // Looks ahead with q and leaves pos_ alone: in `1 -2i` the sign does not join, and the
        // main loop must still find the blank that separates the two elements.
        std::size_t q = pos_;
        while (q < text_.size() && isBlank(text_[q])) ++q;
        if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) {
            const bool blankBefore = q > pos_;
            const bool blankAfter = q + 1 < text_.size() && isBlank(text_[q + 1]);
            // `1 -2i` starts a new element; `1-2i`, `1 - 2i` and `1- 2i` join the two terms
            const bool joins = !blankBefore || blankAfter;
            if (joins) {
                // A sign that joins needs a real term on its left, so `2i+1` is refused, while `2i
                // -1` is two elements.
                if (first.imaginary) return fail(q, "expected the real part before the imaginary part");
                const bool minus = text_[q] == '-';
                pos_ = q + 1;
                skipBlanks();
                const std::size_t secondAt = pos_;
                Term second;
                // scanTerm accepts a sign of its own, so without this test `1--2i` would be read
                // as 1+2i.
                if (peek() == '+' || peek() == '-') return fail(pos_, "expected an imaginary part");
                if (!scanTerm(text_, pos_, second)) return fail(pos_, "expected an imaginary part");
                // In `1-2` the second term is real; the error points at its start, since pos_ is
                // already past it.
                if (!second.imaginary) return fail(secondAt, "expected an imaginary part");
                value = Complex(first.value, minus ? -second.value : second.value);
                isComplex = true;
            }
        }
        if (!atEnd() && !endsElement(text_[pos_]))
            return fail(pos_, "expected ',', ';' or a space between elements");
        // Keeps the column count within the int32_t that Matrix::cols holds.
        if (row_.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
            return fail(pos_, "too many elements");
        row_.push_back(value);
        complex_ = complex_ || isComplex;
        return true;
    }

    // Moves the pending row into rows_. A row of another length is reported at its first element:
    // `[1 2; 3]` fails at position 7, the 3.
    bool endRow()
    {
        if (row_.empty()) return true;  // `[1 2;]` and `[;]`: empty rows are dropped
        if (!rows_.empty() && row_.size() != rows_.front().size())
            return fail(rowStart_, "rows have different numbers of elements");
        rows_.push_back(std::move(row_));
        // A moved-from vector has unspecified contents, and an empty row_ is what marks the start
        // of a row.
        row_.clear();
        return true;
    }

    std::string_view text_;
    LiteralError& error_;
    bool lineBreakEndsRow_;
    std::size_t pos_ = 0;
    std::size_t rowStart_ = 0;
    std::vector<Complex> row_;
    std::vector<std::vector<Complex>> rows_;
    bool complex_ = false;
};

}  // namespace

bool parseVectorLiteral(std::string_view text, Matrix& out, LiteralError& error)
{
    LiteralParser parser(text, error);
    return parser.parse(out);
}

std::string literalErrorMessage(std::string_view option, std::string_view text, const LiteralError& error)
{
    std::string message(option);
    message += " \"";
    message += text;
    message += "\": malformed vector literal at position ";
    message += std::to_string(error.position);
    message += ": ";
    message += error.what;
    return message;
}

}  // namespace ombreluxa::cli
