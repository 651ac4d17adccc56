/*
 * What a host (and a test) needs from the stand-in array runtime beyond what a module calls:
 * making and freeing arrays of every class, calling a module with the runtime's call frame
 * around it, and the allocation ledger with its fault injection.
 *
 * A C interface on purpose: on Windows libmx.dll, libmex.dll, the module and the host may each
 * carry their own C++ runtime, so nothing C++ crosses these boundaries.
 */
#ifndef OMBRELUXA_STANDIN_MXRUNTIME_H
#define OMBRELUXA_STANDIN_MXRUNTIME_H

#include "../../host/mex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum mxClassID {
    mxUNKNOWN_CLASS = 0,
    mxCHAR_CLASS,
    mxLOGICAL_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS
} mxClassID;

/* Arrays. Every array made here belongs to its maker until mxDestroyArray; arrays made during
 * a module call and not returned in its result slots are destroyed when the call ends.
 * Creation returns null for a negative dimension, an unknown class, or a size that does not
 * fit in 32-bit counts. Data is zero-filled. */
MX_API mxArray* mxCreateNumericArray(int32_t ndim, const int32_t* dims, mxClassID classId, mxComplexity complexity);
MX_API mxArray* mxCreateNumericMatrix(int32_t m, int32_t n, mxClassID classId, mxComplexity complexity);
MX_API mxArray* mxCreateLogicalArray(int32_t ndim, const int32_t* dims);
MX_API mxArray* mxCreateCharArray(int32_t ndim, const int32_t* dims);
MX_API mxArray* mxCreateString(const char* text);
MX_API mxArray* mxCreateDoubleScalar(double value);
MX_API mxArray* mxDuplicateArray(const mxArray* a);
MX_API void mxDestroyArray(mxArray* a);              /* null is ignored */
MX_API mxClassID mxGetClassID(const mxArray* a);
MX_API bool mxIsChar(const mxArray* a);

/* Calling a module. Runs fn inside a call frame: mexErrMsgTxt anywhere below it ends the call
 * and comes back here. Memory from mxMalloc/mxCalloc made during the call and not made
 * persistent is released when the call ends either way. On a raise, arrays made during the
 * call are destroyed and plhs[0..max(nlhs,1)-1] set to null.
 * Returns null when fn returned normally, else the raised text, which stays valid until the
 * next call of mexCallModule. Calls may nest; each has its own frame. */
MEX_API const char* mexCallModule(MexFunctionPtr fn, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* The ledger: live blocks from mxMalloc/mxCalloc (persistent or not) and live arrays. */
typedef struct mxLedger {
    int64_t liveBlocks;          /* mxMalloc/mxCalloc blocks not yet freed or reclaimed */
    int64_t liveBytes;           /* their bytes */
    int64_t persistentBlocks;    /* of which made persistent */
    int64_t liveArrays;          /* arrays not yet destroyed */
    int64_t allocations;         /* mxMalloc/mxCalloc calls since the last reset, refused ones included */
    int64_t refusals;            /* of which refused, by injection or by the size limit */
    int64_t arraysInCalls;       /* arrays a module call asked for since the last reset */
    int64_t arrayRefusals;       /* of which refused by injection */
} mxLedger;
MX_API mxLedger mxRuntimeLedger(void);
MX_API void mxRuntimeResetCounters(void);  /* zeroes allocations and refusals; live counts stay */

/* Fault injection: the k-th mxMalloc/mxCalloc call from now (1-based) is refused; with
 * forGood every later one is refused too. k <= 0 turns injection off. A refused mxMalloc
 * returns null; a refused mxCalloc inside a module call raises "Out of memory." through the
 * call frame (it never returns null there), and outside a call returns null. */
MX_API void mxRuntimeFailAllocation(int64_t k, bool forGood);
/* The same for arrays made inside a module call (the host's own arrays are never refused): the
 * k-th creation from now gives null, and with forGood every later one. */
MX_API void mxRuntimeFailArrayCreation(int64_t k, bool forGood);

/* Requests above this many bytes are refused (returns null, counted as a refusal). */
MX_API void mxRuntimeSetAllocationLimit(uint64_t bytes);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OMBRELUXA_STANDIN_MXRUNTIME_H */
