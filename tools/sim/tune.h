// `--tune STEP:NAME=VEC[,NAME=VEC]`: new coefficients that take effect before output step STEP
// (counted from 0; a step is one output call: one row of a sample-based signal, one frame of a
// frame-based one). NAME is NUM or DEN (case ignored); IC cannot be tuned. A VEC may itself
// contain commas (`NUM=1, 0.5,DEN=[1 -0.5]`): a comma separates assignments only where a name
// and `=` follow it. A VEC may be `@FILE` (vector_file.h): `2:NUM=@num2.txt`. Several --tune options may name the same step, but not the same
// parameter twice for one step.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "tools/io/literal.h"

namespace ombreluxa::cli {

struct Tuning {
    std::optional<Matrix> num;
    std::optional<Matrix> den;
};

using TuningPlan = std::map<int64_t, Tuning>;

// Adds one --tune argument to plan. Throws UsageError naming --tune and the position.
void addTuning(TuningPlan& plan, std::string_view text);

}  // namespace ombreluxa::cli
