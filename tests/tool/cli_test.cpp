// ombreluxa-sim end to end: the built executable run on small files, as a user runs it. Its
// standard output, standard error, files and exit status are what is checked.
#include "tests/tool/cli_fixture.h"

#include <sstream>

namespace {

using namespace ombreluxa_cli_test;

// ---- the filter's worked examples, through the command line --------------------------------

// The lines of a --final-states file after the comment line that starts it.
std::string statesOf(const std::string& file)
{
    // The states file opens with a comment line, which has to be at the very start: `rfind` with
    // position 0 looks nowhere else.
    const std::string head = "# ombreluxa-sim --final-states: ";
    // The marker text can equal no expected states, so a file without the comment line fails the
    // caller's comparison, and the failure shows the file's content. A file that was not written
    // reads as empty and ends here too.
    if (file.rfind(head, 0) != 0) return "no comment line: " + file;
    return file.substr(file.find('\n') + 1);
}

struct Example {
    const char* what;
    std::vector<std::string> args;
    const char* input;   // standard input
    const char* output;  // standard output
    const char* states;  // --final-states file
    const char* err = "";  // standard error, whole
};

TEST_F(Cli, WorkedExamplesReproduce)
{
    const Example cases[] = {
        {"real, one frame of three", {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--frame", "3"},
         "1\n0\n0\n", "1\n1\n0.5\n", "0.25\n"},
        {"real, a fourth step carries the state", {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
         "1\n0\n0\n0\n", "1\n1\n0.5\n0.25\n", "0.125\n"},
        {"first denominator coefficient ignored", {"--num", "[1]", "--den", "[2 -0.5]"},
         "1\n0\n0\n", "1\n0.5\n0.25\n", "0.125\n",
         "ombreluxa-sim: note: the block takes a first DEN coefficient of 2 as 1 (--den); lfilter and Octave's filter "
         "divide NUM and DEN by it instead, which gives another filter; --normalize does that division before the "
         "block sees them\n"},
        {"NUM longer than DEN", {"--num", "[1 2 3]", "--den", "[1 0.5]"},
         "1\n0\n0\n0\n", "1\n1.5\n2.25\n-1.125\n", "0.5625,0\n"},
        {"DEN longer than NUM", {"--num", "[2]", "--den", "[1 -1 0.25]"},
         "1\n0\n0\n0\n", "2\n2\n1.5\n1\n", "0.625,-0.25\n"},
        {"no states, two channels", {"--num", "3", "--den", "1"}, "1,2\n", "3,6\n", ""},
        {"two channels, frames of two, one IC per channel",
         {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--frame", "2", "--ic", "[0 1]"},
         "1,1\n0,0\n", "1,2\n1,1.5\n", "0.5\n0.75\n"},
        {"complex data, real coefficients", {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
         "1+1i\n0\n", "1+1i\n1+1i\n", "0.5+0.5i\n"},
        {"real data, complex NUM", {"--num", "[1 1i]", "--den", "[1 -0.5]"},
         "1\n0\n0\n", "1+0i\n0.5+1i\n0.25+0.5i\n", "0.125+0.25i\n"},
        {"complex data, complex NUM", {"--num", "1i", "--den", "1"}, "1+1i\n2\n", "-1+1i\n0+2i\n", ""},
        {"complex IC reaches the states of complex data", {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--ic", "2+3i"},
         "0i\n", "2+3i\n", "1+1.5i\n"},
        // tuned before step 2: the state 0.5 carries over, the new NUM and DEN act from there
        {"tuning NUM and DEN mid-run",
         {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "2:NUM=[2 1],DEN=[1 -0.25]"},
         "1\n0\n1\n0\n", "1\n1\n2.5\n1.625\n", "0.40625\n"},
        {"two tunings, each from its own step",
         {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "1:NUM=[0 0]", "--tune", "3:NUM=[1 0]"},
         "1\n1\n1\n1\n", "1\n1\n0.5\n1.25\n", "0.625\n"},
    };
    for (const Example& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--final-states", "states.csv"});
        const Outcome r = run(args, c.input);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.output) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;  // nothing else on standard error, and no progress bar off a terminal
        EXPECT_EQ(statesOf(readFile(path("states.csv"))), c.states) << c.what;
    }
}

// Files must give the same numbers as the streams do, with the output going to one place only:
// with `-o` nothing is left on standard output.
TEST_F(Cli, FilesInAndOutMatchStandardStreams)
{
    // Five lines but three rows: the comment line and the blank line are skipped, while a comment
    // after a value leaves the row in place.
    writeFile(path("in.csv"), "# impulse\n1\n\n0  # still a row\n0\n");
    const Outcome r = run({"--num", "[1 0.5]", "--den", "[1 -0.5]", "-o", "out.csv", "in.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(path("out.csv")), "1\n1\n0.5\n");
    // the input is never overwritten by an output
    const Outcome same = run({"--num", "1", "--den", "1", "-o", "in.csv", "in.csv"});
    // Naming the input as the output is an input or output error, not a usage error. The file is
    // then compared byte for byte, since opening it for writing would already have emptied it.
    EXPECT_EQ(same.status, 3);
    EXPECT_EQ(readFile(path("in.csv")), "# impulse\n1\n\n0  # still a row\n0\n");
}

// A last frame shorter than --frame is padded with zero rows: they are filtered but not
// written, so the output has exactly the input's rows, and they never reach the states.
TEST_F(Cli, PartialLastFrameIsPaddedButNotWrittenNorInTheStates)
{
    const Outcome r = run({"--num", "[1 0.5]", "--den", "[1 -0.5]", "--frame", "3", "--final-states", "s.csv"},
                      "1,1\n0,0\n0,0\n0,2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1,1\n1,1\n0.5,0.5\n0.25,2.25\n");
    // the states after the 4 real rows, as a sample-based run leaves them (not 0.03125 and
    // 0.53125, after 2 more rows of padding)
    EXPECT_EQ(statesOf(readFile(path("s.csv"))), "0.125\n2.125\n");
    EXPECT_EQ(r.err, "ombreluxa-sim: note: the last frame had 1 of 3 rows; 2 zero rows were filtered after it and "
                     "not written; --final-states holds the states after its last real row\n");
    // without --final-states the note says nothing of it
    const Outcome plain = run({"--num", "[1 0.5]", "--den", "[1 -0.5]", "--frame", "3"}, "1,1\n0,0\n0,0\n0,2\n");
    EXPECT_EQ(plain.err, "ombreluxa-sim: note: the last frame had 1 of 3 rows; 2 zero rows were filtered after it "
                         "and not written\n");
}

// Input without values is a valid signal of one channel and no rows. The run succeeds, and the
// states file still holds that channel's initial state, 0.
TEST_F(Cli, SignalWithoutRowsWritesNothing)
{
    const Outcome r = run({"--num", "[1 0.5]", "--den", "[1 -0.5]", "--final-states", "s.csv"}, "# no data\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(statesOf(readFile(path("s.csv"))), "0\n");
}

// ---- refusals: where, the block's own message verbatim, and exit status 1 -------------------

struct Refusal {
    // A setting or tuning that the tool can read but the block rejects. `where` and `message`
    // together make up the whole of standard error, so any extra word there fails the test.
    std::vector<std::string> args;
    const char* input;
    const char* where;  // what the message names before the block's text
    const char* message;
    // Empty when the refusal comes before the first step; a refused tuning leaves the rows of the
    // steps already run.
    const char* outputBefore;  // rows written before the refusal
};

TEST_F(Cli, RefusalsPrintTheBlocksMessage)
{
    const char* complexIc =
        "Use real initial conditions when the data and filter coefficients are both real.\n"
        "If you really want to use complex initial conditions, make either the data or the coefficients complex";
    const Refusal cases[] = {
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--sample-time", "0"}, "1\n", "--sample-time",
         "Input to block must have a discrete sample time", ""},
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--frame", "4", "--sample-time", "0"}, "1\n2\n3\n4\n", "--sample-time",
         "Input to block must have a discrete sample time", ""},
        // the block's text, then the lengths it takes here
        {{"--num", "[1 2 3]", "--den", "[1 0.5]", "--ic", "[1 2 3]"}, "1,2,3\n", "--ic",
         "Initial condition vector has incorrect dimensions; for this filter and 3 channels, --ic takes 0 values "
         "(every state 0), 1 (every state), 2 (2 states, shared by every channel) or 6 (3 channels x 2 states), not 3",
         ""},
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--ic", "[1 2]"}, "1,2,3,4\n", "--ic",
         "Initial condition vector has incorrect dimensions; for this filter and 4 channels, --ic takes 0 values "
         "(every state 0), 1 (every state) or 4 (4 channels x 1 state), not 2",
         ""},
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--ic", "1i"}, "1\n", "--ic", complexIc, ""},
        {{"--num", "[1 2; 3 4]", "--den", "1"}, "1\n", "--num", "Numerator must be a non-empty vector", ""},
        {{"--num", "[]", "--den", "1"}, "1\n", "--num", "Numerator must be a non-empty vector", ""},
        {{"--num", "1", "--den", "[]"}, "1\n", "--den", "Denominator must be a non-empty vector", ""},
        {{"--num", "1", "--den", "[1 2; 3 4]"}, "1\n", "--den", "Denominator must be a non-empty vector", ""},
        {{"--num", "1", "--den", "0"}, "1\n", "--den", "First denominator coefficient must be nonzero", ""},
        {{"--num", "1", "--den", "[0 1]"}, "1\n", "--den", "First denominator coefficient must be nonzero", ""},
        {{"--num", "1", "--den", "[0i 1]"}, "1\n", "--den", "First denominator coefficient must be nonzero", ""},
        // a refused tuning ends the run at its step: the rows before it are written
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "2:DEN=[0 1]"}, "1\n0\n0\n", "--tune at step 2",
         "First denominator coefficient must be nonzero", "1\n1\n"},
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "1:NUM=[1 2 3]"}, "1\n0\n", "--tune at step 1",
         "Numerator cannot change its number of elements or its complexity during a simulation", "1\n"},
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "1:NUM=[1 1i]"}, "1\n0\n", "--tune at step 1",
         "Numerator cannot change its number of elements or its complexity during a simulation", "1\n"},
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "0:DEN=[1 -0.5 0]"}, "1\n", "--tune at step 0",
         "Denominator cannot change its number of elements or its complexity during a simulation", ""},
    };
    for (const Refusal& c : cases) {
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << describe(c.args);
        EXPECT_EQ(r.err, "ombreluxa-sim: " + std::string(c.where) + ": " + c.message + "\n") << describe(c.args);
        EXPECT_EQ(r.out, c.outputBefore) << describe(c.args);
    }
}

