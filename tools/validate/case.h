// One case of `ombreluxa-sim validate`: a randomised life cycle of the block in the stand-in
// host, drawn from a seed and a case number alone, so that any case can be replayed, and the
// checks made on it.
//
// What a case draws: a sample- or frame-based input of one or two dimensions, 1 to 17
// channels, frames of 1 to 300 samples; real or complex data, NUM and DEN (1 to 11
// coefficients each); an initial-condition vector of each accepted length, or a refused one;
// the sample period (0, continuous, is refused); a schedule of steps, resets of the initial
// conditions and tunings, valid (same length and complexity) or invalid (another length, a
// change of complexity, a matrix, an empty array, a zero first denominator coefficient,
// another numeric class); and whether input and output share one buffer. A few cases start
// with parameters the direct call refuses.
//
// What runCase checks: every refusal is the one predicted, with its exact text, at the method
// predicted; every message is one of the block's (messages.h); the declared ports
// and DelayBuf; every output value bit for bit against ReferenceFilter, with none left at the
// host's unwritten marker; DelayBuf bit for bit after every call that touches it; the guard
// zones around every buffer; the input unchanged unless it is shared with the output; a
// refused tuning changes nothing (later steps still match the coefficients in force); no
// persistent block left after mdlTerminate and the allocation ledger back where it started
// once the host is gone.
//
// With fault hooks (fault injection), a case may also end early on any of the block's
// messages, or on the host noticing that a declaration stopped short; it must still never
// crash, leak, or give a wrong output without a message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/host/simulation.h"
#include "tools/validate/reference.h"

namespace ombreluxa::cli::validation {

// A dialog array as the validator draws it.
struct DrawnArray {
    mxClassID classId = mxDOUBLE_CLASS;
    int32_t rows = 0;
    int32_t cols = 0;
    bool complex = false;
    std::vector<Value> values;  // column order; imaginary parts read only when complex

    host::MxArray make() const;
    CoefficientValues coefficients() const;
    std::string describe() const;
};

struct Event {
    enum class Kind { step, tune, reset };
    Kind kind = Kind::step;
    std::vector<double> frame;                // step: the input frame
    DrawnArray num, den;                      // tune: the new arrays
    std::optional<std::string_view> refusal;  // tune: the message mdlCheckParameters must give
};

struct DrawnCase {
    uint64_t seed = 0;
    int64_t index = 0;
    host::DrivingSignal signal;
    int32_t channels = 1;
    int32_t frameLength = 1;
    DrawnArray num, den, ic;
    bool inPlace = false;
    std::optional<std::string_view> sizesRefusal;  // the direct call's message, if any
    std::optional<std::string_view> startRefusal;  // mdlStart's message, if any
    std::vector<Event> events;

    bool dataComplex() const { return signal.complex; }
    bool anyComplex() const { return signal.complex || num.complex || den.complex; }
    int32_t states() const;  // m = max(length NUM, length DEN) - 1
    std::string describe() const;
};

DrawnCase drawCase(uint64_t seed, int64_t index);

struct CaseFigures {
    enum class Outcome { ran, refusedAtSetUp, refusedAtStart, stopped };
    Outcome outcome = Outcome::ran;
    int64_t steps = 0;
    int64_t values = 0;  // output doubles compared
    int64_t tuningsAccepted = 0;
    int64_t tuningsRefused = 0;
    int64_t resets = 0;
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

}  // namespace ombreluxa::cli::validation
