// Header queries: one value of a scanned and judged file per call.
#include "query/query.h"

#include <cmath>

namespace zan {

int32_t validateSampleInfo(const KELsampleInfo &info) {
    if (info.wordlength > 32) return zanErrWordlength;
    if (info.numberOfChannels > 2) return zanErrChannels;
    if (info.numberOfFrames == 0) return zanErrNoFrames;
    return 0;
}

int32_t scanAndJudge(const char *path, KELsampleInfo *info) {
    if (path == nullptr) return zanErrCannotRead;
    const int32_t scanned = scanAiffFile(path, info);
    if (scanned != 0) return scanned;
    return validateSampleInfo(*info);
}

}  // namespace zan

namespace {

using zan::KELsampleInfo;
using zan::scanAndJudge;

template <typename Field>
int32_t query(const char *path, Field field) {
    KELsampleInfo info;
    const int32_t result = scanAndJudge(path, &info);
    return result != 0 ? result : field(info);
}

// The stored rate is integral; one that is not a number, or lies beyond the
// 32-bit range, gives 0 or the nearest 32-bit value instead of an undefined
// conversion.
int32_t sampleRateAsInteger(float rate) {
    if (std::isnan(rate)) return 0;
    if (rate >= 2147483648.0f) return INT32_MAX;
    if (rate < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(rate);
}

}  // namespace

extern "C" {

int32_t zanGetNumberOfChannels(const char *path) {
    return query(path, [](const KELsampleInfo &i) -> int32_t { return i.numberOfChannels; });
}

int32_t zanGetWordlength(const char *path) {
    return query(path, [](const KELsampleInfo &i) -> int32_t { return i.wordlength; });
}

int32_t zanGetSampleRate(const char *path) {
    return query(path, [](const KELsampleInfo &i) { return sampleRateAsInteger(i.sampleRate); });
}

long zanGetNumberOfFrames(const char *path) {
    KELsampleInfo info;
    const int32_t result = scanAndJudge(path, &info);
    // Pointer-wide: on i386 a count of 2^31 or more comes back negative.
    return result != 0 ? result : static_cast<long>(info.numberOfFrames);
}

int32_t zanGetLowKey(const char *path) {
    return query(path, [](const KELsampleInfo &i) -> int32_t { return i.lowKey; });
}

int32_t zanGetHighKey(const char *path) {
    return query(path, [](const KELsampleInfo &i) -> int32_t { return i.highKey; });
}

int32_t zanGetRootKey(const char *path) {
    return query(path, [](const KELsampleInfo &i) -> int32_t { return i.rootKey; });
}

int32_t zanGetGain(const char *path) {
    return query(path, [](const KELsampleInfo &i) -> int32_t { return i.gain; });
}

int32_t zanGetDetune(const char *path) {
    return query(path, [](const KELsampleInfo &i) -> int32_t { return i.detune; });
}

const char *zanGetVersion(void) {
    static const char version[] = ZANTHER_VERSION_TEXT;
    return version;
}

}  // extern "C"
