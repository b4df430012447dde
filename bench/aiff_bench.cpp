/*
 * aiff_bench.cpp - the library's jobs timed side by side with libsndfile, SGI
 * audiofile and a baseline of plain fopen/fread and a scalar decode loop.
 *
 * Every input is generated at start-up in a fresh temp dir: a 60 s 44.1 kHz
 * stereo file at 16 and at 24 bits, and 1 s files that carry 0 to 10,000
 * unknown chunks before SSND. Before anything is timed, every subject must
 * decode exactly the generated samples and write back what it was given;
 * the run stops with a message otherwise.
 *
 * One benchmark line is one job done by one subject. The malloc family
 * below replaces the C library's for the whole process, libraries under test
 * included, and counts what each timed call takes from the heap. After the
 * run a table gives every subject's median time, heap bytes and peak heap per
 * operation, and its ratio to libsndfile and to the baseline.
 */
#include "aiff_bench.h"

#include <zanther.h>

#include <audiofile.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {
// The C library's own entry points. The replacements below must allocate through these, because a
// call to plain malloc or free from inside them would come straight back to them.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

namespace {

// Usable bytes, as the allocator hands them out. Plain counters: the
// benchmark runs on one thread.
struct HeapCounters {
    int64_t allocated;  // handed out since start-up
    int64_t live;       // handed out and not yet released
    int64_t peak;       // the highest `live` since the last HeapMeter::begin
};
// Static storage, so the counters are zero before any constructor runs; that matters because the
// replaced malloc can be called well before main().
HeapCounters gHeap;

// Counts a new block by its usable size, which may exceed the size asked for. noteReleased reads
// the same figure, so a block adds to `live` exactly what it later takes away. A null block, from
// a failed request, changes nothing.
void noteAllocated(void *block) {
    if (block == nullptr) return;
    const int64_t size = int64_t(malloc_usable_size(block));
    gHeap.allocated += size;
    gHeap.live += size;
    gHeap.peak = std::max(gHeap.peak, gHeap.live);
}

// Must run while the block is still allocated, since the size is read from the block itself. This
// is why free() calls it ahead of __libc_free.
void noteReleased(void *block) {
    if (block != nullptr) gHeap.live -= int64_t(malloc_usable_size(block));
}

}  // namespace

extern "C" void *malloc(size_t size) noexcept {
    void *block = __libc_malloc(size);
    noteAllocated(block);
    return block;
}

extern "C" void *calloc(size_t count, size_t size) noexcept {
    void *block = __libc_calloc(count, size);
    noteAllocated(block);
    return block;
}

extern "C" void *realloc(void *block, size_t size) noexcept {
    // The old size has to be read first: after the call the block may be gone. A failed resize
    // (null result, nonzero size) leaves the old block in place, so `live` stays as it was. A
    // successful one counts the whole new block as allocated, not just the growth: going from 100
    // to 200 usable bytes adds 200 to `allocated` and 100 to `live`.
    const int64_t oldSize = block != nullptr ? int64_t(malloc_usable_size(block)) : 0;
    void *moved = __libc_realloc(block, size);
    if (moved != nullptr || size == 0) gHeap.live -= oldSize;  // size 0 releases the block
    noteAllocated(moved);
    return moved;
}

// The one place where aligned blocks are counted. aligned_alloc and posix_memalign both come
// through here and must not call noteAllocated themselves, or their blocks would count twice.
extern "C" void *memalign(size_t alignment, size_t size) noexcept {
    void *block = __libc_memalign(alignment, size);
    noteAllocated(block);
    return block;
}

extern "C" void *aligned_alloc(size_t alignment, size_t size) noexcept {
    return memalign(alignment, size);
}

