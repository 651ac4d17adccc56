// ombreluxa-sim's outputs end to end: written whole or not at all, their paths checked before
// the run, nothing run when a path or the input's shape rules the run out. After each run the
// folder's files are compared with what they were, byte for byte, so that a lost, truncated,
// new or temporary file shows.
#include "tests/tool/cli_fixture.h"

#if OMBRELUXA_SIM_AUDIO
#include <sndfile.h>
#endif
#if !defined(_WIN32)
#include <csignal>
#include <sys/stat.h>
#endif

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace ombreluxa_cli_test;

// The files of a test's folder (not the standard streams the run helper keeps there), each
// with its bytes.
std::map<std::string, std::string> folderFiles(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "stdin" || name == "stdout" || name == "stderr") continue;
        files[name] = fs::is_directory(e.path()) ? std::string("<folder>") : readFile(e.path());
    }
    return files;
}

struct KeptCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<const char*> errorParts;  // each on standard error
    const char* output;                   // standard output
    bool fakeGnuplot = false;             // gnuplot: one that prints bytes and fails
};

// A run that fails at any point, or is refused before it starts, leaves every file of the
// folder as it was, byte for byte, and no new or partial file (no temporary one either).
TEST_F(Cli, FailedRunsLeaveEveryFileAsItWas)
{
    const std::string five = "1\n2\n3\n4\n5\n";
    const KeptCase cases[] = {
        {"a refused tuning part-way", {"--num", "[1]", "--den", "[1]", "--tune", "1:NUM=[1 2]", "-o", "k.csv", "five.csv"},
         1, {"ombreluxa-sim: --tune at step 1: Numerator cannot change"}, ""},
        {"a refused tuning, every output named",
         {"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "3:DEN=[0 1]", "-o", "k.csv", "--final-states", "st.csv",
          "--plot", "p.png", "five.csv"},
         1, {"--tune at step 3: First denominator coefficient must be nonzero"}, ""},
        {"a refused tuning, new files", {"--num", "[1]", "--den", "[1]", "--tune", "2:NUM=[1 2]", "-o", "new.csv",
                                         "--final-states", "new-st.csv", "five.csv"},
         1, {"--tune at step 2"}, ""},
        {"refused at start", {"--num", "1", "--den", "0", "-o", "k.csv", "--final-states", "st.csv", "five.csv"}, 1,
         {"ombreluxa-sim: --den: First denominator coefficient must be nonzero"}, ""},
        {"standard output streams up to a refusal, files do not",
         {"--num", "1", "--den", "1", "--tune", "2:NUM=[1 2]", "--final-states", "st.csv", "five.csv"}, 1,
         {"--tune at step 2"}, "1\n2\n"},
        {"the same file for the signal and the states", {"--num", "1", "--den", "1", "--final-states", "k.csv", "-o", "k.csv", "five.csv"},
         3, {"ombreluxa-sim: --final-states k.csv: is -o's file"}, ""},
        {"the same file by another name", {"--num", "1", "--den", "1", "--final-states", "st.csv", "-o", "./sub/../st.csv", "five.csv"},
         3, {"--final-states st.csv: is -o's file (./sub/../st.csv)"}, ""},
        {"the plot over the signal", {"--num", "1", "--den", "1", "--plot", "p.png", "-o", "p.png", "five.csv"}, 3,
         {"--plot p.png: is -o's file"}, ""},
        {"a new file named twice", {"--num", "1", "--den", "1", "--final-states", "n.csv", "-o", "n.csv", "five.csv"}, 3,
         {"--final-states n.csv: is -o's file"}, ""},
        {"the input by another name", {"--num", "1", "--den", "1", "-o", "sub/../five.csv", "five.csv"}, 3,
         {"-o sub/../five.csv: is the input file (five.csv)"}, ""},
        {"the input through a link", {"--num", "1", "--den", "1", "--final-states", "link.csv", "five.csv"}, 3,
         {"--final-states link.csv: is the input file"}, ""},
        {"a plot in a missing folder", {"--num", "1", "--den", "1", "--plot", "missing/p.png", "-o", "k.csv", "five.csv"}, 3,
         {"ombreluxa-sim: --plot missing/p.png: cannot create a file in missing"}, ""},
        {"states in a missing folder", {"--num", "1", "--den", "1", "--final-states", "missing/s.csv", "five.csv"}, 3,
         {"--final-states missing/s.csv: cannot create"}, ""},
        {"an output that is a folder", {"--num", "1", "--den", "1", "-o", "sub", "five.csv"}, 3, {"-o sub: is a folder"}, ""},
        {"a malformed input", {"--num", "1", "--den", "1", "-o", "k.csv", "--final-states", "st.csv", "bad.csv"}, 3,
         {"bad.csv:2"}, ""},
        {"a usage error", {"--num", "1", "--den", "1", "--frame", "9", "-o", "k.csv", "five.csv"}, 2,
         {"--frame 9: longer than the input, which has 5 rows"}, ""},
        {"a plot that fails after the run",
         {"--num", "1", "--den", "1", "--plot", "p.png", "-o", "k.csv", "--final-states", "st.csv", "five.csv"}, 3,
         {"ombreluxa-sim: --plot p.png: gnuplot: cannot open the file\n", "ombreluxa-sim: --plot p.png: gnuplot failed"}, "",
         true},
        {"a plot that fails, new files", {"--num", "1", "--den", "1", "--plot", "new.png", "-o", "new.csv", "five.csv"}, 3,
         {"--plot new.png: gnuplot failed"}, "", true},
    };
    writeFile(path("five.csv"), five);
    writeFile(path("bad.csv"), "1\nx\n");
    writeFile(path("k.csv"), "precious\n");
    writeFile(path("st.csv"), "old states\n");
    writeFile(path("p.png"), "old plot");
    fs::create_directory(path("sub"));
#if !defined(_WIN32)
    fs::create_symlink("five.csv", path("link.csv"));
    const fs::path bin = path("sub") / "bin";
    fs::create_directory(bin);
    // a gnuplot that writes a plot's bytes to its standard output, as gnuplot does when it cannot
    // open its file, and fails
    writeFile(bin / "gnuplot", "#!/bin/sh\ncat >/dev/null\nprintf '\\211PNG bytes'\necho 'cannot open the file' >&2\nexit 1\n");
    fs::permissions(bin / "gnuplot", fs::perms::owner_all);
#endif
    const std::map<std::string, std::string> before = folderFiles(path(""));
    for (const KeptCase& c : cases) {
#if defined(_WIN32)
        if (c.fakeGnuplot || describe(c.args).find("link.csv") != std::string::npos) continue;
#endif
        if (c.fakeGnuplot && !OMBRELUXA_SIM_PLOTS) continue;
        std::vector<std::string> env;
        if (c.fakeGnuplot) env.push_back("PATH=" + (path("sub") / "bin").string() + ":/usr/bin:/bin");
        const Outcome r = run(c.args, "", env);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        for (const char* part : c.errorParts) EXPECT_NE(r.err.find(part), std::string::npos) << c.what << ": " << r.err;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("ombreluxa-sim: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.output) << c.what;
        EXPECT_EQ(folderFiles(path("")), before) << c.what;
    }
}

// A run that succeeds replaces every output at once, and keeps an existing file's permissions.
TEST_F(Cli, SucceededRunReplacesEveryOutput)
{
    writeFile(path("five.csv"), "1\n2\n3\n4\n5\n");
    writeFile(path("k.csv"), "precious\n");
    writeFile(path("st.csv"), "old states\n");
#if !defined(_WIN32)
    fs::permissions(path("k.csv"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    const Outcome r = run({"--num", "[1 0.5]", "--den", "[1 -0.5]", "-o", "k.csv", "--final-states", "st.csv", "five.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("k.csv")), "1\n3\n5.5\n8.25\n11.125\n");
    const std::string states = readFile(path("st.csv"));
    EXPECT_EQ(states.substr(states.find('\n') + 1), "8.0625\n");
#if !defined(_WIN32)
    EXPECT_EQ(fs::status(path("k.csv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    const std::map<std::string, std::string> after = folderFiles(path(""));
    EXPECT_EQ(after.size(), 3u);  // five.csv, k.csv, st.csv: no temporary file left
}

// ---- refusals before the run: an audio sample rate, a frame longer than the input ----------

struct Refused {
    const char* what;
    std::vector<std::string> args;
    const char* input;  // standard input
    int status;
    const char* message;  // standard error, whole; "" to skip
    const char* absent;   // a file that must not exist afterwards; "" for none
};

TEST_F(Cli, RunsRuledOutBeforeTheFirstStepLeaveNoFile)
{
    const Refused cases[] = {
        {"audio without a sample time", {"--num", "1", "--den", "1", "-o", "out.wav", "five.csv"}, "", 2,
         "ombreluxa-sim: -o out.wav: an audio file needs a whole number of samples per second, and the input has "
         "none; give its sample period with --sample-time (0.000125 for 8000 Hz); see ombreluxa-sim --help\n",
         "out.wav"},
        {"audio at 3.33 samples per second", {"--num", "1", "--den", "1", "--sample-time", "0.3", "-o", "out.wav", "five.csv"},
         "", 2,
         "ombreluxa-sim: -o out.wav: --sample-time 0.3 gives no whole number of samples per second, which an audio "
         "file needs; see ombreluxa-sim --help\n",
         "out.wav"},
        {"audio at a third of a sample per second",
         {"--num", "1", "--den", "1", "--sample-time", "3", "-o", "out.flac", "five.csv"}, "", 2, "", "out.flac"},
        {"audio of a continuous signal", {"--num", "1", "--den", "1", "--sample-time", "0", "-o", "out.wav", "five.csv"},
         "", 2, "", "out.wav"},
        {"a frame longer than the file", {"--num", "1", "--den", "1", "--frame", "6", "-o", "o.csv", "five.csv"}, "", 2,
         "ombreluxa-sim: --frame 6: longer than the input, which has 5 rows; see ombreluxa-sim --help\n", "o.csv"},
        {"a frame of a billion rows", {"--num", "1", "--den", "1", "--frame", "1000000000", "-o", "o.csv", "five.csv"},
         "", 2, "ombreluxa-sim: --frame 1000000000: longer than the input, which has 5 rows; see ombreluxa-sim --help\n",
         "o.csv"},
        {"a frame longer than standard input", {"--num", "1", "--den", "1", "--frame", "4"}, "1\n2\n3\n", 2,
         "ombreluxa-sim: --frame 4: longer than the input, which has 3 rows; see ombreluxa-sim --help\n", ""},
    };
    writeFile(path("five.csv"), "1\n2\n3\n4\n5\n");
    const std::map<std::string, std::string> before = folderFiles(path(""));
    for (const Refused& c : cases) {
        if (!OMBRELUXA_SIM_AUDIO && std::string(c.absent).find(".wav") != std::string::npos) continue;
        if (!OMBRELUXA_SIM_AUDIO && std::string(c.absent).find(".flac") != std::string::npos) continue;
        const auto started = std::chrono::steady_clock::now();
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        if (*c.message != '\0') EXPECT_EQ(r.err, c.message) << c.what;
        else EXPECT_NE(r.err.find("--sample-time"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(folderFiles(path("")), before) << c.what;
        // refused at once: nothing the size of the frame was made
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
    }
    // a frame as long as the input is one step
    const Outcome whole = run({"--num", "1", "--den", "1", "--frame", "5", "five.csv"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, "1\n2\n3\n4\n5\n");
}

#if OMBRELUXA_SIM_AUDIO
// The rate an audio output gets: --sample-time's when given (a whole number of samples per
// second), else the audio input's.
TEST_F(Cli, AudioOutputTakesAWholeSampleRate)
{
    struct Case {
        std::vector<std::string> args;
        int rate;
    };
    const Case cases[] = {
        {{"--sample-time", "0.000125", "-o", "out.wav", "five.csv"}, 8000},
        {{"--sample-time", "2.2675736961451248e-05", "-o", "out.wav", "five.csv"}, 44100},
        {{"--sample-time", "0.5", "-o", "out.wav", "five.csv"}, 2},
        {{"-o", "out.wav", "in.wav"}, 22050},
        {{"--sample-time", "0.0001", "-o", "out.wav", "in.wav"}, 10000},
    };
    writeFile(path("five.csv"), "0.1\n0.2\n0.3\n0.4\n0.5\n");
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path("in.wav").string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const short samples[] = {1, 2, 3};
    sf_write_short(f, samples, 3);
    sf_close(f);
    for (const Case& c : cases) {
        std::vector<std::string> args{"--num", "1", "--den", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << describe(args) << ": " << r.err;
        SF_INFO out{};
        SNDFILE* g = sf_open(path("out.wav").string().c_str(), SFM_READ, &out);
        ASSERT_NE(g, nullptr) << describe(args);
        EXPECT_EQ(out.samplerate, c.rate) << describe(args);
        sf_close(g);
    }
}
#endif

#if !defined(_WIN32)
// A device is written in place, as standard output is: never replaced by a regular file.
TEST_F(Cli, DevicesAreWrittenInPlace)
{
    writeFile(path("five.csv"), "1\n2\n3\n4\n5\n");
    const Outcome r = run({"--num", "1", "--den", "1", "-o", "/dev/null", "--final-states", "/dev/null", "five.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(folderFiles(path("")).size(), 1u);
}

// A run ended by a signal (here while it waits for its input) leaves no temporary file.
TEST_F(Cli, ARunEndedByASignalLeavesNoTemporaryFile)
{
    writeFile(path("k.csv"), "precious\n");
    const std::map<std::string, std::string> before = folderFiles(path(""));
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string sim = simPath();
    const std::string plot = path("p.png").string();
    const std::string out = path("k.csv").string();
    const std::string states = path("s.csv").string();
    const char* argv[] = {sim.c_str(), "--num", "1", "--den", "1", "-o", out.c_str(), "--final-states", states.c_str(),
                          "--plot", plot.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, sim.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    ASSERT_EQ(write(input[1], "1\n2\n", 4), 4);
    // the temporary files exist once the paths are checked; wait for them, then end the run
    bool pending = false;
    for (int i = 0; i < 200 && !pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pending = folderFiles(path("")).size() > before.size();
    }
    EXPECT_TRUE(pending) << "no temporary file appeared";
    kill(pid, SIGTERM);
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(input[1]);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM);
    EXPECT_EQ(folderFiles(path("")), before);
}
#endif

}  // namespace
