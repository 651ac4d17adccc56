/*
 * The array interface the block calls, as the host's libmx and libmex provide it.
 *
 * The block relies only on what each comment says. Sizes and counts are signed 32-bit, like the
 * records. Arrays are opaque; their data is reached only through these functions. Everything
 * here runs on the thread that called mexFunction.
 */
#ifndef OMBRELUXA_HOST_MEX_H
#define OMBRELUXA_HOST_MEX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define OMBRELUXA_EXPORT __declspec(dllexport)
#else
#  define OMBRELUXA_EXPORT __attribute__((visibility("default")))
#endif

/* libmx and libmex export these; the module imports them. */
#if defined(OMBRELUXA_BUILDING_MX)
#  define MX_API OMBRELUXA_EXPORT
#else
#  define MX_API
#endif
#if defined(OMBRELUXA_BUILDING_MEX)
#  define MEX_API OMBRELUXA_EXPORT
#else
#  define MEX_API
#endif

#if defined(__cplusplus)
#  define MEX_NORETURN [[noreturn]]
extern "C" {
#else
#  define MEX_NORETURN _Noreturn
#endif

typedef struct mxArray_tag mxArray;

typedef enum mxComplexity { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Array queries. */
MX_API int32_t mxGetM(const mxArray* a);                    /* rows */
MX_API int32_t mxGetN(const mxArray* a);                    /* columns: product of dimensions 2.. */
MX_API int32_t mxGetNumberOfElements(const mxArray* a);
MX_API int32_t mxGetNumberOfDimensions(const mxArray* a);   /* at least 2 */
MX_API const int32_t* mxGetDimensions(const mxArray* a);    /* valid as long as the array */
MX_API int32_t mxGetElementSize(const mxArray* a);          /* bytes per element of its class */
MX_API bool mxIsComplex(const mxArray* a);
MX_API bool mxIsEmpty(const mxArray* a);
MX_API bool mxIsNumeric(const mxArray* a);
MX_API bool mxIsDouble(const mxArray* a);
MX_API bool mxIsSingle(const mxArray* a);
MX_API bool mxIsLogical(const mxArray* a);
MX_API bool mxIsInt8(const mxArray* a);
MX_API bool mxIsUint8(const mxArray* a);
MX_API bool mxIsInt16(const mxArray* a);
MX_API bool mxIsUint16(const mxArray* a);
MX_API bool mxIsInt32(const mxArray* a);
MX_API bool mxIsUint32(const mxArray* a);
MX_API double* mxGetPr(const mxArray* a);                   /* real data in column order, or null */
MX_API double* mxGetPi(const mxArray* a);                   /* imaginary data, or null when real */
MX_API void* mxGetData(const mxArray* a);                   /* real data of any class */
MX_API void* mxGetImagData(const mxArray* a);               /* imaginary data of any class, or null */

/* Creation and host memory. */
MX_API mxArray* mxCreateDoubleMatrix(int32_t m, int32_t n, mxComplexity complexity); /* zero-filled */
MX_API void* mxCalloc(size_t count, size_t size);  /* zero-filled; inside a call it never returns null */
MX_API void* mxMalloc(size_t size);                /* null when refused */
MX_API void mxFree(void* p);                       /* null is ignored */

/* Memory from mxMalloc or mxCalloc is reclaimed when the current module call ends, unless made
 * persistent; persistent memory lives until mxFree. */
MEX_API void mexMakeMemoryPersistent(void* p);     /* null is ignored */

/* Reports the text as the error of the current call and ends that call: never returns. */
MEX_NORETURN MEX_API void mexErrMsgTxt(const char* message);

/* The one function a module exports. */
typedef void (*MexFunctionPtr)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#if defined(__cplusplus)
} /* extern "C" */
#endif

#endif /* OMBRELUXA_HOST_MEX_H */
