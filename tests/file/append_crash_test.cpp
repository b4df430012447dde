// A recorder killed at a random moment: a child appends blocks through an
// append handle until it is stopped with SIGKILL. Whenever that happens, the
// file left behind is a valid AIFF (or AIFF-C: floats, sowt) file whose
// header counts no more than the whole frames in it, each counted frame the
// frame written, and libsndfile reads those frames.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "file/file_files.h"
#include "samples/sample_files.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

constexpr int64_t kMaxFrames = 4000000;  // the child stops there and waits
const int32_t kBlockSizes[] = {4096, 1, 333, 65536, 7, 2048, 100000};

// Sample c of frame k of every recording: codes spread over the whole range,
// with a clamped value now and then.
float sampleAt(int64_t frame, int channel) {
    const uint32_t h = static_cast<uint32_t>(frame * 2654435761u) ^ static_cast<uint32_t>(channel * 40503u);
    if (h % 97 == 0) return 1.5f;
    return static_cast<float>(static_cast<int32_t>(h)) * 0x1p-31f;
}

struct Recording {
    int16_t bits;
    int16_t channels;
    bool reopen;  // zanInitFile, frames through zanWriteData, then zanOpenForAppend
    const char *type = nullptr;  // zanCreateAifc's type, with its compression name
    const char *name = nullptr;

    bool floats() const { return type != nullptr && type[0] == 'f'; }
    size_t frameBytes() const { return static_cast<size_t>(channels * bits / 8); }
};

uint32_t typeOf(const char *t) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(t[i]);
    return v;
}

// The header of the recording of frames frames.
Bytes headerOf(const Recording &r, uint32_t frames) {
    const uint32_t soundBytes = static_cast<uint32_t>(frames * r.frameBytes());
    AiffBuilder b;
    if (r.type == nullptr) {
        b.form(46 + soundBytes).comm(r.channels, frames, r.bits, rate80(48000.0));
    } else {
        b.form(0, "AIFC")                        // FORM, ckSize (below), AIFC
            .chunk("FVER", 4).be32(0xA2805140)  // FVER: AIFC version 1
            .commAifc(r.channels, frames, r.bits, rate80(48000.0), r.type, r.name);
    }
    b.chunk("SSND", 8 + soundBytes).be32(0).be32(0);  // SSND, ckSize, offset, blockSize
    if (r.type != nullptr) b.patchBe32(4, static_cast<uint32_t>(b.size() - 8 + soundBytes));
    return b.data();
}

// The word stored for sample s.
Bytes wordOf(const Recording &r, float s) {
    const uint32_t word = r.floats() ? floatBits(s) : static_cast<uint32_t>(writtenCode(s, r.bits));
    Bytes b;
    for (int shift = r.bits - 8; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(word >> shift));
    if (r.type != nullptr && std::string(r.type) == "sowt") std::reverse(b.begin(), b.end());
    return b;
}

