// zanCheckFile: one damaged file for each finding, and the files that peers
// write, which hold none; zanCheckSource finds the same through a source.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repair/sound_files.h"
#include "support/byte_sources.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

// Builds AIFF files in memory, damages chosen bytes at fixed offsets, and compares the findings
// reported for them with a table of kind, offset, declared and actual value. The small helpers
// take their bytes by value, so calls nest and every case starts from a fresh file. checkCases
// feeds two tests: one writes each case to a temporary file and looks for the expected finding,
// the other checks that a byte source gives the same list as that file. The remaining tests cover
// undamaged files, severity grades, the caller's capacity and refused input.
struct CheckCase {
    const char *name;
    Bytes bytes;
    zanFinding expected;
};

// A well-formed file of 100 frames of 2 x 16 bits: COMM at 12, SSND at 38,
// sound data from 54 to 454.
Bytes sound() { return makeSoundFile({2, 16, 100, false}).bytes; }

// 101 frames of 8-bit mono: SSND (at 38) of odd size 109, its pad byte the
// file's last, FORM's size 148.
Bytes oddSound() { return makeSoundFile({1, 8, 101, false}).bytes; }

// The file without its last byte.
Bytes unpadded(Bytes bytes) {
    // The caller must pass at least one byte, since pop_back on an empty vector is undefined. For
    // oddSound this removes the pad byte: the file shrinks from 156 to 155 bytes while FORM still
    // says 148.
    bytes.pop_back();
    return bytes;
}

// Changes a single size or count and leaves the rest as it was, so the header disagrees with the
// bytes behind it. Calls nest for damage in two fields: 1000 frames at 22 and 4008 bytes at 42
// describe sound of which only 400 bytes are present.
Bytes with(Bytes bytes, size_t offset, uint32_t value) {
    setField32(bytes, offset, value);
    return bytes;
}

// No size field is adjusted here. Three bytes behind sound() make the file 457 bytes long while
// FORM and SSND still end at 454, which is the torn frame the table expects there.
Bytes append(Bytes bytes, const Bytes &tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// A file whose SSND chunk (of 100 frames) is followed by an annotation.
Bytes soundThenAnno(const Bytes &anno) {
    // FORM's size leaves out its own 8-byte header: 4 for the form type, 26 for COMM, 16 for
    // SSND's header, offset and block size, then 400 of sound. With a 10-byte annotation it is
    // 456, so the file ends at 464, where the TrailingBytes case expects its surplus.
    return append(with(sound(), 4, 46 + 400 + static_cast<uint32_t>(anno.size())), anno);
}

// The rate is the last field of COMM: its ten bytes fill 28 to 37 and stop right before SSND at
// 38, so no other field changes.
Bytes withRate(const Rate80 &rate) {
    Bytes bytes = sound();
    std::copy(rate.begin(), rate.end(), bytes.begin() + 28);
    return bytes;
}

// Loops name a marker by its id and not by its place in the list; the position counts sample
// frames, so 500 lies beyond a file of 100.
struct Marker {
    uint16_t id;
    uint32_t position;
};

// 100 frames of 2 x 16 bits with an INST chunk (at 38) whose sustain loop
// (at 54) plays forward from marker begin to marker end, and a MARK chunk
// (at 66) of the markers, each without a name.
Bytes withLoop(uint16_t begin, uint16_t end, std::initializer_list<Marker> markers) {
    // Offsets the loop cases rely on: the sustain loop's play mode is at 54, its begin marker at
    // 56 and its end marker at 58. A missing end marker is therefore expected at 58, a reversed
    // loop at 54, and a marker past the sound at 66, the start of MARK.
    AiffBuilder b;
    b.form(0).comm(2, 100, 16, kRate44100)
        .chunk("INST", 20).bytes({60, 0, 0, 127, 1, 127}).be16(0)  // notes, velocities, gain
        .be16(1).be16(begin).be16(end)                              // sustain loop: forward
        .be16(0).be16(0).be16(0)                                    // release loop: none
        .chunk("MARK", static_cast<uint32_t>(2 + 8 * markers.size())).be16(static_cast<uint16_t>(markers.size()));
    // Each marker must take exactly 8 bytes (2 + 4 + 2), as MARK's declared size assumes. The
    // empty name is a zero length byte and one more byte to keep the count even; a real name would
    // need a different size.
    for (const Marker &m : markers) b.be16(m.id).be32(m.position).bytes({0, 0});  // ID, position, empty name
    // The size 408 is 8 bytes of offset and block size plus 100 frames of 4 bytes.
    b.chunk("SSND", 408).be32(0).be32(0).pad(400, 0x01);
    return b.data();
}

constexpr Rate80 kRateZero = {};
// An exponent of all ones with a nonzero fraction is not a number. No integer can stand for it, so
// the table expects INT64_MIN as the declared rate.
constexpr Rate80 kRateNaN = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};
// The exponent 0x4017 less the bias 16383 is 24, and the mantissa is 10,000,000 / 2^23, which
// gives 20,000,000 Hz.
constexpr Rate80 kRate20MHz = {0x40, 0x17, 0x98, 0x96, 0x80, 0, 0, 0, 0, 0};

