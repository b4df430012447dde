/*
 * zanther.h - read and write AIFF audio files.
 *
 * Zanther reads and writes AIFF files (FORM type "AIFF", big-endian, linear
 * PCM of 8, 16, 24 or 32 bits) for audio applications such as samplers.
 *
 * The path calls take the file's path and keep nothing open between calls:
 * each opens the file, scans all of its chunks, does its one job and closes
 * the file again before it returns. A caller that wants several facts pays
 * for one scan per fact. An open file (zanOpen, or zanOpenMemory and
 * zanOpenSource for bytes that are not in a file) is scanned once and read
 * through its handle as often as wanted; it also reads AIFF-C files, other
 * word lengths and any number of channels (see "Open files: reading").
 *
 * Result codes
 *   Functions that return a status return a signed integer. 0 or more is
 *   success (a count or a value); a negative value is one of the zanErr*
 *   codes below. Nothing is printed, logged or thrown.
 *
 *   A frame count or byte count of 0 returns 0 before anything else is looked
 *   at, even a null path.
 *
 * Sample values
 *   Read: an n-bit sample is its signed integer times 2^-(n-1), so 8, 16 and
 *   24-bit samples lie in -1.0 .. just below +1.0, and the largest 32-bit
 *   sample reads as exactly +1.0.
 *   Written: every sample is clamped to -1.0 .. 0.9999 (NaN becomes -1.0),
 *   scaled by 2^(n-1) and truncated toward zero.
 *
 * Audio buffers
 *   An audio buffer is an array of pointers, one per channel, each pointing
 *   to a contiguous array of floats in frame order. zanAllocateAudioBuffer
 *   makes one, zanDeallocateAudioBuffer releases it; the caller keeps the
 *   channel and frame counts.
 *
 * Threads
 *   The library starts no threads, holds no locks in memory and keeps no
 *   state between calls but the open handles it gives out; its only global
 *   is gIsBigEndian, set once before main. Any number of calls may run at the
 *   same time, on the same file or on different files, as long as no call
 *   writes a file that another call reads at that moment: two writers of one
 *   file keep out of each other's way (see "Locks"), a reader does not.
 *   An audio buffer must not be released while a call reads into it.
 *   A call keeps its scan record (about 130 KB) and a 64 KiB read buffer on
 *   the calling thread's stack, so a thread that calls the library needs
 *   about 256 KB of stack.
 *
 * Limits
 *   Positions and sizes inside a file are 32-bit, as in AIFF itself; the sound
 *   data of a file this library writes stays below 2^32 bits (512 MiB).
 *   A chunk of any size up to 2^32 - 1 is read; the chunk walk ends at a
 *   chunk header that lies at 2^32 or beyond (the data of a chunk may run on
 *   beyond it), so such chunks are not found.
 *   On i386 an existing file of 2 GiB or more cannot be opened, and every call
 *   that reads one returns zanErrCannotRead.
 *
 * Files
 *   Only regular files are opened, and no open waits: a device, a socket or
 *   a pipe (with a process at its other end or none) is refused at once,
 *   with zanErrCannotRead by every call that reads the file (the calls that
 *   rewrite one read it first) and zanErrCannotWrite by zanInitFile,
 *   zanWriteAppData, zanCreate and zanCreateAifc. A symbolic link is followed: the file it
 *   names is read, written or replaced, and the link stays. A loop of links
 *   is refused as a missing file is. So is a link to nothing, except by
 *   zanInitFile, zanWriteAppData, zanCreate and zanCreateAifc, which create the file it
 *   names. The bytes of a pipe, once read into memory, open with
 *   zanOpenMemory.
 *
 * Locks
 *   An append handle (zanCreate, zanCreateAifc, zanOpenForAppend) holds an exclusive lock
 *   (flock) on its file for as long as it is open, and every call that
 *   writes a file (zanInitFile, zanWriteData, zanWriteAppData, zanCreate,
 *   zanCreateAifc, zanOpenForAppend, zanWriteInstrument, zanRepairFile) holds it while it
 *   works. The lock is taken without waiting, before anything is written or
 *   cut: a file that a handle or a call of this process or of any other
 *   holds is refused and stays as it was, with zanErrBusy from zanCreate,
 *   zanCreateAifc, zanOpenForAppend, zanWriteInstrument and zanRepairFile, and with
 *   zanErrCannotWrite from zanInitFile, zanWriteData and zanWriteAppData. So
 *   a take is never cut, rewritten or replaced while it is recorded. Readers
 *   take no lock: they read a file being written as it stands. The lock is
 *   advisory (a program that does not ask for it is not held back) and goes
 *   with its process however that ends; a child forked while a handle is
 *   open shares it until the child ends (the library's files are closed on
 *   exec).
 *
 * Replacements
 *   zanWriteInstrument, and zanRepairFile for files up to 64 MiB, replace the
 *   file by a copy written beside it in the same folder. The copy has no name
 *   while it is written (an O_TMPFILE file); flushed to disk, it is given a
 *   short name and at once renamed over the file, with signals held back
 *   between, so that a process ended at any moment leaves no copy behind
 *   (only SIGKILL or a crash of the system between the naming and the rename
 *   can leave one, named ".zanther-" and numbers). Where the file system makes
 *   no unnamed files, the copy has that name from the start, and a process
 *   ended while it is written leaves it. The copy's name fits in any folder
 *   that takes the file's, however long that is. A file the caller may not
 *   write is never replaced (zanErrCannotWrite), even where its folder would
 *   take the copy.
 */
#ifndef ZANTHER_H
#define ZANTHER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#  define ZANTHER_API __attribute__((visibility("default")))
#else
#  define ZANTHER_API
#endif

/* The library's version; zanGetVersion() returns ZANTHER_VERSION_TEXT. */
#define ZANTHER_VERSION_MAJOR 2
#define ZANTHER_VERSION_MINOR 1
#define ZANTHER_VERSION_PATCH 0
#define ZANTHER_VERSION_STRING "2.1.0"
#define ZANTHER_VERSION_TEXT ZANTHER_VERSION_STRING " [1206111600]"

/* Features beyond the path calls, one macro each. */
#define ZANTHER_HAS_FILE_READER 1 /* zanOpen, zanClose, zanFile*, zanReadFrames */
#define ZANTHER_HAS_FILE_WRITER 1 /* zanCreate, zanOpenForAppend, zanAppendFrames */
#define ZANTHER_HAS_INSTRUMENT 1 /* zanGet*Velocity, zanGetMarker*, zanGetLoop, zanWriteInstrument */
#define ZANTHER_HAS_REPAIR 1 /* zanCheckFile and zanRepairFile */
#define ZANTHER_HAS_FINDING_SEVERITY 1 /* zanFindingSeverity, zanNote, zanWarning, zanError,
                                          zanFindMissingFinalPad, zanFindFormSizePad */
#define ZANTHER_HAS_FILE_INSTRUMENT 1 /* zanFileInstrument, zanFileMarkerCount, zanFileMarker,
                                         zanFileLoop */
#define ZANTHER_HAS_FILE_LOCKS 1 /* zanErrBusy; append handles lock their files */
#define ZANTHER_HAS_SOURCES 1 /* zanOpenMemory, zanSource, zanOpenSource */
#define ZANTHER_HAS_INTEGER_READER 1 /* zanReadFramesInt32 */
#define ZANTHER_HAS_DOUBLE_READER 1 /* zanReadFramesDouble */
#define ZANTHER_HAS_FILE_FORMAT 1 /* zanFormat, zanFileFormat */
#define ZANTHER_HAS_AIFC_WRITER 1 /* zanCreateAifc; recordings up to 4 GiB */
#define ZANTHER_HAS_METADATA 1 /* zanChunk, zanFileChunk*, zanReadChunk, zanTextInfo, zanFileText* */
#define ZANTHER_HAS_EDITOR 1 /* zanEditor, zanComment, zanEdit, zanEdit* */
#define ZANTHER_HAS_APPL_REMOVAL 1 /* zanEditRemoveApplChunk */
#define ZANTHER_HAS_TRAILING_TAG 1 /* zanReadTrailingTag */
#define ZANTHER_HAS_ID3_IN_SOUND 1 /* zanFindId3InSound; zanRepairFile mends it */
#define ZANTHER_HAS_SOURCE_CHECK 1 /* zanCheckSource, zanFileFormType */

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    zanErrNotAiff = -3,       /* a FORM chunk's type is not AIFF (for the path
                                 calls, AIFF-C included; zanOpen reads AIFF-C) */
    zanErrCannotRead = -4,    /* null path, file cannot be opened for reading, or
                                 (application data) no data of this library */
    zanErrCannotWrite = -5,   /* null path, file cannot be opened or written, or
                                 (appending) the block is refused or its working
                                 buffers cannot be obtained */
    zanErrWordlength = -8,    /* the word length is not one the call supports */
    zanErrChannels = -9,      /* the file has more than two channels (or, for the
                                 sample readers, fewer than one) */
    zanErrNoFrames = -10,     /* the file declares no sample frames, or has no COMM */
    zanErrCompression = -11,  /* an AIFF-C compression type that is not decoded */
    zanErrArgument = -12,     /* an argument outside what the call accepts */
    zanErrBusy = -13,         /* the file is locked: an append handle has it
                                 open, or another call is writing it (from
                                 zanCreate, zanOpenForAppend, zanWriteInstrument
                                 and zanRepairFile; see "Locks") */
    zanErrOutOfMemory = -108  /* the sample reader's working buffers cannot be
                                 obtained */
};

/*
 * gIsBigEndian: non-zero while 16 and 32-bit file fields are byte-reversed
 * between file and memory. It is 1 on x86-64 and i386 (little-endian hosts:
 * file order differs from memory order), set before main, and only read by
 * the library afterwards.
 */
extern ZANTHER_API bool gIsBigEndian;

