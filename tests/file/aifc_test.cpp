// AIFF-C recordings: zanCreateAifc's codes and header, the samples of each
// type as stored, and zanOpenForAppend going on with such a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "file/file_files.h"
#include "samples/sample_files.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

// Compares AIFF-C recordings byte for byte with files built separately by AiffBuilder, and checks
// which files and arguments are refused. The recording test takes samples from edgeSignal, appends
// a copy of them in blocks, and after each block rebuilds the whole expected file with
// expectedFile, which gets its sample words from appendWord. Midway it closes the handle and goes
// on through zanOpenForAppend, so both ways of getting a handle must leave the same bytes. The
// refusal tests also check that a refused call leaves no new bytes and changes no existing file.
constexpr uint32_t fourCharacters(const char (&c)[5]) {
    return uint32_t{static_cast<unsigned char>(c[0])} << 24 | uint32_t{static_cast<unsigned char>(c[1])} << 16 |
           uint32_t{static_cast<unsigned char>(c[2])} << 8 | uint32_t{static_cast<unsigned char>(c[3])};
}

// name is the compression name that goes into the expected COMM chunk. Whole files are compared,
// so it has to match the library's text to the letter.
struct Type {
    const char *type;
    int bits;
    const char *name;
};

const Type kTypes[] = {
    {"NONE", 8, "not compressed"},  {"NONE", 16, "not compressed"},        {"NONE", 24, "not compressed"},
    {"NONE", 32, "not compressed"}, {"sowt", 16, ""},                      {"fl32", 32, "32-bit floating point"},
    {"fl64", 64, "64-bit floating point"},
};

// Run-time counterpart of fourCharacters for the table's strings: "sowt" gives 0x736F7774.
uint32_t typeOf(const Type &t) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(t.type[i]);
    return v;
}

bool isFloat(const Type &t) { return t.type[0] == 'f'; }

// Values a float file keeps and a PCM file clamps.
std::vector<float> edgeSignal(int channel, int frames) {
    // The comparisons work on bits, so -0.0 has to keep its sign and NaN its pattern in a float
    // file.
    std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1.5f, -3e38f,
                            1e-40f, -0x1p-149f, -0.0f, 0.9999f, -1.0f};
    for (int i = 0; static_cast<int>(v.size()) < frames; ++i)
        v.push_back(static_cast<float>(1.2 * std::sin(0.01 * (channel + 1) * i)));
    // Matters only below ten frames, where the loop adds nothing: 3 frames keep NaN and the two
    // infinities.
    v.resize(static_cast<size_t>(frames));
    return v;
}

// The stored word of sample s in the type's file.
void appendWord(const Type &t, float s, Bytes *out) {
    if (std::strcmp(t.type, "fl32") == 0) {
        const uint32_t u = floatBits(s);
        for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(u >> shift));
    } else if (std::strcmp(t.type, "fl64") == 0) {
        // Widening a finite float to double is exact, so fl64 stores the same value in a longer
        // word.
        const double d = s;
        uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        for (int shift = 56; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(u >> shift));
    } else {
        // Unsigned, so that the shifts below work on the plain bit pattern of a negative code; the
        // bytes above the word length are never taken.
        const uint32_t code = static_cast<uint32_t>(writtenCode(s, t.bits));
        Bytes word;
        for (int shift = t.bits - 8; shift >= 0; shift -= 8) word.push_back(static_cast<unsigned char>(code >> shift));
        // sowt is the little-endian form: a code 0x1234 is stored as 34 12.
        if (std::strcmp(t.type, "sowt") == 0) std::reverse(word.begin(), word.end());
        out->insert(out->end(), word.begin(), word.end());
    }
}

// The whole file the type's recording of these frames should be.
Bytes expectedFile(const Type &t, int channels, const std::vector<std::vector<float>> &signal, double rate) {
    // Gathered before the header is built, because SSND's size is written ahead of the samples.
    Bytes sound;
    const size_t frames = signal.empty() ? 0 : signal[0].size();
    // Frames outside, channels inside: the file interleaves one word per channel within each
    // frame.
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) appendWord(t, signal[static_cast<size_t>(c)][i], &sound);
    AiffBuilder b;
    b.form(0, "AIFC")                        // FORM, ckSize (below), AIFC
        .chunk("FVER", 4).be32(0xA2805140)  // FVER: AIFC version 1
        .commAifc(static_cast<int16_t>(channels), static_cast<uint32_t>(frames), static_cast<int16_t>(t.bits),
                  rate80(rate), t.type, t.name)
        .chunk("SSND", static_cast<uint32_t>(8 + sound.size()))  // SSND, ckSize
        .be32(0)                                                 // offset
        .be32(0)                                                 // blockSize
        .bytes(sound);
    // The FORM size sits at byte 4 and leaves out its own 8 bytes of ID and size. It is patched
    // last because the length of COMM varies with the compression name.
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    return b.data();
}

