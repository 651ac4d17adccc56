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
// tuning ends the run there: the rows before it have gone to standard output if that is the
// output (files are left as they were), "--tune at step N: " and the block's message go to
// standard error and the exit status is 1. A tuning whose step the signal never reaches is
// not applied, and a warning says so.
//
// Cascades (--sos): one block instance per section, wired in series by the host (cascade.h).
//
// Memory is bounded by the frame, not the file: one frame of input, its block layout and its
// output are held at a time (plus the plot's bounded envelopes). A frame longer than the
// input's rows is refused before anything is allocated.
//
// Files. Before the first step, every output path (-o, --final-states, --plot) is checked to be
// another file than the input and than each other, and a temporary file is made beside each
// (io/output_file.h), which checks its folder. Every output is written to its temporary file;
// they replace their targets only when the whole run has succeeded, so a run that fails at any
// point leaves every existing file as it was and no new or partial one. Standard output
// streams: its rows are written as they are filtered, exact as far as they go.
//
// Warnings (exit status 0): outputs that are NaN or infinite in a channel whose input has been
// finite so far (an unstable filter, an overflow), and audio output beyond full scale.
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
    std::optional<std::string> encoding;  // audio output: pcm16, pcm24, pcm32, float, double
    std::vector<std::string> tunes;
    std::string finalStates;  // empty: not written
    std::string plot;         // empty: not drawn
    std::optional<std::string> plotAxis;  // "linear" or "log"; absent: log when the rate is known
    std::optional<std::string> delimiter;  // of CSV input and output: "," ";" "tab" "space"; absent: ","
    std::string output = "-";
    std::string input = "-";
};

// Runs the job. Returns exitOk; throws UsageError, IoError, BlockRefusal, host::HostError.
int runFilter(const FilterOptions& options);

}  // namespace ombreluxa::cli
