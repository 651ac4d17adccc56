// The filtering job of ombreluxa-sim: a signal file streamed through the module, step by step,
// by the stand-in host's Simulation.
//
// Steps. Without --frame the input is sample-based: each step feeds one row, a vector of one
// element per channel. With --frame N it is frame-based: each step feeds N rows as an
// N x channels frame. If the row count is not a multiple of N, the last frame is padded with
// zero rows, filtered like any other, and only its real rows are written: the output has
// exactly the input's rows. The padding does reach the states, so --final-states then shows
// DelayBuf after the padded frame; a note on standard error says how many rows were padded.
//
// Tuning (--tune) applies before the output step it names: mdlCheckParameters, then
// mdlProcessParameters, as the host does when a user edits NUM or DEN during a run. A refused
// tuning ends the run there: the rows before it are written, the block's message goes to
// standard error and the exit status is 1. A tuning whose step the signal never reaches is
// not applied, and a warning says so.
//
// Cascades (--sos): one block instance per section, wired in series by the host (cascade.h).
//
// Memory is bounded by the frame, not the file: one frame of input, its block layout and its
// output are held at a time (plus the plot's bounded envelopes).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ombreluxa::cli {

struct FilterOptions {
    std::optional<std::string> num;
    std::optional<std::string> den;
    std::string sos;  // empty: --num and --den give the filter
    std::optional<std::string> ic;  // absent: empty, every state starts at 0
    std::optional<int64_t> frame;
    std::optional<double> sampleTime;  // absent: the audio file's period, else 1
    std::vector<std::string> tunes;
    std::string finalStates;  // empty: not written
    std::string plot;         // empty: not drawn
    std::optional<std::string> plotAxis;  // "linear" or "log"; absent: log when the rate is known
    std::optional<std::string> delimiter;  // of CSV input and output: "," ";" "tab" "space"; absent: ","
    std::string output = "-";
    std::string input = "-";
};

// Runs the job. Returns exitOk; throws UsageError, IoError, host::BlockError, host::HostError.
int runFilter(const FilterOptions& options);

}  // namespace ombreluxa::cli
