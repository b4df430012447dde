// The nine header queries, their judgement of a file, and the version.
#include "support/aiff_fixture.h"
#include "support/temp_file.h"

#include "zanther.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

using zantest::AiffBuilder;
using zantest::Bytes;
using zantest::Rate80;
using zantest::TempFile;

// ask fills this by position, so the fields must keep the order of the calls there; two swapped
// int32_t fields would still compile.
struct Answers {
    int32_t channels, wordlength, sampleRate;
    long frames;
    int32_t lowKey, highKey, rootKey, gain, detune;
};

Answers ask(const char *path) {
    return {zanGetNumberOfChannels(path), zanGetWordlength(path), zanGetSampleRate(path),
            zanGetNumberOfFrames(path),   zanGetLowKey(path),     zanGetHighKey(path),
            zanGetRootKey(path),          zanGetGain(path),       zanGetDetune(path)};
}

// Failure codes come back in place of the answers, so a bad file must give the same code from all
// nine queries. EXPECT lets one run show each query that disagrees.
void expectEveryAnswer(const Answers &a, int32_t code) {
    EXPECT_EQ(a.channels, code);
    EXPECT_EQ(a.wordlength, code);
    EXPECT_EQ(a.sampleRate, code);
    EXPECT_EQ(a.frames, code);
    EXPECT_EQ(a.lowKey, code);
    EXPECT_EQ(a.highKey, code);
    EXPECT_EQ(a.rootKey, code);
    EXPECT_EQ(a.gain, code);
    EXPECT_EQ(a.detune, code);
}

// FORM, COMM with the given format, an SSND chunk without data, and an INST
// chunk of low key 36, high key 96, root key 60, gain -6 and detune -10.
Bytes aiff(int16_t channels, uint32_t frames, int16_t bits, const Rate80 &rate = zantest::kRate44100,
           const char *formType = "AIFF") {
    AiffBuilder b;
    b.form(0, formType)
        .comm(channels, frames, bits, rate)
        .chunk("SSND", 8).be32(0).be32(0)        // offset, blockSize
        .chunk("INST", 20)
        .bytes({60, 0xF6, 36, 96, 1, 127})       // baseNote detune lowNote highNote lowVel highVel
        .be16(static_cast<uint16_t>(-6))         // gain
        .pad(12);                                // sustain and release loops
    // The size field at byte 4 leaves out the FORM ID and itself: 12 + 26 + 16 + 28 = 82 bytes in
    // the file give 74.
    return b.patchBe32(4, static_cast<uint32_t>(b.size() - 8)).data();
}

TEST(Queries, AnswerFromAGoodFile) {
    // The file declares 1000 frames but holds no sample bytes, so the expected count can only come
    // from COMM. The detune byte comes back signed: 0xF6 is 246 - 256 = -10.
    TempFile file(aiff(1, 1000, 16));
    const Answers a = ask(file.path());
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.wordlength, 16);
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.frames, 1000);
    EXPECT_EQ(a.lowKey, 36);
    EXPECT_EQ(a.highKey, 96);
    EXPECT_EQ(a.rootKey, 60);
    EXPECT_EQ(a.gain, -6);
    EXPECT_EQ(a.detune, -10);
}

struct CodeCase {
    const char *name;
    std::optional<Bytes> file;  // none: a path that does not exist
    int32_t code;
};

