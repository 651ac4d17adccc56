// Initial and final states through the command line: a run cut in two and resumed with
// --final-states and --ic @FILE, states files checked against the run they are given to,
// two-dimensional initial-condition files, and --ic steady.
#include "tests/tool/cli_fixture.h"

#include <cinttypes>
#include <complex>
#include <cstdio>
#include <optional>
#include <random>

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

}  // namespace
