// Every file the tool writes passes zanther check --strict: no error, no
// warning, a note at most (an odd number of sound bytes ends the file
// without a pad byte).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"

namespace zantest {
namespace {

// A tone of 101 frames (an odd count) at 1000 Hz.
std::vector<std::string> tone(const std::string &path, int bits, int channels) {
    // 1000 Hz for 0.101 s makes 101 frames. In mono that is 101 sound bytes at 8 bits and 303 at
    // 24 bits, both odd; stereo or 16-bit tones come out even.
    return {"tone", path, "--rate", "1000", "--bits", std::to_string(bits), "--channels", std::to_string(channels),
            "--seconds", "0.101"};
}

// 7 frames of 3 channels of 16 bits, little-endian (AIFF-C sowt), with FVER.
Bytes threeChannelsSowt() {
    // The FORM size adds up by hand: 4 for the form type, 12 for FVER (8 of header, 4 of data), 32
    // for COMM (8 + 24), 16 for the SSND header with offset and blockSize, and 42 of sound (7
    // frames x 3 channels x 2 bytes).
    return AiffBuilder()
        .form(4 + 12 + 32 + 16 + 42, "AIFC")
        .chunk("FVER", 4).be32(0xA2805140)                     // AIFF-C version 1
        .commAifc(3, 7, 16, kRate44100, "sowt")                // ckSize 24
        .chunk("SSND", 8 + 42).be32(0).be32(0).pad(42, 0x21)   // offset, blockSize, sound
        .data();
}

// One way of making a file with the tool. The name only labels failures, so several entries may
// share one.
struct WrittenFile {
    const char *name;
    // Writes the file at out; in is a scratch path for an input.
    std::function<void(const std::string &in, const std::string &out)> write;
};

// ASSERT_EQ returns from this helper alone, not from the lambda that called it, so later steps of
// an entry still run after a failed one. It also needs the void return type.
void run(const std::vector<std::string> &args) {
    const Outcome outcome = runTool(args);
    ASSERT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
}

// Only builds the list: no command runs until the test calls write. The lambdas capture by value
// because the loop variables are gone by then.
std::vector<WrittenFile> writtenFiles() {
    std::vector<WrittenFile> files;
    for (int bits : {8, 16, 24, 32}) {
        for (int channels : {1, 2}) {
            files.push_back({"tone", [=](const std::string &, const std::string &out) { run(tone(out, bits, channels)); }});
            files.push_back({"convert", [=](const std::string &in, const std::string &out) {
                                 run(tone(in, 16, channels));
                                 run({"convert", in, out, "--bits", std::to_string(bits), "--force"});
                             }});
        }
    }
    // encoding is captured as a pointer, which stays valid because it points to a string literal.
    for (const char *encoding : {"sowt", "fl32", "fl64"}) {
        for (int channels : {1, 2}) {
            files.push_back({"convert --encoding", [=](const std::string &in, const std::string &out) {
                                 run(tone(in, 16, channels));
                                 // Edits the input before convert reads it, so the conversion has
                                 // a loop and markers to deal with as well as sound.
                                 run({"instrument", in, "--sustain", "10-50", "--marker", "5:five"});
                                 run({"convert", in, out, "--encoding", encoding, "--force"});
                             }});
        }
    }
    files.push_back({"tone --encoding fl32", [](const std::string &, const std::string &out) {
                         std::vector<std::string> args = tone(out, 32, 2);
                         args.insert(args.end(), {"--encoding", "fl32"});
                         run(args);
                     }});
    files.push_back({"convert of AIFF-C, 3 channels", [](const std::string &in, const std::string &out) {
                         // Built by hand because tone takes only 1 or 2 channels.
                         writeFileBytes(in.c_str(), threeChannelsSowt());
                         run({"convert", in, out, "--bits", "24", "--force"});
                     }});
    files.push_back({"convert with loops and markers", [](const std::string &in, const std::string &out) {
                         run(tone(in, 16, 1));
                         // Both loops and the marker lie within the 101 frames of the tone.
                         run({"instrument", in, "--sustain", "10-50", "--release", "60-90:alternating",
                              "--marker", "5:five"});
                         run({"convert", in, out, "--bits", "8", "--force"});
                     }});
    // At 8 and 24 bits the mono tone ends on an odd sound byte, the harder layout for chunks that
    // share the file with it.
    for (int bits : {8, 24}) {
        files.push_back({"instrument", [=](const std::string &, const std::string &out) {
                             run(tone(out, bits, 1));
                             run({"instrument", out, "--root", "70", "--sustain", "10-50", "--marker", "99:end"});
                         }});
        files.push_back({"instrument --clear", [=](const std::string &, const std::string &out) {
                             run(tone(out, bits, 1));
                             // Gives --clear a marker to remove.
                             run({"instrument", out, "--marker", "3:x"});
                             run({"instrument", out, "--clear"});
                         }});
    }
    files.push_back({"appdata put", [](const std::string &, const std::string &out) {
                         // Three bytes of input make the data length odd.
                         ASSERT_EQ(runTool({"appdata", "put", out, "--force"}, "odd").status, 0);
                     }});
    return files;
}

TEST(WrittenFiles, CheckWithoutAnErrorOrAWarning) {
    TempDir dir;
    const std::string in = dir.file("in.aif"), out = dir.file("out.aif");
    for (const WrittenFile &file : writtenFiles()) {
        SCOPED_TRACE(file.name);
        // Each entry starts with neither file, so a command that writes nothing cannot pass on
        // what the entry before left behind.
        std::remove(out.c_str());
        std::remove(in.c_str());
        file.write(in, out);
        const Outcome check = runTool({"check", "--strict", out});
        EXPECT_EQ(check.status, 0) << check.out;
        // rfind from position 0 tests how the line begins. An empty report has no lines and passes
        // too.
        for (const std::string &line : lines(check.out)) EXPECT_EQ(line.rfind(out + ": note: ", 0), 0u) << line;
    }
}

}  // namespace
}  // namespace zantest
