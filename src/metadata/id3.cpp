// ID3v2 tags (versions 2.2, 2.3 and 2.4): their text and comment frames.
#include "metadata/metadata.h"

#include <algorithm>

namespace zan {
namespace {

constexpr size_t kTagHeaderSize = 10;

uint32_t syncsafe(const unsigned char *p) {
    return uint32_t{p[0]} << 21 | uint32_t{p[1]} << 14 | uint32_t{p[2]} << 7 | p[3];
}

bool isSyncsafe(const unsigned char *p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }

// bytes without the zero byte the unsynchronisation puts behind each 0xFF.
std::string resynchronise(const std::string &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
    }
    return out;
}

// One string of a frame's text. (A type of the library's own: a vector of
// std::string would be instantiated with the standard library's visibility
// and exported.)
struct Part {
    std::string bytes;
};

// The strings of a frame's text in its encoding (0 Latin-1, 1 UTF-16 with a
// byte order mark, 2 UTF-16 big-endian, 3 UTF-8), split at the encoding's
// terminator: a zero byte, or two on a UTF-16 unit's boundary.
std::vector<Part> splitStrings(const std::string &text, int encoding) {
    std::vector<Part> parts;
    const size_t unit = encoding == 1 || encoding == 2 ? 2 : 1;
    size_t start = 0, i = 0;
    for (; i + unit <= text.size(); i += unit) {
        if (text[i] == 0 && (unit == 1 || text[i + 1] == 0)) {
            parts.push_back(Part{text.substr(start, i - start)});
            start = i + unit;
        }
    }
    if (start < text.size()) parts.push_back(Part{text.substr(start)});
    return parts;
}

std::string decode(const std::string &bytes, int encoding) {
    if (encoding == 0) return latin1ToUtf8(bytes);
    if (encoding == 1 || encoding == 2) return utf16ToUtf8(bytes, true);
    bool macRoman;  // UTF-8 that is not valid is read as the other texts are
    return textFromBytes(bytes, &macRoman);
}

// A text frame's strings joined by "/"; a comment frame's text, behind its
// language and description. False for a frame of neither kind or without
// an encoding byte.
bool frameText(const char *id, const std::string &body, std::string *text) {
    const bool comment = std::strcmp(id, "COMM") == 0 || std::strcmp(id, "COM") == 0;
    if ((id[0] != 'T' && !comment) || body.empty()) return false;
    const int encoding = static_cast<unsigned char>(body[0]);
    if (encoding > 3) return false;
    std::vector<Part> parts = splitStrings(body.substr(comment ? std::min<size_t>(4, body.size()) : 1), encoding);
    if (comment) parts.erase(parts.begin(), parts.begin() + std::min<size_t>(1, parts.size()));
    text->clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) text->push_back('/');
        text->append(decode(parts[i].bytes, encoding));
    }
    return true;
}

void addText(const char *id, const std::string &body, int32_t chunk, std::vector<Text> *texts) {
    std::string text;
    if (texts->size() >= kMaxTexts || !frameText(id, body, &text)) return;
    Text t{};
    t.info.kind = zanTextId3;
    t.info.chunk = chunk;
    std::memcpy(t.info.frame, id, std::strlen(id) + 1);
    t.utf8 = std::move(text);
    texts->push_back(std::move(t));
}

}  // namespace

int64_t id3TagLength(const unsigned char *b, int64_t available) {
    if (available < static_cast<int64_t>(kTagHeaderSize) || std::memcmp(b, "ID3", 3) != 0 || b[3] < 2 ||
        b[3] > 4 || b[4] == 0xFF || !isSyncsafe(b + 6))
        return 0;
    const bool footer = b[3] == 4 && (b[5] & 0x10);
    return int64_t{kTagHeaderSize} * (footer ? 2 : 1) + syncsafe(b + 6);
}

bool id3FlagsDefined(const unsigned char *b) {
    // Versions 2.2, 2.3 and 2.4 define two, three and four flags from the top.
    static const unsigned char undefined[] = {0x3F, 0x1F, 0x0F};
    return (b[5] & undefined[b[3] - 2]) == 0;
}

void readId3Texts(const std::string &tag, int32_t chunk, std::vector<Text> *texts) {
    const auto *b = reinterpret_cast<const unsigned char *>(tag.data());
    if (id3TagLength(b, static_cast<int64_t>(tag.size())) == 0) return;
    const int version = b[3];
    const unsigned char flags = b[5];
    std::string frames = tag.substr(kTagHeaderSize, syncsafe(b + 6));
    if (version < 4 && (flags & 0x80)) frames = resynchronise(frames);
    if (version == 2 && (flags & 0x40)) return;  // a compressed 2.2 tag
    size_t at = 0;
    const auto *f = reinterpret_cast<const unsigned char *>(frames.data());
    if (version > 2 && (flags & 0x40) && frames.size() >= 4)  // an extended header
        at = version == 3 ? 4 + loadWord32<true>(f) : syncsafe(f);
    const size_t idSize = version == 2 ? 3 : 4, headerSize = version == 2 ? 6 : 10;
    while (at + headerSize <= frames.size() && f[at] != 0) {
        char id[5] = {};
        std::memcpy(id, f + at, idSize);
        const unsigned char *h = f + at + idSize;
        const uint32_t size = version == 2   ? uint32_t{h[0]} << 16 | uint32_t{h[1]} << 8 | h[2]
                              : version == 3 ? loadWord32<true>(h)
                                             : syncsafe(h);
        if (size > frames.size() - at - headerSize) break;
        std::string body = frames.substr(at + headerSize, size);
        at += headerSize + size;
        if (version == 2) {
            addText(id, body, chunk, texts);
            continue;
        }
        const unsigned char frameFlags = h[5];
        // Compressed or encrypted frames hold no text to read; grouping and
        // (2.4) a data length indicator put bytes ahead of the body.
        const bool packed = version == 3 ? (frameFlags & 0xC0) : (frameFlags & 0x0C);
        if (packed) continue;
        size_t skip = 0;
        if (version == 3 && (frameFlags & 0x20)) skip += 1;
        if (version == 4 && (frameFlags & 0x40)) skip += 1;
        if (version == 4 && (frameFlags & 0x01)) skip += 4;
        body.erase(0, std::min(skip, body.size()));
        if (version == 4 && ((frameFlags & 0x02) || (flags & 0x80))) body = resynchronise(body);
        addText(id, body, chunk, texts);
    }
}

}  // namespace zan
