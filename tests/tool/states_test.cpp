// Initial and final states through the command line: a run cut in two and resumed with
// --final-states and --ic @FILE, states files checked against the run they are given to,
// two-dimensional initial-condition files, and --ic steady.
#include "tests/tool/cli_fixture.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <complex>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>

namespace {

using namespace ombreluxa_cli_test;
using Complex = std::complex<double>;

// A double in the fewest digits that read back to it (17 always do).
std::string exact(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string exact(Complex v, bool complex)
{
    if (!complex) return exact(v.real());
    const std::string im = exact(v.imag());
    return exact(v.real()) + (im[0] == '-' ? "" : "+") + im + "i";
}

// ---- a run cut in two gives the bits of one run ---------------------------------------------

// One random job: a stable filter (single, or 1 to 4 sections), a signal, the frame of the
// run over the whole signal and of each half, and where the cut falls.
struct ResumeCase {
    bool sos = false;
    std::vector<std::string> filterArgs;  // --num/--den or --sos, the files written in the test's folder
    int channels = 1;
    bool complexData = false;
    std::size_t rows = 0;
    std::size_t cut = 0;                         // rows of the first half
    std::optional<std::size_t> frame, first, second;  // absent: sample-based
    std::string what;
};

class Draw {
public:
    explicit Draw(uint64_t seed) : rng_(seed) {}

    std::size_t between(std::size_t lo, std::size_t hi)
    {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
    }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    Complex value(bool complex, double scale)
    {
        return {uniform(-scale, scale), complex ? uniform(-scale, scale) : 0.0};
    }
    // 1, then `order` coefficients whose magnitudes add up to less than 1: every root of the
    // polynomial lies inside the unit circle, so the filter is stable.
    std::vector<Complex> stableDen(std::size_t order, bool complex)
    {
        std::vector<Complex> a{1.0};
        const double budget = 0.95 / static_cast<double>(order > 0 ? order : 1) / (complex ? 1.5 : 1.0);
        for (std::size_t k = 0; k < order; ++k) a.push_back(value(complex, budget));
        return a;
    }

private:
    std::mt19937_64 rng_;
};

std::string literal(const std::vector<Complex>& v, bool complex)
{
    std::string s = "[";
    for (std::size_t k = 0; k < v.size(); ++k) s += (k > 0 ? " " : "") + exact(v[k], complex);
    return s + "]";
}

// The frame of a run over `rows` rows: sample-based or framed, never longer than the rows.
std::optional<std::size_t> frameFor(Draw& d, std::size_t rows, std::optional<std::size_t> wanted)
{
    if (wanted && *wanted <= rows) return wanted;
    if (d.chance(0.3)) return std::nullopt;
    return d.between(1, rows < 300 ? rows : 300);
}

std::vector<std::string> withFrame(std::vector<std::string> args, std::optional<std::size_t> frame)
{
    if (frame) args.insert(args.end(), {"--frame", std::to_string(*frame)});
    return args;
}

std::string frameName(std::optional<std::size_t> f) { return f ? "frame " + std::to_string(*f) : "sample-based"; }

TEST_F(Cli, RunCutAnywhereAndResumedGivesTheBitsOfOneRun)
{
    Draw d(20270102);
    constexpr int cases = 96;
    for (int n = 0; n < cases; ++n) {
        ResumeCase c;
        c.sos = d.chance(0.35);
        const bool complexCoefficients = d.chance(0.3);
        c.complexData = d.chance(0.3);
        c.channels = static_cast<int>(d.between(1, 8));
        std::string filter;
        if (c.sos) {
            const std::size_t sections = d.between(1, 4);
            std::string text;
            for (std::size_t k = 0; k < sections; ++k) {
                std::vector<Complex> row;
                for (int j = 0; j < 3; ++j) row.push_back(d.value(complexCoefficients, 1.0));
                for (const Complex& a : d.stableDen(2, complexCoefficients)) row.push_back(a);
                for (std::size_t j = 0; j < row.size(); ++j)
                    text += (j > 0 ? " " : "") + exact(row[j], complexCoefficients);
                text += "\n";
            }
            writeFile(path("sos.txt"), text);
            c.filterArgs = {"--sos", "sos.txt"};
            filter = std::to_string(sections) + " sections";
        } else {
            std::vector<Complex> b(d.between(1, 65));
            for (Complex& v : b) v = d.value(complexCoefficients, 1.0);
            const std::vector<Complex> a = d.stableDen(d.between(0, 64), complexCoefficients);
            writeFile(path("num.txt"), literal(b, complexCoefficients));
            writeFile(path("den.txt"), literal(a, complexCoefficients));
            c.filterArgs = {"--num", "@num.txt", "--den", "@den.txt"};
            filter = "NUM of " + std::to_string(b.size()) + ", DEN of " + std::to_string(a.size());
        }
        // the frame of the run over the whole signal, and the cut: at a frame's end, inside a
        // frame, or before the first frame ends
        const std::size_t f = d.chance(0.2) ? 1 : d.between(1, 300);
        if (d.chance(0.2)) c.frame = std::nullopt;
        else c.frame = f;
        const int kind = static_cast<int>(d.between(0, 2));
        const char* kindName[] = {"at a frame's end", "inside a frame", "before the first frame ends"};
        if (kind == 0 || f == 1) c.cut = f * d.between(1, 2);
        else if (kind == 1) c.cut = f * d.between(1, 2) + d.between(1, f - 1);
        else c.cut = d.between(1, f - 1);
        c.rows = c.cut + d.between(1, f + 20);
        if (c.rows < f) c.rows = f;
        c.first = frameFor(d, c.cut, c.frame);
        c.second = frameFor(d, c.rows - c.cut, c.frame);

        std::string whole;
        std::string firstPart;
        for (std::size_t r = 0; r < c.rows; ++r) {
            std::string line;
            for (int ch = 0; ch < c.channels; ++ch)
                line += (ch > 0 ? "," : "") + exact(d.value(c.complexData, 1.0), c.complexData);
            line += "\n";
            whole += line;
            if (r + 1 == c.cut) firstPart = whole;
        }
        writeFile(path("all.csv"), whole);
        writeFile(path("first.csv"), firstPart);
        writeFile(path("second.csv"), whole.substr(firstPart.size()));
        c.what = "case " + std::to_string(n) + ": " + filter + (complexCoefficients ? " (complex)" : "") + ", " +
                 std::to_string(c.channels) + " channels" + (c.complexData ? " of complex data" : "") + ", " +
                 std::to_string(c.rows) + " rows cut after " + std::to_string(c.cut) + " (" + kindName[kind] +
                 ", frames of " + std::to_string(f) + "); " + frameName(c.frame) + ", then " + frameName(c.first) + " and " +
                 frameName(c.second);

        std::vector<std::string> one = withFrame(c.filterArgs, c.frame);
        one.insert(one.end(), {"--final-states", "all-states.csv", "all.csv"});
        std::vector<std::string> a = withFrame(c.filterArgs, c.first);
        a.insert(a.end(), {"--final-states", "states.csv", "first.csv"});
        std::vector<std::string> b = withFrame(c.filterArgs, c.second);
        b.insert(b.end(), {"--ic", "@states.csv", "--final-states", "second-states.csv", "second.csv"});
        const Outcome all = run(one);
        const Outcome head = run(a);
        const Outcome tail = run(b);
        ASSERT_EQ(all.status, 0) << c.what << ": " << all.err;
        ASSERT_EQ(head.status, 0) << c.what << ": " << head.err;
        ASSERT_EQ(tail.status, 0) << c.what << ": " << tail.err;
        // every value in its shortest exact form: the same text is the same bits
        EXPECT_EQ(head.out + tail.out, all.out) << c.what;
        EXPECT_EQ(readFile(path("second-states.csv")), readFile(path("all-states.csv"))) << c.what;
    }
}


// ---- states files checked against the run they are given to --------------------------------

// The file --final-states writes for a run, made by that run.
struct StatesFileCase {
    const char* what;
    std::vector<std::string> writer;  // the run that writes st.csv (its input: in1.csv, one channel)
    std::vector<std::string> reader;  // the run that reads it back
    const char* input;                // the reader's standard input
    int status;
    const char* err;  // the reader's standard error, exactly
};

TEST_F(Cli, StatesFilesOfAnotherShapeAreRefused)
{
    writeFile(path("sos2.txt"), "1 0.5 0 1 0 0\n1 0 0 1 -0.5 0\n");
    writeFile(path("sos3.txt"), "1 0.5 0 1 0 0\n1 0 0 1 -0.5 0\n1 0 0 1 0.25 0\n");
    writeFile(path("in1.csv"), "1\n0\n1\n");
    writeFile(path("in2.csv"), "1,2\n0,0\n");
    const std::string h = "; see ombreluxa-sim --help\n";
    const std::vector<std::string> single2 = {"--num", "[1 0.5 0.25]", "--den", "1"};
    const StatesFileCase cases[] = {
        {"a cascade's states to a single filter", {"--sos", "sos2.txt"}, {"--num", "[1 0.5 0.25 0.125 0.5]", "--den", "1"},
         "1\n", 2,
         "ombreluxa-sim: --ic @st.csv: the states of a cascade of 2 sections, 1 channel, 2 states per channel (its "
         "first line), where this run needs those of a single filter, 1 channel, 4 states per channel; give the file "
         "--final-states wrote for this filter and these channels"},
        // the same number of values, which the block alone would take
        {"a cascade's 4 states to a single filter of 2 channels", {"--sos", "sos2.txt"}, single2, "1,2\n", 2,
         "ombreluxa-sim: --ic @st.csv: the states of a cascade of 2 sections, 1 channel, 2 states per channel (its "
         "first line), where this run needs those of a single filter, 2 channels, 2 states per channel; give the file "
         "--final-states wrote for this filter and these channels"},
        {"a single filter's states to a cascade", single2, {"--sos", "sos2.txt"}, "1\n", 2,
         "ombreluxa-sim: --ic @st.csv: the states of a single filter, 1 channel, 2 states per channel (its first "
         "line), where this run needs those of a cascade of 2 sections, 1 channel, 2 states per channel; give the "
         "file --final-states wrote for this filter and these channels"},
        {"two sections' states to three", {"--sos", "sos2.txt"}, {"--sos", "sos3.txt"}, "1\n", 2,
         "ombreluxa-sim: --ic @st.csv: the states of a cascade of 2 sections, 1 channel, 2 states per channel (its "
         "first line), where this run needs those of a cascade of 3 sections, 1 channel, 2 states per channel; give "
         "the file --final-states wrote for this filter and these channels"},
        {"one channel's states to two channels", single2, single2, "1,2\n", 2,
         "ombreluxa-sim: --ic @st.csv: the states of a single filter, 1 channel, 2 states per channel (its first "
         "line), where this run needs those of a single filter, 2 channels, 2 states per channel; give the file "
         "--final-states wrote for this filter and these channels"},
        {"states of another order", single2, {"--num", "[1 0.5]", "--den", "[1 0 0 0.5]"}, "1\n", 2,
         "ombreluxa-sim: --ic @st.csv: the states of a single filter, 1 channel, 2 states per channel (its first "
         "line), where this run needs those of a single filter, 1 channel, 3 states per channel; give the file "
         "--final-states wrote for this filter and these channels"},
        // the same shape resumes: after 1, 0, 1 the states are 0.5 (0.5 x 1 + 0.25 x 0) and 0.25
        {"the same shape", single2, single2, "0\n0\n", 0, ""},
    };
    for (const StatesFileCase& c : cases) {
        std::vector<std::string> w = c.writer;
        w.insert(w.end(), {"--final-states", "st.csv", "in1.csv"});
        const Outcome wrote = run(w);
        ASSERT_EQ(wrote.status, 0) << c.what << ": " << wrote.err;
        std::vector<std::string> r = c.reader;
        r.insert(r.end(), {"--ic", "@st.csv"});
        const Outcome read = run(r, c.input);
        EXPECT_EQ(read.status, c.status) << c.what << ": " << read.err;
        EXPECT_EQ(read.err, c.status == 0 ? std::string() : c.err + h) << c.what;
        EXPECT_EQ(read.out, c.status == 0 ? "0.5\n0.25\n" : "") << c.what;
    }
}

// A states file holds as many values as its first line says: one cut short would pass for
// another length the block takes (one channel's states shared by every channel).
TEST_F(Cli, StatesFilesCutShortOrAddedToAreRefused)
{
    const std::string first = "# ombreluxa-sim --final-states: 2 channels x 2 states, one line per channel; --ic @FILE "
                              "resumes the run\n";
    struct Case {
        const char* what;
        std::string file;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"one channel's line of two", first + "1,2\n", 2,
         "ombreluxa-sim: --ic @st.csv: 2 values, where its first line says it holds the states of a single filter, 2 "
         "channels, 2 states per channel (4 values); give the whole file --final-states wrote; see ombreluxa-sim "
         "--help\n"},
        {"a line added", first + "1,2\n3,4\n5,6\n", 2,
         "ombreluxa-sim: --ic @st.csv: 6 values, where its first line says it holds the states of a single filter, 2 "
         "channels, 2 states per channel (4 values); give the whole file --final-states wrote; see ombreluxa-sim "
         "--help\n"},
        {"whole", first + "1,2\n3,4\n", 0, ""},
    };
    for (const Case& c : cases) {
        writeFile(path("st.csv"), c.file);
        const Outcome r = run({"--num", "[1 0 0]", "--den", "1", "--ic", "@st.csv"}, "0,0\n0,0\n");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, c.status == 0 ? "1,3\n2,4\n" : "") << c.what;
    }
}

