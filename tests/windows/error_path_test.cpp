// The error path across DLLs: mexErrMsgTxt, raised in libmex.dll from inside ombreluxa.dll (or
// from libmx.dll's refused mxCalloc, through libmex.dll), ends the module's call and brings its
// message back to the host's caller of mexCallModule. Each DLL carries its own static C++
// runtime, so nothing but GCC's frame-only jump may cross them; these cases show the host's
// stack, the runtime's call frames and its ledger all intact after the jump, call after call.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "standin/mx/mxruntime.h"

namespace {

const std::string label = "MEX level2 S-function \"ombreluxa\"";

struct ArrayDeleter {
    void operator()(mxArray* a) const noexcept { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

struct LibraryDeleter {
    void operator()(HMODULE m) const noexcept { FreeLibrary(m); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

std::filesystem::path modulePath()
{
    if (const char* env = std::getenv("OMBRELUXA_MODULE"); env != nullptr && *env != '\0')
        return env;
    std::wstring exe(MAX_PATH, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    return std::filesystem::path(exe).parent_path() / "ombreluxa.dll";
}

class ErrorPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_.reset(LoadLibraryW(modulePath().wstring().c_str()));
        ASSERT_NE(module_, nullptr) << "cannot load " << modulePath().string();
        entry_ = reinterpret_cast<MexFunctionPtr>(
            reinterpret_cast<void*>(GetProcAddress(module_.get(), "mexFunction")));
        ASSERT_NE(entry_, nullptr);
        start_ = mxRuntimeLedger();
    }
    void TearDown() override
    {
        mxRuntimeFailAllocation(0, false);
        const mxLedger now = mxRuntimeLedger();
        EXPECT_EQ(now.liveBlocks, start_.liveBlocks);
        EXPECT_EQ(now.liveBytes, start_.liveBytes);
        EXPECT_EQ(now.liveArrays, start_.liveArrays);
    }

    // A direct call with nrhs arguments, the fourth FLAG. refuseAllocation k > 0 has the k-th
    // mxMalloc/mxCalloc made inside the call refused.
    const char* directCall(int nlhs, mxArray** plhs, int nrhs, double flag, int64_t refuseAllocation = 0)
    {
        const Array flagArray(mxCreateDoubleScalar(flag));
        const mxArray* prhs[7] = {empty_.get(), empty_.get(), empty_.get(), flagArray.get(),
                                  empty_.get(), empty_.get(), empty_.get()};
        mxRuntimeFailAllocation(refuseAllocation, false);
        const char* raised = mexCallModule(entry_, nlhs, plhs, nrhs, prhs);
        mxRuntimeFailAllocation(0, false);
        return raised;
    }

    Library module_;
    MexFunctionPtr entry_ = nullptr;
    Array empty_{mxCreateDoubleMatrix(0, 0, mxREAL)};
    mxLedger start_{};
};

TEST_F(ErrorPath, RaiseEndsTheCallAndBringsItsMessageBack)
{
    struct Case {
        const char* name;
        int nlhs;
        int nrhs;
        double flag;
        int64_t refuseAllocation;  // the k-th mxMalloc/mxCalloc from the call on; 0: none
        std::string message;
    };
    const Case cases[] = {
        {"module raises first", 1, 3, 0.0, 0, label + " must be be called with at least 4 right hand arguments"},
        {"module raises late", 1, 4, 3.0, 0, "Invalid flag passed to " + label},
        // mxCalloc of the stand-alone record, refused inside libmx.dll, raises through libmex.dll
        {"runtime raises", 1, 7, 0.0, 1, "Out of memory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mxArray* result[1] = {nullptr};
        const char* raised = directCall(c.nlhs, result, c.nrhs, c.flag, c.refuseAllocation);
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised, c.message);
        EXPECT_EQ(result[0], nullptr);  // the raise returned nothing
    }
}

// Raises and normal returns in turn, many times: a jump that left anything behind (host stack,
// a call frame of the runtime, reclaim of the call's memory) shows as a wrong result, a leak
// or a crash long before the end.
TEST_F(ErrorPath, CallsAfterRaisesWorkAsBefore)
{
    const std::string expected = label + " must be be called with at least 4 right hand arguments";
    for (int round = 0; round < 500; ++round) {
        const char* raised = directCall(0, nullptr, 3, 0.0);
        ASSERT_NE(raised, nullptr) << "round " << round;
        ASSERT_EQ(raised, expected) << "round " << round;

        mxArray* result[1] = {nullptr};
        ASSERT_EQ(directCall(0, result, 7, 0.0), nullptr) << "round " << round;
        Array sizes(result[0]);
        ASSERT_NE(sizes, nullptr);
        ASSERT_EQ(mxGetNumberOfElements(sizes.get()), 38);
        EXPECT_EQ(mxGetPr(sizes.get())[19], 5200229.0) << "round " << round;
    }
}

}  // namespace