// ---- usage, input and host errors: exit statuses 2, 3 and 4 ---------------------------------

struct Failure {
    // A run that must fail with `status`: 2 for a bad command line, 3 for trouble with input or
    // output. Only fragments of the message are fixed, so its wording may change around them.
    std::vector<std::string> args;
    const char* input;
    int status;
    std::vector<const char*> errorParts;  // each must appear on standard error
};

TEST_F(Cli, FailuresHaveTheirExitStatusAndSayWhere)
{
    writeFile(path("ragged.csv"), "1,2\n3,4\n# fine so far\n5\n");
    const Failure cases[] = {
        {{"--num", "[1 0.5", "--den", "1"}, "1\n", 2, {"--num", "position 7", "expected ']'"}},
        {{"--num", "1", "--den", "[1 -0.5]]"}, "1\n", 2, {"--den", "position 9"}},
        {{"--num", "1", "--den", "1", "--ic", "[1 x]"}, "1\n", 2, {"--ic", "position 4"}},
        {{"--num", "1,,2", "--den", "1"}, "1\n", 2, {"--num", "position 3", "expected a number"}},
        {{"--num", "1 2;3", "--den", "1"}, "1\n", 2, {"--num", "rows have different numbers of elements"}},
        {{"--num", "1", "--den", "1", "--tune", "x:NUM=[1]"}, "1\n", 2, {"--tune", "position 1"}},
        {{"--num", "1", "--den", "1", "--tune", "1:NUM=[1"}, "1\n", 2, {"--tune", "position"}},
        {{"--num", "1", "--den", "1", "--tune", "1:IC=[1]"}, "1\n", 2, {"--tune"}},
        {{"--num", "1", "--den", "1", "--bogus"}, "1\n", 2, {"--bogus"}},
        {{"--den", "1"}, "1\n", 2, {"--num is required"}},
        {{"--num", "1"}, "1\n", 2, {"--den is required"}},
        {{"--num", "1", "--den", "1", "--frame", "0"}, "1\n", 2, {"--frame"}},
        {{"--num", "1", "--den", "1", "--frame", "two"}, "1\n", 2, {"--frame"}},
        {{"--num", "1", "--den", "1", "--sample-time", "-1"}, "1\n", 2, {"--sample-time"}},
        {{"--num", "1", "--den", "1", "--plot", "p.pdf"}, "1\n", 2, {"--plot", ".png, .svg or .gp"}},
        {{"--num", "1", "--den", "1", "missing.csv"}, "", 3, {"missing.csv", "cannot open"}},
        {{"--num", "1", "--den", "1", "ragged.csv"}, "", 3, {"ragged.csv:4", "1 value where line 1 has 2"}},
        {{"--num", "1", "--den", "1"}, "1\n2,x\n", 3, {"standard input:2", "cell 2, \"x\""}},
        {{"--num", "1i", "--den", "1", "--sample-time", "0.001", "-o", "out.wav"}, "1\n", 3,
         OMBRELUXA_SIM_AUDIO ? std::vector<const char*>{"-o out.wav", "complex"} : std::vector<const char*>{"-o out.wav"}},
    };
    for (const Failure& c : cases) {
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << describe(c.args) << "\n" << r.err;
        for (const char* part : c.errorParts) EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
        if (c.status == 3) {
            EXPECT_EQ(r.out, "") << describe(c.args);  // a malformed line is found before anything is written
        }
    }
}

