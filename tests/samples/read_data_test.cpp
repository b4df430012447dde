// Audio buffers and zanReadData.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "samples/sample_files.h"
#include "support/failing_alloc.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

// --- zanAllocateAudioBuffer / zanDeallocateAudioBuffer ------------------------

TEST(AudioBuffer, ChannelsOfZeroedFloats) {
    // The floats are compared as bits, so a negative zero would fail as well. Deallocation gets
    // the same channel count as the allocation, because the array of entries does not carry its
    // length.
    float **buffers = zanAllocateAudioBuffer(2, 100);
    ASSERT_NE(buffers, nullptr);
    for (int c = 0; c < 2; ++c) {
        ASSERT_NE(buffers[c], nullptr);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(floatBits(buffers[c][i]), 0u) << "channel " << c;
    }
    EXPECT_NE(buffers[0], buffers[1]);
    zanDeallocateAudioBuffer(buffers, 2);
}

// Zero channels or zero frames are valid requests, distinct from failure, so they give non-null
// pointers that must still be released.
TEST(AudioBuffer, ZeroCountsGiveValidBuffers) {
    float **none = zanAllocateAudioBuffer(0, 100);
    EXPECT_NE(none, nullptr);
    zanDeallocateAudioBuffer(none, 0);

    float **empty = zanAllocateAudioBuffer(2, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty[0], nullptr);
    EXPECT_NE(empty[1], nullptr);
    zanDeallocateAudioBuffer(empty, 2);
}

TEST(AudioBuffer, NegativeCountsGiveNullAndKeepNothing) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer";
    // With {2, -1} the channel count alone is acceptable, so an allocator that checked the frames
    // late would already hold the array of entries; the watch shows that nothing stays behind.
    const int32_t counts[][2] = {{-1, 10}, {INT32_MIN, 10}, {2, -1}, {2, INT32_MIN}, {-1, -1}};
    for (const auto &c : counts) {
        SCOPED_TRACE(std::to_string(c[0]) + " channels of " + std::to_string(c[1]) + " frames");
        HeapWatch watch(HeapKind::newArray);
        float **buffers = zanAllocateAudioBuffer(c[0], c[1]);
        // Stopped before the checks so that memory googletest takes is not counted.
        watch.stop();
        EXPECT_EQ(buffers, nullptr);
        EXPECT_EQ(watch.liveBlocks(), 0);
    }
}

// Counts whose arrays no allocator can give (on i386 from 2^29 floats or
// pointers on) come back as null, not as an exception through the C call.
TEST(AudioBuffer, CountsBeyondTheAddressSpaceGiveNull) {
    if (sizeof(void *) != 4) GTEST_SKIP() << "on 64-bit targets such counts can be obtained";
    // 2^29 floats are 2^31 bytes, half of a 32-bit address space. In the last call, 0x40000001
    // pointers need 2^32 + 4 bytes, which would wrap to 4 if the size were computed without a
    // check.
    EXPECT_EQ(zanAllocateAudioBuffer(1, 0x20000000), nullptr);
    EXPECT_EQ(zanAllocateAudioBuffer(2, INT32_MAX), nullptr);
    EXPECT_EQ(zanAllocateAudioBuffer(0x40000001, 1), nullptr);
}

TEST(AudioBuffer, AnyFailedArrayReleasesEverything) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer";
    // Three channels: the array of entries and three channel arrays.
    int failures = 0;
    // Requests 1 to 4 fail in turn, each after n - 1 arrays were obtained that must be given back.
    // At n = 5 no request is left to fail, and the complete buffer holds 4 blocks. The bound of 16
    // only ends a runaway loop.
    for (int n = 1; n < 16; ++n) {
        SCOPED_TRACE("array request " + std::to_string(n) + " fails");
        HeapWatch watch(HeapKind::newArray, n);
        float **buffers = zanAllocateAudioBuffer(3, 16);
        watch.stop();
        if (!watch.failureInjected()) {
            ASSERT_NE(buffers, nullptr);
            EXPECT_EQ(watch.liveBlocks(), 4);
            zanDeallocateAudioBuffer(buffers, 3);
            EXPECT_EQ(failures, 4);
            return;
        }
        ++failures;
        EXPECT_EQ(buffers, nullptr);
        EXPECT_EQ(watch.liveBlocks(), 0);
    }
    FAIL() << "the allocation kept asking for memory";
}

