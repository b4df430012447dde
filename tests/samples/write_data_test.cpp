// zanWriteData: encoding, clamping, channel mapping, header rewrite, and the
// refusals that leave a file exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/io_faults.h"
#include "samples/sample_files.h"
#include "support/child_process.h"
#include "support/failing_alloc.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kUpperBound = 0.9999f;  // the clamp's upper bound, 0x3F7FF972

constexpr size_t kFormSizeAt = 4;
constexpr size_t kFramesAt = 22;
constexpr size_t kRateAt = 28;
constexpr size_t kSsndSizeAt = 42;
constexpr size_t kSoundAt = 54;

// Out-of-range samples: any clamping shows.
std::vector<float> unclamped() { return {2.0f, kNaN, -3.0f}; }

// --- The worked example ------------------------------------------------------

TEST(WriteData, StereoAppendsThenAppendsAgainBehindTheSoundData) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);

    Block first({{0.5f, -1.5f, 1.0f}, {0.25f, kNaN, -0.5f}});
    EXPECT_EQ(zanWriteData(file.path(), first.buffers(), 3, 2), 12);
    EXPECT_TRUE(sameFloats(first.channel(0), {0.5f, -1.0f, kUpperBound}));
    EXPECT_TRUE(sameFloats(first.channel(1), {0.25f, -1.0f, -0.5f}));
    Bytes b = file.read();
    ASSERT_EQ(b.size(), 66u);
    EXPECT_EQ(slice(b, kSoundAt, 12),
              (Bytes{0x40, 0x00, 0x20, 0x00, 0x80, 0x00, 0x80, 0x00, 0x7F, 0xFC, 0xC0, 0x00}));
    EXPECT_EQ(be32At(b, kFormSizeAt), 58u);
    EXPECT_EQ(be32At(b, kFramesAt), 3u);
    EXPECT_EQ(be32At(b, kSsndSizeAt), 20u);
    EXPECT_EQ(zanGetNumberOfFrames(file.path()), 3);

    Block second({{-0.25f, 0.125f}, {0.75f, -0.75f}});
    EXPECT_EQ(zanWriteData(file.path(), second.buffers(), 2, 2), 8);
    const Bytes after = file.read();
    ASSERT_EQ(after.size(), 74u);
    EXPECT_EQ(slice(after, kSoundAt, 12), slice(b, kSoundAt, 12));
    EXPECT_EQ(slice(after, 66, 8), (Bytes{0xE0, 0x00, 0x60, 0x00, 0x10, 0x00, 0xA0, 0x00}));
    EXPECT_EQ(be32At(after, kFormSizeAt), 66u);
    EXPECT_EQ(be32At(after, kFramesAt), 5u);
    EXPECT_EQ(be32At(after, kSsndSizeAt), 28u);
}

TEST(WriteData, ZeroFramesReturnBeforeAnythingIsLookedAt) {
    TempFile missing;
    missing.remove();
    EXPECT_EQ(zanWriteData(nullptr, nullptr, 0, 2), 0);
    EXPECT_EQ(zanWriteData(missing.path(), nullptr, 0, 2), 0);
    EXPECT_FALSE(missing.exists());
}

TEST(WriteData, NullPathIsRefused) {
    Block block({std::vector<float>{0.5f}});
    EXPECT_EQ(zanWriteData(nullptr, block.buffers(), 1, 1), zanErrCannotWrite);
}

// --- Channel mapping ------------------------------------------------------------

struct MappingCase {
    const char *name;
    int32_t arrays;  // M
    Bytes sound;     // what 3 frames on a stereo 16-bit file become
};

const MappingCase kMappings[] = {
    {"one array: channel 1 silent", 1,
     {0x40, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00}},
    {"two arrays", 2, {0x40, 0x00, 0xE0, 0x00, 0xC0, 0x00, 0x10, 0x00, 0x20, 0x00, 0x7F, 0xFC}},
    {"three arrays: the third ignored", 3,
     {0x40, 0x00, 0xE0, 0x00, 0xC0, 0x00, 0x10, 0x00, 0x20, 0x00, 0x7F, 0xFC}},
    {"no arrays: silence", 0, Bytes(12, 0)},
    {"negative count: silence", -1, Bytes(12, 0)},
};

TEST(WriteData, ArraysMapOntoTheFileChannels) {
    const std::vector<std::vector<float>> input = {{0.5f, -0.5f, 0.25f}, {-0.25f, 0.125f, 3.0f}, unclamped()};
    const std::vector<std::vector<float>> clamped = {{0.5f, -0.5f, 0.25f}, {-0.25f, 0.125f, kUpperBound}};
    for (const MappingCase &c : kMappings) {
        SCOPED_TRACE(c.name);
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
        Block block(input);
        EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 3, c.arrays), 12);
        const Bytes b = file.read();
        ASSERT_EQ(b.size(), 66u);
        EXPECT_EQ(slice(b, kSoundAt, 12), c.sound);
        EXPECT_EQ(be32At(b, kFramesAt), 3u);
        for (int32_t j = 0; j < 3; ++j) {
            const bool taken = j < c.arrays && j < 2;
            EXPECT_TRUE(sameFloats(block.channel(j), taken ? clamped[j] : input[j])) << "array " << j;
        }
    }
}