TEST_F(Cli, ModuleThatCannotBeLoadedIsAHostError)
{
    // The environment entry points the tool at a module file inside the fresh folder, where
    // nothing has created it. `run` replaces an inherited entry of the same name, so the test does
    // not depend on the caller's settings.
    const Outcome r = run({"--num", "1", "--den", "1"}, "1\n", {"OMBRELUXA_MODULE=" + path("none.mexa64").string()});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("host: "), std::string::npos) << r.err;
}

// No input, however malformed, crashes the tool: each ends with a status, never a signal.
TEST_F(Cli, MalformedInputNeverCrashes)
{
    // Two identical rows of 5000 channels, to try a wide signal as well as long cells.
    const std::string wide = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += (i > 0 ? "," : "") + std::to_string(i);
        return s + "\n" + s + "\n";
    }();
    // The first input starts with a zero byte, so its length of 8 is given; built from the literal
    // alone the string would be empty. The three rows of 1e308 are well formed but overflow in the
    // first filter: the second output is 1e308 + 1e308, beyond the largest double.
    const std::string inputs[] = {
        std::string("\0\xff\x01\n\x80,\x7f\n", 8), "1e999999\n", "-1e-999999\n", "nan,inf\n-inf,nan\n", ",,,,\n",
        "1+\n", "i\n", "1+2i+3i\n", "1\n\r\n2\r\n", "0x10\n", std::string(100000, '9') + "\n",
        "1e308\n1e308\n1e308\n", std::string(10000, ',') + "\n", "#\n#\n#", wide, "1,2\n3\n",
    };
    // The filters take the inputs along different paths: real with one state, complex with framing
    // and initial conditions, and second order with framing and a states file.
    const std::vector<std::string> filters[] = {
        {"--num", "[1 0.5]", "--den", "[1 -0.5]"},
        {"--num", "[1 0.5i]", "--den", "[1 -0.5]", "--frame", "3", "--ic", "[1 2]"},
        {"--num", "[2]", "--den", "[1 -1 0.25]", "--frame", "2", "--final-states", "s.csv"},
    };
    for (const auto& args : filters)
        for (const std::string& in : inputs) {
            const Outcome r = run(args, in);
            EXPECT_EQ(r.signal, 0) << describe(args) << " on " << in.substr(0, 40);
            // a frame longer than the few rows there are is a usage error
            const bool frameTooLong = r.status == 2 && r.err.find(": longer than the input") != std::string::npos;
            // Status 2 is allowed only for the frame length, because these command lines are
            // otherwise well formed. Status 4 is not allowed: bad data must not look like a module
            // that failed to load. Messages show the first 40 characters, as some inputs are
            // 100000 long.
            EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 3 || frameTooLong)
                << describe(args) << " on " << in.substr(0, 40) << ": " << r.status << " " << r.err;
        }
    // Besides short broken literals, these try deep nesting, a very long number and a very long
    // run of empty rows, which could exhaust a recursive or fixed-size parser.
    const std::string literals[] = {
        "[", "]", "[[1]]", "1e", "[1;", ";", "1i1", "[1 2]]", "[1 ,]", "+", "i", "--1", "[1 2;3 4;]", "1e400",
        "[nan inf]", "\x01", std::string(20000, '['), std::string(50000, '1'), "[" + std::string(50000, ';') + "]",
    };
    for (const std::string& lit : literals)
        for (const char* option : {"--num", "--den", "--ic"}) {
#if defined(_WIN32)
            if (lit.size() > 30000) continue;  // longer than a Windows command line may be
#endif
            std::vector<std::string> args{"--num", "[1 0.5]", "--den", "[1 -0.5]"};
            // `--ic` is optional and so is appended, while the other two replace the value at
            // index 1 or 3 of the working command line. Only one option is odd in each run.
            if (std::string(option) == "--ic") args.insert(args.end(), {"--ic", lit});
            else args[std::string(option) == "--num" ? 1 : 3] = lit;
            const Outcome r = run(args, "1\n0\n");
            EXPECT_EQ(r.signal, 0) << option << " " << lit.substr(0, 40);
            // Some literals can be read, so success and a refusal by the block are both allowed.
            // Status 3 is not, since the input rows are good.
            EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2)
                << option << " " << lit.substr(0, 40) << ": " << r.status << " " << r.err;
        }
}

