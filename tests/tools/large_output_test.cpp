// zanther tone and convert write past 512 MiB of sound data, up to the
// largest file an append handle writes (FORM's 4 GiB; 2 GiB on i386), and
// refuse a longer one before writing anything. Each writes a little more
// than 512 MiB and skips where the disk cannot hold that.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_file.h"
#include "tools/run_tool.h"
#include "zanther.h"

namespace zantest {
namespace {

// The largest file an append handle writes on this target.
const int64_t kLargestFile = std::min<int64_t>(int64_t{UINT32_MAX} + 8, LONG_MAX);

const char *limitWords() {
    return sizeof(long) == 8 ? "pass 4 GiB" : "reach 2 GiB";
}

bool haveRoomFor(const std::string &folder, uint64_t bytes) {
    struct statvfs fs;
    return statvfs(folder.c_str(), &fs) == 0 && uint64_t{fs.f_bavail} * fs.f_frsize > bytes;
}

uint32_t be32At(const Bytes &b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The first count bytes of the file at path.
Bytes headOf(const std::string &path, size_t count) {
    Bytes head(count);
    const int fd = open(path.c_str(), O_RDONLY | O_LARGEFILE);
    EXPECT_EQ(pread64(fd, head.data(), count, 0), static_cast<ssize_t>(count));
    close(fd);
    return head;
}

int64_t sizeOf(const std::string &path) {
    struct stat64 st;
    return stat64(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The last count frames of a file, channel by channel.
std::vector<std::vector<float>> lastFrames(const std::string &path, uint32_t count) {
    int32_t result = 1;
    zanFile *file = zanOpen(path.c_str(), &result);
    EXPECT_NE(file, nullptr) << result;
    if (file == nullptr) return {};
    const int32_t channels = zanFileChannels(file);
    std::vector<std::vector<float>> frames(static_cast<size_t>(channels), std::vector<float>(count));
    std::vector<float *> entries;
    for (auto &channel : frames) entries.push_back(channel.data());
    EXPECT_EQ(zanReadFrames(file, entries.data(), zanFileFrames(file) - count, static_cast<int32_t>(count), channels),
              static_cast<int32_t>(count));
    zanClose(file);
    return frames;
}

TEST(ZantherTone, RecordsPastFiveHundredTwelveMiBAndRefusesAToneBeyondTheLargestFile) {
    TempDir dir;
    const std::string path = dir.file("tone.aiff");

    // One frame beyond the largest file of 8-bit mono at 1 MHz: refused, and
    // the file of that name left as it was.
    ASSERT_TRUE(writeFileBytes(path.c_str(), bytes("keep")));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(kLargestFile - 54 + 1) / 1e6);
    const Outcome refused =
        runTool({"tone", path, "--rate", "1000000", "--bits", "8", "--channels", "1", "--seconds", seconds});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(std::string("too long: the file would ") + limitWords()), std::string::npos)
        << refused.err;
    EXPECT_EQ(text(readFileBytes(path.c_str())), "keep");

    // 540,000,000 bytes of stereo 32-bit sound.
    const uint32_t frames = 67500000;
    if (!haveRoomFor(dir.path(), uint64_t{1} << 30)) GTEST_SKIP() << "less than 1 GiB free for a 540 MB tone";
    const Outcome made =
        runTool({"tone", path, "--rate", "1000000", "--bits", "32", "--channels", "2", "--seconds", "67.5"});
    ASSERT_EQ(made.status, 0) << made.err;
    const uint64_t sound = uint64_t{frames} * 8;
    EXPECT_EQ(sizeOf(path), static_cast<int64_t>(54 + sound));
    const Bytes head = headOf(path, 54);
    EXPECT_EQ(be32At(head, 4), 46 + sound) << "FORM's size";
    EXPECT_EQ(be32At(head, 22), frames) << "COMM's frames";
    EXPECT_EQ(be32At(head, 42), sound + 8) << "SSND's size";
    // 32-bit words hold the tone's floats exactly.
    const std::vector<std::vector<float>> last = lastFrames(path, 3);
    ASSERT_EQ(last.size(), 2u);
    for (uint32_t i = 0; i < 3; ++i) {
        const double phase = 2.0 * 3.14159265358979323846 * 440.0 * static_cast<double>(frames - 3 + i) / 1e6;
        const float expected = static_cast<float>(0.5 * std::sin(phase));
        EXPECT_FLOAT_EQ(last[0][i], expected) << "frame " << frames - 3 + i;
        EXPECT_FLOAT_EQ(last[1][i], expected) << "frame " << frames - 3 + i;
    }
}

// An 8-bit mono AIFF file of frames frames, made sparse: a MARK chunk with a
// marker at the end, a NAME chunk, then the sound data, all silence but the
// last four bytes. False where the file system cannot hold it.
bool makeSparseInput(const std::string &path, uint32_t frames) {
    AiffBuilder b;
    const uint32_t headerSize = 12 + 26 + 20 + 12 + 16;
    b.form(static_cast<uint32_t>(headerSize - 8 + uint64_t{frames}))
        .comm(1, frames, 8, kRate44100)
        .chunk("MARK", 12)
        .be16(1)
        .be16(1)
        .be32(frames)
        .bytes({3, 'e', 'n', 'd'})
        .chunk("NAME", 4)
        .bytes({'t', 'o', 'n', 'e'})
        .chunk("SSND", static_cast<uint32_t>(uint64_t{frames} + 8))
        .be32(0)
        .be32(0);
    if (!writeFileBytes(path.c_str(), b.data())) return false;
    const unsigned char last[] = {0x40, 0xC0, 0x7F, 0x80};
    const int fd = open(path.c_str(), O_WRONLY | O_LARGEFILE);
    const bool made = fd >= 0 && ftruncate64(fd, static_cast<off64_t>(headerSize) + frames) == 0 &&
                      pwrite64(fd, last, 4, static_cast<off64_t>(headerSize) + frames - 4) == 4;
    if (fd >= 0) close(fd);
    return made;
}

TEST(ZantherConvert, WritesPastFiveHundredTwelveMiBAndRefusesAnOutputBeyondTheLargestFile) {
    TempDir dir;
    const std::string in = dir.file("in.aiff"), out = dir.file("out.aiff");

    // 32-bit words of one frame more than the largest file holds: refused
    // before anything is written.
    const uint32_t tooMany = static_cast<uint32_t>((kLargestFile - 54) / 4 + 1);
    if (!makeSparseInput(in, tooMany)) GTEST_SKIP() << "no sparse file of " << tooMany << " bytes here";
    const Outcome refused = runTool({"convert", in, out, "--bits", "32"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(std::string("too long: in 32-bit words the output would ") + limitWords()),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(sizeOf(out), -1) << "no output";
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"in.aiff"}) << "no temporary left";

    // 8-bit words into 16-bit ones: 540,000,000 bytes of sound, the marker
    // and the NAME chunk carried over.
    const uint32_t frames = 270000000;
    if (!haveRoomFor(dir.path(), uint64_t{3} << 30)) GTEST_SKIP() << "less than 3 GiB free for a 540 MB output";
    ASSERT_TRUE(makeSparseInput(in, frames));
    const Outcome converted = runTool({"convert", in, out, "--bits", "16"});
    ASSERT_EQ(converted.status, 0) << converted.err;

    int32_t result = 1;
    zanFile *file = zanOpen(out.c_str(), &result);
    ASSERT_NE(file, nullptr) << result;
    EXPECT_EQ(zanFileFrames(file), frames);
    EXPECT_EQ(zanFileDeclaredFrames(file), frames);
    EXPECT_EQ(zanFileWordlength(file), 16);
    ASSERT_EQ(zanFileMarkerCount(file), 1);
    zanMarker marker = {};
    ASSERT_EQ(zanFileMarker(file, 0, &marker), 0);
    EXPECT_EQ(marker.position, frames);
    EXPECT_STREQ(marker.name, "end");
    // Every chunk, SSND last and ending where the file ends, FORM's size the
    // file's less 8.
    std::vector<std::string> ids;
    zanChunk ssnd = {};
    for (int32_t i = 0; i < zanFileChunkCount(file); ++i) {
        zanChunk chunk;
        ASSERT_EQ(zanFileChunk(file, i, &chunk), 0);
        ids.push_back(chunk.id);
        ssnd = chunk;
    }
    zanClose(file);
    EXPECT_EQ(ids, (std::vector<std::string>{"COMM", "MARK", "NAME", "SSND"}));
    const uint64_t sound = uint64_t{frames} * 2;
    EXPECT_EQ(ssnd.size, sound + 8);
    EXPECT_EQ(static_cast<int64_t>(ssnd.offset + 8 + ssnd.size), sizeOf(out));
    EXPECT_EQ(be32At(headOf(out, 8), 4), sizeOf(out) - 8) << "FORM's size";
    const std::vector<std::vector<float>> last = lastFrames(out, 5);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], (std::vector<float>{0.0f, 0.5f, -0.5f, 127 / 128.0f, -1.0f}));
}

}  // namespace
}  // namespace zantest
