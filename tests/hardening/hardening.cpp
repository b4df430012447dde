#include "hardening/hardening.h"

#include "support/child_process.h"
#include "zanther.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantest {

int openDescriptorCount() {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

bool declaresNoMoreThanHeld(const char *path) {
    long frames = zanGetNumberOfFrames(path);
    if (frames <= 0) return true;
    int32_t channels = zanGetNumberOfChannels(path);
    int32_t wordlength = zanGetWordlength(path);
    if (channels <= 0 || wordlength <= 0) return true;  // frames of no bytes
    struct stat st;
    if (stat(path, &st) != 0) return false;
    uint64_t frameSize = static_cast<uint64_t>(channels) * ((wordlength + 7) / 8);
    return static_cast<uint64_t>(st.st_size) >= 54 + static_cast<uint64_t>(frames) * frameSize;
}

namespace {

// call's result, or kChildLeakedDescriptor when it left a descriptor open.
int64_t countingDescriptors(const std::function<int64_t()> &call) {
    int before = openDescriptorCount();
    int64_t result = call();
    return openDescriptorCount() == before ? result : kChildLeakedDescriptor;
}

}  // namespace

std::optional<int64_t> runWithoutWritePermission(const std::string &path,
                                                 const std::function<int64_t()> &call) {
    return runInChild([&]() -> int64_t {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kChildCannotSetUp;
        if (access(path.c_str(), R_OK) != 0 || access(path.c_str(), W_OK) == 0) return kChildCannotSetUp;
        return countingDescriptors(call);
    });
}

std::optional<int64_t> runUnderFileSizeLimit(uint64_t limitBytes, const std::function<int64_t()> &call) {
    return runInChild([&]() -> int64_t {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return kChildCannotSetUp;
        return countingDescriptors(call);
    });
}

}  // namespace zantest
