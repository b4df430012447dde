#include "support/fault_conditions.h"

#include "support/child_process.h"

#include <csignal>
#include <dirent.h>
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
