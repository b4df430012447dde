// zanWriteInstrument: the copy it makes, the values and files it refuses,
// and the original surviving every failure.
#include "instrument/instrument_files.h"
#include "support/failing_rename.h"
#include "support/fault_conditions.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace zantest {
namespace {

// Root 60, detune +7, keys 36..96, velocities 1..127, gain -6 dB, a forward
// sustain loop over markers 3 and 5 and a forward-backward release loop
// over 5 and 8.
zanInstrument sampleInstrument() {
    // The loops hold marker IDs, so they are valid only together with kMarkers below, which lists
    // 3, 5 and 8 at rising positions.
    zanInstrument in = {60, 7, 36, 96, 1, 127, -6, {1, 3, 5}, {2, 5, 8}};
    return in;
}

// 255 bytes is the most that a name's one-byte count can state. It must stay above kMarkers, whose
// initialiser takes a pointer into this string.
const std::string kLongName(255, 'n');
const zanMarker kMarkers[] = {
    {3, 10, "loop start"},  // 7 + 10 bytes: a pad follows
    {5, 20, nullptr},       // an empty name
    {8, 30, kLongName.c_str()},
};
// Has to equal the number of entries in kMarkers, as it is passed on as the list's length.
constexpr int32_t kMarkerCount = 3;

// The INST and MARK chunks zanWriteInstrument makes of the values above.
AiffBuilder &expectedChunks(AiffBuilder &b) {
    // The INST body is 20 bytes: six single bytes, 2 for the gain and 12 for the loops. The gain
    // of -6 is stored as two's complement, FFFA.
    b.chunk("INST", 20).bytes({60, 7, 36, 96, 1, 127}).be16(static_cast<uint16_t>(-6));
    b.be16(1).be16(3).be16(5).be16(2).be16(5).be16(8);  // the loops
    // 2 bytes for the count, then each marker with its ID and position (6), count byte, name and
    // pad: 6 + 1 + 10 + 1 = 18, 6 + 1 + 1 = 8, and 6 + 1 + 255 = 262 with no pad. The body is 290
    // bytes.
    b.chunk("MARK", 2 + 18 + 8 + 262).be16(3);           // numMarkers
    b.be16(3).be32(10).bytes({10}).bytes(Bytes{'l', 'o', 'o', 'p', ' ', 's', 't', 'a', 'r', 't'}).pad();
    // A null name in the list is stored as an empty one: a count of 0 and a pad byte to keep the
    // length even.
    b.be16(5).be32(20).bytes({0}).pad();
    b.be16(8).be32(30).bytes({255}).bytes(Bytes(kLongName.begin(), kLongName.end()));
    return b;
}

// Sound data that are not silence, to see that they pass untouched.
AiffBuilder &addSound(AiffBuilder &b, uint32_t frames) {
    // The size counts the 8 bytes of offset and block size, both 0, and 2 bytes for each frame.
    b.chunk("SSND", 8 + 2 * frames).be32(0).be32(0);
    // The product outgrows 16 bits from frame 68 on and the cast keeps the low half, which still
    // varies from frame to frame.
    for (uint32_t i = 0; i < frames; ++i) b.be16(static_cast<uint16_t>(i * 977 + 13));
    return b;
}

// Names in the folder without the two dot entries, in the order readdir gives them. An unreadable
// folder gives an empty list, which does not match a caller that expects one file.
std::vector<std::string> entriesOf(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

TEST(WriteInstrument, PutsInstAndMarkBehindCommAndKeepsEveryOtherChunk) {
    // Before: an old MARK and INST around COMM, a NAME, the sound, an APPL
    // of odd size (with its pad) and an ID3 chunk.
    AiffBuilder before = AiffBuilder().form(0);
    // Stands ahead of COMM, so the test also covers an old chunk that the writer meets before the
    // place where the new ones go.
    addMark(before, {{1, 5, "old"}});
    before.comm(1, 100, 16, kRate44100);
    addInst(before, {1, 1, 1}, {0, 0, 0});
    // The size field says 5 while 6 bytes follow; the pad belongs to the file but not to the
    // chunk's size, and the copy has to take it along.
    before.chunk("NAME", 5).bytes(Bytes{'v', 'o', 'i', 'c', 'e'}).pad();
    addSound(before, 100);
    before.chunk("APPL", 7).bytes(Bytes{'a', 'b', 'c', 'd', 1, 2, 3}).pad();
    before.chunk("ID3 ", 10).bytes(Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0});
    TempFile file(finish(before));

    const zanInstrument in = sampleInstrument();
    ASSERT_EQ(zanWriteInstrument(file.path(), &in, kMarkers, kMarkerCount), 0);

    // The expected order is COMM, new INST, new MARK, then the remaining chunks as they stood. The
    // old MARK and INST are gone from both sides of COMM.
    AiffBuilder after = AiffBuilder().form(0).comm(1, 100, 16, kRate44100);
    expectedChunks(after);
    after.chunk("NAME", 5).bytes(Bytes{'v', 'o', 'i', 'c', 'e'}).pad();
    addSound(after, 100);
    after.chunk("APPL", 7).bytes(Bytes{'a', 'b', 'c', 'd', 1, 2, 3}).pad();
    after.chunk("ID3 ", 10).bytes(Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0});
    // Compares whole files, so FORM's size, the pads and the order of chunks are all checked at
    // once.
    EXPECT_EQ(file.read(), finish(after));
}

