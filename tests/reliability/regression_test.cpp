// Call sequences that fuzzing found to break the block, replayed through the loaded module on
// a host record: each must leave no block, name or array behind.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "standin/host/module.h"
#include "standin/host/mxarray.h"
#include "standin/host/record.h"
#include "standin/mx/mxruntime.h"

namespace ombreluxa::host {
namespace {

const Module& module()
{
    static const Module loaded;
    return loaded;
}

struct Sequence {
    const char* name;
    std::vector<double> codes;  // after the direct call and a settled 1 x 2 sample-based input
};

const Sequence sequences[] = {
    // mdlSetWorkWidths twice: the second registration replaced the first one's slots, whose
    // buffers nobody could release any more
    {"WorkWidthsTwice", {111, 111, 107}},
    {"WorkWidthsTwiceAfterStart", {111, 117, 102, 104, 111, 117, 107}},
    {"SetUpAgainAfterTerminate", {111, 117, 107, 111, 117, 107}},
};

std::ostream& operator<<(std::ostream& os, const Sequence& s) { return os << s.name; }

class Regression : public ::testing::TestWithParam<Sequence> {};

TEST_P(Regression, LeavesNothingBehind)
{
    module();
    const mxLedger before = mxRuntimeLedger();
    {
        HostRecord record(module());
        std::vector<MxArray> params;
        params.push_back(makeRealRow({1.0, 0.5}));
        params.push_back(makeComplexRow({{1.0, 0.0}, {-0.5, 0.25}}));
        params.push_back(makeRealRow({0.5}));
        record.setDialogParams(std::move(params));
        ASSERT_FALSE(record.directCall().raised);
        const int32_t dims[] = {1, 2};
        record.setInputShape(0, dims, 0);
        record.methodCall(101);
        record.sim()->sampleTimes[0] = 1.0;  // the inherited sample time, resolved
        record.portCall(120, 0, 0);
        for (double code : GetParam().codes) {
            const CallOutcome outcome = record.methodCall(code);
            EXPECT_TRUE(outcome.ok()) << "code " << code << ": " << outcome.message();
            if (code == 111) {
                record.allocateSignals(false);
                record.allocateDWorks();
            }
        }
        EXPECT_EQ(mxRuntimeLedger().persistentBlocks, before.persistentBlocks);
    }
    const mxLedger after = mxRuntimeLedger();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.liveArrays, before.liveArrays);
}

INSTANTIATE_TEST_SUITE_P(Found, Regression, ::testing::ValuesIn(sequences),
                         [](const ::testing::TestParamInfo<Sequence>& p) { return p.param.name; });

}  // namespace
}  // namespace ombreluxa::host
