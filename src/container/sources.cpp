// Byte sources: the one way the scan and the open-file reader take bytes,
// from a descriptor, from memory or through the caller's reads.
#include "container/container.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace zan {
namespace {

// One pread, again where a signal cut it short before it read anything.
int64_t readDescriptor(void *context, void *destination, int64_t position, int64_t length) {
    const int descriptor = static_cast<int>(reinterpret_cast<intptr_t>(context));
    // A position beyond what the descriptor's offsets hold lies beyond its
    // file too (i386 opens no file of 2 GiB or more).
    if (position > std::numeric_limits<off_t>::max()) return 0;
    for (;;) {
        const ssize_t got = pread(descriptor, destination, static_cast<size_t>(length), static_cast<off_t>(position));
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

ByteSource descriptorSourceOfLength(int descriptor, int64_t length) {
    return ByteSource{length, nullptr, readDescriptor, reinterpret_cast<void *>(static_cast<intptr_t>(descriptor))};
}

bool descriptorSource(int descriptor, ByteSource *source) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *source = descriptorSourceOfLength(descriptor, status.st_size);
    return true;
}

ByteSource memorySource(const void *data, int64_t length) {
    return ByteSource{length, static_cast<const unsigned char *>(data), nullptr, nullptr};
}

ByteSource callerSource(const zanSource &source) {
    return ByteSource{source.size, nullptr, source.read, source.context};
}

int64_t readSource(const ByteSource &source, void *destination, int64_t length, int64_t position) {
    unsigned char *out = static_cast<unsigned char *>(destination);
    if (source.bytes) {
        const int64_t n = std::max<int64_t>(0, std::min(length, source.length - position));
        if (n > 0) std::memcpy(out, source.bytes + position, static_cast<size_t>(n));
        return n;
    }
    int64_t done = 0;
    while (done < length) {
        const int64_t got = source.read(source.context, out + done, position + done, length - done);
        if (got < 0 || got > length - done) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

}  // namespace zan
