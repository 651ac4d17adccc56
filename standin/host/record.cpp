/*
 * Plays the simulation host for one block: it fills a SimStruct with pointers to its own services
 * and storage, then calls the module with it. During such a call the block calls back into the
 * static services, which find their HostRecord again through the argument or the SimStruct they
 * receive and write port, dims and work-vector records. A host then settles shapes, allocates
 * signals and work vectors, and makes further calls. The SimStruct points into this object's
 * vectors and strings, so code that replaces one of them must also refresh the pointer.
 */
#include "standin/host/record.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <numeric>

#include "standin/host/rtp/datatypes.h"
#include "standin/host/rtp/registry.h"

namespace ombreluxa::host {

namespace {

// A NaN whose payload no arithmetic produces: marks slots nobody has written yet.
constexpr uint64_t unwrittenBits = 0x7ff4'0000'dead'beefull;
// A second pattern for the guard zones, so that a copied marker is not mistaken for a guard.
constexpr uint64_t guardBits = 0x7ff4'0000'0bad'f00dull;

// The dims getters return references, so the answer for a port out of range must outlive the call;
// one shared, undeclared entry serves them.
const DeclaredDims& noDims()
{
    static const DeclaredDims none{};
    return none;
}

}  // namespace

std::string CallOutcome::message() const
{
    if (raised)
        return *raised;
    return errorStatus ? std::string(errorStatus) : std::string();
}

// Compare a slot with this value by its bits: as a NaN it is unequal even to itself.
double HostRecord::unwrittenMarker()
{
    return std::bit_cast<double>(unwrittenBits);
}

// ---------------------------------------------------------------------------------------------
// Calls

DirectCallResult directCall(const Module& module, int nlhs, std::span<const mxArray* const> prhs)
{
    // One slot exists even for nlhs of 0 or less, because a MEX function may set plhs[0] when no
    // output is asked for. The module still receives nlhs unchanged.
    std::vector<mxArray*> plhs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
    std::vector<const mxArray*> args(prhs.begin(), prhs.end());
    DirectCallResult result;
    if (const char* raised = mexCallModule(module.entry(), nlhs, plhs.data(), static_cast<int>(args.size()),
                                           args.data())) {
        result.raised = raised;
    }
    // The host owns whatever the call left in its result slots.
    std::vector<MxArray> owned;
    for (mxArray* slot : plhs)
        owned.emplace_back(slot);
    // The elements are copied out while owned still holds the array, which is destroyed on return.
    // A first result that is not double leaves sizes empty.
    if (owned.front())
        result.sizes = realParts(owned.front().get());
    return result;
}

MxArray hostRecordCarrier(const SimStruct* S)
{
    // The address travels as a double, which holds every address below 2^53 exactly; a wider
    // one would reach the block rounded, as some other address.
    const auto address = reinterpret_cast<std::uintptr_t>(S);
    if (static_cast<uint64_t>(address) >= (uint64_t{1} << 53))
        throw HostError("the record's address does not fit exactly in a double");
    const double carrier[2] = {static_cast<double>(address),
                               static_cast<double>(simStructVersion)};
    return makeReal(2, 1, carrier);
}

void HostRecord::setModelName(std::string name)
{
    modelName_ = std::move(name);
    // Assigning the string may move its characters, so the old pointer in the record could dangle
    // without this line.
    s_.modelName = modelName_.c_str();
}

DirectCallResult HostRecord::directCall()
{
    // Both handles are locals that outlive the call below, as prhs holds plain pointers to their
    // arrays.
    MxArray carrier = hostRecordCarrier(&s_);
    MxArray flag = makeScalar(0.0);
    const mxArray* prhs[4] = {empty_.get(), carrier.get(), empty_.get(), flag.get()};
    return ombreluxa::host::directCall(module_, 1, prhs);
}

CallOutcome HostRecord::methodCall(double code, bool clearStatus)
{
    // A status left by an earlier call would otherwise be reported as this call's. With
    // clearStatus false, ok() can therefore be false because of an older error.
    if (clearStatus)
        s_.root->errorStatus = nullptr;
    // a run of output calls asks for the same code again and again: the last one is tried first
    if (lastFlag_ >= flags_.size() || flags_[lastFlag_].first != code) {
        // Codes are matched by plain equality, so a NaN code matches no entry and each such call
        // appends a new one.
        const auto flag = std::find_if(flags_.begin(), flags_.end(), [&](const auto& f) { return f.first == code; });
        // The position is turned into an index before emplace_back, which may invalidate the
        // iterator. When nothing is found the index equals the old size, which is where the new
        // entry goes: with two codes stored, a third gets index 2.
        lastFlag_ = static_cast<std::size_t>(flag - flags_.begin());
        if (lastFlag_ == flags_.size()) flags_.emplace_back(code, makeScalar(code));
    }
    // The second left-hand slot carries the record itself, not an array.
    mxArray* plhs[2] = {nullptr, reinterpret_cast<mxArray*>(&s_)};
    const mxArray* prhs[4] = {empty_.get(), empty_.get(), empty_.get(), flags_[lastFlag_].second.get()};
    CallOutcome outcome;
    // Unlike in directCall, no slot is wrapped in an owning handle afterwards: the second one is
    // the record, and destroying it as an array would corrupt memory.
    if (const char* raised = mexCallModule(module_.entry(), -1, plhs, 4, prhs))
        outcome.raised = raised;
    // Only the pointer is kept, so the text has to be read while the storage behind it is still
    // alive and unchanged; message() makes a copy.
    outcome.errorStatus = s_.root->errorStatus;
    return outcome;
}

CallOutcome HostRecord::portCall(double code, int32_t port, int32_t argInt)
{
    // The port and the argument stay in the record after the call, since nothing here restores the
    // earlier values.
    s_.sizes[sizesCallPortIndex] = port;
    info_.callArgInt = argInt;
    return methodCall(code);
}

// ---------------------------------------------------------------------------------------------
// Construction

HostRecord::HostRecord(const Module& module)
    : module_(module),
      registry_(std::make_unique<RunTimeParamRegistry>()),
      modelName_(module.name()),
      path_("model/" + module.name()),
      sampleTimes_(1, 0.0),
      offsetTimes_(1, 0.0),
      empty_(mxCreateDoubleMatrix(0, 0, mxREAL))
{
    // The record keeps a reference to the module and fills its own structures with addresses of
    // its members. The module must therefore outlive it, and a copy would point back into the
    // original, which is why copying is deleted.
    ctx_.registry = registry_.get();
    ctx_.owner = this;

    s_.modelName = modelName_.c_str();
    s_.path = path_.c_str();
    // The record is its own root, so the errorStatus that methodCall clears and reads through root
    // is the field in this same SimStruct.
    s_.root = &s_;
    s_.errorStatus = nullptr;
    s_.setNumInputPortsFcn = &HostRecord::setNumInputPorts;
    // The port-count services receive this pointer as their first argument. The dims and
    // work-vector services receive the SimStruct instead and reach the object through hostData, by
    // way of owner().
    s_.setNumInputPortsArg = this;
    s_.setNumOutputPortsFcn = &HostRecord::setNumOutputPorts;
    s_.setNumOutputPortsArg = this;
    s_.extMethods = &ext_;
    s_.mdlInfo = &info_;
    s_.dataTypeObj = this;
    s_.getDataTypeSizeFcn = &HostRecord::dataTypeSizeService;
    s_.getDataTypeZeroFcn = &HostRecord::dataTypeZeroService;
    s_.setNumDWorkFcn = &HostRecord::setNumDWork;
    s_.sampleTimes = sampleTimes_.data();
    s_.offsetTimes = offsetTimes_.data();
    s_.hostData = &ctx_;

    info_.simMode = 0;
    info_.runTimeParamFcn = &RunTimeParamRegistry::runTimeParamFcn;  // honours serviceRefused itself
    info_.setInputPortDimsFcn = &HostRecord::setInputPortDims;
    info_.setOutputPortDimsFcn = &HostRecord::setOutputPortDims;
    access_.converterContext = this;
    access_.getConverterFcn = &HostRecord::converterLookup;
    info_.dataTypeAccess = &access_;
}

// The registry is only forward-declared in the header, and unique_ptr needs the complete type to
// delete it, so the destructor is defined here.
HostRecord::~HostRecord() = default;

void HostRecord::refuseService(std::string name)
{
    refusals_.insert(std::move(name));
    // The hook looks into refusals_ at the time of each request, so names added later count too.
    // The set's transparent comparison lets it search with a string_view without building a
    // string.
    ctx_.refuse = [this](std::string_view service) { return refusals_.find(service) != refusals_.end(); };
}

void HostRecord::clearRefusals()
{
    refusals_.clear();
    ctx_.refuse = nullptr;
}

HostRecord* HostRecord::owner(const SimStruct* S)
{
    // A null result makes the calling service return its failure value before it touches any
    // record.
    const HostContext* c = hostContext(S);
    return c ? static_cast<HostRecord*>(c->owner) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dialog parameters

void HostRecord::setDialogParams(std::vector<MxArray> params)
{
    // The earlier arrays are destroyed by this assignment, so the pointer table is rebuilt right
    // after it, before the record is used again.
    params_ = std::move(params);
    paramPtrs_.assign(params_.size(), nullptr);
    std::transform(params_.begin(), params_.end(), paramPtrs_.begin(), [](const MxArray& a) { return a.get(); });
    // Words of indices that remain keep their value: {5, 6} resized for three parameters becomes
    // {5, 6, 0}, and for one it becomes {5}.
    attribs_.resize(params_.size(), 0u);
    s_.numDlgParams = static_cast<int32_t>(params_.size());
    s_.dlgParams = paramPtrs_.empty() ? nullptr : paramPtrs_.data();
    s_.dlgParamAttribs = attribs_.empty() ? nullptr : attribs_.data();
}

MxArray HostRecord::replaceDialogParam(int32_t index, MxArray param)
{
    if (index < 0 || static_cast<std::size_t>(index) >= params_.size())
        throw HostError("no dialog parameter " + std::to_string(index));
    std::swap(params_[static_cast<std::size_t>(index)], param);
    // The table keeps its size and address, so the record's dlgParams stays valid and only this
    // entry changes. The attribute word of the parameter is left alone.
    paramPtrs_[static_cast<std::size_t>(index)] = params_[static_cast<std::size_t>(index)].get();
    return param;
}

const mxArray* HostRecord::dialogParam(int32_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= params_.size())
        return nullptr;
    return params_[static_cast<std::size_t>(index)].get();
}

// ---------------------------------------------------------------------------------------------
// Ports

void HostRecord::setInitialPortAttributes(uint32_t input, uint32_t output)
{
    // Ports that already exist keep their attributes; the new words are used at the next
    // port-count call.
    initialInputAttributes_ = input;
    initialOutputAttributes_ = output;
}

int32_t HostRecord::setNumInputPorts(void* arg, int32_t count)
{
    auto* self = static_cast<HostRecord*>(arg);
    // All reasons to refuse are tested before the first write, so a refused call leaves the
    // earlier ports in place.
    if (self == nullptr || self->refused("setNumInputPortsFcn") || count < 0)
        return 0;
    const auto n = static_cast<std::size_t>(count);
    InputPort fresh{};
    fresh.attributes = self->initialInputAttributes_;
    // Every port is replaced, even when the count is the same. Pointers from inputPort() become
    // invalid, and shapes and signal addresses stored in the old records are lost.
    self->inputs_.assign(n, fresh);
    self->inputDims_.assign(n, {});
    self->declaredInputs_.assign(n, {});
    self->s_.inputPorts = n ? self->inputs_.data() : nullptr;
    self->s_.sizes[sizesNumInputPorts] = count;
    return 1;
}

int32_t HostRecord::setNumOutputPorts(void* arg, int32_t count)
{
    auto* self = static_cast<HostRecord*>(arg);
    if (self == nullptr || self->refused("setNumOutputPortsFcn") || count < 0)
        return 0;
    const auto n = static_cast<std::size_t>(count);
    OutputPort fresh{};
    fresh.attributes = self->initialOutputAttributes_;
    self->outputs_.assign(n, fresh);
    // No counterpart of inputDims_ is reset here, because output dims are kept only as declared
    // and are not copied into the port record.
    self->declaredOutputs_.assign(n, {});
    self->s_.outputPorts = n ? self->outputs_.data() : nullptr;
    self->s_.sizes[sizesNumOutputPorts] = count;
    return 1;
}

namespace {
bool recordDims(DeclaredDims& into, const DimsInfo* info)
{
    if (info == nullptr)
        return false;
    into.width = info->width;
    into.numDims = info->numDims;
    into.dims.clear();
    // The sizes are copied, so the caller may discard its DimsInfo after the call. With a null
    // dims pointer the width and numDims are still recorded and the list stays empty.
    if (info->dims != nullptr && info->numDims > 0)
        into.dims.assign(info->dims, info->dims + info->numDims);
    into.declared = true;
    return true;
}
}  // namespace

int32_t HostRecord::setInputPortDims(SimStruct* S, int32_t port, const DimsInfo* info)
{
    HostRecord* self = owner(S);
    if (self == nullptr || self->refused("setInputPortDimsFcn") || port < 0 || port >= self->numInputPorts())
        return 0;
    const auto p = static_cast<std::size_t>(port);
    if (!recordDims(self->declaredInputs_[p], info))
        return 0;
    InputPort& record = self->inputs_[p];
    record.width = info->width;
    record.numDims = info->numDims;
    // Two copies are kept on purpose: declaredInputs_ holds what the service was given, while
    // inputDims_ is what the port record points at and can be overwritten later by
    // setInputShape().
    self->inputDims_[p] = self->declaredInputs_[p].dims;
    record.dims = self->inputDims_[p].empty() ? nullptr : self->inputDims_[p].data();
    return 1;
}

int32_t HostRecord::setOutputPortDims(SimStruct* S, int32_t port, const DimsInfo* info)
{
    HostRecord* self = owner(S);
    if (self == nullptr || self->refused("setOutputPortDimsFcn") || port < 0 || port >= self->numOutputPorts())
        return 0;
    // The dims are only noted for declaredOutputDims(); the OutputPort record itself is not
    // changed.
    return recordDims(self->declaredOutputs_[static_cast<std::size_t>(port)], info) ? 1 : 0;
}

InputPort* HostRecord::inputPort(int32_t port)
{
    return port >= 0 && port < numInputPorts() ? &inputs_[static_cast<std::size_t>(port)] : nullptr;
}

OutputPort* HostRecord::outputPort(int32_t port)
{
    return port >= 0 && port < numOutputPorts() ? &outputs_[static_cast<std::size_t>(port)] : nullptr;
}

const DeclaredDims& HostRecord::declaredInputDims(int32_t port) const
{
    return port >= 0 && port < numInputPorts() ? declaredInputs_[static_cast<std::size_t>(port)] : noDims();
}

const DeclaredDims& HostRecord::declaredOutputDims(int32_t port) const
{
    return port >= 0 && port < numOutputPorts() ? declaredOutputs_[static_cast<std::size_t>(port)] : noDims();
}

void HostRecord::setInputShape(int32_t port, std::span<const int32_t> dims, int32_t frameData)
{
    InputPort* record = inputPort(port);
    if (record == nullptr)
        throw HostError("the block declared no input port " + std::to_string(port));
    // Starting at 1 makes {4, 3} give 12, a zero dimension give 0, and an empty list give a width
    // of 1 with numDims 0 and a null dims pointer.
    int64_t width = 1;
    for (int32_t d : dims) {
        if (d < 0)
            throw HostError("a signal dimension cannot be negative");
        width *= d;
        // Checking after each factor keeps the product within 64 bits: both factors are at most
        // INT32_MAX, so it stays below 2^62. A throw here comes before any write, so the port
        // keeps its old shape.
        if (width > INT32_MAX)
            throw HostError("the signal has more elements than a port can hold");
    }
    auto& stored = inputDims_[static_cast<std::size_t>(port)];
    stored.assign(dims.begin(), dims.end());
    record->width = static_cast<int32_t>(width);
    record->numDims = static_cast<int32_t>(stored.size());
    record->dims = stored.empty() ? nullptr : stored.data();
    inputPortSetFrameData(record, frameData);
}

void HostRecord::setOutputFrameData(int32_t port, int32_t frameData)
{
    OutputPort* record = outputPort(port);
    if (record == nullptr)
        throw HostError("the block declared no output port " + std::to_string(port));
    outputPortSetFrameData(record, frameData);
}

void HostRecord::allocateSignals(bool inPlace)
{
    InputPort* in = inputPort(0);
    OutputPort* out = outputPort(0);
    if (in == nullptr || out == nullptr)
        throw HostError("the block declared no input or no output port");
    if (in->width < 0)
        throw HostError("the input port's width is not settled");
    const std::size_t width = static_cast<std::size_t>(in->width);
    // The output is sized from the input's width too. For a width of 12, a real input takes 12
    // doubles and a complex output 24, a pair that cannot share memory.
    const std::size_t inDoubles = width * (in->complexity == 1 ? 2 : 1);
    const std::size_t outDoubles = width * (out->complexity == 1 ? 2 : 1);
    if (inPlace && inDoubles != outDoubles)
        throw HostError("input and output can share memory only when both are real or both complex");
    inputSignal_ = makeBuffer(inDoubles);
    // The buffers are sized once, from the width and complexities of this moment. Settle both
    // before calling, and call again after changing either, since a larger shape would run past
    // the payload.
    in->signal = inputSignal_.data();
    inPlace_ = inPlace;
    if (inPlace) {
        // Dropping the old output buffer leaves it empty, which the guard check accepts, and the
        // shared memory is checked as the input's.
        outputSignal_ = Buffer{};
        out->signal = inputSignal_.data();
    } else {
        outputSignal_ = makeBuffer(outDoubles);
        out->signal = outputSignal_.data();
    }
}

std::span<double> HostRecord::inputSignal()
{
    return {inputSignal_.data(), inputSignal_.payload};
}

std::span<double> HostRecord::outputSignal()
{
    // With shared memory the output buffer is empty, so the input's span is returned and both
    // spans show the same values.
    if (inPlace_)
        return inputSignal();
    return {outputSignal_.data(), outputSignal_.payload};
}

// ---------------------------------------------------------------------------------------------
// Work vectors

int32_t HostRecord::setNumDWork(SimStruct* S, int32_t count)
{
    HostRecord* self = owner(S);
    if (self == nullptr || self->refused("setNumDWorkFcn") || count < -1)
        return 0;
    // A count of -1 is stored but leaves existing records and storage as they were; only a count
    // of 0 or more replaces them.
    self->numDWork_ = count;
    if (count == -1)
        return 1;  // the number follows later
    self->dWorks_.assign(static_cast<std::size_t>(count), DWork{});
    // Storage is emptied along with the records, whose data pointers stay null until
    // allocateDWorks() runs. The block has to set widths and complexities between these two steps.
    self->dWorkStorage_.assign(static_cast<std::size_t>(count), Buffer{});
    self->s_.dWork = count ? self->dWorks_.data() : nullptr;
    return 1;
}

HostRecord::Buffer HostRecord::makeBuffer(std::size_t doubles)
{
    Buffer b;
    b.payload = doubles;
    // The whole buffer is filled with guards first and the middle is then overwritten. For 3
    // doubles the storage has 19: guards at 0 to 7, payload at 8 to 10, guards at 11 to 18.
    b.storage.assign(doubles + 2 * guardDoubles, std::bit_cast<double>(guardBits));
    std::fill_n(b.data(), doubles, unwrittenMarker());
    return b;
}

bool HostRecord::Buffer::guardsIntact() const
{
    // A buffer that was not allocated has no guard zones, and stepping 8 elements into it would
    // leave the vector.
    if (storage.empty())
        return true;
    // The guard is a NaN, so a comparison as doubles would fail for an untouched one; the bits are
    // compared instead.
    const auto isGuard = [](double d) { return std::bit_cast<uint64_t>(d) == guardBits; };
    return std::all_of(storage.begin(), storage.begin() + guardDoubles, isGuard) &&
           std::all_of(storage.end() - guardDoubles, storage.end(), isGuard);
}

void HostRecord::allocateDWorks()
{
    for (std::size_t i = 0; i < dWorks_.size(); ++i) {
        DWork& record = dWorks_[i];
        // A width of zero or less gives an empty payload between two guard zones, so data is still
        // not null and a write through it shows up in guardsIntact().
        const std::size_t width = record.width > 0 ? static_cast<std::size_t>(record.width) : 0;
        // Each call makes new storage, so values from an earlier allocation are lost and spans
        // from dWorkData() become invalid.
        dWorkStorage_[i] = makeBuffer(width * (record.complexity == 1 ? 2 : 1));
        record.data = dWorkStorage_[i].data();
    }
}

std::span<double> HostRecord::dWorkData(int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= dWorkStorage_.size())
        return {};
    Buffer& b = dWorkStorage_[static_cast<std::size_t>(index)];
    // Before allocateDWorks() the record exists without storage, and forming data() would step
    // past an empty vector.
    return b.storage.empty() ? std::span<double>{} : std::span<double>{b.data(), b.payload};
}

