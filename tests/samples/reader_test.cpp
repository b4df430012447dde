// zanReadDataFromChannel: windows, channel choice, decoding of every word
// length, short files, result codes and out-of-memory paths.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "samples/sample_files.h"
#include "support/failing_alloc.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

// What one read returned together with the caller's array as the call left it. The tests need
// both, since a sample equal to the sentinel was never written, 0.0 was filled in, and the result
// alone tells neither apart.
struct ReadResult {
    int32_t result;
    std::vector<float> samples;
};

// Reads into an array of count sentinels, so untouched floats show.
ReadResult readChannel(const char *path, uint32_t start, int32_t count, int32_t channel) {
    // The count is cast to size_t, so it must not be negative here: -1 would ask for a gigantic
    // vector. The test for negative counts therefore calls zanReadDataFromChannel itself.
    ReadResult r{0, sentinels(static_cast<size_t>(count))};
    r.result = zanReadDataFromChannel(path, r.samples.data(), start, count, channel);
    return r;
}

// --- Windows ----------------------------------------------------------------

// Stereo 16-bit, 100 frames; every sample distinct and non-zero.
int32_t windowCode(uint32_t frame, int channel) {
    // Frame 3 gives 301 on the left and -302 on the right. The sign separates the channels and the
    // step of 100 the frames, so a shifted or swapped read cannot match by chance. The largest
    // magnitude, 9902 at frame 99, still fits 16 bits. The cast comes before the minus so that the
    // negation is signed.
    return channel == 0 ? static_cast<int32_t>(frame * 100 + 1) : -static_cast<int32_t>(frame * 100 + 2);
}

// Frames are interleaved as AIFF wants them, left sample before right, which makes 4 bytes a frame
// and 400 bytes of sound in all.
Bytes windowFile() {
    Bytes sound;
    for (uint32_t i = 0; i < 100; ++i) {
        appendCode(sound, windowCode(i, 0), 16);
        appendCode(sound, windowCode(i, 1), 16);
    }
    return plainAiff(2, 100, 16, sound);
}

struct WindowCase {
    const char *name;
    uint32_t start;
    int32_t count;
    int32_t frames;  // expected result
};

// The result is the number of frames from start that the file still has, capped at count: start 90
// with count 20 leaves 10. A start at or beyond the 100 frames is no error but gives 0. The last
// case would pass for an early window if start + count were taken in 32 bits, as 0xFFFFFFFF + 5
// wraps to 4.
const WindowCase kWindows[] = {
    {"whole sound data", 0, 100, 100},
    {"inner window", 10, 5, 5},
    {"last frame", 99, 1, 1},
    {"window running past the end", 90, 20, 10},
    {"start at the frame count", 100, 5, 0},
    {"start beyond the frame count", 101, 5, 0},
    {"start at the top of its range", 0xFFFFFFFFu, 5, 0},
};

TEST(ReaderWindow, ReadsWhatTheWindowHoldsAndZerosTheRest) {
    TempFile file(windowFile());
    for (const WindowCase &c : kWindows) {
        for (int channel = 0; channel < 2; ++channel) {
            SCOPED_TRACE(std::string(c.name) + ", channel " + std::to_string(channel));
            ReadResult r = readChannel(file.path(), c.start, c.count, channel);
            EXPECT_EQ(r.result, c.frames);
            for (int32_t i = 0; i < c.count; ++i) {
                // The code is computed only for floats inside the file, so the starts at or beyond
                // 100 never reach windowCode. From c.frames on, the array must hold 0.0 and no
                // longer the sentinel.
                float expected = i < c.frames ? codeToFloat(windowCode(c.start + i, channel), 16) : 0.0f;
                EXPECT_EQ(r.samples[i], expected) << "float " << i;
            }
        }
    }
}