// Each expected finding reads kind, offset, declared, actual. The offset points at the wrong field
// where there is one, such as 42 for SSND's size, and otherwise at the chunk or bytes concerned.
// Changing a builder's layout moves these offsets, so both must be changed together.
std::vector<CheckCase> checkCases() {
    const Bytes samples(400, 0x01);
    // For a foreign form or compression type, the declared value is the four ID characters read as
    // one big-endian number: 0x52494646 is "RIFF" and 0x696D6134 is "ima4".
    return {
        {"Wave", AiffBuilder().id("RIFF").be32(4).id("WAVE").data(), {zanFindNotAiff, 0, 0x52494646, 12}},
        {"Empty", {}, {zanFindNotAiff, 0, 0, 0}},
        {"OtherFormType", AiffBuilder().form(4, "8SVX").data(), {zanFindNotAiff, 8, 0x38535658, 12}},
        {"CompressionNotDecoded",
         AiffBuilder().form(4 + 32 + 416, "AIFC")
             .chunk("COMM", 24).be16(1).be32(100).be16(16).rate(kRate44100).id("ima4").bytes({0, 0})
             .chunk("SSND", 408).be32(0).be32(0).bytes(samples).data(),
         {zanFindCompression, 38, 0x696D6134, 0}},
        {"NoComm", AiffBuilder().form(4 + 416).chunk("SSND", 408).be32(0).be32(0).bytes(samples).data(),
         {zanFindNoComm, 12, 0, 0}},
        {"NoSsnd", AiffBuilder().form(4 + 26).comm(1, 100, 16, kRate44100).data(), {zanFindNoSsnd, 12, 0, 0}},
        {"FramesMissing", with(with(sound(), 22, 1000), 42, 8 + 4000), {zanFindFramesMissing, 22, 1000, 100}},
        {"FramesUncounted", with(sound(), 22, 0), {zanFindFramesUncounted, 22, 0, 100}},
        {"CommSize", with(sound(), 16, 0), {zanFindCommSize, 16, 0, 18}},
        {"SsndSize", with(sound(), 42, 8), {zanFindSsndSize, 42, 8, 408}},
        {"FormSize", with(sound(), 4, 9999), {zanFindFormSize, 4, 9999, 446}},
        {"TornFrame", append(sound(), {1, 2, 3}), {zanFindTornFrame, 454, 0, 3}},
        {"MissingPad",
         AiffBuilder().form(0).comm(2, 100, 16, kRate44100)
             .chunk("SSND", 408).be32(0).be32(0).bytes(samples)
             .chunk("NAME", 3).bytes({'a', 'b', 'c'})
             .chunk("ANNO", 2).bytes({'h', 'i'}).data(),
         {zanFindMissingPad, 454, 3, 0}},
        {"MissingFinalPad",
         AiffBuilder().form(0).comm(2, 100, 16, kRate44100)
             .chunk("SSND", 408).be32(0).be32(0).bytes(samples)
             .chunk("NAME", 3).bytes({'a', 'b', 'c'}).data(),
         {zanFindMissingFinalPad, 454, 3, 0}},
        {"FormSizeLeavesOutThePad", with(oddSound(), 4, 147), {zanFindFormSizePad, 4, 147, 148}},
        {"FormSizeCountsAMissingPad", unpadded(oddSound()),
         {zanFindFormSizePad, 4, 148, 147}},
        {"TrailingBytes", append(soundThenAnno(AiffBuilder().chunk("ANNO", 2).bytes({'h', 'i'}).data()), {0, 0, 0}),
         {zanFindTrailingBytes, 464, 0, 3}},
        {"SecondComm",
         AiffBuilder().form(4 + 26 + 26 + 416).comm(2, 100, 16, kRate44100).comm(2, 100, 16, kRate44100)
             .chunk("SSND", 408).be32(0).be32(0).bytes(samples).data(),
         {zanFindSecondComm, 38, 0, 0}},
        {"SecondSsnd", soundThenAnno(AiffBuilder().chunk("SSND", 8).be32(0).be32(0).data()),
         {zanFindSecondSsnd, 454, 0, 0}},
        {"LoopMarkerMissing", withLoop(1, 2, {{1, 10}}), {zanFindLoopMarkerMissing, 58, 0, 2}},
        {"LoopReversed", withLoop(1, 2, {{1, 50}, {2, 10}}), {zanFindLoopReversed, 54, 0, 40}},
        {"MarkerBeyondEnd", withLoop(1, 2, {{1, 10}, {2, 500}}), {zanFindMarkerBeyondEnd, 66, 500, 100}},
        {"RateZero", withRate(kRateZero), {zanFindSampleRate, 28, 0, 0}},
        {"RateNaN", withRate(kRateNaN), {zanFindSampleRate, 28, INT64_MIN, 0}},
        {"RateBeyond10MHz", withRate(kRate20MHz), {zanFindSampleRate, 28, 20000000, 0}},
    };
}

