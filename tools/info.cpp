// zanther info: the header facts of a file, as text or as one JSON object.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

static void printText(const FileFacts &f)
{
    std::printf("channels:     %d\n", f.channels);
    std::printf("word length:  %d bits\n", f.wordlength);
    std::printf("sample rate:  %d Hz\n", f.sampleRate);
    std::printf("frames:       %u\n", f.frames);
    if (f.sampleRate > 0)
        std::printf("duration:     %.3f s\n", static_cast<double>(f.frames) / f.sampleRate);
    else
        std::printf("duration:     unknown (no sample rate)\n");
    std::printf("low key:      %d\n", f.lowKey);
    std::printf("high key:     %d\n", f.highKey);
    std::printf("root key:     %d\n", f.rootKey);
    std::printf("gain:         %d dB\n", f.gain);
    std::printf("detune:       %d cents\n", f.detune);
}

static void printJson(const std::string &path, const FileFacts &f)
{
    std::printf("{\"file\": %s, \"channels\": %d, \"wordlength\": %d, \"sampleRate\": %d, "
                "\"frames\": %u, ",
                jsonString(path).c_str(), f.channels, f.wordlength, f.sampleRate, f.frames);
    if (f.sampleRate > 0)
        std::printf("\"duration\": %.9g, ", static_cast<double>(f.frames) / f.sampleRate);
    else
        std::printf("\"duration\": null, ");
    std::printf("\"lowKey\": %d, \"highKey\": %d, \"rootKey\": %d, \"gain\": %d, \"detune\": %d",
                f.lowKey, f.highKey, f.rootKey, f.gain, f.detune);
}

// Seconds from the start for a frame; negative when the rate is unknown.
static double secondsAt(uint32_t frame, int32_t sampleRate)
{
    return sampleRate > 0 ? static_cast<double>(frame) / sampleRate : -1.0;
}

static void printInstrumentText(const InstrumentFacts &f, int32_t sampleRate)
{
    const auto printFrame = [&](uint32_t frame) {
        if (sampleRate > 0)
            std::printf("%u (%.3f s)", frame, secondsAt(frame, sampleRate));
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

// The instrument facts as JSON members, each with a leading ", ".
static std::string instrumentJson(const InstrumentFacts &f, int32_t sampleRate)
{
    const auto seconds = [&](uint32_t frame) {
        char text[32] = "null";
        if (sampleRate > 0)
            std::snprintf(text, sizeof text, "%.9g", secondsAt(frame, sampleRate));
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

static void runInfo(const std::vector<std::string> &words)
{
    const Arguments args(words, {}, {"--json"});
    const std::string &path = args.file();
    const FileFacts facts = queryFile(path);
    const InstrumentFacts instrument = queryInstrument(path);
    if (args.has("--json")) {
        printJson(path, facts);
        std::printf("%s}\n", instrumentJson(instrument, facts.sampleRate).c_str());
    } else {
        printText(facts);
        printInstrumentText(instrument, facts.sampleRate);
    }
}

const Subcommand kInfoCommand = {
    "info",
    "usage: zanther info FILE [--json]\n",
    "Print the channel count, word length, sample rate, frame count and\n"
    "duration of FILE, and its instrument values: low, high and root key\n"
    "(MIDI notes), gain (dB) and detune (cents); 0 when FILE has no INST chunk.\n"
    "Then the velocity range (0 without an INST chunk), the markers (ID, frame,\n"
    "seconds and name) and the sustain and release loops (mode: none, forward\n"
    "or alternating; begin and end frames and seconds).\n"
    "\n"
    "  --json   print the same facts as one JSON object on one line\n",
    runInfo};
