// Running a piece of a test in a forked child process.
//
// For calls that might hang or crash on a regression (the test then fails
// instead of stopping the suite) and for calls that need process-wide
// settings such as resource limits or signal dispositions.
#ifndef ZANTHER_TEST_CHILD_PROCESS_H
#define ZANTHER_TEST_CHILD_PROCESS_H

#include <cstdint>
#include <functional>
#include <optional>

namespace zantest {

// Runs body in a forked child under an alarm of seconds and returns what body
// returned. Empty when the child did not come back with a value: it was
// stopped by the alarm (a hang) or by any other signal (a crash).
std::optional<int64_t> runInChild(const std::function<int64_t()> &body, unsigned seconds = 20);

}  // namespace zantest

#endif
