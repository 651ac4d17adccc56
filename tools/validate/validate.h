// `ombreluxa-sim validate [--cases N] [--seed S] [--case K] [--module PATH]`: runs the module
// through N randomised life cycles in the stand-in host (case.h says what each case
// draws and checks), prints a summary of figures, and on any failure prints the seed and case
// that replay it. Exit status 0 when every case passed, 1 otherwise, 4 when the module cannot
// be loaded.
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
    std::optional<uint64_t> seed;   // absent: a fresh one, printed with the summary
    std::optional<int64_t> only;    // run this case alone, describing it
    std::string module;             // empty: the default module (module.h)
};

struct ValidateSummary {
    uint64_t seed = 0;
    int64_t cases = 0;
    int64_t failed = 0;
    int64_t firstFailed = -1;
};

// Runs the cases and writes the summary (and each failure with its replay line) to out.
ValidateSummary runValidation(const host::Module& module, const ValidateOptions& options, std::ostream& out);

// The subcommand's entry for subcommands().
Action setupValidate(CLI::App& app);

}  // namespace ombreluxa::cli
