// zanther info: the format and instrument facts of a file, as text or as one
// JSON object.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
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
    uint32_t frames;           // the whole frames present
    uint32_t declaredFrames;   // COMM's count
};

// The instrument values, where the path queries answer for the file (AIFF
// of one or two channels with frames).
struct Instrument {
    int32_t lowKey;
    int32_t highKey;
    int32_t rootKey;
    int32_t gain;
    int32_t detune;
    InstrumentFacts facts;  // velocities, markers and loops
};

std::string characters(uint32_t type)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>(type >> shift);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// How the samples are stored, in words.
std::string describeEncoding(const std::string &compression, int32_t wordlength)
{
    const std::string bits = std::to_string(wordlength) + "-bit ";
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
    const int32_t wordBytes = (wordlength + 7) / 8;
    std::string text = bits + (wordBytes == 1 ? "" : littleEndian ? "little-endian " : "big-endian ") + "PCM";
    if (wordlength % 8 != 0)
        text += " in " + std::to_string(wordBytes * 8) + "-bit words";
    return text;
}

Format readFormat(const InputFile &input)
{
    const OpenedFile file(input);
    Format f;
    f.compression = characters(zanFileCompression(file.get()));
    f.channels = zanFileChannels(file.get());
    f.wordlength = zanFileWordlength(file.get());
    f.sampleRate = zanFileSampleRate(file.get());
    f.frames = zanFileFrames(file.get());
    f.declaredFrames = zanFileDeclaredFrames(file.get());
    f.encoding = describeEncoding(f.compression, f.wordlength);
    // An AIFF-C file reports "NONE" as an AIFF file does; the path queries,
    // which read FORM AIFF only, tell them apart.
    f.aifc = f.compression != "NONE" || zanGetWordlength(input.path().c_str()) == zanErrNotAiff;
    return f;
}

std::optional<Instrument> readInstrument(const std::string &path)
{
    const char *p = path.c_str();
    // Every query makes the same checks first: where one answers, all do.
    if (zanGetNumberOfChannels(p) < 0)
        return std::nullopt;
    return Instrument{zanGetLowKey(p), zanGetHighKey(p), zanGetRootKey(p), zanGetGain(p), zanGetDetune(p),
                      queryInstrument(path)};
}

