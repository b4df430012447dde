// Append handles: zanCreate, zanOpenForAppend and zanAppendFrames give the
// bytes, arrays and results of the same sequence of zanInitFile and
// zanWriteData calls; what they refuse; reading an append handle; zanClose.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "samples/sample_files.h"
#include "support/child_process.h"
#include "support/failing_alloc.h"
#include "support/io_faults.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

constexpr size_t kFramesAt = 22;
constexpr size_t kRateAt = 28;

struct Closer {
    void operator()(zanFile *f) const { zanClose(f); }
};
using Handle = std::unique_ptr<zanFile, Closer>;

// --- The same bytes and results as zanWriteData ------------------------------------

struct Call {
    int32_t frames;  // frameCount
    int32_t arrays;  // channelCount: the arrays supplied
};

struct Sequence {
    const char *name;
    int16_t bits;
    int16_t channels;
    float rate;
    std::vector<Call> calls;
    std::vector<float> secondFrame = {};  // where given, frame 1 of the first call
};

const Sequence kSequences[] = {
    {"stereo 16-bit, all channels", 16, 2, 44100.0f, {{1, 2}, {4096, 2}, {3, 2}, {4096, 2}}},
    {"stereo 16-bit, fewer, more and no arrays", 16, 2, 48000.0f, {{5, 1}, {7, 3}, {2, 0}, {3, -1}}},
    {"mono 8-bit, a block of several writes", 8, 1, 8363.42f, {{1, 1}, {300001, 1}, {2, 1}}},
    {"three channels of 24 bits", 24, 3, 22050.5f, {{1, 3}, {100000, 2}, {4, 4}}},
    {"six channels of 32 bits", 32, 6, 96000.0f, {{10, 6}, {10, 7}, {10, 2}, {1, 1}}},
    {"stereo 24-bit, recorder blocks", 24, 2, 44100.0f, {{4096, 2}, {4096, 2}, {4096, 2}}},
    {"refused blocks between appends", 16, 1, 44100.0f,
     {{0, 1}, {3, 1}, {-1, 1}, {1 << 27, 1}, {INT32_MIN, 1}, {0, 0}, {2, 1}}},
};

// What a sequence of calls did: each result, the arrays after each call, and
// the file's bytes after each call.
struct Outcome {
    std::vector<int64_t> results;
    std::vector<std::vector<std::vector<float>>> arrays;
    std::vector<Bytes> files;
};

// The arrays of call k: the test signal (NaN, infinities and values out of
// range among the first), four arrays more than any file has channels. A
// block too big to exist is refused before any sample is read: it gets
// arrays of one float.
std::vector<std::vector<float>> arraysOf(const Sequence &s, size_t k) {
    const int32_t frames = s.calls[k].frames;
    const int length = frames > 0 && frames <= 400000 ? frames : 1;
    std::vector<std::vector<float>> arrays;
    for (int c = 0; c < s.channels + 4; ++c) arrays.push_back(testSignal(c + static_cast<int>(k) * 3, length));
    for (size_t c = 0; k == 0 && c < s.secondFrame.size(); ++c) arrays[c].at(1) = s.secondFrame[c];
    return arrays;
}

// A way of making the sequence's file and appending its calls: each gives
// the result of creating it, then of every call.
using Start = std::function<int64_t(const char *path, const Sequence &s)>;
using Append = std::function<int64_t(const char *path, float **buffers, const Call &call)>;

Outcome run(const Sequence &s, const char *path, const Start &start, const Append &append,
            const std::function<void(size_t)> &afterCall = nullptr) {
    Outcome o;
    o.results.push_back(start(path, s));
    o.files.push_back(readFileBytes(path));
    for (size_t k = 0; k < s.calls.size(); ++k) {
        Block block(arraysOf(s, k));
        o.results.push_back(append(path, block.buffers(), s.calls[k]));
        std::vector<std::vector<float>> after;
        for (int c = 0; c < s.channels + 4; ++c) after.push_back(block.channel(c));
        o.arrays.push_back(after);
        o.files.push_back(readFileBytes(path));
        if (afterCall) afterCall(k);
    }
    return o;
}

Outcome throughPaths(const Sequence &s, const char *path, const std::function<void(size_t)> &afterCall = nullptr) {
    return run(
        s, path, [](const char *p, const Sequence &q) { return zanInitFile(p, q.rate, q.bits, q.channels); },
        [](const char *p, float **b, const Call &c) { return zanWriteData(p, b, c.frames, c.arrays); }, afterCall);
}

