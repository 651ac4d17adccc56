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
        // a file of another type than its extension says: -o's extension still names the container
        {"in.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"in.aiff", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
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
            // no chunk that holds the time of writing: the same run writes the same bytes
            EXPECT_EQ(readFile(path(c.out)).find("PEAK"), std::string::npos) << c.out << " " << std::hex << c.format;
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
        {"float keeps one", "float", "2",
         "ombreluxa-sim: warning: -o out.wav: kept 1 sample beyond full scale, the first at row 2, channel 0 (from 0); "
         "players will clip it\n",
         {0.5, -0.5, 0.75, 1.0, -1.5, 0.25, 1.0, -1.0}},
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

// ---- standard input and output: audio through pipes with --type ----------------------------

struct Piped {
    const char* what;
    const char* file;  // the input file, of the format --type names
    int format;
    const char* type;
    std::vector<std::string> filter;
};

// Audio on standard input and output, as sox passes it along a pipeline, gives the bytes the same
// run on files writes, to the last bit, and nothing else on standard output.
TEST_F(Cli, AudioThroughPipesEqualsTheSameRunOnFiles)
{
    std::vector<double> samples;
    for (int i = 0; i < 6000; ++i) samples.push_back(std::ldexp(static_cast<double>((i * 7919) % 4001 - 2000), -12));
    const Piped cases[] = {
        {"16-bit WAV, mono", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", {"--num", "[0.5 0.25]", "--den", "[1 -0.5]"}},
        {"float WAV, stereo, frames", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav",
         {"--num", "[0.5 0.25]", "--den", "[1 -0.5]", "--frame", "250"}},
        {"24-bit FLAC", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac", {"--num", "[0.5 0.5]", "--den", "1"}},
        {"AU", "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "au", {"--num", "[0.5 0.5]", "--den", "1"}},
        {"CAF, which libsndfile cannot read from a pipe", "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "caf",
         {"--num", "[0.5 0.5]", "--den", "1"}},
    };
    for (const Piped& c : cases) {
        const int channels = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? 2 : 1;
        ASSERT_TRUE(writeAudio(path(c.file), c.format, 48000, channels, samples)) << c.what;
        const std::string ext = std::string(".") + c.type;
        std::vector<std::string> files = c.filter;
        files.insert(files.end(), {"-o", "out" + ext, c.file});
        std::vector<std::string> piped = c.filter;
        piped.insert(piped.end(), {"--type", c.type, "-", "-o", "-"});
        std::vector<std::string> toCsv = c.filter;
        toCsv.insert(toCsv.end(), {"--type", c.type, "-", "-o", "out.csv"});
        std::vector<std::string> fileToCsv = c.filter;
        fileToCsv.insert(fileToCsv.end(), {"-o", "file.csv", c.file});
        const Outcome onFiles = run(files);
        const Outcome throughPipes = run(piped, readFile(path(c.file)));
        const Outcome pipeToCsv = run(toCsv, readFile(path(c.file)));
        const Outcome fileCsv = run(fileToCsv);
        ASSERT_EQ(onFiles.status, 0) << c.what << ": " << onFiles.err;
        EXPECT_EQ(throughPipes.status, 0) << c.what << ": " << throughPipes.err;
        EXPECT_EQ(throughPipes.err, "") << c.what;
        EXPECT_TRUE(throughPipes.out == readFile(path("out" + ext))) << c.what << ": the piped output differs";
        EXPECT_EQ(pipeToCsv.status, 0) << c.what << ": " << pipeToCsv.err;
        EXPECT_TRUE(readFile(path("out.csv")) == readFile(path("file.csv"))) << c.what;
        EXPECT_EQ(readAudio(path("out" + ext)).samples.size(), samples.size()) << c.what;
    }
    // CSV to audio on standard output, audio file to CSV on standard output
    writeFile(path("five.csv"), "0.5\n-0.5\n0.25\n0\n0.125\n");
    const Outcome wavFromCsv = run({"--num", "1", "--den", "1", "--sample-time", "0.001", "-o", "five.wav", "five.csv"});
    const Outcome wavOut = run({"--num", "1", "--den", "1", "--sample-time", "0.001", "--type", "wav", "five.csv"});
    ASSERT_EQ(wavFromCsv.status, 0) << wavFromCsv.err;
    EXPECT_EQ(wavOut.status, 0) << wavOut.err;
    EXPECT_TRUE(wavOut.out == readFile(path("five.wav")));
    const Outcome csvOut = run({"--num", "1", "--den", "1", "five.wav"});
    EXPECT_EQ(csvOut.out, "0.5\n-0.5\n0.25\n0\n0.125\n");
}

struct PipeRefusal {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
    const char* message;  // standard error, whole
};

TEST_F(Cli, PipeRefusalsSayWhatToGive)
{
    ASSERT_TRUE(writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, {0.5, -0.5, 0.25}));
    const std::string wav = readFile(path("in.wav"));
    const PipeRefusal cases[] = {
        {"audio on standard input without --type", {"-"}, wav, 3,
         "ombreluxa-sim: standard input: not CSV: it starts as a WAV file does; read it as audio with --type wav\n"},
        {"an unknown type", {"--type", "xyz", "-"}, "1\n", 2,
         "ombreluxa-sim: --type xyz: expected csv or an audio type (wav, flac, aiff, au, caf, w64, ogg, opus, mp3, ...); "
         "see ombreluxa-sim --help\n"},
        {"headerless raw audio", {"--type", "raw", "-", "-o", "-"}, wav, 2,
         "ombreluxa-sim: --type raw: expected csv or an audio type (wav, flac, aiff, au, caf, w64, ogg, opus, mp3, ...); "
         "see ombreluxa-sim --help\n"},
        {"no standard stream", {"--type", "wav", "-o", "out.wav", "in.wav"}, "", 2,
         "ombreluxa-sim: --type wav: neither the input nor -o is standard input or output ('-'); a file's extension "
         "gives its format; see ombreluxa-sim --help\n"},
        {"CSV on standard input read as audio", {"--type", "wav", "-", "-o", "out.csv"}, "1\n2\n", 3,
         "ombreluxa-sim: standard input: cannot read as audio: Format not recognised.\n"},
    };
    for (const PipeRefusal& c : cases) {
        std::vector<std::string> args{"--num", "1", "--den", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args, c.input);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.message) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// ---- the rate and the empty signal: a note, never a silent change -----------------------------

struct Noted {
    const char* what;
    std::vector<std::string> args;  // after the filter
    std::string input;              // standard input
    const char* out;                // the output file, read back as audio when it ends in .wav; nullptr: none
    int rate;                       // its rate
    std::size_t samples;            // and samples
    const char* err;                // standard error, whole
};

TEST_F(Cli, RateOverridesAndEmptyInputsAreNoted)
{
    ASSERT_TRUE(writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, {0.5, -0.5, 0.25}));
    ASSERT_TRUE(writeAudio(path("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, {}));
    const Noted cases[] = {
        {"--sample-time against the file's rate", {"--sample-time", "0.0001", "-o", "out.wav", "in.wav"}, "", "out.wav",
         10000, 3,
         "ombreluxa-sim: note: --sample-time 1e-04 (10000 Hz) overrides in.wav's own rate, 8000 Hz; -o out.wav is "
         "written at 10000 Hz\n"},
        {"the same for a CSV output", {"--sample-time", "0.0001", "-o", "out.csv", "in.wav"}, "", nullptr, 0, 0,
         "ombreluxa-sim: note: --sample-time 1e-04 (10000 Hz) overrides in.wav's own rate, 8000 Hz\n"},
        {"and through a pipe", {"--sample-time", "0.0001", "--type", "wav", "-", "-o", "out.wav"}, "@in.wav", "out.wav",
         10000, 3,
         "ombreluxa-sim: note: --sample-time 1e-04 (10000 Hz) overrides standard input's own rate, 8000 Hz; -o out.wav "
         "is written at 10000 Hz\n"},
        {"--sample-time of the file's own rate, no word", {"--sample-time", "0.000125", "-o", "out.wav", "in.wav"}, "",
         "out.wav", 8000, 3, ""},
        {"an empty audio file", {"--frame", "64", "-o", "out.wav", "empty.wav"}, "", "out.wav", 8000, 0,
         "ombreluxa-sim: note: empty.wav has no rows: nothing was filtered, and the output has none\n"},
    };
    for (const Noted& c : cases) {
        std::vector<std::string> args{"--num", "[0.5 0.5]", "--den", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string input = c.input.rfind('@', 0) == 0 ? readFile(path(c.input.substr(1))) : c.input;
        const Outcome r = run(args, input);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        if (c.out == nullptr) continue;
        const AudioFile out = readAudio(path(c.out));
        EXPECT_EQ(out.rate, c.rate) << c.what;
        EXPECT_EQ(out.samples.size(), c.samples) << c.what;
        fs::remove(path(c.out));
    }
}

#endif  // OMBRELUXA_SIM_AUDIO

// An empty CSV input: a note, an empty output (its header kept), exit status 0, whatever the frame.
TEST_F(Cli, EmptyCsvInputsGiveEmptyOutputsAndANote)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""}, {{"--frame", "8"}, "# only a comment\n\n"}, {{"--final-states", "st.csv", "-o", "out.csv"}, ""}};
    for (const auto& [args, input] : cases) {
        std::vector<std::string> all{"--num", "[1 0.5]", "--den", "[1 -0.5]"};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome r = run(all, input);
        EXPECT_EQ(r.status, 0) << describe(all) << ": " << r.err;
        EXPECT_EQ(r.out, "") << describe(all);
        const bool states = args.size() > 2;
        EXPECT_EQ(r.err, std::string("ombreluxa-sim: note: standard input has no rows: nothing was filtered, and the "
                                     "output has none") +
                             (states ? "; --final-states holds the initial states" : "") + "\n")
            << describe(all);
        if (states) {
            EXPECT_EQ(readFile(path("out.csv")), "");
            EXPECT_NE(readFile(path("st.csv")).find("\n0\n"), std::string::npos) << readFile(path("st.csv"));
        }
    }
    const Outcome header = run({"--num", "1", "--den", "1", "--frame", "4"}, "left,right\n");
    EXPECT_EQ(header.status, 0) << header.err;
    EXPECT_EQ(header.out, "left,right\n");
    EXPECT_EQ(header.err,
              "ombreluxa-sim: note: standard input:1: taken as a header, since none of its cells is a number: left,right\n"
              "ombreluxa-sim: note: standard input has no rows: nothing was filtered, and the output has none (its "
              "header is kept)\n");
}

struct NonFinite {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string warning;  // standard error, whole; "" for none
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
    // DEN [1 -2], said before the first step
    const std::string pole2 = "ombreluxa-sim: warning: the filter is unstable: --den has a pole of radius 2 (|z| >= 1); "
                              "the block runs it as given, and its outputs may grow without bound\n";
    const NonFinite cases[] = {
        // y[n] = 2^n overflows at row 1024, and stays infinite
        {"an unstable filter", {"--num", "1", "--den", "[1 -2]"}, impulse(1030, "0"),
         pole2 + "ombreluxa-sim: warning: 6 outputs are NaN or infinite though the inputs are finite, the first at row 1024, "
         "channel 0 (from 0): an unstable filter, or an overflow\n"},
        {"frame-based the same", {"--num", "1", "--den", "[1 -2]", "--frame", "103"}, impulse(1030, "0"),
         pole2 + "ombreluxa-sim: warning: 6 outputs are NaN or infinite though the inputs are finite, the first at row 1024, "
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
         pole2 + "ombreluxa-sim: warning: 6 outputs are NaN or infinite though the inputs are finite, the first at row 1024, "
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
