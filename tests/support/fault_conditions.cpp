/*
 * Runs a test's call in a forked child whose rights or file size limit are cut first, so the test
 * process itself keeps its own. Both runners set up the condition, answer kChildCannotSetUp if
 * that fails, and otherwise make the call between two descriptor counts, whose comparison decides
 * whether its result is passed on.
 */
#include "support/fault_conditions.h"

#include "support/child_process.h"

#include <csignal>
#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantest {

// The descriptor opendir holds is counted too, which cancels out when two counts are compared.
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

bool dropPermissionOverrides() {
    const int overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Starts from the current sets, so that capset takes away these three capabilities and leaves
    // the others as they are.
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : overrides) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
        // Each 32-bit word holds 32 capabilities: CAP_FOWNER is 3, so it is bit 3 (mask 8) of word
        // 0.
        const uint32_t bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool bindToPermissions() {
    if (geteuid() != 0 || dropPermissionOverrides()) return true;
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group.
    return setgid(65534) == 0 && setuid(65534) == 0;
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
        if (!bindToPermissions()) return kChildCannotSetUp;
        // Checks the effect as well as the setup, since a path that is still writable would make
        // the test prove nothing.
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
