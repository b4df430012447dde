// The chunks and texts of an open file, from a path, from memory and through
// a source alike.
#include "metadata/metadata_files.h"
#include "support/byte_sources.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zantest {
namespace {

// Builds AIFF images byte by byte, opens them through the library and compares the listed chunks,
// raw bodies and decoded UTF-8 texts with literals. The Handle alias closes the file at the end of
// its scope, and each buffer a handle reads from is declared ahead of it, so the bytes outlive the
// handle. textAt and chunkIds gather what a handle reports, and expectEveryKind checks one handle
// against the kEveryKind table. That table mirrors everyKindFile by index, so the two have to
// change together. The remaining tests build their own files for bounds, cuts, limits and ID3
// variants.
struct Closer {
    void operator()(zanFile *f) const { zanClose(f); }
};
using Handle = std::unique_ptr<zanFile, Closer>;

// Calls zanFileText twice: with no buffer to learn the length in bytes, then with a buffer of that
// length plus one for the closing NUL, which the resize drops again. The index must be one the
// file has, because the returned length is used as a size unchecked.
std::string textAt(const zanFile *file, int32_t index, zanTextInfo *info) {
    const int32_t length = zanFileText(file, index, info, nullptr, 0);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    EXPECT_EQ(zanFileText(file, index, info, &text[0], length + 1), length);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Lists the IDs in the order the library indexes the chunks, COMM and SSND included, so a position
// in the result is also the index zanFileChunk takes.
std::vector<std::string> chunkIds(const zanFile *file) {
    std::vector<std::string> ids;
    for (int32_t i = 0; i < zanFileChunkCount(file); ++i) {
        zanChunk chunk;
        EXPECT_EQ(zanFileChunk(file, i, &chunk), 0);
        ids.push_back(chunk.id);
    }
    return ids;
}

// NAME in Mac OS Roman, AUTH in UTF-8, "(c) ", two ANNO, MARK, COMT with a
// comment of a marker and one of none, and an ID3 chunk behind SSND.
Bytes everyKindFile() {
    // The same é is E9 here (Latin-1, encoding 0) and 8E in NAME (Mac OS Roman), so a mixed-up
    // decoder shows. TPE1 carries a little-endian byte order mark before its UTF-16. COMM holds a
    // language, a description and a NUL ahead of its text, and only "tagged" is expected back.
    const Bytes id3 = id3Tag(3, id3Frame(3, "TIT2", 0, bytesOf("Caf\xE9")) +
                                    id3Frame(3, "TPE1", 1, {0xFF, 0xFE, 'Z', 0, 0xEB, 0}) +
                                    id3Frame(3, "COMM", 0, bytesOf(std::string("eng") + "desc" + '\0' + "tagged")));
    // The lone bytes 8E and A9 are not valid UTF-8, so NAME and "(c) " are expected as Mac OS
    // Roman, while AUTH's C3 AB is valid and is kept as it stands. Marker 3 at position 40 is what
    // the first comment refers to.
    return fileWith(kAiffStereo,
                    chunkOf("NAME", bytesOf("Caf\x8E")) + chunkOf("AUTH", bytesOf("Zo\xC3\xAB")) +
                        chunkOf("(c) ", bytesOf("\xA9 2026")) + chunkOf("ANNO", bytesOf("first")) +
                        chunkOf("ANNO", bytesOf(std::string("second") + '\0')) +
                        chunkOf("MARK", markBody({{3, 40}})) +
                        chunkOf("COMT", comtBody({{1000, 3, "at the marker"}, {2000, 0, "general"}})),
                    chunkOf("ID3 ", id3));
}

struct ExpectedText {
    int32_t kind;
    const char *chunk;  // the chunk's ID, null for none
    const char *text;
    // 1 where the body was converted from Mac OS Roman, 0 where it was not, ID3 frames included.
    int32_t macRoman;
    // The ID3 frame ID; an empty string, not null, for the other kinds.
    const char *frame;
    uint32_t timestamp;
    int16_t marker;
    // The position of the comment's marker, looked up in MARK: marker 3 gives 40. It is 0 where
    // there is no marker.
    uint32_t position;
};

// One row for each text, in index order. One chunk can give several: COMT fills two rows and the
// ID3 tag three, while COMM, MARK and SSND give none. That this makes ten texts, the same as the
// number of chunks, is a coincidence.
const ExpectedText kEveryKind[] = {
    {zanTextName, "NAME", "Caf\xC3\xA9", 1, "", 0, 0, 0},
    {zanTextAuthor, "AUTH", "Zo\xC3\xAB", 0, "", 0, 0, 0},
    {zanTextCopyright, "(c) ", "\xC2\xA9 2026", 1, "", 0, 0, 0},
    {zanTextAnnotation, "ANNO", "first", 0, "", 0, 0, 0},
    {zanTextAnnotation, "ANNO", "second", 0, "", 0, 0, 0},
    {zanTextComment, "COMT", "at the marker", 0, "", 1000, 3, 40},
    {zanTextComment, "COMT", "general", 0, "", 2000, 0, 0},
    {zanTextId3, "ID3 ", "Caf\xC3\xA9", 0, "TIT2", 0, 0, 0},
    {zanTextId3, "ID3 ", "Z\xC3\xAB", 0, "TPE1", 0, 0, 0},
    {zanTextId3, "ID3 ", "tagged", 0, "COMM", 0, 0, 0},
};

void expectEveryKind(const zanFile *file) {
    EXPECT_EQ(chunkIds(file), (std::vector<std::string>{"COMM", "NAME", "AUTH", "(c) ", "ANNO", "ANNO", "MARK",
                                                        "COMT", "SSND", "ID3 "}));
    // Stops here on a wrong count, since the loop below indexes both the file's texts and the
    // table up to 9.
    ASSERT_EQ(zanFileTextCount(file), 10);
    for (int32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const ExpectedText &e = kEveryKind[i];
        zanTextInfo info;
        EXPECT_EQ(textAt(file, i, &info), e.text);
        EXPECT_EQ(info.kind, e.kind);
        zanChunk chunk;
        // info.chunk counts chunks, not texts: texts 5 and 6, the two comments, both lead to chunk
        // 7, COMT.
        ASSERT_EQ(zanFileChunk(file, info.chunk, &chunk), 0);
        EXPECT_STREQ(chunk.id, e.chunk);
        EXPECT_EQ(info.macRoman, e.macRoman);
        EXPECT_STREQ(info.frame, e.frame);
        EXPECT_EQ(info.timestamp, e.timestamp);
        EXPECT_EQ(info.marker, e.marker);
        EXPECT_EQ(info.position, e.position);
    }
}

TEST(FileTexts, EveryKindReadsTheSameFromPathMemoryAndSource) {
    const Bytes bytes = everyKindFile();
    TempFile file(bytes);
    // Starts non-zero, so the first open has to store 0 itself for its check to pass.
    int32_t result = 1;
    {
        SCOPED_TRACE("path");
        Handle h(zanOpen(file.path(), &result));
        ASSERT_EQ(result, 0);
        expectEveryKind(h.get());
    }
    {
        SCOPED_TRACE("memory");
        Handle h(zanOpenMemory(bytes.data(), bytes.size(), &result));
        ASSERT_EQ(result, 0);
        expectEveryKind(h.get());
    }
    {
        SCOPED_TRACE("source of short reads");
        TestSource source(bytes);
        source.shortReads();
        const zanSource s = source.source();
        Handle h(zanOpenSource(&s, &result));
        ASSERT_EQ(result, 0);
        expectEveryKind(h.get());
    }
}

TEST(FileChunks, PlacesSizesAndRawBodies) {
    // A NAME of odd size whose text ends in a NUL, and a cut ANNO at the end.
    const Bytes name = bytesOf(std::string("odd") + '\0' + '\0');
    Bytes bytes = fileWith(kAiffStereo, chunkOf("NAME", name), chunkOf("ANNO", bytesOf("cut here")));
    // ANNO's 8-byte body is even and has no pad byte, so the cut takes three bytes of text: the
    // header still says 8, but only "cut h" is left.
    bytes.resize(bytes.size() - 3);
    Handle h(zanOpenMemory(bytes.data(), bytes.size(), nullptr));
    ASSERT_TRUE(h);
    ASSERT_EQ(zanFileChunkCount(h.get()), 4);
    zanChunk chunk;
    ASSERT_EQ(zanFileChunk(h.get(), 1, &chunk), 0);
    EXPECT_STREQ(chunk.id, "NAME");
    // The offset is that of the chunk's header, not its body: 12 bytes of FORM header, then COMM
    // with 8 of header and 18 of body.
    EXPECT_EQ(chunk.offset, 12 + 26);
    EXPECT_EQ(chunk.size, 5u);
    EXPECT_EQ(chunk.bodyBytes, 5u);
    unsigned char raw[8] = {};
    // Room for 8 bytes yields 5: the pad byte behind the odd body is not part of it.
    EXPECT_EQ(zanReadChunk(h.get(), 1, raw, 0, sizeof raw), 5);
    EXPECT_EQ(Bytes(raw, raw + 5), name);
    EXPECT_EQ(zanReadChunk(h.get(), 1, raw, 2, sizeof raw), 3);
    EXPECT_EQ(raw[0], 'd');
    // An offset right at the end of the body reads nothing and is no error.
    EXPECT_EQ(zanReadChunk(h.get(), 1, raw, 5, sizeof raw), 0);
    ASSERT_EQ(zanFileChunk(h.get(), 3, &chunk), 0);
    EXPECT_STREQ(chunk.id, "ANNO");
    // size is what the header claims, bodyBytes what the file really holds; reads follow the
    // latter.
    EXPECT_EQ(chunk.size, 8u);
    EXPECT_EQ(chunk.bodyBytes, 5u);
    EXPECT_EQ(zanReadChunk(h.get(), 3, raw, 0, sizeof raw), 5);

    zanTextInfo info;
    // The decoded text loses both closing NULs that the raw body above keeps.
    EXPECT_EQ(textAt(h.get(), 0, &info), "odd");
    EXPECT_EQ(textAt(h.get(), 1, &info), "cut h");

    // An index out of range gives zanErrArgument, while a null file, or a null buffer with bytes
    // to read, gives zanErrCannotRead.
    EXPECT_EQ(zanFileChunk(h.get(), 4, &chunk), zanErrArgument);
    EXPECT_EQ(zanFileChunk(h.get(), -1, &chunk), zanErrArgument);
    EXPECT_EQ(zanFileChunk(nullptr, 0, &chunk), zanErrCannotRead);
    EXPECT_EQ(zanReadChunk(h.get(), 4, raw, 0, 1), zanErrArgument);
    EXPECT_EQ(zanReadChunk(h.get(), 0, nullptr, 0, 1), zanErrCannotRead);
    EXPECT_EQ(zanFileText(h.get(), 2, &info, nullptr, 0), zanErrArgument);
    EXPECT_EQ(zanFileChunkCount(nullptr), zanErrCannotRead);
    EXPECT_EQ(zanFileTextCount(nullptr), zanErrCannotRead);
}

TEST(FileTexts, ALongNameIsReadWholeAndCutOnlyAtACharacter) {
    std::string name;
    // The literal is split because "a" is a hex digit and would otherwise join the \xA9 escape.
    for (int i = 0; i < 3000; ++i) name += "\xC3\xA9" "a";  // 9,000 bytes of UTF-8
    const Bytes bytes = fileWith(kAiffStereo, chunkOf("NAME", bytesOf(name)));
    Handle h(zanOpenMemory(bytes.data(), bytes.size(), nullptr));
    ASSERT_TRUE(h);
    zanTextInfo info;
    EXPECT_EQ(textAt(h.get(), 0, &info), name);
    EXPECT_EQ(info.macRoman, 0);
    char small[5];
    // The full length comes back even when the buffer is too small. Five bytes leave room for four
    // and a NUL; é and a take three, and the next é would need two, so the text ends after three.
    EXPECT_EQ(zanFileText(h.get(), 0, nullptr, small, sizeof small), 9000);
    EXPECT_STREQ(small, "\xC3\xA9" "a");  // not the first byte of the next é
}

TEST(FileChunks, AHostileFileListsABoundedNumberOfChunksAndTexts) {
    Bytes many;
    for (int i = 0; i < 70000; ++i) {
        const Bytes chunk = chunkOf(i < 5000 ? "ANNO" : "ABCD", {});
        // Appended in place, since operator+ takes its left side by value and would copy the
        // growing buffer in each of the 70,000 rounds.
        many.insert(many.end(), chunk.begin(), chunk.end());
    }
    const Bytes bytes = fileWith(kAiffStereo, many);
    Handle h(zanOpenMemory(bytes.data(), bytes.size(), nullptr));
    ASSERT_TRUE(h);
    // Both limits are exceeded: 70,002 chunks are in the file and 5,000 of them are ANNO. SSND
    // comes last, far beyond the listed chunks. An empty ANNO still counts as a text.
    EXPECT_EQ(zanFileChunkCount(h.get()), 65536);
    EXPECT_EQ(zanFileTextCount(h.get()), 4096);
    EXPECT_EQ(zanFileFrames(h.get()), kAiffStereo.frames);  // the walk itself goes on to SSND
}

// ID3 tags of each version and encoding, in each of the three places.
struct Encoding {
    int code;
    Bytes payload;
};

TEST(FileTexts, Id3TagsOfEveryVersionEncodingAndPlace) {
    const std::string expected = "Gr\xC3\xBC\xC3\x9F";  // "Grüß"
    // Five spellings of one string. Code 1 appears twice, once for each byte order its mark can
    // announce; code 2 is big-endian without a mark.
    const Encoding encodings[] = {
        {0, {'G', 'r', 0xFC, 0xDF}},
        {1, {0xFF, 0xFE, 'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0}},
        {1, {0xFE, 0xFF, 0, 'G', 0, 'r', 0, 0xFC, 0, 0xDF}},
        {2, {0, 'G', 0, 'r', 0, 0xFC, 0, 0xDF}},
        {3, bytesOf(expected)},
    };
    for (int version = 2; version <= 4; ++version) {
        // Codes 2 and 3 belong to version 2.4, yet they are expected to decode in tags of versions
        // 2.2 and 2.3 too.
        for (const Encoding &e : encodings) {
            const char *title = version == 2 ? "TT2" : "TIT2";
            // The NUL in the artist frame separates two strings, which are read back joined as
            // "a/b". The zero padding must end the frames without adding a third text.
            const Bytes tag = id3Tag(version, id3Frame(version, title, e.code, e.payload) +
                                                  id3Frame(version, version == 2 ? "TP1" : "TPE1", 0,
                                                           bytesOf(std::string("a") + '\0' + "b")) +
                                                  Bytes(6, 0));  // padding
            struct Place {
                const char *name;
                Bytes file;
                // The index of the chunk that holds the tag, or -1 for a tag outside FORM, which
                // is no chunk and leaves just COMM and SSND in the list.
                int32_t chunk;
            } places[] = {
                {"ID3 behind SSND", fileWith(kAiffStereo, {}, chunkOf("ID3 ", tag)), 2},
                {"id3 before SSND", fileWith(kAiffStereo, chunkOf("id3 ", tag)), 1},
                {"bare behind FORM", fileWith(kAiffStereo, {}, {}, tag), -1},
            };
            for (const Place &p : places) {
                SCOPED_TRACE(std::string(p.name) + " version " + std::to_string(version) + " encoding " +
                             std::to_string(e.code));
                Handle h(zanOpenMemory(p.file.data(), p.file.size(), nullptr));
                ASSERT_TRUE(h);
                EXPECT_EQ(zanFileChunkCount(h.get()), p.chunk < 0 ? 2 : 3);
                ASSERT_EQ(zanFileTextCount(h.get()), 2);
                zanTextInfo info;
                EXPECT_EQ(textAt(h.get(), 0, &info), expected);
                EXPECT_EQ(info.kind, zanTextId3);
                EXPECT_EQ(info.chunk, p.chunk);
                // The frame ID is reported as the tag spells it: TT2 is not turned into TIT2.
                EXPECT_STREQ(info.frame, title);
                EXPECT_EQ(textAt(h.get(), 1, &info), "a/b");
            }
        }
    }
}

// The raw bytes of a tag behind FORM: whole, from an offset, cut where the
// file ends; none where the bytes behind FORM are no tag, or where the tag
// is a chunk inside it.
TEST(FileChunks, TheRawBytesOfATagBehindForm) {
    const Bytes tag = id3Tag(3, id3Frame(3, "TIT2", 0, bytesOf("behind")));
    const Bytes file = fileWith(kAiffStereo, {}, {}, tag);
    Handle h(zanOpenMemory(file.data(), file.size(), nullptr));
    ASSERT_TRUE(h);
    // Four bytes longer than the tag, so the read has to stop at the tag's end and not at the
    // buffer's.
    Bytes raw(tag.size() + 4, 0xAA);
    EXPECT_EQ(zanReadTrailingTag(h.get(), raw.data(), 0, static_cast<uint32_t>(raw.size())),
              static_cast<int32_t>(tag.size()));
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + static_cast<long>(tag.size())), tag);
    EXPECT_EQ(zanReadTrailingTag(h.get(), raw.data(), 3, 2), 2);
    EXPECT_EQ(raw[0], 3);  // the version byte
    EXPECT_EQ(zanReadTrailingTag(h.get(), raw.data(), static_cast<uint32_t>(tag.size()), 4), 0);
    // A null buffer is accepted as long as no bytes are asked for.
    EXPECT_EQ(zanReadTrailingTag(h.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(zanReadTrailingTag(h.get(), nullptr, 0, 1), zanErrCannotRead);
    EXPECT_EQ(zanReadTrailingTag(nullptr, raw.data(), 0, 1), zanErrCannotRead);

    const Bytes cut(file.begin(), file.end() - 3);
    Handle shorter(zanOpenMemory(cut.data(), cut.size(), nullptr));
    ASSERT_TRUE(shorter);
    // The tag's own header still states the full size, but only the bytes present are returned.
    EXPECT_EQ(zanReadTrailingTag(shorter.get(), raw.data(), 0, static_cast<uint32_t>(raw.size())),
              static_cast<int32_t>(tag.size() - 3));

    for (const Bytes &other : {fileWith(kAiffStereo, {}, chunkOf("ID3 ", tag)),
                               fileWith(kAiffStereo, {}, {}, bytesOf("ABCD"))}) {
        Handle none(zanOpenMemory(other.data(), other.size(), nullptr));
        ASSERT_TRUE(none);
        EXPECT_EQ(zanReadTrailingTag(none.get(), raw.data(), 0, static_cast<uint32_t>(raw.size())), 0);
    }
}

TEST(FileTexts, Id3FramesOfVersion24FlagsAndUnsynchronisation) {
    // A data length indicator ahead of the body, and the unsynchronised
    // bytes FF 00 of a UTF-16 "ÿ" (U+00FF).
    Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, 10, 0, 0x03, 0, 0, 0, 5, 1, 0xFF, 0xFE, 0xFF, 0x00, 0x00};
    // Byte 9 is the second flag byte, after four of ID, four of size and the first flag byte. The
    // size of 10 covers the four-byte length indicator and six stored bytes. Dropping the 00
    // inserted after FF leaves the five bytes the indicator states: encoding 1, the mark FF FE,
    // and FF 00, which is U+00FF.
    frame[9] = 0x03;  // unsynchronised, data length indicator
    const Bytes tag = id3Tag(4, frame);
    const Bytes bytes = fileWith(kAiffStereo, {}, chunkOf("ID3 ", tag));
    Handle h(zanOpenMemory(bytes.data(), bytes.size(), nullptr));
    ASSERT_TRUE(h);
    ASSERT_EQ(zanFileTextCount(h.get()), 1);
    zanTextInfo info;
    EXPECT_EQ(textAt(h.get(), 0, &info), "\xC3\xBF");
}

}  // namespace
}  // namespace zantest