// Files the walk of a copy would read otherwise than the walk of the file:
// the markers of a MARK chunk run past its size (the walk reads the next
// chunk's header as a marker: dropping the chunk with them would lose it,
// keeping it would bring back what the walk skipped); COMM runs past the end
// of the file (the walk would pass over the new chunks) or is too short for
// its fields (they would take in the new chunks); an SSND too short for its
// offset and block size takes them from the MARK chunk behind it.
TEST(WriteInstrument, RefusesFilesWhoseCopyTheWalkWouldReadOtherwise) {
    AiffBuilder sound;
    addSound(sound, 4);
    AiffBuilder overlong = AiffBuilder().form(0).comm(1, 4, 16, kRate44100);
    // The chunk's size of 2 covers just the count of 1. Its marker would have to be read from the
    // SSND header that follows.
    overlong.chunk("MARK", 2).be16(1).bytes(sound.data());  // one marker declared, none inside the chunk
    // The fields given here take 2 + 4 + 2 + 10 = 18 bytes, while the chunk claims 40 and the file
    // ends.
    AiffBuilder longComm = AiffBuilder().form(0).chunk("COMM", 40).be16(1).be32(4).be16(16).rate(kRate44100);
    // 2 + 4 + 2 leave 2 of the 10 bytes that the sample rate needs, so the rest would come from
    // whatever follows COMM.
    AiffBuilder shortComm = AiffBuilder().form(0).chunk("COMM", 10).be16(1).be32(4).be16(16).be16(0x400E);
    addSound(shortComm, 4);
    AiffBuilder shortSsnd = AiffBuilder().form(0).comm(1, 4, 16, kRate44100);
    shortSsnd.chunk("SSND", 4).be32(0);  // offset, then no room for blockSize
    addMark(shortSsnd, {{1, 2, "x"}});
    for (const Bytes &bytes : {finish(overlong), finish(longComm), finish(shortComm), finish(shortSsnd)}) {
        TempFile file(bytes);
        // Valid in itself: frame 2 lies inside the 4 frames that each COMM declares, so a refusal
        // is due to the file's structure.
        const zanMarker marker = {1, 2, "x"};
        EXPECT_EQ(zanWriteInstrument(file.path(), nullptr, &marker, 1), zanErrCannotWrite);
        // The refusal must come before the original is replaced, so its bytes are compared too.
        EXPECT_EQ(file.read(), bytes);
    }
}

