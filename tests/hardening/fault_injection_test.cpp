// Every export that allocates or writes, under every failure the machine can
// give it: the heap refusing a request, a path that cannot be created, a file
// without write permission, a full device and a file size limit. Each must
// give its documented result, close every stream it opened, keep nothing it
// allocated, and leave the file either as it was or consistent: its header
// never declares more sound data than the file holds.
#include "hardening/hardening.h"
#include "support/child_process.h"
#include "support/failing_alloc.h"
#include "support/temp_file.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zantest {
namespace {

constexpr int32_t kFrames = 16;
constexpr int32_t kAppDataSize = 100;
constexpr float kUntouched = -7.0f;      // no reader stores a value below -1.0
constexpr unsigned char kUntouchedByte = 0xA5;

enum class Export { initFile, writeData, writeAppData, readChannel, readData, readAppData, query, allocateBuffer };

const char *nameOf(Export e) {
    switch (e) {
        case Export::initFile: return "zanInitFile";
        case Export::writeData: return "zanWriteData";
        case Export::writeAppData: return "zanWriteAppData";
        case Export::readChannel: return "zanReadDataFromChannel";
        case Export::readData: return "zanReadData";
        case Export::readAppData: return "zanReadAppData";
        case Export::query: return "zanGetNumberOfFrames";
        case Export::allocateBuffer: return "zanAllocateAudioBuffer";
    }
    return "?";
}

std::vector<float> ramp(float from, float step) {
    std::vector<float> v(kFrames);
    for (int32_t i = 0; i < kFrames; ++i) v[i] = from + step * i;
    return v;
}

const std::vector<float> kLeft = ramp(-0.9f, 0.11f);   // -0.9 .. 0.75
const std::vector<float> kRight = ramp(1.2f, -0.15f);  // some beyond the clamp

std::vector<unsigned char> appDataBlock() {
    std::vector<unsigned char> data(kAppDataSize);
    for (int32_t i = 0; i < kAppDataSize; ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
    return data;
}

// Stereo 16-bit, kFrames frames of kLeft and kRight, with application data
// beside it in a file of its own: what the reading exports read.
struct Fixture {
    Bytes sound;
    Bytes appData;
};

const Fixture &fixture() {
    static const Fixture f = [] {
        Fixture made;
        TempFile sound, app;
        zanInitFile(sound.path(), 44100.0f, 16, 2);
        std::vector<float> left = kLeft, right = kRight;
        float *entries[] = {left.data(), right.data()};
        zanWriteData(sound.path(), entries, kFrames, 2);
        std::vector<unsigned char> data = appDataBlock();
        zanWriteAppData(app.path(), data.data(), kAppDataSize);
        made.sound = sound.read();
        made.appData = app.read();
        return made;
    }();
    return f;
}

// The arrays a call reads from or writes into, made before the call so that
// the call itself allocates nothing outside the library.
struct Arrays {
    std::vector<float> samples, left, right;
    float *entries[2];
    std::vector<unsigned char> bytes;

    explicit Arrays(Export e) {
        bool writing = e == Export::writeData;
        left = writing ? kLeft : std::vector<float>(kFrames, kUntouched);
        right = writing ? kRight : std::vector<float>(kFrames, kUntouched);
        samples.assign(kFrames, kUntouched);
        entries[0] = left.data();
        entries[1] = right.data();
        bytes = e == Export::writeAppData ? appDataBlock() : std::vector<unsigned char>(kAppDataSize, kUntouchedByte);
    }
};

int32_t call(Export e, const char *path, Arrays &a) {
    switch (e) {
        case Export::initFile: return zanInitFile(path, 44100.0f, 16, 2);
        case Export::writeData: return zanWriteData(path, a.entries, kFrames, 2);
        case Export::writeAppData: return zanWriteAppData(path, a.bytes.data(), kAppDataSize);
        case Export::readChannel: return zanReadDataFromChannel(path, a.samples.data(), 0, kFrames, 1);
        case Export::readData: return zanReadData(path, a.entries, 0, kFrames, 2);
        case Export::readAppData: return zanReadAppData(path, a.bytes.data(), 0, kAppDataSize);
        case Export::query: return static_cast<int32_t>(zanGetNumberOfFrames(path));
        case Export::allocateBuffer: {
            float **buffer = zanAllocateAudioBuffer(2, kFrames);
            if (!buffer) return 0;
            bool zero = std::all_of(buffer[0], buffer[0] + kFrames, [](float x) { return x == 0.0f; }) &&
                        std::all_of(buffer[1], buffer[1] + kFrames, [](float x) { return x == 0.0f; });
            zanDeallocateAudioBuffer(buffer, 2);
            return zero ? 1 : -1;
        }
    }
    return 0;
}

// What the file at path holds before the call.
Bytes contentFor(Export e) {
    switch (e) {
        case Export::readAppData: return fixture().appData;
        case Export::initFile:
        case Export::writeAppData: return Bytes{'o', 'l', 'd'};
        default: return fixture().sound;
    }
}

// The result of the call when nothing fails.
int32_t successOf(Export e) {
    switch (e) {
        case Export::initFile: return 0;
        case Export::writeData: return kFrames * 2 * 2;
        case Export::writeAppData:
        case Export::readAppData: return kAppDataSize;
        case Export::allocateBuffer: return 1;
        default: return kFrames;
    }
}

bool allAre(const std::vector<float> &v, float x) {
    return std::all_of(v.begin(), v.end(), [x](float y) { return y == x; });
}

// Whether the arrays hold what the call promises for its result.
bool arraysAgree(Export e, int32_t result, const Arrays &a, const Arrays &reference) {
    switch (e) {
        case Export::readChannel:
            if (result == successOf(e)) return a.samples == reference.samples;
            return allAre(a.samples, result == zanErrOutOfMemory ? 0.0f : kUntouched);
        case Export::readData:
            // Each entry is its channel's own read: complete, refused with the
            // entry untouched or cleared, or a channel count that could not be
            // had (every entry cleared).
            for (const auto *entry : {&a.left, &a.right}) {
                const auto &whole = entry == &a.left ? reference.left : reference.right;
                if (*entry != whole && !allAre(*entry, 0.0f) && !allAre(*entry, kUntouched)) return false;
            }
            return true;
        case Export::readAppData:
            if (result == successOf(e)) return a.bytes == appDataBlock();
            return std::all_of(a.bytes.begin(), a.bytes.end(), [](unsigned char b) { return b == kUntouchedByte; });
        default:
            return true;
    }
}

// Results a call may give when a request for memory fails: a failed open
// (stdio takes memory for every stream), the call's own code for working
// buffers, or success when the request refused was one the call could do
// without.
std::set<int32_t> underHeapFailure(Export e) {
    switch (e) {
        case Export::initFile: return {0, zanErrCannotWrite};
        case Export::writeData: return {successOf(e), zanErrCannotRead, zanErrCannotWrite};
        case Export::writeAppData: return {successOf(e), zanErrCannotWrite};
        case Export::readChannel: return {successOf(e), zanErrCannotRead, zanErrOutOfMemory};
        case Export::readData: return {successOf(e), 0, zanErrCannotRead, zanErrOutOfMemory};
        case Export::readAppData: return {successOf(e), zanErrCannotRead};
        case Export::query: return {successOf(e), zanErrCannotRead};
        case Export::allocateBuffer: return {1, 0};
    }
    return {};
}

const Export kAllExports[] = {Export::initFile,    Export::writeData, Export::writeAppData, Export::readChannel,
                              Export::readData,    Export::readAppData, Export::query,      Export::allocateBuffer};

TEST(HeapFaults, EveryRequestOfEveryExportMayFail) {
    if (!heapFaultsAvailable()) GTEST_SKIP() << "the heap belongs to a sanitizer, whose leak check covers this build";
    int injected = 0;
    for (Export e : kAllExports) {
        TempFile file(contentFor(e));
        Arrays reference(e);
        ASSERT_EQ(call(e, file.path(), reference), successOf(e)) << nameOf(e) << " fails without a fault";
        for (HeapKind kind : {HeapKind::malloc, HeapKind::newArray}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(nameOf(e)) + (kind == HeapKind::malloc ? ", malloc " : ", new[] ") +
                             std::to_string(n));
                file.write(contentFor(e));
                Arrays a(e);
                int descriptors = openDescriptorCount();
                HeapWatch watch(kind, n);
                int32_t result = call(e, file.path(), a);
                watch.stop();
                EXPECT_EQ(openDescriptorCount(), descriptors) << "a stream was left open";
                EXPECT_EQ(watch.liveBlocks(), 0) << "memory was kept";
                if (!watch.failureInjected()) {
                    EXPECT_EQ(result, successOf(e));
                    break;
                }
                ++injected;
                EXPECT_EQ(underHeapFailure(e).count(result), 1u) << "result " << result;
                EXPECT_TRUE(arraysAgree(e, result, a, reference)) << "result " << result;
                if (result < 0) {
                    EXPECT_EQ(file.read(), contentFor(e)) << "a failed call changed the file";
                }
                EXPECT_TRUE(declaresNoMoreThanHeld(file.path()));
            }
        }
    }
    RecordProperty("faultsInjected", injected);
}

