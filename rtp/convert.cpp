/*
 * Dialog arrays into flat persistent buffers.
 *
 * A flat buffer holds an array's elements in the array's own element order, without header:
 * count elements of size bytes when real, count pairs (real part, then imaginary part) of
 * 2 * count * size bytes when complex. The buffer records neither count, type nor complexity;
 * its owner does (for run-time parameters, the ParamRec).
 *
 * Every buffer made here comes from slMalloc and is persistent: it outlives the host call that
 * made it until slFree. The caller owns every buffer it receives. A failed operation leaves
 * nothing allocated.
 *
 * Byte counts are formed in 64 bits; a count that is negative or does not fit the signed
 * 32-bit size slMalloc takes is refused as an allocation failure before anything is
 * allocated, so a wrapped product can never turn into a small allocation followed by a large
 * copy.
 *
 * The block does no arithmetic on element values: it moves whole elements as bytes, and every
 * change of type is the host converter's work. A conversion between different types for which
 * the host offers no converter is refused, since the buffer would otherwise carry undefined
 * contents. Where the host has no zero value for a type, the all-zero bit pattern, which is the
 * zero of every type listed in DataTypeId, stands in for it.
 */
#include <stdint.h>
#include <string.h>

#include "rtp/rtp.h"

static const char msgAllocFailed[] = "Failed to allocate memory in slMalloc.";
static const char msgInvalidSource[] = "In createNewDataPtrFromMxArray: Invalid datatype for source mxArray.";
static const char msgInvalidDestination[] = "In createNewDataPtrFromMxArray: Cannot convert to invalid datatype.";
static const char msgInvalidSize[] =
    "In createNewDataPtrFromMxArray: Invalid datatype size for destination datatype.";
static const char msgNegativeCount[] =
    "In createNewDataPtrFromMxArray: Negative number of elements in source mxArray.";
static const char msgNoConverter[] = "In createNewDataPtrFromMxArray: No converter for destination datatype.";

void* slMalloc(SimStruct* S, int32_t size)
{
    /* The signed size goes to the allocator as its unsigned size. */
    void* p = mxMalloc((size_t)size);
    if (p == nullptr && size > 0) {
        setErrorStatus(S, msgAllocFailed);
        return nullptr;
    }
    /* A request of zero or fewer bytes never reports an error; null is handed on unchanged. */
    mexMakeMemoryPersistent(p);
    return p;
}

void slFree(void* p)
{
    if (p != nullptr) {
        mxFree(p);
    }
}

/* Class tests in the order that decides the type: logical third, before every integer class. */
typedef struct ClassTest {
    bool (*test)(const mxArray* array);
    DataTypeId id;
} ClassTest;

static const ClassTest classTests[] = {
    {mxIsDouble, dataTypeDouble}, {mxIsSingle, dataTypeSingle}, {mxIsLogical, dataTypeBoolean},
    {mxIsInt8, dataTypeInt8},     {mxIsUint8, dataTypeUint8},   {mxIsInt16, dataTypeInt16},
    {mxIsUint16, dataTypeUint16}, {mxIsInt32, dataTypeInt32},   {mxIsUint32, dataTypeUint32},
};

DataTypeId dataTypeIdOfMxArray(const mxArray* array)
{
    for (const ClassTest& entry : classTests) {
        if (entry.test(array)) {
            return entry.id;
        }
    }
    return dataTypeInvalid;
}

/* factor * size * count in 64 bits (at most 2 * (2^31 - 1)^2, below 2^63). True and *bytes set
 * when the result is a valid slMalloc size; otherwise the allocation message is set. */
static bool byteCount(SimStruct* S, int64_t factor, int32_t size, int32_t count, int32_t* bytes)
{
    const int64_t total = factor * (int64_t)size * (int64_t)count;
    if (total < 0 || total > INT32_MAX) {
        setErrorStatus(S, msgAllocFailed);
        return false;
    }
    *bytes = (int32_t)total;
    return true;
}