TEST(AudioBuffer, DeallocationReleasesEveryArrayAndSkipsNullEntries) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer";
    zanDeallocateAudioBuffer(nullptr, 2);

    HeapWatch watch(HeapKind::newArray);
    float **buffers = zanAllocateAudioBuffer(3, 8);
    ASSERT_NE(buffers, nullptr);
    // Channel arrays come from new[], so a caller may delete one itself, provided that it nulls
    // the entry; otherwise the deallocation would free it twice.
    delete[] buffers[1];
    buffers[1] = nullptr;
    zanDeallocateAudioBuffer(buffers, 3);
    float **entriesOnly = zanAllocateAudioBuffer(2, 8);
    ASSERT_NE(entriesOnly, nullptr);
    // The channel pointers are saved first, since the array holding them is gone after the call
    // with count 0.
    float *first = entriesOnly[0];
    float *second = entriesOnly[1];
    zanDeallocateAudioBuffer(entriesOnly, 0);  // releases the entries alone
    delete[] first;
    delete[] second;
    watch.stop();
    EXPECT_EQ(watch.liveBlocks(), 0);
}

// --- zanReadData ----------------------------------------------------------------

int32_t leftCode(int32_t frame) { return 1000 + frame; }
// Left codes are 1000 to 1005 and right codes -2000 to -2005, so a swapped channel or a shifted
// frame cannot pass for the right one.
int32_t rightCode(int32_t frame) { return -2000 - frame; }

// 16-bit files of 6 frames: mono holds leftCode, stereo leftCode and rightCode.
Bytes sixFrames(int16_t channels) {
    Bytes sound;
    for (int32_t i = 0; i < 6; ++i) {
        appendCode(sound, leftCode(i), 16);
        if (channels == 2) appendCode(sound, rightCode(i), 16);
    }
    return plainAiff(channels, 6, 16, sound);
}

// The floats expected for count frames from start on: decoded(leftCode, 2, 4) converts the codes
// 1002 to 1005. The caller keeps the range inside the six frames, as the code functions know no
// end.
std::vector<float> decoded(int32_t (*code)(int32_t), int32_t start, int32_t count) {
    std::vector<float> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(codeToFloat(code(start + i), 16));
    return out;
}

// The sentinels in the second entry show that it is actively cleared, not merely left alone.
TEST(ReadData, MonoIntoTwoEntriesClearsTheSecond) {
    TempFile file(sixFrames(1));
    std::vector<float> left = sentinels(6), right = sentinels(6);
    float *buffers[] = {left.data(), right.data()};
    EXPECT_EQ(zanReadData(file.path(), buffers, 0, 6, 2), 6);
    EXPECT_EQ(left, decoded(leftCode, 0, 6));
    EXPECT_TRUE(allAre(right, 0.0f));
}

// Channels are filled in the order of the entries, so an entry given twice
// ends as its later use leaves it: here cleared, as beyond the mono file.
TEST(ReadData, EntryGivenTwiceEndsAsItsLaterUseLeavesIt) {
    TempFile file(sixFrames(1));
    std::vector<float> shared = sentinels(6);
    float *buffers[] = {shared.data(), shared.data()};
    EXPECT_EQ(zanReadData(file.path(), buffers, 0, 6, 2), 6);
    EXPECT_TRUE(allAre(shared, 0.0f));
}

// The caller asks for one channel of a stereo file, so the reader must step over the right samples
// and leave the second pointer alone. Frames 2 to 5 reach exactly the end of the file.
TEST(ReadData, StereoIntoOneEntryReadsChannelZero) {
    TempFile file(sixFrames(2));
    std::vector<float> left = sentinels(4);
    std::vector<float> beyond = sentinels(4);  // entry 1 exists but is not to be filled
    float *buffers[] = {left.data(), beyond.data()};
    EXPECT_EQ(zanReadData(file.path(), buffers, 2, 4, 1), 4);
    EXPECT_EQ(left, decoded(leftCode, 2, 4));
    EXPECT_TRUE(allAre(beyond, kSentinel));
}

