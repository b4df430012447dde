// Helpers shared by the sample-data tests: plain AIFF files, big-endian
// fields of file images, sentinel-filled sample arrays, and the arrays a
// writer is given.
#ifndef ZANTHER_TEST_SAMPLE_FILES_H
#define ZANTHER_TEST_SAMPLE_FILES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "support/aiff_fixture.h"

namespace zantest {

// A value no decoder produces: arrays are filled with it first, so a float
// that still holds it afterwards was not written.
constexpr float kSentinel = 12345.0f;

// An AIFF file laid out as zanInitFile writes it, with sound appended: FORM,
// COMM at byte 12, SSND at byte 38 with offset 0, sound data from byte 54.
inline Bytes plainAiff(int16_t channels, uint32_t frames, int16_t bits, const Bytes &sound) {
    const uint32_t soundBytes = static_cast<uint32_t>(sound.size());
    AiffBuilder b;
    b.form(46 + soundBytes)                       // FORM, ckSize, AIFF
        .comm(channels, frames, bits, kRate44100)  // COMM: format, 44100 Hz
        .chunk("SSND", 8 + soundBytes)             // SSND, ckSize
        .be32(0)                                   // offset
        .be32(0)                                   // blockSize
        .bytes(sound);                             // sample frames
    return b.data();
}

inline uint32_t be32At(const Bytes &b, size_t pos) {
    return static_cast<uint32_t>(b.at(pos)) << 24 | static_cast<uint32_t>(b.at(pos + 1)) << 16 |
           static_cast<uint32_t>(b.at(pos + 2)) << 8 | b.at(pos + 3);
}

inline uint16_t be16At(const Bytes &b, size_t pos) {
    return static_cast<uint16_t>(b.at(pos) << 8 | b.at(pos + 1));
}

// Up to count bytes from pos: fewer where the file ends first.
inline Bytes slice(const Bytes &b, size_t pos, size_t count) {
    if (pos >= b.size()) return {};
    return Bytes(b.begin() + pos, b.begin() + pos + std::min(count, b.size() - pos));
}

// The big-endian bytes of an n-bit two's-complement code.
inline void appendCode(Bytes &out, int32_t code, int bits) {
    for (int shift = bits - 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(code) >> shift));
    }
}

// The big-endian code of sample k in a raw stream of n-bit samples.
inline int32_t codeAt(const Bytes &raw, size_t k, int bits) {
    const size_t width = static_cast<size_t>(bits / 8);
    uint32_t u = 0;
    for (size_t i = 0; i < width; ++i) u = u << 8 | raw[k * width + i];
    u <<= 32 - bits;  // sign bit to the top, then back with the sign
    return static_cast<int32_t>(u) >> (32 - bits);
}

// What an n-bit code reads as: code x 2^-(n-1), rounded to the nearest float.
inline float codeToFloat(int64_t code, int bits) {
    return static_cast<float>(std::ldexp(static_cast<double>(code), 1 - bits));
}

// The clamp every written sample goes through: -1.0 .. 0.9999 in single
// precision, NaN to -1.0.
inline float clampSample(float s) {
    if (!(s > -1.0f)) s = -1.0f;
    if (!(s < 0.9999f)) s = 0.9999f;
    return s;
}

// The n-bit code a written sample becomes: clamped, scaled by 2^(n-1),
// truncated toward zero.
inline int32_t writtenCode(float s, int bits) {
    return static_cast<int32_t>(std::trunc(std::ldexp(static_cast<double>(clampSample(s)), bits - 1)));
}

// A test signal for channel c: the clamp's corner values first, then a sine
// that overshoots full scale on both sides.
inline std::vector<float> testSignal(int channel, int frames) {
    std::vector<float> v = {-1.0f, 0.9999f, 1.0f, NAN, INFINITY, -INFINITY, -1.5f, 1e-10f, -1e-10f, 0.0f,
                            -0.99999994f, 0.5f + 0x1p-24f, -0x1p-31f, 0x1p-23f};
    for (int i = 0; static_cast<int>(v.size()) < frames; ++i) {
        v.push_back(static_cast<float>(1.1 * std::sin(0.013 * (channel + 1) * i + channel)));
    }
    v.resize(static_cast<size_t>(frames));
    return v;
}

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline std::vector<float> sentinels(size_t count) { return std::vector<float>(count, kSentinel); }

inline bool allAre(const std::vector<float> &v, float value) {
    for (float f : v) {
        if (floatBits(f) != floatBits(value)) return false;
    }
    return true;
}

// Channel arrays and the pointer array the library takes.
class Block {
public:
    explicit Block(std::vector<std::vector<float>> channels) : channels_(std::move(channels)) {
        for (auto &c : channels_) pointers_.push_back(c.data());
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    float **buffers() { return pointers_.data(); }
    const std::vector<float> &channel(size_t c) const { return channels_.at(c); }

private:
    std::vector<std::vector<float>> channels_;
    std::vector<float *> pointers_;
};

// Float arrays compared bit for bit, so NaN equals NaN.
inline ::testing::AssertionResult sameFloats(const std::vector<float> &got, const std::vector<float> &want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < got.size(); ++i) {
        if (floatBits(got[i]) != floatBits(want[i])) {
            return ::testing::AssertionFailure() << "float " << i << " is " << got[i] << ", wanted " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zantest

#endif
