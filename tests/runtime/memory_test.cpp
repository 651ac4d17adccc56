// Host memory outside any module call: the ledger, the size limit, fault injection, and what
// happens to pointers the runtime never handed out.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

namespace ombreluxa::runtime_test {
namespace {

// Requests blocks straight from the test body and compares the returned pointers with the counts
// in mxRuntimeLedger(). Limit, fault injection and counters are state shared by the whole process,
// so the fixture's SetUp resets them before a test and a test may change them freely. Blocks must
// be freed before the body ends, since TearDown expects live counts of zero. Misuse that ends in
// an abort is tested last, through death tests.
TEST_F(Runtime, BlocksOutsideACallLiveUntilFreed)
{
    auto* zeroed = static_cast<unsigned char*>(mxCalloc(16, 4));
    void* raw = mxMalloc(10);
    ASSERT_NE(zeroed, nullptr);
    ASSERT_NE(raw, nullptr);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(zeroed[i], 0);
    }
    std::memset(raw, 0x5A, 10);

    // A module call in between reclaims only what it made itself.
    EXPECT_EQ(mexCallModule([](int, mxArray*[], int, const mxArray*[]) { mxMalloc(3); }, 0, nullptr, 0, nullptr),
              nullptr);

    // Live bytes are the sizes asked for: 16 * 4 + 10 = 74. The module's 3-byte block is gone from
    // the live counts but stays in allocations, hence 3 there against 2 live blocks.
    mxLedger ledger = mxRuntimeLedger();
    EXPECT_EQ(ledger.liveBlocks, 2);
    EXPECT_EQ(ledger.liveBytes, 74);
    EXPECT_EQ(ledger.allocations, 3);
    EXPECT_EQ(ledger.refusals, 0);

    mxFree(raw);
    mxFree(zeroed);
    // Freeing null is accepted and leaves the counts alone, as the zeros below confirm.
    mxFree(nullptr);
    ledger = mxRuntimeLedger();
    EXPECT_EQ(ledger.liveBlocks, 0);
    EXPECT_EQ(ledger.liveBytes, 0);
}

TEST_F(Runtime, ZeroByteRequestsGiveDistinctFreeableBlocks)
{
    void* a = mxMalloc(0);
    void* b = mxCalloc(0, 8);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Both blocks are live here yet add no bytes, so a leak of one would show only in liveBlocks.
    EXPECT_EQ(mxRuntimeLedger().liveBytes, 0);
    mxFree(a);
    mxFree(b);
}

TEST_F(Runtime, SizeLimitAndOverflowAreRefusals)
{
    struct Case {
        const char* what;
        uint64_t limit;
        std::function<void*()> request;
        bool granted;
    };
    // The overflow case lifts the limit to UINT64_MAX so that only a check of the product can
    // refuse it: with a 64-bit size_t, (2^63 + 1) * 2 wraps to 2, which would pass any limit
    // check.
    const Case cases[] = {
        {"default limit, 1 GiB + 1", kDefaultLimit, [] { return mxMalloc((size_t{1} << 30) + 1); }, false},
        {"exactly at the limit", 100, [] { return mxMalloc(100); }, true},
        {"one above the limit", 100, [] { return mxMalloc(101); }, false},
        {"calloc product above the limit", 100, [] { return mxCalloc(11, 10); }, false},
        {"calloc product overflows", UINT64_MAX, [] { return mxCalloc(SIZE_MAX / 2 + 2, 2); }, false},
        // What a negative signed size becomes when passed on as the allocator's unsigned size.
        {"negative size seen unsigned", kDefaultLimit, [] { return mxMalloc(static_cast<size_t>(int64_t{-8})); }, false},
    };
    int64_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mxRuntimeSetAllocationLimit(c.limit);
        void* p = c.request();
        EXPECT_EQ(p != nullptr, c.granted);
        refused += c.granted ? 0 : 1;
        // Null for a refused request; for the granted one this keeps the block from outliving its
        // case.
        mxFree(p);
    }
    const mxLedger ledger = mxRuntimeLedger();
    // Refused requests count as allocations too: six requests, five of them refused.
    EXPECT_EQ(ledger.allocations, static_cast<int64_t>(std::size(cases)));
    EXPECT_EQ(ledger.refusals, refused);
}

