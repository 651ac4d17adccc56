// One host record: a SimStruct and everything reached from it, owned by the host, with the
// host's services behind its function pointers.
//
// What the record owns, all released with it: the port records with their dims vectors and
// signals, the dialog-parameter arrays and their attribute words, the method table (inside the
// SimStruct) and the extension table, mdlInfo, the work-vector records and their storage, the
// sample and offset times, the HostContext that hostData points at, and the run-time parameter
// registry with its ParamRec copies. The data buffers and names of registered run-time
// parameters are the block's: only the block's mdlTerminate (code 107) releases them.
//
// Services, each honouring serviceRefused(S, "<field name>") by returning its failure value
// (0; -1 for the size service, null for the zero service) and changing nothing:
//   setNumInputPortsFcn, setNumOutputPortsFcn   count >= 0: fresh zeroed port records
//   setInputPortDimsFcn, setOutputPortDimsFcn   stores width, numDims and a copy of dims
//   setNumDWorkFcn                              -1: count to follow; >= 0: fresh zeroed records
//   getDataTypeSizeFcn, getDataTypeZeroFcn      the stand-in data types
//   mdlInfo->runTimeParamFcn                    the registry (action 0 count, 1 store)
//   mdlInfo->dataTypeAccess                     the record's converter lookup object, whose
//                                               getConverterFcn hands out the stand-in
//                                               converters (refusal name "getConverterFcn")
// Any of them can be nulled in sim() or info() to test the block without it.
//
// Calls go through mexCallModule: the runtime's call frame catches mexErrMsgTxt and reclaims
// what the call did not make persistent. Everything runs on the caller's thread; a record is
// not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/simstruct.h"
#include "standin/host/context.h"
#include "standin/host/module.h"
#include "standin/host/mxarray.h"

namespace ombreluxa::host {

// What a direct call gave back.
struct DirectCallResult {
    std::optional<std::string> raised;  // the text raised through mexErrMsgTxt, if any
    std::vector<double> sizes;          // the first left-hand slot's elements (38), or empty
};

// What a method call left: the record's errorStatus, and a text raised through the call frame
// (which the dispatcher never does, but the runtime may, e.g. "Out of memory.").
struct CallOutcome {
    const char* errorStatus = nullptr;
    std::optional<std::string> raised;

    bool ok() const { return errorStatus == nullptr && !raised; }
    // The raised text if any, else the error status, else empty.
    std::string message() const;
};

// A direct call of the module with arbitrary arguments, as the argument-check tests need it.
// nlhs slots are provided (at least one); the first is read back and destroyed.
DirectCallResult directCall(const Module& module, int nlhs, std::span<const mxArray* const> prhs);

// The carrier of a host record: a 2 x 1 double array holding the record's address as a double,
// then the version stamp 5200229. Throws HostError for an address of 2^53 or more, which a
// double cannot carry exactly.
MxArray hostRecordCarrier(const SimStruct* S);

// The dimensions a host recorded from a dims service call.
struct DeclaredDims {
    int32_t width = 0;
    int32_t numDims = 0;
    std::vector<int32_t> dims;  // copy of the numDims sizes handed over, if any
    bool declared = false;      // false until the service accepted a call
};

class RunTimeParamRegistry;

class HostRecord {
public:
    explicit HostRecord(const Module& module);
    ~HostRecord();
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;

    SimStruct* sim() { return &s_; }
    const SimStruct* sim() const { return &s_; }
    ModelInfo& info() { return info_; }
    ExtMethodTable& extMethods() { return ext_; }
    HostContext& context() { return ctx_; }
    RunTimeParamRegistry& registry() { return *registry_; }
    const Module& module() const { return module_; }
    // The name the record carries as modelName; the module's file name unless a test changes it.
    void setModelName(std::string name);

    // Fault injection by service name (the SimStruct or ModelInfo field name); refusals are
    // kept in a set that the HostContext hook consults.
    void refuseService(std::string name);
    void clearRefusals();

    // Dialog parameters. setDialogParams replaces all of them and resizes the attribute words
    // (new words are 0); replaceDialogParam swaps one array in and hands the previous one back.
    void setDialogParams(std::vector<MxArray> params);
    MxArray replaceDialogParam(int32_t index, MxArray param);
    const mxArray* dialogParam(int32_t index) const;
    std::span<uint32_t> dialogParamAttribs() { return attribs_; }

    // Attribute words given to port records when a port-count service makes them, so that a
    // test can see which bits the block leaves alone.
    void setInitialPortAttributes(uint32_t input, uint32_t output);

    // Ports as the port-count services made them; null when the index is out of range.
    int32_t numInputPorts() const { return static_cast<int32_t>(inputs_.size()); }
    int32_t numOutputPorts() const { return static_cast<int32_t>(outputs_.size()); }
    InputPort* inputPort(int32_t port);
    OutputPort* outputPort(int32_t port);
    const InputPort* inputPort(int32_t port) const { return const_cast<HostRecord*>(this)->inputPort(port); }
    const OutputPort* outputPort(int32_t port) const { return const_cast<HostRecord*>(this)->outputPort(port); }
    const DeclaredDims& declaredInputDims(int32_t port) const;
    const DeclaredDims& declaredOutputDims(int32_t port) const;

