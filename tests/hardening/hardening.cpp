/*
 * Holds helpers for the tests: a check of declared sound against the size on disk, a table of
 * library calls reduced to a path in and a result out, and a child process that records into a
 * file. Parent and child keep in step over two pipes: the child sends one byte once its first
 * blocks are appended, then waits for one before it appends the last block and closes. Both
 * finishing and killing the child reap it.
 */
#include "hardening/hardening.h"

#include "zanther.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace zantest {

// A frame count of zero or an error code declares no sound and passes. Sample sizes round up to
// whole bytes, 12 bits taking 2; 16 stereo 16-bit frames need 54 + 16 * 4 = 118 bytes.
bool declaresNoMoreThanHeld(const char *path) {
    long frames = zanGetNumberOfFrames(path);
    if (frames <= 0) return true;
    int32_t channels = zanGetNumberOfChannels(path);
    int32_t wordlength = zanGetWordlength(path);
    if (channels <= 0 || wordlength <= 0) return true;  // frames of no bytes
    struct stat st;
    if (stat(path, &st) != 0) return false;
    uint64_t frameSize = static_cast<uint64_t>(channels) * ((wordlength + 7) / 8);
    return static_cast<uint64_t>(st.st_size) >= 54 + static_cast<uint64_t>(frames) * frameSize;
}

namespace {

constexpr int32_t kWindow = 16;

// Passes on the result of the open, not of the close. Callers start it at 1, so a result never
// stored cannot pass for 0.
int32_t closing(zanFile *file, int32_t result) {
    if (file) zanClose(file);
    return result;
}

int32_t readChannel(const char *path) {
    float samples[kWindow];
    return zanReadDataFromChannel(path, samples, 0, kWindow, 0);
}

int32_t readAppData(const char *path) {
    unsigned char bytes[kWindow];
    return zanReadAppData(path, bytes, 0, kWindow);
}

int32_t open(const char *path) {
    int32_t result = 1;
    zanFile *file = zanOpen(path, &result);
    return closing(file, result);
}

int32_t writeInstrument(const char *path) {
    zanInstrument instrument = {60, 0, 0, 127, 1, 127, 0, {}, {}};
    return zanWriteInstrument(path, &instrument, nullptr, 0);
}

int32_t writeData(const char *path) {
    float left[kWindow] = {0.25f}, right[kWindow] = {-0.25f};
    float *buffers[] = {left, right};
    return zanWriteData(path, buffers, kWindow, 2);
}

int32_t writeAppData(const char *path) {
    const unsigned char bytes[kWindow] = {'d', 'a', 't', 'a'};
    return zanWriteAppData(path, bytes, kWindow);
}

int32_t openForAppend(const char *path) {
    int32_t result = 1;
    zanFile *file = zanOpenForAppend(path, &result);
    return closing(file, result);
}

int32_t create(const char *path) {
    int32_t result = 1;
    zanFile *file = zanCreate(path, 44100.0, 16, 2, &result);
    return closing(file, result);
}

int32_t createAifc(const char *path) {
    int32_t result = 1;
    zanFile *file = zanCreateAifc(path, 44100.0, 0x666C3332, 32, 2, &result);  // fl32
    return closing(file, result);
}

}  // namespace

const std::vector<PathCall> kPathCalls = {
    {"zanGetNumberOfFrames", Role::reads, 0, [](const char *path) { return static_cast<int32_t>(zanGetNumberOfFrames(path)); }},
    {"zanReadDataFromChannel", Role::reads, 0, readChannel},
    {"zanReadAppData", Role::reads, 0, readAppData},
    {"zanOpen", Role::reads, 0, open},
    {"zanCheckFile", Role::reads, 0, [](const char *path) { return zanCheckFile(path, nullptr, 0); }},
    {"zanWriteInstrument", Role::rewrites, zanErrBusy, writeInstrument},
    {"zanRepairFile", Role::rewrites, zanErrBusy, [](const char *path) { return zanRepairFile(path, nullptr, nullptr); }},
    {"zanOpenForAppend", Role::rewrites, zanErrBusy, openForAppend},
    {"zanWriteData", Role::rewrites, zanErrCannotWrite, writeData},
    {"zanInitFile", Role::creates, zanErrCannotWrite, [](const char *path) { return zanInitFile(path, 44100.0f, 16, 2); }},
    {"zanWriteAppData", Role::creates, zanErrCannotWrite, writeAppData},
    {"zanCreate", Role::creates, zanErrBusy, create},
    {"zanCreateAifc", Role::creates, zanErrBusy, createAifc},
};

namespace {

// Runs in the child and returns its exit status. A frame is 2 channels of 2 bytes, hence n * 4 for
// a full append.
int record(const std::string &path, int blocks, int ready, int go) {
    zanFile *file = zanCreate(path.c_str(), 44100.0, 16, 2, nullptr);
    const int32_t n = RecorderChild::kBlock;
    std::vector<float> left(n, 0.25f), right(n, -0.25f);
    float *buffers[] = {left.data(), right.data()};
    if (file == nullptr) return 1;
    for (int block = 0; block < blocks; ++block)
        if (zanAppendFrames(file, buffers, n, 2) != n * 4) return 1;
    char byte = 1;
    // If the parent goes away, read meets the end of the pipe and gives 0, so the child stops
    // here.
    if (write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1) return 1;
    const bool appended = zanAppendFrames(file, buffers, n, 2) == n * 4;
    return zanClose(file) == 0 && appended ? 0 : 1;
}

}  // namespace

RecorderChild::RecorderChild(const std::string &path, int blocks) {
    int ready[2], go[2];
    if (pipe(ready) != 0) return;
    if (pipe(go) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(go[1]);
        alarm(60);  // a parent that never says go
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(record(path, blocks, ready[1], go[0]));
    }
    // Unless the parent drops its own write end, a child that dies before reporting would leave
    // the read below blocked.
    close(ready[1]);
    close(go[0]);
    fromChild_ = ready[0];
    toChild_ = go[1];
    char byte = 0;
    ready_ = pid_ > 0 && read(fromChild_, &byte, 1) == 1;
}

RecorderChild::~RecorderChild() {
    // After a failed fork pid_ is -1, which kill would take as every process it may signal.
    if (pid_ > 0) killNow();
    close(fromChild_);
    close(toChild_);
}

bool RecorderChild::finish() {
    const char byte = 1;
    int status = 0;
    const bool told = write(toChild_, &byte, 1) == 1;
    const bool ended = waitpid(pid_, &status, 0) == pid_;
    // Once reaped, the number may go to another process, so the destructor must not signal it.
    pid_ = 0;
    return told && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Needs a child not yet reaped. SIGKILL cannot be caught, so a child waiting for its byte never
// reaches zanClose.
void RecorderChild::killNow() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

}  // namespace zantest
