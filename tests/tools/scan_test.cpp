// zanther scan: trees built in the test, read by content whatever the names,
// in one stable order for any number of jobs, as JSON Lines that Python's
// json module reads and that agree with info --json and check --json; an
// interrupted scan leaves whole lines only.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"

namespace zantest {
namespace {

// A 16-bit mono AIFF file whose COMM declares declared frames and whose SSND
// declares sized frames (by default as many) and holds present.
Bytes aiff(uint32_t declared, uint32_t present, int64_t sized = -1) {
    AiffBuilder b;
    const uint32_t ssndFrames = sized < 0 ? declared : static_cast<uint32_t>(sized);
    b.form(0).comm(1, declared, 16, kRate44100).chunk("SSND", 8 + 2 * ssndFrames).be32(0).be32(0).pad(2 * present);
    return b.patchBe32(4, static_cast<uint32_t>(b.size() - 8)).data();
}

void put(const std::string &path, const Bytes &contents) {
    makeFolders(path);
    ASSERT_TRUE(writeFileBytes(path.c_str(), contents)) << path;
}

// Runs python3 on the script with the arguments; its standard output.
std::string python(const std::string &script, const std::vector<std::string> &args) {
    TempFile file(bytes(script));
    std::string command = "python3 " + quoted(file.path());
    for (const std::string &arg : args) command += " " + quoted(arg);
    return text(capture(command));
}

// Each line of a JSON Lines file as "file<TAB>status<TAB>error", or "bad"
// for a line that is no JSON object.
const char kSummarise[] = R"(import json, sys
for line in open(sys.argv[1], encoding='utf-8').read().split('\n')[:-1]:
    try:
        o = json.loads(line)
        print(o['file'] + '\t' + o['status'] + '\t' + o.get('error', ''))
    except Exception:
        print('bad')
)";

struct Expected {
    const char *path;  // below the tree
    const char *status;
    const char *error;
};

class ScanTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (!havePeerProgram("python3")) GTEST_SKIP() << "python3 is not installed";
        put(dir.file("sound/a.aif"), aiff(100, 100));
        put(dir.file("sound/deep/er/b.wav"), aiff(10, 10));  // AIFF by any other name
        put(dir.file("cut.aif"), aiff(1000, 10));
        put(dir.file("crashed.aif"), aiff(0, 50, 50));
        put(dir.file("compressed.aifc"), sowtFile());
        put(dir.file("wav.aif"), bytes("RIFF\x10\0\0\0WAVEfmt "));
        put(dir.file("empty.aif"), {});
        put(dir.file("locked/hidden.aif"), aiff(1, 1));
        chmod(dir.file("locked").c_str(), 0);
        ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
        ASSERT_EQ(symlink(".", dir.file("sound/deep/loop").c_str()), 0);
    }
    void TearDown() override { chmod(dir.file("locked").c_str(), 0755); }

    // The lines of a scan of the tree as kSummarise gives them, paths below
    // the tree.
    std::vector<std::string> summary(const std::string &out) {
        TempFile lines(bytes(out));
        std::string text = python(kSummarise, {lines.path()});
        for (size_t at; (at = text.find(dir.path() + "/")) != std::string::npos;)
            text.erase(at, dir.path().size() + 1);
        return zantest::lines(text);
    }

    TempDir dir;
};

// Every kind of file, found and named by its content, in sorted order;
// without --follow-links the loop is passed over, with it reported once.
TEST_F(ScanTree, EveryFileIsALineInSortedOrder) {
    const std::vector<Expected> expected = {
        {"compressed.aifc", "sound", ""},
        {"crashed.aif", "findings", ""},
        {"cut.aif", "error", ""},
        {"empty.aif", "unreadable", "an empty file"},
        {"fifo", "unreadable", "a FIFO, not read"},
        {"locked", "unreadable", "permission denied"},
        {"sound/a.aif", "sound", ""},
        {"sound/deep/er/b.wav", "sound", ""},
        {"sound/deep/loop", "unreadable", ""},  // with --follow-links only
        {"wav.aif", "unreadable", "a WAV (RIFF) file, not AIFF"},
    };
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "--follow-links" : "links passed over");
        std::vector<std::string> args = {"scan", dir.path(), "--json"};
        if (follow) args.push_back("--follow-links");
        const Outcome outcome = runToolUnprivileged(args);
        if (outcome.status == kCannotDropPrivileges) GTEST_SKIP() << "cannot run as another user";
        EXPECT_EQ(outcome.status, 1);
        std::vector<std::string> want;
        for (const Expected &e : expected) {
            const std::string path = e.path;
            if (path == "sound/deep/loop") {
                if (follow) want.push_back(path + "\tunreadable\ta loop of links back to sound/deep");
                continue;
            }
            want.push_back(path + "\t" + e.status + "\t" + e.error);
        }
        EXPECT_EQ(summary(outcome.out), want);
        EXPECT_EQ(outcome.err.find("zanther scan: " + std::to_string(want.size()) +
                                   " files, 3 sound, 2 with findings, " + std::to_string(want.size() - 5) +
                                   " unreadable, "),
                  0u)
            << outcome.err;
    }
}

