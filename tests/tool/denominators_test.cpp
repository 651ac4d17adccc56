// What the tool says of the denominators before the first step, and --normalize, end to end:
// a first DEN coefficient other than 1 (which the block takes as 1), poles on or outside the
// unit circle (found as Eigen's companion-matrix eigenvalues), and the division by a0 that
// gives lfilter's filter.
#include "tests/tool/cli_fixture.h"

#include <sstream>

namespace {

using namespace ombreluxa_cli_test;

const std::string note = "ombreluxa-sim: note: ";
const std::string unstable = "ombreluxa-sim: warning: the filter is unstable: ";
const std::string tail = "; the block runs it as given, and its outputs may grow without bound\n";
const std::string onCircle = "has a pole on the unit circle (radius 1 to within 1e-9)";
const std::string lfilterTail = "; lfilter and Octave's filter divide NUM and DEN by it instead, which gives another "
                                "filter; --normalize does that division before the block sees them\n";

struct Said {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;  // standard error, whole
};

TEST_F(Cli, DenominatorsAreCheckedBeforeTheFirstStep)
{
    writeFile(path("in.csv"), "1\n0\n0\n0\n");
    // section 2 has a0 = 2 and, taken as 1, a pole at 1.25; section 3 a0 = -1
    writeFile(path("s.txt"), "1 0 0 1 -0.5 0\n1 0 0 2 -1.25 0\n1 0 0 -1 0.5 0\n");
    const std::string s2 = "--sos s.txt section 2 (line 2)";
    const Said cases[] = {
        // poles
        {"stable", {"--num", "1", "--den", "[1 -0.5]"}, 0, ""},
        {"stable, poles 1e-6 and 2e-6 inside the circle", {"--num", "1", "--den", "[1 -1.999997 0.999997000002]"}, 0, ""},
        {"one pole at 1", {"--num", "1", "--den", "[1 -1]"}, 0, unstable + "--den " + onCircle + tail},
        {"poles at 1 and -1", {"--num", "1", "--den", "[1 0 -1]"}, 0, unstable + "--den " + onCircle + tail},
        {"a double pole at 1", {"--num", "1", "--den", "[1 -2 1]"}, 0, unstable + "--den " + onCircle + tail},
        {"complex: a pole at i", {"--num", "1", "--den", "[1 -1i]"}, 0, unstable + "--den " + onCircle + tail},
        {"poles at 1.5i and -1.5i", {"--num", "1", "--den", "[1 0 2.25]"}, 0,
         unstable + "--den has a pole of radius 1.5 (|z| >= 1)" + tail},
        {"poles at 0.5 and -2", {"--num", "1", "--den", "[1 1.5 -1]"}, 0,
         unstable + "--den has a pole of radius 2 (|z| >= 1)" + tail},
        {"order 64: z^64 = 1.5", {"--num", "1", "--den", "@den64.txt"}, 0,
         unstable + "--den has a pole of radius 1.00636 (|z| >= 1)" + tail},
        {"a tuning's DEN", {"--num", "1", "--den", "[1 -0.5]", "--tune", "2:DEN=[1 -1.25]"}, 0,
         unstable + "--tune at step 2 has a pole of radius 1.25 (|z| >= 1)" + tail},
        {"the largest of several",
         {"--num", "1", "--den", "[1 -1.5]", "--tune", "1:DEN=[1 -0.5]", "--tune", "2:DEN=[1 3]"}, 0,
         unstable + "--tune at step 2 has a pole of radius 3 (|z| >= 1), the largest of 2 denominators with poles on "
                    "or outside the unit circle" + tail},
        // a0 other than 1: the block takes it as 1, which here makes the filter unstable
        {"a0 of 2", {"--num", "1", "--den", "[2 -1]"}, 0,
         note + "the block takes a first DEN coefficient of 2 as 1 (--den)" + lfilterTail + unstable + "--den " +
             onCircle + tail},
        {"a complex a0", {"--num", "1", "--den", "[1+1i 0.5]"}, 0,
         note + "the block takes a first DEN coefficient of 1+1i as 1 (--den)" + lfilterTail},
        {"a0 in --den and two tunings",
         {"--num", "1", "--den", "[2 -0.5]", "--tune", "1:DEN=[1 -0.5]", "--tune", "2:DEN=[0.5 0]", "--tune",
          "3:NUM=2,DEN=[4 0]"},
         0,
         note + "the block takes a first DEN coefficient of 2 as 1 (--den), and so at 2 more places (--tune at step 2: "
                "0.5; --tune at step 3: 4)" + lfilterTail},
        {"a section's a0", {"--sos", "s.txt"}, 0,
         note + "the block takes a section's a0 of 2 as 1 (" + s2 + "), and so at 1 more place (--sos s.txt section 3 "
                "(line 3): -1); sosfilt divides each section's row by its a0 instead, which gives another filter; "
                "--normalize does that division before the block sees them\n" +
             unstable + s2 + " has a pole of radius 1.25 (|z| >= 1)" + tail},
        // --normalize: no note, and the poles of DEN / a0
        {"a0 of 2, normalized", {"--num", "1", "--den", "[2 -1]", "--normalize"}, 0, ""},
        {"sections normalized", {"--sos", "s.txt", "--normalize"}, 0, ""},
        {"normalized and still unstable", {"--num", "1", "--den", "[0.5 -1]", "--normalize"}, 0,
         unstable + "--den has a pole of radius 2 (|z| >= 1)" + tail},
        {"a0 of 0: the block's refusal stands", {"--num", "1", "--den", "[0 1]", "--normalize"}, 1,
         "ombreluxa-sim: --den: First denominator coefficient must be nonzero\n"},
        {"a0 of 0 in a tuning", {"--num", "1", "--den", "[1 0]", "--tune", "1:DEN=[0 1]", "--normalize"}, 1,
         "ombreluxa-sim: --tune at step 1: First denominator coefficient must be nonzero\n"},
        {"an infinite a0", {"--num", "1", "--den", "[inf 1]", "--normalize"}, 2,
         "ombreluxa-sim: --normalize: --den: the first DEN coefficient is inf, which leaves nothing to divide by; see "
         "ombreluxa-sim --help\n"},
        {"a NaN a0 in a tuning", {"--num", "1", "--den", "[1 0]", "--tune", "3:DEN=[nan 1]", "--normalize"}, 2,
         "ombreluxa-sim: --normalize: --tune at step 3: the first DEN coefficient is nan, which leaves nothing to "
         "divide by; see ombreluxa-sim --help\n"},
    };
    std::string den64 = "1";
    for (int k = 1; k < 64; ++k) den64 += " 0";
    writeFile(path("den64.txt"), den64 + " -1.5\n");
    for (const Said& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("in.csv");
        const Outcome r = run(args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// A states file's values, without its '#' lines (which name the files a run read).
std::string valuesOf(const std::string& states)
{
    std::istringstream lines(states);
    std::string line, values;
    while (std::getline(lines, line))
        if (line.rfind('#', 0) != 0) values += line + "\n";
    return values;
}

// --normalize gives, bit for bit, the run of the coefficients divided by a0 by hand: the
// filter lfilter and Octave's filter make of the coefficients as given.
TEST_F(Cli, NormalizeDividesByA0BeforeTheBlockSeesThem)
{
    writeFile(path("in.csv"), "1\n0.5\n-0.25\n0\n2\n0\n0\n");
    writeFile(path("raw.txt"), "2 2 0 2 -1 0\n3 1.5 0 -4 -1 0\n");
    writeFile(path("divided.txt"), "1 1 0 1 -0.5 0\n-0.75 -0.375 -0 1 0.25 -0\n");
    const struct {
        const char* what;
        std::vector<std::string> normalized, byHand;
    } cases[] = {
        {"a single filter", {"--num", "[2 1]", "--den", "[2 -1]"}, {"--num", "[1 0.5]", "--den", "[1 -0.5]"}},
        {"each section's row", {"--sos", "raw.txt"}, {"--sos", "divided.txt"}},
        // the last partial frame's rows go through the divided coefficients too
        {"framed, a partial last frame", {"--num", "[2 1]", "--den", "[2 -1]", "--frame", "3"},
         {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--frame", "3"}},
        {"sections framed", {"--sos", "raw.txt", "--frame", "3"}, {"--sos", "divided.txt", "--frame", "3"}},
        {"a tuning of DEN divides the NUM in force", {"--num", "1", "--den", "[1 -0.5]", "--tune", "2:DEN=[2 -0.5]"},
         {"--num", "1", "--den", "[1 -0.5]", "--tune", "2:NUM=0.5,DEN=[1 -0.25]"}},
        {"a tuning of NUM is divided by the a0 in force", {"--num", "1", "--den", "[2 -1]", "--tune", "3:NUM=4"},
         {"--num", "0.5", "--den", "[1 -0.5]", "--tune", "3:NUM=2"}},
        {"a complex a0 divides in complex arithmetic", {"--num", "[1 1]", "--den", "[2i 1]"},
         {"--num", "[-0.5i -0.5i]", "--den", "[1 -0.5i]"}},
        // NUM complex from the start, so that the tuning keeps the complexity the block registered
        {"a tuning's complex a0", {"--num", "1", "--den", "[1+0i -0.5]", "--tune", "2:DEN=[1i 0.5]"},
         {"--num", "1+0i", "--den", "[1+0i -0.5]", "--tune", "2:NUM=-1i,DEN=[1 -0.5i]"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> normalized = c.normalized;
        normalized.insert(normalized.end(), {"--normalize", "--final-states", "a.csv", "in.csv"});
        std::vector<std::string> byHand = c.byHand;
        byHand.insert(byHand.end(), {"--final-states", "b.csv", "in.csv"});
        const Outcome a = run(normalized);
        const std::string statesA = readFile(path("a.csv"));
        const Outcome b = run(byHand);
        EXPECT_EQ(a.status, 0) << c.what << ": " << a.err;
        EXPECT_EQ(b.status, 0) << c.what << ": " << b.err;
        EXPECT_EQ(a.err, b.err) << c.what;
        EXPECT_FALSE(a.out.empty()) << c.what;
        EXPECT_EQ(a.out, b.out) << c.what;
        EXPECT_FALSE(valuesOf(statesA).empty()) << c.what;
        EXPECT_EQ(valuesOf(statesA), valuesOf(readFile(path("b.csv")))) << c.what;
    }
    // lfilter([1], [2, -0.5], [1, 0, 0]) is [0.5, 0.125, 0.03125]
    const Outcome r = run({"--num", "1", "--den", "[2 -0.5]", "--normalize"}, "1\n0\n0\n");
    EXPECT_EQ(r.out, "0.5\n0.125\n0.03125\n");
}

TEST_F(Cli, PlotTitleSaysTheFilterIsUnstable)
{
    const struct {
        std::vector<std::string> args;
        const char* title;  // in the script; null: no line on stability
    } cases[] = {
        {{"--num", "1", "--den", "[1 -1.5]"}, "unstable: a pole of radius 1.5 in --den"},
        {{"--num", "1", "--den", "[1 -1]"}, "unstable: a pole on the unit circle in --den"},
        {{"--num", "1", "--den", "[2 -1]", "--normalize"}, "(NUM and DEN divided by a0)"},
        {{"--num", "1", "--den", "[1 -0.5]"}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--plot", "p.gp"});
        const Outcome r = run(args, "1\n0\n0\n");
        ASSERT_EQ(r.status, 0) << describe(args) << ": " << r.err;
        const std::string script = readFile(path("p.gp"));
        if (c.title) EXPECT_NE(script.find(c.title), std::string::npos) << describe(args) << "\n" << script.substr(0, 400);
        else EXPECT_EQ(script.find("unstable"), std::string::npos) << describe(args);
    }
}

}  // namespace
