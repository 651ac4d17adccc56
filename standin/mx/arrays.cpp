// Arrays: creation, queries, duplication and destruction.
//
// Contracts kept here:
// - Dimensions: at least two are stored and reported. A request for 0 dimensions makes a 0x0
//   array; 1 dimension {m} makes m x 1. More are kept as given, trailing ones included.
// - Creation returns null for a negative dimension count or dimension, a missing dimension
//   vector, an unknown class, a complexity other than mxREAL or mxCOMPLEX, a complex char or
//   logical array, an element count or a column count (product of dimensions 2..n) above the
//   signed 32-bit range, or storage the system refuses. Counts are never wrapped.
// - Data is zero-filled, in column order, real and imaginary planes apart. An empty array has
//   no storage: both data pointers are null. The imaginary pointer is null for a real array.
// - Queries accept null and answer 0, false or null; mxGetClassID answers mxUNKNOWN_CLASS.
// - mxDestroyArray of null does nothing; of anything that is not a live array it prints a line
//   to stderr and aborts.
// - An array made inside a module call belongs to the innermost call (see memory.cpp).
#include <cstring>
#include <limits>
#include <span>

#include "standin/mx/state.h"

namespace ombreluxa::mxrt {

namespace {

struct ClassInfo {
    mxClassID id;
    int32_t elementSize;  // bytes
    bool numeric;         // double, single and the integer classes
};

constexpr ClassInfo kClasses[] = {
    {mxCHAR_CLASS, 2, false},   {mxLOGICAL_CLASS, 1, false}, {mxDOUBLE_CLASS, 8, true},
    {mxSINGLE_CLASS, 4, true},  {mxINT8_CLASS, 1, true},     {mxUINT8_CLASS, 1, true},
    {mxINT16_CLASS, 2, true},   {mxUINT16_CLASS, 2, true},   {mxINT32_CLASS, 4, true},
    {mxUINT32_CLASS, 4, true},
};

const ClassInfo* classInfo(mxClassID id) noexcept
{
    for (const ClassInfo& c : kClasses) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// The product of the dimensions when it fits the signed 32-bit range. A zero dimension makes
// the product zero however large the others are.
bool productFits(std::span<const int32_t> dims, int32_t& product) noexcept
{
    for (const int32_t d : dims) {
        if (d == 0) {
            product = 0;
            return true;
        }
    }
    int64_t p = 1;
    for (const int32_t d : dims) {
        p *= d;
        if (p > kMaxCount) {
            return false;
        }
    }
    product = static_cast<int32_t>(p);
    return true;
}

Plane newPlane(int32_t numel, int32_t elementSize) noexcept
{
    if (numel == 0) {
        return Plane{};
    }
    return Plane{std::calloc(static_cast<size_t>(numel), static_cast<size_t>(elementSize))};
}

void registerArray(State& s, std::unique_ptr<mxArray_tag> owned, mxArray*& out) noexcept
{
    mxArray* a = owned.get();
    a->frame = s.innermostFrame();
    s.arrays.emplace(a, std::move(owned));
    if (a->frame != kNoFrame) {
        s.frames[a->frame].arrays.insert(a);
    }
    out = a;
}

mxArray* createArray(int32_t ndim, const int32_t* dims, mxClassID classId, mxComplexity complexity) noexcept
{
    const ClassInfo* info = classInfo(classId);
    if (info == nullptr || ndim < 0 || (ndim > 0 && dims == nullptr)) {
        return nullptr;
    }
    if (complexity != mxREAL && complexity != mxCOMPLEX) {
        return nullptr;
    }
    const bool complex = complexity == mxCOMPLEX;
    if (complex && !info->numeric) {
        return nullptr;
    }
    State& s = state();
    if (s.innermostFrame() != kNoFrame) {
        // injection counts only what a module makes, never the host's own arrays
        ++s.arraysInCalls;
        const bool refused =
            s.arrayFailingForGood || (s.arrayCountdown > 0 && --s.arrayCountdown == 0);
        if (refused) {
            s.arrayFailingForGood = s.arrayForGood;
            ++s.arrayRefusals;
            return nullptr;
        }
    }

    auto a = std::make_unique<mxArray_tag>();
    if (ndim == 0) {
        a->dims = {0, 0};
    } else if (ndim == 1) {
        a->dims = {dims[0], 1};
    } else {
        a->dims.assign(dims, dims + ndim);
    }
    for (const int32_t d : a->dims) {
        if (d < 0) {
            return nullptr;
        }
    }
    const std::span<const int32_t> all(a->dims);
    if (!productFits(all.subspan(1), a->columns) || !productFits(all, a->numel)) {
        return nullptr;
    }

    a->classId = classId;
    a->complex = complex;
    a->real = newPlane(a->numel, info->elementSize);
    if (complex) {
        a->imag = newPlane(a->numel, info->elementSize);
    }
    if (a->numel > 0 && (a->real == nullptr || (complex && a->imag == nullptr))) {
        return nullptr;
    }
    mxArray* out = nullptr;
    registerArray(state(), std::move(a), out);
    return out;
}

mxArray* duplicateArray(const mxArray* a) noexcept
{
    if (a == nullptr) {
        return nullptr;
    }
    mxArray* copy = createArray(static_cast<int32_t>(a->dims.size()), a->dims.data(), a->classId,
                                a->complex ? mxCOMPLEX : mxREAL);
    if (copy == nullptr) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(a->numel) * static_cast<size_t>(classInfo(a->classId)->elementSize);
    if (bytes > 0) {
        std::memcpy(copy->real.get(), a->real.get(), bytes);
        if (a->complex) {
            std::memcpy(copy->imag.get(), a->imag.get(), bytes);
        }
    }
    return copy;
}

mxArray* createString(const char* text) noexcept
{
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kMaxCount)) {
        return nullptr;
    }
    const int32_t dims[2] = {1, static_cast<int32_t>(length)};
    mxArray* a = createArray(2, dims, mxCHAR_CLASS, mxREAL);
    if (a == nullptr) {
        return nullptr;
    }
    // Each byte becomes one 16-bit code unit: ASCII and Latin-1 keep their values.
    auto* units = static_cast<uint16_t*>(a->real.get());
    for (size_t i = 0; i < length; ++i) {
        units[i] = static_cast<unsigned char>(text[i]);
    }
    return a;
}

bool isClass(const mxArray* a, mxClassID id) noexcept
{
    return a != nullptr && a->classId == id;
}

}  // namespace

