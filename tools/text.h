/*
 * text.h - how the tool turns the bytes of names, paths and messages into
 * text, in one place: AIFF files store names as bytes of no stated
 * character set (older files Mac OS Roman, newer ones often UTF-8), and
 * paths are bytes too.
 */
#ifndef ZANTHER_TOOL_TEXT_H
#define ZANTHER_TOOL_TEXT_H

#include <cstdint>
#include <string>

// bytes as UTF-8: as they are where the whole of them is valid UTF-8, else
// every byte read as a Mac OS Roman character.
std::string utf8Text(const std::string &bytes);

// text as a JSON string, valid UTF-8 always: the characters of utf8Text,
// quotes and backslashes escaped, control characters (U+0000 to U+001F,
// U+007F to U+009F) as \u00XX.
std::string jsonString(const std::string &text);

// text for a line of standard error, in printable ASCII alone: a backslash
// as \\, every byte from 0x80 up and every control byte as \xNN (two
// upper-case hexadecimal digits).
std::string messageText(const std::string &text);

// bytes with each byte outside printable ASCII as '?': for chunk IDs and
// types, which are meant to be four printable ASCII characters.
std::string printableAscii(const std::string &bytes);

// A chunk ID or compression type, read as a number in file order, as its
// four characters through printableAscii.
std::string fourCharacters(uint32_t id);

#endif