// zanCreate, or zanInitFile and zanOpenForAppend, then zanAppendFrames;
// closing the handle at the end adds its result.
Outcome throughHandle(const Sequence &s, const char *path, bool reopen,
                      const std::function<void(size_t)> &afterCall = nullptr) {
    zanFile *file = nullptr;
    Outcome o = run(
        s, path,
        [&](const char *p, const Sequence &q) -> int64_t {
            int32_t result = 1;
            if (reopen) {
                const int32_t made = zanInitFile(p, q.rate, q.bits, q.channels);
                if (made != 0) return made;
                file = zanOpenForAppend(p, &result);
            } else {
                file = zanCreate(p, q.rate, q.bits, q.channels, &result);
            }
            return result;
        },
        [&](const char *, float **b, const Call &c) { return zanAppendFrames(file, b, c.frames, c.arrays); },
        afterCall);
    o.results.push_back(zanClose(file));
    return o;
}

void expectSameOutcome(const Outcome &got, const Outcome &want) {
    ASSERT_EQ(got.results.size(), want.results.size() + 1);
    EXPECT_EQ(got.results.back(), 0) << "zanClose";
    for (size_t k = 0; k < want.results.size(); ++k) {
        SCOPED_TRACE(k == 0 ? std::string("creating the file") : "call " + std::to_string(k));
        EXPECT_EQ(got.results[k], want.results[k]);
        EXPECT_TRUE(got.files[k] == want.files[k]) << "the files differ";
        if (k == 0) continue;
        for (size_t c = 0; c < want.arrays[k - 1].size(); ++c)
            EXPECT_TRUE(sameFloats(got.arrays[k - 1][c], want.arrays[k - 1][c])) << "array " << c;
    }
}

TEST(AppendFrames, EverySequenceGivesWhatZanWriteDataGives) {
    for (const Sequence &s : kSequences) {
        SCOPED_TRACE(s.name);
        TempFile viaPaths, viaHandle, viaReopened;
        const Outcome want = throughPaths(s, viaPaths.path());
        // The sequences append something and refuse nothing they should not.
        EXPECT_GT(want.results[1] + want.results[2], 0);
        {
            SCOPED_TRACE("zanCreate");
            expectSameOutcome(throughHandle(s, viaHandle.path(), false), want);
        }
        {
            SCOPED_TRACE("zanOpenForAppend");
            expectSameOutcome(throughHandle(s, viaReopened.path(), true), want);
        }
    }
}

// A 64-bit digest of an outcome, for a child to hand back.
int64_t digest(const Outcome &o) {
    uint64_t h = 1469598103934665603u;
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211u;
        }
    };
    for (int64_t r : o.results) mix(static_cast<uint64_t>(r));
    for (const auto &call : o.arrays)
        for (const auto &array : call)
            for (float f : array) mix(floatBits(f));
    return static_cast<int64_t>(h >> 1);
}

struct ShortWriteCase {
    Sequence sequence;
    rlim_t limit;     // largest file the child may make
    size_t liftAfter;  // the limit is lifted after this call (0-based); beyond the calls: never
};

const ShortWriteCase kShortWrites[] = {
    // 62 frames and 2 bytes of the second block get out; the third block goes
    // over the torn frame.
    {{"stereo 16-bit", 16, 2, 44100.0f, {{100, 2}, {100, 2}, {100, 2}}}, 54 + 400 + 250, 1},
    // Torn frames as long as a chunk header or longer, holding sample codes.
    {{"three channels of 32 bits", 32, 3, 44100.0f, {{5, 3}, {5, 3}, {5, 3}}}, 54 + 60 + 34, 1},
    {{"three channels of 24 bits", 24, 3, 22050.5f, {{7, 3}, {7, 2}, {7, 3}}}, 54 + 63 + 26, 1},
    // A torn frame whose 8 bytes make a chunk header, "ABCD" of size 0: the
    // block behind it is refused.
    {{"three channels of 24 bits, a torn frame like a chunk header", 24, 3, 44100.0f, {{2, 3}, {1, 3}, {1, 3}},
      {0x414243p-23f, 0x440000p-23f, 0x000001p-23f}},
     54 + 9 + 8, 0},
    // The limit stays: every later block comes up short where the file ends.
    {{"stereo 16-bit, limited to the end", 16, 2, 44100.0f, {{10, 2}, {10, 2}, {10, 2}, {1, 2}}}, 54 + 50, 9},
    {{"mono 8-bit, not one byte more", 8, 1, 44100.0f, {{3, 1}, {3, 1}}}, 57, 9},
    {{"stereo 16-bit, a long block cut short", 16, 2, 44100.0f, {{70000, 2}, {5, 2}}}, 54 + 100002, 0},
};

