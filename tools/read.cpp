// zanther read: the decoded samples of a window of frames, one frame per
// line, read in blocks so that memory stays bounded for any file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

static const int32_t kBlockFrames = 4096;

// Frame positions are 32-bit: a window ends at frame 2^32 at the latest.
static const uint64_t kFrameLimit = uint64_t(1) << 32;

static void printFrames(float *const *columns, int32_t columnCount, int32_t frameCount)
{
    for (int32_t frame = 0; frame < frameCount; ++frame) {
        for (int32_t c = 0; c < columnCount; ++c)
            // Nine significant digits give back the same float when read in.
            std::printf(c == 0 ? "%.9g" : "\t%.9g", columns[c][frame]);
        std::putchar('\n');
    }
}

static void runRead(const std::vector<std::string> &words)
{
    const Arguments args(words, {"--channel", "--start", "--frames"});
    const std::string &path = args.file();
    const bool oneChannel = args.has("--channel");
    const int32_t channel = static_cast<int32_t>(args.count("--channel", INT32_MAX, 0));
    const uint64_t start = args.count("--start", UINT32_MAX, 0);
    const std::optional<uint64_t> frames =
        args.has("--frames") ? std::optional(args.count("--frames", UINT32_MAX)) : std::nullopt;

    const FileFacts facts = queryFile(path);
    // The readers refuse a file of no channels only per channel; the
    // multi-channel reader would quietly print nothing.
    if (facts.channels < 1)
        failWithResult(path, zanErrChannels);
    if (oneChannel && channel >= facts.channels)
        throw Failure(path + ": has no channel " + std::to_string(channel) + " (channels are 0 to " +
                      std::to_string(facts.channels - 1) + ")");

    const uint64_t wanted = frames ? *frames : facts.frames - std::min<uint64_t>(start, facts.frames);
    const uint64_t end = std::min(start + wanted, kFrameLimit);
    const int32_t columnCount = oneChannel ? 1 : facts.channels;
    const AudioBuffer buffer(columnCount, kBlockFrames);
    float **columns = buffer.get();

    const char *p = path.c_str();
    for (uint64_t position = start; position < end;) {
        const int32_t count = static_cast<int32_t>(std::min<uint64_t>(end - position, kBlockFrames));
        const int32_t read =
            oneChannel ? zanReadDataFromChannel(p, columns[0], static_cast<uint32_t>(position), count, channel)
                       : zanReadData(p, columns, static_cast<uint32_t>(position), count, columnCount);
        if (read < 0)
            failWithResult(path, read);
        printFrames(columns, columnCount, read);
        if (read < count)
            break;  // the sound data or the file ended inside the window
        position += read;
    }
}

const Subcommand kReadCommand = {
    "read",
    "usage: zanther read FILE [--channel C] [--start S] [--frames N]\n",
    "Print the samples of FILE as the library decodes them, as floats from\n"
    "-1.0 to 1.0, one frame per line, the channels separated by tabs. Values\n"
    "are printed with 9 significant digits, so they read back as the same float.\n"
    "Printing stops early where the sound data or the file ends.\n"
    "\n"
    "  --channel C   print only channel C (0 is the first channel)\n"
    "  --start S     begin at frame S (default 0, the first frame)\n"
    "  --frames N    print at most N frames (default: up to the end)\n",
    runRead};
