// What the files of the benchmark share: the generated inputs, the buffers
// the subjects read into, the checks made before timing, and the way a file
// adds its workloads to the run and its lines to the table.
#ifndef ZANTHER_AIFF_BENCH_H
#define ZANTHER_AIFF_BENCH_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr int32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr int32_t kShortFrames = kRate;  // the files full of chunks
constexpr int32_t kWindowFrames = 512;
constexpr int kWindowCalls = 10000;
constexpr int32_t kScratchFrames = 4096;   // the peers' interleaved read buffer
constexpr size_t kBlockBytes = 64 * 1024;  // the baseline's read block

// One generated file and the samples it must decode to.
struct Input {
    std::string path;
    int32_t wordlength;
    int32_t frames;
    long soundDataOffset;                    // known to the baseline, which parses nothing
    std::vector<float> expected[kChannels];  // each integer sample x 2^-(wordlength - 1)
};

// Per-channel float arrays, allocated once and reused by every call.
struct Channels {
    explicit Channels(int32_t frames) {
        for (int c = 0; c < kChannels; ++c) {
            data[c].assign(size_t(frames), 0.0f);
            entries[c] = data[c].data();
        }
    }
    Channels(const Channels &) = delete;
    Channels &operator=(const Channels &) = delete;

    std::vector<float> data[kChannels];
    float *entries[kChannels];  // into data
};

// Buffers the subjects share. They are made before anything is measured, as
// a caller would keep them, so they count against no call.
extern float gScratch[kScratchFrames * kChannels];  // interleaved frames read by the peers
extern uint8_t gRawBlock[kBlockBytes];              // bytes read by the baseline

// Prints the message, removes the run's files and ends the run.
[[noreturn]] void fail(const std::string &message);

// A path in the run's temporary directory; the file is removed at the end.
std::string tempFile(const std::string &name);

// A stereo AIFF file of white noise over the full range of the word length
// (16 or 24), with unknownChunks chunks of 4 to 8 bytes between COMM and SSND.
Input makeInput(const std::string &name, int32_t wordlength, int32_t frames, int unknownChunks);

uint32_t nextRandom(uint32_t &state);
uint32_t readBigEndian32(const uint8_t *bytes);
void deinterleave(const float *frames, int32_t count, float **out, int32_t at);

// The baseline's decode: a big-endian sample of 16 or 24 bits.
inline float decode16(const uint8_t *sample) {
    return float(int16_t(uint16_t(sample[0] << 8 | sample[1]))) * (1.0f / 32768.0f);
}

inline float decode24(const uint8_t *sample) {
    const uint32_t high = uint32_t(sample[0]) << 24 | uint32_t(sample[1]) << 16 | uint32_t(sample[2]) << 8;
    return float(int32_t(high) >> 8) * (1.0f / 8388608.0f);
}

// Whole-file and window reads by path of the table's subjects: libsndfile
// (open, seek, read a buffer at a time, deinterleave, close) and the
// baseline (fopen, fseek to where it knows the samples lie, fread, decode).
int32_t sndfileRead(const Input &input, uint32_t start, int32_t count, float **out);
int32_t baselineRead(const Input &input, uint32_t start, int32_t count, float **out);

void expectSamples(const std::string &what, const float *got, const float *expected, int32_t count);
void expectResult(const std::string &what, int32_t got, int32_t expected);

// One job, one line group of the table.
struct Workload {
    std::string name;         // the benchmark's name, ahead of "/subject"
    std::string label;        // its line in the table
    const char *goalAgainst;  // the subject the goal ratio is taken against, or null
    double goal;
    bool reads;  // counts for the peak-heap goal
    // A second goal, against another workload's benchmark ("10_frames_24/zanther"), or empty.
    std::string alsoAgainst = {};
    double alsoGoal = 0;
    std::vector<std::string> subjects = {};  // as registered, in the table's order
};

// What one subject does for one timed call, passed the number of the call.
using Operation = std::function<void(size_t call)>;

// What runs untimed before each call of a subject's operation.
using Preparation = std::function<void(const char *subject)>;

// Registers one benchmark per (subject, operation) pair; the subjects are
// named as in the table ("zanther", "sndfile", "audiofile", "baseline").
// Where prepare is given, it runs untimed before every call.
void addWorkload(Workload workload, benchmark::TimeUnit unit, int64_t iterations,
                 const std::vector<std::pair<const char *, Operation>> &operations,
                 const Preparation &prepare = nullptr);

// The workloads of the other files, each checked before it is registered.
// out holds at least 60 s of frames per channel.

// (7) windows by path on a file with 1,000 chunks before SSND.
void addChunkedWindowWorkloads(const Input &chunked, Channels &out);

// (8) to (11) the open-file reader: windows on a handle, open and close,
// whole files of 24-bit PCM, AIFF-C sowt and fl32.
void addOpenFileWorkloads(const Input &long16, const Input &long24, const Input &chunked, Channels &out);

// (13) reads from memory: zanOpenMemory handles against libsndfile's
// sf_open_virtual on the same bytes, and eight threads on one handle (long16
// and long24 give the bytes).
void addMemoryWorkloads(const Input &long16, const Input &long24, Channels &out);

// (12) 60 s recorded through an append handle, in blocks and in one block, at
// 16 and 24 bits (long16 and long24 give the samples).
void addRecordWorkloads(const Input &long16, const Input &long24);
void addAifcRecordWorkloads(const Input &long16);

}  // namespace bench

#endif
