// Fault injection over whole life cycles: every host service refusing at its k-th call, and
// the allocator refusing its k-th allocation, once or from then on, for every k until a run
// completes without reaching the fault. Each run must end with a correct result or with an
// error that names the fault, never a crash, a leak or a wrong output without a message
// (runCase checks outputs, DelayBuf, guard zones and the ledger).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "standin/host/module.h"
#include "standin/host/mxarray.h"
#include "standin/host/record.h"
#include "standin/mx/mxruntime.h"
#include "tools/validate/case.h"

namespace ombreluxa::cli {
namespace {

using validation::CaseResult;
using validation::DrawnCase;
using validation::FaultHooks;

const host::Module& module()
{
    static const host::Module loaded;
    return loaded;
}

// Life cycles that run to termination with an accepted tuning, one for each combination of
// real and complex data and coefficients, frame-based and sample-based.
const std::vector<DrawnCase>& lifeCycles()
{
    static const std::vector<DrawnCase> cases = [] {
        std::vector<DrawnCase> found;
        std::set<int> kinds;
        for (int64_t k = 0; kinds.size() < 8 && k < 10000; ++k) {
            DrawnCase c = validation::drawCase(424242, k);
            const bool tuned = std::any_of(c.events.begin(), c.events.end(), [](const validation::Event& e) {
                return e.kind == validation::Event::Kind::tune && !e.refusal;
            });
            const int kind = (c.signal.complex ? 1 : 0) + ((c.num.complex || c.den.complex) ? 2 : 0) +
                             (c.signal.frameBased ? 4 : 0);
            if (c.sizesRefusal || c.startRefusal || !tuned || !kinds.insert(kind).second) continue;
            found.push_back(std::move(c));
        }
        return found;
    }();
    return cases;
}

struct Tally {
    int64_t injected = 0;
    int64_t endedByError = 0;
    int64_t completedCorrectly = 0;
};

// Runs every life cycle with the fault armed for k = 1, 2, ... until a run no longer reaches
// it. makeHooks(k, reached) gives the hooks for one k; they set reached when the fault struck.
template <class MakeHooks>
Tally injectInTurn(const std::string& what, const std::set<std::string>& stated, MakeHooks makeHooks)
{
    Tally tally;
    for (const DrawnCase& drawn : lifeCycles()) {
        for (int64_t k = 1;; ++k) {
            bool reached = false;
            const FaultHooks hooks = makeHooks(k, reached);
            const CaseResult result = validation::runCase(module(), drawn, &hooks);
            EXPECT_TRUE(result.passed) << what << " at k " << k << ", case " << drawn.index << ": " << result.failure;
            if (!reached) break;
            ++tally.injected;
            if (result.stoppedBy || result.figures.outcome != validation::CaseFigures::Outcome::ran ||
                result.figures.steps != static_cast<int64_t>(std::count_if(
                                            drawn.events.begin(), drawn.events.end(), [](const validation::Event& e) {
                                                return e.kind == validation::Event::Kind::step;
                                            }))) {
                EXPECT_TRUE(result.stoppedBy) << what << " at k " << k << ": a run that stopped short without a reason";
                ++tally.endedByError;
                EXPECT_TRUE(stated.count(result.stoppedBy.value_or(""))) << what << " at k " << k << " ended the run with \""
                                                              << result.stoppedBy.value_or("") << "\"";
            } else {
                ++tally.completedCorrectly;  // every step run and checked
            }
            if (::testing::Test::HasFailure()) return tally;
        }
    }
    std::cout << "[ faults   ] " << what << ": " << tally.injected << " injected, " << tally.endedByError
              << " ended by the stated error, " << tally.completedCorrectly << " completed correctly\n";
    return tally;
}

// What a refusal of each host service may end a run with. The size-declaring services stop
// mdlInitializeSizes without a message, which the host notices; the others end in the block's
// message for the step that needed them.
struct ServiceCase {
    const char* service;
    std::set<std::string> stated;
    bool reachable;  // the block calls it in a life cycle of its own parameters
};

const std::string halfDeclared = std::string("host: ") + host::halfDeclared;
const std::string mismatch = "Filter states or coefficients do not match the block's configuration";

const ServiceCase serviceCases[] = {
    {"setNumInputPortsFcn", {halfDeclared}, true},
    {"setNumOutputPortsFcn", {halfDeclared}, true},
    {"setInputPortDimsFcn", {halfDeclared}, true},
    {"setOutputPortDimsFcn", {halfDeclared}, true},
    // refused in the declaration, or in mdlSetWorkWidths, which leaves no DelayBuf to start with
    {"setNumDWorkFcn", {halfDeclared, mismatch}, true},
    {"runTimeParamFcn", {"Run time parameter allocation failed", "Run-time parameter allocation failed."}, true},
    {"getDataTypeSizeFcn", {"In createNewDataPtrFromMxArray: Invalid datatype size for destination datatype."}, true},
    // used only to convert between types, or to fill an empty or real-into-complex value: never
    // for double NUM and DEN of fixed length and complexity
    {"getDataTypeZeroFcn", {}, false},
    {"getConverterFcn", {}, false},
};

std::ostream& operator<<(std::ostream& os, const ServiceCase& c) { return os << c.service; }

class ServiceFaults : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceFaults, EveryCallRefusedInTurn)
{
    const ServiceCase& c = GetParam();
    ASSERT_FALSE(lifeCycles().empty());
    for (const bool forGood : {false, true}) {
        const Tally tally = injectInTurn(std::string(c.service) + (forGood ? " refusing from its k-th call on"
                                                                          : " refusing its k-th call"),
                                         c.stated, [&](int64_t k, bool& reached) {
                                             FaultHooks hooks;
                                             hooks.arm = [&c, k, forGood, &reached](host::HostRecord& record) {
                                                 auto calls = std::make_shared<int64_t>(0);
                                                 record.context().refuse = [&c, k, forGood, &reached,
                                                                            calls](std::string_view service) {
                                                     if (service != c.service) return false;
                                                     ++*calls;
                                                     const bool refuse = *calls == k || (forGood && *calls > k);
                                                     reached = reached || refuse;
                                                     return refuse;
                                                 };
                                             };
                                             return hooks;
                                         });
        EXPECT_EQ(tally.injected > 0, c.reachable) << c.service;
    }
}

INSTANTIATE_TEST_SUITE_P(EachService, ServiceFaults, ::testing::ValuesIn(serviceCases),
                         [](const ::testing::TestParamInfo<ServiceCase>& p) { return p.param.service; });

TEST(AllocatorFaults, EveryAllocationRefusedInTurn)
{
    ASSERT_FALSE(lifeCycles().empty());
    const std::set<std::string> stated{"Failed to allocate memory in slMalloc."};
    for (const bool forGood : {false, true}) {
        const Tally tally = injectInTurn(forGood ? "allocator refusing from its k-th allocation on"
                                                 : "allocator refusing its k-th allocation",
                                         stated, [forGood](int64_t k, bool& reached) {
                                             FaultHooks hooks;
                                             hooks.arm = [k, forGood](host::HostRecord&) {
                                                 mxRuntimeResetCounters();
                                                 mxRuntimeFailAllocation(k, forGood);
                                             };
                                             hooks.disarm = [&reached] {
                                                 reached = mxRuntimeLedger().refusals > 0;
                                                 mxRuntimeFailAllocation(0, false);
                                             };
                                             return hooks;
                                         });
        EXPECT_GT(tally.injected, 0);
    }
}

// The direct call without a host record builds its record from the host allocator, whose
// refusal inside a call raises "Out of memory.": the call ends there and the frame reclaims
// every block it made.
TEST(AllocatorFaults, StandAloneDirectCallSurvivesEveryRefusal)
{
    host::MxArray empty = host::makeRealRow({});
    host::MxArray flag = host::makeScalar(0.0);
    host::MxArray num = host::makeRealRow({1.0, 0.5});
    host::MxArray den = host::makeRealRow({1.0, -0.5});
    const mxArray* prhs[7] = {empty.get(), empty.get(), empty.get(), flag.get(), num.get(), den.get(), empty.get()};
    int64_t injected = 0;
    for (int64_t k = 1;; ++k) {
        const mxLedger before = mxRuntimeLedger();
        mxRuntimeResetCounters();
        mxRuntimeFailAllocation(k, true);
        const host::DirectCallResult result = host::directCall(module(), 1, prhs);
        const bool reached = mxRuntimeLedger().refusals > 0;
        mxRuntimeFailAllocation(0, false);
        const mxLedger after = mxRuntimeLedger();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks) << "k " << k;
        EXPECT_EQ(after.liveArrays, before.liveArrays) << "k " << k;
        if (!reached) {
            EXPECT_FALSE(result.raised);
            EXPECT_EQ(result.sizes.size(), 38u);
            break;
        }
        ++injected;
        ASSERT_TRUE(result.raised) << "k " << k;
        EXPECT_EQ(*result.raised, "Out of memory.");
    }
    EXPECT_GT(injected, 0);
    std::cout << "[ faults   ] stand-alone direct call: " << injected << " refusals injected\n";
}

}  // namespace
}  // namespace ombreluxa::cli