/*
 * Header queries.
 *
 * Each scans the file at path and returns one value of it. Every query checks,
 * in this order, and returns the first code that applies:
 *   zanErrCannotRead   path is null, or the file cannot be opened for reading
 *   zanErrNotAiff      a FORM chunk's type is not AIFF
 *   zanErrWordlength   the word length is above 32
 *   zanErrChannels     the file has more than two channels
 *   zanErrNoFrames     the file declares no frames, or has no COMM chunk
 * A file just made by zanInitFile or zanWriteAppData holds no frames, so every
 * query answers zanErrNoFrames for it.
 *
 * zanGetNumberOfChannels: the COMM channel count (a malformed 0 or negative
 *   count is reported as it stands).
 * zanGetWordlength: the COMM sample size in bits (12, say, is reported too).
 * zanGetSampleRate: the COMM rate, rounded to the nearest integer (halves
 *   upward: 22050.5 gives 22051); a rate that is not a number gives 0, one
 *   beyond the 32-bit range the nearest 32-bit value.
 * zanGetLowKey, zanGetHighKey, zanGetRootKey, zanGetGain, zanGetDetune: the
 *   INST lowNote, highNote, baseNote (signed bytes), gain (signed 16-bit, dB)
 *   and detune (signed byte, cents); 0 for a file without an INST chunk.
 * zanGetNumberOfFrames: the COMM frame count. The result is a long: 64 bits on
 *   x86-64, where every count comes back positive, 32 bits on i386, where a
 *   count of 2^31 or more comes back negative.
 */
ZANTHER_API int32_t zanGetNumberOfChannels(const char *path);
ZANTHER_API int32_t zanGetWordlength(const char *path);
ZANTHER_API int32_t zanGetSampleRate(const char *path);
ZANTHER_API long zanGetNumberOfFrames(const char *path);
ZANTHER_API int32_t zanGetLowKey(const char *path);
ZANTHER_API int32_t zanGetHighKey(const char *path);
ZANTHER_API int32_t zanGetRootKey(const char *path);
ZANTHER_API int32_t zanGetGain(const char *path);
ZANTHER_API int32_t zanGetDetune(const char *path);

/*
 * zanGetVersion: the constant text "2.1.0 [1206111600]", at the same address
 * on every call. The caller must neither change nor release it.
 */
ZANTHER_API const char *zanGetVersion(void);

/*
 * zanReadDataFromChannel: decode one channel of a window of frames.
 *
 *   path          the file to read
 *   samples       receives exactly frameCount floats
 *   startFrame    first frame of the window; 0 is the first frame
 *   frameCount    number of frames wanted
 *   channelIndex  the channel to return; an index outside the file's channels
 *                 returns channel 0
 *
 * Only sound data are decoded: the bytes of the SSND chunk from its first
 * sample byte, which lies exactly `offset` bytes behind the blockSize field
 * (at an odd position too), up to the chunk's end (8 + ckSize past its
 * header) or the file's end, whichever comes first. A file without an SSND chunk, or with one of ckSize
 * 0, holds none. All frameCount floats are written: frames the COMM chunk
 * declares beyond the sound data (or beyond the end of the file) are 0.0 and
 * not counted; frames of an unsupported word length (9 to 31 bits other than
 * 16 and 24) are counted and read as 0.0. Where the sound data end inside a
 * frame, the samples it holds in full are decoded; the frame is not counted.
 *
 * Returns the number of whole frames read (0 when startFrame is at or past
 * the end, or when frameCount is 0 or negative; a negative frameCount touches
 * nothing), or, checked in this order, with samples left untouched:
 *   zanErrCannotRead   path is null, or the file cannot be opened for reading
 *   zanErrNotAiff      a FORM chunk's type is not AIFF
 *   zanErrWordlength   the word length is above 32
 *   zanErrChannels     the file has more than two channels
 *   zanErrNoFrames     the file declares no frames, or has no COMM chunk
 *   zanErrWordlength   the word length is below 8
 *   zanErrChannels     the file declares fewer than one channel
 * and, with all frameCount floats 0.0:
 *   zanErrOutOfMemory  a working buffer cannot be obtained, or the window
 *                      (frame size x frames + 100 bytes) or the request
 *                      (channels x frameCount x 4 + 100 bytes) does not fit
 *                      in 2^31 - 1 bytes
 */
ZANTHER_API int32_t zanReadDataFromChannel(const char *path, float *samples,
                                           uint32_t startFrame, int32_t frameCount,
                                           int32_t channelIndex);

/*
 * zanReadData: decode every channel of a window of frames into an audio
 * buffer.
 *
 *   path          the file to read
 *   buffers       at least channelCount entries, each null (skipped) or
 *                 pointing to at least frameCount floats
 *   startFrame    first frame of the window
 *   frameCount    number of frames wanted
 *   channelCount  number of entries to fill
 *
 * Entry c receives channel c exactly as zanReadDataFromChannel(path,
 * buffers[c], startFrame, frameCount, c) would give it; entries for channels
 * the file does not have are set to 0.0.
 *
 * Returns, in this order:
 *   0                  frameCount is 0 or negative (nothing touched)
 *   zanErrCannotRead   path is null (nothing touched)
 *   0                  channelCount is 0 or less (nothing touched)
 *   0                  the file's channel count is not available (missing,
 *                      unreadable, not AIFF, over 32 bits, over two channels,
 *                      no frames, or 0 or fewer channels): every non-null entry
 *                      is set to 0.0 and no error is passed on
 *   otherwise the result of the highest channel read (frames read or that
 *   channel's code, as zanReadDataFromChannel), or 0 if every entry was null.
 */
ZANTHER_API int32_t zanReadData(const char *path, float **buffers, uint32_t startFrame,
                                int32_t frameCount, int32_t channelCount);

/*
 * zanAllocateAudioBuffer: an audio buffer of channelCount arrays of frameCount
 * floats, every float 0.0. channelCount 0 gives a valid array of no entries;
 * frameCount 0 gives entries of length zero. Returns null, with nothing left
 * allocated, for a negative count or when memory cannot be obtained.
 * Release it with zanDeallocateAudioBuffer.
 */
ZANTHER_API float **zanAllocateAudioBuffer(int32_t channelCount, int32_t frameCount);

/*
 * zanDeallocateAudioBuffer: release an audio buffer from
 * zanAllocateAudioBuffer. channelCount is the count it was allocated with;
 * null entries are skipped; a null buffers does nothing.
 */
ZANTHER_API void zanDeallocateAudioBuffer(float **buffers, int32_t channelCount);

/*
 * zanInitFile: create (or cut to length 0, once it holds the file's lock) the
 * file at path as an AIFF file of 0 frames: the 54-byte header of FORM, COMM
 * and an empty SSND chunk.
 *
 *   path          the file to create
 *   sampleRate    frames per second, stored exactly (fractions included)
 *   wordlength    8, 16, 24 or 32
 *   channelCount  stored as its low 16 bits, not validated (the readers refuse
 *                 more than two channels)
 *
 * Returns 0, or, in this order:
 *   zanErrCannotWrite  path is null
 *   zanErrWordlength   wordlength is not 8, 16, 24 or 32 (no file touched)
 *   zanErrCannotWrite  the file cannot be opened for writing or is not a
 *                      regular file; its lock is held (see "Locks": the
 *                      file stays as it was); or the header could not be
 *                      written in full or closed
 */
ZANTHER_API int32_t zanInitFile(const char *path, float sampleRate, int32_t wordlength,
                                int32_t channelCount);

/*
 * zanWriteData: append frameCount frames to a file laid out as zanInitFile
 * writes it (header in bytes 0-53, sound data from byte 54) and rewrite the
 * header's sizes and frame count. Every other header byte stays as the file
 * holds it, COMM's 80-bit rate field included (a rate no float or double
 * holds is kept too).
 *
 *   path          the file to append to
 *   buffers       at least min(channelCount, file channels) non-null entries
 *                 of frameCount floats; each sample taken is clamped to
 *                 -1.0 .. 0.9999 (NaN to -1.0) and the clamped value is stored
 *                 back into the caller's array
 *   frameCount    frames per channel to append
 *   channelCount  number of arrays supplied; file channels beyond it are
 *                 written as silence, arrays beyond the file's channels are
 *                 neither read nor changed
 *
 * Returns the number of sound bytes written (frames x channels x bytes per
 * sample when all went out; less after a short write, in which case the
 * header counts only the whole frames that reached the file), 0 when
 * frameCount is 0, or, in this order:
 *   zanErrCannotWrite  path is null
 *   zanErrCannotRead   the file cannot be opened for reading, or is not a
 *                      regular file
 *   zanErrCannotWrite  its lock is held (see "Locks": the file stays as it
 *                      was, arrays untouched)
 *   zanErrNotAiff      a FORM chunk's type is not AIFF
 *   zanErrWordlength   the file's word length is not 8, 16, 24 or 32
 *   zanErrCannotWrite  frameCount is negative; the block holds 2^31 bits or
 *                      more; the sound data would reach 2^32 bits; the file
 *                      is not laid out as zanInitFile writes it (other chunks,
 *                      sound data not at byte 54, an SSND offset other than
 *                      0, an SSND size other than the declared frames',
 *                      declared frames missing from the file, bytes behind
 *                      the sound data where a chunk may stand); a working
 *                      buffer cannot be obtained (arrays untouched up to
 *                      here)
 *   zanErrCannotWrite  the file cannot be opened for writing (arrays already
 *                      clamped, file unchanged), or the header rewrite or the
 *                      close failed
 *
 * Bytes behind the sound data are taken for the torn end of a short write,
 * and overwritten by the append, only where no chunk can stand among them:
 * fewer than 8 of them, or fewer than a frame whose first 8 (right behind
 * the sound data, and for odd sound data also behind its pad byte) make no
 * chunk header, that is no ID of four printable ASCII characters followed by
 * a size that fits in the bytes there.
 */
