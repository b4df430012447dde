// Temporary files and folders for tests, and whole-file reads and writes.
#ifndef ZANTHER_TEST_TEMP_FILE_H
#define ZANTHER_TEST_TEMP_FILE_H

#include <string>
#include <vector>

#include "support/aiff_fixture.h"

namespace zantest {

// A fresh empty file made by mkstemp under $TMPDIR (or /tmp), removed when
// the object goes out of scope. Tests pass path() to the library.
class TempFile {
public:
    TempFile();
    explicit TempFile(const Bytes &contents);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const char *path() const { return path_.c_str(); }
    // Replaces the file's contents.
    void write(const Bytes &contents) const;
    Bytes read() const;
    // Removes the file now, so a test can check that a call creates none.
    void remove() const;
    bool exists() const;

private:
    std::string path_;
};

// A directory of its own under $TMPDIR (or /tmp), removed with everything in
// it when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The names in a folder, sorted, "." and ".." left out.
std::vector<std::string> folderEntries(const std::string &folder);

// The whole file at path; an empty vector when it cannot be read.
Bytes readFileBytes(const char *path);
// Creates or truncates the file at path and writes contents; false on failure.
bool writeFileBytes(const char *path, const Bytes &contents);

}  // namespace zantest

#endif
