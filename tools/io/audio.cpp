#include "tools/io/audio.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <string>

#include "tools/errors.h"

namespace ombreluxa::cli {

namespace {

// The handle is stored as void, which keeps sndfile.h out of audio.h; this cast gives it back its
// type for libsndfile calls.
SNDFILE* sf(const std::unique_ptr<void, SndFileCloser>& p) { return static_cast<SNDFILE*>(p.get()); }

std::string lower(std::string_view text)
{
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Maps other spellings to the one extension majorFormatFor can match. It also makes "x.aif" and
// "y.aiff" count as the same container in chooseAudioFormat.
struct Alias {
    std::string_view extension;
    std::string_view canonical;  // the extension libsndfile lists
};
constexpr std::array<Alias, 6> aliases{{
    {"aif", "aiff"}, {"aifc", "aiff"}, {"ogg", "oga"}, {"opus", "oga"}, {"mp3", "m1a"}, {"snd", "au"},
}};

std::string canonicalType(std::string_view type)
{
    std::string ext = lower(type);
    for (const Alias& a : aliases)
        if (ext == a.extension) ext = a.canonical;
    return ext;
}

// The major format libsndfile lists first for this type (an extension), or 0.
int majorFormatFor(std::string_view type)
{
    const std::string ext = canonicalType(type);
    if (ext.empty() || ext == "raw") return 0;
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

// The extension libsndfile lists for a major format, or "".
std::string extensionOf(int major)
{
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO f{};
        f.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof f) == 0 && f.format == major && f.extension != nullptr)
            return f.extension;
    }
    return {};
}

struct EncodingName {
    std::string_view name;
    int subtype;
    const char* description;
};
// Names and order match audioEncodings in audio.h, and the usage message in chooseAudioFormat
// spells them out again, so a new entry has to be made in all three places.
constexpr std::array<EncodingName, 5> encodingNames{{
    {"pcm16", SF_FORMAT_PCM_16, "16-bit PCM"},
    {"pcm24", SF_FORMAT_PCM_24, "24-bit PCM"},
    {"pcm32", SF_FORMAT_PCM_32, "32-bit PCM"},
    {"float", SF_FORMAT_FLOAT, "32-bit float"},
    {"double", SF_FORMAT_DOUBLE, "64-bit float"},
}};

// Bits per sample of the integer PCM encodings, 0 for every other encoding.
int integerBits(int subtype)
{
    // The 0 result also tells AudioSink to hand doubles to libsndfile instead of quantising them.
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

bool isFloating(int subtype) { return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE; }

// The encodings to try when the input's cannot be kept, nearest first: no narrower integer
// before a wider one or a float, lossy ones last.
std::vector<int> nearestEncodings(int subtype)
{
    const int bits = integerBits(subtype);
    std::vector<int> order;
    // Every list names all seven PCM and float encodings, so only the order differs. 24-bit PCM
    // goes to float before double because a float's 24-bit significand holds it exactly; 32-bit
    // PCM does not fit there and tries double first. The last branch serves float and also every
    // lossy or other compressed input.
    if (bits == 8) order = {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE};
    else if (bits == 16) order = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8};
    else if (bits == 24) order = {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8};
    else if (bits == 32) order = {SF_FORMAT_PCM_32, SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8};
    else if (subtype == SF_FORMAT_DOUBLE) order = {SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8};
    else order = {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8};
    for (const int lossy : {SF_FORMAT_VORBIS, SF_FORMAT_OPUS, SF_FORMAT_MPEG_LAYER_III})
        order.push_back(lossy);
    return order;
}

// Channels and rate are part of the question: a container may take an encoding and still refuse
// that many channels.
bool fits(int format, int32_t channels, int sampleRate)
{
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) != 0;
}

// Falls back to "format N" when libsndfile has no name for the value, so messages still have
// something to print.
std::string formatInfoName(int command, int value)
{
    SF_FORMAT_INFO f{};
    f.format = value;
    if (sf_command(nullptr, command, &f, sizeof f) != 0 || f.name == nullptr) return "format " + std::to_string(value);
    return f.name;
}

std::string encodingDescription(int subtype)
{
    for (const EncodingName& e : encodingNames)
        if (e.subtype == subtype) return e.description;
    // The 8-bit encodings are worded here and not in encodingNames, because an entry there would
    // also make them valid --encoding arguments.
    if (subtype == SF_FORMAT_PCM_S8) return "8-bit PCM";
    if (subtype == SF_FORMAT_PCM_U8) return "unsigned 8-bit PCM";
    return formatInfoName(SFC_GET_FORMAT_INFO, subtype);
}