// Bytes behind FORM's end (a tagger's bare ID3 tag) stay behind it, outside
// FORM's new size, and a FORM header further on stays byte for byte.
TEST(WriteInstrument, KeepsWhatLiesBehindFormsEndAndAFormHeaderFurtherOn) {
    const Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 0, 0};
    AiffBuilder before = AiffBuilder().form(0).comm(1, 100, 16, kRate44100);
    // A 12-byte FORM header used as a chunk of size 4 that holds just the form type, behind the
    // COMM that counts.
    before.form(4, "AIFF");
    addSound(before, 100);
    // Measured before the tag is added; the tag has to stay outside the size that FORM states.
    const size_t formEnd = before.size();
    // FORM's size leaves out its own ID and size field, hence the 8. It is patched at offset 4 by
    // hand because it must stop short of the end of the file.
    before.patchBe32(4, static_cast<uint32_t>(formEnd - 8)).bytes(tag);
    TempFile file(before.data());

    const zanInstrument in = sampleInstrument();
    ASSERT_EQ(zanWriteInstrument(file.path(), &in, kMarkers, kMarkerCount), 0);
    AiffBuilder after = AiffBuilder().form(0).comm(1, 100, 16, kRate44100);
    expectedChunks(after);
    after.form(4, "AIFF");
    addSound(after, 100);
    // The size is taken before the tag is appended, so the larger FORM covers the new chunks and
    // still not the tag.
    after.patchBe32(4, static_cast<uint32_t>(after.size() - 8)).bytes(tag);
    EXPECT_EQ(file.read(), after.data());
}

// Chunks the walk meets behind a FORM size that falls short are the file's
// chunks to the readers: an old MARK there is replaced, not left to win over
// the new one, and the copy's FORM covers what stays.
TEST(WriteInstrument, ReplacesTheMarkersTheReadersFindBehindFormsEnd) {
    AiffBuilder before = AiffBuilder().form(0).comm(1, 100, 16, kRate44100);
    addSound(before, 100);
    const size_t formEnd = before.size();
    // One marker with ID 9 at frame 1: 6 bytes, a count byte and one letter make 8, so no pad is
    // needed.
    before.chunk("MARK", 2 + 8).be16(1).be16(9).be32(1).bytes({1, 'x'});
    before.chunk("ANNO", 2).bytes({'h', 'i'});
    // Sets FORM's size to end at the sound, which leaves MARK and ANNO behind it.
    before.patchBe32(4, static_cast<uint32_t>(formEnd - 8));
    TempFile file(before.data());
    // Confirms the premise: the readers do find the marker behind FORM's stated end. Otherwise the
    // case below would show nothing.
    ASSERT_EQ(zanGetMarkerCount(file.path()), 1);

    const zanInstrument in = sampleInstrument();
    ASSERT_EQ(zanWriteInstrument(file.path(), &in, kMarkers, kMarkerCount), 0);
    AiffBuilder after = AiffBuilder().form(0).comm(1, 100, 16, kRate44100);
    expectedChunks(after);
    addSound(after, 100);
    after.chunk("ANNO", 2).bytes({'h', 'i'});
    // Unlike the tag in the test before, ANNO is a chunk that the walk accepts, so the new size
    // reaches to the end of the file.
    after.patchBe32(4, static_cast<uint32_t>(after.size() - 8));
    EXPECT_EQ(file.read(), after.data());
    // Three and not one: the readers now find the new chunk and no trace of the old one.
    EXPECT_EQ(zanGetMarkerCount(file.path()), kMarkerCount);
}

