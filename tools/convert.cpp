// zanther convert: any file the library opens (AIFF or AIFF-C, any channel
// count) into a plain AIFF file of 8, 16, 24 or 32 bits, with its
// instrument values, markers and loops.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

namespace {

// Frames decoded and appended at once, over all channels.
const int64_t kBlockSamples = int64_t(1) << 20;

// The sound data of a written file stays below 2^32 bits.
const uint64_t kSoundBitLimit = uint64_t(1) << 32;

// The word length that holds the input's samples: its own where it is one
// the writer writes; the next larger one for other PCM sizes (12 -> 16); 16
// for the G.711 codes (values of 13 and 14 bits); 32 for floats.
int32_t defaultBits(const zanFile *file)
{
    const int32_t stored = zanFileWordlength(file);
    const uint32_t type = zanFileCompression(file);
    if (type == 0x756C6177 || type == 0x554C4157 || type == 0x616C6177 || type == 0x414C4157)  // ulaw ULAW alaw ALAW
        return 16;
    return std::min<int32_t>(32, (stored + 7) / 8 * 8);
}

// The instrument data of the input: values, markers and loops, as
// zanWriteInstrument takes them. Empty where it holds none.
struct Instrument {
    bool present = false;
    zanInstrument values = {};
    std::vector<zanMarker> markers;
    std::vector<std::string> names;
    uint32_t markersDropped = 0;  // beyond the output's frames
};

int8_t within(int32_t value, int32_t low, int32_t high)
{
    return static_cast<int8_t>(std::clamp(value, low, high));
}

Instrument readInstrument(const zanFile *file, uint32_t frames)
{
    const InstrumentFacts facts = queryInstrument(file);
    Instrument in;
    // Markers: an ID the file gives twice, or one below 1, gets an unused
    // one, since the writer takes each ID once; loops name their markers by
    // the first with an ID, as the readers do.
    std::vector<int32_t> ids;
    in.names.reserve(facts.markers.size());
    for (const MarkerFact &marker : facts.markers) {
        if (marker.position > frames) {
            ++in.markersDropped;
            continue;
        }
        ids.push_back(marker.id);
        in.names.push_back(marker.name);
        in.markers.push_back({static_cast<int16_t>(marker.id), marker.position, nullptr});
    }
    int16_t nextId = 1;
    for (size_t i = 0; i < in.markers.size(); ++i) {
        const bool repeated = std::find(ids.begin(), ids.begin() + i, ids[i]) != ids.begin() + i;
        if (ids[i] < 1 || repeated) {
            while (std::find(ids.begin(), ids.end(), nextId) != ids.end())
                ++nextId;
            ids[i] = nextId;
            in.markers[i].id = nextId;
        }
        in.markers[i].name = in.names[i].c_str();
    }

    // The writer takes only values a sampler can use: stored values outside
    // them are brought to the nearest one.
    const zanInstrument &stored = facts.values;
    zanInstrument &v = in.values;
    v.rootKey = within(stored.rootKey, 0, 127);
    v.lowKey = within(stored.lowKey, 0, 127);
    v.highKey = within(stored.highKey, 0, 127);
    v.lowVelocity = within(stored.lowVelocity, 1, 127);
    v.highVelocity = within(stored.highVelocity, 1, 127);
    v.detune = within(stored.detune, -50, 50);
    v.gain = stored.gain;
    // A loop names its markers by ID: those the markers above have at its
    // positions.
    const auto idAt = [&](uint32_t position) {
        const auto m = std::find_if(in.markers.begin(), in.markers.end(),
                                    [&](const zanMarker &marker) { return marker.position == position; });
        return m == in.markers.end() ? int16_t(0) : m->id;
    };
    for (const LoopFact *loop : {&facts.sustain, &facts.release}) {
        const int16_t first = idAt(loop->begin), last = idAt(loop->end);
        if (loop->mode == zanNoLooping || first == 0 || last == 0)
            continue;
        (loop == &facts.sustain ? v.sustainLoop : v.releaseLoop) = {static_cast<int16_t>(loop->mode), first, last};
    }
    in.present = facts.present;
    return in;
}

void runConvert(const std::vector<std::string> &words)
{
    if (convertsFolder(words))
        return convertFolder(words);
    const Arguments args(words, {"--bits"}, {"--force"});
    const std::vector<std::string> &files = args.operands();
    if (files.size() != 2)
        throw UsageError(files.size() < 2 ? "needs IN and OUT" : "unexpected argument '" + files[2] + "'");
    const InputFile source(files[0]);
    const std::string &input = source.name(), &output = files[1];

    const OpenedFile in(source);
    const int32_t channels = zanFileChannels(in.get());
    const uint32_t frames = zanFileFrames(in.get());
    const double rate = zanFileSampleRate(in.get());
    // The writer would store a rate that is not a number as 0.
    if (!(rate > 0 && std::isfinite(rate)))
        throw Failure(input + ": sample rate is " + rateWords(rate) + "; convert writes a finite rate above 0 only");
    const int32_t bits = static_cast<int32_t>(args.has("--bits") ? args.count("--bits", 32) : defaultBits(in.get()));
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw UsageError("--bits must be 8, 16, 24 or 32");
    if (uint64_t(frames) * channels * bits >= kSoundBitLimit)
        throw Failure(input + ": too long for an AIFF file of " + std::to_string(bits) +
                      " bits (the sound data must stay below 512 MiB)");
    const Instrument instrument = readInstrument(in.get(), frames);

    Replacement replacement(output, args.has("--force") ? Replacement::Existing::kReplaced
                                                        : Replacement::Existing::kRefused);
    // An append handle fails on a file without a name (as on one removed
    // under it), and zanWriteInstrument replaces the file it is given.
    const std::string &temporary = replacement.namedTemporaryPath();
    int32_t result = 0;
    FileHandle out(zanCreate(temporary.c_str(), rate, bits, channels, &result));
    if (!out)
        failWithResult(output, result);
    const int32_t block = static_cast<int32_t>(std::max<int64_t>(1, kBlockSamples / channels));
    std::vector<float> samples(static_cast<size_t>(block) * channels);
    std::vector<float *> buffers(channels);
    for (int32_t c = 0; c < channels; ++c)
        buffers[c] = samples.data() + static_cast<size_t>(c) * block;
    Progress progress(output, frames, uint64_t(frames) * channels * bits / 8);
    uint64_t clamped = 0;
    for (uint32_t done = 0; done < frames;) {
        const int32_t wanted = static_cast<int32_t>(std::min<uint64_t>(frames - done, block));
        const int32_t got = zanReadFrames(in.get(), buffers.data(), done, wanted, channels);
        if (got != wanted)
            failWithResult(input, got < 0 ? got : zanErrCannotRead);
        for (int32_t c = 0; c < channels; ++c)
            clamped += std::count_if(buffers[c], buffers[c] + got, [](float s) { return !(s >= -1.0f && s <= 0.9999f); });
        const int32_t written = zanAppendFrames(out.get(), buffers.data(), got, channels);
        if (written < 0)
            failWithResult(output, written);
        if (written != got * channels * (bits / 8))
            throw Failure(output + ": cannot write (short write: is the disk full?)");
        done += static_cast<uint32_t>(got);
        progress.update(done);
    }
    // The handle's close writes nothing more, but may report a failure.
    const int32_t closed = zanClose(out.release());
    if (closed < 0)
        failWithResult(output, closed);
    if (instrument.present || !instrument.markers.empty()) {
        const int32_t written =
            zanWriteInstrument(temporary.c_str(), instrument.present ? &instrument.values : nullptr,
                               instrument.markers.data(), static_cast<int32_t>(instrument.markers.size()));
        if (written < 0)
            failWithResult(output, written);
    }
    replacement.commit();

    std::printf("%s: %u frames, %d channel%s, %d bits; %llu samples clamped to -1.0 .. 0.9999", output.c_str(),
                frames, channels, channels == 1 ? "" : "s", bits, static_cast<unsigned long long>(clamped));
    if (instrument.markersDropped > 0)
        std::printf("; %u markers beyond the last frame left out", instrument.markersDropped);
    std::printf("\n");
}

}  // namespace

