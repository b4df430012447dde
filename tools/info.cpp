// zanther info: the format and instrument facts of a file, as text or as one
// JSON object.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

namespace {

// The format of the sound data, from the open file.
struct Format {
    bool aifc;             // FORM AIFC rather than AIFF
    std::string compression;  // the compression type's characters, blanks at the end left out
    std::string encoding;  // "16-bit little-endian PCM", ...
    int32_t channels;
    int32_t wordlength;
    double sampleRate;
    // duration() and --field frames go by this count, not by the declared one.
    uint32_t frames;           // the whole frames present
    uint32_t declaredFrames;   // COMM's count
};

// The instrument values, from the open file.
struct Instrument {
    int32_t lowKey;
    int32_t highKey;
    int32_t rootKey;
    int32_t gain;
    int32_t detune;
    InstrumentFacts facts;  // velocities, markers and loops
    // Whether an INST chunk holds the values; the markers are MARK's, and
    // shown either way.
    bool held() const { return facts.present; }
};

// The compression type's characters, blanks at the end left out.
std::string compressionName(uint32_t type)
{
    // For "raw " the last character that is not a blank is at 2, so three characters stay. For
    // blanks alone find_last_not_of gives npos, npos + 1 wraps to 0 and the name is empty.
    const std::string text = fourCharacters(type);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// How the samples are stored, in words.
std::string describeEncoding(const std::string &compression, int32_t wordlength)
{
    const std::string bits = std::to_string(wordlength) + "-bit ";
    // Types with a fixed description return early. What reaches the end is taken as integer PCM,
    // so a type not listed here, NONE among them, is described as big-endian.
    if (compression == "fl32" || compression == "FL32" || compression == "fl64" || compression == "FL64")
        return bits + "big-endian float";
    if (compression == "ulaw" || compression == "ULAW")
        return bits + "G.711 mu-law";
    if (compression == "alaw" || compression == "ALAW")
        return bits + "G.711 A-law";
    if (compression == "raw")
        return bits + "offset-binary PCM";
    const bool littleEndian = compression == "sowt" || compression == "42ni" || compression == "42n1" ||
        compression == "23ni";
    // Bits round up to whole bytes: 12 gives (12 + 7) / 8 = 2 and the text "12-bit big-endian PCM
    // in 16-bit words", while 24 gives 3 bytes and no addition. One-byte words have no byte order,
    // so none is named.
    const int32_t wordBytes = (wordlength + 7) / 8;
    std::string text = bits + (wordBytes == 1 ? "" : littleEndian ? "little-endian " : "big-endian ") + "PCM";
    if (wordlength % 8 != 0)
        text += " in " + std::to_string(wordBytes * 8) + "-bit words";
    return text;
}

Format readFormat(const zanFile *file)
{
    Format f;
    f.compression = compressionName(zanFileCompression(file));
    f.channels = zanFileChannels(file);
    f.wordlength = zanFileWordlength(file);
    f.sampleRate = zanFileSampleRate(file);
    f.frames = zanFileFrames(file);
    f.declaredFrames = zanFileDeclaredFrames(file);
    // Works from compression and wordlength, so it has to follow the lines that set them.
    f.encoding = describeEncoding(f.compression, f.wordlength);
    // An AIFF-C file may report "NONE" as an AIFF file does; its form type
    // tells them apart.
    f.aifc = zanFileFormType(file) == 0x41494643;  // "AIFC"
    return f;
}

Instrument readInstrument(const zanFile *file)
{
    const InstrumentFacts facts = queryInstrument(file);
    const zanInstrument &v = facts.values;
    // The initializer goes by the order of Instrument's fields, so a field added or moved there
    // has to be changed here too. The five values are copies from facts.values; the velocities are
    // read through facts.
    return Instrument{v.lowKey, v.highKey, v.rootKey, v.gain, v.detune, facts};
}

// NaN, infinities, zero and negative rates are refused. Callers test this before they call
// duration() or divide a frame by the rate.
bool hasDuration(const Format &f) { return std::isfinite(f.sampleRate) && f.sampleRate > 0; }

double duration(const Format &f) { return f.frames / f.sampleRate; }

// A value of the INST chunk, "none" without one.
std::string heldValue(const Instrument &instrument, int32_t value, const char *unit = "")
{
    // The unit goes with a number only: 6 with " dB" gives "6 dB", but a missing value is plain
    // "none".
    return instrument.held() ? std::to_string(value) + unit : "none";
}

void printInstrumentText(const Instrument &instrument, const Format &format)
{
    const InstrumentFacts &f = instrument.facts;
    // A frame gets its time beside it where the rate allows one: frame 22050 at 44100 Hz prints as
    // "22050 (0.500 s)". With an unusable rate the frame stands alone.
    const auto printFrame = [&](uint32_t frame) {
        if (hasDuration(format))
            std::printf("%u (%.3f s)", frame, frame / format.sampleRate);
        else
            std::printf("%u", frame);
    };
    std::printf("low key:      %s\n", heldValue(instrument, instrument.lowKey).c_str());
    std::printf("high key:     %s\n", heldValue(instrument, instrument.highKey).c_str());
    std::printf("root key:     %s\n", heldValue(instrument, instrument.rootKey).c_str());
    std::printf("gain:         %s\n", heldValue(instrument, instrument.gain, " dB").c_str());
    std::printf("detune:       %s\n", heldValue(instrument, instrument.detune, " cents").c_str());
    std::printf("low velocity: %s\n", heldValue(instrument, f.values.lowVelocity).c_str());
    std::printf("high velocity: %s\n", heldValue(instrument, f.values.highVelocity).c_str());
    std::printf("markers:      %zu\n", f.markers.size());
    for (const MarkerFact &m : f.markers) {
        std::printf("  marker %d at ", m.id);
        printFrame(m.position);
        std::printf(": %s\n", jsonString(m.name).c_str());
    }
    // The loop runs over addresses rather than copies, because the comparison with &f.sustain is
    // what picks the label.
    for (const LoopFact *loop : {&f.sustain, &f.release}) {
        std::printf("%s loop: %s", loop == &f.sustain ? "sustain" : "release", loopModeName(loop->mode));
        if (loop->mode != zanNoLooping) {
            std::printf(" from ");
            printFrame(loop->begin);
            std::printf(" to ");
            printFrame(loop->end);
        }
        std::printf("\n");
    }
}

// "AIFF, 16-bit big-endian PCM", "AIFF-C sowt, 16-bit little-endian PCM".
std::string formatWords(const Format &f)
{
    // The compression type is named for AIFF-C alone, so an AIFF-C file of type NONE starts
    // "AIFF-C NONE, " and a plain one "AIFF, ".
    return (f.aifc ? "AIFF-C " + f.compression : std::string("AIFF")) + ", " + f.encoding;
}

void printText(const Format &f, const Instrument &instrument, const zanFile *file)
{
    std::printf("format:       %s\n", formatWords(f).c_str());
    std::printf("channels:     %d\n", f.channels);
    std::printf("word length:  %d bits\n", f.wordlength);
    std::printf("sample rate:  %s\n", rateWords(f.sampleRate).c_str());
    if (f.frames == f.declaredFrames)
        std::printf("frames:       %u\n", f.frames);
    else
        std::printf("frames:       %u frames declared, %u present\n", f.declaredFrames, f.frames);
    if (hasDuration(f))
        std::printf("duration:     %.3f s\n", duration(f));
    else
        std::printf("duration:     unknown (the sample rate is not a finite number above 0)\n");
    printInstrumentText(instrument, f);
    printTexts(file);
}

// The rate rounded as the path queries round it: halves upward.
std::string roundedRate(double rate)
{
    // Adding 0.5 and taking the floor sends 44100.5 to 44101 and -2.5 to -2. The range is tested
    // before the cast, since converting a double that does not fit int32_t is undefined; NaN and
    // infinities give null too.
    const double rounded = std::floor(rate + 0.5);
    if (!std::isfinite(rounded) || rounded < INT32_MIN || rounded > INT32_MAX)
        return "null";
    return std::to_string(static_cast<int32_t>(rounded));
}

// The instrument values, markers and loops as JSON members, each with a
// leading ", "; the values and loops null where no INST chunk holds them.
std::string instrumentJson(const Instrument &instrument, const Format &format)
{
    const bool held = instrument.held();
    // Null rather than 0 lets a reader tell a stored 0 from a file without an INST chunk.
    const auto value = [&](int32_t v) { return held ? std::to_string(v) : std::string("null"); };
    const InstrumentFacts &f = instrument.facts;
    std::string json = ", \"lowKey\": " + value(instrument.lowKey) + ", \"highKey\": " +
        value(instrument.highKey) + ", \"rootKey\": " + value(instrument.rootKey) + ", \"gain\": " +
        value(instrument.gain) + ", \"detune\": " + value(instrument.detune) + ", \"lowVelocity\": " +
        value(f.values.lowVelocity) + ", \"highVelocity\": " + value(f.values.highVelocity);
    // The text starts as "null" and is overwritten where a time can be had. Nine significant
    // digits with point and exponent fit the 32 bytes.
    const auto seconds = [&](uint32_t frame) {
        char text[32] = "null";
        if (hasDuration(format))
            std::snprintf(text, sizeof text, "%.9g", frame / format.sampleRate);
        return std::string(text);
    };
    json += ", \"markers\": [";
    // The separator goes before each element but the first, which leaves no trailing comma;
    // without markers the list is "[]".
    for (size_t i = 0; i < f.markers.size(); ++i) {
        const MarkerFact &m = f.markers[i];
        json += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(m.id) +
            ", \"position\": " + std::to_string(m.position) + ", \"seconds\": " + seconds(m.position) +
            ", \"name\": " + jsonString(m.name) + "}";
    }
    json += "]";
    for (const LoopFact *loop : {&f.sustain, &f.release}) {
        json += std::string(", \"") + (loop == &f.sustain ? "sustainLoop" : "releaseLoop") + "\": ";
        // Without an INST chunk both members are still written, as null. With one, a loop that
        // does not play is an object of mode "none", so the two cases stay apart.
        if (!held) {
            json += "null";
            continue;
        }
        json += std::string("{\"mode\": \"") + loopModeName(loop->mode) + "\", \"begin\": " +
            std::to_string(loop->begin) + ", \"end\": " + std::to_string(loop->end) + ", \"beginSeconds\": " +
            seconds(loop->begin) + ", \"endSeconds\": " + seconds(loop->end) + "}";
    }
    return json;
}

std::string formatJson(const std::string &path, const Format &f, const Instrument &instrument, const zanFile *file)
{
    // JSON has no notation for NaN or infinity, so such a rate becomes null. exactSampleRate
    // carries the fraction that roundedRate() takes off sampleRate.
    const std::string exactRate = std::isfinite(f.sampleRate) ? exactNumber(f.sampleRate) : "null";
    char durationText[32] = "null";
    if (hasDuration(f))
        std::snprintf(durationText, sizeof durationText, "%.9g", duration(f));
    // Here "frames" is COMM's count and "framesPresent" the one found, whereas --field frames
    // prints the latter. instrumentJson() brings its own leading comma; textsJson() does not, so
    // one is added before it.
    return "{\"file\": " + jsonString(path) + ", \"format\": \"" + (f.aifc ? "AIFF-C" : "AIFF") +
        "\", \"compression\": " + jsonString(f.compression) + ", \"encoding\": " + jsonString(f.encoding) +
        ", \"channels\": " + std::to_string(f.channels) + ", \"wordlength\": " + std::to_string(f.wordlength) +
        ", \"sampleRate\": " + roundedRate(f.sampleRate) + ", \"exactSampleRate\": " + exactRate +
        ", \"frames\": " + std::to_string(f.declaredFrames) + ", \"framesPresent\": " + std::to_string(f.frames) +
        ", \"duration\": " + durationText + instrumentJson(instrument, f) + ", " + textsJson(file) + "}";
}

// The one value of --field NAME, for shell scripts; "null" where it is not
// known.
std::string fieldValue(const std::string &field, const Format &f)
{
    if (field == "rate")
        return std::isfinite(f.sampleRate) ? exactNumber(f.sampleRate) : "null";
    if (field == "channels")
        return std::to_string(f.channels);
    if (field == "bits")
        return std::to_string(f.wordlength);
    if (field == "frames")
        return std::to_string(f.frames);
    if (field == "compression")
        return f.compression;
    // Reached for "duration", the one name runInfo() accepts that has no test above. A name added
    // to runInfo()'s list needs its own test before this line, or it would print the duration.
    return hasDuration(f) ? exactNumber(duration(f)) : "null";
}

void printInfo(const Arguments &args, const InputFile &input, bool several)
{
    // Opened before any output, so a file that is refused leaves no heading behind.
    const OpenedFile file(input);
    if (args.has("--field")) {
        std::printf("%s\n", fieldValue(args.text("--field"), readFormat(file.get())).c_str());
    } else if (args.has("--json")) {
        std::printf("%s\n", infoJson(input.operand(), file.get()).c_str());
    } else {
        // Just the text form needs this heading: the JSON object names the file in its "file"
        // member, and --field prints bare values for scripts.
        if (several)
            std::printf("file:         %s\n", input.name().c_str());
        printText(readFormat(file.get()), readInstrument(file.get()), file.get());
    }
}

void runInfo(const std::vector<std::string> &words)
{
    const Arguments args(words, {"--field"}, {"--json"});
    if (args.has("--field")) {
        const std::string &field = args.text("--field");
        // The name is checked before a file is opened, so a misspelt one ends the command without
        // partial output. fieldValue() relies on this list.
        if (field != "rate" && field != "channels" && field != "bits" && field != "frames" &&
            field != "duration" && field != "compression")
            throw UsageError("--field must be rate, channels, bits, frames, duration or compression");
        if (args.has("--json"))
            throw UsageError("--field and --json exclude each other");
    }
    const std::vector<std::string> &files = args.files();
    // With a single file a Failure goes straight to the caller, and the text has no "file:"
    // heading.
    if (files.size() == 1)
        return printInfo(args, InputFile(files[0]), false);
    // Of several files, one that cannot be read is a message, and the others
    // are still shown.
    bool failed = false;
    for (size_t i = 0; i < files.size(); ++i) {
        try {
            // The blank line parts the text blocks; JSON objects and field values stay one to a
            // line.
            if (i > 0 && !args.has("--json") && !args.has("--field"))
                std::printf("\n");
            printInfo(args, InputFile(files[i]), true);
        } catch (const Failure &error) {
            // Output to stdout may still sit in its buffer, so the flush keeps the message behind
            // the output of the files before it when both go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "zanther: %s\n", messageText(error.what()).c_str());
            failed = true;
        }
    }
    // Thrown after the loop, so that each file has had its turn before the failure shows in the
    // exit status.
    if (failed)
        throw Found();
}

}  // namespace

// Builds the object that --json prints, for a file the caller has opened; name goes into the
// "file" member as given.
std::string infoJson(const std::string &name, const zanFile *file)
{
    return formatJson(name, readFormat(file), readInstrument(file), file);
}

// Condenses the format to one line without a line break and reads no instrument values. Where the
// rate gives no duration, seconds stays empty and the line ends after the rate.
std::string infoLine(const zanFile *file)
{
    const Format f = readFormat(file);
    char seconds[32] = "";
    if (hasDuration(f))
        std::snprintf(seconds, sizeof seconds, ", %.3f s", duration(f));
    return formatWords(f) + ", " + std::to_string(f.channels) + (f.channels == 1 ? " channel, " : " channels, ") +
        rateWords(f.sampleRate) + seconds;
}

// The help repeats the field names that runInfo() checks and the meaning of each output form, so a
// change to either belongs here too.
const Subcommand kInfoCommand = {
    "info",
    "usage: zanther info FILE... [--json | --field NAME]\n",
    "Print the format of FILE (AIFF or AIFF-C, its compression type and how its\n"
    "samples are stored), its channel count, word length, exact sample rate,\n"
    "frame count (the frames COMM declares and those present where they\n"
    "differ) and duration, and its instrument values: low, high and root key\n"
    "(MIDI notes), gain (dB) and detune (cents); none when FILE has no INST\n"
    "chunk. Then the velocity range (none without an INST chunk), the markers\n"
    "(ID, frame, seconds and name) and the sustain and release loops (mode:\n"
    "none, forward or alternating; begin and end frames and seconds), of AIFF\n"
    "and AIFF-C files of any channel count. FILE '-' reads standard input.\n"
    "\n"
    "Several files are shown in turn, each from a line naming it; one that\n"
    "cannot be read is a message on stderr (exit status 1), and the others are\n"
    "still shown.\n"
    "\n"
    "  --json         print the same facts as one JSON object on one line (values\n"
    "                 not known, or none, are null; names in UTF-8, read as Mac OS\n"
    "                 Roman where they are not UTF-8), a line per file\n"
    "  --field NAME   print one value per file: rate (exact, in Hz), channels,\n"
    "                 bits, frames (those present), duration (seconds) or\n"
    "                 compression (NONE for plain AIFF); null where not known\n",
    runInfo};
