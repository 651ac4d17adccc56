// CSV signals: one line per sample time, one column per channel, separated by a delimiter:
// ',' (the default), ';', a tab, or ' ' (space: any run of spaces and tabs, as numpy.savetxt
// writes by default).
//
// A value is a real number or a complex `a+bi`, `a-bi` or `bi` (numbers.h); spaces around a
// value are ignored. `#` starts a comment that runs to the end of the line; lines that are
// blank once the comment is removed are skipped. Every data line must have as many values as
// the first one; a line with another count is an input error naming its line number. A UTF-8
// byte-order mark at the start of the file is skipped. A malformed line is an input error
// naming its line and its cell (the number of the cell from 1 and the text in it), and, when
// the line would split into numbers at another delimiter, that delimiter. A file that starts as
// an audio file does (`RIFF`, `fLaC`, ...) is refused at once, saying how to read it as audio.
//
// Header. The first line that is not blank or a comment is a header when none of its cells is
// a number or begins as one (a digit, or a sign or '.' and a digit): one name per channel
// (surrounding double quotes dropped), which the sink writes back as the output's first line
// and the plot shows in its legend. It must name as many columns as the data has. A first
// line mixing numbers and names, or with a typo in a number (`0.1O`), is a malformed line:
// no data row is taken for a header. The bare imaginary unit (`i`, `J`) counts as a name there,
// so that `I,Q` heads a complex signal.
//
// Complexity is a property of the whole signal: it is complex when any value is, wherever that
// value appears, because the host must settle the port's complexity before the first step.
// CsvSource therefore reads its input twice. The first pass checks every line and learns the
// channel count, the complexity and the number of rows, so a malformed line is reported before
// anything is filtered or written; the second pass streams the rows. Standard input cannot be
// read twice, so the first pass copies it into an unnamed temporary file that the second pass
// reads. Either way only one line is held in memory at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io/file_ptr.h"
#include "tools/io/numbers.h"
#include "tools/io/signal.h"

namespace ombreluxa::cli {

// Lines of a stream, without their line ends ("\n" or "\r\n"). Optionally copies every byte it
// reads into a second stream. A line longer than maxLineBytes is an IoError, so that no input
// can make the reader hold more than that.
class LineReader {
public:
    static constexpr std::size_t maxLineBytes = std::size_t{64} << 20;

    LineReader(std::FILE* in, std::string name, std::FILE* copyTo = nullptr);
    // The next line, valid until the following call; false at the end of the stream.
    bool next(std::string_view& line);
    int64_t lineNumber() const { return lineNumber_; }
    // The first bytes of the stream (up to 16), as read so far.
    const std::string& head() const { return head_; }

private:
    bool fill();

    std::FILE* in_;
    std::string name_;
    std::FILE* copyTo_;
    std::vector<char> buf_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    int64_t lineNumber_ = 0;
    std::string head_;
};

struct CsvLineError {
    std::size_t cell = 0;  // 1-based
    std::string text;      // the cell as written, trimmed; empty for an empty cell
};

// Parses one line into values. Returns false and sets error for a cell that is not a value. A
// blank or comment-only line parses to no values.
bool parseCsvLine(std::string_view line, std::vector<Value>& values, CsvLineError& error, char delimiter = ',');

// What is wrong with line, whose parse failed with error: `cell 2, "x", is not a number`, with
// `; try --delimiter space (the line splits into 3 numbers)` when another delimiter splits it
// into numbers. firstLine: the line was the candidate for a header, whose rule is recalled.
std::string csvLineErrorMessage(std::string_view line, const CsvLineError& error, char delimiter, bool firstLine);

// How --delimiter names a delimiter: "','", "';'", "tab", "space".
std::string delimiterOptionName(char delimiter);

// The cells of a header line, trimmed, surrounding double quotes dropped.
std::vector<std::string> splitHeaderLine(std::string_view line, char delimiter = ',');

// The delimiter an option names: "," ";" "tab" "space" (and "\t", " "). Returns '\0' for any
// other text.
char delimiterNamed(std::string_view name);

class CsvSource final : public SignalSource {
public:
    // path "-" is standard input. Runs the first pass; throws IoError.
    explicit CsvSource(const std::string& path, char delimiter = ',');

    const SignalInfo& info() const override { return info_; }
    std::size_t read(std::size_t maxRows, std::span<double> out) override;

private:
    void firstPass(std::FILE* in, std::FILE* copyTo);
    [[noreturn]] void lineError(int64_t line, const std::string& what) const;
    // Throws IoError when head, the first bytes, start as an audio file does.
    void refuseAudio(const std::string& head) const;

    std::string name_;
    char delimiter_;
    int64_t headerLine_ = 0;  // the header's line number, 0 when there is none
    FilePtr file_;   // the file itself, or the copy of standard input
    SignalInfo info_;
    std::unique_ptr<LineReader> reader_;
    std::vector<Value> row_;
};

// Formats one row of values as a CSV line (with its "\n"), appending to out.
void appendCsvRow(std::string& out, std::span<const double> row, int32_t channels, bool complex, char delimiter = ',');

class CsvSink final : public SignalSink {
public:
    // path "-" is standard output. name is how messages call the file (its target, when path
    // is a temporary file); empty: path. Throws IoError when the file cannot be created.
    CsvSink(const std::string& path, int32_t channels, bool complex, char delimiter = ',', const std::string& name = {});
    ~CsvSink() override;

    void write(std::span<const double> rows, std::size_t rowCount) override;
    // Writes text as it is (whole lines: a header, comments).
    void writeText(std::string_view text);
    void finish() override;

private:
    void flush();

    std::string name_;
    std::FILE* out_;
    FilePtr owned_;
    int32_t channels_;
    bool complex_;
    char delimiter_;
    std::string pending_;
};

}  // namespace ombreluxa::cli