extern "C" int posix_memalign(void **result, size_t alignment, size_t size) noexcept {
    // The alignment must be a power of two and a multiple of the pointer size. Zero needs its own
    // test because it passes the other two; 24 is a multiple of 8 but fails the last one, as 24 &
    // 23 is 16.
    if (alignment == 0 || alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *block = memalign(alignment, size);
    // Errors are reported by the return value, and *result is written only on success.
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}

extern "C" void free(void *block) noexcept {
    noteReleased(block);
    __libc_free(block);
}

namespace {

using namespace bench;

// Heap use of the calls made between begin() and end(): the bytes handed out,
// averaged over the calls, and the highest rise above the heap at begin().
class HeapMeter {
public:
    // Pulls the shared peak down to the current level, so that an earlier, higher peak is not
    // charged to this call. As gHeap.peak is global, the begin/end spans of two meters must not
    // overlap.
    void begin() {
        allocatedAtBegin_ = gHeap.allocated;
        liveAtBegin_ = gHeap.live;
        gHeap.peak = gHeap.live;
    }

    // Adds up the bytes handed out but keeps the highest peak of any call. If the heap stands at
    // 1,000 bytes at begin(), climbs to 5,000 and falls back to 1,000, the rise is 4,000 although
    // nothing is left allocated.
    void end() {
        allocated_ += gHeap.allocated - allocatedAtBegin_;
        peak_ = std::max(peak_, gHeap.peak - liveAtBegin_);
        ++calls_;
    }

    // SummaryReporter fetches both counters by these exact names with at(), which throws when one
    // is missing, so a rename has to be made in both places.
    void report(benchmark::State &state) const {
        state.counters["heap_B"] = calls_ > 0 ? double(allocated_) / double(calls_) : 0.0;
        state.counters["peak_B"] = double(peak_);
    }

private:
    int64_t allocatedAtBegin_ = 0;
    int64_t liveAtBegin_ = 0;
    int64_t allocated_ = 0;
    int64_t peak_ = 0;
    int64_t calls_ = 0;
};

// At 44,100 Hz this is 2,646,000 frames, or 10,584,000 bytes of 16-bit stereo sound.
constexpr int32_t kLongFrames = 60 * kRate;  // the 60 s files
constexpr int kQueryCalls = 10000;
constexpr int32_t kAppendBlockFrames = 4096;
constexpr int kChunkCounts[] = {0, 100, 1000, 10000};
// An index into kChunkCounts and into Inputs::chunked, which is filled in the same order.
// Inserting a count ahead of 1,000 would silently select another file.
constexpr int kChunkedWindowInput = 2;  // the file of 1,000 chunks
constexpr int kChosenChannel = 1;  // the channel the one-channel jobs want

constexpr size_t kChunkHeaderBytes = 8;
constexpr uint32_t kCommBodyBytes = 18;
constexpr uint32_t kSsndFieldBytes = 8;   // offset and blockSize, ahead of the samples
// 12 bytes of FORM, 8 + 18 of COMM and 8 + 8 of SSND. It has to equal headerBytes(0), because
// baselineAppend lets writeHeader fill a buffer of this size.
constexpr size_t kPlainHeaderBytes = 54;  // FORM, COMM and SSND of a file without other chunks
// The 12 bytes of FORM and the 8 of COMM's chunk header come first; numChannels opens the COMM
// body.
constexpr size_t kCommChannelsAt = 20;    // numChannels in such a file
constexpr const char kUnknownChunkId[] = "Zbnc";

// 44100 as an 80-bit extended number: exponent 16383 + 15, mantissa AC44 << 48.
constexpr uint8_t kRate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// Owns the directory and the list of paths handed out in it. create() has to run before file(),
// and files must be named through file(): remove() unlinks just those, and rmdir fails on a
// directory that still holds anything else.
class TempDir {
public:
    void create() {
        const char *base = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, so it needs a writable string;
        // afterwards the pattern holds the real path.
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/aiff_bench.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("aiff_bench: mkdtemp");
            std::exit(1);
        }
        dir_ = pattern;
    }

    std::string file(const std::string &name) {
        // The path is noted before the file exists. A path that was never created does no harm in
        // remove(), which ignores what unlink returns.
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

    void remove() {
        for (const std::string &file : files_) unlink(file.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
        dir_.clear();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

TempDir gTemp;

// main() sizes this and gEncodedFrames for a block of kLongFrames. The append functions fill them
// without a check, so a larger block would write past the end. Sharing them also keeps the
// appenders' own buffers out of the heap figures.
std::vector<float> gWriteFrames;      // interleaved frames the peers write
std::vector<uint8_t> gEncodedFrames;  // encoded frames the baseline writes

// Writes fields one after another through a moving pointer. It checks no bounds: the caller
// provides a buffer large enough for everything it writes.
class BigEndianWriter {
public:
    explicit BigEndianWriter(uint8_t *at) : at_(at) {}
    // Copies exactly four characters; the terminating zero of a string literal stays out of the
    // file.
    void id(const char *id) { at_ = std::copy(id, id + 4, at_); }
    void bytes(const uint8_t *bytes, size_t count) { at_ = std::copy(bytes, bytes + count, at_); }
    void zeros(size_t count) { at_ = std::fill_n(at_, count, uint8_t(0)); }
    // Emits the low `byteCount` bytes, most significant first: number(0x1234, 2) shifts by 8 and
    // then 0 and writes 12 34. A negative sample cast to unsigned keeps its two's complement
    // bytes, so -2 in two bytes becomes FF FE.
    void number(uint32_t value, int byteCount) {
        for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8) *at_++ = uint8_t(value >> shift);
    }
    uint8_t *position() const { return at_; }

private:
    uint8_t *at_;
};

// Body sizes cycle through 4, 5, 6, 7 and 8 bytes, so a reader that forgets the pad byte after an
// odd body loses its place at the second chunk.
uint32_t unknownBodyBytes(int index) { return 4 + uint32_t(index % 5); }  // odd ones are padded

// Must add up exactly what writeHeader emits, since makeInput sizes its buffer and places the
// samples by this figure. Five consecutive unknown chunks take 12 + 14 + 14 + 16 + 16 = 72 bytes,
// so 10,000 of them give 144,000 bytes on top of the plain 54.
size_t headerBytes(int unknownChunks) {
    size_t bytes = 12 + kChunkHeaderBytes + kCommBodyBytes + kChunkHeaderBytes + kSsndFieldBytes;
    for (int i = 0; i < unknownChunks; ++i) {
        const uint32_t body = unknownBodyBytes(i);
        bytes += kChunkHeaderBytes + body + (body & 1);
    }
    return bytes;
}

// FORM AIFF, COMM, `unknownChunks` chunks that no reader knows, and the SSND
// header up to the first sample.
void writeHeader(uint8_t *out, int32_t wordlength, int32_t frames, int unknownChunks) {
    const uint32_t soundBytes = uint32_t(frames) * kChannels * uint32_t(wordlength / 8);
    BigEndianWriter writer(out);
    writer.id("FORM");
    // The FORM size leaves out FORM's own id and size field, hence the 8 bytes taken off: a file
    // without other chunks and without frames records 46.
    writer.number(uint32_t(headerBytes(unknownChunks)) - 8 + soundBytes, 4);
    writer.id("AIFF");
    writer.id("COMM");
    writer.number(kCommBodyBytes, 4);
    writer.number(kChannels, 2);
    writer.number(uint32_t(frames), 4);
    writer.number(uint32_t(wordlength), 2);
    writer.bytes(kRate44100, sizeof kRate44100);
    for (int i = 0; i < unknownChunks; ++i) {
        const uint32_t body = unknownBodyBytes(i);
        writer.id(kUnknownChunkId);
        // The recorded size excludes the pad byte: a body of 5 bytes is announced as 5 and
        // followed by 6 zeros.
        writer.number(body, 4);
        writer.zeros(body + (body & 1));
    }
    writer.id("SSND");
    // The SSND size covers the offset and blockSize fields as well as the samples. With two
    // channels the sound is an even number of bytes at 16 and at 24 bits, so no pad byte follows
    // it.
    writer.number(kSsndFieldBytes + soundBytes, 4);
    writer.number(0, 4);  // offset
    writer.number(0, 4);  // blockSize
}

}  // namespace

namespace bench {

// One interleaved buffer shared by the libsndfile and audiofile readers; gRawBlock serves the
// baseline the same way. Being static, neither shows up in the heap counters, and neither allows
// two reads at once.
float gScratch[kScratchFrames * kChannels];
uint8_t gRawBlock[kBlockBytes];

// Does not return, and callers rely on that after a failed check. The temp dir is removed here by
// hand because std::exit does not unwind main().
void fail(const std::string &message) {
    std::fprintf(stderr, "aiff_bench: %s\n", message.c_str());
    gTemp.remove();
    std::exit(1);
}

std::string tempFile(const std::string &name) { return gTemp.file(name); }

// A xorshift step. A state of zero would stay zero for good, so seeds must be nonzero; from any
// other seed the state never reaches zero. The same seed gives the same sequence in every run.
uint32_t nextRandom(uint32_t &state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The casts come before the shifts because a plain byte promotes to int, where shifting a value of
// 0x80 or more by 24 would overflow.
uint32_t readBigEndian32(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Builds the whole file in memory, header and samples together, and records alongside it the
// floats a correct reader must return. The path is registered with gTemp, so remove() deletes the
// file later.
Input makeInput(const std::string &name, int32_t wordlength, int32_t frames, int unknownChunks) {
    Input input{gTemp.file(name), wordlength, frames, long(headerBytes(unknownChunks)), {}};
    const size_t sampleBytes = size_t(wordlength / 8);
    std::vector<uint8_t> bytes(headerBytes(unknownChunks) + size_t(frames) * kChannels * sampleBytes);
    writeHeader(bytes.data(), wordlength, frames, unknownChunks);
    BigEndianWriter samples(bytes.data() + input.soundDataOffset);
    // A power of two, so the product below is exact: integers of 16 or 24 bits fit a float's
    // 24-bit precision. That is what lets expectSamples compare without a tolerance.
    const float scale = 1.0f / float(1 << (wordlength - 1));
    // Seeded by word length alone, so all the 16-bit inputs begin with the same samples, whatever
    // their length or chunk count.
    uint32_t state = 0x2545F491u + uint32_t(wordlength);
    for (auto &channel : input.expected) channel.resize(size_t(frames));
    for (int32_t i = 0; i < frames; ++i) {
        for (auto &channel : input.expected) {
            // Shifting the signed value right keeps the top `wordlength` bits with their sign. At
            // 16 bits 0x80000000 becomes -32768, which is -1.0 as a float; the largest result,
            // 32767, is about 0.99997.
            const int32_t sample = int32_t(nextRandom(state)) >> (32 - wordlength);
            samples.number(uint32_t(sample), int(sampleBytes));
            channel[size_t(i)] = float(sample) * scale;
        }
    }
    FILE *file = std::fopen(input.path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may reach the disk only then and a full disk
    // would show up only there.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0)
        fail("cannot write " + input.path);
    return input;
}

// `at` is the position in the output arrays, so readers that work buffer by buffer pass the frames
// already done. A null entry marks an unwanted channel and is skipped.
void deinterleave(const float *frames, int32_t count, float **out, int32_t at) {
    for (int c = 0; c < kChannels; ++c) {
        if (out[c] == nullptr) continue;
        for (int32_t i = 0; i < count; ++i) out[c][at + i] = frames[i * kChannels + c];
    }
}

void expectSamples(const std::string &what, const float *got, const float *expected, int32_t count) {
    // Compares for exact equality. A NaN differs from everything, so the samples that checkWindow
    // pre-filled with NaN and a reader left alone fail here.
    for (int32_t i = 0; i < count; ++i) {
        if (got[i] != expected[i])
            fail(what + ": float " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
                 std::to_string(expected[i]));
    }
}

void expectResult(const std::string &what, int32_t got, int32_t expected) {
    if (got != expected)
        fail(what + " returned " + std::to_string(got) + ", expected " + std::to_string(expected));
}

}  // namespace bench

namespace {


void interleave(float *const *source, int32_t at, int32_t count, float *frames) {
    for (int32_t i = 0; i < count; ++i)
        for (int c = 0; c < kChannels; ++c) frames[i * kChannels + c] = source[c][at + i];
}

// --- The subjects. Each reads a window of frames into per-channel arrays
// (null entries are not wanted), reads one channel, answers the channel
// count, and creates a 16-bit stereo file and appends frames in blocks.

struct Subject {
    // The second half of every benchmark name, \"workload/subject\". printTable looks up
    // \"sndfile\" and \"baseline\" by this text, so renaming one turns its ratio column into
    // dashes.
    const char *name;
    // Gives the number of frames read, and checkWindow accepts nothing but `count`. The peers and
    // the baseline return -1 when the file does not open and fewer frames when it ends early.
    int32_t (*read)(const Input &input, uint32_t start, int32_t count, float **out);
    int32_t (*readChannel)(const Input &input, uint32_t start, int32_t count, float *out);
    int32_t (*query)(const char *path);          // on a file of FORM, COMM and SSND
    int32_t (*queryScanning)(const char *path);  // on a file full of chunks
    // Returns nothing, so a failure shows only when checkAppended reads the file back. The file
    // must be complete and closed on return.
    void (*append)(const char *path, float *const *source, int32_t frames, int32_t blockFrames);
};

// Peers read every channel and keep the one wanted.
template <int32_t (*Read)(const Input &, uint32_t, int32_t, float **)>
int32_t readOneChannel(const Input &input, uint32_t start, int32_t count, float *out) {
    // All entries start out null and just the chosen one is set, so the reader still fetches every
    // channel's bytes but stores a single channel.
    float *entries[kChannels] = {};
    entries[kChosenChannel] = out;
    return Read(input, start, count, entries);
}

// zanther: one call per job; every call finds its way through the file anew.

int32_t zantherRead(const Input &input, uint32_t start, int32_t count, float **out) {
    return zanReadData(input.path.c_str(), out, start, count, kChannels);
}

int32_t zantherReadChannel(const Input &input, uint32_t start, int32_t count, float *out) {
    return zanReadDataFromChannel(input.path.c_str(), out, start, count, kChosenChannel);
}

int32_t zantherQuery(const char *path) { return zanGetNumberOfChannels(path); }

void zantherAppend(const char *path, float *const *source, int32_t frames, int32_t blockFrames) {
    zanInitFile(path, float(kRate), 16, kChannels);
    // With 4,096-frame blocks the 2,646,000 frames take 646 calls, the last one for the remaining
    // 4,080 frames.
    for (int32_t done = 0; done < frames; done += blockFrames) {
        // Moves both channel pointers on to the current block. The two initialisers assume a
        // stereo source.
        float *block[kChannels] = {source[0] + done, source[1] + done};
        zanWriteData(path, block, std::min(blockFrames, frames - done), kChannels);
    }
}

// libsndfile: open, seek, read interleaved floats a buffer at a time,
// deinterleave, close; the writer keeps its handle open across blocks.

}  // namespace

namespace bench {

int32_t sndfileRead(const Input &input, uint32_t start, int32_t count, float **out) {
    // Zeroed because sf_open expects an empty format field when reading a file that carries its
    // own header.
    SF_INFO info{};
    SNDFILE *file = sf_open(input.path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    if (start != 0) sf_seek(file, start, SEEK_SET);
    int32_t done = 0;
    while (done < count) {
        // Asks for no more than the buffer holds or the window still needs. The call may deliver
        // less, so the loop goes by `got`, and a result of zero ends it with a short count.
        const sf_count_t got = sf_readf_float(file, gScratch, std::min(kScratchFrames, count - done));
        if (got <= 0) break;
        deinterleave(gScratch, int32_t(got), out, done);
        done += int32_t(got);
    }
    sf_close(file);
    return done;
}

}  // namespace bench

namespace {

int32_t sndfileQuery(const char *path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) return -1;
    sf_close(file);
    // Still valid after the close: sf_open filled in this local struct, not something owned by the
    // handle.
    return info.channels;
}

void sndfileAppend(const char *path, float *const *source, int32_t frames, int32_t blockFrames) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) return;
    for (int32_t done = 0; done < frames; done += blockFrames) {
        const int32_t count = std::min(blockFrames, frames - done);
        // Libsndfile takes interleaved frames, so the conversion from per-channel arrays is part
        // of the timed job, as it is for audiofile.
        interleave(source, done, count, gWriteFrames.data());
        sf_writef_float(file, gWriteFrames.data(), count);
    }
    sf_close(file);
}

// SGI audiofile: the same, through a virtual format of 32-bit floats.

int32_t audiofileRead(const Input &input, uint32_t start, int32_t count, float **out) {
    AFfilehandle file = afOpenFile(input.path.c_str(), "r", nullptr);
    if (file == AF_NULL_FILEHANDLE) return -1;
    // Has to precede the reads: it makes afReadFrames convert to float, and gScratch is sized and
    // later deinterleaved as floats.
    afSetVirtualSampleFormat(file, AF_DEFAULT_TRACK, AF_SAMPFMT_FLOAT, 32);
    if (start != 0) afSeekFrame(file, AF_DEFAULT_TRACK, start);
    int32_t done = 0;
    while (done < count) {
        const int got =
            afReadFrames(file, AF_DEFAULT_TRACK, gScratch, std::min(kScratchFrames, count - done));
        if (got <= 0) break;
        deinterleave(gScratch, got, out, done);
        done += got;
    }
    afCloseFile(file);
    return done;
}

int32_t audiofileQuery(const char *path) {
    AFfilehandle file = afOpenFile(path, "r", nullptr);
    if (file == AF_NULL_FILEHANDLE) return -1;
    const int32_t channels = afGetChannels(file, AF_DEFAULT_TRACK);
    afCloseFile(file);
    return channels;
}

void audiofileAppend(const char *path, float *const *source, int32_t frames, int32_t blockFrames) {
    AFfilesetup setup = afNewFileSetup();
    afInitFileFormat(setup, AF_FILE_AIFF);
    afInitChannels(setup, AF_DEFAULT_TRACK, kChannels);
    afInitSampleFormat(setup, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, 16);
    afInitRate(setup, AF_DEFAULT_TRACK, kRate);
    AFfilehandle file = afOpenFile(path, "w", setup);
    // The setup is needed only for the open. Freeing it before the handle is tested covers the
    // failure path as well.
    afFreeFileSetup(setup);
    if (file == AF_NULL_FILEHANDLE) return;
    afSetVirtualSampleFormat(file, AF_DEFAULT_TRACK, AF_SAMPFMT_FLOAT, 32);
    for (int32_t done = 0; done < frames; done += blockFrames) {
        const int32_t count = std::min(blockFrames, frames - done);
        interleave(source, done, count, gWriteFrames.data());
        afWriteFrames(file, AF_DEFAULT_TRACK, gWriteFrames.data(), count);
    }
    afCloseFile(file);
}

// The baseline: an unbuffered fopen/fread of exactly the bytes the job needs,
// at places it knows because it made the files, and a plain scalar loop.


template <float (*Decode)(const uint8_t *), int SampleBytes>
void decodeChannel(const uint8_t *sample, int32_t frames, float *out) {
    // `sample` points at the wanted channel's first sample and advances by a whole frame, 4 bytes
    // for 16-bit stereo and 6 for 24-bit, which steps over the other channel.
    for (int32_t i = 0; i < frames; ++i, sample += SampleBytes * kChannels) out[i] = Decode(sample);
}

}  // namespace

namespace bench {

int32_t baselineRead(const Input &input, uint32_t start, int32_t count, float **out) {
    const int sampleBytes = input.wordlength / 8;
    const int frameBytes = sampleBytes * kChannels;
    // Whole frames per block, so a sample is never split between two reads: of 65,536 bytes,
    // 16-bit stereo uses all for 16,384 frames, and 24-bit stereo uses 65,532 for 10,922.
    const int32_t blockFrames = int32_t(kBlockBytes) / frameBytes;
    FILE *file = std::fopen(input.path.c_str(), "rb");
    if (file == nullptr) return -1;
    // Must come before the first read. Without a stdio buffer the bytes go directly into
    // gRawBlock, with no second copy and no buffer taken from the heap.
    std::setvbuf(file, nullptr, _IONBF, 0);
    // Frame 1,000 of the long 16-bit file starts at 54 + 1,000 * 4 = byte 4,054.
    std::fseek(file, input.soundDataOffset + long(start) * frameBytes, SEEK_SET);
    int32_t done = 0;
    while (done < count) {
        // With the frame as fread's item size the result counts complete frames, so a frame cut
        // off by the end of the file is not decoded.
        const int32_t got = int32_t(
            std::fread(gRawBlock, size_t(frameBytes), size_t(std::min(blockFrames, count - done)), file));
        if (got <= 0) break;
        for (int c = 0; c < kChannels; ++c) {
            // Skipping here, before decoding, means a one-channel job reads all the bytes but
            // decodes half the samples.
            if (out[c] == nullptr) continue;
            if (sampleBytes == 2)
                decodeChannel<decode16, 2>(gRawBlock + c * 2, got, out[c] + done);
            else
                decodeChannel<decode24, 3>(gRawBlock + c * 3, got, out[c] + done);
        }
        done += got;
    }
    std::fclose(file);
    return done;
}

}  // namespace bench

namespace {


int32_t readChannelCount(const uint8_t *bytes) { return int16_t(uint16_t(bytes[0] << 8 | bytes[1])); }

// The 22 bytes up to numChannels of a file whose COMM comes first.
int32_t baselineQuery(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return -1;
    std::setvbuf(file, nullptr, _IONBF, 0);
    uint8_t header[kCommChannelsAt + 2];
    const size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    // A file too short to hold the field gives -1. The ids are not compared: the position is known
    // because writeHeader puts COMM right after FORM.
    return got == sizeof header ? readChannelCount(header + kCommChannelsAt) : -1;
}

// Walks every chunk header of the file over 64 KiB blocks, reading a new
// block only where a header lies beyond the one in hand.
int32_t baselineQueryScanning(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return -1;
    std::setvbuf(file, nullptr, _IONBF, 0);
    // blockStart and blockEnd are the file offsets between which gRawBlock holds valid bytes; a
    // file position maps to gRawBlock + (position - blockStart).
    long blockStart = 0;
    long blockEnd = long(std::fread(gRawBlock, 1, kBlockBytes, file));
    int32_t channels = -1;
    long position = 12;  // the first chunk inside FORM
    for (;;) {
        const uint8_t *header = gRawBlock + (position - blockStart);
        // The range test comes first, so memcmp looks only at bytes already read. When the header
        // is not in the block, isComm is false for now and is worked out again after the refill.
        const bool isComm = position + 8 <= blockEnd && std::memcmp(header, "COMM", 4) == 0;
        // COMM needs two bytes beyond its header for numChannels. If the block ends between the
        // two, the refill starts at COMM's own header and both are in hand on the next turn.
        const long needed = position + long(kChunkHeaderBytes) + (isComm ? 2 : 0);
        if (needed > blockEnd) {
            // A block that came back short reached the end of the file, so nothing beyond it can
            // be loaded. If the last full block ends exactly with the file, one more read returns
            // 0 bytes and the loop stops here on the next turn.
            if (blockEnd - blockStart < long(kBlockBytes)) break;  // the file has ended
            std::fseek(file, position, SEEK_SET);
            blockStart = position;
            blockEnd = blockStart + long(std::fread(gRawBlock, 1, kBlockBytes, file));
            // Goes round again without moving `position`, so the same header is examined in the
            // new block.
            continue;
        }
        // The walk does not stop at COMM but goes on through the remaining headers.
        if (isComm) channels = readChannelCount(header + kChunkHeaderBytes);
        const uint32_t size = readBigEndian32(header + 4);
        // Steps over header, body and the pad byte of an odd body: 8 + 5 + 1 = 14 bytes for a body
        // of 5. For SSND this jumps past the sound without reading it.
        position += long(kChunkHeaderBytes) + long(size) + long(size & 1);
    }
    std::fclose(file);
    return channels;
}

// The library's rule: clamp to -1 .. 0.9999 (NaN to -1), scale by 2^15,
// truncate toward zero.
int16_t encode16(float sample) {
    // Written as a negated >= because every comparison with NaN is false; a plain `sample < -1.0f`
    // would let NaN through to the integer conversion.
    if (!(sample >= -1.0f))
        sample = -1.0f;
    else if (sample > 0.9999f)
        sample = 0.9999f;
    // The upper clamp keeps this in range: 0.9999 * 32768 is about 32764.7 and truncates to 32764,
    // whereas 1.0 would give 32768, one more than int16_t holds.
    return int16_t(sample * 32768.0f);
}

void baselineAppend(const char *path, float *const *source, int32_t frames, int32_t blockFrames) {
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) return;
    std::setvbuf(file, nullptr, _IONBF, 0);
    uint8_t header[kPlainHeaderBytes];
    // Written with zero frames to reserve the first 54 bytes. The same header is written over it
    // with the real sizes once the sound is in place, which works because its length does not
    // depend on the frame count.
    writeHeader(header, 16, 0, 0);
    std::fwrite(header, 1, sizeof header, file);
    for (int32_t done = 0; done < frames; done += blockFrames) {
        const int32_t count = std::min(blockFrames, frames - done);
        // Starts again at the front of the buffer for each block, so the distance it has moved is
        // the block's size: 4,096 frames give 16,384 bytes.
        BigEndianWriter bytes(gEncodedFrames.data());
        for (int32_t i = 0; i < count; ++i)
            for (int c = 0; c < kChannels; ++c) bytes.number(uint16_t(encode16(source[c][done + i])), 2);
        std::fwrite(gEncodedFrames.data(), 1, size_t(bytes.position() - gEncodedFrames.data()), file);
    }
    writeHeader(header, 16, frames, 0);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file);
    std::fclose(file);
}

// The order matters: zanther must stay first and the baseline last, as kZanther and kBaseline say,
// and appendPaths uses the same indices. The workloads keep pointers into this array, which lives
// as long as the program.
const Subject kSubjects[] = {
    {"zanther", zantherRead, zantherReadChannel, zantherQuery, zantherQuery, zantherAppend},
    {"sndfile", sndfileRead, readOneChannel<sndfileRead>, sndfileQuery, sndfileQuery, sndfileAppend},
    {"audiofile", audiofileRead, readOneChannel<audiofileRead>, audiofileQuery, audiofileQuery,
     audiofileAppend},
    {"baseline", baselineRead, readOneChannel<baselineRead>, baselineQuery, baselineQueryScanning,
     baselineAppend},
};
constexpr int kSubjectCount = int(sizeof kSubjects / sizeof kSubjects[0]);
constexpr int kZanther = 0;
constexpr int kBaseline = kSubjectCount - 1;

struct Inputs {
    Input long16;
    Input long24;
    std::vector<Input> chunked;  // one per entry of kChunkCounts
    std::vector<uint32_t> windowStarts;
    std::string appendPaths[kSubjectCount];
};

// --- The check made before anything is timed.


// A window read both ways, compared with the samples the file was made of.
void checkWindow(const Subject &subject, const Input &input, uint32_t start, int32_t count,
                 Channels &out) {
    const std::string what = std::string(subject.name) + " reading " + input.path + " from frame " +
                             std::to_string(start) + ", " + std::to_string(count) + " frames";
    // `out` still holds the results of earlier reads. Overwriting it with NaN makes sure a sample
    // the reader fails to store is noticed and not mistaken for a correct one.
    for (float *channel : out.entries) std::fill_n(channel, count, NAN);
    expectResult(what, subject.read(input, start, count, out.entries), count);
    for (int c = 0; c < kChannels; ++c)
        expectSamples(what + ", channel " + std::to_string(c), out.entries[c],
                      input.expected[c].data() + start, count);
    // The single channel read goes into entry 0 whatever its number in the file, so it is compared
    // with the expected samples of kChosenChannel.
    std::fill_n(out.entries[0], count, NAN);
    expectResult(what + ", one channel", subject.readChannel(input, start, count, out.entries[0]), count);
    expectSamples(what + ", one channel", out.entries[0], input.expected[kChosenChannel].data() + start,
                  count);
}

// The 16-bit floats a file written from `source` reads back as: the source
// itself within `tolerance` steps, and the frame count given.
void checkAppended(const std::string &what, const std::string &path, const Channels &source,
                   float tolerance) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) fail(what + ": libsndfile cannot read " + path + ": " + sf_strerror(nullptr));
    // Sized by what the file claims to hold. The channel and frame counts are checked before the
    // loop below, which indexes by kLongFrames and kChannels and would otherwise run past the end
    // of a shorter file.
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    expectResult(what + ", channels", info.channels, kChannels);
    expectResult(what + ", frames", int32_t(info.frames), kLongFrames);
    for (int32_t i = 0; i < kLongFrames; ++i) {
        for (int c = 0; c < kChannels; ++c) {
            const float got = frames[size_t(i) * kChannels + size_t(c)];
            const float wanted = source.data[c][size_t(i)];
            // One step is 1/32768. The negated <= also rejects a NaN, which a plain > would let
            // pass.
            if (!(std::fabs(got - wanted) <= tolerance / 32768.0f))
                fail(what + ": frame " + std::to_string(i) + " channel " + std::to_string(c) + " reads " +
                     std::to_string(got) + ", written " + std::to_string(wanted));
        }
    }
}

std::vector<uint8_t> fileBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    return bytes;
}

