// zanInitFile and the header writer it shares with zanWriteData.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/io_faults.h"
#include "samples/sample_files.h"
#include "samples/samples.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

// Offsets of the header fields in a file made by zanInitFile.
constexpr size_t kFormSizeAt = 4;
// The 12-byte FORM header and the 8-byte COMM chunk header come first, so the COMM fields start at
// 20. Their widths of 2, 4, 2 and 10 bytes give the next offsets and put SSND at 38, its size at
// 42.
constexpr size_t kChannelsAt = 20;
constexpr size_t kFramesAt = 22;
constexpr size_t kWordlengthAt = 26;
constexpr size_t kRateAt = 28;
constexpr size_t kSsndSizeAt = 42;

TEST(InitFile, StereoSixteenBitHeaderByteForByte) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
    // The file is 12 + 26 + 16 = 54 bytes, and ckSize 46 leaves out the first 8. In the rate,
    // 0x400E less the bias 16383 is exponent 15, and 0xAC44 is 44100 itself, as the mantissa's top
    // 16 bits count units of 2^(15 - 15).
    const Bytes expected = {
        0x46, 0x4F, 0x52, 0x4D,  // "FORM"
        0x00, 0x00, 0x00, 0x2E,  // ckSize 46
        0x41, 0x49, 0x46, 0x46,  // "AIFF"
        0x43, 0x4F, 0x4D, 0x4D,  // "COMM"
        0x00, 0x00, 0x00, 0x12,  // ckSize 18
        0x00, 0x02,              // numChannels 2
        0x00, 0x00, 0x00, 0x00,  // numSampleFrames 0
        0x00, 0x10,              // sampleSize 16
        0x40, 0x0E, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 44100
        0x53, 0x53, 0x4E, 0x44,  // "SSND"
        0x00, 0x00, 0x00, 0x08,  // ckSize 8
        0x00, 0x00, 0x00, 0x00,  // offset
        0x00, 0x00, 0x00, 0x00,  // blockSize
    };
    EXPECT_EQ(file.read(), expected);
}

TEST(InitFile, NullPathIsRefusedBeforeTheWordLength) {
    EXPECT_EQ(zanInitFile(nullptr, 44100.0f, 16, 2), zanErrCannotWrite);
    // Both arguments are bad here, so the code returned shows that the path is checked first.
    EXPECT_EQ(zanInitFile(nullptr, 44100.0f, 12, 2), zanErrCannotWrite);
}

TEST(InitFile, UnsupportedWordLengthLeavesAnExistingFileAlone) {
    const Bytes before = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    TempFile file(before);
    // The word length has to be refused before the file is opened for writing, since opening would
    // already cut it to nothing. Reading the file back after each call catches that.
    for (int32_t bits : {12, 0, 7, 20, 33, 64, -16}) {
        EXPECT_EQ(zanInitFile(file.path(), 44100.0f, bits, 2), zanErrWordlength) << bits << " bits";
        EXPECT_EQ(file.read(), before) << bits << " bits";
    }
    TempFile missing;
    missing.remove();
    EXPECT_EQ(zanInitFile(missing.path(), 44100.0f, 12, 2), zanErrWordlength);
    // A refused call must not leave a new, empty file behind either.
    EXPECT_FALSE(missing.exists());
}

TEST(InitFile, ExistingFileIsCutToTheHeader) {
    TempFile file(Bytes(1000, 0xAB));
    ASSERT_EQ(zanInitFile(file.path(), 48000.0f, 24, 1), 0);
    const Bytes after = file.read();
    // 54 bytes means that nothing of the 1000 old ones is left after the header.
    ASSERT_EQ(after.size(), 54u);
    EXPECT_EQ(be16At(after, kWordlengthAt), 24);
    EXPECT_EQ(slice(after, kRateAt, 10), Bytes(kRate48000.begin(), kRate48000.end()));
    // A fresh header holds a frame count of 0, which zanGetNumberOfFrames reports as an error code
    // and not as a count.
    EXPECT_EQ(zanGetNumberOfFrames(file.path()), zanErrNoFrames);
}

TEST(InitFile, FieldsForEveryWordLength) {
    for (int32_t bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, bits, 1), 0);
        const Bytes b = file.read();
        ASSERT_EQ(b.size(), 54u);
        EXPECT_EQ(be32At(b, kFormSizeAt), 46u);
        EXPECT_EQ(be16At(b, kChannelsAt), 1);
        EXPECT_EQ(be32At(b, kFramesAt), 0u);
        EXPECT_EQ(be16At(b, kWordlengthAt), bits);
        // With no sound yet, the chunk holds just offset and blockSize, 4 bytes each, whatever the
        // word length.
        EXPECT_EQ(be32At(b, kSsndSizeAt), 8u);
    }
}