TEST(WriteData, FilesOfMoreThanTwoChannelsAreAppendedTo) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 8, 3), 0);
    Block block({{0.5f, -1.0f}, {0.25f, -0.5f}});
    EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 2, 2), 6);
    const Bytes b = file.read();
    ASSERT_EQ(b.size(), 60u);
    EXPECT_EQ(slice(b, kSoundAt, 6), (Bytes{0x40, 0x20, 0x00, 0x80, 0xC0, 0x00}));
    EXPECT_EQ(be32At(b, kFramesAt), 2u);
}

// --- Encoding -------------------------------------------------------------------

// Every word length encodes these; the codes of each row follow the clamp.
const std::vector<float> kInputs = {0.5f, -0.3f, -1.0f, 0.9999f, 1.0f, 0.3f, kNaN, kInf, -kInf, -1.5f};

struct EncodingCase {
    int32_t bits;
    Bytes sound;  // the codes of kInputs, in order
};

const EncodingCase kEncodings[] = {
    {8, {0x40, 0xDA, 0x80, 0x7F, 0x7F, 0x26, 0x80, 0x7F, 0x80, 0x80}},
    {16, {0x40, 0x00, 0xD9, 0x9A, 0x80, 0x00, 0x7F, 0xFC, 0x7F, 0xFC,
          0x26, 0x66, 0x80, 0x00, 0x7F, 0xFC, 0x80, 0x00, 0x80, 0x00}},
    {24, {0x40, 0x00, 0x00, 0xD9, 0x99, 0x9A, 0x80, 0x00, 0x00, 0x7F, 0xFC, 0xB9, 0x7F, 0xFC, 0xB9,
          0x26, 0x66, 0x66, 0x80, 0x00, 0x00, 0x7F, 0xFC, 0xB9, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00}},
    {32, {0x40, 0x00, 0x00, 0x00, 0xD9, 0x99, 0x99, 0x80, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFC,
          0xB9, 0x00, 0x7F, 0xFC, 0xB9, 0x00, 0x26, 0x66, 0x66, 0x80, 0x80, 0x00, 0x00, 0x00,
          0x7F, 0xFC, 0xB9, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}},
};

TEST(WriteData, SamplesAreClampedScaledAndTruncated) {
    const std::vector<float> clamped = {0.5f,  -0.3f, -1.0f,       kUpperBound, kUpperBound,
                                        0.3f,  -1.0f, kUpperBound, -1.0f,       -1.0f};
    for (const EncodingCase &c : kEncodings) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, c.bits, 1), 0);
        Block block({std::vector<float>(kInputs)});
        const int32_t frames = static_cast<int32_t>(kInputs.size());
        EXPECT_EQ(zanWriteData(file.path(), block.buffers(), frames, 1), frames * c.bits / 8);
        EXPECT_EQ(slice(file.read(), kSoundAt, c.sound.size()), c.sound);
        EXPECT_TRUE(sameFloats(block.channel(0), clamped));
    }
}

// With the byte-order flag cleared, each code's word is copied from the
// host's image of it unreversed: a 24-bit word is the last three bytes of the
// little-endian 32-bit code, whatever the file's channel count.
TEST(WriteData, WithTheFlagClearedWordsAreTheHostImageOfTheCode) {
    const bool flag = gIsBigEndian;
    gIsBigEndian = false;
    for (const int16_t channels : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 24, channels), 0);
        // 0.5 and -0.3 give the codes 0x00400000 and 0xFFD9999A.
        Block block(std::vector<std::vector<float>>(static_cast<size_t>(channels), {0.5f, -0.3f}));
        EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 2, channels), 6 * channels);
        Bytes expected;
        for (const Bytes &word : {Bytes{0x00, 0x40, 0x00}, Bytes{0x99, 0xD9, 0xFF}})
            for (int c = 0; c < channels; ++c) expected.insert(expected.end(), word.begin(), word.end());
        EXPECT_EQ(slice(file.read(), kSoundAt, expected.size()), expected);
    }
    gIsBigEndian = flag;
}

// Rates whose rounded value differs from what the file holds: an append
// rewrites COMM's rate field as it stands.
struct RateCase {
    const char *name;
    float initRate;  // 0: the file is made from rateBytes instead
    Rate80 rateBytes;
    int32_t queried;  // what zanGetSampleRate reports
};

const RateCase kRates[] = {
    {"22050.5 Hz", 22050.5f, {}, 22051},
    {"8363.42 Hz", 8363.42f, {}, 8363},
    // 44100 + 0x123456789ABD * 2^-48: the low bits of the mantissa lie
    // beyond any double.
    {"80-bit rate no double holds", 0, {0x40, 0x0E, 0xAC, 0x44, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBD}, 44100},
};