std::string containerName(int major)
{
    std::string name = formatInfoName(SFC_GET_FORMAT_INFO, major);
    // "WAV (Microsoft)" reads as "WAV"
    if (const std::size_t paren = name.find(" ("); paren != std::string::npos) name.resize(paren);
    return name;
}

}  // namespace

void SndFileCloser::operator()(void* f) const noexcept { sf_close(static_cast<SNDFILE*>(f)); }

bool audioSupported() { return true; }

std::string fileExtension(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return lower(path.substr(dot + 1));
}

bool isAudioType(std::string_view type) { return majorFormatFor(type) != 0; }

bool isAudioPath(std::string_view path) { return isAudioType(fileExtension(path)); }

// The two masks pick out container and encoding; the byte order bits are dropped, so files
// differing only in byte order are described alike.
std::string describeAudioFormat(int format)
{
    return containerName(format & SF_FORMAT_TYPEMASK) + ", " + encodingDescription(format & SF_FORMAT_SUBMASK);
}

AudioFormat chooseAudioFormat(const std::string& outputName, std::string_view outputType, int inputFormat,
                              std::string_view inputType, const std::optional<std::string>& encoding, int32_t channels,
                              int sampleRate)
{
    // the container: the input's own, byte order and all, when -o has its extension and the
    // input is of that type (a WAV named in.flac, or read with --type flac, still gives FLAC)
    int major = majorFormatFor(outputType);
    if (major == 0) throw IoError(outputName + ": not an audio file name");
    int endian = 0;
    if (inputFormat != 0 && canonicalType(outputType) == canonicalType(inputType) &&
        extensionOf(inputFormat & SF_FORMAT_TYPEMASK) == canonicalType(outputType) &&
        fits(inputFormat, channels, sampleRate)) {
        major = inputFormat & SF_FORMAT_TYPEMASK;
        endian = inputFormat & SF_FORMAT_ENDMASK;
    }
    const bool opus = lower(outputType) == "opus";

    AudioFormat chosen;
    if (encoding) {
        const auto e = std::find_if(encodingNames.begin(), encodingNames.end(),
                                    [&](const EncodingName& n) { return n.name == *encoding; });
        if (e == encodingNames.end())
            throw UsageError("--encoding " + *encoding + ": expected pcm16, pcm24, pcm32, float or double");
        chosen.format = major | e->subtype | endian;
        if (opus || !fits(chosen.format, channels, sampleRate)) {
            std::string can;
            for (const EncodingName& n : encodingNames)
                if (!opus && fits(major | n.subtype, channels, sampleRate)) can += (can.empty() ? "" : ", ") + std::string(n.name);
            throw UsageError("--encoding " + *encoding + ": " + containerName(major) + " files (" + outputName +
                             ") cannot hold " + e->description + (can.empty() ? "" : "; they hold " + can));
        }
        return chosen;
    }
    if (opus) {
        chosen.format = major | SF_FORMAT_OPUS;
        if (!fits(chosen.format, channels, sampleRate))
            throw IoError(outputName + ": Opus files cannot hold " + std::to_string(channels) + " channels at " +
                          std::to_string(sampleRate) + " Hz");
        return chosen;
    }
    const int wanted = inputFormat != 0 ? inputFormat & SF_FORMAT_SUBMASK : SF_FORMAT_FLOAT;
    for (const int subtype : nearestEncodings(wanted)) {
        if (!fits(major | subtype | endian, channels, sampleRate)) continue;
        chosen.format = major | subtype | endian;
        if (inputFormat != 0 && subtype != wanted)
            chosen.note = "-o " + outputName + ": " + containerName(major) + " files cannot hold the input's " +
                          encodingDescription(wanted) + "; writing " + encodingDescription(subtype);
        return chosen;
    }
    throw IoError(outputName + ": " + containerName(major) + " files cannot hold " + std::to_string(channels) +
                  " channels at " + std::to_string(sampleRate) + " Hz");
}

