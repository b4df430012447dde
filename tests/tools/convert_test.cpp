// zanther convert: AIFF-C files of every compression the library decodes, and
// files of more than two channels, into plain AIFF; read back by the path API
// and by libsndfile, against the values libsndfile decodes from the input.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/fault_conditions.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"
#include "zanther.h"

namespace zantest {
namespace {

constexpr int kFrames = 300;

// The test signal: well inside -1.0 .. 0.9999, so that nothing is clamped.
double signal(int frame, int channel) { return 0.85 * std::sin(0.05 * frame * (channel + 1) + channel); }

void appendBe(Bytes &b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void appendLe(Bytes &b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

struct Stored {
    const char *type;  // compressionType
    int bits;          // sampleSize as COMM gives it
    int channels;
    int outputBits;    // --bits of the conversion
};

// The sound data of the signal as the compression stores it. G.711 and
// offset-binary files store a walk through every code instead.
Bytes soundData(const Stored &s) {
    Bytes b;
    const std::string type = s.type;
    for (int f = 0; f < kFrames; ++f) {
        for (int c = 0; c < s.channels; ++c) {
            const double v = signal(f, c);
            const uint8_t code = static_cast<uint8_t>(f * 7 + c * 3);
            if (type == "fl32") {
                const float x = static_cast<float>(v);
                uint32_t u;
                std::memcpy(&u, &x, 4);
                appendBe(b, u, 4);
            } else if (type == "fl64") {
                uint64_t u;
                std::memcpy(&u, &v, 8);
                appendBe(b, u, 8);
            } else if (type == "ulaw" || type == "alaw" || type == "raw ") {
                b.push_back(code);
            } else {
                const int bytes = s.bits / 8;
                const int64_t word = static_cast<int64_t>(std::floor(v * std::ldexp(1.0, 8 * bytes - 1)));
                const bool little = type == "sowt" || type == "42ni" || type == "23ni";
                if (little) appendLe(b, static_cast<uint64_t>(word), bytes);
                else appendBe(b, static_cast<uint64_t>(word), bytes);
            }
        }
    }
    return b;
}

// An AIFF-C file of the signal: FVER, COMM with the compression and an empty
// name, SSND.
Bytes aifcFile(const Stored &s) {
    const Bytes sound = soundData(s);
    AiffBuilder b;
    b.form(static_cast<uint32_t>(4 + 12 + 32 + 16 + sound.size()), "AIFC")  // form type, FVER, COMM, SSND
        .chunk("FVER", 4)
        .be32(0xA2805140)  // the AIFF-C version 1 timestamp
        .chunk("COMM", 24)
        .be16(static_cast<uint16_t>(s.channels))
        .be32(kFrames)
        .be16(static_cast<uint16_t>(s.bits))
        .rate(kRate44100)
        .id(s.type)
        .bytes({0, 0})  // compressionName: the empty pstring and its pad byte
        .chunk("SSND", static_cast<uint32_t>(8 + sound.size()))
        .be32(0)  // offset
        .be32(0)  // blockSize
        .bytes(sound);
    return b.data();
}

// Whether libsndfile can be loaded for this target.
bool haveSndfile() {
#ifdef ZANTEST_HAVE_SNDFILE_H
    return Sndfile().usable();
#else
    return false;
#endif
}

// The interleaved samples of a file as libsndfile decodes them to floats,
// and its channel count; empty where libsndfile is missing or does not open
// the file.
std::vector<double> sndfileValues(const char *path, int *channels = nullptr) {
    std::vector<double> values;
#ifdef ZANTEST_HAVE_SNDFILE_H
    Sndfile sndfile;
    SF_INFO info = {};
    SNDFILE *f = sndfile.usable() ? sndfile.open(path, SFM_READ, &info) : nullptr;
    if (!f) return values;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sndfile.readFloat(f, samples.data(), info.frames);
    sndfile.close(f);
    if (channels) *channels = info.channels;
    values.assign(samples.begin(), samples.begin() + got * info.channels);
#else
    (void)path;
    (void)channels;
#endif
    return values;
}

// The interleaved samples of a file as the open-file reader decodes them.
std::vector<double> ownValues(const char *path) {
    int32_t result = 0;
    zanFile *file = zanOpen(path, &result);
    std::vector<double> values;
    if (!file) return values;
    const int channels = zanFileChannels(file);
    const uint32_t frames = zanFileFrames(file);
    std::vector<std::vector<float>> arrays(channels, std::vector<float>(frames));
    std::vector<float *> buffers;
    for (auto &a : arrays) buffers.push_back(a.data());
    zanReadFrames(file, buffers.data(), 0, static_cast<int32_t>(frames), channels);
    zanClose(file);
    for (uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) values.push_back(arrays[c][f]);
    return values;
}

std::string convertedLine(const std::string &out, int frames, int channels, int bits, int clamped) {
    return out + ": " + std::to_string(frames) + " frames, " + std::to_string(channels) +
           (channels == 1 ? " channel, " : " channels, ") +
           std::to_string(bits) + " bits; " + std::to_string(clamped) + " samples clamped to -1.0 .. 0.9999\n";
}

void PrintTo(const Stored &s, std::ostream *os) {
    *os << "'" << s.type << "' " << s.bits << " bits, " << s.channels << " channel(s), to " << s.outputBits << " bits";
}

class ConvertStored : public ::testing::TestWithParam<Stored> {};

// The output holds, within one step of its word length below, the values
// libsndfile decodes from the input (the open-file reader's, where libsndfile
// does not read the compression); libsndfile and the path readers decode
// the output alike.
TEST_P(ConvertStored, IntoAiffKeepsTheValues) {
    const Stored s = GetParam();
    TempFile in(aifcFile(s)), out;
    out.remove();
    const Outcome converted = runTool({"convert", in.path(), out.path(), "--bits", std::to_string(s.outputBits)});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, convertedLine(out.path(), kFrames, s.channels, s.outputBits, 0));

    std::vector<double> expected = sndfileValues(in.path());
    const std::vector<double> own = ownValues(in.path());
    if (expected.empty()) expected = own;  // not a compression libsndfile reads, or no libsndfile here
    ASSERT_EQ(own.size(), static_cast<size_t>(kFrames * s.channels));
    ASSERT_EQ(expected.size(), own.size());

    const double step = std::ldexp(1.0, 1 - s.outputBits);
    const std::vector<double> written = ownValues(out.path());
    ASSERT_EQ(written.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        // Samples pass as floats, rounded to 24 bits of mantissa, then the
        // writer truncates them toward zero: within a step, never beyond.
        const double rounding = std::fabs(expected[k]) * std::ldexp(1.0, -24);
        ASSERT_LE(std::fabs(written[k]), std::fabs(expected[k]) + rounding) << "sample " << k;
        ASSERT_NEAR(written[k], expected[k], step + rounding) << "sample " << k;
    }
    if (haveSndfile()) {
        int channels = 0;
        EXPECT_EQ(sndfileValues(out.path(), &channels), written);
        EXPECT_EQ(channels, s.channels);
    }
    // The path readers, for one and two channels.
    std::vector<std::vector<float>> arrays(s.channels, std::vector<float>(kFrames));
    std::vector<float *> buffers;
    for (auto &a : arrays) buffers.push_back(a.data());
    ASSERT_EQ(zanReadData(out.path(), buffers.data(), 0, kFrames, s.channels), kFrames);
    for (int f = 0; f < kFrames; ++f)
        for (int c = 0; c < s.channels; ++c) ASSERT_EQ(arrays[c][f], written[f * s.channels + c]);
}

INSTANTIATE_TEST_SUITE_P(EveryCompression, ConvertStored,
                         ::testing::Values(Stored{"NONE", 16, 2, 16}, Stored{"twos", 16, 1, 24},
                                           Stored{"sowt", 16, 2, 16}, Stored{"sowt", 24, 1, 24},
                                           Stored{"sowt", 32, 2, 32}, Stored{"in24", 24, 2, 24},
                                           Stored{"42ni", 24, 1, 16}, Stored{"in32", 32, 1, 32},
                                           Stored{"23ni", 32, 2, 24}, Stored{"fl32", 32, 2, 24},
                                           Stored{"fl64", 64, 1, 32}, Stored{"raw ", 8, 1, 8},
                                           Stored{"ulaw", 8, 2, 16}, Stored{"alaw", 8, 1, 16}),
                         [](const ::testing::TestParamInfo<Stored> &info) {
                             std::string type = info.param.type;
                             if (type.back() == ' ') type.pop_back();
                             return type + std::to_string(info.param.bits) + "_" +
                                    std::to_string(info.param.channels) + "ch_to" +
                                    std::to_string(info.param.outputBits);
                         });

// Six channels of 16-bit AIFF into 24 bits: every value kept exactly, as
// libsndfile reads both.
TEST(ZantherConvert, SixChannelsKeepEveryValue) {
    if (!haveSndfile()) GTEST_SKIP() << "no libsndfile for this target";
    Bytes sound;
    for (int f = 0; f < kFrames; ++f)
        for (int c = 0; c < 6; ++c) appendBe(sound, static_cast<uint16_t>(static_cast<int16_t>(std::floor(signal(f, c) * 32768))), 2);
    AiffBuilder b;
    b.form(static_cast<uint32_t>(4 + 26 + 16 + sound.size()))  // form type, COMM and SSND chunks
        .comm(6, kFrames, 16, kRate44100)
        .chunk("SSND", static_cast<uint32_t>(8 + sound.size()))
        .be32(0)  // offset
        .be32(0)  // blockSize
        .bytes(sound);
    TempFile in(b.data()), out;
    out.remove();
    const Outcome converted = runTool({"convert", in.path(), out.path(), "--bits", "24"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, convertedLine(out.path(), kFrames, 6, 24, 0));
    int channels = 0;
    const std::vector<double> expected = sndfileValues(in.path());
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames * 6));
    EXPECT_EQ(sndfileValues(out.path(), &channels), expected);
    EXPECT_EQ(channels, 6);
    EXPECT_EQ(ownValues(out.path()), expected);
}

// The instrument values, every marker (an unnamed one too) and both loops
// come over to the new file, from AIFF-C files and files of more than two
// channels too.
TEST(ZantherConvert, CarriesInstrumentDataAndMarkersOver) {
    std::vector<float> left(1000, 0.25f), right(1000, -0.25f);
    float *channels[] = {left.data(), right.data()};
    TempFile aiff, sowt(aifcFile({"sowt", 16, 1, 16})), alaw(aifcFile({"alaw", 16, 3, 16}));
    ASSERT_EQ(zanInitFile(aiff.path(), 22050.0f, 16, 2), 0);
    ASSERT_EQ(zanWriteData(aiff.path(), channels, 1000, 2), 4000);
    const struct {
        const char *name;
        const char *path;
        uint32_t frames;
    } inputs[] = {{"AIFF stereo", aiff.path(), 1000}, {"AIFF-C sowt", sowt.path(), kFrames},
                  {"AIFF-C alaw of three channels", alaw.path(), kFrames}};
    const zanMarker markers[] = {{3, 100, "begin"}, {7, 150, "end"}, {9, 200, nullptr}, {12, 300, "last"}};
    const zanInstrument instrument = {64, -12, 40, 90, 10, 120, -3, {zanForwardLooping, 3, 7},
                                      {zanForwardBackwardLooping, 9, 12}};
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.name);
        ASSERT_EQ(zanWriteInstrument(input.path, &instrument, markers, 4), 0);
        TempFile out;
        out.remove();
        const Outcome converted = runTool({"convert", input.path, out.path(), "--bits", "24"});
        ASSERT_EQ(converted.status, 0) << converted.err;
        int32_t result = 1;
        zanFile *file = zanOpen(out.path(), &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(zanFileWordlength(file), 24);
        EXPECT_EQ(zanFileCompression(file), 0x4E4F4E45u) << "plain AIFF";
        EXPECT_EQ(zanFileFrames(file), input.frames);
        zanInstrument read = {};
        EXPECT_EQ(zanFileInstrument(file, &read), 1);
        EXPECT_EQ(std::memcmp(&read, &instrument, sizeof read), 0);
        ASSERT_EQ(zanFileMarkerCount(file), 4);
        for (int32_t i = 0; i < 4; ++i) {
            zanMarker m = {};
            ASSERT_EQ(zanFileMarker(file, i, &m), 0);
            EXPECT_EQ(m.id, markers[i].id);
            EXPECT_EQ(m.position, markers[i].position);
            EXPECT_STREQ(m.name, markers[i].name ? markers[i].name : "");
        }
        uint32_t begin = 0, end = 0;
        EXPECT_EQ(zanFileLoop(file, zanSustainLoop, &begin, &end), zanForwardLooping);
        EXPECT_EQ(begin, 100u);
        EXPECT_EQ(end, 150u);
        EXPECT_EQ(zanFileLoop(file, zanReleaseLoop, &begin, &end), zanForwardBackwardLooping);
        EXPECT_EQ(begin, 200u);
        EXPECT_EQ(end, 300u);
        zanClose(file);
    }
}

// Samples the writer clamps (above 0.9999, below -1.0, NaN) are counted.
TEST(ZantherConvert, CountsTheSamplesClamped) {
    AiffBuilder b;
    const float values[] = {1.5f, -2.0f, NAN, 0.99995f, 0.5f, -1.0f};
    b.form(4 + 32 + 16 + 24, "AIFC")  // form type, COMM and SSND chunks
        .chunk("COMM", 24)
        .be16(1)  // numChannels
        .be32(6)  // numSampleFrames
        .be16(32)  // sampleSize
        .rate(kRate44100)
        .id("fl32")
        .bytes({0, 0})  // compressionName
        .chunk("SSND", 8 + 24)
        .be32(0)   // offset
        .be32(0);  // blockSize
    for (const float v : values) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        b.be32(u);
    }
    TempFile in(b.data()), out;
    out.remove();
    const Outcome converted = runTool({"convert", in.path(), out.path()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, convertedLine(out.path(), 6, 1, 32, 4));  // floats become 32 bits
}

// An existing OUT is replaced only with --force; refusals leave it as it was.
TEST(ZantherConvert, ReplacesAnExistingFileOnlyWhenForced) {
    TempFile in, out, notAiff(bytes("not an AIFF file at all"));
    ASSERT_EQ(runTool({"tone", in.path(), "--rate", "8000", "--bits", "8", "--channels", "1", "--seconds", "1"}).status, 0);
    out.write(bytes("keep me"));
    const std::string missingFolder = std::string(out.path()) + "-missing/x.aiff";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } refusals[] = {
        {{"convert", in.path(), out.path()}, 1, "zanther: " + std::string(out.path()) + ": exists; --force replaces it\n"},
        {{"convert", in.path()}, 2, "zanther convert: needs IN and OUT\n"},
        {{"convert", in.path(), out.path(), "x"}, 2, "unexpected argument 'x'"},
        {{"convert", in.path(), out.path(), "--force", "--bits", "12"}, 2, "--bits must be 8, 16, 24 or 32"},
        {{"convert", notAiff.path(), out.path(), "--force"}, 1, "zanther: " + std::string(notAiff.path()) + ": "},
        {{"convert", in.path(), missingFolder}, 1, "zanther: " + missingFolder + ": cannot write"},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = runTool(c.args);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(text(out.read()), "keep me");
    }
    ASSERT_EQ(chmod(out.path(), 0640), 0);
    const Outcome forced = runTool({"convert", in.path(), out.path(), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, convertedLine(out.path(), 8000, 1, 8, 0));
    EXPECT_EQ(out.read(), in.read());  // the same format: the same bytes
    struct stat status;
    ASSERT_EQ(stat(out.path(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A full disk (a file size limit, SIGXFSZ ignored) and a folder the tool may
// not write in: an OUT replaced with --force stays byte for byte as it was,
// and no temporary file is left beside it.
TEST(ZantherConvert, AFailedReplacementLeavesTheOldFile) {
    TempFile in;
    ASSERT_EQ(runTool({"tone", in.path(), "--rate", "8000", "--bits", "16", "--channels", "2", "--seconds", "1"}).status, 0);
    ASSERT_EQ(chmod(in.path(), 0644), 0);  // readable by the user without write permission
    for (const bool readOnlyFolder : {false, true}) {
        SCOPED_TRACE(readOnlyFolder ? "read-only folder" : "full disk");
        TempDir dir;
        const std::string out = dir.file("out.aiff");
        ASSERT_TRUE(writeFileBytes(out.c_str(), bytes("the old file")));
        ASSERT_EQ(chmod(out.c_str(), 0644), 0);
        const auto convert = [&]() -> int64_t {
            const Outcome outcome = runTool({"convert", in.path(), out, "--force"});
            return outcome.status == 1 && outcome.err.find("zanther: " + out + ": cannot write") == 0;
        };
        std::optional<int64_t> failed;
        if (readOnlyFolder) {
            ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
            failed = runWithoutWritePermission(dir.path(), convert);
            chmod(dir.path().c_str(), 0755);
        } else {
            failed = runUnderFileSizeLimit(4096, convert);
        }
        ASSERT_TRUE(failed.has_value());
        if (*failed == kChildCannotSetUp) GTEST_SKIP() << "no user without write permission here";
        EXPECT_EQ(*failed, 1);
        EXPECT_EQ(text(readFileBytes(out.c_str())), "the old file");
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"out.aiff"});
    }
}

// 34 MB of sound data: long enough for a progress line on a terminal.
TEST(ZantherConvert, ShowsProgressOnATerminalForLongFiles) {
    TempFile in, out;
    ASSERT_EQ(runTool({"tone", in.path(), "--rate", "1000000", "--bits", "8", "--channels", "1", "--seconds", "34"}).status, 0);
    const Outcome onTerminal = runWithTerminal({"convert", in.path(), out.path(), "--force"});
    EXPECT_EQ(onTerminal.status, 0) << onTerminal.err;
    EXPECT_NE(onTerminal.err.find("zanther: " + std::string(out.path()) + ": 100%"), std::string::npos) << onTerminal.err;
    const Outcome toFile = runTool({"convert", in.path(), out.path(), "--force"});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.err, "");
}

}  // namespace
}  // namespace zantest
