// A take belongs to its recorder. While an append handle has a file open, in
// this process or another, every call that would rewrite or replace it
// refuses it and writes nothing, and the readers read on; a handle whose file
// was removed or replaced under it says so. A file the caller may not write
// is never replaced, a symbolic link stays and the file it names is
// replaced, a loop or a link to nothing is refused, and the longest name a
// folder takes is rewritten like any other.
#include "hardening/hardening.h"
#include "support/child_process.h"
#include "zanther.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zantest {

namespace {

// Every call on a take another process records: the readers give what they
// give for a copy of it, every other call its refusal, with the take and its
// folder as they were; then the recorder finishes with every frame kept.
TEST(Ownership, ATakeBeingRecordedIsRefusedToEveryWriterAndReadByEveryReader) {
    TempDir dir;
    const std::string take = dir.file("take.aif");
    RecorderChild recorder(take);
    ASSERT_TRUE(recorder.ready());
    const Bytes recorded = readFileBytes(take.c_str());
    TempFile copy(recorded);
    for (const PathCall &call : kPathCalls) {
        SCOPED_TRACE(call.name);
        const int32_t result = call.run(take.c_str());
        if (call.role == Role::reads) {
            EXPECT_EQ(result, call.run(copy.path()));
        } else {
            EXPECT_EQ(result, call.whenLocked);
        }
        EXPECT_TRUE(readFileBytes(take.c_str()) == recorded) << "the take changed";
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"take.aif"});
    }
    ASSERT_TRUE(recorder.finish());
    EXPECT_EQ(zanGetNumberOfFrames(take.c_str()), 2 * RecorderChild::kBlock);
    EXPECT_EQ(zanCheckFile(take.c_str(), nullptr, 0), 0);
    // The lock went with the handle.
    EXPECT_EQ(zanRepairFile(take.c_str(), nullptr, nullptr), 1);
}

// A take whose recorder was killed holds no lock: the kernel drops it with
// the process.
TEST(Ownership, AKilledRecorderLeavesNoLock) {
    TempDir dir;
    const std::string take = dir.file("take.aif");
    RecorderChild recorder(take);
    ASSERT_TRUE(recorder.ready());
    recorder.killNow();
    int32_t result = 1;
    zanFile *file = zanOpenForAppend(take.c_str(), &result);
    ASSERT_NE(file, nullptr) << result;
    EXPECT_EQ(zanClose(file), 0);
}

// Through a link too: the lock is the file's, whatever path names it.
TEST(Ownership, TwoHandlesInOneProcessAndAHandleThroughALink) {
    TempDir dir;
    const std::string take = dir.file("take.aif"), link = dir.file("link.aif");
    ASSERT_EQ(symlink("take.aif", link.c_str()), 0);
    int32_t result = 1;
    zanFile *file = zanCreate(link.c_str(), 48000.0, 24, 1, &result);
    ASSERT_NE(file, nullptr) << result;
    float sample[1] = {0.5f};
    float *buffers[] = {sample};
    ASSERT_EQ(zanAppendFrames(file, buffers, 1, 1), 3);
    for (const std::string &path : {take, link}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(zanOpenForAppend(path.c_str(), &result), nullptr);
        EXPECT_EQ(result, zanErrBusy);
        EXPECT_EQ(zanCreate(path.c_str(), 44100.0, 16, 2, &result), nullptr);
        EXPECT_EQ(result, zanErrBusy);
    }
    EXPECT_EQ(zanGetNumberOfFrames(take.c_str()), 1);  // not cut by zanCreate
    EXPECT_EQ(zanClose(file), 0);
    file = zanOpenForAppend(take.c_str(), &result);
    EXPECT_NE(file, nullptr) << result;
    EXPECT_EQ(zanClose(file), 0);
}

