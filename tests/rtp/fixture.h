// A block record wired to the stand-in host's run-time parameter registry and data-type
// services, dialog arrays owned by the test, and the allocation ledger checked at the end:
// after mdlTerminate every block the test made through the host allocator is gone again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "block/methods.h"
#include "rtp/rtp.h"
#include "standin/host/context.h"
#include "standin/host/rtp/datatypes.h"
#include "standin/host/rtp/registry.h"
#include "standin/mx/mxruntime.h"

namespace ombreluxa::test {

inline constexpr const char* kIndexNegative = "ParamRec index cannot be negative.";
inline constexpr const char* kIndexExceeds = "ParamRec index exceeds total number of RTPs.";
inline constexpr const char* kAllocFailed = "Failed to allocate memory in slMalloc.";
inline constexpr const char* kRegistrationFailed = "Run-time parameter allocation failed.";

struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;
using Bytes = std::vector<unsigned char>;

inline std::size_t elementSize(DataTypeId type)
{
    constexpr std::size_t sizes[] = {8, 4, 1, 1, 2, 2, 4, 4, 1};
    return sizes[type];
}

inline mxClassID classOf(DataTypeId type)
{
    constexpr mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,   mxUINT8_CLASS,  mxINT16_CLASS,
                                     mxUINT16_CLASS, mxINT32_CLASS,  mxUINT32_CLASS, mxLOGICAL_CLASS};
    return classes[type];
}

// Stores v as one element of the type. v must be representable in it; a boolean takes the
// byte value itself, so that nonzero bytes other than 1 can be built.
inline void putValue(DataTypeId type, double v, unsigned char* dst)
{
    auto put = [dst](auto x) { std::memcpy(dst, &x, sizeof x); };
    switch (type) {
    case dataTypeDouble: put(v); break;
    case dataTypeSingle: put(static_cast<float>(v)); break;
    case dataTypeInt8: put(static_cast<int8_t>(v)); break;
    case dataTypeUint8: put(static_cast<uint8_t>(v)); break;
    case dataTypeInt16: put(static_cast<int16_t>(v)); break;
    case dataTypeUint16: put(static_cast<uint16_t>(v)); break;
    case dataTypeInt32: put(static_cast<int32_t>(v)); break;
    case dataTypeUint32: put(static_cast<uint32_t>(v)); break;
    case dataTypeBoolean: put(static_cast<uint8_t>(v)); break;
    default: FAIL() << "no such type " << type;
    }
}

// The flat buffer of the values: count elements, or (re, im) pairs when im is given.
inline Bytes flatBytes(DataTypeId type, std::span<const double> re, std::span<const double> im = {})
{
    const std::size_t size = elementSize(type);
    const std::size_t stride = im.empty() ? size : 2 * size;
    Bytes out(re.size() * stride);
    for (std::size_t i = 0; i < re.size(); ++i) {
        putValue(type, re[i], &out[i * stride]);
        if (!im.empty()) {
            putValue(type, im[i], &out[i * stride + size]);
        }
    }
    return out;
}

inline Bytes bytesAt(const void* p, std::size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return p == nullptr ? Bytes{} : Bytes(b, b + n);
}

// An array of the type with the dimensions given, filled in column order from re (and im,
// which makes it complex).
inline ArrayPtr makeArray(DataTypeId type, std::vector<int32_t> dims, std::vector<double> re,
                          std::vector<double> im = {})
{
    const auto ndim = static_cast<int32_t>(dims.size());
    mxArray* a = type == dataTypeBoolean ? mxCreateLogicalArray(ndim, dims.data())
                                         : mxCreateNumericArray(ndim, dims.data(), classOf(type),
                                                                im.empty() ? mxREAL : mxCOMPLEX);
    EXPECT_NE(a, nullptr);
    if (a == nullptr) {
        return nullptr;
    }
    EXPECT_EQ(static_cast<std::size_t>(mxGetNumberOfElements(a)), re.size());
    auto* real = static_cast<unsigned char*>(mxGetData(a));
    auto* imag = static_cast<unsigned char*>(mxGetImagData(a));
    for (std::size_t i = 0; i < re.size(); ++i) {
        putValue(type, re[i], real + i * elementSize(type));
        if (!im.empty()) {
            putValue(type, im[i], imag + i * elementSize(type));
        }
    }
    return ArrayPtr(a);
}

