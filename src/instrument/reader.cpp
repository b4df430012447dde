// Instrument data of a scanned file: velocities, markers and loops, for the
// path readers and for open files.
#include "file/file.h"
#include "instrument/instrument.h"
#include "metadata/metadata.h"
#include "query/query.h"

#include <algorithm>

namespace zan {

// Answers questions about velocities, markers and loops from the chunk scan's record. The path
// readers scan and judge the file anew on each call and take what they need from a local record,
// while the zanFile functions read the InstrumentData that keepInstrumentData gathered when the
// file was opened. Both routes share resolveLoop, which turns a loop's marker IDs into positions
// by way of findMarker, and markerText, which turns name bytes into UTF-8. Where several slots
// hold the same ID, the first one counts.
int findMarker(const KELsampleInfo &info, int16_t id) {
    if (id < 1) return -1;
    for (uint32_t i = 0; i < info.markerCount; ++i)
        if (markerId(info, static_cast<int>(i)) == id) return static_cast<int>(i);
    return -1;
}

namespace {

// Gives none without an INST chunk, for a play mode other than the two looping ones, for an ID
// without a marker, and for a begin that is not in front of the end. With marker 1 at 100 and
// marker 2 at 500, a loop from 1 to 2 gives 100 and 500, and one from 2 to 1 gives no looping.
ResolvedLoop resolveLoop(const KELsampleInfo &info, const StoredLoop &loop) {
    const ResolvedLoop none = {zanNoLooping, 0, 0};
    if (!info.instFound) return none;
    if (loop.playMode != zanForwardLooping && loop.playMode != zanForwardBackwardLooping) return none;
    const int first = findMarker(info, loop.beginMarker);
    const int last = findMarker(info, loop.endMarker);
    if (first < 0 || last < 0) return none;
    const uint32_t from = markerPosition(info, first);
    const uint32_t to = markerPosition(info, last);
    if (from >= to) return none;
    return ResolvedLoop{loop.playMode, from, to};
}

// Marker i's name as text: its bytes where they are UTF-8, else read as Mac
// OS Roman, as the texts of the chunks around the sound are read.
std::string markerText(const KELsampleInfo &info, int i) {
    bool macRoman;
    return textFromBytes(markerName(info, i), &macRoman);
}

// Keeps the marker IDs as stored; resolveLoop is what turns them into positions.
zanLoop storedLoop(const StoredLoop &loop) {
    return zanLoop{loop.playMode, loop.beginMarker, loop.endMarker};
}

}  // namespace

InstrumentData keepInstrumentData(const KELsampleInfo &info) {
    InstrumentData data;
    data.found = info.instFound != 0;
    data.values = zanInstrument{static_cast<int8_t>(info.rootKey),     static_cast<int8_t>(info.detune),
                                static_cast<int8_t>(info.lowKey),      static_cast<int8_t>(info.highKey),
                                static_cast<int8_t>(info.lowVelocity), static_cast<int8_t>(info.highVelocity),
                                info.gain,                             storedLoop(info.sustainLoop),
                                storedLoop(info.releaseLoop)};
    data.loops[zanSustainLoop] = resolveLoop(info, info.sustainLoop);
    data.loops[zanReleaseLoop] = resolveLoop(info, info.releaseLoop);

    // The names go into one block, sized first, so that it never moves
    // while the markers point into it.
    const int count = static_cast<int>(info.markerCount);
    // Sized from the converted text, since one Mac OS Roman byte can take several bytes in UTF-8.
    // Each name brings its terminating zero: "A" and "End" take 2 + 4 = 6 bytes.
    size_t namesSize = 0;
    for (int i = 0; i < count; ++i) namesSize += markerText(info, i).size() + 1;
    if (count > 0) data.names.reset(new char[namesSize]);
    data.markers.resize(static_cast<size_t>(count));
    char *name = data.names.get();
    for (int i = 0; i < count; ++i) {
        // Converted a second time rather than kept from the sizing pass; both passes must yield
        // the same lengths, or the copies would run past the block.
        const std::string text = markerText(info, i);
        std::memcpy(name, text.c_str(), text.size() + 1);
        data.markers[i] = zanMarker{markerId(info, i), markerPosition(info, i), name};
        name += text.size() + 1;
    }
    return data;
}

}  // namespace zan

