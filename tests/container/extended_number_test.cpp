// The byte-order rule and the 80-bit extended numbers of COMM's sampleRate.
#include "container/container.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

using Extended = std::array<unsigned char, zan::kExtendedSize>;

// The fill shows up any byte the encoder skips: zero and NaN are expected as ten zero bytes, so
// one left alone would still read 0xA5 and fail the comparison.
Extended encode(double value) {
    Extended out;
    out.fill(0xA5);  // every byte must be written
    zan::double_to_ieee_80(value, out.data());
    return out;
}

// The expected bytes of a value whose binary exponent and 64-bit mantissa
// (integer bit at bit 63) are known.
Extended extended(bool negative, int binaryExponent, uint64_t mantissa) {
    // The sign shares the first byte with the top seven bits of the biased exponent. For 44100,
    // exponent 15 gives 15 + 16383 = 0x400E, hence bytes 0x40 and 0x0E, or 0xC0 and 0x0E when
    // negative.
    const unsigned biased = static_cast<unsigned>(binaryExponent + 16383);
    Extended out;
    out[0] = static_cast<unsigned char>((negative ? 0x80 : 0) | (biased >> 8));
    out[1] = static_cast<unsigned char>(biased);
    // Most significant byte first, whatever the host's order: 44100 shifted left by 48 is 0xAC44
    // followed by zeros, so bytes 2 and 3 are 0xAC and 0x44.
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(mantissa >> (56 - 8 * i));
    return out;
}

// n must not be 0, for which the builtin's result is undefined; the callers start at 1. For 44100
// there are 48 leading zeros, so the result is 15.
int highestBit(uint64_t n) { return 63 - __builtin_clzll(n); }

// The first byte of a 16-bit 1 is 1 only where the low byte is stored first. The ASSERT ends the
// test on any other host before the flag is looked at; on a little-endian host the flag is
// expected to be true.
TEST(ByteOrder, FlagIsSetOnLittleEndianHosts) {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    ASSERT_EQ(first, 1) << "both targets are little-endian";
    EXPECT_EQ(gIsBigEndian, true);
}

TEST(ByteOrder, FieldsAreBigEndianInTheFile) {
    const unsigned char form[] = {'F', 'O', 'R', 'M'};
    EXPECT_EQ(zan::loadField32(form), zan::kFormId);
    const unsigned char word[] = {0x12, 0x34};
    EXPECT_EQ(zan::loadField16(word), 0x1234);

    unsigned char out[4];
    zan::storeField32(out, 0x41424344);
    EXPECT_EQ(std::memcmp(out, "ABCD", 4), 0);
    zan::storeField16(out, 0xBEEF);
    EXPECT_EQ(out[0], 0xBE);
    EXPECT_EQ(out[1], 0xEF);
}

struct EncodingCase {
    const char *name;
    double value;
    // An empty initialiser in the tables makes all ten bytes zero.
    Extended bytes;
};

