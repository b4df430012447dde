/*
 * Gives tests files and folders with unique names that their owning objects delete, plus helpers
 * that move whole files to and from memory. TempFile reads and writes through those helpers,
 * opening the file by path each time, so no descriptor stays open between calls.
 */
#include "support/temp_file.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zantest {

TempFile::TempFile() {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/zanther-test-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so path_ holds the real name
    // afterwards.
    int fd = mkstemp(&path_[0]);
    if (fd < 0) throw std::runtime_error("mkstemp failed for " + path_);
    // Only the name is needed from here on.
    close(fd);
}

// Once the delegated constructor has finished, the destructor runs even if write throws, so the
// file is still removed.
TempFile::TempFile(const Bytes &contents) : TempFile() { write(contents); }

// After remove() this unlink merely fails, and the result is ignored.
TempFile::~TempFile() { unlink(path_.c_str()); }

void TempFile::write(const Bytes &contents) const {
    if (!writeFileBytes(path(), contents)) throw std::runtime_error("cannot write " + path_);
}

Bytes TempFile::read() const { return readFileBytes(path()); }

void TempFile::remove() const { unlink(path_.c_str()); }

bool TempFile::exists() const {
    struct stat st;
    return stat(path_.c_str(), &st) == 0;
}

TempDir::TempDir() {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/zanther-test-XXXXXX";
    if (!mkdtemp(&path_[0])) throw std::runtime_error("mkdtemp failed for " + path_);
}

TempDir::~TempDir() {
    // Deepest entries first, so every directory is empty when its turn comes.
    nftw(path_.c_str(), [](const char *entry, const struct stat *, int, struct FTW *) { return ::remove(entry); },
         16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> folderEntries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order, so sorting lets tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes readFileBytes(const char *path) {
    Bytes out;
    FILE *f = std::fopen(path, "rb");
    if (!f) return out;
    unsigned char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
    std::fclose(f);
    return out;
}

bool writeFileBytes(const char *path, const Bytes &contents) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    // An empty vector's data() may be null, which fwrite must not be given.
    bool ok = contents.empty() || std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    // fclose comes first in the condition so that it runs even after a short write. It also
    // flushes buffered bytes, so a full disk may show up only here.
    return std::fclose(f) == 0 && ok;
}

}  // namespace zantest
