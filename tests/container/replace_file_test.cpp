// Atomic replacement of a file: the new content arrives whole or not at all,
// with the original's permission bits, and no temporary file stays behind;
// while it is written the copy has no name, or where the file system makes
// no unnamed files, a short one.
#include "container/container.h"
#include "support/failing_rename.h"
#include "support/fault_conditions.h"
#include "support/temp_file.h"
#include "support/unnamed_file_refusal.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zantest::Bytes;
using zantest::TempDir;

// Runs zan::replaceFile on a small file in a fresh temporary folder and checks the content, the
// permission bits and the folder's list of names afterwards. The fixture sets up a 12-byte
// original with mode 0640 before each test. The tests pass in a callback that writes the new
// content and returns a code, then make the writer, the rename, the disk or the folder fail. After
// such failures one shared check demands the original, unchanged and alone.
const Bytes kOriginal = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'};

// The names in folder, "." and ".." left out.
std::vector<std::string> entriesOf(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    // A folder that can't be opened gives an empty list, which fails the comparison with the one
    // expected name.
    if (!dir) return names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// A writer of size bytes of a pattern, 0 when all went out.
std::function<int32_t(FILE *)> writerOf(size_t size) {
    return [size](FILE *file) -> int32_t {
        const Bytes content(size, 0x5A);
        return std::fwrite(content.data(), 1, size, file) == size ? 0 : zanErrCannotWrite;
    };
}

// replaceFile as the rewriters call it: on the file opened and locked.
int32_t replace(const std::string &path, const std::function<int32_t(FILE *)> &write) {
    zan::UniqueFile original;
    bool writable;
    const int32_t opened = zan::openToRewrite(path.c_str(), &original, &writable);
    return opened != 0 ? opened : zan::replaceFile(path.c_str(), original.get(), write);
}

mode_t permissionsOf(const std::string &path) {
    struct stat status;
    // The mask drops the file type bits and keeps set-ID, sticky and rwx bits. A failed stat gives
    // 0, which can't pass for 0640.
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zantest::writeFileBytes(target.c_str(), kOriginal));
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    }
    // The folder as the replacement must leave it after a failure.
    void expectOriginalAlone() {
        EXPECT_EQ(zantest::readFileBytes(target.c_str()), kOriginal);
        EXPECT_EQ(permissionsOf(target), 0640u);
        // readdir promises no order, but with a single expected name no sorting is needed.
        EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"sample.aiff"});
    }

    TempDir folder;
    // Must stay declared after folder, since members are initialised in declaration order.
    std::string target = folder.file("sample.aiff");
};

TEST_F(ReplaceFile, WritesTheNewContentWithTheOriginalsPermissions) {
    ASSERT_EQ(replace(target, writerOf(100000)), 0);
    EXPECT_EQ(zantest::readFileBytes(target.c_str()), Bytes(100000, 0x5A));
    EXPECT_EQ(permissionsOf(target), 0640u);
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"sample.aiff"});
}

TEST_F(ReplaceFile, ThroughALinkReplacesTheFileItNames) {
    const std::string link = folder.file("link.aiff");
    ASSERT_EQ(symlink("sample.aiff", link.c_str()), 0);
    ASSERT_EQ(replace(link, writerOf(10)), 0);
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(zantest::readFileBytes(target.c_str()), Bytes(10, 0x5A));
}

TEST_F(ReplaceFile, PassesTheWritersCodeOnAndKeepsTheOriginal) {
    const auto failing = [](FILE *file) -> int32_t {
        std::fputs("half of it", file);
        return zanErrCannotRead;
    };
    EXPECT_EQ(replace(target, failing), zanErrCannotRead);
    expectOriginalAlone();
    zantest::UnnamedFileRefusal refusal;  // the named copy is removed too
    EXPECT_EQ(replace(target, failing), zanErrCannotRead);
    expectOriginalAlone();
}

TEST_F(ReplaceFile, RefusesWhatIsNoRegularFile) {
    // The file is opened before it is replaced: what cannot be, is not.
    EXPECT_EQ(replace(folder.file("missing.aiff"), writerOf(10)), zanErrCannotRead);
    EXPECT_EQ(replace(folder.path(), writerOf(10)), zanErrCannotRead);
    expectOriginalAlone();
}