// An index the file does not have is no error: the read falls back to channel 0 and returns the
// usual frame count. The expected samples come from a plain read of channel 0, which the window
// test above checks against the codes.
TEST(ReaderWindow, ChannelOutsideTheFileGivesChannelZero) {
    TempFile stereo(windowFile());
    ReadResult channel0 = readChannel(stereo.path(), 3, 4, 0);
    // 2 is the first index past a stereo file's channels, and the two limits would show an index
    // that overflows when it is multiplied into a byte offset.
    for (int32_t index : {2, 5, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE("stereo, channel index " + std::to_string(index));
        ReadResult r = readChannel(stereo.path(), 3, 4, index);
        EXPECT_EQ(r.result, 4);
        EXPECT_EQ(r.samples, channel0.samples);
    }

    Bytes sound;
    for (int32_t code : {-7, 8, -9}) appendCode(sound, code, 16);
    TempFile mono(plainAiff(1, 3, 16, sound));
    // Index 1 is valid for stereo but not for mono, so the limit has to come from the file's own
    // channel count.
    for (int32_t index : {1, -1}) {
        SCOPED_TRACE("mono, channel index " + std::to_string(index));
        ReadResult r = readChannel(mono.path(), 0, 3, index);
        EXPECT_EQ(r.result, 3);
        EXPECT_EQ(r.samples, (std::vector<float>{codeToFloat(-7, 16), codeToFloat(8, 16),
                                                 codeToFloat(-9, 16)}));
    }
}

// --- Decoding ---------------------------------------------------------------

struct CodeCase {
    int bits;
    Bytes sample;  // one sample as the file holds it
    float expected;
};

// Samples are big-endian two's complement and are divided by 2^(bits - 1), so 8-bit 0x80 is -128 /
// 128 = -1.0 and 0x7F is 127 / 128. Just below 1.0 floats lie 2^-24 apart, which is 128 codes at
// 32 bits. 0x7FFFFFC0 is 64 codes short of 2^31, exactly between two floats, and goes to 1.0;
// 0x7FFFFFBF is 65 short and goes to the float below.
const CodeCase kExtremeCodes[] = {
    {8, {0x80}, -1.0f},
    {8, {0x7F}, 1.0f - 0x1p-7f},
    {8, {0xFF}, -0x1p-7f},
    {8, {0x01}, 0x1p-7f},
    {16, {0x80, 0x00}, -1.0f},
    {16, {0x7F, 0xFF}, 1.0f - 0x1p-15f},
    {16, {0xFF, 0xFF}, -0x1p-15f},
    {16, {0x00, 0x01}, 0x1p-15f},
    {24, {0x80, 0x00, 0x00}, -1.0f},
    {24, {0x7F, 0xFF, 0xFF}, 1.0f - 0x1p-23f},
    {24, {0xFF, 0xFF, 0xFF}, -0x1p-23f},
    {24, {0x00, 0x00, 0x01}, 0x1p-23f},
    {32, {0x80, 0x00, 0x00, 0x00}, -1.0f},
    {32, {0x7F, 0xFF, 0xFF, 0xFF}, 1.0f},  // rounds up to exactly 1.0
    {32, {0xFF, 0xFF, 0xFF, 0xFF}, -0x1p-31f},
    {32, {0x00, 0x00, 0x00, 0x01}, 0x1p-31f},
    {32, {0x7F, 0xFF, 0xFF, 0xC0}, 1.0f},  // halfway: ties to even
    {32, {0x7F, 0xFF, 0xFF, 0xBF}, 1.0f - 0x1p-24f},
};

TEST(ReaderDecoding, ExtremeCodesOfEveryWordLength) {
    for (const CodeCase &c : kExtremeCodes) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit sample, first byte " + std::to_string(c.sample[0]) +
                     ", last byte " + std::to_string(c.sample.back()));
        // Each code gets a file of its own with one mono frame, so nothing but the sample's own
        // bytes can influence the float.
        TempFile file(plainAiff(1, 1, static_cast<int16_t>(c.bits), c.sample));
        ReadResult r = readChannel(file.path(), 0, 1, 0);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(floatBits(r.samples[0]), floatBits(c.expected)) << r.samples[0];
    }
}

// Writes codes as a mono file of the word length and checks that each reads
// as codeToFloat.
void expectCodesDecode(const std::vector<int32_t> &codes, int bits) {
    // Code i becomes frame i of the file, so a wrong float leads straight back to its code. A read
    // that returns the wrong count ends this helper at once, before any float is compared.
    Bytes sound;
    for (int32_t code : codes) appendCode(sound, code, bits);
    TempFile file(plainAiff(1, static_cast<uint32_t>(codes.size()), static_cast<int16_t>(bits), sound));
    ReadResult r = readChannel(file.path(), 0, static_cast<int32_t>(codes.size()), 0);
    ASSERT_EQ(r.result, static_cast<int32_t>(codes.size()));
    int wrong = 0;
    // Reporting stops after 10 wrong codes; otherwise a broken decoder would print up to hundreds
    // of thousands of failures.
    for (size_t i = 0; i < codes.size() && wrong < 10; ++i) {
        if (floatBits(r.samples[i]) != floatBits(codeToFloat(codes[i], bits))) {
            ADD_FAILURE() << bits << "-bit code " << codes[i] << " read as " << r.samples[i];
            ++wrong;
        }
    }
}

TEST(ReaderDecoding, Every8BitCodeIsExact) {
    std::vector<int32_t> codes;
    for (int32_t c = -128; c <= 127; ++c) codes.push_back(c);
    expectCodesDecode(codes, 8);
}

