#include "tools/module/messages.h"

#include <algorithm>
#include <iterator>

namespace ombreluxa::cli::message {

namespace {

// The block's texts, each as it defines it; the direct call's argument messages as it raises
// them, with its caller label filled in.
constexpr std::string_view known[] = {
    numNotVector,
    denNotVector,
    denFirstZero,
    numNotDouble,
    denNotDouble,
    numTuned,
    denTuned,
    continuous,
    icDims,
    icComplex,
    icNotDouble,
    "Parameters passed to S-Function, but mdlCheckParameters not present.",
    "Run time parameter allocation failed",
    "Input must be a scalar, vector or two-dimensional matrix whose dimensions match its width",
    "Filter states do not fit in one work vector",
    "Filter states or coefficients do not match the block's configuration",
    "The block needs its three dialog parameters NUM, DEN and IC",
    "Run-time parameter allocation failed.",
    "Cannot tune real-valued RTP with complex data.",
    "Attempt to tune a direct RTP which is based on multiple dialog parameters.",
    "Cannot tune RTP with data of a different number of elements.",
    "Cannot refill complex RTP which holds no data buffer.",
    "ParamRec index cannot be negative.",
    "ParamRec index exceeds total number of RTPs.",
    "In getRunTimeParamNumElements: Dimensions give no valid signed 32-bit number of elements.",
    "Failed to allocate memory in slMalloc.",
    "In createNewDataPtrFromMxArray: Invalid datatype for source mxArray.",
    "In createNewDataPtrFromMxArray: Cannot convert to invalid datatype.",
    "In createNewDataPtrFromMxArray: Invalid datatype size for destination datatype.",
    "In createNewDataPtrFromMxArray: Negative number of elements in source mxArray.",
    "In createNewDataPtrFromMxArray: No converter for destination datatype.",
    "Invalid flag encountered in host",
    "To have nonsampled zero crossings, you must define MDL_ZERO_CROSSINGS and have a mdlZeroCrossings routine",
    "To have a variable sample time, you must define MDL_GET_TIME_OF_NEXT_VAR_HIT and add a "
    "mdlGetTimeOfNextVarHit routine",
    "Unexpected call to mdlInitializeConditions",
    "Unexpected call to mdlSetWorkWidths",
    "Unexpected call to mdlCheckParameters",
    "Unexpected call to mdlSetInputPortDataType",
    "Unexpected call to mdlSetOutputPortDataType",
    "Unexpected call to mdlSetInputPortWidth",
    "Unexpected call to mdlSetOutputPortWidth",
    "Unexpected call to mdlStart",
    "Unexpected call to mdlProcessParameters",
    "Unexpected call to mdlSetInputPortComplexSignal",
    "Unexpected call to mdlSetOutputPortComplexSignal",
    "Unexpected call to mdlSetInputPortSampleTime",
    "Unexpected call to mdlSetOutputPortSampleTime",
    "Unexpected call to mdlSetInputPortDimensionInfo",
    "Unexpected call to mdlSetOutputPortDimensionInfo",
    "Unexpected call to mdlSetInputPortFrameData",
    "Unexpected call to mdlSetDefaultPortDimensionInfo",
    "Unexpected call to mdlSetDefaultPortDataTypes",
    "Unexpected call to mdlSetDefaultPortComplexSignals",
    "MEX level2 S-function \"ombreluxa\" must be be called with at least 4 right hand arguments",
    "MEX level2 S-function \"ombreluxa\" called with too many left hand arguments",
    "The 4th right hand argument, FLAG, passed to MEX level2 S-function \"ombreluxa\" must be an integer",
    "Invalid flag passed to MEX level2 S-function \"ombreluxa\"",
    // the stand-in runtime's raise when mxCalloc is refused inside a call
    "Out of memory.",
};

}  // namespace

bool isKnown(std::string_view text)
{
    return std::find(std::begin(known), std::end(known), text) != std::end(known);
}

}  // namespace ombreluxa::cli::message
