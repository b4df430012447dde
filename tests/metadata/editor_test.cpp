// The editor: a table of edits on a table of files, each checked for its
// own result, the sound data and every chunk it did not touch; the
// refusals; failures that leave the file as it was.
#include "metadata/metadata_files.h"
#include "support/child_process.h"
#include "support/failing_rename.h"
#include "support/fault_conditions.h"
#include "support/temp_file.h"
#include "support/unnamed_file_refusal.h"
#include "zanther.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zantest {
namespace {

struct Closer {
    void operator()(zanFile *f) const { zanClose(f); }
};
using Handle = std::unique_ptr<zanFile, Closer>;

struct ChunkBytes {
    std::string id;
    Bytes body;
    bool operator==(const ChunkBytes &o) const { return id == o.id && body == o.body; }
};

std::vector<ChunkBytes> chunksOf(const Bytes &file) {
    Handle h(zanOpenMemory(file.data(), file.size(), nullptr));
    EXPECT_TRUE(h);
    std::vector<ChunkBytes> chunks;
    if (!h) return chunks;
    for (int32_t i = 0; i < zanFileChunkCount(h.get()); ++i) {
        zanChunk c;
        zanFileChunk(h.get(), i, &c);
        Bytes body(c.bodyBytes);
        EXPECT_EQ(zanReadChunk(h.get(), i, body.data(), 0, c.bodyBytes), static_cast<int32_t>(c.bodyBytes));
        chunks.push_back({c.id, body});
    }
    return chunks;
}

std::vector<ChunkBytes> without(std::vector<ChunkBytes> chunks, const std::set<std::string> &ids) {
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(), [&](const ChunkBytes &c) { return ids.count(c.id) > 0; }),
                 chunks.end());
    return chunks;
}

std::vector<std::pair<int32_t, std::string>> textsOf(const Bytes &file) {
    Handle h(zanOpenMemory(file.data(), file.size(), nullptr));
    std::vector<std::pair<int32_t, std::string>> texts;
    for (int32_t i = 0; h && i < zanFileTextCount(h.get()); ++i) {
        zanTextInfo info;
        char text[256];
        zanFileText(h.get(), i, &info, text, sizeof text);
        texts.push_back({info.kind, text});
    }
    return texts;
}

const Bytes kOtherApp = bytesOf("Othr\x01\x02\x03");

struct EditFile {
    const char *name;
    Bytes bytes;
};

std::vector<EditFile> editFiles() {
    const Bytes tag = id3Tag(3, id3Frame(3, "TIT2", 0, bytesOf("tagged")));
    const Bytes common = chunkOf("NAME", bytesOf("old name")) + chunkOf("ANNO", bytesOf("one")) +
                         chunkOf("ANNO", bytesOf("two")) + chunkOf("APPL", kOtherApp) +
                         chunkOf("MARK", markBody({{1, 10}})) + chunkOf("COMT", comtBody({{5, 1, "c"}}));
    return {
        {"AIFF", fileWith(kAiffStereo, common, chunkOf("ID3 ", tag))},
        {"AIFF-C sowt", fileWith({"sowt", 1, 50}, common, chunkOf("ID3 ", tag))},
        {"AIFF-C fl32", fileWith({"fl32", 2, 20}, common, chunkOf("ID3 ", tag))},
        {"six channels", fileWith({nullptr, 6, 30}, common)},
        {"id3 before SSND", fileWith(kAiffStereo, chunkOf("id3 ", tag) + common)},
        {"bare tag behind FORM", fileWith(kAiffStereo, common, {}, tag)},
    };
}

struct Edit {
    const char *name;
    std::function<int32_t(zanEditor *)> apply;
    std::set<std::string> touched;  // the chunk IDs the edit may change
    std::function<void(const Bytes &)> check;
};

using Texts = std::vector<std::pair<int32_t, std::string>>;