// A mono 16-bit file of no frames as zanInitFile lays it out, with the rate
// field given.
Bytes emptyMonoAt(const Rate80 &rate) {
    AiffBuilder b;
    b.form(46)                  // FORM, ckSize, AIFF
        .comm(1, 0, 16, rate)   // COMM: mono, no frames, 16 bits, the rate
        .chunk("SSND", 8)       // SSND, ckSize
        .be32(0)                // offset
        .be32(0);               // blockSize
    return b.data();
}

TEST(WriteData, RateFieldIsKeptAsTheFileHoldsIt) {
    for (const RateCase &c : kRates) {
        SCOPED_TRACE(c.name);
        TempFile file(c.initRate == 0 ? emptyMonoAt(c.rateBytes) : Bytes{});
        if (c.initRate != 0) {
            ASSERT_EQ(zanInitFile(file.path(), c.initRate, 16, 1), 0);
        }
        const Bytes before = file.read();
        for (int append = 1; append <= 2; ++append) {
            Block block({std::vector<float>{0.5f, -0.25f}});
            ASSERT_EQ(zanWriteData(file.path(), block.buffers(), 2, 1), 4);
            const Bytes after = file.read();
            EXPECT_EQ(slice(after, kRateAt, 10), slice(before, kRateAt, 10)) << "append " << append;
            EXPECT_EQ(be32At(after, kFramesAt), 2u * append);
        }
        EXPECT_EQ(zanGetSampleRate(file.path()), c.queried);
    }
}

// --- Files that are not appended to ---------------------------------------------

struct RefusedFileCase {
    const char *name;
    Bytes file;  // empty: no file at the path
    int32_t expected;
};

Bytes aifcFile() {
    AiffBuilder b;
    b.form(46, "AIFC")                // FORM, ckSize, AIFC
        .comm(1, 0, 16, kRate44100)  // COMM: mono, no frames, 16 bits
        .chunk("SSND", 8)            // SSND, ckSize
        .be32(0)                     // offset
        .be32(0);                    // blockSize
    return b.data();
}

Bytes withoutComm() {
    AiffBuilder b;
    b.form(4 + 16)        // FORM, ckSize, AIFF
        .chunk("SSND", 8)  // SSND, ckSize
        .be32(0)           // offset
        .be32(0);          // blockSize
    return b.data();
}

TEST(WriteData, UnusableFilesLeaveArraysAndFileUntouched) {
    const RefusedFileCase cases[] = {
        {"missing file", {}, zanErrCannotRead},
        {"AIFC form", aifcFile(), zanErrNotAiff},
        {"12-bit", plainAiff(1, 0, 12, {}), zanErrWordlength},
        {"33-bit", plainAiff(1, 0, 33, {}), zanErrWordlength},
        {"no COMM chunk", withoutComm(), zanErrWordlength},
    };
    for (const RefusedFileCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        if (c.file.empty()) file.remove();
        Block block({unclamped()});
        EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 3, 1), c.expected);
        EXPECT_TRUE(sameFloats(block.channel(0), unclamped()));
        if (c.file.empty()) {
            EXPECT_FALSE(file.exists());
        } else {
            EXPECT_EQ(file.read(), c.file);
        }
    }
}

TEST(WriteData, ChecksComeInTheirOrder) {
    Bytes twelveBitWithInst = plainAiff(1, 0, 12, {});
    AiffBuilder inst;
    inst.chunk("INST", 20)                 // INST, ckSize
        .bytes({60, 0, 0, 127, 1, 127})    // notes and velocities
        .be16(0)                           // gain
        .pad(12);                          // sustain and release loops
    twelveBitWithInst.insert(twelveBitWithInst.end(), inst.data().begin(), inst.data().end());
    const RefusedFileCase cases[] = {
        {"missing file", {}, zanErrCannotRead},
        {"AIFC form", aifcFile(), zanErrNotAiff},
        {"12-bit", plainAiff(1, 0, 12, {}), zanErrWordlength},
        {"12-bit with an INST chunk", twelveBitWithInst, zanErrWordlength},
    };
    for (const RefusedFileCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        if (c.file.empty()) file.remove();
        Block block({unclamped()});
        // A negative frame count is judged after the file's format.
        EXPECT_EQ(zanWriteData(file.path(), block.buffers(), -1, 1), c.expected);
        EXPECT_TRUE(sameFloats(block.channel(0), unclamped()));
    }
    Block block({unclamped()});
    EXPECT_EQ(zanWriteData(nullptr, block.buffers(), -1, 1), zanErrCannotWrite);
}

