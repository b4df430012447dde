// zanther convert: any file the library opens (AIFF or AIFF-C, any channel
// count) into a plain AIFF file of 8, 16, 24 or 32 bits, or an AIFF-C file
// of 16-bit little-endian words or floats, with its instrument values,
// markers and loops.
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
// an edit takes them. Empty where it holds none.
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
        in.names.push_back(writableMarkerName(marker.name));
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

// What --encoding names: the AIFF-C compression type (0 for a plain AIFF
// file) and the word length it has (0: --bits, or the input's).
struct Encoding {
    const char *name;
    uint32_t type;
    int32_t bits;
};

const Encoding kEncodings[] = {
    {"pcm", 0, 0},
    {"sowt", 0x736F7774, 16},
    {"fl32", 0x666C3332, 32},
    {"fl64", 0x666C3634, 64},
};

const Encoding &encodingOf(const Arguments &args)
{
    const std::string name = args.has("--encoding") ? args.text("--encoding") : "pcm";
    for (const Encoding &e : kEncodings)
        if (name == e.name)
            return e;
    throw UsageError("--encoding must be pcm, sowt, fl32 or fl64");
}

// Chunks to carry across: each with its body.
using Chunks = std::vector<std::pair<zanChunk, std::vector<char>>>;

// The ID3 tag behind the FORM of the file in, byte for byte, as the body of
// an "ID3 " chunk; none where it has none.
void carryTrailingTag(zanFile *in, const std::string &input, Chunks *carried)
{
    std::vector<char> tag;
    std::vector<char> block(1 << 20);
    for (;;) {
        const int32_t got = zanReadTrailingTag(in, block.data(), static_cast<uint32_t>(tag.size()),
                                               static_cast<uint32_t>(block.size()));
        if (got < 0)
            failWithResult(input, got);
        if (got == 0)
            break;
        tag.insert(tag.end(), block.begin(), block.begin() + got);
    }
    if (tag.empty())
        return;
    zanChunk chunk = {"ID3 ", 0, 0, 0};
    carried->push_back({chunk, std::move(tag)});
}

// Every chunk of the file in that the conversion does not rebuild (all but
// COMM, SSND, FVER, INST and MARK), byte for byte and in order; a tag behind
// in's FORM comes last, as the body of an "ID3 " chunk.
Chunks carriedChunks(zanFile *in, const std::string &input)
{
    Chunks carried;
    for (int32_t i = 0; i < zanFileChunkCount(in); ++i) {
        zanChunk chunk;
        zanFileChunk(in, i, &chunk);
        const std::string id = chunk.id;
        if (id == "COMM" || id == "SSND" || id == "FVER" || id == "INST" || id == "MARK" || id == "FORM")
            continue;
        std::vector<char> body(chunk.bodyBytes);
        if (chunk.bodyBytes > 0 && zanReadChunk(in, i, body.data(), 0, chunk.bodyBytes) != static_cast<int32_t>(chunk.bodyBytes))
            failWithResult(input, zanErrCannotRead);
        carried.push_back({chunk, std::move(body)});
    }
    carryTrailingTag(in, input, &carried);
    return carried;
}

// The instrument data and the carried chunks written into the file at path
// in one edit: INST and MARK behind COMM, the chunks in front of its SSND (an
// ID3 tag behind it), so that the copy is a plain AIFF file whose texts read
// as in's. Nothing is rewritten where there is nothing to add.
void addInstrumentAndChunks(const Instrument &instrument, const Chunks &carried, const std::string &input,
                            const std::string &path, const std::string &output)
{
    const bool instrumentData = instrument.present || !instrument.markers.empty();
    if (!instrumentData && carried.empty())
        return;
    int32_t result = 0;
    zanEditor *editor = zanEdit(path.c_str(), &result);
    if (editor == nullptr)
        failWithResult(output, result);
    if (instrumentData) {
        result = zanEditSetInstrument(editor, instrument.present ? &instrument.values : nullptr,
                                      instrument.markers.data(), static_cast<int32_t>(instrument.markers.size()));
        if (result < 0) {
            zanEditCancel(editor);
            failWithResult(output, result);
        }
    }
    for (const auto &[chunk, body] : carried) {
        result = zanEditAddChunk(editor, chunk.id, body.data(), static_cast<uint32_t>(body.size()));
        if (result < 0) {
            zanEditCancel(editor);
            throw Failure(input + ": its " + printableAscii(chunk.id) + " chunk cannot be carried across (" +
                          describeResult(result) + "); --strip leaves the chunks out");
        }
    }
    result = zanEditCommit(editor);
    if (result < 0)
        failWithResult(output, result);
}

void runConvert(const std::vector<std::string> &words)
{
    if (convertsFolder(words))
        return convertFolder(words);
    const Arguments args(words, {"--bits", "--encoding"}, {"--force", "--strip"});
    encodingOf(args);  // a bad --encoding is told before a missing operand
    const std::vector<std::string> &files = args.operands();
    if (files.size() != 2)
        throw UsageError(files.size() < 2 ? "needs IN and OUT" : "unexpected argument '" + files[2] + "'");
    std::fputs(convertFile(args, files[0], files[1], nullptr).c_str(), stdout);
}

}  // namespace