// --- Paths that cannot be written ---------------------------------------------

struct PathCase {
    Export e;
    int32_t cannotOpen;   // the result for a path that cannot be opened at all
    int32_t isDirectory;  // ... for a path that names a directory
};

const PathCase kPathCases[] = {
    {Export::initFile, zanErrCannotWrite, zanErrCannotWrite},
    {Export::writeAppData, zanErrCannotWrite, zanErrCannotWrite},
    {Export::writeData, zanErrCannotRead, zanErrCannotRead},
    {Export::readChannel, zanErrCannotRead, zanErrCannotRead},
    {Export::readData, 0, 0},  // no channel count: entries cleared, no error passed on
    {Export::readAppData, zanErrCannotRead, zanErrCannotRead},
    {Export::query, zanErrCannotRead, zanErrCannotRead},
};

TEST(PathFaults, PathsThatCannotBeOpenedCreateNothing) {
    TempDir dir;
    TempFile regular;
    const std::string missing = dir.file("absent") + "/x.aiff";            // a directory that does not exist
    const std::string underFile = std::string(regular.path()) + "/x.aiff";  // a parent that is a regular file
    for (const PathCase &c : kPathCases) {
        SCOPED_TRACE(nameOf(c.e));
        for (const auto &[path, expected] :
             {std::pair{missing, c.cannotOpen}, {underFile, c.cannotOpen}, {dir.path(), c.isDirectory}}) {
            SCOPED_TRACE(path);
            Arrays a(c.e);
            int descriptors = openDescriptorCount();
            EXPECT_EQ(call(c.e, path.c_str(), a), expected);
            EXPECT_EQ(openDescriptorCount(), descriptors);
            EXPECT_TRUE(arraysAgree(c.e, expected, a, a));
        }
        EXPECT_NE(access(missing.c_str(), F_OK), 0) << "a file was created";
        EXPECT_NE(access(underFile.c_str(), F_OK), 0) << "a file was created";
        struct stat st;
        ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the directory was replaced";
    }
    EXPECT_NE(access(dir.file("absent").c_str(), F_OK), 0) << "a directory was created";
}

