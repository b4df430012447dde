// Container layer: byte order, 80-bit extended numbers and the chunk scanner.
// The only place in the library that swaps bytes or parses chunk structure.
#ifndef ZANTHER_CONTAINER_H
#define ZANTHER_CONTAINER_H

#include "zanther.h"

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace zan {

// Chunk IDs and form types as 32-bit numbers after the reversal rule.
constexpr uint32_t kFormId = 0x464F524D;  // "FORM"
constexpr uint32_t kAiffType = 0x41494646;  // "AIFF"
constexpr uint32_t kAifcType = 0x41494643;  // "AIFC"
constexpr uint32_t kCommId = 0x434F4D4D;  // "COMM"
constexpr uint32_t kSsndId = 0x53534E44;  // "SSND"
constexpr uint32_t kInstId = 0x494E5354;  // "INST"
constexpr uint32_t kMarkId = 0x4D41524B;  // "MARK"
constexpr uint32_t kApplId = 0x4150504C;  // "APPL"
constexpr uint32_t kAppSignature = 0x5A6E7472;  // "Zntr"

constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kCommBodySize = 18;
// An AIFF-C COMM body adds compressionType (then a pstring name) to AIFF's.
constexpr size_t kAifcCommBodySize = 22;
constexpr size_t kInstBodySize = 20;  // the eight values, then two loops of six bytes
constexpr size_t kExtendedSize = 10;

constexpr int kMaxMarkers = 512;
constexpr int kMarkerNameSize = 256;

// An INST loop as stored: its play mode and the marker IDs of its begin and
// end.
struct StoredLoop {
    int16_t playMode;
    int16_t beginMarker;
    int16_t endMarker;
};

// What one scan learns of a file. Fields in file-format terms; positions are
// stream positions cut to 32 bits.
struct KELsampleInfo {
    int16_t numberOfChannels;
    int16_t wordlength;
    float sampleRate;  // integral: the decoded rate rounded half upward
    unsigned char sampleRateBytes[kExtendedSize];  // COMM's rate field as the file holds it
    uint32_t firstMarkerPosition;
    uint32_t secondMarkerPosition;
    uint32_t soundDataOffset;
    // The end of the bytes a read may decode: the SSND chunk's end (8 + ckSize
    // past its header) or the file's, whichever comes first. The sound data
    // are the bytes from soundDataOffset up to it; none when it is not beyond
    // soundDataOffset (no SSND chunk, or one of ckSize 0).
    int64_t soundDataEnd;
    uint32_t numberOfFrames;
    int32_t appDataSize;
    uint32_t appDataOffset;
    uint32_t appSignature;
    int16_t rootKey;
    int16_t lowKey;
    int16_t highKey;
    int16_t gain;
    int16_t lowVelocity;
    int16_t highVelocity;
    int16_t detune;
    StoredLoop sustainLoop;  // zero where the INST chunk is too short to hold it
    StoredLoop releaseLoop;
    int32_t instFound;
    int32_t instChunkOffset;
    uint32_t instChunkSize;
    int32_t markFound;
    int32_t markChunkOffset;
    uint32_t markChunkSize;
    int32_t commFound;
    int32_t commChunkOffset;
    uint32_t commChunkSize;
    uint32_t markerCount;
    // Layout facts the appender judges a file by.
    int32_t formFound;
    int32_t ssndFound;
    int32_t ssndChunkOffset;
    uint32_t ssndChunkSize;
    uint32_t ssndOffset;  // the SSND offset field
    int64_t fileLength;
    // What an AIFF-C file adds.
    int32_t aifcFound;         // a FORM chunk of type AIFC was walked
    uint32_t compressionType;  // the last COMM's compressionType, 0 where that
                               // COMM is shorter than kAifcCommBodySize
    double exactSampleRate;    // the last COMM's rate as decoded, not rounded
    // The marker table. Slots from markerSlotsInUse on are logically zero:
    // clearing the table only resets that count, and a slot is zero-filled
    // when it is written, so clearing costs what was written, not 130 KB.
    uint32_t markerSlotsInUse;
    char markerNames[kMaxMarkers][kMarkerNameSize];
    uint32_t markerPositions[kMaxMarkers];
    int16_t markerIds[kMaxMarkers];
};

// Clears the record: every field zero, the marker table empty.
void clearSampleInfo(KELsampleInfo *info);

// Marker slot i as the record holds it: its zero-terminated name (empty for a
// slot never written since the table was cleared), its position and its ID.
const char *markerName(const KELsampleInfo &info, int i);
uint32_t markerPosition(const KELsampleInfo &info, int i);
int16_t markerId(const KELsampleInfo &info, int i);

// --- Byte order -----------------------------------------------------------
//
// A field's bytes are taken into storage as they stand and reversed when
// gIsBigEndian is non-zero (1 on every supported target), so big-endian file
// fields become host values. Single bytes, byte blocks and extended numbers
// are never reversed.

template <bool Reverse>
inline uint16_t loadWord16(const unsigned char *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return Reverse ? __builtin_bswap16(v) : v;
}

template <bool Reverse>
inline uint32_t loadWord32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return Reverse ? __builtin_bswap32(v) : v;
}

