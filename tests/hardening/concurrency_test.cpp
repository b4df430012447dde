// Calls at the same time: many threads query and read the same file and
// different files while other threads create and append to files of their
// own, and many threads read through one open handle. The library keeps no
// state between calls and a handle no cursor, so every result must equal the
// one the same call gives on its own. Run under ThreadSanitizer, this also
// shows that the calls share no memory unguarded.
#include "file/file_files.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zantest {
namespace {

constexpr int kReaders = 8;
constexpr int kWriters = 4;
constexpr int kRounds = 50;
constexpr int32_t kWindow = 300;

// The samples of a file: a sine whose pitch and phase depend on seed.
std::vector<float> tone(int32_t frames, int seed) {
    std::vector<float> v(frames);
    for (int32_t i = 0; i < frames; ++i) v[i] = 0.8f * std::sin(0.01f * (seed + 1) * i + seed);
    return v;
}

struct Shape {
    int32_t wordlength;
    int32_t channels;
    int32_t frames;
    float rate;
};

// Writes a file of shape in blocks of 500 frames, as a streaming writer does;
// false if a call fails.
bool writeFile(const char *path, const Shape &shape, int seed) {
    if (zanInitFile(path, shape.rate, shape.wordlength, shape.channels) != 0) return false;
    for (int32_t at = 0; at < shape.frames; at += 500) {
        int32_t n = std::min(500, shape.frames - at);
        std::vector<std::vector<float>> block;
        std::vector<float *> entries;
        for (int32_t c = 0; c < shape.channels; ++c) {
            std::vector<float> all = tone(shape.frames, seed + c);
            block.emplace_back(all.begin() + at, all.begin() + at + n);
        }
        for (auto &channel : block) entries.push_back(channel.data());
        if (zanWriteData(path, entries.data(), n, shape.channels) != n * shape.channels * shape.wordlength / 8)
            return false;
    }
    return true;
}

// Everything a reader learns of a file: every query, two windows of every
// channel through both readers, and its application data.
struct Observation {
    std::vector<long> values;
    std::vector<float> samples;
    std::vector<unsigned char> appData;

