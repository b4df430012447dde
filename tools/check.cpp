// zanther check: what is wrong with files, one finding per line, each with
// its grade, a short stable name and the byte offset it concerns.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

static std::string number(int64_t n)
{
    return std::to_string(n);
}

static std::string loopName(int64_t loop)
{
    // Zero picks the sustain loop and every other value the release loop. The loop findings carry
    // this number in declared, which is why describe hands it f.declared.
    return loop == 0 ? "sustain loop" : "release loop";
}

// Whether a sample-rate finding's declared value is the rate rounded, not a
// stand-in for a rate that no 64-bit integer holds (NaN, or beyond 2^62 Hz).
static bool rateIsRounded(int64_t declared)
{
    // INT64_MIN is the value that describeRate turns back into NaN. A declared value of 44100
    // passes this test, while the three extremes fail it and reportJson prints null for them.
    return declared != INT64_MIN && declared != INT64_MIN + 1 && declared != INT64_MAX;
}

// The rate in words, as every command gives it: as the open file reads it,
// or from the finding where the file does not open.
static std::string describeRate(const std::string &path, int64_t declared)
{
    // The finding holds a whole number, so the file is opened again for the exact rate: -0.5 could
    // not be told from the finding alone. The handle closes itself when this function returns.
    const FileHandle file(zanOpen(path.c_str(), nullptr));
    const double rate = file ? zanFileSampleRate(file.get())
                        : declared == INT64_MIN ? std::nan("")
                                                : static_cast<double>(declared);
    // A sample-rate finding covers rates of 0 or less, NaN and rates above 10 MHz, so a positive
    // one must be above the limit. NaN fails rate > 0 and infinity already has its own word, so
    // neither gets the suffix: 20000000 gives "20000000 Hz, above 10 MHz", -5 gives just "-5 Hz".
    return "sample rate is " + rateWords(rate) + (rate > 0 && !std::isinf(rate) ? ", above 10 MHz" : "");
}

// The stable name of each finding and what it says.
static Report describe(const std::string &path, const zanFinding &f)
{
    // What declared and actual hold depends on the kind. For frames-missing, 1000 and 900 read as
    // "declares 1000 frames, holds 900"; for the loop findings declared is the loop's number, and
    // for id3-in-sound it is the size of the tag.
    const std::string d = number(f.declared), a = number(f.actual);
    switch (f.kind) {
    // The finding does not say what the file is instead, so lookCloser reads its first bytes again
    // and can answer "a WAV (RIFF) file, not AIFF".
    case zanFindNotAiff: return {"not-aiff", f.offset, lookCloser(path), f};
    case zanFindCompression:
        // Here declared is no count but the four-character compression type, which fits in 32
        // bits.
        return {"compression", f.offset, compressionWords(static_cast<uint32_t>(f.declared)), f};
    case zanFindNoComm: return {"no-comm", f.offset, "no COMM chunk", f};
    case zanFindNoSsnd: return {"no-ssnd", f.offset, "no SSND chunk", f};
    case zanFindId3InSound:
        return {"id3-in-sound", f.offset, "an ID3 tag of " + d + " bytes inside the sound data, behind " + a + " frames", f};
    case zanFindFramesMissing: return {"frames-missing", f.offset, "declares " + d + " frames, holds " + a, f};
    case zanFindFramesUncounted: return {"frames-uncounted", f.offset, "holds " + a + " frames, declares " + d, f};
    case zanFindCommSize: return {"comm-size", f.offset, "COMM size " + d + ", its fields need " + a, f};
    case zanFindSsndSize: return {"ssnd-size", f.offset, "SSND size " + d + ", its sound data need " + a, f};
    case zanFindFormSize: return {"form-size", f.offset, "FORM size " + d + ", its chunks need " + a, f};
    case zanFindTornFrame: return {"torn-frame", f.offset, "a torn last frame of " + a + " bytes", f};
    case zanFindMissingPad: return {"missing-pad", f.offset, "chunk of odd size " + d + " without its pad byte", f};
    case zanFindMissingFinalPad:
        return {"missing-final-pad", f.offset, "the last chunk, of odd size " + d + ", ends the file without its pad byte", f};
    case zanFindFormSizePad:
        // Which side is larger decides the words: 1001 declared against 1002 needed leaves out the
        // pad byte, 1002 against 1001 counts one that is not in the file.
        return {"form-size-pad", f.offset,
                "FORM size " + d + (f.declared < f.actual ? " leaves out the last chunk's pad byte"
                                                          : " counts a pad byte the file lacks"), f};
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
    case zanFindSampleRate: return {"sample-rate", f.offset, describeRate(path, f.declared), f};
    // The kind's number goes into the name, so that two unknown kinds stay apart in the output, as
    // in "unknown-99".
    default: return {"unknown-" + number(f.kind), f.offset, "a finding this tool does not know", f};
    }
}

