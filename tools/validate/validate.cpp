#include "tools/validate/validate.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "standin/host/module.h"
#include "tools/errors.h"
#include "tools/io/numbers.h"
#include "tools/validate/run_case.h"
#include "tools/validate/isolate.h"

namespace ombreluxa::cli {

namespace {

using validation::CaseFigures;

// Failures printed in full; the rest are only counted.
constexpr int64_t failuresShown = 10;

constexpr const char* footer = R"(What a case is: one life cycle of the module in the stand-in host, drawn from the seed and
  the case number alone: a sample- or frame-based input (0 to 300 channels, frames of up to
  4096 samples), real or complex data and coefficients, NUM and DEN of up to 129
  coefficients, initial conditions of every accepted length (and refused ones), tunings,
  resets and updates at random steps; in a share of cases NaNs, infinities, signed zeros and
  subnormals, or several instances in one host; with --faults, a share of cases in which one
  allocation, host service or array is made to fail.
What is checked: every output value and every state in DelayBuf, bit for bit, against a
  reference filter (where NaNs of different bits could meet, any NaN for a NaN), and no
  output left unwritten; every refusal is the one expected, with the block's exact message,
  from the method expected; a refused tuning changes nothing; the guard zones around every
  buffer are untouched and the input unchanged; no memory, array or persistent block is left
  once the host is gone; a fault that strikes ends the run only with its stated message.
Progress: on a terminal, one line rewritten in place shows the case number and the failures
  so far. "validate: case K" is written to the log before each case runs (--log FILE, or
  standard error when it is not a terminal), so that a module which brings the whole process
  down still leaves the case to replay.
Replaying: the first line printed gives the seed and the command that replays any case K:
    ombreluxa-sim validate --seed S --case K   (with --faults and --module as given)
  A case run alone first describes what it drew.
A failure reads (the first failed check on one line, then the case and its replay):
    FAILED case 17 of seed 5: event 3: output double 12 (channel 1, sample 5): module ...
      input 16 2 frame-based real (2 channels of 16 samples), period 1; NUM 1x3 double, ...
      replay: ombreluxa-sim validate --seed 5 --case 17
  The first 10 failures are printed so, the others counted; the summary ends with the first
  failure's replay. With --isolate, a case that crashes or outlives --time-limit fails so
  ("the child died of SIGSEGV") and the run goes on with the next case.
Exit status: 0 every case passed; 1 a case failed; 2 usage error (or --isolate where the
  platform has no fork); 3 the log cannot be written; 4 the module cannot be loaded.
The whole manual, the fault points and the fuzzing: docs/validation.md in the source tree.)";

// Tallies for the closing report only; pass and fail are counted in ValidateSummary. Nothing here
// is reset, so one Totals serves one run.
struct Totals {
    int64_t ran = 0, refusedAtSetUp = 0, refusedAtStart = 0;
    int64_t steps = 0, values = 0, tuningsAccepted = 0, tuningsRefused = 0, resets = 0, updates = 0;
    int64_t frameBased = 0, inPlace = 0, stopped = 0;
    int64_t faultsArmed = 0, faultsReached = 0, shared = 0, instances = 0;
    int64_t variants[2][2] = {};  // [data complex][coefficients complex]
    std::map<std::string, int64_t> messages;

    // Called once per case, failed ones included. Figures in f come from the run, while
    // frameBased, inPlace and variants come from the draw, so those count even when the case was
    // refused or crashed.
    void add(const validation::DrawnCase& c, const CaseFigures& f)
    {
        switch (f.outcome) {
        case CaseFigures::Outcome::ran: ++ran; break;
        case CaseFigures::Outcome::refusedAtSetUp: ++refusedAtSetUp; break;
        case CaseFigures::Outcome::refusedAtStart: ++refusedAtStart; break;
        case CaseFigures::Outcome::stopped: ++stopped; break;
        }
        steps += f.steps;
        updates += f.updates;
        faultsArmed += f.faultArmed ? 1 : 0;
        faultsReached += f.faultReached ? 1 : 0;
        // Single-instance cases are left out of both counters: cases with 1, 3 and 2 instances
        // give shared 2 and instances 5.
        if (f.instances > 1) {
            ++shared;
            instances += f.instances;
        }
        values += f.values;
        tuningsAccepted += f.tuningsAccepted;
        tuningsRefused += f.tuningsRefused;
        resets += f.resets;
        frameBased += c.signal.frameBased ? 1 : 0;
        inPlace += c.inPlace ? 1 : 0;
        // One complex array is enough to make the coefficients complex: complex data with a real
        // num and a complex den lands in variants[1][1].
        ++variants[c.signal.complex ? 1 : 0][(c.num.complex || c.den.complex) ? 1 : 0];
        for (const std::string& m : f.messages) ++messages[m];
    }
};

// A number of seconds in its shortest exact form: "1", "0.25".
std::string secondsText(double s)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, s).ptr;
    return std::string(text, end);
}