// Files whose chunks an append would overwrite, or whose sound data does not
// start at byte 54: stereo 16-bit, no frames unless stated.
const std::vector<RefusedFileCase> &otherLayouts() {
    static const std::vector<RefusedFileCase> cases = [] {
        std::vector<RefusedFileCase> v;
        auto header = [](uint32_t formSize) {
            AiffBuilder b;
            b.form(formSize)                 // FORM, ckSize, AIFF
                .comm(2, 0, 16, kRate44100);  // COMM: stereo, no frames, 16 bits
            return b;
        };
        auto emptySsnd = [](AiffBuilder &b) {
            b.chunk("SSND", 8)  // SSND, ckSize
                .be32(0)        // offset
                .be32(0);       // blockSize
        };
        {
            AiffBuilder b = header(46 + 28);
            b.chunk("INST", 20)                         // INST, ckSize
                .bytes({60, 0, 0, 127, 1, 127})         // notes and velocities
                .be16(0)                                // gain
                .pad(12);                               // sustain and release loops
            emptySsnd(b);
            v.push_back({"INST before SSND", b.data(), zanErrCannotWrite});
        }
        {
            AiffBuilder b = header(46 + 10);
            emptySsnd(b);
            b.chunk("MARK", 2)  // MARK, ckSize
                .be16(0);       // numMarkers
            v.push_back({"MARK after SSND", b.data(), zanErrCannotWrite});
        }
        {
            AiffBuilder b = header(46 + 16);
            emptySsnd(b);
            b.chunk("APPL", 8)             // APPL, ckSize
                .id("Zntr")                // signature
                .bytes({1, 2, 3, 4});      // application data
            v.push_back({"APPL after SSND", b.data(), zanErrCannotWrite});
        }
        {
            AiffBuilder b = header(46 + 12);
            emptySsnd(b);
            b.chunk("ABCD", 4)            // a chunk kind nobody knows
                .bytes({9, 9, 9, 9});     // its body
            v.push_back({"unknown chunk after SSND", b.data(), zanErrCannotWrite});
        }
        {
            AiffBuilder b;
            b.form(46 + 4 + 8)                // FORM, ckSize, AIFF
                .chunk("ABCD", 4)             // a chunk kind nobody knows
                .bytes({9, 9, 9, 9})          // its body
                .comm(2, 0, 16, kRate44100);  // COMM: stereo, no frames, 16 bits
            emptySsnd(b);
            v.push_back({"unknown chunk before COMM", b.data(), zanErrCannotWrite});
        }
        {
            AiffBuilder b = header(46 + 4);
            b.chunk("SSND", 12)  // SSND, ckSize
                .be32(4)         // offset: 4 bytes before the sound data
                .be32(0)         // blockSize
                .pad(4);         // the skipped bytes
            v.push_back({"SSND offset 4: sound data at 58", b.data(), zanErrCannotWrite});
        }
        {
            AiffBuilder b;
            b.form(46);          // FORM, ckSize, AIFF
            emptySsnd(b);        // SSND first: sound data at 28
            b.comm(2, 0, 16, kRate44100);
            v.push_back({"SSND before COMM", b.data(), zanErrCannotWrite});
        }
        {
            Bytes sound;
            for (int32_t code : {1, 2, 3, 4}) appendCode(sound, code, 16);
            AiffBuilder b;
            b.form(46 + 8 + 10)               // FORM, ckSize, AIFF
                .comm(2, 2, 16, kRate44100)   // COMM: stereo, 2 frames, 16 bits
                .chunk("SSND", 8 + 8)         // SSND, ckSize
                .be32(0)                      // offset
                .be32(0)                      // blockSize
                .bytes(sound)                 // 2 frames
                .chunk("MARK", 2)             // MARK behind the sound data
                .be16(0);                     // numMarkers
            v.push_back({"MARK behind two frames", b.data(), zanErrCannotWrite});
        }
        {
            // Shrinking this SSND to the new sound data would bring the COMM
            // inside its body to light.
            AiffBuilder b;
            b.form(46 + 26)                   // FORM, ckSize, AIFF
                .comm(2, 0, 16, kRate44100)   // COMM: stereo, no frames, 16 bits
                .chunk("SSND", 8 + 26)        // SSND, ckSize: more than no frames
                .be32(0)                      // offset
                .be32(0)                      // blockSize
                .comm(1, 5, 8, kRate44100);   // bytes in the SSND body
            v.push_back({"SSND longer than its frames", b.data(), zanErrCannotWrite});
        }
        {
            Bytes sound;
            for (int32_t code : {1, 2}) appendCode(sound, code, 16);
            AiffBuilder b;
            b.form(46 + 8)                    // FORM, ckSize, AIFF
                .comm(2, 2, 16, kRate44100)   // COMM: stereo, 2 frames, 16 bits
                .chunk("SSND", 8 + 8)         // SSND, ckSize
                .be32(0)                      // offset
                .be32(0)                      // blockSize
                .bytes(sound);                // only 1 of the 2 frames
            v.push_back({"file cut short of its declared frames", b.data(), zanErrCannotWrite});
        }
        {
            // The offset's seek back before the file is refused, so the sound
            // data seem to start at 54, and the skip behind it passes over
            // the chunks that follow.
            AiffBuilder b;
            b.form(46 + 12)                   // FORM, ckSize, AIFF
                .comm(2, 0, 16, kRate44100)   // COMM: stereo, no frames, 16 bits
                .chunk("SSND", 8)             // SSND, ckSize
                .be32(0xFFFFFF00)             // offset: 256 bytes back
                .be32(0)                      // blockSize
                .form(4, "AIFC");             // a FORM the skip passes over
            v.push_back({"SSND offset before the start of the file", b.data(), zanErrCannotWrite});
        }
        return v;
    }();
    return cases;
}

