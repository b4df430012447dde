// Open files: opening, the format accessors and reading windows of frames.
//
// A window is read in tiles that fit a block on the stack: whole frames where
// a frame fits the block, else one frame's samples of as many channels as fit.
#include "file/file.h"

#include <algorithm>
#include <new>
#include <utility>

namespace zan {

int32_t judgeSoundFormat(const KELsampleInfo &info, SoundFormat *format) {
    if (!info.commFound) return zanErrNoFrames;
    if (info.numberOfChannels < 1) return zanErrChannels;
    // An AIFF-C COMM too short for a compression type holds plain PCM.
    const bool compressed = info.aifcFound && info.commChunkSize >= kAifcCommBodySize;
    const uint32_t compression = compressed ? info.compressionType : kNoCompression;
    SampleEncoding encoding;
    const int32_t result = findEncoding(compression, info.wordlength, &encoding);
    if (result != 0) return result;

    format->channels = info.numberOfChannels;
    format->encoding = encoding;
    format->sampleRate = info.exactSampleRate;
    format->compressionType = compression;
    format->formType = info.aifcFound ? kAifcType : kAiffType;
    format->declaredFrames = info.numberOfFrames;
    format->soundDataOffset = info.soundDataOffset;
    format->frameBytes = int64_t{info.numberOfChannels} * encoding.bytes;
    const int64_t present = info.soundDataEnd > format->soundDataOffset
                                ? (info.soundDataEnd - format->soundDataOffset) / format->frameBytes
                                : 0;
    format->frames = static_cast<uint32_t>(std::min<int64_t>(info.numberOfFrames, present));
    return 0;
}

namespace {

constexpr size_t kBlockBytes = 64 * 1024;

// Scans source and judges its format into a new handle that reads it;
// stream is the file the source reads, or null.
int32_t openSource(const ByteSource &source, UniqueFile stream, zanFile **opened) {
    KELsampleInfo info;
    std::vector<ChunkPlace> chunks;
    try {
        chunks.reserve(16);  // most files' chunks, in one allocation
    } catch (const std::bad_alloc &) {
        return zanErrOutOfMemory;
    }
    int32_t result = scanAiffOrAifcSourceChunks(source, &info, &chunks, kMaxChunks + 1);
    SoundFormat format;
    if (result == 0) result = judgeSoundFormat(info, &format);
    if (result != 0) return result;
    try {
        std::unique_ptr<zanFile> file(new zanFile{std::move(stream), format, keepInstrumentData(info), source});
        if (!readMetadata(source, std::move(chunks), file->instrument, &file->metadata)) return zanErrCannotRead;
        *opened = file.release();
    } catch (const std::bad_alloc &) {
        return zanErrOutOfMemory;
    }
    return 0;
}

int32_t openSoundFile(const char *path, zanFile **opened) {
    if (path == nullptr) return zanErrCannotRead;
    UniqueFile stream;
    ByteSource source;
    if (!openReadSource(path, &stream, &source)) return zanErrCannotRead;
    return openSource(source, std::move(stream), opened);
}

// Where the decoders may take the length bytes at position straight from a
// memory source: all of them and the kDecoderOverread bytes after them lie
// in its memory. Null for the other sources and for the last bytes of the
// memory, which are copied into the block first.
const unsigned char *bytesInPlace(const ByteSource &source, int64_t position, int64_t length) {
    const bool inside = source.bytes && position + length + int64_t{kDecoderOverread} <= source.length;
    return inside ? source.bytes + position : nullptr;
}

template <typename Sample>
bool anyEntry(Sample *const *buffers, int32_t first, int32_t end) {
    return std::any_of(buffers + first, buffers + end, [](const Sample *b) { return b != nullptr; });
}

// Decodes frames [startFrame, startFrame + count) of channels below
// `channels` into their non-null entries, with decode (a SampleLoop of
// Sample). Returns the frames read in full; *failed tells whether a
// read failed.
template <typename Sample, typename Decode>
int64_t decodeFrames(const zanFile &file, Sample *const *buffers, uint32_t startFrame, int64_t count,
                     int32_t channels, Decode decode, bool *failed) {
    const SoundFormat &f = file.format;
    const int32_t sampleBytes = f.encoding.bytes;
    const bool wholeFrames = f.frameBytes <= static_cast<int64_t>(kBlockBytes);
    const int64_t tileFrames = wholeFrames ? static_cast<int64_t>(kBlockBytes) / f.frameBytes : 1;
    const int32_t tileChannels = wholeFrames ? channels : static_cast<int32_t>(kBlockBytes / sampleBytes);
    unsigned char block[kBlockBytes + kDecoderOverread];
    const LargeRead large(count * channels * int64_t{sizeof(Sample)});

    for (int64_t done = 0; done < count;) {
        const int64_t rows = std::min(tileFrames, count - done);
        for (int32_t first = 0; first < channels; first += tileChannels) {
            const int32_t end = std::min(channels, first + tileChannels);
            if (!anyEntry(buffers, first, end)) continue;
            const int64_t position = f.soundDataOffset + (startFrame + done) * f.frameBytes +
                                     int64_t{first} * sampleBytes;
            const int64_t length = wholeFrames ? rows * f.frameBytes : int64_t{end - first} * sampleBytes;
            const unsigned char *bytes = bytesInPlace(file.source, position, length);
            const int64_t got = bytes ? length : readSource(file.source, block, length, position);
            *failed = got < 0;
            if (*failed) return done;
            if (!bytes) bytes = block;
            const int64_t rowsRead = wholeFrames ? got / f.frameBytes : got / length;
            for (int32_t c = first; c < end; ++c)
                if (buffers[c])
                    decodeOut(decode, bytes + int64_t{c - first} * sampleBytes, static_cast<size_t>(f.frameBytes),
                              buffers[c] + done, static_cast<size_t>(rowsRead), large.pastCaches());
            if (rowsRead < rows) return done + rowsRead;
        }
        done += rows;
    }
    return count;
}

// zanReadFrames, zanReadFramesInt32 and zanReadFramesDouble, with the loop
// choose gives for the file (null: its samples have no such value).
template <typename Sample>
int32_t readFrames(zanFile *file, Sample **buffers, uint32_t startFrame, int32_t frameCount,
                   int32_t channelCount, SampleLoop<Sample> (*choose)(const SampleEncoding &, int32_t)) {
    if (frameCount <= 0) return 0;
    if (file == nullptr) return zanErrCannotRead;
    if (buffers == nullptr || channelCount <= 0) return 0;
    const SampleLoop<Sample> decode = choose(file->format.encoding, file->format.channels);
    if (decode == nullptr) return zanErrCompression;
    const uint32_t frames = file->format.frames;
    const int64_t wanted = startFrame < frames ? std::min<int64_t>(frameCount, frames - startFrame) : 0;
    const int32_t channels = std::min(channelCount, file->format.channels);
    bool failed = false;
    const int64_t read = decodeFrames(*file, buffers, startFrame, wanted, channels, decode, &failed);
    // Frames only partly decoded when a read came up short are 0 too.
    for (int32_t c = 0; c < channelCount; ++c)
        if (buffers[c]) std::fill(buffers[c] + (c < channels ? read : 0), buffers[c] + frameCount, Sample{0});
    return failed ? zanErrCannotRead : static_cast<int32_t>(read);
}

}  // namespace
}  // namespace zan

