// The command line of ombreluxa-sim: CLI11 declares the filter job's options at the top level
// (no subcommand means filtering) and one CLI11 subcommand per entry of subcommands().
#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "standin/host/simulation.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/io/audio.h"
#include "tools/io/csv.h"
#include "tools/io/sos.h"
#include "tools/io/vector_file.h"
#include "tools/sim/denominators.h"
#include "tools/sim/filter.h"
#include "tools/sim/progress.h"

namespace ombreluxa::cli {

namespace {

constexpr const char* description =
    "ombreluxa-sim: filter a signal file through the ombreluxa module, driven as a simulation\n"
    "host drives the block: direct call, propagation, start, initial conditions, one output\n"
    "call per step, tuning, termination.";

constexpr const char* footer = R"(Vector literals (VEC), as typed in the block dialog:
  [1 0.5]   1, -0.5   [1 1i]   [0.5+2i -1]   []   [1 2; 3 4] (';' splits rows: a 2x2
  matrix, which the block refuses). Numbers: 1  -.5  1e-3  inf  nan  2i  3-4j. An element
  written with an imaginary part makes the vector complex ([1 0i] is complex). A line
  break reads as a space unless the literal also has a ';' (then it splits rows too), so
  numpy's printed arrays, which wrap, paste whole.
@FILE in place of any VEC (--num, --den, --ic, the values of --tune) reads the vector from
  FILE: a literal as above, numpy's printed array (or its repr, array([...])), or numbers
  separated by commas, white space or line breaks (numpy.savetxt of a vector). '#' starts
  a comment. A file of several rows of several values (numpy.savetxt('ba.txt', [b, a]), a
  sections file) is no vector and is refused; --ic takes one row per channel or section.
Sections (--sos FILE): one row per second-order section, b0 b1 b2 a0 a1 a2, separated by
  white space or commas (numpy.savetxt of an SOS matrix), or numpy's printed matrix
  [[...]\n [...]] (rows may wrap); '#' starts a comment. Each section is one instance of
  the module, all run in series at every step, in row order.
Resuming: the file --final-states writes (a '#' line, then one line per channel of m
  states, each section's lines under its own '#' line) is an --ic @FILE for the same
  filter and channels: a signal cut in two and filtered with the states carried over gives
  the same bits as one run.

CSV input: one line per sample time, one comma-separated column per channel (or ';', tab
  or space with --delimiter). A value is real or complex (a+bi, a-bi, bi); blank lines and
  # comments are skipped, and so is a UTF-8 byte-order mark. A first line none of whose
  cells is a number or begins as one is a header (a note says so): one name per column,
  written back as the output's first line and shown in the plot's legend; a first line
  mixing numbers and text is refused. If any value is complex, the whole signal is
  complex. The file is read twice (standard input through a temporary file): once to
  check it and learn its shape, once to filter it.
Audio input: files whose extension libsndfile knows (.wav, .flac, .aiff, .ogg, ...), one
  channel per audio channel; the sample time defaults to the file's sample period (a note
  says when --sample-time gives another). Standard input and output ('-') carry audio with
  --type wav, flac, ...: standard input through a temporary file, and audio for standard
  output once the whole file is written, the same bytes as -o FILE.
An input without rows gives outputs without rows (a CSV header kept) and a note.
Output: the input's layout; each real value in the shortest form that reads back to the
  same double, complex values as re+imi or re-imi. An audio extension writes audio, in the
  audio input's encoding and container unless --encoding or -o's extension says otherwise.
Files: -o, --final-states and --plot are checked before the first step (other files than
  the input and each other, in folders that can be written), written to temporary files
  beside them, and replace them only when the whole run has succeeded: a failed run leaves
  every file as it was. CSV to standard output streams as the rows are filtered.
Warnings (exit status 0): outputs that are NaN or infinite while the inputs are finite,
  audio samples beyond full scale; each with its count and first row and channel (from 0).
  Before the first step: a pole on or outside the unit circle in any DEN (--den, a section,
  a --tune step), with the largest radius and where (radii within 1e-9 of 1 count as on the
  circle; the plot's title says so too), and a note when a first DEN coefficient is not 1.
Memory is bounded by the frame, not the file: the signal streams through. Long runs show
  a progress bar on standard error when it is a terminal (and the output goes elsewhere).
Module: $OMBRELUXA_MODULE if set, else the module beside this program (ombreluxa.mexa64;
  ombreluxa.dll on Windows).

Examples:
  ombreluxa-sim --num "[1 0.5]" --den "[1 -0.5]" in.csv
  ombreluxa-sim --num @b.txt --den @a.txt in.csv       (b.txt: numpy.savetxt('b.txt', b))
  ombreluxa-sim --sos sos.txt --plot resp.png -o out.wav in.wav
                                           (sos.txt: numpy.savetxt('sos.txt', sos))
  ombreluxa-sim --num "[1 0.5]" --den "[1 -0.5]" --final-states st.csv first.csv
  ombreluxa-sim --num "[1 0.5]" --den "[1 -0.5]" --ic @st.csv second.csv
  ombreluxa-sim --num "[0.5 0.5]" --den 1 --delimiter ';' semicolons.csv
  printf '1\n0\n0\n' | ombreluxa-sim --num "[1 0.5]" --den "[1 -0.5]"
  sox in.wav -t wav - | ombreluxa-sim --num "[0.5 0.5]" --den 1 --type wav - -o - |
                sox -t wav - out.flac
  ombreluxa-sim --num "[1 0.5]" --den "[1 -0.5]" --frame 2 --ic "[0 1]" \
                --final-states st.csv two.csv
  ombreluxa-sim --num "[1 0.5]" --den "[1 -0.5]" --tune "2:NUM=[2 1],DEN=[1 -0.25]" in.csv
  ombreluxa-sim --num "[0.1 0.1]" --den "[1 -0.8]" --plot out.png -o out.wav in.wav
  ombreluxa-sim --num "[0.5]" --den 1 --encoding pcm24 -o quieter.flac in.wav
  scripts/run-example.sh   (the shipped example: a noisy chirp through a low-pass filter)

Messages: "ombreluxa-sim: ", where it arose (an option, a file and line, "--tune at step 2"),
  then what happened; the block's refusals with its own message verbatim.
Exit status: 0 done; 1 the block refused; 2 usage error; 3 input or output error; 4 host
  or internal error (no module, say).
The whole manual, every option, format and message: docs/cli.md in the source tree.)";

// The filter job's options as CLI11 parsed them, before they are checked.
struct FilterArgs {
    std::string num, den, ic, plotAxis, delimiter, encoding, type;
    int64_t frame = 0;
    double sampleTime = 1.0;
    CLI::Option* numOpt = nullptr;
    CLI::Option* denOpt = nullptr;
    CLI::Option* icOpt = nullptr;
    CLI::Option* frameOpt = nullptr;
    CLI::Option* sampleTimeOpt = nullptr;
    CLI::Option* plotAxisOpt = nullptr;
    CLI::Option* delimiterOpt = nullptr;
    CLI::Option* encodingOpt = nullptr;
    CLI::Option* typeOpt = nullptr;
    std::string sos;
    std::vector<std::string> tunes;
    std::string finalStates;
    std::string plot;
    std::string output = "-";
    std::string input = "-";
    bool normalize = false;
};

void addFilterOptions(CLI::App& app, FilterArgs& a)
{
    a.numOpt = app.add_option("--num", a.num,
                              "Numerator coefficients NUM (required unless --sos), a VEC\n"
                              "or @FILE. Example: --num \"[1 0.5]\"  or  --num @b.txt")
                   ->type_name("VEC");
    a.denOpt = app.add_option("--den", a.den,
                              "Denominator coefficients DEN (required unless --sos); the\n"
                              "first must be nonzero, and the recursion takes it as 1 (a\n"
                              "note says so when it is not 1; see --normalize).\n"
                              "Example: --den \"[1 -0.5]\"  or  --den @a.txt")
                   ->type_name("VEC");
    app.add_flag("--normalize", a.normalize,
                 "Divide NUM and DEN by DEN's first coefficient a0 before the\n"
                 "block sees them, as lfilter and Octave's filter do (the block\n"
                 "takes a0 as 1): each section's row with --sos, the NUM and DEN\n"
                 "in force at each --tune step. A complex a0 divides in complex\n"
                 "arithmetic and makes NUM complex; an a0 of 0 is left for the\n"
                 "block to refuse. Example: --num @b.txt --den @a.txt --normalize");
    app.add_option("--sos", a.sos,
                   "A cascade of second-order sections instead of --num/--den: one\n"
                   "row b0 b1 b2 a0 a1 a2 per section (numpy.savetxt of an SOS\n"
                   "matrix), each one instance of the module, run in series in\n"
                   "row order at every step. Not with --tune.\n"
                   "Example: --sos sos.txt")
        ->type_name("FILE");
    a.icOpt = app.add_option("--ic", a.ic,
                             "Initial conditions IC, with m = max(length NUM, length DEN) - 1\n"
                             "states per channel: empty (the default: every state 0), one\n"
                             "value for every state, m values shared by every channel, or m\n"
                             "per channel, one channel after another. With --sos, one value\n"
                             "goes to every section, more are cut into equal parts, one per\n"
                             "section in row order. Not tunable. The file --final-states\n"
                             "writes resumes a run: --ic @states.csv (refused, naming both,\n"
                             "when it was written for other sections, channels or states).\n"
                             "A 2-D file (numpy's printed array, numpy.savetxt) reads row\n"
                             "after row: one row per channel, or per section for --sos.\n"
                             "steady: each channel starts in the steady state of its first\n"
                             "sample, as scipy's lfilter_zi(b, a) * x[0] with a0 as 1\n"
                             "(sosfilt_zi for --sos): no start-up transient. Refused when a\n"
                             "DEN's coefficients sum to 0 (a pole at z = 1).\n"
                             "Example: --ic \"[0 1]\"  or  --ic @states.csv  or  --ic steady")
                  ->type_name("VEC|steady");
    a.frameOpt = app.add_option("--frame", a.frame,
                                "Frame-based input: each step feeds N rows as an N x channels\n"
                                "frame, at most the input's rows. Without it the input is\n"
                                "sample-based: each step feeds one row. A last partial frame\n"
                                "is padded with zero rows, filtered but not written: the output\n"
                                "has exactly the input's rows, and --final-states the states\n"
                                "after the last real row; a note on standard error says how\n"
                                "many rows were padded. Example: --frame 64")
                     ->type_name("N");
    a.sampleTimeOpt = app.add_option("--sample-time", a.sampleTime,
                                     "The signal's sample period (default 1, or the audio file's);\n"
                                     "0 is continuous, which the block refuses. With --frame, one\n"
                                     "step lasts N periods. Audio output needs a whole number of\n"
                                     "samples per second: from here, or from an audio input.\n"
                                     "Example: --sample-time 0.000125")
                          ->type_name("T");
    a.encodingOpt = app.add_option("--encoding", a.encoding,
                                   "Audio output's sample encoding: pcm16, pcm24, pcm32, float or\n"
                                   "double. Default: the audio input's (16-bit PCM stays 16-bit\n"
                                   "PCM), else float where the format has it. Integer encodings\n"
                                   "clip values beyond full scale; a warning counts them (float\n"
                                   "files keep them, and the warning counts them too).\n"
                                   "Example: --encoding pcm24")
                        ->type_name("ENC");
    app.add_option("--tune", a.tunes,
                   "Before output step STEP (from 0: one row, or one frame with\n"
                   "--frame), check and refresh NUM and/or DEN as the host does\n"
                   "when a user tunes them; the states carry on. The block keeps\n"
                   "their lengths and complexity. Repeatable.\n"
                   "Example: --tune \"100:NUM=[0.5 0.5],DEN=[1 0]\"")
        ->type_name("STEP:NAME=VEC[,NAME=VEC]")
        ->allow_extra_args(false);
    app.add_option("--final-states", a.finalStates,
                   "Write the states after the last row: a '#' line saying what\n"
                   "follows, then one line per channel of its m states, as numbers\n"
                   "are written in OUT; for --sos each section's lines under a '#'\n"
                   "line naming it. --ic @FILE takes the file back.\n"
                   "Example: --final-states states.csv")
        ->type_name("FILE");
    app.add_option("--plot", a.plot,
                   "Draw each channel's input and output over time, and the\n"
                   "magnitude response computed exactly from the coefficients (the\n"
                   "sections' product for --sos), in dB, with gnuplot (.png or\n"
                   ".svg; .gp writes the script: gnuplot -p run.gp). Hz and seconds\n"
                   "when the rate is known (audio file, --sample-time), cycles per\n"
                   "sample and samples otherwise. Example: --plot run.png")
        ->type_name("FILE");
    a.plotAxisOpt = app.add_option("--plot-axis", a.plotAxis,
                                   "The response's frequency axis, linear or log (default: log\n"
                                   "when the rate is known and the coefficients are real, else\n"
                                   "linear). Example: --plot-axis linear")
                        ->type_name("linear|log");
    a.delimiterOpt = app.add_option("--delimiter", a.delimiter,
                                    "What separates a CSV file's columns, read and written: ','\n"
                                    "(the default), ';', tab, or space (any run of spaces and\n"
                                    "tabs, as numpy.savetxt writes). Example: --delimiter ';'")
                         ->type_name("C");
    app.add_option("-o,--output", a.output,
                   "Output file (default: standard output), in the input's layout;\n"
                   "an audio extension (.wav, .flac, ...) writes audio.\n"
                   "Example: -o filtered.csv")
        ->type_name("OUT");
    a.typeOpt = app.add_option("--type", a.type,
                               "The format of standard input and output ('-'), which have no\n"
                               "extension: csv (the default) or an audio type, wav, flac, aiff,\n"
                               "au, caf, w64, ogg, opus, mp3, ... Audio to standard output comes\n"
                               "when the whole file is written, the same bytes as -o FILE.\n"
                               "Example: sox in.wav -t wav - | ombreluxa-sim ... --type wav - -o -")
                    ->type_name("TYPE");
    app.add_option("INPUT", a.input,
                   "CSV or audio file; standard input when absent or '-'.\n"
                   "Example: examples/noisy-chirp.csv")
        ->type_name("");
}

// The options of addFilterOptions checked, each once, and parsed into the job: the sections
// (and the files they come from), the vectors, the tunings, then each option's own range,
// then the options that exclude one another. The first problem found is thrown: UsageError,
// or IoError for a file that cannot be read or audio this build cannot handle.
FilterJob checkedJob(const FilterArgs& a)
{
    FilterJob job;
    const bool hasNum = a.numOpt->count() > 0;
    const bool hasDen = a.denOpt->count() > 0;
    job.sos = a.sos;
    if (!a.sos.empty()) {
        if (hasNum || hasDen)
            throw UsageError(std::string(hasNum ? "--num" : "--den") +
                             " with --sos: the sections give the whole filter; use one or the other");
        if (!a.tunes.empty())
            throw UsageError("--tune with --sos: the sections of a cascade cannot be tuned; tune a single filter "
                             "(--num, --den), or run the cascade in parts with --final-states and --ic");
        const std::vector<SosSection> rows = readSosFile(a.sos);
        for (std::size_t k = 0; k < rows.size(); ++k)
            job.sections.push_back({rows[k].num, rows[k].den,
                                    "--sos " + a.sos + " section " + std::to_string(k + 1) + " (line " +
                                        std::to_string(rows[k].line) + ")"});
    } else {
        if (!hasNum) throw UsageError("--num is required (or --sos)");
        if (!hasDen) throw UsageError("--den is required (or --sos)");
        job.numText = a.num;
        job.denText = a.den;
        job.sections.push_back({vectorArgument("--num", a.num), vectorArgument("--den", a.den), ""});
    }
    if (a.icOpt->count() > 0) {
        if (a.ic == "steady") job.icSteady = true;
        else job.ic = readIcArgument(a.ic);
    }
    for (const std::string& t : a.tunes) addTuning(job.tunings, t);
    job.normalize = a.normalize;
    if (a.normalize) {
        for (const FilterSection& f : job.sections) checkNormalizable(f.den, f.name.empty() ? "--den" : f.name);
        for (const auto& [step, t] : job.tunings)
            if (t.den) checkNormalizable(*t.den, "--tune at step " + std::to_string(step));
    }
    if (a.frameOpt->count() > 0) {
        if (a.frame < 1) throw UsageError("--frame must be at least 1");
        job.frame = a.frame;
    }
    if (a.sampleTimeOpt->count() > 0) {
        if (!(std::isfinite(a.sampleTime) && a.sampleTime >= 0.0))
            throw UsageError("--sample-time must be a finite number, 0 or more (0 is continuous)");
        job.sampleTime = a.sampleTime;
    }
    if (!a.plot.empty() && !isPlotPath(a.plot))
        throw UsageError("--plot \"" + a.plot + "\": the file must end in .png, .svg or .gp");
    job.plot = a.plot;
    if (a.delimiterOpt->count() > 0) {
        job.delimiter = delimiterNamed(a.delimiter);
        if (job.delimiter == '\0')
            throw UsageError("--delimiter \"" + a.delimiter + "\": expected ',', ';', tab or space");
    }
    if (a.plotAxisOpt->count() > 0) {
        if (a.plotAxis != "linear" && a.plotAxis != "log")
            throw UsageError("--plot-axis \"" + a.plotAxis + "\": expected linear or log");
        job.plotAxis = a.plotAxis == "log" ? FrequencyAxis::log : FrequencyAxis::linear;
    }
    job.output = a.output;
    job.input = a.input;
    std::string streamType = "csv";
    if (a.typeOpt->count() > 0) {
        streamType = fileExtension("." + a.type);
        if (streamType != "csv" && !isAudioType(streamType))
            throw UsageError("--type " + a.type + ": expected csv or an audio type (wav, flac, aiff, au, caf, w64, ogg, "
                             "opus, mp3, ...)");
        if (a.input != "-" && a.output != "-")
            throw UsageError("--type " + a.type + ": neither the input nor -o is standard input or output ('-'); a "
                             "file's extension gives its format");
    }
    job.inputType = a.input == "-" ? streamType : fileExtension(a.input);
    job.outputType = a.output == "-" ? streamType : fileExtension(a.output);
    job.audioOut = isAudioType(job.outputType);
    job.audioIn = isAudioType(job.inputType);
    if (job.audioOut && a.output == "-" && ProgressBar::stdoutIsTerminal())
        throw UsageError("-o -: standard output is a terminal, not a place for " + job.outputType +
                         " audio; redirect it to a file or a pipe");
    if (!audioSupported() && (job.audioIn || job.audioOut))
        throw IoError((job.audioIn ? (a.input == "-" ? std::string("standard input") : a.input) : "-o " + a.output) +
                      ": this build of ombreluxa-sim has no audio support (built without libsndfile)");
    if (a.encodingOpt->count() > 0) {
        if (!job.audioOut)
            throw UsageError("--encoding " + a.encoding + ": the output is not an audio file" +
                             (a.output == "-" ? " (-o names none)" : " (-o " + a.output + ")"));
        job.encoding = a.encoding;
    }
    if (a.finalStates == "-" && a.output == "-")
        throw UsageError("--final-states -: standard output already carries the signal; name a file, or -o");
    job.finalStates = a.finalStates;
    return job;
}

// Hands back the status it was given, so a caller can print and return in one statement.
int report(const std::string& message, int status)
{
    // Rows already filtered may still sit in stdout's buffer; flushing first puts them ahead of
    // the message when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "ombreluxa-sim: %s\n", message.c_str());
    return status;
}

// Used both for refusals of the parse and for a UsageError thrown while a command runs, so the two
// read alike and end with the same status.
int usage(const std::string& message)
{
    return report(message + "; see ombreluxa-sim --help", exitUsageError);
}

// Tells a negative number from an option: "-1" and "-.5" are numeric, while "-", "-o" and "-inf"
// are not. Only the second character is looked at, so "-1x" counts as numeric too.
bool looksNumeric(std::string_view a)
{
    // The cast is needed because isdigit is undefined for a negative char, which a non-ASCII byte
    // can be.
    return a.size() > 1 && a[0] == '-' && (std::isdigit(static_cast<unsigned char>(a[1])) != 0 || a[1] == '.');
}

// A command line CLI11 would refuse, in the tool's own words: the first unknown option, an
// option without its value, a second input file. Empty when none of these is wrong.
std::string commandLineProblem(CLI::App& app, int argc, const char* const* argv)
{
    // The command whose options are being looked up. It starts as the top level and moves to a
    // subcommand at most once, when that subcommand's name is met; it doesn't move back.
    CLI::App* current = &app;
    bool positionalsOnly = false;
    std::string input;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The first "--" ends the options: words after it are not read as options even if they
        // begin with a dash, so a file called "-x.csv" can be named.
        if (!positionalsOnly && a == "--") {
            positionalsOnly = true;
            continue;
        }
        // A lone "-" is too short to be an option and falls through to the input file, where it
        // means standard input; negative numbers fall through as well.
        if (!positionalsOnly && a.size() > 1 && a[0] == '-' && !looksNumeric(a)) {
            std::string name = a;
            bool inlineValue = false;
            if (a.rfind("--", 0) == 0) {
                // "--frame=64" is looked up as "--frame" with its value already attached, so the
                // next argument isn't taken for it.
                if (const std::size_t eq = a.find('='); eq != std::string::npos) {
                    name = a.substr(0, eq);
                    inlineValue = true;
                }
            } else if (a.size() > 2) {
                // A short option may carry its value directly: "-oout.csv" is looked up as "-o",
                // and "out.csv" is its value.
                name = a.substr(0, 2);
                inlineValue = true;
            }
            // Only the current command is asked, so an option it doesn't know is reported together
            // with the subcommand's name, or without one at the top level.
            const CLI::Option* opt = current->get_option_no_throw(name);
            if (opt == nullptr) {
                return "unknown option " + name + (current == &app ? "" : " of " + current->get_name());
            }
            // Flags expect no value and consume nothing. For the others the next argument is
            // skipped without being examined, so that a value such as "-x" is not reported as an
            // unknown option; a value is missing only when the command line ends here.
            if (opt->get_expected_min() > 0 && !inlineValue) {
                if (i + 1 >= argc) return name + " needs a value (" + opt->get_type_name() + ")";
                ++i;
            }
            continue;
        }
        // A word can name a subcommand only while no input file has been seen; later words count
        // as files.
        if (current == &app && input.empty()) {
            // The empty filter returns every declared subcommand; calling without an argument
            // would return only those already parsed, which is little use after a failed parse.
            for (CLI::App* sub : app.get_subcommands({}))
                if (sub->get_name() == a) current = sub;
            // The word was the subcommand's own name, so it must not be counted as a file below.
            if (current != &app) continue;
        }
        if (current != &app) return current->get_name() + " takes no file: " + a;
        // "a.csv b.csv" gives "one input file at most: a.csv and b.csv".
        if (!input.empty()) return "one input file at most: " + input + " and " + a;
        input = a;
    }
    // Nothing recognised here; the caller then falls back on parseProblem.
    return {};
}

// CLI11's own refusals, where the scan above let a command line through: a value that does
// not convert, say.
std::string parseProblem(const CLI::ParseError& e)
{
    std::string what = e.what();
    // "Could not convert: --frame = two"
    if (const std::size_t at = what.find("Could not convert: "); at != std::string::npos) {
        const std::string rest = what.substr(at + 19);
        const std::size_t eq = rest.find(" = ");
        if (eq != std::string::npos) {
            const std::string name = rest.substr(0, eq);
            const bool whole = name == "--frame" || name == "--cases" || name == "--seed" || name == "--case";
            return name + " " + rest.substr(eq + 3) + (whole ? ": expected a whole number" : ": expected a number");
        }
    }
    // "--ic: At Most 1 required but received 2"
    if (const std::size_t at = what.find(": At Most 1 required but received "); at != std::string::npos)
        return what.substr(0, at) + " given " + what.substr(at + 34) + " times; give it once";
    return what;
}

}  // namespace

