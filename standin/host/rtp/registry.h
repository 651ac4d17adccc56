// The stand-in host's run-time parameter registry: one per block instance.
//
// The host installs the service and points the record's context at the registry:
//   S->mdlInfo->runTimeParamFcn = &RunTimeParamRegistry::runTimeParamFcn;
//   hostContext(S)->registry = &registry;
// The service then keeps S->numRunTimeParams and S->runTimeParams pointing at the registry's
// slots. The registry must outlive every use of S->runTimeParams and is neither copied nor
// moved (the record points into it).
//
// What the host keeps of a registered record: a copy of every field, and its own copies of the
// index list and of the dimension vector, so that numDims and dims keep describing the
// registered shape after the host destroys or replaces the dialog array on tuning. The name and
// data pointers are kept as the block gave them: they are the block's, released by the block in
// mdlTerminate. The registry never frees them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/simstruct.h"

namespace ombreluxa::host {

class RunTimeParamRegistry {
public:
    RunTimeParamRegistry() = default;
    RunTimeParamRegistry(const RunTimeParamRegistry&) = delete;
    RunTimeParamRegistry& operator=(const RunTimeParamRegistry&) = delete;

    // The host service behind S->mdlInfo->runTimeParamFcn; nonzero on success. Finds its
    // registry through hostContext(S)->registry and returns 0 without a change when there is
    // none or when serviceRefused(S, "runTimeParamFcn") answers true.
    //   action 0: `value` null slots (any earlier slots are dropped); sets S->numRunTimeParams
    //             and S->runTimeParams. A negative count is refused.
    //   action 1: stores a copy of *rec in slot `value`, replacing an earlier copy. Refused
    //             for a null rec, an index outside the slots, a negative numDims or index count,
    //             or a null dims or index list where entries are announced.
    //   anything else is refused.
    static int32_t runTimeParamFcn(SimStruct* S, int32_t action, int32_t value, ParamRec* rec);

    int32_t count() const { return static_cast<int32_t>(pointers_.size()); }
    // The host's copy in slot i; null when the slot is not registered or i is outside the slots.
    // Mutable because the block writes the data field through S->runTimeParams.
    ParamRec* record(int32_t i) const;

private:
    struct Slot {
        ParamRec rec{};
        std::vector<int32_t> dims;
        std::vector<int32_t> indices;
    };

    int32_t declare(SimStruct* S, int32_t count);
    int32_t store(int32_t index, const ParamRec& rec);

    std::vector<std::unique_ptr<Slot>> slots_;  // null until registered
    std::vector<ParamRec*> pointers_;           // what S->runTimeParams points at
};

}  // namespace ombreluxa::host