TEST(WriteData, OtherLayoutsAreRefusedUnchanged) {
    for (const RefusedFileCase &c : otherLayouts()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        Block block({unclamped(), unclamped()});
        EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 3, 2), c.expected);
        EXPECT_EQ(file.read(), c.file);
        EXPECT_TRUE(sameFloats(block.channel(0), unclamped()));
    }
}

TEST(WriteData, ApplicationDataFileIsRefusedUnchanged) {
    TempFile file;
    const unsigned char data[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(zanWriteAppData(file.path(), data, 5), 5);
    const Bytes before = file.read();
    Block block({{0.5f, 0.25f}});
    EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 2, 1), zanErrCannotWrite);
    EXPECT_EQ(file.read(), before);
}

// A stereo 16-bit header declaring frames, so 32 bits per frame; the sound
// data itself need not be there for a refusal.
Bytes declaring(uint32_t frames) {
    const uint32_t soundBytes = frames * 4;
    AiffBuilder b;
    b.form(46 + soundBytes)          // FORM, ckSize, AIFF
        .comm(2, frames, 16, kRate44100)  // COMM: stereo, frames, 16 bits
        .chunk("SSND", 8 + soundBytes)    // SSND, ckSize
        .be32(0)                          // offset
        .be32(0);                         // blockSize
    return b.data();
}

TEST(WriteData, SoundDataReachingTwoToThe32BitsIsRefused) {
    const struct {
        uint32_t declared;
        int32_t frames;
    } cases[] = {
        {(1u << 27) - 1, 1},    // exactly 2^32 bits afterwards
        {(1u << 27) - 3, 5},
        {(1u << 27) - 1, 1000},
        {1u << 27, 1},          // the file already holds 2^32 bits
        {0xFFFFFFFFu, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.declared) + " frames declared, " + std::to_string(c.frames) + " appended");
        TempFile file(declaring(c.declared));
        Block block({std::vector<float>(c.frames, 2.0f)});
        EXPECT_EQ(zanWriteData(file.path(), block.buffers(), c.frames, 1), zanErrCannotWrite);
        EXPECT_EQ(file.read(), declaring(c.declared));
        EXPECT_TRUE(sameFloats(block.channel(0), std::vector<float>(c.frames, 2.0f)));
    }
}

// The bytes of path from offset on, at most count of them.
Bytes readAt(const char *path, long offset, size_t count) {
    Bytes out(count);
    FILE *f = std::fopen(path, "rb");
    if (!f) return {};
    std::fseek(f, offset, SEEK_SET);
    out.resize(std::fread(out.data(), 1, count, f));
    std::fclose(f);
    return out;
}

TEST(WriteData, SoundDataJustBelowTwoToThe32BitsIsAppended) {
    // 2^27 - 2 frames declared and present (a sparse file of 512 MiB); one
    // more frame makes 2^32 - 32 bits.
    const uint32_t declared = (1u << 27) - 2;
    const long end = 54 + static_cast<long>(declared) * 4;
    TempFile file(declaring(declared));
    ASSERT_EQ(truncate(file.path(), end), 0);
    Block block({{0.5f}, {-0.5f}});
    EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 1, 2), 4);
    struct stat st;
    ASSERT_EQ(stat(file.path(), &st), 0);
    EXPECT_EQ(st.st_size, end + 4);
    EXPECT_EQ(readAt(file.path(), end - 2, 8), (Bytes{0x00, 0x00, 0x40, 0x00, 0xC0, 0x00}));
    const Bytes header = readAt(file.path(), 0, 54);
    ASSERT_EQ(header.size(), 54u);
    EXPECT_EQ(be32At(header, kFramesAt), declared + 1);
    EXPECT_EQ(be32At(header, kFormSizeAt), 46 + (declared + 1) * 4);
    EXPECT_EQ(be32At(header, kSsndSizeAt), 8 + (declared + 1) * 4);
}

TEST(WriteData, BlockOfTwoToThe31BitsOrMoreIsRefused) {
    // Stereo 16-bit: 32 bits per frame. Some of these counts wrap a 32-bit
    // product to a small number.
    for (int32_t frames : {1 << 26, 1 << 27, (1 << 27) + 1, INT32_MAX}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
        const Bytes before = file.read();
        float *none[] = {nullptr, nullptr};
        EXPECT_EQ(zanWriteData(file.path(), none, frames, 0), zanErrCannotWrite);
        EXPECT_EQ(file.read(), before);
    }
}

TEST(WriteData, NegativeFrameCountIsRefusedWhateverTheChannelCount) {
    for (int16_t channels : {2, 1, 0, -1}) {
        for (int32_t frames : {-1, -3, INT32_MIN}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
            TempFile file(plainAiff(channels, 0, 16, {}));
            Block block({unclamped(), unclamped()});
            EXPECT_EQ(zanWriteData(file.path(), block.buffers(), frames, 2), zanErrCannotWrite);
            EXPECT_EQ(file.read(), plainAiff(channels, 0, 16, {}));
            EXPECT_TRUE(sameFloats(block.channel(0), unclamped()));
        }
    }
}

// --- Failures while writing -----------------------------------------------------

