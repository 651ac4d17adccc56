// The module's one entry point, mexFunction, and everything behind it that is not a block
// method: the direct call (argument checks, host-record recognition, binding, the sizes
// vector), the stand-alone record, and the dispatcher that turns a host method code into one
// method call.
//
// The module keeps no variables of its own: every call works on the record it is given or
// builds. Host calls report through errorStatus and never raise; direct calls raise through
// mexErrMsgTxt, which never returns.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "block/methods.h"
#include "host/mex.h"
#include "host/simstruct.h"
#include "host/status.h"

namespace {

constexpr const char* builtInName = "ombreluxa";
constexpr const char* exemptName = "host_only_sfcn";
constexpr const char* callerLabel = "MEX level2 S-function \"ombreluxa\"";
constexpr int messageBufferSize = 256;

constexpr const char* msgTooFewRhs = "%s must be be called with at least 4 right hand arguments";
constexpr const char* msgTooManyLhs = "%s called with too many left hand arguments";
constexpr const char* msgFlagNotInteger = "The 4th right hand argument, FLAG, passed to %s must be an integer";
constexpr const char* msgInvalidFlag = "Invalid flag passed to %s";
constexpr const char* msgNameMismatch =
    "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME %s\", whereas name of the "
    "S-function MEX file is \"%s\". The source needs to be updated";

constexpr const char* msgInvalidHostFlag = "Invalid flag encountered in host";
constexpr const char* msgOutOfMemory = "Out of memory.";
constexpr const char* msgZeroCrossings =
    "To have nonsampled zero crossings, you must define MDL_ZERO_CROSSINGS and have a mdlZeroCrossings routine";
constexpr const char* msgNextVarHit =
    "To have a variable sample time, you must define MDL_GET_TIME_OF_NEXT_VAR_HIT and add a "
    "mdlGetTimeOfNextVarHit routine";

// Formats into the 256-character buffer (cut at 255) and raises. Never returns.
[[noreturn]] void raiseFormatted(const char* format, ...)
{
    char buffer[messageBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    mexErrMsgTxt(buffer);
}

// The first element of a double array, when it has one. Other classes are not read as doubles:
// their data is of another width.
bool firstDouble(const mxArray* a, double* value)
{
    if (a == nullptr || !mxIsDouble(a) || mxGetNumberOfElements(a) < 1) return false;
    const double* pr = mxGetPr(a);
    if (pr == nullptr) return false;
    *value = pr[0];
    return true;
}

// Truncation toward zero of a finite value that lies within the signed 32-bit range; anything
// else (NaN, infinities, out of range) has no integer and yields false instead of being
// converted, which would be undefined.
bool truncateToInt32(double v, int32_t* out)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// ---- The direct call ----------------------------------------------------------------------

int32_t directCallSetNumInputPorts(void* arg, int32_t count)
{
    SimStruct* S = static_cast<SimStruct*>(arg);
    if (count < 0) return 0;
    S->sizes[sizesNumInputPorts] = count;
    S->sizes[sizesSizeFlags] = static_cast<int32_t>(static_cast<uint32_t>(S->sizes[sizesSizeFlags]) | sizeFlagPortCountSet);
    if (count > 0) S->inputPorts = static_cast<InputPort*>(mxCalloc(static_cast<size_t>(count), sizeof(InputPort)));
    return 1;
}

int32_t directCallSetNumOutputPorts(void* arg, int32_t count)
{
    SimStruct* S = static_cast<SimStruct*>(arg);
    if (count < 0) return 0;
    S->sizes[sizesNumOutputPorts] = count;
    S->sizes[sizesSizeFlags] = static_cast<int32_t>(static_cast<uint32_t>(S->sizes[sizesSizeFlags]) | sizeFlagPortCountSet);
    if (count > 0) S->outputPorts = static_cast<OutputPort*>(mxCalloc(static_cast<size_t>(count), sizeof(OutputPort)));
    return 1;
}

// A zero-filled record of the host allocator that lives for this direct call: its own root,
// sizes-only mode, the caller's dialog arrays borrowed, its own port-count services.
SimStruct* newDirectCallSimStruct(int nrhs, const mxArray* prhs[])
{
    const int32_t numParams = nrhs > 4 ? nrhs - 4 : 0;
    SimStruct* S = static_cast<SimStruct*>(mxCalloc(1, sizeof(SimStruct)));
    ModelInfo* info = static_cast<ModelInfo*>(mxCalloc(1, sizeof(ModelInfo)));
    S->root = S;
    S->mdlInfo = info;
    info->simMode = 1;
    S->numDlgParams = numParams;
    S->modelName = builtInName;
    S->path = builtInName;
    if (numParams > 0) {
        S->dlgParams = static_cast<const mxArray**>(mxCalloc(static_cast<size_t>(numParams), sizeof(const mxArray*)));
        for (int32_t i = 0; i < numParams; ++i) S->dlgParams[i] = prhs[4 + i];
    }
    S->setNumInputPortsFcn = directCallSetNumInputPorts;
    S->setNumInputPortsArg = S;
    S->setNumOutputPortsFcn = directCallSetNumOutputPorts;
    S->setNumOutputPortsArg = S;
    return S;
}

// The host record carried by the second argument: two rows, not empty, a double array, the
// version stamp as its second element; its first element is the record's address, a whole
// number aligned as a record is.
SimStruct* hostRecordOf(const mxArray* carrier)
{
    if (carrier == nullptr || !mxIsDouble(carrier) || mxGetM(carrier) != 2 || mxIsEmpty(carrier)) return nullptr;
    const double* pr = mxGetPr(carrier);
    if (pr == nullptr || pr[1] != static_cast<double>(simStructVersion)) return nullptr;
    // Addresses below 2^53 pass exactly; the host writes the record's address there.
    // Whatever else the first element holds (a fraction, a value no address takes, an address
    // no record can start at) names no record.
    const double address = pr[0];
    if (!(address >= 0.0 && address < 18446744073709551616.0)) return nullptr;
    const uint64_t whole = static_cast<uint64_t>(address);
    if (static_cast<double>(whole) != address || whole % alignof(SimStruct) != 0) return nullptr;
    return reinterpret_cast<SimStruct*>(static_cast<uintptr_t>(whole));
}

void bindMethods(SimStruct* S)
{
    MethodTable* m = &S->methods;
    m->mdlInitializeSizes = mdlInitializeSizes;
    m->mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    m->mdlSetWorkWidths = mdlSetWorkWidths;
    m->mdlInitializeConditions = mdlInitializeConditions;
    m->mdlStart = mdlStart;
    m->mdlCheckParameters = mdlCheckParameters;
    m->mdlProcessParameters = mdlProcessParameters;
    m->mdlGetTimeOfNextVarHit = mdlGetTimeOfNextVarHit;
    m->mdlOutputs = mdlOutputs;
    m->mdlZeroCrossings = mdlZeroCrossings;
    m->mdlTerminate = mdlTerminate;
    m->mdlSetInputPortComplexSignal = mdlSetInputPortComplexSignal;
    m->mdlSetOutputPortComplexSignal = mdlSetOutputPortComplexSignal;
}

// Kept out of mexFunction, so that a host call does not pay for this one's registers.
[[gnu::noinline]] void processMexCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 4) raiseFormatted(msgTooFewRhs, callerLabel);
    if (nlhs > 1) raiseFormatted(msgTooManyLhs, callerLabel);

