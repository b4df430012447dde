// An ID3 tag's chunk behind SSND that an edit took for sound (COMM and SSND
// rewritten to count it, the tag left as frames of noise), or a tag alone
// behind sound that runs to the file's end. zanCheckFile names it and
// zanRepairFile puts it back behind SSND in its chunk; bytes that merely look
// like such a tag stay sound.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metadata/metadata_files.h"
#include "repair/sound_files.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

const zanFinding *findingOf(const std::vector<zanFinding> &findings, int32_t kind) {
    for (const zanFinding &f : findings)
        if (f.kind == kind) return &f;
    return nullptr;
}

uint32_t frameBytes(const SoundLayout &layout) {
    return static_cast<uint32_t>(layout.channels * (layout.bits / 8));
}

// A title tag of the version; an odd length for an odd title.
Bytes titleTag(int version, const std::string &title) {
    return id3Tag(version, id3Frame(version, version == 2 ? "TT2" : "TIT2", 0, bytesOf(title)));
}

// The well-formed file of the sound with a chunk behind SSND, FORM's size
// counting it.
Bytes withChunkBehind(const SoundFile &sound, const Bytes &chunk) {
    Bytes file = sound.bytes + chunk;
    setField32(file, 4, static_cast<uint32_t>(file.size() - 8));
    return file;
}

// The file as the edit leaves it: SSND reaches the file's end, and COMM
// counts the whole frames up to there.
Bytes takenIntoSound(const SoundFile &sound, const SoundLayout &layout, Bytes file) {
    setField32(file, sound.ssnd + 4, static_cast<uint32_t>(file.size() - sound.ssnd - 8));
    setField32(file, sound.comm + 10, static_cast<uint32_t>((file.size() - sound.sound) / frameBytes(layout)));
    return file;
}

// The title the open file's texts give from an `ID3 ` or `id3 ` chunk.
std::string id3Title(const char *path) {
    int32_t opened = 1;
    zanFile *file = zanOpen(path, &opened);
    if (!file) return "zanOpen refuses: " + std::to_string(opened);
    std::string title;
    for (int32_t i = 0; i < zanFileTextCount(file); ++i) {
        zanTextInfo info;
        char text[256];
        zanChunk chunk;
        if (zanFileText(file, i, &info, text, sizeof text) >= 0 && info.kind == zanTextId3 &&
            zanFileChunk(file, info.chunk, &chunk) == 0 &&
            (std::string(chunk.id) == "ID3 " || std::string(chunk.id) == "id3 "))
            title = text;
    }
    zanClose(file);
    return title;
}

struct DamageCase {
    const char *name;
    SoundLayout layout;
    const char *chunkId;  // null: the tag alone was taken into the sound
    int version;
    std::string title;
    bool padLost;  // the odd tag's chunk ended the file without its pad byte
};

// Even and odd tags (the odd one's pad byte taken into the sound too, or
// missing), each version, both chunk IDs, a tag without its chunk header, an
// AIFF-C file, and an odd SSND whose pad byte stands in front of the tag.
const DamageCase kDamageCases[] = {
    {"EvenTag", {2, 16, 1000, false}, "ID3 ", 3, "Night Train", false},
    {"OddTagWithItsPadByte", {2, 16, 1000, false}, "ID3 ", 4, "Night Trains", false},
    {"OddTagWithoutItsPadByte", {2, 16, 1000, false}, "ID3 ", 4, "Night Trains", true},
    {"Version22", {1, 24, 333, false}, "ID3 ", 2, "Night Train", false},
    {"LowerCaseChunk", {2, 16, 1000, false}, "id3 ", 3, "Night Train", false},
    {"TagAlone", {2, 16, 1000, false}, nullptr, 3, "Night Train", false},
    {"OddTagAlone", {2, 16, 1000, false}, nullptr, 3, "Night Trains", false},
    {"Sowt", {2, 16, 1000, true}, "ID3 ", 3, "Night Train", false},
    {"OddSsndWithItsPadByte", {1, 8, 101, false}, "ID3 ", 3, "Night Train", false},
    {"OddSsndThenTheTagAlone", {1, 8, 101, false}, nullptr, 3, "Night Train", false},
};

