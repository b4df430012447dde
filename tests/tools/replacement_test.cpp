// What the commands that write a file (convert, appdata put, waveform) do to
// the file they replace and to the folder it is in: a signal leaves the old
// file or the new one and no temporary file; a file made under the name
// meanwhile, or locked by a recorder, is kept; a file the user may not write,
// a link to no file and a loop of links are refused; a link stays; and names
// of every length the folder takes can be written.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/child_process.h"
#include "support/fault_conditions.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"

namespace zantest {
namespace {

const std::string kBusy = ": busy (being recorded or rewritten by another program)";

// A take of two frames, as a recorder leaves it.
Bytes take() {
    AiffBuilder b;
    b.form(4 + 26 + 16 + 4)
        .comm(1, 2, 16, kRate44100)
        .chunk("SSND", 12)
        .be32(0)  // offset
        .be32(0)  // blockSize
        .bytes({0x12, 0x34, 0x56, 0x78});
    return b.data();
}

// A mono tone at 1 MHz, 8 bits (seconds give megabytes), and a copy of it
// with a marker, which convert writes by a rewrite of its new file.
struct Sources {
    explicit Sources(const char *seconds) {
        chmod(dir.path().c_str(), 0755);  // readable by a user without privileges too
        EXPECT_EQ(runTool({"tone", tone, "--rate", "1000000", "--bits", "8", "--channels", "1", "--seconds", seconds})
                      .status,
                  0);
        EXPECT_TRUE(writeFileBytes(marked.c_str(), readFileBytes(tone.c_str())));
        EXPECT_EQ(runTool({"instrument", marked, "--marker", "100:a"}).status, 0);
    }
    TempDir dir;
    const std::string tone = dir.file("tone.aiff"), marked = dir.file("marked.aiff");
};

// What `appdata put` leaves: an AIFF file without sound data, which every
// command replaces.
Bytes appdataFile() {
    TempFile file;
    EXPECT_EQ(runTool({"appdata", "put", file.path()}, "old data").status, 0);
    return file.read();
}

// A name the tool gives a temporary file of its own.
bool isToolTemporary(const std::string &name) { return name.size() == 15 && name.compare(0, 9, ".zanther-") == 0; }

// The lock a recorder holds on its take, for as long as the object lives.
class RecorderLock {
public:
    RecorderLock() = default;
    RecorderLock(const RecorderLock &) = delete;
    RecorderLock &operator=(const RecorderLock &) = delete;
    ~RecorderLock() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    // False where another holds the file locked.
    bool take(const std::string &path) {
        descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return descriptor_ >= 0 && flock(descriptor_, LOCK_EX | LOCK_NB) == 0;
    }

private:
    int descriptor_ = -1;
};

std::vector<std::string> withOut(std::vector<std::string> args, const std::string &out) {
    std::replace(args.begin(), args.end(), std::string("OUT"), out);
    return args;
}

// Starts the tool (standard input from input, the other streams to
// /dev/null), sends it signal after a while (0: none) and waits for it.
int runAndSignal(const std::vector<std::string> &args, const std::string &input, int signal,
                 std::chrono::microseconds after) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = startTool(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(after);
    if (pid > 0 && signal != 0) kill(pid, signal);
    return waitForTool(pid);
}

// Signals at random moments of a replacement by a file of 8 MB: each run ends
// with the old file (killed) or the new one (done), and no temporary file of
// the tool's is left. The unnamed ones (appdata put, waveform) are left by no
// signal at all, SIGKILL included (but for the two calls at the end); the
// named one convert writes is removed on the signals the tool handles.
TEST(ZantherReplacement, ASignalLeavesTheOldFileOrTheNewAndNoTemporary) {
    const Sources sources("8");
    const std::string data = sources.dir.file("data");
    ASSERT_TRUE(writeFileBytes(data.c_str(), Bytes(8000000, 'd')));
    const std::vector<int> handled = {SIGINT, SIGTERM, SIGHUP}, every = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        std::vector<int> signals;
    } cases[] = {
        {"convert --force", {"convert", sources.tone, "OUT", "--force"}, "/dev/null", handled},
        {"convert --force with markers", {"convert", sources.marked, "OUT", "--force"}, "/dev/null", handled},
        {"appdata put --force", {"appdata", "put", "OUT", "--force"}, data, every},
        {"waveform", {"waveform", sources.tone, "--output", "OUT"}, "/dev/null", every},
    };
    const Bytes old = bytes("the old file");
    std::mt19937 random(20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir.file("out.aiff");
        const std::vector<std::string> args = withOut(c.args, out);
        ASSERT_TRUE(writeFileBytes(out.c_str(), old));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(runAndSignal(args, c.input, 0, {}), 0);
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const Bytes fresh = readFileBytes(out.c_str());
        ASSERT_NE(fresh, old);
        for (const int signal : c.signals) {
            for (int run = 0; run < 6; ++run) {
                ASSERT_TRUE(writeFileBytes(out.c_str(), old));
                const std::chrono::microseconds after(std::uniform_int_distribution<int64_t>(0, span.count() * 6 / 5)(random));
                SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(after.count()) + " us");
                const int status = runAndSignal(args, c.input, signal, after);
                const Bytes now = readFileBytes(out.c_str());
                // A signal after the new file is in place ends the tool before its exit.
                if (status != 0) {
                    EXPECT_EQ(status, 128 + signal);
                }
                EXPECT_TRUE(now == fresh || (status != 0 && now == old)) << now.size() << " bytes";
                std::vector<std::string> entries = folderEntries(dir.path());
                for (const std::string &name : entries) {
                    if (!isToolTemporary(name)) continue;
                    // Only SIGKILL in the instant between the link and the
                    // rename that put the new file in place leaves it, whole.
                    SCOPED_TRACE(name);
                    EXPECT_EQ(signal, SIGKILL);
                    EXPECT_EQ(readFileBytes(dir.file(name.c_str()).c_str()), fresh);
                    unlink(dir.file(name.c_str()).c_str());
                }
                entries.erase(std::remove_if(entries.begin(), entries.end(), isToolTemporary), entries.end());
                EXPECT_EQ(std::count(entries.begin(), entries.end(), "out.aiff"), 1);
                // The copy zanWriteInstrument makes of the named copy is the library's own.
                if (c.signals == every) {
                    EXPECT_EQ(entries, std::vector<std::string>{"out.aiff"});
                }
            }
        }
    }
}