// Benchmarks left out because a peer cannot open the file at all.
std::set<std::string> gDeclined;

// Both the check that records a declined peer and the registration that skips it build the name
// here; if the two differed, the peer would be timed all the same.
std::string chunkJobName(int chunks) { return "6_chunks_" + std::to_string(chunks); }

// Has to run before registerWorkloads, which consults the gDeclined entries made here. `out` is
// only working space; `source` holds the samples to be appended.
void checkSubjects(const Inputs &inputs, Channels &out, Channels &source) {
    for (int s = 0; s < kSubjectCount; ++s) {
        const Subject &subject = kSubjects[s];
        for (const Input *input : {&inputs.long16, &inputs.long24}) {
            checkWindow(subject, *input, 0, input->frames, out);
            for (int i = 0; i < 50; ++i) checkWindow(subject, *input, inputs.windowStarts[size_t(i)], kWindowFrames, out);
            // The last window that fits: it starts at frame 2,645,488 of the long files and ends
            // exactly on their last frame.
            checkWindow(subject, *input, uint32_t(input->frames - kWindowFrames), kWindowFrames, out);
        }
        expectResult(std::string(subject.name) + " channel count", subject.query(inputs.long16.path.c_str()),
                     kChannels);
        for (const Input &input : inputs.chunked) {
            const int32_t channels = subject.queryScanning(input.path.c_str());
            // Only the two peers may decline a file. The library and the baseline have to answer,
            // and a peer that opens the file but gives a wrong count still stops the run.
            const bool peer = s != kZanther && s != kBaseline;
            if (peer && channels < 0) {  // libsndfile gives up on thousands of chunks
                std::fprintf(stderr, "aiff_bench: %s cannot open %s; left out of that job\n", subject.name,
                             input.path.c_str());
                // Subtracting the vector's start gives the entry's index, which is also its index
                // in kChunkCounts. This depends on `input` being a reference into the vector, not
                // a copy.
                gDeclined.insert(chunkJobName(kChunkCounts[&input - inputs.chunked.data()]) + "/" + subject.name);
                continue;
            }
            expectResult(std::string(subject.name) + " channel count of " + input.path, channels, kChannels);
            checkWindow(subject, input, uint32_t(input.frames - kWindowFrames), kWindowFrames, out);
        }
        // libsndfile and audiofile scale by 2^15 - 1 and round, which may move a
        // sample by a step or two; the library and the baseline truncate.
        const float tolerance = s == kZanther || s == kBaseline ? 1.0f : 2.0f;
        // Both block sizes write to the same path, so the byte comparison after the loop sees the
        // files of the one-block run.
        for (int32_t block : {kAppendBlockFrames, kLongFrames}) {
            const std::string what = std::string(subject.name) + " appending in blocks of " + std::to_string(block);
            subject.append(inputs.appendPaths[s].c_str(), source.entries, kLongFrames, block);
            checkAppended(what, inputs.appendPaths[s], source, tolerance);
        }
    }
    // Both truncate the same clamped samples, so they write the same bytes.
    if (fileBytes(inputs.appendPaths[kZanther]) != fileBytes(inputs.appendPaths[kBaseline]))
        fail("zanther and the baseline appended different bytes: compare " + inputs.appendPaths[kZanther] +
             " and " + inputs.appendPaths[kBaseline]);
}

