// zanSource over bytes the test holds: reads that come up short, fail at a
// chosen call, or break the callback's rules, and handles of the same bytes
// opened by path, from memory and through a source, compared result by
// result.
#ifndef ZANTHER_TEST_BYTE_SOURCES_H
#define ZANTHER_TEST_BYTE_SOURCES_H

#include <atomic>
#include <cstdint>

#include "support/aiff_fixture.h"
#include "zanther.h"

namespace zantest {

// How the failing read answers.
enum class BadAnswer { minusOne, minusTwo, moreThanAsked };

class TestSource {
public:
    explicit TestSource(Bytes bytes) : bytes_(std::move(bytes)) {}
    TestSource(const TestSource &) = delete;
    TestSource &operator=(const TestSource &) = delete;

    // The source; size is the bytes' length. Its reads may run on any thread.
    zanSource source();

    // Every read from now on returns at most a few bytes: 1 to 5, changing
    // with the position.
    void shortReads() { short_ = true; }
    // The callth read from now on (1: the next) answers with answer; 0 for
    // none.
    void failOn(int call, BadAnswer answer = BadAnswer::minusOne);
    bool failed() const { return failed_; }
    int reads() const { return reads_; }

private:
    static int64_t read(void *context, void *destination, int64_t position, int64_t length);

    Bytes bytes_;
    bool short_ = false;
    int failOn_ = 0;
    BadAnswer answer_ = BadAnswer::minusOne;
    std::atomic<int> reads_{0};
    std::atomic<bool> failed_{false};
};

// Opens the file at path by path, its bytes from memory, through a source and
// through a source of short reads, and expects the same of every handle: the
// open's code, every accessor, and every float of every channel (and of one
// channel beyond) of a read of the whole file and of a window in it.
void expectSameThroughEverySource(const char *path);

}  // namespace zantest

#endif
