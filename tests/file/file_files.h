// Helpers shared by the open-file tests: AIFF-C files, handles released at
// the end of a scope, and windows read through a handle.
#ifndef ZANTHER_TEST_FILE_FILES_H
#define ZANTHER_TEST_FILE_FILES_H

#include <cstdint>
#include <vector>

#include "container/container.h"
#include "samples/sample_files.h"
#include "support/byte_sources.h"
#include "zanther.h"

namespace zantest {

// The ten bytes of rate as COMM stores it.
inline Rate80 rate80(double rate) {
    Rate80 r;
    zan::double_to_ieee_80(rate, r.data());
    return r;
}

// FORM AIFC with an AIFF-C COMM of compressionType and an SSND chunk (offset
// 0) holding sound.
inline Bytes aifcFile(int16_t channels, uint32_t frames, int16_t bits, const char *compressionType,
                      const Bytes &sound) {
    AiffBuilder b;
    b.form(0, "AIFC")                                                       // FORM, ckSize (below), AIFC
        .chunk("FVER", 4).be32(0xA2805140)                                  // FVER: AIFC version 1
        .commAifc(channels, frames, bits, kRate44100, compressionType, "")  // COMM: 24 bytes
        .chunk("SSND", static_cast<uint32_t>(8 + sound.size()))             // SSND, ckSize
        .be32(0)                                                            // offset
        .be32(0)                                                            // blockSize
        .bytes(sound);                                                      // sample frames
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    return b.data();
}

// A handle closed when the scope ends. Every file the open-file tests open
// this way is also opened from memory and through sources of the caller's
// reads, which must answer as the path does.
class OpenFile {
public:
    explicit OpenFile(const char *path) : file_(zanOpen(path, &result_)) { expectSameThroughEverySource(path); }
    ~OpenFile() { zanClose(file_); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    zanFile *get() const { return file_; }
    int32_t result() const { return result_; }

private:
    int32_t result_ = 1;
    zanFile *file_;
};

struct Window {
    int32_t result;
    std::vector<std::vector<float>> channels;
};

// Reads a window of every entry into arrays of sentinels, so untouched floats
// show.
inline Window readFrames(zanFile *file, uint32_t start, int32_t count, int32_t channelCount) {
    Window w{0, std::vector<std::vector<float>>(static_cast<size_t>(channelCount),
                                                sentinels(static_cast<size_t>(count)))};
    std::vector<float *> entries;
    for (auto &c : w.channels) entries.push_back(c.data());
    w.result = zanReadFrames(file, entries.data(), start, count, channelCount);
    return w;
}

// The same through zanReadData.
inline Window readData(const char *path, uint32_t start, int32_t count, int32_t channelCount) {
    Window w{0, std::vector<std::vector<float>>(static_cast<size_t>(channelCount),
                                                sentinels(static_cast<size_t>(count)))};
    std::vector<float *> entries;
    for (auto &c : w.channels) entries.push_back(c.data());
    w.result = zanReadData(path, entries.data(), start, count, channelCount);
    return w;
}

}  // namespace zantest

#endif