// The reports of the findings check (zanCheckFile or zanCheckSource, given
// the array and its capacity) makes of the file at path.
static std::vector<Report> reportsOf(const std::string &path, int32_t refusal,
                                     const std::function<int32_t(zanFinding *, int32_t)> &check)
{
    // Most files have a few findings or none: one call tells them all.
    std::vector<zanFinding> findings(16);
    // The return value is the total number of findings, even when it exceeds the capacity, or a
    // negative result code.
    int32_t count = check(findings.data(), static_cast<int32_t>(findings.size()));
    // With 20 findings the first call returns 20 but has room for 16, so the array grows to 20 and
    // the check runs again from the start to fill it.
    if (count > static_cast<int32_t>(findings.size())) {
        findings.resize(static_cast<size_t>(count));
        count = check(findings.data(), count);
    }
    // A negative count is a result code, and it must be caught before the cast to size_t below
    // would make a huge size of it. The single report replaces everything else, refusal included,
    // and its empty finding has 0 for declared and actual.
    if (count < 0)
        return {{"cannot-read", 0, refusalWords(path, count), zanFinding{}}};
    // The array began with 16 zeroed entries. With 3 findings the other 13 must go, or the loop
    // below would report them as well.
    findings.resize(static_cast<size_t>(count));
    std::vector<Report> reports;
    // No command reads a file that zanOpen refuses for these.
    if (refusal != 0)
        reports.push_back({"cannot-read", 0, refusalWords(path, refusal), zanFinding{}});
    // The findings keep the library's order, behind the report of the refusal if there is one.
    for (const zanFinding &f : findings)
        reports.push_back(describe(path, f));
    return reports;
}

std::vector<Report> checkFile(const std::string &path, int32_t refusal)
{
    // Capturing by reference is enough here, as reportsOf calls the function before it returns and
    // does not keep it.
    return reportsOf(path, refusal, [&](zanFinding *findings, int32_t capacity) {
        return zanCheckFile(path.c_str(), findings, capacity);
    });
}

std::vector<Report> checkSource(const std::string &path, const zanSource &source, int32_t refusal)
{
    // The findings come from source, but describe and refusalWords still open path for their
    // words, so path has to name the same file.
    return reportsOf(path, refusal, [&](zanFinding *findings, int32_t capacity) {
        return zanCheckSource(&source, findings, capacity);
    });
}

int32_t gradeOf(const Report &r)
{
    const int32_t grade = zanFindingSeverity(r.finding.kind);
    // A negative severity counts as an error, so a kind without a grade makes the command fail
    // instead of passing unnoticed.
    return grade < 0 ? zanError : grade;
}

static const char *gradeName(int32_t grade)
{
    return grade == zanNote ? "note" : grade == zanWarning ? "warning" : "error";
}

static void printText(const std::string &path, const Report &r)
{
    std::printf("%s: %s: %s at byte %" PRId64 ": %s%s\n", path.c_str(), gradeName(gradeOf(r)), r.name.c_str(),
                r.offset, r.message.c_str(), repairMends(r.finding.kind) ? " (zanther repair mends it)" : "");
}

std::string reportJson(const std::string &path, const Report &r)
{
    const bool declaredKnown = r.finding.kind != zanFindSampleRate || rateIsRounded(r.finding.declared);
    return "{\"file\": " + jsonString(path) + ", \"finding\": " + jsonString(r.name) + ", \"severity\": \"" +
        gradeName(gradeOf(r)) + "\", \"offset\": " + number(r.offset) + ", \"declared\": " +
        (declaredKnown ? number(r.finding.declared) : "null") + ", \"actual\": " + number(r.finding.actual) +
        ", \"repairMends\": " + (repairMends(r.finding.kind) ? "true" : "false") + ", \"message\": " +
        jsonString(r.message) + "}";
}

