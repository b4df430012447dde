// The edit benchmark: the NAME of a 200 MB file changed through the editor
// (one atomic replacement of the file), side by side with a copy of the same
// file as cp makes it, in one binary and one run.
#include "zanther.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t kFrames = 50000000;  // 16-bit stereo: 200,000,000 bytes of sound
constexpr int32_t kBlockFrames = 1 << 16;
constexpr double kGoal = 1.3;          // the edit, at most this many times the copy

std::string gFolder, gInput, gCopy;
size_t gCalls = 1;  // the NAME differs from call to call

void removeFiles() {
    for (const std::string &path : {gInput, gCopy}) unlink(path.c_str());
    if (!gFolder.empty()) rmdir(gFolder.c_str());
}

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "edit_bench: %s\n", message.c_str());
    removeFiles();
    std::exit(1);
}

// 200 MB of white noise behind a NAME, an AUTH and another program's APPL,
// with an ID3 tag behind SSND: the chunks a tagged file has around its sound.
void makeInput() {
    int32_t result = 0;
    zanFile *file = zanCreate(gInput.c_str(), 44100, 16, 2, &result);
    if (file == nullptr) fail("cannot create " + gInput);
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    float *channels[2] = {left.data(), right.data()};
    uint32_t state = 0x5EEDu;
    for (int32_t done = 0; done < kFrames;) {
        const int32_t count = std::min(kBlockFrames, kFrames - done);
        for (int32_t i = 0; i < count; ++i) {
            for (float *channel : channels) {
                state = state * 1664525u + 1013904223u;
                channel[i] = static_cast<float>(static_cast<int16_t>(state >> 16)) / 32768.0f;
            }
        }
        if (zanAppendFrames(file, channels, count, 2) < 0) fail("cannot write " + gInput);
        done += count;
    }
    if (zanClose(file) != 0) fail("cannot close " + gInput);
    const std::string tag = std::string("ID3\x03\0\0\0\0\0\x0d" "TIT2\0\0\0\x03\0\0\0hi", 23);
    zanEditor *editor = zanEdit(gInput.c_str(), &result);
    if (editor == nullptr || zanEditSetText(editor, zanTextName, "first") != 0 ||
        zanEditSetText(editor, zanTextAuthor, "someone") != 0 ||
        zanEditPutChunk(editor, "APPL", "Othr\x01\x02", 6) != 0 ||
        zanEditPutChunk(editor, "ID3 ", tag.data(), static_cast<uint32_t>(tag.size())) != 0 ||
        zanEditCommit(editor) != 0)
        fail("cannot put the texts into " + gInput);
}

// The timed jobs.

void editName(size_t call) {
    int32_t result = 0;
    zanEditor *editor = zanEdit(gInput.c_str(), &result);
    if (editor == nullptr) fail("zanEdit: " + std::to_string(result));
    const std::string name = "take " + std::to_string(call);
    if (zanEditSetText(editor, zanTextName, name.c_str()) != 0) fail("zanEditSetText failed");
    result = zanEditCommit(editor);
    if (result != 0) fail("zanEditCommit: " + std::to_string(result));
}

