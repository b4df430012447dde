// Reads from memory, against libsndfile's virtual I/O on the same bytes:
//  (13) the whole 60 s 24-bit file: zanOpenMemory + zanReadFrames +
//       zanClose against sf_open_virtual + sf_readf_float + deinterleave +
//       sf_close; also judged against (10), the same file through zanOpen.
//       512-frame windows at random starts on a memory handle opened once:
//       zanReadFrames against sf_seek + sf_readf_float + deinterleave on a
//       virtual handle opened once. zanOpenMemory + zanClose against
//       sf_open_virtual + sf_close. Eight threads each reading 10,000 windows
//       of one memory handle against one thread reading all 80,000.
// The bytes are read into memory before anything is timed; every subject
// must give the floats the file was made of first.
#include "aiff_bench.h"

#include <zanther.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {

// With 10,000 window starts, eight threads begin 1,250 starts apart and together read 8 x 10,000 =
// 80,000 windows, the number in the workload's label.
constexpr int kThreads = 8;

std::vector<uint8_t> fileBytes(const Input &input) {
    std::vector<uint8_t> bytes;
    FILE *file = std::fopen(input.path.c_str(), "rb");
    if (file == nullptr) fail("cannot read " + input.path);
    uint8_t block[kBlockBytes];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    return bytes;
}

// libsndfile's virtual I/O over bytes in memory: its callbacks seek, tell
// and read one position of the caller's.
struct VirtualFile {
    // Borrowed, not owned: the vector must outlive the handle opened over it.
    const std::vector<uint8_t> *bytes;
    // Stays between 0 and the size of bytes, which virtualRead relies on.
    sf_count_t position;
};

sf_count_t virtualLength(void *user) { return sf_count_t(static_cast<VirtualFile *>(user)->bytes->size()); }

// Clamps the target instead of refusing it: over 100 bytes, SEEK_END with -10 gives 90 and with
// +20 gives 100. A whence other than SEEK_SET or SEEK_CUR counts from the end.
sf_count_t virtualSeek(sf_count_t offset, int whence, void *user) {
    VirtualFile &v = *static_cast<VirtualFile *>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? v.position : sf_count_t(v.bytes->size());
    v.position = std::clamp<sf_count_t>(base + offset, 0, sf_count_t(v.bytes->size()));
    return v.position;
}

sf_count_t virtualRead(void *destination, sf_count_t count, void *user) {
    VirtualFile &v = *static_cast<VirtualFile *>(user);
    // Since virtualSeek never leaves the position past the end, the remainder is not negative.
    // With 100 bytes and position 96, a request for 10 gives 4, and the next one gives 0, which is
    // the end of the file.
    const sf_count_t n = std::min(count, sf_count_t(v.bytes->size()) - v.position);
    std::memcpy(destination, v.bytes->data() + v.position, size_t(n));
    v.position += n;
    return n;
}

// The handles are opened with SFM_READ, so this only fills the table's slot and reports nothing
// written.
sf_count_t virtualWrite(const void *, sf_count_t, void *) { return 0; }

sf_count_t virtualTell(void *user) { return static_cast<VirtualFile *>(user)->position; }

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell. One table serves all
// handles, because the state of each travels in the user pointer.
SF_VIRTUAL_IO gVirtualIo = {virtualLength, virtualSeek, virtualRead, virtualWrite, virtualTell};

// libsndfile keeps the pointer and passes it to the callbacks, so the VirtualFile must neither
// move nor die before sf_close. The info starts zeroed, as sf_open_virtual asks of a file opened
// for reading. Returns null when the open fails.
SNDFILE *openVirtual(VirtualFile *file) {
    file->position = 0;
    SF_INFO info{};
    return sf_open_virtual(&gVirtualIo, SFM_READ, &info, file);
}

int32_t zantherWhole(const std::vector<uint8_t> &bytes, int32_t frames, float **out) {
    zanFile *file = zanOpenMemory(bytes.data(), bytes.size(), nullptr);
    const int32_t got = zanReadFrames(file, out, 0, frames, kChannels);
    zanClose(file);
    return got;
}

