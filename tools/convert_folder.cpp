// zanther convert IN_DIR OUT_DIR: every file below IN_DIR converted by the
// one-file convert in a child process of its own (N at a time), to the same
// relative path below OUT_DIR; the children's lines in the walk's order.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cli.h"
#include "walk.h"

namespace {

// A file under way: the child converting it and the pipe of what it says,
// or what the walk could not go into.
struct Task {
    pid_t child = -1;
    int pipe = -1;
    bool done = false;
    bool converted = false;
    std::string said;
};

// The folders of path that are missing, made.
void makeFolders(const std::string &path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        if (mkdir(path.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure(path.substr(0, at) + ": cannot make the folder: " + std::strerror(errno));
    }
}

// Runs the one-file convert of in to out in a child process whose standard
// output and error go to a pipe. The child lets SIGINT and SIGTERM pass, so
// that a stop leaves each file under way finished.
Task startConversion(const std::string &in, const std::string &out, const Arguments &args,
                     const std::deque<Task> &others)
{
    int ends[2];
    if (pipe(ends) != 0)
        throw Failure(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        throw Failure(std::string("cannot start a process: ") + std::strerror(errno));
    if (child == 0) {
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        for (const Task &t : others)
            if (t.pipe >= 0)
                close(t.pipe);
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        std::vector<std::string> words = {in, out};
        for (const char *option : {"--bits", "--encoding"})
            if (args.has(option))
                words.insert(words.end(), {option, args.text(option)});
        for (const char *flag : {"--force", "--strip"})
            if (args.has(flag))
                words.push_back(flag);
        int status = kExitSuccess;
        try {
            kConvertCommand.run(words);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "zanther: %s; skipped\n", messageText(error.what()).c_str());
            status = kExitFailure;
        }
        std::fflush(nullptr);
        _exit(status);
    }
    close(ends[1]);
    Task task;
    task.child = child;
    task.pipe = ends[0];
    return task;
}

// Reads what the ended child said and marks its task done.
void finish(Task &task, int status)
{
    char block[4096];
    ssize_t n;
    while ((n = read(task.pipe, block, sizeof block)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            task.said.append(block, static_cast<size_t>(n));
    close(task.pipe);
    task.pipe = -1;
    task.done = true;
    task.converted = WIFEXITED(status) && WEXITSTATUS(status) == kExitSuccess;
    if (!task.converted && task.said.empty())
        task.said = "zanther: the conversion ended without a word; skipped\n";
}

// The real path of an existing folder.
std::string realFolder(const std::string &path)
{
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
        throw Failure(path + ": " + std::strerror(errno));
    return std::string(real) + "/";
}

}  // namespace

bool convertsFolder(const std::vector<std::string> &words)
{
    const Arguments args(words, {"--bits", "--jobs", "--encoding"}, {"--force", "--strip"});
    struct stat status;
    return !args.operands().empty() && args.operands()[0] != "-" &&
        stat(args.operands()[0].c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void convertFolder(const std::vector<std::string> &words)
{
    const Arguments args(words, {"--bits", "--jobs", "--encoding"}, {"--force", "--strip"});
    const std::vector<std::string> &operands = args.operands();
    if (operands.size() != 2)
        throw UsageError(operands.size() < 2 ? "needs IN_DIR and OUT_DIR" : "unexpected argument '" + operands[2] + "'");
    const unsigned jobs = jobCount(args);
    if (args.has("--bits")) {
        const uint64_t bits = args.count("--bits", 32);
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            throw UsageError("--bits must be 8, 16, 24 or 32");
    }
    const std::string &input = operands[0], &output = operands[1];
    const bool made = mkdir(output.c_str(), 0777) == 0;
    if (!made && errno != EEXIST)
        throw Failure(output + ": cannot make the folder: " + std::strerror(errno));
    const std::string realInput = realFolder(input), realOutput = realFolder(output);
    if (realOutput.compare(0, realInput.size(), realInput) == 0) {
        if (made)
            rmdir(output.c_str());
        throw UsageError("OUT_DIR '" + output + "' lies in IN_DIR '" + input + "'");
    }

    catchStopSignals();
    FolderWalk walk({input}, false);
    WalkProgress progress("zanther convert");
    std::deque<Task> tasks;
    unsigned running = 0;
    uint64_t converted = 0, left = 0, skipped = 0;
    bool walking = true;
    for (;;) {
        walking = walking && !stopSignal();
        WalkEntry entry;
        while (walking && running < jobs && tasks.size() < 4 * jobs) {
            if (!walk.next(entry)) {
                walking = false;
                break;
            }
            if (entry.kind == WalkEntry::kProblem) {
                Task problem;
                problem.done = true;
                problem.said = "zanther: " + messageText(entry.path + ": " + entry.problem) + "; skipped\n";
                tasks.push_back(problem);
                continue;
            }
            const std::string relative = entry.path.substr(input.size() + (input.back() == '/' ? 0 : 1));
            const std::string target = output + (output.back() == '/' ? "" : "/") + relative;
            struct stat existing;
            if (!args.has("--force") && lstat(target.c_str(), &existing) == 0) {
                ++left;
                continue;
            }
            makeFolders(target);
            tasks.push_back(startConversion(entry.path, target, args, tasks));
            ++running;
        }
        while (!tasks.empty() && tasks.front().done) {
            const Task &task = tasks.front();
            writeWhole(task.converted ? STDOUT_FILENO : STDERR_FILENO, task.said);
            ++(task.converted ? converted : skipped);
            tasks.pop_front();
        }
        progress.update(converted + skipped, skipped, walk.folder());
        if (tasks.empty() && !walking)
            break;
        if (running == 0)
            continue;
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended < 0)
            continue;  // a stop signal: the loop above sees it
        for (Task &task : tasks) {
            if (task.child == ended && !task.done) {
                finish(task, status);
                --running;
            }
        }
    }
    std::fprintf(stderr, "zanther convert: %s%llu files converted, %llu left as they were, %llu skipped, %.3f s\n",
                 stopSignal() ? "interrupted; " : "", static_cast<unsigned long long>(converted),
                 static_cast<unsigned long long>(left), static_cast<unsigned long long>(skipped),
                 progress.seconds());
    if (stopSignal())
        endByStopSignal();
    if (skipped > 0)
        throw Found();
}
