// The filter engine's methods: start-up checks, coefficient refresh, initial conditions and
// the output call, which gathers plain pointers and counts from the record and hands them to
// the kernel in dfilter.cpp.
//
// Before anything touches DelayBuf or the coefficient buffers, the geometry that the dialog
// arrays imply (channels, states per channel, complexity) is checked against what those
// buffers hold. The life cycle keeps them equal (tunings that would change them are refused),
// so a mismatch means a host that broke the protocol: the call then reports
// msgStateMismatch and writes zeros to every output element instead of filtering, so nothing
// is read or written out of bounds and no output element is left unwritten.

#include <cstdint>
#include <cstring>

#include "block/dfilter.h"
#include "block/dialog.h"
#include "block/methods.h"
#include "block/shape.h"
#include "host/mex.h"
#include "rtp/rtp.h"

namespace {

constexpr const char* msgContinuous = "Input to block must have a discrete sample time";
constexpr const char* msgIcDims = "Initial condition vector has incorrect dimensions";
constexpr const char* msgIcComplex =
    "Use real initial conditions when the data and filter coefficients are both real.\n"
    "If you really want to use complex initial conditions, make either the data or the coefficients complex";
constexpr const char* msgIcNotDouble = "Initial conditions must be a double-precision array";
constexpr const char* msgStateMismatch = "Filter states or coefficients do not match the block's configuration";

// What the dialog arrays and the input say the filter looks like at this moment.
struct Geometry {
    int32_t nb;            // numerator order
    int32_t na;            // denominator order
    int32_t states;        // m = max(nb, na)
    int32_t channels;
    int32_t frame;
    bool dataComplex;
    bool coeffsAreComplex;
    bool anyComplex;
};

// Each dialog array is queried once, and first: the queries are calls into the host, and
// everything after them is plain reads of the record. Whether it is inline is the compiler's
// choice: forced inline, the output call's sample-based calls of three channels ran 2 to 3 %
// slower.
bool readGeometry(const SimStruct* S, Geometry* g)
{
    const mxArray* num = dialogParam(S, dlgNum);
    const mxArray* den = dialogParam(S, dlgDen);
    if (num == nullptr || den == nullptr) return false;
    g->nb = mxGetNumberOfElements(num) - 1;
    g->na = mxGetNumberOfElements(den) - 1;
    g->coeffsAreComplex = mxIsComplex(num) || mxIsComplex(den);
    if ((g->nb | g->na) < 0 || S->inputPorts == nullptr || S->sizes[sizesNumInputPorts] < 1) return false;
    const InputPort* in = &S->inputPorts[0];
    if (!inputPortCut(in, &g->channels, &g->frame)) return false;
    g->states = g->nb > g->na ? g->nb : g->na;
    g->dataComplex = in->complexity == 1;
    g->anyComplex = g->dataComplex || g->coeffsAreComplex;
    return true;
}

// DelayBuf holds channels x (m + 1) slots of the complexity the filter will use.
double* delayBufFor(const SimStruct* S, const Geometry& g)
{
    if (S->dWork == nullptr) return nullptr;
    const DWork& d = S->dWork[0];
    const int64_t needed = static_cast<int64_t>(g.channels) * (g.states + 1);
    if (d.data == nullptr || d.width < needed || (d.complexity == 1) != g.anyComplex) return nullptr;
    return static_cast<double*>(d.data);
}

// Run-time parameter `index` holds at least order + 1 doubles. Its record is read as the
// queries read it (none while an error is pending); only a dimension vector that is not a
// plain matrix goes through the element-count query, which refuses invalid ones with its
// message.
[[gnu::always_inline]] inline bool coefficientsFor(SimStruct* S, int32_t index, int32_t order, FilterCoeffs* c)
{
    const ParamRec* rec = registeredRunTimeParam(S, index);
    if (rec == nullptr || rec->data == nullptr || rec->dataTypeId != dataTypeDouble) return false;
    c->data = static_cast<const double*>(rec->data);
    c->isComplex = rec->isComplex;
    c->order = order;
    const int32_t* d = rec->dims;
    if (rec->numDims == 2 && d != nullptr && (d[0] | d[1]) >= 0 && static_cast<int64_t>(d[0]) * d[1] <= INT32_MAX) {
        return static_cast<int64_t>(d[0]) * d[1] > order;
    }
    return getRunTimeParamNumElements(S, index) > order;
}

void reportMismatch(SimStruct* S)
{
    if (!errorPending(S)) setErrorStatus(S, msgStateMismatch);
}

// Zeros for every output element, as many as the input's width and the output's complexity
// say. A record that declares no input or no output port has no output size to trust: nothing
// is written then.
void zeroOutput(SimStruct* S)
{
    if (S->outputPorts == nullptr || S->inputPorts == nullptr || S->sizes[sizesNumOutputPorts] < 1 ||
        S->sizes[sizesNumInputPorts] < 1 || S->outputPorts[0].signal == nullptr)
        return;
    const int64_t width = S->inputPorts[0].width;
    if (width <= 0) return;
    const int64_t values = width * (S->outputPorts[0].complexity == 1 ? 2 : 1);
    std::memset(S->outputPorts[0].signal, 0, static_cast<size_t>(values) * sizeof(double));
}

}  // namespace