// The line on a terminal that shows how far the run is, rewritten in place: each draw pads
// over the longer line before it, and clear() leaves the line blank for what follows.
class ProgressLine {
public:
    explicit ProgressLine(std::ostream* to) : to_(to) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void draw(const std::string& line)
    {
        if (!to_) return;
        *to_ << '\r' << line;
        if (line.size() < width_) *to_ << std::string(width_ - line.size(), ' ');
        width_ = std::max(width_, line.size());
        to_->flush();
    }

    void clear()
    {
        if (!to_ || width_ == 0) return;
        *to_ << '\r' << std::string(width_, ' ') << '\r';
        to_->flush();
        width_ = 0;
    }

private:
    std::ostream* to_;
    std::size_t width_ = 0;
};

// Newlines become a visible \n so that a message keeps to one line of the list; other characters
// pass unchanged.
std::string quoted(const std::string& text)
{
    std::string q = "\"";
    for (char ch : text) q += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return q + "\"";
}

// The replay of case k (a number, or "K" for any): every option that changes what a case draws
// or runs, the share of fault cases in its shortest exact form.
std::string replayOf(const ValidateOptions& options, uint64_t seed, const std::string& k)
{
    std::ostringstream os;
    os << "ombreluxa-sim validate --seed " << seed << " --case " << k;
    // The default share is left out of the command, since a replay without --faults falls back to
    // the same value. A share of 0.1 adds " --faults 0.1".
    if (options.faultShare != ValidateOptions{}.faultShare) {
        char share[32];
        // to_chars writes no terminating zero, hence the explicit length below. Its shortest form
        // reads back as the identical double, so the replay draws with the same share.
        const auto end = std::to_chars(share, share + sizeof share, options.faultShare).ptr;
        os << " --faults " << std::string_view(share, static_cast<std::size_t>(end - share));
    }
    if (!options.module.empty()) os << " --module '" << options.module << "'";
    return os.str();
}

}  // namespace

std::string replayCommand(const ValidateOptions& options, uint64_t seed, int64_t k)
{
    return replayOf(options, seed, std::to_string(k));
}

// runValidation does not ask this itself; a caller that sets isolate has to check first, as the
// action in setupValidate does.
bool isolationAvailable() { return validation::canIsolate(); }

