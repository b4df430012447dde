#include "cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The name the new file has while it has one, for the signal handler: a
// static buffer, so that the handler only reads memory and calls unlink. Only
// where the handler is installed: a process that catches the signals itself
// removes its files as each replacement ends, and may have several at once.
char gNamedTemporary[PATH_MAX];

// The mask of the permission bits of the files the tool creates, read once
// before any thread could create one (umask can only be read by setting it).
const mode_t kCreationMask = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}();

void removeTemporaryAndEnd(int signal)
{
    if (gNamedTemporary[0] != '\0')
        unlink(gNamedTemporary);
    // The action went back to the default on entry: once the handler returns,
    // the signal ends the process with the status it would have had.
    raise(signal);
}

sigset_t cleanedUpSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kCleanedUpSignals)
        sigaddset(&set, signal);
    return set;
}

// The signals above held back while the new file gets or loses a name, so
// that the name and the handler's copy of it change together.
class HeldSignals {
public:
    HeldSignals()
    {
        const sigset_t set = cleanedUpSignals();
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// A signal the process was started ignoring (SIGHUP under nohup) stays
// ignored, and one it catches itself (the stop of a folder command) its own.
// Whether the handler was installed for any.
bool installHandler()
{
    bool installed = false;
    struct sigaction action = {};
    action.sa_handler = removeTemporaryAndEnd;
    action.sa_mask = cleanedUpSignals();
    action.sa_flags = SA_RESETHAND;
    for (const int signal : kCleanedUpSignals) {
        struct sigaction previous;
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
            installed = sigaction(signal, &action, nullptr) == 0 || installed;
    }
    return installed;
}

// Whether the handler removes the named new file: installed by the first
// replacement, once.
bool handlerRemovesName()
{
    static const bool installed = installHandler();
    return installed;
}

// The file a path names: the one a symbolic link leads to, so that the link
// stays and what it names is replaced.
std::string resolvedTarget(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        return resolved;
    throw Failure(path + (errno == ELOOP    ? ": cannot write (a loop of symbolic links)"
                          : errno == ENOENT ? ": cannot write (a symbolic link to no file)"
                                            : ": cannot write (a symbolic link that cannot be followed)"));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name ".zanther-XXXXXX" in folder ("dir/", or "" for the working folder)
// given to the new file by place, which returns 0 or its errno; a name that
// is taken is passed over. Short, so that it fits beside a name of any
// length. Empty when place fails otherwise.
std::string freshName(const std::string &folder, const std::function<int(const char *)> &place)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return "";
        std::string name = folder + ".zanther-";
        for (const unsigned char r : random)
            name += kLetters[r % (sizeof kLetters - 1)];
        const int failed = place(name.c_str());
        if (failed == 0)
            return name;
        if (failed != EEXIST)
            return "";
    }
    return "";
}

// A rename that leaves an existing file at to in place (errno EEXIST); a
// link and an unlink where the file system has no such rename.
int renameWithoutReplacing(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (link(from.c_str(), to.c_str()) != 0)
        return -1;
    unlink(from.c_str());
    return 0;
}

// Makes the new name itself durable; a folder that cannot be synced (some
// file systems refuse it) leaves the replacement done all the same.
void syncFolder(const std::string &folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

}  // namespace

Replacement::Replacement(const std::string &path, Existing existing, std::function<void()> check,
                         LaterFlush *later, Temporary temporary)
    : path_(path), target_(resolvedTarget(path)), existing_(existing), check_(std::move(check)), later_(later)
{
    const size_t slash = target_.rfind('/');
    folder_ = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    mode_ = 0666 & ~kCreationMask;
    struct stat status;
    if (existing_ == Existing::kRefused && lstat(path.c_str(), &status) == 0)
        throw Failure(path + ": exists; --force replaces it");
    if (existing_ == Existing::kReplaced) {
        try {
            claimExisting();
        } catch (const Failure &) {
            closeLock();  // no destructor runs for an object not made
            throw;
        }
    }
    handlerRemovesName();

    // Unnamed, so that not even SIGKILL leaves it behind; the library writes
    // it through its name under /proc.
    if (temporary == Temporary::kUnnamed && access("/proc/self/fd", X_OK) == 0)
        unnamed_ = open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed_ >= 0) {
        temporary_ = "/proc/self/fd/" + std::to_string(unnamed_);
        return;
    }
    nameTemporary([](const char *name) {
        const int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0)
            return errno;
        close(descriptor);
        return 0;
    });
}

Replacement::~Replacement()
{
    if (!named_.empty()) {
        const HeldSignals held;
        if (!committed_)
            unlink(named_.c_str());
        if (handlerRemovesName())
            gNamedTemporary[0] = '\0';
    }
    if (unnamed_ >= 0)
        close(unnamed_);
    closeLock();
}

void Replacement::closeLock()
{
    if (locked_ >= 0)
        close(locked_);
    locked_ = -1;
}

