// Sample data: what the file writers share.
#ifndef ZANTHER_SAMPLES_H
#define ZANTHER_SAMPLES_H

#include "samples/decoders.h"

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

// --- AIFF-C ------------------------------------------------------------------
//
// The AIFF-C files the appenders write have one layout too: FORM, FVER, COMM
// (22 bytes and the compression name) and SSND headers, then the frames.

// The largest header of that layout.
constexpr uint32_t kLargestAifcHeaderSize = 12 + 12 + 8 + 22 + 22 + 16;

// The size of the header of an AIFF-C file of compressionType, or 0 where
// the writers do not write the type or its samples are not of wordlength
// bits; *result is then zanErrCompression or zanErrWordlength.
uint32_t aifcHeaderSize(uint32_t compressionType, int32_t wordlength, int32_t *result);

// --- Appending ----------------------------------------------------------------
//
// zanWriteData and the append handle share these steps: a file opened for
// appending becomes an AppendTarget; each block is judged by refuseBlock and
// written by appendBlock, which keeps the target in step with the file.

// A file that frames are appended to, as its header on disk declares it.
struct AppendTarget {
    FILE *file;          // open for reading, and for writing where writable
    bool writable;
    bool aifc;                 // an AIFF-C file, of compressionType
    uint32_t compressionType;  // kNoCompression in an AIFF file
    SampleEncoding encoding;   // how the samples are stored
    int32_t channels;
    uint32_t frames;     // frames the header counts
    uint32_t headerSize;  // the header's bytes, in front of the sound data
    int64_t soundLimit;   // the most bytes of sound data the file may hold
    int64_t fileLength;  // bytes in the file: the counted frames, maybe a torn one
    unsigned char sampleRate[kExtendedSize];  // COMM's rate field, kept as it is
};

// The target of a new, empty file (writable, no stream yet): an AIFF file of
// big-endian PCM when aifc is false, else an AIFF-C file of compressionType
// (accepted by aifcHeaderSize), with the ten bytes at sampleRate as COMM's
// rate field and a recording's limit.
AppendTarget newTarget(bool aifc, uint32_t compressionType, int32_t wordlength,
                       int32_t channelCount, const unsigned char *sampleRate);

// Fills header (target.headerSize bytes) with the target's header for
// frameCount frames. An AIFF file's header is fillAiffHeader's.
void fillHeader(const AppendTarget &target, uint32_t frameCount, unsigned char *header);

// Opens the file at path (not null) for appending: scanned, of a writable
// word length, laid out as zanInitFile writes it (header in bytes 0 to 53, an
// SSND chunk holding exactly the declared sound data, all of it in the file).
// For a recording (an append handle), an AIFF-C file whose header is the one
// the target of newTarget would have is taken too, and the sound data may
// grow until FORM's size reaches 2^32 - 1 or, where a stream's position is
// 32 bits, the file 2^31 - 1 bytes; otherwise they stay below 2^32 bits.
// The file is locked and cut at its own length as openToRewrite does.
// Returns 0 with the stream in *file and the target set (not writable where
// the file opens for reading only), or zanErrCannotRead, zanErrBusy,
// zanErrNotAiff (AIFF-C where not a recording), zanErrCompression and
// zanErrWordlength (a type or word length not written), zanErrCannotWrite
// (another layout), in that order.
int32_t openAppendTarget(const char *path, bool recording, UniqueFile *file, AppendTarget *target);

// Bytes per frame of the target's file.
int64_t frameBytesOf(const AppendTarget &target);

// 0 when a block of frameCount frames may be appended, else zanErrCannotWrite
// (nothing touched): a negative count, a block of 2^31 bits or more, sound
// data that would pass the target's limit, or bytes behind the sound data
// that may hold a chunk.
int32_t refuseBlock(const AppendTarget &target, int32_t frameCount);

// The frames of a block of frameCount frames that go out in one write.
int64_t framesPerWrite(const AppendTarget &target, int64_t frameCount);

// Clamps (storing back; floats are taken as they are), encodes and writes
// frameCount frames behind the counted sound data through block, blockFrames
// frames at a time, then rewrites the header to count the whole frames
// written; both go out as positioned writes (the stream's position is left
// alone). Returns the bytes written, or zanErrCannotWrite when the target is
// not writable (arrays clamped, file unchanged) or the header rewrite failed.
int32_t appendBlock(AppendTarget *target, float **buffers, int32_t frameCount,
                    int32_t channelCount, unsigned char *block, int64_t blockFrames);

}  // namespace zan

#endif
