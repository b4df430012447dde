// Byte-built files with instrument data, shared by the instrument tests.
#ifndef ZANTHER_TEST_INSTRUMENT_FILES_H
#define ZANTHER_TEST_INSTRUMENT_FILES_H

#include "support/aiff_fixture.h"

#include <string>
#include <vector>

namespace zantest {

struct StoredMarker {
    int16_t id;
    uint32_t position;
    std::string name;
};

struct StoredLoop {
    int16_t playMode, beginMarker, endMarker;
};

// The body of a MARK chunk: numMarkers, then each marker's ID, position and
// counted name, padded to an even length.
Bytes markBody(const std::vector<StoredMarker> &markers);

// A MARK chunk holding markers.
AiffBuilder &addMark(AiffBuilder &b, const std::vector<StoredMarker> &markers);

// A 20-byte INST chunk: root key 60, detune -5, keys 40..80, velocities
// 10..120, gain -3 dB, then the two loops.
AiffBuilder &addInst(AiffBuilder &b, const StoredLoop &sustain, const StoredLoop &release);

// FORM, COMM (mono, 16 bits, 44100 Hz, frames) and an SSND chunk holding
// frames silent samples: the 54-byte layout when nothing is put between.
// FORM's size is filled in by finish().
AiffBuilder startFile(uint32_t frames = 1000);
AiffBuilder &addSsnd(AiffBuilder &b, uint32_t frames);
Bytes finish(AiffBuilder b);

}  // namespace zantest

#endif