struct Ended {
    int status;
    bool meanwhileHeld;  // what meanwhile expected held
    std::string err;
};

// Runs the tool with standard error on a terminal, in the background of the
// terminal's session and with TOSTOP set, so that its first line of progress
// stops it (SIGTTOU) part way through its work; runs meanwhile then, and lets
// the tool go on. In a child process, which leads that session.
Ended runStoppedPartWay(const std::vector<std::string> &args, const std::function<bool()> &meanwhile) {
    TempFile err;
    const std::string errPath = err.path();
    const std::optional<int64_t> ended = runInChild(
        [&]() -> int64_t {
            int master = -1, terminal = -1;
            if (setsid() < 0 || openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0 ||
                ioctl(terminal, TIOCSCTTY, 0) != 0)
                return -1;
            termios settings;
            tcgetattr(terminal, &settings);
            settings.c_lflag |= TOSTOP;
            tcsetattr(terminal, TCSANOW, &settings);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(&actions, terminal, 2);
            posix_spawn_file_actions_addclose(&actions, terminal);
            posix_spawn_file_actions_addclose(&actions, master);
            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own: the background
            const pid_t pid = startTool(args, actions, &attributes);
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return -2;
            const bool held = meanwhile();
            settings.c_lflag &= ~TOSTOP;
            tcsetattr(terminal, TCSANOW, &settings);
            kill(pid, SIGCONT);
            close(terminal);
            // Reading ends (with EIO) once the tool has closed the terminal.
            std::string text;
            char block[512];
            ssize_t n;
            while ((n = read(master, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(n));
            writeFileBytes(errPath.c_str(), bytes(text));
            return int64_t{waitForTool(pid)} * 2 + held;
        },
        120);
    if (!ended || *ended < 0) return {-1, false, "the tool did not stop at its progress line"};
    return {static_cast<int>(*ended / 2), *ended % 2 == 1, text(err.read())};
}

// What is at path: its bytes, or "a FIFO".
Bytes whatIsAt(const std::string &path) {
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) return bytes("a FIFO");
    return readFileBytes(path.c_str());
}

// OUT is checked again once convert has written the new file: a file made
// under its name meanwhile is kept; with --force, one that a recorder took
// meanwhile, or a FIFO, is refused; and a file convert replaces is its own
// (locked) from the start.
TEST(ZantherReplacement, ConvertLooksAtOutAgainAtTheEnd) {
    const Sources sources("34");  // long enough for a progress line
    const std::string made = ": made by another program meanwhile; left as it is";
    const struct {
        const char *name;
        std::string input;
        bool force;
        std::optional<Bytes> before;
        std::function<bool(const std::string &out, RecorderLock &lock)> meanwhile;
        int status;
        std::string message;  // on the terminal, its line ends with CR LF
        std::optional<Bytes> after;  // none: the converted input, the same bytes
    } cases[] = {
        {"a take made meanwhile", sources.tone, false, {},
         [](const std::string &out, RecorderLock &) { return writeFileBytes(out.c_str(), take()); }, 1, made, take()},
        {"a take made and locked meanwhile, --force", sources.tone, true, {},
         [](const std::string &out, RecorderLock &lock) { return writeFileBytes(out.c_str(), take()) && lock.take(out); }, 1, kBusy,
         take()},
        {"replaced by a FIFO meanwhile, --force", sources.tone, true, bytes("the old file"),
         [](const std::string &out, RecorderLock &) { return unlink(out.c_str()) == 0 && mkfifo(out.c_str(), 0644) == 0; }, 1,
         ": cannot write (not a regular file)", bytes("a FIFO")},
        {"no recorder can take OUT while convert --force runs", sources.tone, true, bytes("the old file"),
         [](const std::string &out, RecorderLock &lock) { return !lock.take(out); }, 0, "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir.file("out.aiff");
        if (c.before) {
            ASSERT_TRUE(writeFileBytes(out.c_str(), *c.before));
        }
        std::vector<std::string> args = {"convert", c.input, out};
        if (c.force) args.push_back("--force");
        RecorderLock lock;  // taken, where a case takes it, in the child that runs the tool
        const Ended ended = runStoppedPartWay(args, [&] { return c.meanwhile(out, lock); });
        EXPECT_EQ(ended.status, c.status) << ended.err;
        EXPECT_TRUE(ended.meanwhileHeld);
        if (c.status != 0) {
            EXPECT_NE(ended.err.find("zanther: " + out + c.message + "\r\n"), std::string::npos) << ended.err;
        }
        EXPECT_EQ(whatIsAt(out), c.after ? *c.after : readFileBytes(c.input.c_str()));
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"out.aiff"});
    }
}

