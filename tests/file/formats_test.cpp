// The values zanReadFrames, zanReadFramesInt32 and zanReadFramesDouble
// decode for every kind of stored sample, from byte fixtures, and every G.711 code against the tables'
// definition.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "file/file_files.h"
#include "samples/decoders.h"
#include "support/temp_file.h"

namespace zantest {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The bits are copied with memcpy, which turns a pattern into a float without breaking the
// aliasing rules. The table below uses it for values that are hard to write as literals, such as a
// NaN with payload 0x1234.
float bitsToFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The frame count is not stored: it follows as values.size() / channels, so values must hold whole
// frames and sound as many samples as values. Twelve values in 6 channels make 2 frames.
struct FormatFixture {
    const char *name;
    const char *compression;  // null: FORM AIFF
    int16_t channels;
    int16_t bits;  // COMM's sampleSize
    Bytes sound;
    std::vector<float> values;  // interleaved, as decoded
};

// An integer sample is expected as its stored word over half the word's range: 0x4000 in 16 bits
// is 16384 / 32768 = 0.5. Odd sample sizes lie at the top of their word, so the 12-bit 0x7FF0 is
// 32752 / 32768, the same as 2047 / 2048.
const FormatFixture kFixtures[] = {
    {"AIFF 8-bit", nullptr, 1, 8, {0x7F, 0x80, 0xFF, 0x00}, {127 / 128.0f, -1.0f, -1 / 128.0f, 0.0f}},
    {"AIFF 12-bit: its 16-bit word", nullptr, 1, 12,
     {0x7F, 0xF0, 0x80, 0x00, 0x00, 0x10, 0xFF, 0xF0},  // 2047, -2048, 1, -1 shifted up 4 bits
     {2047 / 2048.0f, -1.0f, 1 / 2048.0f, -1 / 2048.0f}},
    {"AIFF 20-bit: its 24-bit word", nullptr, 1, 20,
     {0x7F, 0xFF, 0xF0, 0x80, 0x00, 0x00, 0x00, 0x00, 0x10},  // 2^19 - 1, -2^19, 1
     {(524287 / 524288.0f), -1.0f, 0x1p-19f}},
    {"AIFF 1-bit", nullptr, 1, 1, {0x80, 0x00}, {-1.0f, 0.0f}},
    {"AIFF 32-bit rounds to the nearest float", nullptr, 1, 32,
     {0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
     {1.0f, -1.0f, 0x1p-31f}},
    {"6 channels of 16 bits", nullptr, 6, 16,
     {0x40, 0, 0x20, 0, 0x10, 0, 0x08, 0, 0xC0, 0, 0x80, 0,  // frame 0
      0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0xFF, 0xFF},          // frame 1
     {0.5f, 0.25f, 0.125f, 0.0625f, -0.5f, -1.0f, 0x1p-15f, 0x2p-15f, 0x3p-15f, 0x4p-15f, 0x5p-15f,
      -0x1p-15f}},
    {"NONE", "NONE", 2, 16, {0x40, 0, 0x80, 0}, {0.5f, -1.0f}},
    {"twos 8-bit", "twos", 1, 8, {0x40, 0xC0}, {0.5f, -0.5f}},
    {"sowt 8-bit", "sowt", 1, 8, {0x40, 0xC0}, {0.5f, -0.5f}},
    {"sowt 16-bit", "sowt", 2, 16, {0x00, 0x40, 0x01, 0x80, 0xFF, 0x7F, 0xFF, 0xFF},
     {0.5f, -32767 / 32768.0f, 32767 / 32768.0f, -0x1p-15f}},
    {"sowt 24-bit", "sowt", 2, 24,
     {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
     {8388607 / 8388608.0f, -1.0f, 0x1p-23f, -0x1p-23f}},
    {"sowt 32-bit", "sowt", 1, 32, {0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x80}, {0.5f, -1.0f}},
    {"in24", "in24", 1, 24, {0x40, 0x00, 0x01, 0xFF, 0xFF, 0xFF}, {0.5f + 0x1p-23f, -0x1p-23f}},
    {"42ni", "42ni", 1, 24, {0x01, 0x00, 0x40, 0xFF, 0xFF, 0xFF}, {0.5f + 0x1p-23f, -0x1p-23f}},
    {"42n1", "42n1", 1, 24, {0x01, 0x00, 0x40, 0x00, 0x00, 0x80}, {0.5f + 0x1p-23f, -1.0f}},
    {"in32", "in32", 1, 32, {0x40, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, {0.5f, -1.0f}},
    {"23ni", "23ni", 1, 32, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80}, {0.5f, -1.0f}},
    {"fl32: NaN, infinities, -0, a subnormal, beyond full scale", "fl32", 2, 32,
     {0x7F, 0xC0, 0x12, 0x34, 0x7F, 0x80, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x01, 0x40, 0x20, 0x00, 0x00},
     {bitsToFloat(0x7FC01234), kInf, -kInf, -0.0f, bitsToFloat(1), 2.5f}},
    {"FL32", "FL32", 1, 32, {0x3F, 0x00, 0x00, 0x00}, {0.5f}},
    {"fl64: rounded to the nearest float", "fl64", 1, 64,
     {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A,   // 0.1
      0x7F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // +infinity
      0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C,   // 1e300: beyond every float
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,   // the least subnormal double
      0xBF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // -1.0
     {0.1f, kInf, kInf, 0.0f, -1.0f}},
    {"FL64", "FL64", 1, 64, {0x3F, 0xE0, 0, 0, 0, 0, 0, 0}, {0.5f}},
    {"raw: offset binary", "raw ", 1, 8, {0x00, 0x80, 0xFF, 0xC0}, {-1.0f, 0.0f, 127 / 128.0f, 0.5f}},
};

// A 32-bit fixture's sample as stored: its word keeps the bits its float
// rounds away (0x7FFFFFFF reads as 1.0f).
int32_t wordOf(const FormatFixture &f, size_t sample) {
    // FORM AIFF stores no compression type, and its words are big-endian as those of NONE are, so
    // null takes that name and ends in the last return.
    const std::string type = f.compression ? f.compression : "NONE";
    const unsigned char *p = f.sound.data() + sample * 4;
    // The top byte is widened to unsigned before the shift, because as a promoted int a byte of
    // 0x80 shifted by 24 would not fit. The stored bytes 01 00 00 80 give 0x80000001, that is
    // -2147483647, where the fixture's float is -1.0f.
    if (type == "sowt" || type == "23ni") return static_cast<int32_t>(uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0]);
    return static_cast<int32_t>(uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// zanReadFramesInt32 reads a fixture of integer samples as its floats times
// 2^31, 32-bit samples with all of their bits, and zeros beyond the last frame
// (into arrays of two frames more); it refuses float fixtures untouched.
void expectWords(zanFile *open, const FormatFixture &f, uint32_t frames) {
    // The fill of 77 is no expected sample, so it tells an element the reader left alone from one
    // it set to zero.
    std::vector<std::vector<int32_t>> words(f.channels, std::vector<int32_t>(frames + 2, 77));
    std::vector<int32_t *> entries;
    for (auto &c : words) entries.push_back(c.data());
    // The call asks for two frames more than the file holds, so the result must be the frames read
    // and not the count asked for.
    const int32_t result =
        zanReadFramesInt32(open, entries.data(), 0, static_cast<int32_t>(frames + 2), f.channels);
    const std::string type = f.compression ? f.compression : "";
    // rfind with position 0 matches at the start of the string alone, which makes it a prefix
    // test. It catches fl32, fl64 and their upper-case forms; the empty string of FORM AIFF passes
    // on to the integer checks.
    if (type.rfind("fl", 0) == 0 || type.rfind("FL", 0) == 0) {
        EXPECT_EQ(result, zanErrCompression);
        for (const auto &c : words) EXPECT_EQ(c, std::vector<int32_t>(frames + 2, 77));
        return;
    }
    EXPECT_EQ(result, static_cast<int32_t>(frames));
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c) {
            // The fixture's values are interleaved while the reader fills one array per channel:
            // frame 1, channel 2 of the 6-channel fixture is sample 8, 0x3p-15f.
            const size_t sample = i * f.channels + c;
            // Samples of up to 24 bits fit a float exactly, so the product is a whole number in
            // range: 8388607 / 8388608 gives 2147483392, and -1.0 gives the least int32_t. A
            // 32-bit sample may have rounded up to 1.0f, whose product 2^31 does not fit, so its
            // word is taken from the bytes.
            const int32_t want =
                f.bits == 32 ? wordOf(f, sample) : static_cast<int32_t>(f.values[sample] * 0x1p31);
            EXPECT_EQ(words[c][i], want) << "word of frame " << i << ", channel " << c;
        }
    for (int c = 0; c < f.channels; ++c) {
        EXPECT_EQ(words[c][frames], 0) << "beyond the last frame";
        EXPECT_EQ(words[c][frames + 1], 0);
    }
}

// A fixture's sample as zanReadFramesDouble gives it: 32-bit words with all
// of their bits, 64-bit floats as stored, the rest as their floats.
double doubleOf(const FormatFixture &f, size_t sample) {
    const std::string type = f.compression ? f.compression : "NONE";
    // The table holds these samples already rounded to float, which is too coarse here: 1e300
    // stands there as infinity. The double is therefore rebuilt from the eight stored bytes, the
    // first of which ends up in the top byte.
    if (type == "fl64" || type == "FL64") {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | f.sound[sample * 8 + i];
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // An int32_t converts to double without rounding, and the scaling is exact too: 0x7FFFFFFF
    // gives 1 - 2^-31, where the table has 1.0f. The two float types are also 32 bits wide but
    // hold no integers, so they are kept out of this branch.
    if (f.bits == 32 && type != "fl32" && type != "FL32") return wordOf(f, sample) * 0x1p-31;
    return f.values[sample];
}

// Comparing bits instead of values lets a NaN equal itself and keeps -0.0 apart from 0.0; the ==
// of doubles does neither.
uint64_t doubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// zanReadFramesDouble reads every fixture bit for bit as doubleOf gives it,
// and 0.0 beyond the last frame.
void expectDoubles(zanFile *open, const FormatFixture &f, uint32_t frames) {
    std::vector<std::vector<double>> values(f.channels, std::vector<double>(frames + 2, 77.0));
    std::vector<double *> entries;
    for (auto &c : values) entries.push_back(c.data());
    // Unlike the integer reader, this one is expected to accept the float types, so there is no
    // branch for a refusal.
    EXPECT_EQ(zanReadFramesDouble(open, entries.data(), 0, static_cast<int32_t>(frames + 2), f.channels),
              static_cast<int32_t>(frames));
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c)
            EXPECT_EQ(doubleBits(values[c][i]), doubleBits(doubleOf(f, i * f.channels + c)))
                << "double of frame " << i << ", channel " << c << ": " << values[c][i];
    for (int c = 0; c < f.channels; ++c) {
        // A zero bit pattern means positive zero; -0.0 would fail here because its sign bit is
        // set.
        EXPECT_EQ(doubleBits(values[c][frames]), 0u) << "beyond the last frame";
        EXPECT_EQ(doubleBits(values[c][frames + 1]), 0u);
    }
}

// Each fixture becomes a temporary file that is opened once, and the three readers run in turn on
// that one handle. They all start at frame 0, so a reader must not depend on where the one before
// it stopped.
TEST(Formats, EachKindOfSampleDecodesToItsValue) {
    for (const FormatFixture &f : kFixtures) {
        SCOPED_TRACE(f.name);
        const uint32_t frames = static_cast<uint32_t>(f.values.size() / f.channels);
        TempFile file(f.compression ? aifcFile(f.channels, frames, f.bits, f.compression, f.sound)
                                    : plainAiff(f.channels, frames, f.bits, f.sound));
        OpenFile open(file.path());
        // The two assertions end the whole test, later fixtures included, because the loops below
        // index the arrays by a frame count the file must really have.
        ASSERT_EQ(open.result(), 0);
        ASSERT_EQ(zanFileFrames(open.get()), frames);
        Window w = readFrames(open.get(), 0, static_cast<int32_t>(frames), f.channels);
        EXPECT_EQ(w.result, static_cast<int32_t>(frames));
        for (uint32_t i = 0; i < frames; ++i)
            for (int c = 0; c < f.channels; ++c) {
                const float want = f.values[i * f.channels + c];
                // Bit for bit: NaN payloads and the sign of zero count.
                EXPECT_EQ(floatBits(w.channels[c][i]), floatBits(want))
                    << "frame " << i << ", channel " << c << ": " << w.channels[c][i] << " for " << want;
            }
        expectWords(open.get(), f, frames);
        expectDoubles(open.get(), f, frames);
    }
}

// Runs the same calls on either reader. The file holds one 16-bit frame, 0x4000, and half is what
// that sample becomes in the reader's own type.
template <typename Value>
void expectArgumentsAsTheFloatReader(int32_t (*reader)(zanFile *, Value **, uint32_t, int32_t, int32_t),
                                     Value half) {
    TempFile file(plainAiff(1, 1, 16, {0x40, 0x00}));
    OpenFile open(file.path());
    Value value = 77;
    // The null second entry lies beyond the file's one channel. The call for 2 channels below must
    // fill the first entry and must not write through the second.
    Value *entries[] = {&value, nullptr};
    EXPECT_EQ(reader(open.get(), entries, 0, 0, 1), 0);
    // A missing handle is an error, whereas a missing list of arrays, a count of 0 or 0 channels
    // is answered with 0 frames.
    EXPECT_EQ(reader(nullptr, entries, 0, 1, 1), zanErrCannotRead);
    EXPECT_EQ(reader(open.get(), nullptr, 0, 1, 1), 0);
    EXPECT_EQ(reader(open.get(), entries, 0, 1, 0), 0);
    // None of the four calls above may have written, so the marker is still there.
    EXPECT_EQ(value, 77);
    EXPECT_EQ(reader(open.get(), entries, 0, 1, 2), 1);
    EXPECT_EQ(value, half);
    // Frame 1 is just past the end, so no frame is read, yet the array asked for is cleared. A
    // result of 0 thus does not mean that the array was left alone.
    EXPECT_EQ(reader(open.get(), entries, 1, 1, 1), 0);
    EXPECT_EQ(value, 0);
}

TEST(Formats, IntegerAndDoubleReaderArgumentsAsTheFloatReaders) {
    {
        SCOPED_TRACE("zanReadFramesInt32");
        // The 16-bit 0x4000 moved to the top of a 32-bit word is 0x40000000, which is half of
        // 2^31.
        expectArgumentsAsTheFloatReader<int32_t>(zanReadFramesInt32, 0x40000000);
    }
    SCOPED_TRACE("zanReadFramesDouble");
    expectArgumentsAsTheFloatReader<double>(zanReadFramesDouble, 0.5);
}

// G.711 as its tables define it, in 16-bit linear values. A mu-law code is
// sent inverted: sign (1 negative), 3-bit segment s, 4-bit step q; its 14-bit
// value is (2q + 33) 2^s - 33, scaled by 4. An A-law code is sent with its
// even bits inverted: sign (1 positive), segment, step; its 13-bit value is
// 2q + 1 in segment 0 and (2q + 33) 2^(s-1) above, scaled by 8.
int muLawValue(unsigned code) {
    // The complement works on the full unsigned width, so the mask brings it back to one byte.
    // Code 0x00 becomes 0xFF: segment 7, step 15, (30 + 33) * 128 - 33 = 8031, times 4 is 32124,
    // and the set sign bit makes it -32124.
    const unsigned u = ~code & 0xFF;
    const int s = (u >> 4) & 7, q = u & 15;
    const int magnitude = 4 * ((2 * q + 33) * (1 << s) - 33);
    return u & 0x80 ? -magnitude : magnitude;
}

// Code 0xAA becomes 0xFF: segment 7, step 15, 63 * 64 = 4032, times 8 is 32256, positive. No code
// yields zero, since the least magnitude is 8.
int aLawValue(unsigned code) {
    const unsigned a = code ^ 0x55;
    const int s = (a >> 4) & 7, q = a & 15;
    // Segment 0 needs its own case, because the general form would shift by -1. The two meet
    // evenly: segment 0 ends at 31 and segment 1 begins at 33, in the same steps of 2.
    const int magnitude = 8 * (s == 0 ? 2 * q + 1 : (2 * q + 33) * (1 << (s - 1)));
    return a & 0x80 ? magnitude : -magnitude;
}

// The two formulas are first pinned to fixed values, because afterwards they supply the expected
// result for every code; an error in them would otherwise look like an error of the readers.
TEST(Formats, EveryG711CodeDecodesThroughTheStandardTables) {
    // The corners as the tables print them.
    EXPECT_EQ(muLawValue(0x00), -32124);
    EXPECT_EQ(muLawValue(0x80), 32124);
    EXPECT_EQ(muLawValue(0xFF), 0);
    EXPECT_EQ(muLawValue(0x7E), -8);
    EXPECT_EQ(aLawValue(0xD5), 8);
    EXPECT_EQ(aLawValue(0x55), -8);
    EXPECT_EQ(aLawValue(0xAA), 32256);
    EXPECT_EQ(aLawValue(0x2A), -32256);

    Bytes codes;
    // Frame n holds code n, so the loop below can use one number as both index and code.
    for (unsigned code = 0; code < 256; ++code) codes.push_back(static_cast<unsigned char>(code));
    const std::pair<const char *, int (*)(unsigned)> laws[] = {
        {"ulaw", muLawValue}, {"ULAW", muLawValue}, {"alaw", aLawValue}, {"ALAW", aLawValue}};
    for (const auto &[type, value] : laws) {
        SCOPED_TRACE(type);
        // COMM says 16 bits although a code takes one byte. A reader that went by the sample size
        // would find 128 frames in these 256 bytes, and the assertions on 256 would fail.
        TempFile file(aifcFile(1, 256, 16, type, codes));
        OpenFile open(file.path());
        ASSERT_EQ(open.result(), 0);
        Window w = readFrames(open.get(), 0, 256, 1);
        ASSERT_EQ(w.result, 256);
        std::vector<int32_t> words(256);
        int32_t *entries[] = {words.data()};
        ASSERT_EQ(zanReadFramesInt32(open.get(), entries, 0, 256, 1), 256);
        std::vector<double> doubles(256);
        double *doubleEntries[] = {doubles.data()};
        ASSERT_EQ(zanReadFramesDouble(open.get(), doubleEntries, 0, 256, 1), 256);
        for (unsigned code = 0; code < 256; ++code) {
            EXPECT_EQ(w.channels[0][code], value(code) / 32768.0f) << "code " << code;
            // The 16-bit value moves to the top of the word. The largest magnitude, 32256 * 65536
            // = 2113929216, still fits an int32_t.
            EXPECT_EQ(words[code], value(code) * 65536) << "code " << code;
            EXPECT_EQ(doubles[code], value(code) / 32768.0) << "code " << code;
        }
    }
}

// 24-bit samples are decoded in groups where the processor allows: every
// position of a group and of the rest after the last group, for both byte
// orders, mono and stereo.
TEST(Formats, TwentyFourBitSamplesDecodeAlikeInEveryPosition) {
    for (const char *type : {"NONE", "in24", "sowt", "42ni"}) {
        const bool littleEndian = type[0] == 's' || type[0] == '4';
        for (int16_t channels : {1, 2, 3}) {
            SCOPED_TRACE(std::string(type) + ", " + std::to_string(channels) + " channels");
            // An odd count leaves frames over after groups of 2, 4, 8 or 16, so the code for the
            // rest runs as well.
            const uint32_t frames = 53;
            Bytes sound;
            std::vector<int32_t> codes;
            for (uint32_t i = 0; i < frames * channels; ++i) {
                // The product wraps modulo 2^32, and its top 24 bits less 2^23 cover the signed
                // 24-bit range: i = 0 gives -8388608, i = 1 gives 10368889 - 8388608 = 1980281.
                // The samples are spread widely but are the same in every run.
                const int32_t code = static_cast<int32_t>((i * 2654435761u) >> 8) - (1 << 23);
                codes.push_back(code);
                Bytes word;
                appendCode(word, code, 24);
                // Exchanging the outer two of three bytes reverses the word; the middle byte keeps
                // its place.
                if (littleEndian) std::swap(word[0], word[2]);
                sound.insert(sound.end(), word.begin(), word.end());
            }
            TempFile file(aifcFile(channels, frames, 24, type, sound));
            OpenFile open(file.path());
            ASSERT_EQ(open.result(), 0);
            // Starting at frame 1 or 5 moves the first sample to another byte offset, 3 or 15 in
            // mono, so the groups fall on other samples than from frame 0.
            for (uint32_t start : {0u, 1u, 5u}) {
                Window w = readFrames(open.get(), start, static_cast<int32_t>(frames - start), channels);
                ASSERT_EQ(w.result, static_cast<int32_t>(frames - start));
                for (uint32_t i = start; i < frames; ++i)
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(w.channels[c][i - start], codeToFloat(codes[i * channels + c], 24))
                            << "frame " << i << ", channel " << c << ", window from " << start;
            }
        }
    }
}

TEST(Formats, TheDecodedCompressionTypesAreKnownAndNoOthers) {
    for (const char *type : {"NONE", "twos", "sowt", "in24", "42ni", "42n1", "in32", "23ni", "fl32", "FL32",
                             "fl64", "FL64", "raw ", "ulaw", "ULAW", "alaw", "ALAW"}) {
        uint32_t number = 0;
        // The first character ends in the top byte, so "NONE" becomes 0x4E4F4E45, the order the
        // constants below are written in.
        for (int i = 0; i < 4; ++i) number = number << 8 | static_cast<unsigned char>(type[i]);
        EXPECT_TRUE(zan::isDecodedCompression(number)) << type;
    }
    // Lower-case "none" must be refused although "NONE" is known: case counts, and fl32 and FL32
    // are accepted as two separate types.
    for (uint32_t number : {0x696D6134u /* ima4 */, 0x4D414333u /* MAC3 */, 0x47534D20u /* GSM  */,
                            0x6E6F6E65u /* none */, 0u})
        EXPECT_FALSE(zan::isDecodedCompression(number)) << std::hex << number;
}

}  // namespace
}  // namespace zantest
