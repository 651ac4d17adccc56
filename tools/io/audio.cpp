#include "tools/io/audio.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "tools/errors.h"

namespace ombreluxa::cli {

namespace {

SNDFILE* sf(const std::unique_ptr<void, SndFileCloser>& p) { return static_cast<SNDFILE*>(p.get()); }

std::string lowerExtension(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

struct Alias {
    std::string_view extension;
    std::string_view canonical;  // the extension libsndfile lists
};
constexpr std::array<Alias, 6> aliases{{
    {"aif", "aiff"}, {"aifc", "aiff"}, {"ogg", "oga"}, {"opus", "oga"}, {"mp3", "m1a"}, {"snd", "au"},
}};

// The major format libsndfile lists first for this extension, or 0.
int majorFormatFor(std::string_view path)
{
    std::string ext = lowerExtension(path);
    if (ext.empty() || ext == "raw") return 0;
    for (const Alias& a : aliases)
        if (ext == a.extension) ext = a.canonical;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO f{};
        f.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof f) == 0 && f.extension != nullptr && ext == f.extension)
            return f.format;
    }
    return 0;
}

}  // namespace

void SndFileCloser::operator()(void* f) const noexcept { sf_close(static_cast<SNDFILE*>(f)); }

bool isAudioPath(std::string_view path) { return majorFormatFor(path) != 0; }

AudioSource::AudioSource(const std::string& path) : name_(path)
{
    SF_INFO sfInfo{};
    file_.reset(sf_open(path.c_str(), SFM_READ, &sfInfo));
    if (!file_) throw IoError(path + ": cannot read as audio: " + sf_strerror(nullptr));
    if (sfInfo.channels <= 0 || sfInfo.samplerate <= 0) throw IoError(path + ": audio file without channels or sample rate");
    info_.channels = sfInfo.channels;
    info_.complex = false;
    info_.rows = sfInfo.frames >= 0 ? static_cast<int64_t>(sfInfo.frames) : -1;
    info_.samplePeriod = 1.0 / sfInfo.samplerate;
    sampleRate_ = sfInfo.samplerate;
}

std::size_t AudioSource::read(std::size_t maxRows, std::span<double> out)
{
    const sf_count_t n = sf_readf_double(sf(file_), out.data(), static_cast<sf_count_t>(maxRows));
    if (n < 0 || (n == 0 && sf_error(sf(file_)) != SF_ERR_NO_ERROR))
        throw IoError(name_ + ": cannot read: " + sf_strerror(sf(file_)));
    return static_cast<std::size_t>(n);
}

AudioSink::AudioSink(const std::string& path, int32_t channels, int sampleRate) : name_(path), channels_(channels)
{
    const int major = majorFormatFor(path);
    if (major == 0) throw IoError(path + ": not an audio file name");
    const bool opus = lowerExtension(path) == "opus";
    const std::array<int, 6> subtypes{opus ? SF_FORMAT_OPUS : SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,
                                      SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_PCM_S8};
    SF_INFO sfInfo{};
    sfInfo.channels = channels;
    sfInfo.samplerate = sampleRate;
    bool found = false;
    for (const int subtype : subtypes) {
        sfInfo.format = major | subtype;
        if (sf_format_check(&sfInfo)) {
            found = true;
            break;
        }
    }
    if (!found)
        throw IoError(path + ": this audio format cannot hold " + std::to_string(channels) + " channels at " +
                      std::to_string(sampleRate) + " Hz");
    file_.reset(sf_open(path.c_str(), SFM_WRITE, &sfInfo));
    if (!file_) throw IoError(path + ": cannot create: " + sf_strerror(nullptr));
    sf_command(sf(file_), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void AudioSink::write(std::span<const double> rows, std::size_t rowCount)
{
    const sf_count_t n = sf_writef_double(sf(file_), rows.data(), static_cast<sf_count_t>(rowCount));
    if (n != static_cast<sf_count_t>(rowCount)) throw IoError(name_ + ": cannot write: " + sf_strerror(sf(file_)));
}

void AudioSink::finish()
{
    SNDFILE* f = static_cast<SNDFILE*>(file_.release());
    if (f != nullptr && sf_close(f) != 0) throw IoError(name_ + ": cannot write: " + sf_strerror(nullptr));
}

}  // namespace ombreluxa::cli