// Runs the sequence in a child whose file size is limited until the call
// liftAfter; the digest of its outcome, or empty when the child failed.
std::optional<int64_t> underLimit(const ShortWriteCase &c,
                                  const std::function<Outcome(const std::function<void(size_t)> &)> &body) {
    return runInChild([&]() -> int64_t {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        struct rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return INT64_MIN;
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = c.limit;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return INT64_MIN;
        return digest(body([&](size_t k) {
            if (k != c.liftAfter) return;
            struct rlimit lifted = {hard, hard};
            setrlimit(RLIMIT_FSIZE, &lifted);
        }));
    });
}

TEST(AppendFrames, ShortWritesGiveWhatZanWriteDataGives) {
    for (const ShortWriteCase &c : kShortWrites) {
        const Sequence &s = c.sequence;
        SCOPED_TRACE(s.name);
        TempFile viaPaths, viaHandle;
        const auto want = underLimit(c, [&](const auto &after) { return throughPaths(s, viaPaths.path(), after); });
        const auto got = underLimit(c, [&](const auto &after) {
            Outcome o = throughHandle(s, viaHandle.path(), false, after);
            o.results.pop_back();  // zanClose's 0, which zanWriteData has no match for
            return o;
        });
        ASSERT_TRUE(want.has_value() && got.has_value()) << "a child crashed";
        ASSERT_NE(*want, INT64_MIN) << "setrlimit failed";
        EXPECT_EQ(*got, *want) << "results or arrays differ";
        const Bytes file = viaPaths.read();
        EXPECT_TRUE(viaHandle.read() == file) << "the files differ";
        // A short write did happen: frames are missing.
        uint32_t appended = 0;
        for (const Call &call : s.calls) appended += static_cast<uint32_t>(call.frames);
        EXPECT_LT(be32At(file, kFramesAt), appended);
    }
}

// --- Opening, creating and what is refused -------------------------------------------

TEST(Create, ArgumentsAreCheckedInOrderBeforeAnyFileIsTouched) {
    const struct {
        const char *name;
        bool nullPath;
        int32_t bits;
        int32_t channels;
        int32_t expected;
    } cases[] = {
        {"null path", true, 7, 0, zanErrCannotWrite},
        {"word length 12", false, 12, 0, zanErrWordlength},
        {"word length 0", false, 0, 2, zanErrWordlength},
        {"no channels", false, 16, 0, zanErrChannels},
        {"negative channels", false, 16, -1, zanErrChannels},
        {"32768 channels", false, 16, 32768, zanErrChannels},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        file.remove();
        int32_t result = 1;
        EXPECT_EQ(zanCreate(c.nullPath ? nullptr : file.path(), 44100.0, c.bits, c.channels, &result), nullptr);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(zanCreate(c.nullPath ? nullptr : file.path(), 44100.0, c.bits, c.channels, nullptr), nullptr);
        EXPECT_FALSE(file.exists());
    }
}

