// Files of 2 GiB or more, made sparse so that they take no disk space. On
// x86-64 such a file is read like any other, up to its last chunk below 2^32,
// whatever the size of the chunks before it; on i386 the stream cannot open
// it and every call that reads it reports zanErrCannotRead.
#include "hardening/hardening.h"
#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zantest {
namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;
const bool kOpensLargeFiles = sizeof(long) == 8;

const Bytes kLastFrames = {0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0, 0x00};  // (0.5, -0.5), (0.25, -0.25)
const Bytes kAppData = {'b', 'e', 'y', 'o', 'n', 'd', ' ', '2', 'G', '!'};

// The bytes of a sparse file: pieces at their positions, holes between them.
using Pieces = std::vector<std::pair<uint64_t, Bytes>>;

// Fills the empty file at path with pieces and sets its length; false where
// this machine cannot hold such a file.
bool makeSparse(const char *path, const Pieces &pieces, uint64_t length) {
    int fd = open(path, O_WRONLY | O_LARGEFILE);
    if (fd < 0) return false;
    bool made = ftruncate64(fd, static_cast<off64_t>(length)) == 0;
    for (const auto &[at, bytes] : pieces)
        made = made && pwrite64(fd, bytes.data(), bytes.size(), static_cast<off64_t>(at)) ==
                           static_cast<ssize_t>(bytes.size());
    close(fd);
    return made;
}