// --- The workloads and the table.

std::vector<Workload> gWorkloads;

// Times every call of operation; prepare, unless it is null, runs untimed
// before each one.
template <typename Operation, typename Preparation>
void measure(benchmark::State &state, const Operation &operation, const Preparation &prepare) {
    HeapMeter meter;
    // Starts at 0 in every run, so each repetition goes through the same windows in the same
    // order.
    size_t call = 0;
    for (auto _ : state) {
        // Decided at compile time, so jobs without a preparation do not pay for PauseTiming and
        // ResumeTiming, whose cost would distort a call of a few microseconds. The preparation
        // also runs before meter.begin(), which keeps its heap use out of the figures.
        if constexpr (!std::is_same_v<Preparation, std::nullptr_t>) {
            state.PauseTiming();
            prepare();
            state.ResumeTiming();
        }
        meter.begin();
        operation(call++);
        meter.end();
    }
    meter.report(state);
}

// One benchmark per subject; makeOperation(subject) gives the operation
// timed, which is passed the number of the call, and makePreparation(subject),
// where given, what runs untimed before each call.
template <typename MakeOperation, typename MakePreparation = std::nullptr_t>
void addWorkload(Workload workload, benchmark::TimeUnit unit, int64_t iterations,
                 const MakeOperation &makeOperation, const MakePreparation &makePreparation = nullptr) {
    for (const Subject &subject : kSubjects) {
        // Recorded before the declined test, so the table can still show a line for a subject that
        // is not timed.
        workload.subjects.push_back(subject.name);
        if (gDeclined.count(workload.name + "/" + subject.name) != 0) continue;
        auto operation = makeOperation(subject);
        // Called on the spot: yields either nullptr or the subject's preparation, and the
        // resulting type picks the branch in measure().
        auto preparation = [&] {
            if constexpr (std::is_same_v<MakePreparation, std::nullptr_t>)
                return nullptr;
            else
                return makePreparation(subject);
        }();
        // The closure holds copies, because the benchmark runs only after this function and its
        // locals are gone.
        auto *bench = benchmark::RegisterBenchmark(
            (workload.name + "/" + subject.name).c_str(),
            [operation, preparation](benchmark::State &state) { measure(state, operation, preparation); });
        // Measures wall-clock time, since waiting for the disk does not count as CPU time.
        bench->UseRealTime()->Unit(unit);
        // Zero leaves the number of iterations to the benchmark library.
        if (iterations > 0) bench->Iterations(iterations);
    }
    gWorkloads.push_back(std::move(workload));
}

}  // namespace

