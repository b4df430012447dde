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
    const int descriptor = mkstemp(&temporary_[0]);
    if (descriptor < 0)
        throw Failure(path + ": cannot write (cannot create a file in its folder)");
    close(descriptor);
    folder_ = folder;
}

Replacement::~Replacement()
{
    if (!committed_)
        unlink(temporary_.c_str());
}

void Replacement::commit()
{
    // The temporary file is opened anew: a writer may have replaced it by a
    // file of its own under the same name.
    const int descriptor = open(temporary_.c_str(), O_RDONLY);
    bool flushed = false;
    if (descriptor >= 0) {
        // The owner is kept where the process may give the file away (as root).
        (void)!fchown(descriptor, owner_, group_);
        flushed = fchmod(descriptor, mode_) == 0 && fsync(descriptor) == 0;
        flushed = close(descriptor) == 0 && flushed;
    }
    if (!flushed || rename(temporary_.c_str(), target_.c_str()) != 0)
        throw Failure(path_ + ": cannot write (cannot flush or rename the new file)");
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    const int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}
