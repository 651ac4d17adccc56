// A module that is ombreluxa except where it is made to break, for testing the validator's
// --isolate: every call goes on to the real module's mexFunction, but an output call (method
// 104) on an input of width 7 crashes, aborts or never returns, as $OMBRELUXA_BROKEN says
// ("segv", "abort", "hang"; unset or anything else: it works). Built as ombreluxa.mexa64 in a
// folder of its own, so that a host takes it for the block by its name.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/mex.h"
#include "host/simstruct.h"

namespace {

MexFunctionPtr realEntry()
{
    static const MexFunctionPtr entry = [] {
        void* handle = dlopen(OMBRELUXA_REAL_MODULE, RTLD_NOW | RTLD_LOCAL);
        return handle ? reinterpret_cast<MexFunctionPtr>(dlsym(handle, "mexFunction")) : nullptr;
    }();
    return entry;
}

bool breaksHere(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nlhs >= 0 || plhs == nullptr || plhs[1] == nullptr || nrhs < 4 || prhs[3] == nullptr) return false;
    const double* code = mxGetPr(prhs[3]);
    const SimStruct* S = reinterpret_cast<const SimStruct*>(plhs[1]);
    return code != nullptr && code[0] == 104.0 && S->inputPorts != nullptr && S->inputPorts[0].width == 7;
}

}  // namespace

extern "C" OMBRELUXA_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (breaksHere(nlhs, plhs, nrhs, prhs)) {
        const char* mode = std::getenv("OMBRELUXA_BROKEN");
        if (mode != nullptr && std::strcmp(mode, "segv") == 0) std::raise(SIGSEGV);
        if (mode != nullptr && std::strcmp(mode, "abort") == 0) std::abort();
        if (mode != nullptr && std::strcmp(mode, "hang") == 0)
            for (;;) pause();
    }
    realEntry()(nlhs, plhs, nrhs, prhs);
}
