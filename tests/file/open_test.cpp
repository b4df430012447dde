// zanOpen, zanClose and the format accessors: the codes in their order, the
// format each kind of file reports, and the frames its sound data hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>

#include "file/file_files.h"
#include "support/temp_file.h"

namespace zantest {
namespace {

// FORM AIFF with an 18-byte COMM and an SSND of sound.
Bytes aiff(int16_t channels, uint32_t frames, int16_t bits, const Bytes &sound = Bytes(8)) {
    // The default sound is eight zero bytes, which make 2 frames of 16-bit stereo or 4 of 16-bit
    // mono.
    return plainAiff(channels, frames, bits, sound);
}

// A result of 0 also stands for a handle that is not null; with any other code the handle must be
// null.
struct CodeCase {
    const char *name;
    Bytes file;
    int32_t result;
};

// An AIFF-C file whose compressionType field holds four zero bytes.
Bytes zeroCompression() {
    Bytes b = aifcFile(1, 1, 16, "NONE", Bytes(2));
    // The sum is 50, so bytes 50 to 53 are cleared. It holds as long as aifcFile writes FVER
    // before COMM; with another layout the zeros would land in some other field.
    const size_t field = 12 + 12 + 8 + 18;  // FORM header, FVER, COMM header, AIFF fields
    std::fill(b.begin() + field, b.begin() + field + 4, 0);
    return b;
}

// Files with two faults show which code wins. A foreign form type comes before missing channels,
// and missing channels come before both a bad sample size and an unknown compression type.
TEST(Open, CodesComeInTheirOrder) {
    // The first FORM alone would give zanErrChannels, as the case of no channels and 0 bits does.
    // Expecting zanErrNotAiff therefore requires the search to go on past a faulty COMM to the
    // later FORM.
    AiffBuilder laterForeignForm;
    laterForeignForm.bytes(aiff(0, 10, 0)).form(4, "WAVE");  // a second FORM of another type
    AiffBuilder noComm;
    // The FORM size of 20 is 4 bytes of form type, 8 of chunk header and 8 of offset and
    // blockSize.
    noComm.form(4 + 16, "AIFC").chunk("SSND", 8).be32(0).be32(0);
    AiffBuilder riff;
    // With no FORM there is no form type to refuse, so this file gets the same code as an empty
    // one and not zanErrNotAiff.
    riff.id("RIFF").be32(4).id("WAVE");  // no FORM chunk at all, no COMM

    const CodeCase cases[] = {
        {"plain AIFF", aiff(2, 2, 16), 0},
        {"AIFF-C NONE", aifcFile(1, 4, 16, "NONE", Bytes(8)), 0},
        {"0 frames", aiff(1, 0, 16, {}), 0},
        {"WAVE form", AiffBuilder().form(4, "WAVE").comm(1, 1, 16, kRate44100).data(), zanErrNotAiff},
        {"later foreign FORM, after a COMM of no channels", laterForeignForm.data(), zanErrNotAiff},
        {"no COMM", noComm.data(), zanErrNoFrames},
        {"RIFF file", riff.data(), zanErrNoFrames},
        {"empty file", {}, zanErrNoFrames},
        {"no channels, 0 bits", aiff(0, 1, 0), zanErrChannels},
        {"65535 channels (negative)", aiff(-1, 1, 16), zanErrChannels},
        {"0 bits", aiff(1, 1, 0), zanErrWordlength},
        {"33 bits", aiff(1, 1, 33), zanErrWordlength},
        {"sowt of 33 bits", aifcFile(1, 1, 33, "sowt", Bytes(8)), zanErrWordlength},
        {"ima4", aifcFile(1, 1, 16, "ima4", Bytes(34)), zanErrCompression},
        {"ima4 of no channels", aifcFile(0, 1, 16, "ima4", Bytes(34)), zanErrChannels},
        {"GSM", aifcFile(1, 1, 16, "GSM ", Bytes(33)), zanErrCompression},
        {"compression type of four zero bytes", zeroCompression(), zanErrCompression},
        {"fl32 of sample size 0 (not PCM: the size is not used)", aifcFile(1, 1, 0, "fl32", Bytes(4)), 0},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        expectSameThroughEverySource(file.path());
        // Starting from 1 makes a successful open that forgets to store its 0 fail the check.
        int32_t result = 1;
        zanFile *handle = zanOpen(file.path(), &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(handle != nullptr, c.result == 0);
        // For the refused files this passes null, which zanClose answers with a code of its own;
        // the answer is not looked at here.
        zanClose(handle);
        // Without a place for the code, the handle is the answer.
        handle = zanOpen(file.path(), nullptr);
        EXPECT_EQ(handle != nullptr, c.result == 0);
        zanClose(handle);
    }
}

TEST(Open, PathsThatNameNoReadableFileCannotBeRead) {
    TempFile directory;
    // The file is removed to free its unique name, since mkdir fails where something already
    // exists.
    directory.remove();
    ASSERT_EQ(mkdir(directory.path(), 0700), 0);
    // The parent directory exists, so the last part of the path is what is missing. The string
    // must outlive cases, which keeps just a pointer to its characters.
    const std::string missing = std::string(directory.path()) + "/absent.aiff";
    // /dev/zero opens and delivers bytes without end, so its refusal cannot come from a failing
    // open or read: the kind of file has to be looked at.
    const std::pair<const char *, const char *> cases[] = {
        {"null path", nullptr},
        {"missing file", missing.c_str()},
        {"directory", directory.path()},
        {"device", "/dev/zero"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        int32_t result = 1;
        EXPECT_EQ(zanOpen(c.second, &result), nullptr);
        EXPECT_EQ(result, zanErrCannotRead);
    }
    // The directory needs rmdir, which works because nothing was created inside it.
    rmdir(directory.path());
}

TEST(Close, NullHandleCannotBeRead) { EXPECT_EQ(zanClose(nullptr), zanErrCannotRead); }

TEST(Close, ReleasesTheFile) {
    TempFile file(aiff(1, 4, 16));
    zanFile *handle = zanOpen(file.path(), nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(zanClose(handle), 0);
}

// The accessors have no separate error code, so a caller cannot tell a null handle from a file
// with 0 frames by zanFileFrames alone.
TEST(FileFormat, NullHandleAnswersZero) {
    EXPECT_EQ(zanFileChannels(nullptr), 0);
    EXPECT_EQ(zanFileWordlength(nullptr), 0);
    EXPECT_EQ(zanFileSampleRate(nullptr), 0.0);
    EXPECT_EQ(zanFileFrames(nullptr), 0u);
    EXPECT_EQ(zanFileDeclaredFrames(nullptr), 0u);
    EXPECT_EQ(zanFileCompression(nullptr), 0u);
    EXPECT_EQ(zanFileFormType(nullptr), 0u);
}

// The form type comes from the caller, who takes it from the file's bytes, while the other fields
// are held against the accessors. This proves agreement, not correctness; the callers check fixed
// values themselves.
void expectFormatAsTheAccessors(zanFile *file, uint32_t formType) {
    zanFormat format{};
    ASSERT_EQ(zanFileFormat(file, &format), 0);
    EXPECT_EQ(format.sampleRate, zanFileSampleRate(file));
    EXPECT_EQ(format.frames, zanFileFrames(file));
    EXPECT_EQ(format.declaredFrames, zanFileDeclaredFrames(file));
    EXPECT_EQ(format.compression, zanFileCompression(file));
    EXPECT_EQ(format.formType, formType);
    EXPECT_EQ(format.channels, zanFileChannels(file));
    EXPECT_EQ(format.wordlength, zanFileWordlength(file));
    EXPECT_EQ(format.markerCount, zanFileMarkerCount(file));
    EXPECT_EQ(format.textCount, zanFileTextCount(file));
    zanInstrument instrument;
    // The return value alone is compared, as it tells whether the file has an instrument; what is
    // written to the local struct is ignored.
    EXPECT_EQ(format.instrument, zanFileInstrument(file, &instrument));
}

// Wordlength is what the accessor reports, which for several compression types differs from the
// sample size stored in COMM.
struct FormatCase {
    const char *name;
    Bytes file;
    int32_t channels;
    int32_t wordlength;
    double sampleRate;
    uint32_t frames;
    uint32_t compression;
    uint32_t declaredFrames = 0;  // 0: the same as frames
};

// "NONE" with its first character in the top byte. It is also the expected answer for FORM AIFF,
// which has no compression field.
constexpr uint32_t kNone = 0x4E4F4E45;
constexpr uint32_t kAiffForm = 0x41494646;  // "AIFF"
constexpr uint32_t kAifcForm = 0x41494643;  // "AIFC"

Bytes withRate(double rate) {
    AiffBuilder b;
    // The 46 bytes are 4 of form type, 26 of COMM with its header, and 16 of SSND header, offset
    // and blockSize; the samples come on top.
    b.form(46 + 4)                         // FORM, ckSize, AIFF
        .comm(1, 2, 16, rate80(rate))      // COMM
        .chunk("SSND", 8 + 4).be32(0).be32(0)  // SSND, offset, blockSize
        .pad(4);                           // two frames
    return b.data();
}

// COMM declares 100 frames of 4 bytes; the SSND chunk holds 6 and a half.
Bytes shortSoundData() { return aiff(2, 100, 16, Bytes(26)); }

// SSND declares 6 frames of 2 bytes, but the file ends after 3 and a half.
Bytes cutFile() {
    AiffBuilder b;
    // The sizes are written as if all 12 sample bytes followed, but just 7 do. They make 7 / 2 = 3
    // whole frames, and the odd byte is dropped.
    b.form(46 + 12).comm(1, 6, 16, kRate44100).chunk("SSND", 8 + 12).be32(0).be32(0).pad(7);
    return b.data();
}

// An SSND offset of 3: one byte of padding after the offset bytes, so the
// samples start at an even position (as the path readers read it).
Bytes oddOffset() {
    AiffBuilder b;
    // The chunk's 16 bytes are 8 of offset and blockSize, 3 skipped by the offset, 1 of padding
    // and 4 samples. The first pad(4) writes the skipped bytes with the padding, the second the
    // samples. The FORM size stays 0, and the file must open all the same.
    b.form(0).comm(1, 4, 8, kRate44100).chunk("SSND", 8 + 3 + 1 + 4).be32(3).be32(0).pad(4).pad(4);
    return b.data();
}

TEST(FileFormat, EachKindOfFileReportsItsFormat) {
    AiffBuilder noSsnd;
    noSsnd.form(4 + 26).comm(2, 10, 16, kRate44100);
    // A chunk of size 0 has no room even for offset and blockSize. As with no SSND at all, the
    // file still opens with 0 frames, while the 10 declared ones stay visible.
    AiffBuilder emptySsnd;
    emptySsnd.form(4 + 26 + 8).comm(2, 10, 16, kRate44100).chunk("SSND", 0);

    // Where the type fixes the width, COMM's size gives way: in24 with size 0 reports 24, and ulaw
    // with size 16 reports 8. Frames follow from the sound bytes where these run short: 26 bytes
    // at 4 per frame leave 6 of the 100 declared.
    const FormatCase cases[] = {
        {"16-bit stereo", aiff(2, 2, 16), 2, 16, 44100.0, 2, kNone},
        {"12-bit mono", aiff(1, 4, 12), 1, 12, 44100.0, 4, kNone},
        {"20-bit, 6 channels", aiff(6, 1, 20, Bytes(18)), 6, 20, 44100.0, 1, kNone},
        {"1-bit", aiff(1, 8, 1), 1, 1, 44100.0, 8, kNone},
        {"22050.5 Hz", withRate(22050.5), 1, 16, 22050.5, 2, kNone},
        {"a rate that no float holds", withRate(44100.000000001), 1, 16, 44100.000000001, 2, kNone},
        {"frames cut to the sound data", shortSoundData(), 2, 16, 44100.0, 6, kNone, 100},
        {"frames cut to the file", cutFile(), 1, 16, 44100.0, 3, kNone, 6},
        {"odd SSND offset", oddOffset(), 1, 8, 44100.0, 4, kNone},
        {"no SSND chunk", noSsnd.data(), 2, 16, 44100.0, 0, kNone, 10},
        {"SSND of size 0", emptySsnd.data(), 2, 16, 44100.0, 0, kNone, 10},
        {"sowt", aifcFile(2, 2, 16, "sowt", Bytes(8)), 2, 16, 44100.0, 2, 0x736F7774},
        {"twos", aifcFile(1, 1, 8, "twos", Bytes(1)), 1, 8, 44100.0, 1, 0x74776F73},
        {"in24", aifcFile(1, 2, 0, "in24", Bytes(6)), 1, 24, 44100.0, 2, 0x696E3234},
        {"42n1", aifcFile(1, 2, 24, "42n1", Bytes(6)), 1, 24, 44100.0, 2, 0x34326E31},
        {"23ni", aifcFile(1, 2, 32, "23ni", Bytes(8)), 1, 32, 44100.0, 2, 0x32336E69},
        {"fl32", aifcFile(2, 1, 32, "fl32", Bytes(8)), 2, 32, 44100.0, 1, 0x666C3332},
        {"FL64", aifcFile(1, 2, 64, "FL64", Bytes(16)), 1, 64, 44100.0, 2, 0x464C3634},
        {"ulaw of sample size 16", aifcFile(1, 3, 16, "ulaw", Bytes(3)), 1, 8, 44100.0, 3, 0x756C6177},
        {"alaw", aifcFile(1, 3, 8, "alaw", Bytes(3)), 1, 8, 44100.0, 3, 0x616C6177},
        {"raw", aifcFile(1, 3, 8, "raw ", Bytes(3)), 1, 8, 44100.0, 3, 0x72617720},
        {"32767 channels", aiff(32767, 1, 8, Bytes(32768)), 32767, 8, 44100.0, 1, kNone},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        OpenFile open(file.path());
        ASSERT_EQ(open.result(), 0);
        EXPECT_EQ(zanFileChannels(open.get()), c.channels);
        EXPECT_EQ(zanFileWordlength(open.get()), c.wordlength);
        EXPECT_EQ(zanFileSampleRate(open.get()), c.sampleRate);
        EXPECT_EQ(zanFileFrames(open.get()), c.frames);
        EXPECT_EQ(zanFileDeclaredFrames(open.get()), c.declaredFrames ? c.declaredFrames : c.frames);
        EXPECT_EQ(zanFileCompression(open.get()), c.compression);
        // This holds because no AIFF-C case in the table has the type NONE; adding one would need
        // the form type as a field of its own.
        EXPECT_EQ(zanFileFormType(open.get()), c.compression == kNone ? kAiffForm : kAifcForm);
        // Bytes 8 to 11 hold the form type, and the last of them tells AIFC from AIFF. This takes
        // the expectation from the file itself and not from the compression.
        expectFormatAsTheAccessors(open.get(), c.file[11] == 'C' ? 0x41494643 : 0x41494646);
    }
}

// zanFileFormat answers as the accessors, and says AIFF-C exactly where the
// file is read as one.
TEST(FileFormat, OneCallTellsTheFormatWithTheCountsOfMarkersAndTexts) {
    AiffBuilder b;
    // A marker takes 8 bytes here: 2 of ID, 4 of position, and a name of one length byte and one
    // letter. INST's 20 bytes are six single bytes, a 16-bit value and two loops of three 16-bit
    // values each.
    b.form(0)
        .comm(1, 2, 16, kRate44100)
        .chunk("MARK", 2 + 2 * 8).be16(2)                    // two markers
        .be16(1).be32(0).bytes({1, 'a'})                     // ID 1 at 0, "a"
        .be16(2).be32(1).bytes({1, 'b'})                     // ID 2 at 1, "b"
        .chunk("INST", 20).bytes({60, 0, 0, 127, 1, 127}).be16(0)
        .be16(1).be16(1).be16(2).be16(0).be16(0).be16(0)     // sustain loop 1 .. 2
        .chunk("ANNO", 2).bytes({'h', 'i'})
        .chunk("SSND", 8 + 4).be32(0).be32(0).pad(4);
    // The size can be filled in once the last chunk is written. It leaves out the 8 bytes of the
    // FORM ID and of the size field itself.
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    const std::pair<const char *, Bytes> files[] = {
        {"markers, INST and a text", b.data()},
        {"AIFF-C", aifcFile(1, 1, 16, "NONE", Bytes(2))},
        {"AIFF", aiff(1, 1, 16)},
    };
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        TempFile file(bytes);
        OpenFile open(file.path());
        ASSERT_EQ(open.result(), 0);
        expectFormatAsTheAccessors(open.get(), bytes[11] == 'C' ? 0x41494643 : 0x41494646);
    }
    // The loop above would also pass if zanFileFormat and the accessors were wrong in the same
    // way, so the counts are checked here against fixed numbers.
    TempFile withMarkers(b.data());
    OpenFile first(withMarkers.path());
    zanFormat format{};
    ASSERT_EQ(zanFileFormat(first.get(), &format), 0);
    EXPECT_EQ(format.markerCount, 2);
    EXPECT_EQ(format.textCount, 1);
    EXPECT_EQ(format.instrument, 1);

    // The marker shows that neither refused call changes the caller's struct. Both a null handle
    // and a null destination count as unreadable.
    format.channels = 77;
    EXPECT_EQ(zanFileFormat(nullptr, &format), zanErrCannotRead);
    EXPECT_EQ(zanFileFormat(first.get(), nullptr), zanErrCannotRead);
    EXPECT_EQ(format.channels, 77);
}

TEST(FileFormat, AnAiffCommLongerThanEighteenBytesIsPlainPcm) {
    // In FORM AIFF, bytes after the 18 of COMM are no compression type.
    AiffBuilder b;
    // The sample bytes tell the byte orders apart. Read as sowt, 40 00 would be 64 / 32768 and 00
    // 01 would be 256 / 32768, not the 0.5 and 1 / 32768 expected below.
    b.form(0)                                                    // FORM, AIFF
        .commAifc(1, 2, 16, kRate44100, "sowt")                 // 24-byte COMM
        .chunk("SSND", 8 + 4).be32(0).be32(0).bytes({0x40, 0, 0, 1});  // two frames
    TempFile file(b.data());
    OpenFile open(file.path());
    ASSERT_EQ(open.result(), 0);
    EXPECT_EQ(zanFileCompression(open.get()), kNone);
    EXPECT_EQ(zanFileFormType(open.get()), kAiffForm);
    Window w = readFrames(open.get(), 0, 2, 1);
    EXPECT_EQ(w.channels[0][0], 0.5f);
    EXPECT_EQ(w.channels[0][1], 0x1p-15f);
}

TEST(FileFormat, AnAifcCommOfEighteenBytesIsPlainPcm) {
    AiffBuilder b;
    // The 18 bytes end before the compression type, so the file counts as NONE while its form type
    // stays AIFC: the two answers are independent of each other.
    b.form(0, "AIFC").comm(1, 1, 16, kRate44100).chunk("SSND", 8 + 2).be32(0).be32(0).bytes({0x40, 0});
    TempFile file(b.data());
    OpenFile open(file.path());
    ASSERT_EQ(open.result(), 0);
    EXPECT_EQ(zanFileCompression(open.get()), kNone);
    EXPECT_EQ(zanFileFormType(open.get()), kAifcForm);
    EXPECT_EQ(readFrames(open.get(), 0, 1, 1).channels[0][0], 0.5f);
}

// The form type tells the files apart that the path calls refuse.
TEST(FileFormat, ThePathCallsStillRefuseAifc) {
    TempFile file(aifcFile(1, 2, 16, "NONE", Bytes(4)));
    // The temporary OpenFile lives until the end of the full expression, so the handle is still
    // open while zanFileFormType reads it.
    EXPECT_EQ(zanFileFormType(OpenFile(file.path()).get()), kAifcForm);
    // NONE stores its samples just as FORM AIFF does, so this refusal rests on the form type and
    // not on data that could not be decoded.
    EXPECT_EQ(zanGetNumberOfChannels(file.path()), zanErrNotAiff);
    float samples[2];
    EXPECT_EQ(zanReadDataFromChannel(file.path(), samples, 0, 2, 0), zanErrNotAiff);
}

}  // namespace
}  // namespace zantest