namespace bench {

// The same registration for jobs whose operations are supplied by subject name instead of through
// a Subject. It does not consult gDeclined.
void addWorkload(Workload workload, benchmark::TimeUnit unit, int64_t iterations,
                 const std::vector<std::pair<const char *, Operation>> &operations,
                 const Preparation &prepare) {
    for (const auto &[subject, operation] : operations) {
        workload.subjects.push_back(subject);
        // A plain copy for the lambda, as structured bindings cannot be captured before C++20.
        // Only the pointer is copied, so the name's text must last until the benchmarks have run.
        const char *name = subject;
        auto *bench = benchmark::RegisterBenchmark(
            (workload.name + "/" + subject).c_str(), [operation, prepare, name](benchmark::State &state) {
                // An empty preparation selects the nullptr form of measure(), which never pauses
                // the timer; otherwise it is passed the subject's name before each call.
                if (prepare)
                    measure(state, operation, [&] { prepare(name); });
                else
                    measure(state, operation, nullptr);
            });
        bench->UseRealTime()->Unit(unit);
        if (iterations > 0) bench->Iterations(iterations);
    }
    gWorkloads.push_back(std::move(workload));
}

}  // namespace bench

namespace {

// The operations capture pointers to what main() keeps alive for the run.
void registerWorkloads(const Inputs &inputs, Channels &outArrays, Channels &sourceArrays) {
    // Copies of these pointers go into the closures, so the arrays must be neither moved nor
    // resized until the run is over.
    float **out = outArrays.entries;
    float *const *source = sourceArrays.entries;
    for (const Input *input : {&inputs.long16, &inputs.long24}) {
        const std::string bits = std::to_string(input->wordlength);
        // The last flag marks the job as a read, which makes its peak heap count towards the
        // summary line under the table; the append jobs pass false.
        addWorkload({"1_whole_" + bits, "(1) whole file, both channels, " + bits + "-bit", "sndfile",
                     input->wordlength == 24 ? 0.3 : 0.5, true},
                    benchmark::kMillisecond, 0, [=](const Subject &subject) {
                        const Subject *s = &subject;
                        return [=](size_t) { benchmark::DoNotOptimize(s->read(*input, 0, input->frames, out)); };
                    });
    }
    for (const Input *input : {&inputs.long16, &inputs.long24}) {
        const std::string bits = std::to_string(input->wordlength);
        addWorkload({"2_channel_" + bits, "(2) whole file, one channel, " + bits + "-bit", "sndfile", 0.4, true},
                    benchmark::kMillisecond, 0, [=](const Subject &subject) {
                        const Subject *s = &subject;
                        return [=](size_t) {
                            benchmark::DoNotOptimize(s->readChannel(*input, 0, input->frames, out[0]));
                        };
                    });
    }
    const Input *windowed = &inputs.long16;
    // Points into the vector's storage. The jobs run kWindowCalls iterations and the vector holds
    // as many starts, so one run uses every window once.
    const uint32_t *starts = inputs.windowStarts.data();
    const size_t startCount = inputs.windowStarts.size();
    addWorkload({"3_window_all", "(3) 512-frame window, both channels", "sndfile", 0.5, true},
                benchmark::kMicrosecond, kWindowCalls, [=](const Subject &subject) {
                    const Subject *s = &subject;
                    return [=](size_t call) {
                        benchmark::DoNotOptimize(s->read(*windowed, starts[call % startCount], kWindowFrames, out));
                    };
                });
    addWorkload({"3_window_one", "(3) 512-frame window, one channel", "sndfile", 0.45, true},
                benchmark::kMicrosecond, kWindowCalls, [=](const Subject &subject) {
                    const Subject *s = &subject;
                    return [=](size_t call) {
                        benchmark::DoNotOptimize(
                            s->readChannel(*windowed, starts[call % startCount], kWindowFrames, out[0]));
                    };
                });
    addWorkload({"4_query", "(4) channel-count query", "sndfile", 0.35, true}, benchmark::kMicrosecond,
                kQueryCalls, [=](const Subject &subject) {
                    const Subject *s = &subject;
                    const char *path = windowed->path.c_str();
                    return [=](size_t) { benchmark::DoNotOptimize(s->query(path)); };
                });
    for (int32_t block : {kAppendBlockFrames, kLongFrames}) {
        const bool blocks = block == kAppendBlockFrames;
        addWorkload({blocks ? "5_append_4096" : "5_append_all",
                     blocks ? "(5) create + append 60 s, 4,096-frame blocks" : "(5) create + append 60 s, one block",
                     "sndfile", blocks ? 1.0 : 0.6, false},
                    benchmark::kMillisecond, 0,
                    [=, &inputs](const Subject &subject) {
                        const Subject *s = &subject;
                        // Gives the subject's position in kSubjects and so its own file. It works
                        // because addWorkload hands on references to the array's elements.
                        const char *path = inputs.appendPaths[&subject - kSubjects].c_str();
                        return [=](size_t) { s->append(path, source, kLongFrames, block); };
                    },
                    // Every call creates its file anew. Truncating the last
                    // call's 10 MB file instead makes ext4 flush it and the
                    // writer wait (up to 40% of the time), a cost that falls
                    // on whoever truncates a full file and spares a writer
                    // that truncates at 54 bytes and appends later.
                    [&inputs](const Subject &subject) {
                        const char *path = inputs.appendPaths[&subject - kSubjects].c_str();
                        return [path] { unlink(path); };
                    });
    }
    for (const Input &input : inputs.chunked) {
        // Just the 1,000-chunk job carries a goal, against the baseline; for the others the null
        // reference name leaves the goal column empty and the 2.0 unused.
        const int chunks = kChunkCounts[&input - inputs.chunked.data()];
        addWorkload({chunkJobName(chunks),
                     "(6) query, " + std::to_string(chunks) + " unknown chunks before SSND",
                     chunks == 1000 ? "baseline" : nullptr, 2.0, true},
                    benchmark::kMicrosecond, 0, [&input](const Subject &subject) {
                        const Subject *s = &subject;
                        const char *path = input.path.c_str();
                        return [=](size_t) { benchmark::DoNotOptimize(s->queryScanning(path)); };
                    });
    }
    // The table prints workloads in the order they are registered, so the order of these calls is
    // the order of its rows.
    addChunkedWindowWorkloads(inputs.chunked[size_t(kChunkedWindowInput)], outArrays);
    addOpenFileWorkloads(inputs.long16, inputs.long24, inputs.chunked[size_t(kChunkedWindowInput)], outArrays);
    addRecordWorkloads(inputs.long16, inputs.long24);
    addAifcRecordWorkloads(inputs.long16);
    addMemoryWorkloads(inputs.long16, inputs.long24, outArrays);
}

// In bytes. Compared with the worst peak among zanther's read jobs, not with each job separately.
constexpr double kPeakHeapGoal = 256 * 1024;

// Picks the unit by size: 2,500,000 ns prints as \"2.50 ms\", 2,500 as \"2.50 us\" and 999 as
// \"999 ns\".
std::string formatTime(double nanoseconds) {
    char text[32];
    if (nanoseconds >= 1e6)
        std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
    else if (nanoseconds >= 1e3)
        std::snprintf(text, sizeof text, "%.2f us", nanoseconds / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f ns", nanoseconds);
    return text;
}

std::string formatBytes(double bytes) {
    char text[32];
    if (bytes >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024 * 1024));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

// Passes the console lines on and keeps the median of every benchmark (its
// only run when there are no repetitions) for the table printed at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Uses colour only when the output goes to a terminal, so a redirected table has no escape
    // codes in it.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions the library delivers the single runs and then aggregates such as
            // mean and median; only the one named \"median\" is kept. Without repetitions there
            // are no aggregates, and the single run stands in for the median.
            const bool median =
                run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1;
            if (!median || run.error_occurred) continue;
            // function_name is the name as registered, without suffixes such as \"/real_time\", so
            // find() can rebuild the key. The multiplier is the number of units in a second: 2.5
            // ms becomes 2.5 * 1e9 / 1e3 = 2,500,000 ns.
            medians_[run.run_name.function_name] = {
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit),
                run.counters.at("heap_B").value, run.counters.at("peak_B").value};
            repetitions_ = std::max<int64_t>(repetitions_, run.repetitions);
        }
    }

    // Called by the library after the last benchmark, when all medians are in.
    void Finalize() override { printTable(); }

