// The open-file reader against libsndfile's open handle:
//  (8)  512-frame windows at random starts on a handle opened once, both
//       channels: zanReadFrames against sf_seek + sf_readf_float +
//       deinterleave, on the 60 s 16-bit file and on the 1 s file with 1,000
//       chunks before SSND. The baseline preads the window where it knows it
//       lies and decodes it.
//  (9)  zanOpen + zanClose against sf_open + sf_close (and afOpenFile +
//       afCloseFile) of the 60 s 16-bit file.
//  (10) the whole 60 s 24-bit file: zanOpen + zanReadFrames + zanClose
//       against libsndfile and the baseline reading it by path.
//  (11) whole 60 s AIFF-C files libsndfile writes itself, sowt 16-bit and
//       32-bit float (which it labels "FL32"): zanOpen + zanReadFrames +
//       zanClose against libsndfile.
// Before anything is timed every subject must give the floats the file was
// made of (for the AIFF-C files: the floats libsndfile reads from them).
#include "aiff_bench.h"

#include <zanther.h>

#include <audiofile.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace bench {
namespace {

std::vector<uint32_t> gStarts[2];  // window starts in the long and the chunked file

// Handles opened once for the run, as a caller keeps them.
struct OpenHandles {
    zanFile *zanther;
    SNDFILE *sndfile;
    int descriptor;  // the baseline's
};

OpenHandles openHandles(const Input &input) {
    SF_INFO info{};
    OpenHandles h{zanOpen(input.path.c_str(), nullptr), sf_open(input.path.c_str(), SFM_READ, &info),
                  open(input.path.c_str(), O_RDONLY)};
    if (h.zanther == nullptr || h.sndfile == nullptr || h.descriptor < 0) fail("cannot open " + input.path);
    return h;
}

int32_t zantherWindow(const OpenHandles &h, const Input &, uint32_t start, int32_t count, float **out) {
    return zanReadFrames(h.zanther, out, start, count, kChannels);
}

int32_t sndfileWindow(const OpenHandles &h, const Input &, uint32_t start, int32_t count, float **out) {
    if (sf_seek(h.sndfile, start, SEEK_SET) < 0) return -1;
    const int32_t got = int32_t(sf_readf_float(h.sndfile, gScratch, std::min(count, kScratchFrames)));
    deinterleave(gScratch, got, out, 0);
    return got;
}

// 16-bit stereo: pread at the offset it knows, decode.
int32_t baselineWindow(const OpenHandles &h, const Input &input, uint32_t start, int32_t count, float **out) {
    constexpr int kFrameBytes = 2 * kChannels;
    const ssize_t bytes = pread(h.descriptor, gRawBlock, size_t(count) * kFrameBytes,
                                input.soundDataOffset + off_t(start) * kFrameBytes);
    const int32_t got = bytes < 0 ? 0 : int32_t(bytes / kFrameBytes);
    for (int c = 0; c < kChannels; ++c) {
        const uint8_t *sample = gRawBlock + c * 2;
        for (int32_t i = 0; i < got; ++i, sample += kFrameBytes) out[c][i] = decode16(sample);
    }
    return got;
}

using WindowRead = int32_t (*)(const OpenHandles &, const Input &, uint32_t, int32_t, float **);

void checkWindow(const std::string &what, int32_t got, const Input &input, uint32_t start, int32_t count,
                 Channels &out) {
    expectResult(what, got, count);
    for (int c = 0; c < kChannels; ++c)
        expectSamples(what + ", channel " + std::to_string(c), out.entries[c], input.expected[c].data() + start,
                      count);
}

void addWindowWorkload(const std::string &name, const std::string &label, const Input &input,
                       const std::vector<uint32_t> &starts, Channels &out) {
    static std::deque<OpenHandles> handles;  // open until the run ends
    handles.push_back(openHandles(input));
    const OpenHandles *h = &handles.back();
    const Input *in = &input;
    std::vector<std::pair<const char *, Operation>> operations;
    for (auto [subject, read] : {std::pair<const char *, WindowRead>{"zanther", zantherWindow},
                                 {"sndfile", sndfileWindow},
                                 {"baseline", baselineWindow}}) {
        for (size_t i = 0; i < 50; ++i) {
            for (float *channel : out.entries) std::fill_n(channel, kWindowFrames, -2.0f);
            checkWindow(std::string(subject) + " reading a window of " + input.path + " from frame " +
                            std::to_string(starts[i]),
                        read(*h, input, starts[i], kWindowFrames, out.entries), input, starts[i], kWindowFrames,
                        out);
        }
        float **entries = out.entries;
        operations.emplace_back(subject, [=, &starts](size_t call) {
            benchmark::DoNotOptimize(read(*h, *in, starts[call % starts.size()], kWindowFrames, entries));
        });
    }
    addWorkload({name, label, "sndfile", 0.6, true}, benchmark::kMicrosecond, kWindowCalls, operations);
}

int32_t zantherWholeFile(const Input &input, uint32_t, int32_t count, float **out) {
    zanFile *file = zanOpen(input.path.c_str(), nullptr);
    const int32_t got = zanReadFrames(file, out, 0, count, kChannels);
    zanClose(file);
    return got;
}

using PathRead = int32_t (*)(const Input &, uint32_t, int32_t, float **);

void addWholeFileWorkload(const std::string &name, const std::string &label, double goal, const Input &input,
                          Channels &out, bool withBaseline) {
    std::vector<std::pair<const char *, PathRead>> subjects = {{"zanther", zantherWholeFile},
                                                               {"sndfile", sndfileRead}};
    if (withBaseline) subjects.emplace_back("baseline", baselineRead);
    std::vector<std::pair<const char *, Operation>> operations;
    for (auto [subject, read] : subjects) {
        for (float *channel : out.entries) std::fill_n(channel, input.frames, -2.0f);
        checkWindow(std::string(subject) + " reading " + input.path, read(input, 0, input.frames, out.entries),
                    input, 0, input.frames, out);
        float **entries = out.entries;
        const Input *in = &input;
        operations.emplace_back(subject, [=](size_t) {
            benchmark::DoNotOptimize(read(*in, 0, in->frames, entries));
        });
    }
    addWorkload({name, label, "sndfile", goal, true}, benchmark::kMillisecond, 0, operations);
}

// An AIFF-C file libsndfile writes from the samples of source, and the
// floats libsndfile reads back from it.
Input libsndfileFile(const std::string &name, int format, const Input &source, uint32_t compression) {
    Input input{tempFile(name), 0, source.frames, 0, {}};
    std::vector<float> frames(size_t(source.frames) * kChannels);
    for (int32_t i = 0; i < source.frames; ++i)
        for (int c = 0; c < kChannels; ++c) frames[size_t(i) * kChannels + size_t(c)] = source.expected[c][size_t(i)];
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = format;
    SNDFILE *file = sf_open(input.path.c_str(), SFM_WRITE, &info);
    if (file == nullptr || sf_writef_float(file, frames.data(), source.frames) != source.frames ||
        sf_close(file) != 0)
        fail("libsndfile cannot write " + input.path);
    file = sf_open(input.path.c_str(), SFM_READ, &info);
    if (file == nullptr || sf_readf_float(file, frames.data(), source.frames) != source.frames)
        fail("libsndfile cannot read " + input.path);
    sf_close(file);
    for (int c = 0; c < kChannels; ++c) {
        input.expected[c].resize(size_t(source.frames));
        for (int32_t i = 0; i < source.frames; ++i)
            input.expected[c][size_t(i)] = frames[size_t(i) * kChannels + size_t(c)];
    }
    zanFile *opened = zanOpen(input.path.c_str(), nullptr);
    const uint32_t stored = zanFileCompression(opened);
    zanClose(opened);
    if (stored != compression) fail(input.path + " is not of the compression type wanted");
    return input;
}

int zantherOpenClose(const char *path) { return zanClose(zanOpen(path, nullptr)); }

int sndfileOpenClose(const char *path) {
    SF_INFO info{};
    return sf_close(sf_open(path, SFM_READ, &info));
}

int audiofileOpenClose(const char *path) { return afCloseFile(afOpenFile(path, "r", nullptr)); }

}  // namespace

