// The instrument data of an open file: every file zanOpen opens (AIFF and
// AIFF-C, any channel count, with or without frames) answers by the path
// readers' rules, and an append handle answers as a file without any.
#include "instrument/instrument_files.h"
#include "support/byte_sources.h"
#include "support/failing_alloc.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace zantest {
namespace {

// Builds small AIFF and AIFF-C files chunk by chunk, opens them and compares what the handle says
// of its instrument, markers and loops with what was stored. The parameterised tests run on each
// container: fileOf lays out the bytes, and answersOf gathers the answers into one value that the
// expectations then read. The other tests build files for one rule each: the marker limit, name
// decoding, refused arguments, append handles and failing memory. Output variables are often
// filled with a marked value before a call, so that a field left unwritten, or written on an
// error, shows.
constexpr uint32_t kUntouched = 0xDEADBEEF;

struct Container {
    const char *name;
    int16_t channels;
    uint32_t frames;
    const char *compression;  // null: FORM AIFF
};

// Some tests pick an entry by its index (0, 3, 4 and 5), so a new container belongs at the end:
// one put in between changes which file those tests open.
const Container kContainers[] = {
    {"AiffMono", 1, 1000, nullptr},
    {"AiffOfNoFrames", 1, 0, nullptr},
    {"AiffOfThreeChannels", 3, 1000, nullptr},
    {"AifcNoneStereo", 2, 1000, "NONE"},
    {"AifcSowtMono", 1, 1000, "sowt"},
    {"AifcUlawOfEightChannels", 8, 1000, "ulaw"},
};

// FORM and COMM of the container, then chunks, then the SSND chunk.
Bytes fileOf(const Container &c, const Bytes &chunks) {
    AiffBuilder b;
    if (c.compression) {
        b.form(0, "AIFC").chunk("FVER", 4).be32(0xA2805140).commAifc(c.channels, c.frames, 16, kRate44100,
                                                                     c.compression, "");
    } else {
        b.form(0).comm(c.channels, c.frames, 16, kRate44100);
    }
    // The caller's chunks go in ahead of the sound, so a reader has to pass them before it reaches
    // SSND.
    b.bytes(chunks);
    // Two bytes a sample whatever the compression, so 1000 frames of 8 channels take 16000 bytes.
    // The size is thereby always even, and SSND needs no pad byte.
    const uint32_t soundBytes = c.frames * static_cast<uint32_t>(c.channels) * 2;
    b.chunk("SSND", 8 + soundBytes).be32(0).be32(0).pad(soundBytes);
    return finish(b);
}

struct ReadMarker {
    int16_t id;
    uint32_t position;
    std::string name;
};

// The mode is whatever the loop call returned, so an error code would land there too. Begin and
// end are frame positions, already looked up from the marker IDs that INST holds.
struct ReadLoop {
    int32_t mode;
    uint32_t begin, end;
};

// What the open file answers.
struct Answers {
    int32_t found;
    zanInstrument values;
    std::vector<ReadMarker> markers;
    ReadLoop sustain, release;
};

Answers answersOf(const zanFile *file) {
    Answers a;
    // No field expected below has all its bytes 0x5A, so one that zanFileInstrument leaves alone
    // cannot pass for an answer.
    std::memset(&a.values, 0x5A, sizeof a.values);
    a.found = zanFileInstrument(file, &a.values);
    const int32_t count = zanFileMarkerCount(file);
    for (int32_t i = 0; i < count; ++i) {
        zanMarker m = {};
        EXPECT_EQ(zanFileMarker(file, i, &m), 0);
        // The name becomes a std::string here, so the answers can still be compared after the
        // handle is closed.
        a.markers.push_back({m.id, m.position, m.name});
    }
    // One body serves both loops, and the address tells which one is asked for. The preset
    // positions tell a written 0 from no write at all.
    for (ReadLoop *loop : {&a.sustain, &a.release}) {
        loop->begin = loop->end = kUntouched;
        loop->mode = zanFileLoop(file, loop == &a.sustain ? zanSustainLoop : zanReleaseLoop, &loop->begin,
                                 &loop->end);
    }
    return a;
}

void expectLoop(const ReadLoop &read, const ReadLoop &expected) {
    EXPECT_EQ(read.mode, expected.mode);
    EXPECT_EQ(read.begin, expected.begin);
    EXPECT_EQ(read.end, expected.end);
}

// A MARK chunk that the next one replaces, an INST chunk, and the last MARK
// chunk, which repeats ID 1 (the first with it counts) and ends in a marker
// of ID 0.
Bytes instrumentChunks() {
    AiffBuilder b;
    addMark(b, {{1, 900, "replaced"}, {2, 950, ""}});
    // Each loop is a play mode, then its begin and end marker IDs. By the last MARK chunk the
    // sustain loop 1 to 2 is frames 100 to 200, and the release loop 3 to 1 is frames 50 to 100.
    // Taking the replaced chunk would give 900 for ID 1, and taking the second marker of that ID
    // 300.
    addInst(b, {zanForwardLooping, 1, 2}, {zanForwardBackwardLooping, 3, 1});
    addMark(b, {{1, 100, "sustain begin"}, {1, 300, "second one"}, {2, 200, "sustain end"}, {3, 50, "r"}, {0, 7, ""}});
    return b.data();
}

// Must stay equal to the last addMark of instrumentChunks. The list keeps the stored order, with
// the repeated ID and the marker of ID 0 in it: only the loop lookup settles on one marker per ID.
const std::vector<ReadMarker> kLastMarkers = {
    {1, 100, "sustain begin"}, {1, 300, "second one"}, {2, 200, "sustain end"}, {3, 50, "r"}, {0, 7, ""}};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Container. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Container &c, std::ostream *os) { *os << c.name; }

