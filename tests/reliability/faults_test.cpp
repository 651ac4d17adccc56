// Fault injection over whole life cycles, at every fault point of the validator (faults.h):
// every host service refusing at its k-th call, the allocator refusing its k-th allocation,
// the k-th copy of a run-time parameter's name and the k-th array the module makes, once or
// from then on, for every k until a run completes without reaching the fault. Each run must
// end with a correct result or with the message stated for the point, never a crash, a leak or
// a wrong output without a message (runCase checks outputs, DelayBuf, guard zones and the
// ledger).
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
#include "standin/host/simulation.h"
#include "tools/validate/run_case.h"
#include "tools/validate/faults.h"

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

// Tame life cycles that run to termination with an accepted tuning, one for each combination
// of real and complex data and coefficients, frame-based and sample-based; each ends with an
// update sent without the check that takes the host's converter (another numeric class) or its
// zero value (real values into complex coefficients), and a step.
const std::vector<DrawnCase>& lifeCycles()
{
    static const std::vector<DrawnCase> cases = [] {
        std::vector<DrawnCase> found;
        std::set<int> kinds;
        for (int64_t k = 0; kinds.size() < 8 && k < 20000; ++k) {
            DrawnCase c = validation::drawCase(424242, k);
            const bool tuned = std::any_of(c.events.begin(), c.events.end(), [](const validation::Event& e) {
                return e.kind == validation::Event::Kind::tune && !e.refusal;
            });
            const bool refusedUpdate = std::any_of(c.events.begin(), c.events.end(), [](const validation::Event& e) {
                return e.kind == validation::Event::Kind::update && e.refusal;
            });
            const int kind = (c.signal.complex ? 1 : 0) + ((c.num.complex || c.den.complex) ? 2 : 0) +
                             (c.signal.frameBased ? 4 : 0);
            if (c.sizesRefusal || c.startRefusal || !tuned || refusedUpdate || c.wild || c.channels == 0 ||
                c.channels * c.frameLength > 64 || c.states() > 10 || !kinds.insert(kind).second)
                continue;
            validation::Event update;
            update.kind = validation::Event::Kind::update;
            update.num = c.num;
            update.den = c.den;
            validation::DrawnArray& target = !c.num.complex ? update.num : update.den;
            if (!target.complex) {
                target.classId = mxINT16_CLASS;
                for (validation::Value& v : target.values) v = {3.0, 0.0};
            } else {
                target.complex = false;  // the registered array is complex, and so is the other
                for (validation::Value& v : target.values) v.im = 0.0;
            }
            c.events.push_back(update);
            c.events.push_back(*std::find_if(c.events.begin(), c.events.end(), [](const validation::Event& e) {
                return e.kind == validation::Event::Kind::step;
            }));
            found.push_back(std::move(c));
        }
        return found;
    }();
    return cases;
}

int64_t stepsOf(const DrawnCase& c)
{
    return std::count_if(c.events.begin(), c.events.end(),
                         [](const validation::Event& e) { return e.kind == validation::Event::Kind::step; });
}

struct Tally {
    int64_t injected = 0;
    int64_t endedByError = 0;
    int64_t completedCorrectly = 0;
};

// Runs every life cycle with the fault point armed for k = 1, 2, ... until a run no longer
// reaches it. A run that the fault reached ends with the point's stated message, or completes
// every step with every check passed; runCase holds outputs, DelayBuf, guard zones and the
// ledger to the reference either way.
Tally injectInTurn(validation::FaultPoint point)
{
    Tally tally;
    const std::set<std::string>& stated = validation::statedMessages(point);
    for (const DrawnCase& drawn : lifeCycles()) {
        for (int64_t k = 1;; ++k) {
            point.k = k;
            bool reached = false;
            const FaultHooks hooks = validation::faultHooks(point, reached);
            const CaseResult result = validation::runCase(module(), drawn, &hooks);
            const std::string what = point.describe() + ", case " + std::to_string(drawn.index);
            EXPECT_TRUE(result.passed) << what << ": " << result.failure;
            if (!reached) {
                EXPECT_FALSE(result.stoppedBy) << what << ": stopped by \"" << *result.stoppedBy << "\" unreached";
                break;
            }
            ++tally.injected;
            if (result.stoppedBy || result.figures.outcome != validation::CaseFigures::Outcome::ran ||
                result.figures.steps != stepsOf(drawn)) {
                EXPECT_TRUE(result.stoppedBy) << what << ": a run that stopped short without a reason";
                ++tally.endedByError;
                EXPECT_TRUE(stated.count(result.stoppedBy.value_or("")))
                    << what << " ended the run with \"" << result.stoppedBy.value_or("") << "\"";
            } else {
                ++tally.completedCorrectly;  // every step run and checked
            }
            if (::testing::Test::HasFailure()) return tally;
        }
    }
    std::cout << "[ faults   ] " << point.what() << ", the k-th" << (point.forGood ? " and every later one" : "")
              << " refused for k = 1, 2, ...: " << tally.injected << " injected, "
              << tally.endedByError << " ended by the stated error, " << tally.completedCorrectly
              << " completed correctly\n";
    return tally;
}