TEST(WriteInstrument, RoundTripsThroughTheReadersOnTheInitFileLayout) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 48000.0f, 16, 2), 0);
    std::vector<float> left(40, 0.25f), right(40, -0.5f);
    float *buffers[] = {left.data(), right.data()};
    // 40 frames of 2 channels at 2 bytes give 160 bytes.
    ASSERT_EQ(zanWriteData(file.path(), buffers, 40, 2), 160);
    const Bytes original = file.read();

    const zanInstrument in = sampleInstrument();
    ASSERT_EQ(zanWriteInstrument(file.path(), &in, kMarkers, kMarkerCount), 0);
    const Bytes written = file.read();
    // Two chunk headers of 8 bytes, the INST body of 20 and the MARK body of 290, in all 326
    // bytes.
    const size_t added = 8 + 20 + 8 + 290;
    ASSERT_EQ(written.size(), original.size() + added);
    // Bytes 8 to 37 are the form type (4) and COMM with its header (8 + 18). Bytes 4 to 7 are left
    // out because FORM's size has to change.
    EXPECT_TRUE(std::equal(original.begin() + 8, original.begin() + 38, written.begin() + 8)) << "COMM";
    // From byte 38 on, the sound chunk has moved back by the added length and is otherwise the
    // same.
    EXPECT_TRUE(std::equal(original.begin() + 38, original.end(), written.begin() + 38 + added)) << "SSND";

    EXPECT_EQ(zanGetRootKey(file.path()), 60);
    EXPECT_EQ(zanGetDetune(file.path()), 7);
    EXPECT_EQ(zanGetLowKey(file.path()), 36);
    EXPECT_EQ(zanGetHighKey(file.path()), 96);
    EXPECT_EQ(zanGetLowVelocity(file.path()), 1);
    EXPECT_EQ(zanGetHighVelocity(file.path()), 127);
    EXPECT_EQ(zanGetGain(file.path()), -6);
    ASSERT_EQ(zanGetMarkerCount(file.path()), 3);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        int32_t id = 0;
        uint32_t position = 0;
        // Leaves room for the longest name, 255 bytes and its terminator.
        char name[300];
        ASSERT_EQ(zanGetMarker(file.path(), i, &id, &position, name, sizeof name), 0);
        EXPECT_EQ(id, kMarkers[i].id);
        EXPECT_EQ(position, kMarkers[i].position);
        // The second marker was given a null name and reads back as an empty string.
        EXPECT_STREQ(name, kMarkers[i].name ? kMarkers[i].name : "");
    }
    uint32_t begin = 0, end = 0;
    EXPECT_EQ(zanGetLoop(file.path(), zanSustainLoop, &begin, &end), zanForwardLooping);
    EXPECT_EQ(begin, 10u);
    EXPECT_EQ(end, 20u);
    // Release loop over markers 5 and 8, so frames 20 and 30. Marker 5 ends one loop and begins
    // the other, which is allowed.
    EXPECT_EQ(zanGetLoop(file.path(), zanReleaseLoop, &begin, &end), zanForwardBackwardLooping);
    EXPECT_EQ(begin, 20u);
    EXPECT_EQ(end, 30u);

    std::vector<float> read(40);
    // The last argument picks channel 1, the right one, whose -0.5 tells it from the left
    // channel's 0.25.
    EXPECT_EQ(zanReadDataFromChannel(file.path(), read.data(), 0, 40, 1), 40);
    EXPECT_EQ(read, std::vector<float>(40, -0.5f));
    // zanWriteData takes the plain layout alone, so samples have to be written before the
    // instrument data are put in.
    EXPECT_EQ(zanWriteData(file.path(), buffers, 40, 2), zanErrCannotWrite)
        << "no longer the layout zanInitFile writes";

    // Writing nothing takes both chunks out again: the file as it was.
    ASSERT_EQ(zanWriteInstrument(file.path(), nullptr, nullptr, 0), 0);
    // Byte for byte, so FORM's size has gone back to its old value as well.
    EXPECT_EQ(file.read(), original);
}

