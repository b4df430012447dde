#include "text.h"

#include <cstdio>

#include "../src/metadata/mac_roman.h"

namespace {

// The characters of bytes, where the whole of them is UTF-8 in its strict
// form: no overlong sequence, no surrogate, nothing above U+10FFFF.
bool decodeUtf8(const std::string &bytes, std::u32string *characters)
{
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
        if (bytes.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = c << 6 | (next & 0x3F);
        }
        if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        characters->push_back(c);
        i += length;
    }
    return true;
}

std::u32string charactersOf(const std::string &bytes)
{
    std::u32string characters;
    if (decodeUtf8(bytes, &characters))
        return characters;
    characters.clear();
    for (const char byte : bytes) {
        const unsigned char b = static_cast<unsigned char>(byte);
        characters.push_back(b < 0x80 ? b : zan::kMacRoman[b - 0x80]);
    }
    return characters;
}

void appendUtf8(std::string *text, char32_t c)
{
    if (c < 0x80) {
        *text += static_cast<char>(c);
    } else if (c < 0x800) {
        *text += static_cast<char>(0xC0 | c >> 6);
        *text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *text += static_cast<char>(0xE0 | c >> 12);
        *text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *text += static_cast<char>(0xF0 | c >> 18);
        *text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        *text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string utf8Text(const std::string &bytes)
{
    std::string text;
    for (const char32_t c : charactersOf(bytes))
        appendUtf8(&text, c);
    return text;
}

std::string jsonString(const std::string &text)
{
    std::string quoted = "\"";
    for (const char32_t c : charactersOf(text)) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            appendUtf8(&quoted, c);
        }
    }
    return quoted + "\"";
}

std::string messageText(const std::string &text)
{
    std::string line;
    for (const char byte : text) {
        const unsigned char b = static_cast<unsigned char>(byte);
        if (b == '\\') {
            line += "\\\\";
        } else if (b < 0x20 || b >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", b);
            line += escape;
        } else {
            line += byte;
        }
    }
    return line;
}

std::string printableAscii(const std::string &bytes)
{
    std::string text;
    for (const char c : bytes)
        text += c >= 0x20 && c <= 0x7E ? c : '?';
    return text;
}

std::string fourCharacters(uint32_t id)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>(id >> shift & 0xFF);
    return printableAscii(bytes);
}