// --- A file without write permission --------------------------------------------

TEST(PermissionFaults, ReadOnlyFileIsLeftAsItWas) {
    const struct {
        Export e;
        int32_t expected;
    } cases[] = {
        {Export::initFile, zanErrCannotWrite},
        {Export::writeAppData, zanErrCannotWrite},
        {Export::writeData, zanErrCannotWrite},
        {Export::readChannel, kFrames},  // reading needs no write permission
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(nameOf(c.e));
        TempFile file(fixture().sound);
        ASSERT_EQ(chmod(file.path(), 0444), 0);
        const std::string path = file.path();
        std::optional<int64_t> result = runWithoutWritePermission(path, [&]() -> int64_t {
            Arrays a(c.e);
            return call(c.e, path.c_str(), a);
        });
        ASSERT_TRUE(result.has_value()) << "the call crashed or hung";
        if (*result == kChildCannotSetUp) GTEST_SKIP() << "no user without write permission here";
        EXPECT_NE(*result, kChildLeakedDescriptor) << "a stream was left open";
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(file.read(), fixture().sound);
    }
}

// --- A full device ------------------------------------------------------------------

TEST(DeviceFaults, FullDeviceIsAFailedWrite) {
    if (access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const struct {
        Export e;
        int32_t expected;
    } cases[] = {
        {Export::initFile, zanErrCannotWrite},
        {Export::writeAppData, zanErrCannotWrite},
        // Read, the device is an endless run of zero bytes that no chunk walk
        // would come to the end of: only regular files are read.
        {Export::writeData, zanErrCannotRead},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(nameOf(c.e));
        std::optional<int64_t> result = runInChild(
            [&]() -> int64_t {
                Arrays a(c.e);
                int descriptors = openDescriptorCount();
                int32_t r = call(c.e, "/dev/full", a);
                return openDescriptorCount() == descriptors ? r : kChildLeakedDescriptor;
            },
            20);
        ASSERT_TRUE(result.has_value()) << "the call crashed or did not return within 20 s";
        EXPECT_NE(*result, kChildLeakedDescriptor) << "a stream was left open";
        EXPECT_EQ(*result, c.expected);
    }
}

// --- A file size limit ------------------------------------------------------------

TEST(SizeLimitFaults, WritersCutShortReportIt) {
    const struct {
        Export e;
        uint64_t limit;
    } cases[] = {
        {Export::initFile, 0},    // not one byte of the header
        {Export::initFile, 30},   // the header cut inside COMM
        {Export::writeAppData, 60},
        {Export::writeAppData, 66 + kAppDataSize - 1},  // all but the last data byte
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.e)) + ", limit " + std::to_string(c.limit));
        TempFile file(contentFor(c.e));
        const std::string path = file.path();
        std::optional<int64_t> result = runUnderFileSizeLimit(c.limit, [&]() -> int64_t {
            Arrays a(c.e);
            return call(c.e, path.c_str(), a);
        });
        ASSERT_TRUE(result.has_value()) << "the call crashed or hung";
        ASSERT_NE(*result, kChildCannotSetUp) << "setrlimit failed";
        EXPECT_NE(*result, kChildLeakedDescriptor) << "a stream was left open";
        EXPECT_EQ(*result, zanErrCannotWrite);
        EXPECT_LE(file.read().size(), c.limit);
        EXPECT_TRUE(declaresNoMoreThanHeld(file.path()));
    }
}