ZANTHER_API int32_t zanWriteData(const char *path, float **buffers, int32_t frameCount,
                                 int32_t channelCount);

/*
 * zanWriteAppData: create (or replace) the file at path as an AIFF file of 0
 * frames (1 channel, 16 bits, 44100 Hz) that carries length bytes of data in
 * an APPL chunk of the signature "Zntr". The file is 66 + length bytes long;
 * no pad byte follows odd data.
 *
 * An existing file is cut to length 0 only once this call holds its lock.
 *
 * Returns length, 0 when length is 0 (nothing opened), or:
 *   zanErrCannotWrite  path is null, length is negative (no file touched);
 *                      the file cannot be opened for writing or is not a
 *                      regular file; its lock is held (see "Locks": the file
 *                      stays as it was); or the file cannot be written in
 *                      full or closed
 */
ZANTHER_API int32_t zanWriteAppData(const char *path, const void *data, int32_t length);

/*
 * zanReadAppData: copy a window of the data of the last "Zntr" APPL chunk of
 * any AIFF file, wherever the chunk lies.
 *
 *   destination   receives exactly length bytes: the bytes read, then zeros
 *   offset        first wanted byte within the data (0 is the first byte
 *                 after the signature)
 *   length        number of bytes wanted
 *
 * Returns the number of data bytes read (fewer than length where the data or
 * the file ends first; 0 when offset lies beyond the data), 0 when length is
 * 0 or negative (destination untouched), or, in this order, with destination
 * untouched:
 *   zanErrCannotRead   path is null, or the file cannot be opened for reading
 *   zanErrNotAiff      a FORM chunk's type is not AIFF
 *   zanErrCannotRead   the file holds no "Zntr" APPL chunk with data
 */
ZANTHER_API int32_t zanReadAppData(const char *path, void *destination, uint32_t offset,
                                   int32_t length);

/*
 * Open files: reading.
 *
 * zanOpen scans a file once and keeps it open; the handle then answers the
 * format of the sound data and reads windows of frames without another scan.
 * It reads FORM AIFF (big-endian PCM of 1 to 32 bits, each sample
 * left-justified in the fewest whole bytes: a 12-bit sample in a 16-bit
 * word) and FORM AIFC (COMM of 22 bytes or more) of these compression types:
 *   "NONE", "twos"   as AIFF
 *   "sowt"           little-endian PCM (libsndfile writes 16, 24 and 32 bits)
 *   "in24", "in32"   24 and 32-bit big-endian PCM
 *   "42ni" ("42n1"), "23ni"   24 and 32-bit little-endian PCM
 *   "fl32", "FL32"   32-bit IEEE floats, big-endian
 *   "fl64", "FL64"   64-bit IEEE floats, big-endian
 *   "raw "           8-bit offset binary (0x80 is silence)
 *   "ulaw", "ULAW", "alaw", "ALAW"   8-bit G.711
 * with 1 to 32767 channels. Chunks other than FORM, COMM and SSND do not
 * matter to its sound; INST and MARK give its instrument data (see "Open
 * files: instrument data").
 *
 * Values: an n-bit PCM sample stored in b bytes is its word (the sample
 * shifted to the top of the b bytes) times 2^-(8b-1), so a 12-bit sample
 * steps by 2^-11 and 8, 16, 24 and 32-bit samples read as the path readers
 * read them; floats as stored (NaN and infinities too), 64-bit floats rounded
 * to the nearest float; G.711 codes through the standard tables (16-bit
 * values) over 32768; an offset-binary byte less 128 over 128.
 *
 * Sound data are the bytes of the SSND chunk from `offset` bytes behind its
 * blockSize field (an odd offset too), up to the chunk's end or the file's
 * end, whichever comes first; a file without an
 * SSND chunk (or with one of size 0) holds no frames.
 *
 * Threads: any number of threads may read one handle at once (every read is
 * positioned; the handle has no cursor). zanClose must not run while another
 * call uses the handle. The file must not be written while it is open.
 */
typedef struct zanFile zanFile;

/*
 * zanOpen: open the file at path for reading and scan it.
 *
 *   path     the file to open
 *   result   where not null, receives 0 on success or the code below
 *
 * Returns the handle, to be released with zanClose, or null with *result set
 * to the first of these that applies, checked in this order:
 *   zanErrCannotRead   path is null, the file cannot be opened for reading,
 *                      it is not a regular file, or (i386) it is 2 GiB or more
 *   zanErrNotAiff      a FORM chunk's type is neither AIFF nor AIFC
 *   zanErrNoFrames     the file has no COMM chunk
 *   zanErrChannels     COMM declares fewer than one channel
 *   zanErrWordlength   a PCM sample size outside 1 to 32 bits
 *   zanErrCompression  an AIFF-C compression type not listed above
 *   zanErrOutOfMemory  the handle (with the file's markers) cannot be
 *                      allocated
 * A file of 0 frames opens.
 */
ZANTHER_API zanFile *zanOpen(const char *path, int32_t *result);

/*
 * Open files from memory and through the caller's reads.
 *
 * zanOpenMemory and zanOpenSource give a handle like zanOpen's: the same
 * accessors, the same zanReadFrames and the same results, codes included,
 * for the same bytes; only where the bytes come from differs. The path calls,
 * zanOpen and these handles share one chunk walk and one set of decoders.
 * Nothing is copied: the caller keeps the memory, or the source's context,
 * alive until zanClose; a read decodes the bytes as they stand then (the
 * format and the frame count are those the open found).
 *
 * Beyond 4 GiB (memory on x86-64, a source on either target) the bytes are
 * read as those of a file of that length: the chunk walk ends at a chunk
 * header that lies at 2^32 or beyond, and the sound data of an SSND chunk
 * that starts below may run beyond it, up to the chunk's end. Unlike a path
 * on i386, a source of 2 GiB or more opens there too.
 */

/*
 * zanOpenMemory: open the size bytes at data as a file and scan them.
 *
 *   data     the file's bytes, read in place: reads decode straight from
 *            them, and nothing that grows with the sound is allocated (the
 *            handle, and its copy of the file's markers where it has any,
 *            are the only allocations)
 *   size     their number
 *   result   where not null, receives 0 on success or the code below
 *
 * Returns the handle, to be released with zanClose, or null with *result set
 * to the first of these that applies, checked in this order:
 *   zanErrCannotRead   data is null
 *   zanErrNotAiff      a FORM chunk's type is neither AIFF nor AIFC
 *   zanErrNoFrames     the file has no COMM chunk
 *   zanErrChannels     COMM declares fewer than one channel
 *   zanErrWordlength   a PCM sample size outside 1 to 32 bits
 *   zanErrCompression  an AIFF-C compression type zanOpen does not read
 *   zanErrOutOfMemory  the handle cannot be allocated
 * A file of 0 frames opens. Reads of the handle allocate nothing and never
 * fail.
 */
ZANTHER_API zanFile *zanOpenMemory(const void *data, size_t size, int32_t *result);

/*
 * zanSource: the caller's own positional reads of a file of size bytes.
 */
typedef struct {
    void *context;
    /* Read up to length bytes at position into destination: the count read (it may be fewer at
       any time, as with pread: the reader asks again for the rest; 0 only at the end), or -1 for a
       failure. Called from any thread that reads the handle, concurrently. */
    int64_t (*read)(void *context, void *destination, int64_t position, int64_t length);
    int64_t size;   /* the source's length in bytes */
} zanSource;

/*
 * zanOpenSource: open the file that source reads and scan it.
 *
 *   source   the reads and the length; the struct is copied, its context
 *            must stay valid until zanClose
 *   result   where not null, receives 0 on success or the code below
 *
 * A read is never asked for bytes at or beyond size. A read that returns -1,
 * any other negative count or more bytes than asked for has failed: at open
 * that is zanErrCannotRead, in zanReadFrames it is zanErrCannotRead with the
 * frames before the failed read filled in and every float after it 0.0. A
 * short count is followed by a read of the rest; 0 ends the file there.
 *
 * Returns the handle, to be released with zanClose, or null with *result set
 * to the first of these that applies, checked in this order:
 *   zanErrCannotRead   source or its read is null, its size is negative, or
 *                      a read fails
 *   zanErrNotAiff      a FORM chunk's type is neither AIFF nor AIFC
 *   zanErrNoFrames     the file has no COMM chunk
 *   zanErrChannels     COMM declares fewer than one channel
 *   zanErrWordlength   a PCM sample size outside 1 to 32 bits
 *   zanErrCompression  an AIFF-C compression type zanOpen does not read
 *   zanErrOutOfMemory  the handle cannot be allocated
 * A file of 0 frames opens.
 */
ZANTHER_API zanFile *zanOpenSource(const zanSource *source, int32_t *result);

/*
 * zanClose: close the file and release the handle, in every case (an append
 * handle's lock goes with it). Returns 0, zanErrCannotRead for a null
 * handle, or zanErrCannotWrite when the file of an append handle (zanCreate,
 * zanOpenForAppend) did not close cleanly, so that what was written may not
 * all have reached it, or was removed (or another renamed over it) while the
 * handle was open, so that what was written is in no file.
 */
ZANTHER_API int32_t zanClose(zanFile *file);

/*
 * The format of an open file. Each returns 0 (0.0 for the rate) for a null
 * handle.
 *
 * zanFileChannels: the channel count, 1 to 32767.
 * zanFileWordlength: bits per stored sample: COMM's sample size for PCM, 32
 *   for fl32, 64 for fl64, 8 for ulaw, alaw and raw.
 * zanFileSampleRate: COMM's rate exactly as stored (22050.5 stays 22050.5).
 * zanFileFrames: COMM's frame count, cut to the whole frames the sound data
 *   hold, so that every frame counted can be read.
 * zanFileDeclaredFrames: COMM's frame count as it stands (more than
 *   zanFileFrames where the sound data end early).
 * zanFileCompression: the compression type's four characters as a number in
 *   file order ("sowt" = 0x736F7774); AIFF files give "NONE" (0x4E4F4E45).
 */