// A file open for reading only is one the caller may not write; a path that
// names another file than the one open (renamed over it meanwhile) is not
// the file that was read.
TEST_F(ReplaceFile, RefusesAFileOpenForReadingOnlyOrNoLongerAtItsPath) {
    zan::UniqueFile readOnly = zan::openFile(target.c_str(), O_RDONLY);
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(zan::replaceFile(target.c_str(), readOnly.get(), writerOf(10)), zanErrCannotWrite);
    expectOriginalAlone();

    zan::UniqueFile other;
    bool writable;
    const std::string otherPath = folder.file("other.aiff");
    ASSERT_TRUE(zantest::writeFileBytes(otherPath.c_str(), kOriginal));
    ASSERT_EQ(zan::openToRewrite(otherPath.c_str(), &other, &writable), 0);
    EXPECT_EQ(zan::replaceFile(target.c_str(), other.get(), writerOf(10)), zanErrCannotWrite);
    ASSERT_EQ(unlink(otherPath.c_str()), 0);
    expectOriginalAlone();
}

// While the copy is written, the folder holds the original alone: a process
// ended then leaves nothing. Without unnamed files, the copy's name is short.
TEST_F(ReplaceFile, TheCopyHasNoNameWhileItIsWrittenOrAShortOne) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed copy" : "named copy");
        if (unnamed && !zantest::makesUnnamedFiles(folder.path().c_str())) continue;  // nothing to show here
        std::optional<zantest::UnnamedFileRefusal> refusal;
        if (!unnamed) refusal.emplace();
        std::vector<std::string> whileWritten;
        ASSERT_EQ(replace(target, [&](FILE *file) {
                      whileWritten = entriesOf(folder.path());
                      return writerOf(10)(file);
                  }),
                  0);
        if (unnamed) {
            EXPECT_EQ(whileWritten, std::vector<std::string>{"sample.aiff"});
        } else {
            EXPECT_GE(refusal->refused(), 1);
            ASSERT_EQ(whileWritten.size(), 2u);
            for (const std::string &name : whileWritten) EXPECT_LE(name.size(), 32u) << name;
        }
        EXPECT_EQ(zantest::readFileBytes(target.c_str()), Bytes(10, 0x5A));
        EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"sample.aiff"});
        ASSERT_TRUE(zantest::writeFileBytes(target.c_str(), kOriginal));
    }
}

// The longest name a folder takes is replaced, whichever way the copy is made.
TEST_F(ReplaceFile, ReplacesAFileOfTheLongestName) {
    const std::string longest = folder.file(std::string(255, 'n').c_str());
    ASSERT_TRUE(zantest::writeFileBytes(longest.c_str(), kOriginal));
    EXPECT_EQ(replace(longest, writerOf(10)), 0);
    EXPECT_EQ(zantest::readFileBytes(longest.c_str()), Bytes(10, 0x5A));
    {
        zantest::UnnamedFileRefusal refusal;
        EXPECT_EQ(replace(longest, writerOf(20)), 0);
    }
    EXPECT_EQ(zantest::readFileBytes(longest.c_str()), Bytes(20, 0x5A));
    ASSERT_EQ(unlink(longest.c_str()), 0);
    expectOriginalAlone();
}

TEST_F(ReplaceFile, AFailingRenameKeepsTheOriginal) {
    zantest::RenameFailure failure;
    EXPECT_EQ(replace(target, writerOf(1000)), zanErrCannotWrite);
    EXPECT_EQ(failure.refused(), 1);
    expectOriginalAlone();
    zantest::UnnamedFileRefusal refusal;
    EXPECT_EQ(replace(target, writerOf(1000)), zanErrCannotWrite);
    EXPECT_EQ(failure.refused(), 2);
    expectOriginalAlone();
}

TEST_F(ReplaceFile, AFullDiskKeepsTheOriginal) {
    const auto result = zantest::runUnderFileSizeLimit(
        4096, [&] { return static_cast<int64_t>(replace(target, writerOf(100000))); });
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, zantest::kChildCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    expectOriginalAlone();
}

TEST_F(ReplaceFile, AReadOnlyFolderKeepsTheOriginal) {
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    const auto result = zantest::runWithoutWritePermission(
        folder.path(), [&] { return static_cast<int64_t>(replace(target, writerOf(10))); });
    ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, zantest::kChildCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    expectOriginalAlone();
}

}  // namespace
