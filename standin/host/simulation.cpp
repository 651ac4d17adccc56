/*
 * Drives one block instance through set-up, start, output steps, retuning and termination by
 * sending method codes to a host record. The stage field gates the order: set-up leads to start,
 * and start to the running stage that steps and tuning require. Block failures pass through one
 * checking function that stops the simulation, except for a refused parameter check and an error
 * during termination. A separate flag remembers that the direct call bound the methods, so
 * termination still reaches the block after a failure. Output is copied into a buffer sized once,
 * at the end of set-up.
 */
#include "standin/host/simulation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ombreluxa::host {

namespace {

// Matches the three arrays the constructor hands over; the refusal text in setUp spells the number
// out, so both must change together.
constexpr int32_t expectedDialogParams = 3;
constexpr double inheritedSampleTime = -1.0;
// What the host writes into the two size slots that a completed declaration sets last, so that
// a declaration that stopped part-way shows: no block declares -1 sample times, and the option
// word -1 (every bit) stays -1 when the direct call adds its own bit to it.
constexpr int32_t unwrittenSampleTimes = -1;
constexpr int32_t unwrittenOptions = -1;

bool decided(int32_t complexity)
{
    return complexity == 0 || complexity == 1;
}

}  // namespace

Simulation::Simulation(const Module& module, DrivingSignal signal, MxArray num, MxArray den, MxArray ic,
                       SimulationOptions options)
    : module_(module), signal_(std::move(signal)), options_(options), record_(std::make_unique<HostRecord>(module))
{
    if (signal_.dims.empty())
        throw HostError("the driving signal needs at least one dimension");
    if (std::any_of(signal_.dims.begin(), signal_.dims.end(), [](int32_t d) { return d < 0; }))
        throw HostError("a signal dimension cannot be negative");
    // The negated comparison also rejects NaN, for which period >= 0.0 is false; isinf then
    // catches positive infinity.
    if (!(signal_.period >= 0.0) || std::isinf(signal_.period))
        throw HostError("the sample period must be a finite number, 0 or more");
    std::vector<MxArray> params;
    params.push_back(std::move(num));
    params.push_back(std::move(den));
    params.push_back(std::move(ic));
    if (std::any_of(params.begin(), params.end(), [](const MxArray& a) { return !a; }))
        throw HostError("NUM, DEN and IC must all be given");
    record_->setDialogParams(std::move(params));
}

Simulation::~Simulation()
{
    try {
        terminate();
    } catch (const std::exception&) {
        // a destructor cannot report; terminate() has released the block's buffers anyway
    }
}

// The record takes the code as a double, which holds any int32_t exactly.
CallOutcome Simulation::call(int32_t code)
{
    return record_->methodCall(static_cast<double>(code));
}

// Stops the simulation before throwing, so a caller that catches the error cannot step on; bound_
// is left alone, so terminate() still calls the block.
void Simulation::check(int32_t code, const CallOutcome& outcome)
{
    if (outcome.ok())
        return;
    stage_ = Stage::stopped;
    throw BlockError(code, outcome.message());
}

void Simulation::requireRunning(const char* what) const
{
    if (stage_ != Stage::running)
        throw HostError(std::string(what) + " needs a started simulation");
}

