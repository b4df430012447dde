// Calls under the conditions a writer must survive: as a user without write
// permission, and with a file size limit (a full disk), each in a forked
// child; counting the process's open descriptors.
#ifndef ZANTHER_TEST_FAULT_CONDITIONS_H
#define ZANTHER_TEST_FAULT_CONDITIONS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zantest {

// Entries of /proc/self/fd: the same count before and after a call means
// the call closed every stream it opened.
int openDescriptorCount();

// The child's answer when it could not set up what the test needs (no
// unprivileged user, setrlimit refused, ...): the test skips.
constexpr int64_t kChildCannotSetUp = INT64_MIN;
// The child's answer when the call left a descriptor open.
constexpr int64_t kChildLeakedDescriptor = INT64_MIN + 1;

// Makes permission bits bind this process and the programs it runs. Root
// gives up the capabilities that override them (in the bounding set too, so
// that a program it runs does not get them back) and stays root, so that it
// may still reach files in folders only root may enter; where it cannot,
// it becomes user 65534. Any other user is bound already. False when neither
// works.
bool bindToPermissions();

// Runs call in a forked child under a time limit, as a process that may not
// write path (see bindToPermissions).
// The child checks that path is readable and not writable, and that call
// leaves no descriptor open. Empty when the child crashed or hung.
std::optional<int64_t> runWithoutWritePermission(const std::string &path,
                                                 const std::function<int64_t()> &call);

// Runs call in a forked child under a time limit, with files limited to
// limitBytes and SIGXFSZ ignored, so a write past the limit comes up short
// instead of ending the process. The child checks that call leaves no
// descriptor open. Empty when the child crashed or hung.
std::optional<int64_t> runUnderFileSizeLimit(uint64_t limitBytes, const std::function<int64_t()> &call);

}  // namespace zantest

#endif