Texts textsOfKind(const Bytes &file, int32_t kind) {
    Texts all = textsOf(file), some;
    for (const auto &t : all)
        if (t.first == kind) some.push_back(t);
    return some;
}

std::vector<Edit> edits() {
    return {
        {"set an odd name", [](zanEditor *e) { return zanEditSetText(e, zanTextName, "Caf\xC3\xA9"); }, {"NAME"},
         [](const Bytes &f) {
             EXPECT_EQ(textsOfKind(f, zanTextName), (Texts{{zanTextName, "Caf\xC3\xA9"}}));
             for (const ChunkBytes &c : chunksOf(f)) {
                 if (c.id == "NAME") {
                     EXPECT_EQ(c.body, bytesOf(std::string("Caf\xC3\xA9") + '\0'));
                 }
             }
         }},
        {"remove the name", [](zanEditor *e) { return zanEditSetText(e, zanTextName, nullptr); }, {"NAME"},
         [](const Bytes &f) { EXPECT_TRUE(textsOfKind(f, zanTextName).empty()); }},
        {"author and copyright added", [](zanEditor *e) {
             return zanEditSetText(e, zanTextAuthor, "me") | zanEditSetText(e, zanTextCopyright, "2026");
         }, {"AUTH", "(c) "},
         [](const Bytes &f) {
             EXPECT_EQ(textsOfKind(f, zanTextAuthor), (Texts{{zanTextAuthor, "me"}}));
             EXPECT_EQ(textsOfKind(f, zanTextCopyright), (Texts{{zanTextCopyright, "2026"}}));
         }},
        {"annotations replaced, then one added", [](zanEditor *e) {
             return zanEditSetText(e, zanTextAnnotation, "only") | zanEditAddAnnotation(e, "more");
         }, {"ANNO"},
         [](const Bytes &f) {
             EXPECT_EQ(textsOfKind(f, zanTextAnnotation), (Texts{{zanTextAnnotation, "only"}, {zanTextAnnotation, "more"}}));
         }},
        {"comments set", [](zanEditor *e) {
             const zanComment comments[] = {{7, 1, "at one"}, {8, 0, "none"}};
             return zanEditSetComments(e, comments, 2);
         }, {"COMT"},
         [](const Bytes &f) {
             EXPECT_EQ(textsOfKind(f, zanTextComment), (Texts{{zanTextComment, "at one"}, {zanTextComment, "none"}}));
         }},
        {"an APPL of another signature added", [](zanEditor *e) { return zanEditPutChunk(e, "APPL", "Mine", 4); },
         {"APPL"},
         [](const Bytes &f) {
             // The other program's APPL stays where it was; ours joins it.
             std::vector<Bytes> appl;
             for (const ChunkBytes &c : chunksOf(f))
                 if (c.id == "APPL") appl.push_back(c.body);
             EXPECT_EQ(appl, (std::vector<Bytes>{kOtherApp, bytesOf("Mine")}));
         }},
        {"ours added, the other program's APPL removed by its signature", [](zanEditor *e) {
             return zanEditPutChunk(e, "APPL", "Mine", 4) | (zanEditRemoveApplChunk(e, "Othr") == 1 ? 0 : -1) |
                    (zanEditRemoveApplChunk(e, "None") == 0 ? 0 : -1);
         }, {"APPL"},
         [](const Bytes &f) {
             std::vector<Bytes> appl;
             for (const ChunkBytes &c : chunksOf(f))
                 if (c.id == "APPL") appl.push_back(c.body);
             EXPECT_EQ(appl, (std::vector<Bytes>{bytesOf("Mine")}));
         }},
        {"the tag replaced", [](zanEditor *e) {
             const Bytes tag = id3Tag(4, id3Frame(4, "TIT2", 3, bytesOf("new")));
             return zanEditPutChunk(e, "ID3 ", tag.data(), static_cast<uint32_t>(tag.size()));
         }, {"ID3 ", "id3 "},
         [](const Bytes &f) {
             const Texts tags = textsOfKind(f, zanTextId3);
             ASSERT_FALSE(tags.empty());
             EXPECT_EQ(tags[0].second, "new");
         }},
        {"instrument set", [](zanEditor *e) {
             zanInstrument in = {};
             in.rootKey = 60, in.lowKey = 0, in.highKey = 127, in.lowVelocity = 1, in.highVelocity = 127;
             const zanMarker markers[] = {{2, 3, "two"}};
             return zanEditSetInstrument(e, &in, markers, 1);
         }, {"INST", "MARK", "COMT"},  // COMT's marker position changes with the markers
         [](const Bytes &f) {
             Handle h(zanOpenMemory(f.data(), f.size(), nullptr));
             zanMarker m;
             ASSERT_EQ(zanFileMarker(h.get(), 0, &m), 0);
             EXPECT_EQ(m.id, 2);
             EXPECT_STREQ(m.name, "two");
         }},
        {"a chunk of our own put, APPL removed", [](zanEditor *e) {
             return zanEditPutChunk(e, "XYZW", "abc", 3) | (zanEditRemoveChunk(e, "APPL") == 1 ? 0 : -1);
         }, {"XYZW", "APPL"},
         [](const Bytes &f) {
             int own = 0, appl = 0;
             for (const ChunkBytes &c : chunksOf(f)) own += c.id == "XYZW", appl += c.id == "APPL";
             EXPECT_EQ(own, 1);
             EXPECT_EQ(appl, 0);
         }},
    };
}

