/*
 * Registration, refresh and release of the block's run-time parameters.
 *
 * Life of one run-time parameter:
 *   mdlSetWorkWidths      regDlgParamAsRunTimeParam copies the dialog array into a persistent
 *                         buffer and duplicates the name; the host copies the record and its
 *                         index list. A refused registration releases both at once.
 *   mdlProcessParameters  updateDlgParamAsRunTimeParam refreshes the data from the dialog
 *                         parameter the record is based on. The record's name, shape, type and
 *                         complexity never change; only data (a new buffer) or its contents
 *                         (a complex parameter refilled with real values) do.
 *   mdlTerminate          every slot released, last first: data with slFree, name with free.
 *
 * A tuned value must keep the registered number of elements: the record's shape describes its
 * buffer, and the filter reads that many coefficients. A value of another length is refused
 * and the record left as it was.
 *
 * A slot that passes the index check but was never registered is left alone by the refresh
 * operations and skipped by the release.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "block/dialog.h"
#include "block/methods.h"
#include "rtp/rtp.h"

static const char msgRegistrationFailed[] = "Run-time parameter allocation failed.";
static const char msgRealWithComplex[] = "Cannot tune real-valued RTP with complex data.";
static const char msgMultipleDlgParams[] =
    "Attempt to tune a direct RTP which is based on multiple dialog parameters.";
static const char msgElementCountChanged[] = "Cannot tune RTP with data of a different number of elements.";
static const char msgNoBuffer[] = "Cannot refill complex RTP which holds no data buffer.";
static const char msgSizeRefused[] = "In createNewDataPtrFromMxArray: Invalid datatype size for destination datatype.";

void regDlgParamAsRunTimeParam(SimStruct* S, const char* name, int32_t rtpIndex, int32_t dlgIndex)
{
    const mxArray* array = dialogParam(S, dlgIndex);
    if (array == nullptr) {
        setErrorStatus(S, msgDialogParamsMissing);
        return;
    }
    const DataTypeId type = dataTypeIdOfMxArray(array);
    void* data = copyMxArrayData(S, array);
    /* Only the tunable bit decides; the not-tunable bit is not read. A host that gives no
     * attribute words marks nothing tunable. */
    const uint32_t attribs = S->dlgParamAttribs != nullptr ? S->dlgParamAttribs[dlgIndex] : 0u;
    const uint32_t notTunable = (attribs & dlgParamTunable) != 0 ? 0u : 1u;
    /* Lives for this call only; the host copies it. */
    int32_t indices[1] = {dlgIndex};
    setRunTimeParamInfo(S, name, rtpIndex, 1, indices, array, data, type, notTunable);
}

/* Takes over data: on every path that does not hand it to the host, it is released. */
void setRunTimeParamInfo(SimStruct* S, const char* name, int32_t index, int32_t count, int32_t* indices,
                         const mxArray* array, void* data, DataTypeId type, uint32_t notTunable)
{
    checkRunTimeParamIndex(S, index);
    if (errorPending(S)) {
        slFree(data);
        return;
    }
    char* nameCopy = nullptr;
    if (name != nullptr) {
        nameCopy = strdup(name);
        if (nameCopy == nullptr) {
            slFree(data);
            setErrorStatus(S, msgRegistrationFailed);
            return;
        }
    }
    /* A temporary: the host copies it, and the index list, during the call. */
    ParamRec rec = {
        .name = nameCopy,
        .numDims = mxGetNumberOfDimensions(array),
        .dims = mxGetDimensions(array),
        .dataTypeId = type,
        .isComplex = mxIsComplex(array),
        .data = data,
        .reservedWord = 0,
        .numDlgParamIndices = count,
        .dlgParamIndices = indices,
        .notTunable = notTunable,
        .reservedFlag = false,
    };
    /* An absent registry service stores nothing, like one that refuses. */
    int32_t (*store)(SimStruct*, int32_t, int32_t, ParamRec*) =
        S->mdlInfo != nullptr ? S->mdlInfo->runTimeParamFcn : nullptr;
    if (store != nullptr && store(S, 1, index, &rec) != 0) {
        return;
    }
    slFree(data);
    free(nameCopy);
    setErrorStatus(S, msgRegistrationFailed);
}

