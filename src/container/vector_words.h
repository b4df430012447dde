// Byte order for vector loops on x86 processors with AVX2: 24-bit words
// gathered from 16-byte loads into the top three bytes of 32-bit lanes (the
// bottom byte zero), as loadWord24 and loadZeroAndWord24 read them one at a
// time on a little-endian host, which every x86 host is.
#ifndef ZANTHER_VECTOR_WORDS_H
#define ZANTHER_VECTOR_WORDS_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZANTHER_X86_VECTORS 1

#include <immintrin.h>

#define ZANTHER_AVX2 __attribute__((target("avx2")))

namespace zan {

// Whether the processor runs AVX2 code (the operating system included).
inline bool hasAvx2() { return __builtin_cpu_supports("avx2"); }

// The byte shuffle that puts into lane k the word whose first byte is byte
// Ok of 16, or 0 where Ok is negative. LittleEndian words store their least
// significant byte first.
template <bool LittleEndian, int O0, int O1, int O2, int O3>
ZANTHER_AVX2 inline __m128i wordShuffle24() {
    // Byte j of a lane: 0 the zero pad, 1 to 3 the word from its least
    // significant byte up. A shuffle index of -128 gives a zero byte.
    constexpr auto at = [](int o, int j) -> char {
        if (o < 0 || j == 0) return -128;
        return static_cast<char>(LittleEndian ? o + j - 1 : o + 3 - j);
    };
    return _mm_setr_epi8(at(O0, 0), at(O0, 1), at(O0, 2), at(O0, 3), at(O1, 0), at(O1, 1),
                         at(O1, 2), at(O1, 3), at(O2, 0), at(O2, 1), at(O2, 2), at(O2, 3),
                         at(O3, 0), at(O3, 1), at(O3, 2), at(O3, 3));
}

ZANTHER_AVX2 inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Two 16-byte loads, from p and from p + high, as the halves of one vector.
ZANTHER_AVX2 inline __m256i load16Twice(const unsigned char *p, int high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + high), 1);
}

// The eight consecutive words of the 24 bytes at p, in two groups of four.
template <bool LittleEndian>
ZANTHER_AVX2 inline void loadEightWords24(const unsigned char *p, __m128i *first, __m128i *second) {
    *first = _mm_shuffle_epi8(load16(p), wordShuffle24<LittleEndian, 0, 3, 6, 9>());
    *second = _mm_shuffle_epi8(load16(p + 8), wordShuffle24<LittleEndian, 4, 7, 10, 13>());
}

// The first word of each of eight 6-byte frames at p: one channel of
// stereo. Reads the 48 bytes from p, 3 beyond the last word.
template <bool LittleEndian>
ZANTHER_AVX2 inline __m256i loadEightStereoWords24(const unsigned char *p) {
    // Each half holds four frames: the first two from a load at the half's
    // first frame, the other two from one 8 bytes on.
    const __m128i first = wordShuffle24<LittleEndian, 0, 6, -1, -1>();
    const __m128i second = wordShuffle24<LittleEndian, -1, -1, 4, 10>();
    return _mm256_or_si256(
        _mm256_shuffle_epi8(load16Twice(p, 24), _mm256_broadcastsi128_si256(first)),
        _mm256_shuffle_epi8(load16Twice(p + 8, 24), _mm256_broadcastsi128_si256(second)));
}

}  // namespace zan

#endif
#endif