// The table fixes the rank of the checks: an unreadable path, then the form type, the word length,
// the channels and last the frame count. A file of 33 bits and three channels therefore answers
// zanErrWordlength.
TEST(Queries, ReportTheFirstFailingCheck) {
    AiffBuilder noComm;
    noComm.form(12).chunk("SSND", 8).be32(0).be32(0);
    // The first part alone would answer zanErrWordlength. The FORM appended to it has to win, so
    // the form type is judged beyond the first chunk and before the word length.
    AiffBuilder laterForeignForm;
    laterForeignForm.bytes(aiff(3, 10, 33)).form(4, "AIFC");
    const CodeCase cases[] = {
        {"missing file", std::nullopt, zanErrCannotRead},
        {"AIFF-C", aiff(1, 10, 16, zantest::kRate44100, "AIFC"), zanErrNotAiff},
        {"AIFF-C of 33 bits and three channels", aiff(3, 10, 33, zantest::kRate44100, "AIFC"), zanErrNotAiff},
        {"a later FORM of another type", laterForeignForm.data(), zanErrNotAiff},
        {"33 bits and three channels", aiff(3, 10, 33), zanErrWordlength},
        {"33 bits, no frames", aiff(1, 0, 33), zanErrWordlength},
        {"three channels", aiff(3, 10, 16), zanErrChannels},
        {"three channels, no frames", aiff(3, 0, 16), zanErrChannels},
        {"no frames", aiff(2, 0, 16), zanErrNoFrames},
        {"no COMM", noComm.data(), zanErrNoFrames},
        {"empty file", Bytes{}, zanErrNoFrames},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        // An empty Bytes still counts as a value, so that case writes a file of zero bytes, while
        // nullopt takes the file away. The two expect different codes.
        if (c.file) file.write(*c.file); else file.remove();
        expectEveryAnswer(ask(file.path()), c.code);
    }
}

TEST(Queries, NullPathCannotBeRead) { expectEveryAnswer(ask(nullptr), zanErrCannotRead); }

TEST(Queries, FilesOfNoFramesAnswerNoFrames) {
    TempFile initFile;
    ASSERT_EQ(zanInitFile(initFile.path(), 44100.0f, 16, 1), 0);
    expectEveryAnswer(ask(initFile.path()), zanErrNoFrames);

    TempFile appFile;
    const unsigned char data[] = {1, 2, 3};
    ASSERT_EQ(zanWriteAppData(appFile.path(), data, 3), 3);
    expectEveryAnswer(ask(appFile.path()), zanErrNoFrames);
}

// Values that pass the judgement although no ordinary file holds them.
TEST(Queries, ReportOddValuesAsTheyStand) {
    {
        SCOPED_TRACE("12 bits");
        TempFile file(aiff(1, 10, 12));
        EXPECT_EQ(zanGetWordlength(file.path()), 12);
    }
    {
        // Zero is an answer here, not a failure: the word length query on the same file still
        // gives 16, so the channel count has tripped no check.
        SCOPED_TRACE("0 channels");
        TempFile file(aiff(0, 10, 16));
        EXPECT_EQ(zanGetNumberOfChannels(file.path()), 0);
        EXPECT_EQ(zanGetWordlength(file.path()), 16);
    }
    {
        // The 16-bit field is read as signed: 65535 - 65536 = -1, which passes the upper limit
        // that turns three channels away.
        SCOPED_TRACE("numChannels FFFF");
        TempFile file(aiff(-1, 10, 16));
        EXPECT_EQ(zanGetNumberOfChannels(file.path()), -1);
    }
    {
        SCOPED_TRACE("sampleSize FFF0");
        TempFile file(aiff(2, 10, -16));
        EXPECT_EQ(zanGetWordlength(file.path()), -16);
    }
}

