// zanther check and zanther repair, run as a user runs them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"

namespace zantest {
namespace {

const Bytes kSamples(4000, 0x01);  // 1000 frames of 2 x 16 bits

// A file a recorder killed before close leaves: COMM counts no frames, SSND
// and FORM sizes cover the header alone, the sound data follow.
Bytes killedRecording() {
    return AiffBuilder()
        .form(46)                                // FORM, ckSize of the header alone
        .comm(2, 0, 16, kRate44100)              // 2 channels, 0 frames, 16 bits
        .chunk("SSND", 8).be32(0).be32(0)        // offset, blockSize
        .bytes(kSamples)
        .data();
}

// The consistent file that other cases patch. FORM starts at byte 0, COMM at 12 with its size at
// 16, frame count at 22 and rate at 28, SSND at 38 with its size at 42, and the samples at 54. The
// FORM size is 4 + 26 + 16 = 46 plus 4000 sample bytes; the SSND size is 8 + 4000.
Bytes soundFile() {
    return AiffBuilder().form(46 + 4000).comm(2, 1000, 16, kRate44100)
        .chunk("SSND", 4008).be32(0).be32(0).bytes(kSamples).data();
}

// Overwrites four bytes in big-endian order, as AIFF stores its numbers, and returns the changed
// copy; the caller's bytes stay as they were. The offset must leave four bytes before the end. A
// value of 2000 becomes 00 00 07 D0.
Bytes withField(Bytes bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    return bytes;
}

// 1000 frames with an INST chunk (at 38) whose sustain loop (at 54) plays
// forward from marker begin to marker end, and a MARK chunk (at 66) of two
// markers without names: 1 at frame 10, 2 at frame 1001, past the end.
Bytes withLoop(uint16_t begin, uint16_t end) {
    // The INST data start at 46, so the sustain loop's mode is at 54, its begin marker at 56 and
    // its end marker at 58. INST ends at 66, where MARK follows. Each empty name is a zero length
    // byte and a pad byte, which makes 8 bytes a marker and 2 + 16 = 18 in all.
    return AiffBuilder()
        .form(0).comm(2, 1000, 16, kRate44100)
        .chunk("INST", 20).bytes({60, 0, 0, 127, 1, 127}).be16(0)  // notes, velocities, gain
        .be16(1).be16(begin).be16(end)                              // sustain loop: forward
        .be16(0).be16(0).be16(0)                                    // release loop: none
        .chunk("MARK", 18).be16(2)                                  // two markers:
        .be16(1).be32(10).bytes({0, 0})                             //   ID, position, empty name
        .be16(2).be32(1001).bytes({0, 0})
        .chunk("SSND", 4008).be32(0).be32(0).bytes(kSamples)
        .data();
}

// soundFile() with an ID3 chunk of a title tag (26 bytes, at 4062) behind
// SSND; by default as it should be, and as an edit that took the chunk for
// sound leaves it, SSND reaching the file's end and COMM counting 1008
// frames.
Bytes taggedSoundFile(uint32_t framesDeclared = 1000, uint32_t ssndSize = 4008) {
    return AiffBuilder().form(4080).comm(2, framesDeclared, 16, kRate44100)
        .chunk("SSND", ssndSize).be32(0).be32(0).bytes(kSamples)
        .chunk("ID3 ", 26).bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16})
        .id("TIT2").be32(6).bytes({0, 0, 0, 'N', 'i', 'g', 'h', 't'}).data();
}

Bytes tagTakenIntoSound() { return taggedSoundFile(1008, 4042); }

// One file for each name check gives, with the line that names it.
struct CheckLine {
    const char *name;
    Bytes bytes;
    std::string line;  // after "PATH: ", beginning with the grade
};