using namespace zan;

extern "C" {

zanFile *zanOpen(const char *path, int32_t *result) {
    zanFile *file = nullptr;
    const int32_t opened = openSoundFile(path, &file);
    if (result) *result = opened;
    return file;
}

zanFile *zanOpenMemory(const void *data, size_t size, int32_t *result) {
    zanFile *file = nullptr;
    const int32_t opened =
        data ? openSource(memorySource(data, static_cast<int64_t>(size)), nullptr, &file) : zanErrCannotRead;
    if (result) *result = opened;
    return file;
}

zanFile *zanOpenSource(const zanSource *source, int32_t *result) {
    zanFile *file = nullptr;
    const bool usable = source && source->read && source->size >= 0;
    const int32_t opened = usable ? openSource(callerSource(*source), nullptr, &file) : zanErrCannotRead;
    if (result) *result = opened;
    return file;
}

int32_t zanClose(zanFile *file) {
    if (file == nullptr) return zanErrCannotRead;
    // Only an append handle's writes can be lost in the close.
    const bool appending = file->block != nullptr;
    if (appending) releaseReservedSpace(file);
    const bool lost = appending && isGone(file->stream.get());
    const bool closed = (!file->stream || closeFile(std::move(file->stream))) && !lost;
    delete file;
    return closed || !appending ? 0 : zanErrCannotWrite;
}

int32_t zanFileChannels(const zanFile *file) { return file ? file->format.channels : 0; }

int32_t zanFileWordlength(const zanFile *file) {
    return file ? file->format.encoding.wordlength : 0;
}

double zanFileSampleRate(const zanFile *file) { return file ? file->format.sampleRate : 0.0; }

uint32_t zanFileFrames(const zanFile *file) { return file ? file->format.frames : 0; }

uint32_t zanFileDeclaredFrames(const zanFile *file) {
    return file ? file->format.declaredFrames : 0;
}

uint32_t zanFileCompression(const zanFile *file) {
    return file ? file->format.compressionType : 0;
}

uint32_t zanFileFormType(const zanFile *file) { return file ? file->format.formType : 0; }

int32_t zanFileFormat(const zanFile *file, zanFormat *format) {
    if (file == nullptr || format == nullptr) return zanErrCannotRead;
    const SoundFormat &f = file->format;
    *format = {f.sampleRate,
               f.frames,
               f.declaredFrames,
               f.compressionType,
               f.formType,
               f.channels,
               f.encoding.wordlength,
               static_cast<int32_t>(file->instrument.markers.size()),
               static_cast<int32_t>(file->metadata.texts.size()),
               file->instrument.found ? 1 : 0};
    return 0;
}

int32_t zanReadFrames(zanFile *file, float **buffers, uint32_t startFrame, int32_t frameCount,
                      int32_t channelCount) {
    return readFrames(file, buffers, startFrame, frameCount, channelCount, chooseDecoder);
}

int32_t zanReadFramesInt32(zanFile *file, int32_t **buffers, uint32_t startFrame, int32_t frameCount,
                           int32_t channelCount) {
    return readFrames(file, buffers, startFrame, frameCount, channelCount, chooseWordDecoder);
}

int32_t zanReadFramesDouble(zanFile *file, double **buffers, uint32_t startFrame, int32_t frameCount,
                            int32_t channelCount) {
    return readFrames(file, buffers, startFrame, frameCount, channelCount, chooseDoubleDecoder);
}

}  // extern "C"
