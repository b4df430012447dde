// Frames written with zanWriteData read back with zanReadData as the clamped
// input truncated to the word length, for every word length, mono and stereo.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "samples/sample_files.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

// Puts the library's writer and reader against each other for one word length and channel count
// per case. A generated signal goes into a fresh file in two appends, then the size and header
// queries are checked and all frames are read back in one call. Both the arrays given to the
// writer and those read back are compared with values computed from the untouched input.
class RoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RoundTrip, ReadBackEqualsTheTruncatedClampedInput) {
    const int bits = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    // Two appends, each longer than 64 KiB for the wider formats; the second
    // starts behind the first, at an odd byte for 8-bit mono.
    const int frames = 40000;
    const int firstBlock = 24001;

    std::vector<std::vector<float>> input;
    for (int c = 0; c < channels; ++c) input.push_back(testSignal(c, frames));
    // The writer clamps the arrays it is given in place, so it gets this copy and input keeps the
    // unclamped samples.
    std::vector<std::vector<float>> arrays = input;

    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, bits, channels), 0);
    const int frameBytes = channels * bits / 8;
    std::vector<float *> head, tail;
    for (auto &a : arrays) {
        head.push_back(a.data());
        tail.push_back(a.data() + firstBlock);
    }
    // The writer returns bytes, the reader further down frames: 24-bit stereo gives 24001 * 6 =
    // 144006 here.
    ASSERT_EQ(zanWriteData(file.path(), head.data(), firstBlock, channels), firstBlock * frameBytes);
    ASSERT_EQ(zanWriteData(file.path(), tail.data(), frames - firstBlock, channels),
              (frames - firstBlock) * frameBytes);
    EXPECT_EQ(file.read().size(), 54u + static_cast<size_t>(frames * frameBytes));
    EXPECT_EQ(zanGetNumberOfFrames(file.path()), frames);
    EXPECT_EQ(zanGetNumberOfChannels(file.path()), channels);
    EXPECT_EQ(zanGetWordlength(file.path()), bits);

    // A frame the reader skips keeps its sentinel and fails the comparison below.
    std::vector<std::vector<float>> read(channels, sentinels(frames));
    std::vector<float *> entries;
    for (auto &r : read) entries.push_back(r.data());
    ASSERT_EQ(zanReadData(file.path(), entries.data(), 0, frames, channels), frames);

    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            const float clamped = clampSample(input[c][i]);
            ASSERT_EQ(floatBits(arrays[c][i]), floatBits(clamped))
                << "channel " << c << " frame " << i << ": the array holds " << arrays[c][i];
            // At 8 bits 0.9999 scales to 127.98, truncates to 127 and reads back as 0.9921875;
            // -1e-10 becomes code 0, so positive zero is expected.
            const float expected = codeToFloat(writtenCode(input[c][i], bits), bits);
            ASSERT_EQ(floatBits(read[c][i]), floatBits(expected))
                << "channel " << c << " frame " << i << ": " << input[c][i] << " read back as " << read[c][i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WordLengthsAndChannels, RoundTrip,
                         ::testing::Combine(::testing::Values(8, 16, 24, 32), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<RoundTrip::ParamType> &info) {
                             // Test names may hold only letters, digits and underscores, as in
                             // 24bit_2ch.
                             return std::to_string(std::get<0>(info.param)) + "bit_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

}  // namespace
}  // namespace zantest
