// zanther convert IN_DIR OUT_DIR: a tree built in the test mirrored file by
// file, what cannot be converted reported and skipped, existing outputs left
// unless --force, the same lines for any number of jobs, and a stop that
// leaves only whole files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"

namespace zantest {
namespace {

// A sound file made by the tool itself: tone, with instrument data.
void tone(const std::string &path, const char *bits) {
    makeFolders(path);
    ASSERT_EQ(runTool({"tone", path, "--rate", "22050", "--bits", bits, "--channels", "2", "--seconds", "0.01"}).status, 0);
    ASSERT_EQ(runTool({"instrument", path, "--root", "61", "--marker", "5:start", "--marker", "100:end",
                       "--sustain", "5-100"}).status, 0);
}

// What info --json says of a file, without its name.
std::string infoOf(const std::string &path) {
    const std::string json = runTool({"info", "--json", path}).out;
    return json.substr(json.find(", \"format\""));
}

std::string withoutFolder(std::string text, const std::string &folder) {
    for (size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "OUT");
    return text;
}

// A tree of count copies of the same small AIFF-C file in three folders.
void sowtTree(const TempDir &in, int count) {
    const Bytes sound = sowtFile();
    for (int i = 0; i < count; ++i) {
        const std::string path = in.file(("f" + std::to_string(i % 3) + "/s" + std::to_string(i) + ".aif").c_str());
        makeFolders(path);
        ASSERT_TRUE(writeFileBytes(path.c_str(), sound));
    }
}

// Every file and folder below folder, by path, with its permission bits.
void permissionsBelow(const std::string &folder, std::vector<std::pair<std::string, mode_t>> *found) {
    for (const std::string &name : folderEntries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status;
        ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
        found->push_back({path, status.st_mode});
        if (S_ISDIR(status.st_mode)) permissionsBelow(path, found);
    }
}

TEST(ZantherConvertFolder, MirrorsTheTree) {
    TempDir in, out1, out8;
    tone(in.file("a/x.aif"), "24");
    makeFolders(in.file("b/deep/y.wav"));
    ASSERT_TRUE(writeFileBytes(in.file("b/deep/y.wav").c_str(), sowtFile()));
    ASSERT_TRUE(writeFileBytes(in.file("bad.aif").c_str(), bytes("RIFF\x10\0\0\0WAVEfmt ")));
    ASSERT_EQ(mkfifo(in.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("a", in.file("link").c_str()), 0);  // not followed

    const Outcome one = runTool({"convert", in.path(), out1.path() + "/new", "--jobs", "1"});
    const Outcome eight = runTool({"convert", in.path(), out8.path() + "/new", "--jobs", "8"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(withoutFolder(one.out, out1.path()), withoutFolder(eight.out, out8.path()));
    EXPECT_EQ(withoutFolder(one.out, out1.path()),
              "OUT/new/a/x.aif: 221 frames, 2 channels, 24 bits; 0 samples clamped to -1.0 .. 0.9999\n"
              "OUT/new/b/deep/y.wav: 40 frames, 1 channel, 16 bits; 0 samples clamped to -1.0 .. 0.9999\n");
    const std::string skipped = "zanther: " + in.file("bad.aif") + ": a WAV (RIFF) file, not AIFF; skipped\n" +
        "zanther: " + in.file("fifo") + ": a FIFO, not read; skipped\n" +
        "zanther convert: 2 files converted, 0 left as they were, 2 skipped, ";
    EXPECT_EQ(one.err.find(skipped), 0u) << one.err;
    EXPECT_EQ(eight.err.find(skipped), 0u) << eight.err;
    EXPECT_EQ(folderEntries(out1.path() + "/new"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(infoOf(out1.path() + "/new/a/x.aif"), infoOf(in.file("a/x.aif")));
    const std::string converted = infoOf(out1.path() + "/new/b/deep/y.wav");
    EXPECT_NE(converted.find("\"format\": \"AIFF\", \"compression\": \"NONE\""), std::string::npos) << converted;
    EXPECT_EQ(runTool({"read", out1.path() + "/new/b/deep/y.wav"}).out, runTool({"read", in.file("b/deep/y.wav")}).out);

    // An output that is there is left as it is, unless --force.
    const std::string x = out1.path() + "/new/a/x.aif";
    ASSERT_TRUE(writeFileBytes(x.c_str(), bytes("mine")));
    const Outcome again = runTool({"convert", in.path(), out1.path() + "/new"});
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("zanther convert: 0 files converted, 2 left as they were, 2 skipped, "), std::string::npos)
        << again.err;
    EXPECT_EQ(text(readFileBytes(x.c_str())), "mine");
    const Outcome forced = runTool({"convert", in.path(), out1.path() + "/new", "--force"});
    EXPECT_EQ(forced.out, one.out);
    EXPECT_EQ(infoOf(x), infoOf(in.file("a/x.aif")));

    EXPECT_EQ(runTool({"convert", in.path(), in.file("a/out")}).status, 2);
    EXPECT_EQ(folderEntries(in.file("a")), (std::vector<std::string>{"x.aif"}));
    EXPECT_EQ(runTool({"convert", in.path(), out1.path(), "--jobs", "0"}).status, 2);
    EXPECT_EQ(runTool({"convert", in.path(), out1.path(), "--bits", "12"}).status, 2);
}

// The one-file options go to every file of the folder.
TEST(ZantherConvertFolder, PassesTheEncodingAndStripOn) {
    TempDir in, out;
    tone(in.file("a/x.aif"), "16");
    ASSERT_EQ(runTool({"text", in.file("a/x.aif"), "--name", "take one"}).status, 0);
    const Outcome done = runTool({"convert", in.path(), out.file("new"), "--encoding", "fl32", "--strip"});
    ASSERT_EQ(done.status, 0) << done.err;
    const std::string converted = infoOf(out.file("new/a/x.aif"));
    EXPECT_NE(converted.find("\"format\": \"AIFF-C\", \"compression\": \"fl32\""), std::string::npos) << converted;
    EXPECT_NE(converted.find("\"texts\": []"), std::string::npos) << converted;
    EXPECT_NE(infoOf(in.file("a/x.aif")).find("take one"), std::string::npos);
}

// A stop signal while the lines wait in a full pipe: the files under way
// are finished, each written file is whole and has its line, nothing else
// (no worker's hidden file) is left in the output folder, and the tool ends
// by the signal.
TEST(ZantherConvertFolder, StopLeavesWholeFiles) {
    TempDir in;
    sowtTree(in, 1200);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir out;
        TempFile err;
        int pipe = -1;
        const pid_t pid = startToolOnPipe({"convert", in.path(), out.path(), "--jobs", "8"}, err.path(), &pipe);
        ASSERT_GE(pipe, 0);
        std::string lines;
        char block[4096];
        ssize_t n = read(pipe, block, sizeof block);
        ASSERT_GT(n, 0);
        lines.append(block, static_cast<size_t>(n));
        kill(pid, signal);
        while ((n = read(pipe, block, sizeof block)) > 0) lines.append(block, static_cast<size_t>(n));
        close(pipe);
        EXPECT_EQ(waitForTool(pid), 128 + signal);
        EXPECT_EQ(text(err.read()).find("zanther convert: interrupted; "), 0u) << text(err.read());
        const size_t written = zantest::lines(lines).size();
        EXPECT_LT(written, 1200u);
        size_t files = 0;
        for (const std::string &folder : folderEntries(out.path())) {
            for (const std::string &name : folderEntries(out.path() + "/" + folder)) {
                SCOPED_TRACE(folder + "/" + name);
                ++files;
                EXPECT_NE(lines.find(out.path() + "/" + folder + "/" + name + ": 40 frames"), std::string::npos);
            }
        }
        EXPECT_EQ(files, written);
        const Outcome scan = runTool({"scan", out.path(), "--errors-only"});
        EXPECT_EQ(scan.status, 0) << scan.out;
    }
}

// Files converted at once by many workers are made as one at a time is: the
// files and folders take the permission bits the creation mask leaves them.
TEST(ZantherConvertFolder, ManyWorkersMakeFilesAsOneDoes) {
    TempDir in, out;
    sowtTree(in, 300);
    const mode_t mask = umask(022);
    const Outcome done = runTool({"convert", in.path(), out.file("new"), "--jobs", "16"});
    umask(mask);
    ASSERT_EQ(done.status, 0) << done.err;
    std::vector<std::pair<std::string, mode_t>> found;
    permissionsBelow(out.file("new"), &found);
    EXPECT_EQ(found.size(), 303u);
    for (const auto &[path, mode] : found) {
        SCOPED_TRACE(path);
        EXPECT_EQ(mode & 07777, S_ISDIR(mode) ? 0755u : 0644u);
        EXPECT_EQ(path.find(".zanther-"), std::string::npos);
    }
}

}  // namespace
}  // namespace zantest
