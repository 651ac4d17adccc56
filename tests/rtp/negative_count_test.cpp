// An array reporting a negative element count, which no array of the runtime can: this test
// program puts its own mxGetNumberOfElements in front of the runtime's and answers -1 for one
// marked array, forwarding every other call unchanged. On Linux it goes in front by symbol
// interposition; on Windows the block's objects linked into this program bind to it at link time,
// ahead of libmx.dll's import library, and it forwards to libmx.dll's export.
#include "tests/rtp/fixture.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {
const mxArray* negativeCountArray = nullptr;

using ElementCountFn = int32_t (*)(const mxArray*);

ElementCountFn runtimeElementCount()
{
#if defined(_WIN32)
    return reinterpret_cast<ElementCountFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"libmx.dll"), "mxGetNumberOfElements")));
#else
    return reinterpret_cast<ElementCountFn>(dlsym(RTLD_NEXT, "mxGetNumberOfElements"));
#endif
}
}  // namespace

extern "C" int32_t mxGetNumberOfElements(const mxArray* a)
{
    if (a != nullptr && a == negativeCountArray) {
        return -1;
    }
    static const ElementCountFn runtime = runtimeElementCount();
    return runtime(a);
}

namespace ombreluxa::test {
namespace {

using NegativeCount = RtpTest;

TEST_F(NegativeCount, ConversionOfANegativeElementCountIsRefused)
{
    ArrayPtr a = makeRow(dataTypeDouble, {1, 2});
    negativeCountArray = a.get();
    mxRuntimeResetCounters();
    EXPECT_EQ(createNewDataPtrFromMxArray(&S, a.get(), dataTypeDouble), nullptr);
    negativeCountArray = nullptr;
    EXPECT_STREQ(S.errorStatus, "In createNewDataPtrFromMxArray: Negative number of elements in source mxArray.");
    EXPECT_EQ(mxRuntimeLedger().allocations, 0);
    S.errorStatus = nullptr;
}

}  // namespace
}  // namespace ombreluxa::test
