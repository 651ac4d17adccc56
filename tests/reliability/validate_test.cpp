// The validator as a user runs it: a few hundred cases through ombreluxa-sim's command line,
// and one case replayed alone from its seed and number.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/commands.h"

#include "tools/validate/case.h"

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
    const validation::DrawnCase drawn = validation::drawCase(seed, k);
    const SimRun run = runSim({"validate", "--seed", "99", "--case", "137"});
    EXPECT_EQ(run.status, 0) << run.output;
    // the replay draws the very case that the full run drew as number 137
    EXPECT_NE(run.output.find("case 137: " + drawn.describe() + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 cases, 1 passed, 0 failed"), std::string::npos) << run.output;
}

TEST(Validate, CasesDependOnSeedAndNumberOnly)
{
    for (const auto& [seed, k] : {std::pair<uint64_t, int64_t>{1, 0}, {1, 1}, {2, 0}, {0xffffffffffffffffull, 7}}) {
        const validation::DrawnCase a = validation::drawCase(seed, k);
        const validation::DrawnCase b = validation::drawCase(seed, k);
        EXPECT_EQ(a.describe(), b.describe());
        ASSERT_EQ(a.events.size(), b.events.size());
        for (std::size_t i = 0; i < a.events.size(); ++i) EXPECT_EQ(a.events[i].frame, b.events[i].frame);
    }
    EXPECT_NE(validation::drawCase(1, 0).describe(), validation::drawCase(1, 1).describe());
}

TEST(Validate, BadArgumentsAreUsageErrors)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"validate", "--cases", "-1"}, {"validate", "--case", "x"}, {"validate", "--bogus"}}) {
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
