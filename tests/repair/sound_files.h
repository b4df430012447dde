// What the repair tests share: sound files built byte by byte, damaged on
// purpose, and the samples other audio software decodes from them.
#ifndef ZANTHER_TEST_REPAIR_SOUND_FILES_H
#define ZANTHER_TEST_REPAIR_SOUND_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/aiff_fixture.h"
#include "zanther.h"

namespace zantest {

struct SoundLayout {
    int16_t channels;
    int16_t bits;  // 8, 16, 24 or 32
    uint32_t frames;
    bool sowt;  // AIFF-C with little-endian samples, else AIFF
};

// A well-formed file: FORM, (FVER,) COMM, SSND of offset 0, sample data.
struct SoundFile {
    Bytes bytes;
    size_t comm;   // the COMM chunk's header
    size_t ssnd;   // the SSND chunk's header
    size_t sound;  // the first sample byte
    Bytes codes;   // every sample as a big-endian code, in frame order
};

// The file of layout's frames; sample values follow a fixed pattern, so the
// first n frames of two files of the same format are the same.
SoundFile makeSoundFile(const SoundLayout &layout);

// Overwrites the big-endian 32-bit field at offset.
void setField32(Bytes &bytes, size_t offset, uint32_t value);

// The first count bytes of a file's samples, big-endian codes cut to
// frameCount frames.
Bytes firstFrames(const SoundFile &file, const SoundLayout &layout, uint32_t frameCount);

// Every finding zanCheckFile gives for the file at path; none where it
// gives a code.
std::vector<zanFinding> check(const char *path);

// Other audio software that reads AIFF and AIFF-C.
enum class Peer { sox, libsndfile, ffmpeg, pythonAifc };
const char *peerName(Peer peer);
// Whether the peer's program is installed.
bool havePeer(Peer peer);
// The samples the peer decodes from the file at path, as big-endian signed
// codes of bits; empty where the peer refuses the file.
Bytes peerCodes(Peer peer, const std::string &path, int bits);

}  // namespace zantest

#endif
