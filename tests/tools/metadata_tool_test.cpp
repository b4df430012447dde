// zanther text, chunks and chunk, and the texts zanther info shows.
#include "support/temp_file.h"
#include "tools/run_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace zantest {
namespace {

// The tone lasts 0.01 s at 8000 Hz, so it holds 80 frames, 160 bytes of 16-bit mono sound. An
// ASSERT that fails in here returns from this helper alone; the calling test goes on with its next
// line.
void makeTone(const TempFile &file) {
    file.remove();
    ASSERT_EQ(runTool({"tone", file.path(), "--rate", "8000", "--bits", "16", "--channels", "1", "--seconds", "0.01"})
                  .status,
              0);
}

TEST(ZantherText, EditsTheTextsThatInfoThenShows) {
    TempFile file;
    makeTone(file);
    // The name is given in UTF-8 and must come back as the same bytes. In "7:at seven" the number
    // before the colon is the marker's ID and the rest is the text.
    const Outcome edit = runTool({"text", file.path(), "--name", "Caf\xC3\xA9", "--annotation", "one", "--annotation",
                                  "two", "--comment", "7:at seven", "--author", "me"});
    ASSERT_EQ(edit.status, 0) << edit.err;
    const Outcome json = runTool({"info", file.path(), "--json"});
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"texts\": [{\"kind\": \"name\", \"text\": \"Caf\xC3\xA9\", \"chunk\": 1, \"marker\": "
                            "null, \"frame\": null, \"macRoman\": false}, {\"kind\": \"annotation\", \"text\": \"one\""),
              std::string::npos)
        << json.out;
    // Chunks are counted from 0. The name is in chunk 1, and the two annotations and the author
    // fill 2 to 4, so the comment comes in chunk 5.
    EXPECT_NE(json.out.find("{\"kind\": \"comment\", \"text\": \"at seven\", \"chunk\": 5, \"marker\": 7"),
              std::string::npos)
        << json.out;
    const Outcome cleared = runTool({"text", file.path(), "--clear"});
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_NE(runTool({"info", file.path(), "--json"}).out.find("\"texts\": []"), std::string::npos);
    // Status 2 is for a bad command line: no edit asked for here, and an option without its value
    // below.
    EXPECT_EQ(runTool({"text", file.path()}).status, 2);
    EXPECT_EQ(runTool({"text", file.path(), "--name"}).status, 2);
}

