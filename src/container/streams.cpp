// Opening, locking, closing and atomically replacing the library's files.
#include "container/container.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

namespace zan {

namespace {

// openFile, with the file's status at the open in *status.
UniqueFile openRegularFile(const char *path, int flags, struct stat *status) {
    // Without O_NONBLOCK, opening a pipe that has no other end waits for
    // one; with it, every open returns at once, and all but regular files
    // are refused before anything is read or written. F_SETFL takes only
    // the status flags of flags (none of those passed here but O_NONBLOCK),
    // so that setting flags clears it.
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    const int accessMode = flags & O_ACCMODE;
    const char *mode = accessMode == O_RDONLY ? "rb" : accessMode == O_WRONLY ? "wb" : "r+b";
    FILE *file = fstat(fd, status) == 0 && S_ISREG(status->st_mode) && fcntl(fd, F_SETFL, flags) == 0
                     ? fdopen(fd, mode)
                     : nullptr;
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    // Unbuffered: every read and write the library makes is a block of its
    // own, so stdio's buffer would only add a copy, and an unbuffered write
    // reports exactly what reached the file.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return UniqueFile(file);
}

}  // namespace

UniqueFile openFile(const char *path, int flags) {
    struct stat status;
    return openRegularFile(path, flags, &status);
}

bool openReadSource(const char *path, UniqueFile *file, ByteSource *source) {
    struct stat status;
    *file = openRegularFile(path, O_RDONLY, &status);
    if (!*file) return false;
    *source = descriptorSourceOfLength(fileno(file->get()), status.st_size);
    return true;
}

namespace {

bool isSameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock without waiting. A file renamed away or removed between the
// open and the lock (a rewriter that had the lock put its copy in its place)
// counts as held: the path names another file now.
bool lockFile(FILE *file, const char *path) {
    const int fd = fileno(file);
    struct stat opened, named;
    return flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
           stat(path, &named) == 0 && isSameFile(opened, named);
}

}  // namespace

void cutAtOwnLength(FILE *file) {
    const int fd = fileno(file);
    struct stat status;
    if (fstat(fd, &status) == 0 && status.st_blocks * 512 > status.st_size + status.st_blksize)
        (void)ftruncate(fd, status.st_size);
}

int32_t openToRewrite(const char *path, UniqueFile *file, bool *writable) {
    *file = openFile(path, O_RDWR);
    *writable = *file != nullptr;
    if (!*writable) *file = openFile(path, O_RDONLY);
    if (!*file) return zanErrCannotRead;
    if (!lockFile(file->get(), path)) return zanErrBusy;
    if (*writable) cutAtOwnLength(file->get());
    return 0;
}

int32_t openToCreate(const char *path, int flags, UniqueFile *file) {
    *file = openFile(path, flags | O_CREAT);
    if (!*file) return zanErrCannotWrite;
    // The file is cut only once it is ours, and only where it holds anything:
    // a cut of an empty file changes nothing and costs the file system a
    // truncation.
    if (!lockFile(file->get(), path)) return zanErrBusy;
    struct stat status;
    if (fstat(fileno(file->get()), &status) == 0 && status.st_size == 0 && status.st_blocks == 0) return 0;
    return ftruncate(fileno(file->get()), 0) == 0 ? 0 : zanErrCannotWrite;
}

bool isGone(FILE *file) {
    // Only the link count is asked for: a query of the file's times (as
    // fstat's) makes the next write stamp them anew in full, which a
    // recorder asking once per block pays at every append.
    struct statx status;
    return statx(fileno(file), "", AT_EMPTY_PATH, STATX_NLINK, &status) != 0 || status.stx_nlink == 0;
}

bool closeFile(UniqueFile file) {
    return std::fclose(file.release()) == 0;
}

size_t writeAt(FILE *file, const void *data, size_t n, int64_t position) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t went = pwrite(fileno(file), bytes + done, n - done,
                                    static_cast<off_t>(position + static_cast<int64_t>(done)));
        if (went < 0 && errno == EINTR) continue;
        if (went <= 0) break;
        done += static_cast<size_t>(went);
    }
    return done;
}