// The file removed, or another renamed over it: what the handle writes goes
// nowhere, and its next append and its close say so.
TEST(Ownership, AHandleWhoseFileWasRemovedOrReplacedFails) {
    const struct {
        const char *name;
        void (*removal)(const std::string &take, const std::string &other);
    } cases[] = {
        {"removed", [](const std::string &take, const std::string &) { unlink(take.c_str()); }},
        {"replaced", [](const std::string &take, const std::string &other) {
             writeFileBytes(other.c_str(), {'n', 'e', 'w'});
             rename(other.c_str(), take.c_str());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string take = dir.file("take.aif");
        zanFile *file = zanCreate(take.c_str(), 44100.0, 16, 1, nullptr);
        ASSERT_NE(file, nullptr);
        float samples[8] = {0.5f};
        float *buffers[] = {samples};
        ASSERT_EQ(zanAppendFrames(file, buffers, 8, 1), 16);
        c.removal(take, dir.file("other.aif"));
        EXPECT_EQ(zanAppendFrames(file, buffers, 8, 1), zanErrCannotWrite);
        EXPECT_EQ(zanClose(file), zanErrCannotWrite);
    }
}

// A take of 16 frames, as zanInitFile and zanWriteData make it.
Bytes smallTake() {
    TempFile file;
    float left[16] = {0.5f, -0.5f}, right[16] = {0.25f};
    float *buffers[] = {left, right};
    zanInitFile(file.path(), 44100.0f, 16, 2);
    zanWriteData(file.path(), buffers, 16, 2);
    return file.read();
}

// Every call that would write a file the caller may not write refuses it:
// the file stays byte for byte, and nothing is left beside it.
TEST(Ownership, AFileTheCallerMayNotWriteIsNeverReplaced) {
    const Bytes take = smallTake();
    TempFile copy(take);
    for (const PathCall &call : kPathCalls) {
        SCOPED_TRACE(call.name);
        TempDir dir;
        const std::string path = dir.file("take.aif");
        ASSERT_TRUE(writeFileBytes(path.c_str(), take));
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // a copy could be put beside it
        const std::optional<int64_t> result =
            runWithoutWritePermission(path, [&]() -> int64_t { return call.run(path.c_str()); });
        ASSERT_TRUE(result.has_value()) << "the call crashed or hung";
        if (*result == kChildCannotSetUp) GTEST_SKIP() << "no user without write permission here";
        EXPECT_NE(*result, kChildLeakedDescriptor) << "a stream was left open";
        // A consistent file needs no repair, and so is written by none.
        const bool writes = call.role != Role::reads && std::string(call.name) != "zanRepairFile";
        EXPECT_EQ(*result, writes ? zanErrCannotWrite : call.run(copy.path()));
        EXPECT_TRUE(readFileBytes(path.c_str()) == take) << "the file changed";
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"take.aif"});
    }
}

// What a call is given to write: the take, or for the repair a take to mend
// (its COMM counts none of its frames).
Bytes takeFor(const PathCall &call) {
    Bytes take = smallTake();
    if (std::string(call.name) == "zanRepairFile") take[25] = 0;
    return take;
}

bool isLink(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Through a link, the file it names is written, and the link stays.
TEST(Links, TheFileALinkNamesIsReplacedAndTheLinkStays) {
    for (const PathCall &call : kPathCalls) {
        if (call.role == Role::reads) continue;
        SCOPED_TRACE(call.name);
        TempDir dir;
        const std::string take = dir.file("take.aif"), link = dir.file("link.aif");
        const Bytes before = takeFor(call);
        ASSERT_TRUE(writeFileBytes(take.c_str(), before));
        ASSERT_EQ(symlink("take.aif", link.c_str()), 0);
        EXPECT_GE(call.run(link.c_str()), 0);
        EXPECT_TRUE(isLink(link));
        if (std::string(call.name) != "zanOpenForAppend") {  // which only opens and closes it
            EXPECT_FALSE(readFileBytes(take.c_str()) == before) << "the file the link names was not written";
        }
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"link.aif", "take.aif"}));
    }
}

// A link to nothing has nothing to read or rewrite; the calls that create
// a file create the one it names. A loop names no file at all.
TEST(Links, ALinkToNothingOrALoopIsRefused) {
    for (const PathCall &call : kPathCalls) {
        SCOPED_TRACE(call.name);
        TempDir dir;
        const std::string dangling = dir.file("dangling.aif"), loop = dir.file("loop.aif");
        ASSERT_EQ(symlink("missing.aif", dangling.c_str()), 0);
        ASSERT_EQ(symlink("loop.aif", loop.c_str()), 0);
        const bool creates = call.role == Role::creates;
        EXPECT_EQ(call.run(loop.c_str()), creates ? zanErrCannotWrite : zanErrCannotRead);
        const int32_t result = call.run(dangling.c_str());
        EXPECT_TRUE(isLink(dangling) && isLink(loop));
        if (creates) {
            EXPECT_GE(result, 0);
            EXPECT_EQ(folderEntries(dir.path()),
                      (std::vector<std::string>{"dangling.aif", "loop.aif", "missing.aif"}));
        } else {
            EXPECT_EQ(result, zanErrCannotRead);
            EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"dangling.aif", "loop.aif"}));
        }
    }
}

// The longest name a folder takes: every call that writes works on it, and
// leaves nothing beside it.
TEST(LongNames, AFileOfA255ByteNameIsRewrittenLikeAnyOther) {
    const std::string name(255, 't');
    for (const PathCall &call : kPathCalls) {
        if (call.role == Role::reads) continue;
        SCOPED_TRACE(call.name);
        TempDir dir;
        const std::string path = dir.file(name.c_str());
        ASSERT_TRUE(writeFileBytes(path.c_str(), takeFor(call)));
        EXPECT_GE(call.run(path.c_str()), 0);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{name});
    }
}

}  // namespace
}  // namespace zantest