class FileInstrument : public ::testing::TestWithParam<Container> {};

TEST_P(FileInstrument, ReadsAsThePathReadersRead) {
    const Container &c = GetParam();
    TempFile file(fileOf(c, instrumentChunks()));
    // Starts at 1, so the check for 0 also proves that zanOpen wrote its result on success.
    int32_t result = 1;
    zanFile *opened = zanOpen(file.path(), &result);
    ASSERT_EQ(result, 0);
    const Answers a = answersOf(opened);
    expectSameThroughEverySource(file.path());

    EXPECT_EQ(a.found, 1);
    const zanInstrument &v = a.values;
    // instrumentChunks passes only the loops to addInst, so this value and those down to the gain
    // are the ones the helper itself puts in, and they change with it.
    EXPECT_EQ(v.rootKey, 60);
    EXPECT_EQ(v.detune, -5);
    EXPECT_EQ(v.lowKey, 40);
    EXPECT_EQ(v.highKey, 80);
    EXPECT_EQ(v.lowVelocity, 10);
    EXPECT_EQ(v.highVelocity, 120);
    EXPECT_EQ(v.gain, -3);
    EXPECT_EQ(v.sustainLoop.playMode, zanForwardLooping);
    EXPECT_EQ(v.sustainLoop.beginMarker, 1);
    EXPECT_EQ(v.sustainLoop.endMarker, 2);
    EXPECT_EQ(v.releaseLoop.playMode, zanForwardBackwardLooping);
    EXPECT_EQ(v.releaseLoop.beginMarker, 3);
    EXPECT_EQ(v.releaseLoop.endMarker, 1);
    ASSERT_EQ(a.markers.size(), kLastMarkers.size());
    for (size_t i = 0; i < kLastMarkers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.markers[i].id, kLastMarkers[i].id);
        EXPECT_EQ(a.markers[i].position, kLastMarkers[i].position);
        EXPECT_EQ(a.markers[i].name, kLastMarkers[i].name);
    }
    expectLoop(a.sustain, {zanForwardLooping, 100, 200});
    expectLoop(a.release, {zanForwardBackwardLooping, 50, 100});

    // Where the path readers read the file too, they answer the same.
    if (!c.compression && c.channels <= 2 && c.frames > 0) {
        // Of the containers listed only AiffMono gets here: the others are AIFF-C, have three
        // channels or hold no frames.
        EXPECT_EQ(zanGetMarkerCount(file.path()), static_cast<int32_t>(a.markers.size()));
        EXPECT_EQ(zanGetRootKey(file.path()), v.rootKey);
        EXPECT_EQ(zanGetLowVelocity(file.path()), v.lowVelocity);
        for (const int32_t which : {zanSustainLoop, zanReleaseLoop}) {
            ReadLoop path = {0, kUntouched, kUntouched};
            path.mode = zanGetLoop(file.path(), which, &path.begin, &path.end);
            expectLoop(path, which == zanSustainLoop ? a.sustain : a.release);
        }
    }
    EXPECT_EQ(zanClose(opened), 0);
}