// The exponent and mantissa can be checked by hand: 0.75 is 1.5 * 2^-1, so the exponent field is
// 16382 = 0x3FFE and the mantissa starts 0xC0, the integer bit and the half.
const EncodingCase kEncodings[] = {
    {"44100", 44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {"48000", 48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    {"8000", 8000.0, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
    {"1", 1.0, {0x3F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
    {"0.75", 0.75, {0x3F, 0xFE, 0xC0, 0x00, 0, 0, 0, 0, 0, 0}},
    {"-44100: only the sign bit differs", -44100.0, {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {"22050.5", 22050.5, {0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}},
    {"zero", 0.0, {}},
    {"negative zero keeps sign byte 0", -0.0, {}},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), {}},
    // Just below a power of two the logarithm rounds up to the next exponent
    // and the mantissa is stored with its integer bit clear: the same number.
    {"4 * (1 - 2^-40)", 4.0 - 0x1p-38, {0x40, 0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00}},
    // Infinities: the all-ones exponent with only the integer bit set.
    {"+infinity", HUGE_VAL, {0x7F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
    {"-infinity", -HUGE_VAL, {0xFF, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
};

TEST(ExtendedNumber, EncodesKnownValues) {
    for (const EncodingCase &c : kEncodings) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.value), c.bytes);
    }
}

TEST(ExtendedNumber, IntegersGetTheirExactExponentAndIntegerBit) {
    // Every integer up to 2^17, then around and between the higher powers of
    // two up to 2^32.
    auto check = [](uint64_t n) {
        SCOPED_TRACE(n);
        const int k = highestBit(n);
        // An ASSERT in a lambda returns from the lambda alone, so the loops go on to the next
        // integer after a failure. The shift brings the highest set bit to bit 63, where the
        // integer bit belongs.
        ASSERT_EQ(encode(static_cast<double>(n)), extended(false, k, n << (63 - k)));
    };
    // Exact bytes can be demanded here because an integer up to 2^32 is either a power of two or
    // at least one part in 2^32 below the next, far outside the 2^-40 or so where the exponent
    // comes out one high.
    for (uint64_t n = 1; n <= (1u << 17); ++n) check(n);
    for (int k = 17; k <= 32; ++k) {
        const uint64_t power = uint64_t{1} << k;
        check(power - 1);
        check(power);
        // At k = 32 only 2^32 - 1 and 2^32 are checked, which keeps the range within 2^32.
        if (k < 32) {
            check(power + 1);
            // About a thousand evenly spaced values per octave: at k = 17 the step is 131072 / 997
            // = 131. The step would be 0, and the loop endless, for a power below 997.
            for (uint64_t step = power / 997, n = power + step; n < 2 * power; n += step) check(n);
        }
    }
}

TEST(ExtendedNumber, PowersOfTwoGetTheirExactExponent) {
    // 1023 is the largest exponent of a finite double. A power of two has no fraction bits, so its
    // mantissa is the integer bit alone.
    for (int k = -992; k <= 1023; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(encode(std::ldexp(1.0, k)), extended(false, k, uint64_t{1} << 63));
        ASSERT_EQ(encode(-std::ldexp(1.0, k)), extended(true, k, uint64_t{1} << 63));
    }
}

// Random doubles with every mantissa bit in play, of either sign.
double randomDouble(std::mt19937_64 &rng, int lowestExponent, int highestExponent) {
    std::uniform_int_distribution<int> exponent(lowestExponent, highestExponent);
    // Dropping 12 of the 64 random bits leaves 52, exactly a double's fraction, so the result lies
    // in [1, 2) and no rounding takes place. Scaling by ldexp stays exact while the exponent is
    // -1022 or more.
    const double fraction = 1.0 + static_cast<double>(rng() >> 12) * 0x1p-52;
    const double magnitude = std::ldexp(fraction, exponent(rng));
    return (rng() & 1) ? -magnitude : magnitude;
}

TEST(ExtendedNumber, RoundTripsEveryDoubleFrom2ToTheMinus992) {
    // A fixed seed keeps the sequence the same from run to run, so a failing value can be
    // reproduced.
    std::mt19937_64 rng(20120611);
    for (int i = 0; i < 200000; ++i) {
        const double x = randomDouble(rng, -992, 1023);
        const Extended bytes = encode(x);
        ASSERT_EQ(zan::ieee_80_to_double(bytes.data()), x) << std::hexfloat << x;
    }
    // The corners random draws would hardly hit: the lowest exponent with an empty and a full
    // fraction, the highest power of two, and 2^64 - 2^11, the largest double below 2^64.
    for (double x : {0x1p-992, 0x1.fffffffffffffp-992, 0x1p1023, 0x1p64 - 0x1p11}) {
        ASSERT_EQ(zan::ieee_80_to_double(encode(x).data()), x) << std::hexfloat << x;
    }
}

// Within about 2^-40 below a power of two the exponent comes out one high and
// the integer bit clear; the number must still come back whole, up to the
// largest double.
TEST(ExtendedNumber, RoundTripsJustBelowEveryPowerOfTwo) {
    // k may reach 1024 because x is below 2^k: 1 - 2^-53 scaled by 2^1024 is DBL_MAX. An exponent
    // one too high is then 1024, beyond a double's own range, and decoding must still not
    // overflow. At the low end, x stays above 2^-992.
    for (int k = -991; k <= 1024; ++k) {
        for (double below : {0x1p-53, 0x1p-45, 0x1p-41, 0x1p-40, 0x1p-39}) {
            const double x = std::ldexp(1.0 - below, k);
            EXPECT_EQ(zan::ieee_80_to_double(encode(x).data()), x) << std::hexfloat << x;
            EXPECT_EQ(zan::ieee_80_to_double(encode(-x).data()), -x) << std::hexfloat << -x;
        }
    }
    EXPECT_EQ(zan::ieee_80_to_double(encode(DBL_MAX).data()), DBL_MAX);
}

TEST(ExtendedNumber, MagnitudesBelow2ToTheMinus992EncodeExactly) {
    std::mt19937_64 rng(44100);
    // -1022 is the lowest exponent of a normal double; the subnormals follow separately below.
    for (int i = 0; i < 20000; ++i) {
        const double x = randomDouble(rng, -1022, -993);
        ASSERT_EQ(zan::ieee_80_to_double(encode(x).data()), x) << std::hexfloat << x;
    }
    // Subnormal doubles, down to the smallest.
    for (uint64_t units : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{12345},
                           (uint64_t{1} << 52) - 1}) {
        // A subnormal is a whole number of units of 2^-1074, so 1 gives the smallest and 2^52 - 1
        // the largest. The 80-bit exponent reaches far lower, so none of their bits need be lost.
        const double x = std::ldexp(static_cast<double>(units), -1074);
        ASSERT_EQ(zan::ieee_80_to_double(encode(x).data()), x) << std::hexfloat << x;
        ASSERT_EQ(zan::ieee_80_to_double(encode(-x).data()), -x) << std::hexfloat << -x;
    }
    // Round trips alone would pass if encoder and decoder erred alike, so one value in this range
    // is compared byte for byte.
    EXPECT_EQ(encode(0x1p-1000), extended(false, -1000, uint64_t{1} << 63));
}

TEST(ExtendedNumber, InfinitiesRoundTrip) {
    EXPECT_EQ(zan::ieee_80_to_double(encode(HUGE_VAL).data()), HUGE_VAL);
    EXPECT_EQ(zan::ieee_80_to_double(encode(-HUGE_VAL).data()), -HUGE_VAL);
}

struct DecodingCase {
    const char *name;
    Extended bytes;
    double value;
    float rate;  // as the scanner stores it
};

// With exponent field 0 even a full mantissa is below 2^-16381, far under the smallest double,
// hence 0. The rates agree with floor(x + 0.5), which takes -22050.5 to -22050.
const DecodingCase kDecodings[] = {
    {"44100", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0, 44100.0f},
    {"22050.5 rounds up", {0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}, 22050.5, 22051.0f},
    {"-22050.5 rounds up too", {0xC0, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}, -22050.5, -22050.0f},
    {"0.75", {0x3F, 0xFE, 0xC0, 0x00, 0, 0, 0, 0, 0, 0}, 0.75, 1.0f},
    {"zero", {}, 0.0, 0.0f},
    {"negative zero", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0, 0.0f},
    {"exponent 0, integer bit set", {0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.0, 0.0f},
    {"exponent 0, every mantissa bit set",
     {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.0, 0.0f},
    {"integer bit clear taken at face value",
     {0x40, 0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00}, 4.0 - 0x1p-38, 4.0f},
};

TEST(ExtendedNumber, DecodesAndRoundsKnownBytes) {
    for (const DecodingCase &c : kDecodings) {
        SCOPED_TRACE(c.name);
        const double x = zan::ieee_80_to_double(c.bytes.data());
        // Compared as numbers, so the negative zero row accepts a result of either sign.
        EXPECT_EQ(x, c.value);
        EXPECT_EQ(zan::roundSampleRate(x), c.rate);
    }
}

// A rate's exponent of all ones: infinity only where the mantissa is the
// integer bit alone; what any other mantissa there means is NaN. Other
// bytes decode as ieee_80_to_double decodes them.
TEST(ExtendedNumber, SampleRatesOfAllOnesExponentAreInfinityOrNaN) {
    // The last row has exponent 0x7FFE - 16383 = 16383: finite in 80 bits, but past a double's
    // range, so infinity is expected there too.
    const struct {
        const char *name;
        Extended bytes;
        double rate;  // NaN: not a number
    } cases[] = {
        {"infinity", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, HUGE_VAL},
        {"-infinity", {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, -HUGE_VAL},
        {"quiet NaN", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, NAN},
        {"signalling NaN", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}, NAN},
        {"pseudo-infinity (integer bit clear)", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, NAN},
        {"pseudo-NaN", {0xFF, 0xFF, 0x40, 0, 0, 0, 0, 0, 0, 0}, NAN},
        {"44100", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {"the largest finite exponent", {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, HUGE_VAL},  // 2^16383
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double rate = zan::decodeSampleRate(c.bytes.data());
        // NaN compares unequal even to itself, so EXPECT_EQ could not pass for these rows.
        if (std::isnan(c.rate))
            EXPECT_TRUE(std::isnan(rate)) << rate;
        else
            EXPECT_EQ(rate, c.rate);
    }
}

TEST(SampleRateRounding, HalvesGoUpward) {
    EXPECT_EQ(zan::roundSampleRate(22050.5), 22051.0f);
    EXPECT_EQ(zan::roundSampleRate(-22050.5), -22050.0f);
    EXPECT_EQ(zan::roundSampleRate(44099.4999), 44099.0f);
    // A half goes up for negative rates as well, so -0.5 becomes zero and not -1.
    EXPECT_EQ(zan::roundSampleRate(-0.5), 0.0f);
}

// Converting a double outside float's range is undefined in C++, so such rates need a result of
// their own: 1e39 is past FLT_MAX, about 3.4e38, and gives infinity, while FLT_MAX itself must
// come back unchanged.
TEST(SampleRateRounding, RatesOutsideTheFloatRangeStayDefined) {
    EXPECT_TRUE(std::isnan(zan::roundSampleRate(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(zan::roundSampleRate(HUGE_VAL), HUGE_VALF);
    EXPECT_EQ(zan::roundSampleRate(-HUGE_VAL), -HUGE_VALF);
    EXPECT_EQ(zan::roundSampleRate(1e39), HUGE_VALF);
    EXPECT_EQ(zan::roundSampleRate(1e300), HUGE_VALF);
    EXPECT_EQ(zan::roundSampleRate(-1e300), -HUGE_VALF);
    EXPECT_EQ(zan::roundSampleRate(FLT_MAX), FLT_MAX);
}

}  // namespace
