// Writing a file's instrument values and markers: an atomic copy of the file
// (AIFF or AIFF-C, any channel count) with new INST and MARK chunks right
// behind its COMM chunk and its old ones left out.
#include "container/container.h"
#include "file/file.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <new>
#include <optional>

namespace {

using zan::ChunkPlace;
using zan::KELsampleInfo;

constexpr size_t kLongestName = 255;
constexpr size_t kMarkerFixedSize = 7;  // ID, position, the name's count byte
constexpr size_t kCopyBlock = 256 * 1024;

// --- The values ------------------------------------------------------------------

size_t nameLength(const zanMarker &marker) {
    return marker.name ? strnlen(marker.name, kLongestName + 1) : 0;
}

const zanMarker *findMarker(const zanMarker *markers, int32_t count, int16_t id) {
    const zanMarker *end = markers + count;
    const zanMarker *found = std::find_if(markers, end, [id](const zanMarker &m) { return m.id == id; });
    return found == end ? nullptr : found;
}

bool loopFitsMarkers(const zanLoop &loop, const zanMarker *markers, int32_t count) {
    if (loop.playMode == zanNoLooping) return true;
    if (count == 0) return false;
    const zanMarker *begin = findMarker(markers, count, loop.beginMarker);
    const zanMarker *end = findMarker(markers, count, loop.endMarker);
    return begin && end && begin->position < end->position;
}

bool validPlayMode(const zanLoop &loop) { return loop.playMode >= 0 && loop.playMode <= 2; }

// 0 when the values may be written, else zanErrArgument.
int32_t checkValues(const zanInstrument *instrument, const zanMarker *markers, int32_t count) {
    if (count < 0 || count > zan::kMaxMarkers) return zanErrArgument;
    if (markers == nullptr && count > 0) return zanErrArgument;
    std::bitset<32768> seen;
    for (int32_t i = 0; i < count; ++i) {
        const zanMarker &marker = markers[i];
        if (marker.id < 1 || seen[marker.id]) return zanErrArgument;
        seen[marker.id] = true;
        if (nameLength(marker) > kLongestName) return zanErrArgument;
    }
    if (instrument == nullptr) return 0;
    const zanInstrument &in = *instrument;
    if (!validPlayMode(in.sustainLoop) || !validPlayMode(in.releaseLoop)) return zanErrArgument;
    if (!loopFitsMarkers(in.sustainLoop, markers, count) || !loopFitsMarkers(in.releaseLoop, markers, count))
        return zanErrArgument;
    if (in.rootKey < 0 || in.lowKey < 0 || in.highKey < 0) return zanErrArgument;
    if (in.lowVelocity < 1 || in.highVelocity < 1) return zanErrArgument;
    if (in.detune < -50 || in.detune > 50) return zanErrArgument;
    return 0;
}

// --- The file ------------------------------------------------------------------------

// 0 when the scanned file, of the form type at byte 0, may be rewritten with
// the markers, else its code. An AIFF file is judged as the path readers
// judge it, but for its channel count; an AIFF-C file as zanOpen judges it.
int32_t checkFile(const KELsampleInfo &info, uint32_t formType, const zanMarker *markers, int32_t count) {
    if (formType == zan::kAiffType) {
        if (info.aifcFound) return zanErrNotAiff;  // a FORM AIFC further on
        if (info.wordlength > 32) return zanErrWordlength;
        if (!info.commFound) return zanErrNoFrames;
    } else if (formType == zan::kAifcType) {
        zan::SoundFormat format;
        const int32_t judged = zan::judgeSoundFormat(info, &format);
        if (judged != 0) return judged;
    } else {
        return zanErrNotAiff;
    }
    for (int32_t i = 0; i < count; ++i)
        if (markers[i].position > info.numberOfFrames) return zanErrArgument;
    return 0;
}

// A run of the original's bytes that the copy keeps.
struct Span {
    int64_t from, to;
};

// The copy: FORM's header (of the original's form type), the original's
// bytes in `before`, the new chunks, the original's bytes in `after`.
struct CopyPlan {
    uint32_t formType = 0;
    std::vector<Span> before, after;
    int64_t length = 0;  // of the whole copy
};

void keep(std::vector<Span> *spans, int64_t from, int64_t to) {
    if (to > from) spans->push_back(Span{from, to});
}

int64_t declaredEnd(const ChunkPlace &c) { return c.start + 8 + int64_t{c.size} + (c.size & 1); }

// Whether the walk reads the chunk into what follows it: its fields take more
// bytes than its size gives (COMM's 18, SSND's offset and block size, INST's
// values), or its markers run past its size. What it reads then changes with
// what follows.
bool readsPastItsEnd(const ChunkPlace &c) {
    uint32_t fields = 0;
    if (c.id == zan::kCommId) fields = zan::kCommBodySize;
    if (c.id == zan::kSsndId || c.id == zan::kInstId) fields = 8;
    return c.id != zan::kFormId && (c.size < fields || c.end > declaredEnd(c));
}

// Keeps every byte behind FORM's header but those of INST and MARK chunks
// (pad byte included), and puts the new chunks behind the COMM chunk the scan
// took. Empty where the walk of such a copy would not find what the walk of
// the file found, less the old chunks and with the new: where a chunk that
// is left out, or the one before it, or COMM, is read past its end, or COMM
// runs past the end of the file.
std::optional<CopyPlan> planCopy(const KELsampleInfo &info, const std::vector<ChunkPlace> &chunks,
                                 uint32_t formType, size_t newChunks) {
    CopyPlan plan;
    plan.formType = formType;
    std::vector<Span> *spans = &plan.before;
    int64_t cursor = 12;  // behind FORM's header
    for (size_t i = 1; i < chunks.size(); ++i) {
        const ChunkPlace &c = chunks[i];
        const int64_t end = std::min(c.end, info.fileLength);
        if (c.id == zan::kInstId || c.id == zan::kMarkId) {
            if (readsPastItsEnd(c) || readsPastItsEnd(chunks[i - 1])) return std::nullopt;
            keep(spans, cursor, c.start);
            cursor = end;
        } else if (c.id == zan::kCommId &&  // the record keeps positions cut to 32 bits
                   static_cast<uint32_t>(c.start) == static_cast<uint32_t>(info.commChunkOffset)) {
            if (readsPastItsEnd(c) || declaredEnd(c) > info.fileLength) return std::nullopt;
            keep(spans, cursor, end);
            cursor = end;
            spans = &plan.after;
        }
    }
    keep(spans, cursor, info.fileLength);
    plan.length = 12 + static_cast<int64_t>(newChunks);
    for (const auto *list : {&plan.before, &plan.after})
        for (const Span &s : *list) plan.length += s.to - s.from;
    return plan;
}

// --- The new chunks --------------------------------------------------------------------

size_t markChunkSize(const zanMarker *markers, int32_t count) {
    size_t size = 2;
    for (int32_t i = 0; i < count; ++i) {
        const size_t entry = kMarkerFixedSize + nameLength(markers[i]);
        size += entry + (entry & 1);
    }
    return size;
}

size_t newChunksSize(const zanInstrument *instrument, const zanMarker *markers, int32_t count) {
    size_t size = 0;
    if (instrument) size += zan::kChunkHeaderSize + zan::kInstBodySize;
    if (count > 0) size += zan::kChunkHeaderSize + markChunkSize(markers, count);
    return size;
}

unsigned char *putLoop(unsigned char *p, const zanLoop &loop) {
    zan::storeField16(p, static_cast<uint16_t>(loop.playMode));
    zan::storeField16(p + 2, static_cast<uint16_t>(loop.beginMarker));
    zan::storeField16(p + 4, static_cast<uint16_t>(loop.endMarker));
    return p + 6;
}

// The INST chunk (where instrument is not null) and the MARK chunk (where
// count is above 0) into out, which holds newChunksSize bytes.
void buildNewChunks(unsigned char *out, const zanInstrument *instrument, const zanMarker *markers,
                    int32_t count) {
    unsigned char *p = out;
    if (instrument) {
        const zanInstrument &in = *instrument;
        zan::storeField32(p, zan::kInstId);
        zan::storeField32(p + 4, zan::kInstBodySize);
        const int8_t values[] = {in.rootKey, in.detune, in.lowKey, in.highKey, in.lowVelocity, in.highVelocity};
        std::memcpy(p + 8, values, sizeof values);
        zan::storeField16(p + 14, static_cast<uint16_t>(in.gain));
        p = putLoop(putLoop(p + 16, in.sustainLoop), in.releaseLoop);
    }
    if (count > 0) {
        zan::storeField32(p, zan::kMarkId);
        zan::storeField32(p + 4, static_cast<uint32_t>(markChunkSize(markers, count)));
        zan::storeField16(p + 8, static_cast<uint16_t>(count));
        p += 10;
        for (int32_t i = 0; i < count; ++i) {
            const zanMarker &m = markers[i];
            const size_t length = nameLength(m);
            zan::storeField16(p, static_cast<uint16_t>(m.id));
            zan::storeField32(p + 2, m.position);
            p[6] = static_cast<unsigned char>(length);
            if (length) std::memcpy(p + 7, m.name, length);
            p += kMarkerFixedSize + length;
            if ((kMarkerFixedSize + length) & 1) *p++ = 0;  // the name's pad byte
        }
    }
}

// --- Writing the copy -------------------------------------------------------------------

bool copySpan(FILE *from, FILE *to, const Span &span, unsigned char *block) {
    if (std::fseek(from, static_cast<long>(span.from), SEEK_SET) != 0) return false;
    for (int64_t left = span.to - span.from; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, kCopyBlock));
        if (std::fread(block, 1, n, from) != n || std::fwrite(block, 1, n, to) != n) return false;
        left -= static_cast<int64_t>(n);
    }
    return true;
}

