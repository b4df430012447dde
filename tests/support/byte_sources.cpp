/*
 * Serves a vector of bytes through the read callback of a zanSource, and checks that a file gives
 * the same results whichever way it is opened. The handle opened by path comes first, and its
 * results are flattened into an Answers record. The same bytes are then opened from memory,
 * through a plain source and through one of short reads, and each record is compared with the
 * first. answersOf closes the handle it is given, so no handle outlives the source behind it.
 */
#include "support/byte_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_file.h"

namespace zantest {

// The source carries this object's address as its context, so the TestSource must outlive every
// handle that reads through it.
zanSource TestSource::source() {
    return zanSource{this, read, static_cast<int64_t>(bytes_.size())};
}

// The count restarts at zero, so call is relative to this point and reads() forgets earlier reads.
// A call of 0 never matches, because read increments the count before comparing.
void TestSource::failOn(int call, BadAnswer answer) {
    reads_ = 0;
    failOn_ = call;
    answer_ = answer;
    failed_ = false;
}

int64_t TestSource::read(void *context, void *destination, int64_t position, int64_t length) {
    TestSource &s = *static_cast<TestSource *>(context);
    // One atomic increment gives each read its own number, so with reads on several threads only
    // one of them can match failOn_.
    if (++s.reads_ == s.failOn_) {
        s.failed_ = true;
        switch (s.answer_) {
            case BadAnswer::minusOne: return -1;
            case BadAnswer::minusTwo: return -2;
            // Like the negative answers, this one leaves destination unwritten.
            case BadAnswer::moreThanAsked: return length + 1;
        }
    }
    const int64_t size = static_cast<int64_t>(s.bytes_.size());
    // Clamps to what is left: with 10 bytes, a read of 4 at position 8 gives 2, and one at
    // position 12 gives 0 rather than -2.
    int64_t n = std::max<int64_t>(0, std::min(length, size - position));
    // The limit is at least 1, so a short read still makes progress, and 0 is returned only where
    // a full read would return it. Position 8 allows 4 bytes, position 10 only 1.
    if (s.short_) n = std::min<int64_t>(n, 1 + position % 5);
    if (n > 0) std::memcpy(destination, s.bytes_.data() + position, static_cast<size_t>(n));
    return n;
}

namespace {

// What a handle answers: its open's code, its format and the bits of every
// float read, with the results of the reads.
struct Answers {
    int32_t opened;
    bool handle;
    std::vector<uint64_t> values;
    std::vector<uint32_t> floats;
};

// The arrays start out as -7, so a sample the read leaves unwritten is recorded as that value and
// differs from one that another handle filled.
void readInto(zanFile *file, uint32_t start, int32_t count, int32_t channels, Answers *a) {
    std::vector<std::vector<float>> arrays(static_cast<size_t>(channels),
                                           std::vector<float>(static_cast<size_t>(count), -7.0f));
    std::vector<float *> entries;
    for (auto &array : arrays) entries.push_back(array.data());
    a->values.push_back(static_cast<uint64_t>(zanReadFrames(file, entries.data(), start, count, channels)));
    for (const auto &array : arrays)
        for (float f : array) {
            uint32_t bits;
            // Comparing bits rather than floats lets equal NaNs match and tells -0 from 0.
            std::memcpy(&bits, &f, sizeof bits);
            a->floats.push_back(bits);
        }
}

Answers answersOf(zanFile *file, int32_t opened) {
    Answers a{opened, file != nullptr, {}, {}};
    if (!file) return a;
    const double rate = zanFileSampleRate(file);
    uint64_t rateBits;
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    const uint32_t frames = zanFileFrames(file);
    const int32_t channels = zanFileChannels(file);
    a.values = {static_cast<uint64_t>(channels), static_cast<uint64_t>(zanFileWordlength(file)), rateBits,
                frames, zanFileDeclaredFrames(file), zanFileCompression(file), zanFileFormType(file)};
    // The instrument data, markers (names as text) and both loops.
    zanInstrument instrument = {};
    a.values.push_back(static_cast<uint64_t>(zanFileInstrument(file, &instrument)));
    for (int8_t v : {instrument.rootKey, instrument.detune, instrument.lowKey, instrument.highKey,
                     instrument.lowVelocity, instrument.highVelocity})
        a.values.push_back(static_cast<uint64_t>(v));
    a.values.push_back(static_cast<uint64_t>(instrument.gain));
    const int32_t markers = zanFileMarkerCount(file);
    a.values.push_back(static_cast<uint64_t>(markers));
    for (int32_t i = 0; i < markers; ++i) {
        zanMarker marker = {};
        a.values.push_back(static_cast<uint64_t>(zanFileMarker(file, i, &marker)));
        a.values.push_back(static_cast<uint64_t>(marker.id));
        a.values.push_back(marker.position);
        for (const char *c = marker.name; c && *c; ++c) a.values.push_back(static_cast<unsigned char>(*c));
    }
    for (int32_t loop : {zanSustainLoop, zanReleaseLoop}) {
        uint32_t begin = 0, end = 0;
        a.values.push_back(static_cast<uint64_t>(zanFileLoop(file, loop, &begin, &end)));
        a.values.push_back(begin);
        a.values.push_back(end);
    }
    // Every frame and one past the end, in reads of at most 2^16 floats.
    const int32_t count = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(frames + 1, 65536 / (channels + 1))));
    // The 64-bit start cannot wrap when frames is near the 32-bit limit. As start may equal
    // frames, the last read covers the position just past the end: 1000 frames of 2 channels take
    // one read of 1001.
    for (uint64_t start = 0; start <= frames; start += static_cast<uint64_t>(count))
        readInto(file, static_cast<uint32_t>(start), count, channels + 1, &a);
    // A window that starts a third of the way in; in a short file it runs past the end.
    readInto(file, frames / 3, 7, channels + 1, &a);
    EXPECT_EQ(zanClose(file), 0);
    return a;
}

}  // namespace

