// Byte-built files with metadata: chunks of any ID and body, COMT bodies
// and ID3v2 tags, assembled into AIFF and AIFF-C files.
#ifndef ZANTHER_TEST_METADATA_FILES_H
#define ZANTHER_TEST_METADATA_FILES_H

#include "support/aiff_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zantest {

Bytes bytesOf(const std::string &text);

// A chunk: header, body, pad byte where the body is odd.
Bytes chunkOf(const char *id, const Bytes &body);

struct Comment {
    uint32_t timestamp;
    int16_t marker;
    std::string text;
};
Bytes comtBody(const std::vector<Comment> &comments);

// A MARK body of markers (ID, position), each named "m" and its ID.
Bytes markBody(const std::vector<std::pair<int16_t, uint32_t>> &markers);

// An ID3v2 frame of version 2, 3 or 4 and an encoding byte, then payload.
Bytes id3Frame(int version, const char *id, int encoding, const Bytes &payload);
// An ID3v2 tag of the version around frames.
Bytes id3Tag(int version, const Bytes &frames);

// The layout of a test file.
struct Layout {
    const char *compression;  // null: FORM AIFF
    int16_t channels;
    uint32_t frames;
};
constexpr Layout kAiffStereo = {nullptr, 2, 64};

// FORM, COMM, then `before`, SSND (its sound bytes counting up), `after`
// inside FORM, and `trailing` behind FORM's end.
Bytes fileWith(const Layout &layout, const Bytes &before, const Bytes &after = {},
               const Bytes &trailing = {});

Bytes operator+(Bytes a, const Bytes &b);

}  // namespace zantest

#endif
