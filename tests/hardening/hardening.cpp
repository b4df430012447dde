#include "hardening/hardening.h"

#include "zanther.h"

#include <sys/stat.h>

namespace zantest {

bool declaresNoMoreThanHeld(const char *path) {
    long frames = zanGetNumberOfFrames(path);
    if (frames <= 0) return true;
    int32_t channels = zanGetNumberOfChannels(path);
    int32_t wordlength = zanGetWordlength(path);
    if (channels <= 0 || wordlength <= 0) return true;  // frames of no bytes
    struct stat st;
    if (stat(path, &st) != 0) return false;
    uint64_t frameSize = static_cast<uint64_t>(channels) * ((wordlength + 7) / 8);
    return static_cast<uint64_t>(st.st_size) >= 54 + static_cast<uint64_t>(frames) * frameSize;
}

namespace {

constexpr int32_t kWindow = 16;

int32_t closing(zanFile *file, int32_t result) {
    if (file) zanClose(file);
    return result;
}

int32_t readChannel(const char *path) {
    float samples[kWindow];
    return zanReadDataFromChannel(path, samples, 0, kWindow, 0);
}

int32_t readAppData(const char *path) {
    unsigned char bytes[kWindow];
    return zanReadAppData(path, bytes, 0, kWindow);
}

int32_t open(const char *path) {
    int32_t result = 1;
    zanFile *file = zanOpen(path, &result);
    return closing(file, result);
}

int32_t writeInstrument(const char *path) {
    zanInstrument instrument = {60, 0, 0, 127, 1, 127, 0, {}, {}};
    return zanWriteInstrument(path, &instrument, nullptr, 0);
}

int32_t writeData(const char *path) {
    float left[kWindow] = {0.25f}, right[kWindow] = {-0.25f};
    float *buffers[] = {left, right};
    return zanWriteData(path, buffers, kWindow, 2);
}

int32_t writeAppData(const char *path) {
    const unsigned char bytes[kWindow] = {'d', 'a', 't', 'a'};
    return zanWriteAppData(path, bytes, kWindow);
}

int32_t openForAppend(const char *path) {
    int32_t result = 1;
    zanFile *file = zanOpenForAppend(path, &result);
    return closing(file, result);
}

int32_t create(const char *path) {
    int32_t result = 1;
    zanFile *file = zanCreate(path, 44100.0, 16, 2, &result);
    return closing(file, result);
}

}  // namespace

const std::vector<PathCall> kPathCalls = {
    {"zanGetNumberOfFrames", Role::reads, 0, [](const char *path) { return static_cast<int32_t>(zanGetNumberOfFrames(path)); }},
    {"zanReadDataFromChannel", Role::reads, 0, readChannel},
    {"zanReadAppData", Role::reads, 0, readAppData},
    {"zanOpen", Role::reads, 0, open},
    {"zanCheckFile", Role::reads, 0, [](const char *path) { return zanCheckFile(path, nullptr, 0); }},
    {"zanWriteInstrument", Role::rewrites, zanErrBusy, writeInstrument},
    {"zanRepairFile", Role::rewrites, zanErrBusy, [](const char *path) { return zanRepairFile(path, nullptr, nullptr); }},
    {"zanOpenForAppend", Role::rewrites, zanErrBusy, openForAppend},
    {"zanWriteData", Role::rewrites, zanErrCannotWrite, writeData},
    {"zanInitFile", Role::creates, zanErrCannotWrite, [](const char *path) { return zanInitFile(path, 44100.0f, 16, 2); }},
    {"zanWriteAppData", Role::creates, zanErrCannotWrite, writeAppData},
    {"zanCreate", Role::creates, zanErrBusy, create},
};

}  // namespace zantest