    const mxArray* flagArray = prhs[3];
    // FLAG must be one real numeric element; only a double is read as a double.
    double flagValue = 0.0;
    int32_t flag = 0;
    if (flagArray == nullptr || static_cast<int64_t>(mxGetM(flagArray)) * mxGetN(flagArray) != 1 ||
        mxIsComplex(flagArray) || !mxIsNumeric(flagArray) || !firstDouble(flagArray, &flagValue) ||
        !truncateToInt32(flagValue, &flag) || static_cast<double>(flag) != flagValue) {
        raiseFormatted(msgFlagNotInteger, callerLabel);
    }
    if (flag != 0) raiseFormatted(msgInvalidFlag, callerLabel);

    SimStruct* S = hostRecordOf(prhs[1]);
    if (S != nullptr) {
        if (std::strcmp(builtInName, exemptName) != 0 &&
            (S->modelName == nullptr || std::strcmp(S->modelName, builtInName) != 0)) {
            raiseFormatted(msgNameMismatch, builtInName, S->modelName != nullptr ? S->modelName : "");
        }
        bindMethods(S);
    } else {
        S = newDirectCallSimStruct(nrhs, prhs);
    }

    S->sizes[sizesVersion] = simStructVersion;
    mdlInitializeSizes(S);

    mxArray* result = mxCreateDoubleMatrix(sizesLength, 1, mxREAL);
    double* out = result != nullptr ? mxGetPr(result) : nullptr;
    if (out == nullptr) mexErrMsgTxt(msgOutOfMemory);
    plhs[0] = result;
    for (int i = 0; i < sizesLength; ++i) out[i] = S->sizes[i];
    S->sizes[sizesOptions] = static_cast<int32_t>(static_cast<uint32_t>(S->sizes[sizesOptions]) | directCallOption);
    for (int i = sizesChecksums; i < sizesChecksums + sizesNumChecksums; ++i) {
        out[i] = static_cast<uint32_t>(S->sizes[i]);
    }
    out[sizesOptions] = static_cast<uint32_t>(S->sizes[sizesOptions]);
}

