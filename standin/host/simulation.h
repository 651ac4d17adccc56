// One block instance driven through its whole life, the way a simulation host drives it.
//
//   Simulation sim(module, signal, makeRealRow({1, 0.5}), makeRealRow({1, -0.5}), makeRealRow({}));
//   sim.start();                                   // direct call .. mdlInitializeConditions
//   auto y = sim.step(frame);                      // one output call per step
//   sim.tune(makeRealRow({2, 1}), makeRealRow({1, -0.25}));
//   sim.terminate();                               // also done by the destructor
//
// setUp() runs, in order: the direct call with a host record (methods bound, sizes declared);
// mdlInitializeSampleTimes (101), after which an inherited -1 is replaced by the driving
// signal's period (0.0 means continuous, which mdlStart refuses); the input's width, dims and
// frame status from the driving signal, the output's frame status the same; complexity
// propagation (120 with the input's complexity, 121 with it too only if the output is still
// undecided, then both must be 0 or 1); mdlSetWorkWidths (111); then it allocates the signals
// and each declared work vector (width slots of one double, or of two when complexity is 1).
// start() runs setUp() if needed, then mdlStart (117) and mdlInitializeConditions (102).
//
// A direct call that returns without having written the sample-time count and the option word
// (the last two things a declaration sets) stopped part-way, as a block does when a host
// service refuses: setUp() throws HostError(halfDeclared) and drives nothing further.
//
// Errors. After every call the host reads errorStatus (and the direct call's raised text). A
// block message ends the call with BlockError, carrying the exact text and the method code
// (0 for the direct call); the host's own failures throw HostError (module.h). After a
// BlockError the simulation is stopped: step() and tune() throw HostError, terminate() still
// runs mdlTerminate. The one exception is a tuning the block refuses at mdlCheckParameters:
// the previous dialog arrays are put back and the simulation goes on with the coefficients in
// force.
//
// Signal layout. A frame is the input signal of one step: width values in element order
// (column order of the dims; for a frame-based rows x channels signal, channel after channel),
// each value one double, or a (re, im) pair when the signal is complex. The output has the
// same layout, complex when the output port is. With the inPlace option the output port's
// signal is the input's memory (only when both are real or both complex).
//
// Memory: everything the host made is released when the Simulation is destroyed; the block
// releases its own run-time parameter buffers in mdlTerminate, which terminate() or the
// destructor calls whenever the direct call has bound the methods.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin/host/module.h"
#include "standin/host/mxarray.h"
#include "standin/host/record.h"

namespace ombreluxa::host {

// The method codes a host sends; 0 stands for the direct call.
namespace methodCode {
inline constexpr int32_t directCall = 0;
inline constexpr int32_t initializeSampleTimes = 101;
inline constexpr int32_t initializeConditions = 102;
inline constexpr int32_t getTimeOfNextVarHit = 103;
inline constexpr int32_t outputs = 104;
inline constexpr int32_t terminate = 107;
inline constexpr int32_t zeroCrossings = 108;
inline constexpr int32_t setWorkWidths = 111;
inline constexpr int32_t checkParameters = 112;
inline constexpr int32_t setInputPortDataType = 113;
inline constexpr int32_t setOutputPortDataType = 114;
inline constexpr int32_t setInputPortWidth = 115;
inline constexpr int32_t setOutputPortWidth = 116;
inline constexpr int32_t start = 117;
inline constexpr int32_t processParameters = 118;
inline constexpr int32_t setInputPortComplexSignal = 120;
inline constexpr int32_t setOutputPortComplexSignal = 121;
inline constexpr int32_t setInputPortSampleTime = 122;
inline constexpr int32_t setOutputPortSampleTime = 123;
inline constexpr int32_t setInputPortDimensionInfo = 126;
inline constexpr int32_t setOutputPortDimensionInfo = 127;
inline constexpr int32_t setInputPortFrameData = 128;
inline constexpr int32_t setDefaultPortDimensionInfo = 131;
inline constexpr int32_t setDefaultPortDataTypes = 132;
inline constexpr int32_t setDefaultPortComplexSignals = 133;
}  // namespace methodCode

// The host's refusal of a size declaration that stopped before its end.
inline constexpr const char* halfDeclared =
    "the block's size declaration stopped before its sample times and options were declared";

// A message the block reported: what() is its exact text.
class BlockError : public std::runtime_error {
public:
    BlockError(int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int32_t code() const { return code_; }  // method code of the call, 0 for the direct call

private:
    int32_t code_;
};

// The signal that drives the block's input.
struct DrivingSignal {
    std::vector<int32_t> dims{1, 1};  // rows, columns, ...; one entry is a 1-D vector
    bool frameBased = false;          // frame status of the input (frames are rows x channels)
    bool complex = false;
    double period = 1.0;              // sample period the inherited sample time resolves to
};

struct SimulationOptions {
    bool inPlace = false;  // the output signal uses the input signal's memory
};

class Simulation {
public:
    enum class Stage { created, setUp, running, stopped, terminated };

    // Takes the three dialog arrays NUM, DEN, IC. Nothing is called until setUp() or start().
    Simulation(const Module& module, DrivingSignal signal, MxArray num, MxArray den, MxArray ic,
               SimulationOptions options = {});
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Direct call through mdlSetWorkWidths and allocation (see the top of this header).
    void setUp();
    // setUp() if not done, then mdlStart and mdlInitializeConditions.
    void start();

    // One output call: copies frame (inputSize() doubles) into the input signal, calls
    // mdlOutputs and returns a copy of the output signal (outputSize() doubles), valid until
    // the next step.
    std::span<const double> step(std::span<const double> frame);

    // New NUM and DEN between two steps: mdlCheckParameters, then mdlProcessParameters. A
    // refused check throws BlockError after putting the previous arrays back; the simulation
    // goes on unchanged. The replaced arrays are destroyed (the registry keeps its own copy of
    // each registered shape).
    void tune(MxArray num, MxArray den);

    // New NUM and DEN sent without the check, as a host may send an update: the arrays are
    // swapped in and mdlProcessParameters runs alone. A message there stops the simulation
    // (BlockError) like any other method's.
    void update(MxArray num, MxArray den);

    // mdlInitializeConditions again: the states return to what IC gives.
    void initializeConditions();

    // mdlTerminate, once. Throws BlockError if the block reports an error there.
    void terminate();

    Stage stage() const { return stage_; }
    std::size_t inputSize() const;   // doubles per input frame
    std::size_t outputSize() const;  // doubles per output frame
    int32_t width() const;           // elements per frame (the input port's width)
    int32_t inputComplexity() const;
    int32_t outputComplexity() const;
    double sampleTime() const;  // sampleTimes[0] after resolution
    // DelayBuf's storage: width slots of one double, or of two when it is complex. Empty before
    // setUp() or when the block declared no work vector.
    std::span<const double> delayBuf() const;
    bool delayBufComplex() const;
    int32_t delayBufWidth() const;

    HostRecord& record() { return *record_; }
    const HostRecord& record() const { return *record_; }

private:
    void check(int32_t code, const CallOutcome& outcome);
    CallOutcome call(int32_t code);
    void requireRunning(const char* what) const;

    const Module& module_;
    DrivingSignal signal_;
    SimulationOptions options_;
    std::unique_ptr<HostRecord> record_;
    std::vector<double> output_;
    Stage stage_ = Stage::created;
    bool bound_ = false;  // the direct call bound the methods: mdlTerminate is owed
};

}  // namespace ombreluxa::host