private:
    struct Median {
        double nanoseconds;
        double heapBytes;
        double peakBytes;
    };

    // Null means the benchmark did not run, because it was filtered out on the command line,
    // declined or failed. The callers treat that as a gap in the table.
    const Median *find(const std::string &benchmark) const {
        auto it = medians_.find(benchmark);
        return it == medians_.end() ? nullptr : &it->second;
    }

    const Median *find(const Workload &workload, const std::string &subject) const {
        return find(workload.name + "/" + subject);
    }

    bool anyMeasured(const Workload &workload) const {
        return std::any_of(workload.subjects.begin(), workload.subjects.end(),
                           [&](const std::string &subject) { return find(workload, subject) != nullptr; });
    }

    // "<= GOAL x AGAINST: met" (or MISSED), empty where AGAINST did not run.
    static std::string judged(const Median &median, const Median *reference, double goal, const std::string &against) {
        // With a goal of 0.5, 3 ms against 8 ms is a ratio of 0.375 and prints \"met\".
        if (reference == nullptr) return "";
        char text[96];
        std::snprintf(text, sizeof text, "<= %.2f x %s: %s", goal, against.c_str(),
                      median.nanoseconds / reference->nanoseconds <= goal ? "met" : "MISSED");
        return text;
    }

    // The attribute lets the compiler check the arguments against the format; it counts the hidden
    // `this` as the first, hence 2 and 3. Text beyond 255 characters is cut off.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        GetOutputStream() << text << "\n";
    }

    static std::string ratio(const Median &median, const Median *reference) {
        char text[16];
        if (reference == nullptr) return "-";
        std::snprintf(text, sizeof text, "%.2f", median.nanoseconds / reference->nanoseconds);
        return text;
    }

    void printTable() {
        GetOutputStream() << "\n";
        line("zanther %s, libsndfile %s, audiofile %d.%d.%d; median of %lld runs, wall-clock time",
             zanGetVersion(), sf_version_string(), LIBAUDIOFILE_MAJOR_VERSION, LIBAUDIOFILE_MINOR_VERSION,
             LIBAUDIOFILE_MICRO_VERSION, static_cast<long long>(repetitions_));
        line("%-47s %-9s %10s %10s %10s %8s %8s  %s", "workload", "subject", "time/op", "heap/op", "peak/op",
             "/sndfile", "/base", "goal");
        double worstPeak = 0;
        std::string worstPeakAt;
        for (const Workload &workload : gWorkloads) {
            if (!anyMeasured(workload)) continue;
            const Median *sndfile = find(workload, "sndfile");
            const Median *baseline = find(workload, "baseline");
            // The label appears only on a workload's first printed row, which need not be the
            // first subject's, since subjects without a result are skipped.
            bool first = true;
            for (const std::string &subject : workload.subjects) {
                const Median *median = find(workload, subject);
                // Tested ahead of the null check: a declined subject has no median either and
                // would otherwise vanish from the table without a word.
                if (gDeclined.count(workload.name + "/" + subject) != 0) {
                    line("%-47s %-9s %10s", first ? workload.label.c_str() : "", subject.c_str(),
                         "cannot open the file");
                    first = false;
                }
                if (median == nullptr) continue;
                std::string goal;
                const bool ours = subject == kSubjects[kZanther].name;
                if (ours && workload.goalAgainst != nullptr)
                    goal = judged(*median, find(workload, workload.goalAgainst), workload.goal, workload.goalAgainst);
                // A second goal, measured against any other benchmark by its full
                // \"workload/subject\" name, not just one of the same workload.
                if (ours && !workload.alsoAgainst.empty()) {
                    const std::string also =
                        judged(*median, find(workload.alsoAgainst), workload.alsoGoal, workload.alsoAgainst);
                    // The separator goes in only when there is text on both sides, so a reference
                    // that did not run leaves no stray \"; \".
                    goal += goal.empty() || also.empty() ? also : "; " + also;
                }
                // With >= even a peak of 0 bytes names its workload. worstPeakAt therefore stays
                // empty only when no zanther read was measured, and the summary line is then left
                // out.
                if (ours && workload.reads && median->peakBytes >= worstPeak) {
                    worstPeak = median->peakBytes;
                    worstPeakAt = workload.label;
                }
                line("%-47s %-9s %10s %10s %10s %8s %8s  %s", first ? workload.label.c_str() : "", subject.c_str(),
                     formatTime(median->nanoseconds).c_str(), formatBytes(median->heapBytes).c_str(),
                     formatBytes(median->peakBytes).c_str(), ratio(*median, sndfile).c_str(),
                     ratio(*median, baseline).c_str(), goal.c_str());
                first = false;
            }
        }
        if (!worstPeakAt.empty())
            line("peak heap of any zanther read: %s, in %s (goal <= %s): %s", formatBytes(worstPeak).c_str(),
                 worstPeakAt.c_str(), formatBytes(kPeakHeapGoal).c_str(),
                 worstPeak <= kPeakHeapGoal ? "met" : "MISSED");
    }

    std::map<std::string, Median> medians_;
    int64_t repetitions_ = 1;
};

