// What the hardening tests share: counting the process's open descriptors,
// judging whether a file believes in more sound data than it holds, and
// running a call as a user without write permission.
#ifndef ZANTHER_TEST_HARDENING_H
#define ZANTHER_TEST_HARDENING_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_file.h"

namespace zantest {

// Entries of /proc/self/fd: the same count before and after a call means
// the call closed every stream it opened.
int openDescriptorCount();

// True when the file at path, laid out as zanInitFile writes it (sound data
// from byte 54), holds every byte of the frames the queries report, or
// reports none. A file the queries refuse reports none.
bool declaresNoMoreThanHeld(const char *path);

// The child's answer when it could not set up what the test needs (no
// unprivileged user, setrlimit refused, ...): the test skips.
constexpr int64_t kChildCannotSetUp = INT64_MIN;
// The child's answer when the call left a descriptor open.
constexpr int64_t kChildLeakedDescriptor = INT64_MIN + 1;

// Runs call in a forked child under a time limit, as a user who may not write
// path: root drops to user 65534 first, since permissions do not bind root.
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
