// Reading the chunks and texts of an open file.
#include "file/file.h"
#include "metadata/metadata.h"

#include <algorithm>

namespace zan {
namespace {

// Up to length bytes from position, fewer where the file ends; *failed is
// set where a read fails.
std::string readBytes(const ByteSource &source, int64_t position, int64_t length, bool *failed) {
    // The buffer is made at the full length asked for before a byte is read, so callers bound
    // length first: ten bytes for a header, otherwise kMaxTextBytes or kMaxTagBytes.
    std::string bytes(static_cast<size_t>(std::max<int64_t>(0, length)), '\0');
    const int64_t got = readSource(source, &bytes[0], length, position);
    // The flag is set but not cleared here, so one flag can gather the outcome of many reads.
    if (got < 0) *failed = true;
    // A failed read leaves an empty string, which callers parse like an empty body.
    bytes.resize(static_cast<size_t>(std::max<int64_t>(0, got)));
    return bytes;
}

// The body starts behind the chunk's four ID bytes and four size bytes; bodyBytes is already cut
// to the file's end by publicChunk.
std::string chunkBody(const ByteSource &source, const zanChunk &chunk, uint32_t limit, bool *failed) {
    return readBytes(source, chunk.offset + 8, std::min(chunk.bodyBytes, limit), failed);
}

// Appends exactly one entry, even for empty bytes, which addComments relies on when it fills in
// texts->back(). The kMaxTexts bound is left to the callers.
void addChunkText(int32_t kind, int32_t index, std::string bytes, std::vector<Text> *texts) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    Text t{};
    t.info.kind = kind;
    t.info.chunk = index;
    bool macRoman;
    t.utf8 = textFromBytes(bytes, &macRoman);
    t.info.macRoman = macRoman;
    texts->push_back(std::move(t));
}

// The first marker with the ID wins. IDs of zero or below match nothing, and the 0 returned then
// looks the same as a marker at position 0.
uint32_t positionOf(const InstrumentData &instrument, int16_t marker) {
    for (const zanMarker &m : instrument.markers)
        if (m.id == marker && marker > 0) return m.position;
    return 0;
}

// Each comment of a COMT body: timestamp, marker ID, count, text, a pad byte
// where the count is odd.
void addComments(const std::string &body, int32_t index, const InstrumentData &instrument,
                 std::vector<Text> *texts) {
    const auto *b = reinterpret_cast<const unsigned char *>(body.data());
    if (body.size() < 2) return;
    const uint32_t count = loadWord16<true>(b);
    size_t at = 2;
    // count is only the file's claim, so the loop also ends once no whole 8-byte comment header is
    // left.
    for (uint32_t i = 0; i < count && at + 8 <= body.size() && texts->size() < kMaxTexts; ++i) {
        const uint32_t timestamp = loadWord32<true>(b + at);
        const int16_t marker = static_cast<int16_t>(loadWord16<true>(b + at + 4));
        // A text running past the body is cut to what is there; the loop's condition keeps the
        // subtraction from wrapping below zero.
        const size_t length = std::min<size_t>(loadWord16<true>(b + at + 6), body.size() - at - 8);
        addChunkText(zanTextComment, index, body.substr(at + 8, length), texts);
        zanTextInfo &info = texts->back().info;
        info.timestamp = timestamp;
        info.marker = marker;
        info.position = positionOf(instrument, marker);
        // A comment at 2 with three bytes of text puts the next at 2 + 8 + 3 + 1 = 14.
        at += 8 + length + (length & 1);
    }
}

// Inverts textChunkId by trying each kind in the range, so a new kind with a chunk of its own
// needs a case there and a value between these two.
int32_t textKind(uint32_t id) {
    for (int32_t kind = zanTextName; kind <= zanTextAnnotation; ++kind)
        if (textChunkId(kind) == id) return kind;
    return 0;
}

// Where the first FORM chunk ends, pad byte included; -1 without one at
// byte 0.
int64_t formEnd(const std::vector<ChunkPlace> &chunks) {
    if (chunks.empty() || chunks[0].id != kFormId || chunks[0].start != 0) return -1;
    // The size leaves out the 8 header bytes: a size of 101 ends at 8 + 101 + 1 = 110. The sum is
    // 64-bit because a size near the 32-bit limit would overflow.
    return 8 + int64_t{chunks[0].size} + (chunks[0].size & 1);
}

// Up to length bytes from offset of the present bytes at start into
// destination, as zanReadChunk reads a body: the count copied, or
// zanErrCannotRead.
int32_t readPart(const ByteSource &source, int64_t start, int64_t present, void *destination, uint32_t offset,
                 uint32_t length) {
    // An offset at or past the end gives 0 rather than an error, so a caller reading piece by
    // piece can stop there.
    if (offset >= present) return 0;
    // INT32_MAX keeps the count within the return type; a longer rest takes further calls.
    const int64_t wanted = std::min<int64_t>({length, present - offset, INT32_MAX});
    const int64_t got = readSource(source, destination, wanted, start + offset);
    return got < 0 ? zanErrCannotRead : static_cast<int32_t>(got);
}

}  // namespace

