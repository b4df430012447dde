// What the hardening tests share: judging whether a file believes in more
// sound data than it holds (and, through the support library, folders of
// their own, descriptor counts and calls under restricted conditions).
#ifndef ZANTHER_TEST_HARDENING_H
#define ZANTHER_TEST_HARDENING_H

#include "support/fault_conditions.h"
#include "support/temp_file.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zantest {

// True when the file at path, laid out as zanInitFile writes it (sound data
// from byte 54), holds every byte of the frames the queries report, or
// reports none. A file the queries refuse reports none.
bool declaresNoMoreThanHeld(const char *path);

// What a call that takes a path does with the file: reads it, rewrites or
// replaces what is there (reading it first), or creates it anew.
enum class Role { reads, rewrites, creates };

// Every export that takes a path, called with fixed arguments (those of a
// stereo 16-bit file) by run, which returns the call's result, or for a
// handle the code it gives (the handle is closed again).
struct PathCall {
    const char *name;
    Role role;
    int32_t whenLocked;  // the refusal of a file an append handle holds
    int32_t (*run)(const char *path);
};
extern const std::vector<PathCall> kPathCalls;

// A recorder in a child process: it creates path (stereo, 16 bits), appends
// `blocks` blocks of kBlock frames, says so and waits with the handle open;
// told to go on, it appends one block more, closes the handle and ends with
// status 0 where every call succeeded.
class RecorderChild {
public:
    static constexpr int32_t kBlock = 4096;

    explicit RecorderChild(const std::string &path, int blocks = 1);
    ~RecorderChild();  // kills it where it still runs
    RecorderChild(const RecorderChild &) = delete;
    RecorderChild &operator=(const RecorderChild &) = delete;

    // Whether the blocks are in the file and the handle open.
    bool ready() const { return ready_; }
    // Lets the recorder finish; true where it did so without a failure.
    bool finish();
    // Ends the recorder as a crash would, its handle open.
    void killNow();

private:
    pid_t pid_ = -1;
    int fromChild_ = -1, toChild_ = -1;
    bool ready_ = false;
};

}  // namespace zantest

#endif
