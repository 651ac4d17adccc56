/*
 * Runs one filtering job from its options to its finished outputs. What can be checked without the
 * signal is checked first; then the input is opened, and its channels, complexity and rate shape
 * the signal that drives the cascade. A loop reads rows, applies any tuning that is due, steps the
 * cascade and passes the results to the output, the finiteness check and the plot recorder. Named
 * outputs are written to temporary files, which replace their targets only after the plot is
 * drawn. Notes and warnings about the run are printed last.
 */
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
#include "tools/io/numbers.h"
#include "tools/io/output_file.h"
#include "tools/io/sos.h"
#include "tools/io/vector_file.h"
#include "tools/validate/messages.h"

namespace ombreluxa::cli {

namespace {

// Where a refusal at start-up arose: the option whose value the block's message is about.
std::string startWhere(std::string_view message)
{
    namespace m = validation::message;
    struct Subject {
        std::string_view message;
        const char* option;
    };
    // The match is on the exact text of the block's message, so these entries have to stay
    // identical to what the block reports. A message not listed falls back to the general place
    // below.
    static constexpr Subject subjects[] = {
        {m::numNotVector, "--num"}, {m::numNotDouble, "--num"}, {m::denNotVector, "--den"},
        {m::denNotDouble, "--den"}, {m::denFirstZero, "--den"}, {m::icDims, "--ic"},
        {m::icComplex, "--ic"},     {m::icNotDouble, "--ic"},   {m::continuous, "--sample-time"},
    };
    for (const Subject& s : subjects)
        if (s.message == message) return s.option;
    return "the block, at start";
}

// Being noreturn, it lets the value-returning lambda in runFilter() end its catch clause with this
// call.
[[noreturn]] void refused(const std::string& where, const host::BlockError& e)
{
    throw BlockRefusal(where + ": " + e.what());
}

// The samples per second of an audio output: 1 / --sample-time when given, else the audio
// input's rate; a whole number, or a UsageError naming --sample-time.
int audioSampleRate(const FilterOptions& o, int inputRate)
{
    const std::string where = "-o " + o.output;
    if (!o.sampleTime) {
        // The rate stays 0 for CSV input, which therefore needs --sample-time to produce audio.
        if (inputRate > 0) return inputRate;
        throw UsageError(where + ": an audio file needs a whole number of samples per second, and the input has "
                                 "none; give its sample period with --sample-time (0.000125 for 8000 Hz)");
    }
    const double rate = 1.0 / *o.sampleTime;
    const double whole = std::round(rate);
    // The tolerance is relative, to absorb the rounding of a decimal period: 0.000125 gives 8000,
    // while 0.0003 gives 3333.33 and is refused. A sample time of 0 makes the rate infinite, which
    // fails the upper bound. The bound also keeps the cast to int below in range.
    if (!(whole >= 1.0 && whole <= std::numeric_limits<int32_t>::max() && std::fabs(rate - whole) <= 1e-9 * whole)) {
        std::string text;
        appendDouble(text, *o.sampleTime);
        throw UsageError(where + ": --sample-time " + text +
                         " gives no whole number of samples per second, which an audio file needs");
    }
    return static_cast<int>(whole);
}

// file: -o's temporary file, null for standard output. A CSV output starts with the input's
// header, if it has one; audio has no place for it.
std::unique_ptr<SignalSink> openSink(const OutputFile* file, int32_t channels, bool complex, const AudioFormat& format,
                                     int sampleRate, char delimiter, const std::string& header)
{
    // A format of 0 is the default that stays when the output is not audio, so such files take the
    // CSV path.
    if (file != nullptr && format.format != 0) {
        if (complex) throw IoError(file->where() + ": the output is complex, and audio files hold only real signals");
        // The sink writes to the temporary path but gets the option and target name for its
        // messages, so errors name the file the user asked for.
        return std::make_unique<AudioSink>(file->temporary(), file->where(), channels, sampleRate, format.format);
    }
    auto sink = file != nullptr ? std::make_unique<CsvSink>(file->temporary(), channels, complex, delimiter, file->where())
                                : std::make_unique<CsvSink>("-", channels, complex, delimiter);
    if (!header.empty()) sink->writeText(header + "\n");
    return sink;
}

// Outputs that became NaN or infinite in a channel whose input has been finite so far.
class NonFiniteCount {
public:
    explicit NonFiniteCount(int32_t channels) : inputSeen_(static_cast<std::size_t>(channels), 0) {}

