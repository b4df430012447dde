// Writing sample data: the 54-byte header, file creation and appending.
//
// Every AIFF file written here has one layout: FORM, COMM and SSND headers
// in bytes 0 to 53, interleaved frames from byte 54 to the end, nothing
// after; every AIFF-C file has FVER in front of COMM, and COMM is longer.
#include "samples/samples.h"

#include "samples/encoders.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace zan {

void fillAiffHeader(unsigned char *header, uint32_t frameCount, int32_t channelCount,
                    int32_t wordlength, const unsigned char *sampleRate) {
    // A recording's sound data may pass 2^32 bits; the appenders keep FORM's
    // size within 32 bits.
    const uint32_t soundBytes = static_cast<uint32_t>(
        (uint64_t{frameCount} * static_cast<uint32_t>(channelCount) * static_cast<uint32_t>(wordlength)) >> 3);
    unsigned char *form = header;      // ckID, ckSize, formType
    unsigned char *comm = header + 12;  // ckID, ckSize, numChannels, numSampleFrames,
                                        // sampleSize, sampleRate
    unsigned char *ssnd = header + 38;  // ckID, ckSize, offset, blockSize
    storeField32(form, kFormId);
    storeField32(form + 4, soundBytes + 46);
    storeField32(form + 8, kAiffType);
    storeField32(comm, kCommId);
    storeField32(comm + 4, kCommBodySize);
    storeField16(comm + 8, static_cast<uint16_t>(channelCount));
    storeField32(comm + 10, frameCount);
    storeField16(comm + 14, static_cast<uint16_t>(wordlength));
    std::memcpy(comm + 16, sampleRate, kExtendedSize);
    storeField32(ssnd, kSsndId);
    storeField32(ssnd + 4, soundBytes + 8);
    storeField32(ssnd + 8, 0);
    storeField32(ssnd + 12, 0);
}

bool writeAiffHeader(FILE *stream, uint32_t frameCount, int32_t channelCount,
                     int32_t wordlength, const unsigned char *sampleRate) {
    unsigned char header[kAiffHeaderSize];
    fillAiffHeader(header, frameCount, channelCount, wordlength, sampleRate);
    return std::fwrite(header, 1, sizeof header, stream) == sizeof header;
}

bool isWritableWordlength(int32_t wordlength) {
    return wordlength == 8 || wordlength == 16 || wordlength == 24 || wordlength == 32;
}

