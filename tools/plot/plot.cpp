#include "tools/plot/plot.h"

#if !defined(_WIN32)
#  include <sys/wait.h>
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

void Envelope::add(int64_t t, double v)
{
    if (!std::isfinite(v)) return;  // gnuplot cannot place infinities and NaNs; they leave a gap
    if (buckets_.empty() || t / span_ != std::min(buckets_.back().tMin, buckets_.back().tMax) / span_) {
        buckets_.push_back({t, t, v, v});
        if (buckets_.size() > 2 * maxBuckets_) merge();
        return;
    }
    Bucket& b = buckets_.back();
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

PlotRecorder::PlotRecorder(int32_t channels, bool inputComplex, bool outputComplex)
    : channels_(channels),
      plotted_(std::min(channels, maxChannels)),
      inComplex_(inputComplex),
      outComplex_(outputComplex),
      in_(static_cast<std::size_t>(plotted_) * 2),
      out_(static_cast<std::size_t>(plotted_) * 2)
{
}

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

const Envelope& PlotRecorder::input(int32_t c, bool imag) const { return in_[static_cast<std::size_t>(c) * 2 + (imag ? 1 : 0)]; }
const Envelope& PlotRecorder::output(int32_t c, bool imag) const { return out_[static_cast<std::size_t>(c) * 2 + (imag ? 1 : 0)]; }

Response measuredResponse(std::string label, std::span<const double> h, bool complex, double samplePeriod,
                          std::size_t points)
{
    Response r;
    r.label = std::move(label);
    const std::size_t k = complex ? 2 : 1;
    const std::size_t length = h.size() / k;
    points = std::max<std::size_t>(points, 2);
    for (std::size_t i = 0; i < points; ++i) {
        // cycles per sample
        const double f = complex ? -0.5 + static_cast<double>(i) / static_cast<double>(points)
                                 : 0.5 * static_cast<double>(i) / static_cast<double>(points - 1);
        const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi * f);
        std::complex<double> rot(1.0, 0.0);
        std::complex<double> sum(0.0, 0.0);
        for (std::size_t n = 0; n < length; ++n) {
            const std::complex<double> x(h[n * k], complex ? h[n * k + 1] : 0.0);
            sum += x * rot;
            rot *= w;
        }
        const double magnitude = std::abs(sum);
        if (!std::isfinite(magnitude)) continue;  // an unstable filter's response has no spectrum
        r.frequency.push_back(f / samplePeriod);
        r.magnitudeDb.push_back(magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -400.0);
    }
    return r;
}

std::string gnuplotScript(const PlotRequest& request)
{
    const PlotRecorder& s = *request.signals;
    const int32_t panels = s.plottedChannels() + 1;
    const bool svg = lowerExtension(request.path) == ".svg";
    std::string script;
    script += svg ? "set terminal svg size 1000," : "set terminal pngcairo size 1000,";
    script += std::to_string(220 * panels + 60);
    script += " noenhanced\n";
    script += "set output " + gnuplotString(request.path) + "\n";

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
            appendBlock(script, name, points, request.samplePeriod);
            channelCurves[static_cast<std::size_t>(c)].push_back({name, title, colour});
        };
        const std::string id = std::to_string(c);
        addCurve(s.input(c, false), "$in" + id + "re", s.inputComplex() ? "input re" : "input", "#a0a0a0");
        if (s.inputComplex()) addCurve(s.input(c, true), "$in" + id + "im", "input im", "#d0b080");
        addCurve(s.output(c, false), "$out" + id + "re", s.outputComplex() ? "output re" : "output", "#1f5fbf");
        if (s.outputComplex()) addCurve(s.output(c, true), "$out" + id + "im", "output im", "#c03030");
    }
    std::vector<std::string> responseBlocks;
    for (std::size_t i = 0; i < request.responses.size(); ++i) {
        const Response& r = request.responses[i];
        if (r.frequency.empty()) continue;
        const std::string name = "$response" + std::to_string(i);
        script += name + " << EOD\n";
        for (std::size_t k = 0; k < r.frequency.size(); ++k) {
            appendDouble(script, r.frequency[k]);
            script += ' ';
            appendDouble(script, r.magnitudeDb[k]);
            script += '\n';
        }
        script += "EOD\n";
        responseBlocks.push_back("plot " + name + " using 1:2 with lines lw 2 title " + gnuplotString(r.label));
    }

    script += "set multiplot layout " + std::to_string(panels) + ",1 title " + gnuplotString(request.title) + "\n";
    script += "set grid\nset key outside right top\n";
    for (int32_t c = 0; c < s.plottedChannels(); ++c) {
        script += "set title " + gnuplotString("channel " + std::to_string(c)) + "\n";
        script += "set xlabel 'time'\nset ylabel 'value'\n";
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
    script += "set title 'magnitude response, measured on a unit impulse'\n";
    script += "set xlabel 'frequency (cycles per time unit)'\nset ylabel '|H| (dB)'\n";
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
    }
    if (responseBlocks.empty()) {
        script += "plot [0:1][-1:1] 1/0 title 'no finite response'\n";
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
    return ext == ".png" || ext == ".svg";
}

void drawPlot(const PlotRequest& request)
{
    const std::string script = gnuplotScript(request);
    std::error_code ignored;
    std::filesystem::remove(request.path, ignored);  // so that a stale file never passes for a new one
#if defined(_WIN32)
    // the command interpreter runs gnuplot; its exit status is gnuplot's, or 1 when not found
    std::FILE* pipe = _popen("gnuplot", "wb");
    if (pipe == nullptr) throw IoError("cannot run gnuplot");
    const bool written = std::fwrite(script.data(), 1, script.size(), pipe) == script.size();
    const int code = _pclose(pipe);
    if (code == -1) throw IoError("gnuplot did not finish drawing " + request.path);
#else
    // a gnuplot that stops reading early must fail the plot, not end this process
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    std::FILE* pipe = popen("gnuplot", "w");
    if (pipe == nullptr) {
        std::signal(SIGPIPE, previous);
        throw IoError("cannot run gnuplot");
    }
    const bool written = std::fwrite(script.data(), 1, script.size(), pipe) == script.size();
    const int status = pclose(pipe);
    std::signal(SIGPIPE, previous);
    if (status == -1 || !WIFEXITED(status)) throw IoError("gnuplot did not finish drawing " + request.path);
    const int code = WEXITSTATUS(status);
#endif
    if (code == 127) throw IoError("cannot run gnuplot; scripts/install-deps.sh installs it");
    if (code != 0 || !written) throw IoError("gnuplot failed to draw " + request.path);
    if (!std::filesystem::exists(request.path, ignored) || std::filesystem::file_size(request.path, ignored) == 0)
        throw IoError("gnuplot left no plot in " + request.path);
}

}  // namespace ombreluxa::cli
