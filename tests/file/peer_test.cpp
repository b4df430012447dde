// Other audio software as a peer of the open-file reader: every AIFF-C type
// that sox, ffmpeg and libsndfile (sndfile-convert) write decodes through
// zanReadFrames to the floats the peer itself decodes from the same file, bit
// for bit: ffmpeg to raw 32-bit floats, libsndfile through sf_readf_float,
// sox to raw 32-bit floats for the float types and to raw 32-bit integers for
// the others (its own conversion to floats rounds to 25 bits), which are then
// the integer times 2^-31, the library's rule. Each file is made from a
// stereo source sox writes at the depth the type holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "file/file_files.h"
#include "support/peers.h"
#include "support/temp_file.h"

namespace zantest {
namespace {

enum class Source { kInt16, kInt24, kInt32, kFloat };
enum class Writer { kSox, kFfmpeg, kSndfile };

struct PeerCase {
    const char *name;
    Writer writer;
    const char *options;  // what the writer is given to choose the type
    Source source;
    const char *compression;  // the type the peer writes
    int32_t wordlength;       // what zanFileWordlength reports
};

const PeerCase kPeerCases[] = {
    {"sox_NONE_8", Writer::kSox, "-e signed -b 8", Source::kInt16, "NONE", 8},
    {"sox_NONE_16", Writer::kSox, "-e signed -b 16", Source::kInt16, "NONE", 16},
    {"sox_NONE_24", Writer::kSox, "-e signed -b 24", Source::kInt24, "NONE", 24},
    {"sox_NONE_32", Writer::kSox, "-e signed -b 32", Source::kInt32, "NONE", 32},
    {"sox_fl32", Writer::kSox, "-e floating-point -b 32", Source::kFloat, "fl32", 32},
    {"sox_fl64", Writer::kSox, "-e floating-point -b 64", Source::kFloat, "fl64", 64},
    {"ffmpeg_raw", Writer::kFfmpeg, "pcm_u8", Source::kInt16, "raw ", 8},
    {"ffmpeg_sowt", Writer::kFfmpeg, "pcm_s16le", Source::kInt16, "sowt", 16},
    {"ffmpeg_fl32", Writer::kFfmpeg, "pcm_f32be", Source::kFloat, "fl32", 32},
    {"ffmpeg_fl64", Writer::kFfmpeg, "pcm_f64be", Source::kFloat, "fl64", 64},
    {"ffmpeg_ulaw", Writer::kFfmpeg, "pcm_mulaw", Source::kInt16, "ulaw", 8},
    {"ffmpeg_alaw", Writer::kFfmpeg, "pcm_alaw", Source::kInt16, "alaw", 8},
    {"sndfile_raw", Writer::kSndfile, "-pcmu8", Source::kInt16, "raw ", 8},
    {"sndfile_sowt", Writer::kSndfile, "-endian=little -pcm16", Source::kInt16, "sowt", 16},
    {"sndfile_42n1", Writer::kSndfile, "-endian=little -pcm24", Source::kInt24, "42n1", 24},
    {"sndfile_23ni", Writer::kSndfile, "-endian=little -pcm32", Source::kInt32, "23ni", 32},
    {"sndfile_FL32", Writer::kSndfile, "-float32", Source::kFloat, "FL32", 32},
    {"sndfile_FL64", Writer::kSndfile, "-float64", Source::kFloat, "FL64", 64},
    {"sndfile_ulaw", Writer::kSndfile, "-ulaw", Source::kInt16, "ulaw", 8},
    {"sndfile_alaw", Writer::kSndfile, "-alaw", Source::kInt16, "alaw", 8},
};

const char *programOf(Writer writer) {
    switch (writer) {
        case Writer::kSox: return "sox";
        case Writer::kFfmpeg: return "ffmpeg";
        default: return "sndfile-convert";
    }
}

// A stereo WAV of 0.05 s at 44100 Hz: noise (the same in every run) in one
// channel, so that every bit of the samples varies, a tone in the other.
bool makeSource(const char *path, Source source) {
    const char *format = source == Source::kInt16   ? "-e signed -b 16"
                         : source == Source::kInt24 ? "-e signed -b 24"
                         : source == Source::kInt32 ? "-e signed -b 32"
                                                    : "-e floating-point -b 32";
    const std::string command = std::string("sox -D -R -n -r 44100 -c 2 ") + format + " -t wav " + quoted(path) +
                                " synth 0.05 whitenoise sine 1234 gain -3 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

std::string writeCommand(const PeerCase &c, const char *source, const char *out) {
    switch (c.writer) {
        case Writer::kSox:
            return "sox -D -R " + quoted(source) + " -t aifc " + c.options + " " + quoted(out) + " 2>/dev/null";
        case Writer::kFfmpeg:
            return "ffmpeg -hide_banner -loglevel error -y -i " + quoted(source) + " -c:a " + c.options +
                   " -bitexact -f aiff " + quoted(out);
        default:
            return std::string("sndfile-convert ") + c.options + " " + quoted(source) + " " + quoted(out) +
                   " >/dev/null 2>&1";
    }
}

// Little-endian 32-bit floats, as the peers write raw floats on these hosts.
std::vector<float> floatsOf(const Bytes &raw) {
    std::vector<float> out(raw.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

// Little-endian 32-bit integers, each times 2^-31.
std::vector<float> wordsOf(const Bytes &raw) {
    std::vector<int32_t> words(raw.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), raw.data(), words.size() * 4);
    std::vector<float> out;
    for (int32_t w : words) out.push_back(static_cast<float>(w) * 0x1p-31f);
    return out;
}

// The interleaved floats the writing peer decodes from path; empty when it
// cannot (a reason goes to *skip when the peer is missing for this target).
std::vector<float> peerDecode(const PeerCase &c, const char *path, std::string *skip) {
    switch (c.writer) {
        case Writer::kSox:
            if (c.source == Source::kFloat)
                return floatsOf(capture("sox " + quoted(path) + " -t raw -e floating-point -b 32 -L - 2>/dev/null"));
            return wordsOf(capture("sox " + quoted(path) + " -t raw -e signed -b 32 -L - 2>/dev/null"));
        case Writer::kFfmpeg:
            return floatsOf(capture("ffmpeg -hide_banner -loglevel error -i " + quoted(path) +
                                    " -f f32le -c:a pcm_f32le -"));
        default:
            break;
    }
#ifdef ZANTEST_HAVE_SNDFILE_H
    Sndfile sndfile;
    if (!sndfile.usable()) {
        *skip = "no libsndfile for this target";
        return {};
    }
    SF_INFO info = {};
    SNDFILE *f = sndfile.open(path, SFM_READ, &info);
    if (!f) return {};
    std::vector<float> out(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sndfile.readFloat(f, out.data(), info.frames);
    sndfile.close(f);
    out.resize(static_cast<size_t>(got * info.channels));
    return out;
#else
    *skip = "no sndfile.h";
    return {};
#endif
}

uint32_t fourCharacters(const char *id) {
    return static_cast<uint32_t>(static_cast<unsigned char>(id[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(id[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(id[2])) << 8 | static_cast<unsigned char>(id[3]);
}

void PrintTo(const PeerCase &c, std::ostream *os) { *os << c.name; }

class AifcPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(AifcPeer, DecodesToThePeersOwnFloats) {
    const PeerCase &c = GetParam();
    if (!havePeerProgram("sox")) GTEST_SKIP() << "sox is not installed";
    if (!havePeerProgram(programOf(c.writer))) GTEST_SKIP() << programOf(c.writer) << " is not installed";
    // sndfile-convert chooses the file type by the name's extension.
    TempDir dir;
    const std::string source = dir.file("source.wav"), file = dir.file("peer.aifc");
    ASSERT_TRUE(makeSource(source.c_str(), c.source));
    const std::string command = writeCommand(c, source.c_str(), file.c_str());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string skip;
    const std::vector<float> expected = peerDecode(c, file.c_str(), &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(expected.size(), 2u * 2205u) << "the peer's own decode";

    OpenFile opened(file.c_str());
    ASSERT_EQ(opened.result(), 0);
    EXPECT_EQ(zanFileCompression(opened.get()), fourCharacters(c.compression));
    EXPECT_EQ(zanFileChannels(opened.get()), 2);
    EXPECT_EQ(zanFileWordlength(opened.get()), c.wordlength);
    EXPECT_EQ(zanFileSampleRate(opened.get()), 44100.0);
    ASSERT_EQ(zanFileFrames(opened.get()), 2205u);
    const Window w = readFrames(opened.get(), 0, 2205, 2);
    ASSERT_EQ(w.result, 2205);
    int wrong = 0;
    for (size_t i = 0; i < 2205 && wrong < 5; ++i) {
        for (size_t ch = 0; ch < 2; ++ch) {
            const float want = expected[i * 2 + ch];
            if (floatBits(w.channels[ch][i]) != floatBits(want)) {
                ADD_FAILURE() << "frame " << i << " channel " << ch << " reads " << w.channels[ch][i]
                              << ", the peer decodes " << want;
                ++wrong;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, AifcPeer, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase> &info) { return std::string(info.param.name); });

// A type ffmpeg writes that the reader does not decode is refused by name.
TEST(AifcPeerRefusal, FfmpegIma4IsACompressionTypeNotDecoded) {
    if (!havePeerProgram("sox") || !havePeerProgram("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is not installed";
    TempDir dir;
    const std::string source = dir.file("source.wav"), file = dir.file("ima4.aifc");
    ASSERT_TRUE(makeSource(source.c_str(), Source::kInt16));
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -i " + quoted(source.c_str()) +
                                " -c:a adpcm_ima_qt -bitexact -f aiff " + quoted(file.c_str());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    OpenFile opened(file.c_str());
    EXPECT_EQ(opened.result(), zanErrCompression);
    EXPECT_EQ(opened.get(), nullptr);
}

}  // namespace
}  // namespace zantest
