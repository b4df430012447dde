// The chunk scanner: walks every chunk of a file into a KELsampleInfo.
//
// The walk is permissive: it does not require a leading FORM chunk, is not
// bounded by the FORM size, skips every kind it does not handle, and fails
// only on a FORM chunk of another form type. It ends at the first chunk
// header that cannot be read in full or that lies at 2^32 or beyond, where the
// record cannot hold its position.
#include "container/container.h"

#include <algorithm>
#include <climits>
#include <new>

namespace zan {
namespace {

// Sizes from here on would turn the 32-bit skip arithmetic backwards: the walk
// goes on behind such a chunk at its end worked out in 64 bits.
constexpr uint32_t kHugeChunkSize = 0x7FFFFFFF;
// The first position the record's 32-bit fields cannot hold.
constexpr int64_t kRecordLimit = int64_t{1} << 32;
// The first block holds the header chunks of most files; what follows is
// read in whole blocks.
constexpr size_t kFirstFill = 4096;

// --- Reading the stream -----------------------------------------------------

void startStream(ChunkStream *s, const ByteSource &source) {
    s->source = &source;
    s->position = 0;
    s->blockStart = 0;
    s->knownEnd = source.length;
    s->failed = false;
    // Memory is one block that holds the whole file.
    s->block = source.bytes ? source.bytes : s->buffer;
    s->blockLength = source.bytes ? static_cast<size_t>(source.length) : 0;
    s->nextFill = kFirstFill;
}

// Reads the block that starts at the current position. False at the end of
// the file (or when the source cannot be read there): reads at or past the
// end need no call to learn that they come up empty.
bool fillBlock(ChunkStream *s) {
    if (s->position >= s->knownEnd) return false;
    // Asking for no more than the file holds spares a read that only finds
    // the end.
    const int64_t want = std::min<int64_t>(s->nextFill, s->knownEnd - s->position);
    const int64_t got = readSource(*s->source, s->buffer, want, s->position);
    s->nextFill = sizeof s->buffer;
    s->failed = got < 0;
    if (s->failed) {
        s->knownEnd = s->position;
        return false;
    }
    s->block = s->buffer;
    s->blockStart = s->position;
    s->blockLength = static_cast<size_t>(got);
    if (got < want) s->knownEnd = s->position + got;
    return got > 0;
}

// readBytes where the bytes are not all in the block: out of line, as the
// handlers are (see below).
[[gnu::noinline]] size_t readAcrossBlocks(ChunkStream *s, void *destination, size_t n) {
    unsigned char *out = static_cast<unsigned char *>(destination);
    size_t done = 0;
    while (done < n) {
        const int64_t inBlock = s->position - s->blockStart;
        if (inBlock < 0 || inBlock >= static_cast<int64_t>(s->blockLength)) {
            if (!fillBlock(s)) break;
            continue;
        }
        const size_t take = std::min(n - done, s->blockLength - static_cast<size_t>(inBlock));
        std::memcpy(out + done, s->block + inBlock, take);
        done += take;
        s->position += static_cast<int64_t>(take);
    }
    return done;
}

// Reads up to n bytes, moving the position by the number read. The usual
// case, all of them in the block, is kept small enough to be inlined.
inline size_t readBytes(ChunkStream *s, void *destination, size_t n) {
    const int64_t offset = s->position - s->blockStart;
    if (offset >= 0 && offset + static_cast<int64_t>(n) <= static_cast<int64_t>(s->blockLength)) {
        std::memcpy(destination, s->block + offset, n);
        s->position += static_cast<int64_t>(n);
        return n;
    }
    return readAcrossBlocks(s, destination, n);
}

// A relative move. Like the stream's own seek it refuses a target before the
// start of the file, and then stays; any target after it is taken, past the
// end of the file too.
void moveBy(ChunkStream *s, int32_t distance) {
    const int64_t target = s->position + distance;
    if (target >= 0) s->position = target;
}

// Passes over size bytes and the pad byte of an odd size. The distance is
// worked out in 32 bits and sign-extended, as the format's sizes are.
void skipBody(ChunkStream *s, uint32_t size) {
    moveBy(s, static_cast<int32_t>(size + (size & 1)));
}

// Fields read into storage cleared first, so that bytes missing at the end of
// the file count as zero.
unsigned char readByte(ChunkStream *s) {
    unsigned char b = 0;
    readBytes(s, &b, 1);
    return b;
}

uint16_t readField16(ChunkStream *s) {
    unsigned char b[2] = {};
    readBytes(s, b, sizeof b);
    return loadField16(b);
}

uint32_t readField32(ChunkStream *s) {
    unsigned char b[4] = {};
    readBytes(s, b, sizeof b);
    return loadField32(b);
}

// --- One handler per chunk kind ----------------------------------------------
//
// The handlers are kept out of line: the walk over the chunks no handler
// knows, which may be thousands, then stays a short loop.

[[gnu::noinline]] int32_t readForm(ChunkStream *s, KELsampleInfo *info) {
    info->formFound = 1;
    const uint32_t formType = readField32(s);
    if (formType == kAifcType) info->aifcFound = 1;
    return formType == kAiffType || formType == kAifcType ? 1 : 0;
}

[[gnu::noinline]] void readComm(ChunkStream *s, uint32_t size, int32_t header, KELsampleInfo *info) {
    info->commFound = 1;
    info->commChunkOffset = header;
    info->commChunkSize = size;
    unsigned char body[kCommBodySize] = {};
    readBytes(s, body, sizeof body);
    info->numberOfChannels = static_cast<int16_t>(loadField16(body));
    info->numberOfFrames = loadField32(body + 2);
    info->wordlength = static_cast<int16_t>(loadField16(body + 6));
    info->exactSampleRate = decodeSampleRate(body + 8);
    info->sampleRate = roundSampleRate(info->exactSampleRate);
    std::memcpy(info->sampleRateBytes, body + 8, kExtendedSize);
    // An AIFF COMM body is 18 bytes; AIFF-C's goes on with compressionType
    // and a name. Whatever follows is walked to its end so that the next
    // chunk is still found.
    info->compressionType = 0;
    if (size >= kAifcCommBodySize) {
        info->compressionType = readField32(s);
        skipBody(s, size - kAifcCommBodySize);
    } else if (size > kCommBodySize) {
        skipBody(s, size - kCommBodySize);
    }
}

[[gnu::noinline]] void readSsnd(ChunkStream *s, uint32_t size, int32_t header, KELsampleInfo *info) {
    const int64_t body = s->position;
    info->ssndFound = 1;
    info->ssndChunkOffset = header;
    info->ssndChunkSize = size;
    const uint32_t offset = readField32(s);
    info->ssndOffset = offset;
    readField32(s);  // blockSize: not used
    // The first sample byte lies exactly offset bytes behind blockSize, at an
    // odd position too.
    uint32_t consumed = 8;
    if (offset != 0) {
        moveBy(s, static_cast<int32_t>(offset));
        consumed = offset + 8;
    }
    info->soundDataOffset = static_cast<uint32_t>(s->position);
    // The sound data run from there to the chunk's end or the file's, unless
    // the offset leads out of the chunk (or back before its fields), or
    // beyond what the record holds: then there are none.
    const int64_t start = s->position;
    const int64_t end = std::min(body + size, info->fileLength);
    const bool inChunk = start >= body + 8 && start < end && start < kRecordLimit;
    info->soundDataEnd = inChunk ? end : 0;
    // On to the chunk's end and the pad byte of an odd size, wherever the
    // sound data start.
    moveBy(s, static_cast<int32_t>(size - consumed + (size & 1)));
}

StoredLoop readLoop(ChunkStream *s) {
    StoredLoop loop;
    loop.playMode = static_cast<int16_t>(readField16(s));
    loop.beginMarker = static_cast<int16_t>(readField16(s));
    loop.endMarker = static_cast<int16_t>(readField16(s));
    return loop;
}

[[gnu::noinline]] void readInst(ChunkStream *s, uint32_t size, int32_t header, KELsampleInfo *info) {
    info->instFound = 1;
    info->instChunkOffset = header;
    info->instChunkSize = size;
    info->rootKey = static_cast<int8_t>(readByte(s));
    info->detune = static_cast<int8_t>(readByte(s));
    info->lowKey = static_cast<int8_t>(readByte(s));
    info->highKey = static_cast<int8_t>(readByte(s));
    info->lowVelocity = static_cast<int8_t>(readByte(s));
    info->highVelocity = static_cast<int8_t>(readByte(s));
    info->gain = static_cast<int16_t>(readField16(s));
    info->sustainLoop = StoredLoop{};
    info->releaseLoop = StoredLoop{};
    if (size >= kInstBodySize) {
        info->sustainLoop = readLoop(s);
        info->releaseLoop = readLoop(s);
        skipBody(s, size - kInstBodySize);
    } else {
        // The skip is relative to the 8 bytes just read, so it reaches the
        // chunk's end even for a size below 8.
        skipBody(s, size - 8);
    }
}

[[gnu::noinline]] void readMark(ChunkStream *s, uint32_t size, int32_t header, KELsampleInfo *info) {
    const int64_t start = s->position;
    info->markFound = 1;
    info->markChunkOffset = header;
    info->markChunkSize = size;
    const uint16_t numMarkers = readField16(s);
    for (uint32_t i = 0; i < numMarkers; ++i) {
        if (s->position >= s->knownEnd) {
            // Every marker from here on reads as zeros, an empty name at
            // position 0, which the table's unwritten slots already are.
            if (i == 0) info->firstMarkerPosition = 0;
            if (i <= 1 && numMarkers > 1) info->secondMarkerPosition = 0;
            break;
        }
        const int16_t id = static_cast<int16_t>(readField16(s));
        const uint32_t position = readField32(s);
        if (i == 0) info->firstMarkerPosition = position;
        if (i == 1) info->secondMarkerPosition = position;
        const unsigned char n = readByte(s);
        if (i < kMaxMarkers) {
            char *slot = info->markerNames[i];
            const size_t got = readBytes(s, slot, n);
            std::memset(slot + got, 0, kMarkerNameSize - got);
            info->markerPositions[i] = position;
            info->markerIds[i] = id;
            info->markerSlotsInUse = i + 1;
        } else {
            char dropped[kMarkerNameSize];
            readBytes(s, dropped, n);
        }
        if (s->position & 1) readByte(s);  // the name's pad byte
    }
    info->markerCount = std::min<uint32_t>(numMarkers, kMaxMarkers);
    const int32_t rest = static_cast<int32_t>(size - static_cast<uint32_t>(s->position - start));
    if (rest > 0) moveBy(s, rest);
}

[[gnu::noinline]] void readAppl(ChunkStream *s, uint32_t size, KELsampleInfo *info) {
    if (size <= 3) {
        skipBody(s, size);  // too short for a signature
        return;
    }
    const uint32_t signature = readField32(s);
    const uint32_t rest = size - 4;
    // Data that begin where the record cannot hold their position are not
    // recorded.
    if (signature == kAppSignature && s->position < kRecordLimit) {
        // A size beyond the record's signed 32 bits counts as 2^31 - 1: the
        // file's end bounds what is read anyway.
        info->appDataSize = static_cast<int32_t>(std::min<uint32_t>(rest, INT32_MAX));
        info->appDataOffset = static_cast<uint32_t>(s->position);
        info->appSignature = signature;
    }
    skipBody(s, rest);
}

// The walk; chunks, where not null, receives the first limit chunk headers
// it handles. A header is read before its handler reads it again, from the
// block, so that listing costs no read of the source.
int32_t scanStream(ChunkStream *s, KELsampleInfo *info, std::vector<ChunkPlace> *chunks, size_t limit) {
    int32_t moreChunks = 1;
    while (moreChunks) {
        const int64_t start = s->position;
        unsigned char header[kChunkHeaderSize];
        const bool listed = chunks && chunks->size() < limit && readBytes(s, header, sizeof header) == sizeof header;
        s->position = start;
        if (getAndIdentifyAIFFchunk(s, &moreChunks, info) == 0) return zanErrNotAiff;
        if (listed && s->position != start)
            chunks->push_back(ChunkPlace{loadField32(header), start, s->position, loadField32(header + 4)});
    }
    return 0;
}

}  // namespace

void clearSampleInfo(KELsampleInfo *info) {
    std::memset(info, 0, offsetof(KELsampleInfo, markerNames));
}

const char *markerName(const KELsampleInfo &info, int i) {
    return static_cast<uint32_t>(i) < info.markerSlotsInUse ? info.markerNames[i] : "";
}

uint32_t markerPosition(const KELsampleInfo &info, int i) {
    return static_cast<uint32_t>(i) < info.markerSlotsInUse ? info.markerPositions[i] : 0;
}

int16_t markerId(const KELsampleInfo &info, int i) {
    return static_cast<uint32_t>(i) < info.markerSlotsInUse ? info.markerIds[i] : 0;
}

int32_t getAndIdentifyAIFFchunk(ChunkStream *s, int32_t *moreChunks, KELsampleInfo *info) {
    *moreChunks = 1;
    const int64_t header = s->position;
    unsigned char bytes[kChunkHeaderSize];
    if (header >= kRecordLimit || readBytes(s, bytes, sizeof bytes) < sizeof bytes) {
        *moreChunks = 0;
        return 1;
    }
    const uint32_t id = loadField32(bytes);
    const uint32_t size = loadField32(bytes + 4);
    const int32_t recorded = static_cast<int32_t>(header);  // positions are kept in 32 bits

    // FORM's size is neither tested nor used: the walk goes on inside it.
    if (id == kFormId) return readForm(s, info);
    if (id == kMarkId) {  // every MARK clears the table
        info->markerSlotsInUse = 0;
        info->markerCount = 0;
    }
    if (size == 0) return 1;

    switch (id) {
        case kCommId: readComm(s, size, recorded, info); break;
        case kSsndId: readSsnd(s, size, recorded, info); break;
        case kInstId: readInst(s, size, recorded, info); break;
        case kMarkId: readMark(s, size, recorded, info); break;
        case kApplId: readAppl(s, size, info); break;
        default: skipBody(s, size); break;
    }
    if (size >= kHugeChunkSize) {
        // The walk goes on at the chunk's end.
        s->position = header + 8 + int64_t{size} + (size & 1);
    }
    // A chunk that leads back to its own header (or before) would loop.
    if (s->position <= header) *moreChunks = 0;
    return 1;
}

bool isChunkHeader(const unsigned char *bytes, int64_t available) {
    if (available < static_cast<int64_t>(kChunkHeaderSize)) return false;
    for (int i = 0; i < 4; ++i) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
    }
    return loadField32(bytes + 4) <= available - static_cast<int64_t>(kChunkHeaderSize);
}

