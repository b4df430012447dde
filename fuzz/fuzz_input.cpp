/*
 * Creates up to two temporary files per process and replaces or reads back whole files. Paths are
 * cached in gPaths, so later calls reuse the same file, and a failed open or write ends in fail.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz {

namespace {

std::string gPaths[2];

void removeScratchFiles() {
    for (const std::string &path : gPaths)
        if (!path.empty()) unlink(path.c_str());
}

}  // namespace

const char *scratchPath(int index) {
    std::string &path = gPaths[index];
    if (path.empty()) {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/zanther-fuzz-XXXXXX";
        // mkstemp replaces the X's in place, so pattern then holds the real name.
        int fd = mkstemp(&pattern[0]);
        if (fd < 0) fail("cannot create a scratch file");
        close(fd);
        // Must run before path is set: both entries are empty only at the first creation, so the
        // handler is registered once.
        if (gPaths[0].empty() && gPaths[1].empty()) std::atexit(removeScratchFiles);
        path = pattern;
    }
    return path.c_str();
}

void writeFile(const char *path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path, "wb");
    if (!file) fail("cannot open a scratch file");
    bool written = std::fwrite(data, 1, size, file) == size;
    // Buffered bytes may fail only when flushed, so fclose counts too.
    if (std::fclose(file) != 0 || !written) fail("cannot write a scratch file");
}

std::vector<uint8_t> readFile(const char *path) {
    std::vector<uint8_t> bytes;
    FILE *file = std::fopen(path, "rb");
    if (!file) fail("cannot read a scratch file back");
    unsigned char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return bytes;
}

void fail(const char *what) {
    std::fprintf(stderr, "zanther fuzz: %s\n", what);
    std::fflush(stderr);
    // abort skips atexit handlers, so scratch files stay on disk.
    std::abort();
}

}  // namespace fuzz