namespace {

// The copy a replacement writes: an unnamed file in the target's folder,
// given a name only to be renamed over the target, or a named one where the
// file system makes no unnamed files. Whatever name it has is removed when it
// goes out of scope, unless it was renamed over its target.
struct Temporary {
    UniqueFile file;
    std::string name;  // empty while the file has none
    bool renamed = false;
    ~Temporary() {
        if (!name.empty() && !renamed) unlink(name.c_str());
    }
};

// Calls make with names in folder until it makes an entry under one (false
// when it fails otherwise than with EEXIST). The names are short, so that
// they fit in any folder that takes the target's name.
bool makeUnderFreshName(const std::string &folder, std::string *name,
                        const std::function<bool(const char *)> &make) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "%ld-%u", static_cast<long>(getpid()), serial++);
        std::string candidate = folder + "/.zanther-" + numbers;
        if (make(candidate.c_str())) {
            *name = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool makeTemporary(const std::string &folder, Temporary *temporary) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && !makeUnderFreshName(folder, &temporary->name, [&](const char *name) {
            fd = open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            return fd >= 0;
        }))
        return false;
    temporary->file.reset(fdopen(fd, "w+b"));
    if (!temporary->file) {
        close(fd);
        return false;
    }
    std::setvbuf(temporary->file.get(), nullptr, _IONBF, 0);
    return true;
}

// Holds back every signal the calling thread may receive for as long as it
// lives; those that come meanwhile are delivered when it goes.
class SignalsHeldBack {
public:
    SignalsHeldBack() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeldBack(const SignalsHeldBack &) = delete;
    SignalsHeldBack &operator=(const SignalsHeldBack &) = delete;

private:
    sigset_t before_;
};

// Names the temporary, where it has no name yet, and renames it over target,
// with every signal held back meanwhile: a signal that ends the process
// would leave the named copy behind. Only SIGKILL (which cannot be held
// back), in the moment between the link and the rename, can.
bool putInPlace(Temporary *temporary, const std::string &folder, const std::string &target) {
    const int fd = fileno(temporary->file.get());
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const SignalsHeldBack heldBack;
    const bool named =
        !temporary->name.empty() ||
        makeUnderFreshName(folder, &temporary->name, [&](const char *name) {
            return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ||
                   (errno != EEXIST && linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0);
        });
    temporary->renamed = named && std::rename(temporary->name.c_str(), target.c_str()) == 0;
    if (named && !temporary->renamed) {
        unlink(temporary->name.c_str());
        temporary->name.clear();
    }
    return temporary->renamed;
}

// Where a replacement of path goes: the file itself, or the file a symbolic
// link names, so the link stays a link. Empty when the path cannot be
// resolved.
std::string replacementTarget(const char *path) {
    struct stat status;
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string();
}

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable; a folder that cannot be synced (some file
// systems refuse it) leaves the replacement done all the same.
void syncFolder(const std::string &folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

int32_t replaceFile(const char *path, FILE *original,
                    const std::function<int32_t(FILE *)> &write) {
    const std::string target = replacementTarget(path);
    struct stat opened, named;
    const int accessMode = fcntl(fileno(original), F_GETFL) & O_ACCMODE;
    if (accessMode != O_RDWR || target.empty() || fstat(fileno(original), &opened) != 0 ||
        stat(target.c_str(), &named) != 0 || !isSameFile(opened, named))
        return zanErrCannotWrite;

    const std::string folder = folderOf(target);
    Temporary temporary;
    if (!makeTemporary(folder, &temporary)) return zanErrCannotWrite;
    const int fd = fileno(temporary.file.get());
    // Only a privileged caller may hand the file to the original's owner; any
    // other keeps it as its own, as every editor does, so a refusal is no
    // failure. The owner goes first: a change of owner clears set-ID bits.
    if (fchown(fd, opened.st_uid, opened.st_gid) != 0) {
    }
    if (fchmod(fd, opened.st_mode & 07777) != 0) return zanErrCannotWrite;

    const int32_t written = write(temporary.file.get());
    if (written != 0) return written;
    if (std::fflush(temporary.file.get()) != 0 || fsync(fd) != 0 ||
        !putInPlace(&temporary, folder, target))
        return zanErrCannotWrite;
    syncFolder(folder);
    return 0;
}

}  // namespace zan