namespace {

// The walk of a whole file into info, listing its first limit chunks where
// chunks is not null.
int32_t walkSource(const ByteSource &source, KELsampleInfo *info, std::vector<ChunkPlace> *chunks,
                   size_t limit = SIZE_MAX) {
    clearSampleInfo(info);
    info->fileLength = source.length;
    ChunkStream stream;
    startStream(&stream, source);
    try {
        const int32_t result = scanStream(&stream, info, chunks, limit);
        // A walk cut short by a failed read found only a part of the file.
        return stream.failed ? zanErrCannotRead : result;
    } catch (const std::bad_alloc &) {
        return zanErrOutOfMemory;
    }
}

int32_t walkFile(FILE *file, KELsampleInfo *info, std::vector<ChunkPlace> *chunks) {
    ByteSource source;
    if (!descriptorSource(fileno(file), &source)) {
        clearSampleInfo(info);
        return zanErrCannotRead;
    }
    return walkSource(source, info, chunks);
}

// The result of a walk that takes plain AIFF only: an AIFF-C file is not one.
int32_t plainAiffOnly(int32_t result, const KELsampleInfo &info) {
    return result == 0 && info.aifcFound ? zanErrNotAiff : result;
}

}  // namespace

int32_t scanAiffOrAifcSource(const ByteSource &source, KELsampleInfo *info) {
    return walkSource(source, info, nullptr);
}

