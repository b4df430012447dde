// Instrument data of a scanned file: velocities, markers and loops.
#include "instrument/instrument.h"
#include "query/query.h"

#include <algorithm>

namespace zan {

// Scans the slots in order and stops at the first match, so where two markers share an ID the
// lower slot wins.
int findMarker(const KELsampleInfo &info, int16_t id) {
    if (id < 1) return -1;
    for (uint32_t i = 0; i < info.markerCount; ++i)
        if (markerId(info, static_cast<int>(i)) == id) return static_cast<int>(i);
    return -1;
}

}  // namespace zan

namespace {

using zan::findMarker;
using zan::KELsampleInfo;
using zan::StoredLoop;

// The loop's play mode, with the positions of its markers; zanNoLooping with
// both 0 where no looping takes place.
int32_t resolveLoop(const KELsampleInfo &info, const StoredLoop &loop, uint32_t *begin, uint32_t *end) {
    *begin = 0;
    *end = 0;
    if (!info.instFound) return zanNoLooping;
    // A play mode read from a file can hold other values; they all count as no looping.
    if (loop.playMode != zanForwardLooping && loop.playMode != zanForwardBackwardLooping)
        return zanNoLooping;
    // A loop stores marker IDs, not frames, so each ID is turned into a slot and the slot into a
    // position.
    const int first = findMarker(info, loop.beginMarker);
    const int last = findMarker(info, loop.endMarker);
    if (first < 0 || last < 0) return zanNoLooping;
    const uint32_t from = zan::markerPosition(info, first);
    const uint32_t to = zan::markerPosition(info, last);
    // A loop must span at least one frame: markers at 100 and 200 pass, 100 and 100 or 200 and 100
    // do not. The outputs are set only after this, so a rejected loop leaves both 0.
    if (from >= to) return zanNoLooping;
    *begin = from;
    *end = to;
    return loop.playMode;
}

}  // namespace

extern "C" {

int32_t zanGetLowVelocity(const char *path) {
    KELsampleInfo info;
    const int32_t result = zan::scanAndJudge(path, &info);
    // The return value carries either the scan's code or the velocity.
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
    // The index is a slot counted from 0, not a marker ID: with 3 markers, 0 to 2 pass.
    if (index < 0 || static_cast<uint32_t>(index) >= info.markerCount) return zanErrArgument;
    if (id) *id = zan::markerId(info, index);
    if (position) *position = zan::markerPosition(info, index);
    if (name && nameSize > 0) {
        const char *stored = zan::markerName(info, index);
        // Keeps one byte for the terminator: a nameSize of 8 takes at most 7 bytes of the name,
        // and 1 gives an empty string. The check above keeps the subtraction from wrapping at 0.
        const size_t length = std::min(std::strlen(stored), static_cast<size_t>(nameSize) - 1);
        std::memcpy(name, stored, length);
        name[length] = '\0';
    }
    return 0;
}

int32_t zanGetLoop(const char *path, int32_t loop, uint32_t *beginFrame, uint32_t *endFrame) {
    KELsampleInfo info;
    const int32_t result = zan::scanAndJudge(path, &info);
    if (result != 0) return result;
    // Checked after the scan, so a file's own error comes before a bad loop argument; either way
    // the outputs stay untouched.
    if (loop != zanSustainLoop && loop != zanReleaseLoop) return zanErrArgument;
    uint32_t begin, end;
    const int32_t mode =
        resolveLoop(info, loop == zanSustainLoop ? info.sustainLoop : info.releaseLoop, &begin, &end);
    if (beginFrame) *beginFrame = begin;
    if (endFrame) *endFrame = end;
    return mode;
}

}  // extern "C"
