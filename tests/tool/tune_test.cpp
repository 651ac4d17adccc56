// --tune STEP:NAME=VEC[,NAME=VEC]: where assignments split, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "tools/errors.h"
#include "tools/sim/tune.h"

namespace ombreluxa::cli {
namespace {

// Drops the imaginary parts, so results compare as plain doubles; a complex vector has to be
// checked through its complex flag instead.
std::vector<double> reals(const Matrix& m)
{
    std::vector<double> r;
    for (const Complex& z : m.values) r.push_back(z.real());
    return r;
}

TEST(Tune, SplitsAssignmentsOnlyWhereANameFollows)
{
    TuningPlan plan;
    // No name follows the comma before 0.5, so it stays inside NUM's vector; the comma before DEN
    // starts a second assignment.
    addTuning(plan, "3:NUM=1, 0.5,DEN=[1 -0.5]");
    addTuning(plan, "0:den=[2]");
    addTuning(plan, "7:NUM=[1 1i]");
    // Blanks around the step, colon, name and equals sign are ignored, as is the name's case, and
    // a lone number needs no brackets.
    addTuning(plan, " 9 : NUM = [1] , den = 2");
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(reals(*plan[3].num), (std::vector<double>{1, 0.5}));
    EXPECT_EQ(reals(*plan[3].den), (std::vector<double>{1, -0.5}));
    EXPECT_FALSE(plan[0].num.has_value());
    EXPECT_EQ(reals(*plan[0].den), (std::vector<double>{2}));
    EXPECT_TRUE(plan[7].num->complex);
    EXPECT_EQ(reals(*plan[9].num), (std::vector<double>{1}));
    EXPECT_EQ(reals(*plan[9].den), (std::vector<double>{2}));
}

TEST(Tune, SeveralOptionsForOneStepMerge)
{
    TuningPlan plan;
    addTuning(plan, "2:NUM=[1 2]");
    addTuning(plan, "2:DEN=[1 0]");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_TRUE(plan[2].num && plan[2].den);
}

TEST(Tune, RefusesMalformedTuningsNamingThePosition)
{
    // Positions count from 1: the first text has 7 characters, so position 8 is just past its end.
    // In the last case the position counts within the vector literal alone: the second comma is
    // character 5 of "[1 ,, 2]", though character 11 of the whole text.
    const std::pair<const char*, const char*> cases[] = {
        {"NUM=[1]", "expected STEP:NAME=VEC at position 8"},
        {"x:NUM=[1]", "expected the step, a whole number from 0 at position 1"},
        {"-1:NUM=[1]", "expected the step, a whole number from 0 at position 1"},
        {"1:", "expected NAME=VEC at position 3"},
        {"1:GAIN=[1]", "expected NUM or DEN at position 3"},
        {"1:IC=[1]", "IC is not tunable; only NUM and DEN change during a run at position 3"},
        {"1:NUM=[1],NUM=[2]", "NUM is tuned twice at step 1 at position 11"},
        {"1:NUM=[1 ,, 2]", "malformed vector literal at position 5: expected a number"},
    };
    for (const auto& [text, expected] : cases) {
        TuningPlan plan;
        try {
            addTuning(plan, text);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << text;
        } catch (const UsageError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("--tune"), std::string::npos) << what;
            EXPECT_NE(what.find(expected), std::string::npos) << text << " gave: " << what;
        }
    }
}

}  // namespace
}  // namespace ombreluxa::cli