TEST(Create, FilesThatCannotBeCreatedAreRefused) {
    TempDir dir;
    const std::string missingFolder = dir.path() + "/no/such/folder.aiff";
    for (const std::string &path : {missingFolder, dir.path(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        int32_t result = 1;
        EXPECT_EQ(zanCreate(path.c_str(), 44100.0, 16, 2, &result), nullptr);
        EXPECT_EQ(result, zanErrCannotWrite);
    }
}

TEST(Create, HeaderIsTheHeaderOfZanInitFileAndTheRateExact) {
    for (double rate : {44100.0, 22050.5, 8363.42, 1e-3, 3.0e9}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        TempFile created, initialised;
        int32_t result = 1;
        Handle file(zanCreate(created.path(), rate, 24, 7, &result));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(zanFileSampleRate(file.get()), rate);
        const float single = static_cast<float>(rate);
        ASSERT_EQ(zanInitFile(initialised.path(), single, 24, 7), 0);
        if (static_cast<double>(single) == rate) {
            EXPECT_EQ(created.read(), initialised.read());
        } else {
            Bytes b = created.read(), i = initialised.read();
            EXPECT_NE(slice(b, kRateAt, 10), slice(i, kRateAt, 10));
            std::copy(i.begin() + kRateAt, i.begin() + kRateAt + 10, b.begin() + kRateAt);
            EXPECT_EQ(b, i) << "bytes other than the rate differ";
        }
    }
}

TEST(Create, ReplacesAnExistingFile) {
    TempFile file(Bytes(1000, 0x41));
    Handle h(zanCreate(file.path(), 44100.0, 16, 1, nullptr));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(file.read().size(), 54u);
}

// Files zanWriteData does not append to: zanOpenForAppend refuses each with
// zanWriteData's code for a block of one frame, and leaves it as it was.
std::vector<std::pair<const char *, Bytes>> refusedFiles() {
    auto withTail = [](Bytes file, const Bytes &tail) {
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    AiffBuilder appl;
    appl.chunk("APPL", 6).id("Zntr").bytes({1, 2});  // APPL, ckSize, signature, data
    AiffBuilder mark;
    mark.chunk("MARK", 2).be16(0);  // MARK, ckSize, numMarkers
    return {
        {"12-bit", plainAiff(1, 0, 12, {})},
        {"33-bit", plainAiff(1, 0, 33, {})},
        {"no channels", plainAiff(0, 0, 16, {})},
        {"negative channels", plainAiff(-2, 0, 16, {})},
        {"declared frames missing", plainAiff(2, 3, 16, Bytes(8, 0))},
        {"MARK behind the sound data", withTail(plainAiff(2, 0, 16, {}), mark.data())},
        {"APPL chunk within a 16-byte frame", withTail(plainAiff(4, 1, 32, Bytes(16, 1)), appl.data())},
        {"empty file", {}},
    };
}

TEST(OpenForAppend, RefusesWithTheCodesOfZanWriteData) {
    for (const auto &[name, bytes] : refusedFiles()) {
        SCOPED_TRACE(name);
        TempFile file(bytes), probe(bytes);
        float sample = 0.5f, *buffers[] = {&sample};
        const int32_t written = zanWriteData(probe.path(), buffers, 1, 1);
        int32_t result = 1;
        EXPECT_EQ(zanOpenForAppend(file.path(), &result), nullptr);
        EXPECT_EQ(result, written < 0 ? written : zanErrChannels);
        EXPECT_EQ(file.read(), bytes);
    }
    TempFile missing;
    missing.remove();
    int32_t result = 1;
    EXPECT_EQ(zanOpenForAppend(missing.path(), &result), nullptr);
    EXPECT_EQ(result, zanErrCannotRead);
    EXPECT_EQ(zanOpenForAppend(nullptr, &result), nullptr);
    EXPECT_EQ(result, zanErrCannotWrite);
    EXPECT_EQ(zanOpenForAppend(nullptr, nullptr), nullptr);
}

TEST(OpenForAppend, GoesOnWhereZanWriteDataStops) {
    // 2^29 8-bit frames declared and present (a sparse file of 512 MiB): one
    // more would make the sound data 2^32 bits, which zanWriteData refuses
    // and a recording takes.
    const uint32_t frames = 1u << 29;
    AiffBuilder b;
    b.form(46 + frames).comm(1, frames, 8, kRate44100).chunk("SSND", 8 + frames).be32(0).be32(0);
    TempFile file(b.data());
    ASSERT_EQ(truncate(file.path(), 54 + static_cast<off_t>(frames)), 0);
    float sample = 0.5f, *buffers[] = {&sample};
    EXPECT_EQ(zanWriteData(file.path(), buffers, 1, 1), zanErrCannotWrite);
    int32_t result = 1;
    zanFile *handle = zanOpenForAppend(file.path(), &result);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(zanAppendFrames(handle, buffers, 1, 1), 1);
    EXPECT_EQ(zanClose(handle), 0);
    Bytes head(54);
    FILE *stream = std::fopen(file.path(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::fread(head.data(), 1, head.size(), stream), head.size());
    std::fclose(stream);
    EXPECT_EQ(be32At(head, 4), 46 + frames + 1);  // FORM's ckSize
    EXPECT_EQ(be32At(head, kFramesAt), frames + 1);
    EXPECT_EQ(be32At(head, 42), 8 + frames + 1);  // SSND's ckSize
}

TEST(OpenForAppend, FileThatCannotBeWrittenIsRefused) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 2), 0);
    ASSERT_EQ(chmod(file.path(), 0444), 0);
    const std::string path = file.path();
    const std::optional<int64_t> outcome = runInChild([&]() -> int64_t {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return INT64_MIN;
        if (access(path.c_str(), R_OK) != 0 || access(path.c_str(), W_OK) == 0) return INT64_MIN;
        int32_t result = 1;
        zanFile *f = zanOpenForAppend(path.c_str(), &result);
        return f == nullptr ? result : 1;
    });
    ASSERT_TRUE(outcome.has_value()) << "the child crashed";
    if (*outcome == INT64_MIN) GTEST_SKIP() << "no way to lose write permission here";
    EXPECT_EQ(*outcome, zanErrCannotWrite);
}

TEST(OpenForAppend, RateFieldIsKeptAsTheFileHoldsIt) {
    const Rate80 rates[] = {
        {0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0},                  // 22050.5
        {0x40, 0x0E, 0xAC, 0x44, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBD},  // no double holds it
    };
    for (const Rate80 &rate : rates) {
        AiffBuilder b;
        b.form(46).comm(1, 0, 16, rate).chunk("SSND", 8).be32(0).be32(0);  // an empty mono file
        TempFile file(b.data());
        Handle h(zanOpenForAppend(file.path(), nullptr));
        ASSERT_NE(h, nullptr);
        for (int append = 0; append < 3; ++append) {
            Block block({{0.5f, -0.5f}});
            ASSERT_EQ(zanAppendFrames(h.get(), block.buffers(), 2, 1), 4);
        }
        const Bytes after = file.read();
        EXPECT_EQ(slice(after, kRateAt, 10), Bytes(rate.begin(), rate.end()));
        EXPECT_EQ(be32At(after, kFramesAt), 6u);
    }
}

// --- Reading an append handle, closing it ----------------------------------------

TEST(AppendFrames, HandleReadsTheFramesAppendedSoFar) {
    TempFile path;
    Handle file(zanCreate(path.path(), 22050.5, 24, 3, nullptr));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zanFileChannels(file.get()), 3);
    EXPECT_EQ(zanFileWordlength(file.get()), 24);
    EXPECT_EQ(zanFileSampleRate(file.get()), 22050.5);
    EXPECT_EQ(zanFileCompression(file.get()), 0x4E4F4E45u);  // "NONE"
    EXPECT_EQ(zanFileFormType(file.get()), 0x41494646u);  // "AIFF"
    EXPECT_EQ(zanFileFrames(file.get()), 0u);
    zanFormat format{};
    ASSERT_EQ(zanFileFormat(file.get(), &format), 0);
    EXPECT_EQ(format.formType, 0x41494646u);  // "AIFF"
    EXPECT_EQ(format.markerCount + format.textCount + format.instrument, 0);

    std::vector<std::vector<float>> all(3);
    for (int k = 0; k < 4; ++k) {
        Block block({testSignal(k, 1000), testSignal(k + 1, 1000), testSignal(k + 2, 1000)});
        ASSERT_EQ(zanAppendFrames(file.get(), block.buffers(), 1000, 3), 9000);
        for (int c = 0; c < 3; ++c) all[c].insert(all[c].end(), block.channel(c).begin(), block.channel(c).end());
        EXPECT_EQ(zanFileFrames(file.get()), 1000u * (k + 1));

        // Every frame so far, as written (the stored-back arrays, quantised).
        std::vector<std::vector<float>> read(4, sentinels(all[0].size() + 5));
        float *entries[] = {read[0].data(), read[1].data(), read[2].data(), read[3].data()};
        EXPECT_EQ(zanReadFrames(file.get(), entries, 0, static_cast<int32_t>(all[0].size() + 5), 4),
                  static_cast<int32_t>(all[0].size()));
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < all[c].size(); ++i)
                ASSERT_EQ(read[c][i], codeToFloat(writtenCode(all[c][i], 24), 24)) << "channel " << c << " frame " << i;
        EXPECT_TRUE(allAre(std::vector<float>(read[0].begin() + all[0].size(), read[0].end()), 0.0f));
        EXPECT_TRUE(allAre(read[3], 0.0f));
    }
}

