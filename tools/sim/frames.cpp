/*
 * Copies samples between row-major rows and channel-major frames, using the same two index
 * formulas in both directions. A complex value travels as its two neighbouring doubles.
 */
#include "tools/sim/frames.h"

#include <algorithm>

namespace ombreluxa::cli {

void rowsToFrame(std::span<const double> rows, std::size_t rowCount, const FrameShape& shape, std::span<double> frame)
{
    const std::size_t k = shape.complex ? 2 : 1;
    const std::size_t channels = static_cast<std::size_t>(shape.channels);
    const std::size_t n = shape.frameLength;
    // A short last frame is zeroed first, or the samples past rowCount would keep what the buffer
    // held before.
    if (rowCount < n) std::fill(frame.begin(), frame.end(), 0.0);
    // With 2 real channels and frameLength 4, row 1 of channel 1 moves from rows[3] to frame[5].
    for (std::size_t j = 0; j < rowCount; ++j)
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t p = 0; p < k; ++p) frame[(c * n + j) * k + p] = rows[(j * channels + c) * k + p];
}

void frameToRows(std::span<const double> frame, std::size_t rowCount, const FrameShape& shape, std::span<double> rows)
{
    const std::size_t k = shape.complex ? 2 : 1;
    const std::size_t channels = static_cast<std::size_t>(shape.channels);
    const std::size_t n = shape.frameLength;
    for (std::size_t j = 0; j < rowCount; ++j)
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t p = 0; p < k; ++p) rows[(j * channels + c) * k + p] = frame[(c * n + j) * k + p];
}

}  // namespace ombreluxa::cli
