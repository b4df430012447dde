// Only regular files are opened, and never with a wait: every call that takes
// a path refuses a pipe (with a process at its other end or none), a device
// and a socket at once, a reader or a rewriter with zanErrCannotRead, a call
// that creates the file with zanErrCannotWrite. Each call runs in a child
// under an alarm, so that a call that waits fails instead of hanging.
#include "hardening/hardening.h"
#include "support/child_process.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zantest {
namespace {

int32_t refusalOf(const PathCall &call) {
    return call.role == Role::creates ? zanErrCannotWrite : zanErrCannotRead;
}

// Runs every call on path in a child of its own and expects its refusal.
void expectEveryCallRefuses(const std::string &path, bool mayWrite = true) {
    for (const PathCall &call : kPathCalls) {
        SCOPED_TRACE(call.name);
        const auto run = [&]() -> int64_t { return call.run(path.c_str()); };
        const std::optional<int64_t> result = mayWrite ? runInChild(run, 10) : runWithoutWritePermission(path, run);
        ASSERT_TRUE(result.has_value()) << "the call waited (or crashed)";
        if (*result == kChildCannotSetUp) GTEST_SKIP() << "no user without write permission here";
        EXPECT_EQ(*result, refusalOf(call));
    }
}

TEST(NonRegularFiles, APipeWithNoOtherEndIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.aif");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    expectEveryCallRefuses(fifo);
}

// A writer at the other end: the pipe opens, but is no regular file.
TEST(NonRegularFiles, APipeWithAWriterIsRefused) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.aif");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const int ends = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // both ends, kept by every child
    ASSERT_GE(ends, 0);
    expectEveryCallRefuses(fifo);
    close(ends);
}

// Without write permission the rewriters open the pipe for reading only.
TEST(NonRegularFiles, APipeTheCallerMayNotWriteIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.aif");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0444), 0);  // whatever the umask
    expectEveryCallRefuses(fifo, false);
}

TEST(NonRegularFiles, ADeviceIsRefused) {
    if (access("/dev/null", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/null";
    expectEveryCallRefuses("/dev/null");
}

TEST(NonRegularFiles, ASocketIsRefused) {
    TempDir dir;
    const std::string path = dir.file("socket.aif");
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    expectEveryCallRefuses(path);
    close(server);
}

}  // namespace
}  // namespace zantest
