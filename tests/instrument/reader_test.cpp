// The instrument readers on byte-built files: velocities, markers and the
// loops they resolve to frames.
#include "instrument/instrument_files.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zantest {
namespace {

// No stored marker here has this position, so an output still holding it was not written.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// What one zanGetLoop call gave. The mode is its return value and thus also carries error codes;
// begin and end are frames.
struct Loop {
    int32_t mode;
    uint32_t begin, end;
};

Loop loopOf(const char *path, int32_t which) {
    // Both outputs start at the sentinel, which lets a test tell "set to 0" from "left alone".
    Loop l{0, kUntouched, kUntouched};
    l.mode = zanGetLoop(path, which, &l.begin, &l.end);
    return l;
}

const std::vector<StoredMarker> kTwoMarkers = {{1, 100, "begin"}, {2, 200, "end"}};

// For example, with kTwoMarkers a stored {1, 1, 2} is mode 1 from marker ID 1 to marker ID 2 and
// must read as {1, 100, 200}.
struct LoopCase {
    const char *what;
    std::vector<StoredMarker> markers;  // no MARK chunk where empty
    bool markFirst;                      // MARK before INST, not behind it
    // As stored in INST: play mode, begin marker ID, end marker ID.
    StoredLoop sustain, release;
    // As read back: play mode and the two frames. A loop that does not resolve reads as {0, 0, 0},
    // so its outputs are cleared and do not keep the sentinel.
    Loop sustainRead, releaseRead;
};

// Order is judged by frames, not IDs. In the repeated-ID row ID 1 stands at 100 and 300: taking
// the first, 1 to 2 is 100 to 200 and 2 to 1 runs backwards; taking the last would turn the two
// results round. The last row's 4000000000 exceeds a signed 32-bit value and the 1000 frames of
// sound, and must still come back unchanged.
const LoopCase kLoopCases[] = {
    {"forward and forward-backward", kTwoMarkers, false, {1, 1, 2}, {2, 1, 2}, {1, 100, 200}, {2, 100, 200}},
    {"no looping keeps its IDs out", kTwoMarkers, false, {0, 1, 2}, {0, 1, 2}, {0, 0, 0}, {0, 0, 0}},
    {"a mode AIFF does not define", kTwoMarkers, false, {3, 1, 2}, {-1, 1, 2}, {0, 0, 0}, {0, 0, 0}},
    {"a missing marker", kTwoMarkers, false, {1, 1, 3}, {1, 7, 2}, {0, 0, 0}, {0, 0, 0}},
    {"begin after end, begin at end", kTwoMarkers, false, {1, 2, 1}, {2, 1, 1}, {0, 0, 0}, {0, 0, 0}},
    {"INST without MARK", {}, false, {1, 1, 2}, {2, 1, 2}, {0, 0, 0}, {0, 0, 0}},
    {"marker ID 0 names no marker", {{0, 5, "zero"}, {2, 200, ""}}, false, {1, 0, 2}, {1, 2, 2}, {0, 0, 0}, {0, 0, 0}},
    {"the first of a repeated ID counts", {{1, 100, "a"}, {1, 300, "b"}, {2, 200, "c"}}, false,
     {1, 1, 2}, {1, 2, 1}, {1, 100, 200}, {0, 0, 0}},
    {"markers before INST, begin at frame 0", {{5, 0, ""}, {9, 4000000000u, ""}}, true,
     {2, 5, 9}, {1, 5, 9}, {2, 0, 4000000000u}, {1, 0, 4000000000u}},
};

TEST(InstrumentReader, LoopsResolveToTheirMarkersFrames) {
    for (const LoopCase &c : kLoopCases) {
        SCOPED_TRACE(c.what);
        AiffBuilder b = startFile();
        // MARK goes in at one of two places, so the loops must resolve whichever chunk the reader
        // meets first.
        if (c.markFirst) addMark(b, c.markers);
        addInst(b, c.sustain, c.release);
        if (!c.markers.empty() && !c.markFirst) addMark(b, c.markers);
        addSsnd(b, 1000);
        TempFile file(finish(b));
        const Loop sustain = loopOf(file.path(), zanSustainLoop);
        const Loop release = loopOf(file.path(), zanReleaseLoop);
        EXPECT_EQ(sustain.mode, c.sustainRead.mode);
        EXPECT_EQ(sustain.begin, c.sustainRead.begin);
        EXPECT_EQ(sustain.end, c.sustainRead.end);
        EXPECT_EQ(release.mode, c.releaseRead.mode);
        EXPECT_EQ(release.begin, c.releaseRead.begin);
        EXPECT_EQ(release.end, c.releaseRead.end);
    }
}

TEST(InstrumentReader, WithoutInstNoLoopsAndVelocitiesOfZero) {
    AiffBuilder b = startFile();
    addMark(b, kTwoMarkers);
    addSsnd(b, 1000);
    TempFile file(finish(b));
    // 0 stands for "no INST"; it is not an error code.
    EXPECT_EQ(zanGetLowVelocity(file.path()), 0);
    EXPECT_EQ(zanGetHighVelocity(file.path()), 0);
    const Loop sustain = loopOf(file.path(), zanSustainLoop);
    EXPECT_EQ(sustain.mode, zanNoLooping);
    // Cleared, not left at the sentinel: a file without loops is a success with empty values.
    EXPECT_EQ(sustain.begin, 0u);
    EXPECT_EQ(sustain.end, 0u);
    // The markers do not depend on an INST chunk.
    EXPECT_EQ(zanGetMarkerCount(file.path()), 2);
}

TEST(InstrumentReader, VelocitiesAndAShortInstWithoutLoops) {
    AiffBuilder b = startFile();
    addMark(b, kTwoMarkers);
    // Six bytes of keys and velocities and two of gain make 8; a full chunk has 20, the other 12
    // being two loops of three 16-bit fields.
    b.chunk("INST", 8).bytes({60, 0, 40, 80, 10, 120}).be16(0);  // the values, no loops
    b.chunk("INST", 0);                                           // an empty one changes nothing
    addSsnd(b, 1000);
    TempFile file(finish(b));
    EXPECT_EQ(zanGetLowVelocity(file.path()), 10);
    EXPECT_EQ(zanGetHighVelocity(file.path()), 120);
    EXPECT_EQ(loopOf(file.path(), zanSustainLoop).mode, zanNoLooping);
    EXPECT_EQ(loopOf(file.path(), zanReleaseLoop).mode, zanNoLooping);
    EXPECT_EQ(zanGetRootKey(file.path()), 60);
}

struct Marker {
    int32_t result;
    int32_t id;
    uint32_t position;
    std::string name;
};

// nameSize is what the reader is told, while the buffer behind it stays at 300 bytes. An index
// that is refused leaves id at -7, which no stored marker uses.
Marker markerOf(const char *path, int32_t index, int32_t nameSize = 256) {
    Marker m{0, -7, kUntouched, ""};
    char name[300];
    // Filled with X so that a missing terminator or a stray write shows in the name. The last byte
    // is set to null to keep the string bounded, so an untouched buffer reads as 299 X.
    std::memset(name, 'X', sizeof name);
    name[sizeof name - 1] = '\0';
    m.result = zanGetMarker(path, index, &m.id, &m.position, name, nameSize);
    m.name = name;
    return m;
}

TEST(InstrumentReader, MarkersWithNamesOfEveryLength) {
    // The largest length a one-byte count can give.
    const std::string longest(255, 'L');
    // Count byte and name together are padded to an even size: "two" takes 1 + 3 = 4 bytes and no
    // pad, "negative" 1 + 8 = 9 and one. A pad misjudged anywhere would shift the markers behind
    // it.
    const std::vector<StoredMarker> stored = {
        {3, 30, ""},          // count byte alone: a pad follows
        {1, 10, "x"},         // count and name even: no pad
        {7, 70, longest},     // the longest name: no pad
        {2, 20, "two"},
        {-4, 40, "negative"}, // stored as it stands
    };
    AiffBuilder b = startFile();
    addMark(b, stored);
    addSsnd(b, 1000);
    TempFile file(finish(b));
    ASSERT_EQ(zanGetMarkerCount(file.path()), 5);
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Marker m = markerOf(file.path(), i);
        EXPECT_EQ(m.result, 0);
        EXPECT_EQ(m.id, stored[i].id);
        EXPECT_EQ(m.position, stored[i].position);
        EXPECT_EQ(m.name, stored[i].name);
    }
}