uint32_t textChunkId(int32_t kind) {
    switch (kind) {
        case zanTextName: return kNameId;
        case zanTextAuthor: return kAuthId;
        case zanTextCopyright: return kCopyrightId;
        case zanTextAnnotation: return kAnnoId;
        default: return 0;
    }
}

zanChunk publicChunk(const ChunkPlace &c, int64_t length) {
    zanChunk chunk{};
    storeWord32<true>(reinterpret_cast<unsigned char *>(chunk.id), c.id);
    chunk.offset = c.start;
    chunk.size = c.size;
    // With a chunk at 100 of size 50 in a file of 130 bytes, 22 are present. A file ending inside
    // the header would give a negative number, hence the lower bound.
    chunk.bodyBytes = static_cast<uint32_t>(std::clamp<int64_t>(length - c.start - 8, 0, c.size));
    return chunk;
}

int64_t tagBehindForm(const ByteSource &source, const std::vector<ChunkPlace> &chunks, bool *failed) {
    const int64_t end = formEnd(chunks);
    const bool tagBehind = std::any_of(chunks.begin(), chunks.end(), [end](const ChunkPlace &c) {
        // The shift drops the fourth ID byte, which in an ID3v2 header is the version and so
        // varies.
        return c.start == end && c.id >> 8 == 0x494433;  // "ID3"
    });
    if (!tagBehind) return 0;
    const std::string header = readBytes(source, end, 10, failed);
    // A short or failed read yields fewer than ten bytes, which id3TagLength turns into 0.
    return id3TagLength(reinterpret_cast<const unsigned char *>(header.data()), static_cast<int64_t>(header.size()));
}

