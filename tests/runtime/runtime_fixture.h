// What every runtime test shares: a fixture that starts from a clean allocator set-up and
// checks, when the test ends, that nothing it made is still alive; and an owning array handle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "standin/mx/mxruntime.h"

namespace ombreluxa::runtime_test {

inline constexpr uint64_t kDefaultLimit = uint64_t{1} << 30;

struct ArrayDeleter {
    void operator()(mxArray* a) const noexcept { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

class Runtime : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxRuntimeFailAllocation(0, false);
        mxRuntimeSetAllocationLimit(kDefaultLimit);
        mxRuntimeResetCounters();
    }

    void TearDown() override
    {
        mxRuntimeFailAllocation(0, false);
        mxRuntimeSetAllocationLimit(kDefaultLimit);
        const mxLedger ledger = mxRuntimeLedger();
        EXPECT_EQ(ledger.liveBlocks, 0);
        EXPECT_EQ(ledger.liveBytes, 0);
        EXPECT_EQ(ledger.persistentBlocks, 0);
        EXPECT_EQ(ledger.liveArrays, 0);
    }
};

}  // namespace ombreluxa::runtime_test
