// Sample data: what the file writers share.
#ifndef ZANTHER_SAMPLES_H
#define ZANTHER_SAMPLES_H

#include "container/container.h"

namespace zan {

constexpr uint32_t kAiffHeaderSize = 54;  // FORM 12 + COMM 26 + SSND 16
// Frames go out in writes of at most this many bytes.
constexpr size_t kWriteBlockBytes = 256 * 1024;

bool isWritableWordlength(int32_t wordlength);

// Fills header with the 54 bytes of FORM, COMM and SSND (offset and
// blockSize 0) for frameCount frames of channelCount channels of wordlength
// bits, with the ten bytes at sampleRate as COMM's rate field.
void fillAiffHeader(unsigned char *header, uint32_t frameCount, int32_t channelCount,
                    int32_t wordlength, const unsigned char *sampleRate);

// Writes that header at the stream's position (the start of a new file) in
// one write. Returns true when all 54 bytes were written.
bool writeAiffHeader(FILE *stream, uint32_t frameCount, int32_t channelCount,
                     int32_t wordlength, const unsigned char *sampleRate);

// --- Appending ----------------------------------------------------------------
//
// zanWriteData and the append handle share these steps: a file opened for
// appending becomes an AppendTarget; each block is judged by refuseBlock and
// written by appendBlock, which keeps the target in step with the file.

// A file that frames are appended to, as its header on disk declares it.
struct AppendTarget {
    FILE *file;          // open for reading, and for writing where writable
    bool writable;
    int32_t wordlength;  // 8, 16, 24 or 32
    int32_t channels;
    uint32_t frames;     // frames the header counts
    int64_t fileLength;  // bytes in the file: the counted frames, maybe a torn one
    unsigned char sampleRate[kExtendedSize];  // COMM's rate field, kept as it is
};

// Opens the file at path (not null) for appending: scanned, of a writable
// word length, laid out as zanInitFile writes it (header in bytes 0 to 53, an
// SSND chunk holding exactly the declared sound data, all of it in the file).
// The file is locked and cut at its own length as openToRewrite does.
// Returns 0 with the stream in *file and the target set (not writable where
// the file opens for reading only), or zanErrCannotRead, zanErrBusy,
// zanErrNotAiff, zanErrWordlength or zanErrCannotWrite (another layout), in
// that order.
int32_t openAppendTarget(const char *path, UniqueFile *file, AppendTarget *target);

// Bytes per frame of the target's file.
int64_t frameBytesOf(const AppendTarget &target);

// 0 when a block of frameCount frames may be appended, else zanErrCannotWrite
// (nothing touched): a negative count, a block of 2^31 bits or more, sound
// data that would reach 2^32 bits, or bytes behind the sound data that may
// hold a chunk.
int32_t refuseBlock(const AppendTarget &target, int32_t frameCount);

// The frames of a block of frameCount frames that go out in one write.
int64_t framesPerWrite(const AppendTarget &target, int64_t frameCount);

// Clamps (storing back), encodes and writes frameCount frames behind the
// counted sound data through block, blockFrames frames at a time, then
// rewrites the header to count the whole frames written; both go out as
// positioned writes (the stream's position is left alone). Returns the bytes
// written, or zanErrCannotWrite when the target is not writable (arrays
// clamped, file unchanged) or the header rewrite failed.
int32_t appendBlock(AppendTarget *target, float **buffers, int32_t frameCount,
                    int32_t channelCount, unsigned char *block, int64_t blockFrames);

}  // namespace zan

#endif
