// Filters wired in series by the host: --sos runs one instance of the real module per
// second-order section, all driven at every step, in row order, each section's output the next
// one's input, with the same frame and sample time. The block knows nothing of it; this is
// the host's wiring, as a model with several filter blocks in a row. A single filter (--num,
// --den) is a cascade of one, so both take the same path.
//
// Section k's input is complex when section k - 1's output is (complex coefficients make it
// so); its layout is the first input's (rows x channels frames, or one row a step).
//
// Initial conditions: for a single filter IC goes to the block unchanged, and so does an empty
// or one-value IC to every section. Otherwise, for several sections, its values, in element
// order, are cut into as many equal parts as there are sections, one for each in row order, and each part goes to its section as that section's IC (so each part
// may be empty, one value, 2 values shared by every channel, or 2 per channel). This is the
// order in which finalStates() writes them, so its file resumes a cascade.
//
// Errors: a refusal of section k's block (k from 1) is a BlockRefusal whose text names the
// section and the line of its row: `--sos sos.txt section 2 (line 3): <the block's message>`;
// a single filter's refusals are the block's own BlockError, which the caller places.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "standin/host/simulation.h"
#include "tools/io/literal.h"

namespace ombreluxa::cli {

struct FilterSection {
    Matrix num;
    Matrix den;
    // how messages and --final-states name it ("--sos sos.txt section 2 (line 3)"); empty for a
    // single filter, whose refusals stay the block's own text
    std::string name;
};

host::MxArray toArray(const Matrix& m);

class Cascade {
public:
    // Sets every section up, in order. Throws UsageError when ic does not divide among the
    // sections, BlockError when a block refuses.
    Cascade(const host::Module& module, const host::DrivingSignal& signal, std::span<const FilterSection> sections,
            const Matrix& ic);

    void start();
    // One step through every section; the result is valid until the next step.
    std::span<const double> step(std::span<const double> frame);
    // Retunes a single filter (the only kind --tune takes).
    void tune(const Matrix& num, const Matrix& den);
    void terminate();

    std::size_t inputSize() const { return sims_.front()->inputSize(); }
    std::size_t outputSize() const { return sims_.back()->outputSize(); }
    bool outputComplex() const { return sims_.back()->outputComplexity() == 1; }
    std::size_t sections() const { return sims_.size(); }

    // States per channel of each section (m, the same for every section of a cascade of
    // second-order sections: 2).
    int32_t statesPerChannel(int32_t channels) const;

    // The states of every section after the last step, as the IC that starts a cascade of the
    // same sections from them: section after section, each channel's m states in turn (the
    // zero slot after them left out). Complex when any section's states are.
    Matrix statesAsIc(int32_t channels) const;

    // The states of every section after the last step, one line per channel, each section's
    // lines under a comment that names it: what --ic @FILE takes back. path "-" is standard
    // output; name is how messages call the file (empty: path).
    void writeFinalStates(const std::string& path, int32_t channels, const std::string& name = {}) const;

private:
    template <class F>
    auto guarded(std::size_t k, F&& f) -> decltype(f());

    std::vector<FilterSection> sections_;
    std::vector<std::unique_ptr<host::Simulation>> sims_;
};

}  // namespace ombreluxa::cli