void destroyRegisteredArray(State& s, mxArray* a) noexcept
{
    if (s.isOpen(a->frame)) {
        s.frames[a->frame].arrays.erase(a);
    }
    s.arrays.erase(a);
}

}  // namespace ombreluxa::mxrt

using namespace ombreluxa::mxrt;

extern "C" {

MX_API int32_t mxGetM(const mxArray* a)
{
    return a == nullptr ? 0 : a->dims[0];
}

MX_API int32_t mxGetN(const mxArray* a)
{
    return a == nullptr ? 0 : a->columns;
}

MX_API int32_t mxGetNumberOfElements(const mxArray* a)
{
    return a == nullptr ? 0 : a->numel;
}

MX_API int32_t mxGetNumberOfDimensions(const mxArray* a)
{
    return a == nullptr ? 0 : static_cast<int32_t>(a->dims.size());
}

MX_API const int32_t* mxGetDimensions(const mxArray* a)
{
    return a == nullptr ? nullptr : a->dims.data();
}

MX_API int32_t mxGetElementSize(const mxArray* a)
{
    const ClassInfo* info = a == nullptr ? nullptr : classInfo(a->classId);
    return info == nullptr ? 0 : info->elementSize;
}

MX_API bool mxIsComplex(const mxArray* a)
{
    return a != nullptr && a->complex;
}

MX_API bool mxIsEmpty(const mxArray* a)
{
    return a != nullptr && a->numel == 0;
}

MX_API bool mxIsNumeric(const mxArray* a)
{
    const ClassInfo* info = a == nullptr ? nullptr : classInfo(a->classId);
    return info != nullptr && info->numeric;
}

MX_API bool mxIsDouble(const mxArray* a) { return isClass(a, mxDOUBLE_CLASS); }
MX_API bool mxIsSingle(const mxArray* a) { return isClass(a, mxSINGLE_CLASS); }
MX_API bool mxIsLogical(const mxArray* a) { return isClass(a, mxLOGICAL_CLASS); }
MX_API bool mxIsInt8(const mxArray* a) { return isClass(a, mxINT8_CLASS); }
MX_API bool mxIsUint8(const mxArray* a) { return isClass(a, mxUINT8_CLASS); }
MX_API bool mxIsInt16(const mxArray* a) { return isClass(a, mxINT16_CLASS); }
MX_API bool mxIsUint16(const mxArray* a) { return isClass(a, mxUINT16_CLASS); }
MX_API bool mxIsInt32(const mxArray* a) { return isClass(a, mxINT32_CLASS); }
MX_API bool mxIsUint32(const mxArray* a) { return isClass(a, mxUINT32_CLASS); }
MX_API bool mxIsChar(const mxArray* a) { return isClass(a, mxCHAR_CLASS); }

MX_API mxClassID mxGetClassID(const mxArray* a)
{
    return a == nullptr ? mxUNKNOWN_CLASS : a->classId;
}

MX_API double* mxGetPr(const mxArray* a)
{
    return a == nullptr ? nullptr : static_cast<double*>(a->real.get());
}

MX_API double* mxGetPi(const mxArray* a)
{
    return a == nullptr ? nullptr : static_cast<double*>(a->imag.get());
}

MX_API void* mxGetData(const mxArray* a)
{
    return a == nullptr ? nullptr : a->real.get();
}

MX_API void* mxGetImagData(const mxArray* a)
{
    return a == nullptr ? nullptr : a->imag.get();
}

MX_API mxArray* mxCreateDoubleMatrix(int32_t m, int32_t n, mxComplexity complexity)
{
    const int32_t dims[2] = {m, n};
    return createArray(2, dims, mxDOUBLE_CLASS, complexity);
}

MX_API mxArray* mxCreateNumericArray(int32_t ndim, const int32_t* dims, mxClassID classId, mxComplexity complexity)
{
    return createArray(ndim, dims, classId, complexity);
}

MX_API mxArray* mxCreateNumericMatrix(int32_t m, int32_t n, mxClassID classId, mxComplexity complexity)
{
    const int32_t dims[2] = {m, n};
    return createArray(2, dims, classId, complexity);
}

MX_API mxArray* mxCreateLogicalArray(int32_t ndim, const int32_t* dims)
{
    return createArray(ndim, dims, mxLOGICAL_CLASS, mxREAL);
}

MX_API mxArray* mxCreateCharArray(int32_t ndim, const int32_t* dims)
{
    return createArray(ndim, dims, mxCHAR_CLASS, mxREAL);
}

MX_API mxArray* mxCreateString(const char* text)
{
    return createString(text);
}

MX_API mxArray* mxCreateDoubleScalar(double value)
{
    mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
    if (a != nullptr) {
        *mxGetPr(a) = value;
    }
    return a;
}

MX_API mxArray* mxDuplicateArray(const mxArray* a)
{
    return duplicateArray(a);
}

MX_API void mxDestroyArray(mxArray* a)
{
    if (a == nullptr) {
        return;
    }
    State& s = state();
    if (s.arrays.find(a) == s.arrays.end()) {
        abortWithMisuse("mxDestroyArray: not a live array", a);
    }
    destroyRegisteredArray(s, a);
}

}  // extern "C"
