// The folder walk, the stop signals, whole lines and the progress line of the
// folder commands.
#include "walk.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace {

// 0 until a stop signal arrives, then the number of the latest one. The type is one a signal
// handler may write while other code reads it.
volatile sig_atomic_t stopRequest = 0;

// Does no more than store the number, as little else is allowed inside a signal handler; the job
// asks stopSignal() between its steps.
void requestStop(int signal) { stopRequest = signal; }

// What errno says of a path, in the words the other commands use.
std::string errnoWords(int error)
{
    if (error == EACCES || error == EPERM)
        return "permission denied";
    if (error == ENOENT)
        return "no such file";
    if (error == ELOOP)
        return "a loop of symbolic links";
    return std::strerror(error);
}

// What a path that is neither a folder nor a regular file is.
std::string kindWords(mode_t mode)
{
    const char *kind = S_ISFIFO(mode) ? "a FIFO" : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                                    ? "a socket"
                                                                           : "not a regular file";
    return std::string(kind) + ", not read";
}

// A folder that already ends in a slash gets no second one: "/" and "etc" give "/etc".
std::string joined(const std::string &folder, const std::string &name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

FolderWalk::FolderWalk(std::vector<std::string> operands, bool followLinks)
    : operands_(std::move(operands)), followLinks_(followLinks)
{
}

std::string FolderWalk::folder() const
{
    return folders_.empty() ? std::string() : folders_.back().path;
}

// Goes depth first with folders_ as its stack: visit() pushes a folder and returns false, and the
// loop then takes that folder's names before the rest of its parent's.
bool FolderWalk::next(WalkEntry &entry)
{
    for (;;) {
        if (!folders_.empty()) {
            Folder &top = folders_.back();
            if (top.next == top.names.size()) {
                folders_.pop_back();
                continue;
            }
            // The position moves on before visit(), which may push onto folders_ and so leave top
            // dangling; top must not be used after that call.
            const Name &name = top.names[top.next++];
            if (visit(joined(top.path, name.name), false, name.type, entry))
                return true;
            continue;
        }
        if (nextOperand_ == operands_.size())
            return false;
        if (visit(operands_[nextOperand_++], true, DT_UNKNOWN, entry))
            return true;
    }
}

bool FolderWalk::visit(const std::string &path, bool operand, unsigned char type, WalkEntry &entry)
{
    // Most names are files or links: the type readdir gave spares a stat.
    if (type == DT_LNK && !followLinks_)
        return false;
    if (type == DT_REG) {
        entry = {WalkEntry::kFile, path, ""};
        return true;
    }
    struct stat status;
    const bool follow = operand || followLinks_;
    if ((follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0) {
        // Saved at once, since building the strings below could change errno.
        const int error = errno;
        // A name its folder listed but stat cannot find is put down to a link whose target is
        // gone; a missing operand is simply no such file.
        entry = {WalkEntry::kProblem, path, error == ENOENT && !operand ? "a link to no file" : errnoWords(error)};
        return true;
    }
    // Only lstat reports a link, so this is one passed over whose type readdir did not tell.
    if (S_ISLNK(status.st_mode))
        return false;
    if (S_ISREG(status.st_mode)) {
        entry = {WalkEntry::kFile, path, ""};
        return true;
    }
    if (!S_ISDIR(status.st_mode)) {
        entry = {WalkEntry::kProblem, path, kindWords(status.st_mode)};
        return true;
    }
    // Only the folders now on the stack are compared, so a folder reached by two links side by
    // side is walked twice and is no loop. The device is needed too, as inode numbers repeat
    // between file systems.
    for (const Folder &f : folders_) {
        if (f.device == status.st_dev && f.inode == status.st_ino) {
            entry = {WalkEntry::kProblem, path, "a loop of links back to " + f.path};
            return true;
        }
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        entry = {WalkEntry::kProblem, path, errnoWords(errno)};
        return true;
    }
    Folder folder{path, {}, 0, status.st_dev, status.st_ino};
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (const dirent *d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            folder.names.push_back({d->d_name, d->d_type});
    }
    const int error = errno;
    closedir(dir);
    // A folder that fails partway becomes one problem, and the names already read from it are
    // dropped.
    if (error != 0) {
        entry = {WalkEntry::kProblem, path, errnoWords(error)};
        return true;
    }
    // readdir promises no order. Bytes compare as unsigned, so "B" comes before "a" and bytes from
    // 0x80 up come last.
    std::sort(folder.names.begin(), folder.names.end());
    folders_.push_back(std::move(folder));
    return false;
}

void catchStopSignals()
{
    // With no SA_RESTART among the flags, a signal can break off a blocking call with EINTR, which
    // writeWhole() retries.
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A hang-up the process was started ignoring (under nohup) stays so.
        struct sigaction previous;
        if (signal != SIGHUP || (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN))
            sigaction(signal, &action, nullptr);
    }
}

int stopSignal() { return stopRequest; }

void holdStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void endByStopSignal()
{
    const int stopping = stopRequest;
    // Death by a signal does not flush stdio, so buffered output has to go out first.
    std::fflush(stdout);
    ::signal(stopping, SIG_DFL);
    raise(stopping);
    // Reached only if raise() did not end the process; the status follows the shell's convention,
    // 130 for SIGINT (2).
    _exit(128 + stopping);
}

void writeWhole(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure as well, or the loop could go round forever.
        if (n <= 0)
            throw Failure("cannot write to standard output");
        done += static_cast<size_t>(n);
    }
}

unsigned jobCount(const Arguments &args)
{
    // The affinity mask counts the processors this process may use, not all in the machine: bound
    // to 4 of 16, it gives 4. Where the call fails, the default is one job.
    cpu_set_t set;
    unsigned available = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        available = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    const uint64_t jobs = args.count("--jobs", 1024, available);
    if (jobs == 0)
        throw UsageError("--jobs must be 1 or more");
    return static_cast<unsigned>(jobs);
}

// shown_ starts equal to start_, which holds back the first line for 200 ms and tells the
// destructor that there is nothing to clear.
WalkProgress::WalkProgress(const char *command)
    : command_(command), enabled_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()),
      shown_(start_)
{
}

WalkProgress::~WalkProgress()
{
    if (enabled_ && shown_ != start_)
        std::fputs("\r\033[K", stderr);
}

void WalkProgress::update(uint64_t done, uint64_t errors, const std::string &folder)
{
    const auto now = std::chrono::steady_clock::now();
    if (!enabled_ || now - shown_ < std::chrono::milliseconds(200))
        return;
    shown_ = now;
    // At least 200 ms have passed here, so the rate never divides by zero. The closing escape
    // erases what a longer earlier line left, and messageText() keeps control bytes in a folder's
    // name from reaching the terminal.
    std::fprintf(stderr, "\r%s: %llu files, %.0f files/s, %llu errors, %s\033[K", command_,
                 static_cast<unsigned long long>(done), done / seconds(), static_cast<unsigned long long>(errors),
                 messageText(folder).c_str());
}

double WalkProgress::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}
