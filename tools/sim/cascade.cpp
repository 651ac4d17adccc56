#include "tools/sim/cascade.h"

#include <utility>

#include "tools/errors.h"
#include "tools/io/csv.h"
#include "tools/io/states_file.h"

namespace ombreluxa::cli {

host::MxArray toArray(const Matrix& m)
{
    if (m.complex) return host::makeComplex(m.rows, m.cols, m.values);
    // A real matrix still stores its elements as Complex, so the real parts are copied into a
    // plain array first.
    std::vector<double> re(m.values.size());
    for (std::size_t i = 0; i < re.size(); ++i) re[i] = m.values[i].real();
    return host::makeReal(m.rows, m.cols, re);
}

namespace {

// The k-th of parts equal consecutive parts of ic's elements, as a row. A section whose data
// and coefficients are real takes its part as real when no imaginary part in it is nonzero
// (the states of a real section written beside complex ones, `1+0i`).
Matrix icPart(const Matrix& ic, std::size_t k, std::size_t parts, bool sectionComplex)
{
    // The caller has made sure that the division is exact. With 6 values and 3 parts n is 2, and k
    // = 1 takes elements 2 and 3.
    const std::size_t n = ic.values.size() / parts;
    Matrix m;
    m.rows = n > 0 ? 1 : 0;
    m.cols = static_cast<int32_t>(n);
    m.values.assign(ic.values.begin() + static_cast<std::ptrdiff_t>(k * n),
                    ic.values.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
    bool imaginary = false;
    for (const Complex& v : m.values) imaginary = imaginary || v.imag() != 0.0;
    m.complex = ic.complex && (sectionComplex || imaginary);
    return m;
}

}  // namespace

// Returns whatever f returns, void included, so set-up and stepping share it. Without a name the
// BlockError passes through unchanged and the caller can still match its text.
template <class F>
auto Cascade::guarded(std::size_t k, F&& f) -> decltype(f())
{
    if (sections_[k].name.empty()) return f();
    try {
        return f();
    } catch (const host::BlockError& e) {
        throw BlockRefusal(sections_[k].name + ": " + e.what());
    }
}

Cascade::Cascade(const host::Module& module, const host::DrivingSignal& signal, std::span<const FilterSection> sections,
                 const Matrix& ic)
    : sections_(sections.begin(), sections.end())
{
    const std::size_t count = sections_.size();
    if (count > 1 && ic.values.size() > 1 && ic.values.size() % count != 0)
        throw UsageError("--ic: " + std::to_string(ic.values.size()) + " values do not divide among the " +
                         std::to_string(count) + " sections");
    host::DrivingSignal driving = signal;
    for (std::size_t k = 0; k < count; ++k) {
        const bool sectionComplex = driving.complex || sections_[k].num.complex || sections_[k].den.complex;
        const Matrix part = count > 1 && ic.values.size() > 1 ? icPart(ic, k, count, sectionComplex) : ic;
        sims_.push_back(std::make_unique<host::Simulation>(module, driving, toArray(sections_[k].num),
                                                           toArray(sections_[k].den), toArray(part)));
        host::Simulation& sim = *sims_.back();
        guarded(k, [&] { sim.setUp(); });
        driving.complex = sim.outputComplexity() == 1;
    }
}

void Cascade::start()
{
    for (std::size_t k = 0; k < sims_.size(); ++k) guarded(k, [&] { sims_[k]->start(); });
}

std::span<const double> Cascade::step(std::span<const double> frame)
{
    std::span<const double> y = frame;
    // Each y views the output of the section just stepped and is the next one's input, so the
    // order of the loop is the order of the wiring.
    for (std::size_t k = 0; k < sims_.size(); ++k) y = guarded(k, [&] { return sims_[k]->step(y); });
    return y;
}

void Cascade::tune(const Matrix& num, const Matrix& den)
{
    guarded(0, [&] { sims_.front()->tune(toArray(num), toArray(den)); });
}

void Cascade::terminate()
{
    for (std::size_t k = 0; k < sims_.size(); ++k) guarded(k, [&] { sims_[k]->terminate(); });
}

int32_t Cascade::statesPerChannel(int32_t channels) const
{
    const int32_t width = sims_.front()->delayBufWidth();
    return channels > 0 && width % channels == 0 && width > 0 ? width / channels - 1 : 0;
}

namespace {

// Section sim's states of channel c (m of them), as (re, im) pairs.
void channelStates(const host::Simulation& sim, int32_t c, int32_t states, std::vector<Complex>& out)
{
    const std::span<const double> data = sim.delayBuf();
    const bool complex = sim.delayBufComplex();
    const std::size_t slot = complex ? 2 : 1;
    const std::size_t perChannel = static_cast<std::size_t>(states + 1) * slot;
    for (int32_t s = 0; s < states; ++s) {
        const std::size_t at = static_cast<std::size_t>(c) * perChannel + static_cast<std::size_t>(s) * slot;
        out.emplace_back(data[at], complex ? data[at + 1] : 0.0);
    }
}

}  // namespace

Matrix Cascade::statesAsIc(int32_t channels) const
{
    const int32_t states = statesPerChannel(channels);
    Matrix ic;
    for (const auto& sim : sims_) {
        ic.complex = ic.complex || sim->delayBufComplex();
        for (int32_t c = 0; c < channels && states > 0; ++c) channelStates(*sim, c, states, ic.values);
    }
    ic.cols = static_cast<int32_t>(ic.values.size());
    ic.rows = ic.cols > 0 ? 1 : 0;
    return ic;
}

void Cascade::writeFinalStates(const std::string& path, int32_t channels, const std::string& name) const
{
    const int32_t states = statesPerChannel(channels);
    std::string text = statesHeader({static_cast<int32_t>(sims_.size()), channels, states});
    std::vector<Complex> values;
    std::vector<double> row;
    for (std::size_t k = 0; k < sims_.size(); ++k) {
        const host::Simulation& sim = *sims_[k];
        if (sims_.size() > 1) text += "# " + sections_[k].name + "\n";
        const bool complex = sim.delayBufComplex();
        for (int32_t c = 0; c < channels && states > 0; ++c) {
            values.clear();
            channelStates(sim, c, states, values);
            row.clear();
            for (const Complex& v : values) {
                row.push_back(v.real());
                if (complex) row.push_back(v.imag());
            }
            appendCsvRow(text, row, states, complex);
        }
    }
    CsvSink sink(path, 1, false, ',', name);
    sink.writeText(text);
    sink.finish();
}

}  // namespace ombreluxa::cli