/* slMalloc that tells its own failure apart from a message already pending: false only when
 * this allocation was refused (and the message set). */
static bool allocate(SimStruct* S, int32_t bytes, void** out)
{
    *out = slMalloc(S, bytes);
    return *out != nullptr || bytes <= 0;
}

/* memcpy of n bytes; nothing at all for n == 0, so that a null buffer of zero bytes is never
 * handed to memcpy. */
static void copyBytes(void* dst, const void* src, size_t n)
{
    if (n > 0) {
        memcpy(dst, src, n);
    }
}

void interleaveComplex(const void* re, const void* im, void* dst, int32_t count, uint32_t size)
{
    const unsigned char* r = (const unsigned char*)re;
    const unsigned char* i = (const unsigned char*)im;
    unsigned char* d = (unsigned char*)dst;
    for (int32_t k = 0; k < count; ++k) {
        copyBytes(d, r, size);
        copyBytes(d + size, i, size);
        r += size;
        i += size;
        d += 2 * (size_t)size;
    }
}

/* A null fill stands for the all-zero bit pattern of the element. */
void interleaveComplexFill(const void* re, const void* fill, void* dst, int32_t count, uint32_t size)
{
    const unsigned char* r = (const unsigned char*)re;
    unsigned char* d = (unsigned char*)dst;
    for (int32_t k = 0; k < count; ++k) {
        copyBytes(d, r, size);
        if (fill != nullptr) {
            copyBytes(d + size, fill, size);
        } else if (size > 0) {
            memset(d + size, 0, size);
        }
        r += size;
        d += 2 * (size_t)size;
    }
}

void* copyMxArrayData(SimStruct* S, const mxArray* array)
{
    if (array == nullptr) {
        return nullptr;
    }
    const int32_t count = mxGetNumberOfElements(array);
    const bool complex = mxIsComplex(array);
    const int32_t elementSize = mxGetElementSize(array);
    if (count == 0 || errorPending(S)) {
        return nullptr;
    }
    int32_t bytes = 0;
    if (!byteCount(S, complex ? 2 : 1, elementSize, count, &bytes)) {
        return nullptr;
    }
    void* buffer = nullptr;
    if (!allocate(S, bytes, &buffer)) {
        return nullptr;
    }
    if (complex) {
        interleaveComplex(mxGetData(array), mxGetImagData(array), buffer, count, (uint32_t)elementSize);
    } else {
        copyBytes(buffer, mxGetData(array), (size_t)bytes);
    }
    return buffer;
}

/* Converts count elements of srcType at src into dst (bytes long) through the host's converter
 * for dstType. False when the host has none; dst is then left untouched. Otherwise dst is
 * zeroed first, so that whatever a converter leaves unwritten reads as zeros, never as what
 * the allocator left there. */
static bool convertPlane(SimStruct* S, DataTypeId dstType, DataTypeId srcType, int32_t count, const void* src,
                         void* dst, int32_t bytes)
{
    DataTypeAccess* access = S->mdlInfo != nullptr ? S->mdlInfo->dataTypeAccess : nullptr;
    if (access == nullptr || access->getConverterFcn == nullptr) {
        return false;
    }
    DataTypeConverterFcn convert = access->getConverterFcn(access->converterContext, S->path, dstType);
    if (convert == nullptr) {
        return false;
    }
    if (bytes > 0) {
        memset(dst, 0, (size_t)bytes);
    }
    (void)convert(access, S->path, dstType, srcType, count, src, 0, dst);
    return true;
}