// Reads through gScratch at most 4,096 frames at a time, appending each piece to the channels at
// done. 60 s are 2,646,000 frames: 645 full pieces and a last one of 4,080.
int32_t sndfileWhole(const std::vector<uint8_t> &bytes, int32_t frames, float **out) {
    VirtualFile v{&bytes, 0};
    SNDFILE *file = openVirtual(&v);
    if (file == nullptr) return -1;
    int32_t done = 0;
    while (done < frames) {
        const int32_t got = int32_t(sf_readf_float(file, gScratch, std::min(frames - done, kScratchFrames)));
        // Stops on an early end or an error, which would otherwise loop forever; the short count
        // then shows up in check.
        if (got <= 0) break;
        deinterleave(gScratch, got, out, done);
        done += got;
    }
    sf_close(file);
    return done;
}

// Here start shifts only the expected samples: the subjects write a window from index 0 of out,
// wherever it lies in the file.
void check(const std::string &what, int32_t got, const Input &input, uint32_t start, int32_t count, float **out) {
    expectResult(what, got, count);
    for (int c = 0; c < kChannels; ++c)
        expectSamples(what + ", channel " + std::to_string(c), out[c], input.expected[c].data() + start, count);
}

void clear(float **out, int32_t count) {
    // Decoded samples lie in [-1, 1), so a frame left at -2 cannot pass for a decoded one.
    for (int c = 0; c < kChannels; ++c) std::fill_n(out[c], count, -2.0f);
}

// The handles the window workloads keep open for the run.
struct OpenMemory {
    // virtualFile points at this member and sndfile at virtualFile, so the struct must stay at one
    // address once the handles are open.
    std::vector<uint8_t> bytes;
    zanFile *zanther;
    VirtualFile virtualFile;
    SNDFILE *sndfile;
};

int32_t sndfileWindow(OpenMemory &m, uint32_t start, float **out) {
    // sf_seek counts in frames, as start does, not in bytes or single samples.
    if (sf_seek(m.sndfile, start, SEEK_SET) < 0) return -1;
    const int32_t got = int32_t(sf_readf_float(m.sndfile, gScratch, kWindowFrames));
    deinterleave(gScratch, got, out, 0);
    return got;
}

// Reads count windows from starts[first] on, into out.
void readWindows(zanFile *file, const std::vector<uint32_t> &starts, size_t first, size_t count, float **out) {
    // The index wraps, so a range may run past the end of starts: from 8,750, a count of 10,000
    // reads up to 9,999 and goes on from 0 to 8,749.
    for (size_t i = first; i < first + count; ++i)
        benchmark::DoNotOptimize(zanReadFrames(file, out, starts[i % starts.size()], kWindowFrames, kChannels));
}

}  // namespace

