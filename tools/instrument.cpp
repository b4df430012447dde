// zanther instrument: change a file's instrument values, loops and markers
// through zanWriteInstrument, keeping whatever the command line does not
// change. Also the instrument facts that zanther info and convert read.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

InstrumentFacts queryInstrument(const zanFile *file)
{
    InstrumentFacts facts;
    // Only a return of 1 counts as an INST chunk. Markers and loops are asked for either way.
    facts.present = zanFileInstrument(file, &facts.values) == 1;
    const int32_t count = zanFileMarkerCount(file);
    for (int32_t i = 0; i < count; ++i) {
        zanMarker marker;
        // A marker that cannot be read is left out, so the list may be shorter than count. The
        // name is copied into a std::string and so outlives the open file.
        if (zanFileMarker(file, i, &marker) == 0)
            facts.markers.push_back({marker.id, marker.position, marker.name});
    }
    for (const int32_t which : {zanSustainLoop, zanReleaseLoop}) {
        // Loops are kept as frame positions, not as marker IDs, which is why keptLoop() has to
        // look up their markers again.
        LoopFact &loop = which == zanSustainLoop ? facts.sustain : facts.release;
        loop.mode = zanFileLoop(file, which, &loop.begin, &loop.end);
    }
    return facts;
}

std::string writableMarkerName(const std::string &name)
{
    // A name may have at most 255 bytes. Where the cut would fall inside a UTF-8 character, seen
    // by a first dropped byte of the form 10xxxxxx, it moves back to that character's start: with
    // a two-byte character at 254 and 255, length goes from 255 to 254. A shorter name skips the
    // loop, as length equals its size.
    size_t length = std::min<size_t>(name.size(), 255);
    while (length < name.size() && length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    return name.substr(0, length);
}

const char *loopModeName(int32_t mode)
{
    switch (mode) {
    case zanForwardLooping:
        return "forward";
    case zanForwardBackwardLooping:
        return "alternating";
    // Modes other than the two above, zanNoLooping among them, read as "none".
    default:
        return "none";
    }
}

// --- The command line ---------------------------------------------------------------

// A whole decimal number in min .. max, with an optional leading '-'.
static int64_t wholeNumber(const std::string &option, const std::string &text, int64_t min, int64_t max)
{
    const size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
    // The digits are checked by hand because strtoll() would also take leading blanks, a '+' and
    // trailing letters. An empty text or a lone "-" has no digits and is refused.
    const bool plain = text.size() > digits &&
        std::all_of(text.begin() + digits, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // strtoll() sets errno on overflow but does not reset it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long number = plain ? std::strtoll(text.c_str(), nullptr, 10) : 0;
    if (!plain || errno == ERANGE || number < min || number > max)
        throw UsageError(option + " needs a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + text + "'");
    return number;
}

struct Range {
    int64_t low, high;
};

// "LOW-HIGH", each in min .. max.
static Range range(const std::string &option, const std::string &text, int64_t min, int64_t max)
{
    // The first dash splits, so "36-72" gives 36 and 72. A LOW with a minus sign leaves an empty
    // text before the dash, which wholeNumber() refuses.
    const size_t dash = text.find('-');
    if (dash == std::string::npos)
        throw UsageError(option + " needs LOW-HIGH, not '" + text + "'");
    return {wholeNumber(option, text.substr(0, dash), min, max),
            wholeNumber(option, text.substr(dash + 1), min, max)};
}

struct LoopRequest {
    int16_t mode;
    uint32_t begin, end;
};

// "BEGIN-END" or "BEGIN-END:forward" or "BEGIN-END:alternating".
static LoopRequest loopRequest(const std::string &option, const std::string &text)
{
    // Without a colon substr(0, npos) takes the whole text as the range. "100-2000:alternating"
    // splits into the mode alternating and the frames 100 to 2000; an empty mode after the colon
    // is refused.
    const size_t colon = text.find(':');
    const std::string mode = colon == std::string::npos ? "forward" : text.substr(colon + 1);
    LoopRequest request;
    if (mode == "forward")
        request.mode = zanForwardLooping;
    else if (mode == "alternating")
        request.mode = zanForwardBackwardLooping;
    else
        throw UsageError(option + " takes the mode forward or alternating, not '" + mode + "'");
    const Range frames = range(option, text.substr(0, colon), 0, UINT32_MAX);
    // A loop of no length is refused as well: 500-500 fails, 500-501 passes.
    if (frames.low >= frames.high)
        throw UsageError(option + " needs a BEGIN below its END, not '" + text + "'");
    request.begin = static_cast<uint32_t>(frames.low);
    request.end = static_cast<uint32_t>(frames.high);
    return request;
}

struct MarkerRequest {
    uint32_t position;
    std::string name;
};

// Takes every --marker out of words (Arguments keeps one value an option).
static std::vector<MarkerRequest> takeMarkers(std::vector<std::string> *words)
{
    std::vector<MarkerRequest> markers;
    std::vector<std::string> rest;
    for (size_t i = 0; i < words->size(); ++i) {
        const std::string &word = (*words)[i];
        std::string value;
        // Both spellings are taken, "--marker=441:verse" in one word and "--marker 441:verse" in
        // two. In the second the next word is the value even if it begins with a dash, and ++i
        // steps over it.
        if (word.compare(0, 9, "--marker=") == 0) {
            value = word.substr(9);
        } else if (word == "--marker") {
            if (i + 1 == words->size())
                throw UsageError("option --marker needs a value");
            value = (*words)[++i];
        } else {
            rest.push_back(word);
            continue;
        }
        // The first colon ends the position, so a NAME may hold colons itself: "441:a:b" is frame
        // 441 and the name "a:b".
        const size_t colon = value.find(':');
        if (colon == std::string::npos)
            throw UsageError("--marker needs POSITION:NAME, not '" + value + "'");
        // A name from the command line is refused when too long, while one read from the file is
        // shortened by writableMarkerName().
        if (value.size() - colon - 1 > 255)
            throw UsageError("--marker takes a NAME of at most 255 bytes");
        markers.push_back({static_cast<uint32_t>(wholeNumber("--marker", value.substr(0, colon), 0, UINT32_MAX)),
                           value.substr(colon + 1)});
    }
    *words = rest;
    return markers;
}

// --- The new instrument data -----------------------------------------------------------

struct Plan {
    // Decides whether zanWriteInstrument() gets values or a null pointer; the markers are passed
    // in either case.
    bool instrument;  // an INST chunk is written
    zanInstrument values;
    std::vector<MarkerFact> markers;
};

static int16_t unusedId(const std::vector<MarkerFact> &markers)
{
    // Finds the lowest free ID from 1 up. With n markers one of the IDs 1 to n + 1 is free, so the
    // search ends.
    for (int32_t id = 1;; ++id) {
        if (std::none_of(markers.begin(), markers.end(), [id](const MarkerFact &m) { return m.id == id; }))
            return static_cast<int16_t>(id);
    }
}

static int16_t addMarker(std::vector<MarkerFact> *markers, uint32_t position, const std::string &name)
{
    // With fewer than 512 markers the ID found is at most 512. Beyond that the marker gets ID 0
    // but is still added, so the count in runInstrument() passes 512 and the command fails before
    // anything is written.
    const int16_t id = markers->size() < 512 ? unusedId(*markers) : 0;
    markers->push_back({id, position, name});
    return id;
}

// The loop as the file has it, over the first of the kept markers at its
// frames (none once those are gone).
static zanLoop keptLoop(const LoopFact &loop, const std::vector<MarkerFact> &markers)
{
    const auto at = [&](uint32_t position) {
        const auto found = std::find_if(markers.begin(), markers.end(),
                                        [&](const MarkerFact &m) { return m.position == position; });
        return found == markers.end() ? int16_t(0) : int16_t(found->id);
    };
    const zanLoop kept = {static_cast<int16_t>(loop.mode), at(loop.begin), at(loop.end)};
    // ID 0 can stand for "not found" because the kept markers have IDs of at least 1 by then. One
    // missing end drops the whole loop rather than leaving it half defined.
    if (loop.mode == zanNoLooping || kept.beginMarker == 0 || kept.endMarker == 0)
        return zanLoop{zanNoLooping, 0, 0};
    return kept;
}

// Drops the markers of a loop that is replaced, unless the other loop uses
// them too.
static void dropLoopMarkers(std::vector<MarkerFact> *markers, const zanLoop &replaced, const zanLoop &other)
{
    if (replaced.playMode == zanNoLooping)
        return;
    for (const int16_t id : {replaced.beginMarker, replaced.endMarker}) {
        // Shared markers stay: if sustain uses 1 and 2 and release uses 2 and 3, replacing sustain
        // erases 1 alone.
        if (id == other.beginMarker || id == other.endMarker)
            continue;
        markers->erase(std::remove_if(markers->begin(), markers->end(),
                                      [id](const MarkerFact &m) { return m.id == id; }),
                       markers->end());
    }
}

static zanLoop newLoop(std::vector<MarkerFact> *markers, const LoopRequest &request, const char *name)
{
    // The second call has to come after the first and see the marker it added, or both ends would
    // get the same ID.
    const int16_t begin = addMarker(markers, request.begin, std::string(name) + " begin");
    const int16_t end = addMarker(markers, request.end, std::string(name) + " end");
    return zanLoop{request.mode, begin, end};
}

static void runInstrument(const std::vector<std::string> &commandWords)
{
    std::vector<std::string> words = commandWords;
    const std::vector<MarkerRequest> newMarkers = takeMarkers(&words);
    const Arguments args(words, {"--root", "--keys", "--velocities", "--gain", "--detune", "--sustain", "--release"},
                         {"--clear"});
    const std::string &path = args.file();
    const auto text = [&](const char *option) { return args.has(option) ? args.text(option) : std::string(); };

    // A file that zanOpen refuses gets the words every command gives it.
    Plan plan = {};
    InstrumentFacts facts;
    uint32_t frames = 0;
    {
        // The block ends the reading before zanWriteInstrument() replaces the file at the same
        // path; facts holds copies. The frame count is kept for the message at the end.
        const OpenedFile file(path);
        facts = queryInstrument(file.get());
        frames = zanFileDeclaredFrames(file.get());
    }
    const bool clear = args.has("--clear");
    // With --clear nothing is carried over from facts, and plan stays empty as its initializer
    // left it.
    if (!clear) {
        // A stored file may repeat an ID or hold one below 1, which cannot
        // be written back: such a marker gets an unused ID.
        for (MarkerFact m : facts.markers) {
            m.name = writableMarkerName(m.name);
            // Each ID is compared with the markers already kept, so of two with ID 3 the first
            // retains it. A marker to be renumbered holds 0 until the next loop.
            if (m.id < 1 || std::any_of(plan.markers.begin(), plan.markers.end(),
                                        [&](const MarkerFact &kept) { return kept.id == m.id; }))
                m.id = 0;
            plan.markers.push_back(m);
        }
        // New IDs wait until the stored ones are all known. With stored IDs 0 and 1, numbering the
        // first marker at once would take 1 from the second; done afterwards, the second keeps 1
        // and the first gets 2.
        for (MarkerFact &m : plan.markers) {
            if (m.id == 0)
                m.id = unusedId(plan.markers);
        }
        zanInstrument &v = plan.values;
        v = facts.values;
        // This has to follow the renumbering, since keptLoop() returns the IDs the markers have
        // now. They replace the loop IDs that came with facts.values.
        v.sustainLoop = keptLoop(facts.sustain, plan.markers);
        v.releaseLoop = keptLoop(facts.release, plan.markers);
        // A file without an INST chunk reads as all zeros (velocity 0 is
        // none that a file may hold).
        plan.instrument = v.lowVelocity != 0 || v.highVelocity != 0;
    }
    const bool changesInstrument = args.has("--root") || args.has("--keys") || args.has("--velocities") ||
        args.has("--gain") || args.has("--detune") || args.has("--sustain") || args.has("--release");
    if (changesInstrument && !plan.instrument) {
        // What a sample plays as when nothing else is said: middle C over
        // every key and velocity.
        plan.values = zanInstrument{60, 0, 0, 127, 1, 127, 0, {0, 0, 0}, {0, 0, 0}};
        // Not reached with --marker alone, so adding a marker to a file without instrument values
        // creates no INST chunk.
        plan.instrument = true;
    }
    zanInstrument &v = plan.values;
    // wholeNumber() bounds each value before the narrowing casts here and below, so a number too
    // large is a usage error and is not cut down.
    if (args.has("--root"))
        v.rootKey = static_cast<int8_t>(wholeNumber("--root", text("--root"), 0, 127));
    if (args.has("--keys")) {
        const Range keys = range("--keys", text("--keys"), 0, 127);
        v.lowKey = static_cast<int8_t>(keys.low);
        v.highKey = static_cast<int8_t>(keys.high);
    }
    if (args.has("--velocities")) {
        const Range velocities = range("--velocities", text("--velocities"), 1, 127);
        v.lowVelocity = static_cast<int8_t>(velocities.low);
        v.highVelocity = static_cast<int8_t>(velocities.high);
    }
    if (args.has("--gain"))
        v.gain = static_cast<int16_t>(wholeNumber("--gain", text("--gain"), -32768, 32767));
    if (args.has("--detune"))
        v.detune = static_cast<int8_t>(wholeNumber("--detune", text("--detune"), -50, 50));
    if (args.has("--sustain")) {
        const LoopRequest request = loopRequest("--sustain", text("--sustain"));
        // The request is parsed before anything is dropped. The old markers go before the new ones
        // are added, which frees their IDs: a loop on markers 1 and 2 can be replaced by one that
        // gets 1 and 2 again.
        dropLoopMarkers(&plan.markers, v.sustainLoop, v.releaseLoop);
        v.sustainLoop = newLoop(&plan.markers, request, "sustain");
    }
    if (args.has("--release")) {
        const LoopRequest request = loopRequest("--release", text("--release"));
        // By now v.sustainLoop may be the new loop from above, so its fresh markers count as in
        // use and stay.
        dropLoopMarkers(&plan.markers, v.releaseLoop, v.sustainLoop);
        v.releaseLoop = newLoop(&plan.markers, request, "release");
    }
    // Added after the loops, so that these markers take IDs left over once the loop markers are
    // settled.
    for (const MarkerRequest &m : newMarkers)
        addMarker(&plan.markers, m.position, m.name);

    if (plan.markers.size() > 512)
        throw Failure(path + ": more than 512 markers");
    std::vector<zanMarker> markers;
    // The reference matters: c_str() has to point into plan.markers, which stays unchanged until
    // the call below. A copy made in each turn would leave dangling pointers.
    for (const MarkerFact &m : plan.markers)
        markers.push_back({static_cast<int16_t>(m.id), m.position, m.name.c_str()});
    const int32_t result = zanWriteInstrument(path.c_str(), plan.instrument ? &plan.values : nullptr,
                                              markers.data(), static_cast<int32_t>(markers.size()));
    if (result == zanErrArgument)
        throw Failure(path + ": a marker or loop lies beyond the file's " + std::to_string(frames) + " frames");
    if (result < 0)
        failWithResult(path, result);
}

// The ranges and starting values in this help are the ones coded in runInstrument(), so the two
// have to change together.
const Subcommand kInstrumentCommand = {
    "instrument",
    "usage: zanther instrument FILE [--root N] [--keys LOW-HIGH] [--velocities LOW-HIGH]\n"
    "                          [--gain DB] [--detune CENTS]\n"
    "                          [--sustain BEGIN-END[:forward|alternating]]\n"
    "                          [--release BEGIN-END[:forward|alternating]]\n"
    "                          [--marker POSITION:NAME]... [--clear]\n",
    "Change the instrument values, loops and markers of FILE (AIFF or AIFF-C,\n"
    "any channel count) in place (through a temporary file renamed over it).\n"
    "What no option changes stays as FILE has it; a file without instrument\n"
    "values starts from root key 60, keys 0-127, velocities 1-127, gain 0 and\n"
    "detune 0.\n"
    "\n"
    "  --root N             the root key (MIDI note, 0-127)\n"
    "  --keys LOW-HIGH      the key range (0-127)\n"
    "  --velocities LOW-HIGH  the velocity range (1-127)\n"
    "  --gain DB            the gain in dB (-32768 to 32767)\n"
    "  --detune CENTS       the detune in cents (-50 to 50)\n"
    "  --sustain BEGIN-END[:MODE]  the sustain loop, from frame BEGIN to frame END,\n"
    "                       forward (the default) or alternating (forward and\n"
    "                       backward); its markers are made with unused IDs, and\n"
    "                       those of the loop it replaces are dropped\n"
    "  --release BEGIN-END[:MODE]  the release loop, in the same way\n"
    "  --marker POSITION:NAME  add a marker at frame POSITION (may be repeated)\n"
    "  --clear              start from no instrument values and no markers\n",
    runInstrument};
