// Audio buffers: one float array per channel, reached through an array of
// pointers. Both levels come from array new and go back with array delete.
#include "zanther.h"

#include <cstddef>
#include <new>

extern "C" {

void zanDeallocateAudioBuffer(float **buffers, int32_t channelCount) {
    if (buffers == nullptr) return;
    for (int32_t c = 0; c < channelCount; ++c) {
        delete[] buffers[c];
        buffers[c] = nullptr;
    }
    delete[] buffers;
}

namespace {

// Whether an array of count elements of size bytes can be asked for at all:
// beyond that, array new throws even in its nothrow form (on i386 from 2^29
// floats on), and no exception may leave the library.
bool isObtainable(int32_t count, size_t size) {
    return count >= 0 && static_cast<uint64_t>(count) <= PTRDIFF_MAX / size;
}

}  // namespace

float **zanAllocateAudioBuffer(int32_t channelCount, int32_t frameCount) {
    if (!isObtainable(channelCount, sizeof(float *))) return nullptr;
    float **buffers = new (std::nothrow) float *[channelCount]();
    if (buffers == nullptr) return nullptr;
    for (int32_t c = 0; c < channelCount; ++c) {
        if (isObtainable(frameCount, sizeof(float))) buffers[c] = new (std::nothrow) float[frameCount]();
        if (buffers[c] == nullptr) {
            zanDeallocateAudioBuffer(buffers, channelCount);
            return nullptr;
        }
    }
    return buffers;
}

}  // extern "C"
