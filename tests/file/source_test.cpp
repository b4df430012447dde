// zanOpenMemory and zanOpenSource: their arguments, reads that fail at every
// call in turn, and memory read in place without allocation. That every file
// of the open-file tests reads the same by path, from memory and through
// sources (of short reads too) is checked wherever those tests open one (see
// OpenFile).
#include <gtest/gtest.h>

#include <string>

#include "file/file_files.h"
#include "support/failing_alloc.h"
#include "support/temp_file.h"

namespace zantest {
namespace {

// Stereo 24-bit frames, every sample distinct, behind a MARK chunk, with an
// APPL chunk after the sound data, so that the scan reads at the start and
// again behind the sound data.
Bytes stereoFile(uint32_t frames) {
    Bytes sound;
    for (uint32_t i = 0; i < 2 * frames; ++i) appendCode(sound, static_cast<int32_t>(i * 2654435761u >> 8) - (1 << 23), 24);
    AiffBuilder b;
    b.form(0)                                                          // FORM, AIFF
        .chunk("MARK", 2).be16(0)                                      // MARK: no markers
        .comm(2, frames, 24, kRate48000)                               // COMM
        .chunk("SSND", static_cast<uint32_t>(8 + sound.size())).be32(0).be32(0).bytes(sound)  // SSND
        .chunk("APPL", 6).id("Othr").bytes({1, 2});                    // APPL of another program
    return b.data();
}

TEST(Sources, ArgumentsThatNameNoBytesCannotBeRead) {
    const Bytes bytes = stereoFile(4);
    int32_t result = 1;
    EXPECT_EQ(zanOpenMemory(nullptr, bytes.size(), &result), nullptr);
    EXPECT_EQ(result, zanErrCannotRead);
    EXPECT_EQ(zanOpenMemory(nullptr, 0, nullptr), nullptr);

    TestSource test(bytes);
    const zanSource good = test.source();
    zanSource noRead = good, negative = good;
    noRead.read = nullptr;
    negative.size = -1;
    const zanSource *refused[] = {nullptr, &noRead, &negative};
    for (const zanSource *source : refused) {
        result = 1;
        EXPECT_EQ(zanOpenSource(source, &result), nullptr);
        EXPECT_EQ(result, zanErrCannotRead);
    }
    EXPECT_EQ(test.reads(), 0);
    // No place for the code: the handle is the answer.
    zanFile *file = zanOpenSource(&good, nullptr);
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(zanClose(file), 0);
}

// A source that declares fewer bytes than the file holds reads as the file
// cut there; one of no bytes as an empty file.
TEST(Sources, TheDeclaredSizeIsTheEndOfTheFile) {
    const Bytes bytes = stereoFile(10);
    const size_t cut = bytes.size() - 14 - 6 * 4 - 2;  // no APPL, 4 frames and a part of a 5th cut off
    TempFile shorter(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    TestSource test(bytes);
    zanSource source = test.source();
    source.size = static_cast<int64_t>(cut);
    int32_t result = 1;
    zanFile *file = zanOpenSource(&source, &result);
    ASSERT_NE(file, nullptr);
    OpenFile byPath(shorter.path());
    EXPECT_EQ(zanFileFrames(file), 5u);
    EXPECT_EQ(zanFileFrames(byPath.get()), 5u);
    Window w = readFrames(file, 0, 6, 2), path = readFrames(byPath.get(), 0, 6, 2);
    EXPECT_EQ(w.result, path.result);
    EXPECT_EQ(w.channels, path.channels);
    EXPECT_EQ(zanClose(file), 0);

    source.size = 0;
    EXPECT_EQ(zanOpenSource(&source, &result), nullptr);
    EXPECT_EQ(result, zanErrNoFrames);
}

struct FailingCase {
    const char *name;
    uint32_t frames;
    bool shortReads;
    BadAnswer answer;
};

// Each read call in turn fails: during the scan the open is refused, during
// zanReadFrames the frames before the failed read are kept and the rest are
// 0.0. A read of three blocks fails in each of them; short reads make the
// failure come in the middle of a block, after reads that went well.
TEST(Sources, AReadThatFailsAtEachCallInTurnGivesCannotRead) {
    const FailingCase cases[] = {
        {"3 blocks, -1", 30000, false, BadAnswer::minusOne},
        {"3 blocks, -2", 30000, false, BadAnswer::minusTwo},
        {"3 blocks, more than asked", 30000, false, BadAnswer::moreThanAsked},
        {"short reads, -1", 6, true, BadAnswer::minusOne},
        {"short reads, more than asked", 6, true, BadAnswer::moreThanAsked},
    };
    for (const FailingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = stereoFile(c.frames);
        TempFile path(bytes);
        OpenFile byPath(path.path());
        const int32_t count = static_cast<int32_t>(c.frames) + 1;
        const Window whole = readFrames(byPath.get(), 0, count, 3);
        ASSERT_EQ(whole.result, static_cast<int32_t>(c.frames));

        TestSource test(bytes);
        if (c.shortReads) test.shortReads();
        const zanSource source = test.source();
        int refusedOpens = 0, failedReads = 0;
        uint32_t kept = 0;  // frames kept by the last failed read
        for (int call = 1;; ++call) {
            SCOPED_TRACE("read call " + std::to_string(call));
            test.failOn(call, c.answer);
            int32_t result = 1;
            zanFile *file = zanOpenSource(&source, &result);
            if (file == nullptr) {
                EXPECT_TRUE(test.failed());
                EXPECT_EQ(result, zanErrCannotRead);
                ++refusedOpens;
                continue;
            }
            const Window w = readFrames(file, 0, count, 3);
            zanClose(file);
            if (!test.failed()) {
                EXPECT_EQ(w.result, whole.result);
                EXPECT_EQ(w.channels, whole.channels);
                break;
            }
            ++failedReads;
            EXPECT_EQ(w.result, zanErrCannotRead);
            uint32_t filled = 0;
            while (filled < c.frames && floatBits(w.channels[0][filled]) == floatBits(whole.channels[0][filled]) &&
                   floatBits(w.channels[1][filled]) == floatBits(whole.channels[1][filled]))
                ++filled;
            EXPECT_GE(filled, kept) << "a later failure kept fewer frames";
            kept = filled;
            for (int ch = 0; ch < 3; ++ch)
                for (int32_t i = static_cast<int32_t>(filled); i < count; ++i)
                    ASSERT_EQ(floatBits(w.channels[ch][i]), floatBits(0.0f)) << "channel " << ch << ", float " << i;
        }
        EXPECT_GE(refusedOpens, 2);
        EXPECT_GE(failedReads, c.shortReads ? 2 : 3);
        if (!c.shortReads) {
            EXPECT_GT(kept, 0u) << "the last block's failure kept the blocks before it";
        }
    }
}

// The handle is the one allocation of an open, whatever the size of the
// memory; reads allocate nothing, and decode the bytes where they stand.
TEST(Sources, MemoryIsReadInPlaceWithoutAllocation) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "this build's allocator cannot be watched";
    for (uint32_t frames : {10u, 200000u}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        Bytes bytes = stereoFile(frames);
        std::vector<float> left(frames), right(frames);
        float *entries[] = {left.data(), right.data()};
        HeapWatch atOpen;
        zanFile *file = zanOpenMemory(bytes.data(), bytes.size(), nullptr);
        atOpen.stop();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(atOpen.requests(), 2);  // the handle and its list of chunks
        EXPECT_EQ(atOpen.liveBlocks(), 2);
        for (HeapKind kind : {HeapKind::malloc, HeapKind::newArray}) {
            HeapWatch atRead(kind);
            const int32_t whole = zanReadFrames(file, entries, 0, static_cast<int32_t>(frames), 2);
            const int32_t inner = zanReadFrames(file, entries, frames / 2, 3, 2);
            const int32_t last = zanReadFrames(file, entries, frames - 1, 1, 2);
            atRead.stop();
            EXPECT_EQ(whole, static_cast<int32_t>(frames));
            EXPECT_EQ(inner, 3);
            EXPECT_EQ(last, 1);
            EXPECT_EQ(atRead.requests(), 0);
        }
        // The first sample's top byte, changed in the caller's memory, is read as it now stands.
        const size_t first = bytes.size() - 14 - 6 * frames;
        bytes[first] ^= 0x80;
        float before = 0, after = 0;
        float *one[] = {&after};
        zanReadFrames(file, one, 0, 1, 1);
        bytes[first] ^= 0x80;
        one[0] = &before;
        zanReadFrames(file, one, 0, 1, 1);
        EXPECT_EQ(after, before < 0 ? before + 1.0f : before - 1.0f);
        EXPECT_EQ(zanClose(file), 0);
    }
}

}  // namespace
}  // namespace zantest
