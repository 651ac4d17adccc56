// libFuzzer target: bytes become one direct call of the module (argument counts, FLAG, the
// host-record carrier or anything else in its place, dialog arrays of any class, shape and
// complexity), then, when the call bound a host record, a run of host actions on that record:
// method calls with arbitrary codes, port indices and arguments, interleaved with what a host
// does between them (settling the input's shape, allocating signals and work vectors, swapping
// dialog arrays, setting the sample time, refusing services, failing allocations).
//
// The host keeps its own side of the record sound throughout, as a real host does: signal and
// work-vector storage always matches the widths and complexities the record declares, and the
// carrier only ever carries the address of a live record. Everything else is the fuzzer's.
//
// A run fails (abort) when the module crashes or a sanitizer fires, when the block leaves a
// message that is not one of its own, or when, after mdlTerminate and the host's release of
// the record, the runtime's ledger shows a block or an array left live.
//
// An input that starts with "case:" is instead a validation case whose every draw comes from
// the bytes that follow (validation::drawCaseFromBytes): a life cycle, possibly with a fault
// armed or several instances interleaved, run and checked by the validator. Every output and
// every state is compared with the validator's reference under the NaN rule
// (tests/support/bits.h), so a wrong number fails the run as a crash does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin/host/module.h"
#include "standin/host/mxarray.h"
#include "standin/host/record.h"
#include "standin/mx/mxruntime.h"
#include "tools/validate/run_case.h"
#include "tools/module/messages.h"

namespace {

using namespace ombreluxa::host;

const Module* loaded = nullptr;
// OMBRELUXA_FUZZ_TRACE=1 prints every method call and its outcome, for reading a crash input.
bool tracing = false;

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    uint8_t byte()
    {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    void raw(void* out, size_t bytes)
    {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < bytes; ++i) o[i] = byte();
    }
    int32_t small() { return static_cast<int8_t>(byte()); }
    // Mostly values that matter to the block, sometimes any bit pattern.
    double real()
    {
        static const double table[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 101.0, 104.0, 111.0, 117.0,
                                       5200229.0, 1e300, -1e300, 2147483648.0, -2147483649.0, 1e-310};
        const uint8_t b = byte();
        if (b < 128) return table[b % (sizeof table / sizeof table[0])];
        if (b < 192) return static_cast<double>(small());
        double d = 0.0;
        raw(&d, sizeof d);
        return d;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_module: %s: %s\n", what, detail.c_str());
    std::abort();
}

void requireKnown(const char* text)
{
    if (text != nullptr && !ombreluxa::cli::message::isKnown(text)) fail("a message that is not the block's", text);
}

// An array of any class, 1 to 3 dimensions of 0 to 4 (sometimes up to 12), real or complex.
MxArray array(Bytes& in)
{
    const auto classId = static_cast<mxClassID>(in.byte() % 11);
    const int32_t ndim = 1 + in.byte() % 3;
    int32_t dims[3] = {1, 1, 1};
    for (int32_t i = 0; i < ndim; ++i) {
        const uint8_t b = in.byte();
        dims[i] = b < 240 ? b % 5 : b % 13;
    }
    const mxComplexity complexity = (in.byte() & 1) ? mxCOMPLEX : mxREAL;
    mxArray* a = nullptr;
    if (classId == mxLOGICAL_CLASS)
        a = mxCreateLogicalArray(ndim, dims);
    else if (classId == mxCHAR_CLASS)
        a = mxCreateCharArray(ndim, dims);
    else
        a = mxCreateNumericArray(ndim, dims, classId == mxUNKNOWN_CLASS ? mxDOUBLE_CLASS : classId, complexity);
    if (a == nullptr) return makeRealRow({});
    MxArray owned(a);
    const size_t count = static_cast<size_t>(mxGetNumberOfElements(a));
    const size_t size = static_cast<size_t>(mxGetElementSize(a));
    for (void* plane : {mxGetData(a), mxGetImagData(a)}) {
        if (plane == nullptr) continue;
        for (size_t i = 0; i < count; ++i) {
            if (mxIsDouble(a)) {
                const double v = in.real();
                std::memcpy(static_cast<char*>(plane) + i * size, &v, sizeof v);
            } else {
                in.raw(static_cast<char*>(plane) + i * size, size);
            }
        }
    }
    return owned;
}

// What no argument but the host's own carrier may look like: two rows of doubles with the
// version stamp second (the block would take the first element for a record's address).
void neverACarrier(mxArray* a)
{
    if (mxIsDouble(a) && mxGetM(a) == 2 && mxGetNumberOfElements(a) >= 2 && mxGetPr(a)[1] == 5200229.0)
        mxGetPr(a)[1] = 0.0;
}

const char* const services[] = {"setNumInputPortsFcn", "setNumOutputPortsFcn", "setInputPortDimsFcn",
                                "setOutputPortDimsFcn", "setNumDWorkFcn", "getDataTypeSizeFcn",
                                "getDataTypeZeroFcn", "runTimeParamFcn", "getConverterFcn"};

// The host's side: storage that always matches what the record declares.
class Host {
public:
    explicit Host(HostRecord& r) : r_(r) {}

