// Writing a file's instrument values and markers: the INST and MARK chunks
// built from them, and zanWriteInstrument, an edit of the file's instrument
// data alone.
#include "file/file.h"
#include "metadata/metadata.h"

#include <algorithm>
#include <bitset>

namespace {

using zan::KELsampleInfo;

// Checks instrument values and markers, lays them out as chunks and has the editor put them into a
// file. zanWriteInstrument goes through writeInstrument, which opens an editor with judgeFile as
// its test of the file, hands over the values and commits; zanEditSetInstrument in turn calls
// instrumentChunks here for the bytes. Both chunks are built in one buffer that is sized first, so
// newChunksSize and buildNewChunks must agree on every byte, pad bytes included. checkValues has
// to run before them, as neither tests its input.
constexpr size_t kLongestName = 255;
constexpr size_t kMarkerFixedSize = 7;  // ID, position, the name's count byte

// --- The values ------------------------------------------------------------------

size_t nameLength(const zanMarker &marker) {
    // Looks at one byte more than a name may have: a longer name gives 256, which checkValues
    // refuses, without being read to its end. A null name counts as empty.
    return marker.name ? strnlen(marker.name, kLongestName + 1) : 0;
}

const zanMarker *findMarker(const zanMarker *markers, int32_t count, int16_t id) {
    const zanMarker *end = markers + count;
    const zanMarker *found = std::find_if(markers, end, [id](const zanMarker &m) { return m.id == id; });
    return found == end ? nullptr : found;
}

bool loopFitsMarkers(const zanLoop &loop, const zanMarker *markers, int32_t count) {
    if (loop.playMode == zanNoLooping) return true;
    // Without markers no ID can match, and markers may be null here.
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
        // The order matters: seen has a bit for each ID from 0 to 32767 and its operator[] checks
        // no range, so a negative ID must be refused before it is used as an index.
        if (marker.id < 1 || seen[marker.id]) return zanErrArgument;
        seen[marker.id] = true;
        if (nameLength(marker) > kLongestName) return zanErrArgument;
    }
    if (instrument == nullptr) return 0;
    const zanInstrument &in = *instrument;
    if (!validPlayMode(in.sustainLoop) || !validPlayMode(in.releaseLoop)) return zanErrArgument;
    if (!loopFitsMarkers(in.sustainLoop, markers, count) || !loopFitsMarkers(in.releaseLoop, markers, count))
        return zanErrArgument;
    // These fields are signed bytes, so the type itself caps them at 127 and only the lower bounds
    // need a test: 0 for keys, 1 for velocities.
    if (in.rootKey < 0 || in.lowKey < 0 || in.highKey < 0) return zanErrArgument;
    if (in.lowVelocity < 1 || in.highVelocity < 1) return zanErrArgument;
    if (in.detune < -50 || in.detune > 50) return zanErrArgument;
    return 0;
}

// --- The file ------------------------------------------------------------------------

// 0 when the walked file, of the form type at byte 0, may be rewritten,
// else its code. An AIFF file is judged as the path readers judge it, but
// for its channel count; an AIFF-C file as zanOpen judges it.
int32_t judgeFile(const KELsampleInfo &info, uint32_t formType) {
    if (formType == zan::kAiffType) {
        if (info.aifcFound) return zanErrNotAiff;  // a FORM AIFC further on
        if (info.wordlength > 32) return zanErrWordlength;
        return info.commFound ? 0 : zanErrNoFrames;
    }
    // Filled by the call but not used; only the resulting code counts.
    zan::SoundFormat format;
    return zan::judgeSoundFormat(info, &format);
}

// --- The new chunks --------------------------------------------------------------------

size_t markChunkSize(const zanMarker *markers, int32_t count) {
    // Starts with the 2 bytes of the marker count. Each entry is then padded to an even length:
    // the name "Loop" gives 7 + 4 = 11, so 12, and a chunk with that marker alone has the size 14.
    // As the sum stays even, the chunk needs no pad byte of its own.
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

// Returns the place behind the 6 bytes written, so that calls can be nested.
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
        // The inner call runs first: the sustain loop goes to offset 16, the release loop to 22,
        // and p ends at 28, where a MARK chunk begins.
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
            // An empty name may be a null pointer, which memcpy must not be given even for 0
            // bytes.
            if (length) std::memcpy(p + 7, m.name, length);
            p += kMarkerFixedSize + length;
            // The count byte leaves the pad out, but the chunk's size includes it, by the same
            // parity test as in markChunkSize.
            if ((kMarkerFixedSize + length) & 1) *p++ = 0;  // the name's pad byte
        }
    }
}

int32_t writeInstrument(const char *path, const zanInstrument *instrument, const zanMarker *markers,
                        int32_t count) {
    // Done before the file is opened, so that bad values are refused whatever state the file is
    // in. instrumentChunks repeats the check, as zanEditSetInstrument can also be called directly.
    const int32_t values = checkValues(instrument, markers, count);
    if (values != 0) return values;
    zanEditor *editor = nullptr;
    // With false, openEditor does not refuse a file merely because it was found not writable.
    const int32_t opened = zan::openEditor(path, false, judgeFile, &editor);
    if (opened != 0) return opened;
    const int32_t set = zanEditSetInstrument(editor, instrument, markers, count);
    if (set != 0) {
        zanEditCancel(editor);
        return set;
    }
    // The commit takes the editor over and deletes it whether it succeeds or fails, so
    // zanEditCancel belongs to the path above alone.
    return zanEditCommit(editor);
}

}  // namespace

int32_t zan::instrumentChunks(const zanInstrument *instrument, const zanMarker *markers, int32_t count,
                              uint32_t frames, std::string *inst, std::string *mark) {
    const int32_t values = checkValues(instrument, markers, count);
    if (values != 0) return values;
    // A position equal to frames is allowed, the point behind the last frame: with 1000 frames,
    // 1000 passes and 1001 is refused.
    for (int32_t i = 0; i < count; ++i)
        if (markers[i].position > frames) return zanErrArgument;
    std::string both(newChunksSize(instrument, markers, count), '\0');
    buildNewChunks(reinterpret_cast<unsigned char *>(&both[0]), instrument, markers, count);
    // INST comes first in the buffer, so its size is where the two part. A chunk left out gives an
    // empty string, which zanEditSetInstrument takes as nothing to insert.
    const size_t instSize = instrument ? zan::kChunkHeaderSize + zan::kInstBodySize : 0;
    *inst = both.substr(0, instSize);
    *mark = both.substr(instSize);
    return 0;
}

extern "C" int32_t zanWriteInstrument(const char *path, const zanInstrument *instrument,
                                      const zanMarker *markers, int32_t markerCount) {
    // Must come first, since the editor copies the path into a std::string. A null instrument with
    // 0 markers is a valid call: the editor removes the old INST and MARK chunks and puts none in
    // their place.
    if (path == nullptr) return zanErrCannotWrite;
    // The editor's want of memory is a copy this call cannot make.
    const int32_t result = writeInstrument(path, instrument, markers, markerCount);
    return result == zanErrOutOfMemory ? zanErrCannotWrite : result;
}