// All four values must agree; comparing the kind alone would accept a finding reported at the
// wrong place or with the wrong numbers.
bool sameFinding(const zanFinding &a, const zanFinding &b) {
    return a.kind == b.kind && a.offset == b.offset && a.declared == b.declared && a.actual == b.actual;
}

// Keeps the order of the findings and prints all four values, so equal texts mean equal lists.
// ASourceIsCheckedAsItsFile compares lists this way, beyond its use in failure messages.
std::string describe(const std::vector<zanFinding> &findings) {
    std::string text;
    for (const zanFinding &f : findings)
        text += " {" + std::to_string(f.kind) + " at " + std::to_string(f.offset) + ": " +
                std::to_string(f.declared) + ", " + std::to_string(f.actual) + "}";
    return text.empty() ? " none" : text;
}

// Looks for the expected finding anywhere in the list and tolerates others, because one damage can
// cause several: oddSound without its pad byte gives both a FORM size finding and a missing final
// pad.
TEST(Check, EachDamageIsFoundWhereItLies) {
    for (const CheckCase &c : checkCases()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        const std::vector<zanFinding> found = check(file.path());
        bool listed = false;
        for (const zanFinding &f : found) listed = listed || sameFinding(f, c.expected);
        EXPECT_TRUE(listed) << "found:" << describe(found);
    }
}

