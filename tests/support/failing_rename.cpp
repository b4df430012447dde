/*
 * Replaces the C library's rename for this program with a version that a RenameFailure object
 * switches between passing calls on and refusing them, through two file-wide variables.
 */
#include "support/failing_rename.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool gRefusing = false;
int gRefused = 0;

}  // namespace

extern "C" int rename(const char *from, const char *to) {
    if (gRefusing) {
        ++gRefused;
        errno = EIO;
        return -1;
    }
    // The system call is made directly, since calling rename here would re-enter this function.
    return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

namespace zantest {

RenameFailure::RenameFailure() {
    gRefused = 0;
    gRefusing = true;
}

RenameFailure::~RenameFailure() { gRefusing = false; }

int RenameFailure::refused() const { return gRefused; }

}  // namespace zantest