TEST(InstrumentReader, NamesAreCutToTheBufferAndOutputsMayBeSkipped) {
    AiffBuilder b = startFile();
    addMark(b, {{1, 10, "sustain"}});
    addSsnd(b, 1000);
    TempFile file(finish(b));
    // The size includes the terminator: 4 leaves three characters, and 1 in the next check leaves
    // none.
    EXPECT_EQ(markerOf(file.path(), 0, 4).name, "sus");
    EXPECT_EQ(markerOf(file.path(), 0, 1).name, "");
    char untouched[4] = "abc";
    // Size 0 has no room even for a terminator, so the buffer must stay as it is; null outputs are
    // skipped and the call still succeeds.
    EXPECT_EQ(zanGetMarker(file.path(), 0, nullptr, nullptr, untouched, 0), 0);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(zanGetMarker(file.path(), 0, nullptr, nullptr, nullptr, 100), 0);
    uint32_t end = kUntouched;
    EXPECT_EQ(zanGetLoop(file.path(), zanSustainLoop, nullptr, &end), zanNoLooping);
    // Skipping begin does not skip end.
    EXPECT_EQ(end, 0u);
}

TEST(InstrumentReader, HoldsAtMost512Markers) {
    std::vector<StoredMarker> stored;
    // One marker more than is kept. ID and position follow from the index, so entry 511 has ID
    // 512, position 1511 and name "m511".
    for (int i = 0; i < 513; ++i) stored.push_back({static_cast<int16_t>(i + 1), 1000u + i, "m" + std::to_string(i)});
    AiffBuilder b = startFile(5000);
    addMark(b, stored);
    addSsnd(b, 5000);
    TempFile file(finish(b));
    // The surplus marker is dropped; the file is not refused for it.
    ASSERT_EQ(zanGetMarkerCount(file.path()), 512);
    const Marker last = markerOf(file.path(), 511);
    EXPECT_EQ(last.result, 0);
    EXPECT_EQ(last.id, 512);
    EXPECT_EQ(last.position, 1511u);
    EXPECT_EQ(last.name, "m511");
    // This marker is in the file, yet its index counts as out of range.
    const Marker beyond = markerOf(file.path(), 512);
    EXPECT_EQ(beyond.result, zanErrArgument);
    EXPECT_EQ(beyond.id, -7) << "nothing written";
    EXPECT_EQ(beyond.position, kUntouched);
    EXPECT_EQ(markerOf(file.path(), -1).result, zanErrArgument);
}

