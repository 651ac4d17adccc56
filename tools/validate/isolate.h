// One validation case in a child process, so that a case which crashes, aborts or never ends
// takes only itself down: the child runs the case and writes its result into a pipe; the
// parent waits for it, within a time limit, and reads how the child ended.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/validate/run_case.h"

namespace ombreluxa::cli::validation {

struct IsolatedRun {
    std::optional<CaseResult> result;  // what the child reported; absent when it died first
    int signal = 0;                    // the signal that ended the child, 0 for none
    bool timedOut = false;             // killed at the time limit
    int exitStatus = 0;                // the child's status when it exited without a result
};

// True where runIsolated works (POSIX: fork); elsewhere it throws std::logic_error.
bool canIsolate();

// Runs `run` in a forked child and waits at most timeLimit seconds for it. The child shares
// everything the parent had at the fork (the loaded module, the runtime) and changes none of
// the parent's: its ledger, its memory and whatever it corrupts die with it.
IsolatedRun runIsolated(const std::function<CaseResult()>& run, double timeLimit);

// The name of a signal as the replay report prints it, e.g. "SIGSEGV".
std::string signalName(int signal);

// A CaseResult as bytes and back, for the pipe. decode gives nothing for bytes that encode did
// not make whole.
std::string encodeResult(const CaseResult& r);
std::optional<CaseResult> decodeResult(std::string_view bytes);

}  // namespace ombreluxa::cli::validation
