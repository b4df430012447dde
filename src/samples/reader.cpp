// Reading sample data: a window of frames decoded into per-channel floats.
//
// The window is read in blocks of whole frames and each wanted channel is
// decoded straight from the block into the caller's array; the decoder is
// chosen once per call by word length, channel count and byte order.
#include "query/query.h"
#include "samples/decoders.h"

#include <algorithm>
#include <climits>

namespace zan {
namespace {

constexpr size_t kReadBlockBytes = 64 * 1024;
// Every working buffer of a read is counted with this much slack, and a read
// whose buffers would not fit in a signed 32-bit size is refused.
constexpr int64_t kBufferSlack = 100;
constexpr int kMaxReadChannels = 2;

// The path readers decode 8, 16, 24 and 32-bit samples; other word lengths
// are read but stay 0.0.
Decoder pathDecoder(int wordlength, int channels) {
    if (wordlength % 8 != 0) return nullptr;
    return chooseDecoder({SampleCoding::signedBigEndian, wordlength, wordlength / 8}, channels);
}

// Opens, scans and judges the file for a sample read. On success file is
// left open for the read.
int32_t openForReading(const char *path, UniqueFile *file, KELsampleInfo *info) {
    if (path == nullptr) return zanErrCannotRead;
    *file = openFile(path, O_RDONLY);
    if (!*file) return zanErrCannotRead;
    int32_t result = scanAiffStream(file->get(), info);
    if (result == 0) result = validateSampleInfo(*info);
    return result;
}

// What a sample read needs beyond the shared judgement: a word length of at
// least 8 bits and at least one channel, else the frame arithmetic would
// divide by zero.
int32_t judgeFrameLayout(const KELsampleInfo &info) {
    if (info.wordlength < 8) return zanErrWordlength;
    if (info.numberOfChannels < 1) return zanErrChannels;
    return 0;
}

// Reads the window of frameCount frames from startFrame and decodes channel c
// into outputs[c] where that is not null, counting in filled[c] the floats
// decoded. Returns the whole frames read or zanErrOutOfMemory.
int32_t decodeWindow(FILE *file, const KELsampleInfo &info, uint32_t startFrame,
                     int32_t frameCount, float *const *outputs, int64_t *filled) {
    if (startFrame > info.numberOfFrames) return 0;
    const int channels = info.numberOfChannels;
    const int64_t sampleBytes = info.wordlength / 8;
    const int64_t frameSize = channels * sampleBytes;
    const int64_t windowFrames =
        std::min<int64_t>(frameCount, int64_t{info.numberOfFrames} - startFrame);
    const int64_t windowBytes = frameSize * windowFrames;
    if (windowBytes + kBufferSlack > INT32_MAX ||
        int64_t{channels} * frameCount * 4 + kBufferSlack > INT32_MAX)
        return zanErrOutOfMemory;
    if (windowBytes == 0) return 0;

    // A position the stream cannot reach reads nothing.
    const int64_t position = int64_t{info.soundDataOffset} + int64_t{startFrame} * frameSize;
    if (position > LONG_MAX || std::fseek(file, static_cast<long>(position), SEEK_SET) != 0)
        return 0;

    const int64_t blockBytes = std::min<int64_t>(
        windowBytes, std::max<int64_t>(1, kReadBlockBytes / frameSize) * frameSize);
    const UniqueBuffer block = allocateBuffer(static_cast<size_t>(blockBytes) + kDecoderOverread);
    if (!block) return zanErrOutOfMemory;

    // Only sound data are decoded: the read stops at their end as it stops at
    // the file's.
    const int64_t readable =
        std::clamp<int64_t>(info.soundDataEnd - position, 0, windowBytes);
    const Decoder decode = pathDecoder(info.wordlength, channels);
    const int64_t outputCount = std::count_if(outputs, outputs + channels, [](const float *o) { return o; });
    const LargeRead large(windowFrames * outputCount * int64_t{sizeof(float)});
    int64_t bytesRead = 0;
    while (bytesRead < readable) {
        const size_t want = static_cast<size_t>(std::min(blockBytes, readable - bytesRead));
        const size_t got = std::fread(block.get(), 1, want, file);
        const int64_t frame = bytesRead / frameSize;
        const int64_t wholeFrames = static_cast<int64_t>(got) / frameSize;
        const int64_t tail = static_cast<int64_t>(got) % frameSize;  // only after a short read
        for (int c = 0; decode && c < channels; ++c) {
            if (!outputs[c]) continue;
            const unsigned char *first = block.get() + c * sampleBytes;
            decodeOut(decode, first, static_cast<size_t>(frameSize), outputs[c] + frame,
                      static_cast<size_t>(wholeFrames), large.pastCaches());
            filled[c] = frame + wholeFrames;
            // A frame cut short still yields the samples it holds in full.
            if ((c + 1) * sampleBytes <= tail) {
                decode(first + wholeFrames * frameSize, static_cast<size_t>(frameSize),
                       outputs[c] + filled[c], 1);
                ++filled[c];
            }
        }
        bytesRead += static_cast<int64_t>(got);
        if (got < want) break;
    }
    return static_cast<int32_t>(bytesRead / frameSize);
}

// decodeWindow, with every output then holding frameCount floats: 0.0 wherever
// no whole sample was read.
int32_t readWindow(FILE *file, const KELsampleInfo &info, uint32_t startFrame,
                   int32_t frameCount, float *const *outputs) {
    int64_t filled[kMaxReadChannels] = {};
    const int32_t result = decodeWindow(file, info, startFrame, frameCount, outputs, filled);
    for (int c = 0; c < info.numberOfChannels; ++c)
        if (outputs[c]) std::fill(outputs[c] + filled[c], outputs[c] + frameCount, 0.0f);
    return result;
}

}  // namespace
}  // namespace zan

