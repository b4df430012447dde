// zanther convert --encoding and tone --encoding: AIFF-C files of each type,
// floats kept as read, PCM clamped, the instrument data carried over.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_file.h"
#include "tools/run_tool.h"
#include "zanther.h"

namespace zantest {
namespace {

// Gives the raw bits of a float, because NaN compares unequal to itself and an ordinary == could
// not show that a NaN came through unchanged.
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The first five values (NaN, both infinities, 1.5 and -2.0) lie outside what PCM holds, and give
// the "5 samples clamped" of the cases below. 1e-40 is subnormal, so it shows whether tiny floats
// are flushed to zero; the last two pass through every encoding here without clamping. Adding a
// value changes the frame, byte and clamp counts the test expects.
const std::vector<float> kValues = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1.5f, -2.0f,
                                    1e-40f, 0.25f, -0.5f};

// Reads a whole mono file: a single buffer is passed, so the file must have one channel. A short
// read is reported but does not stop the test, and the frames not read stay 0.
std::vector<float> readAll(zanFile *file) {
    std::vector<float> v(zanFileFrames(file));
    float *entries[] = {v.data()};
    EXPECT_EQ(zanReadFrames(file, entries, 0, static_cast<int32_t>(v.size()), 1), static_cast<int32_t>(v.size()));
    return v;
}

TEST(ZantherConvert, EncodingsWriteAifcOfTheirType) {
    // A mono fl32 input with values a PCM file clamps, and a marker.
    TempFile in;
    // The type is the four characters of the compression as one big-endian number: 0x66 0x6C 0x33
    // 0x32 is "fl32".
    zanFile *recorder = zanCreateAifc(in.path(), 44100.0, 0x666C3332, 32, 1, nullptr);
    ASSERT_NE(recorder, nullptr);
    std::vector<float> given = kValues;
    float *buffers[] = {given.data()};
    // The result counts bytes, not frames: 8 frames of one 4-byte float are 32.
    ASSERT_EQ(zanAppendFrames(recorder, buffers, static_cast<int32_t>(given.size()), 1), 32);
    ASSERT_EQ(zanClose(recorder), 0);
    const zanMarker marker = {1, 3, "three"};
    // The marker is added by path, so the recorder is closed first. The null instrument leaves a
    // file with a marker alone.
    ASSERT_EQ(zanWriteInstrument(in.path(), nullptr, &marker, 1), 0);

    // No case passes --bits, so the word length comes from the encoding, or for pcm from the float
    // input, which becomes 32 bits.
    const struct {
        const char *encoding;
        uint32_t type;
        int32_t bits;
        const char *line;
    } cases[] = {
        {"fl32", 0x666C3332, 32, ": 8 frames, 1 channel, 32 bits fl32; floats kept as they are\n"},
        {"fl64", 0x666C3634, 64, ": 8 frames, 1 channel, 64 bits fl64; floats kept as they are\n"},
        {"sowt", 0x736F7774, 16, ": 8 frames, 1 channel, 16 bits sowt; 5 samples clamped to -1.0 .. 0.9999\n"},
        {"pcm", 0x4E4F4E45, 32, ": 8 frames, 1 channel, 32 bits; 5 samples clamped to -1.0 .. 0.9999\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        TempFile out;
        // TempFile leaves a file at its path, and convert refuses an existing OUT without --force.
        out.remove();
        const Outcome converted = runTool({"convert", in.path(), out.path(), "--encoding", c.encoding});
        ASSERT_EQ(converted.status, 0) << converted.err;
        EXPECT_EQ(converted.out, std::string(out.path()) + c.line);
        EXPECT_EQ(runTool({"check", "--strict", out.path()}).status, 0);
        int32_t result = 1;
        zanFile *file = zanOpen(out.path(), &result);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(zanFileCompression(file), c.type);
        EXPECT_EQ(zanFileWordlength(file), c.bits);
        EXPECT_EQ(zanFileMarkerCount(file), 1);
        const std::vector<float> read = readAll(file);
        zanClose(file);
        ASSERT_EQ(read.size(), kValues.size());
        // Of the encodings in the table, just the two float ones begin with 'f'.
        const bool floats = c.encoding[0] == 'f';
        for (size_t i = 0; i < read.size(); ++i) {
            if (floats) {
                // fl64 must give the same bits too: each float widens to a double exactly and
                // narrows back to itself.
                EXPECT_EQ(bitsOf(read[i]), bitsOf(kValues[i])) << "sample " << i;
            } else {
                // A NaN fails both comparisons, so this also shows that the NaN was replaced by a
                // number.
                EXPECT_TRUE(read[i] >= -1.0f && read[i] <= 0.9999f) << "sample " << i << " clamped";
            }
        }
    }
}

TEST(ZantherConvert, RefusesABitsTheEncodingDoesNotHave) {
    TempFile in, out;
    ASSERT_EQ(runTool({"tone", in.path(), "--rate", "1000", "--bits", "16", "--channels", "1", "--seconds", "0.01"})
                  .status,
              0);
    // Removed so that an empty read below means that convert created nothing.
    out.remove();
    // The first list names its type so that the others can be plain braces. The third pair has no
    // --bits at all: it is refused for its capitals.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--encoding", "fl32", "--bits", "16"}, {"--encoding", "sowt", "--bits", "24"},
          {"--encoding", "FL32"}, {"--encoding", "fl64", "--bits", "32"}}) {
        std::vector<std::string> words = {"convert", in.path(), out.path()};
        words.insert(words.end(), args.begin(), args.end());
        const Outcome outcome = runTool(words);
        EXPECT_EQ(outcome.status, 2) << args[1];
        EXPECT_TRUE(readFileBytes(out.path()).empty()) << "no file written";
    }
}

TEST(ZantherTone, Fl32RecordsAFloatFile) {
    TempFile out;
    out.remove();
    const Outcome made = runTool({"tone", out.path(), "--rate", "8000", "--channels", "2", "--seconds", "0.5",
                                  "--freq", "1000", "--encoding", "fl32"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The same path again, now with a word length fl32 does not have. The reads below still expect
    // the 32-bit float file of the first run, so the refusal must not have touched it.
    EXPECT_EQ(runTool({"tone", out.path(), "--rate", "8000", "--bits", "24", "--channels", "2", "--seconds", "0.5",
                       "--encoding", "fl32"})
                  .status,
              2);
    int32_t result = 1;
    zanFile *file = zanOpen(out.path(), &result);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zanFileCompression(file), 0x666C3332u);
    EXPECT_EQ(zanFileWordlength(file), 32);
    EXPECT_EQ(zanFileChannels(file), 2);
    ASSERT_EQ(zanFileFrames(file), 4000u);
    // Frame 2 of a 1 kHz sine at 8 kHz: 0.5 sin(pi / 2), as a float.
    std::vector<float> left(4), right(4);
    // The channels are checked at different frames: frame 1 is at a phase of pi / 4, where 0.5 sin
    // gives about 0.3536.
    float *entries[] = {left.data(), right.data()};
    EXPECT_EQ(zanReadFrames(file, entries, 0, 4, 2), 4);
    zanClose(file);
    EXPECT_EQ(left[2], 0.5f);
    EXPECT_EQ(right[1], static_cast<float>(0.5 * std::sin(3.14159265358979323846 / 4)));
}

}  // namespace
}  // namespace zantest