// One form type and sample format to run the writer on. Channels and bits go into COMM;
// compression also decides whether FVER is written.
struct FormCase {
    const char *name;
    const char *formType;
    const char *compression;  // null: an AIFF COMM
    int16_t channels;
    int16_t bits;
};

// AIFF-C files and files of more than two channels keep their form type,
// FVER and COMM byte for byte, and read back through an open file.
TEST(WriteInstrument, KeepsTheFormTypeFverAndCommOfEveryFileItTakes) {
    const FormCase cases[] = {
        {"AIFF of four channels", "AIFF", nullptr, 4, 24},
        {"AIFF-C sowt", "AIFC", "sowt", 1, 16},
        {"AIFF-C fl32 stereo", "AIFC", "fl32", 2, 32},
        {"AIFF-C alaw of six channels", "AIFC", "alaw", 6, 16},
        {"AIFF-C fl64 mono", "AIFC", "fl64", 1, 64},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The part that has to come out unchanged. It is copied for the file before and for the
        // file expected, so both start with the same bytes.
        AiffBuilder head = AiffBuilder().form(0, c.formType);
        if (c.compression) head.chunk("FVER", 4).be32(0xA2805140);
        if (c.compression) {
            head.commAifc(c.channels, 50, c.bits, kRate44100, c.compression, "a name of odd length");
        } else {
            head.comm(c.channels, 50, c.bits, kRate44100);
        }
        // 100 frames' worth of sound bytes at most: COMM counts 50 frames.
        AiffBuilder before = head;
        // The old chunks stand on either side of the sound here, MARK ahead of it and INST behind
        // it.
        addMark(before, {{1, 5, "old"}});
        addSound(before, 100);
        addInst(before, {1, 1, 1}, {0, 0, 0});
        TempFile file(finish(before));

        const zanInstrument in = sampleInstrument();
        ASSERT_EQ(zanWriteInstrument(file.path(), &in, kMarkers, kMarkerCount), 0);
        AiffBuilder after = head;
        expectedChunks(after);
        addSound(after, 100);
        EXPECT_EQ(file.read(), finish(after));

        int32_t result = 1;
        zanFile *opened = zanOpen(file.path(), &result);
        ASSERT_EQ(result, 0);
        zanInstrument read = {};
        EXPECT_EQ(zanFileInstrument(opened, &read), 1);
        // Compares all fields and both loops in one step; the struct read into was zeroed first.
        EXPECT_EQ(std::memcmp(&read, &in, sizeof in), 0);
        EXPECT_EQ(zanFileMarkerCount(opened), kMarkerCount);
        uint32_t begin = 0, end = 0;
        // Markers 5 and 8 have to resolve to frames 20 and 30 for each form type and channel
        // count.
        EXPECT_EQ(zanFileLoop(opened, zanReleaseLoop, &begin, &end), zanForwardBackwardLooping);
        EXPECT_EQ(begin, 20u);
        EXPECT_EQ(end, 30u);
        zanClose(opened);
    }
}

TEST(WriteInstrument, AFileOfNoFramesTakesMarkersAtFrameZeroAndKeepsItsPermissions) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 24, 1), 0);
    // An uncommon mode, chosen so that the check at the end cannot be met by the permissions a new
    // file usually gets.
    ASSERT_EQ(chmod(file.path(), 0604), 0);
    // Position 0 in a file of 0 frames: a marker may stand at the end, and here the end is frame
    // 0.
    const zanMarker atStart = {1, 0, "start"};
    ASSERT_EQ(zanWriteInstrument(file.path(), nullptr, &atStart, 1), 0);
    AiffBuilder expected = AiffBuilder().form(0).comm(1, 0, 24, kRate44100);
    // 2 bytes for the count and 12 for the marker, 6 + 1 + 5, which is even and takes no pad.
    // There is no INST because the instrument passed is null.
    expected.chunk("MARK", 2 + 12).be16(1).be16(1).be32(0).bytes({5}).bytes(Bytes{'s', 't', 'a', 'r', 't'});
    expected.chunk("SSND", 8).be32(0).be32(0);
    EXPECT_EQ(file.read(), finish(expected));
    struct stat status;
    ASSERT_EQ(stat(file.path(), &status), 0);
    // The mask removes the bits for the file type and keeps the permission and special mode bits.
    EXPECT_EQ(status.st_mode & 07777, 0604u);
}