void addOpenFileWorkloads(const Input &long16, const Input &long24, const Input &chunked, Channels &out) {
    uint32_t state = 0xF11Eu;
    for (int i = 0; i < kWindowCalls; ++i) {
        gStarts[0].push_back(nextRandom(state) % uint32_t(long16.frames - kWindowFrames + 1));
        gStarts[1].push_back(nextRandom(state) % uint32_t(chunked.frames - kWindowFrames + 1));
    }
    addWindowWorkload("8_handle_window", "(8) 512-frame window on an open file", long16, gStarts[0], out);
    addWindowWorkload("8_handle_window_chunks", "(8) the same, 1000 chunks before SSND", chunked, gStarts[1], out);

    std::vector<std::pair<const char *, Operation>> opens;
    for (auto [subject, openClose] : {std::pair<const char *, int (*)(const char *)>{"zanther", zantherOpenClose},
                                      {"sndfile", sndfileOpenClose},
                                      {"audiofile", audiofileOpenClose}}) {
        const char *path = long16.path.c_str();
        if (openClose(path) != 0) fail(std::string(subject) + " cannot open and close " + path);
        opens.emplace_back(subject, [=](size_t) { benchmark::DoNotOptimize(openClose(path)); });
    }
    addWorkload({"9_open_close", "(9) open + close", "sndfile", 0.35, true}, benchmark::kMicrosecond, 10000, opens);

    addWholeFileWorkload("10_frames_24", "(10) whole file, 24-bit, open file", 0.3, long24, out, true);
    static const Input sowt =
        libsndfileFile("sowt16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, long16, 0x736F7774);
    static const Input fl32 = libsndfileFile("fl32.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, long16, 0x464C3332);
    addWholeFileWorkload("11_sowt_16", "(11) whole file, AIFF-C sowt 16-bit", 0.5, sowt, out, false);
    addWholeFileWorkload("11_fl32", "(11) whole file, AIFF-C FL32 (32-bit float)", 0.5, fl32, out, false);
}

}  // namespace bench
