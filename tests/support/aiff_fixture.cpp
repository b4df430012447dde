/*
 * Builds an AIFF or AIFF-C image by appending to one byte vector, bytes_. The chunk-level calls
 * are chains of the small writers, which append at the end and return the builder, so call order
 * is file order. Only patchBe32 rewrites bytes, and they must already be there.
 */
#include "support/aiff_fixture.h"

#include <cstring>
#include <stdexcept>

namespace zantest {

AiffBuilder &AiffBuilder::chunk(const char *ckId, uint32_t ckSize) {
    return id(ckId).be32(ckSize);
}

AiffBuilder &AiffBuilder::form(uint32_t ckSize, const char *formType) {
    return chunk("FORM", ckSize).id(formType);
}

AiffBuilder &AiffBuilder::comm(int16_t channels, uint32_t frames, int16_t bits,
                               const Rate80 &sampleRate) {
    // 18 = 2 (channels) + 4 (frames) + 2 (bits) + 10 (rate).
    return chunk("COMM", 18)
        .be16(static_cast<uint16_t>(channels))
        .be32(frames)
        .be16(static_cast<uint16_t>(bits))
        .rate(sampleRate);
}

AiffBuilder &AiffBuilder::commAifc(int16_t channels, uint32_t frames, int16_t bits,
                                   const Rate80 &sampleRate, const char *compressionType,
                                   const char *compressionName) {
    const size_t length = std::strlen(compressionName);
    // Count byte plus text, rounded up to even: length 3 gives 4 and no pad, length 4 gives 6 and
    // one pad byte, an empty name gives 2.
    const size_t pstring = (1 + length + 1) & ~size_t{1};
    chunk("COMM", static_cast<uint32_t>(22 + pstring))
        .be16(static_cast<uint16_t>(channels))
        .be32(frames)
        .be16(static_cast<uint16_t>(bits))
        .rate(sampleRate)
        .id(compressionType)
        .bytes({static_cast<unsigned char>(length)});
    bytes_.insert(bytes_.end(), compressionName, compressionName + length);
    return pad(pstring - 1 - length);
}

AiffBuilder &AiffBuilder::be16(uint16_t v) {
    return bytes({static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
}

AiffBuilder &AiffBuilder::be32(uint32_t v) {
    return be16(static_cast<uint16_t>(v >> 16)).be16(static_cast<uint16_t>(v));
}

// Throws before appending the ID, but form() has already written eight bytes when a bad formType
// gets here.
AiffBuilder &AiffBuilder::id(const char *four) {
    if (std::strlen(four) != 4) throw std::logic_error("an ID has four characters");
    bytes_.insert(bytes_.end(), four, four + 4);
    return *this;
}

AiffBuilder &AiffBuilder::rate(const Rate80 &r) {
    bytes_.insert(bytes_.end(), r.begin(), r.end());
    return *this;
}

AiffBuilder &AiffBuilder::bytes(std::initializer_list<unsigned char> b) {
    bytes_.insert(bytes_.end(), b);
    return *this;
}

AiffBuilder &AiffBuilder::bytes(const Bytes &b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
}

AiffBuilder &AiffBuilder::pad(size_t count, unsigned char value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

AiffBuilder &AiffBuilder::patchBe32(size_t pos, uint32_t v) {
    // The patch may touch the last byte: with 12 bytes, pos 8 passes and pos 9 throws.
    if (pos + 4 > bytes_.size()) throw std::logic_error("patch beyond the end");
    for (int i = 0; i < 4; ++i) bytes_[pos + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    return *this;
}

}  // namespace zantest