TEST(SizeLimitFaults, AppendCutShortDeclaresOnlyWholeFrames) {
    const uint64_t soundEnd = fixture().sound.size();  // the file's kFrames frames end here
    const uint64_t kFrameBytes = 4;
    for (uint64_t room : {uint64_t{0}, uint64_t{3}, 5 * kFrameBytes, 5 * kFrameBytes + 1, kFrames * kFrameBytes - 1}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        TempFile file(fixture().sound);
        const std::string path = file.path();
        std::optional<int64_t> result = runUnderFileSizeLimit(soundEnd + room, [&]() -> int64_t {
            Arrays a(Export::writeData);
            return call(Export::writeData, path.c_str(), a);
        });
        ASSERT_TRUE(result.has_value()) << "the call crashed or hung";
        ASSERT_NE(*result, kChildCannotSetUp) << "setrlimit failed";
        EXPECT_NE(*result, kChildLeakedDescriptor) << "a stream was left open";
        EXPECT_EQ(*result, static_cast<int64_t>(room)) << "the shortfall is not shown";
        EXPECT_EQ(file.read().size(), soundEnd + room);
        EXPECT_EQ(zanGetNumberOfFrames(file.path()), static_cast<long>(kFrames + room / kFrameBytes));
        EXPECT_TRUE(declaresNoMoreThanHeld(file.path()));
        // The frames that were there before stand.
        std::vector<float> before(kFrames);
        EXPECT_EQ(zanReadDataFromChannel(file.path(), before.data(), 0, kFrames, 0), kFrames);
        TempFile original(fixture().sound);
        std::vector<float> expected(kFrames);
        zanReadDataFromChannel(original.path(), expected.data(), 0, kFrames, 0);
        EXPECT_EQ(before, expected);
    }
}

}  // namespace
}  // namespace zantest
