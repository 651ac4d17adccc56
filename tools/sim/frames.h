// Between rows (as files hold signals) and frames (as the block reads them).
//
// Rows are row-major: row r, channel c at r * channels + c. A frame of frameLength rows is
// channel-major, as the block's input signal: sample j of channel c at c * frameLength + j.
// Values are one double, or a (re, im) pair when complex.
//
// The last frame of a signal may be partial: its rowCount < frameLength rows are followed by
// zero rows up to the frame's length (the block only takes whole frames), and only the
// rowCount real rows are copied back out, so the padding never reaches the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ombreluxa::cli {

struct FrameShape {
    std::size_t frameLength = 1;
    int32_t channels = 1;
    bool complex = false;
};

// frame must hold frameLength * channels values; rows holds rowCount <= frameLength rows.
void rowsToFrame(std::span<const double> rows, std::size_t rowCount, const FrameShape& shape, std::span<double> frame);
// Copies the first rowCount rows of frame into rows.
void frameToRows(std::span<const double> frame, std::size_t rowCount, const FrameShape& shape, std::span<double> rows);

}  // namespace ombreluxa::cli