void Simulation::setUp()
{
    if (stage_ != Stage::created)
        throw HostError("setUp runs once, on a new simulation");
    HostRecord& r = *record_;
    SimStruct* S = r.sim();

    // 1. direct call: methods bound, sizes declared
    stage_ = Stage::stopped;  // until set-up completes
    S->sizes[sizesNumSampleTimes] = unwrittenSampleTimes;
    S->sizes[sizesOptions] = unwrittenOptions;
    DirectCallResult direct = r.directCall();
    if (direct.raised)
        throw BlockError(methodCode::directCall, *direct.raised);
    // Set after the raised-error test but before the errorStatus test: a block that raised gets no
    // terminate call, while one that only left a status message does.
    bound_ = true;
    if (S->errorStatus != nullptr)
        throw BlockError(methodCode::directCall, S->errorStatus);
    // A service refused during the declaration stops it without a message; what follows the
    // refusal was never declared, and the block cannot be driven on.
    if (S->sizes[sizesNumSampleTimes] == unwrittenSampleTimes || S->sizes[sizesOptions] == unwrittenOptions)
        throw HostError(halfDeclared);
    if (S->sizes[sizesNumSFcnParams] != expectedDialogParams)
        throw HostError("the block expects " + std::to_string(S->sizes[sizesNumSFcnParams]) +
                        " dialog parameters, the host gives 3");
    if (r.numInputPorts() < 1 || r.numOutputPorts() < 1)
        throw HostError("the block declared no input or no output port");

    // 2. sample time; an inherited one takes the driving signal's period
    check(methodCode::initializeSampleTimes, call(methodCode::initializeSampleTimes));
    // Only an exact -1 is replaced: with a period of 0.5 it becomes 0.5, while a time the block
    // chose itself stays.
    if (S->sampleTimes[0] == inheritedSampleTime)
        S->sampleTimes[0] = signal_.period;

    // 3. shapes from the driving signal
    const int32_t frameData = signal_.frameBased ? 1 : 0;
    r.setInputShape(0, signal_.dims, frameData);
    r.setOutputFrameData(0, frameData);

    // 4. complexity: propose the input's, then the output's if still undecided
    const int32_t complexity = signal_.complex ? 1 : 0;
    // The input goes first because the block may settle its output's complexity while answering;
    // the output is then proposed only if it still reads -1.
    check(methodCode::setInputPortComplexSignal, r.portCall(methodCode::setInputPortComplexSignal, 0, complexity));
    if (r.outputPort(0)->complexity == -1)
        check(methodCode::setOutputPortComplexSignal,
              r.portCall(methodCode::setOutputPortComplexSignal, 0, complexity));
    if (!decided(r.inputPort(0)->complexity) || !decided(r.outputPort(0)->complexity))
        throw HostError("the block left the complexity of a port undecided");
    // Frames are sized from the port's complexity, so a mismatch would make step() expect a
    // different number of doubles than the driving signal supplies.
    if (r.inputPort(0)->complexity != complexity)
        throw HostError("the block gave its input a complexity other than the driving signal's");

    // 5. work widths, then the storage the block declared
    check(methodCode::setWorkWidths, call(methodCode::setWorkWidths));
    r.allocateSignals(options_.inPlace);
    r.allocateDWorks();
    // Needs the complexities settled above: a width of 4 gives 4 doubles for a real output and 8
    // for a complex one.
    output_.assign(outputSize(), 0.0);
    stage_ = Stage::setUp;
}

void Simulation::start()
{
    if (stage_ == Stage::created)
        setUp();
    if (stage_ != Stage::setUp)
        throw HostError("start needs a simulation that is set up and not yet started");
    // Stays stopped until both calls succeed, so a failure in either leaves a simulation that can
    // be terminated but not started again.
    stage_ = Stage::stopped;
    check(methodCode::start, call(methodCode::start));
    check(methodCode::initializeConditions, call(methodCode::initializeConditions));
    stage_ = Stage::running;
}

std::span<const double> Simulation::step(std::span<const double> frame)
{
    requireRunning("step");
    HostRecord& r = *record_;
    if (frame.size() != inputSize())
        throw HostError("a frame of " + std::to_string(frame.size()) + " doubles, the input takes " +
                        std::to_string(inputSize()));
    std::span<double> in = r.inputSignal();
    std::copy(frame.begin(), frame.end(), in.begin());
    // With shared memory the fill would overwrite the input frame just copied in, so the marker is
    // used only for separate signals.
    if (!r.signalsInPlace()) {
        // the marker shows any output element the block left unwritten
        std::span<double> out = r.outputSignal();
        std::fill(out.begin(), out.end(), HostRecord::unwrittenMarker());
    }
    check(methodCode::outputs, call(methodCode::outputs));
    std::span<const double> out = r.outputSignal();
    // The caller gets a view of output_, not of the record's signal, which the next input frame
    // would overwrite when memory is shared. The buffer is reused, so the next step changes what
    // an earlier view shows.
    std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(output_.size()), output_.begin());
    return output_;
}