namespace {

constexpr int64_t kMaxBlockBits = int64_t{1} << 31;
constexpr int64_t kMaxSoundBits = int64_t{1} << 32;

// The AIFF-C file version every reader of the format knows.
constexpr uint32_t kFverId = characters("FVER");
constexpr uint32_t kAifcVersion1 = 0xA2805140;

// The types written, with their word lengths (0: PCM of 8, 16, 24 or 32
// bits) and the compression names Apple's tools give them.
struct WrittenType {
    uint32_t type;
    int32_t wordlength;
    const char *name;
};

constexpr WrittenType kWrittenTypes[] = {
    {kNoCompression, 0, "not compressed"},
    {characters("sowt"), 16, ""},
    {characters("fl32"), 32, "32-bit floating point"},
    {characters("fl64"), 64, "64-bit floating point"},
};

const WrittenType *writtenType(uint32_t type) {
    for (const WrittenType &w : kWrittenTypes)
        if (w.type == type) return &w;
    return nullptr;
}

// The bytes of the name as a pstring: count, text, and a pad to an even size.
uint32_t pstringSize(const char *name) {
    const uint32_t size = 1 + static_cast<uint32_t>(std::strlen(name));
    return size + (size & 1);
}

// The header's end: FORM's size, 8 bytes less, stays within 32 bits, and
// where a stream's position is 32 bits, the file below 2^31 bytes.
int64_t recordingLimit(uint32_t headerSize) {
    return std::min<int64_t>(int64_t{UINT32_MAX} + kChunkHeaderSize, LONG_MAX) - headerSize;
}

void fillAifcHeader(const AppendTarget &t, uint32_t frameCount, unsigned char *header) {
    const WrittenType &written = *writtenType(t.compressionType);
    const uint32_t soundBytes = static_cast<uint32_t>(uint64_t{frameCount} * frameBytesOf(t));
    const uint32_t nameSize = pstringSize(written.name);
    unsigned char *form = header;       // ckID, ckSize, formType
    unsigned char *fver = header + 12;  // ckID, ckSize, timestamp
    unsigned char *comm = header + 24;  // ckID, ckSize, numChannels, numSampleFrames,
                                        // sampleSize, sampleRate, compressionType,
                                        // compressionName
    unsigned char *ssnd = header + t.headerSize - 16;  // ckID, ckSize, offset, blockSize
    std::memset(header, 0, t.headerSize);
    storeField32(form, kFormId);
    storeField32(form + 4, t.headerSize - 8 + soundBytes);
    storeField32(form + 8, kAifcType);
    storeField32(fver, kFverId);
    storeField32(fver + 4, 4);
    storeField32(fver + 8, kAifcVersion1);
    storeField32(comm, kCommId);
    storeField32(comm + 4, static_cast<uint32_t>(kAifcCommBodySize) + nameSize);
    storeField16(comm + 8, static_cast<uint16_t>(t.channels));
    storeField32(comm + 10, frameCount);
    storeField16(comm + 14, static_cast<uint16_t>(t.encoding.wordlength));
    std::memcpy(comm + 16, t.sampleRate, kExtendedSize);
    storeField32(comm + 26, t.compressionType);
    comm[30] = static_cast<unsigned char>(std::strlen(written.name));
    std::memcpy(comm + 31, written.name, comm[30]);
    storeField32(ssnd, kSsndId);
    storeField32(ssnd + 4, soundBytes + 8);
}

void clampFrames(const SampleEncoding &encoding, float **buffers, int channels, int64_t begin,
                 int64_t end) {
    if (!isClamped(encoding)) return;
    for (int j = 0; j < channels; ++j)
        std::transform(buffers[j] + begin, buffers[j] + end, buffers[j] + begin, clampSample);
}

// Bytes behind the sound data are the torn end of a short write, which the
// next append overwrites, when they are too few for a chunk header, or fewer
// than a frame with no chunk header among them: none right behind the sound
// data, none behind its pad byte.
bool tailMayBeOverwritten(const AppendTarget &t) {
    const int64_t soundEnd = t.headerSize + int64_t{t.frames} * frameBytesOf(t);
    const int64_t behindSound = t.fileLength - soundEnd;
    if (behindSound < static_cast<int64_t>(kChunkHeaderSize)) return behindSound >= 0;
    if (behindSound >= frameBytesOf(t)) return false;
    unsigned char tail[kChunkHeaderSize + 1];
    const size_t want = std::min<size_t>(sizeof tail, static_cast<size_t>(behindSound));
    if (std::fseek(t.file, static_cast<long>(soundEnd), SEEK_SET) != 0 ||
        std::fread(tail, 1, want, t.file) != want)
        return false;
    const bool padded = (soundEnd & 1) != 0;
    return !isChunkHeader(tail, behindSound) && !(padded && isChunkHeader(tail + 1, behindSound - 1));
}

// Clamps, encodes and writes frameCount frames of the file's channels, taken
// from the first `taken` arrays, framesPerBlock frames at a time through
// block. Returns the bytes that reached the file; after a short write the
// samples of the frames not written are clamped all the same.
int64_t writeFrames(FILE *file, int64_t at, float **buffers, int taken, const SampleEncoding &encoding,
                    int32_t channels, int32_t frameCount, unsigned char *block,
                    int64_t framesPerBlock) {
    const size_t frameBytes = static_cast<size_t>(encoding.bytes) * static_cast<size_t>(channels);
    const Encoder encode = chooseEncoder(encoding, taken, channels);
    int64_t written = 0;
    int64_t frame = 0;
    while (frame < frameCount && frameBytes > 0) {
        const size_t frames = static_cast<size_t>(std::min<int64_t>(framesPerBlock, frameCount - frame));
        const size_t bytes = frames * frameBytes;
        // Channels the caller does not supply are silence.
        if (taken < channels) std::memset(block, 0, bytes);
        // Storing back only where the clamp changed something spares
        // rewriting arrays of samples that are all in range.
        if (encode(buffers, taken, frameBytes, frame, block, frames))
            clampFrames(encoding, buffers, taken, frame, frame + static_cast<int64_t>(frames));
        frame += static_cast<int64_t>(frames);
        const size_t went = writeAt(file, block, bytes, at + written);
        written += static_cast<int64_t>(went);
        if (went < bytes) break;
    }
    clampFrames(encoding, buffers, taken, frame, frameCount);
    return written;
}

// Appending is defined for the layout zanInitFile writes: the header in
// bytes 0 to 53 (SSND offset 0) and an SSND chunk that holds just the
// declared sound data, all of which is there; what lies behind it is judged
// block by block (refuseBlock). Anything else would have chunks or bytes
// overwritten by the block, or brought to light by the new sizes.
bool isLaidOutForAppending(const KELsampleInfo &info) {
    const int64_t frameBytes = int64_t{info.wordlength / 8} * info.numberOfChannels;
    const int64_t soundBytes = int64_t{info.numberOfFrames} * frameBytes;
    return info.formFound && info.commChunkOffset == 12 && info.commChunkSize == kCommBodySize &&
           info.ssndFound && info.ssndChunkOffset == 38 && info.ssndOffset == 0 &&
           info.soundDataOffset == kAiffHeaderSize && info.ssndChunkSize == soundBytes + 8 &&
           info.fileLength >= kAiffHeaderSize + soundBytes;
}

// An AIFF-C file is appended to when its header is the one written for its
// type, word length, channels, rate and frames, and all its frames are there.
bool isWrittenAifc(FILE *file, const AppendTarget &t) {
    unsigned char expected[kLargestAifcHeaderSize];
    unsigned char found[kLargestAifcHeaderSize];
    fillHeader(t, t.frames, expected);
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fread(found, 1, t.headerSize, file) == t.headerSize &&
           std::memcmp(found, expected, t.headerSize) == 0 &&
           t.fileLength >= t.headerSize + int64_t{t.frames} * frameBytesOf(t);
}

// The target of a scanned file whose type and word length are written.
AppendTarget scannedTarget(FILE *file, bool writable, const KELsampleInfo &info) {
    AppendTarget t = newTarget(info.aifcFound != 0, info.aifcFound ? info.compressionType : kNoCompression,
                               info.wordlength, info.numberOfChannels, info.sampleRateBytes);
    t.file = file;
    t.writable = writable;
    t.frames = info.numberOfFrames;
    t.fileLength = info.fileLength;
    return t;
}

}  // namespace