// Files without the states file's first line keep their meaning: their values, in order.
TEST_F(Cli, InitialConditionFilesWithoutAStatesLineAreTheirValues)
{
    struct Case {
        const char* what;
        const char* file;
    };
    const Case cases[] = {
        {"numpy.savetxt of a vector", "1.000000000000000000e+00\n2.000000000000000000e+00\n3.000000000000000000e+00\n"
                                      "4.000000000000000000e+00\n"},
        {"numpy.savetxt with a header", "# zi\n1 2\n3 4\n"},
        {"a states line edited into another comment", "# ombreluxa-sim: two channels\n1,2\n3,4\n"},
        {"numpy's printed 2-D array", "[[1. 2.]\n [3. 4.]]\n"},
        {"numpy's repr of a 2-D array", "array([[1., 2.],\n       [3., 4.]])\n"},
        {"one line", "[1 2 3 4]"},
    };
    // one row per channel: channel 0 starts from 1, 2 and channel 1 from 3, 4
    for (const Case& c : cases) {
        writeFile(path("ic.txt"), c.file);
        const Outcome r = run({"--num", "[1 0 0]", "--den", "1", "--ic", "@ic.txt"}, "0,0\n0,0\n0,0\n");
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "1,3\n2,4\n0,0\n") << c.what;
    }
    // a literal matrix is the block's IC, read column after column as Octave's filter takes zi:
    // one column per channel
    const Outcome matrix = run({"--num", "[1 0 0]", "--den", "1", "--ic", "[1 3; 2 4]"}, "0,0\n0,0\n0,0\n");
    EXPECT_EQ(matrix.status, 0) << matrix.err;
    EXPECT_EQ(matrix.out, "1,3\n2,4\n0,0\n");
}

