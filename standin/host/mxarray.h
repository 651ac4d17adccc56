// Owning handles for host arrays and a few makers for the shapes a host hands a block.
//
// Every array made here belongs to the handle until it goes out of scope, when mxDestroyArray
// releases it. Data is given and read in column order; complex arrays keep their real and
// imaginary parts in separate planes, as the runtime does.
#pragma once

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "standin/mx/mxruntime.h"

namespace ombreluxa::host {

struct MxArrayDeleter {
    void operator()(mxArray* a) const noexcept { mxDestroyArray(a); }
};
using MxArray = std::unique_ptr<mxArray, MxArrayDeleter>;

// A rows x cols real double matrix holding values in column order; values.size() must be
// rows * cols (a shorter span leaves the rest zero, a longer one is cut).
MxArray makeReal(int32_t rows, int32_t cols, std::span<const double> values);
// A 1 x n real row vector; an empty list gives a 0 x 0 array.
MxArray makeRealRow(std::initializer_list<double> values);
MxArray makeRealRow(std::span<const double> values);
// A rows x cols complex double matrix; imaginary parts are kept even when all are zero.
MxArray makeComplex(int32_t rows, int32_t cols, std::span<const std::complex<double>> values);
// A 1 x n complex row vector; an empty list gives a 0 x 0 complex array.
MxArray makeComplexRow(std::initializer_list<std::complex<double>> values);
MxArray makeScalar(double value);
// An array of any class and shape, zero-filled.
MxArray makeArray(std::span<const int32_t> dims, mxClassID classId, mxComplexity complexity = mxREAL);
MxArray makeArray(std::initializer_list<int32_t> dims, mxClassID classId, mxComplexity complexity = mxREAL);
// A 1 x n char array.
MxArray makeChar(std::string_view text);
MxArray duplicate(const mxArray* a);

// The real (or imaginary) plane of a double array, in column order; empty for other classes.
std::vector<double> realParts(const mxArray* a);
std::vector<double> imagParts(const mxArray* a);

}  // namespace ombreluxa::host
