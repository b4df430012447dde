// Open files: the handle behind zanFile.
#ifndef ZANTHER_FILE_H
#define ZANTHER_FILE_H

#include "instrument/instrument.h"
#include "metadata/metadata.h"
#include "samples/decoders.h"
#include "samples/samples.h"

namespace zan {

// What the sound data of an open file are and where they lie.
struct SoundFormat {
    int32_t channels;        // 1 to 32767
    SampleEncoding encoding;
    double sampleRate;       // as stored, not rounded
    uint32_t compressionType;  // four characters in file order; "NONE" for AIFF
    bool aifc;               // read as FORM AIFC
    uint32_t frames;         // whole frames present, at most COMM's count
    uint32_t declaredFrames;   // COMM's count
    int64_t soundDataOffset;  // file position of the first frame
    int64_t frameBytes;      // channels x encoding.bytes
};

// The format of the file info describes (scanned with scanAiffOrAifcStream):
// 0, or zanErrNoFrames, zanErrChannels, zanErrWordlength or
// zanErrCompression, in that order.
int32_t judgeSoundFormat(const KELsampleInfo &info, SoundFormat *format);

}  // namespace zan

// An open file. Readers use positioned reads of its source only, so that any
// number of threads may read at once: the descriptor of the stream (null for
// a handle on memory or on the caller's source), whose own position and
// buffer are never used after the scan, but by the appends of an append
// handle.
struct zanFile {
    zan::UniqueFile stream;
    zan::SoundFormat format;
    // What the scan found of INST and MARK; nothing for an append handle,
    // whose file holds neither.
    zan::InstrumentData instrument;
    zan::ByteSource source;
    zan::Metadata metadata = {};  // nothing for an append handle
    // Append handles (zanCreate, zanOpenForAppend) only: the file as its
    // header declares it, the working block frames are encoded in, of
    // blockFrames frames, and the end of the disk space taken for appends
    // (0 before the first); for a handle of zanOpen, block is null.
    zan::AppendTarget append = {};
    zan::UniqueBuffer block = nullptr;
    int64_t blockFrames = 0;
    int64_t reservedEnd = 0;
};

namespace zan {

// Gives back the disk space an append handle took beyond the end of its
// file; called by zanClose before the stream is closed.
void releaseReservedSpace(zanFile *file);

}  // namespace zan

#endif
