// The block's three dialog parameters and the run-time parameters registered from them.
#ifndef OMBRELUXA_BLOCK_DIALOG_H
#define OMBRELUXA_BLOCK_DIALOG_H

#include "host/simstruct.h"

enum DialogParamIndex { dlgNum = 0, dlgDen = 1, dlgIc = 2 };
enum RunTimeParamIndex { rtpNum = 0, rtpDen = 1, rtpIc = 2, rtpCount = 3 };

// Reported by every method that needs NUM, DEN and IC when the record does not carry them.
inline constexpr const char* msgDialogParamsMissing = "The block needs its three dialog parameters NUM, DEN and IC";

// Dialog parameter i, or null when the record carries fewer or none.
static inline const mxArray* dialogParam(const SimStruct* S, int32_t i)
{
    if (S->dlgParams == nullptr || i < 0 || i >= S->numDlgParams) return nullptr;
    return S->dlgParams[i];
}

// True when numChannels x frameLength covers the input's width exactly.
bool inputShapeConsistent(const SimStruct* S);

#endif
