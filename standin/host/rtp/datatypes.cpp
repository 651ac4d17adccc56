// The stand-in host's data-type services; the conversion rule is stated in datatypes.h.
#include "standin/host/rtp/datatypes.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ombreluxa::host {
namespace {

// The boolean element: one byte, written as 0 or 1, read as nonzero or zero.
struct Boolean {
    std::uint8_t byte;
};
static_assert(sizeof(Boolean) == 1);

// The nine element types in DataTypeId order.
using ElementTypes = std::tuple<double, float, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                                std::uint32_t, Boolean>;
constexpr std::size_t typeCount = std::tuple_size_v<ElementTypes>;
template <std::size_t I>
using TypeAt = std::tuple_element_t<I, ElementTypes>;

constexpr bool known(DataTypeId type) { return type >= 0 && static_cast<std::size_t>(type) < typeCount; }

// One source element, as the exact double of a floating value or the exact integer of an
// integer or boolean value.
struct Value {
    bool floating;
    double real;
    std::int64_t integer;
};

template <typename T>
Value load(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::is_same_v<T, Boolean>) {
        return {false, 0.0, v.byte != 0 ? 1 : 0};
    } else if constexpr (std::is_floating_point_v<T>) {
        return {true, static_cast<double>(v), 0};
    } else {
        return {false, 0.0, static_cast<std::int64_t>(v)};
    }
}

float toSingle(double x)
{
    if (std::isnan(x)) {
        return std::copysign(std::numeric_limits<float>::quiet_NaN(), static_cast<float>(std::signbit(x) ? -1 : 1));
    }
    // Half an ulp above FLT_MAX: from there on, round-to-nearest overflows to infinity (the tie
    // goes to the even neighbour, 2^128, which is out of range).
    constexpr double max = FLT_MAX;
    constexpr double overflow = max + 0x1p103;
    if (x >= overflow) {
        return std::numeric_limits<float>::infinity();
    }
    if (x <= -overflow) {
        return -std::numeric_limits<float>::infinity();
    }
    if (x > max) {
        return FLT_MAX;
    }
    if (x < -max) {
        return -FLT_MAX;
    }
    return static_cast<float>(x);  // within range: rounded to nearest
}

template <typename T>
T saturate(std::int64_t v)
{
    if (v < std::numeric_limits<T>::min()) {
        return std::numeric_limits<T>::min();
    }
    if (v > std::numeric_limits<T>::max()) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(v);
}

// Nearest whole number, ties away from zero. Not std::round: mingw-w64's adds 0.5 first, which
// takes the largest double below 0.5 up to 1. x - trunc(x) is exact for every finite x.
double roundHalfAway(double x)
{
    const double t = std::trunc(x);
    return std::fabs(x - t) >= 0.5 ? t + std::copysign(1.0, x) : t;
}

template <typename T>
T roundSaturate(double x)
{
    if (std::isnan(x)) {
        return 0;
    }
    const double r = roundHalfAway(x);
    // The limits of every listed integer type are exact doubles.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (r <= lo) {
        return std::numeric_limits<T>::min();
    }
    if (r >= hi) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(r);
}

template <typename D>
D store(const Value& v)
{
    if constexpr (std::is_same_v<D, Boolean>) {
        const bool truth = v.floating ? (v.real != 0.0 && !std::isnan(v.real)) : v.integer != 0;
        return Boolean{static_cast<std::uint8_t>(truth ? 1 : 0)};
    } else if constexpr (std::is_same_v<D, double>) {
        return v.floating ? v.real : static_cast<double>(v.integer);
    } else if constexpr (std::is_same_v<D, float>) {
        return v.floating ? toSingle(v.real) : static_cast<float>(v.integer);
    } else {
        return v.floating ? roundSaturate<D>(v.real) : saturate<D>(v.integer);
    }
}

using RunFcn = void (*)(const unsigned char* src, unsigned char* dst, std::size_t count);

template <typename D, typename S>
void convertRun(const unsigned char* src, unsigned char* dst, std::size_t count)
{
    if constexpr (std::is_same_v<D, S>) {
        std::memcpy(dst, src, count * sizeof(D));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const D d = store<D>(load<S>(src + i * sizeof(S)));
            std::memcpy(dst + i * sizeof(D), &d, sizeof d);
        }
    }
}

template <std::size_t D, std::size_t... S>
constexpr std::array<RunFcn, typeCount> runRow(std::index_sequence<S...>)
{
    return {&convertRun<TypeAt<D>, TypeAt<S>>...};
}

template <std::size_t... D>
constexpr std::array<std::array<RunFcn, typeCount>, typeCount> runTable(std::index_sequence<D...>)
{
    return {runRow<D>(std::make_index_sequence<typeCount>{})...};
}

// runs[dst][src]
constexpr auto runs = runTable(std::make_index_sequence<typeCount>{});

template <std::size_t... I>
constexpr std::array<int32_t, typeCount> sizeTable(std::index_sequence<I...>)
{
    return {static_cast<int32_t>(sizeof(TypeAt<I>))...};
}

constexpr auto sizes = sizeTable(std::make_index_sequence<typeCount>{});

// The zero of every listed type is the all-zero bit pattern.
alignas(8) constexpr unsigned char zeroElement[8] = {};

int32_t convert(DataTypeAccess*, const char*, DataTypeId dstType, DataTypeId srcType, int32_t count, const void* src,
                int32_t, void* dst)
{
    if (!known(dstType) || !known(srcType) || count < 0) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    if (src == nullptr || dst == nullptr) {
        return 0;
    }
    runs[static_cast<std::size_t>(dstType)][static_cast<std::size_t>(srcType)](
        static_cast<const unsigned char*>(src), static_cast<unsigned char*>(dst), static_cast<std::size_t>(count));
    return 1;
}

DataTypeConverterFcn getConverter(void*, const char*, DataTypeId dstType)
{
    return known(dstType) ? &convert : nullptr;
}

DataTypeAccess access = {&access, {}, &getConverter, {}};

}  // namespace

int32_t dataTypeSize(void*, DataTypeId type)
{
    return known(type) ? sizes[static_cast<std::size_t>(type)] : -1;
}

const void* dataTypeZero(void*, DataTypeId type)
{
    return known(type) ? zeroElement : nullptr;
}

DataTypeAccess* dataTypeAccess()
{
    return &access;
}

}  // namespace ombreluxa::host