TEST(InstrumentReader, EveryMarkChunkReplacesTheMarkersBeforeIt) {
    AiffBuilder withEmpty = startFile();
    // The second MARK declares nothing and still wipes out the two markers before it.
    addMark(withEmpty, kTwoMarkers).chunk("MARK", 0);
    addSsnd(withEmpty, 1000);
    TempFile emptied(finish(withEmpty));
    EXPECT_EQ(zanGetMarkerCount(emptied.path()), 0);
    EXPECT_EQ(markerOf(emptied.path(), 0).result, zanErrArgument);

    AiffBuilder cut = startFile();
    addSsnd(cut, 1000);
    // Last in the file, so that the cut hits this chunk alone: 40 bytes are declared and the two
    // of the count are there.
    addMark(cut, kTwoMarkers).chunk("MARK", 40).be16(3);  // the file ends behind numMarkers
    TempFile truncated(cut.data());
    // Three, not the two of the chunk before: the count is taken as declared, and an entry whose
    // bytes are missing reads as zeros with an empty name.
    ASSERT_EQ(zanGetMarkerCount(truncated.path()), 3);
    const Marker m = markerOf(truncated.path(), 2);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.id, 0);
    EXPECT_EQ(m.position, 0u);
    EXPECT_EQ(m.name, "");
}

// The readers check the file as the header queries do, before their own
// arguments, and write nothing on an error.
TEST(InstrumentReader, ChecksTheFileFirstAndWritesNothingOnErrors) {
    AiffBuilder fine = startFile();
    addInst(fine, {1, 1, 2}, {0, 0, 0});
    addMark(fine, kTwoMarkers);
    addSsnd(fine, 1000);
    AiffBuilder noFrames = startFile(0);
    addMark(noFrames, kTwoMarkers);
    AiffBuilder threeChannels = AiffBuilder().form(0).comm(3, 10, 16, kRate44100);
    addMark(threeChannels, kTwoMarkers);
    TempFile good(finish(fine)), empty(finish(noFrames)), wide(finish(threeChannels));
    // The files with no frames and three channels are asked for loop 5 and marker 9, both wrong
    // too, so the expected code shows that the file is judged first. On the good file 2 is one
    // past both the two loops and the two markers.
    const struct {
        const char *path;
        int32_t loop, index, expected;
    } cases[] = {
        {nullptr, zanSustainLoop, 0, zanErrCannotRead},
        {"/nonexistent/zanther.aiff", zanSustainLoop, 0, zanErrCannotRead},
        {empty.path(), 5, 9, zanErrNoFrames},
        {wide.path(), 5, 9, zanErrChannels},
        {good.path(), 2, 2, zanErrArgument},
        {good.path(), -1, -1, zanErrArgument},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        const Loop l = loopOf(c.path, c.loop);
        EXPECT_EQ(l.mode, c.expected);
        EXPECT_EQ(l.begin, kUntouched);
        EXPECT_EQ(l.end, kUntouched);
        const Marker m = markerOf(c.path, c.index);
        EXPECT_EQ(m.result, c.expected);
        EXPECT_EQ(m.id, -7);
        EXPECT_EQ(m.position, kUntouched);
        // The 300-byte buffer as markerOf filled it, less its terminator.
        EXPECT_EQ(m.name, std::string(299, 'X'));
        // These three calls take no index or loop number, so the rows with a wrong argument say
        // nothing about them.
        if (c.expected != zanErrArgument) {
            EXPECT_EQ(zanGetMarkerCount(c.path), c.expected);
            EXPECT_EQ(zanGetLowVelocity(c.path), c.expected);
            EXPECT_EQ(zanGetHighVelocity(c.path), c.expected);
        }
    }
}

}  // namespace
}  // namespace zantest
