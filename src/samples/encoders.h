// Sample encoders: floats clamped to the range a file can hold and stored as
// the PCM words the writers append, or stored as they are in float files.
#ifndef ZANTHER_ENCODERS_H
#define ZANTHER_ENCODERS_H

#include "samples/decoders.h"

namespace zan {

// The largest value the clamp lets through: 0.99989998340606689453125.
constexpr float kLargestSample = 0.9999f;

// A sample as the writers store it: within [-1.0, kLargestSample]; a NaN
// fails the first test and becomes -1.0.
inline float clampSample(float s) {
    s = s > -1.0f ? s : -1.0f;
    return s < kLargestSample ? s : kLargestSample;
}

// Encodes count frames, from frame `first` of the `taken` arrays, into
// destination: each sample clamped, times 2^(wordlength-1), truncated toward
// zero and stored as the word of its channel in a frame of frameBytes (a
// float sample stored as it is, as a float or the double of its value); the
// words of channels beyond `taken` are left as they are. Returns true when
// the clamp changed any sample taken.
using Encoder = bool (*)(float *const *buffers, int taken, size_t frameBytes, int64_t first,
                         unsigned char *destination, size_t count);

// The encoder of the encoding (big-endian PCM of 8, 16, 24 or 32 bits,
// little-endian PCM of 16 bits, big-endian floats of 32 or 64 bits) for
// frames of channels words of which the first `taken` are supplied, under
// gIsBigEndian as it stands at the call.
Encoder chooseEncoder(const SampleEncoding &encoding, int taken, int32_t channels);

// Whether the encoding's samples are clamped (PCM) or kept as they are.
inline bool isClamped(const SampleEncoding &encoding) {
    return encoding.coding != SampleCoding::floatBigEndian;
}

}  // namespace zan

#endif
