/*
 * Turns a FaultPoint into a description, the set of messages a struck run may end with, and a pair
 * of hooks placed around one run. Allocation, array and name-copy faults are switched on through
 * free functions that take no host record, so disarm has to switch them off again; a service fault
 * is a predicate installed on one record's context. The caller's reached flag is captured by
 * reference in the hooks and must outlive them and, for a service fault, the record too.
 */
#include "tools/validate/faults.h"

#include <map>
#include <memory>

#include "standin/host/namecopy.h"
#include "standin/host/record.h"
#include "standin/host/simulation.h"
#include "standin/mx/mxruntime.h"

namespace ombreluxa::cli::validation {

namespace {

constexpr const char* services[] = {"setNumInputPortsFcn", "setNumOutputPortsFcn", "setInputPortDimsFcn",
                                    "setOutputPortDimsFcn", "setNumDWorkFcn",       "runTimeParamFcn",
                                    "getDataTypeSizeFcn",   "getDataTypeZeroFcn",   "getConverterFcn"};

const std::string halfDeclared = std::string("host: ") + host::halfDeclared;
const std::string mismatch = "Filter states or coefficients do not match the block's configuration";
const std::string slMallocFailed = "Failed to allocate memory in slMalloc.";
const std::string outOfMemory = "Out of memory.";
// Differs from the other runTimeParamFcn text in the table below by its hyphen and its full stop.
// The sets hold whole strings, so the two are separate entries.
const std::string registrationFailed = "Run-time parameter allocation failed.";

const std::map<std::string, std::set<std::string>, std::less<>>& serviceMessages()
{
    // The keys repeat the spellings in services. A name listed there but missing here would fall
    // through to the empty set in statedMessages, as if no message could end the run.
    static const std::map<std::string, std::set<std::string>, std::less<>> table{
        {"setNumInputPortsFcn", {halfDeclared}},
        {"setNumOutputPortsFcn", {halfDeclared}},
        {"setInputPortDimsFcn", {halfDeclared}},
        {"setOutputPortDimsFcn", {halfDeclared}},
        // refused in the declaration, or in mdlSetWorkWidths, which leaves no DelayBuf to start with
        {"setNumDWorkFcn", {halfDeclared, mismatch}},
        {"runTimeParamFcn", {"Run time parameter allocation failed", registrationFailed}},
        {"getDataTypeSizeFcn", {"In createNewDataPtrFromMxArray: Invalid datatype size for destination datatype."}},
        {"getDataTypeZeroFcn", {}},
        {"getConverterFcn", {"In createNewDataPtrFromMxArray: No converter for destination datatype."}},
    };
    return table;
}

}  // namespace

std::span<const char* const> faultServices() { return services; }

std::string FaultPoint::what() const
{
    switch (kind) {
    case Kind::allocation: return "allocation";
    case Kind::service: return "call of " + service;
    case Kind::nameCopy: return "name copy (strdup)";
    case Kind::moduleArray: return "array made by the module";
    }
    return "fault";
}

// For an allocation fault with k = 2 and forGood unset this gives "allocation 2 refused".
std::string FaultPoint::describe() const
{
    return what() + " " + std::to_string(k) + (forGood ? " and every later one" : "") + " refused";
}

const std::set<std::string>& statedMessages(const FaultPoint& fault)
{
    static const std::set<std::string> allocation{slMallocFailed, outOfMemory};
    static const std::set<std::string> nameCopy{registrationFailed};
    static const std::set<std::string> moduleArray{outOfMemory};
    static const std::set<std::string> none;
    switch (fault.kind) {
    case FaultPoint::Kind::allocation: return allocation;
    case FaultPoint::Kind::nameCopy: return nameCopy;
    case FaultPoint::Kind::moduleArray: return moduleArray;
    case FaultPoint::Kind::service: {
        const auto found = serviceMessages().find(fault.service);
        return found != serviceMessages().end() ? found->second : none;
    }
    }
    return none;
}

FaultHooks faultHooks(const FaultPoint& fault, bool& reached)
{
    FaultHooks hooks;
    const int64_t k = fault.k;
    const bool forGood = fault.forGood;
    switch (fault.kind) {
    case FaultPoint::Kind::allocation:
        hooks.arm = [k, forGood](host::HostRecord&) {
            // Counters are reset before the fault is armed because disarm judges by a refusal
            // count: one left from an earlier case must not pass for a strike in this one.
            mxRuntimeResetCounters();
            mxRuntimeFailAllocation(k, forGood);
        };
        hooks.disarm = [&reached] {
            // The count is read first, then the fault is cleared with k = 0. The result overwrites
            // reached, whereas the service predicate only ever turns it on.
            reached = mxRuntimeLedger().refusals > 0;
            mxRuntimeFailAllocation(0, false);
        };
        break;
    case FaultPoint::Kind::moduleArray:
        hooks.arm = [k, forGood](host::HostRecord&) {
            mxRuntimeResetCounters();
            mxRuntimeFailArrayCreation(k, forGood);
        };
        hooks.disarm = [&reached] {
            reached = mxRuntimeLedger().arrayRefusals > 0;
            mxRuntimeFailArrayCreation(0, false);
        };
        break;
    case FaultPoint::Kind::nameCopy:
        hooks.arm = [k, forGood](host::HostRecord&) {
            nameCopyResetCounters();
            nameCopyFail(k, forGood);
        };
        hooks.disarm = [&reached] {
            reached = nameCopyRefusals() > 0;
            nameCopyFail(0, false);
        };
        break;
    case FaultPoint::Kind::service: {
        const std::string service = fault.service;
        hooks.arm = [service, k, forGood, &reached](host::HostRecord& record) {
            // The count starts at zero on each arming and is held by shared_ptr, so copies of the
            // predicate advance one counter.
            auto calls = std::make_shared<int64_t>(0);
            record.context().refuse = [service, k, forGood, &reached, calls](std::string_view s) {
                if (s != service) return false;
                ++*calls;
                // With k = 3, calls 1 and 2 pass and call 3 is refused; call 4 passes again unless
                // forGood is set. Calls of other services returned earlier and are not counted.
                const bool refuse = *calls == k || (forGood && *calls > k);
                reached = reached || refuse;
                return refuse;
            };
        };
        hooks.disarm = [] {};
        break;
    }
    }
    return hooks;
}

}  // namespace ombreluxa::cli::validation
