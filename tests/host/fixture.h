// What every host test shares: the module, loaded once as a host loads it (from
// $OMBRELUXA_MODULE, else beside the test program), and a fixture that holds the runtime's
// allocation ledger to its starting value after every test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "standin/host/module.h"
#include "standin/host/mxarray.h"
#include "standin/host/record.h"
#include "standin/mx/mxruntime.h"

namespace ombreluxa::host::testing {

inline const Module& module()
{
    static const Module loaded;
    return loaded;
}

// The caller label as the direct call's messages carry it.
inline const std::string label = "MEX level2 S-function \"ombreluxa\"";

template <class Base>
class Ledgered : public Base {
protected:
    void SetUp() override
    {
        module();  // loading may allocate inside the runtime; do it before the ledger is read
        start_ = mxRuntimeLedger();
    }
    void TearDown() override
    {
        const mxLedger now = mxRuntimeLedger();
        EXPECT_EQ(now.liveBlocks, start_.liveBlocks) << "host memory blocks left live";
        EXPECT_EQ(now.liveBytes, start_.liveBytes) << "host memory bytes left live";
        EXPECT_EQ(now.persistentBlocks, start_.persistentBlocks) << "persistent blocks left live";
        EXPECT_EQ(now.liveArrays, start_.liveArrays) << "arrays left live";
    }

private:
    mxLedger start_{};
};

using HostTest = Ledgered<::testing::Test>;
template <class Param>
using HostParamTest = Ledgered<::testing::TestWithParam<Param>>;

namespace {
// Prints a table case by its name (the tables live in each test file's unnamed namespace,
// which is this one).
template <class Case, class = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name;
}
}  // namespace

// Names parameterised cases after their table entry's name field.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return info.param.name;
    }
};

// Three valid dialog parameters: NUM [1 0.5], DEN [1 -0.5], IC empty.
inline std::vector<MxArray> validParams()
{
    std::vector<MxArray> p;
    p.push_back(makeRealRow({1.0, 0.5}));
    p.push_back(makeRealRow({1.0, -0.5}));
    p.push_back(makeRealRow({}));
    return p;
}

}  // namespace ombreluxa::host::testing