TEST(ReaderDecoding, Every16BitCodeIsExact) {
    std::vector<int32_t> codes;
    for (int32_t c = -32768; c <= 32767; ++c) codes.push_back(c);
    expectCodesDecode(codes, 16);
}

TEST(ReaderDecoding, Dense24BitCodesAreExact) {
    std::vector<int32_t> codes;
    // The step of 61 is odd, so the low byte runs through all 256 values while the list stays near
    // 275,000 codes instead of 16.7 million.
    for (int32_t c = -8388608; c < 8388608; c += 61) codes.push_back(c);
    for (int32_t c = -300; c <= 300; ++c) codes.push_back(c);  // around zero, where sign bits matter
    // The stride ends at 8388588, so the largest code has to be added by hand.
    codes.push_back(8388607);
    expectCodesDecode(codes, 24);
}

TEST(ReaderDecoding, Sampled32BitCodesRoundToNearest) {
    std::vector<int32_t> codes;
    // The counter is 64 bits wide because the last step goes past INT32_MAX, which would overflow
    // an int32_t. About 200,000 codes are taken from the whole range.
    for (int64_t c = INT32_MIN; c <= INT32_MAX; c += 21473) codes.push_back(static_cast<int32_t>(c));
    // The loop stops short of INT32_MAX, since incrementing an int32_t that holds it would
    // overflow. The value itself is added afterwards.
    for (int32_t c = INT32_MAX - 300; c < INT32_MAX; ++c) codes.push_back(c);  // rounding near +1.0
    codes.push_back(INT32_MAX);
    expectCodesDecode(codes, 32);
}

TEST(ReaderDecoding, StereoChannelsAreGatheredApart) {
    // Every 16-bit code once on the left, in the reverse order on the right.
    Bytes sound;
    // The two codes of a frame always add up to -1, which makes them bitwise complements: frame 0
    // holds -32768 and 32767. They are never equal, so a sample taken from the other channel shows
    // in every frame.
    for (int32_t i = 0; i < 65536; ++i) {
        appendCode(sound, i - 32768, 16);
        appendCode(sound, 32767 - i, 16);
    }
    TempFile file(plainAiff(2, 65536, 16, sound));
    ReadResult left = readChannel(file.path(), 0, 65536, 0);
    ReadResult right = readChannel(file.path(), 0, 65536, 1);
    ASSERT_EQ(left.result, 65536);
    ASSERT_EQ(right.result, 65536);
    for (int32_t i = 0; i < 65536; ++i) {
        ASSERT_EQ(left.samples[i], codeToFloat(i - 32768, 16)) << "frame " << i;
        ASSERT_EQ(right.samples[i], codeToFloat(32767 - i, 16)) << "frame " << i;
    }
}

// Word lengths without a decoder are still read with wordlength / 8 bytes per
// sample: the result counts the frames read, every float is 0.0.
struct UndecodedCase {
    const char *name;
    int16_t channels;
    int16_t bits;
    uint32_t frames;
    // Bytes actually present, which may be fewer than the declared frames need. The division drops
    // the remainder: 12 bits take 1 byte and 20 bits take 2, so 4 stereo frames of 20 bits fill 4
    // x 2 x 2 = 16 bytes.
    size_t soundBytes;
    int32_t expected;
};

const UndecodedCase kUndecoded[] = {
    {"12-bit mono, one byte per sample", 1, 12, 10, 10, 10},
    {"12-bit mono cut after 9 bytes", 1, 12, 10, 9, 9},
    {"20-bit stereo, two bytes per sample", 2, 20, 4, 16, 4},
};

TEST(ReaderDecoding, WordLengthsWithoutDecoderReadAsSilence) {
    for (const UndecodedCase &c : kUndecoded) {
        SCOPED_TRACE(c.name);
        // The fill byte is not zero, so silence in the result cannot come from silent sound data.
        TempFile file(plainAiff(c.channels, c.frames, c.bits, Bytes(c.soundBytes, 0x55)));
        for (int channel = 0; channel < c.channels; ++channel) {
            ReadResult r = readChannel(file.path(), 0, static_cast<int32_t>(c.frames), channel);
            EXPECT_EQ(r.result, c.expected);
            EXPECT_TRUE(allAre(r.samples, 0.0f));
        }
    }
}

// --- Short files and lying sizes ---------------------------------------------