void expectSameThroughEverySource(const char *path) {
    if (path == nullptr) return;
    const Bytes bytes = readFileBytes(path);
    int32_t opened = 1;
    zanFile *file = zanOpen(path, &opened);
    if (bytes.empty() && opened == zanErrCannotRead) return;  // nothing here to read another way
    const Answers byPath = answersOf(file, opened);

    TestSource plain(bytes), brief(bytes);
    brief.shortReads();
    const zanSource plainSource = plain.source(), briefSource = brief.source();
    // Lambdas without captures convert to plain function pointers, so all three ways share one
    // signature and ignore the argument they do not need.
    const struct {
        const char *name;
        zanFile *(*open)(const Bytes &, const zanSource *, int32_t *);
        const zanSource *source;
    } ways[] = {
        {"from memory", [](const Bytes &b, const zanSource *, int32_t *r) {
             // An empty vector may hold no array at all.
             static const unsigned char none = 0;
             return zanOpenMemory(b.empty() ? &none : b.data(), b.size(), r);
         }, nullptr},
        {"through a source", [](const Bytes &, const zanSource *s, int32_t *r) { return zanOpenSource(s, r); },
         &plainSource},
        {"through a source of short reads",
         [](const Bytes &, const zanSource *s, int32_t *r) { return zanOpenSource(s, r); }, &briefSource},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(std::string(path) + " " + way.name);
        opened = 1;
        zanFile *other = way.open(bytes, way.source, &opened);
        const Answers a = answersOf(other, opened);
        EXPECT_EQ(a.opened, byPath.opened);
        EXPECT_EQ(a.handle, byPath.handle);
        EXPECT_EQ(a.values, byPath.values);
        EXPECT_TRUE(a.floats == byPath.floats) << "the floats differ";
    }
}

}  // namespace zantest
