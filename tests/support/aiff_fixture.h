// Byte-built AIFF files for tests.
//
// AiffBuilder appends bytes in file order; every multi-byte number it writes
// is big-endian, as AIFF stores it, whatever the host. Nothing is checked or
// filled in behind the caller's back: chunk sizes are exactly what the test
// passes, so malformed files are as easy to build as well-formed ones.
//
//   AiffBuilder b;
//   b.form(4 + 26 + 16)             // "FORM", ckSize, "AIFF"
//    .comm(1, 1000, 16, kRate44100) // a complete 18-byte COMM chunk
//    .chunk("SSND", 8).be32(0).be32(0);
#ifndef ZANTHER_TEST_AIFF_FIXTURE_H
#define ZANTHER_TEST_AIFF_FIXTURE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zantest {

using Bytes = std::vector<unsigned char>;

// The ten bytes of an 80-bit extended number, most significant first.
using Rate80 = std::array<unsigned char, 10>;

constexpr Rate80 kRate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
constexpr Rate80 kRate48000 = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};

class AiffBuilder {
public:
    // A chunk header: the four characters of id, then ckSize.
    AiffBuilder &chunk(const char *id, uint32_t ckSize);
    // A FORM header: "FORM", ckSize, then the four characters of formType.
    AiffBuilder &form(uint32_t ckSize, const char *formType = "AIFF");
    // A whole COMM chunk of ckSize 18: numChannels, numSampleFrames,
    // sampleSize, sampleRate.
    AiffBuilder &comm(int16_t channels, uint32_t frames, int16_t bits, const Rate80 &rate);
    // A whole AIFF-C COMM chunk: the AIFF fields, compressionType, then
    // compressionName as a pstring (count byte, text, pad to even length);
    // ckSize 22 + the pstring's length.
    AiffBuilder &commAifc(int16_t channels, uint32_t frames, int16_t bits, const Rate80 &rate,
                          const char *compressionType, const char *compressionName = "");

    AiffBuilder &be16(uint16_t v);
    AiffBuilder &be32(uint32_t v);
    // The four characters of id (a chunk ID, form type or signature).
    AiffBuilder &id(const char *id);
    AiffBuilder &rate(const Rate80 &rate);
    AiffBuilder &bytes(std::initializer_list<unsigned char> b);
    AiffBuilder &bytes(const Bytes &b);
    // count copies of value (a pad byte by default).
    AiffBuilder &pad(size_t count = 1, unsigned char value = 0);

    // Overwrites the big-endian 32-bit number at byte offset pos, to fill in
    // a size once the rest of the file is known.
    AiffBuilder &patchBe32(size_t pos, uint32_t v);

    size_t size() const { return bytes_.size(); }
    const Bytes &data() const { return bytes_; }

private:
    Bytes bytes_;
};

}  // namespace zantest

#endif