TEST(AppendFrames, NullAndReadHandlesAreRefused) {
    float sample = 0.5f, *buffers[] = {&sample};
    EXPECT_EQ(zanAppendFrames(nullptr, buffers, 0, 1), 0);
    EXPECT_EQ(zanAppendFrames(nullptr, buffers, 1, 1), zanErrCannotWrite);
    TempFile path;
    ASSERT_EQ(zanInitFile(path.path(), 44100.0f, 16, 1), 0);
    const Bytes before = path.read();
    Handle reader(zanOpen(path.path(), nullptr));
    ASSERT_NE(reader, nullptr);
    sample = 2.0f;
    EXPECT_EQ(zanAppendFrames(reader.get(), buffers, 1, 1), zanErrCannotWrite);
    EXPECT_EQ(sample, 2.0f);
    EXPECT_EQ(path.read(), before);
}

TEST(AppendFrames, AppendsAllocateNothing) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer";
    TempFile path;
    Handle file(zanCreate(path.path(), 44100.0, 16, 2, nullptr));
    ASSERT_NE(file, nullptr);
    Block block({testSignal(0, 70000), testSignal(1, 70000)});
    int32_t results[3];
    HeapWatch watch(HeapKind::malloc);
    results[0] = zanAppendFrames(file.get(), block.buffers(), 4096, 2);
    results[1] = zanAppendFrames(file.get(), block.buffers(), 70000, 2);  // several writes
    results[2] = zanAppendFrames(file.get(), block.buffers(), 1, 1);
    watch.stop();
    EXPECT_EQ(watch.requests(), 0);
    EXPECT_EQ(results[0], 4096 * 4);
    EXPECT_EQ(results[1], 70000 * 4);
    EXPECT_EQ(results[2], 4);
}