// sosfilt_zi's shape, one row per section (of one channel), and a row per section's channel
// as the states file has them.
TEST_F(Cli, TwoDimensionalInitialConditionsReadAsTheStatesFileRows)
{
    writeFile(path("sos.txt"), "1 0 0 1 0 0\n1 0 0 1 0 0\n");
    writeFile(path("zi.txt"), "[[ 1. 2.]\n [10. 20.]]\n");
    // section 1 passes its states on (1, then 2, added to 0 input), section 2 adds its own
    const Outcome one = run({"--sos", "sos.txt", "--ic", "@zi.txt", "--final-states", "st.csv"}, "0\n0\n0\n");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "11\n22\n0\n");
    // the same values as a states file of that cascade give the same run
    writeFile(path("st2.csv"), "# ombreluxa-sim --final-states: 2 sections x 1 channel x 2 states, one line per "
                               "channel; --ic @FILE resumes the run\n# section 1\n1,2\n# section 2\n10,20\n");
    const Outcome two = run({"--sos", "sos.txt", "--ic", "@st2.csv"}, "0\n0\n0\n");
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out, one.out);
    // --num, --den and --tune still take vectors only (several rows of several values refused)
    const Outcome num = run({"--num", "@zi.txt", "--den", "1"}, "0\n");
    EXPECT_EQ(num.status, 2);
}

