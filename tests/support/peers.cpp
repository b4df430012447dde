/*
 * Runs other programs through the shell and binds audio libraries at run time. A library struct
 * opens its library, looks up its functions through find and closes the library when destroyed. A
 * missing library or function leaves a null pointer, so usable() must be true before a call
 * through them.
 */
#include "support/peers.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace zantest {

bool havePeerProgram(const char *name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes capture(const std::string &command) {
    Bytes out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    unsigned char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) out.insert(out.end(), block, block + n);
    int status = pclose(pipe);
    // A command killed by a signal has no exit status, so WIFEXITED is tested first; output
    // already read is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    return out;
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

namespace {

template <typename Function>
[[maybe_unused]] Function find(void *library, const char *name) {
    // glibc's dlsym takes a null handle as RTLD_DEFAULT and would search the program's own
    // symbols, so a failed dlopen must stop here.
    return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

}  // namespace

#ifdef ZANTEST_HAVE_SNDFILE_H

// library is declared first in the struct, so it is set before the lookups that read it.
Sndfile::Sndfile()
    : library(dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL)),
      open(find<decltype(&sf_open)>(library, "sf_open")),
      readFrames(find<decltype(&sf_readf_int)>(library, "sf_readf_int")),
      readFloat(find<decltype(&sf_readf_float)>(library, "sf_readf_float")),
      close(find<decltype(&sf_close)>(library, "sf_close")) {}

Sndfile::~Sndfile() {
    if (library) dlclose(library);
}

#endif

#ifdef ZANTEST_HAVE_AUDIOFILE_H

Audiofile::Audiofile()
    : library(dlopen("libaudiofile.so.1", RTLD_NOW | RTLD_LOCAL)),
      open(find<decltype(&afOpenFile)>(library, "afOpenFile")),
      read(find<decltype(&afReadFrames)>(library, "afReadFrames")),
      frames(find<decltype(&afGetFrameCount)>(library, "afGetFrameCount")),
      virtualFormat(find<decltype(&afSetVirtualSampleFormat)>(library, "afSetVirtualSampleFormat")),
      close(find<decltype(&afCloseFile)>(library, "afCloseFile")),
      miscIds(find<decltype(&afGetMiscIDs)>(library, "afGetMiscIDs")),
      miscType(find<decltype(&afGetMiscType)>(library, "afGetMiscType")),
      miscSize(find<decltype(&afGetMiscSize)>(library, "afGetMiscSize")),
      readMisc(find<decltype(&afReadMisc)>(library, "afReadMisc")) {}

Audiofile::~Audiofile() {
    if (library) dlclose(library);
}

#endif

}  // namespace zantest