// ---- audio files and plots ----------------------------------------------------------------

TEST_F(Cli, AudioOutputReadsBackAndKeepsTheSampleRate)
{
    // Both features are needed: the first run writes the audio file, and the sample rate read back
    // from it shows only in the plot's axes.
    if (!OMBRELUXA_SIM_AUDIO) GTEST_SKIP() << "ombreluxa-sim built without audio support";
    if (!OMBRELUXA_SIM_PLOTS) GTEST_SKIP() << "no gnuplot for this build's programs";
    // values a 32-bit float sample holds exactly
    const Outcome w = run({"--num", "[1 0.5]", "--den", "[1 -0.5]", "--sample-time", "0.000125", "-o", "out.wav"},
                      "1,0.5\n0,-0.25\n0,0\n");
    ASSERT_EQ(w.status, 0) << w.err;
    // NUM 1 and DEN 1 copy the signal, so the output is the file's content. No `--sample-time` is
    // given, which leaves the file as the only source of the rate.
    const Outcome r = run({"--num", "1", "--den", "1", "--plot", "p.svg", "--plot-axis", "linear", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1,0.5\n1,0.25\n0.5,0\n");
    // the sample time came from the file: 8000 per second puts the response's top at 4000 Hz
    const std::string svg = readFile(path("p.svg"));
    EXPECT_NE(svg.find("4000"), std::string::npos);
    EXPECT_NE(svg.find("frequency (Hz)"), std::string::npos);
    EXPECT_NE(svg.find("time (s)"), std::string::npos);
}

// Without audio support an audio file name is still recognised, and refused as an input or
// output error: never read as a malformed CSV file, never written as CSV under an audio name.
TEST_F(Cli, AudioFileNamesAreRefusedWithoutAudioSupport)
{
    if (OMBRELUXA_SIM_AUDIO) GTEST_SKIP() << "ombreluxa-sim built with audio support";
    // The content is valid CSV on purpose: a tool that ignored the extension would succeed here
    // instead of ending with status 3.
    writeFile(path("in.wav"), "1\n0\n");
    // The upper-case `.WAV` checks that the extension is recognised whatever its case.
    const std::vector<std::string> cases[] = {
        {"--num", "1", "--den", "1", "in.wav"},
        {"--num", "1", "--den", "1", "-o", "out.WAV"},
        {"--num", "1", "--den", "1", "-o", "out.flac"},
    };
    for (const auto& args : cases) {
        const Outcome r = run(args, "1\n0\n");
        EXPECT_EQ(r.status, 3) << describe(args);
        EXPECT_NE(r.err.find("no audio support"), std::string::npos) << describe(args) << ": " << r.err;
        EXPECT_EQ(r.out, "") << describe(args);
    }
    // The refusal has to come before the output is opened, or an empty file would be left behind.
    EXPECT_FALSE(fs::exists(path("out.WAV")));
    EXPECT_FALSE(fs::exists(path("out.flac")));
}

TEST_F(Cli, PlotIsDrawn)
{
    if (!OMBRELUXA_SIM_PLOTS) GTEST_SKIP() << "no gnuplot for this build's programs";
    // The tuning keeps NUM at two complex elements, as a run requires. It acts from step 1:
    // channel two reads 1 there and gives 2*1 = 2, where the old NUM would give 1.
    const Outcome r = run({"--num", "[1 1i]", "--den", "[1 -0.5]", "--plot", "run.png", "--tune", "1:NUM=[2 1i]"},
                      "1,0\n0,1\n0,0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = readFile(path("run.png"));
    // The size rules out an empty or cut-off image, and the first four bytes are those of every
    // PNG file. Drawing must not disturb the rows on standard output, checked last.
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 4), "\x89PNG");
    EXPECT_EQ(r.out, "1+0i,0+0i\n0.5+1i,2+0i\n0.25+0.5i,1+1i\n");
}

TEST_F(Cli, HelpExplainsEveryOptionWithAnExample)
{
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option :
         {"--num", "--den", "--normalize", "--sos", "--ic", "--frame", "--sample-time", "--encoding", "--tune",
          "--final-states", "--plot", "--plot-axis", "--delimiter", "-o,--output", "--type", "INPUT", "partial", "@FILE",
          "header"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // one example per option line: the line that names it, or the lines below it
    std::istringstream lines(r.out);
    std::string line;
    int options = 0;
    int examples = 0;
    bool inOptions = false;
    while (std::getline(lines, line)) {
        if (line == "Options:" || line == "Positionals:") inOptions = true;
        else if (line.empty()) inOptions = false;
        else if (inOptions && line.rfind("  -", 0) == 0 && line.find("--help") == std::string::npos &&
                 line.find("--version") == std::string::npos)
            ++options;
        else if (inOptions && line.rfind("  INPUT", 0) == 0) ++options;
        if (inOptions && line.find("Example") != std::string::npos) ++examples;
    }
    EXPECT_EQ(options, 16);
    EXPECT_EQ(examples, options);
    // what each option does, not what it did in another version
    for (const char* history : {"Before,", "before this version", "no longer", "Until this version", "used to",
                                "previously", "formerly", "anymore"})
        EXPECT_EQ(r.out.find(history), std::string::npos) << history;
}

}  // namespace