// Wherever the block refuses an IC's length, the lengths it takes follow its message.
TEST_F(Cli, RefusedInitialConditionLengthsSayWhatFits)
{
    writeFile(path("sos.txt"), "1 0.5 0 1 0 0\n1 0 0 1 -0.5 0\n");
    struct Case {
        std::vector<std::string> args;
        const char* input;
        const char* err;
    };
    const Case cases[] = {
        {{"--num", "[1 0.5 0.25]", "--den", "1", "--ic", "[1 2 3]"}, "1,2\n",
         "ombreluxa-sim: --ic: Initial condition vector has incorrect dimensions; for this filter and 2 channels, --ic "
         "takes 0 values (every state 0), 1 (every state), 2 (2 states, shared by every channel) or 4 (2 channels x 2 "
         "states), not 3\n"},
        {{"--sos", "sos.txt", "--ic", "[1 2 3 4 5 6]"}, "1,2\n",
         "ombreluxa-sim: --sos sos.txt section 1 (line 1): Initial condition vector has incorrect dimensions; for this "
         "filter and 2 channels, --ic takes 0 values (every state 0), 1 (every state), 2 (one per section, for all its "
         "states), 4 (2 sections x 2 states, shared by every channel) or 8 (2 sections x 2 channels x 2 states), not "
         "6\n"},
        // no states: only nothing, or one value for all of none
        {{"--num", "2", "--den", "1", "--ic", "[1 2]"}, "1\n",
         "ombreluxa-sim: --ic: Initial condition vector has incorrect dimensions; for this filter and 1 channel, --ic "
         "takes 0 values (every state 0) or 1 (every state), not 2\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << describe(c.args);
        EXPECT_EQ(r.err, c.err) << describe(c.args);
    }
}


// ---- --ic steady ------------------------------------------------------------------------------

// The values of a states file's lines, in order (complex ones as re+imi or re-imi).
std::vector<Complex> statesValues(const std::string& file)
{
    std::vector<Complex> values;
    std::istringstream lines(file);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            char* end = nullptr;
            const double re = std::strtod(cell.c_str(), &end);
            const double im = *end == '\0' ? 0.0 : std::strtod(end, nullptr);
            values.emplace_back(re, im);
        }
    }
    return values;
}

