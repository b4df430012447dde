// Files recorded through an append handle, read by sox, ffmpeg and
// libsndfile: each decodes the codes written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "samples/sample_files.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

const int32_t kBlocks[] = {1, 4096, 333};
// Must stay the sum of kBlocks: record() makes each channel's signal this long and steps through
// it block by block. With a larger sum in kBlocks it would run past the arrays; with a smaller one
// it would expect codes for frames never appended.
constexpr int kFrames = 1 + 4096 + 333;

// Parameters are bits per sample and channel count. Each test records its own file with record(),
// has one peer decode it and compares the result with the codes record() returned.
class RecordedPeer : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    int bits() const { return std::get<0>(GetParam()); }
    int channels() const { return std::get<1>(GetParam()); }

    // Records the test signal in blocks through zanCreate and
    // zanAppendFrames; returns the interleaved codes written.
    std::vector<int32_t> record(const char *path) const {
        zanFile *file = zanCreate(path, 44100.0, bits(), channels(), nullptr);
        EXPECT_NE(file, nullptr);
        std::vector<std::vector<float>> signal;
        for (int c = 0; c < channels(); ++c) signal.push_back(testSignal(c, kFrames));
        int32_t at = 0;
        for (int32_t count : kBlocks) {
            std::vector<float *> buffers;
            for (auto &s : signal) buffers.push_back(s.data() + at);
            // The result counts bytes, not frames: 4096 frames of 6 channels at 24 bits give 4096
            // * 6 * 3 = 73728.
            EXPECT_EQ(zanAppendFrames(file, buffers.data(), count, channels()), count * channels() * bits() / 8);
            at += count;
        }
        EXPECT_EQ(zanClose(file), 0);
        // Taken from the arrays as the appends left them, since zanAppendFrames stores values
        // back. Frames run outside and channels inside, so sample k is channel k % channels() of
        // frame k / channels().
        std::vector<int32_t> codes;
        for (int i = 0; i < kFrames; ++i)
            for (int c = 0; c < channels(); ++c) codes.push_back(writtenCode(signal[c][i], bits()));
        return codes;
    }

    // Raw big-endian codes decoded by a peer, compared with the codes written.
    void expectCodes(const Bytes &raw, const std::vector<int32_t> &codes) const {
        // Checked first and fatally, so codeAt stays within raw; a lost or extra frame shows up
        // here.
        ASSERT_EQ(raw.size(), codes.size() * static_cast<size_t>(bits() / 8));
        for (size_t k = 0; k < codes.size(); ++k) ASSERT_EQ(codeAt(raw, k, bits()), codes[k]) << "sample " << k;
    }
};

TEST_P(RecordedPeer, SoxDecodesWhatWasRecorded) {
    if (!havePeerProgram("sox")) GTEST_SKIP() << "sox is not installed";
    TempFile file;
    const std::vector<int32_t> codes = record(file.path());
    expectCodes(capture("sox -t aiff " + quoted(file.path()) + " -t raw -e signed -b " + std::to_string(bits()) +
                        " -B - 2>/dev/null"),
                codes);
}

TEST_P(RecordedPeer, FfmpegDecodesWhatWasRecorded) {
    if (!havePeerProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFile file;
    const std::vector<int32_t> codes = record(file.path());
    // Single bytes have no byte order, so only the wider formats take the suffix: s8, but s16be,
    // s24be and s32be.
    const std::string format = bits() == 8 ? "s8" : "s" + std::to_string(bits()) + "be";
    expectCodes(capture("ffmpeg -v error -i " + quoted(file.path()) + " -f " + format + " - 2>/dev/null"), codes);
}

#ifdef ZANTEST_HAVE_SNDFILE_H
TEST_P(RecordedPeer, LibsndfileDecodesWhatWasRecorded) {
    Sndfile sndfile;
    if (!sndfile.usable()) GTEST_SKIP() << "no libsndfile for this target";
    TempFile file;
    const std::vector<int32_t> codes = record(file.path());
    SF_INFO info = {};
    SNDFILE *f = sndfile.open(file.path(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, channels());
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, kFrames);
    // Room for 8 frames more than were recorded: the read asks for them too, and must still stop
    // at kFrames.
    std::vector<int> samples(static_cast<size_t>((kFrames + 8) * channels()));
    EXPECT_EQ(sndfile.readFrames(f, samples.data(), kFrames + 8), kFrames);
    sndfile.close(f);
    const int shift = 32 - bits();  // libsndfile widens every sample to 32 bits
    // A 16-bit code of -2 arrives as -131072, and shifting by 16 gives -2 again.
    for (size_t k = 0; k < codes.size(); ++k) ASSERT_EQ(samples[k] >> shift, codes[k]) << "sample " << k;
}
#endif

INSTANTIATE_TEST_SUITE_P(WordLengthsAndChannels, RecordedPeer,
                         ::testing::Combine(::testing::Values(8, 16, 24, 32), ::testing::Values(1, 2, 6)),
                         [](const ::testing::TestParamInfo<RecordedPeer::ParamType> &info) {
                             // Googletest accepts only letters, digits and underscores here, as in
                             // 24bit_6ch.
                             return std::to_string(std::get<0>(info.param)) + "bit_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

}  // namespace
}  // namespace zantest
