// How ombreluxa-sim fails, and the exit status of each kind of failure.
//
//   0  success
//   1  the block refused: where (an option, --tune at step N), then its own message verbatim
//   2  usage error: a malformed or contradictory command line
//   3  input or output error: a file that cannot be read or written, a malformed signal file,
//      a plot that gnuplot could not draw
//   4  host or internal error: the module cannot be loaded, the host fails, memory runs out
//
// Every message goes to standard error as "ombreluxa-sim: " and the error's what(), which says
// first where the error arose (the option, the file and line, the tuning step) and then what
// happened. Warnings and notes, which do not end the run, read "ombreluxa-sim: warning: ..."
// and "ombreluxa-sim: note: ...". Usage errors end with a pointer to --help.
//
// A block refusal inside the filter job is a BlockRefusal: where, then the block's own text
// verbatim. Elsewhere the block's refusals are host::BlockError (standin/host/simulation.h),
// whose what() is the block's text alone.
#pragma once

#include <stdexcept>
#include <string>

namespace ombreluxa::cli {

enum ExitStatus : int {
    exitOk = 0,
    exitBlockError = 1,
    exitUsageError = 2,
    exitIoError = 3,
    exitHostError = 4,
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct IoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BlockRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace ombreluxa::cli