// Each line holds what info --json and check --json say of its file (a FIFO
// is not given to them: it would be waited on).
TEST_F(ScanTree, LinesAgreeWithInfoAndCheck) {
    chmod(dir.file("locked").c_str(), 0755);
    const Outcome scan = runTool({"scan", dir.path(), "--json", "--jobs", "3"});
    TempFile lines(bytes(scan.out));
    const char kCompare[] = R"(import json, subprocess, sys
def run(*args):
    return json.loads(subprocess.run([sys.argv[2]] + list(args), capture_output=True).stdout)
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    o = json.loads(line)
    words = [o['file'].split('/')[-1]]
    if not o.get('error', '').endswith(', not read'):
        words.append('check' if o['findings'] == run('check', '--json', o['file']) else 'CHECK DIFFERS')
    if o['status'] != 'unreadable':
        info = run('info', '--json', o['file'])
        words.append('info' if all(o[k] == v for k, v in info.items()) else 'INFO DIFFERS')
    print(' '.join(words))
)";
    EXPECT_EQ(python(kCompare, {lines.path(), ZANTHER_TOOL}),
              "compressed.aifc check info\ncrashed.aif check info\ncut.aif check info\nempty.aif check\n"
              "fifo\nhidden.aif check info\na.aif check info\nb.wav check info\nwav.aif check\n");
}

// The text lines, and --errors-only: only what is unreadable or has an error.
TEST_F(ScanTree, TextAndErrorsOnly) {
    const Outcome all =
        runTool({"scan", dir.file("compressed.aifc"), dir.file("sound"), dir.file("cut.aif"), dir.file("wav.aif")});
    EXPECT_EQ(all.out, dir.file("compressed.aifc") + ": AIFF-C sowt, 16-bit little-endian PCM, 1 channel, 48000 Hz, 0.001 s: sound\n" + dir.file("sound/a.aif") + ": AIFF, 16-bit big-endian PCM, 1 channel, 44100 Hz, 0.002 s: sound\n" +
                           dir.file("sound/deep/er/b.wav") + ": AIFF, 16-bit big-endian PCM, 1 channel, 44100 Hz, 0.000 s: sound\n" +
                           dir.file("cut.aif") +
                           ": AIFF, 16-bit big-endian PCM, 1 channel, 44100 Hz, 0.000 s: error frames-missing, error ssnd-size\n" +
                           dir.file("wav.aif") + ": unreadable: a WAV (RIFF) file, not AIFF\n");
    EXPECT_EQ(all.status, 1);
    const Outcome errors = runTool({"scan", dir.file("sound"), dir.file("crashed.aif"), "--errors-only"});
    EXPECT_EQ(errors.out, "");
    EXPECT_EQ(errors.status, 0);
    EXPECT_EQ(errors.err.find("zanther scan: 3 files, 2 sound, 1 with findings, 0 unreadable, "), 0u);
    EXPECT_EQ(runTool({"scan", dir.path(), "--jobs", "0"}).status, 2);
    EXPECT_EQ(runTool({"scan"}).status, 2);
}

// A tree of many files in several folders, of many sizes and states.
void buildLibrary(const TempDir &dir, int files) {
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i % 7) + "/g" + std::to_string(i % 3) + "/s" +
            std::to_string(i) + (i % 2 ? ".aif" : ".wav");
        put(dir.file(name.c_str()), i % 11 == 0 ? aiff(900, static_cast<uint32_t>(i % 50)) : aiff(i % 97, i % 97));
    }
}

TEST(ZantherScan, SameOutputForAnyNumberOfJobs) {
    TempDir dir;
    buildLibrary(dir, 600);
    const Outcome one = runTool({"scan", dir.path(), "--json", "--jobs", "1"});
    const Outcome eight = runTool({"scan", dir.path(), "--json", "--jobs", "8"});
    EXPECT_EQ(lines(one.out).size(), 600u);
    EXPECT_EQ(one.out, eight.out);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(eight.status, 1);
    EXPECT_EQ(runTool({"scan", dir.path(), "--jobs", "5"}).out, runTool({"scan", dir.path(), "--jobs", "1"}).out);
}

// Stopped while its output waits in a full pipe, after a part of it has been
// read: SIGINT finishes the lines under way and ends the tool by the signal;
// SIGKILL leaves what was written. Every line is whole either way.
TEST(ZantherScan, InterruptedScanLeavesWholeLines) {
    if (!havePeerProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    buildLibrary(dir, 3000);
    struct Case {
        int signal;
        size_t readFirst;
    };
    for (const Case c : {Case{SIGINT, 1}, Case{SIGINT, 70000}, Case{SIGKILL, 1}, Case{SIGKILL, 150000}}) {
        SCOPED_TRACE(std::to_string(c.signal) + " after " + std::to_string(c.readFirst) + " bytes");
        TempFile err;
        int pipe = -1;
        const pid_t pid = startToolOnPipe({"scan", dir.path(), "--json", "--jobs", "4"}, err.path(), &pipe);
        ASSERT_GE(pipe, 0);
        std::string out;
        char block[4096];
        ssize_t n = 0;
        while (out.size() < c.readFirst && (n = read(pipe, block, sizeof block)) > 0)
            out.append(block, static_cast<size_t>(n));
        kill(pid, c.signal);
        while ((n = read(pipe, block, sizeof block)) > 0) out.append(block, static_cast<size_t>(n));
        close(pipe);
        EXPECT_EQ(waitForTool(pid), 128 + c.signal);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        const size_t count = lines(out).size();
        EXPECT_LT(count, 3000u);
        TempFile written(bytes(out));
        const std::vector<std::string> parsed = lines(python(kSummarise, {written.path()}));
        EXPECT_EQ(parsed.size(), count);
        for (const std::string &line : parsed) EXPECT_NE(line, "bad");
        if (c.signal == SIGINT) {
            EXPECT_EQ(text(err.read()).find("zanther scan: interrupted; " + std::to_string(count) + " files"), 0u)
                << text(err.read());
        }
    }
}

}  // namespace
}  // namespace zantest
