#include "tools/sim/filter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "standin/host/simulation.h"
#include "tools/io/audio.h"
#include "tools/io/csv.h"
#include "tools/errors.h"
#include "tools/sim/frames.h"
#include "tools/io/literal.h"
#include "tools/plot/plot.h"
#include "tools/sim/progress.h"
#include "tools/sim/tune.h"

namespace ombreluxa::cli {

namespace {

// Length of the impulse that measures the magnitude response for --plot.
constexpr int32_t impulseLength = 4096;

Matrix literalOption(const char* option, const std::string& text)
{
    Matrix m;
    LiteralError error;
    if (!parseVectorLiteral(text, m, error)) throw UsageError(literalErrorMessage(option, text, error));
    return m;
}

host::MxArray toArray(const Matrix& m)
{
    if (m.complex) return host::makeComplex(m.rows, m.cols, m.values);
    std::vector<double> re(m.values.size());
    for (std::size_t i = 0; i < re.size(); ++i) re[i] = m.values[i].real();
    return host::makeReal(m.rows, m.cols, re);
}

// Reading the same file that is being written would lose it: the output is created after the
// first pass and before the second.
void refuseOverwritingInput(const std::string& input, const std::string& path, const char* option)
{
    if (input == "-" || path.empty() || path == "-") return;
    std::error_code ec;
    if (std::filesystem::equivalent(input, path, ec))
        throw UsageError(std::string(option) + " \"" + path + "\" is the input file; it would be overwritten");
}

std::unique_ptr<SignalSink> openSink(const std::string& path, int32_t channels, bool complex, int sampleRate)
{
    if (path != "-" && isAudioPath(path)) {
        if (complex) throw IoError(path + ": the output is complex, and audio files hold only real signals");
        return std::make_unique<AudioSink>(path, channels, sampleRate);
    }
    return std::make_unique<CsvSink>(path, channels, complex);
}

// Rows until maxRows or the end of the signal.
std::size_t readFull(SignalSource& source, std::size_t maxRows, std::vector<double>& rows)
{
    const std::size_t width = valuesPerRow(source.info());
    std::size_t got = 0;
    while (got < maxRows) {
        const std::size_t n = source.read(maxRows - got, std::span<double>(rows).subspan(got * width));
        if (n == 0) break;
        got += n;
    }
    return got;
}

void writeFinalStates(const std::string& path, const host::Simulation& sim, int32_t channels)
{
    const bool complex = sim.delayBufComplex();
    const int32_t width = sim.delayBufWidth();
    // one line per channel, its m + 1 slots; a width the channels do not divide goes on one line
    const int32_t perLine = channels > 0 && width % channels == 0 ? width / channels : width;
    const int32_t lines = perLine > 0 ? width / perLine : 0;
    CsvSink sink(path, perLine, complex);
    const std::span<const double> data = sim.delayBuf();
    if (lines > 0) sink.write(data, static_cast<std::size_t>(lines));
    sink.finish();
}

// One line of the plot's title, cut to what fits across it.
std::string titleLine(std::string text)
{
    constexpr std::size_t fits = 110;
    if (text.size() > fits) text = text.substr(0, fits - 3) + "...";
    return text;
}

Response impulseResponse(const host::Module& module, const Matrix& num, const Matrix& den, double samplePeriod,
                         std::string label)
{
    host::DrivingSignal driving;
    driving.dims = {impulseLength, 1};
    driving.frameBased = true;  // one channel, the whole impulse in one frame
    driving.complex = false;
    driving.period = samplePeriod * impulseLength;
    host::Simulation sim(module, driving, toArray(num), toArray(den), host::makeReal(0, 0, {}));
    sim.start();
    std::vector<double> impulse(static_cast<std::size_t>(impulseLength), 0.0);
    impulse[0] = 1.0;
    const std::span<const double> h = sim.step(impulse);
    const bool complex = sim.outputComplexity() == 1;
    std::vector<double> copy(h.begin(), h.end());
    sim.terminate();
    return measuredResponse(std::move(label), copy, complex, samplePeriod);
}

}  // namespace

int runFilter(const FilterOptions& o)
{
    if (!o.num) throw UsageError("--num is required");
    if (!o.den) throw UsageError("--den is required");
    const Matrix num = literalOption("--num", *o.num);
    const Matrix den = literalOption("--den", *o.den);
    const Matrix ic = o.ic ? literalOption("--ic", *o.ic) : Matrix{};
    TuningPlan plan;
    for (const std::string& t : o.tunes) addTuning(plan, t);
    if (o.frame && *o.frame < 1) throw UsageError("--frame must be at least 1");
    if (o.sampleTime && !(std::isfinite(*o.sampleTime) && *o.sampleTime >= 0.0))
        throw UsageError("--sample-time must be a finite number, 0 or more (0 is continuous)");
    if (!o.plot.empty() && !isPlotPath(o.plot)) throw UsageError("--plot \"" + o.plot + "\": the file must end in .png or .svg");
    refuseOverwritingInput(o.input, o.output, "-o");
    refuseOverwritingInput(o.input, o.finalStates, "--final-states");
    refuseOverwritingInput(o.input, o.plot, "--plot");

    // the signal: its channels, complexity and length are known before the first step
    std::unique_ptr<SignalSource> source;
    int sampleRate = 0;
    if (o.input != "-" && isAudioPath(o.input)) {
        auto audio = std::make_unique<AudioSource>(o.input);
        sampleRate = audio->sampleRate();
        source = std::move(audio);
    } else {
        source = std::make_unique<CsvSource>(o.input);
    }
    const SignalInfo info = source->info();
    const double period = o.sampleTime ? *o.sampleTime : info.samplePeriod > 0.0 ? info.samplePeriod : 1.0;
    if (sampleRate == 0) {
        const double rate = period > 0.0 ? std::round(1.0 / period) : 1.0;
        sampleRate = rate < 1.0 ? 1 : rate > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                                  : static_cast<int>(rate);
    }
    const bool frameBased = o.frame.has_value();
    const int64_t frameLength = frameBased ? *o.frame : 1;
    if (frameLength > std::numeric_limits<int32_t>::max() / info.channels)
        throw UsageError("--frame " + std::to_string(frameLength) + ": a frame of " + std::to_string(info.channels) +
                         " channels would exceed the host's 2147483647 elements");

    host::DrivingSignal driving;
    if (frameBased) driving.dims = {static_cast<int32_t>(frameLength), info.channels};
    else driving.dims = {info.channels};
    driving.frameBased = frameBased;
    driving.complex = info.complex;
    driving.period = frameBased ? period * static_cast<double>(frameLength) : period;
    if (std::isinf(driving.period)) throw UsageError("--sample-time times --frame is too large");

    const host::Module module;
    host::Simulation sim(module, driving, toArray(num), toArray(den), toArray(ic));
    sim.start();

    const bool outComplex = sim.outputComplexity() == 1;
    const std::unique_ptr<SignalSink> sink = openSink(o.output, info.channels, outComplex, sampleRate);
    const std::size_t n = static_cast<std::size_t>(frameLength);
    const FrameShape inShape{n, info.channels, info.complex};
    const FrameShape outShape{n, info.channels, outComplex};
    std::vector<double> rows(n * valuesPerRow(info));
    std::vector<double> frame(sim.inputSize());
    std::vector<double> outRows(sim.outputSize());
    std::optional<PlotRecorder> recorder;
    if (!o.plot.empty()) recorder.emplace(info.channels, info.complex, outComplex);
    ProgressBar bar(info.rows, ProgressBar::stderrIsTerminal() && !(o.output == "-" && ProgressBar::stdoutIsTerminal()));

    Matrix currentNum = num;
    Matrix currentDen = den;
    int64_t lastTunedStep = -1;
    auto nextTuning = plan.begin();
    int64_t step = 0;
    int64_t rowsDone = 0;
    std::size_t padded = 0;
    while (true) {
        const std::size_t got = readFull(*source, n, rows);
        if (got == 0) break;
        if (nextTuning != plan.end() && nextTuning->first == step) {
            if (nextTuning->second.num) currentNum = *nextTuning->second.num;
            if (nextTuning->second.den) currentDen = *nextTuning->second.den;
            sim.tune(toArray(currentNum), toArray(currentDen));
            lastTunedStep = step;
            ++nextTuning;
        }
        rowsToFrame(rows, got, inShape, frame);
        const std::span<const double> y = sim.step(frame);
        frameToRows(y, got, outShape, outRows);
        sink->write(outRows, got);
        if (recorder) recorder->add(rowsDone, rows, outRows, got);
        rowsDone += static_cast<int64_t>(got);
        ++step;
        bar.update(rowsDone);
        if (got < n) {
            padded = n - got;
            break;
        }
    }
    bar.finish();
    sink->finish();
    for (; nextTuning != plan.end(); ++nextTuning)
        std::fprintf(stderr, "ombreluxa-sim: warning: --tune at step %lld not applied: the signal has %lld steps\n",
                     static_cast<long long>(nextTuning->first), static_cast<long long>(step));
    if (padded > 0)
        std::fprintf(stderr,
                     "ombreluxa-sim: note: the last frame had %zu of %zu rows; %zu zero rows were filtered after it and "
                     "not written\n",
                     n - padded, n, padded);
    if (!o.finalStates.empty()) writeFinalStates(o.finalStates, sim, info.channels);
    sim.terminate();

    if (recorder) {
        PlotRequest request;
        request.path = o.plot;
        request.title = titleLine("ombreluxa: NUM = " + *o.num) + "\n" + titleLine("DEN = " + *o.den);
        request.samplePeriod = period;
        request.signals = &*recorder;
        request.responses.push_back(impulseResponse(
            module, num, den, period, lastTunedStep >= 0 ? "NUM and DEN at the start" : "NUM and DEN"));
        if (lastTunedStep >= 0)
            request.responses.push_back(impulseResponse(module, currentNum, currentDen, period,
                                                        "from step " + std::to_string(lastTunedStep) + " on"));
        drawPlot(request);
    }
    return exitOk;
}

}  // namespace ombreluxa::cli