int32_t writeCopy(FILE *original, FILE *copy, const CopyPlan &plan, const unsigned char *newChunks,
                  size_t newSize) {
    zan::UniqueBuffer block = zan::allocateBuffer(kCopyBlock);
    if (!block) return zanErrCannotWrite;
    unsigned char form[12];
    zan::storeField32(form, zan::kFormId);
    zan::storeField32(form + 4, static_cast<uint32_t>(plan.length - 8));
    zan::storeField32(form + 8, plan.formType);
    if (std::fwrite(form, 1, sizeof form, copy) != sizeof form) return zanErrCannotWrite;
    for (const Span &s : plan.before)
        if (!copySpan(original, copy, s, block.get())) return zanErrCannotWrite;
    if (newSize && std::fwrite(newChunks, 1, newSize, copy) != newSize) return zanErrCannotWrite;
    for (const Span &s : plan.after)
        if (!copySpan(original, copy, s, block.get())) return zanErrCannotWrite;
    return 0;
}

// Reads count bytes at position; false where they are not all there.
bool readAt(FILE *file, int64_t position, unsigned char *bytes, size_t count) {
    return std::fseek(file, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

int64_t soundDataLength(const KELsampleInfo &info) {
    return std::max<int64_t>(0, info.soundDataEnd - info.soundDataOffset);
}

bool sameLoop(const zan::StoredLoop &stored, const zanLoop &written) {
    return stored.playMode == written.playMode && stored.beginMarker == written.beginMarker &&
           stored.endMarker == written.endMarker;
}

// Whether the scan of the copy gives back the instrument values and the
// markers as written.
bool readsAsWritten(const KELsampleInfo &after, const zanInstrument *instrument,
                    const zanMarker *markers, int32_t count) {
    if ((after.instFound != 0) != (instrument != nullptr)) return false;
    if (instrument) {
        const zanInstrument &in = *instrument;
        if (after.rootKey != in.rootKey || after.detune != in.detune || after.lowKey != in.lowKey ||
            after.highKey != in.highKey || after.lowVelocity != in.lowVelocity ||
            after.highVelocity != in.highVelocity || after.gain != in.gain ||
            !sameLoop(after.sustainLoop, in.sustainLoop) || !sameLoop(after.releaseLoop, in.releaseLoop))
            return false;
    }
    if (after.markerCount != static_cast<uint32_t>(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const char *name = markers[i].name ? markers[i].name : "";
        if (zan::markerId(after, i) != markers[i].id ||
            zan::markerPosition(after, i) != markers[i].position ||
            std::strcmp(zan::markerName(after, i), name) != 0)
            return false;
    }
    return true;
}

// Whether the walk of the copy finds the instrument data as written and the
// original's COMM values (AIFF-C's compression type too) and sound data, byte
// for byte. The copy moves every chunk behind COMM, and where a chunk stands
// at an odd position (an odd chunk without its pad byte ahead of it), the
// walk of the copy may read it otherwise: the sound data from one byte
// further or nearer, say.
bool keepsTheSound(FILE *original, const KELsampleInfo &before, FILE *copy,
                   const zanInstrument *instrument, const zanMarker *markers, int32_t count) {
    std::rewind(copy);
    const auto after = std::make_unique<KELsampleInfo>();
    if (zan::scanAiffOrAifcStream(copy, after.get()) != 0 ||
        !readsAsWritten(*after, instrument, markers, count))
        return false;
    const int64_t length = soundDataLength(before);
    if (after->numberOfChannels != before.numberOfChannels ||
        after->numberOfFrames != before.numberOfFrames || after->wordlength != before.wordlength ||
        std::memcmp(after->sampleRateBytes, before.sampleRateBytes, zan::kExtendedSize) != 0 ||
        after->aifcFound != before.aifcFound || after->commChunkSize != before.commChunkSize ||
        after->compressionType != before.compressionType || soundDataLength(*after) != length)
        return false;
    const zan::UniqueBuffer block = zan::allocateBuffer(2 * kCopyBlock);
    if (!block) return false;
    unsigned char *mine = block.get(), *theirs = block.get() + kCopyBlock;
    for (int64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(kCopyBlock, length - done));
        if (!readAt(original, before.soundDataOffset + done, mine, n) ||
            !readAt(copy, after->soundDataOffset + done, theirs, n) || std::memcmp(mine, theirs, n) != 0)
            return false;
        done += static_cast<int64_t>(n);
    }
    return true;
}

int32_t writeInstrument(const char *path, const zanInstrument *instrument, const zanMarker *markers,
                        int32_t count) {
    const int32_t values = checkValues(instrument, markers, count);
    if (values != 0) return values;

    zan::UniqueFile original;
    bool writable;  // where not, the replacement refuses the file
    const int32_t opened = zan::openToRewrite(path, &original, &writable);
    if (opened != 0) return opened;
    KELsampleInfo info;
    std::vector<ChunkPlace> chunks;
    const int32_t scanned = zan::scanAiffOrAifcChunks(original.get(), &info, &chunks);
    if (scanned == zanErrOutOfMemory) return zanErrCannotWrite;
    if (scanned != 0) return scanned;
    const uint32_t formType = zan::leadingFormType(original.get());
    const int32_t judged = checkFile(info, formType, markers, count);
    if (judged != 0) return judged;

    const size_t newSize = newChunksSize(instrument, markers, count);
    const std::optional<CopyPlan> plan = planCopy(info, chunks, formType, newSize);
    if (!plan || plan->length - 8 > static_cast<int64_t>(UINT32_MAX)) return zanErrCannotWrite;
    zan::UniqueBuffer newChunks = zan::allocateBuffer(newSize ? newSize : 1);
    if (!newChunks) return zanErrCannotWrite;
    buildNewChunks(newChunks.get(), instrument, markers, count);
    return zan::replaceFile(path, original.get(), [&](FILE *copy) {
        const int32_t written = writeCopy(original.get(), copy, *plan, newChunks.get(), newSize);
        if (written != 0) return written;
        return keepsTheSound(original.get(), info, copy, instrument, markers, count) ? 0
                                                                                      : zanErrCannotWrite;
    });
}

}  // namespace

int32_t zan::instrumentChunks(const zanInstrument *instrument, const zanMarker *markers, int32_t count,
                              uint32_t frames, std::string *inst, std::string *mark) {
    const int32_t values = checkValues(instrument, markers, count);
    if (values != 0) return values;
    for (int32_t i = 0; i < count; ++i)
        if (markers[i].position > frames) return zanErrArgument;
    std::string both(newChunksSize(instrument, markers, count), '\0');
    buildNewChunks(reinterpret_cast<unsigned char *>(&both[0]), instrument, markers, count);
    const size_t instSize = instrument ? zan::kChunkHeaderSize + zan::kInstBodySize : 0;
    *inst = both.substr(0, instSize);
    *mark = both.substr(instSize);
    return 0;
}

extern "C" int32_t zanWriteInstrument(const char *path, const zanInstrument *instrument,
                                      const zanMarker *markers, int32_t markerCount) {
    if (path == nullptr) return zanErrCannotWrite;
    try {
        return writeInstrument(path, instrument, markers, markerCount);
    } catch (const std::bad_alloc &) {
        return zanErrCannotWrite;  // the copy's plan or the replacement's name
    }
}