// Runs `appdata put` with standard input from a pipe: once the tool has taken
// in most of a first MiB (it is reading), meanwhile runs; then the rest of
// the input and its end follow.
Ended putThroughPipe(const std::vector<std::string> &args, const std::function<bool()> &meanwhile) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return {-1, false, "no pipe"};
    TempFile err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.path(), O_WRONLY | O_TRUNC, 0);
    const pid_t pid = startTool(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[0]);
    // A tool that ends early closes the pipe: writes then fail, without a signal.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    const auto writeAll = [&](const std::string &data) {
        for (size_t done = 0; done < data.size();) {
            const ssize_t n = write(channel[1], data.data() + done, data.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    };
    writeAll(std::string(1 << 20, 'a'));
    const bool held = meanwhile();
    writeAll("and the rest");
    close(channel[1]);
    signal(SIGPIPE, previous);
    const int status = waitForTool(pid);
    return {status, held, text(err.read())};
}

// appdata put looks at FILE again once standard input has ended: a take made
// meanwhile is kept, one that a recorder took meanwhile is refused, and a
// file it replaces is its own (locked) while it reads.
TEST(ZantherAppdataPut, LooksAtFileAgainOnceStandardInputHasEnded) {
    const struct {
        const char *name;
        bool force;
        std::optional<Bytes> before;
        std::function<bool(const std::string &path, RecorderLock &lock)> meanwhile;
        int status;
        std::string message;
        std::optional<Bytes> after;  // none: the data put
    } cases[] = {
        {"a take made meanwhile", false, {},
         [](const std::string &path, RecorderLock &) { return writeFileBytes(path.c_str(), take()); }, 1,
         ": may hold sound data (4 bytes that are not AIFF headers or application data); --force replaces it",
         take()},
        {"a take made and locked meanwhile", false, {},
         [](const std::string &path, RecorderLock &lock) { return writeFileBytes(path.c_str(), take()) && lock.take(path); }, 1,
         kBusy, take()},
        {"no recorder can take FILE while appdata put --force reads", true, take(),
         [](const std::string &path, RecorderLock &lock) { return !lock.take(path); }, 0, "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("x.aiff");
        if (c.before) {
            ASSERT_TRUE(writeFileBytes(path.c_str(), *c.before));
        }
        std::vector<std::string> args = {"appdata", "put", path};
        if (c.force) args.push_back("--force");
        RecorderLock lock;
        const Ended ended = putThroughPipe(args, [&] { return c.meanwhile(path, lock); });
        EXPECT_EQ(ended.status, c.status) << ended.err;
        EXPECT_TRUE(ended.meanwhileHeld);
        EXPECT_EQ(ended.err, c.status == 0 ? "" : "zanther: " + path + c.message + "\n");
        if (c.after)
            EXPECT_EQ(readFileBytes(path.c_str()), *c.after);
        else
            EXPECT_EQ(runTool({"appdata", "get", path}).out, std::string(1 << 20, 'a') + "and the rest");
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"x.aiff"});
    }
}

// The commands that replace a file, OUT standing for it.
const std::vector<std::vector<std::string>> replacingCommands(const Sources &sources) {
    return {
        {"convert", sources.tone, "OUT", "--force"},
        {"convert", sources.marked, "OUT", "--force"},
        {"appdata", "put", "OUT", "--force"},
        {"appdata", "put", "OUT"},
        {"waveform", sources.tone, "--output", "OUT"},
    };
}