ValidateSummary runValidation(const host::Module& module, const ValidateOptions& options, std::ostream& out)
{
    ValidateSummary summary;
    summary.seed = options.seed ? *options.seed : (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    const int64_t first = options.only ? *options.only : 0;
    const int64_t last = options.only ? *options.only + 1 : options.cases;
    // Before anything can crash: the seed, and how to replay any one case of this run.
    out << "validate: seed " << summary.seed << ", " << counted(last - first, "case", "cases")
        << (options.isolate ? ", each in a child process" : "") << "; case K replays with: "
        << replayOf(options, summary.seed, "K") << "\n";
    out.flush();
    Totals totals;
    const auto began = std::chrono::steady_clock::now();
    ProgressLine progress(options.progress);
    for (int64_t k = first; k < last; ++k) {
        if (options.log) *options.log << "validate: case " << k << std::endl;
        progress.draw("validate: case " + std::to_string(k) + " (" + std::to_string(k - first + 1) + " of " +
                      std::to_string(last - first) + "), " + std::to_string(summary.failed) + " failed");
        const validation::DrawnCase drawn = validation::drawCase(summary.seed, k, options.faultShare);
        if (options.only) {
            progress.clear();
            out << "case " << k << ": " << drawn.describe() << "\n";
        }
        out.flush();
        validation::CaseResult result;
        if (options.isolate) {
            const validation::IsolatedRun run = validation::runIsolated(
                [&] { return validation::runDrawnCase(module, drawn); }, options.timeLimit);
            if (run.result) {
                result = *run.result;
            } else {
                ++summary.crashed;
                result.passed = false;
                result.failure = run.timedOut ? "no result within the time limit of " +
                                                    secondsText(options.timeLimit) + " s; the child was killed"
                                 : run.signal != 0 ? "the child died of " + validation::signalName(run.signal)
                                                   : "the child exited with status " + std::to_string(run.exitStatus) +
                                                         " and no result";
                result.figures.outcome = CaseFigures::Outcome::stopped;
            }
        } else {
            result = validation::runDrawnCase(module, drawn);
        }
        ++summary.cases;
        totals.add(drawn, result.figures);
        if (result.passed) continue;
        if (summary.failed++ == 0) summary.firstFailed = k;
        if (summary.failed <= failuresShown) {
            progress.clear();
            out << "FAILED case " << k << " of seed " << summary.seed << ": " << result.failure << "\n"
                << "  " << drawn.describe() << "\n"
                << "  replay: " << replayCommand(options, summary.seed, k) << "\n";
            out.flush();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress.clear();

    const double rate = seconds > 0 ? std::round(static_cast<double>(summary.cases) / seconds) : 0.0;
    out << "validate: seed " << summary.seed << ", " << counted(summary.cases, "case", "cases") << ", "
        << summary.cases - summary.failed << " passed, " << summary.failed << " failed";
    if (options.isolate) out << " (" << summary.crashed << " crashed or timed out)";
    out << ", " << std::fixed << std::setprecision(2) << seconds << " s, " << std::setprecision(0) << rate
        << (rate == 1.0 ? " case" : " cases") << " per second\n" << std::defaultfloat;
    out << "  life cycles run to termination " << totals.ran << ", refused by the direct call "
        << totals.refusedAtSetUp << ", refused at start " << totals.refusedAtStart << ", stopped by a fault "
        << totals.stopped << "\n";
    out << "  output steps " << totals.steps << ", output doubles compared " << totals.values
        << ", resets " << totals.resets << "\n";
    out << "  tunings accepted " << totals.tuningsAccepted << ", refused " << totals.tuningsRefused
        << "; updates without the check " << totals.updates << "\n";
    out << "  faults armed " << totals.faultsArmed << ", reached " << totals.faultsReached << "; cases of "
        << "several instances in one host " << totals.shared << " (" << totals.instances << " instances)\n";
    out << "  data/coefficients real/real " << totals.variants[0][0] << ", real/complex " << totals.variants[0][1]
        << ", complex/real " << totals.variants[1][0] << ", complex/complex " << totals.variants[1][1]
        << "; frame-based " << totals.frameBased << ", in place " << totals.inPlace << "\n";
    out << "  messages seen:\n";
    for (const auto& [text, count] : totals.messages)
        out << "    " << std::setw(6) << count << "  " << quoted(text) << "\n";
    if (summary.failed > 0)
        out << "validate: FAILED; the first failure replays with: "
            << replayCommand(options, summary.seed, summary.firstFailed) << "\n";
    return summary;
}

Action setupValidate(CLI::App& app)
{
    auto options = std::make_shared<ValidateOptions>();
    auto seed = std::make_shared<uint64_t>(0);
    auto only = std::make_shared<int64_t>(0);
    app.add_option("--cases", options->cases, "Number of randomised cases to run (default 500)")
        ->type_name("N");
    CLI::Option* seedOpt =
        app.add_option("--seed", *seed, "Seed of the case draws (default: a fresh one, printed)")->type_name("S");
    CLI::Option* caseOpt = app.add_option("--case", *only, "Run case K of the seed alone and describe it (replay)")
                               ->type_name("K");
    app.add_option("--faults", options->faultShare,
                   "Share of cases with one fault injected: an allocation or a host\n"
                   "service refusing (default 0.25)")
        ->type_name("P");
    app.add_flag("--isolate", options->isolate,
                 "Run each case in a child process: a crash or a hang is reported\n"
                 "with its replay and the run goes on");
    app.add_option("--time-limit", options->timeLimit, "Seconds an isolated case may take (default 60)")
        ->type_name("T");
    app.add_option("--module", options->module, "The module to validate (default: the one beside this program)")
        ->type_name("PATH");
    auto logPath = std::make_shared<std::string>();
    app.add_option("--log", *logPath,
                   "Write \"validate: case K\" to FILE before each case runs\n"
                   "(default: standard error, when it is not a terminal)")
        ->type_name("FILE");
    app.footer(footer);
    return [=]() {
        // the ranges in the tool's words (CLI11's checks would print their bounds as doubles)
        if (options->cases < 0) throw UsageError("--cases must be 0 or more");
        if (*only < 0) throw UsageError("--case must be 0 or more");
        if (!(options->faultShare >= 0.0 && options->faultShare <= 1.0))
            throw UsageError("--faults must be a share from 0 to 1");
        if (!(options->timeLimit > 0.0)) throw UsageError("--time-limit must be more than 0 seconds");
        if (seedOpt->count() > 0) options->seed = *seed;
        if (caseOpt->count() > 0) options->only = *only;
        if (options->isolate && !isolationAvailable())
            throw UsageError("--isolate needs child processes made by fork, which this platform does not have");
        // a terminal shows the progress line; a log (a file, or standard error elsewhere) keeps
        // one line per case
        const bool terminal = isatty(fileno(stderr)) != 0;
        std::ofstream logFile;
        if (!logPath->empty()) {
            logFile.open(*logPath, std::ios::out | std::ios::trunc);
            if (!logFile) throw IoError("--log " + *logPath + ": cannot open: " + std::strerror(errno));
            options->log = &logFile;
        } else {
            options->log = terminal ? nullptr : &std::cerr;
        }
        options->progress = terminal ? &std::cerr : nullptr;
        const host::Module module = options->module.empty() ? host::Module() : host::Module(options->module);
        const ValidateSummary summary = runValidation(module, *options, std::cout);
        std::cout.flush();
        return summary.failed == 0 ? exitOk : exitBlockError;
    };
}

}  // namespace ombreluxa::cli
