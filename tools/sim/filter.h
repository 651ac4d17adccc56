// The filtering job of ombreluxa-sim: a signal file streamed through the module, step by step,
// by the stand-in host's Simulation.
//
// Steps. Without --frame the input is sample-based: each step feeds one row, a vector of one
// element per channel. With --frame N it is frame-based: each step feeds N rows as an
// N x channels frame. If the row count is not a multiple of N, the last frame is padded with
// zero rows, filtered like any other, and only its real rows are written: the output has
// exactly the input's rows. The padding never reaches --final-states: the real rows of that
// frame also go, one step each, through new instances of the block started from the states
// before the frame, and their states are written, so that a run resumed from them (--ic
// @FILE) gives the bits of one run over both parts, wherever the cut. A note on standard
// error says how many rows were padded.
//
// Options. The command line (app.cpp) checks every option once, where it is declared, and
// hands over a FilterJob of parsed values; the run checks only what depends on the files and
// the block (the input's rows against --frame, the coefficients the block refuses).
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
// point leaves every existing file as it was and no new or partial one. CSV to standard output
// streams: its rows are written as they are filtered, exact as far as they go. Audio to
// standard output (--type) comes once the whole file is written (io/audio.h).
//
// Notes (standard error, exit status 0): a CSV header taken, --sample-time overriding an audio
// input's own rate, an input without rows (whose outputs have none, a CSV header kept, and
// whose --final-states are the initial states).
//
// Denominators (sim/denominators.h). Before the first step, once the block has started: a
// note when a first DEN coefficient (a section's a0, a tuning's DEN) is not 1, which the block
// takes as 1 (none with --normalize, which divides NUM and DEN by it first); and a warning
// when any of those DENs has a pole on or outside the unit circle, naming the largest radius
// and its place, which the plot's title repeats. Neither stops the run.
//
// Warnings (exit status 0): outputs that are NaN or infinite in a channel whose input has been
// finite so far (an unstable filter, an overflow), and audio output beyond full scale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/io/literal.h"
#include "tools/io/states_file.h"
#include "tools/plot/plot.h"
#include "tools/sim/cascade.h"
#include "tools/sim/tune.h"

namespace ombreluxa::cli {

// The filter job, its options checked: each field holds a value the run can use as it stands.
struct FilterJob {
    std::vector<FilterSection> sections;  // one for --num and --den, one per row of --sos
    std::string sos;                      // --sos's file; empty for a single filter
    std::string numText;                  // --num and --den as given, for the plot's title
    std::string denText;
    IcArgument ic;                        // its values empty: every state starts at 0
    bool icSteady = false;                // --ic steady: each channel's steady state of its first sample
    TuningPlan tunings;                   // empty with --sos
    std::optional<int64_t> frame;         // at least 1; absent: sample-based
    std::optional<double> sampleTime;     // finite, 0 or more; absent: the audio file's period, else 1
    std::optional<std::string> encoding;  // only with an audio output: pcm16, pcm24, pcm32, float, double
    std::string finalStates;              // empty: not written; "-" only when -o names a file
    std::string plot;                     // empty: not drawn; else ends in .png, .svg or .gp
    std::optional<FrequencyAxis> plotAxis;  // absent: log when the rate is known and the coefficients real
    char delimiter = ',';                 // of CSV input and output: ',' ';' '\t' or ' '
    std::string output = "-";
    std::string input = "-";
    std::string inputType;   // the input's format: its extension, or --type for standard input
    std::string outputType;  // the output's: -o's extension, or --type for standard output
    bool audioIn = false;    // the input is audio (and this build reads audio)
    bool audioOut = false;   // the output is audio (and this build writes audio)
    // --normalize: the block gets NUM and DEN divided by a0 (sim/denominators.h); the sections
    // and tunings above stay as given
    bool normalize = false;
};

// Runs the job. Returns exitOk; throws UsageError, IoError, BlockRefusal, host::HostError.
int runFilter(const FilterJob& job);

}  // namespace ombreluxa::cli
