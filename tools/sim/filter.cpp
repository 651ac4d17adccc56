#include "tools/sim/filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "standin/host/simulation.h"
#include "tools/errors.h"
#include "tools/io/audio.h"
#include "tools/io/csv.h"
#include "tools/io/numbers.h"
#include "tools/io/output_file.h"
#include "tools/module/messages.h"
#include "tools/plot/plot.h"
#include "tools/sim/cascade.h"
#include "tools/sim/denominators.h"
#include "tools/sim/frames.h"
#include "tools/sim/progress.h"
#include "tools/sim/steady.h"
#include "tools/sim/tune.h"

namespace ombreluxa::cli {

namespace {

// Where a refusal at start-up arose: the option whose value the block's message is about.
std::string startWhere(std::string_view message)
{
    namespace m = message;
    struct Subject {
        std::string_view message;
        const char* option;
    };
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
int audioSampleRate(const FilterJob& o, int inputRate)
{
    const std::string where = "-o " + o.output;
    if (!o.sampleTime) {
        if (inputRate > 0) return inputRate;
        throw UsageError(where + ": an audio file needs a whole number of samples per second, and the input has "
                                 "none; give its sample period with --sample-time (0.000125 for 8000 Hz)");
    }
    const double rate = 1.0 / *o.sampleTime;
    const double whole = std::round(rate);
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
    if (format.format != 0) {
        const std::string where = file != nullptr ? file->where() : "-o -";
        if (complex) throw IoError(where + ": the output is complex, and audio files hold only real signals");
        return std::make_unique<AudioSink>(file != nullptr ? file->temporary() : "-", where, channels, sampleRate,
                                           format.format);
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
    const FullScaleExcess& e = sink.excess();
    if (e.count == 0) return;
    std::fprintf(stderr, "ombreluxa-sim: warning: %s: %s %lld %s beyond full scale, the first at row %lld, "
                         "channel %d (from 0)%s\n",
                 where.c_str(), sink.clips() ? "clipped" : "kept", static_cast<long long>(e.count),
                 e.count == 1 ? "sample" : "samples", static_cast<long long>(e.firstRow), e.firstChannel,
                 sink.clips() ? "" : e.count == 1 ? "; players will clip it" : "; players will clip them");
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

// The outputs' temporary files, made before the first step: every output path another file
// than the input and each other, in a folder that can be written.
struct Outputs {
    explicit Outputs(const FilterJob& job)
    {
        const NamedPath paths[] = {
            {"INPUT", job.input}, {"-o", job.output}, {"--final-states", job.finalStates}, {"--plot", job.plot}};
        refuseSamePaths(paths);
        if (job.output != "-") out.emplace("-o", job.output);
        if (!job.finalStates.empty() && job.finalStates != "-") states.emplace("--final-states", job.finalStates);
        if (!job.plot.empty()) plot.emplace("--plot", job.plot);
    }

    std::optional<OutputFile> out;     // -o; absent for standard output
    std::optional<OutputFile> states;  // --final-states; absent when not asked for, or "-"
    std::optional<OutputFile> plot;    // --plot

    // The whole run succeeded: every output replaces its target.
    void commit()
    {
        for (std::optional<OutputFile>* f : {&out, &states, &plot})
            if (*f) (*f)->commit();
    }
};

// The signal, open: its channels, complexity and length known before the first step, and the
// steps it makes.
// A source whose first row has been read ahead (--ic steady needs it before the first step),
// handed back before the rest.
class ReadAhead final : public SignalSource {
public:
    explicit ReadAhead(std::unique_ptr<SignalSource> inner) : inner_(std::move(inner))
    {
        row_.resize(valuesPerRow(inner_->info()));
        if (inner_->read(1, row_) != 1) row_.clear();
        pending_ = !row_.empty();
    }

    const SignalInfo& info() const override { return inner_->info(); }

    std::size_t read(std::size_t maxRows, std::span<double> out) override
    {
        if (maxRows == 0 || !pending_) return maxRows == 0 ? 0 : inner_->read(maxRows, out);
        pending_ = false;
        std::copy(row_.begin(), row_.end(), out.begin());
        return 1 + (maxRows > 1 ? inner_->read(maxRows - 1, out.subspan(row_.size())) : 0);
    }

    // The first row; empty for a signal without rows.
    std::span<const double> first() const { return row_; }

private:
    std::unique_ptr<SignalSource> inner_;
    std::vector<double> row_;
    bool pending_ = false;
};

struct Source {
    std::unique_ptr<SignalSource> signal;
    std::vector<double> firstRow;  // with --ic steady: the first row, read ahead; empty without rows
    SignalInfo info;
    int audioRate = 0;    // an audio input's samples per second; 0 for CSV
    int audioFormat = 0;  // an audio input's format word; 0 for CSV
    double period = 1.0;  // of one row
    bool rateKnown = false;  // from --sample-time or the file, and not continuous
    bool frameBased = false;
    int64_t frameLength = 1;  // rows per step
};

// Throws UsageError when the frame does not fit the signal: longer than its rows, or more
// elements than the host can hold.
Source openSource(const FilterJob& job)
{
    Source s;
    if (job.audioIn) {
        auto audio = std::make_unique<AudioSource>(job.input);
        s.audioRate = audio->sampleRate();
        s.audioFormat = audio->format();
        s.signal = std::move(audio);
    } else {
        s.signal = std::make_unique<CsvSource>(job.input, job.delimiter);
    }
    if (job.icSteady) {
        auto ahead = std::make_unique<ReadAhead>(std::move(s.signal));
        s.firstRow.assign(ahead->first().begin(), ahead->first().end());
        s.signal = std::move(ahead);
    }
    s.info = s.signal->info();
    const SignalInfo& info = s.info;
    s.period = job.sampleTime ? *job.sampleTime : info.samplePeriod > 0.0 ? info.samplePeriod : 1.0;
    s.rateKnown = (job.sampleTime.has_value() || info.samplePeriod > 0.0) && s.period > 0.0;
    s.frameBased = job.frame.has_value();
    s.frameLength = s.frameBased ? *job.frame : 1;
    // an empty signal makes no step, whatever the frame
    if (s.frameBased && info.rows > 0 && s.frameLength > info.rows)
        throw UsageError("--frame " + std::to_string(s.frameLength) + ": longer than the input, which has " +
                         counted(info.rows, "row", "rows"));
    if (s.frameLength > std::numeric_limits<int32_t>::max() / info.channels)
        throw UsageError("--frame " + std::to_string(s.frameLength) + ": a frame of " + std::to_string(info.channels) +
                         " channels would exceed the host's 2147483647 elements");
    return s;
}

// How messages name the input.
std::string inputName(const FilterJob& job) { return job.input == "-" ? "standard input" : job.input; }

// The note for --sample-time given with an audio input of another rate; empty when they agree.
std::string rateOverridden(const FilterJob& job, const Source& source)
{
    if (source.audioRate <= 0 || !job.sampleTime || *job.sampleTime <= 0.0) return {};
    const double rate = 1.0 / *job.sampleTime;
    if (std::fabs(rate - source.audioRate) <= 1e-9 * source.audioRate) return {};
    char hz[32];
    std::snprintf(hz, sizeof hz, "%.10g", rate);
    std::string note = "note: --sample-time " + formatDouble(*job.sampleTime) + " (" + hz + " Hz) overrides " +
                       inputName(job) + "'s own rate, " + std::to_string(source.audioRate) + " Hz";
    if (job.audioOut) note += "; -o " + job.output + " is written at " + hz + " Hz";
    return note;
}

// How the block's input is driven: one row a step, or frames of frameLength rows.
host::DrivingSignal drivingSignal(const Source& s)
{
    host::DrivingSignal driving;
    if (s.frameBased) driving.dims = {static_cast<int32_t>(s.frameLength), s.info.channels};
    else driving.dims = {s.info.channels};
    driving.frameBased = s.frameBased;
    driving.complex = s.info.complex;
    driving.period = s.frameBased ? s.period * static_cast<double>(s.frameLength) : s.period;
    if (std::isinf(driving.period)) throw UsageError("--sample-time times --frame is too large");
    return driving;
}

// The states per channel of the job's filter: m = max(length NUM, length DEN) - 1 (2 for every
// second-order section).
int32_t statesPerChannel(const FilterJob& job)
{
    const FilterSection& f = job.sections.front();
    const std::size_t longer = std::max(f.num.values.size(), f.den.values.size());
    return longer > 0 ? static_cast<int32_t>(longer - 1) : 0;
}

// What follows the block's refusal of an IC's length: the lengths it takes for this filter and
// these channels, each with its meaning, and the length given.
std::string icCounts(const FilterJob& job, const Matrix& ic, int32_t channels)
{
    const int64_t s = static_cast<int64_t>(job.sections.size());
    const int64_t m = statesPerChannel(job);
    const int64_t c = channels;
    struct Count {
        int64_t n;
        std::string meaning;
    };
    const std::string states = counted(m, "state", "states");
    std::vector<Count> counts{{0, "every state 0"}, {1, "every state"}};
    if (s > 1) {
        counts.push_back({s, "one per section, for all its states"});
        counts.push_back({s * m, std::to_string(s) + " sections x " + states + ", shared by every channel"});
        counts.push_back({s * c * m, std::to_string(s) + " sections x " + counted(c, "channel", "channels") +
                                         " x " + states});
    } else {
        counts.push_back({m, states + ", shared by every channel"});
        counts.push_back({c * m, counted(c, "channel", "channels") + " x " + states});
    }
    std::vector<Count> distinct;
    for (const Count& k : counts) {
        bool seen = false;
        for (const Count& d : distinct) seen = seen || d.n == k.n;
        if (!seen) distinct.push_back(k);
    }
    std::string text = "; for this filter and " + counted(c, "channel", "channels") +
                       ", --ic takes ";
    for (std::size_t k = 0; k < distinct.size(); ++k) {
        if (k > 0) text += k + 1 == distinct.size() ? " or " : ", ";
        text += std::to_string(distinct[k].n) + (k == 0 ? " values" : "") + " (" + distinct[k].meaning + ")";
    }
    return text + ", not " + std::to_string(ic.values.size());
}

// Every section set up and started. A single filter's refusal names the option its message is
// about; a cascade's names its section (Cascade does). A refused IC length, the block's refusal
// or an IC the sections cannot share, is followed by the lengths this filter takes.
Cascade startedCascade(const host::Module& module, const FilterJob& job, std::span<const FilterSection> sections,
                       const Matrix& ic, const host::DrivingSignal& driving, int32_t channels)
{
    const auto withCounts = [&](const std::string& text) {
        const bool icLength = text.size() >= message::icDims.size() &&
                              text.compare(text.size() - message::icDims.size(), std::string::npos, message::icDims) == 0;
        return icLength ? text + icCounts(job, ic, channels) : text;
    };
    try {
        Cascade cascade(module, driving, sections, ic);
        cascade.start();
        return cascade;
    } catch (const host::BlockError& e) {
        throw BlockRefusal(withCounts(startWhere(e.what()) + ": " + e.what()));
    } catch (const BlockRefusal& e) {
        throw BlockRefusal(withCounts(e.what()));
    } catch (const UsageError& e) {
        // an IC the sections cannot share: the lengths that fit, as after the block's refusal
        throw UsageError(e.what() + icCounts(job, ic, channels));
    }
}

// Under --normalize, a single filter's NUM is complex throughout when any a0 it meets is (its
// own or a tuning's), so that a tuning keeps the complexity the block registered.
bool complexNumThroughout(const FilterJob& job)
{
    if (!job.normalize || !job.sos.empty()) return false;
    if (complexLead(job.sections.front().den)) return true;
    for (const auto& [step, t] : job.tunings)
        if (t.den && complexLead(*t.den)) return true;
    return false;
}

// The sections as the block gets them: as given, or divided by their a0 under --normalize.
std::vector<FilterSection> sectionsSent(const FilterJob& job)
{
    std::vector<FilterSection> sent = job.sections;
    if (!job.normalize) return sent;
    const bool complexNum = complexNumThroughout(job);
    for (FilterSection& f : sent) normalize(f.num, f.den, f.name.empty() ? "--den" : f.name, complexNum);
    return sent;
}

// Every DEN the run gives the block, as given (for the note on a0) or as sent (for the poles),
// with its place: the sections', then each tuning's that sets DEN.
std::vector<Denominator> denominators(const FilterJob& job, std::span<const FilterSection> sections, bool sent)
{
    std::vector<Denominator> dens;
    for (const FilterSection& f : sections) dens.push_back({f.name.empty() ? "--den" : f.name, f.den});
    for (const auto& [step, t] : job.tunings) {
        if (!t.den) continue;
        Denominator d{"--tune at step " + std::to_string(step), *t.den};
        if (sent && job.normalize) {
            Matrix num;  // only DEN's roots matter here
            normalize(num, d.den, d.where);
        }
        dens.push_back(std::move(d));
    }
    return dens;
}

// Where the rows of a run go, besides the output: the checks and the plot's record.
struct RowObservers {
    NonFiniteCount& nonFinite;
    PlotRecorder* recorder;  // null without --plot
    ProgressBar& bar;
};

// How the step loop ended.
struct StepsDone {
    int64_t steps = 0;
    int64_t rows = 0;
    std::size_t padded = 0;     // zero rows after the last partial frame's real rows
    int64_t lastTunedStep = -1;  // -1: never tuned
    Matrix num;                  // the single filter's coefficients in force at the end
    Matrix den;
    // after a last partial frame: its real rows through a sample-based cascade of the same
    // sections started from the states before that frame, whose states are the run's final
    // states (the main cascade's have the padding in them)
    std::optional<Cascade> tail;
};

// The states after the real rows of a last partial frame, without the zero rows that pad it:
// the rows, one step each, through new instances of the block with the coefficients in force,
// sample-based at the rows' own period, started from before, the states before the frame. The
// block's equations are the same for a row alone and a row in a frame, so these states have
// the bits a run that ended at the frame's last real row would have.
Cascade tailCascade(const host::Module& module, std::span<const FilterSection> sent, const Source& source,
                    const StepsDone& done, const Matrix& before, std::span<const double> rows, std::size_t rowCount)
{
    std::vector<FilterSection> sections(sent.begin(), sent.end());
    if (sections.size() == 1) {
        sections.front().num = done.num;
        sections.front().den = done.den;
    }
    host::DrivingSignal signal;
    signal.dims = {source.info.channels};
    signal.frameBased = false;
    signal.complex = source.info.complex;
    signal.period = source.period;
    const std::size_t width = valuesPerRow(source.info);
    try {
        Cascade tail(module, signal, sections, before);
        tail.start();
        for (std::size_t r = 0; r < rowCount; ++r) tail.step(rows.subspan(r * width, width));
        return tail;
    } catch (const host::BlockError& e) {
        refused("the block, on the last frame's rows", e);
    }
}

// Reads the signal to its end through the cascade, tuning before the steps the plan names,
// writing each block of rows to sink as it is filtered. A refusal is a BlockRefusal naming the
// step; a sample-based run writes the rows before it first.
StepsDone runSteps(const host::Module& module, const FilterJob& job, std::span<const FilterSection> sections,
                   const Source& source, Cascade& sim, SignalSink& sink, RowObservers watch)
{
    const SignalInfo& info = source.info;
    const bool outComplex = sim.outputComplex();
    const std::size_t n = static_cast<std::size_t>(source.frameLength);
    const FrameShape inShape{n, info.channels, info.complex};
    const FrameShape outShape{n, info.channels, outComplex};
    const std::size_t inWidth = valuesPerRow(info);
    const std::size_t outWidth = sim.outputSize() / n;
    // a sample-based signal is read, written and checked a block of rows at a time, and stepped
    // row by row within it; a frame-based one a frame at a time
    const std::size_t rowsPerRead = n == 1 ? sampleBlockRows : n;
    std::vector<double> rows(rowsPerRead * inWidth);
    std::vector<double> frame(n == 1 ? 0 : sim.inputSize());
    std::vector<double> outRows(rowsPerRead * outWidth);

    StepsDone done;
    done.num = sections.front().num;
    done.den = sections.front().den;
    // the single filter's coefficients in force as given: a tuning of one of them is divided
    // by the a0 in force under --normalize
    Matrix givenNum = job.sections.front().num;
    Matrix givenDen = job.sections.front().den;
    const bool complexNum = complexNumThroughout(job);
    auto nextTuning = job.tunings.begin();
    int64_t& step = done.steps;
    // where: a function that names the place, called only when the block refuses
    const auto guarded = [&](auto&& where, auto&& f) {
        try {
            return f();
        } catch (const host::BlockError& e) {
            refused(where(), e);
        }
    };
    const auto stepName = [&] { return "step " + std::to_string(step); };
    const auto tuneDue = [&] {
        if (nextTuning == job.tunings.end() || nextTuning->first != step) return;
        const std::string where = "--tune at step " + std::to_string(step);
        if (nextTuning->second.num) givenNum = *nextTuning->second.num;
        if (nextTuning->second.den) givenDen = *nextTuning->second.den;
        done.num = givenNum;
        done.den = givenDen;
        if (job.normalize) normalize(done.num, done.den, where, complexNum);
        guarded([&] { return where; }, [&] { sim.tune(done.num, done.den); });
        done.lastTunedStep = step;
        ++nextTuning;
    };
    while (true) {
        const std::size_t got = readFull(*source.signal, rowsPerRead, rows);
        if (got == 0) break;
        if (n == 1) {
            // one row is its own frame: rows and frames differ only in the order of many rows
            std::size_t r = 0;
            try {
                for (; r < got; ++r, ++step) {
                    tuneDue();
                    const std::span<const double> y = guarded(
                        stepName, [&] { return sim.step(std::span<const double>(rows).subspan(r * inWidth, inWidth)); });
                    std::copy(y.begin(), y.end(), outRows.begin() + static_cast<std::ptrdiff_t>(r * outWidth));
                }
            } catch (...) {
                // standard output has every row before the refusal
                sink.write(outRows, r);
                throw;
            }
        } else {
            tuneDue();
            const Matrix before = got < n ? sim.statesAsIc(info.channels) : Matrix{};
            rowsToFrame(rows, got, inShape, frame);
            frameToRows(guarded(stepName, [&] { return sim.step(frame); }), got, outShape, outRows);
            if (got < n) done.tail.emplace(tailCascade(module, sections, source, done, before, rows, got));
            ++step;
        }
        sink.write(outRows, got);
        watch.nonFinite.add(done.rows, rows, info.complex, outRows, outComplex, got);
        if (watch.recorder) watch.recorder->add(done.rows, rows, outRows, got);
        done.rows += static_cast<int64_t>(got);
        watch.bar.update(done.rows);
        if (n > 1 && got < n) {
            done.padded = n - got;
            break;
        }
    }
    return done;
}

// The response's frequency axis: --plot-axis, else logarithmic when the rate is known and
// every coefficient (tunings included) is real.
FrequencyAxis plotAxis(const FilterJob& job, bool rateKnown, bool complexCoefficients)
{
    if (job.plotAxis) return *job.plotAxis;
    return rateKnown && !complexCoefficients ? FrequencyAxis::log : FrequencyAxis::linear;
}

// The plot of the run: each channel's input and output, and the exact response of the
// coefficients at the start (and from the last tuning on, if there was one).
void drawRunPlot(const FilterJob& job, std::span<const FilterSection> sections, const Source& source,
                 const PlotRecorder& recorder, const StepsDone& done, const std::optional<Instability>& unstable,
                 const std::string& file)
{
    PlotRequest request;
    request.path = job.plot;
    request.file = file;
    if (job.sos.empty()) request.title = wrapTitle("ombreluxa: NUM = " + job.numText) + "\n" + wrapTitle("DEN = " + job.denText);
    else request.title = wrapTitle("ombreluxa: a cascade of " + std::to_string(job.sections.size()) +
                                   " second-order sections from " + job.sos);
    if (job.normalize) request.title += "\n(NUM and DEN divided by a0)";
    if (unstable) {
        request.title += '\n';
        request.title += wrapTitle(instabilityTitle(*unstable));
    }
    request.samplePeriod = source.period;
    request.rateKnown = source.rateKnown;
    request.signals = &recorder;
    request.channelNames = source.info.channelNames;
    std::vector<Matrix> nums;
    std::vector<Matrix> dens;
    for (const FilterSection& f : sections) {
        nums.push_back(f.num);
        dens.push_back(f.den);
    }
    const bool tuned = done.lastTunedStep >= 0;
    const bool complex = anyComplex(nums, dens) || (tuned && (done.num.complex || done.den.complex));
    request.axis = plotAxis(job, source.rateKnown, complex);
    const auto addResponses = [&](const std::string& label, std::span<const Matrix> b, std::span<const Matrix> a) {
        const bool twoSided = request.axis == FrequencyAxis::log && anyComplex(b, a);
        request.responses.push_back(exactResponse(twoSided ? label + ", f > 0" : label, b, a, request.axis));
        if (twoSided) request.responses.push_back(exactResponse(label + ", f < 0 (at |f|)", b, a, request.axis, true));
    };
    const std::string label = job.sos.empty() ? "NUM and DEN" : "the cascade";
    addResponses(tuned ? label + " at the start" : label, nums, dens);
    if (tuned)
        addResponses("from step " + std::to_string(done.lastTunedStep) + " on", std::span<const Matrix>(&done.num, 1),
                     std::span<const Matrix>(&done.den, 1));
    drawPlot(request);
}

}  // namespace

int runFilter(const FilterJob& job)
{
    Outputs outputs(job);
    Source source = openSource(job);
    const SignalInfo& info = source.info;
    int sampleRate = 0;
    AudioFormat audioFormat;
    std::vector<std::string> notes;
    if (job.audioOut) {
        sampleRate = audioSampleRate(job, source.audioRate);
        audioFormat = chooseAudioFormat(job.output, job.outputType, source.audioFormat, job.inputType, job.encoding,
                                        info.channels, sampleRate);
        if (!audioFormat.note.empty()) notes.push_back(audioFormat.note);
        if (!info.header.empty())
            notes.push_back("note: -o " + job.output + ": the input's header (" + info.header +
                            ") is not written: an audio file has no place for it");
    }
    if (!info.header.empty())
        notes.push_back("note: " + inputName(job) + ":" + std::to_string(info.headerLine) +
                        ": taken as a header, since none of its cells is a number: " + info.header);
    if (const std::string note = rateOverridden(job, source); !note.empty()) notes.push_back(note);
    checkStatesShape(job.ic, {static_cast<int32_t>(job.sections.size()), info.channels, statesPerChannel(job)});
    const host::DrivingSignal driving = drivingSignal(source);

    const host::Module module;
    const std::vector<FilterSection> sections = sectionsSent(job);
    const Matrix ic = job.icSteady ? steadyStateIc(sections, source.firstRow, info.channels, info.complex) : job.ic.values;
    Cascade sim = startedCascade(module, job, sections, ic, driving, info.channels);
    // what the block takes of the denominators, said before the first step
    const bool cascade = !job.sos.empty();
    if (!job.normalize)
        if (const std::optional<std::string> note = leadNote(denominators(job, job.sections, false), cascade))
            std::fprintf(stderr, "ombreluxa-sim: %s\n", note->c_str());
    const std::optional<Instability> unstable = findInstability(denominators(job, sections, true));
    if (unstable) std::fprintf(stderr, "ombreluxa-sim: %s\n", instabilityWarning(*unstable).c_str());
    const bool outComplex = sim.outputComplex();
    const std::unique_ptr<SignalSink> sink = openSink(outputs.out ? &*outputs.out : nullptr, info.channels, outComplex,
                                                      audioFormat, sampleRate, job.delimiter, info.header);
    std::optional<PlotRecorder> recorder;
    if (!job.plot.empty()) recorder.emplace(info.channels, info.complex, outComplex);
    NonFiniteCount nonFinite(info.channels);
    ProgressBar bar(info.rows, ProgressBar::stderrIsTerminal() && !(job.output == "-" && ProgressBar::stdoutIsTerminal()));

    StepsDone done =
        runSteps(module, job, sections, source, sim, *sink, {nonFinite, recorder ? &*recorder : nullptr, bar});
    bar.finish();
    sink->finish();
    for (auto t = job.tunings.lower_bound(done.steps); t != job.tunings.end(); ++t)
        notes.push_back("warning: --tune at step " + std::to_string(t->first) +
                        " not applied: the signal has " + counted(done.steps, "step", "steps"));
    if (done.rows == 0)
        notes.push_back("note: " + inputName(job) + " has no rows: nothing was filtered, and the output has none" +
                        (!job.audioOut && !info.header.empty() ? " (its header is kept)" : "") +
                        (job.finalStates.empty() ? "" : "; --final-states holds the initial states"));
    if (done.padded > 0) {
        const std::size_t n = static_cast<std::size_t>(source.frameLength);
        notes.push_back("note: the last frame had " + std::to_string(n - done.padded) + " of " + std::to_string(n) +
                        " rows; " + std::to_string(done.padded) +
                        (done.padded == 1 ? " zero row was" : " zero rows were") + " filtered after it and not written" +
                        (job.finalStates.empty() ? "" : "; --final-states holds the states after its last real row"));
    }
    const Cascade& last = done.tail ? *done.tail : sim;
    if (!job.finalStates.empty())
        last.writeFinalStates(outputs.states ? outputs.states->temporary() : "-", info.channels,
                              outputs.states ? outputs.states->where() : "");
    try {
        sim.terminate();
        if (done.tail) done.tail->terminate();
    } catch (const host::BlockError& e) {
        refused("the block, at the end of the run", e);
    }
    if (recorder) drawRunPlot(job, sections, source, *recorder, done, unstable, outputs.plot->temporary());

    outputs.commit();
    std::fflush(stdout);
    for (const std::string& note : notes) {
        const bool tagged = note.rfind("warning: ", 0) == 0 || note.rfind("note: ", 0) == 0;
        std::fprintf(stderr, "ombreluxa-sim: %s%s\n", tagged ? "" : "note: ", note.c_str());
    }
    if (const auto* audio = dynamic_cast<const AudioSink*>(sink.get())) warnFullScale(*audio, "-o " + job.output);
    nonFinite.warn();
    return exitOk;
}

}  // namespace ombreluxa::cli
