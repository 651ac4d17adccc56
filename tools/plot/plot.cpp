#include "tools/plot/plot.h"

#if defined(_WIN32)
#  include <process.h>
#else
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numbers>

#include "tools/errors.h"
#include "tools/io/numbers.h"

namespace ombreluxa::cli {

namespace {

// How far below its peak the magnitude response is drawn.
constexpr double responseRangeDb = 120.0;

// A gnuplot string expression: single-quoted, a quote inside written twice, and a line break
// joined in as a double-quoted "\n".
std::string gnuplotString(std::string_view text)
{
    // gnuplot reads no backslash escapes inside single quotes, so a line break has to leave them:
    // a, break, b becomes 'a' . "\n" . 'b'. A quote is doubled, so it's becomes 'it''s'.
    std::string q = "'";
    for (const char c : text) {
        if (c == '\'') q += "''";
        else if (c == '\n') q += "' . \"\\n\" . '";
        else if (c == '\r') q += ' ';
        else q += c;
    }
    q += '\'';
    return q;
}

// The dot is kept, so callers compare with ".svg". The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which bytes above 127 can be.
std::string lowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void appendBlock(std::string& script, const std::string& name, const std::vector<std::pair<int64_t, double>>& points,
                 double samplePeriod)
{
    script += name + " << EOD\n";
    for (const auto& [t, v] : points) {
        appendDouble(script, static_cast<double>(t) * samplePeriod);
        script += ' ';
        appendDouble(script, v);
        script += '\n';
    }
    script += "EOD\n";
}

}  // namespace

// Keeps the lowest and highest value of each stretch of span_ samples, with their times. Only the
// last bucket is compared, so times must arrive in rising order. The earlier of a bucket's two
// times tells which stretch it covers, as both lie in the same one.
void Envelope::add(int64_t t, double v)
{
    if (!std::isfinite(v)) return;  // gnuplot cannot place infinities and NaNs; they leave a gap
    if (buckets_.empty() || t / span_ != std::min(buckets_.back().tMin, buckets_.back().tMax) / span_) {
        buckets_.push_back({t, t, v, v});
        // With maxBuckets_ 4 and span_ 1, samples at 0 to 8 make nine buckets; merge() doubles the
        // span and leaves five: 0-1, 2-3, 4-5, 6-7 and 8.
        if (buckets_.size() > 2 * maxBuckets_) merge();
        return;
    }
    Bucket& b = buckets_.back();
    // Strict comparisons keep the first time of equal values, so a constant bucket keeps tMin ==
    // tMax and points() gives it a single point.
    if (v < b.vMin) {
        b.vMin = v;
        b.tMin = t;
    }
    if (v > b.vMax) {
        b.vMax = v;
        b.tMax = t;
    }
}

void Envelope::merge()
{
    // buckets are kept only where values arrived, so merge by time, not by position
    span_ *= 2;
    std::vector<Bucket> merged;
    merged.reserve(buckets_.size() / 2 + 1);
    for (const Bucket& b : buckets_) {
        // When the span goes from 1 to 2, samples at 2 and 3 join (index 1), while 1 and 2 stay
        // apart (indices 0 and 1) though they are neighbours in the list.
        const int64_t index = std::min(b.tMin, b.tMax) / span_;
        if (!merged.empty() && std::min(merged.back().tMin, merged.back().tMax) / span_ == index) {
            Bucket& m = merged.back();
            if (b.vMin < m.vMin) {
                m.vMin = b.vMin;
                m.tMin = b.tMin;
            }
            if (b.vMax > m.vMax) {
                m.vMax = b.vMax;
                m.tMax = b.tMax;
            }
        } else {
            merged.push_back(b);
        }
    }
    buckets_ = std::move(merged);
}

// Gives each bucket's two extremes in the order they happened, so that the drawn line never runs
// back in time. Equal times mean that all values of the bucket were the same, and one point is
// enough.
std::vector<std::pair<int64_t, double>> Envelope::points() const
{
    std::vector<std::pair<int64_t, double>> p;
    p.reserve(buckets_.size() * 2);
    for (const Bucket& b : buckets_) {
        if (b.tMin == b.tMax) {
            p.emplace_back(b.tMin, b.vMin);
        } else if (b.tMin < b.tMax) {
            p.emplace_back(b.tMin, b.vMin);
            p.emplace_back(b.tMax, b.vMax);
        } else {
            p.emplace_back(b.tMax, b.vMax);
            p.emplace_back(b.tMin, b.vMin);
        }
    }
    return p;
}

// Each drawn channel has two envelopes, real at 2c and imaginary at 2c + 1; for a real signal the
// second stays empty. Their number comes from plotted_, which must therefore be declared before
// in_ and out_ in the class.
PlotRecorder::PlotRecorder(int32_t channels, bool inputComplex, bool outputComplex)
    : channels_(channels),
      plotted_(std::min(channels, maxChannels)),
      inComplex_(inputComplex),
      outComplex_(outputComplex),
      in_(static_cast<std::size_t>(plotted_) * 2),
      out_(static_cast<std::size_t>(plotted_) * 2)
{
}

// t0 is the time of the block's first row. The row stride is the full channel count, even when
// fewer are drawn: with 10 channels of complex values, row 2, channel 3, imaginary part is at (2 *
// 10 + 3) * 2 + 1 = 47.
void PlotRecorder::add(int64_t t0, std::span<const double> in, std::span<const double> out, std::size_t rowCount)
{
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const std::size_t ki = inComplex_ ? 2 : 1;
    const std::size_t ko = outComplex_ ? 2 : 1;
    for (std::size_t r = 0; r < rowCount; ++r) {
        const int64_t t = t0 + static_cast<int64_t>(r);
        for (std::size_t c = 0; c < static_cast<std::size_t>(plotted_); ++c) {
            for (std::size_t p = 0; p < ki; ++p) in_[c * 2 + p].add(t, in[(r * channels + c) * ki + p]);
            for (std::size_t p = 0; p < ko; ++p) out_[c * 2 + p].add(t, out[(r * channels + c) * ko + p]);
        }
    }
}

// c must be a drawn channel, below plottedChannels(), since it is used as an index without a
// check.
const Envelope& PlotRecorder::input(int32_t c, bool imag) const { return in_[static_cast<std::size_t>(c) * 2 + (imag ? 1 : 0)]; }
const Envelope& PlotRecorder::output(int32_t c, bool imag) const { return out_[static_cast<std::size_t>(c) * 2 + (imag ? 1 : 0)]; }

namespace {

// sum_n c[n] e^{-j 2 pi f n}, with c[0] replaced by first; angles reduced to one turn before
// the cosine, so that n f far from 0 loses no precision.
std::complex<long double> polynomialAt(const Matrix& c, double f, bool replaceFirst, Complex first)
{
    constexpr long double twoPi = 6.283185307179586476925286766559L;
    long double re = 0.0L;
    long double im = 0.0L;
    for (std::size_t n = 0; n < c.values.size(); ++n) {
        const Complex v = n == 0 && replaceFirst ? first : c.values[n];
        const long double turns = static_cast<long double>(f) * static_cast<long double>(n);
        // Keeps the fraction of a turn only: f = 0.25 and n = 5 give 1.25 turns, so 0.25. floor
        // also brings negative frequencies into [0, 1): -0.25 becomes 0.75.
        const long double angle = twoPi * (turns - std::floor(turns));
        const long double cr = std::cos(angle);
        const long double si = -std::sin(angle);
        re += static_cast<long double>(v.real()) * cr - static_cast<long double>(v.imag()) * si;
        im += static_cast<long double>(v.real()) * si + static_cast<long double>(v.imag()) * cr;
    }
    return {re, im};
}

long double magnitude(std::complex<long double> z) { return std::hypot(z.real(), z.imag()); }

}  // namespace

// Adds the sections' gains in decibels, which avoids the overflow or underflow of a long product:
// two sections of gain 0.1 give -40 dB. No sections give 0 dB. The first denominator coefficient
// counts as 1 whatever the matrix holds.
double responseDb(std::span<const Matrix> nums, std::span<const Matrix> dens, double f)
{
    long double db = 0.0L;
    for (std::size_t k = 0; k < nums.size() && k < dens.size(); ++k) {
        const long double b = magnitude(polynomialAt(nums[k], f, false, {}));
        const long double a = magnitude(polynomialAt(dens[k], f, true, Complex(1.0, 0.0)));
        // A zero has no logarithm, so it is answered at once. The first section with one decides
        // the result, and within a section the denominator goes first.
        if (a == 0.0L) return std::numeric_limits<double>::infinity();
        if (b == 0.0L) return -std::numeric_limits<double>::infinity();
        db += 20.0L * (std::log10(b) - std::log10(a));
    }
    return static_cast<double>(db);
}

// One complex matrix is enough: the response is then no longer symmetric about 0, and
// exactResponse samples negative frequencies too on its linear axis.
bool anyComplex(std::span<const Matrix> nums, std::span<const Matrix> dens)
{
    for (const Matrix& m : nums)
        if (m.complex) return true;
    for (const Matrix& m : dens)
        if (m.complex) return true;
    return false;
}

// Samples the response at rising frequencies in cycles per sample. With 5 points, a real filter on
// a linear axis gets 0, 0.125, 0.25, 0.375 and 0.5; a complex one gets -0.5, -0.3, -0.1, 0.1 and
// 0.3, leaving out 0.5 because it is the same frequency as -0.5. A log axis runs in equal ratios
// from logAxisStart to 0.5.
Response exactResponse(std::string label, std::span<const Matrix> nums, std::span<const Matrix> dens,
                       FrequencyAxis axis, bool negative, std::size_t points)
{
    Response r;
    r.label = std::move(label);
    // Two points at least, because the step divides by points - 1.
    points = std::max<std::size_t>(points, 2);
    const bool complex = anyComplex(nums, dens);
    for (std::size_t i = 0; i < points; ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(points - 1);
        double f = 0.0;
        if (axis == FrequencyAxis::log) f = logAxisStart * std::pow(0.5 / logAxisStart, u);
        else if (complex) f = -0.5 + static_cast<double>(i) / static_cast<double>(points);
        else f = 0.5 * u;
        // pow may land a rounding error away from 0.5, so the last point is set exactly.
        if (axis == FrequencyAxis::log && i + 1 == points) f = 0.5;
        // With negative set, the response is taken at -f but recorded under f, since a log axis
        // has no place for negative values.
        const double db = responseDb(nums, dens, negative ? -f : f);
        if (db == std::numeric_limits<double>::infinity() || std::isnan(db)) continue;
        r.frequency.push_back(f);
        // A point with infinite gain was skipped above, while an exact zero is kept as a finite,
        // very low value, so that the curve still dips there.
        r.magnitudeDb.push_back(std::isinf(db) ? -400.0 : db);
    }
    return r;
}

// Fills lines greedily, counting bytes, and turns runs of spaces between words into one. At width
// 8, "low pass filter" breaks after "low pass", which is exactly 8 long. Line breaks already in
// the text are kept, and widths below 8 count as 8.
std::string wrapTitle(std::string_view text, std::size_t width)
{
    width = std::max<std::size_t>(width, 8);
    std::string out;
    std::size_t lineStart = 0;  // in out
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == '\n') {
            out += '\n';
            lineStart = out.size();
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        std::string_view word = text.substr(pos, end - pos);
        const bool atStart = out.size() == lineStart;
        if (!atStart && out.size() - lineStart + 1 + word.size() > width) {
            out += '\n';
            lineStart = out.size();
        } else if (!atStart) {
            out += ' ';
        }
        while (word.size() > width) {  // a word longer than a line is split where it must be
            if (out.size() > lineStart) {
                out += '\n';
                lineStart = out.size();
            }
            // A word of 20 bytes at width 8 becomes 8, 8 and 4. The strict test leaves a last
            // piece of exactly 8 to the code below, so no empty line follows it.
            out += word.substr(0, width);
            word.remove_prefix(width);
            out += '\n';
            lineStart = out.size();
        }
        out += word;
        pos = end;
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    return out;
}

std::string gnuplotScript(const PlotRequest& request)
{
    const PlotRecorder& s = *request.signals;
    const int32_t panels = s.plottedChannels() + 1;
    const std::string ext = lowerExtension(request.path);
    const double timeScale = request.rateKnown ? request.samplePeriod : 1.0;
    std::string script;
    if (ext == ".gp") {
        script += "# ombreluxa-sim --plot: draw with gnuplot -p " + request.path + "\n";
        script += "set termoption noenhanced\n";
    } else {
        script += ext == ".svg" ? "set terminal svg size 1000," : "set terminal pngcairo size 1000,";
        script += std::to_string(220 * panels + 60 + 16 * static_cast<int>(std::count(request.title.begin(),
                                                                                      request.title.end(), '\n')));
        script += " noenhanced\n";
        script += "set output " + gnuplotString(request.file.empty() ? request.path : request.file) + "\n";
    }

    // data first: curves of each channel, then the responses
    struct Curve {
        std::string block;
        std::string title;
        std::string colour;
    };
    std::vector<std::vector<Curve>> channelCurves(static_cast<std::size_t>(s.plottedChannels()));
    for (int32_t c = 0; c < s.plottedChannels(); ++c) {
        auto addCurve = [&](const Envelope& e, const std::string& name, const std::string& title, const char* colour) {
            const auto points = e.points();
            if (points.empty()) return;
            appendBlock(script, name, points, timeScale);
            channelCurves[static_cast<std::size_t>(c)].push_back({name, title, colour});
        };
        const std::string id = std::to_string(c);
        const std::string name = static_cast<std::size_t>(c) < request.channelNames.size() &&
                                         !request.channelNames[static_cast<std::size_t>(c)].empty()
                                     ? request.channelNames[static_cast<std::size_t>(c)] + " "
                                     : "";
        addCurve(s.input(c, false), "$in" + id + "re", name + (s.inputComplex() ? "input re" : "input"), "#a0a0a0");
        if (s.inputComplex()) addCurve(s.input(c, true), "$in" + id + "im", name + "input im", "#d0b080");
        addCurve(s.output(c, false), "$out" + id + "re", name + (s.outputComplex() ? "output re" : "output"),
                 "#1f5fbf");
        if (s.outputComplex()) addCurve(s.output(c, true), "$out" + id + "im", name + "output im", "#c03030");
    }
    std::vector<std::string> responseBlocks;
    for (std::size_t i = 0; i < request.responses.size(); ++i) {
        const Response& r = request.responses[i];
        if (r.frequency.empty()) continue;
        const std::string name = "$response" + std::to_string(i);
        script += name + " << EOD\n";
        for (std::size_t k = 0; k < r.frequency.size(); ++k) {
            appendDouble(script, request.rateKnown ? r.frequency[k] / request.samplePeriod : r.frequency[k]);
            script += ' ';
            appendDouble(script, r.magnitudeDb[k]);
            script += '\n';
        }
        script += "EOD\n";
        responseBlocks.push_back("plot " + name + " using 1:2 with lines lw 2 title " + gnuplotString(r.label));
    }

    std::string title = request.title;
    if (s.plottedChannels() < s.channels()) {
        const int32_t left = s.channels() - s.plottedChannels();
        title += "\nchannels " + std::to_string(s.plottedChannels()) + " to " + std::to_string(s.channels() - 1) +
                 " are filtered but not drawn (" + counted(left, "channel", "channels") +
                 " left out of " + std::to_string(s.channels()) + ")";
    }
    script += "set multiplot layout " + std::to_string(panels) + ",1 title " + gnuplotString(title) + "\n";
    // the same margins in every panel, so that their time axes line up whatever their keys hold
    script += "set grid\nset key outside right top\nset lmargin 12\nset rmargin at screen 0.72\n";
    for (int32_t c = 0; c < s.plottedChannels(); ++c) {
        std::string panel = "channel " + std::to_string(c);
        if (static_cast<std::size_t>(c) < request.channelNames.size() && !request.channelNames[static_cast<std::size_t>(c)].empty())
            panel += ": " + request.channelNames[static_cast<std::size_t>(c)];
        script += "set title " + gnuplotString(panel) + "\n";
        script += request.rateKnown ? "set xlabel 'time (s)'\n" : "set xlabel 'time (samples)'\n";
        script += "set ylabel 'value'\n";
        const auto& curves = channelCurves[static_cast<std::size_t>(c)];
        if (curves.empty()) {
            script += "plot [0:1][-1:1] 1/0 title 'no finite samples'\n";
            continue;
        }
        script += "plot ";
        for (std::size_t i = 0; i < curves.size(); ++i) {
            if (i > 0) script += ", ";
            script += curves[i].block + " using 1:2 with lines lc rgb '" + curves[i].colour + "' title " +
                      gnuplotString(curves[i].title);
        }
        script += "\n";
    }
    script += "set title 'magnitude response, computed from the coefficients'\n";
    script += request.rateKnown ? "set xlabel 'frequency (Hz)'\n" : "set xlabel 'frequency (cycles per sample)'\n";
    script += "set ylabel '|H| (dB)'\n";
    if (request.axis == FrequencyAxis::log) script += "set logscale x\n";
    double fLow = std::numeric_limits<double>::infinity();
    double fHigh = -std::numeric_limits<double>::infinity();
    for (const Response& r : request.responses)
        if (!r.frequency.empty()) {
            fLow = std::min(fLow, r.frequency.front());
            fHigh = std::max(fHigh, r.frequency.back());
        }
    if (fLow < fHigh) {
        const double scale = request.rateKnown ? 1.0 / request.samplePeriod : 1.0;
        script += "set xrange [";
        appendDouble(script, fLow * scale);
        script += ':';
        appendDouble(script, fHigh * scale);
        script += "]\n";
    }
    // the depths of a stopband's zeros would flatten the passband: show the top responseRangeDb
    double top = -std::numeric_limits<double>::infinity();
    double bottom = std::numeric_limits<double>::infinity();
    for (const Response& r : request.responses)
        for (const double db : r.magnitudeDb) {
            top = std::max(top, db);
            bottom = std::min(bottom, db);
        }
    if (std::isfinite(top) && bottom < top - responseRangeDb) {
        script += "set yrange [";
        appendDouble(script, std::floor(top - responseRangeDb));
        script += ":*]\n";
    } else if (std::isfinite(top) && top - bottom < 1e-6) {
        // a flat response (a gain, a delay) leaves gnuplot an empty range, which it warns of
        script += "set yrange [";
        appendDouble(script, std::floor(bottom) - 1.0);
        script += ':';
        appendDouble(script, std::ceil(top) + 1.0);
        script += "]\n";
    }
    if (responseBlocks.empty()) {
        script += "unset logscale x\nplot [0:1][-1:1] 1/0 title 'no finite response'\n";
    } else {
        // several responses share one plot command
        script += "plot ";
        for (std::size_t i = 0; i < responseBlocks.size(); ++i) {
            if (i > 0) script += ", ";
            script += responseBlocks[i].substr(5);
        }
        script += "\n";
    }
    script += "unset multiplot\nset output\n";
    return script;
}

bool isPlotPath(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    return ext == ".png" || ext == ".svg" || ext == ".gp";
}

namespace {

#if !defined(_WIN32)
// text as one word of a POSIX shell command line
std::string shellQuoted(const std::string& text)
{
    // Nothing but the quote itself is special inside a shell's single quotes. It is written by
    // closing, adding an escaped quote and opening again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (const char c : text) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}
#endif

long processNumber()
{
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// A file in the system's temporary folder for gnuplot's standard error, removed with it.
struct GnuplotLog {
    std::string path;

    GnuplotLog()
    {
        // The process number keeps runs apart that share the folder, and the counter keeps apart
        // several plots of one run.
        static int count = 0;
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        path = ((ec ? std::filesystem::path(".") : folder) /
                ("ombreluxa-gnuplot-" + std::to_string(processNumber()) + "-" + std::to_string(count++) + ".log"))
                   .string();
    }
    ~GnuplotLog()
    {
        // The non-throwing overload matters here: this destructor also runs while an IoError from
        // drawPlot is on its way out.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    GnuplotLog(const GnuplotLog&) = delete;
    GnuplotLog& operator=(const GnuplotLog&) = delete;

    // Each line gnuplot wrote, as "ombreluxa-sim: <where>: gnuplot: <line>".
    void relay(const std::string& where) const
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return;
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(begin, end - begin);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            // Skips empty lines and those that hold only the '^' with which gnuplot points into
            // the line before.
            if (line.find_first_not_of(" \t^") != std::string::npos)
                std::fprintf(stderr, "ombreluxa-sim: %s: gnuplot: %s\n", where.c_str(), line.c_str());
            begin = end + 1;
        }
    }
};

}  // namespace

// Builds the whole script before it touches a file or starts a process. Every failure it finds is
// thrown as an IoError that starts with the option and the path as the user gave it.
void drawPlot(const PlotRequest& request)
{
    const std::string script = gnuplotScript(request);
    const std::string& file = request.file.empty() ? request.path : request.file;
    const std::string where = "--plot " + request.path;
    if (lowerExtension(request.path) == ".gp") {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (f == nullptr) throw IoError(where + ": cannot create");
        // The result is kept rather than thrown at once, so that the file is closed in either
        // case. fclose is checked as well, because buffered data may fail to reach the disk only
        // then.
        const bool written = std::fwrite(script.data(), 1, script.size(), f) == script.size();
        if (std::fclose(f) != 0 || !written) throw IoError(where + ": cannot write");
        return;
    }
    std::error_code ignored;
    // a stale file must never pass for a new one (a temporary file starts empty)
    if (request.file.empty()) std::filesystem::remove(file, ignored);
    // gnuplot's own messages go to a log, then to standard error under this program's name
    const GnuplotLog log;
#if defined(_WIN32)
    // the command interpreter runs gnuplot; its exit status is gnuplot's, or 1 when not found
    std::FILE* pipe = _popen(("gnuplot >NUL 2>\"" + log.path + "\"").c_str(), "wb");
    if (pipe == nullptr) throw IoError(where + ": cannot run gnuplot");
    const bool written = std::fwrite(script.data(), 1, script.size(), pipe) == script.size();
    const int code = _pclose(pipe);
    log.relay(where);
    if (code == -1) throw IoError(where + ": gnuplot did not finish drawing");
#else
    // a gnuplot that stops reading early must fail the plot, not end this process
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    // exec puts gnuplot in the shell's place, so that pclose reports gnuplot's own status.
    std::FILE* pipe = popen(("exec gnuplot >/dev/null 2>" + shellQuoted(log.path)).c_str(), "w");
    if (pipe == nullptr) {
        std::signal(SIGPIPE, previous);
        throw IoError(where + ": cannot run gnuplot");
    }
    const bool written = std::fwrite(script.data(), 1, script.size(), pipe) == script.size();
    const int status = pclose(pipe);
    // Restored before any of the throws below, so that the caller gets its own SIGPIPE handling
    // back on each path.
    std::signal(SIGPIPE, previous);
    // pclose has waited for gnuplot to end, so the log is complete by now.
    log.relay(where);
    if (status == -1 || !WIFEXITED(status)) throw IoError(where + ": gnuplot did not finish drawing");
    const int code = WEXITSTATUS(status);
#endif
    // 127 is the status a POSIX shell gives when it cannot find the command.
    if (code == 127) throw IoError(where + ": cannot run gnuplot; scripts/install-deps.sh installs it");
    // A status of 0 is not enough: a script that was only partly taken may have left an unfinished
    // picture.
    if (code != 0 || !written) throw IoError(where + ": gnuplot failed to draw it");
    // When file is a temporary made beforehand, it exists whatever gnuplot did, so its size is
    // what shows that something was drawn.
    if (!std::filesystem::exists(file, ignored) || std::filesystem::file_size(file, ignored) == 0)
        throw IoError(where + ": gnuplot left no plot");
}

}  // namespace ombreluxa::cli