    // Signals are (re)allocated once asked for, whenever the input's width or a port's
    // complexity changed; work vectors whenever the block declared them anew.
    void sync()
    {
        if (signalsWanted_) {
            const InputPort* in = r_.inputPort(0);
            const OutputPort* out = r_.outputPort(0);
            if (in != nullptr && out != nullptr &&
                (!signalsMade_ || in->width != width_ || in->complexity != inCx_ || out->complexity != outCx_)) {
                allocateSignals();
            }
        }
        const SimStruct* S = r_.sim();
        if (r_.numDWork() >= 1 && S->dWork != nullptr &&
            (S->dWork[0].data == nullptr || S->dWork[0].width != dworkWidth_ ||
             S->dWork[0].complexity != dworkCx_)) {
            r_.allocateDWorks();
            dworkWidth_ = S->dWork[0].width;
            dworkCx_ = S->dWork[0].complexity;
        }
    }

    void wantSignals(bool inPlace)
    {
        signalsWanted_ = true;
        inPlace_ = inPlace;
        signalsMade_ = false;
        sync();
    }

    void fill(Bytes& in)
    {
        if (!signalsMade_) return;
        for (double& v : r_.inputSignal()) v = in.real();
    }

private:
    void allocateSignals()
    {
        InputPort* in = r_.inputPort(0);
        OutputPort* out = r_.outputPort(0);
        try {
            r_.allocateSignals(inPlace_ && in->complexity == out->complexity);
            signalsMade_ = true;
            width_ = in->width;
            inCx_ = in->complexity;
            outCx_ = out->complexity;
        } catch (const HostError&) {
            // an unsettled width: no storage, and nothing points at the old one
            in->signal = nullptr;
            out->signal = nullptr;
            signalsMade_ = false;
        }
    }