bool readMetadata(const ByteSource &source, std::vector<ChunkPlace> chunks, const InstrumentData &instrument,
                  Metadata *out) {
    Metadata meta;
    bool failed = false;
    // The walk goes on behind FORM's end, where it reads a tagger's tag as
    // chunks of no meaning; they are left out.
    const int64_t end = formEnd(chunks);
    std::string bareTag;
    if (const int64_t length = tagBehindForm(source, chunks, &failed); length > 0) {
        bareTag = readBytes(source, end, std::min<int64_t>(length, kMaxTagBytes), &failed);
        meta.tagOffset = end;
        // Unlike bareTag, this is not held to kMaxTagBytes, so zanReadTrailingTag reaches all of a
        // longer tag the file holds.
        meta.tagBytes = std::min(length, source.length - end);
    }
    // Must follow formEnd and tagBehindForm, which need FORM's entry first in the list. The
    // indices left afterwards are those that texts carry and zanFileChunk takes.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [&](const ChunkPlace &c) {
                                    return c.id == kFormId || (!bareTag.empty() && c.start >= end);
                                }),
                 chunks.end());
    if (chunks.size() > kMaxChunks) chunks.resize(kMaxChunks);
    meta.chunks = std::move(chunks);
    for (size_t i = 0; i < meta.chunks.size() && meta.texts.size() < kMaxTexts; ++i) {
        const zanChunk chunk = publicChunk(meta.chunks[i], source.length);
        const uint32_t id = meta.chunks[i].id;
        const int32_t index = static_cast<int32_t>(i);
        if (const int32_t kind = textKind(id))
            addChunkText(kind, index, chunkBody(source, chunk, kMaxTextBytes, &failed), &meta.texts);
        else if (id == kComtId)
            addComments(chunkBody(source, chunk, kMaxTextBytes, &failed), index, instrument, &meta.texts);
        else if (id == kId3Id || id == kLowerId3Id)
            readId3Texts(chunkBody(source, chunk, kMaxTagBytes, &failed), index, &meta.texts);
    }
    // The tag belongs to no listed chunk, so its texts carry -1 as their index.
    if (!bareTag.empty()) readId3Texts(bareTag, -1, &meta.texts);
    *out = std::move(meta);
    // *out is filled even after a failed read, with whatever could be read.
    return !failed;
}

}  // namespace zan

using namespace zan;

extern "C" {

int32_t zanFileChunkCount(const zanFile *file) {
    if (file == nullptr) return zanErrCannotRead;
    return static_cast<int32_t>(file->metadata.chunks.size());
}

int32_t zanFileChunk(const zanFile *file, int32_t index, zanChunk *chunk) {
    if (file == nullptr || chunk == nullptr) return zanErrCannotRead;
    const std::vector<ChunkPlace> &chunks = file->metadata.chunks;
    if (index < 0 || static_cast<size_t>(index) >= chunks.size()) return zanErrArgument;
    *chunk = publicChunk(chunks[static_cast<size_t>(index)], file->source.length);
    return 0;
}

int32_t zanReadChunk(zanFile *file, int32_t index, void *destination, uint32_t offset, uint32_t length) {
    if (file == nullptr || (destination == nullptr && length > 0)) return zanErrCannotRead;
    const std::vector<ChunkPlace> &chunks = file->metadata.chunks;
    if (index < 0 || static_cast<size_t>(index) >= chunks.size()) return zanErrArgument;
    const zanChunk chunk = publicChunk(chunks[static_cast<size_t>(index)], file->source.length);
    return readPart(file->source, chunk.offset + 8, chunk.bodyBytes, destination, offset, length);
}

// Without a trailing tag tagBytes is 0, so any offset returns 0.
int32_t zanReadTrailingTag(zanFile *file, void *destination, uint32_t offset, uint32_t length) {
    if (file == nullptr || (destination == nullptr && length > 0)) return zanErrCannotRead;
    const Metadata &meta = file->metadata;
    return readPart(file->source, meta.tagOffset, meta.tagBytes, destination, offset, length);
}

int32_t zanFileTextCount(const zanFile *file) {
    if (file == nullptr) return zanErrCannotRead;
    return static_cast<int32_t>(file->metadata.texts.size());
}

int32_t zanFileText(const zanFile *file, int32_t index, zanTextInfo *info, char *text, int32_t textSize) {
    if (file == nullptr) return zanErrCannotRead;
    const std::vector<Text> &texts = file->metadata.texts;
    if (index < 0 || static_cast<size_t>(index) >= texts.size()) return zanErrArgument;
    const Text &t = texts[static_cast<size_t>(index)];
    if (info) *info = t.info;
    if (text && textSize > 0) copyUtf8(t.utf8, text, static_cast<size_t>(textSize));
    // The full length without the terminating zero, even where the copy was cut: a 10-byte text
    // with textSize 8 still returns 10. Calling with text null thus tells the buffer size needed,
    // less one.
    return static_cast<int32_t>(std::min<size_t>(t.utf8.size(), INT32_MAX));
}

}  // extern "C"
