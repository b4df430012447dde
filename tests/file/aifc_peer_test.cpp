// AIFF-C recordings of every type, word length and 1, 2 or 6 channels, read
// by libsndfile, sox, ffmpeg, audiofile and Python's aifc (for the types it
// reads): each decodes the values written, floats bit for bit (NaN, the
// infinities, values beyond +-1.0, denormals) where the peer keeps them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "samples/sample_files.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

// Records 1000 frames of each type and channel count through zanCreateAifc and zanAppendFrames,
// then lets one outside decoder per test read the file back. SetUp fills signal_ with the values
// meant and closes the file before the test body runs, so a peer sees a finished recording. Raw
// bytes from a peer are compared with bigEndian(), floats go through expectFloats(), and integers
// are held against writtenCode() sample by sample. A test skips itself when its peer is absent.
struct Type {
    const char *type;
    int bits;
};

// The first letter matters: floats() takes 'f' for a float type, and the suite's name function
// adds the word length after 'N', as NONE occurs with several lengths and test names must differ.
const Type kTypes[] = {{"NONE", 8}, {"NONE", 16}, {"NONE", 24}, {"NONE", 32},
                       {"sowt", 16}, {"fl32", 32}, {"fl64", 64}};
// The block sizes in SetUp must add up to this.
constexpr int kFrames = 1000;

// Packs the first character into the highest byte, so "NONE" gives 0x4E4F4E45. The cast keeps a
// negative char from setting the bytes above it.
uint32_t typeOf(const char *t) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(t[i]);
    return v;
}

// NaN, the infinities and denormals first, then a sine that overshoots full scale.
std::vector<float> signalOf(int channel) {
    std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1.5f, -3e38f, 1e-40f,
                            -0x1p-149f, 0.9999f, -1.0f, 0.0f};
    // i counts from 0 whatever v already holds. Frequency and phase both depend on the channel, so
    // swapped channels show up here; the ten values before the sine are the same on every channel.
    for (int i = 0; static_cast<int>(v.size()) < kFrames; ++i)
        v.push_back(static_cast<float>(1.1 * std::sin(0.02 * (channel + 1) * i + channel)));
    return v;
}

// Whether a peer that takes floats through its own integer samples keeps
// the value: a finite one within -1.0 .. 1.0, not a denormal.
bool ordinary(float s) { return std::isnormal(s) && std::fabs(s) < 1.0f; }

class RecordedAifcPeer : public ::testing::TestWithParam<std::tuple<Type, int>> {
protected:
    const Type &type() const { return std::get<0>(GetParam()); }
    int channels() const { return std::get<1>(GetParam()); }
    bool floats() const { return type().type[0] == 'f'; }
    int width() const { return type().bits / 8; }

    void SetUp() override {
        for (int c = 0; c < channels(); ++c) signal_.push_back(signalOf(c));
        zanFile *file = zanCreateAifc(file_.path(), 44100.0, typeOf(type().type), type().bits, channels(), nullptr);
        ASSERT_NE(file, nullptr);
        // The library gets a copy, because appending to a PCM file stores clamped samples back
        // into the arrays. signal_ has to keep the values as they were before clamping.
        std::vector<std::vector<float>> given = signal_;
        int at = 0;
        // 1 + 600 + 399 = kFrames. A single frame first leaves 8-bit and 24-bit mono sound at an
        // odd number of bytes when the next block arrives.
        for (int count : {1, 600, 399}) {
            std::vector<float *> buffers;
            for (auto &s : given) buffers.push_back(s.data() + at);
            // The call returns bytes, not frames: 600 frames of 6 channels at 24 bits give 600 * 6
            // * 3 = 10800.
            ASSERT_EQ(zanAppendFrames(file, buffers.data(), count, channels()), count * channels() * width());
            at += count;
        }
        ASSERT_EQ(zanClose(file), 0);
    }

    // k counts interleaved samples: with 2 channels, k = 5 is channel 1 of frame 2.
    float sample(size_t k) const { return signal_[k % channels()][k / channels()]; }
    size_t samples() const { return static_cast<size_t>(kFrames) * channels(); }

    // The big-endian words written, one after the other, as a raw stream of
    // the peer holds them.
    Bytes bigEndian() const {
        Bytes raw;
        for (size_t k = 0; k < samples(); ++k) {
            uint64_t word;
            if (type().bits == 64) {
                const double d = sample(k);
                std::memcpy(&word, &d, sizeof word);
            } else if (floats()) {
                word = floatBits(sample(k));
            } else {
                // A negative code fills the upper bytes with ones, but the loop below takes only
                // the low width() bytes: -2 at 24 bits gives FF FF FE. sowt is expected in this
                // order too, since the peers are asked for big-endian output.
                word = static_cast<uint32_t>(writtenCode(sample(k), type().bits));
            }
            for (int i = width() - 1; i >= 0; --i) raw.push_back(static_cast<unsigned char>(word >> (8 * i)));
        }
        return raw;
    }

    // A peer's floats against the values written: bit for bit, or for
    // a peer that keeps only ordinary values, within its 2^-23.
    void expectFloats(const std::vector<float> &read, bool allKept) const {
        // Guards the indexing below, and catches a peer that printed nothing.
        ASSERT_EQ(read.size(), samples());
        for (size_t k = 0; k < samples(); ++k) {
            const float s = sample(k);
            if (allKept) {
                // Compared as bits because NaN never equals itself.
                ASSERT_EQ(floatBits(read[k]), floatBits(s)) << "sample " << k;
            } else if (ordinary(s)) {
                // ordinary() also leaves out zero and exactly -1.0, so of the ten leading values
                // only 0.9999 is compared here.
                ASSERT_NEAR(read[k], s, 0x1p-23) << "sample " << k;
            }
        }
    }