// What GNU cp 9.1 does on ext4 (which cannot share extents): a new file,
// filled by copy_file_range in the kernel; durable, the copy is also flushed,
// as the edit flushes its file. The last call's copy is removed untimed
// before each call: truncating it instead would make ext4 wait for its
// writeback, which cp into a new name never does.
void copyAsCp(bool durable) {
    const int in = open(gInput.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(gCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat status;
    if (in < 0 || out < 0 || fstat(in, &status) != 0) fail("cannot open the copy's files");
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (off_t left = status.st_size; left > 0;) {
        const ssize_t copied = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (copied <= 0) fail("copy_file_range failed");
        left -= copied;
    }
    if ((durable && fsync(out) != 0) || close(out) != 0 || close(in) != 0) fail("cannot finish the copy");
}

// Before timing: the edit changes the NAME and keeps every other chunk and
// the sound byte for byte; the copy is the file.

std::vector<unsigned char> wholeFile(const std::string &path) {
    std::vector<unsigned char> bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail("cannot read " + path);
    unsigned char block[1 << 16];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return bytes;
}

std::string nameOf(const std::string &path) {
    zanFile *file = zanOpen(path.c_str(), nullptr);
    char name[64] = {};
    zanTextInfo info = {};
    if (file == nullptr || zanFileTextCount(file) < 1 || zanFileText(file, 0, &info, name, sizeof name) < 0 ||
        info.kind != zanTextName)
        fail("cannot read the NAME of " + path);
    zanClose(file);
    return name;
}

void checkJobs() {
    const std::vector<unsigned char> before = wholeFile(gInput);
    editName(0);
    if (nameOf(gInput) != "take 0") fail("the edit did not change the NAME");
    std::vector<unsigned char> after = wholeFile(gInput);
    // "first" (5 bytes, a pad behind it) became "take 0" (6): the chunk in
    // the same place, every byte behind it the same.
    const auto name = std::search(after.begin(), after.end(), std::begin("NAME"), std::end("NAME") - 1);
    if (after.size() != before.size() || name == after.end() ||
        !std::equal(after.begin() + 12, name, before.begin() + 12) ||
        !std::equal(name + 14, after.end(), before.begin() + (name - after.begin()) + 14))
        fail("the edit changed more than the NAME");
    after.clear();
    unlink(gCopy.c_str());
    copyAsCp(false);
    if (wholeFile(gCopy) != wholeFile(gInput)) fail("the copy differs from the file");
}

// Passes the console lines on, keeps the median of every benchmark and ends
// with the ratios and the goal.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median =
                run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1;
            if (median && !run.error_occurred) medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            repetitions_ = std::max<int64_t>(repetitions_, run.repetitions);
        }
    }

    void Finalize() override {
        const auto find = [&](const char *name) {
            const auto it = medians_.find(name);
            return it == medians_.end() ? 0.0 : it->second;
        };
        const double edit = find("edit_name/zanther"), cp = find("edit_name/cp"), durable = find("edit_name/cp_fsync");
        GetOutputStream() << "\nzanther " << zanGetVersion() << "; median of " << repetitions_
                          << " runs, wall-clock time, 200,000,000 bytes of sound\n";
        char line[160];
        if (edit > 0 && cp > 0) {
            std::snprintf(line, sizeof line, "edit the NAME: %.1f ms, cp: %.1f ms, %.2f x cp (goal <= %.2f x cp: %s)\n",
                          edit, cp, edit / cp, kGoal, edit / cp <= kGoal ? "met" : "MISSED");
            GetOutputStream() << line;
        }
        if (edit > 0 && durable > 0) {
            std::snprintf(line, sizeof line, "cp with an fsync of the copy: %.1f ms, the edit %.2f x that\n", durable,
                          edit / durable);
            GetOutputStream() << line;
        }
    }

private:
    std::map<std::string, double> medians_;
    int64_t repetitions_ = 1;
};

void addJob(const char *name, const std::function<void(size_t)> &job) {
    benchmark::RegisterBenchmark(name, [job](benchmark::State &state) {
        for (auto _ : state) {
            state.PauseTiming();
            unlink(gCopy.c_str());
            state.ResumeTiming();
            job(gCalls++);
        }
    })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/edit_bench.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) fail("cannot make a folder in " + pattern);
    gFolder = pattern;
    gInput = gFolder + "/large.aiff";
    gCopy = gFolder + "/copy.aiff";
    makeInput();
    checkJobs();
    std::fprintf(stderr, "edit_bench: the edit changes the NAME alone; the copy is the file\n");
    addJob("edit_name/zanther", editName);
    addJob("edit_name/cp", [](size_t) { copyAsCp(false); });
    addJob("edit_name/cp_fsync", [](size_t) { copyAsCp(true); });
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    removeFiles();
    return 0;
}