TEST(ReaderShortFile, EndsMidWindowAfterAPartialSample) {
    // Declares 10 mono 16-bit frames (and SSND room for them); 7 frames and
    // the first byte of an eighth are present.
    Bytes sound;
    // The codes are 1000, 2000 up to 7000, none of them zero, so a present sample differs from the
    // 0.0 that fills the rest.
    for (int32_t i = 0; i < 7; ++i) appendCode(sound, 1000 * (i + 1), 16);
    // Half a sample must be dropped altogether. Being non-zero, this byte would turn float 7 into
    // something other than 0.0 if it were decoded with a made-up low byte.
    sound.push_back(0x12);
    AiffBuilder b;
    b.form(46 + 20)                      // FORM, ckSize as if complete, AIFF
        .comm(1, 10, 16, kRate44100)     // COMM: mono, 10 frames, 16 bits
        .chunk("SSND", 8 + 20)           // SSND, ckSize claiming 20 sound bytes
        .be32(0)                         // offset
        .be32(0)                         // blockSize
        .bytes(sound);                   // 15 sound bytes
    TempFile file(b.data());
    ReadResult r = readChannel(file.path(), 0, 10, 0);
    // 15 bytes at 2 bytes a frame give 7 whole frames. Floats 7 to 9 must be 0.0 although the
    // header promises data for them.
    EXPECT_EQ(r.result, 7);
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(r.samples[i], i < 7 ? codeToFloat(1000 * (i + 1), 16) : 0.0f) << "float " << i;
    }
}

TEST(ReaderShortFile, EndsMidFrame) {
    // Stereo 16-bit, 4 frames declared, 6 bytes present: frame 0 whole and
    // channel 0 of frame 1.
    Bytes sound;
    for (int32_t code : {100, -200, 300}) appendCode(sound, code, 16);
    TempFile file(plainAiff(2, 4, 16, sound));

    ReadResult left = readChannel(file.path(), 0, 4, 0);
    // The result counts whole frames, 6 / 4 = 1, and is the same for both channels. The left
    // sample of the torn frame is still decoded into float 1, so the array can hold one sample
    // more than the result says.
    EXPECT_EQ(left.result, 1);
    EXPECT_EQ(left.samples, (std::vector<float>{codeToFloat(100, 16), codeToFloat(300, 16), 0.0f, 0.0f}));

    ReadResult right = readChannel(file.path(), 0, 4, 1);
    EXPECT_EQ(right.result, 1);
    EXPECT_EQ(right.samples, (std::vector<float>{codeToFloat(-200, 16), 0.0f, 0.0f, 0.0f}));
}

// Long windows, where the file ends after tens of thousands of frames, some
// of them inside a frame.
struct LongShortCase {
    const char *name;
    int16_t channels;
    int16_t bits;
    uint32_t declared;
    int32_t whole;  // whole frames present
    int extra;      // bytes of the next frame present
};

// Every file holds fewer frames than it declares, and extra stays below one frame's bytes. With
// 24-bit stereo and 4 extra bytes, channel 0 has its 3 bytes and channel 1 only one of its 3, so
// the two channels end at different floats.
const LongShortCase kLongShortFiles[] = {
    {"stereo 24-bit, channel 0 of the last frame whole", 2, 24, 20000, 15000, 4},
    {"stereo 24-bit, whole frames only", 2, 24, 30000, 21844, 0},
    {"mono 32-bit, a partial sample", 1, 32, 20000, 16391, 3},
    {"stereo 8-bit, channel 0 of the last frame", 2, 8, 70000, 65537, 1},
    {"stereo 16-bit, channel 0 of the last frame", 2, 16, 40000, 32769, 3},
};

// Spreads the frame number over 32 bits and keeps the top ones as a signed code, so 24 bits means
// a shift by 8 and a range of -2^23 to 2^23 - 1. The multiplier is odd, so no two frames share a
// mixed value. Nothing is stored: the test calls it once to write a sample and again to know what
// to expect.
int32_t longCode(uint32_t frame, int channel, int bits) {
    const uint32_t mixed = (frame * 2654435761u) ^ (static_cast<uint32_t>(channel) * 0x9E3779B9u);
    return static_cast<int32_t>(mixed) >> (32 - bits);
}