ZANTHER_API int32_t zanFileChannels(const zanFile *file);
ZANTHER_API int32_t zanFileWordlength(const zanFile *file);
ZANTHER_API double zanFileSampleRate(const zanFile *file);
ZANTHER_API uint32_t zanFileFrames(const zanFile *file);
ZANTHER_API uint32_t zanFileDeclaredFrames(const zanFile *file);
ZANTHER_API uint32_t zanFileCompression(const zanFile *file);

/*
 * zanFileFormType: the type of the file's FORM as a number in file order:
 * "AIFC" (0x41494643) where the walk met a FORM of type AIFC (an AIFF-C file
 * with compression "NONE" included), else "AIFF" (0x41494646); 0 for a null
 * handle. The path queries refuse exactly the files this gives "AIFC" for.
 */
ZANTHER_API uint32_t zanFileFormType(const zanFile *file);

/*
 * zanFileFormat: everything the accessors above tell, with the form type and
 * the counts of the instrument data and texts, in one call (for callers to
 * whom a call costs more than the answer).
 */
typedef struct {
    double sampleRate;        /* zanFileSampleRate */
    uint32_t frames;          /* zanFileFrames */
    uint32_t declaredFrames;  /* zanFileDeclaredFrames */
    uint32_t compression;     /* zanFileCompression */
    uint32_t formType;        /* zanFileFormType */
    int32_t channels;         /* zanFileChannels */
    int32_t wordlength;       /* zanFileWordlength */
    int32_t markerCount;      /* zanFileMarkerCount */
    int32_t textCount;        /* zanFileTextCount */
    int32_t instrument;       /* what zanFileInstrument returns: 1 with an INST chunk, else 0 */
} zanFormat;

/*
 * Fills *format. Returns 0, or zanErrCannotRead where file or format is null
 * (nothing written).
 */
ZANTHER_API int32_t zanFileFormat(const zanFile *file, zanFormat *format);

/*
 * zanReadFrames: decode every channel of a window of frames of an open file
 * into an audio buffer.
 *
 *   file          the open file
 *   buffers       at least channelCount entries, each null (skipped) or
 *                 pointing to at least frameCount floats
 *   startFrame    first frame of the window; 0 is the first frame
 *   frameCount    number of frames wanted
 *   channelCount  number of entries to fill
 *
 * Entry c receives channel c of the frames from startFrame on; frames at or
 * beyond zanFileFrames, and every frame of a channel the file does not have,
 * are 0.0. Only whole frames are read. Nothing is allocated.
 *
 * Returns the number of frames read (0 when startFrame is at or past
 * zanFileFrames), or, in this order:
 *   0                  frameCount is 0 or negative (nothing touched)
 *   zanErrCannotRead   file is null (nothing touched)
 *   0                  channelCount is 0 or less, or buffers is null
 *                      (nothing touched)
 *   zanErrCannotRead   the file (or a zanSource's read) could not be read
 *                      (the frames before the failed read are filled in,
 *                      every float after is 0.0)
 * Where the file has become shorter since it was opened (a zanSource's read
 * returns 0 early), the frames it still holds are read and counted, and the
 * rest are 0.0.
 */
ZANTHER_API int32_t zanReadFrames(zanFile *file, float **buffers, uint32_t startFrame,
                                  int32_t frameCount, int32_t channelCount);

/*
 * zanReadFramesInt32: as zanReadFrames, each sample as a signed 32-bit
 * integer instead of a float: a PCM sample shifted to the top of the 32
 * bits (the float zanReadFrames gives times 2^31, with every bit of a 32-bit
 * sample kept, where a float rounds it to 24 bits), a G.711 code's 16-bit
 * value and an offset-binary byte less 128 likewise. The buffers' entries
 * point to int32_t arrays; frames zanReadFrames sets to 0.0 are 0.
 *
 * Returns what zanReadFrames returns, in its order, with one code more
 * before the read:
 *   zanErrCompression  the file holds floats (fl32, fl64), which have no
 *                      integer sample (nothing touched)
 */
ZANTHER_API int32_t zanReadFramesInt32(zanFile *file, int32_t **buffers, uint32_t startFrame,
                                       int32_t frameCount, int32_t channelCount);

/*
 * zanReadFramesDouble: as zanReadFrames, each sample as a double instead of
 * a float: a PCM sample is the integer of zanReadFramesInt32 times 2^-31
 * (every bit of a 32-bit sample kept), fl32 and fl64 samples are the floats
 * as stored (fl64 not rounded to a float), G.711 and offset-binary samples
 * the floats zanReadFrames gives. The buffers' entries point to double
 * arrays; frames zanReadFrames sets to 0.0 are 0.0.
 *
 * Returns what zanReadFrames returns, in its order.
 */
ZANTHER_API int32_t zanReadFramesDouble(zanFile *file, double **buffers, uint32_t startFrame,
                                        int32_t frameCount, int32_t channelCount);

/*
 * Open files: appending.
 *
 * A recorder appends blocks of frames to one open file for as long as it
 * runs. zanCreate makes a new file and zanOpenForAppend opens one that
 * zanWriteData appends to; zanAppendFrames then appends to it as zanWriteData
 * does, without a scan per block. For every sequence of calls on an AIFF
 * file whose sound data stay below 2^32 bits, the file's bytes, the arrays
 * and every result are those of the same sequence of zanWriteData calls
 * (zanCreate standing for zanInitFile), after a short write too; beyond that
 * the handle goes on where zanWriteData stops. zanCreateAifc makes AIFF-C
 * recordings, whose header is longer (see there).
 *
 * After every zanAppendFrames the file is a valid AIFF (or AIFF-C) file
 * whose header counts every frame that reached it: the frames go out first,
 * then the header. A process killed at any moment while the handle is open
 * leaves a header that counts no more than the whole frames in the file, each
 * of them the frame written. This holds against the end of the process, not
 * against the end of the machine: nothing is flushed to the disk, so a power
 * loss or a system crash may lose frames, the header or both.
 *
 * An append handle reads as a handle of zanOpen does (an AIFF file of
 * big-endian PCM, compression "NONE", or the AIFF-C file's type): the
 * zanFile accessors and zanReadFrames see the frames appended so far. One thread at a time may use
 * an append handle. The handle holds its file's lock (see "Locks"), so no
 * other handle or writing call of this library, in any process, touches the
 * file while it is open; other programs must not write it either. zanClose
 * closes it and tells whether the close went well.
 *
 * Where the file system allows, an append handle takes disk space a few
 * megabytes ahead of the end of its file, leaving the file's length and bytes
 * as they are, so that the blocks of a recording find their room in few
 * steps; zanClose gives back what was not used. A process that ends with the
 * handle open leaves that space with the file (st_blocks counts it) until a
 * call opens the file to write it (zanRepairFile, zanOpenForAppend,
 * zanWriteData or zanWriteInstrument, which give it back first, by cutting
 * the file at its own length: no byte changes), or the file is truncated or
 * removed.
 */

/*
 * zanCreate: create (or cut to length 0, once it holds the file's lock) the
 * file at path as an AIFF file of 0 frames, the 54-byte header of
 * zanInitFile, and keep it open for appending, with its lock.
 *
 *   path          the file to create
 *   sampleRate    frames per second, stored exactly as given (for any rate a
 *                 float holds, the bytes zanInitFile stores)
 *   wordlength    8, 16, 24 or 32
 *   channelCount  1 to 32767
 *   result        where not null, receives 0 on success or the code below
 *
 * Returns the handle, to be released with zanClose, or null with *result set
 * to the first of these that applies, checked in this order:
 *   zanErrCannotWrite  path is null
 *   zanErrWordlength   wordlength is not 8, 16, 24 or 32
 *   zanErrChannels     channelCount is below 1 or above 32767
 *   zanErrCannotWrite  the handle cannot be allocated (no file touched up to
 *                      here); the file cannot be created and opened for
 *                      reading and writing, or is not a regular file
 *   zanErrBusy         its lock is held (see "Locks"): the file stays as it
 *                      was
 *   zanErrCannotWrite  the file cannot be cut, or its header could not be
 *                      written in full
 */
ZANTHER_API zanFile *zanCreate(const char *path, double sampleRate, int32_t wordlength,
                               int32_t channelCount, int32_t *result);

/*
 * zanCreateAifc: create (or cut to length 0, once it holds the file's lock)
 * the file at path as an AIFF-C file of 0 frames and keep it open for
 * appending, with its lock. The header: FORM (type AIFC), FVER (the AIFF-C
 * version, 0xA2805140), COMM of 22 bytes and the compression name, SSND
 * (offset and blockSize 0); the frames follow it.
 *
 *   path             the file to create
 *   sampleRate       frames per second, stored as zanCreate stores it
 *   compressionType  four characters, first in the high byte:
 *                      'NONE'  big-endian PCM, "not compressed"
 *                      'sowt'  16-bit little-endian PCM, an empty name
 *                      'fl32'  32-bit big-endian IEEE floats,
 *                              "32-bit floating point"
 *                      'fl64'  64-bit big-endian IEEE floats,
 *                              "64-bit floating point"
 *   wordlength       8, 16, 24 or 32 for 'NONE'; 16 for 'sowt'; 32 for
 *                    'fl32'; 64 for 'fl64'
 *   channelCount     1 to 32767
 *   result           where not null, receives 0 on success or the code below
 *
 * zanAppendFrames appends to the handle as to one of zanCreate, with the
 * same guarantees; PCM samples are clamped and quantised as zanWriteData
 * does, float samples are stored as given (a float file keeps values beyond
 * +-1.0, infinities and NaN; fl64 holds each float's value exactly) and the
 * caller's arrays are not changed. zanOpenForAppend opens the file again.
 *
 * Returns the handle, to be released with zanClose, or null with *result set
 * to the first of these that applies, checked in this order:
 *   zanErrCannotWrite  path is null
 *   zanErrCompression  compressionType is not one of the four above
 *   zanErrWordlength   wordlength is not one the type has
 *   zanErrChannels     channelCount is below 1 or above 32767
 *   zanErrCannotWrite  the handle cannot be allocated (no file touched up to
 *                      here); the file cannot be created and opened for
 *                      reading and writing, or is not a regular file
 *   zanErrBusy         its lock is held (see "Locks"): the file stays as it
 *                      was
 *   zanErrCannotWrite  the file cannot be cut, or its header could not be
 *                      written in full
 */