uint32_t aifcHeaderSize(uint32_t compressionType, int32_t wordlength, int32_t *result) {
    const WrittenType *written = writtenType(compressionType);
    *result = zanErrCompression;
    if (written == nullptr) return 0;
    *result = zanErrWordlength;
    if (written->wordlength == 0 ? !isWritableWordlength(wordlength) : wordlength != written->wordlength)
        return 0;
    *result = 0;
    return 12 + 12 + kChunkHeaderSize + kAifcCommBodySize + pstringSize(written->name) + 16;
}

AppendTarget newTarget(bool aifc, uint32_t compressionType, int32_t wordlength, int32_t channelCount,
                       const unsigned char *sampleRate) {
    AppendTarget t = {};
    int32_t known;
    t.writable = true;
    t.aifc = aifc;
    t.compressionType = compressionType;
    findEncoding(compressionType, wordlength, &t.encoding);
    t.channels = channelCount;
    t.headerSize = aifc ? aifcHeaderSize(compressionType, wordlength, &known) : kAiffHeaderSize;
    t.soundLimit = recordingLimit(t.headerSize);
    t.fileLength = t.headerSize;
    std::memcpy(t.sampleRate, sampleRate, kExtendedSize);
    return t;
}

void fillHeader(const AppendTarget &t, uint32_t frameCount, unsigned char *header) {
    if (t.aifc)
        fillAifcHeader(t, frameCount, header);
    else
        fillAiffHeader(header, frameCount, t.channels, t.encoding.wordlength, t.sampleRate);
}

int32_t openAppendTarget(const char *path, bool recording, UniqueFile *file, AppendTarget *target) {
    // One stream serves the scan and the append; a file that cannot be
    // opened for writing is still scanned, so that its codes come in order.
    UniqueFile stream;
    bool writable;
    const int32_t opened = openToRewrite(path, &stream, &writable);
    if (opened != 0) return opened;
    KELsampleInfo info;
    const int32_t scanned =
        recording ? scanAiffOrAifcStream(stream.get(), &info) : scanAiffStream(stream.get(), &info);
    if (scanned != 0) return scanned;
    if (info.aifcFound) {
        int32_t known;
        if (aifcHeaderSize(info.compressionType, info.wordlength, &known) == 0) return known;
    } else {
        if (!isWritableWordlength(info.wordlength)) return zanErrWordlength;
        if (!isLaidOutForAppending(info)) return zanErrCannotWrite;
    }
    AppendTarget t = scannedTarget(stream.get(), writable, info);
    if (info.aifcFound && !isWrittenAifc(stream.get(), t)) return zanErrCannotWrite;
    // zanWriteData keeps the sizes of its own header counting bits.
    if (!recording) t.soundLimit = kMaxSoundBits / 8 - 1;
    *target = t;
    *file = std::move(stream);
    return 0;
}

