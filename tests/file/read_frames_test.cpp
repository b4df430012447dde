// zanReadFrames: its arguments, windows, wide frames, a file that shrinks,
// and agreement with the path readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "file/file_files.h"
#include "support/temp_file.h"

namespace zantest {
namespace {

// Stereo 16-bit, 10 frames; every sample distinct and non-zero.
int32_t code(uint32_t frame, int channel) {
    // Frame 3 holds 301 and -302. The two channels differ in sign, so swapped channels show at
    // once, and since no code is 0, a float of 0.0 in a result can't be a sample.
    return channel == 0 ? static_cast<int32_t>(frame * 100 + 1) : -static_cast<int32_t>(frame * 100 + 2);
}

Bytes stereoFile() {
    Bytes sound;
    for (uint32_t i = 0; i < 10; ++i) {
        appendCode(sound, code(i, 0), 16);
        appendCode(sound, code(i, 1), 16);
    }
    return plainAiff(2, 10, 16, sound);
}

// The float that a read must give for one sample. The tests compare it with ==, so the readers
// have to match codeToFloat exactly, not within a tolerance.
float expected(uint32_t frame, int channel) { return codeToFloat(code(frame, channel), 16); }

TEST(ReadFrames, ArgumentsThatAskForNothingTouchNothing) {
    TempFile file(stereoFile());
    OpenFile open(file.path());
    ASSERT_EQ(open.result(), 0);
    struct Case {
        const char *name;
        zanFile *file;
        int32_t frameCount;
        int32_t channelCount;
        int32_t result;
    };
    // The rows also fix which check wins. A frame count of 0 gives 0 even with a null file, while
    // 4 frames of a null file give zanErrCannotRead.
    const Case cases[] = {
        {"0 frames", open.get(), 0, 2, 0},
        {"negative frames", open.get(), -5, 2, 0},
        {"0 frames of no file", nullptr, 0, 2, 0},
        {"no file", nullptr, 4, 2, zanErrCannotRead},
        {"0 channels", open.get(), 4, 0, 0},
        {"negative channels", open.get(), 4, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both arrays start as sentinels, not zeros, so that a call which cleared them would be
        // caught as well as one which decoded into them.
        std::vector<float> left = sentinels(4), right = sentinels(4);
        float *entries[] = {left.data(), right.data()};
        EXPECT_EQ(zanReadFrames(c.file, entries, 0, c.frameCount, c.channelCount), c.result);
        EXPECT_TRUE(allAre(left, kSentinel));
        EXPECT_TRUE(allAre(right, kSentinel));
    }
    // Here the array of entries itself is null although 4 frames of 2 channels are asked for; the
    // call must return 0 instead of looking up a channel.
    EXPECT_EQ(zanReadFrames(open.get(), nullptr, 0, 4, 2), 0);
}

struct WindowCase {
    const char *name;
    uint32_t start;
    int32_t count;
    int32_t frames;  // expected result
};

TEST(ReadFrames, ReadsWhatTheWindowHoldsAndZerosTheRest) {
    // With 10 frames, a window at 7 of 6 yields 10 - 7 = 3 frames and three zeros. In the last row
    // start + count wraps to 2 in 32 bits, so a bounds check that adds the two would wrongly find
    // the window inside the file.
    const WindowCase cases[] = {
        {"whole file", 0, 10, 10},
        {"inner window", 3, 4, 4},
        {"last frame", 9, 1, 1},
        {"window running past the end", 7, 6, 3},
        {"start at the frame count", 10, 3, 0},
        {"start at the top of its range", 0xFFFFFFFFu, 3, 0},
    };
    TempFile file(stereoFile());
    // One handle serves all the windows. The second starts before the end of the first, so a read
    // must go by its start and not by where the previous read stopped.
    OpenFile open(file.path());
    ASSERT_EQ(open.result(), 0);
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        Window w = readFrames(open.get(), c.start, c.count, 2);
        EXPECT_EQ(w.result, c.frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < c.count; ++i)
                EXPECT_EQ(w.channels[ch][i], i < c.frames ? expected(c.start + i, ch) : 0.0f)
                    << "channel " << ch << ", float " << i;
    }
}

TEST(ReadFrames, NullEntriesAreSkippedAndMissingChannelsAreZero) {
    TempFile file(stereoFile());
    OpenFile open(file.path());
    std::vector<float> right = sentinels(4), third = sentinels(4), fourth = sentinels(4);
    // An entry's index is its channel number, and a null doesn't move the later ones up: right is
    // channel 1 of the file, while third and fourth stand at 2 and 4, past its two channels.
    float *entries[] = {nullptr, right.data(), third.data(), nullptr, fourth.data()};
    // The result counts frames, here 2 to 5, whatever number of entries was null or had no channel
    // in the file.
    EXPECT_EQ(zanReadFrames(open.get(), entries, 2, 4, 5), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(right[i], expected(2 + i, 1));
    EXPECT_TRUE(allAre(third, 0.0f));
    EXPECT_TRUE(allAre(fourth, 0.0f));
}

TEST(ReadFrames, OnlyWholeFramesAreRead) {
    // COMM declares 3 frames; the sound data hold 2 and the first sample of
    // a third, which the path readers decode and the handle does not count.
    TempFile file(plainAiff(2, 3, 16, {0x40, 0, 0x20, 0, 0x10, 0, 0x08, 0, 0x04, 0}));
    OpenFile open(file.path());
    // The sound is 10 bytes and a frame takes 4, so two frames are whole and 2 bytes are left
    // over.
    ASSERT_EQ(zanFileFrames(open.get()), 2u);
    Window w = readFrames(open.get(), 0, 3, 2);
    EXPECT_EQ(w.result, 2);
    // 0x4000 is 16384 / 32768 = 0.5 and 0x1000 is 0.125. The third float must be 0.0 although the
    // left sample of that frame is in the file.
    EXPECT_EQ(w.channels[0], (std::vector<float>{0.5f, 0.125f, 0.0f}));
    EXPECT_EQ(w.channels[1], (std::vector<float>{0.25f, 0.0625f, 0.0f}));
    // The same window by path does give the leftover sample: 0x0400 is 1024 / 32768 = 0.03125.
    Window path = readData(file.path(), 0, 3, 2);
    EXPECT_EQ(path.channels[0][2], 0.03125f);
}

// 20,000 channels of 32-bit samples: a frame of 80,000 bytes, more than the
// reader's block, is read a part of a frame at a time.
TEST(ReadFrames, FramesWiderThanTheBlockAreReadInParts) {
    const int channels = 20000;
    Bytes sound;
    // The value before the shift is at most 219999, which fits in 24 bits, so each sample has a
    // float of its own and a misplaced part of a frame can't pass for the right one. Shifted by 8
    // it still fits in 32 bits.
    for (uint32_t frame = 0; frame < 3; ++frame)
        for (int c = 0; c < channels; ++c) appendCode(sound, static_cast<int32_t>(frame * 100000 + c) << 8, 32);
    TempFile file(plainAiff(channels, 3, 32, sound));
    OpenFile open(file.path());
    ASSERT_EQ(zanFileFrames(open.get()), 3u);
    // One array more than the file has channels, and one float more than it has frames, so that
    // zeroing is checked in both directions.
    std::vector<std::vector<float>> arrays(channels + 1, sentinels(4));
    std::vector<float *> entries;
    for (auto &a : arrays) entries.push_back(a.data());
    entries[5] = nullptr;
    EXPECT_EQ(zanReadFrames(open.get(), entries.data(), 0, 4, channels + 1), 3);
    // The first and last channels, and those around sample 16384, which begins 16384 * 4 = 65536
    // bytes into its frame.
    for (int c : {0, 1, 16383, 16384, 16385, 19999}) {
        SCOPED_TRACE("channel " + std::to_string(c));
        for (uint32_t frame = 0; frame < 3; ++frame)
            EXPECT_EQ(arrays[c][frame], codeToFloat(static_cast<int64_t>(frame * 100000 + c) << 8, 32));
        EXPECT_EQ(arrays[c][3], 0.0f);
    }
    EXPECT_TRUE(allAre(arrays[5], kSentinel));
    EXPECT_TRUE(allAre(arrays[channels], 0.0f));
}

TEST(ReadFrames, AFileThatShrankReadsTheFramesItStillHolds) {
    const Bytes bytes = stereoFile();
    TempFile file(bytes);
    OpenFile open(file.path());
    ASSERT_EQ(zanFileFrames(open.get()), 10u);
    // The cut comes after the open, so the handle still counts 10 frames. 54 is the length of the
    // headers before the sound, and a stereo 16-bit frame takes 4 bytes.
    ASSERT_EQ(truncate(file.path(), 54 + 4 * 6 + 3), 0);  // 6 frames and a part of the 7th
    // The window asks for frames 4 to 8. Frames 4 and 5 are still whole; frame 6 has 3 of its 4
    // bytes and must read as 0.0 in both channels, its complete left sample included. The short
    // file gives a smaller count, not an error.
    Window w = readFrames(open.get(), 4, 5, 2);
    EXPECT_EQ(w.result, 2);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(w.channels[ch][0], expected(4, ch));
        EXPECT_EQ(w.channels[ch][1], expected(5, ch));
        for (int i = 2; i < 5; ++i) EXPECT_EQ(w.channels[ch][i], 0.0f);
    }
}

// --- Agreement with the path readers -------------------------------------------

// count samples of the given bits, big-endian, covering the extremes and
// distinct values between.
Bytes samples(int bits, int count) {
    Bytes out;
    // The shift is done in 64 bits because for 32-bit samples 1 << 31 doesn't fit in an int.
    const int64_t top = (int64_t{1} << (bits - 1)) - 1;
    for (int64_t i = 0; i < count; ++i) {
        // With 8 bits, top is 127 and the first four values are 127, -128, 88 and 5. The factor
        // top / 997 + 1 spreads the values over wider ranges, and the 64-bit i keeps the product
        // from overflowing.
        int64_t v = i % 4 == 0 ? top : i % 4 == 1 ? -top - 1 : (i * 7919 * (top / 997 + 1)) % top - i;
        appendCode(out, static_cast<int32_t>(v), bits);
    }
    return out;
}

struct AgreementFile {
    const char *name;
    Bytes file;
};

TEST(ReadFrames, AgreesWithThePathReadersBitForBit) {
    AiffBuilder withChunks;
    withChunks.form(0)
        .chunk("MARK", 2).be16(0)  // no markers
        .comm(2, 50, 24, kRate48000)
        .chunk("APPL", 6).id("Othr").bytes({1, 2})
        .chunk("SSND", 8 + 4 + 300).be32(4).be32(0).pad(4, 0xEE)  // offset bytes
        .bytes(samples(24, 100));
    AiffBuilder oddOffset;
    // Two bytes of padding stand behind an offset of 1, so the second 0x7F is the first sample and
    // the 20 frames end one byte before the data do. A reader that rounded the offset to an even
    // number would start on the wrong byte.
    oddOffset.form(0).comm(1, 20, 8, kRate44100).chunk("SSND", 8 + 1 + 1 + 20).be32(1).be32(0).pad(2, 0x7F)
        .bytes(samples(8, 20));
    const AgreementFile files[] = {
        {"8-bit mono", plainAiff(1, 300, 8, samples(8, 300))},
        {"16-bit mono", plainAiff(1, 300, 16, samples(16, 300))},
        {"16-bit stereo", plainAiff(2, 300, 16, samples(16, 600))},
        {"24-bit stereo", plainAiff(2, 300, 24, samples(24, 600))},
        {"32-bit stereo", plainAiff(2, 300, 32, samples(32, 600))},
        {"24-bit mono, torn last frame", plainAiff(1, 301, 24, samples(24, 300))},
        {"32-bit stereo, frames declared beyond the file", plainAiff(2, 400, 32, samples(32, 601))},
        {"chunks around COMM, SSND offset", withChunks.data()},
        {"odd SSND offset", oddOffset.data()},
    };
    // The starts lie on the edges of the files: 49 is the last frame of the 50-frame file, 299 the
    // last of 300, 300 the first past them, and 400 the frame count declared by the file with 601
    // samples.
    const std::pair<uint32_t, int32_t> windows[] = {{0, 1}, {0, 300}, {1, 7}, {17, 256}, {299, 5},
                                                    {49, 1}, {300, 2}, {400, 1}};
    for (const AgreementFile &f : files) {
        TempFile file(f.file);
        OpenFile open(file.path());
        ASSERT_EQ(open.result(), 0) << f.name;
        const uint32_t frames = zanFileFrames(open.get());
        const int32_t channels = zanFileChannels(open.get());
        for (const auto &[start, count] : windows) {
            SCOPED_TRACE(std::string(f.name) + ", window at " + std::to_string(start) + " of " +
                         std::to_string(count));
            Window handle = readFrames(open.get(), start, count, channels + 1);
            Window path = readData(file.path(), start, count, channels + 1);
            // The comparison comes first because frames - start is unsigned and would wrap for a
            // start past the end. For 50 frames, the window at 17 of 256 gives min(256, 33) = 33.
            const int32_t whole = start < frames ? std::min<int32_t>(count, frames - start) : 0;
            EXPECT_EQ(handle.result, whole);
            for (int32_t c = 0; c <= channels; ++c)
                for (int32_t i = 0; i < count; ++i) {
                    // Past the whole frames lies at most a torn frame, which
                    // only the path readers decode.
                    const float want = i < whole ? path.channels[c][i] : 0.0f;
                    // Comparing the bits tells -0.0 from 0.0, which == would not.
                    ASSERT_EQ(floatBits(handle.channels[c][i]), floatBits(want))
                        << "channel " << c << ", float " << i;
                }
        }
    }
}

// A read of a whole long file (its output more than 32 MiB, more than the caches hold) into
// arrays at every alignment, through each reader (read, or zanReadData where
// path is given), gives the values that reads of short windows give.
template <typename Value>
void expectWholeReadAsWindows(zanFile *file, int32_t (*read)(zanFile *, Value **, uint32_t, int32_t, int32_t),
                              const char *path = nullptr) {
    const int32_t frames = static_cast<int32_t>(zanFileFrames(file));
    const int32_t channels = zanFileChannels(file);
    const int32_t window = 1000;
    std::vector<std::vector<Value>> windows(static_cast<size_t>(channels), std::vector<Value>(size_t(frames)));
    for (int32_t start = 0; start < frames; start += window) {
        std::vector<Value *> entries;
        // Each window is written at its own place in the full-length arrays, so the short reads
        // join into one reference for the memcmp below. The last window is shorter: 1 frame of
        // 4200001.
        for (auto &w : windows) entries.push_back(w.data() + start);
        ASSERT_EQ(read(file, entries.data(), static_cast<uint32_t>(start), std::min(window, frames - start), channels),
                  std::min(window, frames - start));
    }
    // The shifts are 0, 3 and 6 values, and the 8 spare values at the end of each array leave room
    // for them.
    for (size_t shift = 0; shift < 8; shift += 3) {
        SCOPED_TRACE("arrays " + std::to_string(shift) + " values past an alignment");
        std::vector<std::vector<Value>> whole(static_cast<size_t>(channels), std::vector<Value>(size_t(frames) + 8));
        std::vector<Value *> entries;
        for (auto &w : whole) entries.push_back(w.data() + shift);
        int32_t result = 0;
        // zanReadData fills floats, so its call must not be compiled for int32_t or double; for
        // those, path is ignored.
        if constexpr (std::is_same_v<Value, float>)
            result = path ? zanReadData(path, entries.data(), 0, frames, channels) : read(file, entries.data(), 0, frames, channels);
        else
            result = read(file, entries.data(), 0, frames, channels);
        ASSERT_EQ(result, frames);
        for (int32_t c = 0; c < channels; ++c)
            ASSERT_EQ(std::memcmp(entries[size_t(c)], windows[size_t(c)].data(), size_t(frames) * sizeof(Value)), 0)
                << "channel " << c;
    }
}

TEST(ReadFrames, WholeLongFilesReadAsWindowsDo) {
    // As floats the two files come to 33,600,008 and 33,600,060 bytes, just above 32 MiB
    // (33,554,432). Their frame counts leave 1 and 5 frames after whole groups of eight, so the
    // end of a long read is checked too. Fewer frames could drop the output below that size.
    const struct {
        const char *name;
        int channels, bits, frames;
    } files[] = {{"16-bit stereo", 2, 16, 4200001}, {"8-bit, 3 channels", 3, 8, 2800005}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        TempFile file(plainAiff(f.channels, f.frames, f.bits, samples(f.bits, f.channels * f.frames)));
        OpenFile open(file.path());
        ASSERT_EQ(open.result(), 0);
        expectWholeReadAsWindows<float>(open.get(), zanReadFrames);
        expectWholeReadAsWindows<int32_t>(open.get(), zanReadFramesInt32);
        expectWholeReadAsWindows<double>(open.get(), zanReadFramesDouble);
        if (f.channels <= 2)  // the path readers' channels
            expectWholeReadAsWindows<float>(open.get(), zanReadFrames, file.path());
    }
}

}  // namespace
}  // namespace zantest
