/*
 * Wraps the runtime's array constructors so that each result lands at once in an owning handle,
 * and copies values between C++ containers and the arrays' data planes. The initializer-list
 * overloads turn their list into a span and pass it on, and the row makers treat an empty list
 * apart before using the matrix makers. When the runtime returns null, the makers that fill data
 * skip the filling and hand back an empty handle, which callers can test. Reading goes the other
 * way through one helper that copies a plane into a vector.
 */
#include "standin/host/mxarray.h"

#include <algorithm>
#include <cstring>

namespace ombreluxa::host {

MxArray makeReal(int32_t rows, int32_t cols, std::span<const double> values)
{
    MxArray a{mxCreateDoubleMatrix(rows, cols, mxREAL)};
    if (a) {
        // The smaller of the two counts bounds the copy. Values {1, 2, 3} in a 2 x 2 matrix fill
        // the first column with 1 and 2 and put 3 at the top of the second, and the last element
        // keeps its initial zero.
        const auto n = std::min<std::size_t>(values.size(), static_cast<std::size_t>(mxGetNumberOfElements(a.get())));
        std::copy_n(values.begin(), n, mxGetPr(a.get()));
    }
    return a;
}

MxArray makeRealRow(std::span<const double> values)
{
    // Without this branch an empty list would give a 1 x 0 array, which has another shape than the
    // 0 x 0 one promised.
    if (values.empty())
        return MxArray{mxCreateDoubleMatrix(0, 0, mxREAL)};
    return makeReal(1, static_cast<int32_t>(values.size()), values);
}

MxArray makeRealRow(std::initializer_list<double> values)
{
    return makeRealRow(std::span<const double>(values.begin(), values.size()));
}

MxArray makeComplex(int32_t rows, int32_t cols, std::span<const std::complex<double>> values)
{
    MxArray a{mxCreateDoubleMatrix(rows, cols, mxCOMPLEX)};
    if (a) {
        const auto n = std::min<std::size_t>(values.size(), static_cast<std::size_t>(mxGetNumberOfElements(a.get())));
        double* re = mxGetPr(a.get());
        double* im = mxGetPi(a.get());
        // The interleaved pairs of std::complex are split here, since a single block copy would
        // mix real and imaginary parts in one plane.
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = values[i].real();
            im[i] = values[i].imag();
        }
    }
    return a;
}

MxArray makeComplexRow(std::initializer_list<std::complex<double>> values)
{
    if (values.size() == 0)
        return MxArray{mxCreateDoubleMatrix(0, 0, mxCOMPLEX)};
    return makeComplex(1, static_cast<int32_t>(values.size()),
                       std::span<const std::complex<double>>(values.begin(), values.size()));
}

MxArray makeScalar(double value)
{
    return MxArray{mxCreateDoubleScalar(value)};
}

MxArray makeArray(std::span<const int32_t> dims, mxClassID classId, mxComplexity complexity)
{
    // Char and logical arrays have makers of their own that take no complexity, so that argument
    // has no effect for these two classes.
    if (classId == mxCHAR_CLASS)
        return MxArray{mxCreateCharArray(static_cast<int32_t>(dims.size()), dims.data())};
    if (classId == mxLOGICAL_CLASS)
        return MxArray{mxCreateLogicalArray(static_cast<int32_t>(dims.size()), dims.data())};
    return MxArray{mxCreateNumericArray(static_cast<int32_t>(dims.size()), dims.data(), classId, complexity)};
}

MxArray makeArray(std::initializer_list<int32_t> dims, mxClassID classId, mxComplexity complexity)
{
    return makeArray(std::span<const int32_t>(dims.begin(), dims.size()), classId, complexity);
}

MxArray makeChar(std::string_view text)
{
    const int32_t dims[2] = {1, static_cast<int32_t>(text.size())};
    MxArray a{mxCreateCharArray(2, dims)};
    if (a && !text.empty()) {
        // one code unit per character, of whatever width the runtime gives char arrays
        const auto unit = static_cast<std::size_t>(mxGetElementSize(a.get()));
        auto* bytes = static_cast<unsigned char*>(mxGetData(a.get()));
        // Each character goes to the first byte of its unit. With two-byte units "ab" writes bytes
        // 0 and 2, and bytes 1 and 3 stay zero from the array's creation.
        for (std::size_t i = 0; i < text.size(); ++i)
            bytes[i * unit] = static_cast<unsigned char>(text[i]);  // little-endian low byte
    }
    return a;
}

MxArray duplicate(const mxArray* a)
{
    return MxArray{mxDuplicateArray(a)};
}

namespace {
std::vector<double> plane(const mxArray* a, double* data)
{
    // A real array has no imaginary plane, so its null data pointer ends here and imagParts()
    // gives an empty vector, not zeros.
    if (a == nullptr || !mxIsDouble(a) || data == nullptr)
        return {};
    return std::vector<double>(data, data + mxGetNumberOfElements(a));
}
}  // namespace

std::vector<double> realParts(const mxArray* a)
{
    return a ? plane(a, mxGetPr(a)) : std::vector<double>{};
}

std::vector<double> imagParts(const mxArray* a)
{
    return a ? plane(a, mxGetPi(a)) : std::vector<double>{};
}

}  // namespace ombreluxa::host
