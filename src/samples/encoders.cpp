// Sample encoders. Mono and stereo files with every channel supplied have
// loops of their own, with the frame fixed at compile time; on processors
// with AVX2 their 16-bit words (either order), 24-bit big-endian words and
// 32-bit big-endian floats are stored eight frames at a time by vector code,
// which gives the same bytes.
#include "samples/encoders.h"

#include "container/vector_words.h"

#include <algorithm>
#include <cstring>

namespace zan {
namespace {

// The code of the clamped sample.
template <int Bytes>
inline int32_t codeOf(float s) {
    return static_cast<int32_t>(s * static_cast<float>(1u << (Bytes * 8 - 1)));
}

// The code of the clamped sample stored as a word of the file.
template <int Bytes, bool Reverse>
inline void storeSample(unsigned char *p, float s) {
    const int32_t code = codeOf<Bytes>(s);
    if constexpr (Bytes == 1) p[0] = static_cast<unsigned char>(code);
    if constexpr (Bytes == 2) storeWord16<Reverse>(p, static_cast<uint16_t>(code));
    if constexpr (Bytes == 3) storeWord24<Reverse>(p, static_cast<uint32_t>(code));
    if constexpr (Bytes == 4) storeWord32<Reverse>(p, static_cast<uint32_t>(code));
}

// Channels is 1 or 2 for a mono or stereo file with all its channels
// supplied, 0 for any other case.
template <int Bytes, bool Reverse, int Channels>
bool encodeFrames(float *const *buffers, int taken, size_t frameBytes, int64_t first,
                  unsigned char *destination, size_t count) {
    int clamped = 0;  // a NaN compares unequal to its clamped -1.0 too
    if constexpr (Channels > 0 && Bytes == 3 && Reverse) {
        // Three-byte words keep the loop from vectorising, so the codes of a
        // tile are worked out first and then stored, in ascending order, as
        // the first three bytes of big-endian four-byte stores of the code
        // shifted up a byte: each also writes the next word's first byte,
        // which that word's own store then sets. The last word of the tile
        // is stored alone, so nothing beyond it is touched.
        constexpr size_t kTileFrames = 256;
        int32_t codes[kTileFrames * Channels];
        const float *in[Channels];
        for (int c = 0; c < Channels; ++c) in[c] = buffers[c] + first;
        for (size_t done = 0; done < count; done += kTileFrames) {
            const size_t frames = std::min(kTileFrames, count - done);
            for (size_t i = 0; i < frames; ++i) {
                for (int c = 0; c < Channels; ++c) {
                    const float x = in[c][done + i];
                    const float s = clampSample(x);
                    clamped |= !(s == x);
                    codes[i * Channels + c] = codeOf<3>(s);
                }
            }
            unsigned char *out = destination + done * Channels * 3;
            const size_t words = frames * Channels;
            for (size_t k = 0; k + 1 < words; ++k)
                storeWord32<Reverse>(out + 3 * k, static_cast<uint32_t>(codes[k]) << 8);
            storeWord24<Reverse>(out + 3 * (words - 1), static_cast<uint32_t>(codes[words - 1]));
        }
    } else if constexpr (Channels > 0) {
        const float *in[Channels];
        for (int c = 0; c < Channels; ++c) in[c] = buffers[c] + first;
        for (size_t i = 0; i < count; ++i) {
            for (int c = 0; c < Channels; ++c) {
                const float s = clampSample(in[c][i]);
                clamped |= !(s == in[c][i]);
                storeSample<Bytes, Reverse>(destination + (i * Channels + c) * Bytes, s);
            }
        }
    } else {
        for (int c = 0; c < taken; ++c) {
            const float *in = buffers[c] + first;
            unsigned char *word = destination + static_cast<size_t>(c) * Bytes;
            for (size_t i = 0; i < count; ++i) {
                const float s = clampSample(in[i]);
                clamped |= !(s == in[i]);
                storeSample<Bytes, Reverse>(word + i * frameBytes, s);
            }
        }
    }
    return clamped != 0;
}

#ifdef ZANTHER_X86_VECTORS
// The codes of the eight samples at p, clamped as clampSample does (vmaxps
// and vminps give their second operand where the first is a NaN); the lanes
// the clamp changed are added to *changed.
template <int Bytes>
ZANTHER_AVX2 inline __m256i codesOfEight(const float *p, __m256 *changed) {
    const __m256 x = _mm256_loadu_ps(p);
    const __m256 s =
        _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(kLargestSample));
    *changed = _mm256_or_ps(*changed, _mm256_cmp_ps(s, x, _CMP_NEQ_UQ));
    return _mm256_cvttps_epi32(_mm256_mul_ps(s, _mm256_set1_ps(static_cast<float>(1u << (Bytes * 8 - 1)))));
}

// Stores eight frames of words from the codes of each channel, each word's
// bytes reversed where Reverse.
template <int Channels, bool Reverse>
ZANTHER_AVX2 inline void storeEightFrames16(const __m256i *codes, unsigned char *out) {
    // Each 16-bit word's two bytes swapped.
    const __m256i swap = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    if constexpr (Channels == 1) {
        __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(codes[0]),
                                        _mm256_extracti128_si256(codes[0], 1));
        if constexpr (Reverse) words = _mm_shuffle_epi8(words, _mm256_castsi256_si128(swap));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), words);
    } else {
        // A frame to a 32-bit lane: left in the low half, right in the high.
        __m256i frames = _mm256_or_si256(_mm256_and_si256(codes[0], _mm256_set1_epi32(0xFFFF)),
                                         _mm256_slli_epi32(codes[1], 16));
        if constexpr (Reverse) frames = _mm256_shuffle_epi8(frames, swap);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), frames);
    }
}