void* createNewDataPtrFromMxArray(SimStruct* S, const mxArray* array, DataTypeId dstType)
{
    const DataTypeId srcType = dataTypeIdOfMxArray(array);
    const bool convert = srcType != dstType;
    const bool complex = mxIsComplex(array);
    const int32_t count = mxGetNumberOfElements(array);
    /* Asked before any check, so the service also sees a dstType of -10. */
    const int32_t size = S->getDataTypeSizeFcn != nullptr ? S->getDataTypeSizeFcn(S->dataTypeObj, dstType) : -1;

    if (srcType == dataTypeInvalid) {
        setErrorStatus(S, msgInvalidSource);
        return nullptr;
    }
    if (dstType == dataTypeInvalid) {
        setErrorStatus(S, msgInvalidDestination);
        return nullptr;
    }
    if (size == -1) {
        setErrorStatus(S, msgInvalidSize);
        return nullptr;
    }
    if (count < 0) {
        setErrorStatus(S, msgNegativeCount);
        return nullptr;
    }
    /* No type has elements of no bytes (a size service that refuses answers 0), and a copy
     * between equal types moves the array's own elements: a size other than theirs would
     * read past the array or fill a buffer too short for the count. */
    if (size <= 0 || (!convert && size != mxGetElementSize(array))) {
        setErrorStatus(S, msgInvalidSize);
        return nullptr;
    }

    /* No elements: one real element holding the type's zero, whatever the array's complexity. */
    if (count == 0) {
        int32_t bytes = 0;
        if (!byteCount(S, 1, size, 1, &bytes)) {
            return nullptr;
        }
        const void* zero = S->getDataTypeZeroFcn != nullptr ? S->getDataTypeZeroFcn(S->dataTypeObj, dstType) : nullptr;
        void* buffer = nullptr;
        if (!allocate(S, bytes, &buffer)) {
            return nullptr;
        }
        if (zero != nullptr) {
            copyBytes(buffer, zero, (size_t)bytes);
        } else if (bytes > 0) {
            memset(buffer, 0, (size_t)bytes);
        }
        return buffer;
    }

    int32_t planeBytes = 0;
    int32_t pairBytes = 0;
    if (!byteCount(S, 1, size, count, &planeBytes) || (complex && !byteCount(S, 2, size, count, &pairBytes))) {
        return nullptr;
    }

    if (!convert) {
        void* buffer = nullptr;
        if (!allocate(S, complex ? pairBytes : planeBytes, &buffer)) {
            return nullptr;
        }
        if (complex) {
            interleaveComplex(mxGetPr(array), mxGetPi(array), buffer, count, (uint32_t)size);
        } else {
            copyBytes(buffer, mxGetPr(array), (size_t)planeBytes);
        }
        return buffer;
    }

    if (!complex) {
        void* buffer = nullptr;
        if (!allocate(S, planeBytes, &buffer)) {
            return nullptr;
        }
        if (!convertPlane(S, dstType, srcType, count, mxGetPr(array), buffer, planeBytes)) {
            slFree(buffer);
            setErrorStatus(S, msgNoConverter);
            return nullptr;
        }
        return buffer;
    }

    /* Complex conversion: each part converted into its own plane, then the planes interleaved. */
    /* Allocated in this order; the first refusal releases what was obtained and stops. */
    void* rePlane = nullptr;
    void* imPlane = nullptr;
    void* result = nullptr;
    if (!allocate(S, planeBytes, &rePlane)) {
        return nullptr;
    }
    if (!allocate(S, planeBytes, &imPlane)) {
        slFree(rePlane);
        return nullptr;
    }
    if (!allocate(S, pairBytes, &result)) {
        slFree(imPlane);
        slFree(rePlane);
        return nullptr;
    }
    if (!convertPlane(S, dstType, srcType, count, mxGetPr(array), rePlane, planeBytes) ||
        !convertPlane(S, dstType, srcType, count, mxGetPi(array), imPlane, planeBytes)) {
        slFree(result);
        slFree(imPlane);
        slFree(rePlane);
        setErrorStatus(S, msgNoConverter);
        return nullptr;
    }
    interleaveComplex(rePlane, imPlane, result, count, (uint32_t)size);
    slFree(imPlane);
    slFree(rePlane);
    return result;
}