ZANTHER_API zanFile *zanCreateAifc(const char *path, double sampleRate, uint32_t compressionType,
                                   int32_t wordlength, int32_t channelCount, int32_t *result);

/*
 * zanOpenForAppend: open a file that zanWriteData appends to, or an AIFF-C
 * file laid out as zanCreateAifc writes it, scan it once and keep it open for
 * appending, with its lock. Disk space a killed
 * recorder took beyond the end of the file is given back first (the file is
 * cut at its own length; no byte changes).
 *
 *   path     the file to open
 *   result   where not null, receives 0 on success or the code below
 *
 * Returns the handle, to be released with zanClose, or null with *result set
 * to the first of these that applies, checked in this order (the codes of
 * zanWriteData), with the file unchanged:
 *   zanErrCannotWrite  path is null
 *   zanErrCannotRead   the file cannot be opened for reading, or is not a
 *                      regular file
 *   zanErrBusy         its lock is held (see "Locks")
 *   zanErrNotAiff      a FORM chunk's type is neither AIFF nor AIFC
 *   zanErrCompression  AIFF-C: the compression type is not one zanCreateAifc
 *                      writes
 *   zanErrWordlength   the file's word length is not 8, 16, 24 or 32 (AIFF-C:
 *                      not one its type has)
 *   zanErrCannotWrite  the file is not one zanWriteData appends to (another
 *                      layout; AIFF-C: a header other than zanCreateAifc's
 *                      for its channels, rate and frames; bytes behind the
 *                      sound data where a chunk may stand, or no room for one
 *                      more frame within the limit of zanAppendFrames)
 *   zanErrChannels     the file declares fewer than one channel
 *   zanErrCannotWrite  the file cannot be opened for writing, or the handle
 *                      and its working block (up to 256 KiB) cannot be
 *                      allocated
 */
ZANTHER_API zanFile *zanOpenForAppend(const char *path, int32_t *result);

/*
 * zanAppendFrames: append frameCount frames to the file of an append handle
 * and rewrite its header, as zanWriteData does. Unlike zanWriteData, the
 * handle goes on beyond 2^32 bits of sound data, until FORM's size would pass
 * 2^32 - 1 bytes (4 GiB), every size field exact; on a system whose streams
 * cannot reach 2 GiB (i386), until the file would reach 2^31 bytes.
 *
 *   file          a handle of zanCreate, zanCreateAifc or zanOpenForAppend
 *   buffers       at least min(channelCount, file channels) non-null entries
 *                 of frameCount floats; for a PCM file each sample taken is
 *                 clamped to -1.0 .. 0.9999 (NaN to -1.0) and the clamped
 *                 value is stored back into the caller's array; a float file
 *                 (fl32, fl64) stores them as they are and changes none
 *   frameCount    frames per channel to append
 *   channelCount  number of arrays supplied; file channels beyond it are
 *                 written as silence, arrays beyond the file's channels are
 *                 neither read nor changed
 *
 * Returns the number of sound bytes written (less after a short write, in
 * which case the header counts only the whole frames that reached the file,
 * and the next append goes on behind them), 0 when frameCount is 0, or, in
 * this order:
 *   zanErrCannotWrite  file is null or a handle of zanOpen; frameCount is
 *                      negative; the block holds 2^31 bits or more; the file
 *                      would pass the limit above (it stays as it was, valid);
 *                      bytes left behind the sound
 *                      data (by an earlier short write) where a chunk may
 *                      stand; the file was removed, or another renamed over
 *                      it, since the handle was opened: what is written
 *                      would be in no file (arrays untouched up to here)
 *   zanErrCannotWrite  the header rewrite failed
 * Nothing is allocated.
 */
ZANTHER_API int32_t zanAppendFrames(zanFile *file, float **buffers, int32_t frameCount,
                                    int32_t channelCount);

/*
 * Instrument data.
 *
 * A sampler's instrument values (INST chunk) and markers (MARK chunk): the
 * key and velocity ranges, gain and detune, the named positions of the sound
 * and the sustain and release loops, which begin and end at markers.
 *
 * The readers scan the file at path and check, in this order, as the header
 * queries do: zanErrCannotRead (null path, file cannot be opened for reading),
 * zanErrNotAiff, zanErrWordlength (above 32), zanErrChannels (more than two),
 * zanErrNoFrames (no frames, or no COMM chunk); then their own arguments
 * (zanErrArgument). On every error nothing is written through the pointers.
 * The instrument data of AIFF-C files and of files of more than two channels
 * are read through an open file (see "Open files: instrument data").
 */

/* The loops of an instrument. */
enum { zanSustainLoop = 0, zanReleaseLoop = 1 };

/* Play modes of a loop. */
enum {
    zanNoLooping = 0,              /* the loop plays as the rest of the sound */
    zanForwardLooping = 1,         /* from begin to end, then again from begin */
    zanForwardBackwardLooping = 2  /* from begin to end, back to begin, and so on */
};

/*
 * zanGetLowVelocity, zanGetHighVelocity: the INST lowVelocity and
 *   highVelocity (signed bytes; 1 to 127 in a well-formed file); 0 for a file
 *   without an INST chunk.
 * zanGetMarkerCount: the number of markers of the file's last MARK chunk, at
 *   most 512 (markers beyond are not kept); 0 without a MARK chunk or when the
 *   last one is empty.
 */
ZANTHER_API int32_t zanGetLowVelocity(const char *path);
ZANTHER_API int32_t zanGetHighVelocity(const char *path);
ZANTHER_API int32_t zanGetMarkerCount(const char *path);

/*
 * zanGetMarker: one marker of the last MARK chunk.
 *
 *   index     0 for the first marker, in file order, up to count - 1
 *   id        receives the marker's ID (null: skipped)
 *   position  receives its position in frames (null: skipped)
 *   name      receives its name as UTF-8, zero-terminated, cut to at most
 *             nameSize - 1 bytes at a character's start (null or a nameSize
 *             of 0 or below: skipped)
 *
 * A name is shown as text by the rule of the texts around the sound (see
 * "Open files: chunks and texts"): its bytes up to the first zero byte,
 * taken as they are where they are valid UTF-8, else each read as a Mac OS
 * Roman character (so 0x8E reads as U+00E9). Its bytes as stored stay
 * readable through zanReadChunk on the MARK chunk. A marker the count
 * includes but the file ends before reads as ID 0 at position 0 with an
 * empty name. Returns 0, or the readers' codes, then:
 *   zanErrArgument     index lies outside 0 .. zanGetMarkerCount() - 1
 *   zanErrOutOfMemory  the name cannot be turned into UTF-8
 */
ZANTHER_API int32_t zanGetMarker(const char *path, int32_t index, int32_t *id, uint32_t *position,
                                 char *name, int32_t nameSize);

/*
 * zanGetLoop: one loop of the INST chunk, with the positions of its markers.
 *
 *   loop        zanSustainLoop or zanReleaseLoop
 *   beginFrame  receives the position of the loop's begin marker (null: skipped)
 *   endFrame    receives the position of its end marker (null: skipped)
 *
 * Returns the play mode, zanForwardLooping or zanForwardBackwardLooping, or
 * zanNoLooping with both positions 0 where no looping takes place: no INST
 * chunk, or one too short to hold its loops; a play mode of 0 or one not
 * listed above; a marker ID that no marker of the last MARK chunk has (IDs
 * are positive: 0 and below name none); or a begin at or after the end.
 * Where markers share an ID, the first with it counts. Or the readers' codes,
 * then:
 *   zanErrArgument     loop is neither zanSustainLoop nor zanReleaseLoop
 */
ZANTHER_API int32_t zanGetLoop(const char *path, int32_t loop, uint32_t *beginFrame,
                               uint32_t *endFrame);

/* A marker: a positive ID, a position in frames and a name (null: empty). */
typedef struct {
    int16_t id;
    uint32_t position;
    const char *name;
} zanMarker;

/* A loop: its play mode and the IDs of the markers at its begin and end. */
typedef struct {
    int16_t playMode, beginMarker, endMarker;
} zanLoop;

/* The values of an INST chunk; keys are MIDI notes, gain in dB, detune in cents. */
typedef struct {
    int8_t rootKey, detune, lowKey, highKey, lowVelocity, highVelocity;
    int16_t gain;
    zanLoop sustainLoop, releaseLoop;
} zanInstrument;