using zan::KELsampleInfo;

extern "C" {

int32_t zanGetLowVelocity(const char *path) {
    KELsampleInfo info;
    const int32_t result = zan::scanAndJudge(path, &info);
    return result != 0 ? result : info.lowVelocity;
}

int32_t zanGetHighVelocity(const char *path) {
    KELsampleInfo info;
    const int32_t result = zan::scanAndJudge(path, &info);
    return result != 0 ? result : info.highVelocity;
}

int32_t zanGetMarkerCount(const char *path) {
    KELsampleInfo info;
    const int32_t result = zan::scanAndJudge(path, &info);
    return result != 0 ? result : static_cast<int32_t>(info.markerCount);
}

int32_t zanGetMarker(const char *path, int32_t index, int32_t *id, uint32_t *position, char *name,
                     int32_t nameSize) {
    KELsampleInfo info;
    const int32_t result = zan::scanAndJudge(path, &info);
    if (result != 0) return result;
    if (index < 0 || static_cast<uint32_t>(index) >= info.markerCount) return zanErrArgument;
    if (id) *id = zan::markerId(info, index);
    if (position) *position = zan::markerPosition(info, index);
    // A size of 0 or below leaves the name out; a negative one would turn into a huge size_t in
    // the call.
    if (name && nameSize > 0) {
        // The text is built in a std::string, whose bad_alloc must not leave a C function. The ID
        // and the position are already written by then.
        try {
            zan::copyUtf8(zan::markerText(info, index), name, static_cast<size_t>(nameSize));
        } catch (const std::bad_alloc &) {
            return zanErrOutOfMemory;
        }
    }
    return 0;
}

int32_t zanGetLoop(const char *path, int32_t loop, uint32_t *beginFrame, uint32_t *endFrame) {
    KELsampleInfo info;
    const int32_t result = zan::scanAndJudge(path, &info);
    if (result != 0) return result;
    // Tested before the choice below, which would take any other value for the release loop.
    if (loop != zanSustainLoop && loop != zanReleaseLoop) return zanErrArgument;
    const zan::ResolvedLoop resolved =
        zan::resolveLoop(info, loop == zanSustainLoop ? info.sustainLoop : info.releaseLoop);
    if (beginFrame) *beginFrame = resolved.begin;
    if (endFrame) *endFrame = resolved.end;
    return resolved.mode;
}

// The values are copied out whether or not an INST chunk was read; the return value, 1 or 0, tells
// which.
int32_t zanFileInstrument(const zanFile *file, zanInstrument *instrument) {
    if (file == nullptr || instrument == nullptr) return zanErrCannotRead;
    *instrument = file->instrument.values;
    return file->instrument.found ? 1 : 0;
}

int32_t zanFileMarkerCount(const zanFile *file) {
    if (file == nullptr) return zanErrCannotRead;
    return static_cast<int32_t>(file->instrument.markers.size());
}

// The copied marker's name still points into the handle's block of names, so it is valid only
// until zanClose deletes the handle.
int32_t zanFileMarker(const zanFile *file, int32_t index, zanMarker *marker) {
    if (file == nullptr || marker == nullptr) return zanErrCannotRead;
    const std::vector<zanMarker> &markers = file->instrument.markers;
    if (index < 0 || static_cast<size_t>(index) >= markers.size()) return zanErrArgument;
    *marker = markers[static_cast<size_t>(index)];
    return 0;
}

int32_t zanFileLoop(const zanFile *file, int32_t loop, uint32_t *beginFrame, uint32_t *endFrame) {
    if (file == nullptr) return zanErrCannotRead;
    // Past this test the value is one of the two indexes that keepInstrumentData filled in loops.
    if (loop != zanSustainLoop && loop != zanReleaseLoop) return zanErrArgument;
    const zan::ResolvedLoop &resolved = file->instrument.loops[loop];
    if (beginFrame) *beginFrame = resolved.begin;
    if (endFrame) *endFrame = resolved.end;
    return resolved.mode;
}

}  // extern "C"
