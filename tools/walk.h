/*
 * walk.h - what the folder commands (scan, and convert of a folder) share: a
 * walk through folders in a stable order that holds no list of the whole
 * tree, a stop on SIGINT or SIGTERM that lets the file under way finish,
 * whole lines on standard output, and a progress line on a terminal.
 */
#ifndef ZANTHER_TOOL_WALK_H
#define ZANTHER_TOOL_WALK_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One thing the walk found: a file to read, or what it cannot go into.
struct WalkEntry {
    enum Kind { kFile, kProblem };
    Kind kind;
    std::string path;
    std::string problem;  // for kProblem: "permission denied", "a FIFO, not read", ...
};

// Walks the operands in turn: a folder with everything below it, each
// folder's names sorted byte by byte, a file as itself. Symbolic links below
// an operand are passed over unless followLinks (an operand is always
// followed); a link back to a folder the walk is in is a problem, reported
// once where it is met. Only the names of the folders being walked are held.
class FolderWalk {
public:
    FolderWalk(std::vector<std::string> operands, bool followLinks);

    // The next entry, false at the end.
    bool next(WalkEntry &entry);

    // The folder being walked ("" between operands).
    std::string folder() const;

private:
    // A name in a folder, with its type where readdir tells it (DT_REG,
    // DT_DIR, ...; DT_UNKNOWN where it does not).
    struct Name {
        std::string name;
        unsigned char type;
        bool operator<(const Name &other) const { return name < other.name; }
    };
    struct Folder {
        std::string path;
        std::vector<Name> names;
        size_t next;
        dev_t device;
        ino_t inode;
    };
    // Looks at path: true with entry set where it is one, false where it is a
    // folder (then walked) or a link passed over.
    bool visit(const std::string &path, bool operand, unsigned char type, WalkEntry &entry);

    std::vector<std::string> operands_;
    size_t nextOperand_ = 0;
    std::vector<Folder> folders_;
    bool followLinks_;
};

// From now on, SIGINT and SIGTERM only ask the job to stop: stopSignal() is
// then the signal, 0 before. endByStopSignal() ends the process as that
// signal would have, once the job has finished its lines.
void catchStopSignals();
int stopSignal();
[[noreturn]] void endByStopSignal();

// Writes text (whole lines) to the file descriptor in one go, retried where a
// signal breaks in, so that a killed process leaves whole lines only.
void writeWhole(int fd, const std::string &text);

class Arguments;

// The "--jobs N" of a folder command: N from 1 to 1024, by default the
// processors this process may run on; 0 or more is a UsageError.
unsigned jobCount(const Arguments &args);

// "zanther COMMAND: N files, R files/s, E errors, FOLDER" over itself on a
// terminal's stderr, at most five times a second; nothing where stderr is a
// file or a pipe. The line is cleared when the job is done.
class WalkProgress {
public:
    explicit WalkProgress(const char *command);
    ~WalkProgress();
    void update(uint64_t done, uint64_t errors, const std::string &folder);
    double seconds() const;

private:
    const char *command_;
    bool enabled_;
    std::chrono::steady_clock::time_point start_, shown_;
};

#endif
