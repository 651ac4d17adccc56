// ombreluxa-sim end to end on its users' formats: vectors from files (@FILE), cascades of
// second-order sections (--sos), runs resumed from their final states, and the exact response
// the plot draws.
#include "tests/tool/cli_fixture.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "tools/io/numbers.h"

namespace {

using namespace ombreluxa_cli_test;
using ombreluxa::cli::formatDouble;

// Runs the simulator through the Cli fixture and compares its output text, exit status, messages
// and side files with a second run of the tool or with values worked out by hand. Small helpers
// build the inputs: a low-pass design as second-order sections, its text in several layouts, and
// repeatable noise. Files are written under path(...) but named to the tool without a directory,
// and cases in a loop overwrite the same names, so each case writes its files before its runs. A
// Section holds numerator b and denominator a in rising powers of z^-1.
struct Section {
    double b[3];
    double a[3];
};

// A Butterworth low-pass of even order as second-order sections, by the bilinear transform
// with the cut-off prewarped: analog poles W e^{j pi (2k + N + 1) / 2N}, W = tan(pi fc / fs),
// each conjugate pair W^2 / (s^2 + p s + W^2) mapped by s = (1 - z^-1) / (1 + z^-1).
std::vector<Section> butterworthSections(int order, double cutoff, double rate)
{
    // The cut-off must lie strictly between 0 and rate / 2, where the tangent is positive and
    // finite.
    const double w = std::tan(std::numbers::pi * cutoff / rate);
    std::vector<Section> sections;
    // One section per conjugate pole pair. An odd order also has a real pole, which order / 2
    // would drop, so order must be even.
    for (int k = 0; k < order / 2; ++k) {
        // For order 4 the angles are 5 pi / 8 and 7 pi / 8. Both lie in the left half-plane, so
        // the cosine is negative and p comes out positive, which keeps the section stable.
        const double angle = std::numbers::pi * (2 * k + order + 1) / (2.0 * order);
        const double p = -2 * w * std::cos(angle);
        const double q = w * w;
        const double d = 1 + p + q;
        // Multiplying through by (1 + z^-1)^2 gives the numerator q (1 + z^-1)^2 and the
        // denominator (1 + p + q) + 2 (q - 1) z^-1 + (1 - p + q) z^-2; dividing by d makes a0
        // equal 1. Both coefficient sums are 4 q / d, so the gain at 0 Hz is 1, and the double
        // zero at z = -1 puts silence at half the rate.
        sections.push_back({{q / d, 2 * q / d, q / d}, {1, 2 * (q - 1) / d, (1 - p + q) / d}});
    }
    return sections;
}

// 20 log10 |H| of that design at f Hz: |H|^2 = 1 / (1 + (tan(pi f / fs) / tan(pi fc / fs))^2N).
double butterworthDb(int order, double cutoff, double rate, double f)
{
    // Both frequencies go through the same tangent warping as the design, so r is exactly 1 at f =
    // cutoff and the result there is -10 log10(2), about -3.01 dB.
    const double r = std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * cutoff / rate);
    return -10 * std::log10(1 + std::pow(r, 2 * order));
}

// Polynomial product by convolution, which turns cascaded sections into one transfer function: {1,
// 0.5} times {1, -0.5} gives {1, 0, -0.25}. Callers start from {1}, the neutral element.
std::vector<double> multiply(const std::vector<double>& x, const std::vector<double>& y)
{
    // Degrees add, so the length is the sum of the lengths less one. The inputs must not both be
    // empty, or the unsigned size would wrap.
    std::vector<double> r(x.size() + y.size() - 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = 0; j < y.size(); ++j) r[i + j] += x[i] * y[j];
    return r;
}

// Writes a vector in the bracketed form that --num and --den accept, for example [1 0.5]; an empty
// vector becomes [].
std::string literal(const std::vector<double>& v)
{
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i > 0 ? " " : "") + formatDouble(v[i]);
    return s + "]";
}

// The sections as numpy.savetxt writes them: one row each, values separated by a space.
std::string sosText(const std::vector<Section>& sections, const std::string& separator = " ")
{
    std::string s = "# b0 b1 b2 a0 a1 a2\n";
    for (const Section& x : sections) {
        // The index k runs over the six columns in the header's order: 0 to 2 pick b, 3 to 5 pick
        // a[k - 3]. The separator goes before each value but the first, so no row ends in one.
        for (int k = 0; k < 6; ++k) s += (k > 0 ? separator : "") + formatDouble(k < 3 ? x.b[k] : x.a[k - 3]);
        s += "\n";
    }
    return s;
}

