// (12) Recording: 60 s of 44.1 kHz stereo written in 4,096-frame blocks, and
// in one block, at 16 and at 24 bits. zanther records through an append
// handle: zanCreate, one zanAppendFrames per block (each rewrites the header,
// so the file is whole after every block), zanClose. libsndfile: sf_open for
// writing, one sf_writef_float per block, sf_close (its header is written at
// the close); its frames are interleaved beforehand, untimed. As in (5), the
// last call's file is removed, untimed, before each call.
#include "aiff_bench.h"

#include <sndfile.h>
#include <unistd.h>
#include <zanther.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr int32_t kBlockFrames = 4096;

// The samples of one word length: the input's own, clamped beforehand so
// that the library's store-back of clamped values changes nothing.
struct Source {
    Source(const Input &input)
        : wordlength(input.wordlength), frames(input.frames), channels(input.frames),
          interleaved(size_t(input.frames) * kChannels) {
        for (int c = 0; c < kChannels; ++c)
            for (int32_t i = 0; i < frames; ++i) {
                const float s = std::min(input.expected[c][size_t(i)], 0.9999f);
                channels.data[c][size_t(i)] = s;
                interleaved[size_t(i) * kChannels + size_t(c)] = s;
            }
    }

    int32_t wordlength;
    int32_t frames;
    Channels channels;
    std::vector<float> interleaved;
};

// Appends the source to the handle's file in blocks, then closes it.
void appendAndClose(zanFile *file, const Source &source, int32_t blockFrames) {
    for (int32_t done = 0; done < source.frames; done += blockFrames) {
        float *block[kChannels] = {source.channels.entries[0] + done, source.channels.entries[1] + done};
        zanAppendFrames(file, block, std::min(blockFrames, source.frames - done), kChannels);
    }
    zanClose(file);
}

void zantherRecord(const char *path, const Source &source, int32_t blockFrames) {
    appendAndClose(zanCreate(path, kRate, source.wordlength, kChannels, nullptr), source, blockFrames);
}

// libsndfile's recording of the source in blocks into a file of format;
// with updateHeader, its header is rewritten after every block
// (SFC_SET_UPDATE_HEADER_AUTO), as the library's is.
void sndfileWrite(const char *path, const Source &source, int32_t blockFrames, int format,
                  bool updateHeader = false) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = format;
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) return;
    if (updateHeader) sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    for (int32_t done = 0; done < source.frames; done += blockFrames)
        sf_writef_float(file, source.interleaved.data() + size_t(done) * kChannels,
                        std::min(blockFrames, source.frames - done));
    sf_close(file);
}

void sndfileRecord(const char *path, const Source &source, int32_t blockFrames) {
    sndfileWrite(path, source, blockFrames,
                 SF_FORMAT_AIFF | (source.wordlength == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16));
}

using Record = void (*)(const char *path, const Source &source, int32_t blockFrames);

// What libsndfile reads back of a recorded file: the source within
// `tolerance` steps of the word length, every frame.
void checkRecorded(const std::string &what, const char *path, const Source &source, float tolerance) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) fail(what + ": libsndfile cannot read " + path + ": " + sf_strerror(nullptr));
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    expectResult(what + ", channels", info.channels, kChannels);
    expectResult(what + ", frames", int32_t(info.frames), source.frames);
    const float step = std::ldexp(1.0f, 1 - source.wordlength);
    for (size_t k = 0; k < frames.size(); ++k)
        if (!(std::fabs(frames[k] - source.interleaved[k]) <= tolerance * step))
            fail(what + ": sample " + std::to_string(k) + " reads " + std::to_string(frames[k]) + ", written " +
                 std::to_string(source.interleaved[k]));
}

std::vector<std::unique_ptr<Source>> gSources;

// (14) The same recordings into AIFF-C: 32-bit floats (fl32), stored as
// given, and 16-bit little-endian words (sowt), in 4,096-frame blocks.
// libsndfile writes SF_FORMAT_AIFF | SF_FORMAT_FLOAT, and
// SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE (its sowt), as
// "sndfile" with its header written at the close, and as "sfupdate" with
// its header rewritten after every block, as this library's is.
struct AifcRecording {
    const char *name;
    uint32_t type;
    int32_t wordlength;
    int sndfileFormat;
    float tolerance;  // in steps of the 16-bit source; none for floats
};