int32_t scanAiffOrAifcSourceChunks(const ByteSource &source, KELsampleInfo *info,
                                   std::vector<ChunkPlace> *chunks, size_t limit) {
    return walkSource(source, info, chunks, limit);
}

int32_t scanAiffOrAifcStream(FILE *file, KELsampleInfo *info) {
    return walkFile(file, info, nullptr);
}

int32_t scanAiffOrAifcChunks(FILE *file, KELsampleInfo *info, std::vector<ChunkPlace> *chunks) {
    return walkFile(file, info, chunks);
}

int32_t scanAiffStream(FILE *file, KELsampleInfo *info) {
    return plainAiffOnly(walkFile(file, info, nullptr), *info);
}

uint32_t leadingFormType(FILE *file) {
    unsigned char form[12];  // ckID, ckSize, formType
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(form, 1, sizeof form, file) != sizeof form ||
        loadField32(form) != kFormId)
        return 0;
    return loadField32(form + 8);
}

int32_t scanAiffFile(const char *path, KELsampleInfo *info) {
    clearSampleInfo(info);
    UniqueFile file;
    ByteSource source;
    if (!openReadSource(path, &file, &source)) return zanErrCannotRead;
    return plainAiffOnly(walkSource(source, info, nullptr), *info);
}

}  // namespace zan