// A row vector.
inline ArrayPtr makeRow(DataTypeId type, std::vector<double> re, std::vector<double> im = {})
{
    const auto n = static_cast<int32_t>(re.size());
    return makeArray(type, {1, n}, std::move(re), std::move(im));
}

class RtpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxRuntimeFailAllocation(0, false);
        start_ = mxRuntimeLedger();
        S.root = &S;
        S.path = "model/ombreluxa";
        S.mdlInfo = &info;
        S.hostData = &context;
        S.getDataTypeSizeFcn = host::dataTypeSize;
        S.getDataTypeZeroFcn = host::dataTypeZero;
        info.runTimeParamFcn = &host::RunTimeParamRegistry::runTimeParamFcn;
        info.dataTypeAccess = host::dataTypeAccess();
        context.registry = &registry;
    }

    void TearDown() override
    {
        mxRuntimeFailAllocation(0, false);
        terminate();
        arrays_.clear();
        const mxLedger end = mxRuntimeLedger();
        EXPECT_EQ(end.liveBlocks, start_.liveBlocks);
        EXPECT_EQ(end.liveBytes, start_.liveBytes);
        EXPECT_EQ(end.persistentBlocks, start_.persistentBlocks);
        EXPECT_EQ(end.liveArrays, start_.liveArrays);
    }

    // mdlTerminate, once: a second call would release the same buffers again.
    void terminate()
    {
        if (!terminated_) {
            terminated_ = true;
            mdlTerminate(&S);
        }
    }

    void declare(int32_t slots) { ASSERT_NE(0, info.runTimeParamFcn(&S, 0, slots, nullptr)); }

    // Dialog parameters in order; attribute words default to tunable.
    void setDialog(std::vector<ArrayPtr> arrays, std::vector<uint32_t> attribs = {})
    {
        arrays_ = std::move(arrays);
        dialog_.clear();
        for (const ArrayPtr& a : arrays_) {
            dialog_.push_back(a.get());
        }
        attribs_ = attribs.empty() ? std::vector<uint32_t>(arrays_.size(), dlgParamTunable) : std::move(attribs);
        S.numDlgParams = static_cast<int32_t>(dialog_.size());
        S.dlgParams = dialog_.data();
        S.dlgParamAttribs = attribs_.data();
    }

    // The host replacing a dialog array on tuning: the old array is destroyed.
    void replaceDialog(std::size_t i, ArrayPtr a)
    {
        dialog_[i] = a.get();
        arrays_[i] = std::move(a);
    }

    const mxArray* dialog(std::size_t i) const { return dialog_[i]; }

    // Live blocks held by registered records: every other block the block code made is gone.
    int64_t heldBuffers() const
    {
        int64_t n = 0;
        for (int32_t i = 0; i < registry.count(); ++i) {
            n += registry.record(i) != nullptr && registry.record(i)->data != nullptr ? 1 : 0;
        }
        return n;
    }

    // True when every live block is one a registered record holds.
    ::testing::AssertionResult onlyRecordsHoldMemory() const
    {
        const int64_t live = mxRuntimeLedger().liveBlocks - start_.liveBlocks;
        if (live == heldBuffers()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << live << " live blocks, records hold " << heldBuffers();
    }

    // Runs op with the k-th host allocation refused, k = 1, 2, ... until op completes without a
    // message. Every refused run must report message and leave no block but the records'.
    // Returns the number of refused runs.
    template <typename Op>
    int refuseEachAllocation(Op op, const char* message)
    {
        for (int k = 1; k <= 16; ++k) {
            S.errorStatus = nullptr;
            mxRuntimeFailAllocation(k, false);
            op();
            mxRuntimeFailAllocation(0, false);
            if (S.errorStatus == nullptr) {
                return k - 1;
            }
            EXPECT_STREQ(S.errorStatus, message) << "allocation " << k;
            EXPECT_TRUE(onlyRecordsHoldMemory()) << "allocation " << k;
        }
        ADD_FAILURE() << "never completed";
        return -1;
    }

    const mxLedger& startLedger() const { return start_; }

    SimStruct S{};
    ModelInfo info{};
    host::HostContext context;
    host::RunTimeParamRegistry registry;

private:
    mxLedger start_{};
    bool terminated_ = false;
    std::vector<ArrayPtr> arrays_;
    std::vector<const mxArray*> dialog_;
    std::vector<uint32_t> attribs_;
};

}  // namespace ombreluxa::test
