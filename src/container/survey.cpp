// The survey: a walk that trusts a chunk size only where it leads somewhere,
// so that a header left behind by a crash or a cut can be judged and mended.
#include "container/container.h"

#include <algorithm>
#include <climits>

namespace zan {
namespace {

// An AIFF-C COMM body ends in the compression name, a pstring of up to 255
// characters.
constexpr size_t kLargestCommBody = kAifcCommBodySize + 256;

struct Source {
    FILE *file;
    int64_t length;
};

// Reads up to n bytes at position; fewer where the file ends first.
size_t readAt(const Source &source, int64_t position, unsigned char *out, size_t n) {
    if (position < 0 || position >= source.length || position > LONG_MAX) return 0;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), source.length - position));
    if (std::fseek(source.file, static_cast<long>(position), SEEK_SET) != 0) return 0;
    return std::fread(out, 1, n, source.file);
}

// A chunk header as the library knows one, or a COMM or SSND header whatever
// its size says: the survey sizes those two itself.
bool startsChunk(const unsigned char *header, int64_t available) {
    const uint32_t id = loadField32(header);
    return isChunkHeader(header, available) ||
           (available >= static_cast<int64_t>(kChunkHeaderSize) && (id == kCommId || id == kSsndId));
}

bool startsChunkAt(const Source &source, int64_t position) {
    unsigned char header[kChunkHeaderSize];
    return readAt(source, position, header, sizeof header) == sizeof header &&
           startsChunk(header, source.length - position);
}

// Whether a chunk may end at position: the file ends there, or a chunk
// starts there.
bool leadsToChunk(const Source &source, int64_t position) {
    return position == source.length || startsChunkAt(source, position);
}

// Where the chunk whose header is at `header` ends if its body is size bytes:
// after the pad byte of an odd size or, where that leads nowhere, right after
// the body (the pad byte missing). -1 where neither leads to a chunk.
int64_t trustedEnd(const Source &source, int64_t header, uint32_t size, FileSurvey *survey) {
    const int64_t end = header + static_cast<int64_t>(kChunkHeaderSize) + size;
    if (leadsToChunk(source, end + (size & 1))) return end + (size & 1);
    if ((size & 1) && leadsToChunk(source, end)) {
        if (survey->unpaddedChunk < 0) {
            survey->unpaddedChunk = header;
            survey->unpaddedSize = size;
        }
        return end;
    }
    return -1;
}

int64_t surveyComm(const Source &source, int64_t header, uint32_t size, int64_t end, bool aifc,
                   FileSurvey *survey) {
    if (survey->commHeader >= 0) {
        if (survey->secondComm < 0) survey->secondComm = header;
        return end;
    }
    survey->commHeader = header;
    survey->commDeclaredSize = size;
    unsigned char body[kLargestCommBody] = {};
    readAt(source, header + static_cast<int64_t>(kChunkHeaderSize), body, sizeof body);
    survey->numberOfChannels = static_cast<int16_t>(loadField16(body));
    survey->numberOfFrames = loadField32(body + 2);
    survey->wordlength = static_cast<int16_t>(loadField16(body + 6));
    survey->sampleRate = decodeSampleRate(body + 8);
    // What the body needs: AIFF's fields, and in AIFF-C the compression type
    // and its name (a count byte and the characters, padded to even).
    const uint32_t needed = aifc ? static_cast<uint32_t>(kAifcCommBodySize + ((body[22] + 2u) & ~1u))
                                 : static_cast<uint32_t>(kCommBodySize);
    uint32_t used = size;
    if (size < kCommBodySize) end = -1;  // too short for the fields every COMM has
    if (end < 0) {
        used = needed;
        end = trustedEnd(source, header, needed, survey);
    }
    survey->commSize = used;
    survey->compressionType = aifc && used >= kAifcCommBodySize ? loadField32(body + 18) : 0;
    return end;
}

int64_t surveySsnd(const Source &source, int64_t header, uint32_t size, int64_t end,
                   FileSurvey *survey) {
    if (survey->ssndHeader >= 0) {
        if (survey->secondSsnd < 0) survey->secondSsnd = header;
        return end;
    }
    survey->ssndHeader = header;
    survey->ssndDeclaredSize = size;
    unsigned char fields[8] = {};  // offset, blockSize
    readAt(source, header + static_cast<int64_t>(kChunkHeaderSize), fields, sizeof fields);
    survey->ssndOffset = loadField32(fields);
    survey->soundStart = header + 16 + survey->ssndOffset;
    if (end >= 0 && end < source.length) {
        survey->ssndSizeTrusted = true;
        survey->soundEnd = header + static_cast<int64_t>(kChunkHeaderSize) + size;
        return end;
    }
    // The last chunk: its sound data reach the file's end, or, where its size
    // is trusted, the end of that size (a pad byte is no sample).
    survey->ssndLast = true;
    survey->ssndSizeTrusted = end >= 0;
    survey->soundEnd = end < 0 ? source.length : header + static_cast<int64_t>(kChunkHeaderSize) + size;
    return source.length;
}

}  // namespace

bool chunkStartsAt(FILE *file, int64_t length, int64_t position) {
    return startsChunkAt(Source{file, length}, position);
}

bool surveyStream(FILE *file, int64_t length, FileSurvey *survey) {
    *survey = FileSurvey{};
    survey->fileLength = length;
    survey->commHeader = survey->ssndHeader = -1;
    survey->secondComm = survey->secondSsnd = survey->unpaddedChunk = -1;
    const Source source{file, length};

    unsigned char form[12] = {};  // ckID, ckSize, formType
    const size_t got = readAt(source, 0, form, sizeof form);
    if (static_cast<int64_t>(got) < std::min<int64_t>(length, sizeof form)) return false;
    if (got >= 4) survey->leadingId = loadField32(form);
    if (got < sizeof form || survey->leadingId != kFormId) return true;
    survey->formSize = loadField32(form + 4);
    survey->formType = loadField32(form + 8);
    if (survey->formType != kAiffType && survey->formType != kAifcType) return true;

    int64_t position = sizeof form;
    survey->chunksEnd = position;
    while (position + static_cast<int64_t>(kChunkHeaderSize) <= length) {
        unsigned char header[kChunkHeaderSize];
        if (readAt(source, position, header, sizeof header) < sizeof header) return false;
        if (!startsChunk(header, length - position)) break;
        const uint32_t id = loadField32(header);
        const uint32_t size = loadField32(header + 4);
        int64_t end = trustedEnd(source, position, size, survey);
        if (id == kCommId) end = surveyComm(source, position, size, end, survey->formType == kAifcType, survey);
        if (id == kSsndId) end = surveySsnd(source, position, size, end, survey);
        if (end < 0) {
            // A size that leads nowhere but stays within the file is believed
            // for a last chunk, with what follows it left over.
            const int64_t body = position + static_cast<int64_t>(kChunkHeaderSize) + size;
            if (id != kCommId && body <= length) survey->chunksEnd = std::min(body + (size & 1), length);
            break;
        }
        position = survey->chunksEnd = end;
    }
    return true;
}

}  // namespace zan