std::vector<CheckLine> checkLines() {
    Bytes torn = soundFile();
    torn.push_back(0x55);
    const Bytes anno = AiffBuilder().chunk("ANNO", 2).bytes({'h', 'i'}).pad(3).data();
    Bytes trailing = withField(soundFile(), 4, 46 + 4000 + 10);
    trailing.insert(trailing.end(), anno.begin(), anno.end());
    const Bytes ssnd = AiffBuilder().chunk("SSND", 8).be32(0).be32(0).data();
    Bytes secondSsnd = withField(soundFile(), 4, 46 + 4000 + 16);
    secondSsnd.insert(secondSsnd.end(), ssnd.begin(), ssnd.end());
    Bytes rateZero = soundFile();
    std::fill(rateZero.begin() + 28, rateZero.begin() + 38, 0);
    return {
        {"not-aiff", AiffBuilder().id("RIFF").be32(4).id("WAVE").data(),
         "error: not-aiff at byte 0: a WAV (RIFF) file, not AIFF"},
        {"not-aiff", {}, "error: not-aiff at byte 0: an empty file"},
        {"compression",
         AiffBuilder().form(0, "AIFC").chunk("COMM", 24).be16(1).be32(0).be16(16).rate(kRate44100)
             .id("ima4").bytes({0, 0}).chunk("SSND", 8).be32(0).be32(0).data(),
         "error: compression at byte 38: an AIFF-C file of compression type 'ima4', which is not decoded"},
        {"no-comm", AiffBuilder().form(20).chunk("SSND", 8).be32(0).be32(0).data(),
         "error: no-comm at byte 12: no COMM chunk"},
        {"no-ssnd", AiffBuilder().form(30).comm(1, 0, 16, kRate44100).data(), "error: no-ssnd at byte 12: no SSND chunk"},
        {"id3-in-sound", tagTakenIntoSound(),
         "error: id3-in-sound at byte 4062: an ID3 tag of 26 bytes inside the sound data, behind 1000 frames "
         "(zanther repair mends it)"},
        {"frames-missing", withField(soundFile(), 22, 2000),
         "error: frames-missing at byte 22: declares 2000 frames, holds 1000 (zanther repair mends it)"},
        {"frames-uncounted", withField(soundFile(), 22, 600),
         "warning: frames-uncounted at byte 22: holds 1000 frames, declares 600 (zanther repair mends it)"},
        {"comm-size", withField(soundFile(), 16, 0),
         "error: comm-size at byte 16: COMM size 0, its fields need 18 (zanther repair mends it)"},
        {"ssnd-size", killedRecording(),
         "error: ssnd-size at byte 42: SSND size 8, its sound data need 4008 (zanther repair mends it)"},
        {"form-size", withField(soundFile(), 4, 9999),
         "warning: form-size at byte 4: FORM size 9999, its chunks need 4046 (zanther repair mends it)"},
        {"torn-frame", torn, "warning: torn-frame at byte 4054: a torn last frame of 1 bytes"},
        {"missing-pad",
         AiffBuilder().form(0).comm(1, 0, 16, kRate44100).chunk("SSND", 8).be32(0).be32(0)
             .chunk("NAME", 3).bytes({'a', 'b', 'c'}).chunk("ANNO", 2).bytes({'h', 'i'}).data(),
         "warning: missing-pad at byte 54: chunk of odd size 3 without its pad byte"},
        {"trailing-bytes", trailing, "warning: trailing-bytes at byte 4064: 3 bytes after the last chunk"},
        {"second-comm",
         AiffBuilder().form(0).comm(1, 0, 16, kRate44100).comm(1, 0, 16, kRate44100)
             .chunk("SSND", 8).be32(0).be32(0).data(),
         "warning: second-comm at byte 38: a second COMM chunk"},
        {"second-ssnd", secondSsnd, "warning: second-ssnd at byte 4054: a second SSND chunk"},
        {"loop-marker-missing", withLoop(2, 7), "warning: loop-marker-missing at byte 58: sustain loop names marker 7, which no marker has"},
        {"loop-reversed", withLoop(2, 1), "warning: loop-reversed at byte 54: sustain loop begins at or after its end (by 991 frames)"},
        {"marker-beyond-end", withLoop(1, 2), "warning: marker-beyond-end at byte 66: marker at frame 1001, beyond the 1000 frames held"},
        {"sample-rate", rateZero, "warning: sample-rate at byte 28: sample rate is 0 Hz"},
    };
}

