// What the block declares to the host: sizes, ports, parameters and sample time; the checks of
// NUM and DEN; the input-shape queries from which every other method cuts the input into
// channels and frames; complexity propagation; and the work vector with the run-time
// parameters behind it.
//
// Contracts kept here:
// - Only the class double is accepted for NUM and DEN (IC is checked at start-up), so every
//   later reader may take their data as doubles.
// - Once the run-time parameters are registered, a tuning may change the values of NUM and DEN
//   but not their element counts or complexity: DelayBuf and the coefficient buffers were
//   sized from them, and nothing may index either beyond what it holds.
// - An input whose dimensions do not cut into numChannels x frameLength == width elements is
//   refused when the work vector is declared, so no output element is ever left unwritten.

#include <cstdint>

#include "block/dialog.h"
#include "block/methods.h"
#include "block/shape.h"
#include "host/mex.h"
#include "rtp/rtp.h"

namespace {

constexpr int32_t expectedParamCount = 3;

constexpr const char* msgCheckParamsMissing = "Parameters passed to S-Function, but mdlCheckParameters not present.";
constexpr const char* msgNumNotVector = "Numerator must be a non-empty vector";
constexpr const char* msgDenNotVector = "Denominator must be a non-empty vector";
constexpr const char* msgDenFirstZero = "First denominator coefficient must be nonzero";
constexpr const char* msgNumNotDouble = "Numerator must be a double-precision array";
constexpr const char* msgDenNotDouble = "Denominator must be a double-precision array";
constexpr const char* msgNumTuned = "Numerator cannot change its number of elements or its complexity during a simulation";
constexpr const char* msgDenTuned = "Denominator cannot change its number of elements or its complexity during a simulation";
constexpr const char* msgRtpCount = "Run time parameter allocation failed";
constexpr const char* msgInputShape = "Input must be a scalar, vector or two-dimensional matrix whose dimensions match its width";
constexpr const char* msgStateTooLarge = "Filter states do not fit in one work vector";

const DimsInfo dynamicDimsInfo = {-1, -1, nullptr};

// The vector rule: one row or one column, and neither dimension zero.
bool isNonEmptyVector(const mxArray* a)
{
    const int32_t rows = mxGetM(a);
    const int32_t cols = mxGetN(a);
    return (rows == 1 || cols == 1) && rows != 0 && cols != 0;
}

// A record already holding run-time parameter `index` fixes that parameter's element count and
// complexity for the rest of the run.
bool keepsRegisteredShape(SimStruct* S, int32_t index, const mxArray* a)
{
    if (S->numRunTimeParams <= index || S->runTimeParams == nullptr || S->runTimeParams[index] == nullptr) return true;
    const ParamRec* rec = S->runTimeParams[index];
    return getRunTimeParamNumElements(S, index) == mxGetNumberOfElements(a) && rec->isComplex == mxIsComplex(a);
}

bool validPort(const SimStruct* S, int32_t port, int32_t countIndex)
{
    return port >= 0 && port < S->sizes[countIndex];
}

const InputPort* inputPort(const SimStruct* S, int32_t port)
{
    if (S->inputPorts == nullptr || !validPort(S, port, sizesNumInputPorts)) return nullptr;
    return &S->inputPorts[port];
}

}  // namespace

// ---- Sizes, parameter checks, sample time ------------------------------------------------

bool checkNumSFcnParams(SimStruct* S, int32_t n)
{
    S->sizes[sizesNumSFcnParams] = n;
    const bool match = n == S->numDlgParams;
    if (n <= 0) return match;
    if (!match) return false;
    if (S->methods.mdlCheckParameters != nullptr) {
        S->methods.mdlCheckParameters(S);
    } else {
        setErrorStatus(S, msgCheckParamsMissing);
    }
    return !errorPending(S);
}

