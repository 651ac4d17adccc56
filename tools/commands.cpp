#include "tools/commands.h"

#include <array>

namespace ombreluxa::cli {

namespace {

// One entry per subcommand, in the order --help lists them.
constexpr std::array<Subcommand, 0> table{};

}  // namespace

std::span<const Subcommand> subcommands() { return table; }

}  // namespace ombreluxa::cli
