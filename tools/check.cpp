// zanther check: what is wrong with files, one finding per line, each with
// a short stable name and the byte offset it concerns.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

// A finding as the tool reports it; cannot-read stands for a file the
// library cannot read at all.
struct Report {
    std::string name;
    int64_t offset;
    std::string message;
    zanFinding finding;
};

static std::string number(int64_t n)
{
    return std::to_string(n);
}

// Four bytes of a chunk ID or type as text, unprintable ones as '?'.
static std::string fourCharacters(int64_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((static_cast<uint64_t>(id) >> shift) & 0xFF);
        text += c >= 0x20 && c <= 0x7E ? c : '?';
    }
    return text;
}

static std::string loopName(int64_t loop)
{
    return loop == 0 ? "sustain loop" : "release loop";
}

static std::string describeRate(int64_t rate)
{
    if (rate == INT64_MIN)
        return "sample rate is not a number";
    if (rate <= 0)
        return "sample rate " + number(rate) + " Hz";
    return "sample rate " + number(rate) + " Hz, above 10 MHz";
}

static std::string notAiff(const zanFinding &f)
{
    if (f.actual == 0)
        return "an empty file, not AIFF";
    if (f.offset == 8)
        return "FORM of type '" + fourCharacters(f.declared) + "', not AIFF or AIFF-C";
    if (f.declared == 0x52494646)  // "RIFF"
        return "a WAV (RIFF) file, not AIFF";
    return "no FORM header: not an AIFF file";
}

// The stable name of each finding and what it says.
static Report describe(const zanFinding &f)
{
    const std::string d = number(f.declared), a = number(f.actual);
    switch (f.kind) {
    case zanFindNotAiff: return {"not-aiff", f.offset, notAiff(f), f};
    case zanFindCompression:
        return {"compression", f.offset, "AIFF-C compression '" + fourCharacters(f.declared) + "' is not decoded", f};
    case zanFindNoComm: return {"no-comm", f.offset, "no COMM chunk", f};
    case zanFindNoSsnd: return {"no-ssnd", f.offset, "no SSND chunk", f};
    case zanFindFramesMissing: return {"frames-missing", f.offset, "declares " + d + " frames, holds " + a, f};
    case zanFindFramesUncounted: return {"frames-uncounted", f.offset, "holds " + a + " frames, declares " + d, f};
    case zanFindCommSize: return {"comm-size", f.offset, "COMM size " + d + ", its fields need " + a, f};
    case zanFindSsndSize: return {"ssnd-size", f.offset, "SSND size " + d + ", its sound data need " + a, f};
    case zanFindFormSize: return {"form-size", f.offset, "FORM size " + d + ", its chunks need " + a, f};
    case zanFindTornFrame: return {"torn-frame", f.offset, "a torn last frame of " + a + " bytes", f};
    case zanFindMissingPad: return {"missing-pad", f.offset, "chunk of odd size " + d + " without its pad byte", f};
    case zanFindTrailingBytes: return {"trailing-bytes", f.offset, a + " bytes after the last chunk", f};
    case zanFindSecondComm: return {"second-comm", f.offset, "a second COMM chunk", f};
    case zanFindSecondSsnd: return {"second-ssnd", f.offset, "a second SSND chunk", f};
    case zanFindLoopMarkerMissing:
        return {"loop-marker-missing", f.offset, loopName(f.declared) + " names marker " + a + ", which no marker has", f};
    case zanFindLoopReversed:
        return {"loop-reversed", f.offset,
                loopName(f.declared) + " begins at or after its end (by " + a + " frames)", f};
    case zanFindMarkerBeyondEnd:
        return {"marker-beyond-end", f.offset, "marker at frame " + d + ", beyond the " + a + " frames held", f};
    case zanFindSampleRate: return {"sample-rate", f.offset, describeRate(f.declared), f};
    default: return {"unknown-" + number(f.kind), f.offset, "a finding this tool does not know", f};
    }
}

static std::vector<Report> checkFile(const std::string &path)
{
    const int32_t count = zanCheckFile(path.c_str(), nullptr, 0);
    if (count < 0)
        return {{"cannot-read", 0, describeResult(count), zanFinding{}}};
    std::vector<zanFinding> findings(static_cast<size_t>(count));
    zanCheckFile(path.c_str(), findings.data(), count);
    std::vector<Report> reports;
    for (const zanFinding &f : findings)
        reports.push_back(describe(f));
    return reports;
}

static void printText(const std::string &path, const Report &r)
{
    std::printf("%s: %s at byte %" PRId64 ": %s%s\n", path.c_str(), r.name.c_str(), r.offset, r.message.c_str(),
                repairMends(r.finding.kind) ? " (zanther repair mends it)" : "");
}

static void printJson(const std::string &path, const Report &r, bool first)
{
    std::printf("%s{\"file\": %s, \"finding\": %s, \"offset\": %" PRId64 ", \"declared\": %" PRId64
                ", \"actual\": %" PRId64 ", \"repairMends\": %s, \"message\": %s}",
                first ? "\n  " : ",\n  ", jsonString(path).c_str(), jsonString(r.name).c_str(), r.offset,
                r.finding.declared, r.finding.actual, repairMends(r.finding.kind) ? "true" : "false",
                jsonString(r.message).c_str());
}

static void runCheck(const std::vector<std::string> &words)
{
    const Arguments args(words, {}, {"--json"});
    const bool json = args.has("--json");
    bool found = false;
    if (json)
        std::printf("[");
    for (const std::string &operand : args.files()) {
        const InputFile input(operand);
        for (const Report &report : checkFile(input.path())) {
            if (json)
                printJson(input.operand(), report, !found);
            else
                printText(input.name(), report);
            found = true;
        }
    }
    if (json)
        std::printf(found ? "\n]\n" : "]\n");
    if (found)
        throw Found();
}

const Subcommand kCheckCommand = {
    "check",
    "usage: zanther check FILE... [--json]\n",
    "List what is wrong with each FILE, one finding per line:\n"
    "  FILE: NAME at byte OFFSET: what was found\n"
    "FILE '-' reads standard input. Exit status: 0 when nothing is found, 1\n"
    "when something is.\n"
    "\n"
    "Findings (zanther repair mends those marked *):\n"
    "  not-aiff             not an AIFF or AIFF-C file (WAV, empty, other type)\n"
    "  compression          an AIFF-C compression that is not decoded\n"
    "  no-comm, no-ssnd     no COMM or no SSND chunk\n"
    "  frames-missing *     COMM declares frames that are not there\n"
    "  frames-uncounted *   frames are there that COMM does not count\n"
    "  comm-size *          COMM's size leads nowhere\n"
    "  ssnd-size *          SSND's size disagrees with its sound data\n"
    "  form-size *          FORM's size disagrees with the chunks\n"
    "  torn-frame           the last frame is cut short (left as it is)\n"
    "  missing-pad          an odd-sized chunk without its pad byte\n"
    "  trailing-bytes       bytes after the last chunk\n"
    "  second-comm, second-ssnd\n"
    "                       a COMM or SSND chunk after the first\n"
    "  loop-marker-missing  a loop names a marker that is not there\n"
    "  loop-reversed        a loop does not begin before its end\n"
    "  marker-beyond-end    a marker beyond the last frame\n"
    "  sample-rate          a rate of 0 or less, not a number, or above 10 MHz\n"
    "  cannot-read          the file cannot be read at all\n"
    "\n"
    "  --json   print one JSON array of findings, each with file, finding,\n"
    "           offset, declared, actual, repairMends and message\n",
    runCheck};
