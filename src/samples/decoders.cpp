// Sample decoders: one loop per kind of stored sample, chosen once per read.
//
// The loops for mono and stereo have the frame size fixed at compile time so
// that they vectorise; any other channel count steps through the frames at
// run time. On x86 processors with AVX2 every loop is also compiled for
// AVX2, and 24-bit words, which GCC does not vectorise, are gathered by
// byte shuffles.
#include "samples/decoders.h"

#include "container/vector_words.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace zan {
namespace {

struct Compression {
    uint32_t type;
    SampleCoding coding;
    int32_t wordlength;  // 0: COMM's sampleSize (PCM of 1 to 32 bits)
};

// Upper and lower case spellings are both in use; libsndfile writes 24-bit
// little-endian as "42n1".
constexpr Compression kCompressions[] = {
    {kNoCompression, SampleCoding::signedBigEndian, 0},
    {characters("twos"), SampleCoding::signedBigEndian, 0},
    {characters("sowt"), SampleCoding::signedLittleEndian, 0},
    {characters("in24"), SampleCoding::signedBigEndian, 24},
    {characters("42ni"), SampleCoding::signedLittleEndian, 24},
    {characters("42n1"), SampleCoding::signedLittleEndian, 24},
    {characters("in32"), SampleCoding::signedBigEndian, 32},
    {characters("23ni"), SampleCoding::signedLittleEndian, 32},
    {characters("fl32"), SampleCoding::floatBigEndian, 32},
    {characters("FL32"), SampleCoding::floatBigEndian, 32},
    {characters("fl64"), SampleCoding::floatBigEndian, 64},
    {characters("FL64"), SampleCoding::floatBigEndian, 64},
    {characters("raw "), SampleCoding::offsetBinary, 8},
    {characters("ulaw"), SampleCoding::muLaw, 8},
    {characters("ULAW"), SampleCoding::muLaw, 8},
    {characters("alaw"), SampleCoding::aLaw, 8},
    {characters("ALAW"), SampleCoding::aLaw, 8},
};

const Compression *findCompression(uint32_t type) {
    for (const Compression &c : kCompressions)
        if (c.type == type) return &c;
    return nullptr;
}

// --- G.711 ------------------------------------------------------------------

// A mu-law code (sent with every bit inverted) as a 16-bit linear value:
// segment e of 8, step m of 16, magnitude ((m * 8 + 132) << e) - 132.
constexpr int16_t muLawToLinear(unsigned code) {
    const unsigned u = ~code & 0xFF;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
    return static_cast<int16_t>(u & 0x80 ? -magnitude : magnitude);
}

// An A-law code (sent with the even bits inverted; the sign bit set for
// positive values): segment 0 steps by 16 from 8, segment e > 0 holds
// (m * 16 + 264) << (e - 1).
constexpr int16_t aLawToLinear(unsigned code) {
    const unsigned a = (code ^ 0x55) & 0xFF;
    const int e = (a >> 4) & 7;
    const int m = a & 0x0F;
    const int magnitude = e == 0 ? (m << 4) + 8 : ((m << 4) + 0x108) << (e - 1);
    return static_cast<int16_t>(a & 0x80 ? magnitude : -magnitude);
}

template <int16_t (*ToLinear)(unsigned)>
constexpr std::array<float, 256> makeTable() {
    std::array<float, 256> table{};
    for (unsigned code = 0; code < 256; ++code) table[code] = ToLinear(code) * 0x1p-15f;
    return table;
}

constexpr std::array<float, 256> kMuLaw = makeTable<muLawToLinear>();
constexpr std::array<float, 256> kALaw = makeTable<aLawToLinear>();

// --- One sample -------------------------------------------------------------

// Each kind of sample: its size and its value.
struct SampleKind {
    static constexpr bool kGathered24 = false;  // see SignedSample
};

// The byte order of the data matters on its own only for 24-bit words, where
// it places the pad byte.
template <int Bytes, bool Reverse, bool LittleEndian = false>
struct SignedSample : SampleKind {
    static constexpr int kBytes = Bytes;
    // 24-bit words in the order a little-endian host reads them (big-endian
    // ones reversed, little-endian ones not) can be gathered by shuffles.
    static constexpr bool kGathered24 = Bytes == 3 && Reverse != LittleEndian;
    static constexpr bool kLittleEndian = LittleEndian;
    static float decode(const unsigned char *p) {
        if constexpr (Bytes == 1) return static_cast<float>(static_cast<int8_t>(p[0])) * 0x1p-7f;
        if constexpr (Bytes == 2)
            return static_cast<float>(static_cast<int16_t>(loadWord16<Reverse>(p))) * 0x1p-15f;
        if constexpr (Bytes == 3) {
            const uint32_t word = LittleEndian ? loadZeroAndWord24<Reverse>(p) : loadWord24<Reverse>(p);
            return static_cast<float>(static_cast<int32_t>(word)) * 0x1p-31f;
        }
        if constexpr (Bytes == 4)
            return static_cast<float>(static_cast<int32_t>(loadWord32<Reverse>(p))) * 0x1p-31f;
    }
    static int32_t word(const unsigned char *p) {
        if constexpr (Bytes == 1) return static_cast<int32_t>(uint32_t{p[0]} << 24);
        if constexpr (Bytes == 2) return static_cast<int32_t>(uint32_t{loadWord16<Reverse>(p)} << 16);
        if constexpr (Bytes == 3)
            return static_cast<int32_t>(LittleEndian ? loadZeroAndWord24<Reverse>(p) : loadWord24<Reverse>(p));
        if constexpr (Bytes == 4) return static_cast<int32_t>(loadWord32<Reverse>(p));
    }
    static double wide(const unsigned char *p) { return word(p) * 0x1p-31; }
};

struct OffsetBinarySample : SampleKind {
    static constexpr int kBytes = 1;
    static float decode(const unsigned char *p) {
        return static_cast<float>(int{p[0]} - 128) * 0x1p-7f;
    }
    static int32_t word(const unsigned char *p) { return static_cast<int32_t>(uint32_t{p[0]} << 24 ^ 0x80000000u); }
    static double wide(const unsigned char *p) { return word(p) * 0x1p-31; }
};

template <int Bytes, bool Reverse>
struct FloatSample : SampleKind {
    static constexpr int kBytes = Bytes;
    static float decode(const unsigned char *p) {
        if constexpr (Bytes == 4) {
            const uint32_t bits = loadWord32<Reverse>(p);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        return static_cast<float>(wide(p));
    }
    static double wide(const unsigned char *p) {
        if constexpr (Bytes == 4) return decode(p);
        const uint64_t bits = loadWord64<Reverse>(p);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

template <const std::array<float, 256> &Table>
struct TableSample : SampleKind {
    static constexpr int kBytes = 1;
    static float decode(const unsigned char *p) { return Table[p[0]]; }
    // Each table value is a 16-bit value over 2^15: times 2^31 it is exact.
    static int32_t word(const unsigned char *p) { return static_cast<int32_t>(Table[p[0]] * 0x1p31f); }
    static double wide(const unsigned char *p) { return Table[p[0]]; }
};

// --- The loops ----------------------------------------------------------------

// The sample at p as a reader's Value: a float, a double (from the 32-bit word
// or the stored float, so that no bit is lost) or the 32-bit word.
template <typename Value, typename Sample>
inline Value sampleValue(const unsigned char *p) {
    if constexpr (std::is_same_v<Value, float>) return Sample::decode(p);
    if constexpr (std::is_same_v<Value, double>) return Sample::wide(p);
    if constexpr (std::is_same_v<Value, int32_t>) return Sample::word(p);
}

// Channels is the file's channel count where it is 1 or 2, else 0 (frames of
// frameBytes).
template <typename Value, typename Sample, int Channels>
__attribute__((always_inline)) inline void decodeSamples(const unsigned char *source, size_t frameBytes,
                                                         Value *destination, size_t count) {
    const size_t stride = Channels ? size_t{Channels} * Sample::kBytes : frameBytes;
    for (size_t i = 0; i < count; ++i) destination[i] = sampleValue<Value, Sample>(source + i * stride);
}

template <typename Value, typename Sample, int Channels>
void decodeChannel(const unsigned char *source, size_t frameBytes, Value *destination, size_t count) {
    decodeSamples<Value, Sample, Channels>(source, frameBytes, destination, count);
}

#ifdef ZANTHER_X86_VECTORS
ZANTHER_AVX2 inline void storeWords(__m128i words, float *destination) {
    _mm_storeu_ps(destination, _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(0x1p-31f)));
}

ZANTHER_AVX2 inline void storeWords(__m256i words, float *destination) {
    _mm256_storeu_ps(destination, _mm256_mul_ps(_mm256_cvtepi32_ps(words), _mm256_set1_ps(0x1p-31f)));
}

// Decodes the leading groups of eight of count 24-bit samples; returns how
// many it decoded.
template <bool LittleEndian, int Channels>
ZANTHER_AVX2 size_t gatherSamples24(const unsigned char *source, float *destination, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const unsigned char *p = source + i * 3 * Channels;
        if constexpr (Channels == 1) {
            __m128i first, second;
            loadEightWords24<LittleEndian>(p, &first, &second);
            storeWords(first, destination + i);
            storeWords(second, destination + i + 4);
        } else {
            storeWords(loadEightStereoWords24<LittleEndian>(p), destination + i);
        }
    }
    return i;
}

template <typename Value, typename Sample, int Channels>
ZANTHER_AVX2 void decodeChannelAvx2(const unsigned char *source, size_t frameBytes,
                                    Value *destination, size_t count) {
    size_t done = 0;
    if constexpr (Sample::kGathered24 && Channels != 0 && std::is_same_v<Value, float>) {
        done = gatherSamples24<Sample::kLittleEndian, Channels>(source, destination, count);
        source += done * 3 * Channels;
    }
    decodeSamples<Value, Sample, Channels>(source, frameBytes, destination + done, count - done);
}
#endif

template <typename Value, typename Sample, int Channels>
SampleLoop<Value> loopOf() {
#ifdef ZANTHER_X86_VECTORS
    if (hasAvx2()) return decodeChannelAvx2<Value, Sample, Channels>;
#endif
    return decodeChannel<Value, Sample, Channels>;
}

template <typename Value, typename Sample>
SampleLoop<Value> loopFor(int32_t channels) {
    if (channels == 1) return loopOf<Value, Sample, 1>();
    if (channels == 2) return loopOf<Value, Sample, 2>();
    return loopOf<Value, Sample, 0>();
}

template <typename Value, bool Reverse>
SampleLoop<Value> integerLoop(SampleCoding coding, int32_t bytes, int32_t channels) {
    if (coding == SampleCoding::offsetBinary) return loopFor<Value, OffsetBinarySample>(channels);
    const bool littleEndian = coding == SampleCoding::signedLittleEndian;
    switch (bytes) {
        case 1: return loopFor<Value, SignedSample<1, Reverse>>(channels);
        case 2: return loopFor<Value, SignedSample<2, Reverse>>(channels);
        case 3:
            return littleEndian ? loopFor<Value, SignedSample<3, Reverse, true>>(channels)
                                : loopFor<Value, SignedSample<3, Reverse>>(channels);
        case 4: return loopFor<Value, SignedSample<4, Reverse>>(channels);
        default: return nullptr;
    }
}

// Little-endian samples are reversed exactly when big-endian fields are not.
bool reversed(const SampleEncoding &encoding) {
    return encoding.coding == SampleCoding::signedLittleEndian ? !gIsBigEndian : gIsBigEndian;
}

template <typename Value, bool Reverse>
SampleLoop<Value> floatLoop(int32_t bytes, int32_t channels) {
    switch (bytes) {
        case 4: return loopFor<Value, FloatSample<4, Reverse>>(channels);
        case 8: return loopFor<Value, FloatSample<8, Reverse>>(channels);
        default: return nullptr;
    }
}

// The loop of the encoding for Value; floats have no integer word.
template <typename Value>
SampleLoop<Value> chooseLoop(const SampleEncoding &encoding, int32_t channels) {
    const bool reverse = reversed(encoding);
    switch (encoding.coding) {
        case SampleCoding::signedBigEndian:
        case SampleCoding::signedLittleEndian:
        case SampleCoding::offsetBinary:
            return reverse ? integerLoop<Value, true>(encoding.coding, encoding.bytes, channels)
                           : integerLoop<Value, false>(encoding.coding, encoding.bytes, channels);
        case SampleCoding::floatBigEndian:
            if constexpr (std::is_same_v<Value, int32_t>)
                return nullptr;
            else
                return reverse ? floatLoop<Value, true>(encoding.bytes, channels)
                               : floatLoop<Value, false>(encoding.bytes, channels);
        case SampleCoding::muLaw: return loopFor<Value, TableSample<kMuLaw>>(channels);
        case SampleCoding::aLaw: return loopFor<Value, TableSample<kALaw>>(channels);
    }
    return nullptr;
}

}  // namespace

int32_t findEncoding(uint32_t compressionType, int32_t commWordlength, SampleEncoding *encoding) {
    const Compression *c = findCompression(compressionType);
    if (c == nullptr) return zanErrCompression;
    const bool pcm = c->wordlength == 0;
    if (pcm && (commWordlength < 1 || commWordlength > 32)) return zanErrWordlength;
    const int32_t wordlength = pcm ? commWordlength : c->wordlength;
    *encoding = {c->coding, wordlength, (wordlength + 7) / 8};
    return 0;
}

bool isDecodedCompression(uint32_t compressionType) {
    return findCompression(compressionType) != nullptr;
}

Decoder chooseDecoder(const SampleEncoding &encoding, int32_t channels) {
    return chooseLoop<float>(encoding, channels);
}

WordDecoder chooseWordDecoder(const SampleEncoding &encoding, int32_t channels) {
    return chooseLoop<int32_t>(encoding, channels);
}

DoubleDecoder chooseDoubleDecoder(const SampleEncoding &encoding, int32_t channels) {
    return chooseLoop<double>(encoding, channels);
}

#ifdef ZANTHER_X86_VECTORS
namespace {

// Copies n bytes to destination with stores that bypass the caches, from its
// first 32-byte boundary on (the bytes before it and a tail shorter than 32
// copied as usual), and orders them before any later store.
ZANTHER_AVX2 void storePastCaches(void *destination, const void *from, size_t n) {
    unsigned char *out = static_cast<unsigned char *>(destination);
    const unsigned char *in = static_cast<const unsigned char *>(from);
    const size_t head = std::min(n, (32 - reinterpret_cast<uintptr_t>(out) % 32) % 32);
    std::memcpy(out, in, head);
    size_t i = head;
    for (; i + 32 <= n; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)));
    std::memcpy(out + i, in + i, n - i);
    _mm_sfence();
}

}  // namespace
#endif

