#include "tools/commands.h"

#include <array>

#include "tools/validate/validate.h"

namespace ombreluxa::cli {

namespace {

// One entry per subcommand, in the order --help lists them.
constexpr std::array table{
    Subcommand{"validate", "Run the module through randomised life cycles and check every result", &setupValidate},
};

}  // namespace

std::span<const Subcommand> subcommands() { return table; }

}  // namespace ombreluxa::cli
