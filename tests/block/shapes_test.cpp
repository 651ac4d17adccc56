// How the block cuts an input into channels and frames, and how it ties the output's
// complexity to the input's and the coefficients', on records made here.

#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "block/dialog.h"
#include "block/methods.h"
#include "standin/host/mxarray.h"

namespace {

using ombreluxa::host::makeComplexRow;
using ombreluxa::host::makeRealRow;
using ombreluxa::host::MxArray;

struct Shape {
    const char* name;
    int32_t width;
    std::vector<int32_t> dims;
    int32_t frameData;
    bool frameChannels;
    int32_t channels;
    int32_t frame;
    const char* vector;  // what the single-property queries say: "row", "column", "full" or ""
};

// ctest lists each case by its name, not by its bytes.
inline void PrintTo(const Shape& c, std::ostream* os) { *os << c.name; }

const Shape shapes[] = {
    {"scalar_1d", 1, {1}, 1, false, 1, 1, ""},
    {"scalar_1x1_frame", 1, {1, 1}, 1, false, 1, 1, ""},
    {"vector_1d_frame_dims_not_read", 5, {5}, 1, false, 5, 1, ""},
    {"row_sample", 4, {1, 4}, 0, false, 4, 1, "row"},
    {"column_sample", 4, {4, 1}, 0, false, 4, 1, "column"},
    {"matrix_sample", 12, {3, 4}, 0, false, 12, 1, "full"},
    {"column_frame", 64, {64, 1}, 1, true, 1, 64, "column"},
    {"row_frame", 8, {1, 8}, 1, false, 8, 1, "row"},
    {"matrix_frame", 512, {64, 8}, 1, true, 8, 64, "full"},
    {"matrix_undecided", 12, {3, 4}, -1, false, 12, 1, "full"},
    {"column_undecided", 6, {6, 1}, -1, false, 6, 1, "column"},
    {"matrix_frame_width_short", 500, {64, 8}, 1, true, 8, 64, "full"},
    {"three_dims_frame", 8, {2, 2, 2}, 1, true, 2, 2, "full"},
    {"negative_width", -4, {1, 4}, 0, false, -4, 1, "row"},
    // a column of 64 is a column, never a full matrix, whatever its frame status
    {"column_64_sample", 64, {64, 1}, 0, false, 64, 1, "column"},
    {"row_64_frame", 64, {1, 64}, 1, false, 64, 1, "row"},
    // width 0: no channel, nothing to read or write
    {"empty_row_sample", 0, {1, 0}, 0, false, 0, 1, "full"},
    {"empty_1d_sample", 0, {0}, 0, false, 0, 1, ""},
    {"empty_frame_r_by_0", 0, {4, 0}, 1, true, 0, 4, "full"},
};

class ShapeTable : public ::testing::TestWithParam<Shape> {};

TEST_P(ShapeTable, ChannelsAndFrameLength)
{
    const Shape& s = GetParam();
    InputPort in{};
    in.width = s.width;
    in.numDims = static_cast<int32_t>(s.dims.size());
    in.dims = s.dims.data();
    inputPortSetFrameData(&in, s.frameData);
    SimStruct S{};
    S.root = &S;
    S.inputPorts = &in;
    S.sizes[sizesNumInputPorts] = 1;
    EXPECT_EQ(isInputFrameChannels(&S, 0), s.frameChannels);
    EXPECT_EQ(numChannels(&S), s.channels);
    EXPECT_EQ(frameLength(&S), s.frame);
    // The one-pass cut the filter methods use agrees with the queries, built from the
    // single-property ones here, and refuses what does not cover the width.
    EXPECT_EQ(isInputFrameChannels(&S, 0),
              isInputFrameBased(&S, 0) && (isInputColumnVector(&S, 0) || isInputFullMatrix(&S, 0)));
    int32_t channels = -7;
    int32_t frame = -7;
    EXPECT_EQ(inputChannelsAndFrame(&S, &channels, &frame), inputShapeConsistent(&S));
    EXPECT_EQ(inputShapeConsistent(&S), s.channels >= 0 && int64_t{s.channels} * s.frame == s.width);
    EXPECT_EQ(channels, s.channels);
    EXPECT_EQ(frame, s.frame);
    EXPECT_EQ(inputPortGetFrameData(&in), s.frameData) << "the signed field reads back as stored";
    EXPECT_EQ(isInputRowVector(&S, 0), std::string(s.vector) == "row");
    EXPECT_EQ(isInputColumnVector(&S, 0), std::string(s.vector) == "column");
    EXPECT_EQ(isInputFullMatrix(&S, 0), std::string(s.vector) == "full");
    // a port the record does not declare is never read (the record holds one port record)
    for (const int32_t port : {1, -1, 2}) {
        EXPECT_FALSE(isInputFrameChannels(&S, port)) << port;
        EXPECT_FALSE(isInputFrameBased(&S, port)) << port;
        EXPECT_FALSE(isInputComplex(&S, port)) << port;
        EXPECT_FALSE(isInputMultiDim(&S, port)) << port;
        EXPECT_FALSE(isInputScalar(&S, port)) << port;
        EXPECT_FALSE(isInputRowVector(&S, port)) << port;
        EXPECT_FALSE(isInputColumnVector(&S, port)) << port;
        EXPECT_FALSE(isInputFullMatrix(&S, port)) << port;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTable, ::testing::ValuesIn(shapes),
                         [](const auto& c) { return std::string(c.param.name); });

struct Propagation {
    const char* name;
    bool outputCall;      // 121 rather than 120
    int32_t proposed;
    bool complexCoeffs;
    int32_t inputAfter;   // from an undecided -1
    int32_t outputAfter;
    const char* broken = "";  // what the record lacks: the call must then change nothing
};

// ctest lists each case by its name, not by its bytes.
inline void PrintTo(const Propagation& c, std::ostream* os) { *os << c.name; }

const Propagation propagations[] = {
    {"input_real_real_coeffs", false, 0, false, 0, 0},
    {"input_real_complex_coeffs", false, 0, true, 0, 1},
    {"input_complex_real_coeffs", false, 1, false, 1, 1},
    {"input_complex_complex_coeffs", false, 1, true, 1, 1},
    {"input_minus_one_is_complex", false, -1, false, 1, 1},
    {"input_two_is_complex", false, 2, false, 1, 1},
    {"output_real_real_coeffs", true, 0, false, 0, 0},
    {"output_complex_real_coeffs", true, 1, false, 1, 1},
    {"output_complex_complex_coeffs_input_untouched", true, 1, true, -1, 1},
    // The filter writes complex values whenever the coefficients are complex, so a real output
    // cannot be honoured: the output stays complex and the host sees the conflict.
    {"output_real_complex_coeffs_stays_complex", true, 0, true, 0, 1},
    // records without the ports the call names: nothing is read or written
    {"input_call_no_input_ports", false, 1, false, -1, -1, "no_input_ports"},
    {"input_call_no_output_ports", false, 1, false, -1, -1, "no_output_ports"},
    {"input_call_no_output_port_counted", false, 1, false, -1, -1, "output_count_0"},
    {"input_call_no_input_port_counted", false, 1, false, -1, -1, "input_count_0"},
    {"input_call_port_1", false, 1, false, -1, -1, "port_1"},
    {"output_call_no_input_ports", true, 1, false, -1, -1, "no_input_ports"},
    {"output_call_no_output_ports", true, 1, false, -1, -1, "no_output_ports"},
    {"output_call_no_output_port_counted", true, 1, false, -1, -1, "output_count_0"},
    {"output_call_no_input_port_counted", true, 0, false, -1, -1, "input_count_0"},
    {"output_call_port_1", true, 1, false, -1, -1, "port_1"},
};

class PropagationTable : public ::testing::TestWithParam<Propagation> {};

TEST_P(PropagationTable, SettlesBothPorts)
{
    const Propagation& p = GetParam();
    MxArray num = makeRealRow({1, 0.5});
    MxArray den = p.complexCoeffs ? makeComplexRow({{1, 0}, {0, 2}}) : makeRealRow({1, -0.5});
    const mxArray* params[] = {num.get(), den.get(), nullptr};
    InputPort in{};
    in.complexity = -1;
    OutputPort out{};
    out.complexity = -1;
    SimStruct S{};
    S.root = &S;
    S.inputPorts = &in;
    S.outputPorts = &out;
    S.sizes[sizesNumInputPorts] = 1;
    S.sizes[sizesNumOutputPorts] = 1;
    S.numDlgParams = 3;
    S.dlgParams = params;
    const std::string broken = p.broken;
    if (broken == "no_input_ports") S.inputPorts = nullptr;
    if (broken == "no_output_ports") S.outputPorts = nullptr;
    if (broken == "input_count_0") S.sizes[sizesNumInputPorts] = 0;
    if (broken == "output_count_0") S.sizes[sizesNumOutputPorts] = 0;
    const int32_t port = broken == "port_1" ? 1 : 0;  // the record holds one port of each kind
    if (p.outputCall) {
        mdlSetOutputPortComplexSignal(&S, port, p.proposed);
    } else {
        mdlSetInputPortComplexSignal(&S, port, p.proposed);
    }
    EXPECT_EQ(in.complexity, p.inputAfter);
    EXPECT_EQ(out.complexity, p.outputAfter);
    EXPECT_EQ(S.errorStatus, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Complexity, PropagationTable, ::testing::ValuesIn(propagations),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
