// zanRepairFile on files damaged as crashes, cuts and pipe writers damage
// them: the header is mended, every other byte stays, and the peers then
// read every frame; a refusal leaves the file byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repair/sound_files.h"
#include "support/child_process.h"
#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

constexpr int64_t kCannotSetUp = INT64_MIN;

// The damage done to a well-formed file of layout.frames frames.
struct RepairCase {
    const char *name;
    SoundLayout layout;
    uint32_t framesDeclared;  // COMM's count once damaged
    uint32_t framesHeld;      // the whole frames left in the file
    std::function<void(const SoundFile &good, Bytes &file)> damage;
};

// Sizes a file of n frames of 2 x 16 bits would have in the 54-byte layout.
uint32_t ssndSizeFor(uint32_t frames) { return 8 + frames * 4; }
uint32_t formSizeFor(uint32_t frames) { return 46 + frames * 4; }

const RepairCase kRepairCases[] = {
    {"CutCopy", {2, 16, 1000, false}, 1000, 500,
     [](const SoundFile &good, Bytes &file) { file.resize(good.sound + 500 * 4); }},
    {"KilledBeforeClose", {2, 16, 1000, false}, 0, 1000,
     [](const SoundFile &good, Bytes &file) {
         setField32(file, 4, formSizeFor(0));
         setField32(file, good.comm + 10, 0);
         setField32(file, good.ssnd + 4, ssndSizeFor(0));
     }},
    {"EverySizeZero", {1, 24, 1000, false}, 0, 1000,
     [](const SoundFile &good, Bytes &file) {
         setField32(file, 4, 0);
         setField32(file, good.comm + 4, 0);
         setField32(file, good.comm + 10, 0);
         setField32(file, good.ssnd + 4, 0);
     }},
    {"StaleSsndSize", {2, 16, 1000, false}, 1000, 1000,
     [](const SoundFile &good, Bytes &file) { setField32(file, good.ssnd + 4, ssndSizeFor(400)); }},
    {"TornLastFrame", {2, 16, 1000, false}, 990, 1000,
     [](const SoundFile &good, Bytes &file) {
         setField32(file, 4, formSizeFor(990));
         setField32(file, good.comm + 10, 990);
         setField32(file, good.ssnd + 4, ssndSizeFor(990));
         file.insert(file.end(), {0x12, 0x34, 0x56});  // three of a frame's four bytes
     }},
    {"FormSizePastTheEnd", {2, 8, 1000, false}, 1000, 1000,
     [](const SoundFile &, Bytes &file) { setField32(file, 4, 46 + 2000 + 1000); }},
    {"SowtLeftByACrash", {2, 16, 1000, true}, 0, 1000,
     [](const SoundFile &good, Bytes &file) {
         setField32(file, 4, 4 + 12 + 32 + 16);
         setField32(file, good.comm + 10, 0);
         setField32(file, good.ssnd + 4, 8);
         file.push_back(0x7F);  // a torn frame of one byte
     }},
};

void PrintTo(const RepairCase &c, std::ostream *os) { *os << c.name; }

// The file as the repair should leave it: the well-formed file of the frames
// held, then whatever the damage left behind the last whole frame.
Bytes repairedBytes(const RepairCase &c, const Bytes &damaged) {
    SoundLayout held = c.layout;
    held.frames = c.framesHeld;
    Bytes expected = makeSoundFile(held).bytes;
    if (damaged.size() > expected.size()) expected.insert(expected.end(), damaged.begin() + expected.size(), damaged.end());
    return expected;
}

class Repair : public ::testing::TestWithParam<RepairCase> {
protected:
    void SetUp() override {
        const SoundFile good = makeSoundFile(GetParam().layout);
        damaged_ = good.bytes;
        GetParam().damage(good, damaged_);
        file_.write(damaged_);
    }
    Bytes damaged_;
    TempFile file_;
};

