// The plot's bounded envelopes, the exact magnitude response, title wrapping and the gnuplot script.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/plot/plot.h"

namespace ombreluxa::cli {
namespace {

TEST(Envelope, KeepsEverySampleUntilFullThenExtremesInBoundedMemory)
{
    Envelope few(8);
    for (int t = 0; t < 10; ++t) few.add(t, t * 1.0);
    EXPECT_EQ(few.points().size(), 10u);

    Envelope many(8);
    const int n = 100000;
    for (int t = 0; t < n; ++t) many.add(t, t == 54321 ? 1e6 : (t == 777 ? -1e6 : std::sin(t * 0.01)));
    const auto points = many.points();
    EXPECT_LE(points.size(), 2u * 2u * 8u + 2u);
    // the extremes survive every merge, in time order
    bool sawMax = false, sawMin = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(points[i - 1].first, points[i].first);
        }
        sawMax = sawMax || (points[i].first == 54321 && points[i].second == 1e6);
        sawMin = sawMin || (points[i].first == 777 && points[i].second == -1e6);
    }
    EXPECT_TRUE(sawMax && sawMin);
}

TEST(Envelope, SkipsValuesGnuplotCannotDraw)
{
    Envelope e(8);
    e.add(0, 1.0);
    e.add(1, std::numeric_limits<double>::infinity());
    e.add(2, std::numeric_limits<double>::quiet_NaN());
    e.add(3, 2.0);
    const auto points = e.points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].first, 3);
}

Matrix row(std::vector<Complex> v, bool complex = false)
{
    Matrix m;
    m.rows = 1;
    m.cols = static_cast<int32_t>(v.size());
    m.values = std::move(v);
    m.complex = complex;
    return m;
}

// A filter of given numerator and denominator, as one section.
Response responseOf(const std::vector<Complex>& b, const std::vector<Complex>& a, FrequencyAxis axis, std::size_t points,
                    bool complex = false)
{
    const Matrix num = row(b, complex);
    const Matrix den = row(a);
    return exactResponse("r", std::span<const Matrix>(&num, 1), std::span<const Matrix>(&den, 1), axis, false, points);
}

TEST(Response, ComputedFromTheCoefficients)
{
    // b = 1, 1: |H(f)| = 2 |cos(pi f)|, 6.02 dB at 0 and a zero at half the sample rate
    const Response r = responseOf({1, 1}, {1}, FrequencyAxis::linear, 5);
    ASSERT_EQ(r.frequency.size(), 5u);
    EXPECT_DOUBLE_EQ(r.frequency.back(), 0.5);
    EXPECT_NEAR(r.magnitudeDb.front(), 20 * std::log10(2.0), 1e-12);
    EXPECT_NEAR(r.magnitudeDb[2], 20 * std::log10(2 * std::cos(std::acos(-1.0) / 4)), 1e-9);
    EXPECT_LT(r.magnitudeDb.back(), -250.0);
    // the first denominator coefficient is taken as 1, as the filter takes it: 1 / (1 - 0.5 z^-1)
    const Response d = responseOf({1}, {4, -0.5}, FrequencyAxis::linear, 3);
    EXPECT_NEAR(d.magnitudeDb.front(), 20 * std::log10(2.0), 1e-12);
    EXPECT_NEAR(d.magnitudeDb.back(), 20 * std::log10(1 / 1.5), 1e-12);
    // a complex filter's response spans negative frequencies too
    const Response c = responseOf({1, Complex(0, 1)}, {1}, FrequencyAxis::linear, 4, true);
    EXPECT_DOUBLE_EQ(c.frequency.front(), -0.5);
    // a logarithmic axis runs from four decades below half the rate up to it
    const Response l = responseOf({1, 1}, {1}, FrequencyAxis::log, 5);
    ASSERT_EQ(l.frequency.size(), 5u);
    EXPECT_DOUBLE_EQ(l.frequency.front(), logAxisStart);
    EXPECT_NEAR(l.frequency[1], 0.5e-3, 1e-15);
    EXPECT_DOUBLE_EQ(l.frequency.back(), 0.5);
    // a pole on the unit circle leaves its point out
    EXPECT_EQ(responseOf({1}, {1, -1}, FrequencyAxis::linear, 3).frequency.size(), 2u);
}

