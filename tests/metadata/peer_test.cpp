// Peers on the same files: what ffprobe, libsndfile's sndfile-metadata-get
// and sox read of the texts, read the same here, on a byte-built file and
// on one this library edited.
#include "metadata/metadata_files.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zantest {
namespace {

std::string textOf(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The texts of the file as this library reads them, one "kind=text" a line.
std::string ourTexts(const char *path) {
    zanFile *file = zanOpen(path, nullptr);
    std::string lines;
    for (int32_t i = 0; file && i < zanFileTextCount(file); ++i) {
        zanTextInfo info;
        char text[256];
        zanFileText(file, i, &info, text, sizeof text);
        lines += std::to_string(info.kind) + "=" + text + "\n";
    }
    zanClose(file);
    return lines;
}

Bytes builtFile() {
    return fileWith(kAiffStereo, chunkOf("NAME", bytesOf("Title One")) + chunkOf("AUTH", bytesOf("Someone")) +
                                     chunkOf("(c) ", bytesOf("2026 Me!")) + chunkOf("ANNO", bytesOf("first note")) +
                                     chunkOf("COMT", comtBody({{0, 0, "a comment"}})));
}

struct PeerFile {
    const char *name;
    std::function<void(const TempFile &)> make;
};

const PeerFile kPeerFiles[] = {
    {"built", [](const TempFile &f) { f.write(builtFile()); }},
    {"edited here", [](const TempFile &f) {
         f.write(fileWith(kAiffStereo, chunkOf("NAME", bytesOf("old"))));
         zanEditor *e = zanEdit(f.path(), nullptr);
         ASSERT_NE(e, nullptr);
         zanEditSetText(e, zanTextName, "Title One");
         zanEditSetText(e, zanTextAuthor, "Someone");
         zanEditSetText(e, zanTextCopyright, "2026 Me!");
         zanEditSetText(e, zanTextAnnotation, "first note");
         const zanComment comment = {0, 0, "a comment"};
         zanEditSetComments(e, &comment, 1);
         ASSERT_EQ(zanEditCommit(e), 0);
     }},
};

TEST(MetadataPeers, TheTextsEachPeerReads) {
    for (const PeerFile &p : kPeerFiles) {
        SCOPED_TRACE(p.name);
        TempFile file;
        p.make(file);
        ASSERT_EQ(ourTexts(file.path()), "1=Title One\n2=Someone\n3=2026 Me!\n4=first note\n5=a comment\n");
        if (havePeerProgram("ffprobe")) {
            EXPECT_EQ(textOf(capture("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                     quoted(file.path()))),
                      "TAG:title=Title One\nTAG:author=Someone\nTAG:copyright=2026 Me!\nTAG:comment=first note\n");
        }
        if (havePeerProgram("sndfile-metadata-get")) {
            EXPECT_EQ(textOf(capture("sndfile-metadata-get --str-title --str-artist --str-comment " +
                                     quoted(file.path()))),
                      "Name                   : Title One\nArtist                 : Someone\n"
                      "Comment                : first note\n");
        }
        if (havePeerProgram("sox")) {
            EXPECT_EQ(textOf(capture("sox --i -a " + quoted(file.path()))), "first note\na comment\n");
        }
    }
}

// An ID3v2.3 tag behind SSND, the place iTunes writes it: ffprobe reads its
// title and artist as this library does.
TEST(MetadataPeers, Id3FramesReadAsFfprobeReadsThem) {
    if (!havePeerProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const Bytes tag = id3Tag(3, id3Frame(3, "TIT2", 0, bytesOf("Caf\xE9")) +
                                    id3Frame(3, "TPE1", 1, {0xFF, 0xFE, 'Z', 0, 0xEB, 0}));
    TempFile file(fileWith(kAiffStereo, {}, chunkOf("ID3 ", tag)));
    EXPECT_EQ(ourTexts(file.path()), "6=Caf\xC3\xA9\n6=Z\xC3\xAB\n");
    EXPECT_EQ(textOf(capture("ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 " +
                             quoted(file.path()))),
              "TAG:title=Caf\xC3\xA9\nTAG:artist=Z\xC3\xAB\n");
}

}  // namespace
}  // namespace zantest
