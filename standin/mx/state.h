// Private to libmx: the runtime's one state, shared by the arrays, the host memory and the call
// frames. Everything runs on the thread that calls the module, so nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "standin/mx/callframe.h"
#include "standin/mx/mxruntime.h"

namespace ombreluxa::mxrt {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Plane = std::unique_ptr<void, FreeDeleter>;

inline constexpr int32_t kNoFrame = -1;

}  // namespace ombreluxa::mxrt

// The array object behind the opaque mxArray. Both planes hold numel elements of the class's
// size, zero-filled at creation; both are null for an empty array, the imaginary one also for a
// real array.
struct mxArray_tag {
    mxClassID classId = mxUNKNOWN_CLASS;
    bool complex = false;
    int32_t numel = 0;
    int32_t columns = 0;                 // product of dimensions 2..n
    std::vector<int32_t> dims;           // at least 2 entries
    ombreluxa::mxrt::Plane real;
    ombreluxa::mxrt::Plane imag;
    int32_t frame = ombreluxa::mxrt::kNoFrame;  // the call that made it, or kNoFrame: the caller's
};

namespace ombreluxa::mxrt {

struct Block {
    size_t bytes;
    int32_t frame;    // the call that reclaims it, or kNoFrame
    bool persistent;
};

// One module call's frame. Closed frames stay in State::frames with both sets empty, so that
// the next call at that depth opens without allocating and closes without freeing: a set is
// walked and cleared only when it holds something.
struct Frame {
    void** jumpBuffer = nullptr;
    MxrtRaiseFn raise = nullptr;
    std::unordered_set<void*> blocks;    // not persistent; reclaimed when the frame closes
    std::unordered_set<mxArray*> arrays; // destroyed when the frame closes, unless returned
};

inline constexpr uint64_t kDefaultAllocationLimit = uint64_t{1} << 30;

struct State {
    std::unordered_map<void*, Block> blocks;
    std::unordered_map<mxArray*, std::unique_ptr<mxArray_tag>> arrays;
    std::vector<Frame> frames;  // frames[0..depth-1] are the open calls, innermost last; the rest closed and empty
    int32_t depth = 0;
    int64_t persistentBlocks = 0;
    int64_t liveBytes = 0;
    int64_t allocations = 0;
    int64_t refusals = 0;
    int64_t failCountdown = 0;   // > 0: that many calls until the refused one
    bool failForGood = false;
    bool failingForGood = false; // the refused one came and every later call is refused too
    // The same for arrays made inside a module call (mxRuntimeFailArrayCreation).
    int64_t arrayCountdown = 0;
    bool arrayForGood = false;
    bool arrayFailingForGood = false;
    int64_t arraysInCalls = 0;
    int64_t arrayRefusals = 0;
    uint64_t allocationLimit = kDefaultAllocationLimit;

    int32_t innermostFrame() const { return depth == 0 ? kNoFrame : depth - 1; }
    bool isOpen(int32_t frame) const { return frame != kNoFrame && frame < depth; }
};

// Constructed on first use and never destroyed, so that hosts may still free arrays and memory
// from their own static destructors at exit.
State& state() noexcept;

// Prints "<what>: <detail>" to stderr and aborts: for pointers the runtime never handed out,
// or handed out and took back already. Corrupting the ledger or the heap silently is worse.
[[noreturn]] void abortWithMisuse(const char* what, const void* p) noexcept;

// Removes a live array from its frame and frees it. a must be registered.
void destroyRegisteredArray(State& s, mxArray* a) noexcept;

}  // namespace ombreluxa::mxrt
