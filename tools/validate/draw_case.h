// One case of `ombreluxa-sim validate`, as drawn: a randomised life cycle of the block in the
// stand-in host, drawn from a seed and a case number alone (and the share of fault cases), so
// that any case can be replayed. run_case.h runs a drawn case and checks it.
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
#pragma once

#include <cstdint>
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

}  // namespace ombreluxa::cli::validation
