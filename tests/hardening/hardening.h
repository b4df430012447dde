// What the hardening tests share: judging whether a file believes in more
// sound data than it holds (and, through the support library, folders of
// their own, descriptor counts and calls under restricted conditions).
#ifndef ZANTHER_TEST_HARDENING_H
#define ZANTHER_TEST_HARDENING_H

#include "support/fault_conditions.h"
#include "support/temp_file.h"

#include <cstdint>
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

}  // namespace zantest

#endif