TEST(Queries, InstrumentValuesAreSignedAndZeroWithoutInst) {
    // An absent INST chunk gives plain zeros, not an error code, so a caller cannot tell it from
    // an INST chunk that holds zeros.
    AiffBuilder noInst;
    noInst.form(0).comm(1, 10, 16, zantest::kRate44100);
    TempFile plain(noInst.data());
    const Answers a = ask(plain.path());
    EXPECT_EQ(a.lowKey, 0);
    EXPECT_EQ(a.highKey, 0);
    EXPECT_EQ(a.rootKey, 0);
    EXPECT_EQ(a.gain, 0);
    EXPECT_EQ(a.detune, 0);

    AiffBuilder extremes;
    extremes.form(0).comm(1, 10, 16, zantest::kRate44100)
        .chunk("INST", 20)
        .bytes({0xFF, 0x80, 0x80, 0xC8, 0, 0})  // baseNote detune lowNote highNote lowVel highVel
        .be16(0x8000)                           // gain
        .pad(12);
    TempFile file(extremes.data());
    const Answers b = ask(file.path());
    // Read as signed bytes, 0xFF is -1, 0x80 is -128 and 0xC8 is 200 - 256 = -56. An unsigned
    // reading would turn highKey into 200.
    EXPECT_EQ(b.rootKey, -1);
    EXPECT_EQ(b.detune, -128);
    EXPECT_EQ(b.lowKey, -128);
    EXPECT_EQ(b.highKey, -56);
    EXPECT_EQ(b.gain, -32768);
}

struct RateCase {
    const char *name;
    // Ten bytes, big-endian: the sign and a 15-bit exponent biased by 16383, then a 64-bit
    // mantissa whose top bit is the whole part.
    Rate80 bytes;
    int32_t rate;
};

// Halves round towards plus infinity. For 22050.5 the exponent 0x400D gives 16397 - 16383 = 14 and
// the mantissa 0xAC45 is 44101 / 2^15, so the value is 44101 / 2 and the answer 22051; its
// negative gives -22050. Values beyond int32_t stop at the nearer limit, and a NaN gives 0.
TEST(Queries, SampleRateIsRoundedAndKeptInRange) {
    const RateCase cases[] = {
        {"44100", zantest::kRate44100, 44100},
        {"22050.5 rounds up", {0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}, 22051},
        {"-22050.5 rounds up", {0xC0, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}, -22050},
        {"0.75", {0x3F, 0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"zero", {}, 0},
        // The all-ones exponent with a zero mantissa is 0 times infinity.
        {"not a number", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"2^31 - 1", {0x40, 0x1D, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}, INT32_MAX},
        {"2^31", {0x40, 0x1E, 0x80, 0, 0, 0, 0, 0, 0, 0}, INT32_MAX},
        {"3e9", {0x40, 0x1E, 0xB2, 0xD0, 0x5E, 0x00, 0, 0, 0, 0}, INT32_MAX},
        {"1e300", {0x43, 0xE3, 0xBF, 0x21, 0xE4, 0x40, 0x03, 0xAC, 0xE0, 0x00}, INT32_MAX},
        {"infinity", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, INT32_MAX},
        {"-2^31", {0xC0, 0x1E, 0x80, 0, 0, 0, 0, 0, 0, 0}, INT32_MIN},
        {"-3e9", {0xC0, 0x1E, 0xB2, 0xD0, 0x5E, 0x00, 0, 0, 0, 0}, INT32_MIN},
        {"-infinity", {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, INT32_MIN},
    };
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(aiff(1, 10, 16, c.bytes));
        EXPECT_EQ(zanGetSampleRate(file.path()), c.rate);
    }
}

TEST(Queries, FrameCountIsAsWideAsLong) {
    TempFile file(aiff(1, 3000000000u, 16));
    if (sizeof(long) == 8) {
        EXPECT_EQ(zanGetNumberOfFrames(file.path()), 3000000000L);
    } else {
        EXPECT_EQ(zanGetNumberOfFrames(file.path()), -1294967296L);
    }
    TempFile largest(aiff(1, UINT32_MAX, 16));
    // The cast makes the expectation follow the width of long: 4294967295 with 64 bits, -1 with
    // 32.
    EXPECT_EQ(zanGetNumberOfFrames(largest.path()), static_cast<long>(UINT32_MAX));
}

TEST(Version, IsTheSameConstantText) {
    const char *first = zanGetVersion();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "2.1.0 [1206111600]");
    EXPECT_STREQ(first, ZANTHER_VERSION_TEXT);
    // This compares addresses, not text: both calls must return the same pointer.
    EXPECT_EQ(zanGetVersion(), first);
}

}  // namespace
