// Signals as rows: one row per sample time, one value per channel.
//
// A block of rows is row-major: row r, channel c at r * channels + c, one double per value
// when the signal is real and a (re, im) pair when it is complex. Sources and sinks move whole
// rows, so memory is bounded by the rows asked for, never by the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ombreluxa::cli {

struct SignalInfo {
    int32_t channels = 0;
    bool complex = false;
    int64_t rows = -1;          // sample times in the whole signal; -1 when unknown
    double samplePeriod = 0.0;  // the file's own period (audio files), 0 when it has none
    std::string header;                     // a CSV file's header line as it stands, empty when none
    int64_t headerLine = 0;                 // its line number from 1, 0 when none
    std::vector<std::string> channelNames;  // its cells, one per channel; empty when none
};

inline std::size_t valuesPerRow(const SignalInfo& info)
{
    return static_cast<std::size_t>(info.channels) * (info.complex ? 2u : 1u);
}

class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual const SignalInfo& info() const = 0;
    // Reads up to maxRows rows into out (which holds at least maxRows * valuesPerRow(info())
    // doubles); returns the number of rows read, 0 at the end. Throws IoError.
    virtual std::size_t read(std::size_t maxRows, std::span<double> out) = 0;
};

class SignalSink {
public:
    virtual ~SignalSink() = default;
    // Writes rows rows of the layout the sink was opened with. Throws IoError.
    virtual void write(std::span<const double> rows, std::size_t rowCount) = 0;
    // Flushes and closes; throws IoError if anything written was lost.
    virtual void finish() = 0;
};

}  // namespace ombreluxa::cli
