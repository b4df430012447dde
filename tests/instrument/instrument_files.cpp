/*
 * Assembles AIFF files in memory: startFile writes FORM and COMM, the add functions append chunks
 * to the caller's builder and return it, and finish sets FORM's size last.
 */
#include "instrument/instrument_files.h"

namespace zantest {

Bytes markBody(const std::vector<StoredMarker> &markers) {
    AiffBuilder body;
    body.be16(static_cast<uint16_t>(markers.size()));  // numMarkers
    for (const StoredMarker &m : markers) {
        body.be16(static_cast<uint16_t>(m.id)).be32(m.position);  // ID, position
        body.bytes({static_cast<unsigned char>(m.name.size())});   // the name's count
        body.bytes(Bytes(m.name.begin(), m.name.end()));
        // Count byte and name together must be even: "ab" makes 3 and gets a pad byte, "abc" makes
        // 4 and gets none.
        body.pad((1 + m.name.size()) & 1);  // counted name padded to even
    }
    return body.data();
}

AiffBuilder &addMark(AiffBuilder &b, const std::vector<StoredMarker> &markers) {
    const Bytes body = markBody(markers);
    return b.chunk("MARK", static_cast<uint32_t>(body.size())).bytes(body);
}

AiffBuilder &addInst(AiffBuilder &b, const StoredLoop &sustain, const StoredLoop &release) {
    b.chunk("INST", 20);
    b.bytes({60, 0xFB, 40, 80, 10, 120});  // root, detune -5, low/high key, low/high velocity
    b.be16(static_cast<uint16_t>(-3));      // gain
    for (const StoredLoop &l : {sustain, release})
        b.be16(static_cast<uint16_t>(l.playMode)).be16(static_cast<uint16_t>(l.beginMarker))
            .be16(static_cast<uint16_t>(l.endMarker));
    return b;
}

AiffBuilder startFile(uint32_t frames) { return AiffBuilder().form(0).comm(1, frames, 16, kRate44100); }

AiffBuilder &addSsnd(AiffBuilder &b, uint32_t frames) {
    // With 1000 frames ckSize is 2008: 8 bytes of offset and blockSize, then 2 per mono sample.
    return b.chunk("SSND", 8 + 2 * frames).be32(0).be32(0).pad(2 * frames);  // offset, blockSize, samples
}

// FORM's size, at byte 4, excludes its own 8-byte header.
Bytes finish(AiffBuilder b) { return b.patchBe32(4, static_cast<uint32_t>(b.size() - 8)).data(); }

}  // namespace zantest