/* The host's record in a slot that passed the index check, or null when it is not registered. */
static ParamRec* slotRecord(SimStruct* S, int32_t index)
{
    return S->runTimeParams != nullptr ? S->runTimeParams[index] : nullptr;
}

void updateRunTimeParamData(SimStruct* S, int32_t index, const mxArray* array)
{
    checkRunTimeParamIndex(S, index);
    if (errorPending(S)) {
        return;
    }
    ParamRec* rec = slotRecord(S, index);
    if (rec == nullptr) {
        return;
    }
    const bool arrayComplex = mxIsComplex(array);

    if (!rec->isComplex && arrayComplex) {
        setErrorStatus(S, msgRealWithComplex);
        return;
    }

    const int32_t count = getRunTimeParamNumElements(S, index);
    if (errorPending(S)) {
        return;
    }
    if (mxGetNumberOfElements(array) != count) {
        setErrorStatus(S, msgElementCountChanged);
        return;
    }

    /* Same complexity: a new buffer in the registered type replaces the old one. A failed
     * conversion leaves data null, with the conversion's message pending. */
    if (rec->isComplex == arrayComplex) {
        slFree(rec->data);
        rec->data = createNewDataPtrFromMxArray(S, array, rec->dataTypeId);
        return;
    }

    /* Complex parameter, real value: the buffer is rewritten in place, every pair the new real
     * value followed by the type's zero (the all-zero pattern when the host has no zero). */
    const DataTypeId type = rec->dataTypeId;
    const void* zero = S->getDataTypeZeroFcn != nullptr ? S->getDataTypeZeroFcn(S->dataTypeObj, type) : nullptr;
    const int32_t size = S->getDataTypeSizeFcn != nullptr ? S->getDataTypeSizeFcn(S->dataTypeObj, type) : -1;
    if (rec->data == nullptr && count > 0) {
        /* Only a failed earlier refresh leaves a non-empty parameter without a buffer. */
        setErrorStatus(S, msgNoBuffer);
        return;
    }
    void* temp = createNewDataPtrFromMxArray(S, array, type);
    if (errorPending(S)) {
        slFree(temp);
        return;
    }
    /* The conversion asked the size service again: that it accepted then says nothing of the
     * answer read above, which a refusing service gives as -1. */
    if (size <= 0) {
        slFree(temp);
        setErrorStatus(S, msgSizeRefused);
        return;
    }
    interleaveComplexFill(temp, zero, rec->data, count, (uint32_t)size);
    slFree(temp);
}

void updateDlgParamAsRunTimeParam(SimStruct* S, int32_t index)
{
    checkRunTimeParamIndex(S, index);
    if (errorPending(S)) {
        return;
    }
    if (slotRecord(S, index) == nullptr) {
        return;
    }
    if (getRunTimeParamNumDlgParams(S, index) != 1) {
        setErrorStatus(S, msgMultipleDlgParams);
        return;
    }
    /* The index comes from the host's copy of the record: one that names no dialog parameter
     * of this record is refused, never followed. */
    const int32_t* indices = getRunTimeParamDlgParamIndices(S, index);
    const mxArray* array = indices != nullptr ? dialogParam(S, indices[0]) : nullptr;
    if (array == nullptr) {
        setErrorStatus(S, msgDialogParamsMissing);
        return;
    }
    updateRunTimeParamData(S, index, array);
}

/* No index check: called only for the slots the host declared. */
void freeRunTimeParam(SimStruct* S, int32_t index)
{
    ParamRec* rec = slotRecord(S, index);
    if (rec == nullptr) {
        return;
    }
    slFree(rec->data);
    if (rec->name != nullptr) {
        free(rec->name);
    }
    /* Nothing released stays reachable: a second release, or a terminate called twice,
     * finds null pointers and frees nothing again. */
    rec->data = nullptr;
    rec->name = nullptr;
}

void freeRunTimeParams(SimStruct* S)
{
    for (int32_t i = S->numRunTimeParams - 1; i >= 0; --i) {
        freeRunTimeParam(S, i);
    }
}

void mdlTerminate(SimStruct* S)
{
    freeRunTimeParams(S);
}
