// Atomic replacement of a file: the new content arrives whole or not at all,
// with the original's permission bits, and no temporary file stays behind.
#include "container/container.h"
#include "support/failing_rename.h"
#include "support/fault_conditions.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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
    ASSERT_EQ(zan::replaceFile(target.c_str(), writerOf(100000)), 0);
    EXPECT_EQ(zantest::readFileBytes(target.c_str()), Bytes(100000, 0x5A));
    EXPECT_EQ(permissionsOf(target), 0640u);
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"sample.aiff"});
}

TEST_F(ReplaceFile, ThroughALinkReplacesTheFileItNames) {
    const std::string link = folder.file("link.aiff");
    // The relative link target is resolved from the link's own folder, so it names the fixture's
    // file.
    ASSERT_EQ(symlink("sample.aiff", link.c_str()), 0);
    ASSERT_EQ(zan::replaceFile(link.c_str(), writerOf(10)), 0);
    struct stat status;
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(zantest::readFileBytes(target.c_str()), Bytes(10, 0x5A));
}

TEST_F(ReplaceFile, PassesTheWritersCodeOnAndKeepsTheOriginal) {
    const auto failing = [](FILE *file) -> int32_t {
        std::fputs("half of it", file);
        // Differs from the zanErrCannotWrite of other failures, so the test can tell that the
        // writer's own code came through.
        return zanErrCannotRead;
    };
    EXPECT_EQ(zan::replaceFile(target.c_str(), failing), zanErrCannotRead);
    expectOriginalAlone();
}

TEST_F(ReplaceFile, RefusesWhatIsNoRegularFile) {
    EXPECT_EQ(zan::replaceFile(folder.file("missing.aiff").c_str(), writerOf(10)), zanErrCannotWrite);
    EXPECT_EQ(zan::replaceFile(folder.path().c_str(), writerOf(10)), zanErrCannotWrite);
    expectOriginalAlone();
}

TEST_F(ReplaceFile, AFailingRenameKeepsTheOriginal) {
    zantest::RenameFailure failure;
    EXPECT_EQ(zan::replaceFile(target.c_str(), writerOf(1000)), zanErrCannotWrite);
    // Shows that the rename was reached, so the error didn't come from an earlier step.
    EXPECT_EQ(failure.refused(), 1);
    expectOriginalAlone();
}

TEST_F(ReplaceFile, AFullDiskKeepsTheOriginal) {
    const auto result = zantest::runUnderFileSizeLimit(
        4096, [&] { return static_cast<int64_t>(zan::replaceFile(target.c_str(), writerOf(100000))); });
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, zantest::kChildCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    expectOriginalAlone();
}

TEST_F(ReplaceFile, AReadOnlyFolderKeepsTheOriginal) {
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    const auto result = zantest::runWithoutWritePermission(
        folder.path(), [&] { return static_cast<int64_t>(zan::replaceFile(target.c_str(), writerOf(10))); });
    // Modes are restored before the assertions on result, which may leave the test early;
    // expectOriginalAlone also needs 0640 back.
    ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, zantest::kChildCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    expectOriginalAlone();
}

}  // namespace
