// The subcommands of ombreluxa-sim beside its default job, filtering (no subcommand).
//
// Adding one: write its setup function, which declares the subcommand's options and
// positionals on the CLI11 app made for it and returns the action to run once the command
// line has parsed, then add an entry to subcommands() in commands.cpp. The action returns the
// exit status and may throw the errors of errors.h and the host's BlockError and HostError,
// which runMain turns into messages and exit statuses like the filter job's.
#pragma once

#include <functional>
#include <span>

namespace CLI {
class App;
}

namespace ombreluxa::cli {

using Action = std::function<int()>;

struct Subcommand {
    const char* name;
    const char* summary;
    Action (*setup)(CLI::App& app);
};

std::span<const Subcommand> subcommands();

// The whole program: parses argv, runs the filter job or the chosen subcommand, reports
// errors on standard error and returns the exit status (errors.h).
int runMain(int argc, const char* const* argv);

}  // namespace ombreluxa::cli
