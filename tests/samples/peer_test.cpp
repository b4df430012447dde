// Other audio software as a peer: files written here are decoded by sox and
// libsndfile to the codes written, and files sox writes decode here to the
// codes sox put in them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "samples/sample_files.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

bool haveSox() { return havePeerProgram("sox"); }

// The file's samples as sox decodes them: big-endian signed integers of n bits.
Bytes soxCodes(const char *path, int bits) {
    // The input type is given because the temporary path need not end in a suffix sox knows. -B
    // fixes the byte order whatever the host's, as codeAt reads the result. Messages are dropped,
    // so a failure shows only as missing bytes, which callers must check for.
    return capture("sox -t aiff " + quoted(path) + " -t raw -e signed -b " + std::to_string(bits) +
                   " -B - 2>/dev/null");
}

// Returns the text sox prints for one header property, without the line end, so that it compares
// directly with std::to_string. If sox fails, the text is empty and the comparison fails.
std::string soxInfo(const char *path, const char *option) {
    Bytes text = capture("sox --i " + std::string(option) + " " + quoted(path) + " 2>/dev/null");
    std::string s(text.begin(), text.end());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

constexpr int kFrames = 700;

// Writes the test signal as a file of the format; returns the interleaved
// codes written.
std::vector<int32_t> writeSignal(const char *path, int bits, int channels) {
    // One array per channel, as zanWriteData takes them, while codes runs frame by frame as the
    // file does: frame i of channel c is codes[i * channels + c].
    std::vector<std::vector<float>> arrays;
    for (int c = 0; c < channels; ++c) arrays.push_back(testSignal(c, kFrames));
    std::vector<int32_t> codes;
    for (int i = 0; i < kFrames; ++i) {
        for (int c = 0; c < channels; ++c) codes.push_back(writtenCode(arrays[c][i], bits));
    }
    std::vector<float *> buffers;
    // These pointers reach into arrays, which must not be resized until the write is done.
    for (auto &a : arrays) buffers.push_back(a.data());
    EXPECT_EQ(zanInitFile(path, 44100.0f, bits, channels), 0);
    // The result is a count of bytes, not frames: 700 frames of 2 x 24 bits give 4200. The header
    // must exist first, so zanInitFile comes before this call.
    EXPECT_EQ(zanWriteData(path, buffers.data(), kFrames, channels), kFrames * channels * bits / 8);
    return codes;
}

// The parameter is the word length in bits, then the channel count.
class Peer : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    int bits() const { return std::get<0>(GetParam()); }
    int channels() const { return std::get<1>(GetParam()); }
};

TEST_P(Peer, SoxDecodesWhatWasWritten) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    TempFile file;
    const std::vector<int32_t> codes = writeSignal(file.path(), bits(), channels());
    EXPECT_EQ(soxInfo(file.path(), "-c"), std::to_string(channels()));
    EXPECT_EQ(soxInfo(file.path(), "-r"), "44100");
    EXPECT_EQ(soxInfo(file.path(), "-s"), std::to_string(kFrames));
    const Bytes raw = soxCodes(file.path(), bits());
    // Stops the test on a short decode, so that the loop below stays inside raw.
    ASSERT_EQ(raw.size(), codes.size() * static_cast<size_t>(bits() / 8));
    for (size_t k = 0; k < codes.size(); ++k) {
        ASSERT_EQ(codeAt(raw, k, bits()), codes[k]) << "sample " << k;
    }
}

TEST_P(Peer, FilesSoxWritesDecodeToItsCodes) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    TempFile file;
    const std::string make = "sox -n -b " + std::to_string(bits()) + " -r 44100 -c " + std::to_string(channels()) +
                             " -t aiff " + quoted(file.path()) + " synth 0.1 sine 440 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The expected codes are read back through sox from its own file, so the test needs no
    // knowledge of how sox rounds the sine.
    const Bytes raw = soxCodes(file.path(), bits());
    const size_t frames = raw.size() / static_cast<size_t>(channels() * bits() / 8);
    // 0.1 seconds at 44100 Hz are 4410 frames. This also catches a sox that decoded nothing, for
    // which the loops below would compare nothing.
    ASSERT_EQ(frames, 4410u);

    EXPECT_EQ(zanGetNumberOfChannels(file.path()), channels());
    EXPECT_EQ(zanGetWordlength(file.path()), bits());
    EXPECT_EQ(zanGetSampleRate(file.path()), 44100);
    EXPECT_EQ(zanGetNumberOfFrames(file.path()), static_cast<long>(frames));

    // Starting from sentinels makes a sample that the reader leaves untouched stand out.
    std::vector<std::vector<float>> read(channels(), sentinels(frames));
    std::vector<float *> entries;
    for (auto &r : read) entries.push_back(r.data());
    ASSERT_EQ(zanReadData(file.path(), entries.data(), 0, static_cast<int32_t>(frames), channels()),
              static_cast<int32_t>(frames));
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels(); ++c) {
            const int32_t code = codeAt(raw, i * channels() + c, bits());
            // Comparing bit patterns allows no tolerance and tells 0.0 from -0.0, which == would
            // not.
            ASSERT_EQ(floatBits(read[c][i]), floatBits(codeToFloat(code, bits())))
                << "frame " << i << " channel " << c << ": code " << code << " read as " << read[c][i];
        }
    }
}

#ifdef ZANTEST_HAVE_SNDFILE_H

int sndfileSubtype(int bits) {
    switch (bits) {
        case 8: return SF_FORMAT_PCM_S8;
        case 16: return SF_FORMAT_PCM_16;
        case 24: return SF_FORMAT_PCM_24;
        default: return SF_FORMAT_PCM_32;
    }
}

TEST_P(Peer, LibsndfileDecodesWhatWasWritten) {
    Sndfile sndfile;
    if (!sndfile.usable()) GTEST_SKIP() << "no libsndfile for this target";
    TempFile file;
    const std::vector<int32_t> codes = writeSignal(file.path(), bits(), channels());

    SF_INFO info = {};
    SNDFILE *f = sndfile.open(file.path(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, channels());
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, kFrames);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, sndfileSubtype(bits()));
    // The read asks for 8 frames more than the file has, up to 16 extra ints in stereo, so the
    // vector needs that room. The result must still be kFrames.
    std::vector<int> samples(codes.size() + 16, 0x5A5A5A5A);
    EXPECT_EQ(sndfile.readFrames(f, samples.data(), kFrames + 8), kFrames);
    sndfile.close(f);

    // libsndfile widens every sample to 32 bits: the code in the top bits.
    const int shift = 32 - bits();
    for (size_t k = 0; k < codes.size(); ++k) {
        // At 8 bits the code -3 arrives as 0xFD000000, and shifting right by 24 gives -3 again.
        ASSERT_EQ(samples[k] >> shift, codes[k]) << "sample " << k;
        // The left shift drops the code and leaves the bits below it, which must be zero. At 32
        // bits there are none, and the shift by 32 would be undefined.
        if (shift) {
            ASSERT_EQ(static_cast<uint32_t>(samples[k]) << (32 - shift), 0u) << "sample " << k;
        }
    }
}

#endif

// Four word lengths by two channel counts give eight runs, named like 16bit_2ch; googletest
// accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(WordLengthsAndChannels, Peer,
                         ::testing::Combine(::testing::Values(8, 16, 24, 32), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<Peer::ParamType> &info) {
                             return std::to_string(std::get<0>(info.param)) + "bit_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

}  // namespace
}  // namespace zantest
