/*
 * Run-time parameter slots and their queries.
 *
 * The host holds one slot per run-time parameter in S->runTimeParams (S->numRunTimeParams of
 * them); a registered slot points at the host's copy of the ParamRec, a null slot is not
 * registered. The block reads every field of a registered record and writes only its data.
 *
 * Every query first runs the index check. While the error status holds a message, whether the
 * check set it or it was pending before, the query returns its error value and the message
 * stays as it is. A slot that passes the index check but was never registered also yields the
 * error value, without a message: the index is valid, there is simply nothing to read.
 *
 * None of these operations allocates or copies: mdlOutputs calls the data and complexity
 * queries at every step.
 */
#include <stdint.h>

#include "rtp/rtp.h"

static const char msgIndexNegative[] = "ParamRec index cannot be negative.";
static const char msgIndexExceeds[] = "ParamRec index exceeds total number of RTPs.";
static const char msgNumElementsInvalid[] =
    "In getRunTimeParamNumElements: Dimensions give no valid signed 32-bit number of elements.";

void checkRunTimeParamIndex(SimStruct* S, int32_t index)
{
    /* A null record has no error status to carry the failure; no caller passes one. */
    if (S == nullptr) {
        return;
    }
    if (index < 0) {
        setErrorStatus(S, msgIndexNegative);
        return;
    }
    if (index >= S->numRunTimeParams) {
        setErrorStatus(S, msgIndexExceeds);
        return;
    }
}

/* The record in slot index, or null when the index check fails, a message is pending or the
 * slot is not registered. */
static const ParamRec* registeredRecord(SimStruct* S, int32_t index)
{
    if (S == nullptr) {
        return nullptr;
    }
    checkRunTimeParamIndex(S, index);
    return registeredRunTimeParam(S, index);
}

void* getRunTimeParamData(SimStruct* S, int32_t index)
{
    const ParamRec* rec = registeredRecord(S, index);
    return rec != nullptr ? rec->data : nullptr;
}

DataTypeId getRunTimeParamDataTypeId(SimStruct* S, int32_t index)
{
    const ParamRec* rec = registeredRecord(S, index);
    return rec != nullptr ? rec->dataTypeId : dataTypeInvalid;
}

bool getRunTimeParamComplexity(SimStruct* S, int32_t index)
{
    const ParamRec* rec = registeredRecord(S, index);
    return rec != nullptr ? rec->isComplex : false;
}

/*
 * The product of the record's first numDims dimensions; a record without dimensions has one
 * element. The product is formed without overflow: a negative dimension, or a product beyond
 * the signed 32-bit range, is refused with a message and the error value 0, since no buffer of
 * the block can hold such a count. A zero dimension gives 0 whatever the others are.
 */
int32_t getRunTimeParamNumElements(SimStruct* S, int32_t index)
{
    const ParamRec* rec = registeredRecord(S, index);
    if (rec == nullptr) {
        return 0;
    }
    if (rec->numDims > 0 && rec->dims == nullptr) {
        setErrorStatus(S, msgNumElementsInvalid);
        return 0;
    }
    bool anyZero = false;
    for (int32_t i = 0; i < rec->numDims; ++i) {
        if (rec->dims[i] < 0) {
            setErrorStatus(S, msgNumElementsInvalid);
            return 0;
        }
        anyZero = anyZero || rec->dims[i] == 0;
    }
    if (anyZero) {
        return 0;
    }
    /* Every factor is in 1..INT32_MAX and the running product stays at most INT32_MAX, so each
     * step fits in 64 bits. */
    int64_t product = 1;
    for (int32_t i = 0; i < rec->numDims; ++i) {
        product *= rec->dims[i];
        if (product > INT32_MAX) {
            setErrorStatus(S, msgNumElementsInvalid);
            return 0;
        }
    }
    return (int32_t)product;
}

int32_t getRunTimeParamNumDlgParams(SimStruct* S, int32_t index)
{
    const ParamRec* rec = registeredRecord(S, index);
    return rec != nullptr ? rec->numDlgParamIndices : 0;
}

int32_t* getRunTimeParamDlgParamIndices(SimStruct* S, int32_t index)
{
    const ParamRec* rec = registeredRecord(S, index);
    return rec != nullptr ? rec->dlgParamIndices : nullptr;
}
