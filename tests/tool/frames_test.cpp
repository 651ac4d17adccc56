// Rows to frames and back, including the zero padding of a last partial frame.
#include <gtest/gtest.h>

#include <vector>

#include "tools/sim/frames.h"

namespace ombreluxa::cli {
namespace {

TEST(Frames, RowsBecomeChannelMajorAndComeBack)
{
    // 3 rows of 2 complex channels: value = 10 * row + channel, imaginary = -that
    const FrameShape shape{3, 2, true};
    std::vector<double> rows;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) {
            rows.push_back(10.0 * r + c);
            rows.push_back(-(10.0 * r + c));
        }
    std::vector<double> frame(12);
    rowsToFrame(rows, 3, shape, frame);
    EXPECT_EQ(frame, (std::vector<double>{0, -0, 10, -10, 20, -20, 1, -1, 11, -11, 21, -21}));
    std::vector<double> back(12, 99.0);
    frameToRows(frame, 3, shape, back);
    EXPECT_EQ(back, rows);
}

TEST(Frames, PartialFrameIsPaddedAndOnlyRealRowsComeOut)
{
    const FrameShape shape{4, 2, false};
    std::vector<double> frame(8, 7.0);  // stale values from the previous frame
    const std::vector<double> rows{1, 2, 3, 4};  // two of four rows
    rowsToFrame(rows, 2, shape, frame);
    EXPECT_EQ(frame, (std::vector<double>{1, 3, 0, 0, 2, 4, 0, 0}));
    std::vector<double> out(8, -1.0);
    frameToRows(frame, 2, shape, out);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, -1, -1, -1, -1}));
}

}  // namespace
}  // namespace ombreluxa::cli
