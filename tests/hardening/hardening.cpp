/*
 * Compares a file's actual size with the bytes that its reported frames, channels and wordlength
 * call for.
 */
#include "hardening/hardening.h"

#include "zanther.h"

#include <sys/stat.h>

namespace zantest {

bool declaresNoMoreThanHeld(const char *path) {
    long frames = zanGetNumberOfFrames(path);
    if (frames <= 0) return true;
    int32_t channels = zanGetNumberOfChannels(path);
    int32_t wordlength = zanGetWordlength(path);
    if (channels <= 0 || wordlength <= 0) return true;  // frames of no bytes
    struct stat st;
    if (stat(path, &st) != 0) return false;
    // Sample widths round up to whole bytes, so 12 bits take 2; 64-bit arithmetic keeps large
    // products from wrapping.
    uint64_t frameSize = static_cast<uint64_t>(channels) * ((wordlength + 7) / 8);
    return static_cast<uint64_t>(st.st_size) >= 54 + static_cast<uint64_t>(frames) * frameSize;
}

}  // namespace zantest
