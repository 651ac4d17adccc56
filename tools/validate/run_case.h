// Running one drawn case of `ombreluxa-sim validate` (draw_case.h) in the stand-in host, and
// the checks made on it.
//
// What runDrawnCase checks: every refusal is the one predicted, with its exact text, at the
// method predicted; every message is one of the block's (messages.h); the declared ports
// and DelayBuf; every output value against ReferenceFilter under the NaN rule
// (tests/support/bits.h: every bit, but where NaNs of different bits could meet, a NaN for a
// NaN), with none left at the host's unwritten marker; DelayBuf the same way after every call
// that touches it; the guard zones around every buffer; the input unchanged unless it is
// shared with the output; a refused tuning changes nothing (later steps still match the
// coefficients in force); no persistent block left after mdlTerminate and the allocation
// ledger back where it started once the host is gone. A fault that strikes may end the run
// only with the message stated for its fault point (faults.h), with everything written up to
// then still right; a fault that never strikes must change nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "standin/host/module.h"
#include "standin/host/simulation.h"
#include "tools/validate/draw_case.h"

namespace ombreluxa::cli::validation {

struct CaseFigures {
    enum class Outcome { ran, refusedAtSetUp, refusedAtStart, stopped };
    Outcome outcome = Outcome::ran;
    int64_t steps = 0;
    int64_t values = 0;  // output doubles compared
    int64_t tuningsAccepted = 0;
    int64_t tuningsRefused = 0;
    int64_t resets = 0;
    int64_t updates = 0;   // updates without the check that the block took
    int32_t instances = 1; // block instances in the host
    bool faultArmed = false;
    bool faultReached = false;
    std::string fault;     // the fault point, described
    std::vector<std::string> messages;  // every message the block gave, in order
};

struct CaseResult {
    bool passed = true;
    std::string failure;                   // the first failed check
    std::optional<std::string> stoppedBy;  // with fault hooks: the error that ended the run early
    CaseFigures figures;
};

// Fault injection around one run: arm runs on the new host record before the direct call,
// disarm after mdlTerminate.
struct FaultHooks {
    std::function<void(host::HostRecord&)> arm;
    std::function<void()> disarm;
};

CaseResult runCase(const host::Module& module, const DrawnCase& drawn, const FaultHooks* faults = nullptr);

// The whole case as drawn: its fault point armed (faults.h) and its companions interleaved.
CaseResult runDrawnCase(const host::Module& module, const DrawnCase& drawn);

}  // namespace ombreluxa::cli::validation