TEST(Check, ASoundFileHoldsNoFinding) {
    // The layouts cover even sound, odd sound that needs a pad byte (101 and 21 bytes), and the
    // sowt variant.
    for (const SoundLayout &layout : {SoundLayout{2, 16, 100, false}, SoundLayout{1, 8, 101, false},
                                  SoundLayout{1, 24, 7, false}, SoundLayout{2, 16, 100, true}}) {
        TempFile file(makeSoundFile(layout).bytes);
        // A null array with capacity 0 asks for the count alone. The second check, which lists the
        // findings, runs only when the expectation fails.
        EXPECT_EQ(zanCheckFile(file.path(), nullptr, 0), 0) << describe(check(file.path()));
    }
}

// The peers' own files, with whatever chunks each writes, are sound.
TEST(Check, FilesThePeersWriteHoldNoFinding) {
    TempDir dir;
    const std::string source = dir.file("source.aif");
    // An assertion and not an expectation, since every later command converts this file.
    ASSERT_EQ(std::system(("sox -n -b 16 -r 44100 -c 2 '" + source + "' synth 0.1 sine 440 2>/dev/null").c_str()), 0)
        << "sox is needed";
    // Each command must leave its result in out.aif. The first writer's file is the source itself,
    // so its command is the no-op "true".
    const struct {
        const char *name;
        std::string command;
    } writers[] = {
        {"sox", "true"},
        {"sox, 24-bit mono", "sox '" + source + "' -b 24 -c 1 '" + dir.file("out.aif") + "'"},
        {"sox, AIFF-C", "sox '" + source + "' -t aifc '" + dir.file("out.aif") + "'"},
        {"libsndfile", "sndfile-convert -pcm24 '" + source + "' '" + dir.file("out.aif") + "'"},
        {"ffmpeg", "ffmpeg -v error -y -i '" + source + "' '" + dir.file("out.aif") + "'"},
        {"ffmpeg, AIFF-C sowt", "ffmpeg -v error -y -i '" + source + "' -c:a pcm_s16le -f aiff '" +
                                    dir.file("out.aifc") + "' && mv '" + dir.file("out.aifc") + "' '" +
                                    dir.file("out.aif") + "'"},
        {"Python aifc", "python3 -W ignore -c 'import aifc, sys; i = aifc.open(sys.argv[1]); o = aifc.open(sys.argv[2], \"wb\"); "
                        "o.aiff(); o.setparams(i.getparams()); o.writeframes(i.readframes(i.getnframes())); o.close()' '" +
                            source + "' '" + dir.file("out.aif") + "'"},
    };
    for (const auto &writer : writers) {
        SCOPED_TRACE(writer.name);
        // Without this, a writer that succeeds but writes nothing would be judged by the file of
        // the writer before it.
        std::remove(dir.file("out.aif").c_str());
        ASSERT_EQ(std::system((writer.command + " 2>/dev/null").c_str()), 0) << writer.command;
        const std::string written = writer.command == "true" ? source : dir.file("out.aif");
        EXPECT_EQ(zanCheckFile(written.c_str(), nullptr, 0), 0) << describe(check(written.c_str()));
    }
}

// What a reader survives is a warning, what a crash or a cut leaves an error.
TEST(Check, EachKindHasItsGrade) {
    // The table lists 21 kinds and expects 0, 22 and negative numbers to be refused. A new kind
    // numbered 22 needs its own row here and a higher number in the refused one.
    const struct {
        int32_t kind;
        int32_t grade;
    } grades[] = {
        {zanFindNotAiff, zanError},           {zanFindCompression, zanError},
        {zanFindNoComm, zanError},            {zanFindNoSsnd, zanError},
        {zanFindFramesMissing, zanError},     {zanFindFramesUncounted, zanWarning},
        {zanFindCommSize, zanError},          {zanFindSsndSize, zanError},
        {zanFindFormSize, zanWarning},        {zanFindTornFrame, zanWarning},
        {zanFindMissingPad, zanWarning},      {zanFindTrailingBytes, zanWarning},
        {zanFindSecondComm, zanWarning},      {zanFindSecondSsnd, zanWarning},
        {zanFindLoopMarkerMissing, zanWarning}, {zanFindLoopReversed, zanWarning},
        {zanFindMarkerBeyondEnd, zanWarning}, {zanFindSampleRate, zanWarning},
        {zanFindMissingFinalPad, zanNote},    {zanFindFormSizePad, zanNote},
        {zanFindId3InSound, zanError},        {0, zanErrArgument},
        {22, zanErrArgument},                 {-1, zanErrArgument},
        {INT32_MIN, zanErrArgument},
    };
    for (const auto &g : grades) EXPECT_EQ(zanFindingSeverity(g.kind), g.grade) << "kind " << g.kind;
}

