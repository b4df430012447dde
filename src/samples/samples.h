// Sample data: what the file writers share.
#ifndef ZANTHER_SAMPLES_H
#define ZANTHER_SAMPLES_H

#include "container/container.h"

namespace zan {

constexpr uint32_t kAiffHeaderSize = 54;  // FORM 12 + COMM 26 + SSND 16

// Writes the 54-byte header of FORM, COMM and SSND (offset and blockSize 0) at
// the stream's position (the start of the file, for every caller), for
// frameCount frames of channelCount channels of wordlength bits. Returns true
// when all 54 bytes were written.
bool writeAiffHeader(FILE *stream, uint32_t frameCount, int32_t channelCount,
                     int32_t wordlength, double sampleRate);

}  // namespace zan

#endif