// The child: opens the handle, tells the parent through ready, and appends
// until it is killed.
[[noreturn]] void record(const std::string &path, const Recording &r, int ready) {
    int64_t frame = 0;
    zanFile *file = nullptr;
    std::vector<std::vector<float>> arrays(r.channels, std::vector<float>(100000));
    std::vector<float *> buffers;
    for (auto &a : arrays) buffers.push_back(a.data());
    auto fill = [&](int64_t first, int32_t count) {
        for (int c = 0; c < r.channels; ++c)
            for (int32_t i = 0; i < count; ++i) arrays[c][i] = sampleAt(first + i, c);
    };
    if (r.reopen) {
        if (zanInitFile(path.c_str(), 48000.0f, r.bits, r.channels) != 0) _exit(2);
        fill(0, 1000);
        if (zanWriteData(path.c_str(), buffers.data(), 1000, r.channels) < 0) _exit(2);
        frame = 1000;
        file = zanOpenForAppend(path.c_str(), nullptr);
    } else if (r.type != nullptr) {
        file = zanCreateAifc(path.c_str(), 48000.0, typeOf(r.type), r.bits, r.channels, nullptr);
    } else {
        file = zanCreate(path.c_str(), 48000.0, r.bits, r.channels, nullptr);
    }
    if (file == nullptr) _exit(2);
    const char byte = 1;
    if (write(ready, &byte, 1) != 1) _exit(2);
    for (size_t k = 0; frame < kMaxFrames; ++k) {
        const int32_t count = kBlockSizes[k % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
        fill(frame, count);
        if (zanAppendFrames(file, buffers.data(), count, r.channels) != count * r.channels * r.bits / 8) _exit(3);
        frame += count;
    }
    for (;;) pause();
}

// Starts the child, kills it after delayMicroseconds from the handle's
// return; false when the child did not get that far.
bool recordAndKill(const std::string &path, const Recording &r, unsigned delayMicroseconds) {
    int channel[2];
    if (pipe(channel) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        record(path, r, channel[1]);
    }
    close(channel[1]);
    char byte = 0;
    const bool ready = pid > 0 && read(channel[0], &byte, 1) == 1;
    close(channel[0]);
    if (pid < 0) return false;
    if (ready) usleep(delayMicroseconds);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ready && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The rule, checked on the file's bytes: returns the frames the header counts.
uint32_t expectValidRecording(const Bytes &b, const Recording &r) {
    const size_t headerSize = headerOf(r, 0).size();
    EXPECT_GE(b.size(), headerSize);
    if (b.size() < headerSize) return 0;
    const uint32_t frames = be32At(b, r.type == nullptr ? 22 : 34);  // COMM's numSampleFrames
    const size_t soundBytes = frames * r.frameBytes();
    EXPECT_EQ(slice(b, 0, headerSize), headerOf(r, frames));
    // No more frames counted than the file holds whole.
    EXPECT_LE(headerSize + soundBytes, b.size());
    if (headerSize + soundBytes > b.size()) return 0;
    const size_t wordBytes = static_cast<size_t>(r.bits / 8);
    for (uint32_t k = 0; k < frames; ++k)
        for (int c = 0; c < r.channels; ++c) {
            const size_t at = headerSize + (size_t{k} * r.channels + static_cast<size_t>(c)) * wordBytes;
            if (slice(b, at, wordBytes) != wordOf(r, sampleAt(k, c))) {
                ADD_FAILURE() << "frame " << k << " of " << frames << ", channel " << c << " is not the frame written";
                return frames;
            }
        }
    return frames;
}

#ifdef ZANTEST_HAVE_SNDFILE_H
void expectLibsndfileReads(const char *path, const Recording &r, uint32_t frames) {
    Sndfile sndfile;
    if (!sndfile.usable()) return;  // no libsndfile for this target (the peer tests say so)
    SF_INFO info = {};
    SNDFILE *f = sndfile.open(path, SFM_READ, &info);
    ASSERT_NE(f, nullptr) << "libsndfile does not open the file";
    EXPECT_EQ(info.frames, frames);
    EXPECT_EQ(info.channels, r.channels);
    if (r.floats()) {
        std::vector<float> samples((size_t{frames} + 1) * r.channels);
        EXPECT_EQ(sndfile.readFloat(f, samples.data(), frames + 1), frames);
        sndfile.close(f);
        for (uint32_t k = 0; k < frames; ++k)
            for (int c = 0; c < r.channels; ++c)
                if (floatBits(samples[size_t{k} * r.channels + c]) != floatBits(sampleAt(k, c))) {
                    ADD_FAILURE() << "libsndfile reads frame " << k << ", channel " << c << " otherwise";
                    return;
                }
        return;
    }
    std::vector<int> samples((size_t{frames} + 1) * r.channels);
    EXPECT_EQ(sndfile.readFrames(f, samples.data(), frames + 1), frames);
    sndfile.close(f);
    const int shift = 32 - r.bits;  // libsndfile widens every sample to 32 bits
    for (uint32_t k = 0; k < frames; ++k)
        for (int c = 0; c < r.channels; ++c)
            if ((samples[size_t{k} * r.channels + c] >> shift) != writtenCode(sampleAt(k, c), r.bits)) {
                ADD_FAILURE() << "libsndfile reads frame " << k << ", channel " << c << " otherwise";
                return;
            }
}
#else
void expectLibsndfileReads(const char *, const Recording &, uint32_t) {}
#endif

TEST(AppendCrash, KilledRecorderLeavesTheFramesItCounts) {
    const Recording recordings[] = {
        {16, 2, false}, {24, 2, false}, {8, 1, false}, {32, 3, false}, {16, 2, true}, {24, 5, true},
        {32, 2, false, "fl32", "32-bit floating point"}, {16, 2, false, "sowt", ""},
        {32, 1, false, "fl32", "32-bit floating point"}, {16, 3, false, "sowt", ""},
    };
    std::mt19937 random(20261222);
    int killedWhileAppending = 0;
    for (int run = 0; run < 60; ++run) {
        const Recording &r = recordings[run % (sizeof recordings / sizeof recordings[0])];
        // Mostly within the first 20 ms; now and then right after the handle
        // came back.
        const unsigned delay = run % 6 == 5 ? random() % 200 : random() % 20000;
        SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(r.channels) + " x " +
                     std::to_string(r.bits) + " bits, killed after " + std::to_string(delay) + " us");
        TempFile file;
        ASSERT_TRUE(recordAndKill(file.path(), r, delay)) << "the recorder did not start, or ended by itself";
        const Bytes b = file.read();
        const uint32_t frames = expectValidRecording(b, r);
        if (b.size() > headerOf(r, 0).size() + size_t{frames} * r.frameBytes()) ++killedWhileAppending;
        expectLibsndfileReads(file.path(), r, frames);
    }
    // Some kills fall between a block and its header (not a requirement, but
    // the runs are meant to find those moments).
    RecordProperty("killed between a block and its header", killedWhileAppending);
}

}  // namespace
}  // namespace zantest