AudioSource::AudioSource(const std::string& path) : name_(path == "-" ? "standard input" : path)
{
    SF_INFO sfInfo{};
    if (path == "-") {
        spool_.reset(std::tmpfile());
        if (!spool_) throw IoError(name_ + ": cannot create a temporary file: " + std::strerror(errno));
        std::vector<char> buf(std::size_t{1} << 16);
        while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), stdin))
            if (std::fwrite(buf.data(), 1, n, spool_.get()) != n)
                throw IoError(name_ + ": cannot copy standard input to a temporary file: " + std::strerror(errno));
        if (std::ferror(stdin)) throw IoError(name_ + ": cannot read: " + std::strerror(errno));
        if (std::fflush(spool_.get()) != 0 || std::fseek(spool_.get(), 0, SEEK_SET) != 0)
            throw IoError(name_ + ": cannot write a temporary file: " + std::strerror(errno));
        file_.reset(sf_open_fd(fileno(spool_.get()), SFM_READ, &sfInfo, SF_FALSE));
    } else {
        file_.reset(sf_open(path.c_str(), SFM_READ, &sfInfo));
    }
    if (!file_) throw IoError(name_ + ": cannot read as audio: " + sf_strerror(nullptr));
    if (sfInfo.channels <= 0 || sfInfo.samplerate <= 0) throw IoError(name_ + ": audio file without channels or sample rate");
    info_.channels = sfInfo.channels;
    info_.complex = false;
    info_.rows = sfInfo.frames >= 0 && sfInfo.frames < SF_COUNT_MAX ? static_cast<int64_t>(sfInfo.frames) : -1;
    info_.samplePeriod = 1.0 / sfInfo.samplerate;
    sampleRate_ = sfInfo.samplerate;
    format_ = sfInfo.format;
    // integer samples read as s / 2^(b-1), the inverse of what AudioSink writes
    sf_command(sf(file_), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    block_.resize(audioBlockRows * static_cast<std::size_t>(sfInfo.channels));
}

// May return fewer rows than asked for before the end, so callers go on until it returns 0. With
// 10 rows left in the buffer, a request for 5000 gets those 10, and the next one reads directly
// from the file.
std::size_t AudioSource::read(std::size_t maxRows, std::span<double> out)
{
    const std::size_t channels = static_cast<std::size_t>(info_.channels);
    const auto readRows = [&](double* into, std::size_t rows) {
        const sf_count_t n = sf_readf_double(sf(file_), into, static_cast<sf_count_t>(rows));
        // A count of 0 is the ordinary end of the file unless libsndfile has an error recorded.
        if (n < 0 || (n == 0 && sf_error(sf(file_)) != SF_ERR_NO_ERROR))
            throw IoError(name_ + ": cannot read: " + sf_strerror(sf(file_)));
        return static_cast<std::size_t>(n);
    };
    // Reading past the buffer is allowed only when it is empty; otherwise later rows would
    // overtake the buffered ones.
    if (blockBegin_ == blockEnd_) {
        // whole blocks straight into the caller's rows; less than a block through the buffer
        if (maxRows >= audioBlockRows) return readRows(out.data(), maxRows);
        blockBegin_ = 0;
        blockEnd_ = readRows(block_.data(), audioBlockRows);
        if (blockEnd_ == 0) return 0;
    }
    // blockBegin_ and blockEnd_ count rows, so offsets into block_ are multiplied by the channel
    // count.
    const std::size_t n = std::min(maxRows, blockEnd_ - blockBegin_);
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(blockBegin_ * channels), n * channels, out.begin());
    blockBegin_ += n;
    return n;
}

