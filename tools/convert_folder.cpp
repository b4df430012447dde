// zanther convert IN_DIR OUT_DIR: every file below IN_DIR converted by the
// one-file convert in worker threads (N at a time), to the same relative path
// below OUT_DIR; the lines in the walk's order, the new files made durable
// together at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "walk.h"

namespace {

// A file to convert, and where to; or what the walk could not go into.
struct Task {
    WalkEntry entry;
    std::string target;
};

// What a conversion said: its line, and whether the file was converted.
struct Done {
    std::string said;
    bool converted;
};

Done convert(const Task &task, const Arguments &args, LaterFlush &later)
{
    if (task.entry.kind == WalkEntry::kProblem)
        return {"zanther: " + messageText(task.entry.path + ": " + task.entry.problem) + "; skipped\n", false};
    try {
        return {convertFile(args, task.entry.path, task.target, &later), true};
    } catch (const std::exception &error) {
        return {"zanther: " + messageText(error.what()) + "; skipped\n", false};
    }
}

// The folders of path that are missing, made; made is the last folder made
// so, which the next file's path most often shares.
void makeFolders(const std::string &path, std::string &made)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    if (folder == made)
        return;
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        if (mkdir(path.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure(path.substr(0, at) + ": cannot make the folder: " + std::strerror(errno));
    }
    made = folder;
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
    LaterFlush later;
    uint64_t converted = 0, left = 0, skipped = 0;
    std::string madeLast;
    {
        Window<Task, Done> window(jobs, [&](const Task &task) { return convert(task, args, later); });
        bool walking = true;
        for (;;) {
            if (walking && stopSignal()) {
                walking = false;
                window.dropWaiting();
            }
            WalkEntry entry;
            while (walking && !window.full()) {
                if (!walk.next(entry)) {
                    walking = false;
                    break;
                }
                Task task{std::move(entry), ""};
                if (task.entry.kind == WalkEntry::kFile) {
                    const std::string &path = task.entry.path;
                    task.target = output + (output.back() == '/' ? "" : "/") +
                        path.substr(input.size() + (input.back() == '/' ? 0 : 1));
                    struct stat existing;
                    if (!args.has("--force") && lstat(task.target.c_str(), &existing) == 0) {
                        ++left;
                        continue;
                    }
                    makeFolders(task.target, madeLast);
                }
                window.add(std::move(task));
            }
            if (!walking && window.empty())
                break;
            Done done;
            while (window.take(done)) {
                writeWhole(done.converted ? STDOUT_FILENO : STDERR_FILENO, done.said);
                ++(done.converted ? converted : skipped);
                progress.update(converted + skipped, skipped, walk.folder());
                if (walking && window.halfEmpty())
                    break;
            }
        }
    }
    // The files written are on disk before the job is reported done, or
    // interrupted.
    later.flush();
    std::fprintf(stderr, "zanther convert: %s%llu files converted, %llu left as they were, %llu skipped, %.3f s\n",
                 stopSignal() ? "interrupted; " : "", static_cast<unsigned long long>(converted),
                 static_cast<unsigned long long>(left), static_cast<unsigned long long>(skipped),
                 progress.seconds());
    if (stopSignal())
        endByStopSignal();
    if (skipped > 0)
        throw Found();
}
