// Audio files through libsndfile, chosen by file extension: every format libsndfile reads
// (`.wav`, `.flac`, `.aiff`, `.ogg`, `.au`, `.caf`, `.w64`, ...), one channel per audio
// channel. Audio is always real. Samples are read as doubles in libsndfile's scale (integer
// formats span [-1, 1)); written files use 32-bit float samples wherever the format has them,
// so filtered values above 1 survive, and integer formats clip rather than wrap.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tools/io/signal.h"

namespace ombreluxa::cli {

// True when path ends in an extension libsndfile knows (case ignored); headerless `.raw` is
// not one of them, since it cannot be read without being told its layout.
bool isAudioPath(std::string_view path);

struct SndFileCloser {
    void operator()(void* f) const noexcept;
};

class AudioSource final : public SignalSource {
public:
    explicit AudioSource(const std::string& path);  // throws IoError
    const SignalInfo& info() const override { return info_; }
    std::size_t read(std::size_t maxRows, std::span<double> out) override;
    int sampleRate() const { return sampleRate_; }

private:
    std::string name_;
    std::unique_ptr<void, SndFileCloser> file_;
    SignalInfo info_;
    int sampleRate_ = 0;
};

class AudioSink final : public SignalSink {
public:
    // Throws IoError when the format cannot hold this many channels at this rate, or the file
    // cannot be created.
    AudioSink(const std::string& path, int32_t channels, int sampleRate);
    void write(std::span<const double> rows, std::size_t rowCount) override;
    void finish() override;

private:
    std::string name_;
    std::unique_ptr<void, SndFileCloser> file_;
    int32_t channels_;
};

}  // namespace ombreluxa::cli
