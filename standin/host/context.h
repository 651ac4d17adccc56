// What SimStruct::hostData points at in every record the stand-in host makes: the way back
// from a service call (which receives only the record) to the host objects behind it.
#pragma once

#include <functional>
#include <string_view>

#include "host/simstruct.h"

namespace ombreluxa::host {

class RunTimeParamRegistry;

struct HostContext {
    RunTimeParamRegistry* registry = nullptr;  // the block instance's run-time parameter slots
    void* owner = nullptr;                     // the host object that made the record
    // Fault injection: when set and it answers true for the service about to run (its field
    // name, e.g. "runTimeParamFcn", "setNumDWorkFcn"), that service returns its failure value
    // (0 for the success-flag services, -1 for getDataTypeSizeFcn, null for getDataTypeZeroFcn
    // and getConverterFcn) and changes nothing.
    std::function<bool(std::string_view service)> refuse;
};

inline HostContext* hostContext(const SimStruct* S) { return static_cast<HostContext*>(S->hostData); }

// True when the record's fault hook refuses this call of the named service.
inline bool serviceRefused(const SimStruct* S, std::string_view service)
{
    const HostContext* c = hostContext(S);
    return c != nullptr && c->refuse && c->refuse(service);
}

}  // namespace ombreluxa::host
