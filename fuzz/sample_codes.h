// The sample arithmetic the library promises, written out independently so
// that the targets can predict every code written and every float read.
#ifndef ZANTHER_FUZZ_SAMPLE_CODES_H
#define ZANTHER_FUZZ_SAMPLE_CODES_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace fuzz {

// A sample as the appender stores it back into the caller's array.
inline float clampSample(float x) {
    if (std::isnan(x)) return -1.0f;
    if (x < -1.0f) return -1.0f;
    if (x > 0.9999f) return 0.9999f;
    return x;
}

// The signed code of a clamped sample at the given word length.
inline int32_t sampleCode(float clamped, int wordlength) {
    return static_cast<int32_t>(std::trunc(static_cast<double>(clamped) * std::ldexp(1.0, wordlength - 1)));
}

// The float a reader returns for a code.
inline float codeValue(int32_t code, int wordlength) {
    return static_cast<float>(std::ldexp(static_cast<double>(code), 1 - wordlength));
}

// The code of the big-endian sample word at p.
inline int32_t loadCode(const uint8_t *p, int bytesPerSample) {
    uint32_t word = 0;
    for (int i = 0; i < bytesPerSample; ++i) word = (word << 8) | p[i];
    int shift = 32 - 8 * bytesPerSample;
    return static_cast<int32_t>(word << shift) >> shift;
}

inline bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace fuzz

#endif