TEST(ReaderShortFile, LongWindowEndsWhereTheFileDoes) {
    for (const LongShortCase &c : kLongShortFiles) {
        SCOPED_TRACE(c.name);
        const int sampleBytes = c.bits / 8;
        Bytes sound;
        // The loop runs through c.whole itself and so writes one frame too many. The resize below
        // cuts that frame down to its first extra bytes, for example to 15000 x 2 x 3 + 4 = 90004
        // bytes in the first case.
        for (int32_t i = 0; i <= c.whole; ++i) {
            for (int ch = 0; ch < c.channels; ++ch) appendCode(sound, longCode(i, ch, c.bits), c.bits);
        }
        sound.resize(static_cast<size_t>(c.whole) * c.channels * sampleBytes + c.extra);
        TempFile file(plainAiff(c.channels, c.declared, c.bits, sound));
        for (int ch = 0; ch < c.channels; ++ch) {
            ReadResult r = readChannel(file.path(), 0, static_cast<int32_t>(c.declared), ch);
            EXPECT_EQ(r.result, c.whole);
            // Tells whether this channel's sample in the torn frame is complete. For 24-bit stereo
            // with 4 extra bytes, channel 0 needs 3 and has them, while channel 1 needs 6 and does
            // not.
            const bool lastWhole = (ch + 1) * sampleBytes <= c.extra;
            int wrong = 0;
            // The whole declared length is checked, so the zeros behind the end of the file count
            // as much as the samples. After 5 wrong floats the channel is given up to keep the log
            // short.
            for (int32_t i = 0; i < static_cast<int32_t>(c.declared) && wrong < 5; ++i) {
                const bool present = i < c.whole || (i == c.whole && lastWhole);
                const float expected = present ? codeToFloat(longCode(i, ch, c.bits), c.bits) : 0.0f;
                if (floatBits(r.samples[i]) != floatBits(expected)) {
                    ADD_FAILURE() << "channel " << ch << " float " << i << " is " << r.samples[i] << ", wanted "
                                  << expected;
                    ++wrong;
                }
            }
        }
    }
}

// --- Sound data only ------------------------------------------------------------

// COMM declares 8 stereo 16-bit frames; what follows it decides how many of
// them are sound data. Every chunk behind the sound data is full of non-zero
// bytes, so a read that decoded them would show.
struct SoundDataCase {
    const char *name;
    Bytes chunks;  // behind COMM
    int32_t frames;                 // whole frames read from 0
    // One list may be longer than frames: a torn last frame adds a left code but no right one.
    std::vector<int32_t> left, right;  // codes decoded, then 0.0
};

// The table is built on the first call and kept until the program ends, so the reference stays
// valid for every caller.
const std::vector<SoundDataCase> &soundDataCases() {
    auto tail = [] {
        return AiffBuilder()
            .chunk("APPL", 8).id("Zntr").bytes({0x41, 0x42, 0x43, 0x44})  // APPL: signature, data
            .chunk("MARK", 10).be16(1).be16(1).be32(0).bytes({1, 'm'})     // MARK: one marker "m"
            .chunk("ID3 ", 6).bytes({'I', 'D', '3', 4, 0, 0x55})          // ID3: a tag's first bytes
            .data();
    };
    // The first three cases have no sound data, and two of them put stray bytes right behind the
    // SSND chunk that a read trusting COMM's 8 frames would decode. In the fourth, 10 bytes make
    // two whole frames and a left sample. Codes are signed: 0xF102 stands for 0xF102 - 0x10000 =
    // -0x0EFE.
    static const std::vector<SoundDataCase> cases = {
        {"no SSND", tail(), 0, {}, {}},
        {"SSND of ckSize 0",
         AiffBuilder().chunk("SSND", 0).bytes({0x10, 0x01, 0x20, 0x02}).bytes(tail()).data(), 0, {}, {}},
        {"SSND of offset and blockSize only",
         AiffBuilder().chunk("SSND", 8).be32(0).be32(0).bytes({0x10, 0x01, 0x20, 0x02}).bytes(tail()).data(), 0,
         {}, {}},
        {"SSND of two frames and a torn one, then APPL, MARK and ID3",
         AiffBuilder()
             .chunk("SSND", 8 + 10).be32(0).be32(0)  // SSND: offset, blockSize
             .be16(0x0101).be16(0xF102)              // frame 0
             .be16(0x0201).be16(0xF202)              // frame 1
             .be16(0x0301)                           // frame 2, left sample only
             .bytes(tail())
             .data(),
         2, {0x0101, 0x0201, 0x0301}, {-0x0EFE, -0x0DFE}},
        {"SSND whose offset skips a frame",
         AiffBuilder()
             .chunk("SSND", 8 + 4 + 4).be32(4).be32(0)  // SSND: offset 4, blockSize
             .be16(0x7777).be16(0x7777)                 // the bytes the offset skips
             .be16(0x0101).be16(0xF102)                 // frame 0
             .bytes(tail())
             .data(),
         1, {0x0101}, {-0x0EFE}},
    };
    return cases;
}

// The FORM size is left at 0, yet some cases expect frames, so the read must take its limit from
// the SSND chunk and not from the size of the form.
Bytes soundDataFile(const SoundDataCase &c) {
    return AiffBuilder().form(0).comm(2, 8, 16, kRate44100).bytes(c.chunks).data();
}

