/*
 * Turns bytes of no known character set into text. The UTF-8 and JSON forms first decode the whole
 * string to code points through one shared helper, so both show a name with the same characters.
 * The forms for standard error and chunk IDs work byte by byte without decoding, so their output
 * stays ASCII whatever comes in.
 */
#include "text.h"

#include <cstdio>

#include "../src/metadata/encodings.h"

namespace {

std::u32string charactersOf(const std::string &bytes)
{
    std::u32string characters;
    if (zan::decodeUtf8(bytes, &characters))
        return characters;
    // The failed decoding may have left characters behind, which would stand ahead of the Mac OS
    // Roman reading.
    characters.clear();
    for (const char byte : bytes) {
        const unsigned char b = static_cast<unsigned char>(byte);
        characters.push_back(b < 0x80 ? b : zan::kMacRoman[b - 0x80]);
    }
    return characters;
}

}  // namespace

std::string utf8Text(const std::string &bytes)
{
    std::string text;
    for (const char32_t c : charactersOf(bytes))
        zan::appendUtf8(&text, c);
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
            zan::appendUtf8(&quoted, c);
        }
    }
    return quoted + "\"";
}

std::string messageText(const std::string &text)
{
    std::string line;
    for (const char byte : text) {
        const unsigned char b = static_cast<unsigned char>(byte);
        // Doubling the backslash keeps escapes apart from literal text: the four characters \x41
        // in a name come out as \\x41.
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
    // The highest byte is the first character: 0x666C3332 gives 66, 6C, 33, 32, which is fl32.
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>(id >> shift & 0xFF);
    return printableAscii(bytes);
}
