// Heap faults for tests of out-of-memory paths.
//
// The test program's own malloc, calloc, realloc and free, and its
// replaceable operator new[] and delete[] (plain, nothrow and sized), pass
// every request to the C library's allocator. While a HeapWatch is alive
// they also count the requests of one kind, fail the nth of them, and
// remember every block obtained, so a test can tell whether a call released
// all it took:
//
//   for (int n = 1;; ++n) {
//       HeapWatch watch(HeapKind::malloc, n);
//       int32_t result = zanReadDataFromChannel(path, samples, 0, 8, 0);
//       watch.stop();
//       EXPECT_EQ(watch.liveBlocks(), 0);
//       if (!watch.failureInjected()) break;   // the call made fewer requests
//       ...
//   }
//
// Use no assertion and nothing else that may allocate between the watch's
// construction and stop(): those requests would be counted and may be the
// one that fails. One watch at a time, on one thread.
//
// Sanitizer builds bring their own allocator; there the interposers are left
// out, heapFaultsAvailable() is false and a test should GTEST_SKIP.
#ifndef ZANTHER_TEST_FAILING_ALLOC_H
#define ZANTHER_TEST_FAILING_ALLOC_H

namespace zantest {

bool heapFaultsAvailable();

// malloc covers malloc, calloc and realloc; newArray covers operator new[].
enum class HeapKind { malloc, newArray };

class HeapWatch {
public:
    // Fails the failOn-th request of kind from now on (1: the next one); 0
    // fails none and only watches.
    explicit HeapWatch(HeapKind kind = HeapKind::malloc, int failOn = 0);
    ~HeapWatch();
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;

    // Ends counting and failing; the results below stay readable.
    void stop();

    // Whether the failOn-th request came, and was refused.
    bool failureInjected() const;
    // Requests of the watched kind seen while watching.
    int requests() const;
    // Blocks of either kind obtained while watching and not released yet.
    int liveBlocks() const;
};

}  // namespace zantest

#endif
