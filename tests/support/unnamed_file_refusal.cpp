/*
 * Replaces the program's open with one that makes the system call itself and, while gRefusing is
 * set, turns O_TMPFILE opens away. UnnamedFileRefusal sets and clears that flag and restarts the
 * count. makesUnnamedFiles probes through the same open, so a live refusal makes it answer false
 * and adds to the count.
 */
#include "support/unnamed_file_refusal.h"
#include "support/temp_file.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool gRefusing = false;
int gRefused = 0;

}  // namespace

extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    // O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared; a nonzero test would
    // also match opening a folder.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (gRefusing && (flags & O_TMPFILE) == O_TMPFILE) {
        ++gRefused;
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace zantest {

UnnamedFileRefusal::UnnamedFileRefusal() {
    gRefused = 0;
    gRefusing = true;
}

UnnamedFileRefusal::~UnnamedFileRefusal() { gRefusing = false; }

int UnnamedFileRefusal::refused() const { return gRefused; }

bool makesUnnamedFiles(const char *folder) {
    const int fd = open(folder, O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::vector<std::string> copiesLeftBeside(const std::string &folder, const std::string &name) {
    std::vector<std::string> copies;
    for (const std::string &entry : folderEntries(folder))
        if (entry != name) copies.push_back(entry);
    // Under a live refusal this is false too, and the copies are deleted.
    if (makesUnnamedFiles(folder.c_str())) return copies;
    for (const std::string &copy : copies) unlink((folder + "/" + copy).c_str());
    return {};
}

}  // namespace zantest
