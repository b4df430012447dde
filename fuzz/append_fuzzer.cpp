// zanWriteData on a copy of an arbitrary file, with the block taken from the
// input's first bytes:
//   bytes 0-1  frameCount, -16 .. 1007
//   byte  2    channelCount, -2 .. 5
//   bytes 3-6  seed of the samples, a mix of ordinary values, values out of
//              range, infinities and NaN
//   the rest   the file
// A refusal must leave the file as it was, byte for byte. An append must
// leave a file laid out as zanInitFile writes it, whose header declares no
// more than it holds and carries the rate field it held, whose earlier sound
// data stands, that overwrote no chunk, and whose new frames hold exactly
// the codes of the clamped samples.
#include "fuzz_input.h"
#include "sample_codes.h"
#include "zanther.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr uint32_t kHeaderSize = 54;

uint32_t loadBig32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int16_t loadBig16(const uint8_t *p) {
    return static_cast<int16_t>((p[0] << 8) | p[1]);
}

class SampleSource {
public:
    explicit SampleSource(uint32_t seed) : state_(seed | 1) {}

    float next() {
        static const float kSpecial[] = {
            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), 1.0f, -1.0f, 0.9999f,
            std::nextafter(0.9999f, 1.0f), std::nextafter(-1.0f, -2.0f), -0.0f, 1e-45f, 3.5f, -1e30f};
        uint32_t r = step();
        if ((r & 7) == 0) return kSpecial[(r >> 3) % (sizeof kSpecial / sizeof kSpecial[0])];
        return static_cast<float>(static_cast<int32_t>(step())) * 0x1.3p-31f;  // about -1.2 .. 1.2
    }

private:
    uint32_t step() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t state_;
};

std::vector<uint8_t> readRange(const char *path, uint64_t offset, size_t size) {
    std::vector<uint8_t> bytes(size);
    FILE *file = std::fopen(path, "rb");
    if (!file) fuzz::fail("cannot reopen the appended file");
    bool whole = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                 std::fread(bytes.data(), 1, size, file) == size;
    std::fclose(file);
    fuzz::check(whole, "the file is shorter than its header declares");
    return bytes;
}

uint64_t fileSize(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) fuzz::fail("cannot stat the appended file");
    return static_cast<uint64_t>(st.st_size);
}

void checkUnchanged(const char *path, const uint8_t *original, size_t size) {
    fuzz::check(fileSize(path) == size, "a refused append changed the file's length");
    std::vector<uint8_t> now = readRange(path, 0, size);
    fuzz::check(size == 0 || std::memcmp(now.data(), original, size) == 0, "a refused append changed the file");
}