// ---- The dispatcher -----------------------------------------------------------------------

// How one method code is served. The table below is walked, not branched over.
enum class Route : uint8_t {
    invalid,        // no method: "Invalid flag encountered in host"
    own,            // the block's function, always
    ownIfBound,     // the block's function, when the entry is filled
    entry,          // the entry's function
    entryWidth,     // entry 4/5 while sizeFlags bit 0 is clear
    entryDimsInfo,  // entry 4/5 while sizeFlags bit 0 is set
    extEntry        // the extension table's entry
};

enum class Args : uint8_t { record, portInt, portReals, portDims };

struct Dispatch {
    Route route;
    Args args;
    size_t entry;            // byte offset of the function pointer in its table
    void (*own)(SimStruct*); // the block's function for own/ownIfBound
    const char* message;     // when the method is not called
};

#define METHOD_AT(field) offsetof(MethodTable, field)
#define EXT_AT(field) offsetof(ExtMethodTable, field)

void outputsTaskZero(SimStruct* S) { mdlOutputs(S, 0); }

constexpr int firstCode = 101;
constexpr int outputsCode = 104;
constexpr Dispatch dispatchTable[] = {
    /*101*/ {Route::own, Args::record, 0, mdlInitializeSampleTimes, nullptr},
    /*102*/ {Route::ownIfBound, Args::record, METHOD_AT(mdlInitializeConditions), mdlInitializeConditions,
             "Unexpected call to mdlInitializeConditions"},
    /*103*/ {Route::own, Args::record, 0, mdlGetTimeOfNextVarHit, nullptr},
    /*104*/ {Route::own, Args::record, 0, outputsTaskZero, nullptr},
    /*105*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*106*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*107*/ {Route::own, Args::record, 0, mdlTerminate, nullptr},
    /*108*/ {Route::own, Args::record, 0, mdlZeroCrossings, nullptr},
    /*109*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*110*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*111*/ {Route::entry, Args::record, METHOD_AT(mdlSetWorkWidths), nullptr, "Unexpected call to mdlSetWorkWidths"},
    /*112*/ {Route::entry, Args::record, METHOD_AT(mdlCheckParameters), nullptr, "Unexpected call to mdlCheckParameters"},
    /*113*/ {Route::entry, Args::portInt, METHOD_AT(mdlSetInputPortDataType), nullptr,
             "Unexpected call to mdlSetInputPortDataType"},
    /*114*/ {Route::entry, Args::portInt, METHOD_AT(mdlSetOutputPortDataType), nullptr,
             "Unexpected call to mdlSetOutputPortDataType"},
    /*115*/ {Route::entryWidth, Args::portInt, METHOD_AT(mdlSetInputPortDims), nullptr,
             "Unexpected call to mdlSetInputPortWidth"},
    /*116*/ {Route::entryWidth, Args::portInt, METHOD_AT(mdlSetOutputPortDims), nullptr,
             "Unexpected call to mdlSetOutputPortWidth"},
    /*117*/ {Route::ownIfBound, Args::record, METHOD_AT(mdlStart), mdlStart, "Unexpected call to mdlStart"},
    /*118*/ {Route::entry, Args::record, METHOD_AT(mdlProcessParameters), nullptr,
             "Unexpected call to mdlProcessParameters"},
    /*119*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*120*/ {Route::entry, Args::portInt, METHOD_AT(mdlSetInputPortComplexSignal), nullptr,
             "Unexpected call to mdlSetInputPortComplexSignal"},
    /*121*/ {Route::entry, Args::portInt, METHOD_AT(mdlSetOutputPortComplexSignal), nullptr,
             "Unexpected call to mdlSetOutputPortComplexSignal"},
    /*122*/ {Route::entry, Args::portReals, METHOD_AT(mdlSetInputPortSampleTime), nullptr,
             "Unexpected call to mdlSetInputPortSampleTime"},
    /*123*/ {Route::entry, Args::portReals, METHOD_AT(mdlSetOutputPortSampleTime), nullptr,
             "Unexpected call to mdlSetOutputPortSampleTime"},
    /*124*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*125*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*126*/ {Route::entryDimsInfo, Args::portDims, METHOD_AT(mdlSetInputPortDims), nullptr,
             "Unexpected call to mdlSetInputPortDimensionInfo"},
    /*127*/ {Route::entryDimsInfo, Args::portDims, METHOD_AT(mdlSetOutputPortDims), nullptr,
             "Unexpected call to mdlSetOutputPortDimensionInfo"},
    /*128*/ {Route::extEntry, Args::portInt, EXT_AT(mdlSetInputPortFrameData), nullptr,
             "Unexpected call to mdlSetInputPortFrameData"},
    /*129*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*130*/ {Route::invalid, Args::record, 0, nullptr, msgInvalidHostFlag},
    /*131*/ {Route::extEntry, Args::record, EXT_AT(mdlSetDefaultPortDimensionInfo), nullptr,
             "Unexpected call to mdlSetDefaultPortDimensionInfo"},
    /*132*/ {Route::extEntry, Args::record, EXT_AT(mdlSetDefaultPortDataTypes), nullptr,
             "Unexpected call to mdlSetDefaultPortDataTypes"},
    /*133*/ {Route::extEntry, Args::record, EXT_AT(mdlSetDefaultPortComplexSignals), nullptr,
             "Unexpected call to mdlSetDefaultPortComplexSignals"},
};
constexpr int lastCode = firstCode + static_cast<int>(sizeof dispatchTable / sizeof dispatchTable[0]) - 1;
static_assert(lastCode == 133, "one row per method code from 101 to 133");
static_assert(dispatchTable[outputsCode - firstCode].own == outputsTaskZero, "the output call's row");