    // Settles an input port's shape, as the host's propagation does: width is the product of
    // dims, numDims its size, frameData 1, 0 or -1.
    void setInputShape(int32_t port, std::span<const int32_t> dims, int32_t frameData);
    // The output port's frame status as the host settled it (the block has no method for it).
    void setOutputFrameData(int32_t port, int32_t frameData);

    // Allocates both signals of port 0 from the input's width and the ports' complexities
    // (pairs of doubles when complexity is 1). inPlace makes the output use the input's memory,
    // which needs equal complexities (else HostError).
    void allocateSignals(bool inPlace);
    std::span<double> inputSignal();
    std::span<double> outputSignal();
    bool signalsInPlace() const { return inPlace_; }

    // Work vectors. numDWork is what setNumDWorkFcn last accepted (-1: to follow, 0 before any
    // call). allocateDWorks gives each record storage of width slots, a slot being one double,
    // or two when its complexity is 1; every slot starts as a marker NaN and the storage has a
    // guard zone on each side.
    int32_t numDWork() const { return numDWork_; }
    void allocateDWorks();
    std::span<double> dWorkData(int32_t index);
    std::span<const double> dWorkData(int32_t index) const { return const_cast<HostRecord*>(this)->dWorkData(index); }
    // True when no guard zone of a work vector or signal was written.
    bool guardsIntact() const;

    // Calls through the loaded module. directCall passes this record's carrier; methodCall
    // clears errorStatus (unless clearStatus is false), passes the code as a 1 x 1 double (any
    // value, NaN included) and the record in the second left-hand slot, and reports what the
    // call left.
    DirectCallResult directCall();
    CallOutcome methodCall(double code, bool clearStatus = true);
    // A port-level method call: sets callPortIndex and callArgInt first.
    CallOutcome portCall(double code, int32_t port, int32_t argInt);

    // The marker that fresh work-vector slots hold (a NaN with a payload of its own).
    static double unwrittenMarker();

private:
    struct Buffer {
        std::vector<double> storage;  // guard, payload, guard
        std::size_t payload = 0;      // doubles between the guards
        double* data() { return storage.data() + guardDoubles; }
        bool guardsIntact() const;
    };
    static constexpr std::size_t guardDoubles = 8;
    static Buffer makeBuffer(std::size_t doubles);

    static int32_t setNumInputPorts(void* arg, int32_t count);
    static int32_t setNumOutputPorts(void* arg, int32_t count);
    static int32_t setInputPortDims(SimStruct* S, int32_t port, const DimsInfo* info);
    static int32_t setOutputPortDims(SimStruct* S, int32_t port, const DimsInfo* info);
    static int32_t setNumDWork(SimStruct* S, int32_t count);
    static int32_t dataTypeSizeService(void* obj, DataTypeId type);
    static const void* dataTypeZeroService(void* obj, DataTypeId type);
    static DataTypeConverterFcn converterLookup(void* context, const char* path, DataTypeId dstType);
    static HostRecord* owner(const SimStruct* S);
    bool refused(std::string_view service) const { return serviceRefused(&s_, service); }

    const Module& module_;
    SimStruct s_{};
    ModelInfo info_{};
    ExtMethodTable ext_{};
    DataTypeAccess access_{};
    HostContext ctx_{};
    std::unique_ptr<RunTimeParamRegistry> registry_;
    std::set<std::string, std::less<>> refusals_;
    std::string modelName_;
    std::string path_;

    std::vector<MxArray> params_;
    std::vector<const mxArray*> paramPtrs_;
    std::vector<uint32_t> attribs_;

    uint32_t initialInputAttributes_ = 0;
    uint32_t initialOutputAttributes_ = 0;
    std::vector<InputPort> inputs_;
    std::vector<OutputPort> outputs_;
    std::vector<std::vector<int32_t>> inputDims_;  // what each InputPort's dims points at
    std::vector<DeclaredDims> declaredInputs_;
    std::vector<DeclaredDims> declaredOutputs_;
    Buffer inputSignal_;
    Buffer outputSignal_;
    bool inPlace_ = false;

    int32_t numDWork_ = 0;
    std::vector<DWork> dWorks_;
    std::vector<Buffer> dWorkStorage_;

    std::vector<double> sampleTimes_;
    std::vector<double> offsetTimes_;
    MxArray empty_;  // the unread right-hand arguments
    // FLAG of each method code called so far, made on its first call and passed again at every
    // later one (the block only reads it): a run of output calls makes no array per call
    std::vector<std::pair<double, MxArray>> flags_;
    std::size_t lastFlag_ = 0;  // the entry of the code called last
};

}  // namespace ombreluxa::host
