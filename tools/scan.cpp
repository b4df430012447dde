// zanther scan: every file below folders, read by its content, one whole line
// per file in the walk's order, the files read by worker threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cli.h"
#include "walk.h"
#include "zanther.h"

namespace {

enum class Outcome { kSound, kFindings, kFailing, kUnreadable };

// What a file gets: its line (with its line feed) and how it fared.
struct Scanned {
    std::string line;
    Outcome outcome;
};

std::string findingsJson(const std::string &path, const std::vector<Report> &reports)
{
    std::string json = "[";
    for (size_t i = 0; i < reports.size(); ++i)
        json += (i ? ", " : "") + reportJson(path, reports[i]);
    return json + "]";
}

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::kSound: return "sound";
    case Outcome::kFindings: return "findings";
    case Outcome::kFailing: return "error";
    default: return "unreadable";
    }
}

Scanned unreadable(const std::string &path, const std::string &words, const std::vector<Report> &reports, bool json)
{
    if (json)
        return {"{\"file\": " + jsonString(path) + ", \"status\": \"unreadable\", \"error\": " + jsonString(words) +
                    ", \"findings\": " + findingsJson(path, reports) + "}\n",
                Outcome::kUnreadable};
    return {path + ": unreadable: " + words + "\n", Outcome::kUnreadable};
}

// A regular file opened once for everything the scan reads of it: its first
// 4 KiB (the chunks ahead of the sound in most files, and what the library's
// walk reads first) are read at once and held, any other bytes read where
// asked for, so that the library's open and its check take the file from one
// descriptor, most files in one read.
class OpenedOnce {
public:
    OpenedOnce() = default;
    OpenedOnce(const OpenedOnce &) = delete;
    OpenedOnce &operator=(const OpenedOnce &) = delete;
    ~OpenedOnce()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }

    // Opens the file at path, without waiting (a FIFO put there since the
    // walk saw a file is refused, as the library refuses it); false where it
    // is no regular file that can be opened and read.
    bool open(const std::string &path)
    {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat status;
        if (descriptor_ < 0 || fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode) ||
            fcntl(descriptor_, F_SETFL, 0) != 0)
            return false;
        source_ = {this, read, static_cast<int64_t>(status.st_size)};
        const ssize_t held = readAt(head_, std::min<int64_t>(sizeof head_, status.st_size), 0);
        held_ = std::max<ssize_t>(held, 0);
        return held >= 0;
    }
    const zanSource &source() const { return source_; }

private:
    ssize_t readAt(void *destination, int64_t length, int64_t position) const
    {
        // A position beyond what the descriptor's offsets hold lies beyond
        // its file too.
        if (position > std::numeric_limits<off_t>::max())
            return 0;
        for (;;) {
            const ssize_t got = pread(descriptor_, destination, static_cast<size_t>(length), static_cast<off_t>(position));
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }
    static int64_t read(void *context, void *destination, int64_t position, int64_t length)
    {
        const OpenedOnce *file = static_cast<const OpenedOnce *>(context);
        if (position >= file->held_)
            return file->readAt(destination, length, position);
        const int64_t count = std::min(length, file->held_ - position);
        std::memcpy(destination, file->head_ + position, static_cast<size_t>(count));
        return count;
    }

    int descriptor_ = -1;
    zanSource source_ = {};
    int64_t held_ = 0;
    unsigned char head_[4096];
};

Scanned scanFile(const WalkEntry &entry, bool json)
{
    if (entry.kind == WalkEntry::kProblem)
        return unreadable(entry.path, entry.problem, {}, json);
    OpenedOnce once;
    int32_t result = zanErrCannotRead;
    const FileHandle file(once.open(entry.path) ? zanOpenSource(&once.source(), &result) : nullptr);
    // A file the library does not open is described through its path, in
    // the words every command gives it.
    if (!file)
        return unreadable(entry.path, refusalWords(entry.path, result), checkFile(entry.path, commRefusalOf(result)),
                          json);
    const std::vector<Report> reports = checkSource(entry.path, once.source(), 0);
    int32_t worst = zanNote;
    for (const Report &r : reports)
        worst = std::max(worst, gradeOf(r));
    const Outcome outcome = worst == zanError ? Outcome::kFailing
                            : worst == zanWarning ? Outcome::kFindings
                                                  : Outcome::kSound;
    if (json) {
        std::string line = infoJson(entry.path, file.get());
        line.pop_back();
        return {line + ", \"status\": \"" + outcomeName(outcome) + "\", \"findings\": " +
                    findingsJson(entry.path, reports) + "}\n",
                outcome};
    }
    std::string line = entry.path + ": " + infoLine(file.get()) + ": ";
    std::string found;
    for (const Report &r : reports) {
        if (gradeOf(r) > zanNote)
            found += (found.empty() ? "" : ", ") + std::string(gradeOf(r) == zanError ? "error " : "warning ") + r.name;
    }
    return {line + (found.empty() ? "sound" : found) + "\n", outcome};
}

