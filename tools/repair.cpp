// zanther repair: mend the frame count and the chunk sizes of a header that
// a crash or a cut left behind, and say what changed.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

// What the repair changes, from the findings it mends: "frames 0 → 44100",
// "SSND size 8 → 176408", ...
static std::vector<std::string> changesOf(const std::vector<zanFinding> &findings)
{
    std::vector<std::string> changes;
    for (const zanFinding &f : findings) {
        // Findings the repair does not mend are dropped here, so an empty result means there is
        // nothing to change; the dry run relies on that.
        if (!repairMends(f.kind))
            continue;
        // This finding is told by its byte offset and not as a declared and an actual value, so it
        // skips the general form below.
        if (f.kind == zanFindId3InSound) {
            changes.push_back("ID3 tag at byte " + std::to_string(f.offset) + " \u2192 a chunk behind SSND");
            continue;
        }
        // Any mended kind not named here falls through to "frames", so a further kind accepted by
        // repairMends needs its own case. runRepair finds the frame entry by this word and the
        // space after it.
        const char *field = f.kind == zanFindCommSize   ? "COMM size"
                            : f.kind == zanFindSsndSize ? "SSND size"
                            : f.kind == zanFindFormSize ? "FORM size"
                                                        : "frames";
        changes.push_back(std::string(field) + " " + std::to_string(f.declared) + " \u2192 " +
                          std::to_string(f.actual));
    }
    return changes;
}

// The separator goes in only once text is non-empty: two changes give "a; b", one stands alone,
// none gives an empty string.
static std::string joined(const std::vector<std::string> &changes)
{
    std::string text;
    for (const std::string &change : changes)
        text += (text.empty() ? "" : "; ") + change;
    return text;
}

static std::vector<zanFinding> findingsOf(const std::string &path)
{
    // Asked with no buffer and a capacity of 0, the check only returns how many findings there
    // are, or a negative result code. The second call then fills a vector of that size.
    const int32_t count = zanCheckFile(path.c_str(), nullptr, 0);
    if (count < 0)
        failWithResult(path, count);
    std::vector<zanFinding> findings(static_cast<size_t>(count));
    zanCheckFile(path.c_str(), findings.data(), count);
    return findings;
}

// The refusal of a file the repair does not mend at all, in the words every
// command gives it; a dry run foresees it.
static void refuseAsTheRepairWould(const std::string &path, const std::vector<zanFinding> &findings)
{
    // The findings are taken in list order, so the first one that rules out a repair decides the
    // message.
    for (const zanFinding &f : findings) {
        if (f.kind == zanFindNotAiff)
            failWithResult(path, zanErrNotAiff);
        if (f.kind == zanFindCompression)
            failWithResult(path, zanErrCompression);
        if (f.kind == zanFindNoComm || f.kind == zanFindNoSsnd)
            throw Failure(path + ": no " + (f.kind == zanFindNoComm ? "COMM" : "SSND") + " chunk");
    }
    // Zero means no refusal; any other value is the result code to report.
    if (const int32_t refusal = commRefusal(path))
        failWithResult(path, refusal);
}

static void runRepair(const std::vector<std::string> &words)
{
    const Arguments args(words, {}, {"--dry-run"});
    const std::string &path = args.file();
    const std::vector<zanFinding> findings = findingsOf(path);
    std::vector<std::string> changes = changesOf(findings);
    // This comes before the dry-run branch, so a dry run fails on such a file too, and does not
    // promise changes.
    refuseAsTheRepairWould(path, findings);
    if (args.has("--dry-run")) {
        if (changes.empty())
            std::printf("%s: consistent already; nothing to change\n", path.c_str());
        else
            std::printf("%s: would change %s\n", path.c_str(), joined(changes).c_str());
        // Returning here keeps a dry run from ever reaching zanRepairFile.
        return;
    }
    uint32_t before = 0, after = 0;
    const int32_t result = zanRepairFile(path.c_str(), &before, &after);
    if (result < 0)
        failWithResult(path, result);
    // A result of 1 means the file needed no change; what remains after this test is a repair that
    // was made.
    if (result == 1) {
        std::printf("%s: consistent already; nothing written\n", path.c_str());
        return;
    }
    // The frame counts as the repair itself reports them.
    for (std::string &change : changes)
        if (before != after && change.compare(0, 7, "frames ") == 0)
            change = "frames " + std::to_string(before) + " \u2192 " + std::to_string(after);
    // Apart from the frame counts, the values printed are those found by the check before the
    // repair.
    std::printf("%s: %s\n", path.c_str(), joined(changes).c_str());
}

// The help's example adds up: 44100 frames of 4 bytes are 176400 bytes, which raises SSND from 8
// to 176408 and FORM from 46 to 176446.
const Subcommand kRepairCommand = {
    "repair",
    "usage: zanther repair FILE [--dry-run]\n",
    "Mend the header of FILE where a crash or a cut left it behind: COMM's\n"
    "frame count, SSND's and FORM's sizes (and COMM's size where it leads\n"
    "nowhere) are set to what the file holds, and the changes are printed:\n"
    "  FILE: frames 0 \u2192 44100; SSND size 8 \u2192 176408; FORM size 46 \u2192 176446\n"
    "No other byte changes: the sound data, a torn last frame, the other\n"
    "chunks and their order stay as they are. The file is replaced atomically\n"
    "(a file above 64 MiB has its header rewritten in place); when the repair\n"
    "fails, FILE is left as it was. 'zanther check' lists what it mends.\n"
    "An ID3 tag that an edit took into the sound data (id3-in-sound) is\n"
    "counted out of the sound again and stands behind SSND in its chunk (the\n"
    "chunk's header and pad byte written where the edit left none).\n"
    "\n"
    "  --dry-run   say what would change; write nothing\n",
    runRepair};