// What reading channel ch of the window [start, start + 8) should give.
std::vector<float> expectedSoundData(const SoundDataCase &c, int ch, uint32_t start) {
    const std::vector<int32_t> &codes = ch == 0 ? c.left : c.right;
    std::vector<float> out(8, 0.0f);
    // With start 1 the left codes 0x0101, 0x0201, 0x0301 put the second into float 0 and the third
    // into float 1. A start behind the last code skips the loop and leaves all zeros.
    for (size_t i = start; i < codes.size(); ++i) out[i - start] = codeToFloat(codes[i], 16);
    return out;
}

TEST(ReaderSoundData, OnlyTheSoundDataAreDecoded) {
    for (const SoundDataCase &c : soundDataCases()) {
        TempFile file(soundDataFile(c));
        EXPECT_EQ(zanGetNumberOfFrames(file.path()), 8) << c.name << ": the queries report COMM as it stands";
        // Start 2 lands on the torn frame of the fourth case: the result is 0, but the left
        // channel still gets its sample in float 0. Start 7 is the last frame COMM declares, so
        // that window also runs past the declared count.
        for (uint32_t start : {0u, 1u, 2u, 7u}) {
            SCOPED_TRACE(std::string(c.name) + ", start " + std::to_string(start));
            const int32_t frames = std::max<int32_t>(0, c.frames - static_cast<int32_t>(start));
            for (int ch = 0; ch < 2; ++ch) {
                ReadResult r = readChannel(file.path(), start, 8, ch);
                EXPECT_EQ(r.result, frames);
                EXPECT_EQ(r.samples, expectedSoundData(c, ch, start)) << "channel " << ch;
            }
            // zanReadData fills one array per channel in a single call and must agree with the two
            // channel reads above, in its result and in every float.
            std::vector<float> left = sentinels(8), right = sentinels(8);
            float *entries[] = {left.data(), right.data()};
            EXPECT_EQ(zanReadData(file.path(), entries, start, 8, 2), frames);
            EXPECT_EQ(left, expectedSoundData(c, 0, start));
            EXPECT_EQ(right, expectedSoundData(c, 1, start));
        }
    }
}

// A file that declares 0xFFFFFFFF frames but holds 8: windows whose byte
// position lies beyond the end read nothing. The cases are chosen so that a
// position taken modulo 2^32 would land on frame 0, frame 1 or the header.
struct FarCase {
    const char *name;
    int16_t channels;
    int16_t bits;
    uint32_t start;
};

// Sound data start at byte 54. Stereo 16-bit has 4 bytes a frame, so start 2^30 is 2^32 bytes on,
// which is 0 in 32 bits. Stereo 32-bit has 8, so 2^29 + 1 leaves 8, one frame. Byte 2^31 + 54 fits
// an unsigned 32-bit position but turns negative in a signed one.
const FarCase kFarWindows[] = {
    {"stereo 16-bit, start 2^30 (wraps to frame 0)", 2, 16, 0x40000000u},
    {"stereo 32-bit, start 2^29 + 1 (wraps to frame 1)", 2, 32, 0x20000001u},
    {"mono 8-bit, start 2^32 - 54 (wraps to byte 0)", 1, 8, 0xFFFFFFCAu},
    {"mono 16-bit, start 2^30 (byte 2^31 + 54)", 1, 16, 0x40000000u},
    {"mono 16-bit, start 1000 (past the end)", 1, 16, 1000},
};

TEST(ReaderShortFile, WindowBeyondTheEndOfTheFileReadsNothing) {
    for (const FarCase &c : kFarWindows) {
        SCOPED_TRACE(c.name);
        const size_t sampleBytes = static_cast<size_t>(c.bits / 8);
        TempFile file(plainAiff(c.channels, 0xFFFFFFFFu, c.bits, Bytes(8 * c.channels * sampleBytes, 0x11)));
        // This control read proves that the file opens and that its samples are not zero. Without
        // it, the empty result below could just as well come from a file that yields nothing at
        // all.
        ReadResult present = readChannel(file.path(), 0, 4, 0);
        ASSERT_EQ(present.result, 4);
        ASSERT_NE(present.samples[0], 0.0f);

        ReadResult r = readChannel(file.path(), c.start, 4, 0);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(allAre(r.samples, 0.0f));
    }
}

// --- Result codes ---------------------------------------------------------

Bytes formOfType(const char *type) {
    // Apart from the form type this is a complete file of 4 frames, so a refusal can only come
    // from the type.
    AiffBuilder b;
    b.form(46 + 8, type)             // FORM, ckSize, form type
        .comm(1, 4, 16, kRate44100)  // COMM: mono, 4 frames, 16 bits
        .chunk("SSND", 8 + 8)        // SSND, ckSize
        .be32(0)                     // offset
        .be32(0)                     // blockSize
        .pad(8, 0x22);               // 4 frames
    return b.data();
}