// The four words of each half of codes as the first 12 of its 16 bytes:
// the low three bytes of each, most significant first.
ZANTHER_AVX2 inline __m256i packWords24(__m256i codes) {
    const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(codes, _mm256_broadcastsi128_si256(pack));
}

// Stores the 12 bytes of packed words at out; with Last false, 16 bytes,
// the 4 beyond them to be overwritten by the next store.
template <bool Last>
ZANTHER_AVX2 inline void storeTwelve(__m128i packed, unsigned char *out) {
    if constexpr (Last) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
        const uint32_t tail = static_cast<uint32_t>(_mm_extract_epi32(packed, 2));
        std::memcpy(out + 8, &tail, sizeof tail);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packed);
    }
}

template <int Channels>
ZANTHER_AVX2 inline void storeEightFrames24(const __m256i *codes, unsigned char *out) {
    if constexpr (Channels == 1) {
        const __m256i packed = packWords24(codes[0]);
        storeTwelve<false>(_mm256_castsi256_si128(packed), out);
        storeTwelve<true>(_mm256_extracti128_si256(packed, 1), out + 12);
    } else {
        // Frames 0-1 and 4-5 in low, 2-3 and 6-7 in high.
        const __m256i low = packWords24(_mm256_unpacklo_epi32(codes[0], codes[1]));
        const __m256i high = packWords24(_mm256_unpackhi_epi32(codes[0], codes[1]));
        storeTwelve<false>(_mm256_castsi256_si128(low), out);
        storeTwelve<false>(_mm256_castsi256_si128(high), out + 12);
        storeTwelve<false>(_mm256_extracti128_si256(low, 1), out + 24);
        storeTwelve<true>(_mm256_extracti128_si256(high, 1), out + 36);
    }
}

// The frames in groups of eight, then the rest as encodeFrames does.
// 24-bit words are big-endian (Reverse) only.
template <int Bytes, bool Reverse, int Channels>
ZANTHER_AVX2 bool encodeFramesAvx2(float *const *buffers, int taken, size_t frameBytes, int64_t first,
                                   unsigned char *destination, size_t count) {
    __m256 changed = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i codes[Channels];
        for (int c = 0; c < Channels; ++c) codes[c] = codesOfEight<Bytes>(buffers[c] + first + i, &changed);
        unsigned char *out = destination + i * Channels * Bytes;
        if constexpr (Bytes == 2) storeEightFrames16<Channels, Reverse>(codes, out);
        if constexpr (Bytes == 3) storeEightFrames24<Channels>(codes, out);
    }
    const bool rest = encodeFrames<Bytes, Reverse, Channels>(buffers, taken, frameBytes,
                                                              first + static_cast<int64_t>(i),
                                                              destination + i * Channels * Bytes, count - i);
    return rest || _mm256_movemask_ps(changed) != 0;
}
#endif

// A float stored as it is: its own bits, or those of the double of its
// value.
template <int Bytes, bool Reverse>
inline void storeFloat(unsigned char *p, float s) {
    if constexpr (Bytes == 4) {
        uint32_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        storeWord32<Reverse>(p, bits);
    } else {
        const double d = s;
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        storeWord64<Reverse>(p, bits);
    }
}

