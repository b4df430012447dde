/*
 * Forks, runs the body in the child and carries its result back through a pipe; the parent accepts
 * it only if the whole value arrived and the child exited with 0.
 */
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace zantest {

std::optional<int64_t> runInChild(const std::function<int64_t()> &body, unsigned seconds) {
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid < 0) {
        close(channel[0]);
        close(channel[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // The child: default SIGALRM disposition ends it when time is up.
        close(channel[0]);
        alarm(seconds);
        int64_t value = body();
        bool sent = ::write(channel[1], &value, sizeof value) == sizeof value;
        _exit(sent ? 0 : 1);
    }
    // While the parent held this write end, read() would block forever after a child that died
    // without writing.
    close(channel[1]);
    int64_t value = 0;
    bool received = ::read(channel[0], &value, sizeof value) == sizeof value;
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return value;
}

}  // namespace zantest