Bytes withoutComm() {
    AiffBuilder b;
    // The form size counts the 4 bytes of the form type, 16 for the SSND header with offset and
    // blockSize, and 8 of sound. Without COMM no frame count is known, which the table expects to
    // be reported as no frames.
    b.form(4 + 16 + 8)        // FORM, ckSize, AIFF
        .chunk("SSND", 8 + 8)  // SSND, ckSize
        .be32(0)               // offset
        .be32(0)               // blockSize
        .pad(8, 0x22);         // sound bytes
    return b.data();
}

Bytes format(int16_t channels, uint32_t frames, int16_t bits) {
    // 64 bytes are enough for 4 frames of every format in the table, so no case is refused for
    // being short.
    return plainAiff(channels, frames, bits, Bytes(64, 0x22));
}

struct RefusalCase {
    const char *name;
    Bytes file;
    int32_t expected;
};

// The cases with two defects pin down which code wins. A word length of 33 bits comes before three
// channels, three channels before no frames, no frames before a word length that is too small, and
// that before a channel count below one. Reordering the checks in the reader changes these
// results.
const std::vector<RefusalCase> &refusals() {
    static const std::vector<RefusalCase> cases = {
        {"AIFC form", formOfType("AIFC"), zanErrNotAiff},
        {"33-bit", format(1, 4, 33), zanErrWordlength},
        {"three channels", format(3, 4, 16), zanErrChannels},
        {"33-bit and three channels", format(3, 4, 33), zanErrWordlength},
        {"no frames declared", format(1, 0, 16), zanErrNoFrames},
        {"three channels and no frames", format(3, 0, 16), zanErrChannels},
        {"no COMM chunk", withoutComm(), zanErrNoFrames},
        {"word length 7", format(1, 4, 7), zanErrWordlength},
        {"word length 0", format(1, 4, 0), zanErrWordlength},
        {"word length -16", format(1, 4, -16), zanErrWordlength},
        {"no channels", format(0, 4, 16), zanErrChannels},
        {"channel count -1", format(-1, 4, 16), zanErrChannels},
        {"word length 7 and no channels", format(0, 4, 7), zanErrWordlength},
        {"three channels and word length 7", format(3, 4, 7), zanErrChannels},
        {"no channels and no frames", format(0, 0, 16), zanErrNoFrames},
        {"word length 0 and no frames", format(1, 0, 0), zanErrNoFrames},
    };
    return cases;
}

TEST(ReaderResultCodes, RefusedFilesLeaveSamplesUntouched) {
    for (const RefusalCase &c : refusals()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        // Channel 1 is asked for as well, because a refusal must not depend on the channel, even
        // where the file is mono.
        for (int32_t channel : {0, 1}) {
            ReadResult r = readChannel(file.path(), 0, 4, channel);
            EXPECT_EQ(r.result, c.expected);
            EXPECT_TRUE(allAre(r.samples, kSentinel));
        }
    }
}

TEST(ReaderResultCodes, UnreadablePathsLeaveSamplesUntouched) {
    // Creating a file and removing it gives a path in an existing directory with nothing behind
    // it, unlike the last path, whose directory is missing too.
    TempFile missing;
    missing.remove();
    // The cast gives all three entries one type; a bare nullptr in the list would not compile.
    for (const char *path : {static_cast<const char *>(nullptr), missing.path(), "/nonexistent-dir/x.aiff"}) {
        SCOPED_TRACE(path ? path : "null path");
        ReadResult r = readChannel(path, 0, 4, 0);
        EXPECT_EQ(r.result, zanErrCannotRead);
        EXPECT_TRUE(allAre(r.samples, kSentinel));
    }
}

