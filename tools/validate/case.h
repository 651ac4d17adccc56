// One case of `ombreluxa-sim validate`: a randomised life cycle of the block in the stand-in
// host, drawn from a seed and a case number alone (and the share of fault cases), so that any
// case can be replayed, and the checks made on it.
//
// What a case draws: a sample- or frame-based input of one or two dimensions; most often 1 to
// 17 channels of frames of 1 to 300 samples, sometimes up to 300 channels, frames up to 4096
// samples, 16 to 40 channels of 256 to 1024 samples, a width of 0 now and then; real or complex
// data, NUM and DEN of 1 to 11 coefficients, sometimes up to 65 (order 64) or 129 (order 128),
// with lengths far apart; an initial-condition vector of each
// accepted length, or a refused one; the sample period (0, continuous, is refused); a schedule
// of steps, resets of the initial conditions and tunings at random steps, valid (same length
// and complexity) or invalid (another length, a change of complexity, a matrix, an empty array,
// a zero first denominator coefficient, another numeric class), and updates that a host sends
// without the check (real values into complex coefficients, another numeric class, refused
// ones); and whether input and output share one buffer. A few cases start with parameters the
// direct call refuses. In a share of cases the values are wild: NaNs of several signs and
// payloads, infinities, signed zeros, subnormals and magnitudes near the limits of a double,
// in data, coefficients and IC.
//
// A share of cases (faultShare) arms one fault point (FaultPoint): the k-th allocation, the
// k-th call of one host service, the k-th copy of a run-time parameter's name or the k-th
// array the module makes, refused once or from then on. Some cases run several instances of
// the block in one host, their events interleaved at random, each against its own reference.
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

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
    enum class Kind { step, tune, reset, update };
    Kind kind = Kind::step;
    std::vector<double> frame;                // step: the input frame
    DrawnArray num, den;                      // tune, update: the new arrays
    // tune: the message mdlCheckParameters must give; update: the one mdlProcessParameters
    // must give (and the run ends there)
    std::optional<std::string_view> refusal;
};

// One fault armed for a whole case.
struct FaultPoint {
    enum class Kind { allocation, service, nameCopy, moduleArray };
    Kind kind = Kind::allocation;
    std::string service;  // Kind::service: the record field name of the service
    int64_t k = 1;        // the k-th allocation, call, copy or array of the case refused
    bool forGood = false; // and every later one

    std::string what() const;      // the point without k: "call of getConverterFcn"
    std::string describe() const;  // with k: "call of getConverterFcn 3 and every later one refused"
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
    std::optional<FaultPoint> fault;
    bool wild = false;                 // special values drawn (for the description)
    std::vector<DrawnCase> companions; // other instances in the same host
    std::vector<int32_t> interleaving; // whose event runs next: 0 this case, j companion j

    bool dataComplex() const { return signal.complex; }
    bool anyComplex() const { return signal.complex || num.complex || den.complex; }
    int32_t states() const;  // m = max(length NUM, length DEN) - 1
    std::string describe() const;
};

DrawnCase drawCase(uint64_t seed, int64_t index, double faultShare = 0.0);
// A case whose every draw comes from the bytes, as long as they last (the fuzz target's).
DrawnCase drawCaseFromBytes(std::span<const uint8_t> bytes, double faultShare);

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