// Each writer's habit at the end of the file is a note: the file's FORM size
// leaves out a pad byte it has, or counts one it lacks.
TEST(Check, APadByteAtTheEndIsANote) {
    // The whole file has 156 bytes, so FORM's exact size is 148. Cutting the pad while FORM says
    // 148 gives two notes; with 147 FORM agrees with the 155 bytes left, and only the missing pad
    // remains.
    struct {
        const char *name;
        Bytes bytes;
        std::vector<int32_t> kinds;
    } cases[] = {
        {"LeftOut", with(oddSound(), 4, 147), {zanFindFormSizePad}},
        {"CountedButMissing", unpadded(oddSound()),
         {zanFindFormSizePad, zanFindMissingFinalPad}},
        {"MissingAndNotCounted", with(unpadded(oddSound()), 4, 147),
         {zanFindMissingFinalPad}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        const std::vector<zanFinding> found = check(file.path());
        std::vector<int32_t> kinds;
        for (const zanFinding &f : found) kinds.push_back(f.kind);
        // Unlike the damage table, this demands the complete list in its order, so an additional
        // finding fails.
        EXPECT_EQ(kinds, c.kinds) << describe(found);
        // The repair leaves such a file as it is.
        uint32_t after = 0;
        // The result 1 means there was nothing to mend; the frame count is still filled in.
        EXPECT_EQ(zanRepairFile(file.path(), nullptr, &after), 1);
        EXPECT_EQ(after, 101u);
        EXPECT_TRUE(file.read() == c.bytes);
    }
}

// The files this library writes end without the pad byte of an odd size:
// that is a note, and nothing else is found.
TEST(Check, FilesTheLibraryWritesHoldNotesAtMost) {
    TempDir dir;
    for (const SoundLayout &layout : {SoundLayout{1, 8, 101, false}, SoundLayout{1, 24, 7, false},
                                      SoundLayout{2, 16, 100, false}, SoundLayout{3, 8, 5, false}}) {
        SCOPED_TRACE(std::to_string(layout.channels) + " x " + std::to_string(layout.bits) + " bits, " +
                     std::to_string(layout.frames) + " frames");
        // The float buffers are per channel, and the pointers taken below stay valid only while
        // these vectors are not resized.
        std::vector<std::vector<float>> samples(static_cast<size_t>(layout.channels),
                                                std::vector<float>(layout.frames, 0.25f));
        std::vector<float *> buffers;
        for (auto &channel : samples) buffers.push_back(channel.data());
        const std::string appended = dir.file("appended.aif"), created = dir.file("created.aif");
        // Files of up to two channels are written both by path and through a handle; the
        // three-channel layout goes through the handle alone.
        if (layout.channels <= 2) {
            ASSERT_EQ(zanInitFile(appended.c_str(), 44100, layout.bits, layout.channels), 0);
            ASSERT_GT(zanWriteData(appended.c_str(), buffers.data(), static_cast<int32_t>(layout.frames),
                                   layout.channels), 0);
        }
        int32_t result = 1;
        zanFile *handle = zanCreate(created.c_str(), 44100, layout.bits, layout.channels, &result);
        ASSERT_NE(handle, nullptr) << result;
        ASSERT_GT(zanAppendFrames(handle, buffers.data(), static_cast<int32_t>(layout.frames), layout.channels), 0);
        // The handle is closed before the check so that the file is judged in its finished state.
        zanClose(handle);
        for (const std::string &path : {appended, created}) {
            // For three channels no file was written by path in this round; the one in the folder
            // would be left from an earlier layout.
            if (path == appended && layout.channels > 2) continue;
            for (const zanFinding &f : check(path.c_str()))
                EXPECT_EQ(zanFindingSeverity(f.kind), zanNote) << describe({f});
        }
    }
}

TEST(Check, FillsNoMoreThanItsCapacity) {
    TempFile file(with(with(sound(), 22, 0), 42, 8));  // frames uncounted, SSND size
    zanFinding findings[2] = {};
    // A marker value: if the call wrote past its capacity of 1, this -1 would be gone.
    findings[1].kind = -1;
    // The result counts all findings, not those stored, so a caller can tell that its array was
    // too small. A negative capacity, as below, stores nothing and still returns the count.
    EXPECT_EQ(zanCheckFile(file.path(), findings, 1), 2);
    EXPECT_EQ(findings[0].kind, zanFindFramesUncounted);
    EXPECT_EQ(findings[1].kind, -1);
    EXPECT_EQ(zanCheckFile(file.path(), findings, -3), 2);
}

// Every damage, found through a source of the file's bytes as in the file:
// with whole reads and with reads of a few bytes at a time.
TEST(Check, ASourceIsCheckedAsItsFile) {
    std::vector<CheckCase> cases = checkCases();
    // A file without findings must agree too. Its empty expected finding is not used, because this
    // test compares the source with the file and not with the table.
    cases.push_back({"Sound", sound(), {}});
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        const std::vector<zanFinding> inFile = check(file.path());
        for (const bool fewBytes : {false, true}) {
            TestSource bytes(c.bytes);
            if (fewBytes) bytes.shortReads();
            const zanSource source = bytes.source();
            // One place more than the file's findings lets a surplus finding show up in the
            // returned count and keeps the array from being empty; the spare is dropped before the
            // comparison.
            std::vector<zanFinding> found(inFile.size() + 1);
            ASSERT_EQ(zanCheckSource(&source, found.data(), static_cast<int32_t>(found.size())),
                      static_cast<int32_t>(inFile.size()));
            found.pop_back();
            EXPECT_EQ(describe(found), describe(inFile)) << (fewBytes ? "reads of a few bytes" : "whole reads");
        }
    }
}

TEST(Check, ASourceThatCannotBeReadIsRefused) {
    EXPECT_EQ(zanCheckSource(nullptr, nullptr, 0), zanErrCannotRead);
    TestSource bytes(sound());
    zanSource source = bytes.source();
    source.size = -1;
    EXPECT_EQ(zanCheckSource(&source, nullptr, 0), zanErrCannotRead);
    // Starts again from an intact source, so that the missing read function is the only thing
    // wrong.
    source = bytes.source();
    source.read = nullptr;
    EXPECT_EQ(zanCheckSource(&source, nullptr, 0), zanErrCannotRead);
    for (const BadAnswer answer : {BadAnswer::minusOne, BadAnswer::moreThanAsked}) {
        TestSource failing(sound());
        failing.failOn(1, answer);
        const zanSource first = failing.source();
        EXPECT_EQ(zanCheckSource(&first, nullptr, 0), zanErrCannotRead);
        // Confirms that the bad answer was really given; otherwise the refusal could have had
        // another cause.
        EXPECT_TRUE(failing.failed());
    }
}

TEST(Check, UnreadablePaths) {
    EXPECT_EQ(zanCheckFile(nullptr, nullptr, 0), zanErrCannotRead);
    TempDir dir;
    EXPECT_EQ(zanCheckFile(dir.file("missing.aif").c_str(), nullptr, 0), zanErrCannotRead);
    // A folder exists but cannot be read as a file, and gives the same error as a missing path.
    EXPECT_EQ(zanCheckFile(dir.path().c_str(), nullptr, 0), zanErrCannotRead);
}

}  // namespace
}  // namespace zantest
