// Sample decoders: stored samples of every kind the library reads, turned
// into floats. The path readers and the open-file reader share them.
#ifndef ZANTHER_DECODERS_H
#define ZANTHER_DECODERS_H

#include "container/container.h"

namespace zan {

// Four characters as a number in file order, "NONE" = 0x4E4F4E45.
constexpr uint32_t characters(const char (&c)[5]) {
    return uint32_t{static_cast<unsigned char>(c[0])} << 24 |
           uint32_t{static_cast<unsigned char>(c[1])} << 16 |
           uint32_t{static_cast<unsigned char>(c[2])} << 8 | uint32_t{static_cast<unsigned char>(c[3])};
}

// The compression type of every AIFF file, and of AIFF-C's plain PCM.
constexpr uint32_t kNoCompression = characters("NONE");

enum class SampleCoding {
    signedBigEndian,     // two's complement, most significant byte first
    signedLittleEndian,  // two's complement, least significant byte first
    offsetBinary,        // unsigned, 0x80 is silence
    floatBigEndian,      // IEEE 754 of 4 or 8 bytes
    muLaw,               // G.711
    aLaw,                // G.711
};

// How the samples of a file are stored.
struct SampleEncoding {
    SampleCoding coding;
    int32_t wordlength;  // bits per stored sample
    int32_t bytes;       // bytes per stored sample: wordlength / 8 rounded up
};

// The encoding of an AIFF-C file's samples (an AIFF file's with
// kNoCompression) from COMM's compressionType and sampleSize. Returns 0,
// zanErrWordlength for a PCM sample size outside 1..32, or zanErrCompression
// for a compression type that is not decoded.
int32_t findEncoding(uint32_t compressionType, int32_t commWordlength, SampleEncoding *encoding);

// Whether findEncoding knows the compression type (whatever the sample size).
bool isDecodedCompression(uint32_t compressionType);

// Decodes count samples of one channel of interleaved frames of frameBytes
// bytes into Values: source points at the channel's sample in the first
// frame. The kDecoderOverread bytes after the last sample must be readable
// (they do not affect any value).
template <typename Value>
using SampleLoop = void (*)(const unsigned char *source, size_t frameBytes, Value *destination,
                            size_t count);
using Decoder = SampleLoop<float>;
using WordDecoder = SampleLoop<int32_t>;
using DoubleDecoder = SampleLoop<double>;
constexpr size_t kDecoderOverread = 3;

// The decoder of the encoding for frames of channels samples, under
// gIsBigEndian as it stands at the call: an n-bit PCM sample in b bytes is
// its word times 2^-(8b-1), floats are taken as stored (fl64 rounded to the
// nearest float), G.711 codes through the standard tables over 32768, an
// offset-binary byte less 128 over 128.
Decoder chooseDecoder(const SampleEncoding &encoding, int32_t channels);

// As chooseDecoder, each sample as a signed 32-bit word: an n-bit PCM sample
// in b bytes shifted to the top of the word (its decoded float times 2^31,
// without a float's rounding), a G.711 code's 16-bit value and an
// offset-binary byte less 128 likewise. Null for floats, which have no
// integer word.
WordDecoder chooseWordDecoder(const SampleEncoding &encoding, int32_t channels);

// As chooseDecoder, each sample as a double: the word of chooseWordDecoder
// times 2^-31 (every bit of a 32-bit sample kept), floats as stored (fl64
// too, unrounded).
DoubleDecoder chooseDoubleDecoder(const SampleEncoding &encoding, int32_t channels);

// A read that writes outputBytes, counted while it lasts where that is 4 MiB
// or more. Where the large reads under way write more than a processor's last
// cache holds, their values would only push out of it what it holds and each
// other's, so they store them past the caches (which also spares loading each
// line a store fills); a lone read whose values the cache can hold keeps them
// there for what reads them next.
class LargeRead {
public:
    explicit LargeRead(int64_t outputBytes);
    ~LargeRead();
    LargeRead(const LargeRead &) = delete;
    LargeRead &operator=(const LargeRead &) = delete;

    // Whether to store past the caches now.
    bool pastCaches() const;

private:
    size_t counted_;
};

// As decode(source, frameBytes, destination, count); with pastCaches (where
// the processor has AVX2), through a staging array on the stack whose values
// are then stored past the caches.
template <typename Value>
void decodeOut(SampleLoop<Value> decode, const unsigned char *source, size_t frameBytes, Value *destination,
               size_t count, bool pastCaches);

}  // namespace zan

#endif