// Channels as for encodeFrames; nothing is clamped.
template <int Bytes, bool Reverse, int Channels>
bool encodeFloats(float *const *buffers, int taken, size_t frameBytes, int64_t first,
                  unsigned char *destination, size_t count) {
    if constexpr (Channels > 0) {
        const float *in[Channels];
        for (int c = 0; c < Channels; ++c) in[c] = buffers[c] + first;
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < Channels; ++c)
                storeFloat<Bytes, Reverse>(destination + (i * Channels + c) * Bytes, in[c][i]);
    } else {
        for (int c = 0; c < taken; ++c) {
            const float *in = buffers[c] + first;
            unsigned char *word = destination + static_cast<size_t>(c) * Bytes;
            for (size_t i = 0; i < count; ++i) storeFloat<Bytes, Reverse>(word + i * frameBytes, in[i]);
        }
    }
    return false;
}

#ifdef ZANTHER_X86_VECTORS
// Big-endian 32-bit floats of a mono or stereo file, eight frames at a time:
// the channels interleaved, each word's bytes reversed.
template <int Channels>
ZANTHER_AVX2 bool encodeFloatsAvx2(float *const *buffers, int taken, size_t frameBytes, int64_t first,
                                   unsigned char *destination, size_t count) {
    const __m256i swap = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        unsigned char *out = destination + i * Channels * 4;
        const __m256 left = _mm256_loadu_ps(buffers[0] + first + i);
        __m256 words[Channels];
        if constexpr (Channels == 1) {
            words[0] = left;
        } else {
            const __m256 right = _mm256_loadu_ps(buffers[1] + first + i);
            const __m256 low = _mm256_unpacklo_ps(left, right);   // frames 0, 1 | 4, 5
            const __m256 high = _mm256_unpackhi_ps(left, right);  // frames 2, 3 | 6, 7
            words[0] = _mm256_permute2f128_ps(low, high, 0x20);
            words[1] = _mm256_permute2f128_ps(low, high, 0x31);
        }
        for (int k = 0; k < Channels; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * k),
                                _mm256_shuffle_epi8(_mm256_castps_si256(words[k]), swap));
    }
    return encodeFloats<4, true, Channels>(buffers, taken, frameBytes, first + static_cast<int64_t>(i),
                                           destination + i * Channels * 4, count - i);
}
#endif

// The float encoder: on AVX2, vector code for big-endian 32-bit floats of a
// mono or stereo file.
template <int Bytes, bool Reverse, int Channels>
Encoder floatLoopOf() {
#ifdef ZANTHER_X86_VECTORS
    if constexpr (Bytes == 4 && Reverse && Channels > 0)
        if (hasAvx2()) return encodeFloatsAvx2<Channels>;
#endif
    return encodeFloats<Bytes, Reverse, Channels>;
}

template <int Bytes, bool Reverse, int Channels>
Encoder loopOf() {
#ifdef ZANTHER_X86_VECTORS
    if constexpr (Channels > 0 && (Bytes == 2 || (Bytes == 3 && Reverse)))
        if (hasAvx2()) return encodeFramesAvx2<Bytes, Reverse, Channels>;
#endif
    return encodeFrames<Bytes, Reverse, Channels>;
}

template <bool Reverse, int Channels>
Encoder loopFor(const SampleEncoding &encoding) {
    if (encoding.coding == SampleCoding::floatBigEndian)
        return encoding.bytes == 4 ? floatLoopOf<4, Reverse, Channels>() : floatLoopOf<8, Reverse, Channels>();
    switch (encoding.wordlength) {
        case 8: return loopOf<1, Reverse, Channels>();
        case 16: return loopOf<2, Reverse, Channels>();
        case 24: return loopOf<3, Reverse, Channels>();
        default: return loopOf<4, Reverse, Channels>();
    }
}

template <bool Reverse>
Encoder loopFor(const SampleEncoding &encoding, int taken, int32_t channels) {
    if (taken == channels && channels == 1) return loopFor<Reverse, 1>(encoding);
    if (taken == channels && channels == 2) return loopFor<Reverse, 2>(encoding);
    return loopFor<Reverse, 0>(encoding);
}

}  // namespace

Encoder chooseEncoder(const SampleEncoding &encoding, int taken, int32_t channels) {
    // Little-endian words are reversed exactly when big-endian ones are not.
    const bool reverse =
        encoding.coding == SampleCoding::signedLittleEndian ? !gIsBigEndian : gIsBigEndian;
    return reverse ? loopFor<true>(encoding, taken, channels) : loopFor<false>(encoding, taken, channels);
}

}  // namespace zan