// The order is path, type, word length, channels. Several cases are wrong in more than one way,
// and the code must be that of the earliest check: "ulaw" with 12 bits and 0 channels gives
// zanErrCompression.
TEST(CreateAifc, RefusesWithTheCodesInOrder) {
    TempFile file;
    const struct {
        const char *name;
        bool nullPath;
        uint32_t type;
        int32_t bits;
        int32_t channels;
        int32_t code;
    } cases[] = {
        {"null path first", true, 0, 0, 0, zanErrCannotWrite},
        {"unknown type before a bad word length", false, fourCharacters("ulaw"), 12, 0, zanErrCompression},
        {"upper-case FL32", false, fourCharacters("FL32"), 32, 1, zanErrCompression},
        {"12-bit NONE", false, fourCharacters("NONE"), 12, 1, zanErrWordlength},
        {"24-bit sowt", false, fourCharacters("sowt"), 24, 1, zanErrWordlength},
        {"64-bit fl32", false, fourCharacters("fl32"), 64, 1, zanErrWordlength},
        {"32-bit fl64", false, fourCharacters("fl64"), 32, 1, zanErrWordlength},
        {"bad word length before no channels", false, fourCharacters("fl64"), 16, 0, zanErrWordlength},
        {"no channels", false, fourCharacters("fl32"), 32, 0, zanErrChannels},
        {"32768 channels", false, fourCharacters("sowt"), 16, 32768, zanErrChannels},
    };
    // With nothing at the path beforehand, bytes found there after a refused call could only come
    // from that call.
    file.remove();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = 1;
        EXPECT_EQ(zanCreateAifc(c.nullPath ? nullptr : file.path(), 44100.0, c.type, c.bits, c.channels, &result),
                  nullptr);
        EXPECT_EQ(result, c.code);
        EXPECT_TRUE(readFileBytes(file.path()).empty()) << "no file made";
    }
}

class AifcRecording : public ::testing::TestWithParam<Type> {};

// Three blocks into a fresh file, then two more after zanOpenForAppend: the
// file is the one described, after every block; floats are stored as given
// and the arrays left alone; PCM is clamped (stored back) as zanWriteData
// clamps.
TEST_P(AifcRecording, FileIsTheOneDescribedAfterEveryBlock) {
    const Type &t = GetParam();
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        TempFile file;
        std::vector<std::vector<float>> signal;
        for (int c = 0; c < channels; ++c) signal.push_back(edgeSignal(c, 700));
        // The library works on given and may clamp it in place; signal stays as the reference for
        // the expected file and for the check of the arrays.
        std::vector<std::vector<float>> given = signal;
        // 700 frames in all, the length of the signal. The first block holds NaN alone, the second
        // the other nine edge values and the first sine sample. The handle is reopened after 311
        // frames.
        const int32_t blocks[] = {1, 10, 300, 89, 300};
        int32_t at = 0;
        zanFile *handle = zanCreateAifc(file.path(), 48000.0, typeOf(t), t.bits, channels, nullptr);
        ASSERT_NE(handle, nullptr);
        for (size_t k = 0; k < std::size(blocks); ++k) {
            if (k == 3) {
                ASSERT_EQ(zanClose(handle), 0);
                // Starts at 1 so that the check for 0 passes only if the call stores its result.
                int32_t result = 1;
                handle = zanOpenForAppend(file.path(), &result);
                ASSERT_NE(handle, nullptr);
                ASSERT_EQ(result, 0);
            }
            std::vector<float *> buffers;
            for (auto &s : given) buffers.push_back(s.data() + at);
            // Bytes are returned: 300 frames of 2 channels at 24 bits give 300 * 2 * 24 / 8 =
            // 1800.
            ASSERT_EQ(zanAppendFrames(handle, buffers.data(), blocks[k], channels),
                      blocks[k] * channels * t.bits / 8);
            at += blocks[k];
            // Only the frames appended so far. The handle is still open when the file is compared,
            // so both samples and header counts must have reached the file by the time each append
            // returns.
            std::vector<std::vector<float>> sofar;
            for (auto &s : signal) sofar.emplace_back(s.begin(), s.begin() + at);
            ASSERT_EQ(file.read(), expectedFile(t, channels, sofar, 48000.0)) << "after block " << k;
        }
        EXPECT_EQ(zanFileCompression(handle), typeOf(t));
        EXPECT_EQ(zanFileFormType(handle), 0x41494643u);  // "AIFC"
        EXPECT_EQ(zanFileFrames(handle), static_cast<uint32_t>(at));
        zanFormat format{};
        ASSERT_EQ(zanFileFormat(handle, &format), 0);
        EXPECT_EQ(format.formType, 0x41494643u);  // "AIFC"
        for (size_t c = 0; c < signal.size(); ++c)
            for (size_t i = 0; i < signal[c].size(); ++i) {
                // In a PCM recording the 1.5 in the array has become clampSample(1.5); in a float
                // recording even NaN and -0.0 must have the same bits as before.
                const float stored = isFloat(t) ? signal[c][i] : clampSample(signal[c][i]);
                ASSERT_EQ(floatBits(given[c][i]), floatBits(stored)) << "array " << c << ", sample " << i;
            }
        // What the handle and a fresh open read: floats bit for bit (fl64
        // holds each float's value, so it reads back as that float).
        const Window w = readFrames(handle, 0, at, channels);
        // Closed before the read's result is asserted, so a failure there does not leave the
        // handle open.
        EXPECT_EQ(zanClose(handle), 0);
        ASSERT_EQ(w.result, at);
        OpenFile opened(file.path());
        ASSERT_EQ(opened.result(), 0);
        const Window again = readFrames(opened.get(), 0, at, channels);
        for (size_t c = 0; c < signal.size(); ++c)
            for (int i = 0; i < at; ++i) {
                const float s = signal[c][static_cast<size_t>(i)];
                // PCM reads back rounded and clamped, so it is not held against the signal here;
                // the line after checks only that both reads agree.
                if (isFloat(t)) {
                    ASSERT_EQ(floatBits(w.channels[c][i]), floatBits(s)) << "sample " << i;
                }
                ASSERT_EQ(floatBits(again.channels[c][i]), floatBits(w.channels[c][i])) << "sample " << i;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, AifcRecording, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<Type> &info) {
                             // The word length always follows the type, giving NONE8, sowt16 and
                             // also fl3232 and fl6464.
                             return std::string(info.param.type[0] == 'N' ? "NONE" : info.param.type) +
                                    std::to_string(info.param.bits);
                         });