// The value in the fewest decimals that read back as the same double
// ("22050.5", "44100"), or with 17 significant digits where no fixed-point
// text of up to 17 decimals does.
std::string exactNumber(double value)
{
    char text[400];
    for (int decimals = 0; decimals <= 17; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        if (std::strtod(text, nullptr) == value)
            return text;
    }
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool hasDuration(const Format &f) { return std::isfinite(f.sampleRate) && f.sampleRate > 0; }

double duration(const Format &f) { return f.frames / f.sampleRate; }

void printInstrumentText(const InstrumentFacts &f, const Format &format)
{
    const auto printFrame = [&](uint32_t frame) {
        if (hasDuration(format))
            std::printf("%u (%.3f s)", frame, frame / format.sampleRate);
        else
            std::printf("%u", frame);
    };
    std::printf("low velocity: %d\n", f.lowVelocity);
    std::printf("high velocity: %d\n", f.highVelocity);
    std::printf("markers:      %zu\n", f.markers.size());
    for (const MarkerFact &m : f.markers) {
        std::printf("  marker %d at ", m.id);
        printFrame(m.position);
        std::printf(": %s\n", jsonString(m.name).c_str());
    }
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

void printText(const Format &f, const std::optional<Instrument> &instrument)
{
    std::printf("format:       %s, %s\n", f.aifc ? ("AIFF-C " + f.compression).c_str() : "AIFF",
                f.encoding.c_str());
    std::printf("channels:     %d\n", f.channels);
    std::printf("word length:  %d bits\n", f.wordlength);
    std::printf("sample rate:  %s Hz\n", exactNumber(f.sampleRate).c_str());
    if (f.frames == f.declaredFrames)
        std::printf("frames:       %u\n", f.frames);
    else
        std::printf("frames:       %u frames declared, %u present\n", f.declaredFrames, f.frames);
    if (hasDuration(f))
        std::printf("duration:     %.3f s\n", duration(f));
    else
        std::printf("duration:     unknown (no sample rate)\n");
    if (!instrument)
        return;
    std::printf("low key:      %d\n", instrument->lowKey);
    std::printf("high key:     %d\n", instrument->highKey);
    std::printf("root key:     %d\n", instrument->rootKey);
    std::printf("gain:         %d dB\n", instrument->gain);
    std::printf("detune:       %d cents\n", instrument->detune);
    printInstrumentText(instrument->facts, f);
}

// The rate rounded as the path queries round it: halves upward.
std::string roundedRate(double rate)
{
    const double rounded = std::floor(rate + 0.5);
    if (!std::isfinite(rounded) || rounded < INT32_MIN || rounded > INT32_MAX)
        return "null";
    return std::to_string(static_cast<int32_t>(rounded));
}

std::string jsonValue(const std::optional<Instrument> &instrument, int32_t Instrument::*field)
{
    return instrument ? std::to_string(*instrument.*field) : "null";
}

// The velocities, markers and loops as JSON members, each with a leading
// ", "; null where they are not known.
std::string instrumentJson(const std::optional<Instrument> &instrument, const Format &format)
{
    if (!instrument)
        return ", \"lowVelocity\": null, \"highVelocity\": null, \"markers\": null, \"sustainLoop\": null, "
               "\"releaseLoop\": null";
    const InstrumentFacts &f = instrument->facts;
    const auto seconds = [&](uint32_t frame) {
        char text[32] = "null";
        if (hasDuration(format))
            std::snprintf(text, sizeof text, "%.9g", frame / format.sampleRate);
        return std::string(text);
    };
    std::string json = ", \"lowVelocity\": " + std::to_string(f.lowVelocity) +
        ", \"highVelocity\": " + std::to_string(f.highVelocity) + ", \"markers\": [";
    for (size_t i = 0; i < f.markers.size(); ++i) {
        const MarkerFact &m = f.markers[i];
        json += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(m.id) +
            ", \"position\": " + std::to_string(m.position) + ", \"seconds\": " + seconds(m.position) +
            ", \"name\": " + jsonString(m.name) + "}";
    }
    json += "]";
    for (const LoopFact *loop : {&f.sustain, &f.release}) {
        json += std::string(", \"") + (loop == &f.sustain ? "sustainLoop" : "releaseLoop") +
            "\": {\"mode\": \"" + loopModeName(loop->mode) + "\", \"begin\": " + std::to_string(loop->begin) +
            ", \"end\": " + std::to_string(loop->end) + ", \"beginSeconds\": " + seconds(loop->begin) +
            ", \"endSeconds\": " + seconds(loop->end) + "}";
    }
    return json;
}

void printJson(const std::string &path, const Format &f, const std::optional<Instrument> &instrument)
{
    const std::string exactRate = std::isfinite(f.sampleRate) ? exactNumber(f.sampleRate) : "null";
    std::printf("{\"file\": %s, \"format\": \"%s\", \"compression\": %s, \"encoding\": %s, "
                "\"channels\": %d, \"wordlength\": %d, \"sampleRate\": %s, \"exactSampleRate\": %s, "
                "\"frames\": %u, \"framesPresent\": %u, ",
                jsonString(path).c_str(), f.aifc ? "AIFF-C" : "AIFF", jsonString(f.compression).c_str(),
                jsonString(f.encoding).c_str(), f.channels, f.wordlength, roundedRate(f.sampleRate).c_str(),
                exactRate.c_str(), f.declaredFrames, f.frames);
    if (hasDuration(f))
        std::printf("\"duration\": %.9g, ", duration(f));
    else
        std::printf("\"duration\": null, ");
    std::printf("\"lowKey\": %s, \"highKey\": %s, \"rootKey\": %s, \"gain\": %s, \"detune\": %s%s}\n",
                jsonValue(instrument, &Instrument::lowKey).c_str(),
                jsonValue(instrument, &Instrument::highKey).c_str(),
                jsonValue(instrument, &Instrument::rootKey).c_str(), jsonValue(instrument, &Instrument::gain).c_str(),
                jsonValue(instrument, &Instrument::detune).c_str(), instrumentJson(instrument, f).c_str());
}

void runInfo(const std::vector<std::string> &words)
{
    const Arguments args(words, {}, {"--json"});
    const InputFile input(args.file());
    const Format format = readFormat(input);
    const std::optional<Instrument> instrument = readInstrument(input.path());
    if (args.has("--json"))
        printJson(input.operand(), format, instrument);
    else
        printText(format, instrument);
}

}  // namespace

const Subcommand kInfoCommand = {
    "info",
    "usage: zanther info FILE [--json]\n",
    "Print the format of FILE (AIFF or AIFF-C, its compression type and how its\n"
    "samples are stored), its channel count, word length, exact sample rate,\n"
    "frame count (the frames COMM declares and those present where they\n"
    "differ) and duration, and its instrument values: low, high and root key\n"
    "(MIDI notes), gain (dB) and detune (cents); 0 when FILE has no INST chunk.\n"
    "Then the velocity range (0 without an INST chunk), the markers (ID, frame,\n"
    "seconds and name) and the sustain and release loops (mode: none, forward\n"
    "or alternating; begin and end frames and seconds). The instrument values\n"
    "are shown for AIFF files of one or two channels that hold frames. FILE '-'\n"
    "reads standard input.\n"
    "\n"
    "  --json   print the same facts as one JSON object on one line (values\n"
    "           not known are null)\n",
    runInfo};