    TempFile file_;
    std::vector<std::vector<float>> signal_;
};

TEST_P(RecordedAifcPeer, SoxDecodesWhatWasWritten) {
    if (!havePeerProgram("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string encoding = floats() ? "floating-point" : "signed";
    // fl64 is asked for as 32-bit floats as well, so the loop below can take four bytes per sample
    // for both float types.
    const int bits = floats() ? 32 : type().bits;
    const Bytes raw = capture("sox -t aiff " + quoted(file_.path()) + " -t raw -e " + encoding + " -b " +
                              std::to_string(bits) + " -B - 2>/dev/null");
    if (!floats()) {
        EXPECT_EQ(raw, bigEndian());
        return;
    }
    // sox carries samples as 32-bit integers: it keeps ordinary values only.
    std::vector<float> read;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        const uint32_t u = be32At(raw, i);
        float f;
        std::memcpy(&f, &u, sizeof f);
        read.push_back(f);
    }
    expectFloats(read, false);
}

TEST_P(RecordedAifcPeer, FfmpegDecodesWhatWasWritten) {
    if (!havePeerProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // s8 has no byte order suffix, as its samples are single bytes.
    const std::string format = floats() ? (type().bits == 32 ? "f32be" : "f64be")
                               : type().bits == 8 ? "s8"
                                                  : "s" + std::to_string(type().bits) + "be";
    EXPECT_EQ(capture("ffmpeg -v error -i " + quoted(file_.path()) + " -f " + format + " - 2>/dev/null"), bigEndian());
}

TEST_P(RecordedAifcPeer, PythonAifcDecodesWhatWasWritten) {
    if (floats()) GTEST_SKIP() << "Python's aifc does not read floats";
    if (!havePeerProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    const Bytes raw = capture("python3 -W ignore -c 'import aifc, sys; f = aifc.open(sys.argv[1]); "
                              "sys.stdout.buffer.write(f.readframes(f.getnframes()))' " +
                              quoted(file_.path()) + " 2>/dev/null");
    // A failed import prints nothing to standard output, which is how a missing module is told
    // from a wrong decode.
    if (raw.empty()) GTEST_SKIP() << "this Python has no aifc";
    EXPECT_EQ(raw, bigEndian());
}

#ifdef ZANTEST_HAVE_SNDFILE_H
TEST_P(RecordedAifcPeer, LibsndfileDecodesWhatWasWritten) {
    Sndfile sndfile;
    if (!sndfile.usable()) GTEST_SKIP() << "no libsndfile for this target";
    SF_INFO info = {};
    SNDFILE *f = sndfile.open(file_.path(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, channels());
    EXPECT_EQ(info.frames, kFrames);
    if (floats()) {
        // Room for 8 frames more than were written: the read asks for them and must still return
        // kFrames, which shows that the peer finds the end of the sound where it should be.
        std::vector<float> read(samples() + 8 * channels());
        EXPECT_EQ(sndfile.readFloat(f, read.data(), kFrames + 8), kFrames);
        read.resize(samples());
        expectFloats(read, true);
    } else {
        std::vector<int> read(samples() + 8 * channels());
        EXPECT_EQ(sndfile.readFrames(f, read.data(), kFrames + 8), kFrames);
        // A 16-bit code 0x1234 arrives as 0x12340000, and shifting right by 16 brings it back with
        // its sign.
        const int shift = 32 - type().bits;  // every sample widened to 32 bits
        for (size_t k = 0; k < samples(); ++k)
            ASSERT_EQ(read[k] >> shift, writtenCode(sample(k), type().bits)) << "sample " << k;
    }
    sndfile.close(f);
}
#endif

#ifdef ZANTEST_HAVE_AUDIOFILE_H
TEST_P(RecordedAifcPeer, AudiofileDecodesWhatWasWritten) {
    const Audiofile af;
    if (!af.usable()) GTEST_SKIP() << "no audiofile for this target";
    AFfilehandle f = af.open(file_.path(), "r", nullptr);
    ASSERT_NE(f, AF_NULL_FILEHANDLE);
    EXPECT_EQ(af.frames(f, AF_DEFAULT_TRACK), kFrames);
    if (floats()) {
        // Doubles read as floats: the value written, as fl64 holds it.
        ASSERT_EQ(af.virtualFormat(f, AF_DEFAULT_TRACK, AF_SAMPFMT_FLOAT, 32), 0);
        std::vector<float> read(samples());
        EXPECT_EQ(af.read(f, AF_DEFAULT_TRACK, read.data(), kFrames), kFrames);
        expectFloats(read, true);
    } else {
        // Asks for 32-bit integers whatever the file's word length, so one buffer type and one
        // shift serve all the PCM types.
        ASSERT_EQ(af.virtualFormat(f, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, 32), 0);
        std::vector<int32_t> read(samples());
        EXPECT_EQ(af.read(f, AF_DEFAULT_TRACK, read.data(), kFrames), kFrames);
        const int shift = 32 - type().bits;
        for (size_t k = 0; k < samples(); ++k)
            ASSERT_EQ(read[k] >> shift, writtenCode(sample(k), type().bits)) << "sample " << k;
    }
    af.close(f);
}
#endif

INSTANTIATE_TEST_SUITE_P(TypesAndChannels, RecordedAifcPeer,
                         ::testing::Combine(::testing::ValuesIn(kTypes), ::testing::Values(1, 2, 6)),
                         [](const ::testing::TestParamInfo<RecordedAifcPeer::ParamType> &info) {
                             // Gives names such as NONE24_6ch and sowt_1ch.
                             const Type &t = std::get<0>(info.param);
                             return std::string(t.type) + (t.type[0] == 'N' ? std::to_string(t.bits) : "") + "_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

}  // namespace
}  // namespace zantest