TEST(WriteData, FileThatCannotBeOpenedForWritingIsUnchangedButArraysAreClamped) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
    ASSERT_EQ(chmod(file.path(), 0444), 0);
    const Bytes before = file.read();
    constexpr int64_t kNoUnprivilegedUser = INT64_MIN;
    constexpr int64_t kNotClamped = INT64_MIN + 1;
    const std::string path = file.path();
    // Read permission alone stops writes for everybody but root, so root
    // drops to the unprivileged user in the child first.
    std::optional<int64_t> outcome = runInChild([&]() -> int64_t {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kNoUnprivilegedUser;
        if (access(path.c_str(), R_OK) != 0 || access(path.c_str(), W_OK) == 0) return kNoUnprivilegedUser;
        Block block({{2.0f, -0.5f}, {kNaN, 0.25f}});
        int32_t result = zanWriteData(path.c_str(), block.buffers(), 2, 2);
        bool clamped = sameFloats(block.channel(0), {kUpperBound, -0.5f}) &&
                       sameFloats(block.channel(1), {-1.0f, 0.25f});
        return clamped ? result : kNotClamped;
    });
    ASSERT_TRUE(outcome.has_value()) << "the child crashed";
    if (*outcome == kNoUnprivilegedUser) GTEST_SKIP() << "no way to lose write permission here";
    EXPECT_NE(*outcome, kNotClamped) << "arrays not clamped";
    EXPECT_EQ(*outcome, zanErrCannotWrite);
    EXPECT_EQ(file.read(), before);
}

TEST(WriteData, EveryFailedRequestIsCleanedUp) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer";
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
    const Bytes before = file.read();
    // In-range samples: clamping changes nothing, whichever step fails.
    const std::vector<float> left = {0.5f, -0.5f, 0.25f, 0.0f}, right = {-0.25f, 0.125f, 0.75f, -1.0f};
    int refusals = 0;
    for (int n = 1; n < 64; ++n) {
        SCOPED_TRACE("request " + std::to_string(n) + " fails");
        Block block({left, right});
        HeapWatch watch(HeapKind::malloc, n);
        int32_t result = zanWriteData(file.path(), block.buffers(), 4, 2);
        watch.stop();
        EXPECT_EQ(watch.liveBlocks(), 0);
        if (!watch.failureInjected()) {
            EXPECT_EQ(result, 16);
            EXPECT_EQ(be32At(file.read(), kFramesAt), 4u);
            EXPECT_GE(refusals, 1);
            return;
        }
        if (result == zanErrCannotWrite) ++refusals;
        else EXPECT_EQ(result, zanErrCannotRead);  // the scan's open failed
        EXPECT_EQ(file.read(), before);
        EXPECT_TRUE(sameFloats(block.channel(0), left));
    }
    FAIL() << "the append kept asking for memory";
}

TEST(WriteData, FailedHeaderRewriteOrCloseIsReported) {
    // Write 1 is the block; the writes after it rewrite the header.
    int failOn = 2;
    for (;; ++failOn) {
        SCOPED_TRACE("write " + std::to_string(failOn) + " fails");
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
        Block block({{0.5f, 0.25f}, {-0.5f, 0.0f}});
        int32_t result;
        bool refused;
        {
            WriteFaults faults(failOn, false);
            result = zanWriteData(file.path(), block.buffers(), 2, 2);
            refused = faults.writeRefused();
        }
        if (!refused) {
            EXPECT_EQ(result, 8);
            break;
        }
        EXPECT_EQ(result, zanErrCannotWrite);
    }
    EXPECT_GT(failOn, 2) << "the header was not rewritten through a write";

    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
    Block block({{0.5f, 0.25f}, {-0.5f, 0.0f}});
    int32_t result;
    bool refused;
    {
        WriteFaults faults(0, true);
        result = zanWriteData(file.path(), block.buffers(), 2, 2);
        refused = faults.closeRefused();
    }
    ASSERT_TRUE(refused) << "the file was not closed with fclose";
    EXPECT_EQ(result, zanErrCannotWrite);
}

TEST(WriteData, BlockThatDoesNotGoOutLeavesTheFileAsItWas) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
    const Bytes before = file.read();
    Block block({{0.5f, 0.25f}, {-0.5f, 0.0f}});
    int32_t result;
    {
        WriteFaults faults(1, false);
        result = zanWriteData(file.path(), block.buffers(), 2, 2);
    }
    // No byte reached the file: nothing written is no success to report,
    // and the header keeps declaring no frames.
    EXPECT_LE(result, 0);
    EXPECT_EQ(file.read(), before);
}

struct ShortWriteCase {
    int32_t frames;     // stereo 16-bit frames appended: 4 bytes each
    rlim_t limit;       // largest file size the child may make
    int32_t written;    // bytes of the block that get out
    uint32_t declared;  // whole frames the header then declares
};

const ShortWriteCase kShortWrites[] = {
    {5, 74, 20, 5},                // the limit is exactly the end of the data
    {5, 64, 10, 2},                // two and a half frames
    {5, 57, 3, 0},                 // not one whole frame
    {40000, 54 + 65538, 65538, 16384},    // just past 64 KiB of data
    {40000, 54 + 100002, 100002, 25000},  // well into a long block
};

