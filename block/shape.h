// How an input port's record cuts its signal into channels and frames: the one rule that the
// shape queries, the work-vector declaration and every filter method share.
#ifndef OMBRELUXA_BLOCK_SHAPE_H
#define OMBRELUXA_BLOCK_SHAPE_H

#include "host/simstruct.h"

// A frame-based column vector or full matrix carries one channel per column, a frame per
// column's rows; everything else (sample-based, undecided, a scalar, a row, dimensions not
// given) is one frame of `width` channels. The sample-based case is decided by one bit field.
static inline bool inputPortIsFrameChannels(const InputPort* in)
{
    if (inputPortGetFrameData(in) != 1 || in->numDims <= 1 || in->dims == nullptr) return false;
    const int32_t rows = in->dims[0];
    const int32_t cols = in->dims[1];
    const bool row = rows == 1 && cols > 1;
    const bool column = rows > 1 && cols == 1;
    const bool fullMatrix = in->width != 1 && !row && !column;
    return column || fullMatrix;
}

// Channels and frame length of the port's signal; false unless both are >= 0 and their
// product is exactly the port's width.
static inline bool inputPortCut(const InputPort* in, int32_t* channels, int32_t* frame)
{
    if (!inputPortIsFrameChannels(in)) {
        *channels = in->width;
        *frame = 1;
        return in->width >= 0;
    }
    *channels = in->dims[1];
    *frame = in->dims[0];
    return (*channels | *frame) >= 0 && static_cast<int64_t>(*channels) * *frame == in->width;
}

#endif
