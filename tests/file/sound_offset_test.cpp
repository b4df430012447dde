// Sound data behind an SSND offset: the first sample byte lies exactly
// `offset` bytes behind blockSize, odd offsets too, for every reader (the
// path readers, zanOpen, zanCheckFile, zanRepairFile) and as libsndfile and
// ffmpeg read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "file/file_files.h"
#include "support/peers.h"
#include "support/temp_file.h"

namespace zantest {
namespace {

struct OffsetCase {
    const char *name;
    const char *compression;  // null: FORM AIFF
    int16_t channels;
    int16_t bits;
    int32_t sampleBytes;
    uint32_t offset;
    Bytes sound;
    float firstSample;  // channel 0 of frame 0
};

uint32_t framesOf(const OffsetCase &c) {
    return static_cast<uint32_t>(c.sound.size() / static_cast<size_t>(c.channels * c.sampleBytes));
}

// FORM AIFF (compression null) or AIFC with the sound behind `offset` bytes
// of 0xEE, which read as loud samples wherever they are taken for sound.
Bytes offsetFile(const OffsetCase &c, uint32_t offset) {
    const uint32_t frames = framesOf(c);
    const uint32_t ssndSize = 8 + offset + static_cast<uint32_t>(c.sound.size());
    AiffBuilder b;
    if (c.compression) {
        b.form(0, "AIFC").chunk("FVER", 4).be32(0xA2805140).commAifc(c.channels, frames, c.bits, kRate44100,
                                                                     c.compression, "");
    } else {
        b.form(0).comm(c.channels, frames, c.bits, kRate44100);
    }
    b.chunk("SSND", ssndSize).be32(offset).be32(0).pad(offset, 0xEE).bytes(c.sound).pad(ssndSize & 1);
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    return b.data();
}

// The file with COMM's frame count and the sizes of FORM and SSND cleared.
Bytes leftByACrash(Bytes file) {
    const auto clear = [&](size_t at) { std::fill(file.begin() + at, file.begin() + at + 4, 0); };
    const auto find = [&](const char *id) {
        return static_cast<size_t>(std::search(file.begin(), file.end(), id, id + 4) - file.begin());
    };
    clear(4);
    clear(find("COMM") + 10);  // numSampleFrames
    clear(find("SSND") + 4);
    return file;
}

// Frames of 16-bit codes 0x0102, 0x0304, ...: read a byte off, each becomes
// another value.
Bytes counting(size_t bytes) {
    Bytes sound;
    for (size_t i = 0; i < bytes; ++i) sound.push_back(static_cast<unsigned char>(i + 1));
    return sound;
}

const OffsetCase kCases[] = {
    {"Pcm16Offset1", nullptr, 1, 16, 2, 1, counting(14), 0x0102 / 32768.0f},
    {"Pcm16StereoOffset3", nullptr, 2, 16, 2, 3, counting(20), 0x0102 / 32768.0f},
    {"Pcm24Offset4", nullptr, 1, 24, 3, 4, counting(9), 0x010203 / 8388608.0f},
    // The sound of a µ-law file behind an offset of 5, its first byte 0x43.
    {"MuLawOffset5", "ulaw", 1, 16, 1, 5, Bytes{0x43, 0x80, 0xFF, 0x00, 0x7F, 0x12, 0xC5}, -1692 / 32768.0f},
    {"Sowt16Offset7", "sowt", 1, 16, 2, 7, counting(8), 0x0201 / 32768.0f},
};

// Every channel of every frame, interleaved, as zanReadFrames gives them.
std::vector<float> openFileFrames(const char *path, uint32_t *frames) {
    OpenFile opened(path);
    EXPECT_EQ(opened.result(), 0);
    *frames = zanFileFrames(opened.get());
    const int32_t channels = zanFileChannels(opened.get());
    const Window w = readFrames(opened.get(), 0, static_cast<int32_t>(*frames), channels);
    EXPECT_EQ(w.result, static_cast<int32_t>(*frames));
    std::vector<float> out;
    for (uint32_t i = 0; i < *frames; ++i)
        for (int32_t ch = 0; ch < channels; ++ch) out.push_back(w.channels[ch][i]);
    return out;
}

void PrintTo(const OffsetCase &c, std::ostream *os) { *os << c.name; }

class SoundOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(SoundOffset, EveryReaderTakesTheFirstSampleOffsetBytesBehindBlockSize) {
    const OffsetCase &c = GetParam();
    TempFile shifted(offsetFile(c, c.offset)), plain(offsetFile(c, 0));
    const uint32_t expectedFrames = framesOf(c);

    uint32_t frames = 0, plainFrames = 0;
    const std::vector<float> read = openFileFrames(shifted.path(), &frames);
    EXPECT_EQ(frames, expectedFrames) << "the last frame is read too";
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read[0], c.firstSample);
    EXPECT_EQ(read, openFileFrames(plain.path(), &plainFrames)) << "the same sound as at offset 0";

    if (!c.compression) {
        const Window w = readData(shifted.path(), 0, static_cast<int32_t>(expectedFrames), c.channels);
        EXPECT_EQ(w.result, static_cast<int32_t>(expectedFrames));
        for (uint32_t i = 0; i < expectedFrames; ++i)
            for (int16_t ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(w.channels[ch][i], read[i * c.channels + ch]) << "frame " << i << " channel " << ch;
    }

    zanFinding findings[4];
    EXPECT_EQ(zanCheckFile(shifted.path(), findings, 4), 0) << "kind " << findings[0].kind;
    uint32_t before = 0, after = 0;
    EXPECT_EQ(zanRepairFile(shifted.path(), &before, &after), 1) << "nothing to mend";

    // What a crash leaves: no frames counted, SSND's and FORM's sizes 0. The
    // repair counts every frame behind the offset, and they read as before.
    TempFile crashed(leftByACrash(offsetFile(c, c.offset)));
    ASSERT_EQ(zanRepairFile(crashed.path(), &before, &after), 0);
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, expectedFrames);
    EXPECT_EQ(openFileFrames(crashed.path(), &frames), read);
}

// The peers read the same floats from the file with the offset.
TEST_P(SoundOffset, ReadsAsThePeersReadIt) {
    const OffsetCase &c = GetParam();
    TempFile shifted(offsetFile(c, c.offset));
    uint32_t frames = 0;
    const std::vector<float> read = openFileFrames(shifted.path(), &frames);
    if (havePeerProgram("ffmpeg")) {
        SCOPED_TRACE("ffmpeg");
        const Bytes raw = capture("ffmpeg -hide_banner -loglevel error -f aiff -i " + quoted(shifted.path()) +
                                  " -f f32le -c:a pcm_f32le -");
        std::vector<float> peer(raw.size() / 4);
        if (!peer.empty()) std::memcpy(peer.data(), raw.data(), raw.size());
        EXPECT_EQ(read, peer);
    }
#ifdef ZANTEST_HAVE_SNDFILE_H
    Sndfile sndfile;
    if (!sndfile.usable()) GTEST_SKIP() << "no libsndfile for this target";
    SCOPED_TRACE("libsndfile");
    SF_INFO info = {};
    SNDFILE *f = sndfile.open(shifted.path(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> peer(static_cast<size_t>(info.frames * info.channels));
    peer.resize(static_cast<size_t>(sndfile.readFloat(f, peer.data(), info.frames) * info.channels));
    sndfile.close(f);
    EXPECT_EQ(read, peer);
#endif
}

INSTANTIATE_TEST_SUITE_P(Offsets, SoundOffset, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OffsetCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantest
