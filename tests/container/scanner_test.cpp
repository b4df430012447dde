// The chunk scanner on byte-built files.
#include "container/container.h"
#include "support/aiff_fixture.h"
#include "support/child_process.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

using zantest::AiffBuilder;
using zantest::Bytes;
using zantest::TempFile;

struct Scan {
    int32_t result;
    std::unique_ptr<zan::KELsampleInfo> info;
    const zan::KELsampleInfo *operator->() const { return info.get(); }
};

Scan scan(const Bytes &bytes) {
    TempFile file(bytes);
    Scan s{0, std::make_unique<zan::KELsampleInfo>()};
    // Start from a record full of junk: the scan must clear it itself.
    std::memset(s.info.get(), 0xA5, sizeof *s.info);
    s.result = zan::scanAiffFile(file.path(), s.info.get());
    return s;
}

// FORM's size as a well-formed file would give it; the scan ignores it.
Bytes withFormSize(AiffBuilder b) { return b.patchBe32(4, static_cast<uint32_t>(b.size() - 8)).data(); }

// FORM of type AIFF and a COMM of two channels, 1000 frames, 16 bits,
// 44100 Hz: 38 bytes, so the next chunk header lies at 38.
AiffBuilder header() { return AiffBuilder().form(0).comm(2, 1000, 16, zantest::kRate44100); }
constexpr uint32_t kAfterHeader = 38;

// A standard 20-byte INST chunk: the eight value bytes, then the loops.
AiffBuilder &inst(AiffBuilder &b, const Bytes &values) {
    return b.chunk("INST", 20).bytes(values).pad(12);
}

void expectEmptyRecord(const zan::KELsampleInfo &info) {
    EXPECT_EQ(info.numberOfChannels, 0);
    EXPECT_EQ(info.wordlength, 0);
    EXPECT_EQ(info.sampleRate, 0.0f);
    EXPECT_EQ(info.numberOfFrames, 0u);
    EXPECT_EQ(info.soundDataOffset, 0u);
    EXPECT_EQ(info.appDataSize, 0);
    EXPECT_EQ(info.appDataOffset, 0u);
    EXPECT_EQ(info.appSignature, 0u);
    EXPECT_EQ(info.rootKey, 0);
    EXPECT_EQ(info.lowKey, 0);
    EXPECT_EQ(info.highKey, 0);
    EXPECT_EQ(info.gain, 0);
    EXPECT_EQ(info.lowVelocity, 0);
    EXPECT_EQ(info.highVelocity, 0);
    EXPECT_EQ(info.detune, 0);
    EXPECT_EQ(info.instFound, 0);
    EXPECT_EQ(info.markFound, 0);
    EXPECT_EQ(info.commFound, 0);
    EXPECT_EQ(info.markerCount, 0u);
    EXPECT_EQ(info.firstMarkerPosition, 0u);
    EXPECT_EQ(info.secondMarkerPosition, 0u);
    EXPECT_EQ(info.formFound, 0);
    EXPECT_EQ(info.ssndFound, 0);
    EXPECT_STREQ(zan::markerName(info, 0), "");
    EXPECT_EQ(zan::markerPosition(info, 0), 0u);
}

void expectHeaderValues(const zan::KELsampleInfo &info) {
    EXPECT_EQ(info.numberOfChannels, 2);
    EXPECT_EQ(info.numberOfFrames, 1000u);
    EXPECT_EQ(info.wordlength, 16);
    EXPECT_EQ(info.sampleRate, 44100.0f);
}

// --- Whole files ----------------------------------------------------------------

TEST(Scanner, ReadsTheLayoutOfAnEmptyFile) {
    AiffBuilder b;
    b.form(46)                                    // FORM, ckSize, AIFF
        .comm(1, 0, 24, zantest::kRate48000)     // COMM at 12
        .chunk("SSND", 8).be32(0).be32(0);       // SSND at 38: offset, blockSize
    const Scan s = scan(b.data());
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->numberOfChannels, 1);
    EXPECT_EQ(s->wordlength, 24);
    EXPECT_EQ(s->sampleRate, 48000.0f);
    EXPECT_EQ(s->numberOfFrames, 0u);
    EXPECT_EQ(s->soundDataOffset, 54u);
    EXPECT_EQ(s->commFound, 1);
    EXPECT_EQ(s->commChunkOffset, 12);
    EXPECT_EQ(s->commChunkSize, 18u);
    EXPECT_EQ(s->formFound, 1);
    EXPECT_EQ(s->ssndFound, 1);
    EXPECT_EQ(s->ssndChunkOffset, 38);
    EXPECT_EQ(s->ssndChunkSize, 8u);
    EXPECT_EQ(s->ssndOffset, 0u);
    EXPECT_EQ(s->soundDataEnd, 0) << "no sound data";
    EXPECT_EQ(s->instFound, 0);
    EXPECT_EQ(s->markFound, 0);
    EXPECT_EQ(s->markerCount, 0u);
    EXPECT_EQ(s->rootKey, 0);
    EXPECT_EQ(s->gain, 0);
    EXPECT_EQ(s->appDataSize, 0);
}

TEST(Scanner, ReadsWhatInitFileWrites) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 22050.0f, 8, 2), 0);
    const Scan s = scan(file.read());
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->numberOfChannels, 2);
    EXPECT_EQ(s->wordlength, 8);
    EXPECT_EQ(s->sampleRate, 22050.0f);
    EXPECT_EQ(s->numberOfFrames, 0u);
    EXPECT_EQ(s->soundDataOffset, 54u);
    EXPECT_EQ(s->formFound, 1);
    EXPECT_EQ(s->ssndFound, 1);
    EXPECT_EQ(s->ssndChunkOffset, 38);
    EXPECT_EQ(s->ssndOffset, 0u);
    EXPECT_EQ(s->fileLength, 54);
}

TEST(Scanner, EmptyAndShortFilesLeaveTheRecordEmpty) {
    const Bytes start = AiffBuilder().form(46).data();
    for (size_t n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const Scan s = scan(Bytes(start.begin(), start.begin() + n));
        EXPECT_EQ(s.result, 0);
        expectEmptyRecord(*s.info);
    }
}

TEST(Scanner, IgnoresOneToSevenTrailingBytes) {
    for (size_t n = 1; n < 8; ++n) {
        SCOPED_TRACE(n);
        AiffBuilder b = header();
        b.chunk("SSND", 8).be32(0).be32(0);  // SSND at 38
        b.bytes({'I', 'N', 'S', 'T', 0, 0, 0});
        Bytes bytes = withFormSize(b);
        bytes.resize(kAfterHeader + 16 + n);  // 1..7 bytes of an INST header
        const Scan s = scan(bytes);
        EXPECT_EQ(s.result, 0);
        expectHeaderValues(*s.info);
        EXPECT_EQ(s->soundDataOffset, 54u);
        EXPECT_EQ(s->instFound, 0);
    }
}

TEST(Scanner, WalksAFileWithoutForm) {
    AiffBuilder b;
    b.comm(1, 77, 8, zantest::kRate44100)  // a bare COMM at 0
        .chunk("SSND", 8).be32(0).be32(0);  // SSND at 26
    const Scan s = scan(b.data());
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->formFound, 0);
    EXPECT_EQ(s->numberOfChannels, 1);
    EXPECT_EQ(s->numberOfFrames, 77u);
    EXPECT_EQ(s->commChunkOffset, 0);
    EXPECT_EQ(s->soundDataOffset, 42u);
}

TEST(Scanner, FileWithoutCommLeavesTheFormatZero) {
    AiffBuilder b;
    b.form(0).chunk("SSND", 8).be32(0).be32(0);
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->commFound, 0);
    EXPECT_EQ(s->numberOfChannels, 0);
    EXPECT_EQ(s->wordlength, 0);
    EXPECT_EQ(s->sampleRate, 0.0f);
    EXPECT_EQ(s->numberOfFrames, 0u);
    EXPECT_EQ(s->soundDataOffset, 28u);
}

// --- FORM --------------------------------------------------------------------------

struct FormCase {
    const char *name;
    Bytes bytes;
    int32_t result;
};

TEST(Scanner, RejectsEveryFormOfAnotherType) {
    AiffBuilder laterForeignForm = header();
    laterForeignForm.chunk("SSND", 8).be32(0).be32(0).form(4, "8SVX");
    AiffBuilder foreignFormAtEnd = header();
    inst(foreignFormAtEnd.chunk("SSND", 8).be32(0).be32(0), {60, 0, 0, 127, 1, 127, 0, 0})
        .chunk("ANNO", 1).bytes({'x'}).pad()
        .form(4, "WAVE");
    AiffBuilder secondAiffForm = header();
    secondAiffForm.form(4, "AIFF").chunk("SSND", 8).be32(0).be32(0);
    AiffBuilder formTypeCutShort = header();
    formTypeCutShort.chunk("FORM", 4).bytes({'A', 'I'});

    const FormCase cases[] = {
        {"AIFF-C", AiffBuilder().form(4, "AIFC").comm(1, 10, 16, zantest::kRate44100).data(),
         zanErrNotAiff},
        {"second FORM of another type", laterForeignForm.data(), zanErrNotAiff},
        {"foreign FORM as the last chunk", foreignFormAtEnd.data(), zanErrNotAiff},
        {"form type cut short", formTypeCutShort.data(), zanErrNotAiff},
        {"a second AIFF FORM is walked into", secondAiffForm.data(), 0},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(c.bytes).result, c.result);
    }
}

// --- Sizes, pads and where the next chunk is found ---------------------------------

struct SsndCase {
    uint32_t offset;
    uint32_t dataBytes;
    uint32_t soundDataOffset;
    int64_t soundDataEnd;  // the chunk's end: 46 + ckSize
};

// The first sample byte lies exactly offset bytes behind blockSize, at an
// odd position too.
TEST(Scanner, SoundDataStartOffsetBytesBehindBlockSize) {
    const SsndCase cases[] = {
        {0, 4, 54, 58},  // right behind blockSize
        {1, 4, 55, 59},
        {3, 4, 57, 61},
        {3, 3, 57, 60},  // odd ckSize: the pad follows
        {4, 4, 58, 62},
        {4, 3, 58, 61},
        {5, 1, 59, 60},  // one byte of sound, right at the chunk's end
    };
    for (const SsndCase &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", data " + std::to_string(c.dataBytes));
        const uint32_t ckSize = 8 + c.offset + c.dataBytes;
        AiffBuilder b = header();
        b.chunk("SSND", ckSize)           // at 38
            .be32(c.offset)               // offset
            .be32(0)                      // blockSize
            .pad(c.offset + c.dataBytes, 0x11)
            .pad(ckSize & 1);             // pad byte of an odd body
        const uint32_t next = static_cast<uint32_t>(b.size());
        inst(b, {61, 0, 0, 0, 0, 0, 0, 0});
        const Scan s = scan(withFormSize(b));
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->soundDataOffset, c.soundDataOffset);
        EXPECT_EQ(s->soundDataEnd, c.soundDataEnd);
        EXPECT_EQ(s->ssndChunkOffset, 38);
        EXPECT_EQ(s->rootKey, 61) << "the chunk after SSND is found";
        EXPECT_EQ(s->instChunkOffset, static_cast<int32_t>(next));
    }
}

struct SoundEndCase {
    const char *name;
    Bytes chunks;  // placed at 38
    int64_t soundDataEnd;
};

// The sound data end at the SSND chunk's end or the file's, whichever comes
// first; a file without them has none.
TEST(Scanner, SoundDataEndAtTheChunkOrTheFile) {
    const SoundEndCase cases[] = {
        {"no SSND", AiffBuilder().chunk("ANNO", 2).pad(2).data(), 0},
        {"SSND of ckSize 0", AiffBuilder().chunk("SSND", 0).pad(8).data(), 0},
        {"SSND cut short by the file", AiffBuilder().chunk("SSND", 8 + 100).be32(0).be32(0).pad(10).data(), 64},
        {"SSND followed by APPL", AiffBuilder().chunk("SSND", 8 + 2).be32(0).be32(0).pad(2).chunk("APPL", 4).id("Othr").data(), 56},
        {"offset to the chunk's end", AiffBuilder().chunk("SSND", 8 + 4).be32(4).be32(0).pad(4).data(), 0},
        {"offset beyond the chunk", AiffBuilder().chunk("SSND", 8 + 4).be32(6).be32(0).pad(8).data(), 0},
        {"offset pointing back", AiffBuilder().chunk("SSND", 8 + 4).be32(0xFFFFFFF0).be32(0).pad(4).data(), 0},
        {"offset and blockSize cut short", AiffBuilder().chunk("SSND", 8 + 4).be32(0).data(), 0},
        {"the last SSND counts",
         AiffBuilder().chunk("SSND", 8 + 2).be32(0).be32(0).pad(2).chunk("SSND", 8 + 4).be32(0).be32(0).pad(4).data(), 76},
        {"an SSND of ckSize 0 behind it records nothing",
         AiffBuilder().chunk("SSND", 8 + 2).be32(0).be32(0).pad(2).chunk("SSND", 0).data(), 56},
    };
    for (const SoundEndCase &c : cases) {
        SCOPED_TRACE(c.name);
        AiffBuilder b = header();
        b.bytes(c.chunks);
        const Scan s = scan(withFormSize(b));
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->soundDataEnd, c.soundDataEnd);
        EXPECT_EQ(s->numberOfFrames, 1000u) << "COMM stands as it is";
    }
}

struct BodyCase {
    const char *name;
    Bytes chunk;  // header, body and pad as they stand in the file
};

// Each chunk below is followed by an SSND chunk; where its sound data are
// found shows where the scan took the next header.
TEST(Scanner, FindsTheChunkBehindEachBodyAndPad) {
    auto build = [](auto fill) {
        AiffBuilder b;
        fill(b);
        return b.data();
    };
    const BodyCase cases[] = {
        {"other kind, odd", build([](AiffBuilder &b) { b.chunk("ANNO", 5).bytes({'h', 'e', 'l', 'l', 'o'}).pad(); })},
        {"other kind, even", build([](AiffBuilder &b) { b.chunk("NAME", 4).bytes({'a', 'b', 'c', 'd'}); })},
        {"APPL of another signature, odd", build([](AiffBuilder &b) { b.chunk("APPL", 7).id("Othr").bytes({1, 2, 3}).pad(); })},
        {"APPL Zntr, odd", build([](AiffBuilder &b) { b.chunk("APPL", 5).id("Zntr").bytes({9}).pad(); })},
        {"APPL ckSize 1", build([](AiffBuilder &b) { b.chunk("APPL", 1).bytes({'Z'}).pad(); })},
        {"APPL ckSize 2", build([](AiffBuilder &b) { b.chunk("APPL", 2).bytes({'Z', 'n'}); })},
        {"APPL ckSize 3", build([](AiffBuilder &b) { b.chunk("APPL", 3).bytes({'Z', 'n', 't'}).pad(); })},
        {"INST longer than 20, odd", build([](AiffBuilder &b) { b.chunk("INST", 21).pad(21).pad(); })},
        {"INST of 4 bytes", build([](AiffBuilder &b) { b.chunk("INST", 4).bytes({60, 0, 0, 127}); })},
        {"INST of 3 bytes", build([](AiffBuilder &b) { b.chunk("INST", 3).bytes({60, 0, 0}).pad(); })},
        {"INST of 1 byte", build([](AiffBuilder &b) { b.chunk("INST", 1).bytes({60}).pad(); })},
        {"COMM of 20 bytes", build([](AiffBuilder &b) { b.chunk("COMM", 20).be16(1).be32(5).be16(8).rate(zantest::kRate48000).pad(2, 0xEE); })},
        {"COMM of 19 bytes", build([](AiffBuilder &b) { b.chunk("COMM", 19).be16(1).be32(5).be16(8).rate(zantest::kRate48000).pad(1, 0xEE).pad(); })},
        // A short COMM still has its 18 bytes read; the next header is
        // taken right behind them.
        {"COMM claiming 16 bytes", build([](AiffBuilder &b) { b.chunk("COMM", 16).be16(1).be32(5).be16(8).rate(zantest::kRate48000); })},
        {"COMM of ckSize 0", build([](AiffBuilder &b) { b.chunk("COMM", 0); })},
        {"MARK, one marker", build([](AiffBuilder &b) { b.chunk("MARK", 12).be16(1).be16(1).be32(100).bytes({3, 'a', 'b', 'c'}); })},
        {"MARK claiming more than its markers", build([](AiffBuilder &b) { b.chunk("MARK", 16).be16(1).be16(1).be32(100).bytes({1, 'a'}).pad(6); })},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.name);
        AiffBuilder b = header();
        b.bytes(c.chunk).chunk("SSND", 8).be32(0).be32(0);
        const Scan s = scan(withFormSize(b));
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->soundDataOffset, kAfterHeader + c.chunk.size() + 16);
    }
}

TEST(Scanner, CommOfCkSizeZeroRecordsNothing) {
    AiffBuilder b;
    b.form(0).chunk("COMM", 0).chunk("SSND", 8).be32(0).be32(0);
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->commFound, 0);
    EXPECT_EQ(s->numberOfChannels, 0);
    EXPECT_EQ(s->soundDataOffset, 36u);
}

TEST(Scanner, LongerCommStillRecordsItsFields) {
    AiffBuilder b;
    b.form(0).chunk("COMM", 20).be16(1).be32(5).be16(8).rate(zantest::kRate48000).pad(2);
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->numberOfChannels, 1);
    EXPECT_EQ(s->numberOfFrames, 5u);
    EXPECT_EQ(s->wordlength, 8);
    EXPECT_EQ(s->sampleRate, 48000.0f);
    EXPECT_EQ(s->commChunkSize, 20u);
}

// --- INST ------------------------------------------------------------------------------

struct InstCase {
    const char *name;
    Bytes bytes;  // baseNote detune lowNote highNote lowVel highVel gain
    int16_t rootKey, detune, lowKey, highKey, lowVelocity, highVelocity, gain;
};

TEST(Scanner, InstValuesAreSignExtended) {
    const InstCase cases[] = {
        {"typical", {0x3C, 0xF6, 0x00, 0x7F, 0x01, 0x7F, 0xFF, 0xFA}, 60, -10, 0, 127, 1, 127, -6},
        {"lowNote C8", {0x3C, 0x00, 0xC8, 0x7F, 0x00, 0x7F, 0x00, 0x00}, 60, 0, -56, 127, 0, 127, 0},
        {"extremes", {0x80, 0x7F, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0x00}, -128, 127, -128, -1, -128, -1, -32768},
    };
    for (const InstCase &c : cases) {
        SCOPED_TRACE(c.name);
        AiffBuilder b = header();
        inst(b, c.bytes);  // at 38
        const Scan s = scan(withFormSize(b));
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->rootKey, c.rootKey);
        EXPECT_EQ(s->detune, c.detune);
        EXPECT_EQ(s->lowKey, c.lowKey);
        EXPECT_EQ(s->highKey, c.highKey);
        EXPECT_EQ(s->lowVelocity, c.lowVelocity);
        EXPECT_EQ(s->highVelocity, c.highVelocity);
        EXPECT_EQ(s->gain, c.gain);
        EXPECT_EQ(s->instFound, 1);
        EXPECT_EQ(s->instChunkOffset, 38);
        EXPECT_EQ(s->instChunkSize, 20u);
        expectHeaderValues(*s.info);
    }
}

TEST(Scanner, InstShorterThanEightBytesReadsIntoTheNextChunk) {
    AiffBuilder b = header();
    b.chunk("INST", 4).bytes({0x3C, 0xF6, 0x00, 0x7F})  // baseNote detune lowNote highNote
        .chunk("SSND", 8).be32(0).be32(0);              // its header supplies the rest
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->rootKey, 60);
    EXPECT_EQ(s->detune, -10);
    EXPECT_EQ(s->lowKey, 0);
    EXPECT_EQ(s->highKey, 127);
    EXPECT_EQ(s->lowVelocity, 'S');
    EXPECT_EQ(s->highVelocity, 'S');
    EXPECT_EQ(s->gain, ('N' << 8) | 'D');
    EXPECT_EQ(s->instChunkSize, 4u);
    EXPECT_EQ(s->soundDataOffset, kAfterHeader + 12 + 16);
}

TEST(Scanner, BytesMissingAtTheEndCountAsZero) {
    {
        SCOPED_TRACE("INST");
        AiffBuilder b = header();
        inst(b, {1, 2, 3, 4, 5, 6, 7, 8});
        b.chunk("INST", 20).bytes({0x3C, 0xF6, 0x05});  // file ends after lowNote
        const Scan s = scan(b.data());
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->rootKey, 60);
        EXPECT_EQ(s->detune, -10);
        EXPECT_EQ(s->lowKey, 5);
        EXPECT_EQ(s->highKey, 0);
        EXPECT_EQ(s->lowVelocity, 0);
        EXPECT_EQ(s->highVelocity, 0);
        EXPECT_EQ(s->gain, 0);
    }
    {
        SCOPED_TRACE("COMM");
        AiffBuilder b = header();
        b.chunk("COMM", 18).be16(1).bytes({0x00, 0x02});  // numSampleFrames cut after 2 bytes
        const Scan s = scan(b.data());
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->numberOfChannels, 1);
        EXPECT_EQ(s->numberOfFrames, 0x00020000u);
        EXPECT_EQ(s->wordlength, 0);
        EXPECT_EQ(s->sampleRate, 0.0f);
    }
    {
        SCOPED_TRACE("MARK");
        AiffBuilder b = header();
        b.chunk("MARK", 100).be16(2)                        // numMarkers
            .be16(1).be32(0x1234).bytes({2, 'a', 'b'}).pad()  // marker 0
            .be16(2).bytes({0x00, 0x07});                      // marker 1 cut in its position
        const Scan s = scan(b.data());
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->markerCount, 2u);
        EXPECT_EQ(s->firstMarkerPosition, 0x1234u);
        EXPECT_EQ(s->secondMarkerPosition, 0x00070000u);
        EXPECT_STREQ(zan::markerName(*s.info, 0), "ab");
        EXPECT_STREQ(zan::markerName(*s.info, 1), "");
        EXPECT_EQ(zan::markerPosition(*s.info, 1), 0x00070000u);
    }
    {
        SCOPED_TRACE("MARK count");
        AiffBuilder b = header();
        b.chunk("MARK", 2).bytes({0x01});  // numMarkers cut after its first byte
        const Scan s = scan(b.data());
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->markerCount, 256u);
    }
    {
        SCOPED_TRACE("APPL signature");
        AiffBuilder b = header();
        b.chunk("APPL", 10).bytes({'Z', 'n', 't'});  // signature cut short
        const Scan s = scan(b.data());
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->appSignature, 0u);
        EXPECT_EQ(s->appDataSize, 0);
        EXPECT_EQ(s->appDataOffset, 0u);
    }
}

// --- MARK ----------------------------------------------------------------------------

// One marker: ID, position, a counted name and the pad that brings the
// stream back to an even position (the body starts at an even one).
void addMarker(AiffBuilder &body, uint16_t id, uint32_t position, const std::string &name) {
    body.be16(id).be32(position).bytes({static_cast<unsigned char>(name.size())});
    body.bytes(Bytes(name.begin(), name.end()));
    body.pad((7 + name.size()) & 1);
}

AiffBuilder &mark(AiffBuilder &b, const AiffBuilder &body) {
    return b.chunk("MARK", static_cast<uint32_t>(body.size())).bytes(body.data());
}

TEST(Scanner, HoldsAtMost512Markers) {
    AiffBuilder body;
    body.be16(600);  // numMarkers
    for (int i = 0; i < 600; ++i) addMarker(body, static_cast<uint16_t>(i + 1), 1000 + i, "m" + std::to_string(i));
    AiffBuilder b = header();
    mark(b, body).chunk("SSND", 8).be32(0).be32(0);
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->markerCount, 512u);
    EXPECT_EQ(s->firstMarkerPosition, 1000u);
    EXPECT_EQ(s->secondMarkerPosition, 1001u);
    for (int i = 0; i < 512; ++i) {
        SCOPED_TRACE(i);
        ASSERT_STREQ(zan::markerName(*s.info, i), ("m" + std::to_string(i)).c_str());
        ASSERT_EQ(zan::markerPosition(*s.info, i), 1000u + i);
    }
    EXPECT_EQ(s->markFound, 1);
    EXPECT_EQ(s->markChunkOffset, 38);
    EXPECT_EQ(s->markChunkSize, body.size());
    EXPECT_EQ(s->soundDataOffset, kAfterHeader + 8 + body.size() + 16) << "the stream ends at the chunk's end";
}

TEST(Scanner, MarkerNamesOfEveryLengthAndTheirPads) {
    const std::string longest(255, 'L');
    AiffBuilder body;
    body.be16(6);
    addMarker(body, 1, 10, longest);  // 7 + 255: even, no pad
    addMarker(body, 2, 20, "four");   // 7 + 4: a pad byte follows
    addMarker(body, 3, 30, "x");      // 7 + 1: no pad
    addMarker(body, 4, 40, "");       // 7: a pad byte follows
    addMarker(body, 5, 50, "ab");
    addMarker(body, 6, 60, "end");
    AiffBuilder b = header();
    mark(b, body);
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(s->markerCount, 6u);
    EXPECT_EQ(zan::markerName(*s.info, 0), longest);
    const char *names[] = {nullptr, "four", "x", "", "ab", "end"};
    for (int i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(zan::markerName(*s.info, i), names[i]);
        EXPECT_EQ(zan::markerPosition(*s.info, i), 10u * (i + 1));
    }
    EXPECT_EQ(s->firstMarkerPosition, 10u);
    EXPECT_EQ(s->secondMarkerPosition, 20u);
}

TEST(Scanner, SecondMarkChunkReplacesTheFirst) {
    AiffBuilder first;
    first.be16(3);
    addMarker(first, 1, 111, "one");
    addMarker(first, 2, 222, "two");
    addMarker(first, 3, 333, "three");
    AiffBuilder second;
    second.be16(1);
    addMarker(second, 9, 999, "nine");
    AiffBuilder b = header();
    mark(mark(b, first), second);
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->markerCount, 1u);
    EXPECT_EQ(s->firstMarkerPosition, 999u);
    EXPECT_EQ(s->secondMarkerPosition, 222u) << "a single marker sets only the first position";
    EXPECT_STREQ(zan::markerName(*s.info, 0), "nine");
    EXPECT_STREQ(zan::markerName(*s.info, 1), "");
    EXPECT_EQ(zan::markerPosition(*s.info, 2), 0u);
    EXPECT_EQ(s->markChunkOffset, static_cast<int32_t>(kAfterHeader + 8 + first.size()));
}

TEST(Scanner, EmptySecondMarkChunkClearsTheTableAndItsCount) {
    AiffBuilder first;
    first.be16(2);
    addMarker(first, 1, 111, "one");
    addMarker(first, 2, 222, "two");
    AiffBuilder b = header();
    mark(b, first).chunk("MARK", 0).chunk("SSND", 8).be32(0).be32(0);
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    EXPECT_STREQ(zan::markerName(*s.info, 0), "");
    EXPECT_STREQ(zan::markerName(*s.info, 1), "");
    EXPECT_EQ(zan::markerPosition(*s.info, 0), 0u);
    EXPECT_EQ(zan::markerPosition(*s.info, 1), 0u);
    EXPECT_EQ(s->markerCount, 0u);
    EXPECT_EQ(s->firstMarkerPosition, 111u);
    EXPECT_EQ(s->secondMarkerPosition, 222u);
    EXPECT_EQ(s->soundDataOffset, kAfterHeader + 8 + first.size() + 8 + 16);
}

// Markers that lie past the end of the file read as zeros: they still
// replace the first chunk's positions and names and count in markerCount.
TEST(Scanner, MarkersPastTheEndReplaceTheFirstChunksWithZeros) {
    AiffBuilder first;
    first.be16(2);
    addMarker(first, 1, 111, "one");
    addMarker(first, 2, 222, "two");
    for (uint16_t declared : {1, 2, 600, 65535}) {
        SCOPED_TRACE(std::to_string(declared) + " markers declared");
        AiffBuilder b = header();
        mark(b, first).chunk("MARK", 100).be16(declared);  // the file ends behind the count
        const Scan s = scan(b.data());
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->markerCount, std::min<uint32_t>(declared, 512));
        EXPECT_EQ(s->firstMarkerPosition, 0u);
        EXPECT_EQ(s->secondMarkerPosition, declared > 1 ? 0u : 222u);
        EXPECT_STREQ(zan::markerName(*s.info, 0), "");
        EXPECT_STREQ(zan::markerName(*s.info, 1), "");
        EXPECT_EQ(zan::markerPosition(*s.info, 1), 0u);
    }
}

// --- Repeated chunks and APPL ------------------------------------------------------

TEST(Scanner, LastCommCounts) {
    AiffBuilder b = header();
    b.comm(1, 5, 24, zantest::kRate48000);
    const Scan s = scan(withFormSize(b));
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->numberOfChannels, 1);
    EXPECT_EQ(s->numberOfFrames, 5u);
    EXPECT_EQ(s->wordlength, 24);
    EXPECT_EQ(s->sampleRate, 48000.0f);
    EXPECT_EQ(s->commChunkOffset, 38);
}

struct ApplCase {
    const char *name;
    Bytes chunks;          // placed at 38
    int32_t appDataSize;
    uint32_t appDataOffset;
    uint32_t appSignature;
};

TEST(Scanner, LocatesTheLastZntrApplChunk) {
    auto build = [](auto fill) {
        AiffBuilder b;
        fill(b);
        return b.data();
    };
    const uint32_t sig = zan::kAppSignature;
    const ApplCase cases[] = {
        {"one", build([](AiffBuilder &b) { b.chunk("APPL", 7).id("Zntr").bytes({1, 2, 3}).pad(); }), 3, 50, sig},
        {"two: the second counts",
         build([](AiffBuilder &b) {
             b.chunk("APPL", 7).id("Zntr").bytes({1, 2, 3}).pad();  // at 38
             b.chunk("APPL", 6).id("Zntr").bytes({4, 5});           // at 54
         }),
         2, 66, sig},
        {"another signature after it leaves it standing",
         build([](AiffBuilder &b) {
             b.chunk("APPL", 6).id("Zntr").bytes({4, 5});
             b.chunk("APPL", 8).id("Othr").bytes({6, 7, 8, 9});
         }),
         2, 50, sig},
        {"another signature only", build([](AiffBuilder &b) { b.chunk("APPL", 8).id("Othr").bytes({6, 7, 8, 9}); }), 0, 0, 0},
        {"ckSize 4: signature but no data", build([](AiffBuilder &b) { b.chunk("APPL", 4).id("Zntr"); }), 0, 50, sig},
        {"ckSize 3 holds no signature", build([](AiffBuilder &b) { b.chunk("APPL", 3).bytes({'Z', 'n', 't'}).pad(); }), 0, 0, 0},
        {"ckSize 0", build([](AiffBuilder &b) { b.chunk("APPL", 0).id("Zntr"); }), 0, 0, 0},
    };
    for (const ApplCase &c : cases) {
        SCOPED_TRACE(c.name);
        AiffBuilder b = header();
        b.bytes(c.chunks);
        const Scan s = scan(withFormSize(b));
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->appDataSize, c.appDataSize);
        EXPECT_EQ(s->appDataOffset, c.appDataOffset);
        EXPECT_EQ(s->appSignature, c.appSignature);
    }
}

// --- Sizes that would lead the walk astray ------------------------------------------

struct HostileCase {
    const char *name;
    Bytes chunk;      // placed behind an INST chunk, followed by a COMM of three channels, 9 frames
    uint32_t frames;  // 1000: nothing read from it or behind it; 7: its own body taken
                      // as a COMM (a huge COMM); 9: the walk went on behind it
    int16_t rootKey;  // 60 from the INST before it, unless a huge INST replaced it
};

// A chunk whose size would turn a 32-bit skip backwards (0x7FFFFFFF or more)
// is handled like any other, and the walk goes on at its end worked out in
// 64 bits: beyond the end of these small files, so nothing behind it is read.
// A smaller size that would bring the stream back to or before its own header
// ends the walk. What came before stands either way. The query runs in a child
// process so that a walk that never ends fails the test instead of stopping
// the suite.
TEST(Scanner, HugeAndHostileSizesNeverLeadTheWalkBackOrStandStill) {
    constexpr uint32_t kAnnoAt = kAfterHeader + 28;    // behind the INST chunk
    constexpr uint32_t kHostileAt = kAnnoAt + 8 + 200;  // beyond byte 256
    auto big = [](const char *id, uint32_t size) {
        // The body looks like a COMM of three channels and 7 frames.
        return AiffBuilder().chunk(id, size).be16(3).be32(7).be16(8).rate(zantest::kRate48000).data();
    };
    const HostileCase cases[] = {
        {"other kind, ckSize 0x7FFFFFFF", big("ANNO", 0x7FFFFFFF), 1000, 60},
        {"other kind, ckSize 0x80000000", big("ANNO", 0x80000000), 1000, 60},
        {"other kind, ckSize 0xFFFFFFF8 (back to its own header in 32 bits)", big("ANNO", 0xFFFFFFF8), 1000, 60},
        {"other kind, ckSize 0xFFFFFFFF", big("ANNO", 0xFFFFFFFF), 1000, 60},
        {"COMM, ckSize 0x7FFFFFFF", big("COMM", 0x7FFFFFFF), 7, 60},
        {"COMM, ckSize 0xFFFFFFF6", big("COMM", 0xFFFFFFF6), 7, 60},
        {"SSND, ckSize 0x80000000", big("SSND", 0x80000000), 1000, 60},
        {"SSND, ckSize 0xFFFFFFF0", big("SSND", 0xFFFFFFF0), 1000, 60},
        {"INST, ckSize 0xFFFFFFF0", big("INST", 0xFFFFFFF0), 1000, 0},
        {"MARK, ckSize 0xFFFFFFF0", big("MARK", 0xFFFFFFF0), 1000, 60},
        {"APPL, ckSize 0xFFFFFFF0", big("APPL", 0xFFFFFFF0), 1000, 60},
        {"APPL, ckSize 0x80000003", big("APPL", 0x80000003), 1000, 60},
        // An offset pointing back before the chunk: the size still brings the
        // stream to the chunk's end.
        {"SSND with offset 0xFFFFFFF0", AiffBuilder().chunk("SSND", 8).be32(0xFFFFFFF0).be32(0).data(), 9, 60},
        {"SSND with offset 0xFFFFFF00", AiffBuilder().chunk("SSND", 8).be32(0xFFFFFF00).be32(0).data(), 9, 60},
        // A forward offset beyond what a 32-bit stream position holds, and a
        // size whose skip, were that seek refused, would bring the stream back
        // to the ANNO header before the chunk: on every target the seek is
        // taken and the stream lands beyond the end.
        {"SSND with offset 0x7FFFFFF0 and a size leading back to the ANNO chunk",
         AiffBuilder().chunk("SSND", 0x7FFFFFF8 - (kHostileAt + 16 - kAnnoAt)).be32(0x7FFFFFF0).be32(0).data(),
         1000, 60},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        AiffBuilder b = header();
        inst(b, {60, 0, 0, 127, 0, 127, 0, 0});
        ASSERT_EQ(b.size(), kAnnoAt);
        b.chunk("ANNO", 200).pad(200);
        ASSERT_EQ(b.size(), kHostileAt);
        b.bytes(c.chunk).comm(3, 9, 24, zantest::kRate48000);
        TempFile file(withFormSize(b));

        const auto channels = zantest::runInChild([&] { return int64_t{zanGetNumberOfChannels(file.path())}; });
        ASSERT_TRUE(channels.has_value()) << "the query did not come back";
        EXPECT_EQ(*channels, c.frames == 1000 ? 2 : zanErrChannels);

        const Scan s = scan(file.read());
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s->rootKey, c.rootKey);
        EXPECT_EQ(s->numberOfFrames, c.frames);
        if (c.frames == 1000) expectHeaderValues(*s.info);
    }
}

// A skip that carries the stream beyond 2^31 lands beyond the end of the file
// on i386 as on x86-64, where a 32-bit stream offset cannot follow it: the
// body it passes over is never taken for chunks.
TEST(Scanner, SkipsBeyondTwoGigabytesAlikeOnEveryTarget) {
    AiffBuilder b = AiffBuilder().form(0);
    b.chunk("JUNK", 0x7FFFFFF0)                        // a skip to just below 2^31, from byte 20
        .comm(1, 10, 16, zantest::kRate44100)          // never read: inside JUNK's body
        .chunk("SSND", 8 + 20).be32(0).be32(0).pad(20);
    const Scan s = scan(b.data());
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s->commFound, 0);
    EXPECT_EQ(s->numberOfFrames, 0u);
    EXPECT_EQ(s->ssndFound, 0);

    // An SSND offset that points beyond 2^31: the sound data lie beyond the
    // end, and reading them gives nothing on either target.
    AiffBuilder o = header();
    o.chunk("SSND", 8 + 40).be32(0x7FFFFFF0).be32(0).pad(40, 0x40);
    TempFile file(withFormSize(o));
    float samples[4] = {1, 1, 1, 1};
    EXPECT_EQ(zanReadDataFromChannel(file.path(), samples, 0, 4, 0), 0);
    for (float x : samples) EXPECT_EQ(x, 0.0f);
}

}  // namespace
