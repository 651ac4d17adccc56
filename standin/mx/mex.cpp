// libmex: the call frame around a module call, the error call that ends it, and persistence.
//
// How a raise travels. mexCallModule plants a __builtin_setjmp buffer in its own stack frame
// and opens a call frame in libmx that points at it. mexErrMsgTxt copies the text into libmex's
// own storage (the module usually formats it in a stack buffer that the jump abandons), then
// __builtin_longjmp's back to that buffer; mexCallModule closes the frame and returns the text.
// GCC's builtins save and restore only the frame, stack pointer and resume address and depend
// on no C runtime unwinder, so they work the same when libmx, libmex, the module and the host
// each carry their own C++ runtime (Windows) and when the module is built without exceptions.
//
// What the jump crosses must hold no object with a destructor: mexErrMsgTxt, mxCalloc, the
// module's frames, and mexCallModule's frame between setjmp and the jump. The C++ work (the
// copy, the frame bookkeeping) is done in helpers that have returned before the jump.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "standin/mx/callframe.h"

// AddressSanitizer does not see __builtin_longjmp: before the jump it is told that the frames
// in between are abandoned, so that their stack stays usable. GCC says ASan is on with
// __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#  define OMBRELUXA_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define OMBRELUXA_ASAN 1
#  endif
#endif
#if defined(OMBRELUXA_ASAN)
extern "C" void __asan_handle_no_return(void);
#endif

namespace {

constexpr const char* kNoModuleFunction = "mexCallModule: no module function to call";

// The text of the latest raise; valid until it is replaced by the next one. Never destroyed,
// so a raise from a static destructor at exit still finds it.
std::string& raisedText() noexcept
{
    alignas(std::string) static unsigned char storage[sizeof(std::string)];
    static std::string* const text = ::new (storage) std::string();
    return *text;
}

// Copies first, then swaps: the message may be the previous raised text itself.
void keepRaisedText(const char* message) noexcept
{
    std::string copy(message == nullptr ? "" : message);
    raisedText().swap(copy);
}

[[noreturn]] void abortOutsideCall(const char* message) noexcept
{
    std::fprintf(stderr, "mexErrMsgTxt outside any module call: %s\n", message == nullptr ? "" : message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" {

MEX_API const char* mexCallModule(MexFunctionPtr fn, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (fn == nullptr) {
        return kNoModuleFunction;
    }
    void* jumpBuffer[5];
    mxrtEnterCall(jumpBuffer, &mexErrMsgTxt);
    if (__builtin_setjmp(jumpBuffer) != 0) {
        mxrtLeaveCall(nlhs, plhs, true);
        return raisedText().c_str();
    }
    fn(nlhs, plhs, nrhs, prhs);
    mxrtLeaveCall(nlhs, plhs, false);
    return nullptr;
}

MEX_API void mexErrMsgTxt(const char* message)
{
    void** jumpBuffer = mxrtCurrentJumpBuffer();
    if (jumpBuffer == nullptr) {
        abortOutsideCall(message);
    }
    keepRaisedText(message);
#if defined(OMBRELUXA_ASAN)
    __asan_handle_no_return();
#endif
    __builtin_longjmp(jumpBuffer, 1);
}

MEX_API void mexMakeMemoryPersistent(void* p)
{
    mxrtMakePersistent(p);
}

}  // extern "C"