TEST_P(Repair, MendsTheHeaderAndNoOtherByte) {
    const RepairCase &c = GetParam();
    uint32_t before = 7, after = 7;
    ASSERT_EQ(zanRepairFile(file_.path(), &before, &after), 0);
    EXPECT_EQ(before, c.framesDeclared);
    EXPECT_EQ(after, c.framesHeld);
    EXPECT_EQ(file_.read(), repairedBytes(c, damaged_));

    // A second repair finds nothing to do and writes nothing.
    struct stat first, second;
    ASSERT_EQ(stat(file_.path(), &first), 0);
    EXPECT_EQ(zanRepairFile(file_.path(), &before, &after), 1);
    EXPECT_EQ(before, c.framesHeld);
    EXPECT_EQ(after, c.framesHeld);
    ASSERT_EQ(stat(file_.path(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    zanFinding finding;
    EXPECT_EQ(zanCheckFile(file_.path(), &finding, 1), c.name == std::string("TornLastFrame") ||
                                                           c.name == std::string("SowtLeftByACrash"));
}

TEST_P(Repair, PeersReadEveryFrameAfterwards) {
    const RepairCase &c = GetParam();
    ASSERT_EQ(zanRepairFile(file_.path(), nullptr, nullptr), 0);
    const Bytes expected = firstFrames(makeSoundFile(c.layout), c.layout, c.framesHeld);
    for (Peer peer : {Peer::libsndfile, Peer::sox, Peer::ffmpeg, Peer::pythonAifc}) {
        SCOPED_TRACE(peerName(peer));
        if (!havePeer(peer)) {
            ADD_FAILURE() << peerName(peer) << " is not installed";
            continue;
        }
        const Bytes decoded = peerCodes(peer, file_.path(), c.layout.bits);
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected) << "the samples differ";
    }
    // The readers here report the repaired count.
    int32_t opened = 1;
    zanFile *handle = zanOpen(file_.path(), &opened);
    ASSERT_NE(handle, nullptr) << opened;
    EXPECT_EQ(zanFileFrames(handle), c.framesHeld);
    zanClose(handle);
    if (!c.layout.sowt) {
        EXPECT_EQ(zanGetNumberOfFrames(file_.path()), static_cast<long>(c.framesHeld));
    }
}

INSTANTIATE_TEST_SUITE_P(DamagedFiles, Repair, ::testing::ValuesIn(kRepairCases),
                         [](const ::testing::TestParamInfo<RepairCase> &info) { return info.param.name; });

TEST(Repair, KeepsThePermissionBits) {
    TempFile file;
    Bytes bytes = makeSoundFile({1, 16, 100, false}).bytes;
    setField32(bytes, 22, 0);  // COMM declares no frames
    file.write(bytes);
    ASSERT_EQ(chmod(file.path(), 0640), 0);
    ASSERT_EQ(zanRepairFile(file.path(), nullptr, nullptr), 0);
    struct stat status;
    ASSERT_EQ(stat(file.path(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A file of more than 64 MiB has its header rewritten where it lies: the
// same file, not a copy. A sparse file costs no disk.
TEST(Repair, RewritesTheHeaderOfALargeFileInPlace) {
    TempFile file;
    Bytes header = makeSoundFile({2, 16, 0, false}).bytes;  // COMM 0 frames, SSND size 8
    file.write(header);
    const uint32_t frames = (65u << 20) / 4;
    ASSERT_EQ(truncate(file.path(), 54 + int64_t{frames} * 4), 0);
    struct stat before, after;
    ASSERT_EQ(stat(file.path(), &before), 0);
    uint32_t framesAfter = 0;
    ASSERT_EQ(zanRepairFile(file.path(), nullptr, &framesAfter), 0);
    EXPECT_EQ(framesAfter, frames);
    ASSERT_EQ(stat(file.path(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(zanGetNumberOfFrames(file.path()), static_cast<long>(frames));
    setField32(header, 4, 46 + frames * 4);
    setField32(header, 22, frames);
    setField32(header, 42, 8 + frames * 4);
    const Bytes now = file.read();
    EXPECT_TRUE(std::equal(header.begin(), header.end(), now.begin()));
}

// Where the readers would not agree with the mended header (here they take
// the second COMM chunk), a file rewritten in place is not written at all:
// its times stay as they were set, long ago.
TEST(Repair, LeavesALargeFileUnwrittenWhereTheReadersWouldDisagree) {
    TempFile file;
    const Bytes header = AiffBuilder()
                             .form(0)
                             .comm(2, 0, 16, kRate44100)  // 0 frames: in need of repair
                             .comm(2, 0, 16, kRate44100)  // the COMM the readers take
                             .chunk("SSND", 8).be32(0).be32(0)
                             .data();
    file.write(header);
    ASSERT_EQ(truncate(file.path(), int64_t{65} << 20), 0);
    const struct timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.path(), longAgo, 0), 0);
    uint32_t after = 7;
    EXPECT_EQ(zanRepairFile(file.path(), nullptr, &after), zanErrNoFrames);
    EXPECT_EQ(after, 7u);
    struct stat status;
    ASSERT_EQ(stat(file.path(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1000000000) << "the file was written";
    const Bytes now = file.read();
    ASSERT_EQ(now.size(), size_t{65} << 20);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), now.begin()));
}

// --- What is no sound, and sound that looks like a chunk ----------------------

constexpr Rate80 kRate8000 = {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
const Bytes kJunk = {'j', 'u', 'n', 'k', ' ', 'j', 'u', 'n', 'k', '\n'};  // reads as no chunk: its size would be huge

// A file laid out as AFsp's Ptjunk.aif: AIFF-C of 15 frames of mono mu-law
// (SSND at 62, an odd size and its pad byte), FORM's size right, and 10 junk
// bytes behind FORM's end.
Bytes junkBehindForm(uint32_t framesDeclared) {
    AiffBuilder b;
    b.form(0, "AIFC")
        .chunk("FVER", 4).be32(0xA2805140)                               // AIFF-C version 1
        .commAifc(1, framesDeclared, 16, kRate8000, "ulaw", "mu-law")    // at 24, ckSize 30
        .chunk("SSND", 8 + 15).be32(0).be32(0).pad(15, 0x55).pad(1)      // at 62
        .patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    b.bytes(kJunk);
    return b.data();
}

std::vector<zanFinding> findingsOf(const char *path) {
    std::vector<zanFinding> findings(16);
    const int32_t count = zanCheckFile(path, findings.data(), 16);
    findings.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return findings;
}

TEST(Trust, JunkBehindATrustedFormStaysTrailing) {
    const Bytes junk = junkBehindForm(15);
    TempFile file(junk);
    const std::vector<zanFinding> found = findingsOf(file.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, zanFindTrailingBytes);
    EXPECT_EQ(found[0].offset, 94);
    EXPECT_EQ(found[0].actual, 10);
    uint32_t before = 0, after = 0;
    EXPECT_EQ(zanRepairFile(file.path(), &before, &after), 1);
    EXPECT_EQ(after, 15u);
    EXPECT_TRUE(file.read() == junk);
}

// Frames a trusted SSND holds behind COMM's count are counted; SSND and FORM
// keep their sizes, and the junk stays behind them.
TEST(Trust, FramesATrustedSsndHoldsAreCountedAndJunkIsNot) {
    TempFile file(junkBehindForm(10));
    const std::vector<zanFinding> found = findingsOf(file.path());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, zanFindFramesUncounted);
    EXPECT_EQ(found[0].declared, 10);
    EXPECT_EQ(found[0].actual, 15);
    EXPECT_EQ(found[1].kind, zanFindTrailingBytes);
    uint32_t before = 0, after = 0;
    ASSERT_EQ(zanRepairFile(file.path(), &before, &after), 0);
    EXPECT_EQ(before, 10u);
    EXPECT_EQ(after, 15u);
    EXPECT_TRUE(file.read() == junkBehindForm(15));
}

// A take whose header counts no frames, and one whose SSND size is stale
// (FORM's is right): the first frame behind what SSND's size holds reads as
// a chunk header, an ID of printable characters and a size that fits. The
// bytes behind that "chunk" make none, so it is sound.
Bytes soundLikeAChunkAt(uint32_t framesCounted, bool formRight) {
    SoundFile good = makeSoundFile({2, 16, 1000, false});
    Bytes bytes = good.bytes;
    const size_t at = good.sound + framesCounted * 4;
    const Bytes header = {'Z', 'q', '#', 'k', 0, 0, 0, 16};
    std::copy(header.begin(), header.end(), bytes.begin() + static_cast<long>(at));
    setField32(bytes, good.comm + 10, framesCounted);
    setField32(bytes, good.ssnd + 4, ssndSizeFor(framesCounted));
    if (!formRight) setField32(bytes, 4, formSizeFor(framesCounted));
    return bytes;
}

TEST(Trust, SoundThatReadsAsAChunkHeaderIsSound) {
    for (const auto &c : {std::make_pair(0u, false), std::make_pair(400u, true), std::make_pair(400u, false)}) {
        SCOPED_TRACE(std::to_string(c.first) + " frames counted, FORM's size " + (c.second ? "right" : "stale"));
        const Bytes damaged = soundLikeAChunkAt(c.first, c.second);
        TempFile file(damaged);
        for (const zanFinding &f : findingsOf(file.path())) {
            EXPECT_NE(f.kind, zanFindTrailingBytes);
            if (f.kind == zanFindSsndSize) {
                EXPECT_EQ(f.actual, ssndSizeFor(1000));
            }
        }
        uint32_t after = 0;
        ASSERT_EQ(zanRepairFile(file.path(), nullptr, &after), 0);
        EXPECT_EQ(after, 1000u);
        Bytes expected = damaged;
        setField32(expected, 4, formSizeFor(1000));
        setField32(expected, 22, 1000);
        setField32(expected, 42, ssndSizeFor(1000));
        EXPECT_TRUE(file.read() == expected);
    }
}

// A file cut inside a chunk behind SSND: SSND and the whole chunk between
// keep their sizes, and nothing is taken for sound (the cut chunk ends the
// walk as the file's end would).
TEST(Trust, AChunkCutByTheFilesEndBehindAWholeOneLeavesSsndAlone) {
    AiffBuilder b;
    b.form(0)
        .comm(1, 10, 16, kRate8000)
        .chunk("SSND", 8 + 20).be32(0).be32(0).pad(20, 0x11)  // at 38
        .chunk("ANNO", 4).bytes({'t', 'a', 'k', 'e'})           // at 74
        .chunk("ID3 ", 400).bytes({'I', 'D', '3', 4, 0});      // at 86, cut after 5 of 400 bytes
    b.patchBe32(4, 4 + 26 + 36 + 12 + 408);
    const Bytes cut = b.data();
    TempFile file(cut);
    for (const zanFinding &f : findingsOf(file.path())) {
        EXPECT_NE(f.kind, zanFindSsndSize);
        EXPECT_NE(f.kind, zanFindFramesUncounted);
    }
    uint32_t after = 0;
    const int32_t result = zanRepairFile(file.path(), nullptr, &after);
    EXPECT_TRUE(result == 0 || result == 1) << result;
    EXPECT_EQ(after, 10u);
    const Bytes now = file.read();
    ASSERT_EQ(now.size(), cut.size());
    EXPECT_TRUE(std::equal(cut.begin() + 8, cut.end(), now.begin() + 8)) << "only FORM's size may change";
}

// --- A real crash ---------------------------------------------------------

constexpr int32_t kBlockFrames = 441;

// Sample c of frame i as the recorder writes it: a value 16 bits hold
// exactly, inside the range the writer keeps.
float recordedSample(int64_t i, int c) {
    return static_cast<float>(static_cast<int32_t>((i * 7 + c * 3001) % 60000) - 30000) / 32768.0f;
}

// A recorder: creates path and appends blocks of stereo frames until it is
// stopped.
[[noreturn]] void record(const std::string &path) {
    if (zanInitFile(path.c_str(), 44100, 16, 2) != 0) _exit(3);
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    float *buffers[2] = {left.data(), right.data()};
    for (int64_t frame = 0;; frame += kBlockFrames) {
        for (int32_t i = 0; i < kBlockFrames; ++i) {
            left[i] = recordedSample(frame + i, 0);
            right[i] = recordedSample(frame + i, 1);
        }
        if (zanWriteData(path.c_str(), buffers, kBlockFrames, 2) < 0) _exit(4);
    }
}

// The header counts every whole frame on the disk, and each holds what was
// recorded.
void expectEveryWholeFrameCounted(const std::string &path) {
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const int64_t held = (status.st_size - 54) / 4;
    uint32_t after = 0;
    const int32_t result = zanRepairFile(path.c_str(), nullptr, &after);
    ASSERT_TRUE(result == 0 || result == 1) << result;
    EXPECT_EQ(after, held);
    ASSERT_EQ(zanGetNumberOfFrames(path.c_str()), held);
    std::vector<float> left(static_cast<size_t>(held)), right(static_cast<size_t>(held));
    float *buffers[2] = {left.data(), right.data()};
    ASSERT_EQ(zanReadData(path.c_str(), buffers, 0, static_cast<int32_t>(held), 2), held);
    for (int64_t i = 0; i < held; ++i) {
        ASSERT_EQ(left[i], recordedSample(i, 0)) << "frame " << i;
        ASSERT_EQ(right[i], recordedSample(i, 1)) << "frame " << i;
    }
    // The recording can go on where it stopped.
    float one[1] = {0.5f}, two[1] = {-0.5f};
    float *next[2] = {one, two};
    EXPECT_EQ(zanWriteData(path.c_str(), next, 1, 2), 4);
    EXPECT_EQ(zanGetNumberOfFrames(path.c_str()), held + 1);
}

TEST(Crash, RecorderKilledMidWrite) {
    // Killed at a different moment each time: between a block and its
    // header, or anywhere else.
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempDir dir;
        const std::string path = dir.file("take.aif");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) record(path);
        // Once the first block is on the disk, however slowly the recorder
        // started: on a busy machine that may take seconds.
        struct stat written = {};
        bool started = false;
        for (int wait = 0; wait < 12000 && !started; ++wait) {
            started = stat(path.c_str(), &written) == 0 && written.st_size >= 54 + 4 * kBlockFrames;
            if (!started) usleep(10000);
        }
        if (!started) kill(child, SIGKILL);
        ASSERT_TRUE(started) << "the recorder wrote no block in two minutes";
        usleep(7000 * run);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder stopped on its own";
        expectEveryWholeFrameCounted(path);
    }
}

TEST(Crash, RecorderStoppedByTheFileSizeLimit) {
    TempDir dir;
    const std::string path = dir.file("take.aif");
    // A limit inside a frame: the last write ends in a torn frame.
    const rlim_t limit = 54 + 4 * 10000 + 3;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(5);
        record(path);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, static_cast<off_t>(limit));
    expectEveryWholeFrameCounted(path);
}

// --- Refusals ---------------------------------------------------------------

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
}

// A file in need of repair, in a folder of its own.
struct DamagedInFolder {
    TempDir dir;
    std::string path = dir.file("take.aif");
    Bytes bytes;
    DamagedInFolder() {
        bytes = makeSoundFile({2, 16, 1000, false}).bytes;
        setField32(bytes, 22, 0);  // COMM declares no frames
        writeFileBytes(path.c_str(), bytes);
    }
    void expectUntouched() const {
        EXPECT_TRUE(readFileBytes(path.c_str()) == bytes) << "the file changed";
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"take.aif"}) << "something was left behind";
    }
};

