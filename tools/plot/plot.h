// --plot: the input and output of each channel over time, and the magnitude response of the
// filter, drawn by gnuplot into a .png or .svg file.
//
// Memory stays bounded however long the signal: each curve keeps at most 2 * maxBuckets
// buckets of consecutive samples, and each bucket only its smallest and largest value (with
// their times). When the buckets fill up, neighbours merge and the bucket span doubles, so the
// plot shows the signal's envelope, and every sample when there are few of them. Channels
// beyond maxChannels are filtered but not plotted.
//
// The magnitude response is measured, not computed from the coefficients: the caller runs the
// module on a unit impulse and hands the impulse response here; its DFT gives |H|.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
    std::vector<double> frequency;  // in cycles per time unit of the sample period
    std::vector<double> magnitudeDb;
};

// |H| in dB at `points` frequencies from the impulse response h (pairs when complex): over
// [0, 1/(2T)] for a real h, whose response is symmetric, else over [-1/(2T), 1/(2T)).
Response measuredResponse(std::string label, std::span<const double> h, bool complex, double samplePeriod,
                          std::size_t points = 512);

struct PlotRequest {
    std::string path;        // .png or .svg
    std::string title;
    double samplePeriod = 1.0;
    const PlotRecorder* signals = nullptr;
    std::vector<Response> responses;
};

// The gnuplot script that draws request, data inline. Pure: tests read it.
std::string gnuplotScript(const PlotRequest& request);

// Runs gnuplot on the script. Throws IoError when gnuplot cannot be run, fails, or leaves no
// file behind.
void drawPlot(const PlotRequest& request);

// True when path ends in .png or .svg (case ignored).
bool isPlotPath(const std::string& path);

}  // namespace ombreluxa::cli
