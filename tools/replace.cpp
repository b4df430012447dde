#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

// The file a path names: the target of a symbolic link, so that the link
// stays and what it points to is replaced.
static std::string resolvedTarget(const std::string &path)
{
    char resolved[PATH_MAX];
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

Replacement::Replacement(const std::string &path) : path_(path), target_(resolvedTarget(path))
{
    struct stat status;
    if (stat(target_.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            throw Failure(path + ": cannot write (not a regular file)");
        mode_ = status.st_mode & 07777;
        owner_ = status.st_uid;
        group_ = status.st_gid;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
        owner_ = static_cast<uid_t>(-1);  // as created
        group_ = static_cast<gid_t>(-1);
    }
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temporary_ = (slash == std::string::npos ? "" : folder) + "." + name + ".XXXXXX";
    descriptor_ = mkstemp(&temporary_[0]);
    if (descriptor_ < 0)
        throw Failure(path + ": cannot write (cannot create a file in its folder)");
    folder_ = folder;
}

Replacement::~Replacement()
{
    if (descriptor_ >= 0) {
        close(descriptor_);
        unlink(temporary_.c_str());
    }
}

void Replacement::commit()
{
    // The owner is kept where the process may give the file away (as root).
    (void)!fchown(descriptor_, owner_, group_);
    const bool flushed = fsync(descriptor_) == 0 && fchmod(descriptor_, mode_) == 0;
    const bool closed = close(descriptor_) == 0;
    descriptor_ = -1;
    if (!flushed || !closed || rename(temporary_.c_str(), target_.c_str()) != 0) {
        unlink(temporary_.c_str());
        throw Failure(path_ + ": cannot write (cannot flush or rename the new file)");
    }
    // The rename itself reaches the disk with the folder.
    const int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}
