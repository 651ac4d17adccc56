/*
 * Keeps a block's run-time parameter records in two parallel vectors: one owns the copies, the
 * other holds the raw pointers that the SimStruct exposes. A service call finds its registry
 * through the record's context, then either declares the slots or stores into one. Declaration has
 * to come first, because storing refuses an index outside the declared slots.
 */
#include "standin/host/rtp/registry.h"

#include "standin/host/context.h"

namespace ombreluxa::host {

int32_t RunTimeParamRegistry::runTimeParamFcn(SimStruct* S, int32_t action, int32_t value, ParamRec* rec)
{
    if (S == nullptr || serviceRefused(S, "runTimeParamFcn")) {
        return 0;
    }
    const HostContext* context = hostContext(S);
    if (context == nullptr || context->registry == nullptr) {
        return 0;
    }
    RunTimeParamRegistry& registry = *context->registry;
    switch (action) {
    case 0:
        return registry.declare(S, value);
    case 1:
        return rec != nullptr ? registry.store(value, *rec) : 0;
    default:
        return 0;
    }
}

ParamRec* RunTimeParamRegistry::record(int32_t i) const
{
    if (i < 0 || i >= count()) {
        return nullptr;
    }
    return pointers_[static_cast<std::size_t>(i)];
}

int32_t RunTimeParamRegistry::declare(SimStruct* S, int32_t count)
{
    if (count < 0) {
        return 0;
    }
    // Clearing first drops the earlier records that resize alone would keep on a second
    // declaration.
    slots_.clear();
    slots_.resize(static_cast<std::size_t>(count));
    pointers_.assign(static_cast<std::size_t>(count), nullptr);
    S->numRunTimeParams = count;
    S->runTimeParams = pointers_.data();
    return 1;
}

int32_t RunTimeParamRegistry::store(int32_t index, const ParamRec& rec)
{
    if (index < 0 || index >= count() || rec.numDims < 0 || rec.numDlgParamIndices < 0 ||
        (rec.numDims > 0 && rec.dims == nullptr) || (rec.numDlgParamIndices > 0 && rec.dlgParamIndices == nullptr)) {
        return 0;
    }
    auto slot = std::make_unique<Slot>();
    slot->rec = rec;
    slot->dims.assign(rec.dims, rec.dims + rec.numDims);
    slot->indices.assign(rec.dlgParamIndices, rec.dlgParamIndices + rec.numDlgParamIndices);
    // The copied record still points at the caller's arrays, so it is redirected to the slot's own
    // vectors.
    slot->rec.dims = slot->dims.empty() ? nullptr : slot->dims.data();
    slot->rec.dlgParamIndices = slot->indices.empty() ? nullptr : slot->indices.data();

    const auto i = static_cast<std::size_t>(index);
    // The old slot is destroyed here, after rec has been copied, so rec may even refer to that
    // slot's record.
    slots_[i] = std::move(slot);
    pointers_[i] = &slots_[i]->rec;
    return 1;
}

}  // namespace ombreluxa::host
