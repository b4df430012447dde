/*
 * Builds AIFF and AIFF-C files in memory and fetches the samples other audio programs decode from
 * a file, so that a test can compare the two. makeSoundFile returns the file's bytes together with
 * its big-endian sample codes and chunk offsets. The offsets let a test overwrite a field with
 * setField32, and firstFrames cuts the codes to a chosen number of frames. peerCodes asks for the
 * same big-endian form even when the file is little-endian, so results compare byte for byte.
 */
#include "repair/sound_files.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/peers.h"
#include "support/temp_file.h"

namespace zantest {
namespace {

// Sample k's code: a fixed scramble of k, cut to bits.
uint32_t sampleCode(uint32_t k, int bits) {
    // The product wraps modulo 2^32 and its top bits are kept: sample 0 is 0x9E37 at 16 bits and
    // 0x9E at 8. bits must be 1 to 32, since a shift by 32 is undefined.
    return ((k + 1) * 2654435761u) >> (32 - bits);
}

}  // namespace

SoundFile makeSoundFile(const SoundLayout &layout) {
    SoundFile file;
    const size_t width = static_cast<size_t>(layout.bits / 8);
    const uint32_t samples = layout.frames * static_cast<uint32_t>(layout.channels);
    Bytes stored;
    for (uint32_t k = 0; k < samples; ++k) {
        const uint32_t code = sampleCode(k, layout.bits);
        Bytes word;
        for (size_t b = 0; b < width; ++b) word.push_back(static_cast<unsigned char>(code >> (8 * (width - 1 - b))));
        file.codes.insert(file.codes.end(), word.begin(), word.end());
        if (layout.sowt) stored.insert(stored.end(), word.rbegin(), word.rend());
        else stored.insert(stored.end(), word.begin(), word.end());
    }
    const uint32_t soundBytes = static_cast<uint32_t>(stored.size());
    // Chunks start on even offsets, so odd sound data gets a pad byte that the FORM size counts
    // and the SSND size leaves out: three mono 8-bit frames give FORM 50 and SSND 11.
    const uint32_t pad = soundBytes & 1;
    AiffBuilder b;
    if (layout.sowt) {
        // 4 for the form type, 12 for FVER, 32 for COMM and 16 for SSND up to its first sample,
        // chunk headers included.
        b.form(4 + 12 + 32 + 16 + soundBytes + pad, "AIFC")
            .chunk("FVER", 4).be32(0xA2805140)                  // AIFF-C version 1
            .chunk("COMM", 24)
            .be16(static_cast<uint16_t>(layout.channels))       // numChannels
            .be32(layout.frames)                                // numSampleFrames
            .be16(static_cast<uint16_t>(layout.bits))           // sampleSize
            .rate(kRate44100)                                 // sampleRate
            .id("sowt")                                       // compressionType
            .bytes({0, 0});                                   // compressionName: empty, padded
        file.comm = 24;
    } else {
        b.form(4 + 26 + 16 + soundBytes + pad).comm(layout.channels, layout.frames, layout.bits, kRate44100);
        file.comm = 12;
    }
    file.ssnd = b.size();
    b.chunk("SSND", 8 + soundBytes).be32(0).be32(0);          // offset, blockSize
    file.sound = b.size();
    b.bytes(stored).pad(pad);
    file.bytes = b.data();
    return file;
}

void setField32(Bytes &bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<unsigned char>(value >> (24 - 8 * i));
}

Bytes firstFrames(const SoundFile &file, const SoundLayout &layout, uint32_t frameCount) {
    // frameCount must not exceed the file's frames, or the range runs past codes. Two stereo
    // 24-bit frames take 2 * 2 * 3 = 12 bytes.
    const size_t bytes = size_t{frameCount} * layout.channels * (layout.bits / 8);
    return Bytes(file.codes.begin(), file.codes.begin() + static_cast<long>(bytes));
}

const char *peerName(Peer peer) {
    switch (peer) {
        case Peer::sox: return "sox";
        case Peer::libsndfile: return "libsndfile";
        case Peer::ffmpeg: return "ffmpeg";
        default: return "Python aifc";
    }
}

std::vector<zanFinding> check(const char *path) {
    const int32_t count = zanCheckFile(path, nullptr, 0);
    // A count of 0 and a negative code both end here, so the caller can't tell them apart.
    if (count <= 0) return {};
    std::vector<zanFinding> findings(static_cast<size_t>(count));
    EXPECT_EQ(zanCheckFile(path, findings.data(), count), count);
    return findings;
}

bool havePeer(Peer peer) {
    const char *program = peer == Peer::sox          ? "sox"
                          : peer == Peer::libsndfile ? "sndfile-convert"
                          : peer == Peer::ffmpeg     ? "ffmpeg"
                                                     : "python3";
    return havePeerProgram(program);
}

Bytes peerCodes(Peer peer, const std::string &path, int bits) {
    const std::string b = std::to_string(bits);
    switch (peer) {
        case Peer::sox:
            return capture("sox -t aiff " + quoted(path) + " -t raw -e signed -b " + b + " -B - 2>/dev/null");
        case Peer::libsndfile: {
            // The programs of libsndfile write files only, named by their type.
            TempFile raw;
            // This second file is not the TempFile's own, so it is removed by hand below, even
            // after a failed conversion.
            const std::string out = std::string(raw.path()) + ".raw";
            const std::string encoding = bits == 8 ? "-pcms8" : "-pcm" + b;
            const bool converted =
                std::system(("sndfile-convert " + encoding + " -endian=big " + quoted(path) + " " +
                             quoted(out) + " >/dev/null 2>&1").c_str()) == 0;
            Bytes codes = converted ? readFileBytes(out.c_str()) : Bytes();
            std::remove(out.c_str());
            return codes;
        }
        case Peer::ffmpeg:
            return capture("ffmpeg -v error -i " + quoted(path) + " -f " + (bits == 8 ? "s8" : "s" + b + "be") +
                           " - 2>/dev/null");
        default:
            return capture("python3 -W ignore -c 'import aifc, sys; f = aifc.open(sys.argv[1]); "
                           "sys.stdout.buffer.write(f.readframes(f.getnframes()))' " +
                           quoted(path) + " 2>/dev/null");
    }
}

}  // namespace zantest
