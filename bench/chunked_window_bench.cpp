// (7) 512-frame windows by path, both channels, on the 1 s 16-bit file with
// 1,000 unknown chunks between COMM and SSND: every zanReadData call walks
// them all again. The baseline does the least such a read must: it walks the
// chunk headers over 64 KiB blocks read with fread until it meets SSND, then
// seeks to the window and reads it. The peers are left out: they pay
// milliseconds per open on this file (see (6)).
#include "aiff_bench.h"

#include <zanther.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr int kFrameBytes = 2 * kChannels;  // 16-bit stereo
constexpr long kFirstChunk = 12;            // the first chunk inside FORM
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kSsndFieldBytes = 8;

std::vector<uint32_t> gStarts;  // the window starts, the same in every run

// Walks the chunk headers from the block in gRawBlock on and returns where
// the SSND chunk's samples start, or -1.
long findSoundData(FILE *file) {
    long blockStart = 0;
    long blockEnd = long(std::fread(gRawBlock, 1, kBlockBytes, file));
    long position = kFirstChunk;
    for (;;) {
        const long needed = position + long(kChunkHeaderBytes + kSsndFieldBytes);
        if (needed > blockEnd) {
            if (blockEnd - blockStart < long(kBlockBytes)) return -1;  // the file has ended
            std::fseek(file, position, SEEK_SET);
            blockStart = position;
            blockEnd = blockStart + long(std::fread(gRawBlock, 1, kBlockBytes, file));
            continue;
        }
        const uint8_t *header = gRawBlock + (position - blockStart);
        if (std::memcmp(header, "SSND", 4) == 0)
            return position + long(kChunkHeaderBytes + kSsndFieldBytes) + long(readBigEndian32(header + 8));
        const uint32_t size = readBigEndian32(header + 4);
        position += long(kChunkHeaderBytes) + long(size) + long(size & 1);
    }
}

int32_t baselineWindow(const char *path, uint32_t start, int32_t count, float **out) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return -1;
    std::setvbuf(file, nullptr, _IONBF, 0);
    const long sound = findSoundData(file);
    int32_t got = 0;
    if (sound >= 0 && std::fseek(file, sound + long(start) * kFrameBytes, SEEK_SET) == 0)
        got = int32_t(std::fread(gRawBlock, kFrameBytes, size_t(count), file));
    std::fclose(file);
    for (int c = 0; c < kChannels; ++c) {
        const uint8_t *sample = gRawBlock + c * 2;
        for (int32_t i = 0; i < got; ++i, sample += kFrameBytes) out[c][i] = decode16(sample);
    }
    return got;
}

int32_t zantherWindow(const char *path, uint32_t start, int32_t count, float **out) {
    return zanReadData(path, out, start, count, kChannels);
}

using WindowRead = int32_t (*)(const char *path, uint32_t start, int32_t count, float **out);

void checkWindows(const char *subject, WindowRead read, const Input &input,
                  const std::vector<uint32_t> &starts, Channels &out) {
    for (uint32_t start : starts) {
        const std::string what = std::string(subject) + " reading " + input.path + " from frame " +
                                 std::to_string(start);
        for (float *channel : out.entries) std::fill_n(channel, kWindowFrames, -2.0f);
        expectResult(what, read(input.path.c_str(), start, kWindowFrames, out.entries), kWindowFrames);
        for (int c = 0; c < kChannels; ++c)
            expectSamples(what + ", channel " + std::to_string(c), out.entries[c],
                          input.expected[c].data() + start, kWindowFrames);
    }
}

}  // namespace

void addChunkedWindowWorkloads(const Input &chunked, Channels &out) {
    uint32_t state = 0xC0FFEEu;
    for (int i = 0; i < kWindowCalls; ++i)
        gStarts.push_back(nextRandom(state) % uint32_t(chunked.frames - kWindowFrames + 1));
    std::vector<uint32_t> checked(gStarts.begin(), gStarts.begin() + 50);
    checked.push_back(uint32_t(chunked.frames - kWindowFrames));
    checkWindows("zanther", zantherWindow, chunked, checked, out);
    checkWindows("baseline", baselineWindow, chunked, checked, out);

    const char *path = chunked.path.c_str();
    float **entries = out.entries;
    auto windows = [path, entries](WindowRead read) -> Operation {
        return [=](size_t call) {
            benchmark::DoNotOptimize(read(path, gStarts[call % gStarts.size()], kWindowFrames, entries));
        };
    };
    addWorkload({"7_chunks_window", "(7) 512-frame window, 1000 chunks before SSND", "baseline", 1.5, true},
                benchmark::kMicrosecond, kWindowCalls,
                {{"zanther", windows(zantherWindow)}, {"baseline", windows(baselineWindow)}});
}

}  // namespace bench
