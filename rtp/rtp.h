/*
 * Run-time parameters: the host's records and their queries, the conversion of dialog arrays
 * into persistent flat buffers, and registration, refresh and release.
 *
 * Every operation reports failure through S->root->errorStatus. While a message is pending the
 * registry operations stop and the queries return their error values.
 */
#ifndef OMBRELUXA_RTP_RTP_H
#define OMBRELUXA_RTP_RTP_H

#include "host/status.h"

/* The registered record in slot index, as every query below reads it: null when the index is
 * out of range, a message is pending or the slot is not registered. Sets no message (the
 * queries add the index check's). */
static inline const ParamRec* registeredRunTimeParam(const SimStruct* S, int32_t index)
{
    if (index < 0 || index >= S->numRunTimeParams || errorPending(S) || S->runTimeParams == nullptr) return nullptr;
    return S->runTimeParams[index];
}

/* params.cpp: index check and queries */
void checkRunTimeParamIndex(SimStruct* S, int32_t index);
void* getRunTimeParamData(SimStruct* S, int32_t index);                /* null on error */
DataTypeId getRunTimeParamDataTypeId(SimStruct* S, int32_t index);     /* -10 on error */
bool getRunTimeParamComplexity(SimStruct* S, int32_t index);           /* false on error */
int32_t getRunTimeParamNumElements(SimStruct* S, int32_t index);       /* 0 on error */
int32_t getRunTimeParamNumDlgParams(SimStruct* S, int32_t index);      /* 0 on error */
int32_t* getRunTimeParamDlgParamIndices(SimStruct* S, int32_t index);  /* null on error */

/* convert.cpp: dialog array conversion */
void* slMalloc(SimStruct* S, int32_t size);
void slFree(void* p);
DataTypeId dataTypeIdOfMxArray(const mxArray* array);
void* copyMxArrayData(SimStruct* S, const mxArray* array);
void* createNewDataPtrFromMxArray(SimStruct* S, const mxArray* array, DataTypeId dstType);
void interleaveComplex(const void* re, const void* im, void* dst, int32_t count, uint32_t size);
void interleaveComplexFill(const void* re, const void* fill, void* dst, int32_t count, uint32_t size);

/* register.cpp: registration, refresh, release */
void regDlgParamAsRunTimeParam(SimStruct* S, const char* name, int32_t rtpIndex, int32_t dlgIndex);
void setRunTimeParamInfo(SimStruct* S, const char* name, int32_t index, int32_t count, int32_t* indices,
                         const mxArray* array, void* data, DataTypeId type, uint32_t notTunable);
void updateRunTimeParamData(SimStruct* S, int32_t index, const mxArray* array);
void updateDlgParamAsRunTimeParam(SimStruct* S, int32_t index);
void freeRunTimeParam(SimStruct* S, int32_t index);
void freeRunTimeParams(SimStruct* S);

#endif
