// The states file that --final-states writes and --ic @FILE reads back.
//
// Its first line says what it holds, then come one line per channel of m states, each
// section's lines under a line naming the section:
//
//   # ombreluxa-sim --final-states: 2 sections x 1 channel x 2 states, one line per channel; --ic @FILE resumes the run
//   # --sos sos.txt section 1 (line 1)
//   0.25,-0.5
//   # --sos sos.txt section 2 (line 2)
//   0.125,0
//
// A single filter's file (and a cascade of one section's) has no "sections x" and no section
// lines. Read back, the first line is checked against the run: a file made for another
// filter shape (sections, channels, states per channel) is refused before the block sees it.
// A file without that line (numpy.savetxt's, one typed by hand) is taken as its values alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/io/literal.h"

namespace ombreluxa::cli {

// What a states file holds, or what a run needs.
struct StatesShape {
    int32_t sections = 1;  // 1: a single filter, or a cascade of one section
    int32_t channels = 0;
    int32_t states = 0;    // m, per channel and section

    bool operator==(const StatesShape&) const = default;
};

// The first line of a states file of this shape, with its line break.
std::string statesHeader(const StatesShape& shape);

// The shape the first line of text gives when it is a states file's first line, else none.
// Comment lines of other kinds (numpy.savetxt's header) are no such line.
std::optional<StatesShape> readStatesHeader(std::string_view text);

// "a cascade of 2 sections, 1 channel, 2 states per channel" / "a single filter, ...".
std::string describeStates(const StatesShape& shape);

// --ic's value: the literal or file's values, and the shape a states file says it holds.
struct IcArgument {
    Matrix values;
    std::optional<StatesShape> shape;  // from the file's first line; none for a literal or another file
    std::string where;                 // "--ic @st.csv", or "--ic" for a literal
};

// Reads --ic VEC or --ic @FILE: a literal, a vector file, a 2-D array (numpy's printed one,
// or numpy.savetxt's lines: one row per channel, or per section's channel, read in turn) or a
// states file. Throws UsageError for a malformed value, IoError for a file that cannot be read.
IcArgument readIcArgument(std::string_view value);

// Refuses (UsageError) a states file made for another shape than the run's: what the file
// holds, and what the run needs.
void checkStatesShape(const IcArgument& ic, const StatesShape& run);

}  // namespace ombreluxa::cli