TEST(Id3InSound, FoundAndPutBackBehindSsnd) {
    for (const DamageCase &c : kDamageCases) {
        SCOPED_TRACE(c.name);
        const SoundFile sound = makeSoundFile(c.layout);
        const Bytes tag = titleTag(c.version, c.title);
        Bytes left = c.chunkId ? chunkOf(c.chunkId, tag) : tag;
        if (c.padLost) left.pop_back();
        const Bytes damaged = takenIntoSound(sound, c.layout, withChunkBehind(sound, left));
        const int64_t tagStart = static_cast<int64_t>(sound.bytes.size() + (c.chunkId ? 8 : 0));
        TempFile file(damaged);

        const std::vector<zanFinding> findings = check(file.path());
        const zanFinding *found = findingOf(findings, zanFindId3InSound);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->offset, tagStart);
        EXPECT_EQ(found->declared, static_cast<int64_t>(tag.size()));
        EXPECT_EQ(found->actual, c.layout.frames);
        EXPECT_EQ(findings.front().kind, zanFindId3InSound) << "it comes before the frames it explains";
        EXPECT_NE(findingOf(findings, zanFindFramesMissing), nullptr);

        uint32_t before = 0, after = 0;
        ASSERT_EQ(zanRepairFile(file.path(), &before, &after), 0);
        EXPECT_EQ(before, (damaged.size() - sound.sound) / frameBytes(c.layout));
        EXPECT_EQ(after, c.layout.frames);
        // The sound as it was, then the tag in its chunk (with its pad byte
        // where odd) byte for byte, every size exact.
        EXPECT_TRUE(file.read() == withChunkBehind(sound, chunkOf(c.chunkId ? c.chunkId : "ID3 ", tag)));
        EXPECT_EQ(zanCheckFile(file.path(), nullptr, 0), 0);
        EXPECT_EQ(id3Title(file.path()), c.title);
        EXPECT_EQ(zanRepairFile(file.path(), nullptr, nullptr), 1);
    }
}

Bytes changed(Bytes bytes, size_t offset, unsigned char value) {
    bytes[offset] = value;
    return bytes;
}

// An `ID3 ` chunk of the tag whose header declares `declared` bytes more
// than it holds, its chunk header the same.
Bytes misdeclared(Bytes tag, int declared) {
    Bytes chunk = chunkOf("ID3 ", tag);
    chunk[7] = static_cast<unsigned char>(chunk[7] + declared);
    chunk[8 + 9] = static_cast<unsigned char>(chunk[8 + 9] + declared);
    return chunk;
}