// AIFF-C files zanCreateAifc does not write: zanOpenForAppend refuses each,
// and zanWriteData refuses every AIFF-C file, as before.
TEST(OpenForAppend, RefusesAifcFilesNotWrittenHere) {
    // A header that has the right type, word length and name, so the absent FVER chunk is what the
    // refusal must rest on.
    AiffBuilder noFver;
    noFver.form(0, "AIFC").commAifc(1, 0, 32, kRate44100, "fl32", "32-bit floating point").chunk("SSND", 8).be32(0).be32(0);
    noFver.patchBe32(4, static_cast<uint32_t>(noFver.size() - 8));
    // In "declared frames missing", COMM counts 3 frames of 2 channels at 2 bytes, 12 bytes in
    // all, while the sound holds 8.
    const struct {
        const char *name;
        Bytes bytes;
        int32_t code;
    } cases[] = {
        {"ulaw", aifcFile(1, 0, 16, "ulaw", {}), zanErrCompression},
        {"FL32", aifcFile(1, 0, 32, "FL32", {}), zanErrCompression},
        {"24-bit sowt", aifcFile(1, 0, 24, "sowt", {}), zanErrWordlength},
        {"NONE without its name", aifcFile(1, 0, 16, "NONE", {}), zanErrCannotWrite},
        {"fl32 without FVER", noFver.data(), zanErrCannotWrite},
        {"declared frames missing", aifcFile(2, 3, 16, "sowt", Bytes(8, 0)), zanErrCannotWrite},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        int32_t result = 1;
        EXPECT_EQ(zanOpenForAppend(file.path(), &result), nullptr);
        EXPECT_EQ(result, c.code);
        // A refused open must leave the file as it was, byte for byte.
        EXPECT_EQ(file.read(), c.bytes);
    }
    // The sowt fixture is the header zanCreateAifc writes.
    TempFile written(aifcFile(1, 0, 16, "sowt", {}));
    // Shows that the sowt refusals above come from the word length and the missing frames, not
    // from the rest of the fixture's header.
    zanFile *handle = zanOpenForAppend(written.path(), nullptr);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(zanClose(handle), 0);
    float sample = 0.5f, *buffers[] = {&sample};
    // The same file that zanOpenForAppend has just accepted is still refused here, with valid
    // buffers and a matching channel count.
    EXPECT_EQ(zanWriteData(written.path(), buffers, 1, 1), zanErrNotAiff);
}

}  // namespace
}  // namespace zantest
