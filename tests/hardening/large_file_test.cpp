// Files of 2 GiB or more, made sparse so that they take no disk space. The
// library's positions are 32-bit, as AIFF's are: on x86-64 such a file is read
// like any other, up to its last chunk beyond 2^31; on i386 the stream cannot
// open it and every call that reads it reports zanErrCannotRead.
#include "hardening/hardening.h"
#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantest {
namespace {

constexpr uint32_t kSsndSize = 0x7FFFFFF0;               // the largest a scan walks is 2^31 - 2
constexpr uint32_t kFrames = (kSsndSize - 8) / 4;        // stereo 16-bit frames in it
constexpr uint64_t kApplAt = 38 + 8 + uint64_t{kSsndSize};  // 2^31 + 54
constexpr uint64_t kFileSize = kApplAt + 8 + 4 + 10;

const Bytes kLastFrames = {0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0, 0x00};  // (0.5, -0.5), (0.25, -0.25)
const Bytes kAppData = {'b', 'e', 'y', 'o', 'n', 'd', ' ', '2', 'G', '!'};

bool writeAt(int fd, const Bytes &bytes, uint64_t at) {
    return pwrite64(fd, bytes.data(), bytes.size(), static_cast<off64_t>(at)) == static_cast<ssize_t>(bytes.size());
}

Bytes readAt(const char *path, uint64_t at, size_t count) {
    Bytes bytes(count);
    int fd = open(path, O_RDONLY | O_LARGEFILE);
    ssize_t got = fd < 0 ? -1 : pread64(fd, bytes.data(), count, static_cast<off64_t>(at));
    if (fd >= 0) close(fd);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

// FORM, COMM and an SSND of nearly 2 GiB whose last two frames hold
// kLastFrames, then a "Zntr" APPL chunk that starts beyond 2^31.
class LargeFile : public ::testing::Test {
protected:
    void SetUp() override {
        AiffBuilder header;
        header.form(static_cast<uint32_t>(kFileSize - 8))  // FORM, ckSize, AIFF
            .comm(2, kFrames, 16, kRate44100)             // COMM: stereo, 16 bits
            .chunk("SSND", kSsndSize)                     // SSND, ckSize
            .be32(0)                                      // offset
            .be32(0);                                     // blockSize
        AiffBuilder appl;
        appl.chunk("APPL", 4 + 10).id("Zntr").bytes(kAppData);  // APPL, ckSize, signature, data
        int fd = open(file_.path(), O_WRONLY | O_LARGEFILE);
        ASSERT_GE(fd, 0);
        header_ = header.data();
        bool made = writeAt(fd, header_, 0) && writeAt(fd, kLastFrames, kApplAt - 8) &&
                    writeAt(fd, appl.data(), kApplAt) && ftruncate64(fd, static_cast<off64_t>(kFileSize)) == 0;
        close(fd);
        if (!made) GTEST_SKIP() << "cannot make a sparse file of 2 GiB here";
    }

    const char *path() const { return file_.path(); }

    TempFile file_;
    Bytes header_;
};

TEST_F(LargeFile, IsReadAsAnyOtherOnSixtyFourBitsAndCannotBeOpenedOnI386) {
    const bool opens = sizeof(long) == 8;
    const long frames = zanGetNumberOfFrames(path());
    float last[2] = {9, 9};
    const int32_t readLast = zanReadDataFromChannel(path(), last, kFrames - 2, 2, 1);
    float left[2] = {9, 9}, right[2] = {9, 9};
    float *entries[] = {left, right};
    const int32_t readBoth = zanReadData(path(), entries, kFrames - 2, 2, 2);
    unsigned char data[10] = {};
    const int32_t readApp = zanReadAppData(path(), data, 0, sizeof data);
    if (opens) {
        EXPECT_EQ(zanGetNumberOfChannels(path()), 2);
        EXPECT_EQ(zanGetWordlength(path()), 16);
        EXPECT_EQ(zanGetSampleRate(path()), 44100);
        EXPECT_EQ(frames, static_cast<long>(kFrames));
        EXPECT_EQ(readLast, 2);
        EXPECT_EQ(last[0], -0.5f);
        EXPECT_EQ(last[1], -0.25f);
        EXPECT_EQ(readBoth, 2);
        EXPECT_EQ(left[0], 0.5f);
        EXPECT_EQ(left[1], 0.25f);
        EXPECT_EQ(right[1], -0.25f);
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

TEST_F(LargeFile, AppendIsRefusedAndChangesNothing) {
    // On x86-64 the file is not laid out as zanInitFile writes it (an APPL
    // chunk follows the sound data) and holds more than 2^32 bits of sound
    // data already; on i386 it cannot be opened.
    float left[1] = {0.5f}, right[1] = {0.5f};
    float *entries[] = {left, right};
    const int descriptors = openDescriptorCount();
    EXPECT_EQ(zanWriteData(path(), entries, 1, 2), sizeof(long) == 8 ? zanErrCannotWrite : zanErrCannotRead);
    EXPECT_EQ(openDescriptorCount(), descriptors);
    struct stat64 st;
    ASSERT_EQ(stat64(path(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kFileSize);
    EXPECT_EQ(readAt(path(), 0, header_.size()), header_);
    EXPECT_EQ(readAt(path(), kApplAt - 8, 8), kLastFrames);
}

}  // namespace
}  // namespace zantest
