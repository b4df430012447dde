/*
 * Runs the command-line tool as a child process for the tests and hands back its exit status and
 * what it wrote. Each runner wires the tool's standard streams to files, a pipe or a terminal,
 * starts it, closes its own copies of the ends it gave away, feeds or drains what is left, and
 * then reaps the child. Output sent to files is read only after that wait, when it is complete.
 * The remaining functions make test input and split output for comparison.
 */
#include "tools/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fault_conditions.h"
#include "support/temp_file.h"

extern char **environ;

namespace zantest {

// On failure this records a test failure and returns -1, which waitForTool passes on as status -1,
// so callers need no check between the two.
pid_t startTool(const std::vector<std::string> &args, const posix_spawn_file_actions_t &actions,
                const posix_spawnattr_t *attributes) {
    std::vector<std::string> words = {ZANTHER_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so it is filled only once words has stopped growing.
    for (std::string &word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, ZANTHER_TOOL, &actions, attributes, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << ZANTHER_TOOL;
        return -1;
    }
    return pid;
}

// A death by signal is folded into the status as a shell does it: SIGTERM (15) gives 143. A
// negative pid is caught first, since waitpid(-1) would reap some other child.
int waitForTool(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Both conversions go by length, so zero bytes survive.
std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

Outcome runTool(const std::vector<std::string> &args, const std::string &input) {
    TempFile in, out, err;
    if (!input.empty()) in.write(bytes(input));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.path(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.path(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.path(), O_WRONLY | O_TRUNC, 0);
    const int status = waitForTool(startTool(args, actions));
    posix_spawn_file_actions_destroy(&actions);
    return {status, text(out.read()), text(err.read())};
}

Outcome runToolFromPipe(const std::vector<std::string> &args, const std::string &input) {
    TempFile out, err;
    int ends[2];
    if (pipe(ends) != 0) return {-1, "", "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    // Left open in the tool, this write end would keep its standard input from ever ending.
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.path(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.path(), O_WRONLY | O_TRUNC, 0);
    const pid_t pid = startTool(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy open the pipe would still have a reader after the tool ended, and a large
    // write would block instead of failing.
    close(ends[0]);
    // The tool reads while this writes: the input may be more than a pipe
    // holds. A tool that ends before it has read everything leaves a write
    // failing, not a SIGPIPE that would end the test program.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocked only after the start, because the tool would inherit the mask.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    for (size_t done = 0; done < input.size();) {
        const ssize_t went = write(ends[1], input.data() + done, input.size() - done);
        if (went <= 0) break;
        done += static_cast<size_t>(went);
    }
    close(ends[1]);
    const timespec now = {0, 0};
    // Takes a pending SIGPIPE off without waiting; otherwise restoring the mask would deliver it.
    while (sigtimedwait(&pipeSignal, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    const int status = waitForTool(pid);
    return {status, text(out.read()), text(err.read())};
}

// Forks by hand because the privileges must be dropped between fork and exec. A failed exec gives
// kCannotDropPrivileges too, so that status means the tool never ran.
Outcome runToolUnprivileged(const std::vector<std::string> &args, const std::string &input) {
    TempFile in, out, err;
    if (!input.empty()) in.write(bytes(input));
    std::vector<std::string> words = {ZANTHER_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int inFd = open(in.path(), O_RDONLY);
    const int outFd = open(out.path(), O_WRONLY | O_TRUNC);
    const int errFd = open(err.path(), O_WRONLY | O_TRUNC);
    const pid_t pid = fork();
    if (pid == 0) {
        // The files of its streams are opened before the drop, so the tool
        // may read and write them whoever it runs as.
        if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(kCannotDropPrivileges);
        if (!bindToPermissions()) _exit(kCannotDropPrivileges);
        execv(ZANTHER_TOOL, argv.data());
        _exit(kCannotDropPrivileges);
    }
    close(inFd);
    close(outFd);
    close(errFd);
    // Braced initialisers are evaluated left to right, so the wait comes before the reads.
    return {waitForTool(pid), text(out.read()), text(err.read())};
}

Outcome runWithTerminal(const std::vector<std::string> &args) {
    int terminal = -1, tool = -1;
    if (openpty(&terminal, &tool, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {-1, "", ""};
    }
    TempFile out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.path(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_adddup2(&actions, tool, 2);
    posix_spawn_file_actions_addclose(&actions, tool);
    posix_spawn_file_actions_addclose(&actions, terminal);
    const pid_t pid = startTool(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy stayed open, the read below would not end. The terminal is drained before
    // the wait, since a tool blocked on a full terminal could not exit.
    close(tool);
    // Reading ends (with EIO) once the tool has exited and closed its side.
    std::string err;
    char block[512];
    ssize_t n;
    while ((n = read(terminal, block, sizeof block)) > 0) err.append(block, static_cast<size_t>(n));
    close(terminal);
    return {waitForTool(pid), text(out.read()), err};
}

// The caller owns both results: it closes *readEnd and passes the pid to waitForTool.
pid_t startToolOnPipe(const std::vector<std::string> &args, const char *errPath, int *readEnd) {
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe failed";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_TRUNC, 0);
    const pid_t pid = startTool(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    // Leaves the tool's side as the writer, so the caller reads an end of file once that closes.
    close(ends[1]);
    *readEnd = ends[0];
    return pid;
}

// Makes the folders above the last slash, not the last name: "/a/b/c" makes "/a" and "/a/b".
// Folders that exist just make mkdir fail, which is ignored.
void makeFolders(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
}

Bytes sowtFile() {
    AiffBuilder b;
    b.form(0, "AIFC").chunk("FVER", 4).be32(0xA2805140).commAifc(1, 40, 16, kRate48000, "sowt");
    b.chunk("SSND", 8 + 80).be32(0).be32(0).pad(80, 0x21);
    // The FORM size, written as 0 at first, leaves out its own 8-byte header.
    return b.patchBe32(4, static_cast<uint32_t>(b.size() - 8)).data();
}

// A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> result;
    std::istringstream stream(s);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// An empty field or one that is no number counts as 0, so later fields keep their places: "1\t\t3"
// gives 1, 0, 3.
std::vector<double> fields(const std::string &line) {
    std::vector<double> result;
    std::istringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) result.push_back(std::strtof(field.c_str(), nullptr));
    return result;
}

}  // namespace zantest
