// The byte-order flag and the 80-bit extended numbers of COMM's sampleRate.
#include "container/container.h"

#include <cfloat>
#include <cmath>

// File fields are big-endian; this flag says whether they are reversed on
// their way between file and memory. Set here, from the host's own order,
// before main; the library only reads it afterwards.
bool gIsBigEndian = false;

namespace {

bool hostIsLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

struct FlagInitialiser {
    FlagInitialiser() { gIsBigEndian = hostIsLittleEndian(); }
} gFlagInitialiser;

void storeBigEndian32(unsigned char *out, uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

uint32_t loadBigEndian32(const unsigned char *in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
           uint32_t{in[3]};
}

// A double in [0, 2^32) to an unsigned 32-bit integer, truncating: values at
// or above 2^31 go through the signed range with bit 31 added afterwards.
uint32_t truncateToUint32(double t) {
    const double two31 = 2147483648.0;
    if (t < two31) return static_cast<uint32_t>(static_cast<int32_t>(t));
    return static_cast<uint32_t>(static_cast<int32_t>(t - two31)) | 0x80000000u;
}

void writeExtended(unsigned char *out, unsigned sign, int exponent, uint32_t hi, uint32_t lo) {
    out[0] = static_cast<unsigned char>(((exponent >> 8) & 0x7F) | sign);
    out[1] = static_cast<unsigned char>(exponent);
    storeBigEndian32(out + 2, hi);
    storeBigEndian32(out + 6, lo);
}

}  // namespace

namespace zan {

void double_to_ieee_80(double value, unsigned char *out) {
    unsigned sign = 0;
    if (value < 0) {
        sign = 0x80;
        value = -value;
    }
    if (value == 0 || std::isnan(value)) {
        std::memset(out, 0, kExtendedSize);
        return;
    }
    if (std::isinf(value)) {
        writeExtended(out, sign, 0x7FFF, 0x80000000u, 0);
        return;
    }
    if (value < 0x1p-992) {
        // Below the range of the log-based steps (their scale overflows):
        // the exact normalised form.
        int binaryExponent;
        const double m = std::frexp(value, &binaryExponent);  // m in [0.5, 1)
        const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
        writeExtended(out, sign, binaryExponent - 1 + 16383,
                      static_cast<uint32_t>(mantissa >> 32), static_cast<uint32_t>(mantissa));
        return;
    }
    // The exponent comes from the logarithm, truncated; for a value within
    // about 2^-40 below a power of two it comes out one high, and the
    // mantissa is then stored with its integer bit clear (same number).
    int16_t e = static_cast<int16_t>(
        static_cast<int32_t>(std::log(value) * 1.4426950408889634 + 16383.0));
    double t = std::pow(2.0, 16414.0 - e) * value;
    if (t >= 4294967296.0) {
        // A logarithm one low would overflow hi; keep the normalised form.
        ++e;
        t /= 2;
    }
    const uint32_t hi = truncateToUint32(t);
    const uint32_t lo = truncateToUint32((t - hi) * 4294967296.0);
    writeExtended(out, sign, e, hi, lo);
}

double ieee_80_to_double(const unsigned char *in) {
    const bool negative = (in[0] & 0x80) != 0;
    const int e = ((in[0] << 8) | in[1]) & 0x7FFF;
    const uint32_t hi = loadBigEndian32(in + 2);
    const uint32_t lo = loadBigEndian32(in + 6);
    if (hi == 0 && lo == 0 && e == 0 && !negative) return 0.0;
    const double m = hi * 0x1p-31 + lo * 0x1p-63;
    // A value just below 2^1024 is written with the exponent one high; its
    // scale is taken in two steps so that 2^1024 itself never overflows.
    const double magnitude = e - 16383 > 1023 ? m * 2.0 * std::pow(2.0, e - 16384.0)
                                              : m * std::pow(2.0, e - 16383.0);
    return negative ? -magnitude : magnitude;
}

double decodeSampleRate(const unsigned char *rate) {
    if ((((rate[0] << 8) | rate[1]) & 0x7FFF) != 0x7FFF) return ieee_80_to_double(rate);
    if (loadBigEndian32(rate + 2) != 0x80000000u || loadBigEndian32(rate + 6) != 0) return std::nan("");
    return (rate[0] & 0x80) ? -HUGE_VAL : HUGE_VAL;
}

float roundSampleRate(double x) {
    const double rounded = std::floor(x + 0.5);
    // Beyond the float range the conversion itself would be undefined.
    if (rounded > FLT_MAX) return HUGE_VALF;
    if (rounded < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(rounded);
}

}  // namespace zan