void checkArrays(const std::vector<std::vector<float>> &given, const std::vector<std::vector<float>> &after,
                 size_t clampedChannels, bool clampAllowed) {
    for (size_t c = 0; c < given.size(); ++c)
        for (size_t i = 0; i < given[c].size(); ++i) {
            float clamped = fuzz::clampSample(given[c][i]);
            bool same = fuzz::sameBits(after[c][i], given[c][i]);
            if (c < clampedChannels)
                fuzz::check(after[c][i] == clamped || (clampAllowed && same),
                            "a sample taken was not stored back clamped");
            else
                fuzz::check(same || (clampAllowed && after[c][i] == clamped),
                            "an array beyond the file's channels was changed");
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::ByteReader in(data, size);
    int32_t frameCount = static_cast<int32_t>(in.take<uint16_t>() % 1024) - 16;
    int32_t channelCount = static_cast<int32_t>(in.take<uint8_t>() % 8) - 2;
    SampleSource source(in.take<uint32_t>());
    const uint8_t *original = in.rest();
    size_t originalSize = in.restSize();
    const char *path = fuzz::scratchPath(0);
    fuzz::writeFile(path, original, originalSize);

    size_t entries = channelCount > 0 ? static_cast<size_t>(channelCount) : 1;
    size_t room = frameCount > 0 ? static_cast<size_t>(frameCount) : 1;
    std::vector<std::vector<float>> given(entries, std::vector<float>(room));
    for (auto &channel : given)
        for (float &x : channel) x = source.next();
    std::vector<std::vector<float>> arrays = given;
    std::vector<float *> buffers;
    for (auto &channel : arrays) buffers.push_back(channel.data());

    int32_t r = zanWriteData(path, buffers.data(), frameCount, channelCount);
    if (r < 0 || frameCount == 0) {
        fuzz::check(r == 0 ? frameCount == 0
                           : r == zanErrNotAiff || r == zanErrWordlength || r == zanErrCannotWrite,
                    "zanWriteData gave an unexpected result");
        checkUnchanged(path, original, originalSize);
        checkArrays(given, arrays, 0, true);
        return 0;
    }

    // Accepted: the original was laid out as zanInitFile writes it, though
    // the last of the SSND fields that come before the sound data, which no
    // reader uses, may be cut short.
    fuzz::check(originalSize >= 46 && std::memcmp(original, "FORM", 4) == 0 &&
                    std::memcmp(original + 8, "AIFFCOMM", 8) == 0 && std::memcmp(original + 38, "SSND", 4) == 0,
                "an append was made to a file not laid out as zanInitFile writes it");
    int32_t channels = loadBig16(original + 20);
    uint32_t oldFrames = loadBig32(original + 22);
    int32_t wordlength = loadBig16(original + 26);
    fuzz::check(wordlength == 8 || wordlength == 16 || wordlength == 24 || wordlength == 32,
                "an append was made at an unsupported word length");
    // A file of no channels takes frames of no bytes: the result is 0 and the
    // header counts the frames.
    fuzz::check(channels >= 0, "an append was made to a file of a negative channel count");
    int bytesPerSample = wordlength / 8;
    uint64_t frameSize = static_cast<uint64_t>(channels) * bytesPerSample;
    fuzz::check(static_cast<uint64_t>(r) == frameSize * frameCount, "an append to a sound file came up short");
    // Arrays taken: the first min(channelCount, channels); the file's other
    // channels are silence.
    int32_t taken = std::max(0, std::min(channelCount, channels));
    checkArrays(given, arrays, static_cast<size_t>(taken), false);

    uint64_t appendAt = kHeaderSize + uint64_t{oldFrames} * frameSize;
    uint64_t newFrames = uint64_t{oldFrames} + frameCount;
    uint64_t soundBytes = newFrames * frameSize;
    fuzz::check(soundBytes * 8 < (uint64_t{1} << 32), "an append let the sound data reach 2^32 bits");
    fuzz::check(fileSize(path) >= kHeaderSize + soundBytes, "the header declares more frames than the file holds");

    std::vector<uint8_t> header = readRange(path, 0, kHeaderSize);
    const uint8_t *h = header.data();
    fuzz::check(std::memcmp(h, "FORM", 4) == 0 && loadBig32(h + 4) == 46 + soundBytes &&
                    std::memcmp(h + 8, "AIFFCOMM", 8) == 0 && loadBig32(h + 16) == 18 &&
                    loadBig16(h + 20) == channels && loadBig32(h + 22) == newFrames &&
                    loadBig16(h + 26) == wordlength && std::memcmp(h + 38, "SSND", 4) == 0 &&
                    loadBig32(h + 42) == 8 + soundBytes && loadBig32(h + 46) == 0 && loadBig32(h + 50) == 0,
                "the rewritten header is not the header of the new total");
    fuzz::check(std::memcmp(h + 28, original + 28, 10) == 0,
                "the rewritten header does not carry the rate field as the file held it");
    // What lay behind the old sound data (and its pad byte) held no chunk.
    for (uint64_t at = appendAt; at <= appendAt + (appendAt & 1) && at + 8 <= originalSize; ++at) {
        const uint8_t *tail = original + at;
        bool printable = std::all_of(tail, tail + 4, [](uint8_t b) { return b >= 0x20 && b <= 0x7E; });
        fuzz::check(!printable || loadBig32(tail + 4) > originalSize - at - 8,
                    "an append overwrote a chunk behind the sound data");
    }

    size_t keptEnd = static_cast<size_t>(std::min<uint64_t>(originalSize, appendAt));
    if (keptEnd > kHeaderSize) {
        std::vector<uint8_t> kept = readRange(path, 0, keptEnd);
        fuzz::check(std::memcmp(kept.data() + kHeaderSize, original + kHeaderSize, keptEnd - kHeaderSize) == 0,
                    "an append changed the sound data before it");
    }

    std::vector<uint8_t> block = readRange(path, appendAt, static_cast<size_t>(r));
    for (int32_t i = 0; i < frameCount; ++i)
        for (int32_t c = 0; c < channels; ++c) {
            float x = c < taken ? arrays[c][i] : 0.0f;
            const uint8_t *word = block.data() + (uint64_t{static_cast<uint32_t>(i)} * channels + c) * bytesPerSample;
            fuzz::check(fuzz::loadCode(word, bytesPerSample) == fuzz::sampleCode(x, wordlength),
                        "an appended sample was not stored as its code");
        }

    if (channels > 2) return 0;
    std::vector<float> readBack(frameCount);
    for (int32_t c = 0; c < channels; ++c) {
        int32_t got = zanReadDataFromChannel(path, readBack.data(), oldFrames, frameCount, c);
        fuzz::check(got == frameCount, "the appended frames do not read back");
        for (int32_t i = 0; i < frameCount; ++i) {
            float x = c < taken ? arrays[c][i] : 0.0f;
            fuzz::check(readBack[i] == fuzz::codeValue(fuzz::sampleCode(x, wordlength), wordlength),
                        "an appended sample reads back as another value");
        }
    }
    return 0;
}
