#include "tools/validate/validate.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "standin/host/module.h"
#include "tools/errors.h"
#include "tools/validate/run_case.h"
#include "tools/validate/isolate.h"

namespace ombreluxa::cli {

namespace {

using validation::CaseFigures;

// Failures printed in full; the rest are only counted.
constexpr int64_t failuresShown = 10;

struct Totals {
    int64_t ran = 0, refusedAtSetUp = 0, refusedAtStart = 0;
    int64_t steps = 0, values = 0, tuningsAccepted = 0, tuningsRefused = 0, resets = 0, updates = 0;
    int64_t frameBased = 0, inPlace = 0, stopped = 0;
    int64_t faultsArmed = 0, faultsReached = 0, shared = 0, instances = 0;
    int64_t variants[2][2] = {};  // [data complex][coefficients complex]
    std::map<std::string, int64_t> messages;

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
        ++variants[c.signal.complex ? 1 : 0][(c.num.complex || c.den.complex) ? 1 : 0];
        for (const std::string& m : f.messages) ++messages[m];
    }
};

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
    if (options.faultShare != ValidateOptions{}.faultShare) {
        char share[32];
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

bool isolationAvailable() { return validation::canIsolate(); }

ValidateSummary runValidation(const host::Module& module, const ValidateOptions& options, std::ostream& out)
{
    ValidateSummary summary;
    summary.seed = options.seed ? *options.seed : (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    const int64_t first = options.only ? *options.only : 0;
    const int64_t last = options.only ? *options.only + 1 : options.cases;
    // Before anything can crash: the seed, and how to replay any one case of this run.
    out << "validate: seed " << summary.seed << ", " << last - first << " cases"
        << (options.isolate ? ", each in a child process" : "") << "; case K replays with: "
        << replayOf(options, summary.seed, "K") << "\n";
    out.flush();
    Totals totals;
    const auto began = std::chrono::steady_clock::now();
    for (int64_t k = first; k < last; ++k) {
        if (options.log) *options.log << "validate: case " << k << std::endl;
        const validation::DrawnCase drawn = validation::drawCase(summary.seed, k, options.faultShare);
        if (options.only) out << "case " << k << ": " << drawn.describe() << "\n";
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
                                                    std::to_string(options.timeLimit) + " s; the child was killed"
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
            out << "FAILED case " << k << " of seed " << summary.seed << ": " << result.failure << "\n"
                << "  " << drawn.describe() << "\n"
                << "  replay: " << replayCommand(options, summary.seed, k) << "\n";
            out.flush();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    out << "validate: seed " << summary.seed << ", " << summary.cases << " cases, "
        << summary.cases - summary.failed << " passed, " << summary.failed << " failed";
    if (options.isolate) out << " (" << summary.crashed << " crashed or timed out)";
    out << ", " << std::fixed << std::setprecision(2) << seconds << " s, " << std::setprecision(0)
        << (seconds > 0 ? static_cast<double>(summary.cases) / seconds : 0.0) << " cases per second\n"
        << std::defaultfloat;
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
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    CLI::Option* seedOpt =
        app.add_option("--seed", *seed, "Seed of the case draws (default: a fresh one, printed)")->type_name("S");
    CLI::Option* caseOpt = app.add_option("--case", *only, "Run case K of the seed alone and describe it (replay)")
                               ->type_name("K")
                               ->check(CLI::NonNegativeNumber);
    app.add_option("--faults", options->faultShare,
                   "Share of cases with one fault injected: an allocation or a host service refusing (default 0.25)")
        ->type_name("P")
        ->check(CLI::Range(0.0, 1.0));
    app.add_flag("--isolate", options->isolate,
                 "Run each case in a child process: a crash or a hang is reported with its replay and the run goes on");
    app.add_option("--time-limit", options->timeLimit, "Seconds an isolated case may take (default 60)")
        ->type_name("T")
        ->check(CLI::PositiveNumber);
    app.add_option("--module", options->module, "The module to validate (default: the one beside this program)")
        ->type_name("PATH");
    return [=]() {
        if (seedOpt->count() > 0) options->seed = *seed;
        if (caseOpt->count() > 0) options->only = *only;
        if (options->isolate && !isolationAvailable())
            throw UsageError("--isolate needs child processes made by fork, which this platform does not have");
        options->log = &std::cerr;
        const host::Module module = options->module.empty() ? host::Module() : host::Module(options->module);
        const ValidateSummary summary = runValidation(module, *options, std::cout);
        std::cout.flush();
        return summary.failed == 0 ? exitOk : exitBlockError;
    };
}

}  // namespace ombreluxa::cli
