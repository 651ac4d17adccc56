// The plot's bounded envelopes, the measured magnitude response, and the gnuplot script.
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

TEST(Response, MeasuredFromAnImpulseResponse)
{
    // h = 1, 1: |H(f)| = 2 |cos(pi f)|, 6.02 dB at 0 and a zero at half the sample rate
    const double h[] = {1, 1};
    const Response r = measuredResponse("x", h, false, 0.001, 5);
    ASSERT_EQ(r.frequency.size(), 5u);
    EXPECT_DOUBLE_EQ(r.frequency.back(), 500.0);
    EXPECT_NEAR(r.magnitudeDb.front(), 20 * std::log10(2.0), 1e-12);
    EXPECT_NEAR(r.magnitudeDb[2], 20 * std::log10(2 * std::cos(std::acos(-1.0) / 4)), 1e-9);
    EXPECT_LT(r.magnitudeDb.back(), -250.0);
    // a complex response spans negative frequencies too
    const double hc[] = {1, 0, 0, 1};
    const Response rc = measuredResponse("c", hc, true, 1.0, 4);
    EXPECT_DOUBLE_EQ(rc.frequency.front(), -0.5);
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
    request.responses.push_back(measuredResponse("NUM and DEN", std::vector<double>{1, 0}, false, 1.0, 4));
    const std::string script = gnuplotScript(request);
    EXPECT_NE(script.find("set terminal svg"), std::string::npos);
    EXPECT_NE(script.find("set output 'it''s.svg'"), std::string::npos);
    EXPECT_NE(script.find("'channel 7'"), std::string::npos);
    EXPECT_EQ(script.find("'channel 8'"), std::string::npos);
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
    request.responses.push_back(measuredResponse("r", std::vector<double>{1, 1}, false, 1.0, 5));
    const std::string script = gnuplotScript(request);
    EXPECT_NE(script.find("title 'NUM = [1]' . \"\\n\" . 'DEN = [1 it''s]'\n"), std::string::npos);
    EXPECT_NE(script.find("set yrange [-114:*]\n"), std::string::npos);  // floor(6.02 - 120)

    // a shallow response keeps gnuplot's own scale
    request.responses = {measuredResponse("flat", std::vector<double>{1, 0}, false, 1.0, 5)};
    EXPECT_EQ(gnuplotScript(request).find("set yrange"), std::string::npos);
}

TEST(Script, PlotPathsEndInPngOrSvg)
{
    EXPECT_TRUE(isPlotPath("a.png"));
    EXPECT_TRUE(isPlotPath("dir/b.SVG"));
    EXPECT_FALSE(isPlotPath("c.pdf"));
    EXPECT_FALSE(isPlotPath("png"));
}

}  // namespace
}  // namespace ombreluxa::cli
