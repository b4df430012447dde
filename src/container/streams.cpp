// Opening, closing and atomically replacing the library's files.
#include "container/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace zan {

UniqueFile openFile(const char *path, const char *mode) {
    UniqueFile file(std::fopen(path, mode));
    // Unbuffered: every read and write the library makes is a block of its
    // own, so stdio's buffer would only add a copy, and an unbuffered write
    // reports exactly what reached the file.
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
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

// The temporary file of a replacement: removed when it goes out of scope
// unless it was renamed over its target.
struct Temporary {
    std::string path;
    bool renamed = false;
    ~Temporary() {
        if (!renamed) unlink(path.c_str());
    }
};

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
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

int32_t replaceFile(const char *path, const std::function<int32_t(FILE *)> &write) {
    const std::string target = replacementTarget(path);
    struct stat original;
    if (target.empty() || stat(target.c_str(), &original) != 0 || !S_ISREG(original.st_mode))
        return zanErrCannotWrite;

    Temporary temporary{target + ".XXXXXX"};
    const int fd = mkstemp(&temporary.path[0]);
    if (fd < 0) {
        temporary.renamed = true;  // nothing was made
        return zanErrCannotWrite;
    }
    UniqueFile file(fdopen(fd, "w+b"));
    if (!file) {
        close(fd);
        return zanErrCannotWrite;
    }
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // Only a privileged caller may hand the file to the original's owner; any
    // other keeps it as its own, as every editor does, so a refusal is no
    // failure. The owner goes first: a change of owner clears set-ID bits.
    if (fchown(fd, original.st_uid, original.st_gid) != 0) {
    }
    if (fchmod(fd, original.st_mode & 07777) != 0) return zanErrCannotWrite;

    const int32_t written = write(file.get());
    if (written != 0) return written;
    if (std::fflush(file.get()) != 0 || fsync(fd) != 0 || !closeFile(std::move(file)))
        return zanErrCannotWrite;
    if (std::rename(temporary.path.c_str(), target.c_str()) != 0) return zanErrCannotWrite;
    temporary.renamed = true;
    syncFolder(folderOf(target));
    return 0;
}

}  // namespace zan
