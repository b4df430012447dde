// A file system that makes no unnamed files, on request.
//
// The test program's own open passes every call to the system; while an
// UnnamedFileRefusal is alive it refuses each O_TMPFILE open with
// EOPNOTSUPP instead, as a file system without unnamed files does, so that a
// test can see a replacement take its named temporary instead.
#ifndef ZANTHER_TEST_UNNAMED_FILE_REFUSAL_H
#define ZANTHER_TEST_UNNAMED_FILE_REFUSAL_H

#include <string>
#include <vector>

namespace zantest {

class UnnamedFileRefusal {
public:
    UnnamedFileRefusal();
    ~UnnamedFileRefusal();
    UnnamedFileRefusal(const UnnamedFileRefusal &) = delete;
    UnnamedFileRefusal &operator=(const UnnamedFileRefusal &) = delete;

    // O_TMPFILE opens refused so far.
    int refused() const;
};

// Whether the file system of folder makes unnamed files (O_TMPFILE).
bool makesUnnamedFiles(const char *folder);

// The names in folder other than name: the copies a replacement of the file
// name left behind. Where the folder's file system makes no unnamed files, a
// process killed while it wrote its copy leaves it under its name: such
// copies are removed and none is given.
std::vector<std::string> copiesLeftBeside(const std::string &folder, const std::string &name);

}  // namespace zantest

#endif