TEST_P(FileInstrument, WithoutInstAndMarkEverythingIsZero) {
    TempFile file(fileOf(GetParam(), {}));
    int32_t result = 1;
    zanFile *opened = zanOpen(file.path(), &result);
    ASSERT_EQ(result, 0);
    const Answers a = answersOf(opened);
    EXPECT_EQ(a.found, 0);
    const zanInstrument zero = {};
    // answersOf filled the struct with 0x5A, so equality with zero means that the call cleared
    // every byte of it and did not merely return 0.
    EXPECT_EQ(std::memcmp(&a.values, &zero, sizeof zero), 0);
    EXPECT_TRUE(a.markers.empty());
    expectLoop(a.sustain, {zanNoLooping, 0, 0});
    expectLoop(a.release, {zanNoLooping, 0, 0});
    zanClose(opened);
}

// The container's name becomes part of the test's name, so it must be unique and made of letters
// and digits, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Containers, FileInstrument, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<Container> &info) { return std::string(info.param.name); });

// At most 512 markers are kept; a marker the count includes but the file
// ends before reads as ID 0 at position 0 with an empty name, as for the
// path readers.
TEST(FileInstrumentMarkers, AtMost512AndThoseTheFileEndsBefore) {
    std::vector<StoredMarker> many;
    // Marker i has ID i + 1, position 10 + i and name "m" followed by i. The last one kept, index
    // 511, is therefore ID 512 at 521 named "m511", and the 513th is dropped.
    for (int i = 0; i < 513; ++i) many.push_back({static_cast<int16_t>(i + 1), 10u + i, "m" + std::to_string(i)});
    AiffBuilder chunks;
    addMark(chunks, many);
    TempFile full(fileOf(kContainers[5], chunks.data()));

    AiffBuilder cut;
    cut.form(0, "AIFC").commAifc(3, 0, 16, kRate44100, "NONE", "");
    cut.chunk("SSND", 8).be32(0).be32(0);
    // The second MARK declares 40 bytes but only 10 follow: the count, an ID, a position, and a
    // name of one letter with its length byte. The file ends there, so the second marker counted
    // is absent. The complete MARK before it, with ID 4, must lose to this one although it is the
    // intact one.
    addMark(cut, {{4, 40, "kept"}}).chunk("MARK", 40).be16(2).be16(6).be32(60).bytes({1, 'x'});
    TempFile truncated(cut.data());

    expectSameThroughEverySource(full.path());
    expectSameThroughEverySource(truncated.path());
    int32_t result = 1;
    zanFile *opened = zanOpen(full.path(), &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(zanFileMarkerCount(opened), 512);
    zanMarker m = {};
    ASSERT_EQ(zanFileMarker(opened, 511, &m), 0);
    EXPECT_EQ(m.id, 512);
    EXPECT_EQ(m.position, 521u);
    EXPECT_STREQ(m.name, "m511");
    zanClose(opened);

    opened = zanOpen(truncated.path(), &result);
    ASSERT_EQ(result, 0);
    // The count is the one the chunk declares, not the number of markers found in the file.
    ASSERT_EQ(zanFileMarkerCount(opened), 2);
    ASSERT_EQ(zanFileMarker(opened, 0, &m), 0);
    EXPECT_EQ(m.id, 6);
    EXPECT_STREQ(m.name, "x");
    ASSERT_EQ(zanFileMarker(opened, 1, &m), 0);
    EXPECT_EQ(m.id, 0);
    EXPECT_EQ(m.position, 0u);
    EXPECT_STREQ(m.name, "");
    zanClose(opened);
}

// Codes in the order the header gives, with nothing written on an error.
// Names are text: their bytes where they are UTF-8, else Mac OS Roman, up to
// the first zero byte; the path reader cuts them at a character's start. The
// MARK chunk keeps the bytes as stored.
TEST(FileInstrumentMarkers, NamesAreUtf8OrReadAsMacRoman) {
    const std::string longMacRoman(255, '\x8E');  // 510 bytes as UTF-8
    std::string longText;
    for (int i = 0; i < 255; ++i) longText += "\xC3\xA9";
    // In the fourth name E9 would begin a three-byte character, but the name ends there. One bad
    // byte makes the whole name Mac OS Roman, so C3 and A9 become two characters as well instead
    // of one é.
    const std::vector<StoredMarker> stored = {
        {1, 10, "Caf\x8E"},                     // Mac OS Roman
        {2, 20, "Caf\xC3\xA9"},                 // UTF-8
        {3, 30, std::string("ab\0\0", 4)},      // zero bytes behind
        {4, 40, "\xC3\xA9\xE9"},                // a character, then a byte that is none
        {5, 50, longMacRoman},
    };
    // The size includes the closing zero byte. "Café" takes 5 bytes, so size 6 holds it whole,
    // while size 5 leaves room for 4 and would split the é, which is dropped. The last entry has
    // room for 299 bytes, an odd number, so 149 characters of two bytes fit, which is 298.
    const struct {
        const char *text;
        int32_t cutTo;  // zanGetMarker's nameSize
        const char *cut;
    } expected[] = {
        {"Caf\xC3\xA9", 5, "Caf"},
        {"Caf\xC3\xA9", 6, "Caf\xC3\xA9"},
        {"ab", 3, "ab"},
        {"\xE2\x88\x9A\xC2\xA9\xC3\x88", 5, "\xE2\x88\x9A"},  // U+221A, U+00A9, U+00C8
        {longText.c_str(), 300, nullptr},
    };
    const Bytes mark = markBody(stored);
    AiffBuilder chunk;
    addMark(chunk, stored);
    const Bytes bytes = fileOf(kContainers[0], chunk.data());
    TempFile file(bytes);
    // The handle reads the bytes from memory and the path reader reads them from the file, so both
    // ways to a name are held to one expected text.
    zanFile *opened = zanOpenMemory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(zanFileMarkerCount(opened), 5);
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        zanMarker marker;
        ASSERT_EQ(zanFileMarker(opened, i, &marker), 0);
        EXPECT_STREQ(marker.name, expected[i].text);
        // Room for the longest name, 510 bytes and its zero, so the first call returns each name
        // uncut.
        char name[600];
        ASSERT_EQ(zanGetMarker(file.path(), i, nullptr, nullptr, name, sizeof name), 0);
        EXPECT_STREQ(name, expected[i].text);
        ASSERT_EQ(zanGetMarker(file.path(), i, nullptr, nullptr, name, expected[i].cutTo), 0);
        const std::string cut = expected[i].cut ? expected[i].cut : longText.substr(0, 298);
        EXPECT_EQ(name, cut);
    }
    int32_t markChunk = -1;
    for (int32_t i = 0; i < zanFileChunkCount(opened); ++i) {
        zanChunk c;
        zanFileChunk(opened, i, &c);
        if (std::strcmp(c.id, "MARK") == 0) markChunk = i;
    }
    ASSERT_GE(markChunk, 0);
    // Compared with the body as built, Mac OS Roman bytes and inner zeros included: decoding
    // applies to the marker calls and not to the raw chunk.
    Bytes raw(mark.size());
    EXPECT_EQ(zanReadChunk(opened, markChunk, raw.data(), 0, static_cast<uint32_t>(raw.size())),
              static_cast<int32_t>(raw.size()));
    EXPECT_EQ(raw, mark);
    zanClose(opened);
}