// Bytes of disk the file holds (st_blocks counts 512-byte units).
int64_t allocatedBytes(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 ? int64_t{status.st_blocks} * 512 : -1;
}

TEST(Close, DiskSpaceTakenAheadOfTheAppendsIsGivenBack) {
    TempFile path;
    Block block({testSignal(0, 4096), testSignal(1, 4096)});
    int64_t whileOpen = 0;
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "zanOpenForAppend" : "zanCreate");
        zanFile *file = reopen ? zanOpenForAppend(path.path(), nullptr)
                               : zanCreate(path.path(), 44100.0, 16, 2, nullptr);
        ASSERT_NE(file, nullptr);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(zanAppendFrames(file, block.buffers(), 4096, 2), 4096 * 4);
        whileOpen = std::max(whileOpen, allocatedBytes(path.path()));
        EXPECT_EQ(zanClose(file), 0);
        // What the file's bytes need, in blocks of up to 64 KiB.
        EXPECT_LE(allocatedBytes(path.path()), static_cast<int64_t>(path.read().size()) + 65536);
    }
    if (whileOpen < (int64_t{1} << 20)) GTEST_SKIP() << "the file system took no space ahead";
}

TEST(Close, NullHandleAndFailedCloseAreReported) {
    EXPECT_EQ(zanClose(nullptr), zanErrCannotRead);
    TempFile path;
    zanFile *file = zanCreate(path.path(), 44100.0, 16, 2, nullptr);
    ASSERT_NE(file, nullptr);
    Block block({{0.5f}, {0.25f}});
    ASSERT_EQ(zanAppendFrames(file, block.buffers(), 1, 2), 4);
    int32_t closed;
    bool refused;
    {
        WriteFaults faults(0, true);
        closed = zanClose(file);  // released all the same (the leak checker sees)
        refused = faults.closeRefused();
    }
    ASSERT_TRUE(refused) << "the file was not closed with fclose";
    EXPECT_EQ(closed, zanErrCannotWrite);
    EXPECT_EQ(be32At(path.read(), kFramesAt), 1u);
}

TEST(AppendFrames, FailedHeaderRewriteIsReported) {
    TempFile path;
    Handle file(zanCreate(path.path(), 44100.0, 16, 2, nullptr));
    ASSERT_NE(file, nullptr);
    Block block({{0.5f, 0.25f}, {-0.5f, 0.0f}});
    int32_t result;
    {
        WriteFaults faults(2, false);  // write 1 is the block, write 2 the header
        result = zanAppendFrames(file.get(), block.buffers(), 2, 2);
    }
    EXPECT_EQ(result, zanErrCannotWrite);
    const Bytes b = path.read();
    EXPECT_EQ(b.size(), 62u);
    EXPECT_EQ(be32At(b, kFramesAt), 0u);
    // The frames behind what the header counts are no torn frame: as
    // zanWriteData, the handle appends no more.
    EXPECT_EQ(zanAppendFrames(file.get(), block.buffers(), 2, 2), zanErrCannotWrite);
    EXPECT_EQ(zanWriteData(path.path(), block.buffers(), 2, 2), zanErrCannotWrite);
    EXPECT_EQ(path.read(), b);
}

}  // namespace
}  // namespace zantest