// The big-endian 16-bit codes of the interleaved frames of two channels.
Bytes stereo16(const std::vector<float> &left, const std::vector<float> &right) {
    Bytes out;
    for (size_t i = 0; i < left.size(); ++i) {
        appendCode(out, writtenCode(left[i], 16), 16);
        appendCode(out, writtenCode(right[i], 16), 16);
    }
    return out;
}

TEST(WriteData, ShortWriteDeclaresOnlyTheWholeFramesThatGotOut) {
    for (const ShortWriteCase &c : kShortWrites) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, file size limit " + std::to_string(c.limit));
        const std::vector<float> left = testSignal(0, c.frames), right = testSignal(1, c.frames);
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
        const std::string path = file.path();
        std::optional<int64_t> result = runInChild([&]() -> int64_t {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            struct rlimit limit = {c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return INT64_MIN;
            Block block({left, right});
            const int32_t written = zanWriteData(path.c_str(), block.buffers(), c.frames, 2);
            // Every sample is clamped, also those that never got out.
            for (int i = 0; i < c.frames; ++i) {
                if (floatBits(block.channel(0)[i]) != floatBits(clampSample(left[i])) ||
                    floatBits(block.channel(1)[i]) != floatBits(clampSample(right[i]))) {
                    return INT64_MIN + 1;
                }
            }
            return written;
        });
        ASSERT_TRUE(result.has_value()) << "the child crashed";
        ASSERT_NE(*result, INT64_MIN) << "setrlimit failed";
        ASSERT_NE(*result, INT64_MIN + 1) << "arrays not clamped";
        EXPECT_EQ(*result, c.written);
        Bytes b = file.read();
        ASSERT_EQ(b.size(), 54u + c.written);
        EXPECT_TRUE(slice(b, kSoundAt, c.written) == slice(stereo16(left, right), 0, c.written));
        EXPECT_EQ(be32At(b, kFramesAt), c.declared);
        EXPECT_EQ(be32At(b, kFormSizeAt), 46 + 4 * c.declared);
        EXPECT_EQ(be32At(b, kSsndSizeAt), 8 + 4 * c.declared);

        // The next append goes behind the declared frames, over the torn one.
        Block next({{-1.0f}, {0.5f}});
        EXPECT_EQ(zanWriteData(file.path(), next.buffers(), 1, 2), 4);
        b = file.read();
        const size_t end = kSoundAt + 4 * c.declared;
        EXPECT_EQ(slice(b, end, 4), (Bytes{0x80, 0x00, 0x40, 0x00}));
        EXPECT_EQ(be32At(b, kFramesAt), c.declared + 1);
    }
}

// Files of three channels have frames wider than a chunk header, so the torn
// frame a short write leaves can be 8 bytes or more. It lies beyond the
// declared sound data, and the next append must still go over it.
struct TornFrameCase {
    int32_t bits;
    rlim_t limit;      // the header, whole frames, then the torn bytes
    int32_t written;
    uint32_t frames;   // whole frames that got out
    Bytes nextFrame;   // what 0.5, -0.5, 0.25 become
};

const TornFrameCase kTornFrames[] = {
    {32, 54 + 12 + 10, 22, 1, {0x40, 0, 0, 0, 0xC0, 0, 0, 0, 0x20, 0, 0, 0}},
    {24, 54 + 18 + 8, 26, 2, {0x40, 0, 0, 0xC0, 0, 0, 0x20, 0, 0}},
};

TEST(WriteData, TornFrameOfAWideFileIsOverwrittenByTheNextAppend) {
    for (const TornFrameCase &c : kTornFrames) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit, three channels");
        const size_t frameBytes = 3 * static_cast<size_t>(c.bits / 8);
        TempFile file;
        ASSERT_EQ(zanInitFile(file.path(), 44100.0f, c.bits, 3), 0);
        const std::string path = file.path();
        std::optional<int64_t> result = runInChild([&]() -> int64_t {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return INT64_MIN;
            Block block({{0.1f, 0.7f, -0.7f}, {-0.2f, 0.6f, 0.3f}, {0.3f, -0.6f, 0.9f}});
            return zanWriteData(path.c_str(), block.buffers(), 3, 3);
        });
        ASSERT_TRUE(result.has_value()) << "the child crashed";
        ASSERT_NE(*result, INT64_MIN) << "setrlimit failed";
        EXPECT_EQ(*result, c.written);
        EXPECT_EQ(be32At(file.read(), kFramesAt), c.frames);

        Block next({{0.5f}, {-0.5f}, {0.25f}});
        EXPECT_EQ(zanWriteData(file.path(), next.buffers(), 1, 3), static_cast<int32_t>(frameBytes));
        const Bytes b = file.read();
        const size_t end = kSoundAt + c.frames * frameBytes;
        EXPECT_EQ(slice(b, end, frameBytes), c.nextFrame);
        EXPECT_EQ(be32At(b, kFramesAt), c.frames + 1);
    }
}


// --- Bytes behind the sound data --------------------------------------------------

struct FrameShape {
    int16_t channels;
    int16_t bits;
};

