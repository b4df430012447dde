// zanther tone: a new file holding a sine tone, recorded block by block
// through an append handle (zanCreate or zanCreateAifc, zanAppendFrames,
// zanClose).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

// Frames made and appended at a time, so the sample buffer stays the same size however long the
// tone is.
static const int32_t kBlockFrames = 65536;
static const double kAmplitude = 0.5;
static const double kPi = 3.14159265358979323846;
static const uint32_t kFloat32 = 0x666C3332;  // "fl32"

// Every argument is checked before the file is created, because creating replaces a file of that
// name: a usage error must leave the old one as it was.
static void runTone(const std::vector<std::string> &words)
{
    const Arguments args(words, {"--rate", "--bits", "--channels", "--seconds", "--freq", "--encoding"});
    const std::string &path = args.file();
    const std::string encoding = args.has("--encoding") ? args.text("--encoding") : "pcm";
    if (encoding != "pcm" && encoding != "fl32")
        throw UsageError("--encoding must be pcm or fl32");
    const bool floats = encoding == "fl32";
    // The library reports sample rates as 32-bit integers.
    const double rate = args.positive("--rate", INT32_MAX);
    // With fl32 a missing --bits counts as 32; any other value given is refused just below.
    const uint64_t bits = args.count("--bits", INT32_MAX, floats ? std::optional<uint64_t>(32) : std::nullopt);
    if (floats && bits != 32)
        throw UsageError("--bits must be 32 for --encoding fl32");
    const uint64_t channels = args.count("--channels", INT32_MAX);
    const double seconds = args.positive("--seconds", HUGE_VAL);
    const double frequency = args.positive("--freq", HUGE_VAL, 440.0);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw UsageError("--bits must be 8, 16, 24 or 32");
    if (channels != 1 && channels != 2)
        throw UsageError("--channels must be 1 or 2");
    // Kept as a double until the limits are checked, since converting a value too large for
    // uint64_t is undefined. Half a second at 22050.5 Hz is 11025.25 frames, rounded to 11025.
    const double totalFrames = std::round(seconds * rate);
    const uint64_t bitsPerFrame = bits * channels;
    // For example, 0.00001 s at 44100 Hz is 0.441 frames, which rounds to 0.
    if (totalFrames < 1)
        throw UsageError("too short: less than one frame at this rate");
    // The whole tone is refused up front, rather than a file cut at the
    // limit the appends meet.
    const uint64_t soundLimit = recordableSoundBytes(floats ? kFloat32 : 0);
    // The division by 8 is exact, as each word length let through is whole bytes: 24 bits on 2
    // channels make 48 bits, or 6 bytes a frame.
    if (totalFrames * (bitsPerFrame / 8) > soundLimit) {
        char limit[200];
        // The first division is between integers and gives the whole frames that fit; dividing by
        // the rate then turns them into seconds.
        std::snprintf(limit, sizeof limit,
                      "too long: the file would %s "
                      "(at most %.6g s at this rate, word length and channel count)",
                      recordingLimitWords(), soundLimit / (bitsPerFrame / 8) / rate);
        throw UsageError(limit);
    }
    const uint64_t frames = static_cast<uint64_t>(totalFrames);

    int32_t created = 0;
    FileHandle file(floats ? zanCreateAifc(path.c_str(), rate, kFloat32, 32, static_cast<int32_t>(channels), &created)
                           : zanCreate(path.c_str(), rate, static_cast<int32_t>(bits), static_cast<int32_t>(channels),
                                       &created));
    if (!file)
        failWithResult(path, created);

    const AudioBuffer buffer(static_cast<int32_t>(channels), kBlockFrames);
    float **samples = buffer.get();
    Progress progress(path, frames, frames * bitsPerFrame / 8);
    // The last block holds what is left: 88200 frames go out as 65536 and then 22664.
    for (uint64_t done = 0; done < frames;) {
        const int32_t count = static_cast<int32_t>(std::min<uint64_t>(frames - done, kBlockFrames));
        for (int32_t i = 0; i < count; ++i) {
            // The phase comes from the frame's place in the whole tone, not from a running sum, so
            // the wave goes on unbroken from block to block and rounding errors do not pile up.
            const double phase = 2.0 * kPi * frequency * static_cast<double>(done + i) / rate;
            for (uint64_t c = 0; c < channels; ++c)
                samples[c][i] = static_cast<float>(kAmplitude * std::sin(phase));
        }
        const int32_t written = zanAppendFrames(file.get(), samples, count, static_cast<int32_t>(channels));
        if (written < 0)
            failWithResult(path, written);
        // A result that is not negative is compared as a count of bytes, not frames: a full block
        // of 16-bit stereo must give 65536 * 32 / 8 = 262144.
        if (static_cast<uint64_t>(written) != count * bitsPerFrame / 8)
            throw Failure(path + ": cannot write (short write: is the disk full?)");
        done += count;
        progress.update(done);
    }
    // Closed by hand because a destructor could not report a failing close; release() gives up
    // ownership first, so that the handle is not closed twice.
    const int32_t closed = zanClose(file.release());
    if (closed < 0)
        failWithResult(path, closed);
}

const Subcommand kToneCommand = {
    "tone",
    "usage: zanther tone FILE --rate R --bits B --channels C --seconds S [--freq F] [--encoding pcm|fl32]\n",
    "Create FILE (replacing any file of that name) as an AIFF file (an AIFF-C\n"
    "file of 32-bit floats with --encoding fl32) holding a\n"
    "sine tone of amplitude 0.5, the same on every channel. On a terminal, a\n"
    "progress line is shown while a long file is written.\n"
    "\n"
    "  --rate R       sample rate in Hz, fractions allowed (e.g. 44100, 22050.5)\n"
    "  --bits B       word length: 8, 16, 24 or 32 (32, and not needed, for fl32)\n"
    "  --channels C   1 (mono) or 2 (stereo)\n"
    "  --seconds S    length in seconds, fractions allowed\n"
    "  --freq F       frequency of the sine in Hz (default 440)\n"
    "  --encoding E   pcm: big-endian PCM (default); fl32: 32-bit floats\n",
    runTone};