const Subcommand kConvertCommand = {
    "convert",
    "usage: zanther convert IN OUT [--bits 8|16|24|32] [--force]\n"
    "       zanther convert IN_DIR OUT_DIR [--jobs N] [--bits 8|16|24|32] [--force]\n",
    "Writes the sound of IN (AIFF or AIFF-C, any channel count) to OUT as a\n"
    "plain AIFF file, with IN's instrument values, markers and loops; IN '-'\n"
    "reads standard input. Samples are clamped to -1.0 .. 0.9999 as every\n"
    "write is; the count of those clamped is shown. A file whose sample rate\n"
    "is not a finite number above 0 is refused.\n"
    "On a terminal, a progress line is shown while a long file is written.\n"
    "With a folder IN_DIR, every file below it is converted so to the same\n"
    "path below OUT_DIR (made where missing, outside IN_DIR), N files at once,\n"
    "each line in the folder's sorted order; a file that cannot be converted\n"
    "is reported on stderr and skipped (exit status 1), an existing output\n"
    "is left as it is (and counted) unless --force is given, and SIGINT or\n"
    "SIGTERM stops once the files under way are written.\n"
    "\n"
    "  --bits B   word length of OUT: 8, 16, 24 or 32 (default: the one that\n"
    "             holds IN's samples: 12-bit samples take 16, floats 32)\n"
    "  --force    replace an existing OUT\n"
    "  --jobs N   with IN_DIR: convert N files at once (default: the\n"
    "             processors available)\n",
    runConvert};