/*
 * zanWriteInstrument: replace the instrument values and markers of an AIFF
 * or AIFF-C file.
 *
 *   path         an AIFF file (starting with a FORM chunk of type AIFF) with a
 *                COMM chunk of a word length of at most 32, or an AIFF-C file
 *                (starting with a FORM chunk of type AIFC) that zanOpen
 *                opens; any channel count, 0 frames allowed
 *   instrument   the values of the INST chunk; null writes none
 *   markers      markerCount markers for the MARK chunk, in the order given
 *   markerCount  0 writes no MARK chunk
 *
 * The call is an edit (see "Editing a file's chunks") of the instrument data
 * alone: zanEdit, zanEditSetInstrument and zanEditCommit, with the checks
 * and codes below. The file becomes a copy of itself whose INST chunk (from
 * instrument) and MARK chunk (from markers), in that order, follow its COMM
 * chunk (the last one, which the readers take). Every INST and MARK chunk it
 * held is dropped; every other chunk (COMM and an AIFF-C file's FVER
 * included) stays byte for byte and in order, FORM keeps its form type, and
 * FORM's size becomes that of its chunks (a tagger's bare ID3 tag behind
 * FORM's end stays behind it; other chunks the readers find behind a FORM
 * size that falls short are chunks of the file, covered by the new FORM size).
 * The loops are written as given (a
 * zanNoLooping loop's marker IDs too), the names as their bytes are given.
 *
 * The replacement is atomic: the copy is written to a temporary file in the
 * same folder, flushed to disk and renamed over path, with the original's
 * permission bits (and owner, where the caller may give it); see
 * "Replacements". The file's lock is held from the open to the rename. On
 * every failure the file stays byte for byte as it was and no temporary file
 * remains.
 *
 * Returns 0, or, checked in this order, with the file untouched:
 *   zanErrCannotWrite  path is null
 *   zanErrArgument     markerCount is negative or above 512; markers is null
 *                      with a markerCount above 0; a marker ID below 1 or
 *                      given twice; a name longer than 255 bytes; a loop's
 *                      play mode outside 0 .. 2; a loop of mode 1 or 2 whose
 *                      begin or end marker is not among markers, or whose
 *                      begin is not before its end; a negative key; a
 *                      velocity below 1; detune outside -50 .. 50
 *   zanErrCannotRead   the file cannot be opened for reading, or is not a
 *                      regular file
 *   zanErrBusy         its lock is held (see "Locks")
 *   zanErrNotAiff      the file does not start with a FORM chunk of type AIFF
 *                      or AIFC, or (FORM AIFF) a FORM chunk's type is not
 *                      AIFF, or (FORM AIFC) neither AIFF nor AIFC
 * for an AIFF file:
 *   zanErrWordlength   the word length is above 32
 *   zanErrNoFrames     the file has no COMM chunk
 * for an AIFF-C file, zanOpen's codes, in its order:
 *   zanErrNoFrames     the file has no COMM chunk
 *   zanErrChannels     COMM declares fewer than one channel
 *   zanErrWordlength   a PCM sample size outside 1 to 32 bits
 *   zanErrCompression  a compression type zanOpen does not decode
 * then:
 *   zanErrArgument     a marker's position lies beyond the COMM frame count
 *                      (the end itself is allowed)
 *   zanErrCannotWrite  the chunks are read past their sizes where chunks
 *                      would go or come (a COMM shorter than its 18 bytes of
 *                      fields or running past the end of the file, markers
 *                      running past their MARK chunk's size, a chunk before
 *                      an INST or MARK chunk read into it): the copy would
 *                      read otherwise; the copy, walked, would not give the
 *                      new chunks where they were written, every other chunk
 *                      byte for byte, or the same COMM values (form and
 *                      compression type included) and sound data byte for
 *                      byte (a chunk at an odd position moves what follows
 *                      by a byte); the caller may not write the file; the
 *                      copy cannot be written in full (full disk, folder
 *                      without write permission, file that cannot be read to
 *                      its end, ...) or renamed over path
 *
 * A file with an INST or MARK chunk is no longer laid out as zanInitFile
 * writes it, so zanWriteData refuses it: write instrument data after the last
 * append.
 */
ZANTHER_API int32_t zanWriteInstrument(const char *path, const zanInstrument *instrument,
                                       const zanMarker *markers, int32_t markerCount);

/*
 * Open files: instrument data.
 *
 * zanOpen keeps the instrument data of every file it opens (AIFF and AIFF-C,
 * any channel count, with or without frames), read as the path readers read
 * them: the values of the INST chunk as stored, the markers of the last MARK
 * chunk (at most 512: markers beyond are not kept), and loops that name their
 * markers by the first marker with each ID. The calls below answer from the
 * handle; none reads the file again. An append handle (zanCreate,
 * zanOpenForAppend) answers as for a file without INST and MARK chunks: its
 * file holds neither, since zanWriteData appends to no file that does, and
 * the appends add none.
 *
 * zanFileInstrument: the INST values, and both loops as stored (play mode
 *   and marker IDs), into *instrument. Returns 1 where the file has an INST
 *   chunk, 0 where it has none (every value 0), or, with nothing written:
 *   zanErrCannotRead   file or instrument is null
 *
 * zanFileMarkerCount: the number of markers of the last MARK chunk, at most
 *   512; 0 without a MARK chunk or when the last one is empty; or
 *   zanErrCannotRead for a null handle.
 *
 * zanFileMarker: marker index (0 for the first, in file order) into
 *   *marker: its ID, its position in frames and its zero-terminated name,
 *   in UTF-8 as zanGetMarker gives it (whole), which the handle holds until
 *   zanClose. A marker the count includes but
 *   the file ends before reads as ID 0 at position 0 with an empty name.
 *   Returns 0, or, in this order, with nothing written:
 *   zanErrCannotRead   file or marker is null
 *   zanErrArgument     index lies outside 0 .. zanFileMarkerCount() - 1
 *
 * zanFileLoop: one loop with the positions of its markers, as zanGetLoop
 *   gives it, by the same rules: the play mode, zanForwardLooping or
 *   zanForwardBackwardLooping, or zanNoLooping with both positions 0 where
 *   no looping takes place (beginFrame and endFrame null: skipped). Or, in
 *   this order, with nothing written:
 *   zanErrCannotRead   file is null
 *   zanErrArgument     loop is neither zanSustainLoop nor zanReleaseLoop
 */
ZANTHER_API int32_t zanFileInstrument(const zanFile *file, zanInstrument *instrument);
ZANTHER_API int32_t zanFileMarkerCount(const zanFile *file);
ZANTHER_API int32_t zanFileMarker(const zanFile *file, int32_t index, zanMarker *marker);
ZANTHER_API int32_t zanFileLoop(const zanFile *file, int32_t loop, uint32_t *beginFrame,
                                uint32_t *endFrame);

/*
 * Open files: chunks and texts.
 *
 * zanOpen lists every chunk its walk meets, in file order, FORM's own header
 * left out, and reads the texts they hold; the calls below answer from the
 * handle (zanReadChunk reads the file again). An append handle lists no
 * chunks and no texts. What a handle keeps is bounded whatever the file
 * holds: the first 65,536 chunks are listed, the first 4,096 texts kept, and
 * of a text chunk, a COMT or an ID3 frame the first MiB (of an ID3 tag the
 * first 16 MiB) is read; zanReadChunk reads every byte.
 *
 * zanFileChunkCount: the number of chunks listed; zanErrCannotRead for a
 *   null handle.
 *
 * zanFileChunk: chunk index (0 for the first) into *chunk: its ID, the file
 *   offset of its header, its ckSize as stored and the body bytes present
 *   (fewer than ckSize where the file ends inside the chunk). Returns 0, or,
 *   in this order, with nothing written:
 *   zanErrCannotRead   file or chunk is null
 *   zanErrArgument     index lies outside 0 .. zanFileChunkCount() - 1
 *
 * zanReadChunk: up to length bytes of chunk index's body, from byte offset
 *   of the body, into destination; never past the bytes present. Returns the
 *   count copied (0 where offset is not below bodyBytes; at most 2^31 - 1),
 *   or, in this order:
 *   zanErrCannotRead   file is null, destination is null with length above
 *                      0, or a read of the file fails
 *   zanErrArgument     index lies outside 0 .. zanFileChunkCount() - 1
 *
 * The texts, in file order: each NAME, AUTH, "(c) " and ANNO chunk, each
 * comment of every COMT chunk, then the text frames (T..., their strings
 * joined by "/") and the comment frames (COMM, in ID3v2.2 COM: the text
 * behind the description) of each ID3v2.2, 2.3 or 2.4 tag: in an "ID3 " or
 * "id3 " chunk, or right behind FORM's end (where the bytes the walk reads
 * there as chunks are not listed). Chunk texts lose their trailing zero
 * bytes; bytes that are valid UTF-8 are taken as they are, others as Mac OS
 * Roman (macRoman 1). ID3 texts are decoded from their frame's encoding
 * (Latin-1, UTF-16 with or without a byte order mark, UTF-8). Compressed or
 * encrypted frames are skipped.
 *
 * zanFileTextCount: the number of texts; zanErrCannotRead for a null handle.
 *
 * zanFileText: text index into *info (where not null) and its UTF-8 into
 *   text (where not null and textSize is above 0): at most textSize - 1
 *   bytes, cut at a character's start, and a terminating zero. Returns the
 *   text's full length in bytes, or, in this order, with nothing written:
 *   zanErrCannotRead   file is null
 *   zanErrArgument     index lies outside 0 .. zanFileTextCount() - 1
 */
typedef struct {
    char id[5];          /* the four ID bytes, zero-terminated */
    int64_t offset;      /* file offset of the chunk header */
    uint32_t size;       /* ckSize as stored */
    uint32_t bodyBytes;  /* body bytes present (less than size where the file is cut) */
} zanChunk;
ZANTHER_API int32_t zanFileChunkCount(const zanFile *file);
ZANTHER_API int32_t zanFileChunk(const zanFile *file, int32_t index, zanChunk *chunk);
ZANTHER_API int32_t zanReadChunk(zanFile *file, int32_t index, void *destination, uint32_t offset,
                                 uint32_t length);

enum {
    zanTextName = 1,
    zanTextAuthor = 2,
    zanTextCopyright = 3,
    zanTextAnnotation = 4,
    zanTextComment = 5,
    zanTextId3 = 6
};
typedef struct {
    int32_t kind;        /* zanText* */
    int32_t chunk;       /* its chunk's index in the chunk list; -1 for a tag behind FORM */
    uint32_t timestamp;  /* COMT: seconds since 1904-01-01 */
    int16_t marker;      /* COMT: the marker ID it belongs to, 0 none */
    uint32_t position;   /* COMT: that marker's position in frames, 0 where it has none */
    char frame[5];       /* ID3: the frame ID ("TIT2", "COMM", ...), else "" */
    int32_t macRoman;    /* 1 where the bytes were not UTF-8 and were read as Mac OS Roman */
} zanTextInfo;
ZANTHER_API int32_t zanFileTextCount(const zanFile *file);
ZANTHER_API int32_t zanFileText(const zanFile *file, int32_t index, zanTextInfo *info, char *text,
                                int32_t textSize);