void mdlInitializeSizes(SimStruct* S)
{
    if (!checkNumSFcnParams(S, expectedParamCount)) return;

    if (S->dlgParamAttribs != nullptr) {
        S->dlgParamAttribs[dlgNum] |= dlgParamTunable;
        S->dlgParamAttribs[dlgDen] |= dlgParamTunable;
        S->dlgParamAttribs[dlgIc] |= dlgParamNotTunable;
    }

    if (S->setNumInputPortsFcn(S->setNumInputPortsArg, 1) == 0 || S->inputPorts == nullptr) return;
    ModelInfo* info = S->mdlInfo;
    if (info != nullptr && info->setInputPortDimsFcn != nullptr && info->setInputPortDimsFcn(S, 0, &dynamicDimsInfo) == 0) {
        return;
    }
    InputPort* in = &S->inputPorts[0];
    inputPortSetFrameData(in, -1);
    in->directFeedThrough = 1;
    in->complexity = -1;
    inputPortSetReuseOption(in, 1);
    inputPortSetOverWritable(in, 1);
    inputPortSetContiguous(in, 1);

    if (S->setNumOutputPortsFcn(S->setNumOutputPortsArg, 1) == 0 || S->outputPorts == nullptr) return;
    if (info != nullptr && info->setOutputPortDimsFcn != nullptr &&
        info->setOutputPortDimsFcn(S, 0, &dynamicDimsInfo) == 0) {
        return;
    }
    OutputPort* out = &S->outputPorts[0];
    outputPortSetFrameData(out, -1);
    out->complexity = -1;
    outputPortSetReuseOption(out, 1);

    if (S->setNumDWorkFcn == nullptr || S->setNumDWorkFcn(S, -1) == 0) return;
    S->sizes[sizesNumSampleTimes] = 1;
    S->sizes[sizesOptions] = blockOptions;
}

void mdlCheckParameters(SimStruct* S)
{
    const mxArray* num = dialogParam(S, dlgNum);
    const mxArray* den = dialogParam(S, dlgDen);
    if (num == nullptr || den == nullptr) {
        setErrorStatus(S, msgDialogParamsMissing);
        return;
    }
    const bool sizesOnly = S->mdlInfo != nullptr && S->mdlInfo->simMode == 1;

    if (!(sizesOnly && mxIsEmpty(num))) {
        if (!isNonEmptyVector(num)) {
            setErrorStatus(S, msgNumNotVector);
            return;
        }
        if (!mxIsDouble(num)) {
            setErrorStatus(S, msgNumNotDouble);
            return;
        }
    }
    if (sizesOnly && mxIsEmpty(den)) return;
    if (!isNonEmptyVector(den)) {
        setErrorStatus(S, msgDenNotVector);
        return;
    }
    if (!mxIsDouble(den)) {
        setErrorStatus(S, msgDenNotDouble);
        return;
    }
    // The imaginary part decides only when the real part is zero.
    const bool realZero = mxGetPr(den)[0] == 0.0;
    const bool leadingZero = realZero && (!mxIsComplex(den) || mxGetPi(den)[0] == 0.0);
    if (leadingZero) {
        setErrorStatus(S, msgDenFirstZero);
        return;
    }
    if (!keepsRegisteredShape(S, rtpNum, num)) {
        setErrorStatus(S, msgNumTuned);
        return;
    }
    if (!keepsRegisteredShape(S, rtpDen, den)) setErrorStatus(S, msgDenTuned);
}

void mdlInitializeSampleTimes(SimStruct* S)
{
    if (S->sampleTimes != nullptr) S->sampleTimes[0] = -1.0;
    if (S->offsetTimes != nullptr) S->offsetTimes[0] = 1.0;
}

// ---- Input shapes -------------------------------------------------------------------------

bool isInputComplex(const SimStruct* S, int32_t port)
{
    const InputPort* in = inputPort(S, port);
    return in != nullptr && in->complexity == 1;
}

bool isInputMultiDim(const SimStruct* S, int32_t port)
{
    const InputPort* in = inputPort(S, port);
    return in != nullptr && in->numDims > 1 && in->dims != nullptr;
}

bool isInputScalar(const SimStruct* S, int32_t port)
{
    const InputPort* in = inputPort(S, port);
    return in != nullptr && in->width == 1;
}

bool isInputRowVector(const SimStruct* S, int32_t port)
{
    return isInputMultiDim(S, port) && S->inputPorts[port].dims[0] == 1 && S->inputPorts[port].dims[1] > 1;
}

bool isInputColumnVector(const SimStruct* S, int32_t port)
{
    return isInputMultiDim(S, port) && S->inputPorts[port].dims[0] > 1 && S->inputPorts[port].dims[1] == 1;
}

bool isInputFullMatrix(const SimStruct* S, int32_t port)
{
    return !isInputScalar(S, port) && isInputMultiDim(S, port) && !isInputRowVector(S, port) &&
           !isInputColumnVector(S, port);
}

bool isInputFrameBased(const SimStruct* S, int32_t port)
{
    const InputPort* in = inputPort(S, port);
    return in != nullptr && inputPortGetFrameData(in) == 1;
}

bool isInputFrameChannels(const SimStruct* S, int32_t port)
{
    const InputPort* in = inputPort(S, port);
    return in != nullptr && inputPortIsFrameChannels(in);
}

int32_t numChannels(const SimStruct* S)
{
    const InputPort* in = inputPort(S, 0);
    if (in == nullptr) return 0;
    return isInputFrameChannels(S, 0) ? in->dims[1] : in->width;
}

