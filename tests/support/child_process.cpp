/*
 * Forks a child for a piece of work and learns how it went through a pipe and the wait status. In
 * runInChild the pipe carries the result itself; in interruptChild it carries one byte saying that
 * the work is under way. The parent reads the pipe first and reaps the child afterwards.
 */
#include "support/child_process.h"

#include <signal.h>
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
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(sent ? 0 : 1);
    }
    // With the parent's copy of the write end open, the read below would never see end of file if
    // the child died without writing.
    close(channel[1]);
    int64_t value = 0;
    bool received = ::read(channel[0], &value, sizeof value) == sizeof value;
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return value;
}

Interruption interruptChild(const std::function<void(const std::function<void()> &started)> &work, int sig,
                            unsigned microseconds) {
    int ready[2];
    if (pipe(ready) != 0) return {false, 0};
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return {false, 0};
    }
    if (pid == 0) {
        close(ready[0]);
        work([&] {
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) _exit(2);
        });
        _exit(2);  // work ends only by the signal
    }
    close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (started) usleep(microseconds);
    // The child has not been reaped yet, so pid still names it even if it has already ended.
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    return {started, status};
}

}  // namespace zantest