// One ulp of the larger of |v|'s parts.
double ulpOf(double v) { return std::nextafter(std::fabs(v), INFINITY) - std::fabs(v); }

struct SteadyCase {
    const char* what;
    std::vector<std::string> args;  // the filter: --num/--den, or --sos sos.txt with `sos` below
    const char* sos;
    const char* row;                 // the first row of the signal
    std::vector<Complex> expected;   // every channel's states, section after section
    int ulps = 4;                    // of the largest state: how far each state may be from scipy's
};

// The expected states are scipy's (1.10.1), computed once and written here with repr (the
// shortest text that reads back to the same double):
//   lfilter_zi(b, a) * x0 for each channel's first sample x0, with a0 replaced by 1 where the
//   block takes it as 1 (lfilter_zi(b, a) itself under --normalize, which divides by a0 as
//   lfilter does), and sosfilt_zi(sos) * x0 for the sections, each channel in turn.
// butter(6, 0.2) and butter(4, 0.1, output='sos') are scipy.signal.butter's designs.
// The states are seen after one step of that first row, which at the steady state leaves them
// where they were up to the rounding of the step.
TEST_F(Cli, SteadyInitialStatesMatchLfilterZiAndSosfiltZi)
{
    const SteadyCase cases[] = {
        {"real, order 2, two channels", {"--num", "[0.2 0.3 0.1]", "--den", "[1 -0.5 0.2]"}, "", "2,-0.75",
         {1.3142857142857143, -0.1428571428571429, -0.4928571428571429, 0.05357142857142859}},
        {"real, order 6 (butter(6, 0.2))",
         {"--num",
          "[0.0003405376527201276 0.0020432259163207654 0.005108064790801914 0.006810753054402552 "
          "0.005108064790801914 0.0020432259163207654 0.0003405376527201276]",
          "--den",
          "[1.0 -3.5794347983311923 5.658667165933625 -4.96541522877857 2.529494905841447 -0.7052741145099006 "
          "0.08375647961867896]"},
         "", "0.5",
         {0.4998297311736235, -1.2909092809500742, 1.5358702696212445, -0.95024272129516, 0.3119506992301211,
          -0.04170797098297804},
         // I - C^T has condition number 4.4e3 here: two LU solutions whose operations run in
         // another order differ by up to about 80 ulps (scipy's is 6e-15 below the exact solution
         // for the rounded coefficients, this one 8e-15 above), the ill-conditioning that
         // second-order sections avoid
         128},
        {"a0 = 2, taken as 1", {"--num", "[1 0.5]", "--den", "[2 -0.5]"}, "", "4", {8.0}},
        {"a0 = 2 under --normalize", {"--num", "[1 0.5]", "--den", "[2 -0.5]", "--normalize"}, "", "4", {2.0}},
        {"NUM longer than DEN", {"--num", "[1 2 3 4]", "--den", "[1 0.5]"}, "", "1", {5.666666666666667, 7.0, 4.0}},
        {"complex coefficients", {"--num", "[1 0.5i 0.25]", "--den", "[1 -0.5+0.25i 0.1i]"}, "", "3+1i",
         {{3.946308724832215, -0.3624161073825498}, {0.8137583892617448, -0.4446308724832215}}},
        {"complex data, real coefficients", {"--num", "[0.5 0.5]", "--den", "[1 -0.3]"}, "", "1-2i,0.25i",
         {{0.9285714285714287, -1.8571428571428574}, {0.0, 0.23214285714285718}}},
        {"sections (butter(4, 0.1, output='sos')), two channels", {"--sos", "sos.txt"},
         "0.00041659920440659937 0.0008331984088131987 0.00041659920440659937 1.0 -1.4796742169311934 "
         "0.5558215432824889\n1.0 2.0 1.0 1.0 -1.7009643319435257 0.7884997398152979\n",
         "1.5,-3",
         {0.03220087914530463, -0.01762037575407153, -0.06440175829060926, 0.03524075150814306, 1.4671742220480835,
          -1.1499238317710307, -2.934348444096167, 2.2998476635420615}},
        {"complex sections", {"--sos", "sos.txt"}, "1 0.5i 0 1 -0.3+0.2i 0\n0.5 0.5 0.1 1 -0.2 0.05\n", "2",
         {{1.0188679245283019, 0.5660377358490565}, {0.0, 0.0}, {2.3973362930077693, 0.4495005549389567},
          {0.10654827968923423, 0.019977802441731418}}},
    };
    for (const SteadyCase& c : cases) {
        if (*c.sos != '\0') writeFile(path("sos.txt"), c.sos);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--ic", "steady", "--final-states", "st.csv"});
        const Outcome r = run(args, std::string(c.row) + "\n");
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        const std::vector<Complex> got = statesValues(readFile(path("st.csv")));
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        double scale = 0.0;  // the largest state: the rounding of a state is relative to it
        for (const Complex& e : c.expected) scale = std::max({scale, std::fabs(e.real()), std::fabs(e.imag())});
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_LE(std::fabs(got[k].real() - c.expected[k].real()), c.ulps * ulpOf(scale)) << c.what << ", state " << k;
            EXPECT_LE(std::fabs(got[k].imag() - c.expected[k].imag()), c.ulps * ulpOf(scale)) << c.what << ", state " << k;
        }
    }
}

