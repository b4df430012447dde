// Turning the bytes of texts into UTF-8.
#include "metadata/mac_roman.h"
#include "metadata/metadata.h"

namespace zan {
namespace {

void append(std::string *out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | c >> 6));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | c >> 12));
        out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | c >> 18));
        out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Whether bytes are UTF-8 in its strict form: no overlong sequence, no
// surrogate, nothing above U+10FFFF.
bool isUtf8(const std::string &bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        size_t length;
        char32_t c, lowest;
        if (lead < 0x80) {
            length = 1, c = lead, lowest = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, lowest = 0x10000;
        } else {
            return false;
        }
        if (bytes.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = c << 6 | (next & 0x3F);
        }
        if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string textFromBytes(const std::string &bytes, bool *macRoman) {
    *macRoman = !isUtf8(bytes);
    if (!*macRoman) return bytes;
    std::string out;
    for (const char b : bytes) {
        const unsigned char byte = static_cast<unsigned char>(b);
        append(&out, byte < 0x80 ? byte : kMacRoman[byte - 0x80]);
    }
    return out;
}

std::string latin1ToUtf8(const std::string &bytes) {
    std::string out;
    for (const char b : bytes) append(&out, static_cast<unsigned char>(b));
    return out;
}

std::string utf16ToUtf8(const std::string &bytes, bool bigEndian) {
    std::string out;
    size_t i = 0;
    const auto unit = [&](size_t at) {
        const unsigned a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(bigEndian ? a << 8 | b : b << 8 | a);
    };
    if (bytes.size() >= 2 && (unit(0) == 0xFEFF || unit(0) == 0xFFFE)) {
        bigEndian = unit(0) == 0xFEFF ? bigEndian : !bigEndian;
        i = 2;
    }
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10 | (unit(i + 2) - 0xDC00));
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        append(&out, c);
    }
    return out;
}

}  // namespace zan