    HostRecord& r_;
    bool signalsWanted_ = false;
    bool signalsMade_ = false;
    bool inPlace_ = false;
    int32_t width_ = 0, inCx_ = 0, outCx_ = 0;
    int32_t dworkWidth_ = -1, dworkCx_ = -2;
};

void hostActions(Bytes& in, HostRecord& record, std::vector<MxArray>& keep)
{
    Host host(record);
    DimsInfo dimsInfo{-1, -1, nullptr};
    int32_t dimsInfoDims[2] = {1, 1};
    record.info().callArgPtr = &dimsInfo;
    for (int op = 0; op < 64 && !in.empty(); ++op) {
        switch (in.byte() % 8) {
        case 0:
        case 1: {  // a method call
            const uint8_t how = in.byte();
            const double code = how < 224 ? 98.0 + how % 38 : in.real();
            const int32_t port = (in.byte() & 0x80) ? in.small() : 0;
            const int32_t argInt = in.small();
            record.info().callArgReal1 = in.real();
            record.info().callArgReal2 = in.real();
            dimsInfo.width = in.small();
            dimsInfo.numDims = in.byte() % 3;
            dimsInfo.dims = dimsInfo.numDims > 0 ? dimsInfoDims : nullptr;
            const CallOutcome outcome = record.portCall(code, port, argInt);
            if (tracing)
                std::fprintf(stderr, "call %.17g port %d arg %d: %s\n", code, port, argInt,
                             outcome.message().c_str());
            requireKnown(outcome.errorStatus);
            if (outcome.raised) requireKnown(outcome.raised->c_str());
            break;
        }
        case 2: {  // the host settles the input's shape and frame status
            std::vector<int32_t> dims(1 + in.byte() % 3);
            for (int32_t& d : dims) d = in.byte() % 7;
            try {
                record.setInputShape(0, dims, static_cast<int32_t>(in.byte() % 3) - 1);
                record.setOutputFrameData(0, static_cast<int32_t>(in.byte() % 3) - 1);
            } catch (const HostError&) {
            }
            break;
        }
        case 3: host.wantSignals(in.byte() & 1); break;
        case 4: {  // a dialog array swapped, as a tuning does
            const int32_t n = record.sim()->numDlgParams;
            if (n > 0) keep.push_back(record.replaceDialogParam(in.byte() % n, array(in)));
            break;
        }
        case 5: record.sim()->sampleTimes[0] = in.real(); break;
        case 6: {  // every refusal lifted, a service refused from now on, or an allocation
            const uint8_t b = in.byte();
            if (b < 64)
                record.clearRefusals();
            else if (b < 160)
                record.refuseService(services[b % (sizeof services / sizeof services[0])]);
            else
                mxRuntimeFailAllocation(b % 8, (b & 1) != 0);  // the k-th from now; 0: no more
            break;
        }
        default: host.fill(in); break;  // the next input frame
        }
        host.sync();
    }
    mxRuntimeFailAllocation(0, false);
    record.clearRefusals();
}

void oneInput(Bytes& in)
{
    const uint8_t head = in.byte();
    const int nlhs = head % 3;
    const bool withRecord = (head & 4) != 0;
    const int nrhs = in.byte() % 10;

    std::unique_ptr<HostRecord> record;
    if (withRecord) {
        record = std::make_unique<HostRecord>(*loaded);
        std::vector<MxArray> params;
        const int32_t count = in.byte() % 5;  // 3 is the block's, any other count too
        for (int32_t i = 0; i < count; ++i) params.push_back(array(in));
        record->setDialogParams(std::move(params));
    }
    std::vector<MxArray> args;
    std::vector<const mxArray*> prhs;
    for (int i = 0; i < nrhs; ++i) {
        if (i == 1 && record) {
            args.push_back(hostRecordCarrier(record->sim()));
        } else if (i == 3 && (in.byte() & 3) != 0) {
            args.push_back(makeScalar(0.0));  // FLAG mostly right, so that calls get further
        } else {
            args.push_back(array(in));
            neverACarrier(args.back().get());
        }
        prhs.push_back(args.back().get());
    }
    const DirectCallResult direct = directCall(*loaded, nlhs, prhs);
    if (tracing)
        std::fprintf(stderr, "direct call, %d left, %d right%s: %s\n", nlhs, nrhs, record ? ", host record" : "",
                     direct.raised ? direct.raised->c_str() : record && record->sim()->errorStatus ? record->sim()->errorStatus : "");
    if (direct.raised) requireKnown(direct.raised->c_str());
    if (record) {
        requireKnown(record->sim()->errorStatus);
        // bound when the call came this far with the carrier in place
        const bool bound = !direct.raised && nrhs >= 2 && record->sim()->methods.mdlTerminate != nullptr;
        std::vector<MxArray> keep;
        if (bound) {
            hostActions(in, *record, keep);
            const CallOutcome outcome = record->methodCall(107);
            requireKnown(outcome.errorStatus);
        }
        record.reset();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const Module module;  // loaded before fuzzing starts, so its coverage is counted
    tracing = std::getenv("OMBRELUXA_FUZZ_TRACE") != nullptr;
    loaded = &module;
    return 0;
}

namespace {

constexpr std::string_view caseTag = "case:";

void oneCase(const uint8_t* data, size_t size)
{
    using namespace ombreluxa::cli;
    const validation::DrawnCase drawn = validation::drawCaseFromBytes({data, size}, 0.25);
    // The fuzzer's time goes to many small cases: large ones are the validator's to run.
    auto work = [](const validation::DrawnCase& c) {
        return static_cast<double>(c.channels) * c.frameLength * (c.states() + 1) * (1.0 + static_cast<double>(c.events.size()));
    };
    double total = work(drawn);
    for (const validation::DrawnCase& other : drawn.companions) total += work(other);
    if (total > 2e4) return;
    const validation::CaseResult result = validation::runDrawnCase(*loaded, drawn);
    if (tracing) std::fprintf(stderr, "case: %s\n", drawn.describe().c_str());
    if (!result.passed) fail("a validation case failed", result.failure + "\n  " + drawn.describe());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= caseTag.size() && std::memcmp(data, caseTag.data(), caseTag.size()) == 0) {
        oneCase(data + caseTag.size(), size - caseTag.size());  // runDrawnCase checks the ledger
        return 0;
    }
    const mxLedger before = mxRuntimeLedger();
    Bytes in(data, size);
    oneInput(in);
    mxRuntimeFailAllocation(0, false);
    const mxLedger after = mxRuntimeLedger();
    if (after.liveBlocks != before.liveBlocks || after.liveArrays != before.liveArrays ||
        after.persistentBlocks != before.persistentBlocks) {
        fail("the ledger is not balanced", std::to_string(after.liveBlocks - before.liveBlocks) + " blocks (" +
                                              std::to_string(after.persistentBlocks - before.persistentBlocks) +
                                              " persistent), " + std::to_string(after.liveArrays - before.liveArrays) +
                                              " arrays left live");
    }
    return 0;
}
