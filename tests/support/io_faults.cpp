/*
 * Puts this program's fwrite, pwrite and fclose in front of the C library's and lets a WriteFaults
 * object make chosen calls fail. The object has no fields: its constructor fills the shared
 * gFaults, the three functions consult and update it, and the accessors read back what was
 * refused.
 */
#include "support/io_faults.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

struct FaultState {
    bool armed;
    int failWriteOn;
    int writes;
    bool failClose;
    bool writeRefused;
    bool closeRefused;
};
FaultState gFaults;

using FwriteFn = size_t (*)(const void *, size_t, size_t, FILE *);
using PwriteFn = ssize_t (*)(int, const void *, size_t, off_t);
using FcloseFn = int (*)(FILE *);

// The C library's own functions, found behind this program's.
FwriteFn realFwrite() {
    // RTLD_NEXT skips this program's own definition, which would otherwise call itself without
    // end. The static keeps the address after the first lookup.
    static FwriteFn fn = reinterpret_cast<FwriteFn>(dlsym(RTLD_NEXT, "fwrite"));
    return fn;
}

PwriteFn realPwrite() {
    static PwriteFn fn = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite"));
    return fn;
}

// Whether the next write is the one to refuse.
bool refuseThisWrite() {
    // Only an armed state with a nonzero failWriteOn advances the counter, which fwrite and pwrite
    // share. With failWriteOn 2, the first write counts 1 and passes, the second counts 2 and is
    // refused, and the third counts 3 and passes.
    if (!gFaults.armed || gFaults.failWriteOn == 0 || ++gFaults.writes != gFaults.failWriteOn) return false;
    gFaults.writeRefused = true;
    errno = EIO;
    return true;
}

FcloseFn realFclose() {
    static FcloseFn fn = reinterpret_cast<FcloseFn>(dlsym(RTLD_NEXT, "fclose"));
    return fn;
}

}  // namespace

extern "C" size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    if (refuseThisWrite()) return 0;
    return realFwrite()(data, size, count, stream);
}

extern "C" ssize_t pwrite(int descriptor, const void *data, size_t count, off_t offset) {
    if (refuseThisWrite()) return -1;
    return realPwrite()(descriptor, data, count, offset);
}

extern "C" int fclose(FILE *stream) {
    // The stream is really closed even when failure is reported, so an injected fault leaks no
    // descriptor.
    int result = realFclose()(stream);
    if (gFaults.armed && gFaults.failClose) {
        // Cleared on use, so one fclose fails and later ones report their real result.
        gFaults.failClose = false;
        gFaults.closeRefused = true;
        errno = EIO;
        return EOF;
    }
    return result;
}

namespace zantest {

WriteFaults::WriteFaults(int failWriteOn, bool failClose) {
    gFaults = FaultState{true, failWriteOn, 0, failClose, false, false};
}

WriteFaults::~WriteFaults() { gFaults.armed = false; }

bool WriteFaults::writeRefused() const { return gFaults.writeRefused; }

bool WriteFaults::closeRefused() const { return gFaults.closeRefused; }

}  // namespace zantest
