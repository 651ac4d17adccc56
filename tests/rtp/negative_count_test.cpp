// An array reporting a negative element count, which no array of the runtime can: this test
// program puts its own mxGetNumberOfElements in front of the runtime's and answers -1 for one
// marked array, forwarding every other call unchanged.
#include "tests/rtp/fixture.h"

#if !defined(_WIN32)
#include <dlfcn.h>

namespace {
const mxArray* negativeCountArray = nullptr;
}

extern "C" int32_t mxGetNumberOfElements(const mxArray* a)
{
    if (a != nullptr && a == negativeCountArray) {
        return -1;
    }
    using Fn = int32_t (*)(const mxArray*);
    static const Fn runtime = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "mxGetNumberOfElements"));
    return runtime(a);
}
#endif

namespace ombreluxa::test {
namespace {

using NegativeCount = RtpTest;

TEST_F(NegativeCount, ConversionOfANegativeElementCountIsRefused)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs symbol interposition";
#else
    ArrayPtr a = makeRow(dataTypeDouble, {1, 2});
    negativeCountArray = a.get();
    mxRuntimeResetCounters();
    EXPECT_EQ(createNewDataPtrFromMxArray(&S, a.get(), dataTypeDouble), nullptr);
    negativeCountArray = nullptr;
    EXPECT_STREQ(S.errorStatus, "In createNewDataPtrFromMxArray: Negative number of elements in source mxArray.");
    EXPECT_EQ(mxRuntimeLedger().allocations, 0);
    S.errorStatus = nullptr;
#endif
}

}  // namespace
}  // namespace ombreluxa::test