// A file that a recorder holds locked, one the user may not write, a link to
// no file and a loop of links: every command refuses it at once, and the
// folder stays as it was.
TEST(ZantherReplacement, RefusesFilesItMayNotReplace) {
    const Sources sources("0.01");
    const struct {
        const char *name;
        std::function<void(const std::string &out)> setUp;
        bool unprivileged;  // the tool runs bound by file permissions
        std::string message;
        bool link;  // convert without --force refuses it too, not as a file that exists
    } cases[] = {
        {"locked by a recorder", [](const std::string &out) { ASSERT_TRUE(writeFileBytes(out.c_str(), appdataFile())); },
         false, kBusy, false},
        {"read-only (0444)",
         [](const std::string &out) {
             ASSERT_TRUE(writeFileBytes(out.c_str(), appdataFile()));
             ASSERT_EQ(chmod(out.c_str(), 0444), 0);
         },
         true, ": cannot write (no permission to write it)", false},
        {"a link to no file", [](const std::string &out) { ASSERT_EQ(symlink("nothing.aiff", out.c_str()), 0); }, false,
         ": cannot write (a symbolic link to no file)", true},
        {"a loop of links",
         [](const std::string &out) {
             ASSERT_EQ(symlink("out.aiff", (out + "-2").c_str()), 0);
             ASSERT_EQ(symlink("out.aiff-2", out.c_str()), 0);
         },
         false, ": cannot write (a loop of symbolic links)", true},
    };
    for (const auto &c : cases) {
        std::vector<std::vector<std::string>> commands = replacingCommands(sources);
        if (c.link) commands.push_back({"convert", sources.tone, "OUT"});
        for (const auto &command : commands) {
            SCOPED_TRACE(std::string(c.name) + ": " + ::testing::PrintToString(command));
            TempDir dir;
            ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // writable by the user without privileges too
            const std::string out = dir.file("out.aiff");
            c.setUp(out);
            const std::vector<std::string> entries = folderEntries(dir.path());
            const Bytes before = readFileBytes(out.c_str());
            RecorderLock lock;
            if (c.message == kBusy) {
                ASSERT_TRUE(lock.take(out));
            }
            const Outcome outcome = c.unprivileged ? runToolUnprivileged(withOut(command, out), "new data")
                                                   : runTool(withOut(command, out), "new data");
            if (outcome.status == kCannotDropPrivileges) continue;  // no user bound by permissions here
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, "zanther: " + out + c.message + "\n");
            EXPECT_EQ(readFileBytes(out.c_str()), before);
            EXPECT_EQ(folderEntries(dir.path()), entries);
        }
    }
}

// A link, and a link to a link, stay links; the file they name is replaced,
// keeping its permission bits.
TEST(ZantherReplacement, ALinkStaysAndTheFileItNamesIsReplaced) {
    const Sources sources("0.01");
    for (const auto &command : replacingCommands(sources)) {
        SCOPED_TRACE(::testing::PrintToString(command));
        TempDir dir;
        const std::string file = dir.file("file.aiff"), link = dir.file("link.aiff"), second = dir.file("second.aiff");
        const Bytes before = appdataFile();
        ASSERT_TRUE(writeFileBytes(file.c_str(), before));
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        ASSERT_EQ(symlink("file.aiff", link.c_str()), 0);
        ASSERT_EQ(symlink("link.aiff", second.c_str()), 0);
        const Outcome outcome = runTool(withOut(command, second), "new data");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        char named[64] = {};
        EXPECT_EQ(readlink(second.c_str(), named, sizeof named - 1), 9);
        EXPECT_STREQ(named, "link.aiff");
        EXPECT_EQ(readlink(link.c_str(), named, sizeof named - 1), 9);
        struct stat status;
        ASSERT_EQ(lstat(file.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_NE(readFileBytes(file.c_str()), before);
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"file.aiff", "link.aiff", "second.aiff"}));
    }
}

// A name of 255 bytes, the longest a folder takes: made, then replaced, by
// every command.
TEST(ZantherReplacement, WritesNamesOfEveryLengthTheFolderTakes) {
    const Sources sources("0.01");
    TempDir dir;
    const std::string name = std::string(251, 'n') + ".aif", out = dir.file(name.c_str());
    std::vector<std::vector<std::string>> commands = {{"convert", sources.marked, "OUT"}};
    for (const auto &command : replacingCommands(sources)) commands.push_back(command);
    for (const auto &command : commands) {
        SCOPED_TRACE(::testing::PrintToString(command));
        const Outcome outcome = runTool(withOut(command, out), "new data");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{name});
    }
}

}  // namespace
}  // namespace zantest
