#include "tools/io/csv.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/errors.h"

namespace ombreluxa::cli {

namespace {

constexpr std::size_t readChunk = std::size_t{64} << 10;
// Tested after text is appended, so the pending text can exceed this by the last row or piece of
// text.
constexpr std::size_t sinkFlushBytes = std::size_t{1} << 20;

// Counting '\r' as blank also trims one left at the end of a cell. Cells are cut at the delimiter
// before trimming, so an empty cell between two tabs is still seen.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads errno, so it has to be called straight after the failing call.
std::string systemError(const std::string& name, const char* doing)
{
    return name + ": " + doing + ": " + std::strerror(errno);
}

// A regular file can be rewound for the second pass; pipes, terminals and devices cannot.
bool isRegularFile(std::FILE* f)
{
    struct stat st{};
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

LineReader::LineReader(std::FILE* in, std::string name, std::FILE* copyTo)
    : in_(in), name_(std::move(name)), copyTo_(copyTo), buf_(readChunk)
{
}

bool LineReader::fill()
{
    if (begin_ > 0) {
        std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(begin_), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
                  buf_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    const std::size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, in_);
    if (n == 0) {
        if (std::ferror(in_)) throw IoError(systemError(name_, "cannot read"));
        eof_ = true;
        return false;
    }
    if (head_.size() < 16) head_.append(buf_.data() + end_, std::min(n, 16 - head_.size()));
    if (copyTo_ != nullptr && std::fwrite(buf_.data() + end_, 1, n, copyTo_) != n)
        throw IoError(systemError(name_, "cannot copy standard input to a temporary file"));
    end_ += n;
    return true;
}

// The view handed out points into the buffer and holds only until the next call.
bool LineReader::next(std::string_view& line)
{
    // Marks how far the search for a line end has come, so that a long line arriving in many reads
    // is not searched from its start each time.
    std::size_t scanned = begin_;
    while (true) {
        const char* start = buf_.data() + begin_;
        const void* nl = std::memchr(buf_.data() + scanned, '\n', end_ - scanned);
        std::size_t length = 0;
        if (nl != nullptr) {
            length = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        } else if (eof_) {
            if (begin_ == end_) return false;
            length = end_ - begin_;  // a last line without its line end
        } else {
            // Checked before reading more, which bounds how far the buffer can grow; the same test
            // further down catches a long line whose end is already in the buffer.
            if (end_ - begin_ > maxLineBytes)
                throw IoError(name_ + ":" + std::to_string(lineNumber_ + 1) + ": line longer than 64 MiB");
            // Kept as a length, because fill() may move the line's start. At the end of the input
            // fill() sets eof_, and the next turn returns what is left.
            const std::size_t pending = end_ - begin_;
            fill();
            scanned = begin_ + pending;
            continue;
        }
        if (length > maxLineBytes)
            throw IoError(name_ + ":" + std::to_string(lineNumber_ + 1) + ": line longer than 64 MiB");
        line = std::string_view(start, length);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A last line without a line end would put this one past end_. For a lone "7", 0 + 1 + 1
        // is 2 and is cut back to 1, so the next call finds begin_ equal to end_ and returns
        // false.
        begin_ = std::min(end_, begin_ + length + 1);
        ++lineNumber_;
        return true;
    }
}

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutComment(std::string_view line)
{
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) return line.substr(0, hash);
    return line;
}

// Calls cell(begin, end) for each cell of line, trimmed of blanks, until it returns false:
// split at every delimiter, or for ' ' at every run of blanks (no empty cells then). Returns
// false when a call did.
template <class Cell>
bool forEachCell(std::string_view line, char delimiter, Cell&& cell)
{
    // Runs of blanks count as one separator, and leading or trailing ones make no cell.
    if (delimiter == ' ') {
        std::size_t pos = 0;
        while (true) {
            while (pos < line.size() && isBlank(line[pos])) ++pos;
            if (pos >= line.size()) return true;
            std::size_t end = pos;
            while (end < line.size() && !isBlank(line[end])) ++end;
            if (!cell(pos, end)) return false;
            pos = end;
        }
    }
    std::size_t fieldStart = 0;
    // Each delimiter ends a cell, and one more follows the last: "1,2," gives (0,1), (2,3) and the
    // empty (4,4). Positions are offsets into line, from which callers work out column numbers.
    while (true) {
        const std::size_t cut = line.find(delimiter, fieldStart);
        const std::size_t fieldEnd = cut == std::string_view::npos ? line.size() : cut;
        std::size_t a = fieldStart;
        std::size_t b = fieldEnd;
        while (a < b && isBlank(line[a])) ++a;
        while (b > a && isBlank(line[b - 1])) --b;
        if (!cell(a, b)) return false;
        if (cut == std::string_view::npos) return true;
        fieldStart = cut + 1;
    }
}

// A number-like cell begins as a number does (`0.1O`, `2nd`): a typo in data, not a name.
bool beginsAsNumber(std::string_view cell)
{
    const std::size_t p = !cell.empty() && (cell[0] == '+' || cell[0] == '-') ? 1 : 0;
    const auto digit = [&](std::size_t i) { return i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; };
    return digit(p) || (p < cell.size() && cell[p] == '.' && digit(p + 1));
}

// A cell that reads as a value, bar the bare imaginary unit (`i`, `-J`): in a first line `I,Q`
// names the two parts of a complex signal.
bool isNumberCell(std::string_view cell)
{
    Value v;
    std::size_t at = 0;
    std::string what;
    if (!parseValue(cell, v, at, what)) return false;
    return cell.find_first_not_of("+-iIjJ \t") != std::string_view::npos;
}

// A header has written cells, none of them a number or begun as one: `1,,2` is a data line
// with a gap, `0.1O` a data line with a typo.
bool looksLikeHeader(std::string_view line, char delimiter)
{
    line = withoutComment(line);
    bool named = false;
    const bool clean = forEachCell(line, delimiter, [&](std::size_t a, std::size_t b) {
        const std::string_view cell = line.substr(a, b - a);
        if (cell.empty()) return true;
        named = true;
        return !isNumberCell(cell) && !beginsAsNumber(cell);
    });
    return clean && named;
}

// True when line has a written cell that is not a number.
bool hasTextCell(std::string_view line, char delimiter)
{
    line = withoutComment(line);
    return !forEachCell(line, delimiter, [&](std::size_t a, std::size_t b) {
        const std::string_view cell = line.substr(a, b - a);
        return cell.empty() || isNumberCell(cell);
    });
}

}  // namespace

bool parseCsvLine(std::string_view line, std::vector<Value>& values, CsvLineError& error, char delimiter)
{
    values.clear();
    line = withoutComment(line);
    if (std::all_of(line.begin(), line.end(), isBlank)) return true;
    std::size_t cell = 0;
    return forEachCell(line, delimiter, [&](std::size_t a, std::size_t b) {
        ++cell;
        Value v;
        std::size_t at = 0;
        std::string what;
        if (a == b || !parseValue(line.substr(a, b - a), v, at, what)) {
            error.cell = cell;
            error.text = std::string(line.substr(a, b - a));
            return false;
        }
        values.push_back(v);
        return true;
    });
}

std::string delimiterOptionName(char delimiter)
{
    switch (delimiter) {
    case '\t': return "tab";
    case ' ': return "space";
    default: return std::string("'") + delimiter + "'";
    }
}

std::string csvLineErrorMessage(std::string_view line, const CsvLineError& error, char delimiter, bool firstLine)
{
    std::string message = "cell " + std::to_string(error.cell);
    if (error.text.empty()) {
        message += " is empty, where a number belongs";
    } else {
        // the text as written, a tab shown as \t and other control characters as '?', long
        // text cut
        constexpr std::size_t longest = 40;
        std::string text;
        for (const char c : error.text.substr(0, longest)) {
            if (c == '\t') text += "\\t";
            else text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        }
        message += ", \"" + text + (error.text.size() > longest ? "...\"" : "\"") + ", is not a number";
    }
    std::vector<Value> values;
    CsvLineError other;
    for (const char d : {';', '\t', ' ', ','})
        if (d != delimiter && parseCsvLine(line, values, other, d) && values.size() > 1)
            return message + "; try --delimiter " + delimiterOptionName(d) + " (the line splits into " +
                   std::to_string(values.size()) + " numbers)";
    if (firstLine && hasTextCell(line, delimiter))
        message += " (a first line is a header only when none of its cells is or begins as a number)";
    return message;
}

std::vector<std::string> splitHeaderLine(std::string_view line, char delimiter)
{
    line = withoutComment(line);
    std::vector<std::string> names;
    forEachCell(line, delimiter, [&](std::size_t a, std::size_t b) {
        // The length test keeps a lone quote from serving as both ends; such a cell stays as it
        // is, while "" becomes an empty name.
        if (b - a >= 2 && line[a] == '"' && line[b - 1] == '"') {
            ++a;
            --b;
        }
        names.emplace_back(line.substr(a, b - a));
        return true;
    });
    return names;
}

// Returns '\0' for a name it does not know, which callers have to check for.
char delimiterNamed(std::string_view name)
{
    if (name == "," || name == "comma") return ',';
    if (name == ";" || name == "semicolon") return ';';
    if (name == "tab" || name == "\t") return '\t';
    if (name == "space" || name == " ") return ' ';
    return '\0';
}

CsvSource::CsvSource(const std::string& path, char delimiter)
    : name_(path == "-" ? "standard input" : path), delimiter_(delimiter)
{
    std::FILE* in = stdin;
    FilePtr opened;
    if (path != "-") {
        opened.reset(std::fopen(path.c_str(), "rb"));
        if (!opened) throw IoError(systemError(path, "cannot open"));
        in = opened.get();
    }
    // Redirected standard input may not be at the start of its file, so the position is remembered
    // instead of rewinding to 0.
    std::fpos_t start{};
    if (isRegularFile(in) && std::fgetpos(in, &start) == 0) {
        firstPass(in, nullptr);
        // Also clears the end-of-file state the first pass left on the stream.
        if (std::fsetpos(in, &start) != 0) throw IoError(systemError(name_, "cannot read again"));
        file_ = std::move(opened);
        // Nothing was opened for "-", so file_ stays empty and the reader uses stdin, which this
        // class then does not close.
        if (!file_) {
            // standard input redirected from a regular file: read it again where it is
            reader_ = std::make_unique<LineReader>(in, name_);
            return;
        }
    } else {
        FilePtr spool(std::tmpfile());
        if (!spool) throw IoError(systemError(name_, "cannot create a temporary file"));
        firstPass(in, spool.get());
        // The flush brings out write errors held back by buffering, and C requires a repositioning
        // between writing and reading the same stream.
        if (std::fflush(spool.get()) != 0 || std::fseek(spool.get(), 0, SEEK_SET) != 0)
            throw IoError(systemError(name_, "cannot write a temporary file"));
        file_ = std::move(spool);
    }
    reader_ = std::make_unique<LineReader>(file_.get(), name_);
}

namespace {

// How audio files start: a tag, then (after a 4-byte size) a second tag, or binary bytes (a NUL
// among the first 16), so that a CSV line starting `FORMAT,...` is no AIFF file.
struct AudioMagic {
    std::string_view start;
    std::string_view at8;  // the tag at byte 8; empty: a NUL byte follows instead
    const char* name;  // with its article, as the name is read aloud
    const char* type;
};
constexpr AudioMagic audioMagic[] = {
    {"RIFF", "WAVE", "a WAV", "wav"},     {"RIFX", "WAVE", "a WAV", "wav"},     {"RF64", "WAVE", "an RF64", "rf64"},
    {"FORM", "AIFF", "an AIFF", "aiff"},  {"FORM", "AIFC", "an AIFF", "aiff"},  {"fLaC", "", "a FLAC", "flac"},
    {"OggS", "", "an Ogg", "ogg"},        {".snd", "", "an AU", "au"},          {"caff", "", "a CAF", "caf"},
    {"riff", "", "a W64", "w64"},         {"ID3", "", "an MP3", "mp3"},
};

}  // namespace

// Throws on every call, so the code after a call to it runs only for good lines.
void CsvSource::lineError(int64_t line, const std::string& what) const
{
    throw IoError(name_ + ":" + std::to_string(line) + ": " + what);
}

void CsvSource::refuseAudio(const std::string& head) const
{
    for (const AudioMagic& m : audioMagic)
        if (head.compare(0, m.start.size(), m.start) == 0 &&
            (m.at8.empty() ? head.find('\0') != std::string::npos : head.compare(8, m.at8.size(), m.at8) == 0))
            throw IoError(name_ + ": not CSV: it starts as " + std::string(m.name) + " file does; " +
                          (name_ == "standard input" ? "read it as audio with --type " + std::string(m.type)
                                                     : "an audio file needs its extension, ." + std::string(m.type)));
}

void CsvSource::firstPass(std::FILE* in, std::FILE* copyTo)
{
    LineReader reader(in, name_, copyTo);
    std::string_view line;
    CsvLineError error;
    int64_t rows = 0;
    int64_t firstDataLine = 0;
    int32_t channels = -1;
    bool complex = false;
    while (reader.next(line)) {
        if (reader.lineNumber() == 1) refuseAudio(reader.head());
        if (reader.lineNumber() == 1 && line.substr(0, byteOrderMark.size()) == byteOrderMark)
            line.remove_prefix(byteOrderMark.size());
        if (!parseCsvLine(line, row_, error, delimiter_)) {
            if (channels < 0 && headerLine_ == 0 && looksLikeHeader(line, delimiter_)) {
                headerLine_ = reader.lineNumber();
                info_.headerLine = headerLine_;
                info_.header = std::string(line);
                info_.channelNames = splitHeaderLine(line, delimiter_);
                continue;
            }
            lineError(reader.lineNumber(), csvLineErrorMessage(line, error, delimiter_, channels < 0 && headerLine_ == 0));
        }
        if (row_.empty()) continue;
        if (channels < 0) {
            channels = static_cast<int32_t>(row_.size());
            firstDataLine = reader.lineNumber();
            if (headerLine_ > 0 && info_.channelNames.size() != row_.size())
                lineError(reader.lineNumber(), counted(static_cast<int64_t>(row_.size()), "value", "values") +
                                                   " where the header on line " + std::to_string(headerLine_) +
                                                   " names " + counted(static_cast<int64_t>(info_.channelNames.size()), "column", "columns"));
        } else if (row_.size() != static_cast<std::size_t>(channels)) {
            lineError(reader.lineNumber(), counted(static_cast<int64_t>(row_.size()), "value", "values") +
                                               " where line " + std::to_string(firstDataLine) + " has " +
                                               std::to_string(channels));
        }
        complex = complex || std::any_of(row_.begin(), row_.end(), [](const Value& v) { return v.complex; });
        ++rows;
    }
    // a signal without data rows is one silent channel with no sample times, or one channel
    // per name of its header
    info_.channels = channels >= 0 ? channels : info_.channelNames.empty() ? 1 : static_cast<int32_t>(info_.channelNames.size());
    info_.complex = complex;
    info_.rows = rows;
}

std::size_t CsvSource::read(std::size_t maxRows, std::span<double> out)
{
    const std::size_t width = valuesPerRow(info_);
    std::size_t n = 0;
    std::string_view line;
    CsvLineError error;
    while (n < maxRows && reader_->next(line)) {
        if (reader_->lineNumber() == headerLine_) continue;
        if (reader_->lineNumber() == 1 && line.substr(0, byteOrderMark.size()) == byteOrderMark)
            line.remove_prefix(byteOrderMark.size());
        if (!parseCsvLine(line, row_, error, delimiter_))
            lineError(reader_->lineNumber(), csvLineErrorMessage(line, error, delimiter_, false));
        if (row_.empty()) continue;
        if (row_.size() != static_cast<std::size_t>(info_.channels)) lineError(reader_->lineNumber(), "changed while being read");
        double* dst = out.data() + n * width;
        for (const Value& v : row_) {
            if (info_.complex) {
                *dst++ = v.number.real();
                *dst++ = v.number.imag();
            } else {
                if (v.complex) lineError(reader_->lineNumber(), "changed while being read");
                *dst++ = v.number.real();
            }
        }
        ++n;
    }
    return n;
}

void appendCsvRow(std::string& out, std::span<const double> row, int32_t channels, bool complex, char delimiter)
{
    for (int32_t c = 0; c < channels; ++c) {
        if (c > 0) out.push_back(delimiter);
        // Complex rows hold real and imaginary parts side by side, so channel 1 is at 2 and 3.
        if (complex)
            appendComplex(out, Complex(row[2 * static_cast<std::size_t>(c)], row[2 * static_cast<std::size_t>(c) + 1]));
        else
            appendDouble(out, row[static_cast<std::size_t>(c)]);
    }
    out.push_back('\n');
}

CsvSink::CsvSink(const std::string& path, int32_t channels, bool complex, char delimiter, const std::string& name)
    : name_(!name.empty() ? name : path == "-" ? "standard output" : path),
      out_(stdout),
      channels_(channels),
      complex_(complex),
      delimiter_(delimiter)
{
    if (path != "-") {
        owned_.reset(std::fopen(path.c_str(), "wb"));
        if (!owned_) throw IoError(systemError(name_, "cannot create"));
        out_ = owned_.get();
    }
}

// The body runs before owned_ closes its file, so out_ is still open here. After finish() nothing
// is pending and out_ is stdout.
CsvSink::~CsvSink()
{
    // rows written before a failure stay in the file; errors here have nowhere to go
    if (!pending_.empty()) std::fwrite(pending_.data(), 1, pending_.size(), out_);
    std::fflush(out_);
}

void CsvSink::flush()
{
    if (pending_.empty()) return;
    const std::size_t n = std::fwrite(pending_.data(), 1, pending_.size(), out_);
    const bool complete = n == pending_.size();
    // Cleared even after a failed write, or the destructor would write the same text again.
    pending_.clear();
    if (!complete) throw IoError(systemError(name_, "cannot write"));
}

void CsvSink::write(std::span<const double> rows, std::size_t rowCount)
{
    const std::size_t width = static_cast<std::size_t>(channels_) * (complex_ ? 2u : 1u);
    for (std::size_t r = 0; r < rowCount; ++r) {
        appendCsvRow(pending_, rows.subspan(r * width, width), channels_, complex_, delimiter_);
        if (pending_.size() >= sinkFlushBytes) flush();
    }
}

void CsvSink::writeText(std::string_view text)
{
    // Text and rows share one buffer and so come out in the order of the calls.
    pending_ += text;
    if (pending_.size() >= sinkFlushBytes) flush();
}

void CsvSink::finish()
{
    flush();
    // ferror also catches a failure from an earlier write. Standard output is flushed but not
    // closed, as it is not owned.
    if (std::fflush(out_) != 0 || std::ferror(out_)) throw IoError(systemError(name_, "cannot write"));
    if (owned_) {
        // Released first, so that the file is closed once even if fclose fails; out_ goes back to
        // stdout because the destructor still flushes it.
        std::FILE* f = owned_.release();
        out_ = stdout;
        if (std::fclose(f) != 0) throw IoError(systemError(name_, "cannot write"));
    }
}

}  // namespace ombreluxa::cli
