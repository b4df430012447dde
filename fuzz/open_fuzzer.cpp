// The open-file reader on an arbitrary file, with the window and entries
// taken from the input's first bytes:
//   bytes 0-3  startFrame (host order)
//   bytes 4-5  frameCount, signed
//   byte  6    channelCount, -2 .. 9
//   byte  7    bit c set: entry c is null
//   byte  8    where the window is split for a read in two parts
//   the rest   the file
// zanOpen must give a handle exactly when it reports 0, and one of its codes
// otherwise; the accessors must describe a format it reads. zanReadFrames
// must keep to its result and its zero-filled tail, give the same floats when
// the window is read again or in two parts, and, for every file the path
// readers decode, the floats zanReadData gives, bit for bit; zanReadFramesInt32
// and zanReadFramesDouble must give those floats as integers and doubles. Its instrument
// data must be those the path readers read, where they read the file. The
// same bytes opened from memory must give the same code, format and floats.
#include "fuzz_input.h"
#include "zanther.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr float kUntouched = -7.0f;
constexpr uint32_t kNone = 0x4E4F4E45;  // "NONE"

bool isOpenCode(int32_t r) {
    return r == zanErrCannotRead || r == zanErrNotAiff || r == zanErrNoFrames || r == zanErrChannels ||
           r == zanErrWordlength || r == zanErrCompression || r == zanErrOutOfMemory;
}

// The arrays of a read, of floats, or of the integers or doubles of the
// other readers.
template <typename Sample>
struct SampleEntries {
    std::vector<std::vector<Sample>> data;
    std::vector<Sample *> pointers;

    SampleEntries(int32_t channelCount, int32_t frames, uint8_t nullMask) {
        const size_t count = channelCount > 0 ? static_cast<size_t>(channelCount) : 1;
        data.resize(count);
        pointers.assign(count, nullptr);
        for (size_t c = 0; c < count; ++c) {
            if ((nullMask >> c) & 1) continue;
            data[c].assign(frames > 0 ? static_cast<size_t>(frames) : 8, static_cast<Sample>(kUntouched));
            pointers[c] = data[c].data();
        }
    }

    bool sameBits(const SampleEntries &o) const {
        for (size_t c = 0; c < data.size(); ++c)
            if (data[c].size() != o.data[c].size() ||
                (!data[c].empty() &&
                 std::memcmp(data[c].data(), o.data[c].data(), data[c].size() * sizeof(Sample)) != 0))
                return false;
        return true;
    }
};
using Entries = SampleEntries<float>;

bool allEqual(const std::vector<float> &v, size_t from, float value) {
    for (size_t i = from; i < v.size(); ++i)
        if (std::memcmp(&v[i], &value, sizeof value) != 0) return false;
    return true;
}

