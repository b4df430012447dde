// Recordings past 2^32 bits of sound data, made sparse so that they take no
// disk space: an append handle crosses 512 MiB and goes on until FORM's size
// would pass 2^32 - 1 (on i386, until the file would reach 2 GiB), every size
// exact; the next append is refused and the file stays valid.
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace zantest {
namespace {

struct RecordingCase {
    const char *name;
    uint32_t type;  // 0: zanCreate's AIFF
    int32_t bits;
    int32_t channels;
    uint32_t headerSize;
    uint32_t commAt;  // COMM's position
};

constexpr uint32_t kFl32 = 0x666C3332;  // "fl32"
constexpr uint32_t kSowt = 0x736F7774;  // "sowt"

// 8-bit mono ends with FORM's size at 2^32 - 1 exactly.
const RecordingCase kCases[] = {
    {"AIFF 8-bit mono", 0, 8, 1, 54, 12},
    {"AIFF-C fl32 stereo", kFl32, 32, 2, 24 + 8 + 22 + 22 + 16, 24},
    {"AIFF-C sowt stereo", kSowt, 16, 2, 24 + 8 + 22 + 2 + 16, 24},
};

void PrintTo(const RecordingCase &c, std::ostream *os) { *os << c.name; }

uint32_t be32(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void putBe32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

class LargeRecording : public ::testing::TestWithParam<RecordingCase> {
protected:
    const RecordingCase &c() const { return GetParam(); }
    int64_t frameBytes() const { return int64_t{c().bits / 8} * c().channels; }

    zanFile *create() const {
        return c().type == 0 ? zanCreate(file_.path(), 44100.0, c().bits, c().channels, nullptr)
                             : zanCreateAifc(file_.path(), 44100.0, c().type, c().bits, c().channels, nullptr);
    }

    // The header as the file holds it.
    std::vector<unsigned char> header() const {
        std::vector<unsigned char> h(c().headerSize);
        const int fd = open(file_.path(), O_RDONLY | O_LARGEFILE);
        EXPECT_EQ(pread64(fd, h.data(), h.size(), 0), static_cast<ssize_t>(h.size()));
        close(fd);
        return h;
    }

    // Every size field of a header for frames frames.
    void expectSizes(const std::vector<unsigned char> &h, uint32_t frames) const {
        const uint64_t sound = uint64_t{frames} * static_cast<uint64_t>(frameBytes());
        EXPECT_EQ(be32(&h[4]), c().headerSize - 8 + sound) << "FORM's size";
        EXPECT_EQ(be32(&h[c().commAt + 10]), frames) << "COMM's frames";
        EXPECT_EQ(be32(&h[c().headerSize - 12]), sound + 8) << "SSND's size";
    }

    // Makes the file (closed) declare and hold frames frames: the sizes of
    // its header set, its length set, the frames added a hole. False where
    // this machine cannot hold such a file.
    bool growTo(uint32_t frames) const {
        std::vector<unsigned char> h = header();
        const uint64_t sound = uint64_t{frames} * static_cast<uint64_t>(frameBytes());
        putBe32(&h[4], static_cast<uint32_t>(c().headerSize - 8 + sound));
        putBe32(&h[c().commAt + 10], frames);
        putBe32(&h[c().headerSize - 12], static_cast<uint32_t>(sound + 8));
        const int fd = open(file_.path(), O_WRONLY | O_LARGEFILE);
        bool made = fd >= 0 && ftruncate64(fd, static_cast<off64_t>(c().headerSize + sound)) == 0 &&
                    pwrite64(fd, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size());
        if (fd >= 0) close(fd);
        return made;
    }

    TempFile file_;
};

// A block of frames of distinct values the type stores exactly.
std::vector<std::vector<float>> blockOf(int channels, int frames, float base) {
    std::vector<std::vector<float>> b(static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i) b[static_cast<size_t>(ch)].push_back(base - 0.0625f * (i + ch));
    return b;
}

int32_t append(zanFile *file, std::vector<std::vector<float>> &block) {
    std::vector<float *> buffers;
    for (auto &ch : block) buffers.push_back(ch.data());
    return zanAppendFrames(file, buffers.data(), static_cast<int32_t>(block[0].size()),
                           static_cast<int32_t>(block.size()));
}

TEST_P(LargeRecording, CrossesFiveHundredTwelveMiBAndStopsAtTheLimit) {
    SCOPED_TRACE(c().name);
    zanFile *handle = create();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(zanClose(handle), 0);

    // Just below 2^32 bits, a block that crosses it.
    const uint32_t below = static_cast<uint32_t>((int64_t{1} << 29) / frameBytes() - 3);
    if (!growTo(below)) GTEST_SKIP() << "cannot make a sparse file of 512 MiB here";
    handle = zanOpenForAppend(file_.path(), nullptr);
    ASSERT_NE(handle, nullptr);
    std::vector<std::vector<float>> crossing = blockOf(c().channels, 8, 0.5f);
    EXPECT_EQ(append(handle, crossing), 8 * frameBytes());
    ASSERT_EQ(zanClose(handle), 0);
    expectSizes(header(), below + 8);

    // Five frames short of the limit: five more fill the file, one more is
    // refused.
    const int64_t largestEnd = std::min<int64_t>(int64_t{UINT32_MAX} + 8, LONG_MAX);
    const uint32_t limit = static_cast<uint32_t>((largestEnd - c().headerSize) / frameBytes());
    if (!growTo(limit - 5)) GTEST_SKIP() << "cannot make a sparse file of 4 GiB here";
    handle = zanOpenForAppend(file_.path(), nullptr);
    ASSERT_NE(handle, nullptr);
    std::vector<std::vector<float>> last = blockOf(c().channels, 5, 0.75f);
    EXPECT_EQ(append(handle, last), 5 * frameBytes());
    std::vector<std::vector<float>> beyond = blockOf(c().channels, 1, 0.25f);
    EXPECT_EQ(append(handle, beyond), zanErrCannotWrite);
    ASSERT_EQ(zanClose(handle), 0);
    const std::vector<unsigned char> h = header();
    expectSizes(h, limit);
    if (c().bits == 8) {
        EXPECT_EQ(be32(&h[4]), sizeof(long) == 8 ? UINT32_MAX : uint32_t{INT32_MAX} - 8);
    }
    struct stat64 st;
    ASSERT_EQ(stat64(file_.path(), &st), 0);
    EXPECT_EQ(st.st_size, c().headerSize + int64_t{limit} * frameBytes());
    EXPECT_EQ(zanOpenForAppend(file_.path(), nullptr), nullptr) << "no room for one frame more";

    // The last frames read back.
    int32_t result = 1;
    zanFile *reader = zanOpen(file_.path(), &result);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(zanFileFrames(reader), limit);
    std::vector<std::vector<float>> back(static_cast<size_t>(c().channels), std::vector<float>(5));
    std::vector<float *> entries;
    for (auto &ch : back) entries.push_back(ch.data());
    EXPECT_EQ(zanReadFrames(reader, entries.data(), limit - 5, 5, c().channels), 5);
    zanClose(reader);
    EXPECT_EQ(back, blockOf(c().channels, 5, 0.75f));
}

INSTANTIATE_TEST_SUITE_P(Types, LargeRecording, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::to_string(info.index); });

}  // namespace
}  // namespace zantest