TEST(ReadData, NullEntryIsSkippedAndTheLastChannelGivesTheResult) {
    TempFile file(sixFrames(2));
    std::vector<float> right = sentinels(4);
    float *buffers[] = {nullptr, right.data()};
    // Frames 4 and 5 of the window exist; the result is channel 1's count.
    EXPECT_EQ(zanReadData(file.path(), buffers, 4, 4, 2), 2);
    // The two frames past the end are cleared, although the result counts only the frames that
    // exist.
    EXPECT_EQ(right, (std::vector<float>{codeToFloat(rightCode(4), 16), codeToFloat(rightCode(5), 16), 0.0f, 0.0f}));

    // With no entry to fill, no channel supplies a count and the result is 0, even though four
    // frames exist.
    float *none[] = {nullptr, nullptr};
    EXPECT_EQ(zanReadData(file.path(), none, 0, 4, 2), 0);
}

TEST(ReadData, EntriesEqualSingleChannelReads) {
    // 24-bit stereo, a window running past the end.
    Bytes sound;
    // Both channels change sign inside the window from frame 3 on, left between frames 4 and 5,
    // right between 5 and 6, which exercises the sign extension of 24-bit codes.
    for (int32_t i = 0; i < 9; ++i) {
        appendCode(sound, i * 123457 - 500000, 24);
        appendCode(sound, 4000000 - i * 765431, 24);
    }
    TempFile file(plainAiff(2, 9, 24, sound));
    std::vector<float> left = sentinels(10), right = sentinels(10);
    float *buffers[] = {left.data(), right.data()};
    // Of 9 frames, 6 remain from frame 3 on. The comparison below covers all 10 floats, so the
    // tail past the end must match too.
    EXPECT_EQ(zanReadData(file.path(), buffers, 3, 10, 2), 6);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> single = sentinels(10);
        EXPECT_EQ(zanReadDataFromChannel(file.path(), single.data(), 3, 10, c), 6);
        EXPECT_EQ(c == 0 ? left : right, single) << "channel " << c;
    }
}

// channels is the number of leading entries compared with single-channel reads; entries from there
// on must come back cleared.
struct EntryCase {
    const char *name;
    Bytes file;
    int channels;
    uint32_t start;
};

// Three entries of 6 frames: those of the file's channels as the
// single-channel reader fills them, the rest cleared, the result the last
// channel's.
TEST(ReadData, EntriesMatchSingleChannelReadsOnAnyFile) {
    // In the last case, frame 2^30 at 4 bytes a frame lies 2^32 bytes into the sound. A 32-bit
    // offset would wrap to 0 and return the first frames as if they were the requested ones.
    const EntryCase cases[] = {
        {"mono 8-bit, window past the end", plainAiff(1, 5, 8, {0x80, 0x7F, 0x01, 0xFF, 0x40}), 1, 1},
        {"stereo 12-bit, read as silence", plainAiff(2, 6, 12, Bytes(12, 0x44)), 2, 0},
        {"stereo, word length 7", plainAiff(2, 6, 7, Bytes(12, 0x44)), 2, 0},
        {"stereo 32-bit, start past the end", plainAiff(2, 6, 32, Bytes(48, 0x44)), 2, 20},
        {"stereo 16-bit, start 2^30 of 0xFFFFFFFF frames", plainAiff(2, 0xFFFFFFFFu, 16, Bytes(24, 0x44)), 2,
         0x40000000u},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        std::vector<std::vector<float>> entries(3, sentinels(6));
        float *buffers[] = {entries[0].data(), entries[1].data(), entries[2].data()};
        const int32_t result = zanReadData(file.path(), buffers, c.start, 6, 3);
        int32_t last = 0;
        for (int ch = 0; ch < 3; ++ch) {
            if (ch >= c.channels) {
                EXPECT_TRUE(allAre(entries[ch], 0.0f)) << "entry " << ch;
                continue;
            }
            std::vector<float> single = sentinels(6);
            // Overwritten on every round, so last ends with the count of the file's last channel.
            // The cleared entries beyond it do not reset the result to 0.
            last = zanReadDataFromChannel(file.path(), single.data(), c.start, 6, ch);
            EXPECT_TRUE(entries[ch] == single) << "entry " << ch;
        }
        EXPECT_EQ(result, last);
    }
}

// An empty file stands for a path where nothing exists.
struct NoChannelCase {
    const char *name;
    Bytes file;
};

