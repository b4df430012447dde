// Instrument data against other audio software: loops and markers SGI
// audiofile writes (AIFF and AIFF-C, any channel count) read here to the
// same frames; what zanWriteInstrument writes (into AIFF files, and into the
// AIFF-C files sox, ffmpeg and libsndfile write) reads in audiofile,
// libsndfile and sox to the values written; and every peer decodes the same
// samples after the rewrite as before it.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if __has_include(<audiofile.h>)
#include <audiofile.h>
// Defined only where the header exists; the tests that need audiofile's types and constants are
// compiled under this macro. The library itself is opened at run time, so a build with the header
// still runs where the library is absent.
#define ZANTEST_HAVE_AUDIOFILE_H 1
#endif
#if __has_include(<sndfile.h>)
#include <sndfile.h>
// Guards the libsndfile tests as the macro above does those of audiofile: header at build time,
// library at run time.
#define ZANTEST_HAVE_SNDFILE_H 1
#endif

#include "support/temp_file.h"
#include "zanther.h"

namespace zantest {
namespace {

// The sample readers below ask for kFrames + 8 frames, so a file that came out too long shows as a
// size other than 1000.
constexpr int32_t kFrames = 1000;

// One marker as each reader should report it. Loops name markers by id, while the peers report
// frames, so the tests look a loop's end up here: ID 2 is frame 200.
struct Expected {
    int16_t id;
    uint32_t position;
    const char *name;
};

// The markers of every test here: a sustain loop over IDs 1 and 2, a
// release loop over 3 and 4, and one marker that no loop uses.
const Expected kMarkers[] = {
    {7, 0, "start"}, {1, 100, "sustain begin"}, {2, 200, "sustain end"}, {3, 300, "release"}, {4, 900, "r"},
};
// Has to match the number of entries in kMarkers; it sizes the ID array given to audiofile and is
// the count passed to zanWriteInstrument.
constexpr int kMarkerCount = 5;

// A mono 16-bit ramp of kFrames frames written by this library; returns the
// codes written.
std::vector<int16_t> writeRamp(const char *path) {
    std::vector<float> samples(kFrames);
    std::vector<int16_t> codes(kFrames);
    for (int32_t i = 0; i < kFrames; ++i) {
        // Runs from -30000 at frame 0 to 999 * 61 - 30000 = 30939 at the last frame, so no code
        // leaves the 16-bit range and no two frames are alike.
        codes[i] = static_cast<int16_t>(i * 61 - 30000);
        // Dividing by a power of two is exact for a 16-bit code in a float, so no rounding enters
        // before the library turns the value back into a code.
        samples[i] = codes[i] / 32768.0f;
    }
    float *buffers[] = {samples.data()};
    EXPECT_EQ(zanInitFile(path, 44100.0f, 16, 1), 0);
    // The return value counts bytes: 1000 mono frames of 2 bytes give 2000.
    EXPECT_EQ(zanWriteData(path, buffers, kFrames, 1), 2 * kFrames);
    return codes;
}

// Root 64, detune -10, keys 20..100, velocities 5..120, gain 3 dB, the
// loops forward and forward-backward.
void writeInstrumentData(const char *path) {
    // The fields are filled by position: root key, detune, low and high key, low and high
    // velocity, gain, then sustain and release loop. Each loop is its play mode and two marker
    // IDs, not frames.
    const zanInstrument in = {64, -10, 20, 100, 5, 120, 3, {zanForwardLooping, 1, 2},
                              {zanForwardBackwardLooping, 3, 4}};
    std::vector<zanMarker> markers;
    // Only the name's pointer is handed on; it refers to a string literal in kMarkers and so
    // outlives the call.
    for (const Expected &m : kMarkers) markers.push_back({m.id, m.position, m.name});
    // A fatal assertion leaves this helper alone and the calling test runs on, so callers still
    // compare what they read afterwards.
    ASSERT_EQ(zanWriteInstrument(path, &in, markers.data(), kMarkerCount), 0);
}

// --- sox ---------------------------------------------------------------------

std::string capture(const std::string &command) {
    // Returns what the command printed, or an empty string when it could not be started, was ended
    // by a signal or exited with a code other than 0. Callers have to rule out the empty string
    // themselves.
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
    // The exit status is known only once the pipe is closed, so output already gathered is dropped
    // afterwards if the command failed.
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    return out;
}

// Asks the shell whether it finds sox on the path; nothing of sox is run.
bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// Decodes the file to headerless signed 16-bit big-endian samples, 2 bytes for each mono frame.
// The type is given as aiff, so the file's name need not end in it. The path stands in single
// quotes and may not contain one.
std::string soxSamples(const char *path) {
    return capture(std::string("sox -t aiff '") + path + "' -t raw -e signed -b 16 -B - 2>/dev/null");
}

TEST(InstrumentPeer, SoxReadsTheLoopsAndKeysWrittenAndTheSameSamples) {
    if (!haveSox()) GTEST_SKIP() << "no sox";
    TempFile file;
    writeRamp(file.path());
    // Has to be taken before the instrument data go in: it is the reference for the samples after
    // the rewrite.
    const std::string before = soxSamples(file.path());
    writeInstrumentData(file.path());
    EXPECT_EQ(soxSamples(file.path()), before);
    // Without this check two failed sox runs would pass as equal, since both give an empty string.
    // 1000 frames of 2 bytes make 2000.
    ASSERT_EQ(before.size(), 2u * kFrames);

    // sox -V3 describes the loops and keys it read, one value a line.
    std::string report = capture(std::string("sox -V3 '") + file.path() + "' -n 2>&1");
    // Line ends become spaces, so that one search text can span several lines of the report and
    // tie a value to the loop it belongs to.
    std::string flat;
    for (char c : report) flat += c == '\n' ? ' ' : c;
    const auto has = [&](const char *text) { return flat.find(text) != std::string::npos; };
    // Sox shows frames, not IDs: the sustain loop's markers 1 and 2 have to come out as 100 and
    // 200.
    EXPECT_TRUE(has("Loop 0: start:    100 sox INFO aiff:  end:      200")) << report;
    // The text runs on to the heading of loop 1, which ties this forward type to loop 0 and not to
    // the release loop.
    EXPECT_TRUE(has("type:   sox INFO aiff: forward sox INFO aiff: Loop 1")) << report;
    // The release loop, markers 3 and 4, at frames 300 and 900.
    EXPECT_TRUE(has("Loop 1: start:    300 sox INFO aiff:  end:      900")) << report;
    EXPECT_TRUE(has("forward/backward")) << report;
    EXPECT_TRUE(has("Unity MIDI Note: 64")) << report;
    EXPECT_TRUE(has("Low   MIDI Note: 20")) << report;
    EXPECT_TRUE(has("High  MIDI Note: 100")) << report;
}

// --- libsndfile ------------------------------------------------------------------

#ifdef ZANTEST_HAVE_SNDFILE_H

// Loaded at run time: a target without the library (i386 beside a 64-bit
// libsndfile) skips.
struct Sndfile {
    // Must stay the first data member: members are initialised in the order they are declared, and
    // the pointers below call find(), which reads library.
    void *library = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    template <typename F>
    F find(const char *name) const {
        // With no library every lookup gives null, and usable() is then false without a check of
        // its own for the handle.
        return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    }
    // decltype takes the function's type from the header without using the function, so the
    // program needs no link to libsndfile.
    decltype(&sf_open) open = find<decltype(&sf_open)>("sf_open");
    decltype(&sf_command) command = find<decltype(&sf_command)>("sf_command");
    decltype(&sf_readf_short) readFrames = find<decltype(&sf_readf_short)>("sf_readf_short");
    decltype(&sf_close) close = find<decltype(&sf_close)>("sf_close");
    // The function pointers lead into the library and are dead after this. The helpers take the
    // struct by reference, so the handle is closed once.
    ~Sndfile() {
        if (library) dlclose(library);
    }
    // One missing symbol is enough to skip the test, so the code after this check calls through
    // the pointers without testing them.
    bool usable() const { return open && command && readFrames && close; }
};

// Reads a mono file whole as 16-bit samples; empty when the file does not open. The buffer holds
// one short for a frame, so a file of more channels would not fit it.
std::vector<short> sndfileSamples(const Sndfile &sndfile, const char *path) {
    SF_INFO info = {};
    SNDFILE *f = sndfile.open(path, SFM_READ, &info);
    if (!f) return {};
    std::vector<short> samples(kFrames + 8);
    // The frames are read into the full buffer first, then it shrinks to the number read. A file
    // of 1003 frames would give 1003 samples and fail the comparison with 1000.
    samples.resize(static_cast<size_t>(sndfile.readFrames(f, samples.data(), kFrames + 8)));
    sndfile.close(f);
    return samples;
}

// Checks the samples through libsndfile before and after the rewrite, then opens the file once
// more for the instrument and the markers.
TEST(InstrumentPeer, LibsndfileReadsTheInstrumentAndMarkersWritten) {
    Sndfile sndfile;
    if (!sndfile.usable()) GTEST_SKIP() << "no libsndfile for this target";
    TempFile file;
    const std::vector<int16_t> codes = writeRamp(file.path());
    const std::vector<short> before = sndfileSamples(sndfile, file.path());
    writeInstrumentData(file.path());
    EXPECT_EQ(sndfileSamples(sndfile, file.path()), before);
    // Compares the first reading with the codes themselves, which also rules out that both
    // readings were empty.
    EXPECT_EQ(before, std::vector<short>(codes.begin(), codes.end()));

    // For reading, libsndfile wants the format field to be 0 and fills the struct itself, hence
    // the zeroed start.
    SF_INFO info = {};
    SNDFILE *f = sndfile.open(file.path(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    SF_INSTRUMENT in = {};
    // SF_TRUE means that the file has instrument data; with any other answer the fields below
    // would still be the zeros set above.
    ASSERT_EQ(sndfile.command(f, SFC_GET_INSTRUMENT, &in, sizeof in), SF_TRUE);
    EXPECT_EQ(in.basenote, 64);
    EXPECT_EQ(in.detune, -10);
    EXPECT_EQ(in.key_lo, 20);
    EXPECT_EQ(in.key_hi, 100);
    EXPECT_EQ(in.velocity_lo, 5);
    EXPECT_EQ(in.velocity_hi, 120);
    EXPECT_EQ(in.gain, 3);
    // Fatal, because the two loop entries are looked at next.
    ASSERT_EQ(in.loop_count, 2);
    EXPECT_EQ(in.loops[0].mode, SF_LOOP_FORWARD);
    // The file stores marker IDs 1 and 2 here; that 100 and 200 come back shows that INST and MARK
    // agree with each other.
    EXPECT_EQ(in.loops[0].start, 100u);
    EXPECT_EQ(in.loops[0].end, 200u);
    // libsndfile reports every AIFF loop as forward, the forward-backward
    // one too; its frames are right.
    EXPECT_EQ(in.loops[1].start, 300u);
    EXPECT_EQ(in.loops[1].end, 900u);

    // libsndfile keeps only some of an AIFF file's markers as cues (1.0.35:
    // the last one, with its position as the sample offset); each it keeps
    // must be one written.
    SF_CUES cues = {};
    // Asks for the markers as cue points; the answer is SF_TRUE only if the file gave some.
    ASSERT_EQ(sndfile.command(f, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_GE(cues.cue_count, 1u);
    for (uint32_t i = 0; i < cues.cue_count; ++i) {
        SCOPED_TRACE(i);
        const SF_CUE_POINT &cue = cues.cue_points[i];
        // The lookup goes by ID and not by index: a reader that keeps only the last marker has it
        // as cue 0, though it stands at index 4 in kMarkers.
        const Expected *m = std::find_if(std::begin(kMarkers), std::end(kMarkers),
                                         [&](const Expected &e) { return e.id == cue.indx; });
        // Has to be fatal: for an unknown ID m points behind the table and the next lines read
        // through it.
        ASSERT_NE(m, std::end(kMarkers)) << "cue " << cue.indx;
        EXPECT_EQ(cue.sample_offset, m->position);
        EXPECT_STREQ(cue.name, m->name);
    }
    sndfile.close(f);
}

#endif

// --- SGI audiofile ------------------------------------------------------------------

#ifdef ZANTEST_HAVE_AUDIOFILE_H

#define ZANTEST_AUDIOFILE_CALLS(X)                                                                       \
    X(afNewFileSetup) X(afFreeFileSetup) X(afInitFileFormat) X(afInitChannels) X(afInitSampleFormat)   \
    X(afInitRate) X(afInitMarkIDs) X(afInitMarkName) X(afInitInstIDs) X(afInitLoopIDs) X(afOpenFile)     \
    X(afCloseFile) X(afWriteFrames) X(afReadFrames) X(afSetMarkPosition) X(afSetLoopMode)               \
    X(afSetLoopStart) X(afSetLoopEnd) X(afSetInstParamLong) X(afGetInstParamLong) X(afGetMarkIDs)        \
    X(afGetMarkPosition) X(afGetMarkName) X(afGetLoopIDs) X(afGetLoopMode) X(afGetLoopStartFrame)       \
    X(afGetLoopEndFrame) X(afSetErrorHandler) X(afInitCompression)

// Loaded at run time, as libsndfile is.
struct Audiofile {
    // Declared before the pointers that the macro below adds, for the same reason as in Sndfile:
    // their initialisers read it through find().
    void *library = dlopen("libaudiofile.so.1", RTLD_NOW | RTLD_LOCAL);
// Declares a member with the same name as the library's function. The leading :: picks the
// header's function for the type, and #name is the symbol looked up.
#define ZANTEST_DECLARE(name) decltype(&::name) name = find<decltype(&::name)>(#name);
    template <typename F>
    F find(const char *name) const {
        return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    }
    // One pointer for each entry of the list. A function used by these tests has to be added
    // there, which also puts it under the check in usable().
    ZANTEST_AUDIOFILE_CALLS(ZANTEST_DECLARE)
#undef ZANTEST_DECLARE
    ~Audiofile() {
        if (library) dlclose(library);
    }
    // Goes through the same list as the declarations, so a library that lacks one of the functions
    // counts as absent.
    bool usable() const {
        bool all = library != nullptr;
#define ZANTEST_PRESENT(name) all = all && name != nullptr;
        ZANTEST_AUDIOFILE_CALLS(ZANTEST_PRESENT)
#undef ZANTEST_PRESENT
        return all;
    }
};

// The counterpart of sndfileSamples for audiofile: mono files only, empty when the file does not
// open, and 8 frames of room to notice extra ones.
std::vector<short> audiofileSamples(const Audiofile &af, const char *path) {
    AFfilehandle f = af.afOpenFile(path, "r", nullptr);
    if (f == AF_NULL_FILEHANDLE) return {};
    std::vector<short> samples(kFrames + 8);
    samples.resize(static_cast<size_t>(af.afReadFrames(f, AF_DEFAULT_TRACK, samples.data(), kFrames + 8)));
    af.afCloseFile(f);
    return samples;
}

// Writes kFrames frames of a ramp (every channel alike) with kMarkers, the
// sustain loop over IDs 1 and 2 (forward), the release loop over 3 and 4
// (forward-backward) and base note 64; returns the ramp's codes.
std::vector<short> writeWithAudiofile(const Audiofile &af, const char *path, int fileFormat, int channels,
                                      int compression) {
    // The setup fixes what the file will contain: format, channels, and the IDs of its markers,
    // instrument and loops. It has to be complete before afOpenFile; positions and loop values are
    // then set on the open file.
    AFfilesetup setup = af.afNewFileSetup();
    af.afInitFileFormat(setup, fileFormat);
    af.afInitChannels(setup, AF_DEFAULT_TRACK, channels);
    af.afInitSampleFormat(setup, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, 16);
    af.afInitCompression(setup, AF_DEFAULT_TRACK, compression);
    af.afInitRate(setup, AF_DEFAULT_TRACK, 44100);
    int ids[kMarkerCount];
    for (int i = 0; i < kMarkerCount; ++i) ids[i] = kMarkers[i].id;
    af.afInitMarkIDs(setup, AF_DEFAULT_TRACK, ids, kMarkerCount);
    // Names are attached to IDs, so this has to come after afInitMarkIDs has declared them.
    for (const Expected &m : kMarkers) af.afInitMarkName(setup, AF_DEFAULT_TRACK, m.id, m.name);
    const int instrument = AF_DEFAULT_INST;
    af.afInitInstIDs(setup, &instrument, 1);
    const int loops[] = {1, 2};  // AIFF's sustain and release loops
    // These are loop IDs, a numbering apart from the marker IDs, though 1 and 2 occur in both.
    af.afInitLoopIDs(setup, AF_DEFAULT_INST, loops, 2);
    AFfilehandle f = af.afOpenFile(path, "w", setup);
    // The setup is no longer needed once the open has returned, and freeing it ahead of the check
    // covers the failed open as well.
    af.afFreeFileSetup(setup);
    if (f == AF_NULL_FILEHANDLE) return {};
    std::vector<short> samples(kFrames), frames;
    // Ends at 999 * 31 = 30969, inside the range of a short.
    for (int i = 0; i < kFrames; ++i) samples[i] = static_cast<short>(i * 31);
    // Interleaves the ramp by repeating each sample once per channel: two channels give 0, 0, 31,
    // 31, 62, 62 and so on. The returned samples stay one per frame.
    for (short sample : samples) frames.insert(frames.end(), static_cast<size_t>(channels), sample);
    // Failure is reported as an empty result, here and at the close; callers check the size for
    // it. The function goes on, so that the file is closed in either case.
    if (af.afWriteFrames(f, AF_DEFAULT_TRACK, frames.data(), kFrames) != kFrames) samples.clear();
    for (const Expected &m : kMarkers) af.afSetMarkPosition(f, AF_DEFAULT_TRACK, m.id, m.position);
    af.afSetLoopMode(f, AF_DEFAULT_INST, 1, AF_LOOP_MODE_FORW);
    // Start and end are marker IDs: loop 1 begins at marker 1, which is frame 100, and ends at
    // marker 2, frame 200.
    af.afSetLoopStart(f, AF_DEFAULT_INST, 1, 1);
    af.afSetLoopEnd(f, AF_DEFAULT_INST, 1, 2);
    af.afSetLoopMode(f, AF_DEFAULT_INST, 2, AF_LOOP_MODE_FORWBAKW);
    // The last argument is again a marker ID, 3 for frame 300 and 4 for frame 900.
    af.afSetLoopStart(f, AF_DEFAULT_INST, 2, 3);
    af.afSetLoopEnd(f, AF_DEFAULT_INST, 2, 4);
    af.afSetInstParamLong(f, AF_DEFAULT_INST, AF_INST_MIDI_BASENOTE, 64);
    // The close can fail after every frame was accepted, so its result counts as part of the
    // writing.
    if (af.afCloseFile(f) != 0) samples.clear();
    return samples;
}

// The opposite direction to the other tests here: audiofile writes and the path-based readers of
// this library read.
TEST(InstrumentPeer, LoopsAndMarkersAudiofileWritesReadToTheSameFrames) {
    Audiofile af;
    if (!af.usable()) GTEST_SKIP() << "no audiofile for this target";
    // With no handler audiofile reports errors through return values only and prints nothing into
    // the test's output.
    af.afSetErrorHandler(nullptr);
    TempFile file;
    const std::vector<short> samples = writeWithAudiofile(af, file.path(), AF_FILE_AIFF, 1, AF_COMPRESSION_NONE);
    ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));

    ASSERT_EQ(zanGetMarkerCount(file.path()), kMarkerCount);
    // Expects the markers in the order in which their IDs were declared, which is the order of
    // kMarkers.
    for (int32_t i = 0; i < kMarkerCount; ++i) {
        SCOPED_TRACE(i);
        int32_t id = 0;
        uint32_t position = 0;
        char name[256];
        ASSERT_EQ(zanGetMarker(file.path(), i, &id, &position, name, sizeof name), 0);
        EXPECT_EQ(id, kMarkers[i].id);
        EXPECT_EQ(position, kMarkers[i].position);
        EXPECT_STREQ(name, kMarkers[i].name);
    }
    uint32_t begin = 0, end = 0;
    // The play mode is the return value and the frames come through the pointers, already resolved
    // from the marker IDs.
    EXPECT_EQ(zanGetLoop(file.path(), zanSustainLoop, &begin, &end), zanForwardLooping);
    EXPECT_EQ(begin, 100u);
    EXPECT_EQ(end, 200u);
    EXPECT_EQ(zanGetLoop(file.path(), zanReleaseLoop, &begin, &end), zanForwardBackwardLooping);
    EXPECT_EQ(begin, 300u);
    EXPECT_EQ(end, 900u);
    EXPECT_EQ(zanGetRootKey(file.path()), 64);
    std::vector<float> read(kFrames);
    // Reads from frame 0 of channel 0; the last argument is the channel.
    ASSERT_EQ(zanReadDataFromChannel(file.path(), read.data(), 0, kFrames, 0), kFrames);
    // Exact equality is right here: a 16-bit code divided by 32768 has no rounding in a float.
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(read[i], samples[i] / 32768.0f) << i;
}

// What audiofile reads of the file: the values writeInstrumentData wrote.
void expectAudiofileReadsTheInstrumentData(const Audiofile &af, const char *path) {
    AFfilehandle f = af.afOpenFile(path, "r", nullptr);
    ASSERT_NE(f, AF_NULL_FILEHANDLE);
    // afGetMarkIDs takes no length, so the array has to be larger than any count expected; 16
    // leaves room for a wrong count to be reported.
    int ids[16] = {};
    ASSERT_EQ(af.afGetMarkIDs(f, AF_DEFAULT_TRACK, ids), kMarkerCount);
    for (int i = 0; i < kMarkerCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ids[i], kMarkers[i].id);
        EXPECT_EQ(af.afGetMarkPosition(f, AF_DEFAULT_TRACK, ids[i]), kMarkers[i].position);
        EXPECT_STREQ(af.afGetMarkName(f, AF_DEFAULT_TRACK, ids[i]), kMarkers[i].name);
    }
    // Room for two IDs more than the sustain and release loop that are expected.
    int loops[4] = {};
    ASSERT_EQ(af.afGetLoopIDs(f, AF_DEFAULT_INST, loops), 2);
    // The first ID returned is taken as the sustain loop and the second as the release loop.
    EXPECT_EQ(af.afGetLoopMode(f, AF_DEFAULT_INST, loops[0]), AF_LOOP_MODE_FORW);
    EXPECT_EQ(af.afGetLoopStartFrame(f, AF_DEFAULT_INST, loops[0]), 100);
    EXPECT_EQ(af.afGetLoopEndFrame(f, AF_DEFAULT_INST, loops[0]), 200);
    EXPECT_EQ(af.afGetLoopMode(f, AF_DEFAULT_INST, loops[1]), AF_LOOP_MODE_FORWBAKW);
    EXPECT_EQ(af.afGetLoopStartFrame(f, AF_DEFAULT_INST, loops[1]), 300);
    EXPECT_EQ(af.afGetLoopEndFrame(f, AF_DEFAULT_INST, loops[1]), 900);
    // Keyed by parameter so that one loop can check all seven, with the key as the trace that
    // tells which one failed.
    const std::map<int, long> params = {
        {AF_INST_MIDI_BASENOTE, 64}, {AF_INST_NUMCENTS_DETUNE, -10}, {AF_INST_MIDI_LONOTE, 20},
        {AF_INST_MIDI_HINOTE, 100},  {AF_INST_MIDI_LOVELOCITY, 5},   {AF_INST_MIDI_HIVELOCITY, 120},
        {AF_INST_NUMDBS_GAIN, 3},
    };
    for (const auto &p : params) {
        SCOPED_TRACE(p.first);
        EXPECT_EQ(af.afGetInstParamLong(f, AF_DEFAULT_INST, p.first), p.second);
    }
    af.afCloseFile(f);
}

TEST(InstrumentPeer, AudiofileReadsTheInstrumentAndMarkersWritten) {
    Audiofile af;
    if (!af.usable()) GTEST_SKIP() << "no audiofile for this target";
    af.afSetErrorHandler(nullptr);
    TempFile file;
    const std::vector<int16_t> codes = writeRamp(file.path());
    const std::vector<short> before = audiofileSamples(af, file.path());
    writeInstrumentData(file.path());
    EXPECT_EQ(audiofileSamples(af, file.path()), before);
    // The reading before the rewrite has to equal the codes, else two equally wrong or empty
    // readings would pass.
    EXPECT_EQ(before, std::vector<short>(codes.begin(), codes.end()));
    expectAudiofileReadsTheInstrumentData(af, file.path());
}

// What the open-file readers give: the markers, both loops and the root key.
void expectAsAudiofileWroteThem(const char *path, int channels) {
    // Starts at a value other than 0, so the check below also shows that zanOpen stored its
    // result.
    int32_t result = 1;
    zanFile *file = zanOpen(path, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(zanFileChannels(file), channels);
    EXPECT_EQ(zanFileFrames(file), static_cast<uint32_t>(kFrames));
    ASSERT_EQ(zanFileMarkerCount(file), kMarkerCount);
    for (int32_t i = 0; i < kMarkerCount; ++i) {
        SCOPED_TRACE(i);
        zanMarker m = {};
        ASSERT_EQ(zanFileMarker(file, i, &m), 0);
        EXPECT_EQ(m.id, kMarkers[i].id);
        EXPECT_EQ(m.position, kMarkers[i].position);
        EXPECT_STREQ(m.name, kMarkers[i].name);
    }
    uint32_t begin = 0, end = 0;
    EXPECT_EQ(zanFileLoop(file, zanSustainLoop, &begin, &end), zanForwardLooping);
    EXPECT_EQ(begin, 100u);
    EXPECT_EQ(end, 200u);
    EXPECT_EQ(zanFileLoop(file, zanReleaseLoop, &begin, &end), zanForwardBackwardLooping);
    EXPECT_EQ(begin, 300u);
    EXPECT_EQ(end, 900u);
    zanInstrument in = {};
    // 1 says that the file has an instrument, where other calls use 0 for success.
    EXPECT_EQ(zanFileInstrument(file, &in), 1);
    EXPECT_EQ(in.rootKey, 64);
    zanClose(file);
}

// The AIFF-C files audiofile writes, and its AIFF files of more than two
// channels, read through an open file to the same frames.
TEST(InstrumentPeer, AifcAndManyChannelFilesAudiofileWritesReadToTheSameFrames) {
    Audiofile af;
    if (!af.usable()) GTEST_SKIP() << "no audiofile for this target";
    af.afSetErrorHandler(nullptr);
    // Both the form type and the channel count vary. Mu-law and A-law lose precision, so the
    // samples are not compared, only frames, markers, loops and root key.
    const struct {
        const char *name;
        int fileFormat, channels, compression;
    } cases[] = {
        {"AIFF-C mono", AF_FILE_AIFFC, 1, AF_COMPRESSION_NONE},
        {"AIFF-C mu-law stereo", AF_FILE_AIFFC, 2, AF_COMPRESSION_G711_ULAW},
        {"AIFF-C A-law of five channels", AF_FILE_AIFFC, 5, AF_COMPRESSION_G711_ALAW},
        {"AIFF of three channels", AF_FILE_AIFF, 3, AF_COMPRESSION_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        // The size is 1000 for every case, five channels included, because the writer returns the
        // ramp and not the interleaved frames.
        ASSERT_EQ(writeWithAudiofile(af, file.path(), c.fileFormat, c.channels, c.compression).size(),
                  static_cast<size_t>(kFrames));
        expectAsAudiofileWroteThem(file.path(), c.channels);
    }
}

#endif

// --- AIFF-C files other software writes ---------------------------------------------

enum class AifcWriter { kSox, kFfmpeg, kSndfile };

// One program that makes an AIFF-C file, with the command template to run and the executable to
// look for.
struct AifcCase {
    const char *name;
    AifcWriter writer;
    const char *command;  // %s: the source, then the file
    const char *program;
};

// A mono WAV of kFrames frames, then the AIFF-C file the case's program
// makes of it.
bool makeAifc(const AifcCase &c, const TempDir &dir, std::string *file) {
    const std::string source = dir.file("source.wav");
    *file = dir.file("peer.aifc");
    // Synthesises exactly 1000 samples, the s after the number meaning samples, of a 440 Hz sine.
    // Dither is off (-D) and random numbers repeat (-R), so each run makes the same source.
    const std::string make = "sox -D -R -r 44100 -n -r 44100 -c 1 -b 16 -e signed '" + source + "' synth " +
                             std::to_string(kFrames) + "s sine 440 gain -3 2>/dev/null";
    if (std::system(make.c_str()) != 0) return false;
    char command[1024];
    // Fills the two %s of the command in order, source first, so each template has to name its
    // input ahead of its output.
    std::snprintf(command, sizeof command, c.command, source.c_str(), file->c_str());
    return std::system(command) == 0;
}

const AifcCase kAifcCases[] = {
    {"sox", AifcWriter::kSox, "sox -D -R '%s' -t aifc -e signed -b 16 '%s' 2>/dev/null", "sox"},
    {"ffmpeg sowt", AifcWriter::kFfmpeg,
     "ffmpeg -hide_banner -loglevel error -y -i '%s' -c:a pcm_s16le -bitexact -f aiff '%s'", "ffmpeg"},
    {"libsndfile ulaw", AifcWriter::kSndfile, "sndfile-convert -ulaw '%s' '%s' >/dev/null 2>&1", "sndfile-convert"},
};

// zanWriteInstrument keeps an AIFF-C file AIFF-C, and the peers read the
// instrument data written and the same samples as before.
TEST(InstrumentPeer, PeersReadWhatIsWrittenIntoTheirAifcFiles) {
    // Sox is needed for every case, since it makes the WAV source for the other programs too.
    if (!haveSox()) GTEST_SKIP() << "no sox";
    for (const AifcCase &c : kAifcCases) {
        SCOPED_TRACE(c.name);
        // A program that is not installed drops its own case and leaves the others to run.
        if (std::system((std::string("command -v ") + c.program + " >/dev/null 2>&1").c_str()) != 0) continue;
        TempDir dir;
        std::string path;
        ASSERT_TRUE(makeAifc(c, dir, &path));
        // These bytes and the peers' samples have to be taken before the rewrite; the file is
        // changed in place under the same path.
        const Bytes before = readFileBytes(path.c_str());
#ifdef ZANTEST_HAVE_AUDIOFILE_H
        Audiofile af;
        if (af.usable()) af.afSetErrorHandler(nullptr);
        // Stays empty without the library, and the comparisons further down are then left out by
        // the same check.
        const std::vector<short> audiofileBefore = af.usable() ? audiofileSamples(af, path.c_str()) : std::vector<short>();
#endif
#ifdef ZANTEST_HAVE_SNDFILE_H
        Sndfile sndfile;
        const std::vector<short> sndfileBefore =
            sndfile.usable() ? sndfileSamples(sndfile, path.c_str()) : std::vector<short>();
#endif
        writeInstrumentData(path.c_str());
        const Bytes after = readFileBytes(path.c_str());
        ASSERT_GE(after.size(), 12u);
        // Bytes 8 to 11 hold the form type behind FORM and its size; equal bytes mean that the
        // file did not turn into a plain AIFF.
        EXPECT_TRUE(std::equal(before.begin() + 8, before.begin() + 12, after.begin() + 8)) << "form type AIFC";
#ifdef ZANTEST_HAVE_AUDIOFILE_H
        if (af.usable()) {
            SCOPED_TRACE("audiofile");
            // Keeps two failed readings, both empty, from counting as the same samples.
            EXPECT_EQ(audiofileBefore.size(), static_cast<size_t>(kFrames));
            EXPECT_EQ(audiofileSamples(af, path.c_str()), audiofileBefore);
            expectAudiofileReadsTheInstrumentData(af, path.c_str());
        }
#endif
#ifdef ZANTEST_HAVE_SNDFILE_H
        if (sndfile.usable()) {
            SCOPED_TRACE("libsndfile");
            EXPECT_EQ(sndfileBefore.size(), static_cast<size_t>(kFrames));
            EXPECT_EQ(sndfileSamples(sndfile, path.c_str()), sndfileBefore);
            SF_INFO info = {};
            SNDFILE *f = sndfile.open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr);
            // The frame count comes from the header, so this shows that the rewrite kept COMM
            // readable and unchanged in length.
            EXPECT_EQ(info.frames, kFrames);
            SF_INSTRUMENT in = {};
            ASSERT_EQ(sndfile.command(f, SFC_GET_INSTRUMENT, &in, sizeof in), SF_TRUE);
            EXPECT_EQ(in.basenote, 64);
            EXPECT_EQ(in.velocity_hi, 120);
            // As in the AIFF test above, fatal because the loop entry is read next.
            ASSERT_EQ(in.loop_count, 2);
            EXPECT_EQ(in.loops[0].start, 100u);
            EXPECT_EQ(in.loops[0].end, 200u);
            sndfile.close(f);
        }
#endif
    }
}

}  // namespace
}  // namespace zantest