    void add(int64_t firstRow, std::span<const double> in, bool inComplex, std::span<const double> out,
             bool outComplex, std::size_t rowCount)
    {
        const std::size_t channels = inputSeen_.size();
        const std::size_t ki = inComplex ? 2 : 1;
        const std::size_t ko = outComplex ? 2 : 1;
        for (std::size_t r = 0; r < rowCount; ++r)
            for (std::size_t c = 0; c < channels; ++c) {
                // Both indices count doubles in row-major order. With 3 channels and complex
                // values, row 2, channel 1 is at (2 * 3 + 1) * 2 = 14, its imaginary part at 15.
                const std::size_t i = (r * channels + c) * ki;
                const std::size_t j = (r * channels + c) * ko;
                // Checked before the output of the same row, so that a NaN coming in excuses the
                // NaN it causes at once. The flag is kept for the rest of the run, because a
                // recursive filter can carry the value on in its states long after the input is
                // finite again.
                if (!std::isfinite(in[i]) || (ki == 2 && !std::isfinite(in[i + 1]))) inputSeen_[c] = 1;
                if (std::isfinite(out[j]) && (ko == 1 || std::isfinite(out[j + 1]))) continue;
                if (inputSeen_[c] != 0) continue;
                // A complex output counts once, whichever of its parts is bad. Only the first hit
                // records its place, and rows are scanned in order, so it is the earliest row.
                if (count_++ == 0) {
                    firstRow_ = firstRow + static_cast<int64_t>(r);
                    firstChannel_ = static_cast<int32_t>(c);
                }
            }
    }