TEST(Response, CascadeIsTheProductOfItsSections)
{
    const Matrix nums[] = {row({1, 1}), row({1, -0.25})};
    const Matrix dens[] = {row({1, -0.5}), row({1, 0.3})};
    const Matrix num = row({1, 0.75, -0.25});  // (1 + z^-1)(1 - 0.25 z^-1)
    const Matrix den = row({1, -0.2, -0.15});  // (1 - 0.5 z^-1)(1 + 0.3 z^-1)
    for (const double f : {0.0, 0.01, 0.2, 0.4999})
        EXPECT_NEAR(responseDb(nums, dens, f), responseDb(std::span<const Matrix>(&num, 1), std::span<const Matrix>(&den, 1), f),
                    1e-9)
            << f;
}

TEST(Title, WrapsAtSpacesAndSplitsOnlyOverlongWords)
{
    EXPECT_EQ(wrapTitle("NUM = [1 2 3]", 100), "NUM = [1 2 3]");
    EXPECT_EQ(wrapTitle("aaaa bbbb cccc", 9), "aaaa bbbb\ncccc");
    EXPECT_EQ(wrapTitle("x " + std::string(20, 'y'), 8), "x\nyyyyyyyy\nyyyyyyyy\nyyyy");
    // nothing is lost: every character but the breaking spaces comes back
    std::string coefficients = "NUM = [";
    for (int i = 0; i < 40; ++i) coefficients += "0.00093349861" + std::to_string(i) + " ";
    coefficients += "]";
    const std::string wrapped = wrapTitle(coefficients, 100);
    std::string joined = wrapped;
    for (char& ch : joined)
        if (ch == '\n') ch = ' ';
    EXPECT_EQ(joined, coefficients);
    std::size_t start = 0;
    for (std::size_t nl = wrapped.find('\n'); nl != std::string::npos; nl = wrapped.find('\n', start)) {
        EXPECT_LE(nl - start, 100u);
        start = nl + 1;
    }
}

TEST(Script, DrawsEveryPlottedChannelAndTheResponse)
{
    PlotRecorder rec(10, false, true);  // more channels than are plotted
    const std::vector<double> in(10, 1.0);
    const std::vector<double> out(20, 0.5);
    rec.add(0, in, out, 1);
    PlotRequest request;
    request.path = "it's.svg";
    request.title = "t";
    request.signals = &rec;
    request.responses.push_back(responseOf({1}, {1}, FrequencyAxis::linear, 4));
    const std::string script = gnuplotScript(request);
    EXPECT_NE(script.find("set terminal svg"), std::string::npos);
    EXPECT_NE(script.find("set output 'it''s.svg'"), std::string::npos);
    EXPECT_NE(script.find("'channel 7'"), std::string::npos);
    EXPECT_EQ(script.find("'channel 8'"), std::string::npos);
    // the channels left out are named in the title
    EXPECT_NE(script.find("channels 8 to 9 are filtered but not drawn (2 channels left out of 10)"), std::string::npos);
    EXPECT_NE(script.find("'output im'"), std::string::npos);
    EXPECT_NE(script.find("$response0"), std::string::npos);
}

TEST(Script, BreaksTitleLinesAndCutsTheResponseBelowItsTopRange)
{
    PlotRecorder rec(1, false, false);
    const std::vector<double> one{1.0};
    rec.add(0, one, one, 1);
    PlotRequest request;
    request.path = "p.png";
    request.title = "NUM = [1]\nDEN = [1 it's]";
    request.signals = &rec;
    // h = 1, 1 has a zero at half the sample rate: its depth must not set the scale
    request.responses.push_back(responseOf({1, 1}, {1}, FrequencyAxis::linear, 5));
    const std::string script = gnuplotScript(request);
    EXPECT_NE(script.find("title 'NUM = [1]' . \"\\n\" . 'DEN = [1 it''s]'\n"), std::string::npos);
    EXPECT_NE(script.find("set yrange [-114:*]\n"), std::string::npos);  // floor(6.02 - 120)

    // a shallow response keeps gnuplot's own scale
    request.responses = {responseOf({1, 0.1}, {1}, FrequencyAxis::linear, 5)};
    EXPECT_EQ(gnuplotScript(request).find("set yrange"), std::string::npos);
    // a flat one (a gain) gets a range around its level, where gnuplot's would be empty
    request.responses = {responseOf({0.5}, {1}, FrequencyAxis::linear, 5)};
    EXPECT_NE(gnuplotScript(request).find("set yrange [-8:-5]\n"), std::string::npos);  // -6.02 dB
}

TEST(Script, PlotPathsEndInPngOrSvg)
{
    EXPECT_TRUE(isPlotPath("a.png"));
    EXPECT_TRUE(isPlotPath("dir/b.SVG"));
    EXPECT_TRUE(isPlotPath("c.gp"));
    EXPECT_FALSE(isPlotPath("c.pdf"));
    EXPECT_FALSE(isPlotPath("png"));
}

}  // namespace
}  // namespace ombreluxa::cli
