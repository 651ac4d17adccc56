/*
 * The block's methods and the input-shape queries. Every method takes the record first,
 * returns nothing and reports a failure by storing a constant text in S->root->errorStatus.
 */
#ifndef OMBRELUXA_BLOCK_METHODS_H
#define OMBRELUXA_BLOCK_METHODS_H

#include "host/status.h"

/* config.cpp: sizes, parameter checks, sample time, shapes, complexity, work widths */
void mdlInitializeSizes(SimStruct* S);
bool checkNumSFcnParams(SimStruct* S, int32_t n);
void mdlCheckParameters(SimStruct* S);
void mdlInitializeSampleTimes(SimStruct* S);
void mdlSetInputPortComplexSignal(SimStruct* S, int32_t port, int32_t value);
void mdlSetOutputPortComplexSignal(SimStruct* S, int32_t port, int32_t value);
void mdlSetWorkWidths(SimStruct* S);

bool isInputComplex(const SimStruct* S, int32_t port);
bool isInputMultiDim(const SimStruct* S, int32_t port);
bool isInputScalar(const SimStruct* S, int32_t port);
bool isInputRowVector(const SimStruct* S, int32_t port);
bool isInputColumnVector(const SimStruct* S, int32_t port);
bool isInputFullMatrix(const SimStruct* S, int32_t port);
bool isInputFrameBased(const SimStruct* S, int32_t port);
bool isInputFrameChannels(const SimStruct* S, int32_t port);

/* Derived from the record at every use, never cached. */
int32_t numChannels(const SimStruct* S);
int32_t frameLength(const SimStruct* S);
bool coeffsComplex(const SimStruct* S);
/* numChannels and frameLength in one call, for the output method; false when the input port
 * is missing or the two do not cover its width exactly (see inputShapeConsistent). */
bool inputChannelsAndFrame(const SimStruct* S, int32_t* channels, int32_t* frame);

/* filter.cpp: start-up checks, initial conditions, parameter refresh, outputs */
void mdlStart(SimStruct* S);
void mdlProcessParameters(SimStruct* S);
void mdlInitializeConditions(SimStruct* S);
void mdlOutputs(SimStruct* S, int32_t tid);

/* rtp/register.cpp */
void mdlTerminate(SimStruct* S);

/* host/entry.cpp: the two methods that only report */
void mdlZeroCrossings(SimStruct* S);
void mdlGetTimeOfNextVarHit(SimStruct* S);


#endif
