// Audio buffers: one float array per channel, reached through an array of
// pointers. Both levels come from array new and go back with array delete.
#include "zanther.h"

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

float **zanAllocateAudioBuffer(int32_t channelCount, int32_t frameCount) {
    if (channelCount < 0) return nullptr;
    float **buffers = new (std::nothrow) float *[channelCount]();
    if (buffers == nullptr) return nullptr;
    for (int32_t c = 0; c < channelCount; ++c) {
        if (frameCount >= 0) buffers[c] = new (std::nothrow) float[frameCount]();
        if (buffers[c] == nullptr) {
            zanDeallocateAudioBuffer(buffers, channelCount);
            return nullptr;
        }
    }
    return buffers;
}

}  // extern "C"
