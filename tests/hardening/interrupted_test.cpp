// Work cut short. A process ended by a signal at any moment of a
// replacement leaves the file old or new and no copy beside it, where the
// file system makes unnamed files; a recorder killed with its handle open
// leaves the disk space it took ahead, which the next repair or append
// handle gives back before it works, so that even on a nearly full disk the
// take is mended.
#include "hardening/hardening.h"
#include "support/child_process.h"
#include "support/unnamed_file_refusal.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zantest {
namespace {

constexpr int32_t kTakeFrames = 4 << 20;  // 16 MiB of stereo 16-bit frames

bool makeLargeTake(const std::string &path) {
    zanFile *file = zanCreate(path.c_str(), 44100.0, 16, 2, nullptr);
    const int32_t block = 1 << 16;
    std::vector<float> left(block, 0.5f), right(block, -0.5f);
    float *buffers[] = {left.data(), right.data()};
    bool written = file != nullptr;
    for (int32_t at = 0; written && at < kTakeFrames; at += block)
        written = zanAppendFrames(file, buffers, block, 2) == block * 4;
    return file != nullptr && zanClose(file) == 0 && written;
}

// Rewrites the take's instrument values over and over until a signal ends
// the process; says so once the first rewrite is done.
[[noreturn]] void rewriteForever(const std::string &path, const std::function<void()> &started) {
    zanInstrument instrument = {60, 0, 0, 127, 1, 127, 0, {}, {}};
    for (bool told = false;; told = true) {
        if (zanWriteInstrument(path.c_str(), &instrument, nullptr, 0) != 0) _exit(2);
        if (!told) started();
        instrument.rootKey = instrument.rootKey == 60 ? 61 : 60;
    }
}

TEST(Interrupted, ASignalDuringAReplacementLeavesTheOldFileOrTheNewAndNoCopy) {
    TempDir dir;
    const std::string take = dir.file("take.aif");
    ASSERT_TRUE(makeLargeTake(take));
    std::mt19937 moments(20261231);
    std::uniform_int_distribution<int> microseconds(0, 80000);
    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    for (int run = 0; run < 16; ++run) {
        const int sig = signals[run % 4];
        SCOPED_TRACE("run " + std::to_string(run) + ", signal " + strsignal(sig));
        const Interruption ended = interruptChild(
            [&](const std::function<void()> &started) { rewriteForever(take, started); }, sig,
            static_cast<unsigned>(microseconds(moments)));
        ASSERT_TRUE(ended.started) << "the first rewrite failed";
        ASSERT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == sig) << ended.status;
        EXPECT_EQ(copiesLeftBeside(dir.path(), "take.aif"), std::vector<std::string>{}) << "a copy was left behind";
        EXPECT_EQ(zanGetNumberOfFrames(take.c_str()), kTakeFrames);
        const int32_t root = zanGetRootKey(take.c_str());
        EXPECT_TRUE(root == 60 || root == 61) << root;
        EXPECT_EQ(zanCheckFile(take.c_str(), nullptr, 0), 0);
    }
}

struct stat statusOf(const std::string &path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return status;
}

// Disk space the file holds beyond what its length needs.
int64_t spaceBeyondTheEnd(const std::string &path) {
    const struct stat status = statusOf(path);
    return int64_t{status.st_blocks} * 512 - (status.st_size + status.st_blksize);
}

TEST(Interrupted, AKilledRecordersSpaceIsGivenBackByTheRepairAndTheNextHandle) {
    const struct {
        const char *name;
        int32_t (*call)(const char *path);
    } cases[] = {
        {"zanRepairFile", [](const char *path) { return zanRepairFile(path, nullptr, nullptr); }},
        {"zanOpenForAppend", [](const char *path) {
             int32_t result = 1;
             zanFile *file = zanOpenForAppend(path, &result);
             // While the handle is open, before any append.
             result = file && spaceBeyondTheEnd(path) > 0 ? -1000 : result;
             if (file) zanClose(file);
             return result;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string take = dir.file("take.aif");
        RecorderChild recorder(take);
        ASSERT_TRUE(recorder.ready());
        recorder.killNow();
        if (spaceBeyondTheEnd(take) < (1 << 20)) GTEST_SKIP() << "this file system takes no space ahead";
        const Bytes recorded = readFileBytes(take.c_str());
        EXPECT_GE(c.call(take.c_str()), 0);
        EXPECT_LE(spaceBeyondTheEnd(take), 0);
        EXPECT_TRUE(readFileBytes(take.c_str()) == recorded) << "a byte changed";
    }
}

// A folder of its own on a small tmpfs, unmounted when it goes.
class SmallDisk {
public:
    explicit SmallDisk(const char *size) : mount_(folder_.file("disk")) {
        mounted_ = mkdir(mount_.c_str(), 0700) == 0 &&
                   mount("tmpfs", mount_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        error_ = errno;
    }
    ~SmallDisk() {
        if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    int error() const { return error_; }
    std::string file(const char *name) const { return mount_ + "/" + name; }
    int64_t free() const {
        struct statvfs status;
        return statvfs(mount_.c_str(), &status) == 0 ? static_cast<int64_t>(status.f_bavail * status.f_frsize) : -1;
    }

private:
    TempDir folder_;
    std::string mount_;
    bool mounted_ = false;
    int error_ = 0;
};

// The recorder is killed between frames and their header, and the disk then
// fills up until the take's copy no longer fits beside it unless the space
// the recorder took ahead comes back: the repair gives it back and mends
// the take.
TEST(Interrupted, ATakeKilledOnANearlyFullDiskIsRepaired) {
    SmallDisk disk("16m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.error());
    const std::string take = disk.file("take.aif"), filler = disk.file("filler");
    const int blocks = 128;  // 2 MiB of frames, and 2 MiB more taken ahead
    RecorderChild recorder(take, blocks);
    ASSERT_TRUE(recorder.ready());
    recorder.killNow();
    // Frames that reached the file before their header: the header is stale.
    const int fd = open(take.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::vector<unsigned char> frames(4096, 0x11);
    ASSERT_EQ(write(fd, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    close(fd);
    const int64_t length = statusOf(take).st_size, ahead = spaceBeyondTheEnd(take);
    ASSERT_GT(ahead, length / 2) << "the recorder took no space ahead";
    const int64_t room = length - ahead / 2;  // the copy does not fit, unless the space comes back
    const int fill = open(filler.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fill, 0);
    ASSERT_EQ(posix_fallocate(fill, 0, static_cast<off_t>(disk.free() - room)), 0);
    close(fill);
    ASSERT_LT(disk.free(), length);

    uint32_t before = 0, after = 0;
    EXPECT_EQ(zanRepairFile(take.c_str(), &before, &after), 0);
    EXPECT_EQ(before, static_cast<uint32_t>(blocks * RecorderChild::kBlock));
    EXPECT_EQ(after, before + 1024);
    EXPECT_EQ(zanCheckFile(take.c_str(), nullptr, 0), 0);
    EXPECT_EQ(folderEntries(disk.file("")), (std::vector<std::string>{"filler", "take.aif"}));
}

}  // namespace
}  // namespace zantest