// Sound whose last bytes read as a tag's chunk, or nearly: each is left as
// sound. The chunk of an odd tag (of 33 bytes, its pad byte behind it) is
// changed at bytes counted from its header (the tag's header from 8 on).
TEST(Id3InSound, LookAlikesStaySound) {
    const SoundLayout layout = {2, 16, 1000, false};
    const SoundFile sound = makeSoundFile(layout);
    const Bytes tag = titleTag(3, "Night Trains");
    const Bytes chunk = chunkOf("ID3 ", tag);
    // A tag of 157 bytes whose size, 147, stands as 00 00 00 93 rather than
    // syncsafe 00 00 01 13: read as a plain number it would end the sound.
    Bytes unsafe = chunkOf("ID3 ", titleTag(3, std::string(136, 'x')));
    unsafe[8 + 8] = 0;
    unsafe[8 + 9] = 0x93;
    const struct {
        const char *name;
        Bytes chunk;
    } cases[] = {
        {"TagInTheMiddleOfTheSound", chunk + Bytes(40, 0x21)},
        {"TagEndsBeforeTheSound", misdeclared(tag, -2)},
        {"TagEndsBeyondTheSound", misdeclared(tag, 2)},
        {"SizeNotSyncsafe", unsafe},
        {"UndefinedFlag", changed(chunk, 8 + 5, 0x10)},
        {"Version5", changed(chunk, 8 + 3, 5)},
        {"Revision0xFF", changed(chunk, 8 + 4, 0xFF)},
        {"ChunkHeaderOfAnotherLength", changed(chunk, 7, static_cast<unsigned char>(chunk[7] + 2))},
        {"PadByteNotZero", changed(chunk, chunk.size() - 1, 1)},
        {"FramesInFrontNotWhole", Bytes{1, 2} + chunk},
        {"FramesInFrontOfTheTagAloneNotWhole", Bytes{1, 2} + tag + Bytes{0}},
        // Either tag could be the one the sound ends in front of.
        {"TagsOneBehindTheOther", chunk + chunk},
        {"TagsWithoutHeadersOneBehindTheOther", titleTag(3, "Night Train") + titleTag(3, "Night Train")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes damaged = takenIntoSound(sound, layout, withChunkBehind(sound, c.chunk));
        TempFile file(damaged);
        EXPECT_EQ(findingOf(check(file.path()), zanFindId3InSound), nullptr);
        const int32_t repaired = zanRepairFile(file.path(), nullptr, nullptr);
        EXPECT_TRUE(repaired == 0 || repaired == 1) << repaired;
        EXPECT_EQ(findingOf(check(file.path()), zanFindId3InSound), nullptr) << "after the repair";
        int32_t opened = 1;
        zanFile *handle = zanOpen(file.path(), &opened);
        ASSERT_NE(handle, nullptr) << opened;
        EXPECT_EQ(zanFileFrames(handle), (damaged.size() - sound.sound) / frameBytes(layout))
            << "the bytes stay sound";
        zanClose(handle);
    }
}

// A file of more than 64 MiB has its header rewritten in place, the tag's
// chunk found in the last 16 MiB of its sound. A sparse file costs no disk.
TEST(Id3InSound, MendedInPlaceInALargeFile) {
    const SoundLayout layout = {2, 16, (65u << 20) / 4, false};
    const Bytes tag = titleTag(3, "Night Train");
    const Bytes chunk = chunkOf("ID3 ", tag);
    TempFile file(makeSoundFile({2, 16, 0, false}).bytes);
    const int64_t soundEnd = 54 + int64_t{layout.frames} * 4;
    ASSERT_EQ(truncate(file.path(), soundEnd), 0);
    FILE *stream = std::fopen(file.path(), "r+b");
    ASSERT_NE(stream, nullptr);
    Bytes header(54);
    ASSERT_EQ(std::fread(header.data(), 1, header.size(), stream), header.size());
    const uint32_t damagedFrames = static_cast<uint32_t>(layout.frames + chunk.size() / 4);
    setField32(header, 4, static_cast<uint32_t>(soundEnd + chunk.size() - 8));
    setField32(header, 22, damagedFrames);
    setField32(header, 42, static_cast<uint32_t>(soundEnd + chunk.size() - 46));
    ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), stream), header.size());
    ASSERT_EQ(std::fseek(stream, 0, SEEK_END), 0);
    ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), stream), chunk.size());
    ASSERT_EQ(std::fclose(stream), 0);
    struct stat before, after;
    ASSERT_EQ(stat(file.path(), &before), 0);

    const std::vector<zanFinding> findings = check(file.path());
    const zanFinding *found = findingOf(findings, zanFindId3InSound);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->offset, soundEnd + 8);
    uint32_t framesBefore = 0, framesAfter = 0;
    ASSERT_EQ(zanRepairFile(file.path(), &framesBefore, &framesAfter), 0);
    EXPECT_EQ(framesBefore, damagedFrames);
    EXPECT_EQ(framesAfter, layout.frames);
    ASSERT_EQ(stat(file.path(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(zanCheckFile(file.path(), nullptr, 0), 0);
    EXPECT_EQ(id3Title(file.path()), "Night Train");
}

// The damage as libsndfile's title edit leaves it on a file with an ID3
// chunk behind SSND: found, mended, and the peers then read the frames the
// file had, and nothing of the tag.
TEST(Id3InSound, WhatSndfileMetadataSetLeavesIsMended) {
    if (!havePeerProgram("sndfile-metadata-set")) GTEST_SKIP() << "sndfile-metadata-set is not installed";
    const SoundLayout layout = {2, 16, 1000, false};
    const SoundFile sound = makeSoundFile(layout);
    const Bytes tagged = withChunkBehind(sound, chunkOf("ID3 ", titleTag(3, "Night Trains")));
    TempFile file(tagged);
    // The edit fails (the file is no longer one it may open for writing) once
    // it has rewritten COMM and SSND.
    EXPECT_NE(std::system(("sndfile-metadata-set --str-title X " + quoted(file.path()) + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(file.read() == takenIntoSound(sound, layout, tagged)) << "the edit left other damage";
    EXPECT_NE(findingOf(check(file.path()), zanFindId3InSound), nullptr);

    ASSERT_EQ(zanRepairFile(file.path(), nullptr, nullptr), 0);
    EXPECT_TRUE(file.read() == tagged);
    EXPECT_EQ(id3Title(file.path()), "Night Trains");
    const Bytes expected = firstFrames(sound, layout, layout.frames);
    for (Peer peer : {Peer::libsndfile, Peer::ffmpeg}) {
        SCOPED_TRACE(peerName(peer));
        if (!havePeer(peer)) {
            ADD_FAILURE() << peerName(peer) << " is not installed";
            continue;
        }
        EXPECT_TRUE(peerCodes(peer, file.path(), layout.bits) == expected) << "the samples differ";
    }
}

}  // namespace
}  // namespace zantest