bool HostRecord::guardsIntact() const
{
    return inputSignal_.guardsIntact() && outputSignal_.guardsIntact() &&
           std::all_of(dWorkStorage_.begin(), dWorkStorage_.end(), [](const Buffer& b) { return b.guardsIntact(); });
}

// ---------------------------------------------------------------------------------------------
// Data types and run-time parameters

int32_t HostRecord::dataTypeSizeService(void* obj, DataTypeId type)
{
    auto* self = static_cast<HostRecord*>(obj);
    if (self == nullptr || self->refused("getDataTypeSizeFcn"))
        return -1;  // the size service's way of saying no
    // The object serves only for the refusal test; the answer comes from the data-type functions
    // and does not depend on this record.
    return dataTypeSize(nullptr, type);
}

const void* HostRecord::dataTypeZeroService(void* obj, DataTypeId type)
{
    auto* self = static_cast<HostRecord*>(obj);
    if (self == nullptr || self->refused("getDataTypeZeroFcn"))
        return nullptr;
    return dataTypeZero(nullptr, type);
}

DataTypeConverterFcn HostRecord::converterLookup(void* context, const char* path, DataTypeId dstType)
{
    auto* self = static_cast<HostRecord*>(context);
    if (self == nullptr || self->refused("getConverterFcn"))
        return nullptr;
    DataTypeAccess* shared = dataTypeAccess();
    // The shared object's own context is passed on, not this record's, because its lookup function
    // is to be called with the context stored beside it.
    return shared->getConverterFcn(shared->converterContext, path, dstType);
}
}  // namespace ombreluxa::host