// The exit status is 1 where an error is found; with --strict, a warning too.
TEST(ZantherCheck, NamesEachFindingAndItsOffset) {
    for (const CheckLine &c : checkLines()) {
        SCOPED_TRACE(c.line);
        TempFile file(c.bytes);
        const bool error = c.line.rfind("error: ", 0) == 0;
        const Outcome outcome = runTool({"check", file.path()});
        EXPECT_EQ(outcome.status, error ? 1 : 0);
        EXPECT_NE(outcome.out.find(std::string(file.path()) + ": " + c.line + "\n"), std::string::npos)
            << outcome.out;
        EXPECT_EQ(outcome.err, "");
        const Outcome strict = runTool({"check", "--strict", file.path()});
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.out, outcome.out);
    }
}

// Notes leave the status 0, --strict or not: a file this library writes of
// 101 frames of 8-bit mono ends without its pad byte, and one that FORM's
// size leaves the pad byte out of (as some writers do).
TEST(ZantherCheck, NotesAreNoFailure) {
    const Bytes samples(101, 0x01);
    const Bytes unpadded = AiffBuilder().form(46 + 101).comm(1, 101, 8, kRate44100)
                               .chunk("SSND", 8 + 101).be32(0).be32(0).bytes(samples).data();
    Bytes padded = unpadded;
    padded.push_back(0);
    const struct {
        Bytes bytes;
        std::string line;
    } cases[] = {
        {unpadded, "note: missing-final-pad at byte 38: the last chunk, of odd size 109, ends the file without its pad byte"},
        {padded, "note: form-size-pad at byte 4: FORM size 147 leaves out the last chunk's pad byte"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TempFile file(c.bytes);
        for (const char *strict : {"--json", "--strict"}) {
            EXPECT_EQ(runTool({"check", strict, file.path()}).status, 0) << strict;
        }
        EXPECT_EQ(runTool({"check", file.path()}).out, std::string(file.path()) + ": " + c.line + "\n");
    }
}

TEST(ZantherCheck, ASoundFileGivesNoLineAndStatus0) {
    TempFile file(soundFile());
    // Naming the file twice shows that several consistent files still give status 0. With --json
    // the output is an empty array, so a reader always has something to parse.
    const Outcome outcome = runTool({"check", file.path(), file.path()});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    const Outcome json = runTool({"check", "--json", file.path()});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "[]\n");
}

TEST(ZantherCheck, JsonGivesOneArrayForEveryFile) {
    TempFile killed(killedRecording()), sound(soundFile());
    TempDir dir;
    const std::string missing = dir.file("missing.aif");
    const Outcome outcome = runTool({"check", killed.path(), sound.path(), missing, "--json"});
    EXPECT_EQ(outcome.status, 1);
    const std::vector<std::string> rows = lines(outcome.out);
    ASSERT_EQ(rows.size(), 6u) << outcome.out;
    EXPECT_EQ(rows.front(), "[");
    EXPECT_EQ(rows.back(), "]");
    EXPECT_EQ(rows[1], "  {\"file\": \"" + std::string(killed.path()) +
                           "\", \"finding\": \"frames-uncounted\", \"severity\": \"warning\", \"offset\": 22, \"declared\": 0, "
                           "\"actual\": 1000, \"repairMends\": true, \"message\": \"holds 1000 frames, declares 0\"},");
    EXPECT_NE(rows[4].find("\"file\": \"" + missing + "\", \"finding\": \"cannot-read\""), std::string::npos);
}

// Status 2 sets a wrong command line apart from the status 1 of a finding or an unreadable file.
// Check needs at least one file, and repair takes exactly one.
TEST(ZantherCheck, BadCommandLines) {
    EXPECT_EQ(runTool({"check"}).status, 2);
    EXPECT_EQ(runTool({"check", "--frobnicate", "x.aif"}).status, 2);
    EXPECT_EQ(runTool({"repair"}).status, 2);
    EXPECT_EQ(runTool({"repair", "a.aif", "b.aif"}).status, 2);
}

