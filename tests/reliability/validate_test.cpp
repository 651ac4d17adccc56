// The validator as a user runs it: a few hundred cases through ombreluxa-sim's command line,
// one case replayed alone from its seed and number, the log and the progress line, its help,
// and, against a module built to break, each crashing case reported with its replay while the
// run goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "standin/host/module.h"
#include "tools/commands.h"

#include "tools/validate/run_case.h"
#include "tools/validate/validate.h"

namespace ombreluxa::cli {
namespace {

struct SimRun {
    int status = -1;
    std::string output;
};

// ombreluxa-sim's whole program, in this process: its standard output and error captured.
SimRun runSim(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "ombreluxa-sim");
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    std::ostringstream captured;
    std::streambuf* out = std::cout.rdbuf(captured.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(captured.rdbuf());
    SimRun run;
    run.status = runMain(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    run.output = captured.str();
    return run;
}

TEST(Validate, HundredsOfCasesPass)
{
    const SimRun run = runSim({"validate", "--cases", "400", "--seed", "20240611"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("validate: seed 20240611, 400 cases, 400 passed, 0 failed"), std::string::npos)
        << run.output;
}

TEST(Validate, ReplaysOneCaseAloneFromItsSeed)
{
    const uint64_t seed = 99;
    const int64_t k = 137;
    const validation::DrawnCase drawn = validation::drawCase(seed, k, ValidateOptions{}.faultShare);
    const SimRun run = runSim({"validate", "--seed", "99", "--case", "137"});
    EXPECT_EQ(run.status, 0) << run.output;
    // the replay draws the very case that the full run drew as number 137
    EXPECT_NE(run.output.find("case 137: " + drawn.describe() + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.rfind("validate: seed 99, 1 case; ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("validate: seed 99, 1 case, 1 passed, 0 failed"), std::string::npos) << run.output;
}

TEST(Validate, CasesDependOnSeedAndNumberOnly)
{
    for (const auto& [seed, k] : {std::pair<uint64_t, int64_t>{1, 0}, {1, 1}, {2, 0}, {0xffffffffffffffffull, 7}}) {
        const validation::DrawnCase a = validation::drawCase(seed, k);
        const validation::DrawnCase b = validation::drawCase(seed, k);
        EXPECT_EQ(a.describe(), b.describe());
        ASSERT_EQ(a.events.size(), b.events.size());
        for (std::size_t i = 0; i < a.events.size(); ++i) {
            ASSERT_EQ(a.events[i].frame.size(), b.events[i].frame.size());
            for (std::size_t j = 0; j < a.events[i].frame.size(); ++j)
                EXPECT_EQ(std::bit_cast<uint64_t>(a.events[i].frame[j]), std::bit_cast<uint64_t>(b.events[i].frame[j]));
        }
    }
    EXPECT_NE(validation::drawCase(1, 0).describe(), validation::drawCase(1, 1).describe());
}

// A text file as text: line ends as the platform writes them read back as '\n'.
std::string contentsOf(const std::filesystem::path& p)
{
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "validate: case K" before each case: to the file --log names (and then not to standard
// error), else to standard error when it is not a terminal.
TEST(Validate, PrintsTheSeedFirstAndLogsEveryCaseBeforeItRuns)
{
    const std::string records = "validate: case 0\nvalidate: case 1\nvalidate: case 2\n";
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("ombreluxa-validate-" + std::to_string(::getpid()) + ".log");
    const SimRun toFile = runSim({"validate", "--cases", "3", "--seed", "5", "--log", log.string()});
    EXPECT_EQ(toFile.status, 0) << toFile.output;
    EXPECT_EQ(contentsOf(log), records);
    EXPECT_EQ(toFile.output.find("validate: case 0\n"), std::string::npos) << toFile.output;
    std::filesystem::remove(log);

    if (::isatty(2) != 0) GTEST_SKIP() << "standard error is a terminal: the progress line takes the records' place";
    const SimRun run = runSim({"validate", "--cases", "3", "--seed", "5"});
    EXPECT_EQ(run.output.rfind("validate: seed 5, 3 cases; case K replays with: ombreluxa-sim validate --seed 5 --case K\n", 0),
              0u)
        << run.output;
    std::size_t at = 0;
    for (const char* line : {"validate: case 0\n", "validate: case 1\n", "validate: case 2\n"}) {
        const std::size_t found = run.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << run.output;
        at = found;
    }
}

// validate --help says what the validator does, not what the filter job reads and writes.
TEST(Validate, HelpIsItsOwn)
{
    const SimRun run = runSim({"validate", "--help"});
    EXPECT_EQ(run.status, 0);
    const struct {
        const char* text;
        bool shown;
    } cases[] = {
        {"What a case is:", true},
        {"What is checked: every output value and every state in DelayBuf, bit for bit", true},
        {"ombreluxa-sim validate --seed S --case K", true},
        {"A failure reads", true},
        {"--log FILE", true},
        {"Exit status: 0 every case passed; 1 a case failed", true},
        {"CSV input", false},
        {"Audio input", false},
        {"Vector literals", false},
    };
    for (const auto& c : cases) EXPECT_EQ(run.output.find(c.text) != std::string::npos, c.shown) << c.text << "\n" << run.output;
}

TEST(Validate, FaultsAndSpecialValuesAndSeveralInstancesAreDrawn)
{
    int faults = 0, wild = 0, several = 0, highOrder = 0, manyChannels = 0, longFrames = 0, updates = 0;
    for (int64_t k = 0; k < 2000; ++k) {
        const validation::DrawnCase c = validation::drawCase(7, k, 0.25);
        faults += c.fault.has_value();
        wild += c.wild;
        several += !c.companions.empty();
        highOrder += c.states() >= 32;
        manyChannels += c.channels >= 100;
        longFrames += c.frameLength >= 1024;
        for (const validation::Event& e : c.events) updates += e.kind == validation::Event::Kind::update;
    }
    EXPECT_NEAR(faults, 500, 80);
    for (int n : {wild, several, highOrder, manyChannels, longFrames, updates}) EXPECT_GT(n, 20);
    // the share of fault cases changes nothing else of a case
    EXPECT_EQ(validation::drawCase(7, 11, 0.0).events.size(), validation::drawCase(7, 11, 1.0).events.size());
}

// Whether a case drives an output call on an input of width 7 (where the broken module breaks).
[[maybe_unused]] bool reachesWidthSeven(const validation::DrawnCase& c)
{
    auto one = [](const validation::DrawnCase& d) {
        if (d.sizesRefusal || d.startRefusal || d.channels * d.frameLength != 7) return false;
        for (const validation::Event& e : d.events) {
            if (e.kind == validation::Event::Kind::step) return true;
            if (e.kind == validation::Event::Kind::update && e.refusal) return false;
        }
        return false;
    };
    if (one(c)) return true;
    for (const validation::DrawnCase& other : c.companions)
        if (one(other)) return true;
    return false;
}

// A seed whose first 24 cases reach width 7 one to three times, and those cases.
[[maybe_unused]] std::pair<uint64_t, std::vector<int64_t>> seedBreakingFewCases()
{
    for (uint64_t seed = 1;; ++seed) {
        std::vector<int64_t> breaking;
        for (int64_t k = 0; k < 24; ++k)
            if (reachesWidthSeven(validation::drawCase(seed, k, 0.0))) breaking.push_back(k);
        if (!breaking.empty() && breaking.size() <= 3) return {seed, breaking};
    }
}

struct BrokenCase {
    const char* mode;
    std::vector<std::string> reports;  // how the run may report each case that broke
};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own handler takes the crash: it aborts (abort_on_error=1) or exits with 1.
const std::vector<std::string> segvReports{"the child died of SIGABRT", "the child exited with status 1 and no result"};
#else
const std::vector<std::string> segvReports{"the child died of SIGSEGV"};
#endif

const BrokenCase brokenCases[] = {
    {"segv", segvReports},
    {"abort", {"the child died of SIGABRT"}},
    {"hang", {"no result within the time limit of 1 s; the child was killed"}},
};

// The first of the reports that follows `prefix` in the output, or empty.
[[maybe_unused]] std::string reportAfter(const std::string& output, const std::string& prefix, const std::vector<std::string>& reports)
{
    for (const std::string& r : reports)
        if (output.find(prefix + r + "\n") != std::string::npos) return r;
    return {};
}

std::ostream& operator<<(std::ostream& os, const BrokenCase& c) { return os << c.mode; }

class IsolatedValidation : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(IsolatedValidation, ReportsEachBrokenCaseWithItsReplayAndGoesOn)
{
#if !defined(OMBRELUXA_BROKEN_MODULE)
    GTEST_SKIP() << "cases run in child processes only where fork is available";
#else
    const BrokenCase& c = GetParam();
    const auto [seed, breaking] = seedBreakingFewCases();
    ::setenv("OMBRELUXA_BROKEN", c.mode, 1);
    const std::string module = OMBRELUXA_BROKEN_MODULE;
    const SimRun run = runSim({"validate", "--cases", "24", "--seed", std::to_string(seed), "--faults", "0", "--isolate",
                               "--time-limit", "1", "--module", module});
    EXPECT_EQ(run.status, 1) << run.output;
    for (int64_t k : breaking) {
        const std::string replay = "ombreluxa-sim validate --seed " + std::to_string(seed) + " --case " +
                                   std::to_string(k) + " --faults 0 --module '" + module + "'";
        EXPECT_FALSE(
            reportAfter(run.output, "FAILED case " + std::to_string(k) + " of seed " + std::to_string(seed) + ": ", c.reports)
                .empty())
            << run.output;
        EXPECT_NE(run.output.find("  replay: " + replay + "\n"), std::string::npos) << run.output;
    }
    // the run went on to its last case and counted only the broken ones
    const std::string counted = "24 cases, " + std::to_string(24 - breaking.size()) + " passed, " +
                                std::to_string(breaking.size()) + " failed (" + std::to_string(breaking.size()) +
                                " crashed or timed out)";
    EXPECT_NE(run.output.find(counted), std::string::npos) << run.output;

    // the printed replay, isolated, breaks the same way; with a working module it passes
    const SimRun again = runSim({"validate", "--seed", std::to_string(seed), "--case", std::to_string(breaking[0]),
                                 "--faults", "0", "--module", module, "--isolate", "--time-limit", "1"});
    EXPECT_FALSE(reportAfter(again.output, ": ", c.reports).empty()) << again.output;
    ::setenv("OMBRELUXA_BROKEN", "none", 1);
    const SimRun fixed = runSim({"validate", "--seed", std::to_string(seed), "--case", std::to_string(breaking[0]),
                                 "--faults", "0", "--module", module});
    EXPECT_EQ(fixed.status, 0) << fixed.output;
    ::unsetenv("OMBRELUXA_BROKEN");
#endif
}

INSTANTIATE_TEST_SUITE_P(Modes, IsolatedValidation, ::testing::ValuesIn(brokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& p) { return p.param.mode; });

// On a terminal: before each case, one line rewritten in place with the case number and the
// failures so far; blank again at the end, so that the summary starts on a clean line.
TEST(Validate, ShowsOneProgressLineRewrittenInPlace)
{
#if !defined(OMBRELUXA_BROKEN_MODULE)
    GTEST_SKIP() << "failing cases need the broken module, run in child processes";
#else
    const auto [seed, breaking] = seedBreakingFewCases();
    ::setenv("OMBRELUXA_BROKEN", "abort", 1);
    const host::Module module(OMBRELUXA_BROKEN_MODULE);
    ValidateOptions options;
    options.cases = 24;
    options.seed = seed;
    options.faultShare = 0.0;
    options.isolate = true;
    std::ostringstream progress, out;
    options.progress = &progress;
    const ValidateSummary summary = runValidation(module, options, out);
    ::unsetenv("OMBRELUXA_BROKEN");
    EXPECT_EQ(summary.failed, static_cast<int64_t>(breaking.size()));
    const std::string shown = progress.str();
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    std::size_t at = 0;
    int64_t failedBefore = 0;
    for (int64_t k = 0; k < 24; ++k) {
        const std::string line = "\rvalidate: case " + std::to_string(k) + " (" + std::to_string(k + 1) + " of 24), " +
                                 std::to_string(failedBefore) + " failed";
        const std::size_t found = shown.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << shown;
        at = found + line.size();
        failedBefore += std::count(breaking.begin(), breaking.end(), k);
    }
    EXPECT_NE(shown.find_last_of('\r'), std::string::npos);
    EXPECT_EQ(shown.back(), '\r');
    EXPECT_EQ(shown.substr(shown.find_last_of('\r', shown.size() - 2) + 1).find_first_not_of(" \r"), std::string::npos)
        << "the line is not blank at the end";
    EXPECT_EQ(out.str().find("\r"), std::string::npos);
#endif
}

TEST(Validate, BadArgumentsAreUsageErrors)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"validate", "--cases", "-1"}, {"validate", "--case", "x"}, {"validate", "--bogus"},
             {"validate", "--faults", "1.5"}, {"validate", "--time-limit", "0"}}) {
        const SimRun run = runSim(arguments);
        EXPECT_EQ(run.status, 2) << arguments.back() << "\n" << run.output;
    }
}

TEST(Validate, AMissingModuleIsAHostError)
{
    const SimRun run = runSim({"validate", "--cases", "1", "--module", "/nonexistent/ombreluxa.mexa64"});
    EXPECT_EQ(run.status, 4) << run.output;
}

}  // namespace
}  // namespace ombreluxa::cli
