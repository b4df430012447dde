// Instrument data: what other folders share of it.
#ifndef ZANTHER_INSTRUMENT_H
#define ZANTHER_INSTRUMENT_H

#include "container/container.h"

#include <memory>
#include <string>
#include <vector>

namespace zan {

// The first marker slot with the ID, or -1. Marker IDs are positive: 0 and
// below name no marker (an unwritten slot reads as ID 0).
int findMarker(const KELsampleInfo &info, int16_t id);

// A loop as zanGetLoop answers it: the play mode and the positions of its
// markers, zanNoLooping with both 0 where no looping takes place.
struct ResolvedLoop {
    int32_t mode;
    uint32_t begin, end;
};

// What an open file keeps of its scan's instrument data, which the scan
// record (about 130 KB) is too large to be kept for: the INST values, the
// markers of the last MARK chunk, their names in one block, and both loops
// resolved. A move keeps every name where it is.
struct InstrumentData {
    bool found = false;  // an INST chunk was read
    zanInstrument values = {};
    std::vector<zanMarker> markers;  // each name points into names
    std::unique_ptr<char[]> names;   // null without markers
    ResolvedLoop loops[2] = {};  // zanSustainLoop, zanReleaseLoop
};

// The instrument data of the scanned file, as the path readers read them.
// Throws std::bad_alloc where the markers cannot be held.
InstrumentData keepInstrumentData(const KELsampleInfo &info);

// The INST chunk (where instrument is not null) and the MARK chunk (where
// count is above 0), headers included, as zanWriteInstrument writes them,
// into *inst and *mark (empty where left out). zanErrArgument where
// zanWriteInstrument refuses the values, or a marker lies beyond frames.
// Throws std::bad_alloc.
int32_t instrumentChunks(const zanInstrument *instrument, const zanMarker *markers, int32_t count,
                         uint32_t frames, std::string *inst, std::string *mark);

}  // namespace zan

#endif
