// How ombreluxa-sim fails, and the exit status of each kind of failure.
//
//   0  success
//   1  the block refused: its own message, exactly as it defines it, on standard error
//   2  usage error: a malformed or contradictory command line
//   3  input or output error: a file that cannot be read or written, a malformed signal file,
//      a plot that gnuplot could not draw
//   4  host or internal error: the module cannot be loaded, the host fails, memory runs out
//
// Block errors are host::BlockError (standin/host/simulation.h): its what() is the block's text.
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

}  // namespace ombreluxa::cli
