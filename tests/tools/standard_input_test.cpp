// FILE "-": every command that only reads a file reads a pipe on standard
// input as it reads the file itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"

namespace {

using zantest::AiffBuilder;
using zantest::Bytes;
using zantest::Outcome;
using zantest::TempFile;
using zantest::runTool;
using zantest::runToolFromPipe;
using zantest::text;

// The search resumes after the inserted text, so a replacement that itself contains from is not
// replaced again. from must not be empty: the empty string is found at every position and the loop
// would not end.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// An AIFF-C file of little-endian 16-bit stereo frames.
Bytes sowtFile() {
    AiffBuilder b;
    // The SSND size is 8 bytes for offset and blockSize plus 3 frames * 2 channels * 2 bytes = 12.
    // Samples are low byte first: 00 40 is 0x4000 = 16384 and 00 C0 is -16384, the first frame's
    // two channels.
    b.form(0, "AIFC")                                                  // FORM, AIFC
        .commAifc(2, 3, 16, zantest::kRate48000, "sowt", "")           // COMM
        .chunk("SSND", 8 + 12).be32(0).be32(0)                         // SSND, offset, blockSize
        .bytes({0x00, 0x40, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x20, 0x00, 0x80});  // 3 frames
    return b.data();
}

struct Command {
    const char *name;
    // The command line is before, FILE, after, so options can follow the file: read - --channel 1
    // --start 5 --frames 9.
    std::vector<std::string> before, after;  // the words around FILE
};

// These run on every file of the test, whether or not it suits them: the window from frame 5, for
// one, starts past the end of the 3-frame sowt file.
const Command kCommands[] = {
    {"info", {"info"}, {}},
    {"info --json", {"info"}, {"--json"}},
    {"read", {"read"}, {}},
    {"read of a window of one channel", {"read"}, {"--channel", "1", "--start", "5", "--frames", "9"}},
    {"check", {"check"}, {}},
    {"check --json", {"check"}, {"--json"}},
    {"appdata get", {"appdata", "get"}, {}},
};

// The run by path supplies the expected status, output and error text, so a command that refuses a
// file must refuse it the same way from a pipe.
TEST(ZantherStandardInput, ReadingCommandsReadAPipeAsTheyReadTheFile) {
    TempFile tone, cut, appData, sowt(sowtFile());
    // A second of stereo 16-bit tone, far more than a pipe holds at once,
    // with markers and a loop.
    ASSERT_EQ(runTool({"tone", tone.path(), "--rate", "44100", "--bits", "16", "--channels", "2", "--seconds", "1"})
                  .status, 0);
    ASSERT_EQ(runTool({"instrument", tone.path(), "--root", "60", "--sustain", "100-2000", "--marker", "7:seven"})
                  .status, 0);
    Bytes shortened = tone.read();
    shortened.resize(shortened.size() - 1001);  // frames missing, a torn frame
    cut.write(shortened);
    ASSERT_EQ(runTool({"appdata", "put", appData.path()}, "data kept in an APPL chunk").status, 0);

    for (const TempFile *file : {&tone, &cut, &appData, &sowt}) {
        const std::string path = file->path();
        const std::string bytes = text(file->read());
        for (const Command &c : kCommands) {
            SCOPED_TRACE(path + ": " + c.name);
            std::vector<std::string> byPath = c.before, byPipe = c.before;
            byPath.push_back(path);
            byPipe.push_back("-");
            byPath.insert(byPath.end(), c.after.begin(), c.after.end());
            byPipe.insert(byPipe.end(), c.after.begin(), c.after.end());
            const Outcome want = runTool(byPath), got = runToolFromPipe(byPipe, bytes);
            EXPECT_EQ(got.status, want.status);
            // The file is named "-" as given where JSON names it, "standard input" in words.
            const std::string out = replaced(replaced(want.out, "\"file\": \"" + path + "\"", "\"file\": \"-\""),
                                             path, "standard input");
            // The JSON member has to be replaced before the bare path. The other way round, the
            // path inside it would already have become "standard input" and the member would no
            // longer match.
            EXPECT_EQ(got.out, out);
            EXPECT_EQ(got.err, replaced(want.err, path, "standard input"));
        }
    }
}

TEST(ZantherStandardInput, WaveformAndConvertWriteWhatTheFileGives) {
    TempFile tone, picture, fromPipe, converted, convertedFromPipe;
    // 8000 Hz for 0.5 s gives 4000 frames, so the marker set at 400 below lies inside the tone. At
    // 24 bits, the conversion to 16 has to change the samples.
    ASSERT_EQ(runTool({"tone", tone.path(), "--rate", "8000", "--bits", "24", "--channels", "1", "--seconds", "0.5"})
                  .status, 0);
    ASSERT_EQ(runTool({"instrument", tone.path(), "--marker", "400:here"}).status, 0);
    // Taken after the marker is written, so that the pipe carries the same bytes the runs by path
    // read.
    const std::string bytes = text(tone.read());

    ASSERT_EQ(runTool({"waveform", tone.path(), "--output", picture.path()}).status, 0);
    const Outcome drawn = runToolFromPipe({"waveform", "-", "--output", fromPipe.path()}, bytes);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    // The title names the file.
    EXPECT_EQ(text(fromPipe.read()), replaced(text(picture.read()), tone.path(), "standard input"));

    const Outcome want = runTool({"convert", tone.path(), converted.path(), "--bits", "16", "--force"});
    const Outcome got = runToolFromPipe({"convert", "-", convertedFromPipe.path(), "--bits", "16", "--force"}, bytes);
    // The run by path must succeed first, or two failures alike could pass for agreement.
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(got.status, 0) << got.err;
    // Only the destinations differ by design, so only that path is replaced.
    EXPECT_EQ(got.out, replaced(want.out, converted.path(), convertedFromPipe.path()));
    EXPECT_EQ(convertedFromPipe.read(), converted.read());
}

TEST(ZantherStandardInput, AnEmptyOrForeignInputIsNamed) {
    // The length 12 keeps the zero bytes of the RIFF size; without it the string would end at the
    // first of them, after 5 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"", "zanther: standard input: empty (no file was piped or redirected in)\n"},
        {std::string("RIFF\x04\0\0\0WAVE", 12), "zanther: standard input: a WAV (RIFF) file, not AIFF\n"},
    };
    for (const auto &[input, message] : cases)
        for (const char *command : {"info", "read"}) {
            SCOPED_TRACE(std::string(command) + " of " + std::to_string(input.size()) + " bytes");
            const Outcome o = runToolFromPipe({command, "-"}, input);
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            // The whole error text is compared, so a further line or a different name for the
            // input fails too.
            EXPECT_EQ(o.err, message);
        }
}

}  // namespace