// A signal that starts away from 0 goes on at its level: no start-up transient.
TEST_F(Cli, SteadyStartMakesNoTransient)
{
    // DC gain (1 + 1) / (1 - 0.5) = 4; states 3 x 2 = 6 for x0 = 2
    const Outcome r = run({"--num", "[1 1]", "--den", "[1 -0.5]", "--ic", "steady"}, "2\n2\n2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "8\n8\n8\n");
    // the same from an explicit IC of those states
    const Outcome same = run({"--num", "[1 1]", "--den", "[1 -0.5]", "--ic", "6"}, "2\n2\n2\n");
    EXPECT_EQ(same.out, r.out);
    // each channel from its own first sample; a signal without rows starts from nothing
    const Outcome two = run({"--num", "[1 1]", "--den", "[1 -0.5]", "--ic", "steady"}, "2,-1\n2,-1\n");
    EXPECT_EQ(two.out, "8,-4\n8,-4\n");
    const Outcome none = run({"--num", "[1 1]", "--den", "[1 -0.5]", "--ic", "steady", "--final-states", "st.csv"},
                             "# nothing\n");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(statesValues(readFile(path("st.csv"))), std::vector<Complex>{Complex(0.0)});
}

// A DEN whose coefficients sum to 0 has a pole at z = 1 and no steady state.
TEST_F(Cli, SteadyIsRefusedForAPoleAtOne)
{
    writeFile(path("sos.txt"), "1 0 0 1 0 0\n1 0 0 1 -1.5 0.5\n");
    const std::string h = "; see ombreluxa-sim --help\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--num", "[1 1]", "--den", "[1 -1]"},
         "ombreluxa-sim: --ic steady: --den: the denominator's coefficients (a0 as 1) sum to 0, a pole at z = 1: the "
         "filter has no steady state; give the initial conditions another way" + h},
        // a0 as the block takes it: [2 -1] is 1 - z^-1
        {{"--num", "1", "--den", "[2 -1]"},
         "ombreluxa-sim: --ic steady: --den: the denominator's coefficients (a0 as 1) sum to 0, a pole at z = 1: the "
         "filter has no steady state; give the initial conditions another way" + h},
        {{"--num", "1", "--den", "[1 -0.5-0.5i -0.5+0.5i]"},
         "ombreluxa-sim: --ic steady: --den: the denominator's coefficients (a0 as 1) sum to 0, a pole at z = 1: the "
         "filter has no steady state; give the initial conditions another way" + h},
        {{"--sos", "sos.txt"},
         "ombreluxa-sim: --ic steady: --sos sos.txt section 2 (line 2): the denominator's coefficients (a0 as 1) sum "
         "to 0, a pole at z = 1: the filter has no steady state; give the initial conditions another way" + h},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--ic", "steady", "-o", "out.csv"});
        const Outcome r = run(args, "1\n");
        EXPECT_EQ(r.status, 2) << describe(c.args);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << describe(c.args) << ": " << r.err;
        EXPECT_FALSE(fs::exists(path("out.csv"))) << describe(c.args);
    }
    // a DEN the block refuses gets the block's message, not this one
    const Outcome zero = run({"--num", "1", "--den", "[0 -1]", "--ic", "steady"}, "1\n");
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.err, "ombreluxa-sim: --den: First denominator coefficient must be nonzero\n");
}

}  // namespace