// rows x channels values from a fixed generator, as CSV.
std::string noise(int rows, int channels, unsigned seed = 1, bool complex = false)
{
    std::string s;
    unsigned x = seed;
    // Captures x by reference, so each call moves the one shared sequence on. The same arguments
    // therefore give the same text, and complex data uses two draws per value, the real part
    // first.
    const auto next = [&] {
        x = x * 1103515245u + 12345u;
        // Drops the low 8 bits, which repeat soonest in a generator of this kind, then maps
        // 0..20000 to -1..1 in steps of 0.0001; a remainder of 10000 gives 0.
        return static_cast<double>((x >> 8) % 20001) / 10000.0 - 1.0;
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < channels; ++c) {
            if (c > 0) s += ",";
            s += formatDouble(next());
            if (complex) {
                const double im = next();
                // The sign is written apart from the magnitude because it also joins the two
                // parts: an imaginary part of -0.25 gives -0.25i after the real part, where a
                // fixed plus would give +-0.25i.
                s += (std::signbit(im) ? "-" : "+") + formatDouble(std::fabs(im)) + "i";
            }
        }
        s += "\n";
    }
    return s;
}

// The first n lines of text, and the rest.
std::pair<std::string, std::string> splitLines(const std::string& text, int n)
{
    std::size_t at = 0;
    // Moves to just past the next line break, so the first part keeps its final newline and the
    // two parts joined give the text back. The text must have at least n line breaks: a failed
    // find returns npos, and npos + 1 is 0, back at the start.
    for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return {text.substr(0, at), text.substr(at)};
}

bool allFinite(const std::string& csv)
{
    // A plain search for lower-case text, meant for output without a header, since a column name
    // such as info would match too.
    return csv.find("nan") == std::string::npos && csv.find("inf") == std::string::npos;
}

// ---- @FILE: a vector read from a file gives what the same vector typed gives -------------

struct VectorFileCase {
    const char* what;
    const char* file;                // written as v.txt
    std::vector<std::string> typed;  // the run with the vector typed
    // The same run as typed, with one vector replaced by @v.txt.
    std::vector<std::string> fromFile;
};