validation::FaultPoint pointOf(validation::FaultPoint::Kind kind, std::string service = {}, bool forGood = false)
{
    validation::FaultPoint p;
    p.kind = kind;
    p.service = std::move(service);
    p.forGood = forGood;
    return p;
}

// Every fault point: each host service, the allocator, the name copy and the module's arrays.
struct PointCase {
    std::string name;
    validation::FaultPoint point;
    bool reachable;
};

std::vector<PointCase> pointCases()
{
    std::vector<PointCase> cases;
    for (const char* service : validation::faultServices())
        cases.push_back({service, pointOf(validation::FaultPoint::Kind::service, service), true});
    cases.push_back({"allocation", pointOf(validation::FaultPoint::Kind::allocation), true});
#if defined(_WIN32)
    constexpr bool interposed = false;  // a DLL takes strdup from the C runtime (namecopy.h)
#else
    constexpr bool interposed = true;
#endif
    cases.push_back({"nameCopy", pointOf(validation::FaultPoint::Kind::nameCopy), interposed});
    cases.push_back({"moduleArray", pointOf(validation::FaultPoint::Kind::moduleArray), true});
    return cases;
}

std::ostream& operator<<(std::ostream& os, const PointCase& c) { return os << c.name; }

class FaultPoints : public ::testing::TestWithParam<PointCase> {};

TEST_P(FaultPoints, EveryKthRefusalOnceOrForGoodEndsWithItsMessageOrChangesNothing)
{
    const PointCase& c = GetParam();
    ASSERT_EQ(lifeCycles().size(), 8u);
    for (const bool forGood : {false, true}) {
        validation::FaultPoint point = c.point;
        point.forGood = forGood;
        const Tally tally = injectInTurn(point);
        EXPECT_EQ(tally.injected > 0, c.reachable) << point.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Each, FaultPoints, ::testing::ValuesIn(pointCases()),
                         [](const ::testing::TestParamInfo<PointCase>& p) { return p.param.name; });

// The fault points' messages as the block gives them, at the call that needs the failed thing.
struct StatedCase {
    std::string name;
    validation::FaultPoint point;
    std::string message;  // the block's text, or the host's refusal
};

TEST(FaultPointMessages, EachNewPointFailsWithItsMessageAndABalancedLedger)
{
    const DrawnCase& drawn = lifeCycles().front();
    const std::vector<StatedCase> cases{
        {"the first name copy", pointOf(validation::FaultPoint::Kind::nameCopy),
         "Run-time parameter allocation failed."},
        {"the direct call's result array", pointOf(validation::FaultPoint::Kind::moduleArray),
         "Out of memory."},
        {"the converter of the update", pointOf(validation::FaultPoint::Kind::service, "getConverterFcn", true),
         "In createNewDataPtrFromMxArray: No converter for destination datatype."},
        {"the size service, from its first call", pointOf(validation::FaultPoint::Kind::service, "getDataTypeSizeFcn", true),
         "In createNewDataPtrFromMxArray: Invalid datatype size for destination datatype."},
        {"the output dimensions", pointOf(validation::FaultPoint::Kind::service, "setOutputPortDimsFcn", false),
         std::string("host: ") + host::halfDeclared},
    };
    for (const StatedCase& c : cases) {
#if defined(_WIN32)
        if (c.point.kind == validation::FaultPoint::Kind::nameCopy) continue;
#endif
        SCOPED_TRACE(c.name);
        bool reached = false;
        const FaultHooks hooks = validation::faultHooks(c.point, reached);
        const mxLedger before = mxRuntimeLedger();
        const CaseResult result = validation::runCase(module(), drawn, &hooks);
        const mxLedger after = mxRuntimeLedger();
        EXPECT_TRUE(reached);
        EXPECT_TRUE(result.passed) << result.failure;
        EXPECT_EQ(result.stoppedBy.value_or(""), c.message);
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        EXPECT_EQ(after.liveBytes, before.liveBytes);
        EXPECT_EQ(after.liveArrays, before.liveArrays);
        EXPECT_EQ(after.persistentBlocks, before.persistentBlocks);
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
