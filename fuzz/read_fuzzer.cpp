// The sample readers on an arbitrary file, with the window and channels taken
// from the input's first bytes:
//   bytes 0-3  startFrame (host order)
//   bytes 4-5  frameCount, signed
//   byte  6    channelIndex, signed
//   byte  7    channelCount for zanReadData, -2 .. 5
//   byte  8    bit c set: entry c is null
//   the rest   the file
// zanReadDataFromChannel must keep to its result and its zero-filled tail;
// zanReadData must give exactly what its per-channel definition gives.
#include "fuzz_input.h"
#include "zanther.h"

#include <cmath>
#include <vector>

namespace {

constexpr float kUntouched = -7.0f;  // no reader ever stores a value below -1.0

// Room for a call's floats; a negative count gets a few sentinels so that a
// write through it shows.
size_t roomFor(int32_t frameCount) {
    return frameCount > 0 ? static_cast<size_t>(frameCount) : 8;
}

bool allEqual(const std::vector<float> &v, size_t from, float value) {
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] != value) return false;
    return true;
}

bool isReaderCode(int32_t r) {
    return r == zanErrNotAiff || r == zanErrCannotRead || r == zanErrWordlength ||
           r == zanErrChannels || r == zanErrNoFrames || r == zanErrOutOfMemory;
}

void checkChannelRead(const char *path, uint32_t startFrame, int32_t frameCount,
                      int32_t channelIndex) {
    std::vector<float> samples(roomFor(frameCount), kUntouched);
    int32_t r = zanReadDataFromChannel(path, samples.data(), startFrame, frameCount, channelIndex);
    if (frameCount <= 0) {
        fuzz::check(r == 0 && allEqual(samples, 0, kUntouched), "a read of no frames gave a result or wrote");
        return;
    }
    if (r < 0) {
        fuzz::check(isReaderCode(r), "the channel reader gave an unknown code");
        float expected = r == zanErrOutOfMemory ? 0.0f : kUntouched;
        fuzz::check(allEqual(samples, 0, expected), "a refused read left the samples wrong");
        return;
    }
    fuzz::check(r <= frameCount, "the channel reader read more frames than asked");
    uint32_t frames = static_cast<uint32_t>(zanGetNumberOfFrames(path));
    uint32_t available = startFrame < frames ? frames - startFrame : 0;
    fuzz::check(static_cast<uint32_t>(r) <= available, "the channel reader read frames the file does not declare");
    for (float x : samples)
        fuzz::check(x >= -1.0f && x <= 1.0f, "a decoded sample lies outside -1.0 .. 1.0");
    // Frame r may be partly read; every frame after it was not read at all.
    fuzz::check(allEqual(samples, static_cast<size_t>(r) + 1, 0.0f), "floats beyond the frames read are not 0.0");
}

// zanReadData as its definition composes it from the other two exports.
int32_t composedReadData(const char *path, std::vector<std::vector<float>> &entries,
                         const std::vector<bool> &isNull, uint32_t startFrame,
                         int32_t frameCount, int32_t channelCount) {
    if (frameCount <= 0) return 0;
    int32_t n = zanGetNumberOfChannels(path);
    int32_t result = 0;
    for (int32_t c = 0; c < channelCount; ++c) {
        if (isNull[c]) continue;
        if (c < n)
            result = zanReadDataFromChannel(path, entries[c].data(), startFrame, frameCount, c);
        else
            entries[c].assign(entries[c].size(), 0.0f);
    }
    return result;
}

void checkReadData(const char *path, uint32_t startFrame, int32_t frameCount,
                   int32_t channelCount, uint8_t nullMask) {
    size_t entryCount = channelCount > 0 ? static_cast<size_t>(channelCount) : 1;
    std::vector<bool> isNull(entryCount);
    std::vector<std::vector<float>> actual(entryCount), expected(entryCount);
    std::vector<float *> buffers(entryCount, nullptr);
    for (size_t c = 0; c < entryCount; ++c) {
        isNull[c] = (nullMask >> c) & 1;
        if (isNull[c]) continue;
        actual[c].assign(roomFor(frameCount), kUntouched);
        expected[c] = actual[c];
        buffers[c] = actual[c].data();
    }
    int32_t r = zanReadData(path, buffers.data(), startFrame, frameCount, channelCount);
    int32_t want = composedReadData(path, expected, isNull, startFrame, frameCount, channelCount);
    fuzz::check(r == want, "zanReadData's result differs from its per-channel reads");
    for (size_t c = 0; c < entryCount; ++c)
        fuzz::check(actual[c].size() == expected[c].size() &&
                        (actual[c].empty() ||
                         std::memcmp(actual[c].data(), expected[c].data(), actual[c].size() * sizeof(float)) == 0),
                    "an entry of zanReadData differs from its channel's own read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::ByteReader in(data, size);
    uint32_t startFrame = in.take<uint32_t>();
    int32_t frameCount = in.take<int16_t>();
    int32_t channelIndex = in.take<int8_t>();
    int32_t channelCount = static_cast<int32_t>(in.take<uint8_t>() % 8) - 2;
    uint8_t nullMask = in.take<uint8_t>();
    const char *path = fuzz::scratchPath(0);
    fuzz::writeFile(path, in.rest(), in.restSize());

    checkChannelRead(path, startFrame, frameCount, channelIndex);
    checkReadData(path, startFrame, frameCount, channelCount, nullMask);
    return 0;
}