/*
 * zanReadTrailingTag: up to length bytes of the ID3 tag behind FORM's end
 *   (the one whose texts have chunk -1), from byte offset of the tag (its
 *   header first), into destination; never past the bytes of the tag the
 *   file holds. Returns the count copied (0 where the file has no such tag
 *   or offset is not below its bytes; at most 2^31 - 1), or
 *   zanErrCannotRead   file is null, destination is null with length above
 *                      0, or a read of the file fails
 */
ZANTHER_API int32_t zanReadTrailingTag(zanFile *file, void *destination, uint32_t offset,
                                       uint32_t length);

/*
 * Editing a file's chunks.
 *
 * An editor gathers changes of the chunks of one file (AIFF or AIFF-C, any
 * file zanOpen opens) and writes them all in one replacement of the file:
 * a copy beside it (the original's owner and permission bits), flushed and
 * renamed over it, then the folder flushed. Before the rename the copy is
 * walked: it must keep its form type, its COMM values and compression, its
 * sound data byte for byte, every chunk the edit did not touch byte for byte
 * and in order, and read every new chunk where it was written. On every
 * failure the file stays as it was and nothing is left behind. The editor
 * holds the file's lock (see "Locks") from zanEdit until its commit or
 * cancel.
 *
 * New chunks take the place of the first chunk they replace; a chunk that
 * replaces none goes in front of SSND, an ID3 tag behind every chunk; INST
 * and MARK chunks go right behind COMM (as zanWriteInstrument puts them). A
 * tagger's bare ID3 tag behind FORM's end stays behind it, with whatever
 * follows; other chunks the readers find behind a FORM size that falls short
 * are chunks of the file, which the copy's FORM covers. Every chunk
 * written has an even size: an odd text gets a zero byte inside its size.
 *
 * zanEdit: an editor of the file at path. Null on failure, with *result
 *   (where result is not null), in this order:
 *   zanErrCannotRead   path is null, or the file cannot be opened or read
 *   zanErrBusy         its lock is held
 *   zanErrCannotWrite  the caller may not write it
 *   zanErrNotAiff      it does not start with a FORM chunk of type AIFF or
 *                      AIFC
 *   zanErrNoFrames, zanErrChannels, zanErrWordlength, zanErrCompression
 *                      as zanOpen refuses it
 *   zanErrOutOfMemory  the editor cannot be made
 *   and 0 on success.
 *
 * The calls below return 0, or zanErrArgument (editor null, or an argument
 * outside what they take) with the edit as it was, or zanErrOutOfMemory.
 *
 * zanEditSetText: kind zanTextName, zanTextAuthor or zanTextCopyright
 *   replaces every chunk of its kind by one holding utf8; zanTextAnnotation
 *   replaces every ANNO by one. utf8 null removes them.
 *
 * zanEditAddAnnotation: adds an ANNO of utf8 (not null) behind the last one.
 *
 * zanEditSetComments: replaces every COMT chunk by one of the count comments
 *   (none: removes them), each of a timestamp (seconds since 1904-01-01), a
 *   marker ID (0 none) and a text (not null, at most 65,535 bytes).
 *
 * zanEditSetInstrument: replaces every INST and MARK chunk by an INST and a
 *   MARK chunk right behind COMM, as zanWriteInstrument does, with its checks
 *   of the values (instrument null removes INST; markerCount 0 removes MARK).
 *
 * zanEditPutChunk: replaces every chunk of ID id (an APPL: of that ID and of
 *   the signature the body's first four bytes give; "ID3 " and "id3 " one
 *   another) by one of the size bytes at body, or adds one. Refused: IDs not
 *   of four printable ASCII characters, "COMM", "SSND", "FVER" and "FORM",
 *   and an APPL body of fewer than four bytes.
 *
 * zanEditAddChunk: adds a chunk of ID id and the size bytes at body behind
 *   the last chunk of that ID (none: where zanEditPutChunk adds one),
 *   replacing none; it refuses what zanEditPutChunk refuses.
 *
 * zanEditRemoveChunk: removes every chunk of ID id ("ID3 " and "id3 " one
 *   another), refusing the IDs zanEditPutChunk refuses. Returns the count
 *   removed.
 *
 * zanEditRemoveApplChunk: removes every APPL chunk whose body starts with
 *   the four bytes at signature (not null), the others kept. Returns the
 *   count removed.
 *
 * zanEditCommit: writes the copy and replaces the file, then frees the
 *   editor (in every case). Returns 0, or:
 *   zanErrArgument     editor is null
 *   zanErrCannotWrite  a chunk removed, or the chunk in front of it, is read
 *                      past its size, or a new chunk would follow one read
 *                      past its size or running past the end of the file
 *                      (the walk of the copy would read otherwise; see
 *                      zanWriteInstrument); the copy cannot be made,
 *                      written, flushed or renamed (a full disk, a folder
 *                      without write permission), would exceed the 32 bits
 *                      of FORM's size, or does not walk as planned (its
 *                      chunks read otherwise)
 *   zanErrOutOfMemory
 *
 * zanEditCancel: frees the editor (null: nothing), the file untouched.
 */
typedef struct zanEditor zanEditor;
typedef struct {
    uint32_t timestamp;
    int16_t marker;
    const char *text;
} zanComment;
ZANTHER_API zanEditor *zanEdit(const char *path, int32_t *result);
ZANTHER_API int32_t zanEditSetText(zanEditor *editor, int32_t kind, const char *utf8);
ZANTHER_API int32_t zanEditAddAnnotation(zanEditor *editor, const char *utf8);
ZANTHER_API int32_t zanEditSetComments(zanEditor *editor, const zanComment *comments, int32_t count);
ZANTHER_API int32_t zanEditSetInstrument(zanEditor *editor, const zanInstrument *instrument,
                                         const zanMarker *markers, int32_t markerCount);
ZANTHER_API int32_t zanEditPutChunk(zanEditor *editor, const char id[4], const void *body,
                                    uint32_t size);
ZANTHER_API int32_t zanEditAddChunk(zanEditor *editor, const char id[4], const void *body,
                                    uint32_t size);
ZANTHER_API int32_t zanEditRemoveChunk(zanEditor *editor, const char id[4]);
ZANTHER_API int32_t zanEditRemoveApplChunk(zanEditor *editor, const char signature[4]);
ZANTHER_API int32_t zanEditCommit(zanEditor *editor);
ZANTHER_API void zanEditCancel(zanEditor *editor);

/*
 * Damaged files.
 *
 * A crash or a cut leaves a header behind that no longer matches the sound
 * data: COMM declares frames that are gone, or none of those written; SSND's
 * and FORM's sizes are 0, stale or run past the file's end. zanCheckFile
 * names what is wrong with a file, zanRepairFile mends the header.
 *
 * Both walk the file's chunks from byte 12 without believing every size. A
 * stored size is trusted where the chunk then ends at an end: the file's end,
 * FORM's end where FORM's size is trusted (below), or a chunk header from
 * which the walk reaches one of them (with or without the pad byte of an odd
 * size), each header an ID of four printable ASCII characters, the first not
 * a space, and a size that stays within the file, up to a COMM or SSND header
 * (of any size: a cut or a crash leaves SSND open), or up to a header of
 * printable ID whose size runs past the file's end behind at least one whole
 * chunk (a file cut inside a chunk). Sound data whose bytes happen to read as
 * a chunk header lead into bytes that make no chunk, and stay sound. Where COMM's size is not trusted, the size its fields need is
 * taken (18, or 22 and the compression name in AIFF-C) if that one is. Where
 * SSND's is not, its sound data run to the file's end. Any other chunk whose
 * size is not trusted ends the walk; where its size stays within the file it
 * is the last chunk, and what follows it is left over.
 *
 * FORM's size is trusted where it ends within the file, the bytes behind it
 * make no chunk, and the chunks end right there; then those bytes are
 * trailing bytes, never sound, and SSND and FORM keep their sizes. Two
 * headers are excepted, those a writer of a stream of sound leaves ahead of
 * it when a crash stops it: one whose SSND holds no sound, and the layout
 * zanInitFile writes (COMM at byte 12, SSND right behind it and last), which
 * an append fills with sound before it writes the sizes. Behind their FORM's
 * end, the bytes are sound.
 *
 * The frames a file holds are the whole frames of its sound data: from the
 * first SSND chunk's first sample byte (`offset` bytes behind its blockSize
 * field) up to the next chunk, FORM's trusted end or, where SSND is the last
 * chunk, the file's end. A frame of fewer bytes at the end (a torn frame) is
 * not counted. Where SSND's size is not trusted, the mended size ends with
 * the whole frames and leaves a torn frame behind the chunk, where
 * zanWriteData overwrites it when it appends (unless its bytes would pass
 * for a chunk header there: then the chunk keeps them). A trusted SSND size
 * stays as it is, and counts every frame it holds, beyond COMM's count too.
 * A FORM size off by the last chunk's pad byte alone stays as it is.
 *
 * An edit that takes the chunks behind SSND for sound rewrites COMM and SSND
 * to count them, and an ID3 tag's chunk there becomes frames of noise; a tag
 * appended behind sound that runs to the file's end does too. Such a tag is
 * known by its header: its "ID3", a version of 2 to 4, no flag that version
 * leaves undefined, a syncsafe size, 16 MiB at most (as zanFileText reads
 * tags), and an end where the sound data end, or one byte before at the zero
 * pad byte of an odd length. The sound then ends in front of its chunk: the
 * `ID3 ` or `id3 ` chunk header in front of the tag, holding its length, or
 * the tag itself where no such header stands there; and only where the
 * frames before it are whole: behind them, or behind the zero pad byte of an
 * odd SSND right in front of the chunk (taken for the pad byte where both
 * would do). Only the last bytes of the sound data that such a tag can take
 * are searched, and where several would do, the one nearest the end is
 * taken. Bytes that read as a tag but end elsewhere, or behind a chunk header
 * of that ID holding another length, stay sound.
 */