void Simulation::tune(MxArray num, MxArray den)
{
    requireRunning("tune");
    if (!num || !den)
        throw HostError("tuning needs both NUM and DEN");
    HostRecord& r = *record_;
    // The new arrays go in before the check because the call carries only a method code; the old
    // ones are held here in case they must return.
    MxArray oldNum = r.replaceDialogParam(0, std::move(num));
    MxArray oldDen = r.replaceDialogParam(1, std::move(den));
    // Tested directly instead of through check(), which would set the stage to stopped; a refusal
    // here must leave it running.
    const CallOutcome checked = call(methodCode::checkParameters);
    if (!checked.ok()) {
        // refused: the arrays in force come back and the filter runs on unchanged
        r.replaceDialogParam(0, std::move(oldNum));
        r.replaceDialogParam(1, std::move(oldDen));
        throw BlockError(methodCode::checkParameters, checked.message());
    }
    check(methodCode::processParameters, call(methodCode::processParameters));
}

void Simulation::update(MxArray num, MxArray den)
{
    requireRunning("update");
    if (!num || !den)
        throw HostError("an update needs both NUM and DEN");
    // The returned old arrays are discarded, so a failure in the call below cannot bring them
    // back.
    record_->replaceDialogParam(0, std::move(num));
    record_->replaceDialogParam(1, std::move(den));
    check(methodCode::processParameters, call(methodCode::processParameters));
}

void Simulation::initializeConditions()
{
    requireRunning("initializeConditions");
    check(methodCode::initializeConditions, call(methodCode::initializeConditions));
}

void Simulation::terminate()
{
    if (stage_ == Stage::terminated)
        return;
    // The flag is saved and the stage changed before the call, so if the block reports an error
    // and this throws, the destructor's own terminate() returns at once and the block is not
    // called twice.
    const bool owed = bound_;
    stage_ = Stage::terminated;
    bound_ = false;
    if (!owed)
        return;
    const CallOutcome outcome = call(methodCode::terminate);
    if (!outcome.ok())
        throw BlockError(methodCode::terminate, outcome.message());
}

// A negative width counts as 0, since converting it to size_t would give a huge size. An undecided
// complexity of -1 counts as real, one double per element.
std::size_t Simulation::inputSize() const
{
    const std::size_t w = static_cast<std::size_t>(std::max(width(), 0));
    return w * (inputComplexity() == 1 ? 2 : 1);
}

// Uses the input port's width for the output too, so both signals are taken to have the same
// number of elements.
std::size_t Simulation::outputSize() const
{
    const std::size_t w = static_cast<std::size_t>(std::max(width(), 0));
    return w * (outputComplexity() == 1 ? 2 : 1);
}

int32_t Simulation::width() const
{
    const InputPort* in = record_->inputPort(0);
    return in ? in->width : 0;
}

// A missing port gives -1, the same value as an undecided complexity, which decided() rejects.
int32_t Simulation::inputComplexity() const
{
    const InputPort* in = record_->inputPort(0);
    return in ? in->complexity : -1;
}

int32_t Simulation::outputComplexity() const
{
    const OutputPort* out = record_->outputPort(0);
    return out ? out->complexity : -1;
}

double Simulation::sampleTime() const
{
    return record_->sim()->sampleTimes[0];
}

std::span<const double> Simulation::delayBuf() const
{
    return record_->dWorkData(0);
}

// The count and pointer are tested before the first entry is read, so a record without work
// vectors gives false.
bool Simulation::delayBufComplex() const
{
    const SimStruct* S = record_->sim();
    return record_->numDWork() >= 1 && S->dWork != nullptr && S->dWork[0].complexity == 1;
}

int32_t Simulation::delayBufWidth() const
{
    const SimStruct* S = record_->sim();
    return record_->numDWork() >= 1 && S->dWork != nullptr ? S->dWork[0].width : 0;
}

}  // namespace ombreluxa::host