// A 24-bit word: its three bytes followed by one zero byte, as a 32-bit field.
// It is loaded as four bytes and the fourth is then cleared where the
// reversal put it, so p[3] must be readable (it does not affect the value).
template <bool Reverse>
inline uint32_t loadWord24(const unsigned char *p) {
    constexpr bool littleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    constexpr uint32_t keep = Reverse == littleEndianHost ? 0xFFFFFF00u : 0x00FFFFFFu;
    return loadWord32<Reverse>(p) & keep;
}

// A 24-bit word after one zero byte, as a 32-bit field: the image of a
// little-endian 24-bit sample under the reversal rule. Loaded as four bytes
// from p, so p[3] must be readable too.
template <bool Reverse>
inline uint32_t loadZeroAndWord24(const unsigned char *p) {
    constexpr bool littleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const uint32_t v = loadWord32<Reverse>(p);
    return Reverse == littleEndianHost ? v >> 8 : v << 8;
}

template <bool Reverse>
inline uint64_t loadWord64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return Reverse ? __builtin_bswap64(v) : v;
}

template <bool Reverse>
inline void storeWord16(unsigned char *p, uint16_t v) {
    if (Reverse) v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}

template <bool Reverse>
inline void storeWord32(unsigned char *p, uint32_t v) {
    if (Reverse) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

template <bool Reverse>
inline void storeWord64(unsigned char *p, uint64_t v) {
    if (Reverse) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// A 24-bit word: the last three bytes of the 32-bit field's image.
template <bool Reverse>
inline void storeWord24(unsigned char *p, uint32_t v) {
    unsigned char b[4];
    storeWord32<Reverse>(b, v);
    p[0] = b[1];
    p[1] = b[2];
    p[2] = b[3];
}

// Header fields, under the flag as it stands at the call.
inline uint16_t loadField16(const unsigned char *p) {
    return gIsBigEndian ? loadWord16<true>(p) : loadWord16<false>(p);
}
inline uint32_t loadField32(const unsigned char *p) {
    return gIsBigEndian ? loadWord32<true>(p) : loadWord32<false>(p);
}
inline void storeField16(unsigned char *p, uint16_t v) {
    gIsBigEndian ? storeWord16<true>(p, v) : storeWord16<false>(p, v);
}
inline void storeField32(unsigned char *p, uint32_t v) {
    gIsBigEndian ? storeWord32<true>(p, v) : storeWord32<false>(p, v);
}

// --- Extended numbers -------------------------------------------------------

// value as the ten bytes of an 80-bit IEEE 754 extended number, most
// significant byte first.
void double_to_ieee_80(double value, unsigned char *out);

// The ten bytes at in (most significant first) as a double.
double ieee_80_to_double(const unsigned char *in);

// A COMM rate's ten bytes as every reader takes them: as ieee_80_to_double
// reads them, except that an exponent of all ones, which it reads as a
// magnitude, is infinity where the mantissa is the integer bit alone and
// NaN otherwise (a pseudo-infinity, without the integer bit, too).
double decodeSampleRate(const unsigned char *rate);

// The rate the scanner stores for a decoded rate: floor(x + 0.5) as a float.
float roundSampleRate(double x);

// --- Streams ------------------------------------------------------------------

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// A working buffer from malloc, released by free.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using UniqueBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

inline UniqueBuffer allocateBuffer(size_t size) {
    return UniqueBuffer(static_cast<unsigned char *>(std::malloc(size)));
}

// The regular file at path opened without stdio's own buffer (the library
// reads and writes in blocks of its own, and a write's count is then what
// reached the file). flags are open's: O_RDONLY, O_WRONLY or O_RDWR, with
// O_CREAT to create a missing file (its length is kept). Never waits: a
// pipe, a device or a socket is refused at once, as is a path that cannot be
// opened so. Null when refused.
UniqueFile openFile(const char *path, int flags);

// A file is locked (an exclusive flock) by the append handle that has it
// open, and by every call that rewrites or replaces it for as long as it
// works; the lock is taken without waiting, and a file locked elsewhere is
// refused before anything is written. Readers take no lock.
//
// openToRewrite opens the file at path for reading and writing, or for
// reading only where the caller may not write it (writable tells which), and
// locks it; a writable file is then cut at its own length, which gives back
// the disk space a killed recorder took beyond its end and changes no byte.
// Returns 0, zanErrCannotRead (no regular file can be opened) or zanErrBusy.
int32_t openToRewrite(const char *path, UniqueFile *file, bool *writable);

// openToCreate opens the file at path with flags (O_WRONLY or O_RDWR),
// creating it where it is missing, locks it, and only then cuts it to
// length 0. Returns 0, zanErrCannotWrite (no regular file can be opened or
// cut) or zanErrBusy.
int32_t openToCreate(const char *path, int flags, UniqueFile *file);

// Gives back the disk space taken beyond the end of the file (by an append
// handle, or left by a killed one): the file is cut at its own length, which
// changes no byte. Only a file holding more blocks than its length needs is
// cut, so that the times of every other file stay as they are.
void cutAtOwnLength(FILE *file);

// Whether the open file has been removed (or another renamed over it): its
// last link is gone, and whatever is written to it is lost.
bool isGone(FILE *file);

// Closes f and reports whether everything written through it reached the
// file.
bool closeFile(UniqueFile f);

// Writes n bytes at position through the stream's descriptor, leaving the
// stream where it stands. Returns the bytes written: fewer than n where a
// write failed (a full disk, a file size limit).
size_t writeAt(FILE *file, const void *data, size_t n, int64_t position);

// Replaces the file at path (through a symbolic link: the file it names,
// and the link stays), which original is open on as openToRewrite opened and
// locked it, by what write puts into a stream open on an empty temporary file
// in the same folder (open for reading too, so that write may check what it
// wrote). write returns 0 when it wrote everything, else a negative code.
// The temporary gets the original's owner (where the caller may give it) and
// permission bits, is flushed to disk and renamed over the file. Returns 0;
// write's code; or zanErrCannotWrite when original is open for reading only
// (the caller may not write it), path no longer names it, or the temporary
// cannot be made, written, flushed or renamed. On every failure the file is
// left as it was and the temporary is gone.
//
// The temporary has no name (O_TMPFILE) until it is linked in under a short
// one and renamed over the file at once, with signals held back between, so
// that a process ended at any moment leaves no copy behind (SIGKILL between
// the link and the rename aside). Where the file system makes no unnamed
// files, the temporary is named (".zanther-" and numbers) from the start, and
// a process ended while it is written leaves it.
int32_t replaceFile(const char *path, FILE *original, const std::function<int32_t(FILE *)> &write);

// --- Byte sources ----------------------------------------------------------------
//
// Where the scan and the reads of an open file take a file's bytes from: the
// descriptor of an open file, the caller's memory, or the caller's own
// positional reads. Every read is positioned, so one source serves any number
// of threads at once.
struct ByteSource {
    int64_t length;  // the file's length in bytes when it was opened
    // A memory source's bytes, read in place; null for the other sources,
    // which read through read.
    const unsigned char *bytes;
    int64_t (*read)(void *context, void *destination, int64_t position, int64_t length);
    void *context;
};

// The regular file open on descriptor, of its length now. False where it
// cannot be examined or is not a regular file (a device or a pipe has no end
// for the walk to reach).
bool descriptorSource(int descriptor, ByteSource *source);

// The source of the regular file open on descriptor, of length bytes.
ByteSource descriptorSourceOfLength(int descriptor, int64_t length);

// The file at path opened for reading, as openFile opens it, into *file, and
// the source that reads it, of its length at the open. False when refused.
bool openReadSource(const char *path, UniqueFile *file, ByteSource *source);

// The length bytes at data.
ByteSource memorySource(const void *data, int64_t length);

// The caller's source (its read not null, its size not negative).
ByteSource callerSource(const zanSource &source);

// Reads up to length bytes at position into destination, asking again after
// a short read. Returns the count read, fewer only at the end of the source,
// or -1 where a read fails: it returns -1, another negative count, or more
// than it was asked for.
int64_t readSource(const ByteSource &source, void *destination, int64_t length, int64_t position);

// A read-only view of a source for the scan: a memory source is read in
// place, any other in blocks, and every seek within a block is free. A
// relative move to before the start of the file fails and leaves the
// position where it was, as a stream's own seek does.
struct ChunkStream {
    const ByteSource *source;
    int64_t position;      // where the next read starts
    int64_t blockStart;    // file position of block[0]
    int64_t knownEnd;      // the file's length, or less where a read came up short
    bool failed;           // a read of the source failed: the walk ended there
    const unsigned char *block;  // buffer, or a memory source's bytes from 0
    size_t blockLength;    // bytes held in block
    size_t nextFill;       // size of the next block read
    unsigned char buffer[64 * 1024];
};

// --- The scan -------------------------------------------------------------------

// Scans the file at path (not null) into info. Returns 0, zanErrCannotRead
// when the file cannot be opened, is not a regular file (a device or a pipe
// has no end to walk to) or a read of it fails, or zanErrNotAiff when a FORM
// chunk carries another form type than AIFF (AIFC included). The file is
// closed in every case.
int32_t scanAiffFile(const char *path, KELsampleInfo *info);

// The same scan over a stream that is already open for reading, from its
// first byte, through positioned reads of its descriptor: the stream is left
// open and its position where it was.
int32_t scanAiffStream(FILE *file, KELsampleInfo *info);

// scanAiffStream for readers of AIFF-C too: a FORM of type AIFC is walked
// like one of type AIFF (and noted in aifcFound); only other form types give
// zanErrNotAiff.
int32_t scanAiffOrAifcStream(FILE *file, KELsampleInfo *info);

// scanAiffOrAifcStream over any source: zanErrCannotRead where a read of it
// fails.
int32_t scanAiffOrAifcSource(const ByteSource &source, KELsampleInfo *info);
// A chunk the scan walked over: its ID, the stream positions of its header
// and of where the walk went on behind it, and its ckSize.
struct ChunkPlace {
    uint32_t id;
    int64_t start;
    int64_t end;
    uint32_t size;
};

// scanAiffOrAifcStream, also listing every chunk header the walk reads,
// FORM headers included, in file order. zanErrOutOfMemory when the list
// cannot grow.
int32_t scanAiffOrAifcChunks(FILE *file, KELsampleInfo *info, std::vector<ChunkPlace> *chunks);

// scanAiffOrAifcSource, also listing the first limit chunk headers the walk
// reads (the walk itself goes on to the end).
int32_t scanAiffOrAifcSourceChunks(const ByteSource &source, KELsampleInfo *info,
                                   std::vector<ChunkPlace> *chunks, size_t limit);

// The form type of the FORM chunk at the stream's first byte, or 0 where the
// stream does not start with one; the stream's position is undefined after.
uint32_t leadingFormType(FILE *file);

// Handles the chunk whose header starts at the stream's position. Returns 0
// for a FORM chunk of a form type other than AIFF and AIFC, else 1; sets
// *moreChunks to 0 when no complete chunk header is left (or the chunk ends
// the walk).
int32_t getAndIdentifyAIFFchunk(ChunkStream *stream, int32_t *moreChunks,
                                KELsampleInfo *info);

// Whether the first 8 of `available` bytes make a chunk header: an ID of
// four printable ASCII characters and a size that fits in the bytes behind
// the header.
bool isChunkHeader(const unsigned char *bytes, int64_t available);

// --- The survey -----------------------------------------------------------------
//
// A tolerant walk for mending and judging a file: it finds the COMM and SSND
// chunks by their headers where their sizes are 0, stale or run past the end.
// A stored size is trusted where the chunk then ends at an end: the file's,
// FORM's where that is trusted, or chunks that lead to one (with or without
// the pad byte of an odd size), each one that isChunkHeader accepts, up to a
// COMM or SSND header whatever its size says (the survey sizes those chunks
// itself). Bytes that look like a chunk header but lead into bytes that make
// no chunk are no chunk. An untrusted COMM size gives way to the size its
// body needs (18, or 22 and the compression name in AIFF-C) where that one is
// trusted; an untrusted SSND size makes the sound data run to the file's
// end. Any other chunk whose size cannot be trusted ends the walk: where its
// size stays within the file it is the last chunk, and the bytes after it
// are left over.
//
// FORM's size is trusted where it ends within the file, bytes that make no
// chunk follow, and the walk ends right there; except in a header that a
// writer of a stream of sound leaves ahead of its sound: one whose SSND holds
// no sound, or COMM at byte 12 and SSND right behind it as the last chunk (the
// layout appends write to, sound first, then the sizes). The bytes behind a
// trusted FORM's end are left over, never sound.

struct FileSurvey {
    int64_t fileLength;
    uint32_t leadingId;  // the file's first four bytes (0 where it has fewer)
    uint32_t formSize;
    uint32_t formType;  // 0 where the file holds no FORM header at byte 0
    // The first COMM chunk. Positions are -1 where none was found.
    int64_t commHeader;
    uint32_t commDeclaredSize;
    uint32_t commSize;  // the stored size where trusted, else the size the body needs
    int16_t numberOfChannels;
    uint32_t numberOfFrames;
    int16_t wordlength;
    double sampleRate;  // as stored: NaN and infinities too
    uint32_t compressionType;  // AIFF-C only, 0 where COMM is too short for it
    // The first SSND chunk.
    int64_t ssndHeader;
    uint32_t ssndDeclaredSize;
    uint32_t ssndOffset;
    bool ssndLast;        // no chunk follows it: its sound data run to the file's end
    bool ssndSizeTrusted;
    int64_t soundStart;   // the first sample byte
    int64_t soundEnd;     // where the sound data end: the next chunk or the file's end
    // What else the walk met.
    int64_t secondComm;
    int64_t secondSsnd;
    int64_t unpaddedChunk;  // the first odd-sized chunk without its pad byte, but
    uint32_t unpaddedSize;  // one at the file's end:
    int64_t unpaddedLast;   // the chunk that ends the file without its pad byte
    uint32_t unpaddedLastSize;
    int64_t lastPadByte;    // where the last chunk's pad byte lies; -1 for an even size
    int64_t chunksEnd;  // where the walk ended: the end of the last chunk it could follow
};

// Surveys the file the source reads from its first byte. Returns false only
// where the file cannot be read.
bool surveySource(const ByteSource &source, FileSurvey *survey);

// Whether a chunk header the survey would follow starts at position of the
// file the source reads.
bool chunkStartsAt(const ByteSource &source, int64_t position);

}  // namespace zan

#endif
