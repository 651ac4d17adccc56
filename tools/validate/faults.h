// The fault points of the validator: what can be made to fail in one life cycle, how it is
// armed, and the one message (or messages) a run may end with when it strikes.
//
//   allocation   the k-th mxMalloc/mxCalloc of the case (standin/mx)
//   service      the k-th call of one host service, by its record field name (record.h)
//   nameCopy     the k-th strdup of a run-time parameter's name (standin/host/namecopy.h)
//   moduleArray  the k-th array the module makes inside a call: the direct call's sizes
//
// Refused once, or from the k-th on (forGood). A service whose refusal the block answers
// without a message of its own (the size-declaring ones) ends the run with the host's
// refusal of a half-declared block; the zero-value service, refused, leaves the all-zero
// pattern, which is the value it would have given: the run goes on and must match.
#pragma once

#include <set>
#include <span>
#include <string>

#include "tools/validate/run_case.h"

namespace ombreluxa::cli::validation {

// The host services a fault can refuse, as record.h names them.
std::span<const char* const> faultServices();

// The messages (block texts, or "host: " and the host's refusal) a run may end with when this
// fault point strikes.
const std::set<std::string>& statedMessages(const FaultPoint& fault);

// Hooks that arm the fault on the case's record and, at disarm, set reached when it struck.
FaultHooks faultHooks(const FaultPoint& fault, bool& reached);

}  // namespace ombreluxa::cli::validation