TEST(FileInstrumentMarkers, NullHandlesAndArgumentsOutsideAreRefusedUntouched) {
    AiffBuilder chunks;
    addMark(chunks, {{1, 10, "a"}, {2, 20, "b"}});
    TempFile file(fileOf(kContainers[3], chunks.data()));
    int32_t result = 1;
    zanFile *opened = zanOpen(file.path(), &result);
    ASSERT_EQ(result, 0);

    zanInstrument values;
    std::memset(&values, 0x5A, sizeof values);
    const zanInstrument before = values;
    EXPECT_EQ(zanFileInstrument(nullptr, &values), zanErrCannotRead);
    EXPECT_EQ(zanFileInstrument(opened, nullptr), zanErrCannotRead);
    EXPECT_EQ(std::memcmp(&values, &before, sizeof values), 0);
    EXPECT_EQ(zanFileMarkerCount(nullptr), zanErrCannotRead);

    const zanMarker untouched = {-7, kUntouched, "untouched"};
    // A null handle combined with index 9 shows the order of the checks: the handle is judged
    // before the index. With two markers in the file, 2 is the first index outside.
    const struct {
        const zanFile *file;
        int32_t index;
        int32_t expected;
    } markerCases[] = {
        {nullptr, 0, zanErrCannotRead}, {nullptr, 9, zanErrCannotRead}, {opened, -1, zanErrArgument},
        {opened, 2, zanErrArgument},
    };
    for (const auto &c : markerCases) {
        SCOPED_TRACE(c.index);
        zanMarker m = untouched;
        EXPECT_EQ(zanFileMarker(c.file, c.index, &m), c.expected);
        EXPECT_EQ(m.id, -7);
        EXPECT_EQ(m.position, kUntouched);
        EXPECT_STREQ(m.name, "untouched");
    }
    EXPECT_EQ(zanFileMarker(opened, 0, nullptr), zanErrCannotRead);

    const struct {
        const zanFile *file;
        int32_t loop;
        int32_t expected;
    } loopCases[] = {
        {nullptr, zanSustainLoop, zanErrCannotRead}, {nullptr, 7, zanErrCannotRead}, {opened, 2, zanErrArgument},
        {opened, -1, zanErrArgument},
    };
    for (const auto &c : loopCases) {
        SCOPED_TRACE(c.loop);
        uint32_t begin = kUntouched, end = kUntouched;
        EXPECT_EQ(zanFileLoop(c.file, c.loop, &begin, &end), c.expected);
        EXPECT_EQ(begin, kUntouched);
        EXPECT_EQ(end, kUntouched);
    }
    // Both positions may be null when only the mode is wanted. The file has markers but no INST
    // chunk, hence no loop.
    EXPECT_EQ(zanFileLoop(opened, zanReleaseLoop, nullptr, nullptr), zanNoLooping);
    zanClose(opened);
}

