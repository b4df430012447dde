// Write, read back, compare. The input chooses everything:
//   bytes 0-3   sample rate, a float (host order; NaN and infinities too)
//   byte  4     word length: 8, 16, 24 or 32 by its low two bits, or, with
//               bit 7 set, the byte itself as a signed number
//   byte  5     channels: 1 or 2 by its low bit
//   byte  6     number of appends, 1 .. 4; then one byte of frames per append
//   bytes       a window to read back: start (1 byte), count (1 byte)
//   the rest    the samples as floats, channel by channel for each append,
//               zeros once the input ends; then the same bytes again as
//               application data
// zanInitFile and zanWriteData must give exactly the frames that the readers
// then return, the header must answer the queries with what was asked, and an
// application-data block must read back whole.
#include "fuzz_input.h"
#include "sample_codes.h"
#include "zanther.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

int32_t expectedRate(float rate) {
    double rounded = static_cast<float>(std::floor(static_cast<double>(rate) + 0.5));
    if (rounded >= 2147483647.0) return INT32_MAX;
    if (rounded <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

void checkQueries(const char *path, int32_t channels, int32_t wordlength, float rate, uint32_t frames) {
    if (frames == 0) {
        fuzz::check(zanGetNumberOfFrames(path) == zanErrNoFrames && zanGetNumberOfChannels(path) == zanErrNoFrames,
                    "a file of no frames answers a query");
        return;
    }
    fuzz::check(zanGetNumberOfChannels(path) == channels, "the channel count does not read back");
    fuzz::check(zanGetWordlength(path) == wordlength, "the word length does not read back");
    fuzz::check(static_cast<uint32_t>(zanGetNumberOfFrames(path)) == frames, "the frame count does not read back");
    if (std::isfinite(rate) && std::fabs(rate) < 0x1p64f)
        fuzz::check(zanGetSampleRate(path) == expectedRate(rate), "the sample rate does not read back rounded");
    fuzz::check(zanGetLowKey(path) == 0 && zanGetHighKey(path) == 0 && zanGetRootKey(path) == 0 &&
                    zanGetGain(path) == 0 && zanGetDetune(path) == 0,
                "a file without INST reports instrument values");
}

void checkAppData(const char *path, const uint8_t *data, size_t size) {
    int32_t length = static_cast<int32_t>(size);
    fuzz::check(zanWriteAppData(path, data, length) == length, "application data was not written whole");
    if (length == 0) return;
    std::vector<uint8_t> back(size + 3, 0xA5);
    fuzz::check(zanReadAppData(path, back.data(), 0, length + 3) == length, "application data does not read back whole");
    fuzz::check(std::memcmp(back.data(), data, size) == 0 && back[size] == 0 && back[size + 1] == 0 && back[size + 2] == 0,
                "application data reads back changed");
    fuzz::check(zanGetNumberOfChannels(path) == zanErrNoFrames, "an application-data file answers a query");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::ByteReader in(data, size);
    float rate = in.take<float>();
    uint8_t wordChoice = in.take<uint8_t>();
    static const int32_t kWordlengths[] = {8, 16, 24, 32};
    int32_t wordlength = (wordChoice & 0x80) ? static_cast<int8_t>(wordChoice) : kWordlengths[wordChoice & 3];
    int32_t channels = 1 + (in.take<uint8_t>() & 1);
    int appends = 1 + in.take<uint8_t>() % 4;
    std::vector<int32_t> blockFrames(appends);
    for (int32_t &frames : blockFrames) frames = in.take<uint8_t>();
    uint32_t windowStart = in.take<uint8_t>();
    int32_t windowCount = in.take<uint8_t>();
    const uint8_t *appData = in.rest();
    size_t appDataSize = in.restSize();

    const char *path = fuzz::scratchPath(0);
    static const uint8_t kBefore[] = {'o', 'l', 'd'};
    fuzz::writeFile(path, kBefore, sizeof kBefore);
    int32_t init = zanInitFile(path, rate, wordlength, channels);
    bool supported = wordlength == 8 || wordlength == 16 || wordlength == 24 || wordlength == 32;
    if (!supported) {
        fuzz::check(init == zanErrWordlength, "an unsupported word length was not refused");
        std::vector<uint8_t> now = fuzz::readFile(path);
        fuzz::check(now.size() == sizeof kBefore && std::memcmp(now.data(), kBefore, sizeof kBefore) == 0,
                    "a refused zanInitFile touched the file");
        return 0;
    }
    fuzz::check(init == 0, "zanInitFile failed on a scratch file");
    checkQueries(path, channels, wordlength, rate, 0);

    // Every frame written, as the reader must return it.
    std::vector<std::vector<float>> expected(channels);
    for (int32_t frames : blockFrames) {
        std::vector<std::vector<float>> block(channels, std::vector<float>(frames > 0 ? frames : 1));
        std::vector<float *> buffers;
        for (auto &channel : block) {
            for (int32_t i = 0; i < frames; ++i) channel[i] = in.take<float>();
            buffers.push_back(channel.data());
        }
        std::vector<std::vector<float>> given = block;
        int32_t written = zanWriteData(path, buffers.data(), frames, channels);
        fuzz::check(written == frames * channels * (wordlength / 8), "an append did not write its whole block");
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < frames; ++i) {
                float clamped = fuzz::clampSample(given[c][i]);
                fuzz::check(block[c][i] == clamped, "an appended sample was not stored back clamped");
                expected[c].push_back(fuzz::codeValue(fuzz::sampleCode(clamped, wordlength), wordlength));
            }
    }
    uint32_t total = static_cast<uint32_t>(expected[0].size());
    checkQueries(path, channels, wordlength, rate, total);
    fuzz::check(fuzz::readFile(path).size() == 54 + size_t{total} * channels * (wordlength / 8),
                "the file is not its header and its frames");

    if (total > 0) {
        std::vector<float> whole(total);
        for (int32_t c = 0; c < channels; ++c) {
            fuzz::check(zanReadDataFromChannel(path, whole.data(), 0, static_cast<int32_t>(total), c) ==
                            static_cast<int32_t>(total),
                        "the frames written do not all read back");
            fuzz::check(std::memcmp(whole.data(), expected[c].data(), total * sizeof(float)) == 0,
                        "a channel reads back other samples than were written");
        }
    }
    if (windowCount > 0) {
        float **buffers = zanAllocateAudioBuffer(2, windowCount);
        fuzz::check(buffers != nullptr, "an audio buffer could not be allocated");
        int32_t inWindow = windowStart < total ? std::min<int32_t>(windowCount, total - windowStart) : 0;
        int32_t got = zanReadData(path, buffers, windowStart, windowCount, 2);
        fuzz::check(got == (total == 0 ? 0 : inWindow), "a window read the wrong number of frames");
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < windowCount; ++i) {
                float want = c < channels && i < inWindow ? expected[c][windowStart + i] : 0.0f;
                fuzz::check(fuzz::sameBits(buffers[c][i], want), "a window reads back other samples than were written");
            }
        zanDeallocateAudioBuffer(buffers, 2);
    }

    checkAppData(fuzz::scratchPath(1), appData, appDataSize);
    return 0;
}