Inputs makeInputs() {
    Inputs inputs{makeInput("long16.aiff", 16, kLongFrames, 0), makeInput("long24.aiff", 24, kLongFrames, 0), {}, {},
                  {}};
    for (int chunks : kChunkCounts)
        inputs.chunked.push_back(
            makeInput("chunks" + std::to_string(chunks) + ".aiff", 16, kShortFrames, chunks));
    uint32_t state = 0x5EEDu;  // the same windows in every run
    // The modulus is 2,646,000 - 512 + 1, so starts run from 0 to 2,645,488 and even the last
    // window lies wholly inside the file.
    for (int i = 0; i < kWindowCalls; ++i)
        inputs.windowStarts.push_back(nextRandom(state) % uint32_t(kLongFrames - kWindowFrames + 1));
    // Only names the files; the append calls create them. Registering the names here lets
    // gTemp.remove() delete them.
    for (int s = 0; s < kSubjectCount; ++s)
        inputs.appendPaths[s] = gTemp.file(std::string("append-") + kSubjects[s].name + ".aiff");
    return inputs;
}

}  // namespace

int main(int argc, char **argv) {
    // Takes the library's own flags out of argv, so what is left is unrecognised. Stopping on that
    // before gTemp.create() leaves no directory behind.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    gTemp.create();
    // The registered benchmarks hold pointers into inputs, out and source, so all three must
    // outlive RunSpecifiedBenchmarks.
    const Inputs inputs = makeInputs();
    Channels out(kLongFrames);
    // The appenders write the 16-bit file's samples, clamped beforehand so
    // that the library's store-back of clamped values changes nothing.
    Channels source(kLongFrames);
    // Only the upper limit needs clamping, as the generated samples never fall below -1.0.
    for (int c = 0; c < kChannels; ++c)
        for (int32_t i = 0; i < kLongFrames; ++i)
            source.data[c][size_t(i)] = std::min(inputs.long16.expected[c][size_t(i)], 0.9999f);
    // Sized for the largest block, the whole 60 s at once, and allocated before the run so that no
    // append call is charged for it.
    gWriteFrames.resize(size_t(kLongFrames) * kChannels);
    gEncodedFrames.resize(size_t(kLongFrames) * kChannels * 2);

    checkSubjects(inputs, out, source);
    std::fprintf(stderr, "aiff_bench: every subject decodes the same samples and writes them back\n");

    registerWorkloads(inputs, out, source);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gTemp.remove();
    return 0;
}