void checkFormat(zanFile *file) {
    const int32_t channels = zanFileChannels(file);
    const int32_t wordlength = zanFileWordlength(file);
    const uint32_t compression = zanFileCompression(file);
    fuzz::check(channels >= 1 && channels <= 32767, "an open file has a channel count out of range");
    fuzz::check(wordlength >= 1 && wordlength <= 64, "an open file has a word length out of range");
    fuzz::check(compression != 0, "an open file names no compression type");
    (void)zanFileSampleRate(file);
    (void)zanFileFrames(file);
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// zanReadFramesInt32 and zanReadFramesDouble read the window of whole (what
// zanReadFrames gave, r) as it does: the same result, and each value the
// float it gave (an integer word times 2^-31, a double rounded to a float;
// NaNs may lose their payload on the way), where the reader takes the file:
// the integer reader refuses floats, touching nothing.
void checkWideReads(zanFile *file, const Entries &whole, int32_t r, uint32_t startFrame, int32_t frameCount,
                    int32_t channelCount, uint8_t nullMask) {
    const uint32_t compression = zanFileCompression(file);
    const bool floats = compression == 0x666C3332 || compression == 0x464C3332 || compression == 0x666C3634 ||
                        compression == 0x464C3634;  // fl32, FL32, fl64, FL64
    SampleEntries<int32_t> words(channelCount, frameCount, nullMask);
    SampleEntries<double> doubles(channelCount, frameCount, nullMask);
    const int32_t w = zanReadFramesInt32(file, words.pointers.data(), startFrame, frameCount, channelCount);
    const int32_t d = zanReadFramesDouble(file, doubles.pointers.data(), startFrame, frameCount, channelCount);
    const bool refused = floats && frameCount > 0 && channelCount > 0;
    fuzz::check(w == (refused ? zanErrCompression : r), "zanReadFramesInt32 and zanReadFrames gave different results");
    fuzz::check(d == r, "zanReadFramesDouble and zanReadFrames gave different results");
    for (size_t c = 0; c < whole.data.size(); ++c)
        for (size_t i = 0; i < whole.data[c].size(); ++i) {
            const float f = whole.data[c][i];
            fuzz::check(refused ? words.data[c][i] == static_cast<int32_t>(kUntouched)
                                : sameFloat(static_cast<float>(words.data[c][i]) * 0x1p-31f, f),
                        "zanReadFramesInt32 and zanReadFrames decode different values");
            fuzz::check(sameFloat(static_cast<float>(doubles.data[c][i]), f),
                        "zanReadFramesDouble and zanReadFrames decode different values");
        }
}

void checkRead(zanFile *file, const char *path, uint32_t startFrame, int32_t frameCount, int32_t channelCount,
               uint8_t nullMask, uint8_t split) {
    Entries whole(channelCount, frameCount, nullMask);
    const int32_t r = zanReadFrames(file, whole.pointers.data(), startFrame, frameCount, channelCount);
    if (frameCount <= 0 || channelCount <= 0) {
        fuzz::check(r == 0, "a read of nothing gave a result");
        for (const auto &entry : whole.data)
            fuzz::check(allEqual(entry, 0, kUntouched), "a read of nothing wrote");
        return;
    }
    fuzz::check(r >= 0, "a read of an intact file failed");
    const uint32_t frames = zanFileFrames(file);
    const uint32_t available = startFrame < frames ? frames - startFrame : 0;
    fuzz::check(r <= frameCount && static_cast<uint32_t>(r) <= available, "a read gave more frames than it may");
    fuzz::check(static_cast<uint32_t>(r) == std::min<uint32_t>(frameCount, available),
                "a read of an intact file gave fewer frames than the file holds");
    const int32_t channels = zanFileChannels(file);
    for (int32_t c = 0; c < channelCount; ++c) {
        if (!whole.pointers[c]) continue;
        const size_t zeroFrom = c < channels ? static_cast<size_t>(r) : 0;
        fuzz::check(allEqual(whole.data[c], zeroFrom, 0.0f), "floats beyond the frames read are not 0.0");
    }

    // No cursor: the same window again, and in two parts, gives the same bits.
    Entries again(channelCount, frameCount, nullMask);
    fuzz::check(zanReadFrames(file, again.pointers.data(), startFrame, frameCount, channelCount) == r &&
                    again.sameBits(whole),
                "a second read of a window differs from the first");
    // The second part starts at startFrame + first, where that does not wrap.
    const int32_t first = static_cast<int32_t>(std::min<uint64_t>(split % (frameCount + 1), UINT32_MAX - startFrame));
    Entries parts(channelCount, frameCount, nullMask);
    std::vector<float *> rest(parts.pointers);
    for (float *&p : rest)
        if (p) p += first;
    const int32_t a = zanReadFrames(file, parts.pointers.data(), startFrame, first, channelCount);
    const int32_t b = zanReadFrames(file, rest.data(), startFrame + static_cast<uint32_t>(first),
                                    frameCount - first, channelCount);
    fuzz::check(a + b == r && parts.sameBits(whole), "a window read in two parts differs from one read");
    checkWideReads(file, whole, r, startFrame, frameCount, channelCount, nullMask);

    // The path readers decode AIFF files of one or two channels of 8, 16, 24
    // or 32 bits; there the handle gives the same floats.
    const int32_t wordlength = zanFileWordlength(file);
    const bool pathDecodes = zanFileCompression(file) == kNone && zanGetNumberOfChannels(path) > 0 &&
                             (wordlength == 8 || wordlength == 16 || wordlength == 24 || wordlength == 32);
    if (!pathDecodes) return;
    Entries byPath(channelCount, frameCount, nullMask);
    const int32_t p = zanReadData(path, byPath.pointers.data(), startFrame, frameCount, channelCount);
    if (p == zanErrOutOfMemory) return;
    // zanReadData counts no frames where it reads no channel.
    bool anyRead = false;
    for (int32_t c = 0; c < std::min(channelCount, channels); ++c) anyRead = anyRead || whole.pointers[c];
    fuzz::check(p == (anyRead ? r : 0), "zanReadData and zanReadFrames read different frame counts");
    for (int32_t c = 0; c < channelCount; ++c)
        if (whole.pointers[c])
            fuzz::check(std::memcmp(whole.pointers[c], byPath.pointers[c], static_cast<size_t>(r) * sizeof(float)) == 0,
                        "zanReadData and zanReadFrames decode different floats");
}

// The instrument data of the handle keep to their ranges and, where the
// path readers read the file, are theirs.
void checkInstrument(zanFile *file, const char *path) {
    zanInstrument values;
    const int32_t found = zanFileInstrument(file, &values);
    fuzz::check(found == 0 || found == 1, "zanFileInstrument gave another result");
    const int32_t count = zanFileMarkerCount(file);
    fuzz::check(count >= 0 && count <= 512, "an open file counts markers out of range");
    // A name of at most 255 bytes, read as Mac OS Roman, takes at most three
    // bytes a character in UTF-8.
    for (int32_t i = 0; i < count; ++i) {
        zanMarker marker;
        fuzz::check(zanFileMarker(file, i, &marker) == 0 && marker.name != nullptr &&
                        std::strlen(marker.name) <= 3 * 255,
                    "a marker of an open file is refused or misnamed");
    }
    for (const int32_t which : {zanSustainLoop, zanReleaseLoop}) {
        uint32_t begin = 1, end = 1;
        const int32_t mode = zanFileLoop(file, which, &begin, &end);
        fuzz::check(mode == zanNoLooping ? begin == 0 && end == 0 : begin < end && mode <= zanForwardBackwardLooping,
                    "a loop of an open file reads out of its rules");
        uint32_t pathBegin = 1, pathEnd = 1;
        const int32_t pathMode = zanGetLoop(path, which, &pathBegin, &pathEnd);
        fuzz::check(pathMode < 0 || (pathMode == mode && pathBegin == begin && pathEnd == end),
                    "an open file and the path readers read a loop differently");
    }
    if (zanGetMarkerCount(path) >= 0)
        fuzz::check(zanGetMarkerCount(path) == count && zanGetRootKey(path) == values.rootKey &&
                        zanGetGain(path) == values.gain && zanGetHighVelocity(path) == values.highVelocity,
                    "an open file and the path readers read the instrument differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint32_t startFrame = in.take<uint32_t>();
    const int32_t frameCount = in.take<int16_t>();
    const int32_t channelCount = static_cast<int32_t>(in.take<uint8_t>() % 12) - 2;
    const uint8_t nullMask = in.take<uint8_t>();
    const uint8_t split = in.take<uint8_t>();
    const char *path = fuzz::scratchPath(0);
    fuzz::writeFile(path, in.rest(), in.restSize());

    int32_t result = 1;
    zanFile *file = zanOpen(path, &result);
    fuzz::check((file != nullptr) == (result == 0), "zanOpen's handle and result disagree");
    fuzz::check(file != nullptr || isOpenCode(result), "zanOpen gave an unknown code");
    zanFile *second = zanOpen(path, nullptr);
    fuzz::check((second != nullptr) == (file != nullptr), "zanOpen without a result judged the file another way");
    zanClose(second);
    // The same bytes in memory, read in place to their last byte.
    static const uint8_t kNoBytes = 0;
    int32_t fromMemory = 1;
    zanFile *memory = zanOpenMemory(in.restSize() ? in.rest() : &kNoBytes, in.restSize(), &fromMemory);
    fuzz::check(fromMemory == result, "zanOpenMemory and zanOpen judged the bytes differently");
    if (file == nullptr) return 0;
    checkFormat(file);
    checkInstrument(file, path);
    checkRead(file, path, startFrame, frameCount, channelCount, nullMask, split);
    fuzz::check(zanFileChannels(memory) == zanFileChannels(file) && zanFileFrames(memory) == zanFileFrames(file) &&
                    zanFileDeclaredFrames(memory) == zanFileDeclaredFrames(file) &&
                    zanFileWordlength(memory) == zanFileWordlength(file) &&
                    zanFileCompression(memory) == zanFileCompression(file),
                "a memory handle and a path handle describe the bytes differently");
    Entries byPath(channelCount, frameCount, nullMask), inMemory(channelCount, frameCount, nullMask);
    fuzz::check(zanReadFrames(file, byPath.pointers.data(), startFrame, frameCount, channelCount) ==
                        zanReadFrames(memory, inMemory.pointers.data(), startFrame, frameCount, channelCount) &&
                    inMemory.sameBits(byPath),
                "a memory handle and a path handle read different floats");
    fuzz::check(zanClose(memory) == 0 && zanClose(file) == 0, "zanClose of an open file failed");
    return 0;
}
