// --plot: the input and output of each channel over time, and the magnitude response of the
// filter, drawn by gnuplot into a .png or .svg file.
//
// Memory stays bounded however long the signal: each curve keeps at most 2 * maxBuckets
// buckets of consecutive samples, and each bucket only its smallest and largest value (with
// their times). When the buckets fill up, neighbours merge and the bucket span doubles, so the
// plot shows the signal's envelope, and every sample when there are few of them. Channels
// beyond maxChannels are filtered but not drawn, and the plot's title says how many.
//
// The magnitude response is computed exactly from the coefficients on the unit circle:
// |B(e^jw)| / |A(e^jw)| with the denominator's first coefficient taken as 1, as the filter
// takes it, and for a cascade the product of its sections' responses. Frequencies are in
// cycles per sample here; the plot shows hertz when the sample rate is known (an audio file,
// or --sample-time), with a logarithmic axis by default, and cycles per sample otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io/literal.h"

namespace ombreluxa::cli {

// Smallest and largest value of each bucket of one curve.
class Envelope {
public:
    explicit Envelope(std::size_t maxBuckets = 1024) : maxBuckets_(maxBuckets) {}
    void add(int64_t t, double v);
    // (t, v) points in time order: every sample while buckets hold one sample, else each
    // bucket's extremes.
    std::vector<std::pair<int64_t, double>> points() const;
    int64_t span() const { return span_; }

private:
    struct Bucket {
        int64_t tMin, tMax;
        double vMin, vMax;
    };
    void merge();

    std::size_t maxBuckets_;
    int64_t span_ = 1;  // samples per bucket
    std::vector<Bucket> buckets_;
};

class PlotRecorder {
public:
    static constexpr int32_t maxChannels = 8;

    PlotRecorder(int32_t channels, bool inputComplex, bool outputComplex);
    // Adds rowCount rows of input and output (row-major, pairs when complex) starting at row t0.
    void add(int64_t t0, std::span<const double> in, std::span<const double> out, std::size_t rowCount);

    int32_t channels() const { return channels_; }
    int32_t plottedChannels() const { return plotted_; }
    bool inputComplex() const { return inComplex_; }
    bool outputComplex() const { return outComplex_; }
    // Curves of channel c: input re, input im (if complex), output re, output im (if complex).
    const Envelope& input(int32_t c, bool imag) const;
    const Envelope& output(int32_t c, bool imag) const;

private:
    int32_t channels_;
    int32_t plotted_;
    bool inComplex_;
    bool outComplex_;
    std::vector<Envelope> in_;   // plotted_ * 2: re, im
    std::vector<Envelope> out_;
};

struct Response {
    std::string label;
    std::vector<double> frequency;  // in cycles per sample
    std::vector<double> magnitudeDb;
};

enum class FrequencyAxis { linear, log };

// The lowest frequency of a logarithmic axis, in cycles per sample: four decades below half
// the sample rate (2.205 Hz at 44.1 kHz).
inline constexpr double logAxisStart = 0.5e-4;

// 20 log10 |H(e^{j 2 pi f})| of the cascade of filters nums[k] / dens[k] at f cycles per
// sample: -inf at an exact zero, +inf on a pole. Each polynomial is summed in extended
// precision with its angles reduced exactly, so deep stopbands keep their true depth.
double responseDb(std::span<const Matrix> nums, std::span<const Matrix> dens, double f);

// responseDb at `points` frequencies. A linear axis spans [0, 0.5] for real coefficients,
// whose response is symmetric, and [-0.5, 0.5) for complex ones; a logarithmic axis spans
// [logAxisStart, 0.5], at -f instead when negative is set (the other half of a complex
// filter's response). Points on a pole are left out; an exact zero is drawn at -400 dB.
Response exactResponse(std::string label, std::span<const Matrix> nums, std::span<const Matrix> dens,
                       FrequencyAxis axis, bool negative = false, std::size_t points = 1024);

// True when any coefficient is complex, so that the response is not symmetric in f.
bool anyComplex(std::span<const Matrix> nums, std::span<const Matrix> dens);

// Breaks text into lines of at most width characters, at spaces where it can, so that a long
// coefficient list shows whole in the title.
std::string wrapTitle(std::string_view text, std::size_t width = 100);

struct PlotRequest {
    std::string path;  // .png or .svg draws; .gp writes the script to draw later
    std::string file;  // where the plot or script is written (a temporary file); empty: path
    std::string title;
    double samplePeriod = 1.0;
    bool rateKnown = false;  // hertz and seconds on the axes; cycles per sample and samples otherwise
    FrequencyAxis axis = FrequencyAxis::linear;
    const PlotRecorder* signals = nullptr;
    std::vector<std::string> channelNames;  // from the CSV header; empty when it has none
    std::vector<Response> responses;
};

// The gnuplot script that draws request, data inline. Pure: tests read it.
std::string gnuplotScript(const PlotRequest& request);

// Runs gnuplot on the script, its standard output sent nowhere (gnuplot writes a plot there
// when it cannot open its file), or for a .gp path writes the script, which then draws on
// gnuplot's own terminal (`gnuplot -p run.gp`). Writes to file (or path). Throws IoError,
// naming --plot and path, when gnuplot cannot be run, fails, or leaves no file behind.
void drawPlot(const PlotRequest& request);

// True when path ends in .png, .svg or .gp (case ignored).
bool isPlotPath(const std::string& path);

}  // namespace ombreluxa::cli
