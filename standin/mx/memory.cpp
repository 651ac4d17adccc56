// Host memory, the call frames that reclaim it, the ledger and fault injection.
//
// Contracts kept here:
// - mxMalloc and mxCalloc hand out distinct blocks, also for zero bytes (a one-byte block that
//   counts as zero live bytes), so every non-null result can be passed to mxFree.
// - A block made inside a module call belongs to the innermost call and is freed when that call
//   ends, by return or by raise, unless made persistent first. A block made outside any call,
//   or made persistent, lives until mxFree.
// - mxFree of null does nothing. mxFree or mexMakeMemoryPersistent of a pointer that is not a
//   live block (never handed out, or freed already) prints a line to stderr and aborts: the
//   heap and the ledger are never corrupted quietly.
// - mxMalloc's blocks are filled with 0xCD, mxCalloc's with zeros.
// - Refusals: fault injection first (the k-th call counts whatever its size), then the size
//   limit, then the system allocator. A refused mxCalloc inside a call raises "Out of memory."
//   through the innermost frame; everywhere else a refusal returns null.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/mx/state.h"

namespace ombreluxa::mxrt {

namespace {

constexpr const char* kOutOfMemory = "Out of memory.";

// Advances the injection countdown; true when this allocation call is the one to refuse.
bool injectionRefuses(State& s) noexcept
{
    if (s.failingForGood) {
        return true;
    }
    if (s.failCountdown > 0 && --s.failCountdown == 0) {
        s.failingForGood = s.failForGood;
        return true;
    }
    return false;
}

// The whole of mxMalloc and mxCalloc but the raise: returns null when refused.
void* allocateBlock(size_t count, size_t size, bool zeroed) noexcept
{
    State& s = state();
    ++s.allocations;
    bool refused = injectionRefuses(s);
    const size_t bytes = count * size;
    if (!refused) {
        const bool overflows = size != 0 && count > SIZE_MAX / size;
        refused = overflows || static_cast<uint64_t>(bytes) > s.allocationLimit;
    }
    void* p = nullptr;
    if (!refused) {
        const size_t granted = bytes == 0 ? 1 : bytes;
        p = zeroed ? std::calloc(granted, 1) : std::malloc(granted);
        // mxMalloc promises no contents: its blocks come filled with 0xCD, so that code which
        // reads what it never wrote shows it instead of finding zeros by luck.
        if (p != nullptr && !zeroed) std::memset(p, 0xCD, granted);
    }
    if (p == nullptr) {
        ++s.refusals;
        return nullptr;
    }
    const int32_t frame = s.innermostFrame();
    s.blocks.emplace(p, Block{bytes, frame, false});
    if (frame != kNoFrame) {
        s.frames[frame].blocks.insert(p);
    }
    s.liveBytes += static_cast<int64_t>(bytes);
    return p;
}

// Unregisters and frees a live block.
void releaseBlock(State& s, std::unordered_map<void*, Block>::iterator it) noexcept
{
    void* p = it->first;
    const Block block = it->second;
    if (s.isOpen(block.frame)) {
        s.frames[block.frame].blocks.erase(p);
    }
    if (block.persistent) {
        --s.persistentBlocks;
    }
    s.liveBytes -= static_cast<int64_t>(block.bytes);
    s.blocks.erase(it);
    std::free(p);
}

// The innermost frame's way to raise, or null outside any call.
MxrtRaiseFn innermostRaise() noexcept
{
    const State& s = state();
    return s.depth == 0 ? nullptr : s.frames[s.depth - 1].raise;
}

void enterCall(void** jumpBuffer, MxrtRaiseFn raise) noexcept
{
    State& s = state();
    if (s.depth == static_cast<int32_t>(s.frames.size())) {
        s.frames.emplace_back();
    }
    Frame& frame = s.frames[s.depth];
    frame.jumpBuffer = jumpBuffer;
    frame.raise = raise;
    ++s.depth;
}

void leaveCall(int nlhs, mxArray** plhs, bool raised) noexcept
{
    State& s = state();
    if (s.depth == 0) {
        return;
    }
    // Closed first: what is released below no longer finds its way back into this frame.
    --s.depth;
    Frame& frame = s.frames[s.depth];
    frame.jumpBuffer = nullptr;
    frame.raise = nullptr;

    if (!frame.blocks.empty()) {
        for (void* p : frame.blocks) {
            const auto it = s.blocks.find(p);
            it->second.frame = kNoFrame;
            releaseBlock(s, it);
        }
        frame.blocks.clear();
    }

    const int slots = plhs == nullptr ? 0 : (nlhs > 1 ? nlhs : 1);
    if (!frame.arrays.empty()) {
        const auto returned = [&](const mxArray* a) {
            for (int i = 0; i < slots; ++i) {
                if (plhs[i] == a) {
                    return true;
                }
            }
            return false;
        };
        const int32_t parent = s.innermostFrame();
        for (mxArray* a : frame.arrays) {
            a->frame = kNoFrame;
            if (!raised && returned(a)) {
                a->frame = parent;
                if (parent != kNoFrame) {
                    s.frames[parent].arrays.insert(a);
                }
            } else {
                s.arrays.erase(a);
            }
        }
        frame.arrays.clear();
    }
    if (raised) {
        for (int i = 0; i < slots; ++i) {
            plhs[i] = nullptr;
        }
    }
}

void makePersistent(void* p) noexcept
{
    if (p == nullptr) {
        return;
    }
    State& s = state();
    const auto it = s.blocks.find(p);
    if (it == s.blocks.end()) {
        abortWithMisuse("mexMakeMemoryPersistent: not a live block from mxMalloc or mxCalloc", p);
    }
    Block& block = it->second;
    if (block.persistent) {
        return;
    }
    if (block.frame != kNoFrame) {
        s.frames[block.frame].blocks.erase(p);
        block.frame = kNoFrame;
    }
    block.persistent = true;
    ++s.persistentBlocks;
}

}  // namespace

State& state() noexcept
{
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* const s = ::new (storage) State();
    return *s;
}

void abortWithMisuse(const char* what, const void* p) noexcept
{
    std::fprintf(stderr, "ombreluxa mx runtime: %s (%p)\n", what, p);
    std::fflush(stderr);
    std::abort();
}

}  // namespace ombreluxa::mxrt