// Checks each reader, then registers operations that run after this function has returned. What
// they use is therefore static or captured by value, and the arrays behind out must live until the
// run ends. Call it once: a second call would append to the static containers.
void addMemoryWorkloads(const Input &long16, const Input &long24, Channels &out) {
    static const std::vector<uint8_t> whole24 = fileBytes(long24);
    float **entries = out.entries;
    {
        std::vector<std::pair<const char *, Operation>> operations;
        for (auto [subject, read] :
             {std::pair<const char *, int32_t (*)(const std::vector<uint8_t> &, int32_t, float **)>{"zanther",
                                                                                                  zantherWhole},
              {"sndfile", sndfileWhole}}) {
            clear(entries, long24.frames);
            check(std::string(subject) + " reading " + long24.path + " from memory",
                  read(whole24, long24.frames, entries), long24, 0, long24.frames, entries);
            // Copied out so that the closure holds one integer; naming long24 inside it would
            // capture the whole Input, expected samples included.
            const int32_t frames = long24.frames;
            operations.emplace_back(subject, [=](size_t) { benchmark::DoNotOptimize(read(whole24, frames, entries)); });
        }
        Workload w{"13_memory_whole_24", "(13) whole file, 24-bit, from memory", "sndfile", 0.3, true};
        // Must match the name under which the other workload and its subject are registered.
        w.alsoAgainst = "10_frames_24/zanther";
        w.alsoGoal = 1.05;
        addWorkload(w, benchmark::kMillisecond, 0, operations);
    }

    // A deque leaves its elements in place as it grows, so m and the pointers inside the struct
    // stay valid.
    static std::deque<OpenMemory> handles;
    // Stored first and opened afterwards, because both handles refer to the bytes at their final
    // address.
    handles.push_back({fileBytes(long16), nullptr, {}, nullptr});
    OpenMemory *m = &handles.back();
    m->zanther = zanOpenMemory(m->bytes.data(), m->bytes.size(), nullptr);
    m->virtualFile.bytes = &m->bytes;
    m->sndfile = openVirtual(&m->virtualFile);
    if (m->zanther == nullptr || m->sndfile == nullptr) fail("cannot open " + long16.path + " from memory");
    static std::vector<uint32_t> starts;
    uint32_t state = 0x3E3u;
    // The + 1 admits the last full window: with 2,646,000 frames the starts run from 0 to
    // 2,645,488. The fixed seed gives the same windows in every run.
    for (int i = 0; i < kWindowCalls; ++i) starts.push_back(nextRandom(state) % uint32_t(long16.frames - kWindowFrames + 1));
    for (size_t i = 0; i < 50; ++i) {
        clear(entries, kWindowFrames);
        check("zanther reading a window from memory", zanReadFrames(m->zanther, entries, starts[i], kWindowFrames, kChannels),
              long16, starts[i], kWindowFrames, entries);
        // Cleared again, or the samples zanther just left here would hide a failed read by
        // sndfile.
        clear(entries, kWindowFrames);
        check("sndfile reading a window from memory", sndfileWindow(*m, starts[i], entries), long16, starts[i],
              kWindowFrames, entries);
    }
    addWorkload({"13_memory_window", "(13) 512-frame window, memory handle", "sndfile", 0.5, true},
                benchmark::kMicrosecond, kWindowCalls,
                {{"zanther",
                  [=](size_t call) {
                      benchmark::DoNotOptimize(
                          zanReadFrames(m->zanther, entries, starts[call % starts.size()], kWindowFrames, kChannels));
                  }},
                 {"sndfile", [=](size_t call) {
                      benchmark::DoNotOptimize(sndfileWindow(*m, starts[call % starts.size()], entries));
                  }}});

    addWorkload({"13_memory_open_close", "(13) open + close, memory", "sndfile", 0.25, true}, benchmark::kMicrosecond,
                0,
                {{"zanther",
                  [=](size_t) { benchmark::DoNotOptimize(zanClose(zanOpenMemory(m->bytes.data(), m->bytes.size(), nullptr))); }},
                 {"sndfile", [=](size_t) {
                      // A VirtualFile of its own per call leaves the position of the window
                      // workload's handle alone, and it outlives the sf_close below.
                      VirtualFile v{&m->bytes, 0};
                      benchmark::DoNotOptimize(sf_close(openVirtual(&v)));
                  }}});

    // Each thread reads into arrays of its own, made before timing.
    static std::deque<Channels> arrays;
    // Channels can be neither copied nor moved, so the elements are built in place, which a deque
    // allows as it grows.
    for (int t = 0; t < kThreads; ++t) arrays.emplace_back(kWindowFrames);
    const size_t perThread = kWindowCalls;
    // Both subjects read 80,000 windows per call, so a goal of 1/6 asks the eight threads to be at
    // least six times as fast: 100 ms where one thread takes 600.
    addWorkload({"13_memory_threads", "(13) 80,000 windows of one memory handle", "1thread", 1.0 / 6, true},
                benchmark::kMillisecond, 0,
                {{"zanther",
                  [=](size_t) {
                      std::vector<std::thread> threads;
                      // Thread t starts at t x 1,250 and wraps, so each thread covers all 10,000
                      // starts in a different rotation. std::cref keeps std::thread from copying
                      // the vector.
                      for (int t = 0; t < kThreads; ++t)
                          threads.emplace_back(readWindows, m->zanther, std::cref(starts), t * (starts.size() / kThreads), perThread,
                                               arrays[size_t(t)].entries);
                      // Joining belongs to the timed call, as starting the threads does;
                      // destroying a thread still joinable would terminate the program.
                      for (std::thread &thread : threads) thread.join();
                  }},
                 {"1thread", [=](size_t) {
                      readWindows(m->zanther, starts, 0, kThreads * perThread, arrays[0].entries);
                  }}});
}

}  // namespace bench
