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
#include "tools/sim/cascade.h"
#include "tools/sim/tune.h"
#include "tools/io/sos.h"
#include "tools/io/vector_file.h"

namespace ombreluxa::cli {

namespace {

// Reading the same file that is being written would lose it: the output is created after the
// first pass and before the second.
void refuseOverwritingInput(const std::string& input, const std::string& path, const char* option)
{
    if (input == "-" || path.empty() || path == "-") return;
    std::error_code ec;
    if (std::filesystem::equivalent(input, path, ec))
        throw UsageError(std::string(option) + " \"" + path + "\" is the input file; it would be overwritten");
}

// A CSV output starts with the input's header, if it has one; audio has no place for it.
std::unique_ptr<SignalSink> openSink(const std::string& path, int32_t channels, bool complex, int sampleRate,
                                     char delimiter, const std::string& header)
{
    if (path != "-" && isAudioPath(path)) {
        if (complex) throw IoError(path + ": the output is complex, and audio files hold only real signals");
        return std::make_unique<AudioSink>(path, channels, sampleRate);
    }
    auto sink = std::make_unique<CsvSink>(path, channels, complex, delimiter);
    if (!header.empty()) sink->writeText(header + "\n");
    return sink;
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

}  // namespace

int runFilter(const FilterOptions& o)
{
    std::vector<FilterSection> sections;
    if (!o.sos.empty()) {
        if (o.num || o.den)
            throw UsageError(std::string(o.num ? "--num" : "--den") +
                             " with --sos: the sections give the whole filter; use one or the other");
        if (!o.tunes.empty())
            throw UsageError("--tune with --sos: the sections of a cascade cannot be tuned; tune a single filter "
                             "(--num, --den), or run the cascade in parts with --final-states and --ic");
        const std::vector<SosSection> rows = readSosFile(o.sos);
        for (std::size_t k = 0; k < rows.size(); ++k)
            sections.push_back({rows[k].num, rows[k].den,
                                "--sos " + o.sos + " section " + std::to_string(k + 1) + " (line " +
                                    std::to_string(rows[k].line) + ")"});
    } else {
        if (!o.num) throw UsageError("--num is required (or --sos)");
        if (!o.den) throw UsageError("--den is required (or --sos)");
        sections.push_back({vectorArgument("--num", *o.num), vectorArgument("--den", *o.den), ""});
    }
    const Matrix ic = o.ic ? vectorArgument("--ic", *o.ic) : Matrix{};
    TuningPlan plan;
    for (const std::string& t : o.tunes) addTuning(plan, t);
    if (o.frame && *o.frame < 1) throw UsageError("--frame must be at least 1");
    if (o.sampleTime && !(std::isfinite(*o.sampleTime) && *o.sampleTime >= 0.0))
        throw UsageError("--sample-time must be a finite number, 0 or more (0 is continuous)");
    if (!o.plot.empty() && !isPlotPath(o.plot))
        throw UsageError("--plot \"" + o.plot + "\": the file must end in .png, .svg or .gp");
    const char delimiter = o.delimiter ? delimiterNamed(*o.delimiter) : ',';
    if (delimiter == '\0')
        throw UsageError("--delimiter \"" + *o.delimiter + "\": expected ',', ';', tab or space");
    if (o.plotAxis && *o.plotAxis != "linear" && *o.plotAxis != "log")
        throw UsageError("--plot-axis \"" + *o.plotAxis + "\": expected linear or log");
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
        source = std::make_unique<CsvSource>(o.input, delimiter);
    }
    const SignalInfo info = source->info();
    const double period = o.sampleTime ? *o.sampleTime : info.samplePeriod > 0.0 ? info.samplePeriod : 1.0;
    const bool rateKnown = (o.sampleTime.has_value() || info.samplePeriod > 0.0) && period > 0.0;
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
    Cascade sim(module, driving, sections, ic);
    sim.start();

    const bool outComplex = sim.outputComplex();
    const std::unique_ptr<SignalSink> sink = openSink(o.output, info.channels, outComplex, sampleRate, delimiter, info.header);
    const std::size_t n = static_cast<std::size_t>(frameLength);
    const FrameShape inShape{n, info.channels, info.complex};
    const FrameShape outShape{n, info.channels, outComplex};
    std::vector<double> rows(n * valuesPerRow(info));
    std::vector<double> frame(sim.inputSize());
    std::vector<double> outRows(sim.outputSize());
    std::optional<PlotRecorder> recorder;
    if (!o.plot.empty()) recorder.emplace(info.channels, info.complex, outComplex);
    ProgressBar bar(info.rows, ProgressBar::stderrIsTerminal() && !(o.output == "-" && ProgressBar::stdoutIsTerminal()));

    Matrix currentNum = sections.front().num;
    Matrix currentDen = sections.front().den;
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
            sim.tune(currentNum, currentDen);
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
    if (!o.finalStates.empty()) sim.writeFinalStates(o.finalStates, info.channels);
    sim.terminate();

    if (recorder) {
        PlotRequest request;
        request.path = o.plot;
        if (o.sos.empty()) request.title = wrapTitle("ombreluxa: NUM = " + *o.num) + "\n" + wrapTitle("DEN = " + *o.den);
        else request.title = wrapTitle("ombreluxa: a cascade of " + std::to_string(sections.size()) +
                                       " second-order sections from " + o.sos);
        request.samplePeriod = period;
        request.rateKnown = rateKnown;
        request.signals = &*recorder;
        request.channelNames = info.channelNames;
        std::vector<Matrix> nums;
        std::vector<Matrix> dens;
        for (const FilterSection& f : sections) {
            nums.push_back(f.num);
            dens.push_back(f.den);
        }
        const bool complex = anyComplex(nums, dens) || (lastTunedStep >= 0 && (currentNum.complex || currentDen.complex));
        request.axis = o.plotAxis ? (*o.plotAxis == "log" ? FrequencyAxis::log : FrequencyAxis::linear)
                       : rateKnown && !complex ? FrequencyAxis::log
                                               : FrequencyAxis::linear;
        const auto addResponses = [&](const std::string& label, std::span<const Matrix> b, std::span<const Matrix> a) {
            const bool twoSided = request.axis == FrequencyAxis::log && anyComplex(b, a);
            request.responses.push_back(exactResponse(twoSided ? label + ", f > 0" : label, b, a, request.axis));
            if (twoSided) request.responses.push_back(exactResponse(label + ", f < 0 (at |f|)", b, a, request.axis, true));
        };
        const std::string label = o.sos.empty() ? "NUM and DEN" : "the cascade";
        addResponses(lastTunedStep >= 0 ? label + " at the start" : label, nums, dens);
        if (lastTunedStep >= 0)
            addResponses("from step " + std::to_string(lastTunedStep) + " on", std::span<const Matrix>(&currentNum, 1),
                         std::span<const Matrix>(&currentDen, 1));
        drawPlot(request);
    }
    return exitOk;
}

}  // namespace ombreluxa::cli
