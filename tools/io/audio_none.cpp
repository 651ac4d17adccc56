// Audio for a build without libsndfile (the Windows build): the usual audio file names are still
// recognised, so that "in.wav" is refused as audio with a clear message instead of being read
// as a malformed CSV file; opening one fails with an input or output error (exit status 3).
#include "tools/io/audio.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "tools/errors.h"

namespace ombreluxa::cli {

namespace {

constexpr std::array<std::string_view, 18> audioExtensions{
    "wav", "flac", "aiff", "aif", "aifc", "ogg", "oga", "opus", "mp3", "au", "snd",
    "caf", "w64", "rf64", "voc", "paf", "sd2", "wve"};

[[noreturn]] void refuse(const std::string& path)
{
    throw IoError(path + ": this build of ombreluxa-sim has no audio support (built without libsndfile)");
}

}  // namespace

void SndFileCloser::operator()(void*) const noexcept {}

bool audioSupported() { return false; }

std::string fileExtension(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool isAudioType(std::string_view type)
{
    std::string ext(type);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(audioExtensions.begin(), audioExtensions.end(), ext) != audioExtensions.end();
}

bool isAudioPath(std::string_view path) { return isAudioType(fileExtension(path)); }

AudioFormat chooseAudioFormat(const std::string& outputName, std::string_view, int, std::string_view,
                              const std::optional<std::string>&, int32_t, int)
{
    refuse(outputName);
}

std::string describeAudioFormat(int) { return "audio"; }

AudioSource::AudioSource(const std::string& path) : name_(path) { refuse(path == "-" ? "standard input" : path); }

std::size_t AudioSource::read(std::size_t, std::span<double>) { return 0; }

AudioSink::AudioSink(const std::string&, const std::string& name, int32_t channels, int, int)
    : name_(name), channels_(channels)
{
    refuse(name);
}

void AudioSink::write(std::span<const double>, std::size_t) {}

void AudioSink::flush() {}

void AudioSink::finish() {}

}  // namespace ombreluxa::cli