TEST(ReadData, FileWithoutUsableChannelCountClearsEntriesAndReturnsZero) {
    const NoChannelCase cases[] = {
        {"missing file", {}},
        {"three channels", plainAiff(3, 6, 16, Bytes(36, 0x33))},
        {"no channels", plainAiff(0, 6, 16, Bytes(36, 0x33))},
        {"33-bit", plainAiff(1, 6, 33, Bytes(36, 0x33))},
        {"no frames yet", plainAiff(2, 0, 16, {})},
        {"AIFC form", [] {
             AiffBuilder b;
             // The sizes are consistent, 4 + 26 + 16 + 12 = 58, so the form type is what sets this
             // file apart from a plain mono AIFF.
             b.form(46 + 12, "AIFC")          // FORM, ckSize, AIFC
                 .comm(1, 6, 16, kRate44100)  // COMM: mono, 6 frames, 16 bits
                 .chunk("SSND", 8 + 12)       // SSND, ckSize
                 .be32(0)                     // offset
                 .be32(0)                     // blockSize
                 .pad(12, 0x33);              // 6 frames
             return b.data();
         }()},
    };
    for (const NoChannelCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        if (c.file.empty()) file.remove();
        std::vector<float> left = sentinels(6), right = sentinels(6);
        // The null in the middle checks that clearing skips such an entry and still goes on to the
        // next. The result is 0 rather than an error code, even for the missing file.
        float *buffers[] = {left.data(), nullptr, right.data()};
        EXPECT_EQ(zanReadData(file.path(), buffers, 0, 6, 3), 0);
        EXPECT_TRUE(allAre(left, 0.0f));
        EXPECT_TRUE(allAre(right, 0.0f));
    }
}

// The calls fix the order of the checks: a frame count of zero or less returns 0 even with a null
// path, and only a positive count makes the null path an error. Sentinels surviving to the end
// show that no call cleared the entries.
TEST(ReadData, ArgumentsCheckedBeforeTheFileTouchNothing) {
    TempFile file(sixFrames(2));
    std::vector<float> left = sentinels(6), right = sentinels(6);
    float *buffers[] = {left.data(), right.data()};

    EXPECT_EQ(zanReadData(nullptr, buffers, 0, 0, 2), 0);
    EXPECT_EQ(zanReadData(nullptr, nullptr, 0, 0, 2), 0);
    EXPECT_EQ(zanReadData(nullptr, buffers, 0, 6, 2), zanErrCannotRead);
    EXPECT_EQ(zanReadData(file.path(), buffers, 0, 6, 0), 0);
    EXPECT_EQ(zanReadData(file.path(), buffers, 0, 6, -1), 0);
    for (int32_t count : {-1, INT32_MIN}) {
        EXPECT_EQ(zanReadData(file.path(), buffers, 0, count, 2), 0) << "frameCount " << count;
        EXPECT_EQ(zanReadData(nullptr, buffers, 0, count, 2), 0) << "frameCount " << count;
    }
    EXPECT_TRUE(allAre(left, kSentinel));
    EXPECT_TRUE(allAre(right, kSentinel));
}

TEST(ReadData, EveryFailedRequestIsCleanedUp) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer";
    TempFile file(sixFrames(2));
    // Computed before the watch starts, so that these vectors play no part in the counted
    // requests.
    const std::vector<float> left = decoded(leftCode, 0, 6), right = decoded(rightCode, 0, 6);
    for (int n = 1; n < 64; ++n) {
        SCOPED_TRACE("request " + std::to_string(n) + " fails");
        std::vector<std::vector<float>> entries(3, sentinels(6));
        float *buffers[] = {entries[0].data(), entries[1].data(), entries[2].data()};
        HeapWatch watch(HeapKind::malloc, n);
        const int32_t result = zanReadData(file.path(), buffers, 0, 6, 3);
        watch.stop();
        EXPECT_EQ(watch.liveBlocks(), 0);
        // The file is stereo, so the third entry is cleared whichever request fails.
        EXPECT_TRUE(allAre(entries[2], 0.0f));
        // The first round in which nothing was refused is the complete read, and it ends the test.
        if (!watch.failureInjected()) {
            EXPECT_EQ(result, 6);
            EXPECT_EQ(entries[0], left);
            EXPECT_EQ(entries[1], right);
            return;
        }
        // A failed open leaves no channel count: entries cleared, result 0.
        EXPECT_TRUE(result == zanErrOutOfMemory || result == 0) << result;
        // After a failure each entry is either wholly cleared or wholly decoded; a half-filled
        // channel is not allowed. The two may differ, as the failure can fall between them.
        EXPECT_TRUE(allAre(entries[0], 0.0f) || entries[0] == left);
        EXPECT_TRUE(allAre(entries[1], 0.0f) || entries[1] == right);
    }
    FAIL() << "the read kept asking for memory";
}

}  // namespace
}  // namespace zantest
