// Audio files through libsndfile, chosen by file extension: every format libsndfile reads
// (`.wav`, `.flac`, `.aiff`, `.ogg`, `.au`, `.caf`, `.w64`, ...), one channel per audio
// channel. Audio is always real.
//
// Scale. Samples are doubles in [-1, 1): an integer sample s of b bits is s / 2^(b-1), both
// ways, so that a file read and written again in its own encoding keeps every sample exactly.
// Float and double files hold whatever value they are given.
//
// Encoding. An output keeps the input's encoding (16-bit PCM stays 16-bit PCM, float stays
// float) and, when -o has the input's extension, its exact container (a WAVEX or RF64 input
// stays one); another extension names another container. --encoding (pcm16, pcm24, pcm32,
// float, double) chooses instead. A container that cannot hold the input's encoding gets the
// nearest it has, with a note; without an audio input, float where the container has it.
//
// Full scale. An integer encoding cannot hold values beyond full scale: they are clipped to
// its largest or smallest sample, and excess() counts them. A float or double file keeps
// them, and excess() counts them too (values beyond +-1, which players clip). Lossy encodings
// (Vorbis, Opus, MP3, ADPCM, ...) take the values as libsndfile converts them, clipped.
//
// I/O is in blocks of blockRows rows whatever the caller asks for, so that a sample-based
// run makes as few system calls as a frame-based one.
//
// Standard streams ("-", with --type naming the format). Most containers keep their lengths
// in a header at the start of the file, which a writer fills in at the end and a reader may
// need to seek back to: libsndfile refuses to write WAV, AIFF, CAF, W64 or RF64 to a pipe,
// cannot read FLAC or CAF from one, and reads RF64 from one short. So standard input is first
// copied into an unnamed temporary file, as CSV input is, and read from there; and an audio
// output for standard output is written to an unnamed temporary file, then copied to standard
// output when it is complete. Every format then goes through pipes, and its bytes are those
// the same run writes to a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io/file_ptr.h"
#include "tools/io/signal.h"

namespace ombreluxa::cli {

inline constexpr std::size_t audioBlockRows = 4096;

// False in a build without libsndfile, which recognises audio file names only to refuse them.
bool audioSupported();

// True when type is an extension libsndfile knows (`wav`, `flac`, ...; case ignored); headerless
// `raw` is not one of them, since it cannot be read without being told its layout.
bool isAudioType(std::string_view type);
// True when path ends in such an extension.
bool isAudioPath(std::string_view path);
// The extension of path, in lower case; empty when it has none.
std::string fileExtension(std::string_view path);

// The --encoding names, in the order --help lists them.
inline constexpr std::string_view audioEncodings[] = {"pcm16", "pcm24", "pcm32", "float", "double"};

// What an audio output is written as: libsndfile's format word (container | encoding |
// byte order), and a note for standard error when the input's encoding could not be kept.
struct AudioFormat {
    int format = 0;
    std::string note;
};

// Chooses the format of output (named outputName, of type outputType: its extension or --type)
// for a signal of `channels` channels at `sampleRate` samples per second. inputFormat is the
// input's format word (AudioSource::format()), 0 when the input is not audio; inputType its
// type. Throws UsageError naming --encoding when the container cannot hold the encoding asked
// for, IoError naming outputName when it cannot hold these channels at this rate in any
// encoding.
AudioFormat chooseAudioFormat(const std::string& outputName, std::string_view outputType, int inputFormat,
                              std::string_view inputType, const std::optional<std::string>& encoding, int32_t channels,
                              int sampleRate);

// "WAV, 16-bit PCM": how messages name a format word.
std::string describeAudioFormat(int format);

struct SndFileCloser {
    void operator()(void* f) const noexcept;
};

class AudioSource final : public SignalSource {
public:
    // path "-" is standard input. Throws IoError.
    explicit AudioSource(const std::string& path);
    const SignalInfo& info() const override { return info_; }
    std::size_t read(std::size_t maxRows, std::span<double> out) override;
    int sampleRate() const { return sampleRate_; }
    int format() const { return format_; }

private:
    std::string name_;
    FilePtr spool_;  // standard input's copy; outlives file_
    std::unique_ptr<void, SndFileCloser> file_;
    SignalInfo info_;
    int sampleRate_ = 0;
    int format_ = 0;
    std::vector<double> block_;  // rows read ahead, from blockBegin_ to blockEnd_
    std::size_t blockBegin_ = 0;
    std::size_t blockEnd_ = 0;
};

// Values beyond full scale, counted as they are written.
struct FullScaleExcess {
    int64_t count = 0;
    int64_t firstRow = -1;  // from 0
    int32_t firstChannel = -1;
};

class AudioSink final : public SignalSink {
public:
    // Writes `file` (a temporary file; "-": standard output, once the file is complete) and
    // names `name` (the user's path) in messages. format comes from chooseAudioFormat. Throws
    // IoError when the file cannot be created.
    AudioSink(const std::string& file, const std::string& name, int32_t channels, int sampleRate, int format);
    void write(std::span<const double> rows, std::size_t rowCount) override;
    void finish() override;

    const FullScaleExcess& excess() const { return excess_; }
    // True when the encoding clips values beyond full scale (integers, lossy), false when it
    // keeps them (float, double).
    bool clips() const { return bits_ != 0 || !floating_; }

private:
    void flush();

    std::string name_;
    FilePtr spool_;  // standard output's file; outlives file_
    std::unique_ptr<void, SndFileCloser> file_;
    int32_t channels_;
    int bits_ = 0;           // integer PCM: bits per sample, quantised here; 0 otherwise
    bool floating_ = false;  // float or double samples
    double scale_ = 1.0;     // integer PCM: 2^(bits - 1), the value of full scale
    std::vector<double> pending_;  // rows to write: float and lossy encodings
    std::vector<int> quantised_;   // rows to write: integer PCM, left-justified in 32 bits
    std::size_t pendingRows_ = 0;
    int64_t rowsSeen_ = 0;
    FullScaleExcess excess_;
};

}  // namespace ombreluxa::cli