TEST(Refusal, FullDiskLeavesTheFileAsItWas) {
    DamagedInFolder f;
    uint32_t before = 7, after = 7;
    const std::optional<int64_t> result = runInChild([&]() -> int64_t {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {2000, 2000};  // the copy cannot be written in full
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return kCannotSetUp;
        return zanRepairFile(f.path.c_str(), &before, &after);
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(*result, kCannotSetUp);
    EXPECT_EQ(*result, zanErrCannotWrite);
    f.expectUntouched();
}

TEST(Refusal, ReadOnlyFolderLeavesTheFileAsItWas) {
    DamagedInFolder f;
    // The file may be written, but not its folder, where the copy would go.
    ASSERT_EQ(chmod(f.path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(f.dir.path().c_str(), 0755), 0);
    const std::optional<int64_t> result = runInChild([&]() -> int64_t {
        // Permissions do not bind root: the call runs as nobody.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kCannotSetUp;
        if (access(f.dir.path().c_str(), W_OK) == 0) return kCannotSetUp;
        uint32_t before = 7;
        const int32_t r = zanRepairFile(f.path.c_str(), &before, nullptr);
        return before == 7 ? r : 1000;
    });
    ASSERT_TRUE(result.has_value());
    if (*result == kCannotSetUp) GTEST_SKIP() << "cannot run without write permission on the folder";
    EXPECT_EQ(*result, zanErrCannotWrite);
    f.expectUntouched();
}

TEST(Refusal, ReadOnlyFileLeavesTheFileAsItWas) {
    DamagedInFolder f;
    ASSERT_EQ(chmod(f.path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(f.dir.path().c_str(), 0777), 0);  // the copy could be made
    const std::optional<int64_t> result = runInChild([&]() -> int64_t {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kCannotSetUp;
        return zanRepairFile(f.path.c_str(), nullptr, nullptr);
    });
    ASSERT_TRUE(result.has_value());
    if (*result == kCannotSetUp) GTEST_SKIP() << "cannot drop to an unprivileged user";
    EXPECT_EQ(*result, zanErrCannotWrite);
    f.expectUntouched();
}

struct RefusedFile {
    const char *name;
    Bytes bytes;
    int32_t result;
};

std::vector<RefusedFile> refusedFiles() {
    const Bytes sound(400, 0x11);
    return {
        {"NoComm", AiffBuilder().form(4 + 16 + 400).chunk("SSND", 408).be32(0).be32(0).bytes(sound).data(),
         zanErrNoFrames},
        {"NoSsnd", AiffBuilder().form(4 + 26).comm(1, 100, 16, kRate44100).data(), zanErrNoFrames},
        {"Wave", AiffBuilder().id("RIFF").be32(4).id("WAVE").data(), zanErrNotAiff},
        {"Empty", {}, zanErrNotAiff},
        {"OtherFormType", AiffBuilder().form(4, "8SVX").data(), zanErrNotAiff},
        {"CompressionNotDecoded",
         AiffBuilder().form(0, "AIFC")
             .chunk("COMM", 24).be16(1).be32(0).be16(16).rate(kRate44100).id("ima4").bytes({0, 0})
             .chunk("SSND", 8).be32(0).be32(0).bytes(sound).data(),
         zanErrCompression},
        {"NoChannels", AiffBuilder().form(0).comm(0, 0, 16, kRate44100)
                           .chunk("SSND", 8).be32(0).be32(0).bytes(sound).data(), zanErrChannels},
        {"WordlengthBeyond32", AiffBuilder().form(0).comm(1, 0, 40, kRate44100)
                                   .chunk("SSND", 8).be32(0).be32(0).bytes(sound).data(), zanErrWordlength},
        // The readers would find the second COMM, not the first.
        {"SecondComm", AiffBuilder().form(0).comm(1, 0, 16, kRate44100).comm(1, 0, 8, kRate44100)
                           .chunk("SSND", 8).be32(0).be32(0).bytes(sound).data(), zanErrNoFrames},
        // The readers would look for SSND one byte beyond it.
        {"UnpaddedChunkBeforeSsnd", AiffBuilder().form(0).comm(1, 0, 16, kRate44100)
                                        .chunk("NAME", 3).bytes({'a', 'b', 'c'})
                                        .chunk("SSND", 8).be32(0).be32(0).bytes(sound).data(), zanErrNoFrames},
    };
}

TEST(Refusal, FilesThatCannotBeMendedStayAsTheyWere) {
    for (const RefusedFile &c : refusedFiles()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        uint32_t before = 7, after = 7;
        EXPECT_EQ(zanRepairFile(file.path(), &before, &after), c.result);
        EXPECT_EQ(before, 7u);
        EXPECT_EQ(after, 7u);
        EXPECT_TRUE(file.read() == c.bytes);
    }
}

TEST(Refusal, UnreadablePaths) {
    EXPECT_EQ(zanRepairFile(nullptr, nullptr, nullptr), zanErrCannotRead);
    TempDir dir;
    EXPECT_EQ(zanRepairFile(dir.file("missing.aif").c_str(), nullptr, nullptr), zanErrCannotRead);
    EXPECT_EQ(zanRepairFile(dir.path().c_str(), nullptr, nullptr), zanErrCannotRead);
}

}  // namespace
}  // namespace zantest
