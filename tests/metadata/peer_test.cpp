// Peers on the same files: what ffprobe, libsndfile's sndfile-metadata-get,
// sox, audiofile and mutagen read of the texts and tags, read the same here,
// on byte-built files and on files this library edited.
#include "metadata/metadata_files.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zantest {
namespace {

std::string textOf(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The lines line(info, text) makes of each text of the file, as this
// library reads them.
template <typename Line>
std::string linesOfTexts(const char *path, Line line) {
    zanFile *file = zanOpen(path, nullptr);
    std::string lines;
    for (int32_t i = 0; file && i < zanFileTextCount(file); ++i) {
        zanTextInfo info;
        char text[256];
        zanFileText(file, i, &info, text, sizeof text);
        lines += line(info, std::string(text));
    }
    zanClose(file);
    return lines;
}

// The texts of the file as this library reads them, one "kind=text" a line.
std::string ourTexts(const char *path) {
    return linesOfTexts(path, [](const zanTextInfo &info, const std::string &text) {
        return std::to_string(info.kind) + "=" + text + "\n";
    });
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

// A file of this library's making: layout and chunks, then the editor's
// changes.
Bytes editedHere(const Layout &layout, const Bytes &before, const std::function<void(zanEditor *)> &edit) {
    TempFile file(fileWith(layout, before));
    zanEditor *e = zanEdit(file.path(), nullptr);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return {};
    edit(e);
    EXPECT_EQ(zanEditCommit(e), 0);
    return file.read();
}

#ifdef ZANTEST_HAVE_AUDIOFILE_H
// Each text chunk as "type: body", audiofile's type numbers for the kinds.
std::string audiofileItems(const Audiofile &af, const char *path) {
    AFfilehandle f = af.open(path, "r", nullptr);
    if (f == AF_NULL_FILEHANDLE) return "refused";
    std::vector<int> ids(static_cast<size_t>(af.miscIds(f, nullptr)));
    af.miscIds(f, ids.data());
    std::string items;
    for (int id : ids) {
        std::string body(static_cast<size_t>(af.miscSize(f, id)), '\0');
        body.resize(static_cast<size_t>(std::max(0, af.readMisc(f, id, &body[0], static_cast<int>(body.size())))));
        items += std::to_string(af.miscType(f, id)) + ": " + body + "\n";
    }
    af.close(f);
    return items;
}

// The same list as this library reads it: each NAME, AUTH, (c) and ANNO's
// raw body, and its text where that is the body's own UTF-8. audiofile lists
// no chunk of an empty body; neither does this list.
std::string ourItems(const char *path, std::string *utf8Texts) {
    zanFile *file = zanOpen(path, nullptr);
    if (file == nullptr) return "refused";
    const int kinds[] = {0, AF_MISC_NAME, AF_MISC_AUTH, AF_MISC_COPY, AF_MISC_ANNO};
    std::string items;
    for (int32_t i = 0; i < zanFileTextCount(file); ++i) {
        zanTextInfo info;
        std::string text(static_cast<size_t>(zanFileText(file, i, &info, nullptr, 0)) + 1, '\0');
        zanFileText(file, i, &info, &text[0], static_cast<int32_t>(text.size()));
        text.pop_back();
        zanChunk chunk;
        if (info.kind > zanTextAnnotation || zanFileChunk(file, info.chunk, &chunk) != 0 || chunk.size == 0) continue;
        std::string body(chunk.bodyBytes, '\0');
        zanReadChunk(file, info.chunk, &body[0], 0, chunk.bodyBytes);
        items += std::to_string(kinds[info.kind]) + ": " + body + "\n";
        if (!info.macRoman) {
            while (!body.empty() && body.back() == '\0') body.pop_back();
            *utf8Texts += body == text ? "" : "text " + text + " is not its body " + body + "\n";
        }
    }
    zanClose(file);
    return items;
}

const Layout kSowtSix = {"sowt", 6, 16};

struct TextFile {
    const char *name;
    std::function<Bytes()> make;
};

const TextFile kTextFiles[] = {
    {"every kind, Mac OS Roman and UTF-8",
     [] {
         return fileWith(kAiffStereo, chunkOf("NAME", bytesOf("Caf\x8E")) + chunkOf("AUTH", bytesOf("Zo\xC3\xAB")) +
                                          chunkOf("(c) ", bytesOf("\xA9 2026")) + chunkOf("ANNO", bytesOf("first")) +
                                          chunkOf("ANNO", bytesOf(std::string("second") + '\0')) +
                                          chunkOf("COMT", comtBody({{0, 0, "a comment"}})),
                         chunkOf("ID3 ", id3Tag(3, id3Frame(3, "TIT2", 0, bytesOf("tag")))));
     }},
    {"a 9,000-byte NAME and an odd AUTH",
     [] { return fileWith(kAiffStereo, chunkOf("NAME", Bytes(9000, 'n')) + chunkOf("AUTH", bytesOf("odd"))); }},
    {"an empty NAME", [] { return fileWith(kAiffStereo, chunkOf("NAME", {}) + chunkOf("ANNO", bytesOf("x"))); }},
    {"texts behind SSND, AIFF-C sowt of 6 channels",
     [] { return fileWith(kSowtSix, {}, chunkOf("NAME", bytesOf("late")) + chunkOf("ANNO", bytesOf("after"))); }},
    {"edited here, AIFF",
     [] {
         return editedHere(kAiffStereo, chunkOf("NAME", bytesOf("old")), [](zanEditor *e) {
             zanEditSetText(e, zanTextName, "Title One");
             zanEditSetText(e, zanTextAuthor, "Zo\xC3\xAB");
             zanEditSetText(e, zanTextCopyright, "2026 Me!");
             zanEditSetText(e, zanTextAnnotation, "one");
             zanEditAddAnnotation(e, "two!");
         });
     }},
    {"edited here, AIFF-C sowt of 6 channels",
     [] {
         return editedHere(kSowtSix, chunkOf("ANNO", bytesOf("kept")), [](zanEditor *e) {
             zanEditSetText(e, zanTextName, "Caf\xC3\xA9");
             zanEditSetText(e, zanTextCopyright, "\xC2\xA9 me");
             zanEditAddAnnotation(e, "added");
         });
     }},
};

// audiofile reads the raw bodies of NAME, AUTH, (c) and ANNO in file order;
// they are the bytes this library reads, and its texts where they are UTF-8.
TEST(MetadataPeers, AudiofileReadsTheTextChunks) {
    const Audiofile af;
    if (!af.usable()) GTEST_SKIP() << "no audiofile for this target";
    for (const TextFile &t : kTextFiles) {
        SCOPED_TRACE(t.name);
        TempFile file(t.make());
        std::string mismatches;
        const std::string ours = ourItems(file.path(), &mismatches);
        EXPECT_NE(ours, "");
        EXPECT_EQ(audiofileItems(af, file.path()), ours);
        EXPECT_EQ(mismatches, "");
    }
}
#endif

// The Python that has mutagen: the one on the path, or Debian's own, for
// which its package installs it; empty where neither has it.
std::string mutagenPython() {
    for (const char *python : {"python3", "/usr/bin/python3"})
        if (!capture(std::string(python) + " -c 'import mutagen.aiff' 2>/dev/null && echo yes").empty()) return python;
    return "";
}

// The ID3 text and comment frames mutagen reads of each file, one
// "FRAME=text" a line (strings joined by "/"), each file's ended by "--".
std::vector<std::string> mutagenFrames(const std::string &python, const std::vector<std::string> &paths) {
    std::string command = python +
        " -c 'import sys, mutagen.aiff\n"
        "for path in sys.argv[1:]:\n"
        "    tags = mutagen.aiff.AIFF(path).tags\n"
        "    for frame in (tags.values() if tags else []):\n"
        "        if frame.FrameID[0] == \"T\" or frame.FrameID == \"COMM\":\n"
        "            print(frame.FrameID + \"=\" + \"/\".join(frame.text))\n"
        "    print(\"--\")'";
    for (const std::string &path : paths) command += " " + quoted(path);
    const std::string out = textOf(capture(command));
    std::vector<std::string> files;
    for (size_t at = 0, end; (end = out.find("--\n", at)) != std::string::npos; at = end + 3)
        files.push_back(out.substr(at, end - at));
    return files;
}

// The same as this library reads it, frame IDs of version 2.2 in their later
// names, as mutagen gives them.
std::string ourFrames(const char *path) {
    return linesOfTexts(path, [](const zanTextInfo &info, const std::string &text) {
        const std::pair<std::string, std::string> later[] = {{"TT2", "TIT2"}, {"TP1", "TPE1"}, {"COM", "COMM"}};
        if (info.kind != zanTextId3) return std::string();
        std::string frame = info.frame;
        for (const auto &[old, now] : later)
            if (frame == old) frame = now;
        return frame + "=" + text + "\n";
    });
}

struct TagFile {
    std::string name;
    Bytes bytes;
    bool mutagenMisses;  // a place of the tag that mutagen does not look at
};

// A tag of the version with a title in the encoding, two artists and a
// comment.
Bytes peerTag(int version, int encoding, const Bytes &title) {
    const bool wide = encoding == 1 || encoding == 2;
    const Bytes description = wide ? Bytes{title[0], title[1], 0, 0} : Bytes{0};
    return id3Tag(version, id3Frame(version, version == 2 ? "TT2" : "TIT2", encoding, title) +
                               id3Frame(version, version == 2 ? "TP1" : "TPE1", 0, bytesOf(std::string("a") + '\0' + "b")) +
                               id3Frame(version, version == 2 ? "COM" : "COMM", encoding,
                                        bytesOf("eng") + description + title));
}

std::vector<TagFile> tagFiles() {
    const std::pair<int, Bytes> encodings[] = {
        {0, {'G', 'r', 0xFC, 0xDF}},
        {1, {0xFF, 0xFE, 'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0}},
        {1, {0xFE, 0xFF, 0, 'G', 0, 'r', 0, 0xFC, 0, 0xDF}},
        {2, {0, 'G', 0, 'r', 0, 0xFC, 0, 0xDF}},
        {3, bytesOf("Gr\xC3\xBC\xC3\x9F")},
    };
    std::vector<TagFile> files;
    for (int version = 2; version <= 4; ++version) {
        for (const auto &[encoding, title] : encodings) {
            if (encoding > 1 && version < 4) continue;  // UTF-16BE and UTF-8 came with 2.4
            const Bytes tag = peerTag(version, encoding, title);
            const std::string name = "version " + std::to_string(version) + " encoding " + std::to_string(encoding);
            files.push_back({name + ", ID3 behind SSND", fileWith(kAiffStereo, {}, chunkOf("ID3 ", tag)), false});
            files.push_back({name + ", ID3 before SSND", fileWith(kSowtSix, chunkOf("ID3 ", tag)), false});
            files.push_back({name + ", id3 before SSND", fileWith(kAiffStereo, chunkOf("id3 ", tag)), true});
            files.push_back({name + ", bare behind FORM", fileWith(kAiffStereo, {}, {}, tag), true});
        }
    }
    // Put here: an odd tag (a pad byte behind it) beside texts, and one that
    // replaced a lower-case chunk.
    const Bytes odd = peerTag(3, 0, bytesOf("odd"));
    files.push_back({"put here behind SSND", editedHere(kAiffStereo, chunkOf("NAME", bytesOf("n")), [&](zanEditor *e) {
                         zanEditPutChunk(e, "ID3 ", odd.data(), static_cast<uint32_t>(odd.size()));
                         zanEditSetText(e, zanTextName, "title");
                     }),
                     false});
    const Bytes utf8 = peerTag(4, 3, bytesOf("Caf\xC3\xA9"));
    files.push_back({"put here over an id3 chunk", editedHere(kSowtSix, chunkOf("id3 ", odd), [&](zanEditor *e) {
                         zanEditPutChunk(e, "ID3 ", utf8.data(), static_cast<uint32_t>(utf8.size()));
                     }),
                     false});
    return files;
}

// mutagen reads the frames of an "ID3 " chunk wherever it stands, as this
// library does; it does not look at "id3 " chunks or at a tag behind FORM.
TEST(MetadataPeers, MutagenReadsTheId3FramesReadHere) {
    const std::string python = mutagenPython();
    if (python.empty()) GTEST_SKIP() << "mutagen is not installed";
    const std::vector<TagFile> files = tagFiles();
    std::vector<std::unique_ptr<TempFile>> temporary;
    std::vector<std::string> paths;
    for (const TagFile &f : files) {
        temporary.push_back(std::make_unique<TempFile>(f.bytes));
        paths.push_back(temporary.back()->path());
    }
    const std::vector<std::string> theirs = mutagenFrames(python, paths);
    ASSERT_EQ(theirs.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const std::string ours = ourFrames(paths[i].c_str());
        EXPECT_NE(ours, "");
        if (!files[i].mutagenMisses || !theirs[i].empty()) {
            EXPECT_EQ(theirs[i], ours);
        }
    }
}

// A tag mutagen writes into a file of this library's reads here; edited
// here, the file keeps it for mutagen byte for byte.
TEST(MetadataPeers, MutagenWritesTagsReadHereAndKeptByEdits) {
    const std::string python = mutagenPython();
    if (python.empty()) GTEST_SKIP() << "mutagen is not installed";
    for (const int version : {3, 4}) {
        SCOPED_TRACE(version);
        TempFile file(fileWith(kAiffStereo, chunkOf("NAME", bytesOf("before"))));
        const std::string write = python +
            " -c 'import sys\n"
            "from mutagen.aiff import AIFF\n"
            "from mutagen.id3 import TIT2, TPE1, COMM\n"
            "f = AIFF(sys.argv[1])\n"
            "f.add_tags()\n"
            "f.tags.add(TIT2(encoding=3, text=\"Gr\xC3\xBC\xC3\x9F\"))\n"
            "f.tags.add(TPE1(encoding=1, text=[\"a\", \"b\"]))\n"
            "f.tags.add(COMM(encoding=0, lang=\"eng\", desc=\"d\", text=\"note\"))\n"
            "f.save(v2_version=" + std::to_string(version) + ")\n"
            "print(\"saved\")' " + quoted(file.path());
        ASSERT_EQ(textOf(capture(write)), "saved\n");
        const std::string frames = "TIT2=Gr\xC3\xBC\xC3\x9F\nTPE1=a/b\nCOMM=note\n";
        EXPECT_EQ(ourFrames(file.path()), frames);
        EXPECT_EQ(ourTexts(file.path()), "1=before\n6=Gr\xC3\xBC\xC3\x9F\n6=a/b\n6=note\n");
        zanEditor *e = zanEdit(file.path(), nullptr);
        ASSERT_NE(e, nullptr);
        zanEditSetText(e, zanTextName, "after");
        zanEditAddAnnotation(e, "noted");
        ASSERT_EQ(zanEditCommit(e), 0);
        EXPECT_EQ(ourTexts(file.path()), "1=after\n4=noted\n6=Gr\xC3\xBC\xC3\x9F\n6=a/b\n6=note\n");
        EXPECT_EQ(mutagenFrames(python, {file.path()}), std::vector<std::string>{frames});
    }
}

}  // namespace
}  // namespace zantest