Bytes readAt(const char *path, uint64_t at, size_t count) {
    Bytes bytes(count);
    int fd = open(path, O_RDONLY | O_LARGEFILE);
    ssize_t got = fd < 0 ? -1 : pread64(fd, bytes.data(), count, static_cast<off64_t>(at));
    if (fd >= 0) close(fd);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

// FORM, a stereo 16-bit COMM that declares two frames more than the SSND
// holds, an SSND of ssndSize whose last two frames hold kLastFrames, then a
// "Zntr" APPL chunk beyond 2^31 carrying kAppData. The sizes: one just below
// the huge chunks and a huge one of 2.4 GiB.
struct LargeCase {
    const char *name;
    uint32_t ssndSize;
};

void PrintTo(const LargeCase &c, std::ostream *os) { *os << c.name; }

const LargeCase kLargeCases[] = {
    {"SSND of ckSize 0x7FFFFFF0", 0x7FFFFFF0},
    {"SSND of ckSize 0x99999998 (2.4 GiB)", 0x99999998},
};

class LargeFile : public ::testing::TestWithParam<LargeCase> {
protected:
    void SetUp() override {
        ssndSize_ = GetParam().ssndSize;
        frames_ = (ssndSize_ - 8) / 4;
        applAt_ = 38 + 8 + uint64_t{ssndSize_};
        fileSize_ = applAt_ + 8 + 4 + kAppData.size();
        AiffBuilder header;
        header.form(static_cast<uint32_t>(fileSize_ - 8))  // FORM, ckSize, AIFF
            .comm(2, frames_ + 2, 16, kRate44100)          // COMM: stereo, 16 bits, 2 frames too many
            .chunk("SSND", ssndSize_)                      // SSND, ckSize
            .be32(0)                                       // offset
            .be32(0);                                      // blockSize
        AiffBuilder appl;
        appl.chunk("APPL", static_cast<uint32_t>(4 + kAppData.size())).id("Zntr").bytes(kAppData);  // APPL
        header_ = header.data();
        if (!makeSparse(path(), {{0, header_}, {applAt_ - 8, kLastFrames}, {applAt_, appl.data()}}, fileSize_))
            GTEST_SKIP() << "cannot make a sparse file of " << fileSize_ << " bytes here";
    }

    const char *path() const { return file_.path(); }

    TempFile file_;
    Bytes header_;
    uint32_t ssndSize_ = 0;
    uint32_t frames_ = 0;
    uint64_t applAt_ = 0;
    uint64_t fileSize_ = 0;
};

INSTANTIATE_TEST_SUITE_P(SsndSizes, LargeFile, ::testing::ValuesIn(kLargeCases),
                         [](const auto &info) { return std::to_string(info.index); });

// The declared frames beyond the SSND chunk read as 0.0 and are not counted:
// the APPL chunk behind the sound data is never decoded as samples.
TEST_P(LargeFile, IsReadAsAnyOtherOnSixtyFourBitsAndCannotBeOpenedOnI386) {
    SCOPED_TRACE(GetParam().name);
    const long frames = zanGetNumberOfFrames(path());
    float last[4] = {9, 9, 9, 9};
    const int32_t readLast = zanReadDataFromChannel(path(), last, frames_ - 2, 4, 1);
    float left[4] = {9, 9, 9, 9}, right[4] = {9, 9, 9, 9};
    float *entries[] = {left, right};
    const int32_t readBoth = zanReadData(path(), entries, frames_ - 2, 4, 2);
    unsigned char data[10] = {};
    const int32_t readApp = zanReadAppData(path(), data, 0, sizeof data);
    if (kOpensLargeFiles) {
        EXPECT_EQ(zanGetNumberOfChannels(path()), 2);
        EXPECT_EQ(zanGetWordlength(path()), 16);
        EXPECT_EQ(zanGetSampleRate(path()), 44100);
        EXPECT_EQ(frames, static_cast<long>(frames_) + 2) << "COMM as it stands";
        EXPECT_EQ(readLast, 2);
        EXPECT_EQ(std::vector<float>(last, last + 4), (std::vector<float>{-0.5f, -0.25f, 0.0f, 0.0f}));
        EXPECT_EQ(readBoth, 2);
        EXPECT_EQ(std::vector<float>(left, left + 4), (std::vector<float>{0.5f, 0.25f, 0.0f, 0.0f}));
        EXPECT_EQ(std::vector<float>(right, right + 4), (std::vector<float>{-0.5f, -0.25f, 0.0f, 0.0f}));
        EXPECT_EQ(readApp, 10);
        EXPECT_EQ(Bytes(data, data + 10), kAppData);
    } else {
        EXPECT_EQ(zanGetNumberOfChannels(path()), zanErrCannotRead);
        EXPECT_EQ(frames, zanErrCannotRead);
        EXPECT_EQ(readLast, zanErrCannotRead);
        EXPECT_EQ(last[0], 9.0f) << "a refused read touched the samples";
        EXPECT_EQ(readBoth, 0) << "no channel count: entries cleared";
        EXPECT_EQ(left[0], 0.0f);
        EXPECT_EQ(readApp, zanErrCannotRead);
    }
}

// An open handle counts the frames the SSND chunk holds and reads the last of
// them at their 64-bit positions.
TEST_P(LargeFile, OpensWithTheFramesItsSoundDataHoldOrNotAtAllOnI386) {
    SCOPED_TRACE(GetParam().name);
    int32_t result = 1;
    zanFile *file = zanOpen(path(), &result);
    if (!kOpensLargeFiles) {
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(result, zanErrCannotRead);
        return;
    }
    ASSERT_NE(file, nullptr) << result;
    EXPECT_EQ(zanFileFrames(file), frames_);
    EXPECT_EQ(zanFileDeclaredFrames(file), frames_ + 2);
    float left[4] = {9, 9, 9, 9}, right[4] = {9, 9, 9, 9};
    float *entries[] = {left, right};
    EXPECT_EQ(zanReadFrames(file, entries, frames_ - 2, 4, 2), 2);
    EXPECT_EQ(std::vector<float>(left, left + 4), (std::vector<float>{0.5f, 0.25f, 0.0f, 0.0f}));
    EXPECT_EQ(std::vector<float>(right, right + 4), (std::vector<float>{-0.5f, -0.25f, 0.0f, 0.0f}));
    EXPECT_EQ(zanClose(file), 0);
}

TEST_P(LargeFile, AppendIsRefusedAndChangesNothing) {
    // On x86-64 the file is not laid out as zanInitFile writes it (an APPL
    // chunk follows the sound data) and holds more than 2^32 bits of sound
    // data already; on i386 it cannot be opened.
    float left[1] = {0.5f}, right[1] = {0.5f};
    float *entries[] = {left, right};
    const int descriptors = openDescriptorCount();
    EXPECT_EQ(zanWriteData(path(), entries, 1, 2), kOpensLargeFiles ? zanErrCannotWrite : zanErrCannotRead);
    EXPECT_EQ(openDescriptorCount(), descriptors);
    struct stat64 st;
    ASSERT_EQ(stat64(path(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), fileSize_);
    EXPECT_EQ(readAt(path(), 0, header_.size()), header_);
    EXPECT_EQ(readAt(path(), applAt_ - 8, 8), kLastFrames);
}

// Files beyond 4 GiB: a "Zntr" APPL chunk at 38 carrying "early", a huge SSND
// that ends where the case says, and there a second "Zntr" APPL chunk whose
// 16 data bytes run beyond 2^32. A chunk header at 2^32 or beyond ends the
// walk, as does one whose data would start there; data that start below
// 2^32 are read at their true positions, not at positions cut to 32 bits.
struct BeyondCase {
    const char *name;
    uint64_t lateAt;      // position of the second APPL chunk's header
    const char *wanted;   // what a read of 5 bytes from data byte offset gives
    uint32_t offset;
};
// A read at a position cut to 32 bits would give bytes of the file's header.

const BeyondCase kBeyondCases[] = {
    {"header at 2^32", k4GiB, "early", 0},
    {"header at 2^32 + 2", k4GiB + 2, "early", 0},
    {"data from 2^32", k4GiB - 12, "early", 0},
    {"data from 2^32 - 2", k4GiB - 14, "late0", 0},
    {"data from 2^32 - 2, read beyond 2^32", k4GiB - 14, "late4", 8},
    {"header at 2^32 - 16, read beyond 2^32", k4GiB - 16, "late4", 8},
};

TEST(LargeFileBeyondFourGigabytes, ApplChunksAreReadAtTheirTruePositionsOrNotAtAll) {
    if (!kOpensLargeFiles) GTEST_SKIP() << "files of 2 GiB or more cannot be opened on this target";
    for (const BeyondCase &c : kBeyondCases) {
        SCOPED_TRACE(c.name);
        const uint32_t ssndSize = static_cast<uint32_t>(c.lateAt - (56 + 8));
        AiffBuilder header;
        header.form(0)                                           // FORM, ckSize (not used), AIFF
            .comm(1, 4, 8, kRate44100)                           // COMM at 12: mono 8-bit, 4 frames
            .chunk("APPL", 9).id("Zntr").bytes({'e', 'a', 'r', 'l', 'y'}).pad()  // APPL at 38
            .chunk("SSND", ssndSize)                             // SSND at 56, up to lateAt
            .be32(0)                                             // offset
            .be32(0);                                            // blockSize
        ASSERT_EQ(header.size(), 72u);
        AiffBuilder late;
        late.chunk("APPL", 4 + 16).id("Zntr");  // APPL: ckSize, signature
        for (char c : std::string("late0---late4---")) late.bytes({static_cast<unsigned char>(c)});  // data
        TempFile file;
        ASSERT_TRUE(makeSparse(file.path(), {{0, header.data()}, {c.lateAt, late.data()}}, c.lateAt + late.size()))
            << "cannot make a sparse file beyond 4 GiB here";
        char got[6] = {};
        EXPECT_EQ(zanReadAppData(file.path(), got, c.offset, 5), 5);
        EXPECT_STREQ(got, c.wanted);
        EXPECT_EQ(zanGetNumberOfFrames(file.path()), 4) << "the walk stands";
    }
}

// The caller's reads of a file of length bytes: pieces at their positions,
// zeros between.
struct SparseSource {
    Pieces pieces;
    uint64_t length;

    static int64_t read(void *context, void *destination, int64_t position, int64_t length) {
        const SparseSource &s = *static_cast<const SparseSource *>(context);
        const uint64_t from = static_cast<uint64_t>(position);
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(length), s.length - from);
        unsigned char *out = static_cast<unsigned char *>(destination);
        std::memset(out, 0, n);
        for (const auto &[at, bytes] : s.pieces) {
            const uint64_t begin = std::max(at, from), end = std::min(at + bytes.size(), from + n);
            if (begin < end) std::memcpy(out + (begin - from), bytes.data() + (begin - at), end - begin);
        }
        return static_cast<int64_t>(n);
    }
};

// A source beyond 4 GiB opens on either target and reads as a file of its
// bytes does on x86-64: an SSND chunk from 38 whose sound data run beyond
// 2^32 to its end, where a COMM chunk of one channel lies beyond the walk's
// end.
TEST(LargeSource, OpensOnEveryTargetAndReadsTheSoundDataBeyondFourGigabytes) {
    const uint32_t ssndSize = 0xFFFFFFF0;
    const uint32_t frames = (ssndSize - 8) / 4;
    const uint64_t ssndEnd = 38 + 8 + uint64_t{ssndSize};
    AiffBuilder header, late;
    header.form(0)                               // FORM, ckSize (not used), AIFF
        .comm(2, frames + 2, 16, kRate44100)     // COMM at 12: stereo 16-bit, 2 frames too many
        .chunk("SSND", ssndSize)                 // SSND at 38, beyond 2^32
        .be32(0)                                 // offset
        .be32(0);                                // blockSize
    late.comm(1, 1, 8, kRate48000);              // COMM at the SSND's end: not walked to
    SparseSource sparse{{{0, header.data()}, {ssndEnd - 8, kLastFrames}, {ssndEnd, late.data()}},
                        ssndEnd + late.size()};
    const zanSource source{&sparse, SparseSource::read, static_cast<int64_t>(sparse.length)};
    int32_t result = 1;
    zanFile *file = zanOpenSource(&source, &result);
    ASSERT_NE(file, nullptr) << result;
    EXPECT_EQ(zanFileChannels(file), 2);
    EXPECT_EQ(zanFileWordlength(file), 16);
    EXPECT_EQ(zanFileFrames(file), frames);
    EXPECT_EQ(zanFileDeclaredFrames(file), frames + 2);
    float left[4] = {9, 9, 9, 9}, right[4] = {9, 9, 9, 9};
    float *entries[] = {left, right};
    EXPECT_EQ(zanReadFrames(file, entries, frames - 2, 4, 2), 2);
    EXPECT_EQ(std::vector<float>(left, left + 4), (std::vector<float>{0.5f, 0.25f, 0.0f, 0.0f}));
    EXPECT_EQ(std::vector<float>(right, right + 4), (std::vector<float>{-0.5f, -0.25f, 0.0f, 0.0f}));
    EXPECT_EQ(zanClose(file), 0);
}

}  // namespace
}  // namespace zantest
