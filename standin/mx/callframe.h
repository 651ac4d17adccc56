/*
 * The private seam between libmx and libmex: libmx keeps the stack of call frames (because the
 * memory and arrays it hands out belong to the innermost frame), libmex owns the jump buffers
 * and the raised text (because mexCallModule and mexErrMsgTxt live there).
 *
 * Plain C on purpose: on Windows each library carries its own C++ runtime, so only pointers and
 * integers cross. Not for hosts, tests or modules; mxruntime.h is their interface.
 */
#ifndef OMBRELUXA_STANDIN_MX_CALLFRAME_H
#define OMBRELUXA_STANDIN_MX_CALLFRAME_H

#include "standin/mx/mxruntime.h"

#if defined(OMBRELUXA_BUILDING_MX)
#  define MXRT_SEAM OMBRELUXA_EXPORT
#else
#  define MXRT_SEAM
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How libmx raises "Out of memory." through the innermost frame: libmex's mexErrMsgTxt. */
typedef void (*MxrtRaiseFn)(const char* message);

/* Opens a frame around one module call. jumpBuffer is the five-word __builtin_setjmp buffer in
 * the caller's stack frame; it stays valid until the matching mxrtLeaveCall. */
MXRT_SEAM void mxrtEnterCall(void** jumpBuffer, MxrtRaiseFn raise);

/* Closes the innermost frame: frees its memory that was not made persistent, and its arrays.
 * On a normal return the arrays found in plhs[0..max(nlhs,1)-1] pass to the enclosing frame
 * (or to the caller when there is none) instead; on a raise every array made in the frame goes
 * and those slots are set to null. plhs may be null. */
MXRT_SEAM void mxrtLeaveCall(int nlhs, mxArray** plhs, bool raised);

/* The innermost frame's jump buffer, or null outside any call. */
MXRT_SEAM void** mxrtCurrentJumpBuffer(void);

/* mexMakeMemoryPersistent's work: the block leaves its frame and lives until mxFree. */
MXRT_SEAM void mxrtMakePersistent(void* p);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OMBRELUXA_STANDIN_MX_CALLFRAME_H */