std::vector<FrameShape> everyFrameShape() {
    std::vector<FrameShape> shapes;
    for (int16_t channels = 1; channels <= 4; ++channels)
        for (int16_t bits : {8, 16, 24, 32}) shapes.push_back({channels, bits});
    return shapes;
}

std::string shapeName(const FrameShape &s) {
    return std::to_string(s.channels) + " x " + std::to_string(s.bits) + " bits";
}

// A file of one frame (every byte 0x11) laid out as zanInitFile writes it,
// followed by `behind`.
Bytes oneFrameThen(const FrameShape &s, const Bytes &behind) {
    Bytes file = plainAiff(s.channels, 1, s.bits, Bytes(static_cast<size_t>(s.channels * s.bits / 8), 0x11));
    file.insert(file.end(), behind.begin(), behind.end());
    return file;
}

// A chunk of `total` bytes, header included: "APPL", ckSize, body bytes.
Bytes applChunk(size_t total) {
    AiffBuilder b;
    b.chunk("APPL", static_cast<uint32_t>(total - 8))  // APPL, ckSize
        .pad(total - 8, 0x5A);                          // body
    return b.data();
}

TEST(WriteData, ChunkBehindTheSoundDataIsNeverOverwritten) {
    for (const FrameShape &shape : everyFrameShape()) {
        const size_t frameBytes = static_cast<size_t>(shape.channels * shape.bits / 8);
        for (size_t total = 8; total <= 24; ++total) {
            // Odd sound data: the chunk behind its pad byte, and with none.
            for (bool padded : {false, true}) {
                if (padded && frameBytes % 2 == 0) continue;
                SCOPED_TRACE(shapeName(shape) + ", a chunk of " + std::to_string(total) + " bytes" +
                             (padded ? " behind the pad byte" : ""));
                Bytes behind = padded ? Bytes{0} : Bytes{};
                const Bytes chunk = applChunk(total);
                behind.insert(behind.end(), chunk.begin(), chunk.end());
                const Bytes original = oneFrameThen(shape, behind);
                TempFile file(original);
                Block block(std::vector<std::vector<float>>(4, unclamped()));
                EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 3, 4), zanErrCannotWrite);
                EXPECT_EQ(file.read(), original);
                EXPECT_TRUE(sameFloats(block.channel(0), unclamped()));
            }
        }
    }
}

TEST(WriteData, FourChannel32BitFrameWithAnApplChunkBehindIsRefused) {
    AiffBuilder b;
    b.chunk("APPL", 6)            // APPL, ckSize: 14 bytes in all, less than a frame
        .id("Zntr")               // signature
        .bytes({1, 2});           // application data
    const Bytes original = oneFrameThen({4, 32}, b.data());
    TempFile file(original);
    Block block({{0.5f}, {0.5f}, {0.5f}, {0.5f}});
    EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 1, 4), zanErrCannotWrite);
    EXPECT_EQ(file.read(), original);
    unsigned char got[2] = {};
    EXPECT_EQ(zanReadAppData(file.path(), got, 0, 2), 2);
    EXPECT_EQ(Bytes(got, got + 2), (Bytes{1, 2}));
}

// Bytes behind the sound data that no chunk can stand among: the torn end of
// a short write, which the next append overwrites.
std::vector<Bytes> tornEnds(size_t frameBytes) {
    std::vector<Bytes> ends;
    for (size_t n = 1; n < frameBytes; ++n) ends.push_back(Bytes(n, 0x80));  // no ASCII ID
    if (frameBytes > 8) {
        AiffBuilder b;
        b.id("ABCD")                  // four printable characters
            .be32(0xFFFFFFFF)         // a size beyond the bytes there
            .pad(frameBytes - 9, 1);  // the rest of the torn frame
        ends.push_back(b.data());
        AiffBuilder c;
        c.id("AB\x01" "D")           // not all printable
            .be32(0)                  // a size that would fit
            .pad(frameBytes - 9, 1);
        ends.push_back(c.data());
    }
    return ends;
}

TEST(WriteData, TornFramesBehindTheSoundDataAreOverwritten) {
    for (const FrameShape &shape : everyFrameShape()) {
        const size_t frameBytes = static_cast<size_t>(shape.channels * shape.bits / 8);
        for (const Bytes &torn : tornEnds(frameBytes)) {
            SCOPED_TRACE(shapeName(shape) + ", " + std::to_string(torn.size()) + " torn bytes");
            TempFile file(oneFrameThen(shape, torn));
            Block block(std::vector<std::vector<float>>(shape.channels, std::vector<float>{0.5f}));
            EXPECT_EQ(zanWriteData(file.path(), block.buffers(), 1, shape.channels),
                      static_cast<int32_t>(frameBytes));
            const Bytes b = file.read();
            ASSERT_EQ(b.size(), kSoundAt + 2 * frameBytes);
            EXPECT_EQ(b[kSoundAt + frameBytes], 0x40);  // 0.5 in the first word
            EXPECT_EQ(be32At(b, kFramesAt), 2u);
        }
    }
}

}  // namespace
}  // namespace zantest
