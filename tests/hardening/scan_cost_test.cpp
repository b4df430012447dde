// Hostile files that cost a scan out of proportion to their size would let
// any file dropped on a sampler stall it. Each file here is a few MB at
// most and must be answered well within the child's time limit; a scan whose
// cost grows with the chunks times the 130 KB marker table, or that never
// ends, fails instead of stalling the suite.
#include "support/aiff_fixture.h"
#include "support/child_process.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>

namespace zantest {
namespace {

constexpr unsigned kTimeLimit = 20;  // seconds; a prompt scan takes milliseconds

// FORM header, a mono 16-bit COMM of 4 frames and their SSND, then body.
Bytes soundThen(const Bytes &body) {
    AiffBuilder b;
    b.form(static_cast<uint32_t>(4 + 26 + 16 + 8 + body.size()))  // FORM, ckSize, AIFF
        .comm(1, 4, 16, kRate44100)                               // COMM: mono, 4 frames, 16 bits
        .chunk("SSND", 16)                                        // SSND, ckSize
        .be32(0)                                                  // offset
        .be32(0)                                                  // blockSize
        .bytes({0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0x00, 0x01})  // 0.5, -0.5, 0.25, 2^-15
        .bytes(body);
    return b.data();
}

Bytes repeated(const Bytes &unit, size_t times) {
    Bytes out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

Bytes emptyMark() {
    AiffBuilder b;
    b.chunk("MARK", 2).be16(0);  // MARK, ckSize 2, numMarkers 0
    return b.data();
}

Bytes markWithLongName() {
    AiffBuilder b;
    b.chunk("MARK", 2 + 2 + 4 + 1 + 255)  // MARK, ckSize
        .be16(1)                          // numMarkers
        .be16(1)                          // marker ID
        .be32(3)                          // position
        .bytes({255})                     // name length
        .pad(255, 'n');                   // name, which needs no pad byte
    return b.data();
}

Bytes markMissingItsMarkers() {
    AiffBuilder b;
    b.chunk("MARK", 2).be16(65535);  // MARK, ckSize 2, numMarkers 65535, none of them present
    return b.data();
}

Bytes emptyUnknownChunk() {
    AiffBuilder b;
    b.chunk("JUNK", 0);  // a kind the scan skips, of no body
    return b.data();
}

Bytes append(Bytes bytes, const Bytes &tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

struct CostCase {
    const char *name;
    Bytes file;
};

TEST(ScanCost, HostileChunkRunsAreAnsweredPromptly) {
    const CostCase cases[] = {
        {"400000 empty MARK chunks (4 MB)", soundThen(repeated(emptyMark(), 400000))},
        {"20000 MARK chunks of a 255-byte name (5.4 MB)", soundThen(repeated(markWithLongName(), 20000))},
        {"500000 empty chunks of an unknown kind (4 MB)", soundThen(repeated(emptyUnknownChunk(), 500000))},
        {"a MARK chunk at the end declaring 65535 absent markers", soundThen(markMissingItsMarkers())},
        {"100000 such MARK chunks, each reading the next as its markers",
         soundThen(repeated(markMissingItsMarkers(), 100000))},
        // The check trusts a chunk's size where the chunks behind it lead to
        // the file's end: here they lead into junk, at the very end.
        {"500000 empty chunks of an unknown kind, then junk", soundThen(append(repeated(emptyUnknownChunk(), 500000),
                                                                               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))},
    };
    for (const CostCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        const std::string path = file.path();
        // Every query and a read, each a scan of its own.
        std::optional<int64_t> frames = runInChild(
            [&]() -> int64_t {
                float samples[4] = {};
                int32_t read = zanReadDataFromChannel(path.c_str(), samples, 0, 4, 0);
                if (read != 4 || samples[0] != 0.5f || samples[1] != -0.5f) return -1;
                if (zanGetNumberOfChannels(path.c_str()) != 1 || zanGetWordlength(path.c_str()) != 16 ||
                    zanGetSampleRate(path.c_str()) != 44100)
                    return -2;
                if (zanCheckFile(path.c_str(), nullptr, 0) < 0) return -3;
                return zanGetNumberOfFrames(path.c_str());
            },
            kTimeLimit);
        ASSERT_TRUE(frames.has_value()) << "no answer within " << kTimeLimit << " s";
        EXPECT_EQ(*frames, 4);
    }
}

TEST(ScanCost, EndlessStreamIsNotWalked) {
    if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
    // Zero bytes are chunks of ID 0 and size 0, each 8 bytes further on: a
    // walk would move forward for ever. Only regular files are read.
    std::optional<int64_t> result = runInChild(
        []() -> int64_t {
            float samples[4];
            if (zanReadDataFromChannel("/dev/zero", samples, 0, 4, 0) != zanErrCannotRead) return 1;
            return zanGetNumberOfChannels("/dev/zero");
        },
        kTimeLimit);
    ASSERT_TRUE(result.has_value()) << "no answer within " << kTimeLimit << " s";
    EXPECT_EQ(*result, zanErrCannotRead);
}

}  // namespace
}  // namespace zantest