TEST(ZantherChunk, PutGetRemoveAndTheListOfChunks) {
    TempFile file;
    makeTone(file);
    // The zero byte is added as a char, because a string literal appended whole would end at it.
    // The body is 4 + 1 + 2 = 7 bytes, which tests both an odd size and binary data.
    const std::string data = std::string("Othr") + '\0' + "\x01\x02";
    ASSERT_EQ(runTool({"chunk", "put", file.path(), "APPL"}, data).status, 0);
    // A second put of the same ID adds a chunk and leaves the first in place; the list below shows
    // both.
    ASSERT_EQ(runTool({"chunk", "put", file.path(), "APPL"}, "Mine").status, 0);
    const Outcome got = runTool({"chunk", "get", file.path(), "APPL", "--signature", "Othr"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, data);
    EXPECT_EQ(runTool({"chunk", "get", file.path(), "APPL", "--signature", "Mine"}).out, "Mine");
    const Outcome list = runTool({"chunks", file.path(), "--json"});
    // The first APPL follows FORM's 12 bytes and COMM's 26, at 38. The next is at 38 + 8 + 7 + 1 =
    // 54: the pad byte moves it on, but the size stays 7.
    EXPECT_NE(list.out.find("{\"id\": \"APPL\", \"offset\": 38, \"size\": 7, \"present\": 7}, {\"id\": \"APPL\", "
                            "\"offset\": 54, \"size\": 4, \"present\": 4}, {\"id\": \"SSND\""),
              std::string::npos)
        << list.out;
    // Without a signature, remove takes every APPL chunk, so the get and the second remove find
    // nothing and give 1, not the 2 of a refused command line.
    EXPECT_EQ(runTool({"chunk", "remove", file.path(), "APPL"}).status, 0);
    EXPECT_EQ(runTool({"chunk", "get", file.path(), "APPL"}).status, 1);
    EXPECT_EQ(runTool({"chunk", "remove", file.path(), "APPL"}).status, 1);
    for (const char *id : {"COMM", "SSND", "FVER", "FORM"})
        EXPECT_EQ(runTool({"chunk", "put", file.path(), id}, "xxxx").status, 2) << id;
    EXPECT_EQ(runTool({"chunk", "put", file.path(), "TOOLONG"}, "x").status, 2);
}

// A chunk of a byte fixture: header, body, pad byte where the body is odd.
Bytes chunkBytes(const char *id, const std::string &body) {
    AiffBuilder b;
    // The size field holds the body's length without the pad byte: "Mine1" gives size 5 in a chunk
    // of 14 bytes.
    b.chunk(id, static_cast<uint32_t>(body.size())).bytes(bytes(body));
    if (body.size() & 1) b.pad();
    return b.data();
}

// A plain AIFF file of four mono 16-bit frames: COMM, the chunks before,
// SSND, the chunks after, inside FORM; trailing behind FORM's end.
Bytes aiffWith(const Bytes &before, const Bytes &after = {}, const std::string &trailing = "") {
    const Bytes sound = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    AiffBuilder b;
    // FORM's size counts its type (4), COMM (26), SSND's header, offset and blockSize (16), the
    // sound and both chunk lists. The trailing bytes are left out, which is what puts them behind
    // FORM's end. With no other chunks it is 54, in a file of 62 bytes.
    b.form(static_cast<uint32_t>(4 + 26 + before.size() + 16 + sound.size() + after.size()))
        .comm(1, 4, 16, kRate44100)
        .bytes(before)
        .chunk("SSND", static_cast<uint32_t>(8 + sound.size()))
        .be32(0)
        .be32(0)
        .bytes(sound)
        .bytes(after)
        .bytes(bytes(trailing));
    return b.data();
}

// The left operand is taken by value, so the fixtures joined with it stay unchanged and can be
// used again in the expected file.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ZantherChunk, RemoveWithASignatureRemovesOnlyTheApplChunksOfIt) {
    // Two bodies of different length share the signature "Mine", one at each end of the list, so a
    // removal that stops at the first match would fail.
    const Bytes mine = chunkBytes("APPL", "Mine1"), other = chunkBytes("APPL", "Othr"),
                again = chunkBytes("APPL", "Mine22"), name = chunkBytes("NAME", "n");
    TempFile file(aiffWith(mine + other + name + again));
    const Outcome removed = runTool({"chunk", "remove", file.path(), "APPL", "--signature", "Mine"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    // Comparing whole files checks FORM's size too: it must fall from 104 to 76, as 14 bytes go
    // with each chunk removed.
    EXPECT_EQ(file.read(), aiffWith(other + name));
    const Outcome none = runTool({"chunk", "remove", file.path(), "APPL", "--signature", "Mine"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no APPL chunk of signature Mine"), std::string::npos) << none.err;
    // A signature of fewer than four characters gets blanks, as an ID does.
    file.write(aiffWith(chunkBytes("APPL", "op1 {}") + other));
    ASSERT_EQ(runTool({"chunk", "remove", file.path(), "APPL", "--signature", "op1"}).status, 0);
    EXPECT_EQ(file.read(), aiffWith(other));
    // Refused, the file untouched: a signature for other IDs, or for put.
    EXPECT_EQ(runTool({"chunk", "remove", file.path(), "NAME", "--signature", "Othr"}).status, 2);
    EXPECT_EQ(runTool({"chunk", "put", file.path(), "APPL", "--signature", "Othr"}, "Othr").status, 2);
    EXPECT_EQ(runTool({"chunk", "remove", file.path(), "APPL", "--signature", "TOOLONG"}).status, 2);
    EXPECT_EQ(file.read(), aiffWith(other));
}

// The chunks of a file but COMM and SSND, as zanther chunks lists them
// (without their offsets).
std::string chunkList(const TempFile &file) {
    const Outcome list = runTool({"chunks", file.path()});
    std::string ids;
    for (size_t at = 0; at < list.out.size();) {
        const size_t end = list.out.find('\n', at);
        const std::string line = list.out.substr(at, end - at);
        // rfind from position 0 matches only at the start of the line. A kept line is its four ID
        // characters joined to the part from "  size" on; a line without that part would make
        // substr throw.
        if (line.rfind("COMM", 0) != 0 && line.rfind("SSND", 0) != 0)
            ids += line.substr(0, 4) + line.substr(line.find("  size")) + "\n";
        at = end + 1;
    }
    return ids;
}

TEST(ZantherConvert, CarriesEveryChunkItDoesNotRebuildUnlessStripped) {
    TempFile in, out, stripped;
    makeTone(in);
    ASSERT_EQ(runTool({"text", in.path(), "--name", "odd", "--annotation", "one", "--annotation", "two!"}).status, 0);
    ASSERT_EQ(runTool({"chunk", "put", in.path(), "APPL"}, "Othr\x01").status, 0);
    // The length is given because the tag holds zero bytes. Its header of 10 bytes declares 0x0d =
    // 13 more: a TIT2 frame header of 10, then 3 for the encoding byte and "hi".
    const std::string tag = std::string("ID3\x03\0\0\0\0\0\x0d" "TIT2\0\0\0\x03\0\0\0hi", 23);
    ASSERT_EQ(runTool({"chunk", "put", in.path(), "ID3"}, tag).status, 0);
    out.remove();
    const Outcome converted = runTool({"convert", in.path(), out.path(), "--bits", "24"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(chunkList(out), chunkList(in));
    // The three-letter texts are stored with an even size of 4, while put keeps the odd 5 and 23.
    // This literal also keeps the comparison above from passing on two empty lists.
    EXPECT_EQ(chunkList(in), "NAME  size 4\nANNO  size 4\nANNO  size 4\nAPPL  size 5\nID3   size 23\n");
    // The lists compare only IDs and sizes; this compares the bodies.
    for (const char *id : {"NAME", "ANNO", "APPL", "ID3"})
        EXPECT_EQ(runTool({"chunk", "get", out.path(), id}).out, runTool({"chunk", "get", in.path(), id}).out) << id;
    stripped.remove();
    ASSERT_EQ(runTool({"convert", in.path(), stripped.path(), "--strip"}).status, 0);
    EXPECT_EQ(chunkList(stripped), "");
}

// The texts as zanther info shows them, without the chunk they are in.
std::string textLines(const std::string &path) {
    const Outcome info = runTool({"info", path});
    const size_t at = info.out.find("texts:");
    return at == std::string::npos ? "" : info.out.substr(at);
}

// A tagger's ID3 tag behind FORM's end becomes an ID3 chunk behind SSND,
// byte for byte, inside the output's FORM; --strip drops it with the rest.
TEST(ZantherConvert, CarriesATagBehindFormAsAnId3Chunk) {
    const std::string tag = std::string("ID3\x03\0\0\0\0\0\x0d" "TIT2\0\0\0\x03\0\0\0hi", 23);
    TempFile in(aiffWith(chunkBytes("NAME", "title"), {}, tag));
    // Info must read the tag from the input first, or the comparison of the texts below could pass
    // with both empty.
    ASSERT_NE(textLines(in.path()).find("id3 TIT2: \"hi\""), std::string::npos) << textLines(in.path());
    // The input is converted once by its path and once as "-", from standard input.
    for (const std::string &source : {std::string(in.path()), std::string("-")}) {
        SCOPED_TRACE(source);
        TempFile out;
        out.remove();
        const Outcome converted = runTool({"convert", source, out.path()}, text(in.read()));
        ASSERT_EQ(converted.status, 0) << converted.err;
        EXPECT_EQ(chunkList(out), "NAME  size 5\nID3   size 23\n");
        EXPECT_EQ(runTool({"chunk", "get", out.path(), "ID3"}).out, tag);
        EXPECT_EQ(textLines(out.path()), textLines(in.path()));
        // Nothing behind FORM: the copy is a plain AIFF file.
        const Bytes written = out.read();
        ASSERT_GE(written.size(), 8u);
        // FORM's size must reach the file's last byte, so the tag cannot still lie behind it. The
        // assertion above keeps the indexing and the unsigned subtraction within range.
        EXPECT_EQ(uint32_t{written[4]} << 24 | uint32_t{written[5]} << 16 | uint32_t{written[6]} << 8 | written[7],
                  written.size() - 8);
        EXPECT_EQ(runTool({"check", out.path()}).status, 0) << runTool({"check", out.path()}).out;
    }
    TempFile stripped;
    stripped.remove();
    ASSERT_EQ(runTool({"convert", in.path(), stripped.path(), "--strip"}).status, 0);
    EXPECT_EQ(chunkList(stripped), "");
    EXPECT_EQ(textLines(stripped.path()), "");
    // The 8 bytes are the four 16-bit frames; the exact total of 62 shows that no tag is left
    // behind FORM either.
    EXPECT_EQ(stripped.read().size(), 12 + 26 + 16 + 8u);  // FORM, COMM, SSND
}

}  // namespace
}  // namespace zantest