int runMain(int argc, const char* const* argv)
{
    CLI::App app{description, "ombreluxa-sim"};
    // one command line on every platform: CLI11 on Windows would take "/tmp/in.csv" for an option
    app.allow_windows_style_options(false);  // subcommands made below inherit it
    app.footer(footer);
    app.get_formatter()->column_width(26);
    app.set_version_flag("--version", "ombreluxa-sim 0.1");
    app.require_subcommand(0, 1);

    FilterArgs filterArgs;
    addFilterOptions(app, filterArgs);
    struct Chosen {
        CLI::App* app;
        Action action;
    };
    std::vector<Chosen> chosen;
    for (const Subcommand& s : subcommands()) {
        CLI::App* sub = app.add_subcommand(s.name, s.summary);
        chosen.push_back({sub, s.setup(*sub)});
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        const std::string problem = commandLineProblem(app, argc, argv);
        return usage(problem.empty() ? parseProblem(e) : problem);
    }

    try {
        for (const Chosen& c : chosen)
            if (c.app->parsed()) return c.action();
        return runFilter(checkedJob(filterArgs));
    } catch (const BlockRefusal& e) {
        return report(e.what(), exitBlockError);
    } catch (const host::BlockError& e) {
        return report(std::string("the block refused: ") + e.what(), exitBlockError);
    } catch (const UsageError& e) {
        return usage(e.what());
    } catch (const IoError& e) {
        return report(e.what(), exitIoError);
    } catch (const host::HostError& e) {
        return report(std::string("host: ") + e.what(), exitHostError);
    } catch (const std::bad_alloc&) {
        return report("out of memory", exitHostError);
    } catch (const std::exception& e) {
        return report(std::string("internal error: ") + e.what(), exitHostError);
    }
}

}  // namespace ombreluxa::cli