#undef METHOD_AT
#undef EXT_AT

// Every entry of both tables is a function pointer; the table row says which signature it has.
using AnyMethod = void (*)(void);

AnyMethod entryAt(const void* table, size_t offset)
{
    AnyMethod fn = nullptr;
    std::memcpy(&fn, static_cast<const char*>(table) + offset, sizeof fn);
    return fn;
}

// Calls the entry with the arguments its row names; the pointer was stored with that signature.
void callEntry(SimStruct* S, AnyMethod fn, Args args)
{
    const int32_t port = S->sizes[sizesCallPortIndex];
    const ModelInfo* info = S->mdlInfo;
    // A port method's arguments travel in the model information; without it there are none.
    if (args != Args::record && info == nullptr) return;
    switch (args) {
    case Args::record: reinterpret_cast<void (*)(SimStruct*)>(fn)(S); break;
    case Args::portInt:
        reinterpret_cast<void (*)(SimStruct*, int32_t, int32_t)>(fn)(S, port, info->callArgInt);
        break;
    case Args::portReals:
        reinterpret_cast<void (*)(SimStruct*, int32_t, double, double)>(fn)(S, port, info->callArgReal1,
                                                                            info->callArgReal2);
        break;
    case Args::portDims:
        reinterpret_cast<void (*)(SimStruct*, int32_t, const DimsInfo*)>(fn)(S, port, info->callArgPtr);
        break;
    }
}

// nrhs is checked before prhs[3] is read: a host call with fewer arguments has no code.
void dispatchHostCall(mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (plhs == nullptr || plhs[1] == nullptr) return;  // no record to report in
    SimStruct* S = reinterpret_cast<SimStruct*>(plhs[1]);
    double codeValue = 0.0;
    int32_t code = 0;
    // A code that is not a finite value within the signed 32-bit range selects no method.
    if (nrhs < 4 || prhs == nullptr || !firstDouble(prhs[3], &codeValue) || !truncateToInt32(codeValue, &code) || code < firstCode ||
        code > lastCode) {
        setErrorStatus(S, msgInvalidHostFlag);
        return;
    }
    if (code == outputsCode) {  // the call of every step, straight to its method as its row says
        outputsTaskZero(S);
        return;
    }
    const Dispatch& d = dispatchTable[code - firstCode];
    const bool dimsInfoFlag = (static_cast<uint32_t>(S->sizes[sizesSizeFlags]) & sizeFlagDimsInfo) != 0;
    AnyMethod fn = nullptr;
    switch (d.route) {
    case Route::invalid: break;
    case Route::own: d.own(S); return;
    case Route::ownIfBound:
        if (entryAt(&S->methods, d.entry) != nullptr) {
            d.own(S);
            return;
        }
        break;
    case Route::entry: fn = entryAt(&S->methods, d.entry); break;
    case Route::entryWidth:
        if (!dimsInfoFlag) fn = entryAt(&S->methods, d.entry);
        break;
    case Route::entryDimsInfo:
        if (dimsInfoFlag) fn = entryAt(&S->methods, d.entry);
        break;
    case Route::extEntry:
        if (S->extMethods != nullptr) fn = entryAt(S->extMethods, d.entry);
        break;
    }
    if (fn == nullptr) {
        setErrorStatus(S, d.message);
        return;
    }
    callEntry(S, fn, d.args);
}

}  // namespace

void mdlZeroCrossings(SimStruct* S) { setErrorStatus(S, msgZeroCrossings); }

void mdlGetTimeOfNextVarHit(SimStruct* S) { setErrorStatus(S, msgNextVarHit); }

extern "C" OMBRELUXA_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nlhs >= 0) {
        processMexCall(nlhs, plhs, nrhs, prhs);
        return;
    }
    dispatchHostCall(plhs, nrhs, prhs);
}