/*
 * The grade of a finding (zanFindingSeverity):
 *   zanError    the sound cannot be read, or is misread: what a crash or a
 *               cut leaves (frames declared but missing, a COMM or SSND size
 *               that leads nowhere or disagrees with the data), or a file the
 *               library cannot read (not AIFF, a compression not decoded, no
 *               COMM, no SSND)
 *   zanWarning  a reader survives it: the sound is read, but not all of the
 *               file is as it should be
 *   zanNote     the file is sound; a habit of some writers, this library's
 *               among them
 * Each kind below gives its grade.
 */
enum { zanNote = 0, zanWarning = 1, zanError = 2 };

/* What zanCheckFile finds; values are stable. "declared" is what the file
   states, "actual" what it holds or should state. */
enum {
    zanFindNotAiff = 1,          /* error: not an AIFF or AIFF-C file: declared
                                    is the file's first four bytes (as a chunk
                                    ID is read), or its form type where the
                                    file starts with FORM; actual the file
                                    length. Nothing else is reported. */
    zanFindCompression = 2,      /* error: an AIFF-C compression the library
                                    does not decode: declared is
                                    compressionType */
    zanFindNoComm = 3,           /* error: no COMM chunk (offset 12) */
    zanFindNoSsnd = 4,           /* error: no SSND chunk (offset 12) */
    zanFindFramesMissing = 5,    /* error: COMM declares more frames than are
                                    held */
    zanFindFramesUncounted = 6,  /* warning: more frames are held than COMM
                                    declares */
    zanFindCommSize = 7,         /* error: COMM's size leads nowhere; actual is
                                    the size its fields need */
    zanFindSsndSize = 8,         /* error: SSND's size disagrees with its data */
    zanFindFormSize = 9,         /* warning: FORM's size disagrees with the
                                    chunks */
    zanFindTornFrame = 10,       /* warning: a torn last frame: actual is its
                                    bytes */
    zanFindMissingPad = 11,      /* warning: an odd-sized chunk without its pad
                                    byte, not at the file's end: declared is
                                    its size */
    zanFindTrailingBytes = 12,   /* warning: bytes after the last chunk: actual
                                    is their count */
    zanFindSecondComm = 13,      /* warning: a COMM chunk after the first */
    zanFindSecondSsnd = 14,      /* warning: an SSND chunk after the first */
    zanFindLoopMarkerMissing = 15,  /* warning: a loop (declared 0 sustain, 1
                                       release) names a marker ID (actual)
                                       that no marker has */
    zanFindLoopReversed = 16,    /* warning: a loop (declared 0 or 1) does not
                                    begin before it ends: actual is begin -
                                    end, in frames; a player cannot loop it,
                                    the sound reads as it is */
    zanFindMarkerBeyondEnd = 17, /* warning: a marker lies beyond the last
                                    frame held: declared is its position,
                                    actual the frames */
    zanFindSampleRate = 18,      /* warning: a rate of 0 or less, not a
                                    number, or above 10 MHz: declared is the
                                    rate rounded to the nearest integer within
                                    the 64-bit range, INT64_MIN for NaN */
    zanFindMissingFinalPad = 19, /* note: the last chunk, at the file's end,
                                    has an odd size and no pad byte, as every
                                    file this library writes of an odd number
                                    of sound bytes: declared is its size */
    zanFindFormSizePad = 20,     /* note: FORM's size is off by the last
                                    chunk's pad byte alone (leaves it out, or
                                    counts one the file lacks): declared is
                                    FORM's size, actual the size that counts
                                    the pad byte as the file has it */
    zanFindId3InSound = 21       /* error: an ID3 tag inside the sound data,
                                    with its chunk header or without,
                                    ending where they end, as an edit that
                                    took the chunks behind SSND for sound
                                    leaves it (see "Damaged files"): offset
                                    is where the tag starts; declared is its
                                    length (header and footer included),
                                    actual the frames in front of its chunk */
};

/* One finding: its kind, the byte offset of the field or chunk header it
   concerns, and two values whose meaning the kind gives (frame counts for the
   frame findings, ckSize values for the size findings). */
typedef struct {
    int32_t kind;
    int64_t offset;
    int64_t declared;
    int64_t actual;
} zanFinding;

/*
 * zanCheckFile: what is wrong with the file at path.
 *
 *   findings   receives the first `capacity` findings (may be null when
 *              capacity is 0), in this order: not AIFF; compression; no
 *              COMM; no SSND; ID3 tag in the sound; frames missing or
 *              uncounted; COMM, SSND and FORM sizes; FORM size off by the
 *              pad byte; torn frame;
 *              missing pad; missing final pad; trailing bytes; second COMM,
 *              second SSND; loops; markers (in file order); sample rate
 *   capacity   entries of findings; 0 or less fills none
 *
 * The frame and size findings need the frame size: they are left out where
 * compression, channels (fewer than one) or word length (outside 1..32 for
 * PCM) leave it unknown, and so is zanFindId3InSound; where it is found, the
 * frames the file holds end in front of the tag's chunk, and the frame and
 * size findings compare the header with that. zanRepairFile mends what
 * zanFindId3InSound, zanFindFramesMissing, zanFindFramesUncounted,
 * zanFindCommSize, zanFindSsndSize and zanFindFormSize report, to their
 * actual values, and nothing else.
 *
 * Returns the number of findings (0 for a sound file, possibly more than
 * capacity), or zanErrCannotRead when path is null or the file cannot be
 * opened or read or is not a regular file.
 */
ZANTHER_API int32_t zanCheckFile(const char *path, zanFinding *findings, int32_t capacity);

/*
 * zanCheckSource: what is wrong with the file that source reads (see
 * zanOpenSource), found as zanCheckFile finds it in a file: the same
 * findings in the same order. The caller may give one source to
 * zanOpenSource and to this call, so that a file is opened once for both.
 *
 * Returns the number of findings, or zanErrCannotRead when source is null,
 * its read is null, its size is negative or a read fails.
 */
ZANTHER_API int32_t zanCheckSource(const zanSource *source, zanFinding *findings, int32_t capacity);

/*
 * zanFindingSeverity: the grade of a finding kind: zanNote, zanWarning or
 * zanError, as each kind above gives it; zanErrArgument for a kind that is
 * none of them.
 */
ZANTHER_API int32_t zanFindingSeverity(int32_t kind);

/*
 * zanRepairFile: rewrite COMM's frame count, SSND's size and FORM's size of
 * the AIFF or AIFF-C file at path (and COMM's size where it leads nowhere) to
 * match the frames the file holds. Every other byte stays as it is: the
 * sound data, a torn last frame, the other chunks and their order. An ID3
 * tag left inside the sound data (zanFindId3InSound) so stands behind SSND
 * again in its chunk, byte for byte; where the edit left no chunk header in
 * front of it (or no pad byte behind a tag of odd length), an `ID3 ` header
 * of its length (a zero pad byte) is written, and the bytes behind move on.
 *
 *   framesBefore  receives COMM's frame count as it was (may be null)
 *   framesAfter   receives the frame count now stored (may be null)
 * Both are left untouched where the call returns a code.
 *
 * The file is replaced atomically: a copy with the mended header is written
 * beside it in the same folder, flushed to disk and renamed over it, with
 * the file's permission bits (and, for a privileged caller, its owner); see
 * "Replacements". A file larger than 64 MiB has its header bytes rewritten in
 * place instead, in one write after every check, from FORM's size to the
 * last field, unless bytes are written for a tag. Either way the mended
 * file is scanned as the readers scan it
 * (in place: the file's bytes with the mended fields, before anything is
 * written); where they would not find COMM and SSND where the repair does,
 * the file is left as it was. The file's lock is held throughout, and disk
 * space a killed recorder took beyond its end is given back before the
 * survey (the file is cut at its own length; no byte changes), so that a
 * nearly full disk has room for the copy.
 *
 * Returns 0 when it changed the header, 1 when the file was consistent
 * already (nothing written), or, in this order, with the file as it was and
 * nothing left behind:
 *   zanErrCannotRead   path is null, the file cannot be opened or read, or
 *                      is not a regular file
 *   zanErrBusy         its lock is held (see "Locks")
 *   zanErrNotAiff      the file does not start with a FORM chunk of type AIFF
 *                      or AIFC
 *   zanErrCompression  an AIFF-C compression the library does not decode
 *   zanErrChannels     COMM declares fewer than one channel
 *   zanErrWordlength   a PCM word length outside 1..32
 *   zanErrNoFrames     no COMM or no SSND chunk is found, or the readers
 *                      would not find them where the repair does, with the
 *                      repaired values (a chunk before them without its pad
 *                      byte, a second COMM or SSND that would count instead,
 *                      a tag's chunk they would not meet behind SSND),
 *                      or zanOpen would not open the repaired file or count
 *                      other frames, a consistent file included
 *   zanErrCannotWrite  the file cannot be opened for writing (the caller may
 *                      not write it); the sizes do not fit the header's 32
 *                      bits; the copy cannot be
 *                      made, written, flushed or renamed (a full disk, a
 *                      folder without write permission)
 */
ZANTHER_API int32_t zanRepairFile(const char *path, uint32_t *framesBefore,
                                  uint32_t *framesAfter);

#ifdef __cplusplus
}
#endif

#endif /* ZANTHER_H */