std::string convertFile(const Arguments &args, const std::string &from, const std::string &output, LaterFlush *later)
{
    const Encoding &encoding = encodingOf(args);
    const InputFile source(from);
    const std::string &input = source.name();

    const OpenedFile in(source);
    const int32_t channels = zanFileChannels(in.get());
    const uint32_t frames = zanFileFrames(in.get());
    const double rate = zanFileSampleRate(in.get());
    // The writer would store a rate that is not a number as 0.
    if (!(rate > 0 && std::isfinite(rate)))
        throw Failure(input + ": sample rate is " + rateWords(rate) + "; convert writes a finite rate above 0 only");
    const int32_t bits = encoding.bits != 0 ? encoding.bits
                         : static_cast<int32_t>(args.has("--bits") ? args.count("--bits", 32) : defaultBits(in.get()));
    if (encoding.bits != 0 && args.has("--bits") && args.count("--bits", 64) != uint64_t(bits))
        throw UsageError("--bits must be " + std::to_string(bits) + " for --encoding " + encoding.name);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && encoding.bits == 0)
        throw UsageError("--bits must be 8, 16, 24 or 32");
    if (uint64_t(frames) * channels * (bits / 8) > recordableSoundBytes(encoding.type))
        throw Failure(input + ": too long: in " + std::to_string(bits) + "-bit words the output would " +
                      recordingLimitWords());
    const Instrument instrument = readInstrument(in.get(), frames);

    // An append handle fails on a file without a name (as on one removed
    // under it), and an edit replaces the file it is given.
    Replacement replacement(output,
                            args.has("--force") ? Replacement::Existing::kReplaced : Replacement::Existing::kRefused,
                            {}, later, Replacement::Temporary::kNamed);
    const std::string &temporary = replacement.namedTemporaryPath();
    int32_t result = 0;
    FileHandle out(encoding.type == 0 ? zanCreate(temporary.c_str(), rate, bits, channels, &result)
                                      : zanCreateAifc(temporary.c_str(), rate, encoding.type, bits, channels, &result));
    // Floats are written as they are read.
    const bool clamps = encoding.type != 0x666C3332 && encoding.type != 0x666C3634;
    if (!out)
        failWithResult(output, result);
    // A short file takes a block of its own length, not a whole one.
    const int32_t block =
        static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(frames, kBlockSamples / channels)));
    std::vector<float> samples(static_cast<size_t>(block) * channels);
    std::vector<float *> buffers(channels);
    for (int32_t c = 0; c < channels; ++c)
        buffers[c] = samples.data() + static_cast<size_t>(c) * block;
    Progress progress(output, frames, later ? 0 : uint64_t(frames) * channels * bits / 8);
    uint64_t clamped = 0;
    for (uint32_t done = 0; done < frames;) {
        const int32_t wanted = static_cast<int32_t>(std::min<uint64_t>(frames - done, block));
        const int32_t got = zanReadFrames(in.get(), buffers.data(), done, wanted, channels);
        if (got != wanted)
            failWithResult(input, got < 0 ? got : zanErrCannotRead);
        for (int32_t c = 0; c < channels && clamps; ++c)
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
    addInstrumentAndChunks(instrument, args.has("--strip") ? Chunks{} : carriedChunks(in.get(), input), input,
                           temporary, output);
    replacement.commit();

    std::string line = output + ": " + std::to_string(frames) + " frames, " + std::to_string(channels) +
        (channels == 1 ? " channel, " : " channels, ") + std::to_string(bits) + " bits";
    if (encoding.type != 0)
        line += std::string(" ") + encoding.name;
    line += clamps ? "; " + std::to_string(clamped) + " samples clamped to -1.0 .. 0.9999" : "; floats kept as they are";
    if (instrument.markersDropped > 0)
        line += "; " + std::to_string(instrument.markersDropped) + " markers beyond the last frame left out";
    return line + "\n";
}

const Subcommand kConvertCommand = {
    "convert",
    "usage: zanther convert IN OUT [--encoding pcm|sowt|fl32|fl64] [--bits 8|16|24|32] [--force] [--strip]\n"
    "       zanther convert IN_DIR OUT_DIR [--jobs N] [--encoding E] [--bits B] [--force] [--strip]\n",
    "Writes the sound of IN (AIFF or AIFF-C, any channel count) to OUT as a\n"
    "plain AIFF file, or an AIFF-C file of the encoding, with IN's instrument\n"
    "values, markers and loops and every other chunk (texts, ID3 tags, other\n"
    "programs' APPL) byte for byte, an ID3 tag behind IN's FORM as an ID3 chunk\n"
    "behind SSND; IN '-' reads standard input. PCM samples are\n"
    "clamped to -1.0 .. 0.9999 as every write is; the count of those clamped\n"
    "is shown. Floats are kept as they are. A file whose sample rate is not a\n"
    "finite number above 0 is refused.\n"
    "On a terminal, a progress line is shown while a long file is written.\n"
    "With a folder IN_DIR, every file below it is converted so to the same\n"
    "path below OUT_DIR (made where missing, outside IN_DIR), N files at once,\n"
    "each line in the folder's sorted order; a file that cannot be converted\n"
    "is reported on stderr and skipped (exit status 1), an existing output\n"
    "is left as it is (and counted) unless --force is given, and SIGINT,\n"
    "SIGTERM or SIGHUP stops once the files under way are written. New\n"
    "outputs are flushed to disk together (syncfs) after the last, before\n"
    "the summary.\n"
    "\n"
    "  --encoding E  pcm: plain AIFF, big-endian (default); sowt: AIFF-C of\n"
    "                16-bit little-endian words; fl32, fl64: AIFF-C of 32 or\n"
    "                64-bit floats\n"
    "  --bits B      word length of pcm: 8, 16, 24 or 32 (default: the one that\n"
    "                holds IN's samples: 12-bit samples take 16, floats 32);\n"
    "                the other encodings have their own (16, 32, 64)\n"
    "  --force       replace an existing OUT\n"
    "  --strip       leave out the chunks convert does not rebuild\n"
    "  --jobs N      with IN_DIR: convert N files at once (default: the\n"
    "                processors available)\n",
    runConvert};
