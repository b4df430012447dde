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

// How a child that interruptChild ended came to its end.
struct Interruption {
    bool started;  // it called started() before it ended
    int status;    // its wait status
};

// Runs work in a forked child; work calls started() once it is under way,
// then goes on until a signal ends it. Once it has started, waits
// microseconds (a moment of the test's choosing in the work), then sends
// sig and waits for the child's end.
Interruption interruptChild(const std::function<void(const std::function<void()> &started)> &work, int sig,
                            unsigned microseconds);

}  // namespace zantest

#endif