using namespace ombreluxa::mxrt;

extern "C" {

MX_API void* mxMalloc(size_t size)
{
    return allocateBlock(1, size, false);
}

MX_API void* mxCalloc(size_t count, size_t size)
{
    // Nothing with a destructor lives in this frame: the raise jumps over it.
    void* p = allocateBlock(count, size, true);
    if (p == nullptr) {
        const MxrtRaiseFn raise = innermostRaise();
        if (raise != nullptr) {
            raise(kOutOfMemory);
        }
    }
    return p;
}

MX_API void mxFree(void* p)
{
    if (p == nullptr) {
        return;
    }
    State& s = state();
    const auto it = s.blocks.find(p);
    if (it == s.blocks.end()) {
        abortWithMisuse("mxFree: not a live block from mxMalloc or mxCalloc", p);
    }
    releaseBlock(s, it);
}

MX_API mxLedger mxRuntimeLedger(void)
{
    const State& s = state();
    mxLedger ledger{};
    ledger.liveBlocks = static_cast<int64_t>(s.blocks.size());
    ledger.liveBytes = s.liveBytes;
    ledger.persistentBlocks = s.persistentBlocks;
    ledger.liveArrays = static_cast<int64_t>(s.arrays.size());
    ledger.allocations = s.allocations;
    ledger.refusals = s.refusals;
    ledger.arraysInCalls = s.arraysInCalls;
    ledger.arrayRefusals = s.arrayRefusals;
    return ledger;
}

MX_API void mxRuntimeResetCounters(void)
{
    State& s = state();
    s.allocations = 0;
    s.refusals = 0;
    s.arraysInCalls = 0;
    s.arrayRefusals = 0;
}

MX_API void mxRuntimeFailAllocation(int64_t k, bool forGood)
{
    State& s = state();
    s.failCountdown = k > 0 ? k : 0;
    s.failForGood = k > 0 && forGood;
    s.failingForGood = false;
}

MX_API void mxRuntimeFailArrayCreation(int64_t k, bool forGood)
{
    State& s = state();
    s.arrayCountdown = k > 0 ? k : 0;
    s.arrayForGood = k > 0 && forGood;
    s.arrayFailingForGood = false;
}

MX_API void mxRuntimeSetAllocationLimit(uint64_t bytes)
{
    state().allocationLimit = bytes;
}

MXRT_SEAM void mxrtEnterCall(void** jumpBuffer, MxrtRaiseFn raise)
{
    enterCall(jumpBuffer, raise);
}

MXRT_SEAM void mxrtLeaveCall(int nlhs, mxArray** plhs, bool raised)
{
    leaveCall(nlhs, plhs, raised);
}

MXRT_SEAM void** mxrtCurrentJumpBuffer(void)
{
    const State& s = state();
    return s.depth == 0 ? nullptr : s.frames[s.depth - 1].jumpBuffer;
}

MXRT_SEAM void mxrtMakePersistent(void* p)
{
    makePersistent(p);
}

}  // extern "C"
