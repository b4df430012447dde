// zanther info: the header facts of a file, as text or as one JSON object.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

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
    std::printf("\"lowKey\": %d, \"highKey\": %d, \"rootKey\": %d, \"gain\": %d, \"detune\": %d}\n",
                f.lowKey, f.highKey, f.rootKey, f.gain, f.detune);
}

static void runInfo(const std::vector<std::string> &words)
{
    const Arguments args(words, {}, {"--json"});
    const std::string &path = args.file();
    const FileFacts facts = queryFile(path);
    if (args.has("--json"))
        printJson(path, facts);
    else
        printText(facts);
}

const Subcommand kInfoCommand = {
    "info",
    "usage: zanther info FILE [--json]\n",
    "Print the channel count, word length, sample rate, frame count and\n"
    "duration of FILE, and its instrument values: low, high and root key\n"
    "(MIDI notes), gain (dB) and detune (cents); 0 when FILE has no INST chunk.\n"
    "\n"
    "  --json   print the same facts as one JSON object on one line\n",
    runInfo};
