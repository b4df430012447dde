// Turning the bytes of texts into UTF-8.
#include "metadata/encodings.h"
#include "metadata/metadata.h"

#include <algorithm>
#include <cstring>

namespace zan {

// The text is judged as a whole: where decodeUtf8 refuses it, all its bytes go through kMacRoman,
// the ASCII ones unchanged. *macRoman is set on both paths, so it must not be null.
std::string textFromBytes(const std::string &bytes, bool *macRoman) {
    *macRoman = !decodeUtf8(bytes, nullptr);
    if (!*macRoman) return bytes;
    std::string out;
    for (const char b : bytes) {
        const unsigned char byte = static_cast<unsigned char>(b);
        // The table holds the upper half alone: byte 0x80 is entry 0, 0xFF entry 127.
        appendUtf8(&out, byte < 0x80 ? byte : kMacRoman[byte - 0x80]);
    }
    return out;
}

// Needs a size of at least 1, for the terminator; size - 1 would wrap at 0.
void copyUtf8(const std::string &utf8, char *destination, size_t size) {
    size_t length = std::min(utf8.size(), size - 1);
    // utf8[length] is the first byte left out; a continuation byte there means the cut splits a
    // character, so it moves back to the lead byte. "aé" (61 C3 A9) with size 3 starts at length 2
    // and ends at 1, copying "a".
    while (length < utf8.size() && length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(destination, utf8.data(), length);
    destination[length] = '\0';
}

std::string latin1ToUtf8(const std::string &bytes) {
    std::string out;
    for (const char b : bytes) appendUtf8(&out, static_cast<unsigned char>(b));
    return out;
}

std::string utf16ToUtf8(const std::string &bytes, bool bigEndian) {
    std::string out;
    size_t i = 0;
    const auto unit = [&](size_t at) {
        const unsigned a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(bigEndian ? a << 8 | b : b << 8 | a);
    };
    // A byte order mark overrides the caller's bigEndian and is skipped: read as 0xFFFE, it shows
    // that the order is the other one.
    if (bytes.size() >= 2 && (unit(0) == 0xFEFF || unit(0) == 0xFFFE)) {
        bigEndian = unit(0) == 0xFEFF ? bigEndian : !bigEndian;
        i = 2;
    }
    // An odd last byte is dropped.
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) <= 0xDFFF) {
            // D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10 | (unit(i + 2) - 0xDC00));
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        appendUtf8(&out, c);
    }
    return out;
}

}  // namespace zan