TEST_F(Cli, VectorFilesGiveWhatTheTypedVectorGives)
{
    const std::vector<std::string> b4{"--num", "[0.000933498613 0.003733994452 0.005600991678 0.003733994452 0.000933498613]"};
    const VectorFileCase cases[] = {
        {"a literal", "[1 0.5]", {"--num", "[1 0.5]", "--den", "[1 -0.5]"}, {"--num", "@v.txt", "--den", "[1 -0.5]"}},
        {"numpy's printed array, wrapped over lines", "[ 1.         -2.97684433  3.42230953\n -1.7861066   0.35557738]\n",
         {b4[0], b4[1], "--den", "[1 -2.97684433 3.42230953 -1.7861066 0.35557738]"},
         {b4[0], b4[1], "--den", "@v.txt"}},
        {"numpy.savetxt of a vector, with its header",
         "# a\n1.000000000000000000e+00\n-5.000000000000000000e-01\n",
         {"--num", "[1 0.5]", "--den", "[1 -0.5]"}, {"--num", "[1 0.5]", "--den", "@v.txt"}},
        {"numpy.savetxt of a row, commas", "1.0,0.5\r\n", {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
         {"--num", "@v.txt", "--den", "[1 -0.5]"}},
        {"numpy's repr", "array([1. , 0.5])\n", {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
         {"--num", "@v.txt", "--den", "[1 -0.5]"}},
        {"a byte-order mark", "\xEF\xBB\xBF" "1 0.5\n", {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
         {"--num", "@v.txt", "--den", "[1 -0.5]"}},
        {"numpy's printed 1 x 2 array", "[[1.  0.5]]\n", {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
         {"--num", "@v.txt", "--den", "[1 -0.5]"}},
        {"numpy's printed 2 x 1 array", "[[ 1. ]\n [-0.5]]\n", {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
         {"--num", "[1 0.5]", "--den", "@v.txt"}},
        {"a column literal on a line of its own", "[1; 0.5]\n", {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
         {"--num", "@v.txt", "--den", "[1 -0.5]"}},
        {"complex values", "[1 0.5i]", {"--num", "[1 0.5i]", "--den", "[1 -0.5]"},
         {"--num", "@v.txt", "--den", "[1 -0.5]"}},
        {"initial conditions", "0.25\n-1\n", {"--num", "[1 0.5 0.25]", "--den", "[1 -0.5 0.1]", "--ic", "[0.25 -1]"},
         {"--num", "[1 0.5 0.25]", "--den", "[1 -0.5 0.1]", "--ic", "@v.txt"}},
        {"a tuning's value", "[2 1]\n", {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "2:NUM=[2 1],DEN=[1 -0.25]"},
         {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "2:NUM=@v.txt,DEN=[1 -0.25]"}},
    };
    const std::string input = "1\n0\n0.5\n0\n0\n-1\n";
    for (const VectorFileCase& c : cases) {
        writeFile(path("v.txt"), c.file);
        const Outcome typed = run(c.typed, input);
        const Outcome fromFile = run(c.fromFile, input);
        ASSERT_EQ(typed.status, 0) << c.what << ": " << typed.err;
        EXPECT_EQ(fromFile.status, 0) << c.what << ": " << fromFile.err;
        EXPECT_EQ(fromFile.out, typed.out) << c.what;
        EXPECT_EQ(fromFile.err, "") << c.what;
    }
}

struct VectorFileFailure {
    const char* file;  // written as v.txt; nullptr: not written
    std::vector<std::string> args;
    int status;
    std::vector<const char*> errorParts;
};

TEST_F(Cli, VectorFileRefusalsNameOptionFileLineAndColumn)
{
    const char* sections = "1 0.5 0 1 -0.5 0\n1 1 0 1 0.25 0\n1 0 0 1 0 0\n";
    const VectorFileFailure cases[] = {
        // several rows of several values are no vector (--ic takes them: one row per channel)
        {"1.0 0.5\n1.0 -0.5\n", {"--num", "@v.txt", "--den", "1"}, 2,
         {"ombreluxa-sim: --num @v.txt: 2 rows x 2 columns, where a vector has one row or one column; give each "
          "vector a file of its own, its values on one line, one a line, or inside [ ]; see ombreluxa-sim --help\n"}},
        {sections, {"--num", "1", "--den", "@v.txt"}, 2,
         {"--den @v.txt: 3 rows x 6 columns, where a vector has one row or one column; second-order sections, one row "
          "b0 b1 b2 a0 a1 a2 each, go to --sos FILE"}},
        {"[[1.  0.5]\n [1.  -0.5]]\n", {"--num", "@v.txt", "--den", "1"}, 2, {"--num @v.txt: 2 rows x 2 columns"}},
        {"1 2 3\n# a comment\n4 5\n", {"--num", "@v.txt", "--den", "1"}, 2,
         {"--num @v.txt: 2 rows of different lengths (line 1: 3 values, line 3: 2), where a vector"}},
        {"[[2 1]\n [1 1]]", {"--num", "1", "--den", "1", "--tune", "1:NUM=@v.txt"}, 2, {"--tune 1:NUM @v.txt: 2 rows x 2"}},
        {"[1 2\n 3 x]", {"--num", "@v.txt", "--den", "1"}, 2, {"--num @v.txt: line 2, column 4", "expected a number"}},
        {"1\n2,,3\n", {"--num", "1", "--den", "@v.txt"}, 2, {"--den @v.txt: line 2, column 3"}},
        {"[1 2", {"--num", "1", "--den", "1", "--ic", "@v.txt"}, 2, {"--ic @v.txt: line 1, column 5", "expected ']'"}},
        {"[1 x]", {"--num", "1", "--den", "1", "--tune", "1:NUM=@v.txt"}, 2, {"--tune 1:NUM @v.txt: line 1, column 4"}},
        {nullptr, {"--num", "@missing.txt", "--den", "1"}, 3, {"--num @missing.txt: cannot open"}},
        {nullptr, {"--num", "@", "--den", "1"}, 2, {"--num @: expected a file name"}},
        // a real row break keeps its meaning: a 2 x 2 matrix, which the block refuses
        {"[1 2;\n 3 4]", {"--num", "@v.txt", "--den", "1"}, 1, {"Numerator must be a non-empty vector"}},
    };
    for (const VectorFileFailure& c : cases) {
        std::error_code ignored;
        fs::remove(path("v.txt"), ignored);
        if (c.file != nullptr) writeFile(path("v.txt"), c.file);
        const Outcome r = run(c.args, "1\n0\n");
        EXPECT_EQ(r.status, c.status) << describe(c.args) << ": " << r.err;
        for (const char* part : c.errorParts) EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
        EXPECT_EQ(r.out, "") << describe(c.args);
    }
}

// ---- --sos: the host's wiring of one block per section ----------------------------------

// A 10th-order low-pass at 100 Hz, 44.1 kHz: as sections it filters cleanly, equal bit for bit
// to the sections run one after another in separate runs; as one (b, a) pair its rounded
// coefficients put poles outside the unit circle and the output overflows.
TEST_F(Cli, CascadeEqualsItsSectionsRunOneAfterAnother)
{
    // Order 10 gives five sections.
    const std::vector<Section> sections = butterworthSections(10, 100, 44100);
    writeFile(path("sos.txt"), sosText(sections));
    writeFile(path("sos.csv"), sosText(sections, ","));
    const std::string input = noise(44100, 1);
    writeFile(path("in.csv"), input);

    struct Layout {
        const char* what;
        std::vector<std::string> args;
    };
    // 44100 rows make exactly 100 frames of 441, so the framed run has no partial frame at its
    // end.
    const Layout layouts[] = {
        {"sample-based", {}},
        {"frames of 441", {"--frame", "441"}},
    };
    for (const Layout& layout : layouts) {
        // The sample time is 1 / 44100. The single-section runs below leave it out, and the
        // outputs must still agree.
        std::vector<std::string> args{"--sos", "sos.txt", "--sample-time", "2.2675736961451248e-05", "-o", "cascade.csv",
                                      "in.csv"};
        args.insert(args.end(), layout.args.begin(), layout.args.end());
        const Outcome cascade = run(args);
        ASSERT_EQ(cascade.status, 0) << layout.what << ": " << cascade.err;
        EXPECT_EQ(cascade.err, "") << layout.what;
        const std::string out = readFile(path("cascade.csv"));
        EXPECT_TRUE(allFinite(out)) << layout.what;

        // the same sections, each its own run, each run's output the next one's input
        std::string signal = input;
        for (const Section& s : sections) {
            writeFile(path("stage.csv"), signal);
            // One section as an ordinary filter. literal and sosText both print through
            // formatDouble, so the coefficients reach the tool as the same decimal text on both
            // sides.
            std::vector<std::string> one{"--num", literal({s.b[0], s.b[1], s.b[2]}), "--den",
                                         literal({s.a[0], s.a[1], s.a[2]}), "-o", "next.csv", "stage.csv"};
            one.insert(one.end(), layout.args.begin(), layout.args.end());
            const Outcome r = run(one);
            ASSERT_EQ(r.status, 0) << r.err;
            // The signal passes between stages as CSV text, so equality with the cascade also
            // requires that writing and rereading a sample does not change it.
            signal = readFile(path("next.csv"));
        }
        // Compared inside EXPECT_TRUE so that a failure prints the message and not two texts of
        // 44100 lines.
        EXPECT_TRUE(out == signal) << layout.what << ": the cascade differs from its sections run one after another";
    }
    // a comma-separated section file is the same cascade
    const Outcome commas = run({"--sos", "sos.csv", "in.csv"});
    ASSERT_EQ(commas.status, 0) << commas.err;
    // At this point cascade.csv holds the output of the last layout, the framed one, while this
    // run is sample-based. The check therefore also relies on both layouts giving the same text.
    EXPECT_TRUE(commas.out == readFile(path("cascade.csv")));

    // one (b, a) pair, the sections' product, is not fit to run
    std::vector<double> b{1};
    std::vector<double> a{1};
    // Multiplies the sections out into one numerator and one denominator of 11 coefficients each,
    // starting from the constant 1.
    for (const Section& s : sections) {
        b = multiply(b, {s.b[0], s.b[1], s.b[2]});
        a = multiply(a, {s.a[0], s.a[1], s.a[2]});
    }
    const Outcome single = run({"--num", literal(b), "--den", literal(a), "in.csv"});
    ASSERT_EQ(single.status, 0) << single.err;
    // The run itself ends with status 0; only the nan or inf in its output shows the overflow.
    EXPECT_FALSE(allFinite(single.out));
}

// numpy's printed matrix of the sections, its rows wrapped after four values as numpy wraps them.
std::string printedSos(const std::vector<Section>& sections, bool repr)
{
    // With repr set, the text gets the array( ) wrapper and commas between values and rows;
    // without it, only brackets, spaces and line breaks.
    std::string s = repr ? "array([" : "[";
    for (std::size_t r = 0; r < sections.size(); ++r) {
        if (r > 0) s += repr ? ",\n       " : "\n ";
        s += "[";
        for (int k = 0; k < 6; ++k) {
            s += formatDouble(k < 3 ? sections[r].b[k] : sections[r].a[k - 3]);
            // A row breaks after its fourth value, at k = 3, and the rest is indented to line up.
            // Nothing follows k = 5, so the closing bracket comes straight after the last value.
            if (k == 3) s += repr ? ",\n        " : "\n  ";
            else if (k < 5) s += repr ? ", " : " ";
        }
        s += "]";
    }
    return s + (repr ? "])\n" : "]\n");
}

// One design is written in several layouts and each must give the output of the plain
// space-separated file. The input has two channels, so the cascade's handling of separate channels
// is compared too.
TEST_F(Cli, SectionFilesInEveryLayoutGiveTheSameCascade)
{
    const std::vector<Section> sections = butterworthSections(6, 1000, 8000);
    writeFile(path("in.csv"), noise(300, 2, 3));
    writeFile(path("sos.txt"), sosText(sections));
    const Outcome reference = run({"--sos", "sos.txt", "in.csv"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::pair<const char*, std::string> layouts[] = {
        {"numpy.savetxt, commas", sosText(sections, ",")},
        {"numpy.savetxt, commas and spaces, CRLF", "\xEF\xBB\xBF" + [&] {
             std::string t = sosText(sections, ", ");
             std::string crlf;
             // Turns each line feed into a carriage return and line feed; with the byte-order mark
             // in front, the file looks like one saved by a Windows program.
             for (const char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
        {"numpy's printed matrix, rows wrapped", printedSos(sections, false)},
        {"numpy's repr", "# from the console\n" + printedSos(sections, true)},
    };
    for (const auto& [what, text] : layouts) {
        writeFile(path("other.txt"), text);
        const Outcome r = run({"--sos", "other.txt", "in.csv"});
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_TRUE(r.out == reference.out) << what;
    }
}

struct SosFailure {
    const char* file;  // written as sos.txt
    std::vector<std::string> args;
    int status;
    std::vector<const char*> errorParts;
};

TEST_F(Cli, CascadeRefusalsNameTheirSection)
{
    const char* two = "1 0.5 0 1 -0.5 0\n1 1 0 1 0.25 0\n";
    const SosFailure cases[] = {
        {"1 0.5 0 1 -0.5 0\n# a comment\n1 1 0 0 0.25 0\n", {}, 1,
         {"ombreluxa-sim: --sos sos.txt section 2 (line 3): ", "First denominator coefficient must be nonzero"}},
        {"1 0.5 0 1 -0.5\n", {}, 2, {"--sos sos.txt: line 1", "5 values where a section has 6"}},
        {"1 0.5 0 1 -0.5 0 7\n", {}, 2, {"--sos sos.txt: line 1, column 18", "a section has 6 values"}},
        {"1 0.5 0 1 -0.5 x\n", {}, 2, {"--sos sos.txt: line 1, column 16", "expected a number"}},
        {"# nothing\n\n", {}, 2, {"--sos sos.txt: no sections"}},
        {"[[1 0.5 0 1\n  -0.5 0]\n [1 1 0]]", {}, 2, {"--sos sos.txt: line 3, column 8", "3 values where a section has 6"}},
        {"[[1 0.5 0 1 -0.5 0]\n [1 1 0 1 0.25 0]", {}, 2, {"--sos sos.txt: line 2, column 18", "expected ']'"}},
        {"[[1 0.5 0 1 -0.5 0]] 2", {}, 2, {"--sos sos.txt: line 1, column 22", "expected the end of the file"}},
        {two, {"--num", "1"}, 2, {"--num with --sos"}},
        {two, {"--tune", "1:NUM=[1 0 0]"}, 2, {"--tune with --sos"}},
        {two, {"--ic", "[1 2 3]"}, 2,
         {"--ic: 3 values do not divide among the 2 sections; for this filter and 1 channel, --ic takes 0 values "
          "(every state 0), 1 (every state), 2 (one per section, for all its states) or 4 (2 sections x 2 states, "
          "shared by every channel), not 3; see ombreluxa-sim --help\n"}},
        {two, {"--ic", "1i"}, 1, {"section 1 (line 1): Use real initial conditions"}},  // one value for every section
        // each section checks its own share: two states for one channel, not three
        {two, {"--ic", "[1 2 3 4 5 6]"}, 1, {"section 1 (line 1): Initial condition vector has incorrect dimensions"}},
    };
    for (const SosFailure& c : cases) {
        writeFile(path("sos.txt"), c.file);
        std::vector<std::string> args{"--sos", "sos.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args, "1\n0\n");
        EXPECT_EQ(r.status, c.status) << describe(args) << ": " << r.err;
        for (const char* part : c.errorParts) EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
        EXPECT_EQ(r.out, "") << describe(args);
    }
    // the sections run in row order: (1 + 0.5 z^-1) then 1 / (1 - 0.5 z^-1) on an impulse
    writeFile(path("sos.txt"), "1 0.5 0 1 0 0\n1 0 0 1 -0.5 0\n");
    const Outcome r = run({"--sos", "sos.txt", "--final-states", "st.csv"}, "1\n0\n0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n1\n0.5\n");
    EXPECT_EQ(readFile(path("st.csv")),
              "# ombreluxa-sim --final-states: 2 sections x 1 channel x 2 states, one line per channel; --ic @FILE "
              "resumes the run\n# --sos sos.txt section 1 (line 1)\n0,0\n"
              "# --sos sos.txt section 2 (line 2)\n0.25,0\n");
}

// ---- resumable runs: --final-states, then --ic @FILE --------------------------------------

TEST_F(Cli, RunSplitInTwoEqualsOneRun)
{
    // Three sections, written once and shared by the cascade cases.
    writeFile(path("sos.txt"), sosText(butterworthSections(6, 300, 8000)));
    struct Split {
        const char* what;
        std::vector<std::string> filter;
        int channels;
        bool complex;
        int rows;
        // Rows in the first part. In the frame cases it is a multiple of the frame size, 160 = 20
        // x 8 and 208 = 13 x 16, so both parts consist of whole frames and need no zero padding.
        int cut;
    };
    const Split cases[] = {
        {"single filter, one channel", {"--num", "[0.2 0.3 -0.1]", "--den", "[1 -0.6 0.25]"}, 1, false, 300, 137},
        {"single filter, three channels", {"--num", "[0.2 0.3 -0.1]", "--den", "[1 -0.6 0.25]"}, 3, false, 300, 151},
        {"single filter, frames", {"--num", "[0.5 0.5]", "--den", "[1 -0.9]", "--frame", "8"}, 2, false, 320, 160},
        {"single filter, complex data", {"--num", "[0.2 0.3i]", "--den", "[1 -0.6]"}, 2, true, 200, 99},
        {"cascade, one channel", {"--sos", "sos.txt"}, 1, false, 400, 201},
        {"cascade, two channels, frames", {"--sos", "sos.txt", "--frame", "16"}, 2, false, 400, 208},
    };
    for (const Split& c : cases) {
        const std::string input = noise(c.rows, c.channels, 7, c.complex);
        // Cuts at a line break, so both parts are complete CSV texts without a header and their
        // outputs can simply be joined.
        const auto [first, second] = splitLines(input, c.cut);
        writeFile(path("all.csv"), input);
        writeFile(path("first.csv"), first);
        writeFile(path("second.csv"), second);
        std::vector<std::string> whole = c.filter;
        whole.insert(whole.end(), {"--final-states", "whole-states.csv", "all.csv"});
        std::vector<std::string> part1 = c.filter;
        part1.insert(part1.end(), {"--final-states", "states.csv", "first.csv"});
        std::vector<std::string> part2 = c.filter;
        // Reads the states file exactly as the first part wrote it, comment lines included, and
        // saves its own final states under another name so they can be compared with those of the
        // whole run.
        part2.insert(part2.end(), {"--ic", "@states.csv", "--final-states", "end-states.csv", "second.csv"});
        const Outcome one = run(whole);
        const Outcome a = run(part1);
        // Must come after the first part's run, which writes the states.csv read here.
        const Outcome b = run(part2);
        ASSERT_EQ(one.status, 0) << c.what << ": " << one.err;
        ASSERT_EQ(a.status, 0) << c.what << ": " << a.err;
        ASSERT_EQ(b.status, 0) << c.what << ": " << b.err;
        EXPECT_TRUE(a.out + b.out == one.out) << c.what;
        // Equal output alone would not show a state that differs only after the last row, so the
        // saved states must match as well, as whole files.
        EXPECT_EQ(readFile(path("end-states.csv")), readFile(path("whole-states.csv"))) << c.what;
    }
}

// ---- the response the plot draws, against the design's exact formula ----------------------

// The points of the first response block of a gnuplot script: (frequency, dB).
std::vector<std::pair<double, double>> responsePoints(const std::string& script)
{
    std::vector<std::pair<double, double>> points;
    const std::size_t start = script.find("$response0 << EOD\n");
    // No such block gives an empty list, which the callers catch by checking the number of points.
    if (start == std::string::npos) return points;
    // 18 is the length of the marker with its newline; the data runs from there to the closing EOD
    // line.
    std::istringstream lines(script.substr(start + 18, script.find("EOD\n", start + 18) - start - 18));
    // Reading pairs ends at the first text that is not a number, so a malformed value would
    // shorten the list and the checks on the last frequency would notice.
    double f = 0;
    double db = 0;
    while (lines >> f >> db) points.emplace_back(f, db);
    return points;
}

TEST_F(Cli, PlottedResponseIsTheExactOne)
{
    struct Design {
        const char* what;
        int order;
        double cutoff;
        bool sections;
        std::vector<std::string> axis;
        // Whether the script should set a logarithmic frequency axis: expected by default when the
        // sample time is given, and not with --plot-axis linear.
        bool log;
    };
    const Design designs[] = {
        {"4th order at 20 Hz, one (b, a) pair", 4, 20, false, {}, true},
        {"10th order at 100 Hz, sections", 10, 100, true, {}, true},
        {"10th order at 100 Hz, sections, linear axis", 10, 100, true, {"--plot-axis", "linear"}, false},
    };
    const double rate = 44100;
    // Three samples are enough, since the curve is checked against the filter's formula and not
    // against the filtered data.
    writeFile(path("in.csv"), "1\n0\n0\n");
    for (const Design& d : designs) {
        const std::vector<Section> sections = butterworthSections(d.order, d.cutoff, rate);
        std::vector<std::string> args;
        if (d.sections) {
            writeFile(path("sos.txt"), sosText(sections));
            args = {"--sos", "sos.txt"};
        } else {
            std::vector<double> b{1};
            std::vector<double> a{1};
            for (const Section& s : sections) {
                b = multiply(b, {s.b[0], s.b[1], s.b[2]});
                a = multiply(a, {s.a[0], s.a[1], s.a[2]});
            }
            // The order-4 design is run as one pair of five coefficients each, while the order-10
            // designs stay in sections.
            args = {"--num", literal(b), "--den", literal(a)};
        }
        args.insert(args.end(), {"--sample-time", formatDouble(1 / rate), "--plot", "r.gp", "in.csv"});
        args.insert(args.end(), d.axis.begin(), d.axis.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << d.what << ": " << r.err;
        const std::string script = readFile(path("r.gp"));
        EXPECT_NE(script.find("set xlabel 'frequency (Hz)'"), std::string::npos) << d.what;
        EXPECT_NE(script.find("set xlabel 'time (s)'"), std::string::npos) << d.what;
        // Compares presence with expectation, so a log axis that appears where a linear one was
        // asked for fails as well.
        EXPECT_EQ(script.find("set logscale x") != std::string::npos, d.log) << d.what;
        const auto points = responsePoints(script);
        ASSERT_GT(points.size(), 500u) << d.what;
        // The curve must reach half the rate, 22050 Hz here.
        EXPECT_NEAR(points.back().first, rate / 2, 1e-6) << d.what;
        std::size_t checked = 0;
        for (const auto& [f, db] : points) {
            if (f > 21000) continue;  // the zeros at half the rate: -inf in the formula
            EXPECT_NEAR(db, butterworthDb(d.order, d.cutoff, rate, f), 0.01) << d.what << " at " << f << " Hz";
            ++checked;
        }
        // Makes sure the skip above 21000 Hz has not left the loop with next to nothing to
        // compare.
        EXPECT_GT(checked, 400u);
    }
    // the depths the issue's 4th-order low-pass at 20 Hz has: -136 dB at 1 kHz, -294 at 20 kHz
    EXPECT_NEAR(butterworthDb(4, 20, rate, 1000), -136.0, 0.5);
    // The tangent ratio at 20 kHz is about 4772, and for order 4 the level is close to -80
    // log10(4772), about -294.3 dB.
    EXPECT_NEAR(butterworthDb(4, 20, rate, 20000), -294.0, 0.5);
}

// Without --sample-time the tool has no rate to scale by, so frequency runs from 0 to 0.5 cycles
// per sample on a linear axis.
TEST_F(Cli, PlotAxesWithoutAKnownRateAreInCyclesPerSample)
{
    const Outcome r = run({"--num", "[1 1]", "--den", "1", "--plot", "r.gp"}, "1\n0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = readFile(path("r.gp"));
    EXPECT_NE(script.find("set xlabel 'frequency (cycles per sample)'"), std::string::npos);
    EXPECT_NE(script.find("set xlabel 'time (samples)'"), std::string::npos);
    EXPECT_EQ(script.find("set logscale x"), std::string::npos);
    const auto points = responsePoints(script);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().first, 0.0);
    // At frequency 0 the gain of [1 1] is the sum of its coefficients, 2, or about 6.02 dB.
    EXPECT_NEAR(points.front().second, 20 * std::log10(2.0), 1e-9);
    EXPECT_EQ(points.back().first, 0.5);

    // every channel past the eighth is named as left out
    std::string wide;
    // One row of 11 channels, holding the values 0 to 10.
    for (int c = 0; c < 11; ++c) wide += (c > 0 ? "," : "") + std::to_string(c);
    const Outcome many = run({"--num", "1", "--den", "1", "--plot", "m.gp"}, wide + "\n");
    ASSERT_EQ(many.status, 0) << many.err;
    // Channels count from 0: 0 to 7 are drawn, which leaves 8, 9 and 10.
    EXPECT_NE(readFile(path("m.gp")).find("channels 8 to 10 are filtered but not drawn (3 channels left out of 11)"),
              std::string::npos);
}

}  // namespace

namespace {

// ---- CSV: header, byte-order mark, delimiters -----------------------------------------------

struct CsvCase {
    const char* what;
    std::vector<std::string> args;  // besides the filter
    const char* input;
    const char* output;
    int64_t headerLine;  // the line of the header the note names; 0: none, and no note
};

TEST_F(Cli, CsvHeadersMarksAndDelimitersReadAndWriteBack)
{
    const std::vector<std::string> filter{"--num", "[1 0.5]", "--den", "1"};
    const CsvCase cases[] = {
        {"a header, written back", {}, "left,right\n1,2\n0,0\n", "left,right\n1,2\n0.5,1\n", 1},
        {"a header after comments, names quoted", {}, "# from pandas\n\"time a\", \"b\"\n1,2\n", "\"time a\", \"b\"\n1,2\n", 2},
        {"a byte-order mark", {}, "\xEF\xBB\xBF" "1,2\n0,0\n", "1,2\n0.5,1\n", 0},
        {"a byte-order mark and a header", {}, "\xEF\xBB\xBF" "x\n1\n", "x\n1\n", 1},
        {"semicolons", {"--delimiter", ";"}, "a;b\n1;2\n0;0\n", "a;b\n1;2\n0.5;1\n", 1},
        {"tabs", {"--delimiter", "tab"}, "1\t2\n0\t 0\n", "1\t2\n0.5\t1\n", 0},
        {"spaces: runs of blanks, as numpy.savetxt writes", {"--delimiter", "space"},
         "# a b\n  1.000000000000000000e+00 2.000000000000000000e+00\n0\t  0\n", "1 2\n0.5 1\n", 0},
        {"complex values between semicolons", {"--delimiter", ";"}, "1+1i;2\n", "1+1i;2+0i\n", 0},
        {"I and Q name the parts of a complex signal", {}, "I,Q\n1+1i,2\n", "I,Q\n1+1i,2+0i\n", 1},
        {"names with a gap", {}, "a,,c\n1,2,3\n", "a,,c\n1,2,3\n", 1},
        {"names that start as an audio container's tag does", {}, "FORMAT,RIFF\n1,2\n", "FORMAT,RIFF\n1,2\n", 1},
    };
    for (const CsvCase& c : cases) {
        std::vector<std::string> args = filter;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args, c.input);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.output) << c.what;
        // taking a header is said, naming its line and its text
        std::string note;
        if (c.headerLine > 0) {
            const std::string text(c.output, std::string_view(c.output).find('\n'));
            note = "ombreluxa-sim: note: standard input:" + std::to_string(c.headerLine) +
                   ": taken as a header, since none of its cells is a number: " + text + "\n";
        }
        EXPECT_EQ(r.err, note) << c.what;
    }
    // an audio output has no place for the header, and a note says so
    if (OMBRELUXA_SIM_AUDIO) {
        const Outcome audio = run({"--num", "1", "--den", "1", "--sample-time", "0.000125", "-o", "h.wav"},
                                  "left,right\n0.5,0.25\n");
        EXPECT_EQ(audio.status, 0) << audio.err;
        EXPECT_NE(audio.err.find("ombreluxa-sim: note: -o h.wav: the input's header (left,right) is not written"),
                  std::string::npos)
            << audio.err;
    }
    // the header's names label the plot's curves
    const Outcome plot = run({"--num", "1", "--den", "1", "--plot", "p.gp"}, "left,right\n1,2\n");
    ASSERT_EQ(plot.status, 0) << plot.err;
    const std::string script = readFile(path("p.gp"));
    EXPECT_NE(script.find("'channel 1: right'"), std::string::npos);
    EXPECT_NE(script.find("'left output'"), std::string::npos);
}

TEST_F(Cli, CsvRefusalsNameFileLineAndCell)
{
    writeFile(path("in.csv"), "\xEF\xBB\xBF" "a,b\n1,2\n3,x\n");
    writeFile(path("in.dat"), std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24));
    struct CsvFailure {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::vector<const char*> errorParts;
    };
    const CsvFailure cases[] = {
        {{"in.csv"}, "", 3, {"in.csv:3: cell 2, \"x\", is not a number"}},
        {{}, "a,b\n1,2,3\n", 3, {"standard input:2: 3 values where the header on line 1 names 2 columns"}},
        {{}, "1,,2\n", 3, {"standard input:1: cell 2 is empty, where a number belongs\n"}},  // a gap, not a header
        {{}, "a\nb\n", 3, {"standard input:2: cell 1, \"b\", is not a number\n"}},  // one header at most
        {{"--delimiter", ";"}, "1;2\n1,5;2\n", 3, {"standard input:2: cell 1, \"1,5\", is not a number\n"}},  // a decimal comma is no number
        // a first line is a header only when no cell is a number: a typo is no header
        {{}, "0.1O\n0.2\n", 3,
         {"standard input:1: cell 1, \"0.1O\", is not a number (a first line is a header only when none of its cells "
          "is or begins as a number)\n"}},
        {{}, "0.1,0.2O\n0.2,0.3\n", 3, {"standard input:1: cell 2, \"0.2O\", is not a number (a first line"}},
        {{}, "time,1\n0,2\n", 3, {"standard input:1: cell 1, \"time\", is not a number (a first line"}},
        {{}, "# x\n1st,2nd\n1,2\n", 3, {"standard input:2: cell 1, \"1st\", is not a number (a first line"}},
        // another delimiter would split the line: the message says which
        {{}, "1 2 3\n4 5 6\n", 3,
         {"standard input:1: cell 1, \"1 2 3\", is not a number; try --delimiter space (the line splits into 3 "
          "numbers)\n"}},
        {{}, "a b\n1 2\n", 3, {"standard input:2: cell 1, \"1 2\", is not a number; try --delimiter space"}},
        {{}, "1;2\n", 3, {"try --delimiter ';' (the line splits into 2 numbers)"}},
        {{}, "1\t2\n", 3, {"cell 1, \"1\\t2\", is not a number; try --delimiter tab (the line splits into 2 numbers)"}},
        {{"--delimiter", "space"}, "1,2\n", 3, {"cell 1, \"1,2\", is not a number; try --delimiter ',' (the line"}},
        {{"--delimiter", ";"}, "1;2\n3,4,5\n", 3, {"standard input:2: cell 1, \"3,4,5\", is not a number; try --delimiter ','"}},
        {{"in.dat"}, "", 3, {"in.dat: not CSV: it starts as a WAV file does; an audio file needs its extension, .wav\n"}},
        // audio on standard input, read as CSV without --type
        {{}, std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\n\x80\x3e\0\0", 28), 3,
         {"ombreluxa-sim: standard input: not CSV: it starts as a WAV file does; read it as audio with --type wav\n"}},
        {{}, std::string("FORM\0\0\0\x2e" "AIFFCOMM\0\0\0\x12", 20), 3,
         {"ombreluxa-sim: standard input: not CSV: it starts as an AIFF file does; read it as audio with --type aiff\n"}},
        {{"--delimiter", "|"}, "1\n", 2, {"--delimiter \"|\": expected ',', ';', tab or space"}},
    };
    for (const CsvFailure& c : cases) {
        std::vector<std::string> args{"--num", "1", "--den", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args, c.input);
        EXPECT_EQ(r.status, c.status) << describe(args) << ": " << r.err;
        for (const char* part : c.errorParts) EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
        EXPECT_EQ(r.out, "") << describe(args);
    }
}

}  // namespace