static void runCheck(const std::vector<std::string> &words)
{
    const Arguments args(words, {}, {"--json", "--strict"});
    const bool json = args.has("--json");
    // The lowest grade that makes the exit status 1. The test in the loop compares with >=, which
    // relies on the grades rising from zanNote through zanWarning to zanError.
    const int32_t failingGrade = args.has("--strict") ? zanWarning : zanError;
    bool found = false, failing = false;
    if (json)
        std::printf("[");
    for (const std::string &operand : args.files()) {
        // Taken anew for each operand, so the memory file behind '-' is released before the next
        // file is looked at.
        const InputFile input(operand);
        for (const Report &report : checkFile(input.path(), commRefusal(input.path()))) {
            // JSON names the file by the operand as given, "-" for standard input, so a script can
            // match it to its own arguments; the text form says "standard input".
            if (json)
                std::printf("%s%s", found ? ",\n  " : "\n  ", reportJson(input.operand(), report).c_str());
            else
                printText(input.name(), report);
            // Stays true across files, because it also chooses the separator: the first object
            // follows the bracket directly and later ones need a comma, whichever file they come
            // from.
            found = true;
            failing = failing || gradeOf(report) >= failingGrade;
        }
    }
    // Without findings the bracket closes at once, which gives "[]" on one line, still a valid
    // array.
    if (json)
        std::printf(found ? "\n]\n" : "]\n");
    // Thrown after the last file, so that one bad file does not hide the findings of the others
    // and the JSON array is complete.
    if (failing)
        throw Found();
}

// The extern declaration in cli.h gives this const object external linkage; without it the name
// would be local to this file. The values follow the order of Subcommand's fields: name, usage,
// details, run.
const Subcommand kCheckCommand = {
    "check",
    "usage: zanther check FILE... [--json] [--strict]\n",
    "List what is wrong with each FILE, one finding per line:\n"
    "  FILE: GRADE: NAME at byte OFFSET: what was found\n"
    "FILE '-' reads standard input. GRADE is error (the sound cannot be read,\n"
    "or is misread: what a crash or a cut leaves), warning (a reader survives\n"
    "it) or note (the file is sound). Exit status: 1 when an error is found,\n"
    "0 otherwise; with --strict a warning counts as well.\n"
    "\n"
    "Findings, with their grades (zanther repair mends those marked *):\n"
    "  not-aiff             error    not an AIFF or AIFF-C file (WAV, empty, other type)\n"
    "  compression          error    an AIFF-C compression that is not decoded\n"
    "  no-comm, no-ssnd     error    no COMM or no SSND chunk\n"
    "  id3-in-sound *       error    an ID3 tag taken into the sound data\n"
    "  frames-missing *     error    COMM declares frames that are not there\n"
    "  frames-uncounted *   warning  frames are there that COMM does not count\n"
    "  comm-size *          error    COMM's size leads nowhere\n"
    "  ssnd-size *          error    SSND's size disagrees with its sound data\n"
    "  form-size *          warning  FORM's size disagrees with the chunks\n"
    "  form-size-pad        note     FORM's size is off by the last pad byte alone\n"
    "  torn-frame           warning  the last frame is cut short (left as it is)\n"
    "  missing-pad          warning  an odd-sized chunk without its pad byte\n"
    "  missing-final-pad    note     the same at the file's end, as this library\n"
    "                                writes it\n"
    "  trailing-bytes       warning  bytes after the last chunk\n"
    "  second-comm, second-ssnd\n"
    "                       warning  a COMM or SSND chunk after the first\n"
    "  loop-marker-missing  warning  a loop names a marker that is not there\n"
    "  loop-reversed        warning  a loop does not begin before its end\n"
    "  marker-beyond-end    warning  a marker beyond the last frame\n"
    "  sample-rate          warning  a rate of 0 or less, not a number, or above 10 MHz\n"
    "  cannot-read          error    the file cannot be read at all, or its COMM\n"
    "                                declares no channels or a sample size outside 1..32\n"
    "\n"
    "  --json     print one JSON array of findings, each with file, finding,\n"
    "             severity, offset, declared, actual, repairMends and message\n"
    "  --strict   exit 1 where a warning is found too\n",
    runCheck};
