/*
 * walk.h - what the folder commands (scan, and convert of a folder) share: a
 * walk through folders in a stable order that holds no list of the whole
 * tree, worker threads that keep the walk's order, a stop on SIGINT, SIGTERM
 * or SIGHUP that lets the files under way finish, whole lines on standard
 * output, and a progress line on a terminal.
 */
#ifndef ZANTHER_TOOL_WALK_H
#define ZANTHER_TOOL_WALK_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

// From now on, SIGINT, SIGTERM and SIGHUP (unless the process was started
// ignoring it) only ask the job to stop: stopSignal() is
// then the signal, 0 before. endByStopSignal() ends the process as that
// signal would have, once the job has finished its lines.
void catchStopSignals();
int stopSignal();
[[noreturn]] void endByStopSignal();

// Writes text (whole lines) to the file descriptor in one go, retried where a
// signal breaks in, so that a killed process leaves whole lines only.
void writeWhole(int fd, const std::string &text);

// Holds SIGINT, SIGTERM and SIGHUP back from the calling thread, so that
// they come to the thread that walks (the workers of a Window hold them).
void holdStopSignals();

// The files under way: a ring of slots in the walk's order, filled by the
// walk, taken by `workers` threads that make each Item's Result by work, and
// emptied in order by take().
template <typename Item, typename Result>
class Window {
public:
    Window(unsigned workers, std::function<Result(const Item &)> work)
        : slots_(workers * 32), work_(std::move(work))
    {
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this] {
                holdStopSignals();
                run();
            });
    }
    ~Window()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        workReady_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    bool full()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_ - taken_ == slots_.size();
    }
    // Whether half the slots or more are free: the walk fills them again.
    bool halfEmpty()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_ - taken_ <= slots_.size() / 2;
    }
    bool empty()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_ == taken_;
    }
    // Adds an item; only while not full().
    void add(Item item)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot &slot = slots_[added_ % slots_.size()];
        slot.item = std::move(item);
        slot.done = false;
        ++added_;
        if (idle_ > 0)
            workReady_.notify_one();
    }
    // Drops the items no worker has begun.
    void dropWaiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        added_ = started_;
    }
    // The first item's result once it is done, waiting at most a fifth of a
    // second for it; false where it is not done yet (or nothing is waiting).
    bool take(Result &result)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Slot &slot = slots_[taken_ % slots_.size()];
        if (taken_ == added_ || !done_.wait_for(lock, std::chrono::milliseconds(200), [&] { return slot.done; }))
            return false;
        result = std::move(slot.result);
        ++taken_;
        return true;
    }

private:
    struct Slot {
        Item item;
        Result result;
        bool done = false;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            workReady_.wait(lock, [&] { return ending_ || started_ < added_; });
            --idle_;
            if (ending_)
                return;
            const uint64_t number = started_++;
            Slot &slot = slots_[number % slots_.size()];
            lock.unlock();
            Result result = work_(slot.item);
            lock.lock();
            slot.result = std::move(result);
            slot.done = true;
            // Only the first item of the window is waited for.
            if (number == taken_)
                done_.notify_one();
        }
    }

    std::vector<Slot> slots_;
    std::function<Result(const Item &)> work_;
    std::mutex mutex_;
    std::condition_variable workReady_, done_;
    uint64_t added_ = 0, started_ = 0, taken_ = 0;
    unsigned idle_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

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