// The file of an append handle holds no INST or MARK chunk.
TEST(FileInstrumentMarkers, AppendHandlesHoldNone) {
    TempFile created, appended;
    ASSERT_EQ(zanInitFile(appended.path(), 44100.0f, 16, 2), 0);
    int32_t result = 1;
    for (zanFile *handle : {zanCreate(created.path(), 48000.0, 24, 5, &result),
                            zanOpenForAppend(appended.path(), &result)}) {
        ASSERT_NE(handle, nullptr);
        // One silent array stands in for all five channels. The frames go in before the questions,
        // so the handle already holds sound when it answers.
        float silence[4] = {};
        float *buffers[] = {silence, silence, silence, silence, silence};
        EXPECT_GT(zanAppendFrames(handle, buffers, 4, 5), 0);
        const Answers a = answersOf(handle);
        EXPECT_EQ(a.found, 0);
        const zanInstrument zero = {};
        EXPECT_EQ(std::memcmp(&a.values, &zero, sizeof zero), 0);
        EXPECT_TRUE(a.markers.empty());
        expectLoop(a.sustain, {zanNoLooping, 0, 0});
        EXPECT_EQ(zanClose(handle), 0);
    }
}

// The markers are copied into the handle: where memory for them cannot be
// had, zanOpen gives zanErrOutOfMemory and keeps nothing.
TEST(FileInstrumentMarkers, OpenWithoutMemoryForTheMarkersKeepsNothing) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer";
    TempFile file(fileOf(kContainers[4], instrumentChunks()));
    bool outOfMemory = false;
    // Makes the first malloc fail, then the second, and so on, one zanOpen for each n. The loop
    // ends at the first n beyond the allocations zanOpen makes, where nothing fails and the open
    // must succeed with all five markers.
    for (int n = 1;; ++n) {
        int32_t result = 1;
        HeapWatch watch(HeapKind::malloc, n);
        zanFile *opened = zanOpen(file.path(), &result);
        // Stopped before any expectation, so that allocations made by the test framework are not
        // counted or failed.
        watch.stop();
        if (!watch.failureInjected()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(zanFileMarkerCount(opened), 5);
            zanClose(opened);
            break;
        }
        SCOPED_TRACE(n);
        EXPECT_EQ(opened, nullptr);
        EXPECT_TRUE(result == zanErrCannotRead || result == zanErrOutOfMemory) << result;  // fopen's own, or ours
        EXPECT_EQ(watch.liveBlocks(), 0);
        outOfMemory = outOfMemory || result == zanErrOutOfMemory;
    }
    // Each failure may also be reported as zanErrCannotRead, so without this the test would pass
    // even if zanErrOutOfMemory never came back.
    EXPECT_TRUE(outOfMemory);
}

}  // namespace
}  // namespace zantest