using namespace zan;

extern "C" {

int32_t zanReadDataFromChannel(const char *path, float *samples, uint32_t startFrame,
                               int32_t frameCount, int32_t channelIndex) {
    // A negative count asks for nothing, as 0 does.
    if (frameCount <= 0) return 0;
    UniqueFile file;
    KELsampleInfo info;
    int32_t result = openForReading(path, &file, &info);
    if (result == 0) result = judgeFrameLayout(info);
    if (result != 0) return result;

    const int channels = info.numberOfChannels;
    const int channel = channelIndex >= 0 && channelIndex < channels ? channelIndex : 0;
    float *outputs[kMaxReadChannels] = {};
    outputs[channel] = samples;
    return readWindow(file.get(), info, startFrame, frameCount, outputs);
}

// One scan and one read serve every channel; the results equal one
// zanReadDataFromChannel call per entry on a file that does not change
// meanwhile.
int32_t zanReadData(const char *path, float **buffers, uint32_t startFrame, int32_t frameCount,
                    int32_t channelCount) {
    if (frameCount <= 0) return 0;
    if (path == nullptr) return zanErrCannotRead;
    if (channelCount <= 0) return 0;

    UniqueFile file;
    KELsampleInfo info;
    const int32_t judged = openForReading(path, &file, &info);
    // Without a channel count nothing is read and no error is passed on.
    const int32_t fileChannels = judged == 0 ? info.numberOfChannels : 0;

    float *outputs[kMaxReadChannels] = {};
    bool anyRead = false;
    for (int32_t c = 0; c < channelCount && c < fileChannels; ++c) {
        outputs[c] = buffers[c];
        anyRead = anyRead || buffers[c];
    }
    int32_t result = 0;
    if (anyRead) {
        result = judgeFrameLayout(info);
        if (result == 0) result = readWindow(file.get(), info, startFrame, frameCount, outputs);
    }
    // Entries of channels the file does not have come after every channel
    // read, in the order of the entries, as they would one call at a time.
    for (int32_t c = std::max(fileChannels, 0); c < channelCount; ++c)
        if (buffers[c]) std::fill(buffers[c], buffers[c] + frameCount, 0.0f);
    return result;
}

}  // extern "C"
