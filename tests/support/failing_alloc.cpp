#include "support/failing_alloc.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZANTEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZANTEST_SANITIZED_HEAP 1
#endif
#endif

namespace {

// Plain zero-initialised state: the C library calls malloc before any
// constructor of this program has run.
struct WatchState {
    bool watching;
    zantest::HeapKind kind;
    int failOn;
    int requests;
    bool injected;
    int liveCount;
    void *live[4096];
};
WatchState gWatch;

}  // namespace

namespace zantest {

HeapWatch::HeapWatch(HeapKind kind, int failOn) {
    gWatch.kind = kind;
    gWatch.failOn = failOn;
    gWatch.requests = 0;
    gWatch.injected = false;
    gWatch.liveCount = 0;
    gWatch.watching = heapFaultsAvailable();
}

HeapWatch::~HeapWatch() { stop(); }

void HeapWatch::stop() { gWatch.watching = false; }

bool HeapWatch::failureInjected() const { return gWatch.injected; }

int HeapWatch::requests() const { return gWatch.requests; }

int HeapWatch::liveBlocks() const { return gWatch.liveCount; }

}  // namespace zantest

#ifdef ZANTEST_SANITIZED_HEAP

bool zantest::heapFaultsAvailable() { return false; }

#else

bool zantest::heapFaultsAvailable() { return true; }

namespace {

// Counts one request of kind; true when it is the one to refuse.
bool refuse(zantest::HeapKind kind) {
    if (!gWatch.watching || gWatch.kind != kind) return false;
    ++gWatch.requests;
    if (gWatch.requests != gWatch.failOn) return false;
    gWatch.injected = true;
    return true;
}

void remember(void *block) {
    if (!gWatch.watching || block == nullptr) return;
    if (gWatch.liveCount == static_cast<int>(sizeof gWatch.live / sizeof gWatch.live[0])) {
        std::abort();  // more live blocks than a test of one call can mean
    }
    gWatch.live[gWatch.liveCount++] = block;
}

// Drops block from the live table; false when it was not in it.
bool forget(void *block) {
    if (!gWatch.watching || block == nullptr) return false;
    for (int i = 0; i < gWatch.liveCount; ++i) {
        if (gWatch.live[i] == block) {
            gWatch.live[i] = gWatch.live[--gWatch.liveCount];
            return true;
        }
    }
    return false;
}

}  // namespace

// The C library's allocator under its own names, so the interposers below can
// pass requests on.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

extern "C" void *malloc(size_t size) {
    if (refuse(zantest::HeapKind::malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = __libc_malloc(size);
    remember(block);
    return block;
}

extern "C" void *calloc(size_t count, size_t size) {
    if (refuse(zantest::HeapKind::malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = __libc_calloc(count, size);
    remember(block);
    return block;
}

extern "C" void *realloc(void *block, size_t size) {
    if (refuse(zantest::HeapKind::malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *moved = __libc_realloc(block, size);
    // A block obtained while watching stays live under its new address; a
    // null block makes this a fresh request; size 0 released the block.
    if (block == nullptr) {
        remember(moved);
    } else if (forget(block) && moved != nullptr) {
        remember(moved);
    }
    return moved;
}

extern "C" void free(void *block) {
    forget(block);
    __libc_free(block);
}

namespace {

void *newArray(std::size_t size) {
    if (refuse(zantest::HeapKind::newArray)) return nullptr;
    void *block = __libc_malloc(size ? size : 1);
    remember(block);
    return block;
}

void deleteArray(void *block) {
    forget(block);
    __libc_free(block);
}

}  // namespace

void *operator new[](std::size_t size) {
    void *block = newArray(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return newArray(size); }

void operator delete[](void *block) noexcept { deleteArray(block); }

void operator delete[](void *block, std::size_t) noexcept { deleteArray(block); }

void operator delete[](void *block, const std::nothrow_t &) noexcept { deleteArray(block); }

#endif