int64_t frameBytesOf(const AppendTarget &t) { return int64_t{t.encoding.bytes} * t.channels; }

int32_t refuseBlock(const AppendTarget &t, int32_t frameCount) {
    if (frameCount < 0) return zanErrCannotWrite;
    const int64_t blockBits = int64_t{frameCount} * t.encoding.wordlength * t.channels;
    if (blockBits < 0 || blockBits >= kMaxBlockBits) return zanErrCannotWrite;
    const int64_t totalFrames = int64_t{t.frames} + frameCount;
    if (totalFrames > UINT32_MAX || totalFrames * frameBytesOf(t) > t.soundLimit) return zanErrCannotWrite;
    return tailMayBeOverwritten(t) ? 0 : zanErrCannotWrite;
}

int64_t framesPerWrite(const AppendTarget &t, int64_t frameCount) {
    const int64_t frameBytes = std::max<int64_t>(1, frameBytesOf(t));
    return std::min<int64_t>(frameCount, std::max<int64_t>(1, kWriteBlockBytes / frameBytes));
}

int32_t appendBlock(AppendTarget *t, float **buffers, int32_t frameCount, int32_t channelCount,
                    unsigned char *block, int64_t blockFrames) {
    const int taken = std::max(0, std::min(channelCount, t->channels));
    const int64_t frameBytes = frameBytesOf(*t);
    const int64_t appendAt = t->headerSize + int64_t{t->frames} * frameBytes;
    if (!t->writable) {
        // Nothing is written, but every sample taken is clamped all the same.
        clampFrames(t->encoding, buffers, taken, 0, frameCount);
        return zanErrCannotWrite;
    }
    const int64_t written = writeFrames(t->file, appendAt, buffers, taken, t->encoding,
                                        t->channels, frameCount, block, blockFrames);
    t->fileLength = std::max(t->fileLength, appendAt + written);
    // The header counts only the frames that reached the file in full.
    const int64_t blockBytes = int64_t{frameCount} * frameBytes;
    const int64_t framesWritten = written == blockBytes ? frameCount : written / frameBytes;
    const uint32_t frames = static_cast<uint32_t>(t->frames + framesWritten);
    unsigned char header[kLargestAifcHeaderSize];
    fillHeader(*t, frames, header);
    if (writeAt(t->file, header, t->headerSize, 0) != t->headerSize) return zanErrCannotWrite;
    t->frames = frames;
    return static_cast<int32_t>(written);
}

}  // namespace zan

using namespace zan;

extern "C" {

int32_t zanInitFile(const char *path, float sampleRate, int32_t wordlength, int32_t channelCount) {
    if (path == nullptr) return zanErrCannotWrite;
    if (!isWritableWordlength(wordlength)) return zanErrWordlength;
    UniqueFile file;
    if (openToCreate(path, O_WRONLY, &file) != 0) return zanErrCannotWrite;
    unsigned char rate[kExtendedSize];
    double_to_ieee_80(sampleRate, rate);
    const bool written = writeAiffHeader(file.get(), 0, channelCount, wordlength, rate);
    const bool closed = closeFile(std::move(file));
    return written && closed ? 0 : zanErrCannotWrite;
}

int32_t zanWriteData(const char *path, float **buffers, int32_t frameCount, int32_t channelCount) {
    if (frameCount == 0) return 0;
    if (path == nullptr) return zanErrCannotWrite;

    UniqueFile file;
    AppendTarget target;
    const int32_t opened = openAppendTarget(path, false, &file, &target);
    if (opened != 0) return opened == zanErrBusy ? zanErrCannotWrite : opened;
    const int32_t refused = refuseBlock(target, frameCount);
    if (refused != 0) return refused;
    // The block goes out in writes of up to 256 KiB; a small block needs
    // no more room than itself.
    const int64_t blockFrames = framesPerWrite(target, frameCount);
    const UniqueBuffer block = allocateBuffer(
        static_cast<size_t>(std::max<int64_t>(1, blockFrames * frameBytesOf(target))));
    if (!block) return zanErrCannotWrite;

    const int32_t result = appendBlock(&target, buffers, frameCount, channelCount, block.get(), blockFrames);
    const bool closed = closeFile(std::move(file));
    return closed || result < 0 ? result : zanErrCannotWrite;
}

}  // extern "C"