int32_t frameLength(const SimStruct* S)
{
    const InputPort* in = inputPort(S, 0);
    if (in == nullptr) return 0;
    return isInputFrameChannels(S, 0) ? in->dims[0] : 1;
}

bool coeffsComplex(const SimStruct* S)
{
    const mxArray* num = dialogParam(S, dlgNum);
    const mxArray* den = dialogParam(S, dlgDen);
    return (num != nullptr && mxIsComplex(num)) || (den != nullptr && mxIsComplex(den));
}

bool inputChannelsAndFrame(const SimStruct* S, int32_t* channels, int32_t* frame)
{
    const InputPort* in = inputPort(S, 0);
    return in != nullptr && inputPortCut(in, channels, frame);
}

bool inputShapeConsistent(const SimStruct* S)
{
    int32_t channels = 0;
    int32_t frame = 0;
    return inputChannelsAndFrame(S, &channels, &frame);
}

// ---- Complexity propagation ---------------------------------------------------------------
// Both store only 0 or 1. While the coefficients are complex the output stays complex, even
// when the host proposes a real one: the filter writes complex values then, and the host sees
// the conflict in the port it proposed.

void mdlSetInputPortComplexSignal(SimStruct* S, int32_t port, int32_t value)
{
    if (S->inputPorts == nullptr || S->outputPorts == nullptr || !validPort(S, port, sizesNumInputPorts) ||
        !validPort(S, port, sizesNumOutputPorts)) {
        return;
    }
    const int32_t proposed = value != 0 ? 1 : 0;
    S->inputPorts[port].complexity = proposed;
    S->outputPorts[port].complexity = coeffsComplex(S) ? 1 : proposed;
}

void mdlSetOutputPortComplexSignal(SimStruct* S, int32_t port, int32_t value)
{
    if (S->inputPorts == nullptr || S->outputPorts == nullptr || !validPort(S, port, sizesNumInputPorts) ||
        !validPort(S, port, sizesNumOutputPorts)) {
        return;
    }
    const bool complexCoeffs = coeffsComplex(S);
    S->outputPorts[port].complexity = (value != 0 || complexCoeffs) ? 1 : 0;
    if (value == 0) {
        S->inputPorts[port].complexity = 0;
    } else if (!complexCoeffs) {
        S->inputPorts[port].complexity = 1;
    }
}

// ---- Work vector and run-time parameters -------------------------------------------------

void mdlSetWorkWidths(SimStruct* S)
{
    const mxArray* num = dialogParam(S, dlgNum);
    const mxArray* den = dialogParam(S, dlgDen);
    if (num == nullptr || den == nullptr || dialogParam(S, dlgIc) == nullptr) {
        setErrorStatus(S, msgDialogParamsMissing);
        return;
    }
    const int32_t numCount = mxGetNumberOfElements(num);
    const int32_t denCount = mxGetNumberOfElements(den);
    int32_t channels = 0;
    int32_t frame = 0;
    const bool shapeFits = inputChannelsAndFrame(S, &channels, &frame);
    const int32_t slots = numCount > denCount ? numCount : denCount;
    const bool complexCoeffs = coeffsComplex(S);
    if (!shapeFits) {
        setErrorStatus(S, msgInputShape);
        return;
    }
    const int64_t width = static_cast<int64_t>(channels) * slots;
    if (width > INT32_MAX) {
        setErrorStatus(S, msgStateTooLarge);
        return;
    }

    if (S->setNumDWorkFcn == nullptr || S->setNumDWorkFcn(S, 1) == 0 || S->dWork == nullptr) return;
    DWork* delayBuf = &S->dWork[0];
    delayBuf->name = "DelayBuf";
    delayBuf->usedAs = 1;
    delayBuf->width = static_cast<int32_t>(width);
    if (complexCoeffs || isInputComplex(S, 0)) delayBuf->complexity = 1;

    // A host that sets the block up again without terminating it first would have the slots
    // below replace those of the earlier set-up: their buffers and names are released now,
    // while the block can still reach them.
    freeRunTimeParams(S);
    if (S->mdlInfo == nullptr || S->mdlInfo->runTimeParamFcn == nullptr ||
        S->mdlInfo->runTimeParamFcn(S, 0, rtpCount, nullptr) == 0) {
        setErrorStatus(S, msgRtpCount);
        return;
    }
    regDlgParamAsRunTimeParam(S, "NUM", rtpNum, dlgNum);
    regDlgParamAsRunTimeParam(S, "DEN", rtpDen, dlgDen);
    regDlgParamAsRunTimeParam(S, "IC", rtpIc, dlgIc);
}