TEST(ZantherRepair, SaysWhatItChanged) {
    TempFile file(killedRecording());
    const std::string path = file.path();
    // The dry run has to come first, while the file is still damaged. It lists the same three
    // changes as the real run, with "would change" before them.
    const Outcome dryRun = runTool({"repair", path, "--dry-run"});
    EXPECT_EQ(dryRun.status, 0);
    EXPECT_EQ(dryRun.out, path + ": would change frames 0 \u2192 1000; SSND size 8 \u2192 4008; "
                                 "FORM size 46 \u2192 4046\n");
    EXPECT_TRUE(file.read() == killedRecording()) << "a dry run wrote";

    const Outcome repaired = runTool({"repair", path});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(repaired.out, path + ": frames 0 \u2192 1000; SSND size 8 \u2192 4008; FORM size 46 \u2192 4046\n");
    // The two builders differ only in the frame count and the SSND and FORM sizes, so equality
    // shows that repair set those three and left each sample byte alone.
    EXPECT_TRUE(file.read() == soundFile());
    EXPECT_EQ(runTool({"check", path}).status, 0);

    // Repairing again must change nothing; the wording tells a real run from a dry one.
    EXPECT_EQ(runTool({"repair", path}).out, path + ": consistent already; nothing written\n");
    EXPECT_EQ(runTool({"repair", path, "--dry-run"}).out, path + ": consistent already; nothing to change\n");
}

TEST(ZantherRepair, PutsAnId3TagTakenIntoTheSoundBackBehindSsnd) {
    TempFile file(tagTakenIntoSound());
    const std::string path = file.path();
    const Outcome json = runTool({"check", "--json", path});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("{\"file\": \"" + path + "\", \"finding\": \"id3-in-sound\", \"severity\": \"error\", "
                            "\"offset\": 4062, \"declared\": 26, \"actual\": 1000, \"repairMends\": true, "
                            "\"message\": \"an ID3 tag of 26 bytes inside the sound data, behind 1000 frames\"}"),
              std::string::npos)
        << json.out;
    const std::string changes = "ID3 tag at byte 4062 \u2192 a chunk behind SSND; frames 1008 \u2192 1000; "
                                "SSND size 4042 \u2192 4008\n";
    EXPECT_EQ(runTool({"repair", path, "--dry-run"}).out, path + ": would change " + changes);
    const Outcome repaired = runTool({"repair", path});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(repaired.out, path + ": " + changes);
    EXPECT_TRUE(file.read() == taggedSoundFile());
    const Outcome check = runTool({"check", "--json", path});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "[]\n");
}

// Junk behind a trusted FORM's end is no sound: the repair leaves SSND and
// FORM as they are, and the check warns of trailing bytes. Behind the layout
// a recording has (COMM at 12, SSND behind it and last) the same bytes are
// what a crash between an append's block and its header leaves: sound.
TEST(ZantherRepair, LeavesJunkBehindFormOutOfTheSound) {
    const std::string tail = "junk junk\n";
    Bytes junk = AiffBuilder().form(4 + 12 + 26 + 16 + 4000).chunk("ANNO", 4).id("take")
                     .comm(2, 1000, 16, kRate44100)
                     .chunk("SSND", 4008).be32(0).be32(0).bytes(kSamples).data();
    Bytes recording = soundFile();
    for (unsigned char c : tail) {
        junk.push_back(c);
        recording.push_back(c);
    }
    TempFile file(junk), take(recording);
    const std::string path = file.path();
    EXPECT_EQ(runTool({"repair", path, "--dry-run"}).out, path + ": consistent already; nothing to change\n");
    const Outcome check = runTool({"check", path});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, path + ": warning: trailing-bytes at byte 4066: 10 bytes after the last chunk\n");
    EXPECT_EQ(runTool({"check", "--strict", path}).status, 1);

    EXPECT_EQ(runTool({"repair", take.path(), "--dry-run"}).out,
              std::string(take.path()) + ": would change frames 1000 \u2192 1002; SSND size 4008 \u2192 4016; "
                                         "FORM size 4046 \u2192 4054\n");
}

TEST(ZantherRepair, RefusalsNameTheFileAndLeaveIt) {
    const Bytes wave = AiffBuilder().id("RIFF").be32(4).id("WAVE").data();
    TempFile file(wave);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"repair", file.path()},
                                                 std::vector<std::string>{"repair", file.path(), "--dry-run"}}) {
        const Outcome outcome = runTool(args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "zanther: " + std::string(file.path()) + ": a WAV (RIFF) file, not AIFF\n");
    }
    EXPECT_TRUE(file.read() == wave);
}

}  // namespace
}  // namespace zantest
