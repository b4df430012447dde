// Other audio software as a peer of the tests: programs run through the
// shell, and libsndfile loaded at run time.
#ifndef ZANTHER_TEST_PEERS_H
#define ZANTHER_TEST_PEERS_H

#include <string>

#if __has_include(<sndfile.h>)
#include <sndfile.h>
#define ZANTEST_HAVE_SNDFILE_H 1
#endif

#if __has_include(<audiofile.h>)
#include <audiofile.h>
#define ZANTEST_HAVE_AUDIOFILE_H 1
#endif

#include "support/aiff_fixture.h"

namespace zantest {

// Whether the shell finds the program.
bool havePeerProgram(const char *name);

// The standard output of a shell command; empty when it did not exit with 0.
Bytes capture(const std::string &command);

// path in single quotes, for a shell command.
std::string quoted(const std::string &path);

#ifdef ZANTEST_HAVE_SNDFILE_H

// libsndfile, loaded at run time: the test program needs no link option, and
// a target without the library (i386 beside a 64-bit libsndfile) skips.
struct Sndfile {
    Sndfile();
    ~Sndfile();
    Sndfile(const Sndfile &) = delete;
    Sndfile &operator=(const Sndfile &) = delete;
    bool usable() const { return open && readFrames && readFloat && close; }

    void *library;
    decltype(&sf_open) open;
    decltype(&sf_readf_int) readFrames;
    decltype(&sf_readf_float) readFloat;
    decltype(&sf_close) close;
};

#endif

#ifdef ZANTEST_HAVE_AUDIOFILE_H

// SGI audiofile, loaded at run time as libsndfile is: samples, and the
// "miscellaneous" items (the bodies of the text chunks).
struct Audiofile {
    Audiofile();
    ~Audiofile();
    Audiofile(const Audiofile &) = delete;
    Audiofile &operator=(const Audiofile &) = delete;
    bool usable() const {
        return open && read && frames && virtualFormat && close && miscIds && miscType && miscSize && readMisc;
    }

    void *library;
    decltype(&afOpenFile) open;
    decltype(&afReadFrames) read;
    decltype(&afGetFrameCount) frames;
    decltype(&afSetVirtualSampleFormat) virtualFormat;
    decltype(&afCloseFile) close;
    decltype(&afGetMiscIDs) miscIds;
    decltype(&afGetMiscType) miscType;
    decltype(&afGetMiscSize) miscSize;
    decltype(&afReadMisc) readMisc;
};

#endif

}  // namespace zantest

#endif
