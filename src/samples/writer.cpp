// Writing sample data: the 54-byte header, file creation and appending.
//
// Every file written here has one layout: FORM, COMM and SSND headers in
// bytes 0 to 53, interleaved frames from byte 54 to the end, nothing after.
#include "samples/samples.h"

#include <algorithm>
#include <utility>

namespace zan {

void fillAiffHeader(unsigned char *header, uint32_t frameCount, int32_t channelCount,
                    int32_t wordlength, const unsigned char *sampleRate) {
    // The product counts bits and wraps at 2^32; the appender keeps files
    // below that.
    const uint32_t soundBytes =
        (frameCount * static_cast<uint32_t>(channelCount) * static_cast<uint32_t>(wordlength)) >> 3;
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

// The largest value the clamp lets through: 0.99989998340606689453125.
constexpr float kLargestSample = 0.9999f;
constexpr int64_t kMaxBlockBits = int64_t{1} << 31;
constexpr int64_t kMaxSoundBits = int64_t{1} << 32;

// A NaN fails the first test and becomes -1.0.
inline float clampSample(float s) {
    s = s > -1.0f ? s : -1.0f;
    return s < kLargestSample ? s : kLargestSample;
}

void clampFrames(float **buffers, int channels, int64_t begin, int64_t end) {
    for (int j = 0; j < channels; ++j)
        std::transform(buffers[j] + begin, buffers[j] + end, buffers[j] + begin, clampSample);
}

// The clamped sample times 2^(Bytes*8-1), truncated toward zero.
template <int Bytes>
inline int32_t codeOf(float s) {
    return static_cast<int32_t>(s * static_cast<float>(1u << (Bytes * 8 - 1)));
}

// The code of the clamped sample stored as a word of the file.
template <int Bytes, bool Reverse>
inline void storeSample(unsigned char *p, float s) {
    const int32_t code = codeOf<Bytes>(s);
    if constexpr (Bytes == 1) p[0] = static_cast<unsigned char>(code);
    if constexpr (Bytes == 2) storeWord16<Reverse>(p, static_cast<uint16_t>(code));
    if constexpr (Bytes == 3) storeWord24<Reverse>(p, static_cast<uint32_t>(code));
    if constexpr (Bytes == 4) storeWord32<Reverse>(p, static_cast<uint32_t>(code));
}

// Encodes count frames, from frame `first` of the `taken` arrays, into
// destination: each sample clamped and stored as the word of its channel in
// a frame of frameBytes; the words of channels beyond `taken` are left as
// they are. True when the clamp changed any sample taken. Channels 1 and 2
// stand for all of a mono or stereo file's channels supplied, with the frame
// fixed at compile time so that the loop vectorises; Channels 0 for any other
// case.
using Encoder = bool (*)(float *const *buffers, int taken, size_t frameBytes, int64_t first,
                         unsigned char *destination, size_t count);

template <int Bytes, bool Reverse, int Channels>
bool encodeFrames(float *const *buffers, int taken, size_t frameBytes, int64_t first,
                  unsigned char *destination, size_t count) {
    int clamped = 0;  // a NaN compares unequal to its clamped -1.0 too
    if constexpr (Channels > 0 && Bytes == 3) {
        // Three-byte words keep the loop from vectorising, so the codes of a
        // tile are worked out first and then stored, in ascending order, as
        // the top three bytes of four-byte stores: each also writes the next
        // word's first byte, which that word's own store then sets. The last
        // word of the tile is stored alone, so nothing beyond it is touched.
        constexpr size_t kTileFrames = 256;
        int32_t codes[kTileFrames * Channels];
        const float *in[Channels];
        for (int c = 0; c < Channels; ++c) in[c] = buffers[c] + first;
        for (size_t done = 0; done < count; done += kTileFrames) {
            const size_t frames = std::min(kTileFrames, count - done);
            for (size_t i = 0; i < frames; ++i) {
                for (int c = 0; c < Channels; ++c) {
                    const float x = in[c][done + i];
                    const float s = clampSample(x);
                    clamped |= !(s == x);
                    codes[i * Channels + c] = codeOf<3>(s);
                }
            }
            unsigned char *out = destination + done * Channels * 3;
            const size_t words = frames * Channels;
            for (size_t k = 0; k + 1 < words; ++k)
                storeWord32<Reverse>(out + 3 * k, static_cast<uint32_t>(codes[k]) << 8);
            storeWord24<Reverse>(out + 3 * (words - 1), static_cast<uint32_t>(codes[words - 1]));
        }
    } else if constexpr (Channels > 0) {
        const float *in[Channels];
        for (int c = 0; c < Channels; ++c) in[c] = buffers[c] + first;
        for (size_t i = 0; i < count; ++i) {
            for (int c = 0; c < Channels; ++c) {
                const float s = clampSample(in[c][i]);
                clamped |= !(s == in[c][i]);
                storeSample<Bytes, Reverse>(destination + (i * Channels + c) * Bytes, s);
            }
        }
    } else {
        for (int c = 0; c < taken; ++c) {
            const float *in = buffers[c] + first;
            unsigned char *word = destination + static_cast<size_t>(c) * Bytes;
            for (size_t i = 0; i < count; ++i) {
                const float s = clampSample(in[i]);
                clamped |= !(s == in[i]);
                storeSample<Bytes, Reverse>(word + i * frameBytes, s);
            }
        }
    }
    return clamped != 0;
}

template <bool Reverse, int Channels>
Encoder encoderFor(int32_t wordlength) {
    switch (wordlength) {
        case 8: return encodeFrames<1, Reverse, Channels>;
        case 16: return encodeFrames<2, Reverse, Channels>;
        case 24: return encodeFrames<3, Reverse, Channels>;
        default: return encodeFrames<4, Reverse, Channels>;
    }
}

template <bool Reverse>
Encoder encoderFor(int32_t wordlength, int taken, int32_t channels) {
    if (taken == channels && channels == 1) return encoderFor<Reverse, 1>(wordlength);
    if (taken == channels && channels == 2) return encoderFor<Reverse, 2>(wordlength);
    return encoderFor<Reverse, 0>(wordlength);
}

// Bytes behind the sound data are the torn end of a short write, which the
// next append overwrites, when they are too few for a chunk header, or fewer
// than a frame with no chunk header among them: none right behind the sound
// data, none behind its pad byte.
bool tailMayBeOverwritten(const AppendTarget &t) {
    const int64_t soundEnd = kAiffHeaderSize + int64_t{t.frames} * frameBytesOf(t);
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
int64_t writeFrames(FILE *file, int64_t at, float **buffers, int taken, int32_t wordlength,
                    int32_t channels, int32_t frameCount, unsigned char *block,
                    int64_t framesPerBlock) {
    const size_t frameBytes = static_cast<size_t>(wordlength / 8) * static_cast<size_t>(channels);
    const Encoder encode = gIsBigEndian ? encoderFor<true>(wordlength, taken, channels)
                                        : encoderFor<false>(wordlength, taken, channels);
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
            clampFrames(buffers, taken, frame, frame + static_cast<int64_t>(frames));
        frame += static_cast<int64_t>(frames);
        const size_t went = writeAt(file, block, bytes, at + written);
        written += static_cast<int64_t>(went);
        if (went < bytes) break;
    }
    clampFrames(buffers, taken, frame, frameCount);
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

AppendTarget appendTargetOf(FILE *file, bool writable, const KELsampleInfo &info) {
    AppendTarget t;
    t.file = file;
    t.writable = writable;
    t.wordlength = info.wordlength;
    t.channels = info.numberOfChannels;
    t.frames = info.numberOfFrames;
    t.fileLength = info.fileLength;
    std::memcpy(t.sampleRate, info.sampleRateBytes, kExtendedSize);
    return t;
}

}  // namespace

int32_t openAppendTarget(const char *path, UniqueFile *file, AppendTarget *target) {
    // One stream serves the scan and the append; a file that cannot be
    // opened for writing is still scanned, so that its codes come in order.
    UniqueFile stream = openFile(path, "rb+");
    const bool writable = stream != nullptr;
    if (!writable) stream = openFile(path, "rb");
    if (!stream) return zanErrCannotRead;
    KELsampleInfo info;
    const int32_t scanned = scanAiffStream(stream.get(), &info);
    if (scanned != 0) return scanned;
    if (!isWritableWordlength(info.wordlength)) return zanErrWordlength;
    if (!isLaidOutForAppending(info)) return zanErrCannotWrite;
    *target = appendTargetOf(stream.get(), writable, info);
    *file = std::move(stream);
    return 0;
}

int64_t frameBytesOf(const AppendTarget &t) { return int64_t{t.wordlength / 8} * t.channels; }

int32_t refuseBlock(const AppendTarget &t, int32_t frameCount) {
    if (frameCount < 0) return zanErrCannotWrite;
    const int64_t blockBits = int64_t{frameCount} * t.wordlength * t.channels;
    if (blockBits < 0 || blockBits >= kMaxBlockBits) return zanErrCannotWrite;
    // The header's sizes count bits in 32 bits: the sound data stays below 2^32 bits.
    const int64_t totalFrames = int64_t{t.frames} + frameCount;
    if (totalFrames > UINT32_MAX || totalFrames * t.channels * t.wordlength >= kMaxSoundBits)
        return zanErrCannotWrite;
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
    const int64_t appendAt = kAiffHeaderSize + int64_t{t->frames} * frameBytes;
    if (!t->writable) {
        // Nothing is written, but every sample taken is clamped all the same.
        clampFrames(buffers, taken, 0, frameCount);
        return zanErrCannotWrite;
    }
    const int64_t written = writeFrames(t->file, appendAt, buffers, taken, t->wordlength,
                                        t->channels, frameCount, block, blockFrames);
    t->fileLength = std::max(t->fileLength, appendAt + written);
    // The header counts only the frames that reached the file in full.
    const int64_t blockBytes = int64_t{frameCount} * frameBytes;
    const int64_t framesWritten = written == blockBytes ? frameCount : written / frameBytes;
    const uint32_t frames = static_cast<uint32_t>(t->frames + framesWritten);
    unsigned char header[kAiffHeaderSize];
    fillAiffHeader(header, frames, t->channels, t->wordlength, t->sampleRate);
    if (writeAt(t->file, header, sizeof header, 0) != sizeof header)
        return zanErrCannotWrite;
    t->frames = frames;
    return static_cast<int32_t>(written);
}

}  // namespace zan

using namespace zan;

extern "C" {

int32_t zanInitFile(const char *path, float sampleRate, int32_t wordlength, int32_t channelCount) {
    if (path == nullptr) return zanErrCannotWrite;
    if (!isWritableWordlength(wordlength)) return zanErrWordlength;
    UniqueFile file = openFile(path, "wb");
    if (!file) return zanErrCannotWrite;
    unsigned char rate[kExtendedSize];
    double_to_ieee_80(sampleRate, rate);
    // A new stream stands at the start already, so a path that cannot seek
    // (a pipe) takes the header too.
    const bool written = writeAiffHeader(file.get(), 0, channelCount, wordlength, rate);
    const bool closed = closeFile(std::move(file));
    return written && closed ? 0 : zanErrCannotWrite;
}

int32_t zanWriteData(const char *path, float **buffers, int32_t frameCount, int32_t channelCount) {
    if (frameCount == 0) return 0;
    if (path == nullptr) return zanErrCannotWrite;

    UniqueFile file;
    AppendTarget target;
    const int32_t opened = openAppendTarget(path, &file, &target);
    if (opened != 0) return opened;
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
