// The zanther command-line tool, run as a user runs it: each test starts the
// built program with arguments and standard input, then checks its exit
// status and what it wrote to standard output and standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"
#include "zanther.h"

namespace {

using zantest::AiffBuilder;
using zantest::Bytes;
using zantest::Outcome;
using zantest::TempFile;
using zantest::bytes;
using zantest::fields;
using zantest::lines;
using zantest::runTool;
using zantest::runToolUnprivileged;
using zantest::runWithTerminal;
using zantest::text;

// The values are strings, not numbers, so that the error cases can also pass words such as abc,
// nan or 1e999 through the same helper.
std::vector<std::string> toneArgs(const std::string &path, const std::string &rate, const std::string &bits,
                                  const std::string &channels, const std::string &seconds) {
    return {"tone", path, "--rate", rate, "--bits", bits, "--channels", channels, "--seconds", seconds};
}

// What `zanther info` shows of the instrument values, markers and loops of
// a file without INST and MARK chunks, as text and as JSON members.
const std::string kNoInstrumentText =
    "low key:      none\n"
    "high key:     none\n"
    "root key:     none\n"
    "gain:         none\n"
    "detune:       none\n"
    "low velocity: none\n"
    "high velocity: none\n"
    "markers:      0\n"
    "sustain loop: none\n"
    "release loop: none\n";
// Both loops are null here because the file has no INST chunk at all; compare kNoLoopsJson.
const std::string kNoInstrumentJson =
    "\"lowKey\": null, \"highKey\": null, \"rootKey\": null, \"gain\": null, \"detune\": null, "
    "\"lowVelocity\": null, \"highVelocity\": null, \"markers\": [], \"sustainLoop\": null, \"releaseLoop\": null";
// Kept apart from the instrument members because it follows either form of them at the end of the
// JSON object.
const std::string kNoTextsJson = ", \"texts\": []";
// With an INST chunk whose loops have play mode 0, the loops are objects of mode none rather than
// null.
const std::string kNoLoopsJson =
    "\"sustainLoop\": {\"mode\": \"none\", \"begin\": 0, \"end\": 0, \"beginSeconds\": 0, \"endSeconds\": 0}, "
    "\"releaseLoop\": {\"mode\": \"none\", \"begin\": 0, \"end\": 0, \"beginSeconds\": 0, \"endSeconds\": 0}";

// The text of `zanther info` for an AIFF file without an INST chunk whose
// frames are all present.
std::string infoText(int channels, int bits, int rate, unsigned frames, const char *duration) {
    // 8-bit samples are single bytes, so their description names no byte order. The duration comes
    // as text because the caller states the rounding it expects, as 0.600 for 4800 frames at 8000
    // Hz.
    return "format:       AIFF, " + std::to_string(bits) + (bits == 8 ? "-bit PCM\n" : "-bit big-endian PCM\n") +
           "channels:     " + std::to_string(channels) + "\n" +
           "word length:  " + std::to_string(bits) + " bits\n" +
           "sample rate:  " + std::to_string(rate) + " Hz\n" +
           "frames:       " + std::to_string(frames) + "\n" +
           "duration:     " + duration + " s\n" + kNoInstrumentText;
}

// A mono 16-bit file of two frames whose INST chunk holds negative values in
// its signed fields.
Bytes instrumentFile() {
    AiffBuilder b;
    // Each chunk counts its 8 header bytes: COMM 8 + 18, INST 8 + 20, SSND 8 + 12. A chunk added
    // here must be added to this sum.
    b.form(4 + 26 + 28 + 20)  // form type, COMM, INST and SSND chunks
        .comm(1, 2, 16, zantest::kRate44100)
        .chunk("INST", 20)
        .bytes({60,     // baseNote: the root key
                0xF4,   // detune: -12 cents
                36,     // lowNote
                96,     // highNote
                1,      // lowVelocity
                127})   // highVelocity
        .be16(0xFFFA)   // gain: -6 dB
        .pad(12)        // sustain and release loops: playMode 0, no markers
        .chunk("SSND", 12)
        .be32(0)        // offset
        .be32(0)        // blockSize
        .be16(0x4000)   // frame 0: 0.5
        .be16(0xC000);  // frame 1: -0.5
    return b.data();
}

// A file whose COMM declares frames, channels and word length as given,
// followed by the sound bytes samples.
Bytes soundFile(int16_t channels, uint32_t frames, int16_t bits, const Bytes &samples) {
    AiffBuilder b;
    // The sizes follow the bytes in samples, never the frames argument, so a caller can declare
    // more frames than the file holds. For one 16-bit sample the sum is 4 + 26 + 16 + 2 = 48. No
    // pad byte is written; the callers pass an even number of bytes.
    b.form(static_cast<uint32_t>(4 + 26 + 16 + samples.size()))  // form type, COMM and SSND chunks
        .comm(channels, frames, bits, zantest::kRate44100)
        .chunk("SSND", static_cast<uint32_t>(8 + samples.size()))
        .be32(0)  // offset
        .be32(0)  // blockSize
        .bytes(samples);
    return b.data();
}

// A FORM chunk of the form type AIFF-C uses, and nothing inside it.
Bytes aifcFile() { return AiffBuilder().form(4, "AIFC").data(); }

struct ToneCase {
    int bits;
    int channels;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it in failure
// messages, so it must stay in the namespace of ToneCase.
void PrintTo(const ToneCase &c, std::ostream *os) { *os << c.bits << " bits, " << c.channels << " channel(s)"; }

// Needs no members: what varies between the runs is the parameter alone.
class ToneRoundTrip : public ::testing::TestWithParam<ToneCase> {};

// 4800 frames: more than one block of the reader. Every value read back is
// a code of the word length, within one step of the sine, the same on every
// channel.
TEST_P(ToneRoundTrip, InfoAndReadShowWhatToneWrote) {
    // Three commands in a row work on one file: tone writes it, info describes it, and read gives
    // back its samples. 0.6 s at 8000 Hz makes the 4800 frames expected below.
    const ToneCase c = GetParam();
    TempFile file;
    const Outcome tone =
        runTool(toneArgs(file.path(), "8000", std::to_string(c.bits), std::to_string(c.channels), "0.6"));
    EXPECT_EQ(tone.status, 0) << tone.err;
    EXPECT_EQ(tone.out, "");
    EXPECT_EQ(tone.err, "");  // no progress line: stderr is not a terminal

    const Outcome info = runTool({"info", file.path()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, infoText(c.channels, c.bits, 8000, 4800, "0.600"));

    const Outcome read = runTool({"read", file.path()});
    ASSERT_EQ(read.status, 0) << read.err;
    const std::vector<std::string> frames = lines(read.out);
    // Must hold before the loop, which would otherwise pass on an empty output without comparing a
    // value.
    ASSERT_EQ(frames.size(), 4800u);
    // The distance between neighbouring codes when full scale is 1: 2^(1 - bits), so 1/128 at 8
    // bits and 1/32768 at 16.
    const double step = std::ldexp(1.0, 1 - c.bits);
    for (size_t n = 0; n < frames.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n) + ": " + frames[n]);
        const std::vector<double> values = fields(frames[n]);
        ASSERT_EQ(values.size(), static_cast<size_t>(c.channels));
        // The tone expected when no level or frequency is given: a 440 Hz sine of half full scale
        // that starts at 0.
        const double sine = 0.5 * std::sin(2.0 * M_PI * 440.0 * n / 8000.0);
        // One step allows for either way of rounding to a code. The extra 1e-7 covers the rounding
        // of the printed value, which matters at 24 and 32 bits, where a step is about that small
        // or smaller.
        EXPECT_NEAR(values[0], sine, step + 1e-7);
        // The step is a power of two, so the division adds no rounding of its own. At 8 bits a
        // value of 0.25 gives exactly 32, while a value between two codes leaves a fraction.
        EXPECT_EQ(values[0] / step, std::trunc(values[0] / step));
        // With one channel back and front are the same field, so this tests something only in
        // stereo.
        EXPECT_EQ(values.back(), values[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(WordLengthsAndChannels, ToneRoundTrip,
                         ::testing::Values(ToneCase{8, 1}, ToneCase{16, 2}, ToneCase{24, 1}, ToneCase{32, 2}),
                         [](const ::testing::TestParamInfo<ToneCase> &info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and each must be unique. The four cases become 8bitMono,
                             // 16bitStereo, 24bitMono and 32bitStereo.
                             return std::to_string(info.param.bits) + "bit" +
                                    (info.param.channels == 1 ? "Mono" : "Stereo");
                         });

// The windows of --channel, --start and --frames are slices of the whole.
TEST(ZantherRead, WindowsAreSlicesOfTheWholeFile) {
    // The output of a plain read serves as the reference, and each window must equal the matching
    // lines of it, character for character.
    TempFile file;
    ASSERT_EQ(runTool(toneArgs(file.path(), "8000", "16", "2", "0.6")).status, 0);
    const std::vector<std::string> whole = lines(runTool({"read", file.path()}).out);
    ASSERT_EQ(whole.size(), 4800u);
    // A stereo line holds one tab, so what follows the first tab is channel 1. Frames run from
    // from up to but not including to.
    const auto rightColumn = [&](size_t from, size_t to) {
        std::string column;
        for (size_t n = from; n < to; ++n) column += whole[n].substr(whole[n].find('\t') + 1) + "\n";
        return column;
    };
    // Whole lines, with the newline that lines() took off put back.
    const auto rows = [&](size_t from, size_t to) {
        std::string text;
        for (size_t n = from; n < to; ++n) text += whole[n] + "\n";
        return text;
    };
    // The windows go to the edges: 4700 + 500 passes the end and gives 100 frames, 4800 is just
    // past the last frame, and a start and count of 4294967295 would wrap round if added in 32
    // bits. None of these is an error.
    const struct {
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{"--channel", "1"}, rightColumn(0, 4800)},
        {{"--start", "4000", "--frames", "200"}, rows(4000, 4200)},
        {{"--start=4700", "--frames=500"}, rows(4700, 4800)},  // stops at the end
        {{"--channel", "1", "--start", "4095", "--frames", "2"}, rightColumn(4095, 4097)},
        {{"--start", "4800"}, ""},
        {{"--start", "4294967295", "--frames", "4294967295"}, ""},
        {{"--frames", "0"}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"read", file.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome read = runTool(args);
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, c.expected);
    }
}

// Read as unsigned, the detune byte 0xF4 would show as 244 and the gain 0xFFFA as 65530; as signed
// values they are -12 and -6.
TEST(ZantherInfo, ShowsInstrumentValuesWithTheirSigns) {
    TempFile file(instrumentFile());
    const Outcome info = runTool({"info", file.path()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out,
              "format:       AIFF, 16-bit big-endian PCM\n"
              "channels:     1\n"
              "word length:  16 bits\n"
              "sample rate:  44100 Hz\n"
              "frames:       2\n"
              "duration:     0.000 s\n"
              "low key:      36\n"
              "high key:     96\n"
              "root key:     60\n"
              "gain:         -6 dB\n"
              "detune:       -12 cents\n"
              "low velocity: 1\n"
              "high velocity: 127\n"
              "markers:      0\n"
              "sustain loop: none\n"
              "release loop: none\n");
    // Full scale for 16 bits is 32768, so 0x4000 is 16384 / 32768 = 0.5 and 0xC000 is -16384 /
    // 32768 = -0.5.
    const Outcome read = runTool({"read", file.path()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "0.5\n-0.5\n");
}

// 3000000000 frames: a count that a 32-bit long holds only as a negative
// number. The file holds one frame, so read stops after it.
TEST(ZantherInfo, CountsFramesBeyond2To31) {
    // As a signed 32-bit number the count would come out as -1294967296.
    TempFile file(soundFile(1, 3000000000u, 16, {0x40, 0x00}));
    const Outcome info = runTool({"info", file.path()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(lines(info.out).at(4), "frames:       3000000000 frames declared, 1 present");
    // The duration counts the frame that is present. From the declared count it would be about
    // 68027 seconds.
    EXPECT_EQ(lines(info.out).at(5), "duration:     0.000 s");
    const Outcome read = runTool({"read", file.path(), "--start", "0"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "0.5\n");
}

TEST(ZantherInfo, JsonHoldsTheSameFacts) {
    TempFile file(instrumentFile());
    // The option stands after the file here and before it in JsonEscapesThePath; both orders work.
    const Outcome json = runTool({"info", file.path(), "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The whole object is compared, so a member that is added, renamed or moved fails here. The
    // duration is 2 / 44100 to nine significant digits, where the text form shows only 0.000 s.
    EXPECT_EQ(json.out, "{\"file\": \"" + std::string(file.path()) +
                            "\", \"format\": \"AIFF\", \"compression\": \"NONE\", "
                            "\"encoding\": \"16-bit big-endian PCM\", \"channels\": 1, \"wordlength\": 16, "
                            "\"sampleRate\": 44100, \"exactSampleRate\": 44100, \"frames\": 2, \"framesPresent\": 2, "
                            "\"duration\": 4.53514739e-05, \"lowKey\": 36, \"highKey\": 96, \"rootKey\": 60, "
                            "\"gain\": -6, \"detune\": -12, \"lowVelocity\": 1, \"highVelocity\": 127, "
                            "\"markers\": [], " + kNoLoopsJson + kNoTextsJson + "}\n");
}

// A quote, a backslash and a control byte in the path stay valid JSON.
TEST(ZantherInfo, JsonEscapesThePath) {
    // Despite its name this is a temporary file, not a directory. It supplies a unique path to
    // which the awkward characters are appended.
    TempFile dir;
    const std::string path = std::string(dir.path()) + "-a\"b\\c\td.aiff";
    ASSERT_EQ(runTool(toneArgs(path, "1000", "8", "1", "1")).status, 0);
    const Outcome json = runTool({"info", "--json", path});
    // The tone went to a path of the test's own making, not that of the TempFile, so the test
    // deletes it as soon as the last command has read it.
    unlink(path.c_str());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"file\": \"" + std::string(dir.path()) +
                            "-a\\\"b\\\\c\\u0009d.aiff\", \"format\": \"AIFF\", \"compression\": \"NONE\", "
                            "\"encoding\": \"8-bit PCM\", \"channels\": 1, \"wordlength\": 8, \"sampleRate\": 1000, "
                            "\"exactSampleRate\": 1000, \"frames\": 1000, \"framesPresent\": 1000, \"duration\": 1, " +
                            kNoInstrumentJson + kNoTextsJson + "}\n");
}

// Every byte value, NUL and 0xFF among them, odd lengths, and more data than
// one block of the tool's copy loop.
TEST(ZantherAppdata, PutThenGetGivesBackTheSameBytes) {
    std::string allBytes, large;
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    // Each stretch of 256 bytes is the one before it raised by 1, so a stretch that is repeated,
    // lost or shifted by a few bytes changes the result.
    for (size_t i = 0; i < 200001; ++i) large += static_cast<char>((i * 7 + i / 256) & 0xFF);
    // The lengths are explicit because a string built from a plain literal would end at its first
    // NUL.
    const std::string payloads[] = {std::string(1, '\0'), std::string("\xFF\0\xFF", 3), allBytes, large};
    for (const std::string &payload : payloads) {
        SCOPED_TRACE("length " + std::to_string(payload.size()));
        TempFile file;
        const Outcome put = runTool({"appdata", "put", file.path()}, payload);
        EXPECT_EQ(put.status, 0) << put.err;
        EXPECT_EQ(put.out + put.err, "");
        // The chunks around the data take 66 bytes. The sum is exact for the odd lengths 1, 3 and
        // 200001 as well, so no pad byte follows the data.
        EXPECT_EQ(file.read().size(), 66 + payload.size());
        const Outcome get = runTool({"appdata", "get", file.path()});
        EXPECT_EQ(get.status, 0) << get.err;
        // EXPECT_EQ would print both strings, up to 200001 bytes of binary data, on a failure;
        // this reports only the length.
        EXPECT_TRUE(get.out == payload) << "got " << get.out.size() << " bytes";
    }
}

TEST(ZantherAppdata, GetCopiesAWindowOfTheData) {
    std::string data;
    // The bytes count down, so each value tells its offset: offset 10 holds 245. A window taken
    // from the wrong place therefore cannot match.
    for (int b = 0; b < 256; ++b) data += static_cast<char>(255 - b);
    TempFile file;
    ASSERT_EQ(runTool({"appdata", "put", file.path()}, data).status, 0);
    // As with read, a window may pass the end: offset 200 with length 1000 gives the last 56
    // bytes, offset 256 gives none, and two values of 4294967295 must not wrap round to a place
    // inside the data.
    const struct {
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{"--offset", "10", "--length", "20"}, data.substr(10, 20)},
        {{"--offset=250"}, data.substr(250)},
        {{"--offset", "200", "--length", "1000"}, data.substr(200)},
        {{"--offset", "256"}, ""},
        {{"--offset", "4294967295", "--length", "4294967295"}, ""},
        {{"--length", "0"}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"appdata", "get", file.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome get = runTool(args);
        EXPECT_EQ(get.status, 0) << get.err;
        EXPECT_TRUE(get.out == c.expected) << "got " << get.out.size() << " bytes";
    }
}

// Bad command lines exit 2 with the message and the usage lines; failed jobs
// exit 1 with one line naming what went wrong. Neither writes to stdout.
TEST(ZantherErrors, MessagesAndExitStatuses) {
    TempFile tone, aifc(aifcFile()), existing, empty;
    // A word length of 0 in COMM, which the read case below expects to be refused.
    TempFile noBits(soundFile(1, 1, 0, {0, 0}));
    // A mono file: the case that asks for channel 1 relies on it, as its message says the channels
    // are 0 to 0.
    ASSERT_EQ(runTool(toneArgs(tone.path(), "8000", "16", "1", "0.1")).status, 0);
    existing.write(bytes("keep me"));
    const std::string t = tone.path();
    // No file is made at this path, so opening it must fail.
    const std::string missing = std::string(empty.path()) + "-missing.aiff";
    // Uses a regular file as if it were a folder. The system refuses such a path to every user,
    // root included, so the case does not depend on permissions.
    const std::string notADirectory = std::string(empty.path()) + "/x.aiff";
    // Some limits in numbers: 4294967296 is one more than 32 bits hold; 100000 s of 32-bit stereo
    // at 44100 Hz is 35280000000 bytes, beyond a 32-bit chunk size; 0.00001 s is 0.441 of a frame.
    // On Linux every write to /dev/full fails as if the disk were full, which tests an error that
    // comes after the file has opened.
    const struct {
        std::vector<std::string> args;
        // The put cases that cannot write get some data, so that their message is about the file
        // and not about empty input.
        std::string input;
        int status;
        std::string message;  // a part of stderr
    } cases[] = {
        {{"frobnicate"}, "", 2, "zanther: unknown command 'frobnicate'\n"},
        {{"info"}, "", 2, "zanther info: missing FILE\nusage: zanther info FILE... [--json | --field NAME]\n"},
        {{"info", "--field", "gain", t}, "", 2, "zanther info: --field must be rate, channels, bits, frames, duration or compression\n"},
        {{"info", "--bogus", t}, "", 2, "zanther info: unknown option '--bogus'\n"},
        {{"info", "--json=yes", t}, "", 2, "unknown option '--json=yes'"},
        {{"read", t, "--frames", "12x"}, "", 2, "--frames needs a whole number from 0 to 4294967295, not '12x'"},
        {{"read", t, "--start", "-1"}, "", 2, "--start needs a whole number"},
        {{"read", t, "--start", "4294967296"}, "", 2, "--start needs a whole number"},
        {{"read", t, "--start", " 1"}, "", 2, "--start needs a whole number"},
        {{"read", t, "--channel"}, "", 2, "option --channel needs a value"},
        {{"read", t, "--channel", "+1"}, "", 2, "--channel needs a whole number"},
        {toneArgs(t, "44100", "12", "1", "1"), "", 2, "--bits must be 8, 16, 24 or 32"},
        {toneArgs(t, "44100", "16", "3", "1"), "", 2, "--channels must be 1 or 2"},
        {toneArgs(t, "44100", "16", "0", "1"), "", 2, "--channels must be 1 or 2"},
        {toneArgs(t, "abc", "16", "1", "1"), "", 2, "--rate needs a number above 0 and at most 2147483647, not 'abc'"},
        {toneArgs(t, "-44100", "16", "1", "1"), "", 2, "--rate needs a number above 0"},
        {toneArgs(t, "0", "16", "1", "1"), "", 2, "--rate needs a number above 0"},
        {toneArgs(t, "nan", "16", "1", "1"), "", 2, "--rate needs a number above 0"},
        {toneArgs(t, "0x10", "16", "1", "1"), "", 2, "--rate needs a number above 0"},
        {toneArgs(t, "44100", "16", "1", "1e999"), "", 2, "--seconds needs a number above 0"},
        {toneArgs(t, "1e10", "16", "1", "1"), "", 2, "--rate needs a number above 0 and at most 2147483647, not '1e10'"},
        {toneArgs(t, "44100", "32", "2", "100000"), "", 2, "too long"},
        {toneArgs(t, "44100", "16", "1", "0.00001"), "", 2, "too short: less than one frame"},
        {{"tone", t, "--rate", "44100", "--bits", "16", "--channels", "1"}, "", 2, "zanther tone: missing --seconds\n"},
        {{"appdata"}, "", 2, "zanther appdata: missing put or get\nusage: zanther appdata put FILE"},
        {{"appdata", "list", t}, "", 2, "unknown action 'list'"},
        {{"appdata", "get", t, "--offset", "4294967296"}, "", 2, "--offset needs a whole number"},

        {{"info", missing}, "", 1, "zanther: " + missing + ": no such file\n"},
        {{"read", missing}, "", 1, "zanther: " + missing + ": no such file\n"},
        {{"appdata", "get", missing}, "", 1, "zanther: " + missing + ": no such file\n"},
        {{"info", aifc.path()}, "", 1, "zanther: " + std::string(aifc.path()) + ": no COMM chunk\n"},
        {{"read", aifc.path()}, "", 1, "zanther: " + std::string(aifc.path()) + ": no COMM chunk\n"},
        {{"appdata", "get", aifc.path()}, "", 1, "zanther: " + std::string(aifc.path()) + ": no COMM chunk\n"},
        {{"read", noBits.path()}, "", 1,
         "zanther: " + std::string(noBits.path()) + ": COMM declares a sample size outside 1 to 32 bits\n"},
        {{"appdata", "get", t}, "", 1, "holds no application data"},
        {{"read", t, "--channel", "1"}, "", 1, t + ": has no channel 1 (channels are 0 to 0)\n"},
        {toneArgs(notADirectory, "8000", "16", "1", "1"), "", 1,
         "zanther: " + notADirectory + ": cannot write (cannot create, write or close the file)\n"},
        {toneArgs("/dev/full", "8000", "16", "1", "1"), "", 1, "zanther: /dev/full: cannot write"},
        {{"appdata", "put", notADirectory}, "data", 1, "zanther: " + notADirectory + ": cannot write"},
        {{"appdata", "put", "/dev/full"}, "data", 1, "zanther: /dev/full: cannot write"},
        {{"appdata", "put", existing.path()}, "", 1, "standard input is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = runTool(c.args, c.input);
        EXPECT_EQ(outcome.status, c.status);
        // Only a part is compared, since the usage lines that follow a bad command line are long
        // and change with the options.
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        if (c.status == 1) {
            // The first newline is also the last character, so the message is exactly one line.
            // Exit status 2 is left out because usage lines follow there.
            EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
        }
    }
    // The put with empty input named this file, so it must find out that there is nothing to store
    // before it touches the old contents.
    EXPECT_EQ(text(existing.read()), "keep me");
}

// The commands `zanther --help` lists: the first word of each line indented
// by two spaces, once each.
std::vector<std::string> listedCommands() {
    // Reading the names from the help text means that a new command is covered by the tests below
    // without being added to them.
    std::vector<std::string> commands;
    for (const std::string &line : lines(runTool({"--help"}).out)) {
        // Deeper indentation marks the continuation of an entry, not a command. The length test
        // comes first so that line[2] exists.
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        // If the name ends the line, find returns npos and substr simply takes the rest.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        // Compares with the last name only, so a command may fill several lines as long as they
        // stand together.
        if (commands.empty() || commands.back() != name) commands.push_back(name);
    }
    return commands;
}

TEST(ZantherHelp, EveryCommandHasUsage) {
    const Outcome help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(runTool({"-h"}).out, help.out);
    EXPECT_EQ(help.out.rfind("usage: zanther COMMAND", 0), 0u) << help.out;
    const std::vector<std::string> commands = listedCommands();
    // If the parsing in listedCommands found nothing, the loop below would pass without a check;
    // these names make that a failure.
    for (const char *known : {"info", "read", "tone", "appdata", "waveform", "check", "repair", "instrument"}) {
        EXPECT_NE(std::find(commands.begin(), commands.end(), known), commands.end()) << known;
    }
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        const Outcome own = runTool({command, "--help"});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.out.rfind("usage: zanther " + command, 0), 0u) << own.out;
        EXPECT_EQ(own.err, "");
        // -h, alone or among other words, asks for the same text.
        for (const std::vector<std::string> &args : {std::vector<std::string>{command, "-h"},
                                                     std::vector<std::string>{command, "FILE", "-h"}}) {
            // FILE does not exist, so -h has to be noticed before the command tries to open
            // anything.
            const Outcome shortForm = runTool(args);
            EXPECT_EQ(shortForm.status, 0);
            EXPECT_EQ(shortForm.out, own.out);
            EXPECT_EQ(shortForm.err, "");
        }
    }
    // Without a command the same help text goes to standard error with status 2, as it answers a
    // mistake and not a request.
    const Outcome bare = runTool({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err, help.out);
}

// Every command is in the man page's synopsis and has an entry of its own,
// and every option its --help shows is described there.
TEST(ZantherHelp, ManPageDocumentsEveryCommandAndOption) {
    const std::string page = text(zantest::readFileBytes(ZANTHER_MAN_PAGE));
    // An unreadable page would otherwise fail once for every command and option; this stops at the
    // cause and names the path.
    ASSERT_FALSE(page.empty()) << ZANTHER_MAN_PAGE;
    for (const std::string &command : listedCommands()) {
        SCOPED_TRACE(command);
        // The first search finds the synopsis line, the second the tagged paragraph that describes
        // the command.
        EXPECT_NE(page.find(".B zanther " + command), std::string::npos);
        EXPECT_NE(page.find(".TP\n.BI \"" + command + " "), std::string::npos);
        const std::string help = runTool({command, "--help"}).out;
        // Walks through each -- in the help text, and at + 2 moves past the dashes just handled.
        for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
            // The name runs up to a space, a closing bracket or a line end: [--json | --field
            // NAME] gives json and then field.
            const std::string option = help.substr(at + 2, help.find_first_of(" ]\n", at) - at - 2);
            SCOPED_TRACE(command + " --" + option);
            const std::string item = "\\-\\-" + option;  // as roff writes "--"
            // An option without a value is set with .B and ends its line, one with a value uses
            // .BI and a space. The character after the name matters: without it, an option would
            // also match a longer one that begins the same way.
            EXPECT_TRUE(page.find(".TP\n.B " + item + "\n") != std::string::npos ||
                        page.find(".TP\n.BI " + item + " ") != std::string::npos);
        }
    }
}

TEST(ZantherHelp, VersionIsTheLibrarys) {
    const Outcome version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    // The macro is a string literal, joined to its neighbours when the test is compiled.
    EXPECT_EQ(version.out, "zanther " ZANTHER_VERSION_TEXT "\n");
}

// 34 MB of sound data: long enough for a progress line, shown only where
// stderr is a terminal.
// tone records through an append handle, which stores the rate as given,
// not rounded to a float.
TEST(ZantherTone, FractionalRateIsStoredExactly) {
    TempFile file;
    const Outcome tone = runTool(toneArgs(file.path(), "8363.42", "16", "2", "0.5"));
    ASSERT_EQ(tone.status, 0) << tone.err;
    zanFile *opened = zanOpen(file.path(), nullptr);
    ASSERT_NE(opened, nullptr);
    // An exact comparison on purpose: 8363.42 has no exact float, so a rate that had passed
    // through one would differ from this double.
    EXPECT_EQ(zanFileSampleRate(opened), 8363.42);
    // 8363.42 x 0.5 is 4181.71 frames, which comes out as 4182: the fraction is not just cut off.
    EXPECT_EQ(zanFileFrames(opened), 4182u);
    zanClose(opened);
}

// Three runs separate the two conditions: a long file on a terminal shows progress, the same file
// without a terminal does not, and neither does a short file on a terminal.
TEST(ZantherTone, ShowsProgressOnlyOnATerminalForLongFiles) {
    TempFile file;
    // One byte per frame, 1000000 frames a second for 34 seconds: 34000000 bytes of sound.
    const std::vector<std::string> longTone = toneArgs(file.path(), "1000000", "8", "1", "34");
    const Outcome onTerminal = runWithTerminal(longTone);
    EXPECT_EQ(onTerminal.status, 0) << onTerminal.err;
    // Looks only for the final state, because how many steps appear before it may depend on the
    // speed of the machine.
    EXPECT_NE(onTerminal.err.find("zanther: " + std::string(file.path()) + ": 100%"), std::string::npos)
        << onTerminal.err;
    const Outcome toFile = runTool(longTone);
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.err, "");
    // 8000 frames of 2 bytes, 16000 bytes in all.
    const Outcome shortOnTerminal = runWithTerminal(toneArgs(file.path(), "8000", "16", "1", "1"));
    EXPECT_EQ(shortOnTerminal.status, 0);
    EXPECT_EQ(shortOnTerminal.err, "");
}

// A file written by other software: the facts sox declares, and the same
// 16-bit codes that sox itself decodes from it.
TEST(ZantherInfo, ReadsAFileMadeBySox) {
    // The shell looks for the program, so the test is skipped and does not fail where sox is not
    // installed.
    if (std::system("command -v sox > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    TempFile file, raw;
    // -n stands for no input file; the synth effect then makes one second of a 440 Hz sine.
    const std::string made = "sox -n -b 16 -r 44100 -c 2 -t aiff '" + std::string(file.path()) + "' synth 1 sine 440";
    ASSERT_EQ(std::system(made.c_str()), 0);
    const Outcome info = runTool({"info", file.path()});
    EXPECT_EQ(info.status, 0) << info.err;
    // sox notes itself in a COMT comment.
    EXPECT_EQ(info.out, infoText(2, 16, 44100, 44100, "1.000") + "texts:        1\n  comment: \"Processed by SoX\"\n");

    // Raw output has no header: just signed 16-bit codes, high byte first, with the two channels
    // taking turns.
    const std::string decoded =
        "sox -t aiff '" + std::string(file.path()) + "' -t raw -e signed -b 16 -B '" + raw.path() + "'";
    ASSERT_EQ(std::system(decoded.c_str()), 0);
    const Bytes codes = raw.read();
    const Outcome read = runTool({"read", file.path()});
    EXPECT_EQ(read.status, 0) << read.err;
    const std::vector<std::string> frames = lines(read.out);
    // A frame takes 4 bytes, 2 channels of 2 bytes. The loop below indexes codes by this, so a
    // mismatch must stop the test.
    ASSERT_EQ(frames.size() * 4, codes.size());
    for (size_t n = 0; n < frames.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n) + ": " + frames[n]);
        const std::vector<double> values = fields(frames[n]);
        ASSERT_EQ(values.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            const size_t at = n * 4 + c * 2;
            // The high byte comes first. The cast restores the sign: the bytes C0 00 give 49152,
            // which becomes -16384.
            const int16_t code = static_cast<int16_t>(codes[at] << 8 | codes[at + 1]);
            // Multiplying by 32768 undoes the scaling of read, so 0.5 must be the code 16384
            // exactly, with no tolerance.
            EXPECT_EQ(values[c] * 32768, code);
        }
    }
}

// --- Files the path calls refuse: AIFF-C, other word lengths, many channels ---

constexpr zantest::Rate80 kRate22050Half = {0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0};  // 22050.5

// An AIFF-C file: FVER, a COMM of the given compression type, SSND of sound.
Bytes aifcSound(int16_t channels, uint32_t frames, int16_t bits, const char *type, const Bytes &sound,
                const zantest::Rate80 &rate = zantest::kRate44100) {
    AiffBuilder b;
    // The length of COMM depends on the compression name, so the FORM size is left at 0 here and
    // filled in once everything is appended.
    b.form(0, "AIFC")                                               // FORM, ckSize (below), AIFC
        .chunk("FVER", 4).be32(0xA2805140)                          // FVER: AIFF-C version 1
        .commAifc(channels, frames, bits, rate, type, "a name")     // COMM with compressionName
        .chunk("SSND", static_cast<uint32_t>(8 + sound.size()))     // SSND, ckSize
        .be32(0)                                                    // offset
        .be32(0)                                                    // blockSize
        .bytes(sound);                                              // sample frames
    // ckSize stands at byte 4, after the FORM id, and does not count the id or itself: a file of
    // 100 bytes stores 92.
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    return b.data();
}

// sowt at 22050.5 Hz: COMM declares 44100 frames, the sound data hold 3.
TEST(ZantherInfo, ShowsAifcCompressionExactRateAndTheFramesPresent) {
    // The 12 sound bytes are 3 frames of 2 channels of 2 bytes, low byte first: 00 40 is 0x4000.
    TempFile file(aifcSound(2, 44100, 16, "sowt", {0x00, 0x40, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x20,
                                                   0x00, 0x00},
                            kRate22050Half));
    const Outcome info = runTool({"info", file.path()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out,
              "format:       AIFF-C sowt, 16-bit little-endian PCM\n"
              "channels:     2\n"
              "word length:  16 bits\n"
              "sample rate:  22050.5 Hz\n"
              "frames:       44100 frames declared, 3 present\n"
              "duration:     0.000 s\n"
              "low key:      none\n"
              "high key:     none\n"
              "root key:     none\n"
              "gain:         none\n"
              "detune:       none\n"
              "low velocity: none\n"
              "high velocity: none\n"
              "markers:      0\n"
              "sustain loop: none\n"
              "release loop: none\n");
    const Outcome json = runTool({"info", "--json", file.path()});
    EXPECT_EQ(json.status, 0) << json.err;
    // sampleRate is the rate as a whole number, 22051, and exactSampleRate keeps the 22050.5.
    // frames is the declared count, but the duration is that of the frames present: 3 / 22050.5 =
    // 0.000136051337.
    EXPECT_EQ(json.out, "{\"file\": \"" + std::string(file.path()) +
                            "\", \"format\": \"AIFF-C\", \"compression\": \"sowt\", "
                            "\"encoding\": \"16-bit little-endian PCM\", \"channels\": 2, \"wordlength\": 16, "
                            "\"sampleRate\": 22051, \"exactSampleRate\": 22050.5, \"frames\": 44100, "
                            "\"framesPresent\": 3, \"duration\": 0.000136051337, \"lowKey\": null, "
                            "\"highKey\": null, \"rootKey\": null, \"gain\": null, \"detune\": null, "
                            "\"lowVelocity\": null, \"highVelocity\": null, \"markers\": [], "
                            "\"sustainLoop\": null, \"releaseLoop\": null, \"texts\": []}\n");
    const Outcome read = runTool({"read", file.path()});
    EXPECT_EQ(read.status, 0) << read.err;
    // 01 00 is the code 1, or 1 / 32768. With the bytes in the wrong order it would be 256 / 32768
    // = 0.0078125.
    EXPECT_EQ(read.out, "0.5\t-0.5\n3.05175781e-05\t-3.05175781e-05\n0.25\t0\n");
}

// The instrument data of AIFF-C files and of files of more than two channels
// are shown as those of any other.
TEST(ZantherInfo, ShowsTheInstrumentDataOfAifcAndManyChannelFiles) {
    TempFile aifc(aifcSound(1, 4, 8, "alaw", {0xD5, 0x55, 0x2A, 0xAA})), wide;
    // The library makes this file because the tone command stops at 2 channels.
    ASSERT_EQ(zanInitFile(wide.path(), 44100.0f, 16, 3), 0);
    std::vector<float> silence(4);
    // All three channels can share one buffer, since the sound does not matter here.
    float *channels[] = {silence.data(), silence.data(), silence.data()};
    // The expected result is the number of bytes: 4 frames x 3 channels x 2 bytes = 24.
    ASSERT_EQ(zanWriteData(wide.path(), channels, 4, 3), 24);
    // The last marker is at position 4 in files of 4 frames, which is just after the final frame
    // and still allowed.
    const zanMarker markers[] = {{1, 0, "a"}, {2, 1, "b"}, {3, 2, "c"}, {4, 4, "d"}};
    // The loop names markers by id, not by position: ids 2 and 3 lie at positions 1 and 2, which
    // is why info is expected to show a loop from 1 to 2.
    const zanInstrument instrument = {72, 0, 0, 127, 1, 127, 0, {zanForwardLooping, 2, 3}, {0, 0, 0}};
    for (const char *path : {aifc.path(), wide.path()}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(zanWriteInstrument(path, &instrument, markers, 4), 0);
        const Outcome info = runTool({"info", path});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("root key:     72\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("markers:      4\n  marker 1 at 0 (0.000 s): \"a\"\n"), std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("sustain loop: forward from 1 (0.000 s) to 2 (0.000 s)\n"), std::string::npos)
            << info.out;
        const Outcome json = runTool({"info", "--json", path});
        EXPECT_NE(json.out.find("\"rootKey\": 72,"), std::string::npos) << json.out;
    }
}

TEST(ZantherInfo, NamesHowTheSamplesAreStored) {
    const struct {
        const char *type;  // null: FORM AIFF
        int16_t bits;
        // Bytes that one mono frame takes in the file, listed because it does not follow from
        // bits: 12-bit samples take 2 bytes, and ulaw declares 16 bits but stores 1 byte.
        size_t frameBytes;
        // The type appears with the case it has in the file, as in FL64 and ALAW, but the trailing
        // space of the four-character type raw is dropped.
        const char *format;
    } cases[] = {
        {nullptr, 8, 1, "AIFF, 8-bit PCM"},
        {nullptr, 12, 2, "AIFF, 12-bit big-endian PCM in 16-bit words"},
        {nullptr, 24, 3, "AIFF, 24-bit big-endian PCM"},
        {"NONE", 16, 2, "AIFF-C NONE, 16-bit big-endian PCM"},
        {"twos", 16, 2, "AIFF-C twos, 16-bit big-endian PCM"},
        {"in24", 24, 3, "AIFF-C in24, 24-bit big-endian PCM"},
        {"42ni", 24, 3, "AIFF-C 42ni, 24-bit little-endian PCM"},
        {"23ni", 32, 4, "AIFF-C 23ni, 32-bit little-endian PCM"},
        {"fl32", 32, 4, "AIFF-C fl32, 32-bit big-endian float"},
        {"FL64", 64, 8, "AIFF-C FL64, 64-bit big-endian float"},
        {"ulaw", 16, 1, "AIFF-C ulaw, 8-bit G.711 mu-law"},
        {"ALAW", 16, 1, "AIFF-C ALAW, 8-bit G.711 A-law"},
        {"raw ", 8, 1, "AIFF-C raw, 8-bit offset-binary PCM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // Two frames of zeros: enough that the declared frames are all there, while the line under
        // test does not depend on their values.
        const Bytes sound(2 * c.frameBytes, 0);
        TempFile file(c.type ? aifcSound(1, 2, c.bits, c.type, sound) : soundFile(1, 2, c.bits, sound));
        const Outcome info = runTool({"info", file.path()});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(lines(info.out).at(0), "format:       " + std::string(c.format));
    }
}

TEST(ZantherRead, ReadsManyChannelsTwelveBitWordsAndFloats) {
    // 6 channels of 16 bits, 2 frames.
    TempFile six(soundFile(6, 2, 16, {0x40, 0, 0x20, 0, 0x10, 0, 0x08, 0, 0xC0, 0, 0x80, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF}));
    // Each 16-bit code is divided by 32768: 0x0800 gives 0.0625, 0x8000 gives -1, and 0x7FFF gives
    // 32767 / 32768 = 0.999969482.
    Outcome read = runTool({"read", six.path()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "0.5\t0.25\t0.125\t0.0625\t-0.5\t-1\n0\t0\t0\t0\t0\t0.999969482\n");
    // Channels count from 0, so 5 is the last of the six.
    read = runTool({"read", six.path(), "--channel", "5"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "-1\n0.999969482\n");
    Outcome info = runTool({"info", six.path()});
    EXPECT_EQ(lines(info.out).at(1), "channels:     6");

    // 12-bit samples in 16-bit words: 2047 and -2048 of 2048.
    TempFile twelve(soundFile(1, 2, 12, {0x7F, 0xF0, 0x80, 0x00}));
    // The 12 bits sit at the top of the word: 0x7FF0 without its low 4 bits is 2047, and 2047 /
    // 2048 = 0.999511719. Scaled as a 16-bit code it would be 32752 / 32768, the same value.
    read = runTool({"read", twelve.path()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "0.999511719\n-1\n");

    // Floats as stored, beyond full scale too.
    TempFile floats(aifcSound(1, 2, 32, "fl32", {0x3F, 0xC0, 0, 0, 0xC0, 0x20, 0, 0}));
    // 0x3FC00000 is 1.5 and 0xC0200000 is -2.5 as 32-bit floats. They must come out unclipped.
    read = runTool({"read", floats.path()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "1.5\n-2.5\n");
}

// A file of application data alone holds no frames: shown and read as such.
TEST(ZantherInfo, ShowsAFileOfNoFrames) {
    // A put to a new path makes a complete file, so info and read must accept it with status 0 and
    // not treat the lack of sound as an error.
    TempFile file;
    ASSERT_EQ(runTool({"appdata", "put", file.path()}, "data").status, 0);
    const Outcome info = runTool({"info", file.path()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(lines(info.out).at(4), "frames:       0");
    const Outcome read = runTool({"read", file.path()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "");
}

// A refused file gets a message that names what it is.
TEST(ZantherErrors, RefusedFilesAreNamed) {
    // The empty one stays as made, with no bytes; the others are filled or replaced below.
    TempFile dir, empty, wav, iff, ima4, locked;
    // The TempFile serves for its unique path only: the file makes way for a directory of the same
    // name.
    dir.remove();
    ASSERT_EQ(mkdir(dir.path(), 0700), 0);
    wav.write(AiffBuilder().id("RIFF").be32(4).id("WAVE").data());
    iff.write(AiffBuilder().form(4, "8SVX").data());
    // One ima4 block: 34 bytes that stand for 64 frames.
    ima4.write(aifcSound(1, 64, 16, "ima4", Bytes(34)));
    locked.write(soundFile(1, 1, 16, {0, 0}));
    ASSERT_EQ(chmod(locked.path(), 0200), 0);  // readable by nobody, its owner included
    const std::pair<const char *, std::string> cases[] = {
        {dir.path(), "a directory"},
        {empty.path(), "an empty file"},
        {wav.path(), "a WAV (RIFF) file, not AIFF"},
        {iff.path(), "an IFF file of form type '8SVX', not AIFF"},
        {ima4.path(), "an AIFF-C file of compression type 'ima4', which is not decoded"},
        {"/dev/null", "not a regular file (a device or a pipe)"},
    };
    for (const char *command : {"info", "read"}) {
        for (const auto &[path, words] : cases) {
            SCOPED_TRACE(std::string(command) + " " + path);
            const Outcome outcome = runTool({command, path});
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, "");
            // The whole of standard error is compared, so a second line or a more general message
            // fails as well.
            EXPECT_EQ(outcome.err, "zanther: " + std::string(path) + ": " + words + "\n");
        }
        // Root may read a file whatever its mode bits say, so the tool has to run as an ordinary
        // user for the refusal to appear.
        const Outcome outcome = runToolUnprivileged({command, locked.path()});
        // This status comes from the helper and not from the tool: it could not change user, so
        // there is nothing to judge.
        if (outcome.status == zantest::kCannotDropPrivileges) GTEST_SKIP() << "cannot run as another user";
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "zanther: " + std::string(locked.path()) + ": permission denied\n");
    }
    // A directory now stands at the path of the TempFile, and removing one takes rmdir.
    rmdir(dir.path());
}

}  // namespace
