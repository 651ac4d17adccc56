// Module calls: what a call's end reclaims, what survives it, how a raise ends the call and
// brings its text back, nested calls, and allocation refusals inside a call.
//
// The modules here are plain functions, as a module's are: nothing with a destructor is alive
// in them when they raise, since the raise jumps over their frames.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

namespace ombreluxa::runtime_test {
namespace {

// What the modules report back; reset before each call.
struct Trace {
    bool reachedEnd = false;       // code after the point where the module raises
    void* kept = nullptr;          // a persistent block the module hands back
    mxArray* made = nullptr;       // an array the module made
    mxLedger inside{};             // the ledger as the module saw it
    const char* innerText = nullptr;
    std::string innerCopy;
};
Trace trace;

const char* call(MexFunctionPtr fn, int nlhs = 0, mxArray** plhs = nullptr)
{
    return mexCallModule(fn, nlhs, plhs, 0, nullptr);
}

// Leaves garbage where the raising module's frames were.
void scribbleStack()
{
    volatile char junk[8192];
    for (volatile char& c : junk) {
        c = '#';
    }
}

void allocateEverything()
{
    mxMalloc(100);
    mxCalloc(3, 8);
    mxCreateDoubleMatrix(4, 4, mxCOMPLEX);
    mxDuplicateArray(mxCreateString("abc"));
    trace.inside = mxRuntimeLedger();
}

TEST_F(Runtime, CallEndReclaimsMemoryAndArraysEitherWay)
{
    struct Case {
        const char* what;
        MexFunctionPtr module;
        bool raises;
    };
    const Case cases[] = {
        {"returns", [](int, mxArray*[], int, const mxArray*[]) { allocateEverything(); }, false},
        {"raises",
         [](int, mxArray*[], int, const mxArray*[]) {
             allocateEverything();
             mexErrMsgTxt("after allocating");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace = {};
        const char* raised = call(c.module);
        EXPECT_EQ(raised != nullptr, c.raises);
        EXPECT_EQ(trace.inside.liveBlocks, 2);
        EXPECT_EQ(trace.inside.liveArrays, 3);
        const mxLedger after = mxRuntimeLedger();
        EXPECT_EQ(after.liveBlocks, 0);
        EXPECT_EQ(after.liveBytes, 0);
        EXPECT_EQ(after.liveArrays, 0);
    }
}

TEST_F(Runtime, PersistentMemorySurvivesTheCall)
{
    const MexFunctionPtr modules[] = {
        [](int, mxArray*[], int, const mxArray*[]) {
            trace.kept = mxMalloc(32);
            mexMakeMemoryPersistent(trace.kept);
            std::memset(trace.kept, 0x3C, 32);
            mxMalloc(8);
        },
        [](int, mxArray*[], int, const mxArray*[]) {
            trace.kept = mxCalloc(4, 8);
            mexMakeMemoryPersistent(trace.kept);
            mexMakeMemoryPersistent(trace.kept);  // twice is still one persistent block
            mexMakeMemoryPersistent(nullptr);
            std::memset(trace.kept, 0x3C, 32);
            mexErrMsgTxt("raised after persisting");
        },
    };
    for (const MexFunctionPtr module : modules) {
        trace = {};
        call(module);
        mxLedger ledger = mxRuntimeLedger();
        EXPECT_EQ(ledger.liveBlocks, 1);
        EXPECT_EQ(ledger.persistentBlocks, 1);
        EXPECT_EQ(ledger.liveBytes, 32);
        const auto* bytes = static_cast<const unsigned char*>(trace.kept);
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(bytes[i], 0x3C);
        }
        mxFree(trace.kept);
        ledger = mxRuntimeLedger();
        EXPECT_EQ(ledger.liveBlocks, 0);
        EXPECT_EQ(ledger.persistentBlocks, 0);
    }
}

TEST_F(Runtime, ResultSlotsPassToTheCaller)
{
    struct Case {
        const char* what;
        int nlhs;
    };
    // A direct call fills slot 0 even when nlhs is 0; a method call (nlhs < 0) carries a record
    // in slot 1, which the runtime must never read as an array nor overwrite.
    const Case cases[] = {{"nlhs 0", 0}, {"nlhs 1", 1}, {"method call", -1}};
    int record = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace = {};
        mxArray* plhs[2] = {nullptr, reinterpret_cast<mxArray*>(&record)};
        const char* raised = call(
            [](int, mxArray* out[], int, const mxArray*[]) {
                mxCreateDoubleMatrix(2, 2, mxREAL);
                out[0] = mxCreateDoubleScalar(7.0);
            },
            c.nlhs, plhs);
        EXPECT_EQ(raised, nullptr);
        ASSERT_NE(plhs[0], nullptr);
        EXPECT_EQ(*mxGetPr(plhs[0]), 7.0);
        EXPECT_EQ(plhs[1], reinterpret_cast<mxArray*>(&record));
        EXPECT_EQ(mxRuntimeLedger().liveArrays, 1);
        mxDestroyArray(plhs[0]);
    }
}

TEST_F(Runtime, ARaiseEmptiesTheResultSlotsAndDestroysTheirArrays)
{
    int record = 0;
    mxArray* plhs[3] = {nullptr, nullptr, reinterpret_cast<mxArray*>(&record)};
    const char* raised = call(
        [](int, mxArray* out[], int, const mxArray*[]) {
            out[0] = mxCreateDoubleScalar(1.0);
            out[1] = mxCreateDoubleScalar(2.0);
            mexErrMsgTxt("no results");
        },
        2, plhs);
    ASSERT_NE(raised, nullptr);
    EXPECT_STREQ(raised, "no results");
    EXPECT_EQ(plhs[0], nullptr);
    EXPECT_EQ(plhs[1], nullptr);
    EXPECT_EQ(plhs[2], reinterpret_cast<mxArray*>(&record)) << "only max(nlhs,1) slots are touched";
    EXPECT_EQ(mxRuntimeLedger().liveArrays, 0);
}

// The module formats its message into a stack buffer, as the block does, and raises it.
std::string raisedTextOfLength(size_t length)
{
    static size_t wanted = 0;
    wanted = length;
    trace = {};
    const char* raised = call([](int, mxArray*[], int, const mxArray*[]) {
        char buffer[2048];
        for (size_t i = 0; i < wanted; ++i) {
            buffer[i] = static_cast<char>('a' + i % 26);
        }
        buffer[wanted] = '\0';
        mexErrMsgTxt(buffer);
        trace.reachedEnd = true;
    });
    scribbleStack();
    EXPECT_FALSE(trace.reachedEnd) << "code after the raise ran";
    return raised == nullptr ? std::string("(no raise)") : std::string(raised);
}

TEST_F(Runtime, ARaiseEndsTheCallAndReturnsTheExactText)
{
    for (const size_t length : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{2000}}) {
        SCOPED_TRACE(length);
        std::string expected;
        for (size_t i = 0; i < length; ++i) {
            expected.push_back(static_cast<char>('a' + i % 26));
        }
        EXPECT_EQ(raisedTextOfLength(length), expected);
    }

