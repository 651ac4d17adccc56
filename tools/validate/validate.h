// `ombreluxa-sim validate [--cases N] [--seed S] [--case K] [--faults P] [--isolate]
// [--time-limit T] [--module PATH] [--log FILE]`: runs the module through N randomised life
// cycles in the stand-in host (draw_case.h says what each case draws, run_case.h what is
// checked) and prints a summary of figures.
//
// Replaying. The seed is printed before the first case, and every case number is written
// before the case runs, so that a module which brings the whole process down still leaves the
// case to replay: as one line per case to the log (--log FILE, or standard error when it is not
// a terminal), and on a terminal as one progress line (case number, failures so far) rewritten
// in place. With --isolate each case runs in a child
// process: a crash, an abort or a case that outlives the time limit is reported with its case
// number, seed, signal and the exact command that replays it, and the run goes on with the next
// case. Every failure prints that command; a case alone (--case K) describes itself first.
//
// Exit status 0 when every case passed, 1 otherwise, 2 for --isolate where the platform has no
// fork (Windows), 4 when the module cannot be loaded.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "tools/commands.h"

namespace ombreluxa::host {
class Module;
}

namespace ombreluxa::cli {

struct ValidateOptions {
    int64_t cases = 500;
    std::optional<uint64_t> seed;   // absent: a fresh one, printed before the first case
    std::optional<int64_t> only;    // run this case alone, describing it
    double faultShare = 0.25;       // share of cases drawn with one fault injected (draw_case.h)
    bool isolate = false;           // each case in a child process
    double timeLimit = 60.0;        // seconds per isolated case
    std::string module;             // empty: the default module (module.h)
    std::ostream* log = nullptr;       // "validate: case K", a line before each case runs; null: none
    std::ostream* progress = nullptr;  // one line rewritten in place before each case; null: none
};

struct ValidateSummary {
    uint64_t seed = 0;
    int64_t cases = 0;
    int64_t failed = 0;
    int64_t crashed = 0;  // isolated cases that died or ran out of time (counted in failed too)
    int64_t firstFailed = -1;
};

// The command line that replays case k alone with these options.
std::string replayCommand(const ValidateOptions& options, uint64_t seed, int64_t k);

// Runs the cases and writes the summary (and each failure with its replay line) to out.
ValidateSummary runValidation(const host::Module& module, const ValidateOptions& options, std::ostream& out);

// True where --isolate can run (a platform with fork).
bool isolationAvailable();

// The subcommand's entry for subcommands().
Action setupValidate(CLI::App& app);

}  // namespace ombreluxa::cli