namespace {

constexpr size_t kLargeReadBytes = 4 << 20;
// About what a server processor's last cache holds.
constexpr size_t kCachedBytes = 32 << 20;
std::atomic<size_t> gLargeReadBytes{0};

}  // namespace

LargeRead::LargeRead(int64_t outputBytes)
    : counted_(outputBytes >= int64_t{kLargeReadBytes}
                   ? static_cast<size_t>(std::min<int64_t>(outputBytes, int64_t{kCachedBytes}))
                   : 0) {
    if (counted_) gLargeReadBytes.fetch_add(counted_, std::memory_order_relaxed);
}

LargeRead::~LargeRead() {
    if (counted_) gLargeReadBytes.fetch_sub(counted_, std::memory_order_relaxed);
}

bool LargeRead::pastCaches() const {
    return counted_ && gLargeReadBytes.load(std::memory_order_relaxed) >= kCachedBytes;
}

template <typename Value>
void decodeOut(SampleLoop<Value> decode, const unsigned char *source, size_t frameBytes, Value *destination,
               size_t count, bool pastCaches) {
#ifdef ZANTHER_X86_VECTORS
    if (pastCaches && hasAvx2()) {
        // 16 KiB: it stays in the first-level cache between the two passes.
        Value staging[16 * 1024 / sizeof(Value)];
        for (size_t done = 0; done < count;) {
            const size_t n = std::min(count - done, std::size(staging));
            decode(source + done * frameBytes, frameBytes, staging, n);
            storePastCaches(destination + done, staging, n * sizeof(Value));
            done += n;
        }
        return;
    }
#endif
    decode(source, frameBytes, destination, count);
}

template void decodeOut<float>(Decoder, const unsigned char *, size_t, float *, size_t, bool);
template void decodeOut<int32_t>(WordDecoder, const unsigned char *, size_t, int32_t *, size_t, bool);
template void decodeOut<double>(DoubleDecoder, const unsigned char *, size_t, double *, size_t, bool);

}  // namespace zan
