// Every header query on an arbitrary file: none may crash, hang or read out
// of bounds, and they must agree with one another, because they all judge
// the same scan in the same order.
#include "fuzz_input.h"
#include "zanther.h"

#include <cstring>

namespace {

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
