// What the hardening tests share: judging whether a file believes in more
// sound data than it holds (and, through the support library, folders of
// their own, descriptor counts and calls under restricted conditions).
#ifndef ZANTHER_TEST_HARDENING_H
#define ZANTHER_TEST_HARDENING_H

#include "support/fault_conditions.h"
#include "support/temp_file.h"

namespace zantest {

// True when the file at path, laid out as zanInitFile writes it (sound data
// from byte 54), holds every byte of the frames the queries report, or
// reports none. A file the queries refuse reports none.
bool declaresNoMoreThanHeld(const char *path);

}  // namespace zantest

#endif