TEST(WriteInstrument, RefusesValuesBeforeLookingAtTheFile) {
    const zanInstrument good = sampleInstrument();
    const zanMarker markers[] = {{3, 10, ""}, {5, 20, ""}, {8, 30, ""}};
    const std::string tooLong(256, 'x');
    // Each case is the valid instrument with at most one change, plus a marker list. The count is
    // kept apart from the list so that it can disagree with it, as with -1 or a null list.
    struct Case {
        const char *what;
        std::vector<zanMarker> markers;
        int32_t count;
        bool nullMarkers;
        void (*change)(zanInstrument *);
    };
    // Leaves the instrument valid, for cases where the marker list is what must be refused.
    const auto none = [](zanInstrument *) {};
    const Case cases[] = {
        {"a negative count", {}, -1, false, none},
        {"513 markers", std::vector<zanMarker>(513, zanMarker{1, 0, ""}), 513, false, none},
        {"null markers", {}, 1, true, none},
        {"marker ID 0", {{0, 1, ""}}, 1, false, none},
        {"a negative ID", {{-3, 1, ""}}, 1, false, none},
        {"a repeated ID", {{3, 10, ""}, {5, 20, ""}, {3, 30, ""}}, 3, false, none},
        {"a name of 256 bytes", {{3, 10, ""}, {5, 20, tooLong.c_str()}, {8, 30, ""}}, 3, false, none},
        {"play mode 3", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->releaseLoop.playMode = 3; }},
        {"play mode -1", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->sustainLoop.playMode = -1; }},
        {"a loop marker not listed", {markers, markers + 3}, 3, false,
         [](zanInstrument *i) { i->sustainLoop.endMarker = 4; }},
        {"a loop without markers", {}, 0, false, none},
        {"begin after end", {markers, markers + 3}, 3, false,
         [](zanInstrument *i) { i->releaseLoop = {2, 8, 5}; }},
        {"begin at end", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->sustainLoop = {1, 3, 3}; }},
        {"a negative root key", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->rootKey = -1; }},
        {"a negative low key", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->lowKey = -60; }},
        {"a negative high key", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->highKey = -128; }},
        {"low velocity 0", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->lowVelocity = 0; }},
        {"high velocity -1", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->highVelocity = -1; }},
        {"detune 51", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->detune = 51; }},
        {"detune -51", {markers, markers + 3}, 3, false, [](zanInstrument *i) { i->detune = -51; }},
    };
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 1), 0);
    const Bytes original = file.read();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that one change does not carry over into the next.
        zanInstrument in = good;
        c.change(&in);
        const zanMarker *list = c.nullMarkers ? nullptr : c.markers.data();
        EXPECT_EQ(zanWriteInstrument(file.path(), &in, list, c.count), zanErrArgument);
        // The file does not exist, yet the answer is still zanErrArgument: the values are checked
        // before the file is opened.
        EXPECT_EQ(zanWriteInstrument("/nonexistent/zanther.aiff", &in, list, c.count), zanErrArgument);
        // A null path is refused ahead of the values and with another code, although the values
        // are bad here too.
        EXPECT_EQ(zanWriteInstrument(nullptr, &in, list, c.count), zanErrCannotWrite);
        EXPECT_EQ(file.read(), original);
    }
    // The edges that pass: a mode-0 loop names any IDs, 512 markers, names
    // of 255 bytes, detune +-50, velocity 1, key 0.
    zanInstrument edges = {0, -50, 0, 0, 1, 1, 0, {0, 99, -4}, {0, 0, 0}};
    std::vector<zanMarker> many;
    // Every marker sits at frame 0, the one position that this file of no frames allows, and all
    // 512 share one name of full length.
    for (int16_t i = 1; i <= 512; ++i) many.push_back({i, 0, kLongName.c_str()});
    EXPECT_EQ(zanWriteInstrument(file.path(), &edges, many.data(), 512), 0);
    // The chunks were written, but the readers refuse a file of no frames before they count
    // markers.
    EXPECT_EQ(zanGetMarkerCount(file.path()), zanErrNoFrames) << "the readers' checks";
    edges.detune = 50;
    // With no markers at all the mode-0 loop may still name IDs 99 and -4, since they are not
    // looked up.
    EXPECT_EQ(zanWriteInstrument(file.path(), &edges, nullptr, 0), 0);
}

