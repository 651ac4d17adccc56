// ombreluxa-sim's audio end to end: files made here with libsndfile, run through the built
// tool, and read back: the container, encoding, rate and channels that come out, every sample
// of a round trip, and the warnings for samples beyond full scale and for outputs that became
// NaN or infinite.
#include "tests/tool/cli_fixture.h"

#if OMBRELUXA_SIM_AUDIO
#include <sndfile.h>
#endif

#include <cmath>
#include <cstdint>

namespace {

using namespace ombreluxa_cli_test;

#if OMBRELUXA_SIM_AUDIO

struct AudioFile {
    int format = 0;
    int rate = 0;
    int channels = 0;
    std::vector<double> samples;  // row-major, as libsndfile reads them (integers as s / 2^(b-1))
};

bool writeAudio(const fs::path& p, int format, int rate, int channels, const std::vector<double>& samples)
{
    SF_INFO info{};
    info.format = format;
    info.samplerate = rate;
    info.channels = channels;
    SNDFILE* f = sf_open(p.string().c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    // integers written as the exact left-justified values, never through libsndfile's scaling
    const int sub = format & SF_FORMAT_SUBMASK;
    const int bits = sub == SF_FORMAT_PCM_16 ? 16 : sub == SF_FORMAT_PCM_24 ? 24 : sub == SF_FORMAT_PCM_32 ? 32 : 0;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    bool ok = false;
    if (bits != 0) {
        std::vector<int> q;
        for (const double x : samples)
            q.push_back(static_cast<int>(static_cast<int64_t>(std::ldexp(x, bits - 1)) * (int64_t{1} << (32 - bits))));
        ok = sf_writef_int(f, q.data(), frames) == frames;
    } else {
        ok = sf_writef_double(f, samples.data(), frames) == frames;
    }
    return sf_close(f) == 0 && ok;
}

AudioFile readAudio(const fs::path& p)
{
    AudioFile a;
    SF_INFO info{};
    SNDFILE* f = sf_open(p.string().c_str(), SFM_READ, &info);
    if (f == nullptr) return a;
    a.format = info.format;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// Samples every encoding holds exactly: full scale at both ends, small steps, signs.
std::vector<double> exactSamples(int bits)
{
    const double lsb = bits > 0 ? std::ldexp(1.0, 1 - bits) : 0x1p-20;
    return {-1.0, 1.0 - lsb, 0.0, lsb, -lsb, 0.5, -0.25, 0.125 + lsb, 0.75, -0.75 - lsb, 0.3125, -0.0625};
}

struct RoundTrip {
    const char* in;   // file name: its extension picks the container
    int format;       // the input's libsndfile format
    const char* out;  // -o
    int expected;     // the output's format
};

// A signal read and written again keeps its container, encoding, rate and channels, and with a
// filter that changes nothing every sample, to the bit.
TEST_F(Cli, AudioRoundTripsKeepEncodingRateAndChannels)
{
    const RoundTrip cases[] = {
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "out.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"in.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"in.au", SF_FORMAT_AU | SF_FORMAT_PCM_24, "out.au", SF_FORMAT_AU | SF_FORMAT_PCM_24},
        {"in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32, "out.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32},
        // another container by -o's extension, the encoding kept
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    };
    for (const int channels : {1, 3}) {
        for (const RoundTrip& c : cases) {
            const int sub = c.format & SF_FORMAT_SUBMASK;
            const int bits = sub == SF_FORMAT_PCM_16 ? 16 : sub == SF_FORMAT_PCM_24 ? 24 : sub == SF_FORMAT_PCM_32 ? 32 : 0;
            std::vector<double> samples;
            for (int repeat = 0; repeat < channels; ++repeat)
                for (const double x : exactSamples(bits)) samples.push_back(repeat % 2 == 0 ? x : -x * 0.5);
            const int rate = channels == 1 ? 22050 : 96000;
            ASSERT_TRUE(writeAudio(path(c.in), c.format, rate, channels, samples)) << c.in << " " << std::hex << c.format;
            const Outcome r = run({"--num", "1", "--den", "1", "-o", c.out, c.in});
            ASSERT_EQ(r.status, 0) << c.in << " -> " << c.out << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.in << " -> " << c.out;
            const AudioFile in = readAudio(path(c.in));
            const AudioFile out = readAudio(path(c.out));
            EXPECT_EQ(out.format, c.expected) << c.in << " -> " << c.out << std::hex << ": " << out.format;
            EXPECT_EQ(out.rate, rate) << c.out;
            EXPECT_EQ(out.channels, channels) << c.out;
            EXPECT_EQ(out.samples, in.samples) << c.in << " -> " << c.out << " " << std::hex << c.format;
            fs::remove(path(c.in));
            fs::remove(path(c.out));
        }
    }
}

struct Choice {
    const char* what;
    std::vector<std::string> args;  // after the filter; the input is in.wav (16-bit), in-float.wav or five.csv
    int status;
    int expected;         // the output's format (status 0)
    const char* message;  // on standard error, in part; "" for nothing at all
};

// --encoding chooses; a container that cannot hold the input's encoding gets the nearest with a
// note; one that cannot hold the encoding asked for is a usage error, and no file is made.
TEST_F(Cli, EncodingOptionAndNearestEncodings)
{
    const Choice cases[] = {
        {"pcm16 to float", {"--encoding", "float", "-o", "out.wav", "in.wav"}, 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT, ""},
        {"pcm16 to pcm24", {"--encoding", "pcm24", "-o", "out.wav", "in.wav"}, 0, SF_FORMAT_WAV | SF_FORMAT_PCM_24, ""},
        {"float to pcm16", {"--encoding", "pcm16", "-o", "out.wav", "in-float.wav"}, 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
        {"pcm16 to pcm32 in AIFF", {"--encoding", "pcm32", "-o", "out.aiff", "in.wav"}, 0, SF_FORMAT_AIFF | SF_FORMAT_PCM_32, ""},
        {"double from CSV", {"--encoding", "double", "--sample-time", "0.001", "-o", "out.wav", "five.csv"}, 0,
         SF_FORMAT_WAV | SF_FORMAT_DOUBLE, ""},
        {"CSV to WAV is float", {"--sample-time", "0.001", "-o", "out.wav", "five.csv"}, 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT, ""},
        {"CSV to FLAC is 24-bit", {"--sample-time", "0.001", "-o", "out.flac", "five.csv"}, 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"float into FLAC", {"-o", "out.flac", "in-float.wav"}, 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         "ombreluxa-sim: note: -o out.flac: FLAC files cannot hold the input's 32-bit float; writing 24-bit PCM\n"},
        {"FLAC holds no float", {"--encoding", "float", "-o", "out.flac", "in.wav"}, 2, 0,
         "ombreluxa-sim: --encoding float: FLAC files (out.flac) cannot hold 32-bit float; they hold pcm16, pcm24; "
         "see ombreluxa-sim --help\n"},
        {"an unknown encoding", {"--encoding", "mp3", "-o", "out.wav", "in.wav"}, 2, 0,
         "ombreluxa-sim: --encoding mp3: expected pcm16, pcm24, pcm32, float or double; see ombreluxa-sim --help\n"},
        {"an encoding for CSV", {"--encoding", "pcm16", "-o", "out.csv", "in.wav"}, 2, 0,
         "ombreluxa-sim: --encoding pcm16: the output is not an audio file (-o out.csv); see ombreluxa-sim --help\n"},
    };
    ASSERT_TRUE(writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, {0.5, -0.5, 0.25, 0.0}));
    ASSERT_TRUE(writeAudio(path("in-float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 2, {0.5, -0.5, 0.25, 0.0}));
    writeFile(path("five.csv"), "0.5\n-0.5\n0.25\n0\n0.125\n");
    for (const Choice& c : cases) {
        std::vector<std::string> args{"--num", "1", "--den", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        const std::string out = c.args[c.args.size() - 2];
        if (c.status == 0) {
            EXPECT_EQ(readAudio(path(out)).format, c.expected) << c.what << std::hex << ": " << readAudio(path(out)).format;
            EXPECT_EQ(r.err, c.message) << c.what;
        } else {
            EXPECT_EQ(r.err, c.message) << c.what;
            EXPECT_FALSE(fs::exists(path(out))) << c.what;
        }
        fs::remove(path(out));
    }
}

struct Excess {
    const char* what;
    const char* encoding;
    const char* num;
    const char* warning;          // standard error, whole; "" for none
    std::vector<double> written;  // the output's samples as read back
};

// Gain past full scale: an integer encoding clips and says how many samples, and where the
// first was; a float file keeps them and says the same; exit status 0 either way.
TEST_F(Cli, SamplesBeyondFullScaleAreCountedOnce)
{
    // two channels; times 2 the second row's channel 1 is the first beyond full scale: 1 is, as
    // an integer encoding's largest sample is 1 - 2^(1-b), and -1 is not
    const std::vector<double> in{0.25, -0.25, 0.375, 0.5, -0.75, 0.125, 0.5, -0.5};
    const Excess cases[] = {
        {"16-bit clips", "pcm16", "2",
         "ombreluxa-sim: warning: -o out.wav: clipped 3 samples beyond full scale, the first at row 1, channel 1 (from 0)\n",
         {0.5, -0.5, 0.75, 32767.0 / 32768, -1.0, 0.25, 32767.0 / 32768, -1.0}},
        {"24-bit clips", "pcm24", "2",
         "ombreluxa-sim: warning: -o out.wav: clipped 3 samples beyond full scale, the first at row 1, channel 1 (from 0)\n",
         {0.5, -0.5, 0.75, 8388607.0 / 8388608, -1.0, 0.25, 8388607.0 / 8388608, -1.0}},
        {"float keeps", "float", "2.5",
         "ombreluxa-sim: warning: -o out.wav: kept 4 samples beyond full scale, the first at row 1, channel 1 (from 0); "
         "players will clip them\n",
         {0.625, -0.625, 0.9375, 1.25, -1.875, 0.3125, 1.25, -1.25}},
        {"within full scale, no word", "pcm16", "[1]", "", {0.25, -0.25, 0.375, 0.5, -0.75, 0.125, 0.5, -0.5}},
    };
    ASSERT_TRUE(writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, in));
    for (const Excess& c : cases) {
        const Outcome r = run({"--num", c.num, "--den", "1", "--encoding", c.encoding, "-o", "out.wav", "in.wav"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.warning) << c.what;
        EXPECT_EQ(readAudio(path("out.wav")).samples, c.written) << c.what;
    }
    // the count is of samples, not rows
    const Outcome csv = run({"--num", "2", "--den", "1", "--sample-time", "0.001", "--encoding", "pcm16", "-o", "o.wav"},
                            "0.1,0.2\n0.3,0.5\n0.7,-0.75\n");
    EXPECT_EQ(csv.err,
              "ombreluxa-sim: warning: -o o.wav: clipped 3 samples beyond full scale, the first at row 1, channel 1 (from 0)\n");
}

#endif  // OMBRELUXA_SIM_AUDIO

struct NonFinite {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    const char* warning;  // standard error, whole; "" for none
};

std::string impulse(int rows, const char* otherChannel)
{
    std::string s;
    for (int i = 0; i < rows; ++i) s += std::string(i == 0 ? "1," : "0,") + otherChannel + "\n";
    return s;
}

// Outputs that become NaN or infinite while the inputs are finite: one warning with the count
// and the first row and channel, exit status 0; none for a channel whose input was not finite.
TEST_F(Cli, NonFiniteOutputsOfFiniteInputsWarnOnce)
{
    const NonFinite cases[] = {
        // y[n] = 2^n overflows at row 1024, and stays infinite
        {"an unstable filter", {"--num", "1", "--den", "[1 -2]"}, impulse(1030, "0"),
         "ombreluxa-sim: warning: 6 outputs are NaN or infinite though the inputs are finite, the first at row 1024, "
         "channel 0 (from 0): an unstable filter, or an overflow\n"},
        {"frame-based the same", {"--num", "1", "--den", "[1 -2]", "--frame", "103"}, impulse(1030, "0"),
         "ombreluxa-sim: warning: 6 outputs are NaN or infinite though the inputs are finite, the first at row 1024, "
         "channel 0 (from 0): an unstable filter, or an overflow\n"},
        {"an overflow", {"--num", "1e300", "--den", "1"}, "1,1\n1e10,1\n1,-1e20\n",
         "ombreluxa-sim: warning: 2 outputs are NaN or infinite though the inputs are finite, the first at row 1, "
         "channel 0 (from 0): an unstable filter, or an overflow\n"},
        {"an output is", {"--num", "1e300", "--den", "1"}, "1\n1e10\n1\n",
         "ombreluxa-sim: warning: 1 output is NaN or infinite though the inputs are finite, the first at row 1, "
         "channel 0 (from 0): an unstable filter, or an overflow\n"},
        // channel 1's input is NaN from row 0, so its outputs are its input's doing
        {"a channel whose input is NaN", {"--num", "[1 0.5]", "--den", "[1 -0.5]"}, "1,nan\n0,1\n0,0\n", ""},
        {"an infinite input later", {"--num", "[1 0.5]", "--den", "[1 -0.5]"}, "1,0\n0,0\n0,inf\n0,0\n", ""},
        {"complex outputs", {"--num", "[1 1i]", "--den", "[1 -2]"}, impulse(1030, "0"),
         "ombreluxa-sim: warning: 6 outputs are NaN or infinite though the inputs are finite, the first at row 1024, "
         "channel 0 (from 0): an unstable filter, or an overflow\n"},
        {"a stable filter", {"--num", "[1 0.5]", "--den", "[1 -0.5]"}, impulse(1030, "1"), ""},
    };
    for (const NonFinite& c : cases) {
        for (const bool toFile : {false, true}) {
            std::vector<std::string> args = c.args;
            if (toFile) args.insert(args.end(), {"-o", "out.csv"});
            const Outcome r = run(args, c.input);
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
            EXPECT_EQ(r.err, c.warning) << c.what << (toFile ? " to a file" : "");
        }
    }
}

}  // namespace
