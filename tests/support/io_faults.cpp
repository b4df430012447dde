#include "support/io_faults.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>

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
using FcloseFn = int (*)(FILE *);

// The C library's own functions, found behind this program's.
FwriteFn realFwrite() {
    static FwriteFn fn = reinterpret_cast<FwriteFn>(dlsym(RTLD_NEXT, "fwrite"));
    return fn;
}

FcloseFn realFclose() {
    static FcloseFn fn = reinterpret_cast<FcloseFn>(dlsym(RTLD_NEXT, "fclose"));
    return fn;
}

}  // namespace

extern "C" size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    if (gFaults.armed && gFaults.failWriteOn != 0 && ++gFaults.writes == gFaults.failWriteOn) {
        gFaults.writeRefused = true;
        errno = EIO;
        return 0;
    }
    return realFwrite()(data, size, count, stream);
}

extern "C" int fclose(FILE *stream) {
    int result = realFclose()(stream);
    if (gFaults.armed && gFaults.failClose) {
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