TEST(ReaderResultCodes, ZeroFrameCountReturnsBeforeThePathIsLookedAt) {
    float sample = kSentinel;
    EXPECT_EQ(zanReadDataFromChannel(nullptr, &sample, 0, 0, 0), 0);
    // A null array is allowed as well, since a count of 0 leaves nothing to write.
    EXPECT_EQ(zanReadDataFromChannel(nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(sample, kSentinel);
}

TEST(ReaderResultCodes, NegativeFrameCountWritesNothing) {
    TempFile file(windowFile());
    for (int32_t count : {-1, -100, INT32_MIN}) {
        SCOPED_TRACE("frameCount " + std::to_string(count));
        // The array has 256 floats although none may be written, so a read that took the sign off
        // -1 or -100 would land inside it and show.
        std::vector<float> samples = sentinels(256);
        EXPECT_EQ(zanReadDataFromChannel(file.path(), samples.data(), 0, count, 0), 0);
        EXPECT_TRUE(allAre(samples, kSentinel));
    }
}

// The reader refuses these formats, but the queries pass on the numbers in the header, negative
// ones included. A caller can therefore learn from them why a read was refused.
TEST(ReaderResultCodes, HeaderQueriesStillReportMalformedFormats) {
    TempFile noChannels(format(0, 4, 16));
    TempFile negativeChannels(format(-1, 4, 16));
    TempFile word7(format(1, 4, 7));
    TempFile word0(format(1, 4, 0));
    TempFile wordNegative(format(1, 4, -16));
    EXPECT_EQ(zanGetNumberOfChannels(noChannels.path()), 0);
    EXPECT_EQ(zanGetNumberOfChannels(negativeChannels.path()), -1);
    EXPECT_EQ(zanGetWordlength(word7.path()), 7);
    EXPECT_EQ(zanGetWordlength(word0.path()), 0);
    EXPECT_EQ(zanGetWordlength(wordNegative.path()), -16);
}

// --- Memory ------------------------------------------------------------------

TEST(ReaderMemory, RequestBeyondTwoGigabytesIsOutOfMemory) {
    // channels x frameCount x 4 + 100 = 2^31 + 100 for a stereo request of
    // 2^28 frames; the caller's array alone is 1 GiB.
    const int32_t count = 1 << 28;
    const size_t bytes = static_cast<size_t>(count) * sizeof(float);
    const double freeBytes = static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    // Twice the array's size is asked for, because the fill below touches every page of it and so
    // needs the full 1 GiB in real memory.
    if (freeBytes < 2.0 * static_cast<double>(bytes)) GTEST_SKIP() << "less than 2 GiB of free memory";
    // Mapping the array directly lets a refusal end in a skipped test, where a vector would throw.
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) GTEST_SKIP() << "no room for a 1 GiB array";
    float *samples = static_cast<float *>(memory);
    // Fresh anonymous pages read as 0.0, so without this fill the check below would pass even if
    // the call wrote nothing.
    std::fill(samples, samples + count, kSentinel);

    TempFile file(windowFile());
    EXPECT_EQ(zanReadDataFromChannel(file.path(), samples, 0, count, 0), zanErrOutOfMemory);
    int64_t notZero = 0;
    // Wrong floats are counted and checked once, as an expectation for each of the 268 million
    // would be far too slow.
    for (int32_t i = 0; i < count; ++i) notZero += samples[i] != 0.0f;
    EXPECT_EQ(notZero, 0);
    munmap(memory, bytes);
}

// Makes the first memory request of a read fail, then the second, and so on, until a read finishes
// with no failure. Each request the read makes thus fails once, and every exit must release all
// blocks.
TEST(ReaderMemory, EveryFailedRequestIsCleanedUp) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer";
    TempFile file(windowFile());
    const std::vector<float> complete = readChannel(file.path(), 0, 8, 1).samples;
    int outOfMemory = 0;
    for (int n = 1; n < 64; ++n) {
        SCOPED_TRACE("request " + std::to_string(n) + " fails");
        // The array is allocated before the watch begins, so it is neither the request that fails
        // nor a block counted as left over.
        std::vector<float> samples = sentinels(8);
        HeapWatch watch(HeapKind::malloc, n);
        int32_t result = zanReadDataFromChannel(file.path(), samples.data(), 0, 8, 1);
        // The watch ends before any expectation runs, because the test framework may allocate
        // memory itself.
        watch.stop();
        EXPECT_EQ(watch.liveBlocks(), 0);
        // No failure was injected, so the read makes fewer than n requests and every one has had
        // its turn. This read must match the undisturbed one, and at least one earlier round must
        // have reported out of memory, or the sweep tested nothing.
        if (!watch.failureInjected()) {
            EXPECT_EQ(result, 8);
            EXPECT_EQ(samples, complete);
            EXPECT_GE(outOfMemory, 1);
            return;
        }
        if (result == zanErrOutOfMemory) {
            ++outOfMemory;
            // Out of memory arises once the file has been accepted, so the array is already
            // cleared; a file that cannot be opened leaves it untouched.
            EXPECT_TRUE(allAre(samples, 0.0f));
        } else {
            // Only an open can fail otherwise: the file then cannot be read.
            EXPECT_EQ(result, zanErrCannotRead);
            EXPECT_TRUE(allAre(samples, kSentinel));
        }
    }
    // Reached only if all 63 rounds had a failure injected, so the loop never saw a complete read.
    FAIL() << "the read kept asking for memory";
}

}  // namespace
}  // namespace zantest
