// Every header query on an arbitrary file: none may crash, hang or read out
// of bounds, and they must agree with one another, because they all judge
// the same scan in the same order. The scan record itself must not depend on
// what it held before: its marker table is cleared by forgetting the slots
// in use, not by wiping 130 KB.
#include "container/container.h"
#include "fuzz_input.h"
#include "zanther.h"

#include <cstddef>
#include <cstring>

namespace {

// A file whose MARK chunk fills every slot of the marker table with a name of
// 255 bytes.
std::vector<uint8_t> crowdedMarkers() {
    std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'};
    uint32_t markSize = 2 + zan::kMaxMarkers * (2 + 4 + 1 + 255);
    const uint8_t header[] = {'M', 'A', 'R', 'K', uint8_t(markSize >> 24), uint8_t(markSize >> 16),
                              uint8_t(markSize >> 8), uint8_t(markSize), zan::kMaxMarkers >> 8, 0};
    f.insert(f.end(), header, header + sizeof header);
    for (int i = 0; i < zan::kMaxMarkers; ++i) {
        const uint8_t marker[] = {0, uint8_t(i + 1), 0xFF, 0xFF, 0xFF, 0xFF, 255};  // ID, position, name length
        f.insert(f.end(), marker, marker + sizeof marker);
        f.insert(f.end(), 255, 'm');
    }
    return f;
}

void checkRecordIgnoresItsPast(const char *path) {
    static zan::KELsampleInfo wiped, reused;
    static const char *crowded = [] {
        const char *p = fuzz::scratchPath(1);
        std::vector<uint8_t> f = crowdedMarkers();
        fuzz::writeFile(p, f.data(), f.size());
        return p;
    }();
    std::memset(&wiped, 0, sizeof wiped);
    int32_t fresh = zan::scanAiffFile(path, &wiped);
    zan::scanAiffFile(crowded, &reused);
    fuzz::check(zan::scanAiffFile(path, &reused) == fresh, "a scan's result depends on the record's past");
    fuzz::check(std::memcmp(&wiped, &reused, offsetof(zan::KELsampleInfo, markerNames)) == 0,
                "a scan's fields depend on the record's past");
    for (int i = 0; i < zan::kMaxMarkers; ++i)
        fuzz::check(std::strcmp(zan::markerName(wiped, i), zan::markerName(reused, i)) == 0 &&
                        zan::markerPosition(wiped, i) == zan::markerPosition(reused, i),
                    "a marker slot depends on the record's past");
}

bool isQueryCode(long value) {
    return value == zanErrNotAiff || value == zanErrWordlength || value == zanErrChannels ||
           value == zanErrNoFrames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::scratchPath(0);
    fuzz::writeFile(path, data, size);

    long frames = zanGetNumberOfFrames(path);
    int32_t values[] = {zanGetNumberOfChannels(path), zanGetWordlength(path),
                        zanGetSampleRate(path),       zanGetLowKey(path),
                        zanGetHighKey(path),          zanGetRootKey(path),
                        zanGetGain(path),             zanGetDetune(path)};
    fuzz::check(zanGetNumberOfFrames(path) == frames, "a second scan of a file gave another frame count");
    fuzz::check(std::strcmp(zanGetVersion(), "2.1.0 [1206111600]") == 0, "the version text changed");
    checkRecordIgnoresItsPast(path);

    // A long holds every frame count on a 64-bit target, so a negative count
    // is a refusal there, and every other query must give the same one.
    if (sizeof(long) < 8) return 0;
    if (frames < 0) {
        fuzz::check(isQueryCode(frames), "a frame count query gave an unknown code");
        for (int32_t value : values) fuzz::check(value == frames, "queries of one file disagree on its refusal");
        return 0;
    }
    fuzz::check(frames > 0 && static_cast<uint64_t>(frames) <= 0xFFFFFFFFu, "an accepted file reports a frame count out of range");
    int32_t channels = values[0], wordlength = values[1];
    fuzz::check(channels <= 2 && channels >= INT16_MIN, "an accepted file reports an impossible channel count");
    fuzz::check(wordlength <= 32 && wordlength >= INT16_MIN, "an accepted file reports an impossible word length");
    for (int i = 3; i < 6; ++i) fuzz::check(values[i] >= -128 && values[i] <= 127, "a key is not a signed byte");
    fuzz::check(values[6] >= INT16_MIN && values[6] <= INT16_MAX, "the gain is not a 16-bit value");
    fuzz::check(values[7] >= -128 && values[7] <= 127, "the detune is not a signed byte");
    return 0;
}
