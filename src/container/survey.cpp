// The survey: a walk that trusts a chunk size only where it leads somewhere,
// so that a header left behind by a crash or a cut can be judged and mended.
#include "container/container.h"

#include <algorithm>

namespace zan {
namespace {

// An AIFF-C COMM body ends in the compression name, a pstring of up to 255
// characters.
constexpr size_t kLargestCommBody = kAifcCommBodySize + 256;

struct Source {
    const ByteSource *bytes;
    int64_t length;
    int64_t formEnd;  // where FORM's size ends the walk, or -1
    // A position known to begin chunks that lead cleanly to an end. The
    // survey asks about positions in file order along those chunks, so each
    // question is answered a step or two from here, not by a walk to the end.
    int64_t cleanFrom;
};

// Reads up to n bytes at position; fewer where the file ends first.
size_t readAt(const Source &source, int64_t position, unsigned char *out, size_t n) {
    if (position < 0 || position >= source.length) return 0;
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(n), source.length - position);
    return static_cast<size_t>(std::max<int64_t>(0, readSource(*source.bytes, out, wanted, position)));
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

bool isEnd(const Source &source, int64_t position) {
    return position == source.length || position == source.formEnd;
}

// What one step of the walk from position finds: an end (the file's, FORM's,
// or a COMM or SSND header, whose sizes the survey judges when it gets
// there), bytes that make no chunk, or a chunk, whose successor it gives:
// behind the pad byte of an odd size or, where only that leads on, right
// behind the body.
constexpr int64_t kWalkEnds = -1;
constexpr int64_t kNoChunk = -2;

int64_t stepFrom(const Source &source, int64_t position) {
    if (isEnd(source, position)) return kWalkEnds;
    unsigned char header[kChunkHeaderSize];
    if (readAt(source, position, header, sizeof header) != sizeof header) return kNoChunk;
    const uint32_t id = loadField32(header);
    if (id == kCommId || id == kSsndId) return kWalkEnds;
    if (!isChunkHeader(header, source.length - position)) return kNoChunk;
    const uint32_t size = loadField32(header + 4);
    const int64_t end = position + static_cast<int64_t>(kChunkHeaderSize) + size;
    if (!(size & 1)) return end;
    const auto leadsOn = [&](int64_t at) { return isEnd(source, at) || startsChunkAt(source, at); };
    return !leadsOn(end + 1) && leadsOn(end) ? end : end + 1;
}

// Whether a chunk header that runs past the file's end stands at position:
// an ID of printable characters and a size the file cannot hold, where a cut
// ended the file.
bool isCutChunk(const Source &source, int64_t position) {
    unsigned char header[kChunkHeaderSize];
    if (readAt(source, position, header, sizeof header) != sizeof header) return false;
    for (int i = 0; i < 4; ++i)
        if (header[i] < 0x20 || header[i] > 0x7E) return false;
    return !isChunkHeader(header, source.length - position);
}

// Whether position begins chunks that lead to an end. Sound data look like
// a chunk header now and then; the walk from such a "chunk" soon meets bytes
// that make no chunk. A chunk cut by the file's end is an end too, behind a
// whole chunk: a cut file keeps the chunks ahead of it, while sound that
// reads as two chunk headers in a row is rarer still.
bool walkEndsCleanly(Source &source, int64_t position) {
    int64_t at = source.cleanFrom;
    while (at >= 0 && at < position) at = stepFrom(source, at);
    if (at != position) {
        int64_t last = position;
        for (at = position; at >= 0;) {
            last = at;
            at = stepFrom(source, at);
        }
        if (at == kNoChunk && (last == position || !isCutChunk(source, last))) return false;
    }
    source.cleanFrom = position;
    return true;
}

// Where the chunk whose header is at `header` ends if its body is size bytes:
// after the pad byte of an odd size or, where that leads nowhere, right after
// the body (the pad byte missing). -1 where neither leads to an end.
int64_t trustedEnd(Source &source, int64_t header, uint32_t size, FileSurvey *survey) {
    const int64_t end = header + static_cast<int64_t>(kChunkHeaderSize) + size;
    if (walkEndsCleanly(source, end + (size & 1))) {
        survey->lastPadByte = (size & 1) ? end : -1;
        return end + (size & 1);
    }
    if ((size & 1) && walkEndsCleanly(source, end)) {
        survey->lastPadByte = end;
        if (end == source.length) {
            survey->unpaddedLast = header;
            survey->unpaddedLastSize = size;
        } else if (survey->unpaddedChunk < 0) {
            survey->unpaddedChunk = header;
            survey->unpaddedSize = size;
        }
        return end;
    }
    return -1;
}

int64_t surveyComm(Source &source, int64_t header, uint32_t size, int64_t end, bool aifc,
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

int64_t surveySsnd(Source &source, int64_t header, uint32_t size, int64_t end,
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

// Whether FORM's size is trusted, once the walk has stopped at FORM's end:
// where the chunks end right there, but not in a header that a writer of a
// stream of sound leaves ahead of the sound when it is stopped: one whose
// SSND holds no sound yet, or COMM at byte 12 and SSND right behind it as
// the last chunk, the layout an append writes its block into before it
// updates the sizes. (Both stand as they are after a repair, which keeps a
// trusted SSND size.)
bool formSizeTrusted(const FileSurvey &survey, int64_t formEnd) {
    const int64_t ssndEnd = survey.ssndHeader + static_cast<int64_t>(kChunkHeaderSize) + survey.ssndDeclaredSize;
    if (survey.chunksEnd != formEnd || survey.soundStart >= ssndEnd) return false;
    const int64_t commEnd = survey.commHeader + static_cast<int64_t>(kChunkHeaderSize) + survey.commSize;
    const int64_t behindSsnd = formEnd - ssndEnd;
    const bool streamed = survey.commHeader == 12 && survey.ssndHeader == commEnd + (survey.commSize & 1) &&
                          (behindSsnd == 0 || behindSsnd == (survey.ssndDeclaredSize & 1));
    return !streamed;
}

// Walks the chunks from byte 12 into survey, whose FORM header is filled in.
bool walkChunks(Source &source, FileSurvey *survey) {
    const int64_t length = source.length;
    int64_t position = 12;  // behind ckID, ckSize and formType
    survey->chunksEnd = position;
    while (position + static_cast<int64_t>(kChunkHeaderSize) <= length && position != source.formEnd) {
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
            if (id != kCommId && body <= length) {
                survey->chunksEnd = std::min(body + (size & 1), length);
                survey->lastPadByte = (size & 1) ? body : -1;
            }
            break;
        }
        position = survey->chunksEnd = end;
    }
    return true;
}

}  // namespace

bool chunkStartsAt(const ByteSource &bytes, int64_t position) {
    return startsChunkAt(Source{&bytes, bytes.length, -1, -1}, position);
}

bool surveySource(const ByteSource &bytes, FileSurvey *survey) {
    const int64_t length = bytes.length;
    *survey = FileSurvey{};
    survey->fileLength = length;
    survey->commHeader = survey->ssndHeader = -1;
    survey->secondComm = survey->secondSsnd = survey->unpaddedChunk = survey->unpaddedLast = -1;
    survey->lastPadByte = -1;

    unsigned char form[12] = {};  // ckID, ckSize, formType
    Source source{&bytes, length, -1, -1};
    const size_t got = readAt(source, 0, form, sizeof form);
    if (static_cast<int64_t>(got) < std::min<int64_t>(length, sizeof form)) return false;
    if (got >= 4) survey->leadingId = loadField32(form);
    if (got < sizeof form || survey->leadingId != kFormId) return true;
    survey->formSize = loadField32(form + 4);
    survey->formType = loadField32(form + 8);
    if (survey->formType != kAiffType && survey->formType != kAifcType) return true;

    // Bytes behind FORM's end that make no chunk are left over, never sound,
    // where FORM's size is trusted; where it is not, the walk goes on as if
    // FORM reached the file's end.
    const FileSurvey head = *survey;
    const int64_t formEnd = 8 + int64_t{survey->formSize};
    if (formEnd > 12 && formEnd < length && !walkEndsCleanly(source, formEnd)) {
        source.formEnd = formEnd;
        if (!walkChunks(source, survey)) return false;
        if (formSizeTrusted(*survey, formEnd)) return true;
        *survey = head;
        source = Source{&bytes, length, -1, -1};
    }
    return walkChunks(source, survey);
}

}  // namespace zan