void runScan(const std::vector<std::string> &words)
{
    const Arguments args(words, {"--jobs"}, {"--json", "--errors-only", "--follow-links"});
    const unsigned jobs = jobCount(args);
    FolderWalk walk(args.files(), args.has("--follow-links"));
    const bool errorsOnly = args.has("--errors-only");
    catchStopSignals();
    uint64_t counts[4] = {};
    WalkProgress progress("zanther scan");
    // Counts the file and gives its line where it is printed.
    const auto count = [&](const Scanned &scanned) {
        ++counts[static_cast<int>(scanned.outcome)];
        const uint64_t failing = counts[2] + counts[3];
        progress.update(counts[0] + counts[1] + failing, failing, walk.folder());
        return !errorsOnly || scanned.outcome >= Outcome::kFailing ? scanned.line : std::string();
    };
    // One job reads the files in turn, with no threads to hand them over.
    WalkEntry entry;
    while (jobs == 1 && !stopSignal() && walk.next(entry))
        writeWhole(STDOUT_FILENO, count(scanFile(entry, args.has("--json"))));
    if (jobs > 1) {
        const bool json = args.has("--json");
        Window<WalkEntry, Scanned> window(jobs, [json](const WalkEntry &file) { return scanFile(file, json); });
        bool walking = true;
        for (;;) {
            if (walking && stopSignal()) {
                walking = false;
                window.dropWaiting();
            }
            while (walking && !window.full()) {
                if (walk.next(entry))
                    window.add(std::move(entry));
                else
                    walking = false;
            }
            if (!walking && window.empty())
                break;
            // The lines done together go out in one write, up to the size a
            // pipe takes whole.
            Scanned scanned;
            std::string lines;
            while (window.take(scanned)) {
                if (lines.size() + scanned.line.size() > PIPE_BUF) {
                    writeWhole(STDOUT_FILENO, lines);
                    lines.clear();
                }
                lines += count(scanned);
                if (walking && window.halfEmpty())
                    break;
            }
            writeWhole(STDOUT_FILENO, lines);
        }
    }
    const uint64_t files = counts[0] + counts[1] + counts[2] + counts[3];
    std::fprintf(stderr, "zanther scan: %s%llu files, %llu sound, %llu with findings, %llu unreadable, %.3f s\n",
                 stopSignal() ? "interrupted; " : "", static_cast<unsigned long long>(files),
                 static_cast<unsigned long long>(counts[0]), static_cast<unsigned long long>(counts[1] + counts[2]),
                 static_cast<unsigned long long>(counts[3]), progress.seconds());
    if (stopSignal())
        endByStopSignal();
    if (counts[2] + counts[3] > 0)
        throw Found();
}

}  // namespace

const Subcommand kScanCommand = {
    "scan",
    "usage: zanther scan PATH... [--jobs N] [--json] [--errors-only] [--follow-links]\n",
    "Read every file below each folder PATH (and each file PATH) by its\n"
    "content, whatever its name, and print one line per file in a stable order\n"
    "(each folder's names sorted byte by byte):\n"
    "  FILE: FORMAT, ENCODING, CHANNELS, RATE, DURATION: sound\n"
    "  FILE: FORMAT, ...: error NAME, warning NAME, ...   (the findings of check)\n"
    "  FILE: unreadable: why   (not AIFF, permission denied, a FIFO, a loop, ...)\n"
    "Each line is written whole as soon as its file is done; SIGINT, SIGTERM\n"
    "or SIGHUP stops the walk once the files under way are done. A summary\n"
    "line (files, sound, with findings, unreadable, time) ends standard error,\n"
    "and on a terminal a progress line is shown there. Symbolic links below a\n"
    "PATH are passed over unless --follow-links is given. Exit status: 1 when a\n"
    "file is unreadable or has a finding graded error, 0 otherwise.\n"
    "\n"
    "  --jobs N         read N files at once (default: the processors available)\n"
    "  --json           one JSON object per line: the facts of info --json and\n"
    "                   then status (sound, findings, error) and the findings as\n"
    "                   check --json gives them; an unreadable file has status\n"
    "                   unreadable, error (why) and findings\n"
    "  --errors-only    print only the files that are unreadable or have an error\n"
    "  --follow-links   follow symbolic links below PATH; a link back to a folder\n"
    "                   being walked is reported as unreadable, once\n",
    runScan};
