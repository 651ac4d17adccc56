/* The block's one way to report a failure: a constant text in the root record's error status. */
#ifndef OMBRELUXA_HOST_STATUS_H
#define OMBRELUXA_HOST_STATUS_H

#include "host/simstruct.h"

static inline void setErrorStatus(SimStruct* S, const char* message) { S->root->errorStatus = message; }
static inline bool errorPending(const SimStruct* S) { return S->root->errorStatus != nullptr; }

#endif
