// zanther read: the decoded samples of a window of frames, one frame per
// line, read in blocks so that memory stays bounded for any file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

static const int32_t kBlockFrames = 4096;
static const int32_t kBlockSamples = 65536;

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
    const InputFile input(args.file());
    const std::string &path = input.name();
    const bool oneChannel = args.has("--channel");
    const int32_t channel = static_cast<int32_t>(args.count("--channel", INT32_MAX, 0));
    const uint64_t start = args.count("--start", UINT32_MAX, 0);
    const std::optional<uint64_t> frames =
        args.has("--frames") ? std::optional(args.count("--frames", UINT32_MAX)) : std::nullopt;

    const OpenedFile file(input);
    const int32_t channels = zanFileChannels(file.get());
    if (oneChannel && channel >= channels)
        throw Failure(path + ": has no channel " + std::to_string(channel) + " (channels are 0 to " +
                      std::to_string(channels - 1) + ")");

    const uint32_t present = zanFileFrames(file.get());
    const uint64_t wanted = frames ? *frames : present - std::min<uint64_t>(start, present);
    const uint64_t end = std::min(start + wanted, kFrameLimit);
    const int32_t columnCount = oneChannel ? 1 : channels;
    // Fewer frames per block for many channels, so that a block stays small.
    const int32_t blockFrames = std::max(1, std::min(kBlockFrames, kBlockSamples / columnCount));
    const AudioBuffer buffer(columnCount, blockFrames);
    float **columns = buffer.get();
    // The reader fills entries by channel number: one channel's column is
    // the entry at its number, the entries before it null.
    std::vector<float *> entries(columns, columns + columnCount);
    if (oneChannel) {
        entries.assign(static_cast<size_t>(channel) + 1, nullptr);
        entries[channel] = columns[0];
    }

    for (uint64_t position = start; position < end;) {
        const int32_t count = static_cast<int32_t>(std::min<uint64_t>(end - position, blockFrames));
        const int32_t read = zanReadFrames(file.get(), entries.data(), static_cast<uint32_t>(position), count,
                                           static_cast<int32_t>(entries.size()));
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
    "Print the samples of FILE (AIFF or AIFF-C, any word length and channel\n"
    "count) as the library decodes them, as floats from -1.0 to 1.0 (floating-\n"
    "point files as stored), one frame per line, the channels separated by tabs.\n"
    "Values are printed with 9 significant digits, so they read back as the same\n"
    "float. Printing stops early where the sound data or the file ends. FILE\n"
    "'-' reads standard input.\n"
    "\n"
    "  --channel C   print only channel C (0 is the first channel)\n"
    "  --start S     begin at frame S (default 0, the first frame)\n"
    "  --frames N    print at most N frames (default: up to the end)\n",
    runRead};