    bool operator==(const Observation &o) const {
        return values == o.values && samples == o.samples && appData == o.appData;
    }
};

Observation observe(const char *path) {
    Observation o;
    o.values = {zanGetNumberOfChannels(path), zanGetWordlength(path), zanGetSampleRate(path),
                zanGetNumberOfFrames(path),   zanGetLowKey(path),     zanGetHighKey(path),
                zanGetRootKey(path),          zanGetGain(path),       zanGetDetune(path)};
    for (uint32_t start : {0u, 1234u}) {
        std::vector<float> left(kWindow), right(kWindow);
        float *entries[] = {left.data(), right.data()};
        o.values.push_back(zanReadData(path, entries, start, kWindow, 2));
        o.samples.insert(o.samples.end(), left.begin(), left.end());
        o.samples.insert(o.samples.end(), right.begin(), right.end());
        for (int32_t c = 0; c < 2; ++c) {
            std::vector<float> one(kWindow);
            o.values.push_back(zanReadDataFromChannel(path, one.data(), start, kWindow, c));
            o.samples.insert(o.samples.end(), one.begin(), one.end());
        }
    }
    o.appData.assign(64, 0);
    o.values.push_back(zanReadAppData(path, o.appData.data(), 3, 64));
    return o;
}

const Shape kShapes[] = {
    {16, 2, 4000, 44100.0f},
    {8, 1, 2500, 8000.0f},
    {24, 2, 1800, 48000.0f},
    {32, 1, 3000, 96000.0f},
};

TEST(Concurrency, ReadersAndWritersAtOnceGetTheSingleThreadedResults) {
    // The files the readers share, and what each gives when read alone.
    std::vector<std::unique_ptr<TempFile>> shared;
    std::vector<Observation> alone;
    for (size_t i = 0; i < std::size(kShapes); ++i) {
        shared.push_back(std::make_unique<TempFile>());
        ASSERT_TRUE(writeFile(shared.back()->path(), kShapes[i], static_cast<int>(i)));
        alone.push_back(observe(shared.back()->path()));
    }
    TempFile appFile;
    const std::string appText = "application data read by every reader at the same time, from one file";
    ASSERT_EQ(zanWriteAppData(appFile.path(), appText.data(), static_cast<int32_t>(appText.size())),
              static_cast<int32_t>(appText.size()));
    const Observation appAlone = observe(appFile.path());

    // What each writer's file must read as once written.
    std::vector<std::unique_ptr<TempFile>> own;
    std::vector<Observation> written;
    for (int w = 0; w < kWriters; ++w) {
        TempFile reference;
        ASSERT_TRUE(writeFile(reference.path(), kShapes[w % std::size(kShapes)], 100 + w));
        written.push_back(observe(reference.path()));
        own.push_back(std::make_unique<TempFile>());
    }

    std::atomic<int> mismatches{0}, failedWrites{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            for (int round = 0; round < kRounds; ++round) {
                // Every reader starts on the first file (the same file at once),
                // then goes through the others in its own order.
                for (size_t k = 0; k < shared.size(); ++k) {
                    size_t i = round == 0 ? 0 : (k + r) % shared.size();
                    if (!(observe(shared[i]->path()) == alone[i])) ++mismatches;
                }
                if (!(observe(appFile.path()) == appAlone)) ++mismatches;
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                if (!writeFile(own[w]->path(), kShapes[w % std::size(kShapes)], 100 + w)) ++failedWrites;
                if (!(observe(own[w]->path()) == written[w])) ++mismatches;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}


// A 6-channel file of little-endian 16-bit samples, every one distinct.
constexpr int16_t kManyChannels = 6;
constexpr uint32_t kManyFrames = 20000;

Bytes manyChannelFile() {
    Bytes sound;
    for (uint32_t i = 0; i < kManyFrames * kManyChannels; ++i) {
        const uint16_t code = static_cast<uint16_t>(i * 2654435761u >> 16);
        sound.push_back(static_cast<unsigned char>(code));
        sound.push_back(static_cast<unsigned char>(code >> 8));
    }
    return aifcFile(kManyChannels, kManyFrames, 16, "sowt", sound);
}

// Eight threads read windows of one handle of manyChannelFile at once, each
// in its own order and with its own choice of channels; every window must
// come out as it does when read alone.
void expectEightThreadsReadTheSingleThreadedWindows(zanFile *file) {
    constexpr int kThreads = 8;
    struct Job {
        uint32_t start;
        int32_t count;
        int32_t channels;  // entries passed; the odd ones null
        Window alone;
    };
    std::vector<Job> jobs;
    uint32_t state = 12345;
    for (int i = 0; i < 40; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t start = i == 0 ? kManyFrames - 100 : state % kManyFrames;  // the first runs past the end
        jobs.push_back({start, 1 + static_cast<int32_t>(state >> 20) % 3000, 1 + i % 8, {}});
    }
    auto read = [&](const Job &job) {
        Window w{0, std::vector<std::vector<float>>(static_cast<size_t>(job.channels),
                                                    std::vector<float>(static_cast<size_t>(job.count), kSentinel))};
        std::vector<float *> entries;
        for (size_t c = 0; c < w.channels.size(); ++c) entries.push_back(c % 2 ? nullptr : w.channels[c].data());
        w.result = zanReadFrames(file, entries.data(), job.start, job.count, job.channels);
        return w;
    };
    for (Job &job : jobs) job.alone = read(job);
    ASSERT_EQ(jobs[0].alone.result, 100);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (size_t k = 0; k < jobs.size(); ++k) {
                    const Job &job = jobs[(k * (t + 1) + round) % jobs.size()];
                    const Window w = read(job);
                    if (w.result != job.alone.result || w.channels != job.alone.channels) ++mismatches;
                }
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Concurrency, EightThreadsReadingOneHandleGetTheSingleThreadedWindows) {
    TempFile path(manyChannelFile());
    OpenFile file(path.path());
    ASSERT_EQ(file.result(), 0);
    expectEightThreadsReadTheSingleThreadedWindows(file.get());
}

TEST(Concurrency, EightThreadsReadingOneMemoryHandleGetTheSingleThreadedWindows) {
    const Bytes bytes = manyChannelFile();
    int32_t result = 1;
    zanFile *file = zanOpenMemory(bytes.data(), bytes.size(), &result);
    ASSERT_EQ(result, 0);
    expectEightThreadsReadTheSingleThreadedWindows(file);
    EXPECT_EQ(zanClose(file), 0);
}

// The source's read is called from the eight threads at once.
TEST(Concurrency, EightThreadsReadingOneSourceHandleGetTheSingleThreadedWindows) {
    TestSource test(manyChannelFile());
    const zanSource source = test.source();
    int32_t result = 1;
    zanFile *file = zanOpenSource(&source, &result);
    ASSERT_EQ(result, 0);
    expectEightThreadsReadTheSingleThreadedWindows(file);
    EXPECT_EQ(zanClose(file), 0);
}

}  // namespace
}  // namespace zantest
