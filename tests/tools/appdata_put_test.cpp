// zanther appdata put over an existing file: a file that may hold sound data
// is left alone unless --force is given, and a replacement is all or nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/fault_conditions.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"
#include "zanther.h"

namespace zantest {
namespace {

// What `appdata get` gives back from path.
std::string storedData(const std::string &path) { return runTool({"appdata", "get", path}).out; }

// A file with sound data, written through the library.
Bytes fileWithFrames(uint32_t frames) {
    TempFile file;
    std::vector<float> samples(frames, 0.25f);
    float *channels[] = {samples.data()};
    EXPECT_EQ(zanInitFile(file.path(), 44100.0f, 16, 1), 0);
    if (frames > 0) {
        EXPECT_EQ(zanWriteData(file.path(), channels, static_cast<int32_t>(frames), 1), 2 * int32_t(frames));
    }
    return file.read();
}

// A take whose header a crash left as it was created: COMM declares 0 frames
// and SSND's size covers only its offset and block size fields, yet two
// frames of sound data follow.
Bytes crashedTake() {
    AiffBuilder b;
    b.form(4 + 26 + 16)  // form type, COMM and SSND chunks as declared
        .comm(1, 0, 16, kRate44100)
        .chunk("SSND", 8)
        .be32(0)  // offset
        .be32(0)  // blockSize
        .bytes({0x12, 0x34, 0x56, 0x78});  // two frames that no header counts
    return b.data();
}

// No COMM chunk at all, but an SSND chunk that holds sound data.
Bytes soundWithoutComm() {
    AiffBuilder b;
    b.form(4 + 16 + 2)
        .chunk("SSND", 10)
        .be32(0)  // offset
        .be32(0)  // blockSize
        .bytes({0x40, 0x00});
    return b.data();
}

// An AIFF-C file of little-endian 16-bit sound data.
Bytes aifcWithSound() {
    AiffBuilder b;
    b.form(4 + 8 + 24 + 16 + 2, "AIFC")
        .chunk("COMM", 24)
        .be16(1)        // numChannels
        .be32(1)        // numSampleFrames
        .be16(16)       // sampleSize
        .rate(kRate44100)
        .id("sowt")     // compressionType
        .bytes({0, 0})  // compressionName: the empty pstring and its pad byte
        .chunk("SSND", 10)
        .be32(0)  // offset
        .be32(0)  // blockSize
        .bytes({0x00, 0x40});
    return b.data();
}

// A RIFF WAVE file of one 16-bit mono frame.
Bytes wavFile() {
    const std::string header("RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data\x02\0\0\0", 44);
    Bytes b = bytes(header);
    b.push_back(0x00);  // the frame, little-endian
    b.push_back(0x40);
    return b;
}

// What `appdata put` itself leaves, holding old.
Bytes appdataFile(const std::string &old) {
    TempFile file;
    EXPECT_EQ(runTool({"appdata", "put", file.path()}, old).status, 0);
    return file.read();
}

TEST(ZantherAppdataPut, ReplacesOnlyFilesWithoutSoundDataUnlessForced) {
    const struct {
        const char *name;
        Bytes contents;
        bool replaced;  // without --force
    } cases[] = {
        {"an empty file", {}, true},
        {"a file appdata put wrote", appdataFile("old data"), true},
        {"a created file of 0 frames", fileWithFrames(0), true},
        {"a file of one frame", fileWithFrames(1), false},
        {"a file of many frames", fileWithFrames(5000), false},
        {"a take a crash left at 0 frames", crashedTake(), false},
        {"sound data without COMM", soundWithoutComm(), false},
        {"an AIFF-C file", aifcWithSound(), false},
        {"a text too short for sound data", bytes("keep me"), true},
        {"a WAV file", wavFile(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("x.aiff");
        ASSERT_TRUE(writeFileBytes(path.c_str(), c.contents));
        const Outcome put = runTool({"appdata", "put", path}, "new data");
        if (c.replaced) {
            EXPECT_EQ(put.status, 0) << put.err;
            EXPECT_EQ(storedData(path), "new data");
        } else {
            EXPECT_EQ(put.status, 1);
            EXPECT_EQ(put.err.rfind("zanther: " + path + ": ", 0), 0u) << put.err;
            EXPECT_NE(put.err.find("; --force replaces it\n"), std::string::npos) << put.err;
            EXPECT_EQ(readFileBytes(path.c_str()), c.contents);
            const Outcome forced = runTool({"appdata", "put", path, "--force"}, "new data");
            EXPECT_EQ(forced.status, 0) << forced.err;
            EXPECT_EQ(storedData(path), "new data");
        }
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"x.aiff"});
    }
}

// The replacement keeps the old file's permission bits; a new file gets
// those the umask allows; a symbolic link stays a link to the new data.
TEST(ZantherAppdataPut, KeepsPermissionBitsAndLinks) {
    TempDir dir;
    const std::string kept = dir.file("kept.aiff"), fresh = dir.file("fresh.aiff"), link = dir.file("link.aiff");
    ASSERT_TRUE(writeFileBytes(kept.c_str(), {}));
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    ASSERT_EQ(symlink("kept.aiff", link.c_str()), 0);
    ASSERT_EQ(runTool({"appdata", "put", link}, "one").status, 0);
    ASSERT_EQ(runTool({"appdata", "put", fresh}, "two").status, 0);

    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(storedData(kept), "one");
    ASSERT_EQ(stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(storedData(fresh), "two");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"fresh.aiff", "kept.aiff", "link.aiff"}));
}

// A disk that fills up while the new file is written (a file size limit,
// with SIGXFSZ ignored so that the write comes up short), and a folder the
// tool may not write in: the old file stays byte for byte, and no temporary
// file is left behind.
TEST(ZantherAppdataPut, AFailedReplacementLeavesTheOldFile) {
    const std::string input(100000, 'n');
    for (const bool readOnlyFolder : {false, true}) {
        SCOPED_TRACE(readOnlyFolder ? "read-only folder" : "full disk");
        TempDir dir;
        const std::string path = dir.file("x.aiff");
        const Bytes old = appdataFile("old data");
        ASSERT_TRUE(writeFileBytes(path.c_str(), old));
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        const auto put = [&]() -> int64_t {
            const Outcome outcome = runTool({"appdata", "put", path}, input);
            return outcome.status == 1 && outcome.err.find("cannot write") != std::string::npos &&
                   outcome.err.find('\n') == outcome.err.size() - 1;
        };
        std::optional<int64_t> failed;
        if (readOnlyFolder) {
            ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
            failed = runWithoutWritePermission(dir.path(), put);
            chmod(dir.path().c_str(), 0755);
        } else {
            // Room for standard input, not for the new file beside it.
            failed = runUnderFileSizeLimit(input.size() + 30, put);
        }
        ASSERT_TRUE(failed.has_value());
        if (*failed == kChildCannotSetUp) GTEST_SKIP() << "no user without write permission here";
        EXPECT_EQ(*failed, 1);
        EXPECT_EQ(readFileBytes(path.c_str()), old);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"x.aiff"});
    }
}

}  // namespace
}  // namespace zantest