TEST(InitFile, ChannelCountStoredAsItsLowSixteenBits) {
    const struct {
        int32_t channels;
        uint16_t stored;
    } cases[] = {{65538, 2}, {0, 0}, {5, 5}, {-1, 0xFFFF}, {65536, 0}};
    // No count is refused: 65538 is 65536 + 2 and is stored as 2, while -1 keeps its low bits as
    // 0xFFFF.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels");
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, c.channels), 0);
        EXPECT_EQ(be16At(file.read(), kChannelsAt), c.stored);
    }
}

TEST(InitFile, RateStoredExactly) {
    // A rate is a 2-byte exponent biased by 16383 and an 8-byte mantissa whose top bit is the
    // integer 1. For 8000, 0x400B gives 2^12 and 0xFA00 / 0x8000 is 1.953125, and 4096 * 1.953125
    // = 8000. The .5 of 22050.5 shows that fractions are kept, and zero has no leading 1, so its
    // ten bytes are all 0.
    const struct {
        float rate;
        Bytes bytes;
    } cases[] = {
        {0.0f, Bytes(10, 0)},
        {22050.5f, {0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}},  // 2^14 x 1.3458557...
        {8000.0f, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {1.0f, {0x3F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), c.rate, 16, 1), 0);
        EXPECT_EQ(slice(file.read(), kRateAt, 10), c.bytes);
    }
}

TEST(InitFile, UnwritablePathsAreRefused) {
    EXPECT_EQ(zanInitFile("/nonexistent-dir/x.aiff", 44100.0f, 16, 2), zanErrCannotWrite);
    // Opens, but no byte can be written.
    EXPECT_EQ(zanInitFile("/dev/full", 44100.0f, 16, 2), zanErrCannotWrite);
}

// Runs zanInitFile with the failOn-th write refused (0: the close fails
// instead); false when no such write or close came.
bool initFailing(int failOn, int32_t *result) {
    TempFile file;
    // Declared after file, so the faults are set up once the temporary file exists and are gone
    // before it is destroyed.
    WriteFaults faults(failOn, failOn == 0);
    *result = zanInitFile(file.path(), 44100.0f, 16, 2);
    // False tells the caller that the planned fault never came, so *result is then that of an
    // undisturbed run.
    return failOn ? faults.writeRefused() : faults.closeRefused();
}

TEST(InitFile, FailedHeaderWriteOrCloseIsReported) {
    int32_t result = 0;
    int failOn = 1;
    // The number of writes is not fixed here: each round fails one write later, until failOn
    // passes the last one. A header made with three writes would give three failing rounds and end
    // with failOn at 4.
    for (; initFailing(failOn, &result); ++failOn) {
        EXPECT_EQ(result, zanErrCannotWrite) << "write " << failOn << " fails";
    }
    EXPECT_GT(failOn, 1) << "the header was not written with fwrite";
    // result still holds the last round, in which every write went through.
    EXPECT_EQ(result, 0) << "no write failed";
    ASSERT_TRUE(initFailing(0, &result)) << "the file was not closed with fclose";
    EXPECT_EQ(result, zanErrCannotWrite) << "the close fails";
}

// writeAiffHeader's sizes for headers of sound data.
TEST(HeaderWriter, SizesFollowTheSoundBytes) {
    // ssndSize is 8 plus the sound bytes and formSize is 46 plus them: 1000 * 2 * 3 = 6000 gives
    // 6008 and 6046. The last row, 0x7FFFFFF frames of 4 bytes, checks sizes far beyond 16 bits.
    const struct {
        uint32_t frames;
        int32_t channels;
        int32_t bits;
        uint32_t formSize;
        uint32_t ssndSize;
    } cases[] = {
        {1000, 2, 24, 6046, 6008},
        {3, 1, 8, 49, 11},  // odd sound data, no pad byte
        {0, 2, 16, 46, 8},
        {0x7FFFFFF, 1, 32, 46 + 0x1FFFFFFC, 8 + 0x1FFFFFFC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.channels) + " x " +
                     std::to_string(c.bits) + " bits");
        TempFile file;
        FILE *stream = std::fopen(file.path(), "wb");
        ASSERT_NE(stream, nullptr);
        const unsigned char rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 44100
        EXPECT_TRUE(zan::writeAiffHeader(stream, c.frames, c.channels, c.bits, rate));
        // Closed before the file is read back, since the header may still sit in the stream's
        // buffer.
        std::fclose(stream);
        const Bytes b = file.read();
        // The sizes announce sound data, but the writer adds none, so the file is 54 bytes in each
        // case.
        ASSERT_EQ(b.size(), 54u);
        EXPECT_EQ(be32At(b, kFormSizeAt), c.formSize);
        EXPECT_EQ(be32At(b, kFramesAt), c.frames);
        EXPECT_EQ(be32At(b, kSsndSizeAt), c.ssndSize);
        EXPECT_EQ(be16At(b, kChannelsAt), c.channels);
        EXPECT_EQ(be16At(b, kWordlengthAt), c.bits);
    }
}

}  // namespace
}  // namespace zantest