void Replacement::nameTemporary(const std::function<int(const char *)> &place)
{
    const HeldSignals held;
    const std::string name = freshName(folder_, place);
    if (name.empty())
        throw Failure(path_ + ": cannot write (cannot create a file in its folder)");
    named_ = name;
    if (handlerRemovesName() && named_.size() < sizeof gNamedTemporary)
        std::memcpy(gNamedTemporary, named_.c_str(), named_.size() + 1);
    temporary_ = named_;
}

const std::string &Replacement::namedTemporaryPath()
{
    if (named_.empty()) {
        nameTemporary([this](const char *name) {
            return linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        });
        close(unnamed_);
        unnamed_ = -1;
    }
    return named_;
}

bool Replacement::claimExisting()
{
    struct stat named;
    if (stat(target_.c_str(), &named) != 0)
        return false;
    // Nothing else is opened, for writing least of all: a FIFO would wait
    // for a reader, and a device may act on an open.
    if (!S_ISREG(named.st_mode))
        throw Failure(path_ + ": cannot write (not a regular file)");
    const int descriptor = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw Failure(path_ + (errno == EROFS                     ? ": cannot write (a read-only file system)"
                               : errno == EACCES || errno == EPERM ? ": cannot write (no permission to write it)"
                                                                   : ": cannot write (cannot open it)"));
    struct stat opened;
    if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(descriptor);
        throw Failure(path_ + ": cannot write (not a regular file)");
    }
    if (locked_ >= 0 && sameFile(opened, lockedStatus_)) {
        close(descriptor);  // locked by this replacement since it began
    } else {
        closeLock();
        locked_ = descriptor;
        lockedStatus_ = opened;
        // A recorder holds its take locked: that file is its own.
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int32_t code = errno == EWOULDBLOCK ? zanErrBusy : zanErrCannotWrite;
            throw Failure(path_ + ": " + describeResult(code));
        }
    }
    if (stat(target_.c_str(), &named) != 0 || !sameFile(named, opened))
        throw Failure(path_ + ": cannot write (replaced by another program meanwhile)");
    mode_ = opened.st_mode & 07777;
    owner_ = opened.st_uid;
    group_ = opened.st_gid;
    if (check_)
        check_();
    return true;
}

void Replacement::commit()
{
    const bool replacing = existing_ == Existing::kReplaced && claimExisting();
    // A named temporary file is opened anew: a writer may have replaced it
    // by a file of its own under the same name.
    const int descriptor = named_.empty() ? dup(unnamed_) : open(named_.c_str(), O_RDONLY | O_CLOEXEC);
    // A new file of a batch is made durable with the batch; one that replaces
    // a file before it takes that file's place.
    const bool flushNow = replacing || later_ == nullptr;
    bool flushed = false;
    if (descriptor >= 0) {
        // The owner is kept where the process may give the file away (as
        // root); it goes first, since a change of owner clears set-ID bits.
        (void)!fchown(descriptor, owner_, group_);
        flushed = fchmod(descriptor, mode_) == 0 && (flushNow ? fsync(descriptor) == 0 : later_->note(descriptor));
        flushed = close(descriptor) == 0 && flushed;
    }
    if (!flushed)
        throw Failure(path_ + ": cannot write (cannot flush the new file)");
    if (replacing) {
        namedTemporaryPath();
        const HeldSignals held;
        if (rename(named_.c_str(), target_.c_str()) != 0)
            throw Failure(path_ + ": cannot write (cannot rename the new file over it)");
        committed_ = true;
        if (handlerRemovesName())
            gNamedTemporary[0] = '\0';
    } else {
        // No file was there: none that appears meanwhile is replaced.
        const HeldSignals held;
        const int placed = named_.empty()
                               ? linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW)
                               : renameWithoutReplacing(named_, target_);
        if (placed != 0)
            throw Failure(path_ + (errno == EEXIST ? ": made by another program meanwhile; left as it is"
                                                   : ": cannot write (cannot give the new file its name)"));
        committed_ = true;
        if (handlerRemovesName())
            gNamedTemporary[0] = '\0';
    }
    if (flushNow)
        syncFolder(folder_.empty() ? "." : folder_);
}

LaterFlush::~LaterFlush()
{
    for (const auto &fileSystem : fileSystems_)
        close(fileSystem.second);
}

bool LaterFlush::note(int descriptor)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return false;
    // The file's bytes start on their way to the disk now, without a wait,
    // so that the flush at the end finds little left to write.
    sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fileSystems_.count(status.st_dev) != 0)
        return true;
    const int kept = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (kept >= 0)
        fileSystems_[status.st_dev] = kept;
    return kept >= 0;
}

void LaterFlush::flush()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &fileSystem : fileSystems_)
        if (syncfs(fileSystem.second) != 0)
            throw Failure(std::string("cannot flush the new files to disk: ") + std::strerror(errno));
}