    const char* raised = call([](int, mxArray*[], int, const mxArray*[]) { mexErrMsgTxt(nullptr); });
    ASSERT_NE(raised, nullptr) << "a null text still ends the call";
    EXPECT_STREQ(raised, "");
}

TEST_F(Runtime, CallingNoFunctionIsAFailure)
{
    EXPECT_NE(call(nullptr), nullptr);
}

// The outer module calls two inner ones: the first returns an array and leaves garbage, the
// second raises. The outer one goes on after both, then raises the inner text it received.
void innerReturns(int, mxArray* out[], int, const mxArray*[])
{
    mxMalloc(50);
    mxCreateDoubleMatrix(3, 3, mxREAL);
    out[0] = mxCreateDoubleScalar(42.0);
}

void innerRaises(int, mxArray*[], int, const mxArray*[])
{
    mxMalloc(60);
    mxCreateDoubleScalar(0.0);
    mexErrMsgTxt("inner failed");
    trace.reachedEnd = true;
}

void outer(int, mxArray*[], int, const mxArray*[])
{
    auto* mine = static_cast<unsigned char*>(mxMalloc(10));
    mxArray* result[1] = {nullptr};
    const char* first = mexCallModule(innerReturns, 1, result, 0, nullptr);
    trace.made = result[0];
    const mxLedger afterFirst = mxRuntimeLedger();
    if (first != nullptr || afterFirst.liveBlocks != 1 || afterFirst.liveArrays != 1) {
        mexErrMsgTxt("first inner call left the wrong things behind");
    }

    trace.innerText = mexCallModule(innerRaises, 0, nullptr, 0, nullptr);
    const mxLedger afterSecond = mxRuntimeLedger();
    if (afterSecond.liveBlocks != 1 || afterSecond.liveArrays != 1) {
        mexErrMsgTxt("second inner call left the wrong things behind");
    }
    std::memset(mine, 1, 10);  // the outer frame's memory is still ours
    if (*mxGetPr(trace.made) != 42.0) {
        mexErrMsgTxt("the returned array is gone");
    }
    trace.inside = mxRuntimeLedger();
    // Re-raising the very text the runtime handed back must not read freed storage.
    mexErrMsgTxt(trace.innerText);
}

TEST_F(Runtime, NestedCallsHaveTheirOwnFrames)
{
    trace = {};
    const char* raised = call(outer);
    ASSERT_NE(raised, nullptr);
    EXPECT_STREQ(raised, "inner failed");
    EXPECT_FALSE(trace.reachedEnd);
    EXPECT_EQ(trace.inside.liveBlocks, 1);
    EXPECT_EQ(trace.inside.liveArrays, 1);
    // The inner result belonged to the outer call, which raised: gone with it.
    EXPECT_EQ(mxRuntimeLedger().liveArrays, 0);
}

TEST_F(Runtime, ArraysReturnedByAnInnerCallFollowTheOuterResult)
{
    mxArray* plhs[1] = {nullptr};
    const char* raised = call(
        [](int, mxArray* out[], int, const mxArray*[]) {
            mxArray* result[1] = {nullptr};
            mexCallModule(innerReturns, 1, result, 0, nullptr);
            out[0] = result[0];
        },
        1, plhs);
    EXPECT_EQ(raised, nullptr);
    ASSERT_NE(plhs[0], nullptr);
    EXPECT_EQ(*mxGetPr(plhs[0]), 42.0);
    EXPECT_EQ(mxRuntimeLedger().liveArrays, 1);
    mxDestroyArray(plhs[0]);
}

TEST_F(Runtime, RefusalsInsideACall)
{
    struct Case {
        const char* what;
        MexFunctionPtr module;
        bool byInjection;      // otherwise by the size limit
        const char* raised;    // null: the call goes on and returns
    };
    const Case cases[] = {
        {"mxCalloc, injected",
         [](int, mxArray*[], int, const mxArray*[]) {
             trace.kept = mxCalloc(4, 8);
             trace.reachedEnd = true;
         },
         true, "Out of memory."},
        {"mxCalloc, above the limit",
         [](int, mxArray*[], int, const mxArray*[]) {
             trace.kept = mxCalloc(1000, 1000);
             trace.reachedEnd = true;
         },
         false, "Out of memory."},
        {"mxMalloc, injected",
         [](int, mxArray*[], int, const mxArray*[]) {
             trace.kept = mxMalloc(32);
             trace.reachedEnd = true;
         },
         true, nullptr},
        {"mxCalloc in a nested call raises only there",
         [](int, mxArray*[], int, const mxArray*[]) {
             trace.innerText = mexCallModule(
                 [](int, mxArray*[], int, const mxArray*[]) {
                     trace.kept = mxCalloc(4, 8);
                     trace.innerCopy = "reached";  // never runs
                 },
                 0, nullptr, 0, nullptr);
             trace.innerCopy = trace.innerText == nullptr ? "" : trace.innerText;
             trace.reachedEnd = true;
         },
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace = {};
        trace.kept = &trace;  // anything but null, to see that the allocation never returned
        if (c.byInjection) {
            mxRuntimeFailAllocation(1, false);
        } else {
            mxRuntimeSetAllocationLimit(1024);
        }
        const char* raised = call(c.module);
        mxRuntimeFailAllocation(0, false);
        mxRuntimeSetAllocationLimit(kDefaultLimit);
        if (c.raised == nullptr) {
            EXPECT_EQ(raised, nullptr);
            EXPECT_TRUE(trace.reachedEnd);
        } else {
            ASSERT_NE(raised, nullptr);
            EXPECT_STREQ(raised, c.raised);
            EXPECT_FALSE(trace.reachedEnd);
            EXPECT_EQ(trace.kept, &trace) << "mxCalloc returned inside a call";
        }
        EXPECT_EQ(mxRuntimeLedger().refusals, 1);
        mxRuntimeResetCounters();
    }
    // The nested case: the inner call got the text, the outer one went on.
    EXPECT_EQ(trace.innerCopy, "Out of memory.");
}

}  // namespace
}  // namespace ombreluxa::runtime_test