void mdlStart(SimStruct* S)
{
    Geometry g{};
    const mxArray* ic = dialogParam(S, dlgIc);
    if (!readGeometry(S, &g) || ic == nullptr) {
        reportMismatch(S);
        return;
    }
    const int64_t nIc = mxGetNumberOfElements(ic);

    if (S->sampleTimes != nullptr && S->sampleTimes[0] == 0.0) {
        setErrorStatus(S, msgContinuous);
        return;
    }
    if (!mxIsDouble(ic)) {
        setErrorStatus(S, msgIcNotDouble);
        return;
    }
    if (nIc != 0 && nIc != 1 && nIc != g.states && nIc != static_cast<int64_t>(g.channels) * g.states) {
        setErrorStatus(S, msgIcDims);
        return;
    }
    if (mxIsComplex(ic) && !g.anyComplex) {
        setErrorStatus(S, msgIcComplex);
        return;
    }
    if (delayBufFor(S, g) == nullptr) {
        reportMismatch(S);
        return;
    }
    mdlProcessParameters(S);
}

void mdlProcessParameters(SimStruct* S)
{
    updateDlgParamAsRunTimeParam(S, rtpNum);
    updateDlgParamAsRunTimeParam(S, rtpDen);
}

// Writes every slot of DelayBuf once, channel 0 first: each channel's m states from IC, then
// its zero slot. IC is the array mdlStart accepted (it is not tunable), so its length is one of
// 0, 1, m or channels x m and it is real unless the buffer is complex.
void mdlInitializeConditions(SimStruct* S)
{
    Geometry g{};
    const mxArray* ic = dialogParam(S, dlgIc);
    double* z = nullptr;
    if (!readGeometry(S, &g) || ic == nullptr || !mxIsDouble(ic) || (z = delayBufFor(S, g)) == nullptr) {
        reportMismatch(S);
        return;
    }
    const int64_t nIc = mxGetNumberOfElements(ic);
    const int32_t m = g.states;
    const bool perChannel = nIc > 1 && nIc != m;
    if (nIc > 1 && nIc != m && nIc != static_cast<int64_t>(g.channels) * m) {
        setErrorStatus(S, msgIcDims);
        return;
    }
    const double* re = mxGetPr(ic);
    const double* im = mxGetPi(ic);
    const int step = g.anyComplex ? 2 : 1;
    for (int32_t ch = 0; ch < g.channels; ++ch) {
        for (int32_t k = 0; k < m; ++k) {
            // nIc <= 1: one value for every state; nIc == m: the same m for every channel;
            // otherwise channel after channel.
            int64_t e = 0;
            if (nIc > 1) e = perChannel ? static_cast<int64_t>(ch) * m + k : k;
            z[0] = nIc == 0 ? 0.0 : re[e];
            if (step == 2) z[1] = (nIc == 0 || im == nullptr) ? 0.0 : im[e];
            z += step;
        }
        z[0] = 0.0;
        if (step == 2) z[1] = 0.0;
        z += step;
    }
}

// Built without loop vectorisation, for the sake of filterRunOf's inline loop of one sample;
// aligned, function and loops, to a cache line, so that where the rest of the module puts it
// does not move the cost of a call (a few percent of a call of one sample, with the same
// instructions).
[[gnu::aligned(64), gnu::optimize("no-tree-vectorize", "align-loops=64")]] void mdlOutputs(SimStruct* S, int32_t /*tid: the output does not depend on it*/)
{
    Geometry g{};
    if (!readGeometry(S, &g)) {
        reportMismatch(S);
        zeroOutput(S);
        return;
    }
    if (g.channels == 0 || g.frame == 0) return;  // nothing to read or write

    double* const z = delayBufFor(S, g);
    FilterCoeffs b;
    FilterCoeffs a;
    const bool coeffsOk = coefficientsFor(S, rtpNum, g.nb, &b) && coefficientsFor(S, rtpDen, g.na, &a) &&
                          (b.isComplex || a.isComplex) == g.coeffsAreComplex;
    const OutputPort* out = S->outputPorts;
    const InputPort* in = S->inputPorts;
    if (z == nullptr || !coeffsOk || out == nullptr || S->sizes[sizesNumOutputPorts] < 1 || out[0].signal == nullptr ||
        in[0].signal == nullptr || (out[0].complexity == 1) != g.anyComplex) {
        reportMismatch(S);
        zeroOutput(S);
        return;
    }
    const double* const x = static_cast<const double*>(in[0].signal);
    double* const y = static_cast<double*>(out[0].signal);
    // On the geometry held in registers: a job is built in memory only for the loops that read
    // it there.
    filterRunOf(x, y, z, g.channels, g.frame, g.dataComplex, b, a);
}
