#include "tools/io/states_file.h"

#include <charconv>

#include "tools/errors.h"
#include "tools/io/vector_file.h"

namespace ombreluxa::cli {

namespace {

constexpr std::string_view headerStart = "# ombreluxa-sim --final-states: ";
constexpr std::string_view headerEnd = ", one line per channel; --ic @FILE resumes the run";

// A whole number, a space and one of the two words, taken off the front of text.
bool countOf(std::string_view& text, const char* one, const char* many, int32_t& n)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || n < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    const std::string w1 = std::string(" ") + many;
    const std::string w2 = std::string(" ") + one;
    if (text.substr(0, w1.size()) == w1) text.remove_prefix(w1.size());
    else if (text.substr(0, w2.size()) == w2) text.remove_prefix(w2.size());
    else return false;
    return true;
}

}  // namespace

std::string statesHeader(const StatesShape& shape)
{
    std::string text(headerStart);
    if (shape.sections > 1) text += counted(shape.sections, "section", "sections") + " x ";
    return text + counted(shape.channels, "channel", "channels") + " x " + counted(shape.states, "state", "states") +
           std::string(headerEnd) + "\n";
}

std::optional<StatesShape> readStatesHeader(std::string_view text)
{
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark) text.remove_prefix(byteOrderMark.size());
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.substr(0, headerStart.size()) != headerStart) return std::nullopt;
    text.remove_prefix(headerStart.size());
    StatesShape shape;
    int32_t first = 0;
    std::string_view rest = text;
    if (countOf(rest, "section", "sections", first) && rest.substr(0, 3) == " x ") {
        shape.sections = first;
        text = rest.substr(3);
    }
    if (!countOf(text, "channel", "channels", shape.channels) || text.substr(0, 3) != " x ") return std::nullopt;
    text.remove_prefix(3);
    if (!countOf(text, "state", "states", shape.states) || text.substr(0, headerEnd.size()) != headerEnd)
        return std::nullopt;
    return shape;
}

std::string describeStates(const StatesShape& shape)
{
    return (shape.sections > 1 ? "a cascade of " + counted(shape.sections, "section", "sections") : "a single filter") +
           ", " + counted(shape.channels, "channel", "channels") + ", " + counted(shape.states, "state", "states") +
           " per channel";
}

IcArgument readIcArgument(std::string_view value)
{
    IcArgument ic;
    if (value.empty() || value.front() != '@') {
        ic.where = "--ic";
        ic.values = vectorArgument("--ic", value, FileLayout::rows);
        return ic;
    }
    const std::string path(value.substr(1));
    if (path.empty()) throw UsageError("--ic @: expected a file name after '@'");
    ic.where = "--ic @" + path;
    const std::string text = readVectorFileText(ic.where, path);
    ic.shape = readStatesHeader(text);
    ic.values = vectorFromFileText(ic.where, text, FileLayout::rows);
    // a file cut short (or added to) would pass for another length the block takes, m values
    // shared by every channel, say: its first line says how many values it holds
    if (ic.shape) {
        const int64_t promised = int64_t{ic.shape->sections} * ic.shape->channels * ic.shape->states;
        if (static_cast<int64_t>(ic.values.values.size()) != promised)
            throw UsageError(ic.where + ": " + std::to_string(ic.values.values.size()) + " values, where its first " +
                             "line says it holds the states of " + describeStates(*ic.shape) + " (" +
                             std::to_string(promised) + " values); give the whole file --final-states wrote");
    }
    return ic;
}

void checkStatesShape(const IcArgument& ic, const StatesShape& run)
{
    if (!ic.shape || *ic.shape == run) return;
    throw UsageError(ic.where + ": the states of " + describeStates(*ic.shape) + " (its first line), where this run " +
                     "needs those of " + describeStates(run) +
                     "; give the file --final-states wrote for this filter and these channels");
}

}  // namespace ombreluxa::cli