AudioSink::AudioSink(const std::string& file, const std::string& name, int32_t channels, int sampleRate, int format)
    : name_(name), channels_(channels)
{
    SF_INFO sfInfo{};
    sfInfo.channels = channels;
    sfInfo.samplerate = sampleRate;
    sfInfo.format = format;
    if (file == "-") {
        spool_.reset(std::tmpfile());
        if (!spool_) throw IoError(name_ + ": cannot create a temporary file: " + std::strerror(errno));
        file_.reset(sf_open_fd(fileno(spool_.get()), SFM_WRITE, &sfInfo, SF_FALSE));
    } else {
        file_.reset(sf_open(file.c_str(), SFM_WRITE, &sfInfo));
    }
    if (!file_) throw IoError(name_ + ": cannot create: " + sf_strerror(nullptr));
    const int subtype = format & SF_FORMAT_SUBMASK;
    bits_ = integerBits(subtype);
    floating_ = isFloating(subtype);
    scale_ = bits_ != 0 ? std::ldexp(1.0, bits_ - 1) : 1.0;
    sf_command(sf(file_), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // no PEAK chunk in float WAV and AIFF files: it holds the time of writing, and the same run
    // writes the same bytes (to -o FILE and through standard output alike)
    sf_command(sf(file_), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const std::size_t values = audioBlockRows * static_cast<std::size_t>(channels);
    if (bits_ != 0) quantised_.resize(values);
    else pending_.resize(values);
}

namespace {

// Nearest integer to v, ties to even, for |v| < 2^51: the sum's rounding does it.
double roundToInteger(double v)
{
    // Adding it moves the sum to between 2^52 and 2^53, where doubles are exactly 1 apart, so 2.5
    // becomes 2 and 3.5 becomes 4. This relies on the default rounding mode and on the compiler
    // not simplifying the expression. Values from write() stay near 2^31 at most, well inside the
    // limit.
    constexpr double magic = 6755399441055744.0;  // 2^52 + 2^51
    return (v + magic) - magic;
}

}  // namespace

void AudioSink::write(std::span<const double> rows, std::size_t rowCount)
{
    const std::size_t channels = static_cast<std::size_t>(channels_);
    // integer PCM: s = round(x * 2^(b-1)), beyond full scale when it leaves [-2^(b-1), 2^(b-1) - 1]
    // (x * 2^(b-1) from 2^(b-1) - 0.5 up, or below -2^(b-1) - 0.5, as the ties go to even);
    // NaN is no excess (the caller counts non-finite values) and is written as 0
    const double top = scale_ - 1.0;
    // For 16 bits the bounds are 32767.5 and -32768.5. The upper one is excluded because it would
    // round to 32768; the lower one is allowed because it rounds to -32768. An x of 1.0 scales to
    // 32768 and is written as 32767.
    const double upper = scale_ - 0.5;
    const double lower = -scale_ - 0.5;
    // The factor that left-justifies a sample: 2^16 for 16 bits, so 32767 becomes 2147418112, and
    // 1 for 32 bits.
    const int64_t unit = int64_t{1} << (bits_ != 0 ? 32 - bits_ : 0);
    for (std::size_t r = 0; r < rowCount;) {
        // Takes no more than the room left in the block, which is at least one row because a full
        // block is flushed at once.
        const std::size_t n = std::min(rowCount - r, audioBlockRows - pendingRows_);
        const std::span<const double> part = rows.subspan(r * channels, n * channels);
        const std::size_t at = pendingRows_ * channels;
        for (std::size_t i = 0; i < part.size(); ++i) {
            const double x = part[i];
            bool beyond = false;
            if (bits_ != 0) {
                const double v = x * scale_;
                // NaN fails every comparison below, v == v included, and so keeps this 0;
                // converting NaN to an integer would be undefined.
                double q = 0.0;
                if (v >= upper) {
                    beyond = true;
                    q = top;
                } else if (v < lower) {
                    beyond = true;
                    q = -scale_;
                } else if (v == v) {
                    q = roundToInteger(v);
                }
                quantised_[at + i] = static_cast<int>(static_cast<int64_t>(q) * unit);
            } else {
                beyond = std::fabs(x) > 1.0;
                pending_[at + i] = x;
            }
            // The count rises only for values beyond full scale, and its old value of 0 marks the
            // first, whose position is kept.
            if (beyond && excess_.count++ == 0) {
                // Adds rows of earlier calls, earlier parts of this call and this part. With 2
                // channels, rowsSeen_ 8192, r 0 and i 5, the value is in row 8194, channel 1.
                excess_.firstRow = rowsSeen_ + static_cast<int64_t>(r + i / channels);
                excess_.firstChannel = static_cast<int32_t>(i % channels);
            }
        }
        pendingRows_ += n;
        r += n;
        if (pendingRows_ == audioBlockRows) flush();
    }
    rowsSeen_ += static_cast<int64_t>(rowCount);
}

void AudioSink::flush()
{
    if (pendingRows_ == 0) return;
    // integers go left-justified in 32 bits, which libsndfile narrows by a shift: exact, and
    // the inverse of the read scale
    const sf_count_t written = bits_ != 0
                                   ? sf_writef_int(sf(file_), quantised_.data(), static_cast<sf_count_t>(pendingRows_))
                                   : sf_writef_double(sf(file_), pending_.data(), static_cast<sf_count_t>(pendingRows_));
    const bool complete = written == static_cast<sf_count_t>(pendingRows_);
    // Reset before the throw, so that a later finish() does not write the failed block again.
    pendingRows_ = 0;
    if (!complete) throw IoError(name_ + ": cannot write: " + sf_strerror(sf(file_)));
}

void AudioSink::finish()
{
    flush();
    SNDFILE* f = static_cast<SNDFILE*>(file_.release());
    if (f != nullptr && sf_close(f) != 0) throw IoError(name_ + ": cannot write: " + sf_strerror(nullptr));
    if (!spool_) return;
    // the file is complete: standard output gets its bytes
    if (std::fflush(spool_.get()) != 0 || std::fseek(spool_.get(), 0, SEEK_SET) != 0)
        throw IoError(name_ + ": cannot read back a temporary file: " + std::strerror(errno));
    std::vector<char> buf(std::size_t{1} << 16);
    while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), spool_.get()))
        if (std::fwrite(buf.data(), 1, n, stdout) != n) throw IoError(name_ + ": cannot write: " + std::strerror(errno));
    if (std::ferror(spool_.get())) throw IoError(name_ + ": cannot read back a temporary file: " + std::strerror(errno));
    if (std::fflush(stdout) != 0) throw IoError(name_ + ": cannot write: " + std::strerror(errno));
    spool_.reset();
}

}  // namespace ombreluxa::cli