TEST(WriteInstrument, RefusesFilesInTheOrderOfItsChecks) {
    // One frame beyond the 100 that the files declare. Paired with each broken file, it shows the
    // order: the file's own error has to come back, not zanErrArgument.
    const zanMarker late = {1, 101, ""};
    // A marker at the frame count itself is allowed, as it marks the end behind the last frame.
    const zanMarker atEnd = {1, 100, ""};
    // Has no FORM whose size could be filled in, so the table takes its raw bytes and does not
    // pass it through finish().
    AiffBuilder noForm = AiffBuilder().comm(1, 100, 16, kRate44100);
    addSound(noForm, 100);
    AiffBuilder laterAifc = AiffBuilder().form(0).comm(1, 100, 16, kRate44100);
    // The header at the start says AIFF and this later one AIFC; the writer refuses the file
    // instead of choosing between them.
    laterAifc.form(4, "AIFC");
    AiffBuilder otherForm = AiffBuilder().form(0, "8SVX").comm(1, 100, 16, kRate44100);
    AiffBuilder aifcNoComm = AiffBuilder().form(0, "AIFC");
    addSound(aifcNoComm, 100);
    AiffBuilder aifcNoChannels = AiffBuilder().form(0, "AIFC").commAifc(0, 100, 16, kRate44100, "NONE");
    AiffBuilder aifcWideWords = AiffBuilder().form(0, "AIFC").commAifc(1, 100, 33, kRate44100, "twos");
    AiffBuilder aifcIma4 = AiffBuilder().form(0, "AIFC").commAifc(1, 100, 16, kRate44100, "ima4");
    AiffBuilder wideWords = AiffBuilder().form(0).comm(3, 100, 33, kRate44100);
    AiffBuilder noComm = AiffBuilder().form(0);
    addSound(noComm, 100);
    // Has no sound chunk, and the table expects success: the writer needs COMM, but not SSND.
    AiffBuilder threeChannels = AiffBuilder().form(0).comm(3, 100, 16, kRate44100);
    AiffBuilder aifcShortComm = AiffBuilder().form(0, "AIFC").comm(1, 100, 16, kRate44100);  // plain PCM
    AiffBuilder fine = AiffBuilder().form(0).comm(1, 100, 16, kRate44100);
    addSound(fine, 100);
    // The rows go roughly from the first check to the last: form type, COMM, its fields, the
    // marker, and then files that pass.
    struct {
        const char *what;
        Bytes bytes;
        const zanMarker *marker;
        int32_t expected;
    } cases[] = {
        {"no FORM at the start", noForm.data(), &late, zanErrNotAiff},
        {"FORM AIFF with a FORM AIFC further on", finish(laterAifc), &late, zanErrNotAiff},
        {"FORM of another type", finish(otherForm), &late, zanErrNotAiff},
        {"AIFF-C without COMM", finish(aifcNoComm), &late, zanErrNoFrames},
        {"AIFF-C of no channels", finish(aifcNoChannels), &late, zanErrChannels},
        {"AIFF-C of 33-bit words", finish(aifcWideWords), &late, zanErrWordlength},
        {"AIFF-C of a compression not decoded", finish(aifcIma4), &late, zanErrCompression},
        {"33-bit words", finish(wideWords), &late, zanErrWordlength},
        {"no COMM", finish(noComm), &late, zanErrNoFrames},
        {"a marker beyond the frames", finish(fine), &late, zanErrArgument},
        {"a marker at the end", finish(fine), &atEnd, 0},
        {"three channels", finish(threeChannels), &atEnd, 0},
        {"AIFF-C with an AIFF COMM", finish(aifcShortComm), &atEnd, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(c.bytes);
        EXPECT_EQ(zanWriteInstrument(file.path(), nullptr, c.marker, 1), c.expected);
        // Accepted files do change, so just the refused ones are compared with their old bytes.
        if (c.expected != 0) {
            EXPECT_EQ(file.read(), c.bytes);
        }
    }
    EXPECT_EQ(zanWriteInstrument("/nonexistent/zanther.aiff", nullptr, &late, 1), zanErrCannotRead);
    TempDir folder;
    // A folder can be named as a path but not read as a file, so it gives the same code as the
    // missing file.
    EXPECT_EQ(zanWriteInstrument(folder.path().c_str(), nullptr, nullptr, 0), zanErrCannotRead);
}

// Every failure of the replacement leaves the original byte for byte and no
// temporary file beside it.
class WriteInstrumentFault : public ::testing::Test {
protected:
    void SetUp() override {
        // 20000 frames of 2 bytes make a file of about 40 KB, well above the limit that the
        // FullDisk test sets.
        AiffBuilder b = AiffBuilder().form(0).comm(1, 20000, 16, kRate44100);
        addSound(b, 20000);
        original = finish(b);
        ASSERT_TRUE(writeFileBytes(target.c_str(), original));
        // Sets a known mode whatever the process's umask is.
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    }
    // Values and file are both valid, so a failure comes from the condition that the test has set
    // up around the call.
    int64_t write() const {
        const zanInstrument in = sampleInstrument();
        return zanWriteInstrument(target.c_str(), &in, kMarkers, kMarkerCount);
    }
    // Checks both promises of a failed call: the target's bytes are the old ones, and the folder
    // lists nothing but the target, so no temporary file is left.
    void expectOriginalAlone() const {
        EXPECT_EQ(readFileBytes(target.c_str()), original);
        EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"sample.aiff"});
    }

    // Must be declared ahead of target, whose initialiser asks it for a path.
    TempDir folder;
    std::string target = folder.file("sample.aiff");
    Bytes original;
};

TEST_F(WriteInstrumentFault, FullDisk) {
    // 16384 bytes are fewer than half of the copy, so writing fails partway, with a temporary file
    // already begun.
    const auto result = runUnderFileSizeLimit(16384, [&] { return write(); });
    ASSERT_TRUE(result.has_value());
    // Tells a condition that could not be set up from an answer of the library, which is compared
    // just below.
    ASSERT_NE(*result, kChildCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    expectOriginalAlone();
}

TEST_F(WriteInstrumentFault, ReadOnlyFolder) {
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    const auto result = runWithoutWritePermission(folder.path(), [&] { return write(); });
    // Restored before any check can end the test early, so that the folder can be emptied
    // afterwards and listed by expectOriginalAlone().
    ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, kChildCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    expectOriginalAlone();
}

TEST_F(WriteInstrumentFault, FailingRename) {
    // In force while this object lives, so it has to be created before write().
    RenameFailure failure;
    EXPECT_EQ(write(), zanErrCannotWrite);
    // Exactly one rename was refused, which shows that the writer got as far as replacing the file
    // and did not fail earlier or try again.
    EXPECT_EQ(failure.refused(), 1);
    expectOriginalAlone();
}

}  // namespace
}  // namespace zantest