    void warn() const
    {
        if (count_ == 0) return;
        std::fprintf(stderr,
                     "ombreluxa-sim: warning: %lld %s NaN or infinite though the inputs are finite, the first at row "
                     "%lld, channel %d (from 0): an unstable filter, or an overflow\n",
                     static_cast<long long>(count_), count_ == 1 ? "output is" : "outputs are",
                     static_cast<long long>(firstRow_), firstChannel_);
    }

private:
    std::vector<unsigned char> inputSeen_;  // per channel: 1 once a non-finite input has arrived
    int64_t count_ = 0;
    int64_t firstRow_ = -1;
    int32_t firstChannel_ = -1;
};

void warnFullScale(const AudioSink& sink, const std::string& where)
{
    // The excess is complete only after the last write, so this is called at the end of the run.
    // The wording depends on whether the sink limited the samples or stored them as they were.
    const FullScaleExcess& e = sink.excess();
    if (e.count == 0) return;
    std::fprintf(stderr, "ombreluxa-sim: warning: %s: %s %lld %s beyond full scale, the first at row %lld, "
                         "channel %d (from 0)%s\n",
                 where.c_str(), sink.clips() ? "clipped" : "kept", static_cast<long long>(e.count),
                 e.count == 1 ? "sample" : "samples", static_cast<long long>(e.firstRow), e.firstChannel,
                 sink.clips() ? "" : "; players will clip them");
}

// Rows a sample-based run reads, checks and writes at a time.
constexpr std::size_t sampleBlockRows = 4096;

// Rows until maxRows or the end of the signal.
std::size_t readFull(SignalSource& source, std::size_t maxRows, std::vector<double>& rows)
{
    // A source may deliver fewer rows than asked for, so reads go on until the block is full. A
    // result below maxRows then means that the signal has ended, which the frame loop relies on to
    // recognise a partial last frame. rows must hold maxRows * width doubles.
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

// Takes the checks roughly from cheap to costly: option conflicts, then output files, then the
// signal, then the blocks. Errors leave as exceptions; the only normal return is exitOk after the
// outputs are committed.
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
    // Without --ic the matrix is empty and goes to each section as it is.
    const Matrix ic = o.ic ? vectorArgument("--ic", *o.ic) : Matrix{};
    TuningPlan plan;
    for (const std::string& t : o.tunes) addTuning(plan, t);
    if (o.frame && *o.frame < 1) throw UsageError("--frame must be at least 1");
    // The condition is phrased positively and negated so that NaN is refused along with infinite
    // and negative values.
    if (o.sampleTime && !(std::isfinite(*o.sampleTime) && *o.sampleTime >= 0.0))
        throw UsageError("--sample-time must be a finite number, 0 or more (0 is continuous)");
    if (!o.plot.empty() && !isPlotPath(o.plot))
        throw UsageError("--plot \"" + o.plot + "\": the file must end in .png, .svg or .gp");
    const char delimiter = o.delimiter ? delimiterNamed(*o.delimiter) : ',';
    // A NUL marks a name that was not recognised. The default is a comma, so the option is set
    // whenever it is dereferenced here.
    if (delimiter == '\0')
        throw UsageError("--delimiter \"" + *o.delimiter + "\": expected ',', ';', tab or space");
    if (o.plotAxis && *o.plotAxis != "linear" && *o.plotAxis != "log")
        throw UsageError("--plot-axis \"" + *o.plotAxis + "\": expected linear or log");
    const bool audioOut = o.output != "-" && isAudioPath(o.output);
    const bool audioIn = o.input != "-" && isAudioPath(o.input);
    if (!audioSupported() && (audioIn || audioOut))
        throw IoError((audioIn ? o.input : "-o " + o.output) +
                      ": this build of ombreluxa-sim has no audio support (built without libsndfile)");
    if (o.encoding && !audioOut)
        throw UsageError("--encoding " + *o.encoding + ": the output is not an audio file" +
                         (o.output == "-" ? " (-o names none)" : " (-o " + o.output + ")"));

    if (o.finalStates == "-" && o.output == "-")
        throw UsageError("--final-states -: standard output already carries the signal; name a file, or -o");
    // every output another file than the input and each other, and creatable, before anything runs
    const NamedPath paths[] = {{"INPUT", o.input}, {"-o", o.output}, {"--final-states", o.finalStates}, {"--plot", o.plot}};
    // Comes before any output is opened, so that no two options end up writing one file and the
    // input is not overwritten.
    refuseSamePaths(paths);
    std::optional<OutputFile> outFile;
    std::optional<OutputFile> statesFile;
    std::optional<OutputFile> plotFile;
    if (o.output != "-") outFile.emplace("-o", o.output);
    if (!o.finalStates.empty() && o.finalStates != "-") statesFile.emplace("--final-states", o.finalStates);
    if (!o.plot.empty()) plotFile.emplace("--plot", o.plot);

    // the signal: its channels, complexity and length are known before the first step
    std::unique_ptr<SignalSource> source;
    int inputRate = 0;
    int inputFormat = 0;
    if (audioIn) {
        auto audio = std::make_unique<AudioSource>(o.input);
        inputRate = audio->sampleRate();
        inputFormat = audio->format();
        source = std::move(audio);
    } else {
        source = std::make_unique<CsvSource>(o.input, delimiter);
    }
    const SignalInfo info = source->info();
    // An explicit sample time wins over the input's own period, and 1.0 stands in when neither
    // exists. An explicit 0 is kept as the period but leaves rateKnown false, so the plot is
    // labelled in samples.
    const double period = o.sampleTime ? *o.sampleTime : info.samplePeriod > 0.0 ? info.samplePeriod : 1.0;
    const bool rateKnown = (o.sampleTime.has_value() || info.samplePeriod > 0.0) && period > 0.0;
    const bool frameBased = o.frame.has_value();
    const int64_t frameLength = frameBased ? *o.frame : 1;
    // A negative row count means that the length is not known in advance, and then the comparison
    // is skipped.
    if (frameBased && info.rows >= 0 && frameLength > info.rows)
        throw UsageError("--frame " + std::to_string(frameLength) + ": longer than the input, which has " +
                         std::to_string(info.rows) + (info.rows == 1 ? " row" : " rows"));
    // Dividing the limit avoids overflow in frameLength * channels. With 8 channels the longest
    // frame is 268435455 rows. The cast of the frame length to int32_t below depends on this
    // check.
    if (frameLength > std::numeric_limits<int32_t>::max() / info.channels)
        throw UsageError("--frame " + std::to_string(frameLength) + ": a frame of " + std::to_string(info.channels) +
                         " channels would exceed the host's 2147483647 elements");
    int sampleRate = 0;
    AudioFormat audioFormat;
    // Collected during the run and printed at its end, so they do not break into the progress bar.
    std::vector<std::string> notes;
    if (audioOut) {
        sampleRate = audioSampleRate(o, inputRate);
        audioFormat = chooseAudioFormat(o.output, inputFormat, o.input, o.encoding, info.channels, sampleRate);
        if (!audioFormat.note.empty()) notes.push_back(audioFormat.note);
        if (!info.header.empty())
            notes.push_back("note: -o " + o.output + ": the input's header (" + info.header +
                            ") is not written: an audio file has no place for it");
    }

    host::DrivingSignal driving;
    if (frameBased) driving.dims = {static_cast<int32_t>(frameLength), info.channels};
    else driving.dims = {info.channels};
    driving.frameBased = frameBased;
    driving.complex = info.complex;
    // The block is driven once per frame: rows 0.001 s apart in frames of 256 give a period of
    // 0.256 s. The product can overflow although both factors are finite, hence the next check.
    driving.period = frameBased ? period * static_cast<double>(frameLength) : period;
    if (std::isinf(driving.period)) throw UsageError("--sample-time times --frame is too large");

    const host::Module module;
    // a single filter's refusals name the option they concern; a cascade's name its section
    // where: a function that names the place, called only when the block refuses
    const auto guarded = [&](auto&& where, auto&& f) {
        try {
            return f();
        } catch (const host::BlockError& e) {
            refused(where(), e);
        }
    };
    std::optional<Cascade> cascade;
    try {
        // Construction already sets the sections up, so it shares one try block with start():
        // either may raise a refusal that startWhere() has to place.
        cascade.emplace(module, driving, sections, ic);
        cascade->start();
    } catch (const host::BlockError& e) {
        refused(startWhere(e.what()), e);
    }
    Cascade& sim = *cascade;

    const bool outComplex = sim.outputComplex();
    const std::unique_ptr<SignalSink> sink =
        openSink(outFile ? &*outFile : nullptr, info.channels, outComplex, audioFormat, sampleRate, delimiter, info.header);
    const std::size_t n = static_cast<std::size_t>(frameLength);
    const FrameShape inShape{n, info.channels, info.complex};
    const FrameShape outShape{n, info.channels, outComplex};
    const std::size_t inWidth = valuesPerRow(info);
    // Doubles per output row, taken from the cascade because complex coefficients can widen a real
    // input: 2 channels give 2 doubles when real and 4 when complex.
    const std::size_t outWidth = sim.outputSize() / n;
    // a sample-based signal is read, written and checked a block of rows at a time, and stepped
    // row by row within it; a frame-based one a frame at a time
    const std::size_t rowsPerRead = n == 1 ? sampleBlockRows : n;
    std::vector<double> rows(rowsPerRead * inWidth);
    // Used only for frames of several rows; single rows are passed straight out of the row buffer.
    std::vector<double> frame(n == 1 ? 0 : sim.inputSize());
    std::vector<double> outRows(rowsPerRead * outWidth);
    std::optional<PlotRecorder> recorder;
    if (!o.plot.empty()) recorder.emplace(info.channels, info.complex, outComplex);
    NonFiniteCount nonFinite(info.channels);
    // The bar is hidden when the signal itself is going to the terminal, since the two would mix
    // on screen.
    ProgressBar bar(info.rows, ProgressBar::stderrIsTerminal() && !(o.output == "-" && ProgressBar::stdoutIsTerminal()));

    // The coefficients now in force. A tuning may give only one of the two, and the other keeps
    // its latest value, because tune() needs both.
    Matrix currentNum = sections.front().num;
    Matrix currentDen = sections.front().den;
    int64_t lastTunedStep = -1;
    auto nextTuning = plan.begin();
    int64_t step = 0;
    int64_t rowsDone = 0;
    std::size_t padded = 0;
    const auto stepName = [&] { return "step " + std::to_string(step); };
    const auto tuneDue = [&] {
        // Only the next entry is compared, so the plan has to be in ascending step order and this
        // has to run once before every step.
        if (nextTuning == plan.end() || nextTuning->first != step) return;
        if (nextTuning->second.num) currentNum = *nextTuning->second.num;
        if (nextTuning->second.den) currentDen = *nextTuning->second.den;
        // Runs ahead of the step with the same number, so that step already uses the new
        // coefficients. If the block refuses, lastTunedStep keeps the previous value.
        guarded([&] { return "--tune at step " + std::to_string(step); }, [&] { sim.tune(currentNum, currentDen); });
        lastTunedStep = step;
        ++nextTuning;
    };
    while (true) {
        const std::size_t got = readFull(*source, rowsPerRead, rows);
        if (got == 0) break;
        // Also taken for --frame 1, where a frame and a row have the same layout and no reordering
        // is needed.
        if (n == 1) {
            // one row is its own frame: rows and frames differ only in the order of many rows
            std::size_t done = 0;
            try {
                // Both counters advance only after the row's output is copied. If the row at done
                // = 3 is refused, the handler below writes rows 0 to 2 and step still names the
                // failing one.
                for (; done < got; ++done, ++step) {
                    tuneDue();
                    const std::span<const double> y = guarded(
                        stepName, [&] { return sim.step(std::span<const double>(rows).subspan(done * inWidth, inWidth)); });
                    std::copy(y.begin(), y.end(), outRows.begin() + static_cast<std::ptrdiff_t>(done * outWidth));
                }
            } catch (...) {
                // standard output has every row before the refusal
                sink->write(outRows, done);
                throw;
            }
        } else {
            // Steps count frames here: with frames of 256 rows a tuning at step 2 takes effect
            // from row 512.
            tuneDue();
            rowsToFrame(rows, got, inShape, frame);
            frameToRows(guarded(stepName, [&] { return sim.step(frame); }), got, outShape, outRows);
            ++step;
        }
        sink->write(outRows, got);
        // This and the recorder need the number of the block's first row, so rowsDone is advanced
        // after them.
        nonFinite.add(rowsDone, rows, info.complex, outRows, outComplex, got);
        if (recorder) recorder->add(rowsDone, rows, outRows, got);
        rowsDone += static_cast<int64_t>(got);
        bar.update(rowsDone);
        // A short frame can only be the last one. For 1000 rows in frames of 256 the fourth holds
        // 232, so padded becomes 24. In the single-row case a short block needs no such care, and
        // the next read returns 0.
        if (n > 1 && got < n) {
            padded = n - got;
            break;
        }
    }
    bar.finish();
    sink->finish();
    // What is left in the plan lies beyond the last step, since entries are consumed only when
    // their step is reached.
    for (; nextTuning != plan.end(); ++nextTuning)
        notes.push_back("warning: --tune at step " + std::to_string(nextTuning->first) +
                        " not applied: the signal has " + std::to_string(step) + " steps");
    if (padded > 0)
        notes.push_back("note: the last frame had " + std::to_string(n - padded) + " of " + std::to_string(n) +
                        " rows; " + std::to_string(padded) + " zero rows were filtered after it and not written");
    // Taken before terminate(), from the blocks' own buffers. After a padded last frame they are
    // the states that follow the zero rows, not those at the last input row.
    if (!o.finalStates.empty())
        sim.writeFinalStates(statesFile ? statesFile->temporary() : "-", info.channels,
                             statesFile ? statesFile->where() : "");
    guarded([] { return std::string("the block, at the end of the run"); }, [&] { sim.terminate(); });

    if (recorder) {
        PlotRequest request;
        request.path = o.plot;
        request.file = plotFile->temporary();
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
        // Complex coefficients that arrived by tuning count too, because both curves share one
        // axis. Otherwise a complex response could be put on the default logarithmic axis.
        const bool complex = anyComplex(nums, dens) || (lastTunedStep >= 0 && (currentNum.complex || currentDen.complex));
        request.axis = o.plotAxis ? (*o.plotAxis == "log" ? FrequencyAxis::log : FrequencyAxis::linear)
                       : rateKnown && !complex ? FrequencyAxis::log
                                               : FrequencyAxis::linear;
        const auto addResponses = [&](const std::string& label, std::span<const Matrix> b, std::span<const Matrix> a) {
            // A logarithmic axis has no place for negative frequencies, so an asymmetric response
            // becomes two curves, the negative half drawn at |f|. A linear axis spans both signs
            // in one curve.
            const bool twoSided = request.axis == FrequencyAxis::log && anyComplex(b, a);
            request.responses.push_back(exactResponse(twoSided ? label + ", f > 0" : label, b, a, request.axis));
            if (twoSided) request.responses.push_back(exactResponse(label + ", f < 0 (at |f|)", b, a, request.axis, true));
        };
        const std::string label = o.sos.empty() ? "NUM and DEN" : "the cascade";
        addResponses(lastTunedStep >= 0 ? label + " at the start" : label, nums, dens);
        // Tunings between the first and the last get no curve of their own. Tuning is refused with
        // --sos, so a single NUM and DEN describe the whole filter here.
        if (lastTunedStep >= 0)
            addResponses("from step " + std::to_string(lastTunedStep) + " on", std::span<const Matrix>(&currentNum, 1),
                         std::span<const Matrix>(&currentDen, 1));
        drawPlot(request);
    }

    // the whole run succeeded: every output replaces its target
    for (std::optional<OutputFile>* f : {&outFile, &statesFile, &plotFile})
        if (*f) (*f)->commit();
    // Pushes out signal rows still buffered for standard output, so that they come before the
    // messages on standard error when both go to the same place.
    std::fflush(stdout);
    for (const std::string& note : notes) {
        // Notes that already carry a tag keep it; the others, such as the one from the audio
        // format choice, may come without and get "note: ".
        const bool tagged = note.rfind("warning: ", 0) == 0 || note.rfind("note: ", 0) == 0;
        std::fprintf(stderr, "ombreluxa-sim: %s%s\n", tagged ? "" : "note: ", note.c_str());
    }
    // The cast gives null for a CSV sink, which has no full scale to exceed.
    if (const auto* audio = dynamic_cast<const AudioSink*>(sink.get())) warnFullScale(*audio, "-o " + o.output);
    nonFinite.warn();
    return exitOk;
}

}  // namespace ombreluxa::cli