TEST_F(Runtime, FaultInjectionOnceAndForGood)
{
    struct Case {
        // Counts from 1: with k = 3 the third call is refused, and the later ones too if forGood.
        // Zero or a negative k refuses nothing.
        int64_t k;
        bool forGood;
        std::vector<bool> refused;  // for allocation calls 1..n
    };
    const Case cases[] = {
        {3, false, {false, false, true, false, false, false}},
        {3, true, {false, false, true, true, true, true}},
        {1, false, {true, false, false, false}},
        {1, true, {true, true, true}},
        {0, true, {false, false, false}},
        {-2, true, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "k=" << c.k << " forGood=" << c.forGood);
        // Without this the ledger would carry over calls from the previous case, including the one
        // made after injection is turned off.
        mxRuntimeResetCounters();
        mxRuntimeFailAllocation(c.k, c.forGood);
        int64_t refusals = 0;
        for (size_t i = 0; i < c.refused.size(); ++i) {
            // Both allocators draw on the same count.
            void* p = i % 2 == 0 ? mxMalloc(8) : mxCalloc(2, 4);
            EXPECT_EQ(p == nullptr, c.refused[i]) << "allocation call " << i + 1;
            refusals += p == nullptr ? 1 : 0;
            mxFree(p);
        }
        const mxLedger ledger = mxRuntimeLedger();
        EXPECT_EQ(ledger.allocations, static_cast<int64_t>(c.refused.size()));
        EXPECT_EQ(ledger.refusals, refusals);
        mxRuntimeFailAllocation(0, false);
        void* p = mxMalloc(8);
        EXPECT_NE(p, nullptr) << "turning injection off ends it";
        mxFree(p);
    }
}

TEST_F(Runtime, ResettingCountersKeepsLiveCounts)
{
    void* p = mxMalloc(24);
    Array a{mxCreateDoubleScalar(1.0)};
    // Forces one refusal, so that the zero expected after the reset is a real change. It is armed
    // only after p and a exist, or it could hit them instead.
    mxRuntimeFailAllocation(1, false);
    EXPECT_EQ(mxMalloc(1), nullptr);
    mxRuntimeResetCounters();
    const mxLedger ledger = mxRuntimeLedger();
    EXPECT_EQ(ledger.allocations, 0);
    EXPECT_EQ(ledger.refusals, 0);
    EXPECT_EQ(ledger.liveBlocks, 1);
    // Only p's 24 bytes: the scalar shows up in liveArrays, not among the blocks.
    EXPECT_EQ(ledger.liveBytes, 24);
    EXPECT_EQ(ledger.liveArrays, 1);
    // The array needs no such call; its handle destroys it on leaving the body, before TearDown
    // looks.
    mxFree(p);
}

using RuntimeDeathTest = Runtime;

TEST_F(RuntimeDeathTest, MisuseAbortsInsteadOfCorrupting)
{
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture; notABlock is static for that
        // reason.
        void (*misuse)();
        const char* report;
    };
    static int notABlock = 0;
    const Case cases[] = {
        {"mxFree of a foreign pointer", [] { mxFree(&notABlock); }, "mxFree: not a live block"},
        {"mxFree twice",
         [] {
             void* p = mxMalloc(4);
             mxFree(p);
             mxFree(p);
         },
         "mxFree: not a live block"},
        {"persistence of a foreign pointer", [] { mexMakeMemoryPersistent(&notABlock); },
         "mexMakeMemoryPersistent: not a live block"},
        {"destroying a foreign array", [] { mxDestroyArray(reinterpret_cast<mxArray*>(&notABlock)); },
         "mxDestroyArray: not a live array"},
        {"destroying an array twice",
         [] {
             mxArray* a = mxCreateDoubleScalar(0.0);
             mxDestroyArray(a);
             mxDestroyArray(a);
         },
         "mxDestroyArray: not a live array"},
        {"raising outside any call", [] { mexErrMsgTxt("nobody listens"); },
         "mexErrMsgTxt outside any module call: nobody listens"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The misuse runs in a child process, so what it allocates never reaches this process's
        // ledger. The report is matched as a regular expression against the child's standard
        // error.
        EXPECT_DEATH(c.misuse(), c.report);
    }
}

}  // namespace
}  // namespace ombreluxa::runtime_test