TEST(Editor, EachEditOfEachFileKeepsTheSoundAndEveryChunkItDidNotTouch) {
    for (const EditFile &file : editFiles()) {
        for (const Edit &edit : edits()) {
            SCOPED_TRACE(std::string(file.name) + ": " + edit.name);
            TempFile target(file.bytes);
            int32_t result = 1;
            zanEditor *editor = zanEdit(target.path(), &result);
            ASSERT_EQ(result, 0);
            ASSERT_EQ(edit.apply(editor), 0);
            ASSERT_EQ(zanEditCommit(editor), 0);
            const Bytes after = target.read();
            const std::set<std::string> &touched = edit.touched;
            EXPECT_EQ(without(chunksOf(after), touched), without(chunksOf(file.bytes), touched));
            edit.check(after);
            if (std::string(file.name) == "bare tag behind FORM" && touched.count("ID3 ") == 0) {
                // The tag stays behind FORM's end, byte for byte.
                const Bytes tag = id3Tag(3, id3Frame(3, "TIT2", 0, bytesOf("tagged")));
                EXPECT_TRUE(std::equal(tag.rbegin(), tag.rend(), after.rbegin()));
            }
        }
    }
}

TEST(Editor, RefusesWhatItNeverWrites) {
    TempFile target(fileWith(kAiffStereo, chunkOf("NAME", bytesOf("n"))));
    const Bytes before = target.read();
    zanEditor *editor = zanEdit(target.path(), nullptr);
    ASSERT_NE(editor, nullptr);
    for (const char *id : {"COMM", "SSND", "FVER", "FORM", "AB\x01" "C", "ab\x7F" "c"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(zanEditPutChunk(editor, id, "xxxx", 4), zanErrArgument);
        EXPECT_EQ(zanEditRemoveChunk(editor, id), zanErrArgument);
    }
    EXPECT_EQ(zanEditPutChunk(editor, "APPL", "abc", 3), zanErrArgument);
    EXPECT_EQ(zanEditRemoveApplChunk(editor, nullptr), zanErrArgument);
    EXPECT_EQ(zanEditRemoveApplChunk(nullptr, "Othr"), zanErrArgument);
    EXPECT_EQ(zanEditPutChunk(editor, "ABCD", nullptr, 1), zanErrArgument);
    EXPECT_EQ(zanEditSetText(editor, zanTextComment, "x"), zanErrArgument);
    EXPECT_EQ(zanEditSetText(editor, 0, "x"), zanErrArgument);
    EXPECT_EQ(zanEditAddAnnotation(editor, nullptr), zanErrArgument);
    const zanComment bad = {0, 0, nullptr};
    EXPECT_EQ(zanEditSetComments(editor, &bad, 1), zanErrArgument);
    EXPECT_EQ(zanEditSetComments(editor, nullptr, -1), zanErrArgument);
    const zanMarker late = {1, 1000, "late"};
    EXPECT_EQ(zanEditSetInstrument(editor, nullptr, &late, 1), zanErrArgument);
    // While the editor holds the file, another cannot start.
    int32_t result = 1;
    EXPECT_EQ(zanEdit(target.path(), &result), nullptr);
    EXPECT_EQ(result, zanErrBusy);
    EXPECT_EQ(zanEditSetText(editor, zanTextName, "changed"), 0);
    zanEditCancel(editor);
    EXPECT_EQ(target.read(), before);

    EXPECT_EQ(zanEdit(nullptr, &result), nullptr);
    EXPECT_EQ(result, zanErrCannotRead);
    TempFile notAiff(bytesOf("RIFF....WAVE"));
    EXPECT_EQ(zanEdit(notAiff.path(), &result), nullptr);
    EXPECT_EQ(result, zanErrNotAiff);
    EXPECT_EQ(zanEditCommit(nullptr), zanErrArgument);
    zanEditCancel(nullptr);
}

Bytes withFormSize(AiffBuilder b) {
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    return b.data();
}

// Edits the walk of the copy would read otherwise than the walk of the
// file are refused at the commit, the file as it was: a chunk removed whose
// markers run past its size (the walk read the next chunk's header as a
// marker), or in front of which a chunk too short for its fields reads into
// it; a new chunk behind a COMM too short for its fields.
TEST(Editor, RefusesEditsTheWalkOfTheCopyWouldReadOtherwise) {
    AiffBuilder overlongMark = AiffBuilder().form(0).comm(2, 4, 16, kRate44100);
    overlongMark.chunk("MARK", 2).be16(1).chunk("SSND", 8 + 16).be32(0).be32(0).pad(16, 7);
    AiffBuilder shortSsnd = AiffBuilder().form(0).comm(2, 4, 16, kRate44100);
    shortSsnd.chunk("SSND", 4).be32(0).bytes(chunkOf("APPL", kOtherApp));
    AiffBuilder shortComm = AiffBuilder().form(0).chunk("COMM", 10).be16(2).be32(4).be16(16).be16(0x400E);
    shortComm.chunk("SSND", 8 + 16).be32(0).be32(0).pad(16, 7);
    const struct {
        const char *what;
        Bytes file;
        std::function<int32_t(zanEditor *)> edit;
    } cases[] = {
        {"markers past MARK's size, MARK removed", withFormSize(overlongMark),
         [](zanEditor *e) { return zanEditRemoveChunk(e, "MARK") == 1 ? 0 : -1; }},
        {"markers past MARK's size, markers set", withFormSize(overlongMark),
         [](zanEditor *e) {
             const zanMarker marker = {1, 2, "x"};
             return zanEditSetInstrument(e, nullptr, &marker, 1);
         }},
        {"a short SSND in front of an APPL removed", withFormSize(shortSsnd),
         [](zanEditor *e) { return zanEditRemoveChunk(e, "APPL") == 1 ? 0 : -1; }},
        {"a name behind a short COMM", withFormSize(shortComm),
         [](zanEditor *e) { return zanEditSetText(e, zanTextName, "n"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile target(c.file);
        int32_t result = 1;
        zanEditor *editor = zanEdit(target.path(), &result);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(c.edit(editor), 0);
        EXPECT_EQ(zanEditCommit(editor), zanErrCannotWrite);
        EXPECT_EQ(target.read(), c.file);
    }
}

class EditorFault : public ::testing::Test {
protected:
    void SetUp() override {
        original = fileWith({nullptr, 1, 20000}, chunkOf("NAME", bytesOf("old")));
        ASSERT_TRUE(writeFileBytes(target.c_str(), original));
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    }
    int64_t edit() const {
        int32_t result = 0;
        zanEditor *editor = zanEdit(target.c_str(), &result);
        if (editor == nullptr) return result;
        zanEditSetText(editor, zanTextName, "new name");
        return zanEditCommit(editor);
    }
    void expectOriginalAlone() const {
        EXPECT_EQ(readFileBytes(target.c_str()), original);
        EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"sample.aiff"});
    }

    TempDir folder;
    std::string target = folder.file("sample.aiff");
    Bytes original;
};

TEST_F(EditorFault, FullDisk) {
    const auto result = runUnderFileSizeLimit(16384, [&] { return edit(); });
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, kChildCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    expectOriginalAlone();
}

TEST_F(EditorFault, ReadOnlyFolder) {
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    const auto result = runWithoutWritePermission(folder.path(), [&] { return edit(); });
    ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, kChildCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    expectOriginalAlone();
}

TEST_F(EditorFault, FailingRename) {
    RenameFailure failure;
    EXPECT_EQ(edit(), zanErrCannotWrite);
    EXPECT_EQ(failure.refused(), 1);
    expectOriginalAlone();
}

// A process killed at any moment of commits of a large file leaves it byte
// for byte as it was before a commit or after it, and leaves no copy beside
// it where the file system makes unnamed files.
TEST(EditorInterrupted, AKillDuringACommitLeavesTheFileBeforeOrAfterAndNoCopy) {
    TempDir dir;
    const std::string path = dir.file("take.aiff");
    // 50 MB of stereo 16-bit sound, named "one" or "two" (written as the
    // editor writes an odd text: a zero byte inside the size).
    constexpr uint32_t kFrames = 12500000, kSoundBytes = kFrames * 4;
    AiffBuilder head = AiffBuilder().form(0).comm(2, kFrames, 16, kRate44100);
    head.bytes(chunkOf("NAME", bytesOf(std::string("one", 4)))).chunk("SSND", 8 + kSoundBytes).be32(0).be32(0);
    head.patchBe32(4, static_cast<uint32_t>(head.size() - 8 + kSoundBytes));
    Bytes one = head.data();
    const size_t soundStart = one.size();
    one.resize(soundStart + kSoundBytes);
    for (uint32_t i = 0; i < kSoundBytes; ++i) one[soundStart + i] = static_cast<unsigned char>(i * 7 + 1);
    Bytes two = one;
    std::memcpy(&two[12 + 26 + 8], "two", 3);  // behind FORM, COMM and NAME's header
    ASSERT_TRUE(writeFileBytes(path.c_str(), one));
    const auto editForever = [&](const std::function<void()> &started) {
        for (bool told = false, named = false;; told = true, named = !named) {
            zanEditor *editor = zanEdit(path.c_str(), nullptr);
            if (editor == nullptr || zanEditSetText(editor, zanTextName, named ? "one" : "two") != 0 ||
                zanEditCommit(editor) != 0)
                _exit(2);
            if (!told) started();
        }
    };
    std::mt19937 moments(20261231);
    std::uniform_int_distribution<unsigned> microseconds(0, 400000);
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Interruption ended = interruptChild(editForever, SIGKILL, microseconds(moments));
        ASSERT_TRUE(ended.started) << "the first commit failed";
        ASSERT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL) << ended.status;
        EXPECT_EQ(copiesLeftBeside(dir.path(), "take.aiff"), std::vector<std::string>{}) << "a copy was left behind";
        const Bytes after = readFileBytes(path.c_str());
        EXPECT_TRUE(after == one || after == two) << "the file is neither before nor after a commit";
    }
}

}  // namespace
}  // namespace zantest
