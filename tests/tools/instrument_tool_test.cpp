// zanther instrument and the instrument part of zanther info, run as a user
// runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"
#include "zanther.h"

namespace {

using zantest::Bytes;
using zantest::Outcome;
using zantest::TempFile;
using zantest::runTool;

// A mono 16-bit file of 1000 frames at 1000 Hz, made by the tool itself.
void makeTone(const TempFile &file) {
    // At 1000 Hz a frame lasts a millisecond, so position 300 shows as 0.300 s in the tests below.
    // A failed ASSERT here leaves just this helper; the calling test runs on.
    const Outcome tone = runTool({"tone", file.path(), "--rate", "1000", "--bits", "16", "--channels", "1",
                                  "--seconds", "1"});
    ASSERT_EQ(tone.status, 0) << tone.err;
}

// One loop as the path API reports it, with positions in frames rather than marker IDs.
struct Loop {
    int32_t mode;
    uint32_t begin, end;
};

// Begin and end start at 0, so a loop that is not found cannot hand stale numbers to the checks.
Loop loopOf(const char *path, int32_t which) {
    Loop l{0, 0, 0};
    l.mode = zanGetLoop(path, which, &l.begin, &l.end);
    return l;
}

// The index counts from 0 in the order of the file and is not the marker's ID. The buffer holds
// the longest name, 255 bytes, and its terminator. The result of the call is ignored: the name
// starts out empty, so a call that writes nothing gives "", which fails against the names expected
// here.
std::string markerName(const char *path, int32_t index) {
    char name[256] = "";
    zanGetMarker(path, index, nullptr, nullptr, name, sizeof name);
    return name;
}

TEST(ZantherInstrument, WritesEveryValueAndInfoShowsThem) {
    TempFile file;
    makeTone(file);
    // Negative values are given both ways, as a word of their own (--gain -3) and after an equals
    // sign (--detune=-12). --sustain names no mode and becomes forward. In "50:a: b" just the
    // first colon separates, so the name keeps the second one.
    const Outcome set = runTool({"instrument", file.path(), "--root", "70", "--keys", "10-90", "--velocities",
                                 "5-100", "--gain", "-3", "--detune=-12", "--sustain", "100-200",
                                 "--release", "300-900:alternating", "--marker", "0:start", "--marker=50:a: b"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "");
    const char *p = file.path();
    EXPECT_EQ(zanGetRootKey(p), 70);
    EXPECT_EQ(zanGetLowKey(p), 10);
    EXPECT_EQ(zanGetHighKey(p), 90);
    EXPECT_EQ(zanGetLowVelocity(p), 5);
    EXPECT_EQ(zanGetHighVelocity(p), 100);
    EXPECT_EQ(zanGetGain(p), -3);
    EXPECT_EQ(zanGetDetune(p), -12);

    const Outcome info = runTool({"info", p});
    ASSERT_EQ(info.status, 0) << info.err;
    // Compares from the velocities to the end, so that an extra line after the loops would fail
    // too. If the label were missing, substr would throw and the test would fail.
    const std::string shown = info.out.substr(info.out.find("low velocity:"));
    // IDs follow the order of writing, not of position: the sustain pair takes 1 and 2, the
    // release pair 3 and 4, then the --marker options in the order given. "start" is therefore
    // marker 5 although it lies at frame 0.
    EXPECT_EQ(shown,
              "low velocity: 5\n"
              "high velocity: 100\n"
              "markers:      6\n"
              "  marker 1 at 100 (0.100 s): \"sustain begin\"\n"
              "  marker 2 at 200 (0.200 s): \"sustain end\"\n"
              "  marker 3 at 300 (0.300 s): \"release begin\"\n"
              "  marker 4 at 900 (0.900 s): \"release end\"\n"
              "  marker 5 at 0 (0.000 s): \"start\"\n"
              "  marker 6 at 50 (0.050 s): \"a: b\"\n"
              "sustain loop: forward from 100 (0.100 s) to 200 (0.200 s)\n"
              "release loop: alternating from 300 (0.300 s) to 900 (0.900 s)\n");
    const Outcome json = runTool({"info", p, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // JSON gives the seconds as plain numbers without padding: 0.1 where the text shows 0.100, and
    // 0 for the first frame. The two outputs also word the same loops differently, so a change to
    // one needs a look at both.
    const std::string members = json.out.substr(json.out.find("\"lowVelocity\""));
    EXPECT_EQ(members,
              "\"lowVelocity\": 5, \"highVelocity\": 100, \"markers\": ["
              "{\"id\": 1, \"position\": 100, \"seconds\": 0.1, \"name\": \"sustain begin\"}, "
              "{\"id\": 2, \"position\": 200, \"seconds\": 0.2, \"name\": \"sustain end\"}, "
              "{\"id\": 3, \"position\": 300, \"seconds\": 0.3, \"name\": \"release begin\"}, "
              "{\"id\": 4, \"position\": 900, \"seconds\": 0.9, \"name\": \"release end\"}, "
              "{\"id\": 5, \"position\": 0, \"seconds\": 0, \"name\": \"start\"}, "
              "{\"id\": 6, \"position\": 50, \"seconds\": 0.05, \"name\": \"a: b\"}], "
              "\"sustainLoop\": {\"mode\": \"forward\", \"begin\": 100, \"end\": 200, \"beginSeconds\": 0.1, "
              "\"endSeconds\": 0.2}, "
              "\"releaseLoop\": {\"mode\": \"alternating\", \"begin\": 300, \"end\": 900, \"beginSeconds\": 0.3, "
              "\"endSeconds\": 0.9}, \"texts\": []}\n");
}

TEST(ZantherInstrument, KeepsWhatItIsNotToldToChange) {
    TempFile file;
    makeTone(file);
    const char *p = file.path();
    // Leaves five markers: two for each loop, and "seven".
    ASSERT_EQ(runTool({"instrument", p, "--sustain", "100-200", "--release", "300-900", "--marker", "7:seven",
                       "--detune", "5"}).status, 0);
    // Without an INST chunk before, the values start from the defaults.
    EXPECT_EQ(zanGetRootKey(p), 60);
    EXPECT_EQ(zanGetHighKey(p), 127);
    EXPECT_EQ(zanGetLowVelocity(p), 1);

    // Just the gain is given, so everything else must be read from the file and written back: the
    // detune, the five markers and the loops that refer to them.
    ASSERT_EQ(runTool({"instrument", p, "--gain", "4"}).status, 0);
    EXPECT_EQ(zanGetGain(p), 4);
    EXPECT_EQ(zanGetDetune(p), 5);
    EXPECT_EQ(zanGetMarkerCount(p), 5);
    const Loop sustain = loopOf(p, zanSustainLoop);
    EXPECT_EQ(sustain.mode, zanForwardLooping);
    EXPECT_EQ(sustain.begin, 100u);
    EXPECT_EQ(sustain.end, 200u);

    // A new sustain loop takes the place of the old one and its markers;
    // the release loop and the other marker stay.
    ASSERT_EQ(runTool({"instrument", p, "--sustain", "10-20:alternating"}).status, 0);
    // Still five: the two old sustain markers went and two new ones came. The markers kept move to
    // the front in their old order and the new pair follows them, which the indexes below rely on.
    ASSERT_EQ(zanGetMarkerCount(p), 5);
    EXPECT_EQ(markerName(p, 0), "release begin");
    EXPECT_EQ(markerName(p, 1), "release end");
    EXPECT_EQ(markerName(p, 2), "seven");
    EXPECT_EQ(markerName(p, 3), "sustain begin");
    const Loop replaced = loopOf(p, zanSustainLoop);
    EXPECT_EQ(replaced.mode, zanForwardBackwardLooping);
    EXPECT_EQ(replaced.begin, 10u);
    EXPECT_EQ(replaced.end, 20u);
    // The release loop refers to its markers by ID, so unchanged positions show that the
    // references still fit after the markers were written anew.
    const Loop release = loopOf(p, zanReleaseLoop);
    EXPECT_EQ(release.mode, zanForwardLooping);
    EXPECT_EQ(release.begin, 300u);
    EXPECT_EQ(release.end, 900u);
    EXPECT_EQ(zanGetGain(p), 4);
}

// Markers a stored file gives the same ID (or none) keep their names and
// positions under IDs of their own.
TEST(ZantherInstrument, RenumbersRepeatedMarkerIdsItKeeps) {
    zantest::AiffBuilder b;
    // MARK holds 26 bytes: 2 for the count and 3 times 8, each marker being an ID of 2, a position
    // of 4, and a name of one length byte and one letter. A different name length changes this
    // size and the form's.
    b.form(4 + 26 + 8 + 26 + 8 + 8)  // form type, COMM, MARK and SSND chunks
        .comm(1, 100, 16, zantest::kRate44100)
        .chunk("MARK", 26)
        .be16(3)                                    // numMarkers
        .be16(1).be32(10).bytes({1, 'a'})           // ID 1 at 10, "a"
        .be16(1).be32(20).bytes({1, 'b'})           // ID 1 again at 20, "b"
        .be16(0).be32(30).bytes({1, 'c'})           // ID 0 at 30, "c"
        .chunk("SSND", 8).be32(0).be32(0);
    TempFile file(b.data());
    const Outcome set = runTool({"instrument", file.path(), "--gain", "1"});
    ASSERT_EQ(set.status, 0) << set.err;
    const Outcome info = runTool({"info", file.path()});
    // The seconds are rounded to milliseconds: at 44100 Hz frame 10 is 0.00023 s and shows as
    // 0.000, frame 30 is 0.00068 s and shows as 0.001.
    EXPECT_NE(info.out.find("markers:      3\n"
                            "  marker 1 at 10 (0.000 s): \"a\"\n"
                            "  marker 2 at 20 (0.000 s): \"b\"\n"
                            "  marker 3 at 30 (0.001 s): \"c\"\n"),
              std::string::npos)
        << info.out;
}

// A Mac OS Roman name that grows past 255 bytes as UTF-8 is written back
// cut at a character's start, by instrument and convert alike.
TEST(ZantherInstrument, KeepsAMacRomanNameThatGrowsInUtf8) {
    // One byte per character, so 200 bytes fit a stored name, whose length byte allows 255. In
    // UTF-8 each takes two, 400 in all.
    const std::string stored(200, '\x8E');  // "é" 200 times
    std::string written;
    // 127 characters of two bytes are 254. A 128th would need 256, and filling up byte 255 would
    // leave half a character at the end.
    for (int i = 0; i < 127; ++i) written += "\xC3\xA9";
    for (const bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "convert" : "instrument");
        TempFile file, out;
        makeTone(file);
        const zanMarker marker = {1, 10, stored.c_str()};
        ASSERT_EQ(zanWriteInstrument(file.path(), nullptr, &marker, 1), 0);
        // convert needs a path with no file there, as --force is not given; instrument changes its
        // file in place and leaves this path unused.
        out.remove();
        const Outcome run = convert ? runTool({"convert", file.path(), out.path()})
                                    : runTool({"instrument", file.path(), "--gain", "1"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(markerName(convert ? out.path() : file.path(), 0), written);
    }
}

TEST(ZantherInstrument, ClearGivesBackTheFileWithoutInstrumentData) {
    TempFile file;
    makeTone(file);
    // Kept for a comparison of every byte: clearing must take the added chunks out and bring the
    // form size back as well.
    const Bytes original = file.read();
    ASSERT_EQ(runTool({"instrument", file.path(), "--root", "40", "--marker", "3:x"}).status, 0);
    EXPECT_NE(file.read(), original);
    const Outcome cleared = runTool({"instrument", file.path(), "--clear"});
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(file.read(), original);
    // Options given with --clear apply after the clearing, so the new marker survives it. A marker
    // alone adds no INST chunk, and the root key reads as 0 rather than the default of 60 that a
    // file gets when an instrument value is set.
    ASSERT_EQ(runTool({"instrument", file.path(), "--clear", "--marker", "3:only"}).status, 0);
    EXPECT_EQ(zanGetMarkerCount(file.path()), 1);
    EXPECT_EQ(zanGetRootKey(file.path()), 0) << "no INST chunk";
}

// An AIFF-C file of three channels takes instrument data and stays what it
// was, its COMM byte for byte.
TEST(ZantherInstrument, ChangesAifcFilesOfManyChannels) {
    zantest::AiffBuilder b;
    // The form size is written as 0 and patched once all chunks are in.
    b.form(0, "AIFC").chunk("FVER", 4).be32(0xA2805140);
    b.commAifc(3, 100, 8, zantest::kRate44100, "ulaw", "mu-law");
    // One byte a sample: 3 channels of 100 frames are 300 bytes, after the 8 of offset and
    // blockSize.
    b.chunk("SSND", 8 + 300).be32(0).be32(0).pad(300, 0x7F);
    // The size field lies at offset 4 and does not count the 8 bytes of the form's ID and size.
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    TempFile file(b.data());
    const Outcome changed = runTool({"instrument", file.path(), "--root", "50", "--sustain", "10-90"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    // A second run, so that the root key and the loop of the first must also survive a rewrite.
    const Outcome again = runTool({"instrument", file.path(), "--marker", "5:five"});
    ASSERT_EQ(again.status, 0) << again.err;
    const Bytes after = file.read();
    // Starts at 8 to skip the form size, which grows with the new chunks. It ends at 62: 12 bytes
    // of form header, 12 of FVER, then COMM with an 8-byte header and 30 of data, which are 18
    // fixed bytes, 4 of type and 8 for the padded name.
    EXPECT_TRUE(std::equal(b.data().begin() + 8, b.data().begin() + 12 + 12 + 8 + 30, after.begin() + 8))
        << "form type, FVER and COMM";
    int32_t result = 1;
    zanFile *opened = zanOpen(file.path(), &result);
    ASSERT_EQ(result, 0);
    zanInstrument values = {};
    EXPECT_EQ(zanFileInstrument(opened, &values), 1);
    EXPECT_EQ(values.rootKey, 50);
    // The two markers of the sustain loop, and "five".
    EXPECT_EQ(zanFileMarkerCount(opened), 3);
    uint32_t begin = 0, end = 0;
    EXPECT_EQ(zanFileLoop(opened, zanSustainLoop, &begin, &end), zanForwardLooping);
    EXPECT_EQ(begin, 10u);
    EXPECT_EQ(end, 90u);
    zanClose(opened);
}

TEST(ZantherInstrument, RefusesBadValuesAndLeavesTheFile) {
    TempFile file;
    makeTone(file);
    const Bytes original = file.read();
    // Status 2 is for options wrong in themselves, whatever the file. Status 1 is for values that
    // are well formed but do not fit this file: frame 1001 of 1000. Where an option takes a pair,
    // the message for a bad number quotes just that part, '0' of "0-10".
    const struct {
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        {{"--keys", "10"}, 2, "zanther instrument: --keys needs LOW-HIGH, not '10'\n"},
        {{"--root", "128"}, 2, "zanther instrument: --root needs a whole number from 0 to 127, not '128'\n"},
        {{"--velocities", "0-10"}, 2, "zanther instrument: --velocities needs a whole number from 1 to 127, not '0'\n"},
        {{"--detune", "51"}, 2, "zanther instrument: --detune needs a whole number from -50 to 50, not '51'\n"},
        {{"--gain", "+3"}, 2, "zanther instrument: --gain needs a whole number from -32768 to 32767, not '+3'\n"},
        {{"--sustain", "20-10"}, 2, "zanther instrument: --sustain needs a BEGIN below its END, not '20-10'\n"},
        {{"--release", "1-2:backward"}, 2,
         "zanther instrument: --release takes the mode forward or alternating, not 'backward'\n"},
        {{"--marker", "5"}, 2, "zanther instrument: --marker needs POSITION:NAME, not '5'\n"},
        {{"--marker", "x:name"}, 2,
         "zanther instrument: --marker needs a whole number from 0 to 4294967295, not 'x'\n"},
        {{"--sustain", "10-1001"}, 1,
         "zanther: " + std::string(file.path()) + ": a marker or loop lies beyond the file's 1000 frames\n"},
        {{"--marker", "1001:late"}, 1,
         "zanther: " + std::string(file.path()) + ": a marker or loop lies beyond the file's 1000 frames\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> args = {"instrument", file.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome outcome = runTool(args);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, "");
        // Just the first line of the error is compared, so usage text may follow it. Output
        // without a line break gives an empty string here and fails.
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), c.message);
        EXPECT_EQ(file.read(), original);
    }
    // A missing file is a failure of the run, not of the options: status 1.
    const Outcome missing = runTool({"instrument", "/nonexistent/zanther.aiff", "--root", "1"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zanther: /nonexistent/zanther.aiff: no such file\n");
}

}  // namespace