const AifcRecording kAifcRecordings[] = {
    {"fl32", 0x666C3332, 32, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0.0f},
    {"sowt", 0x736F7774, 16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2.0f},
};

void zantherRecordAifc(const char *path, const Source &source, const AifcRecording &kind) {
    appendAndClose(zanCreateAifc(path, kRate, kind.type, kind.wordlength, kChannels, nullptr), source, kBlockFrames);
}

void sndfileRecordAifc(const char *path, const Source &source, const AifcRecording &kind) {
    sndfileWrite(path, source, kBlockFrames, kind.sndfileFormat);
}

void sndfileUpdatingAifc(const char *path, const Source &source, const AifcRecording &kind) {
    sndfileWrite(path, source, kBlockFrames, kind.sndfileFormat, true);
}

}  // namespace

void addAifcRecordWorkloads(const Input &long16) {
    gSources.push_back(std::make_unique<Source>(long16));
    const Source *source = gSources.back().get();
    for (const AifcRecording &kind : kAifcRecordings) {
        const AifcRecording *k = &kind;
        const struct {
            const char *name;
            void (*record)(const char *, const Source &, const AifcRecording &);
            float tolerance;
        } subjects[] = {{"zanther", zantherRecordAifc, kind.tolerance == 0 ? 0.0f : 1.0f},
                        {"sndfile", sndfileRecordAifc, kind.tolerance},
                        {"sfupdate", sndfileUpdatingAifc, kind.tolerance}};
        std::vector<std::pair<const char *, Operation>> operations;
        for (const auto &subject : subjects) {
            const std::string path = tempFile(std::string("record-") + subject.name + "." + kind.name + ".aifc");
            subject.record(path.c_str(), *source, kind);
            checkRecorded(std::string(subject.name) + " recording " + kind.name, path.c_str(), *source,
                          subject.tolerance);
            const auto record = subject.record;
            operations.push_back({subject.name, [=](size_t) { record(path.c_str(), *source, *k); }});
        }
        const std::string name = kind.name;
        // Against libsndfile as it records by default (its header written at
        // the close), and as it records with its header kept current.
        addWorkload({"14_record_" + name, "(14) record 60 s in blocks, AIFF-C " + name, "sndfile", 0.7,
                     false, "14_record_" + name + "/sfupdate", 0.7},
                    benchmark::kMillisecond, 0, operations, [name](const char *subject) {
                        unlink(tempFile(std::string("record-") + subject + "." + name + ".aifc").c_str());
                    });
    }
}

void addRecordWorkloads(const Input &long16, const Input &long24) {
    const struct {
        const char *name;
        Record record;
        float tolerance;  // libsndfile scales by 2^(n-1) - 1 and rounds; the library truncates
    } subjects[] = {{"zanther", zantherRecord, 1.0f}, {"sndfile", sndfileRecord, 2.0f}};
    for (const Input *input : {&long16, &long24}) {
        gSources.push_back(std::make_unique<Source>(*input));
        const Source *source = gSources.back().get();
        const std::string bits = std::to_string(source->wordlength);
        for (int32_t block : {kBlockFrames, source->frames}) {
            const bool blocks = block == kBlockFrames;
            std::vector<std::pair<const char *, Operation>> operations;
            for (const auto &subject : subjects) {
                const std::string path = tempFile(std::string("record-") + subject.name + ".aiff");
                subject.record(path.c_str(), *source, block);
                checkRecorded(std::string(subject.name) + " recording " + bits + "-bit in blocks of " +
                                  std::to_string(block),
                              path.c_str(), *source, subject.tolerance);
                const Record record = subject.record;
                operations.push_back({subject.name, [=](size_t) { record(path.c_str(), *source, block); }});
            }
            addWorkload({std::string(blocks ? "12_record_4096_" : "12_record_all_") + bits,
                         "(12) record 60 s, " + std::string(blocks ? "4,096-frame blocks" : "one block") + ", " +
                             bits + "-bit",
                         "sndfile", blocks ? 0.7 : 0.55, false},
                        benchmark::kMillisecond, 0, operations, [](const char *subject) {
                            unlink(tempFile(std::string("record-") + subject + ".aiff").c_str());
                        });
        }
    }
}

}  // namespace bench
