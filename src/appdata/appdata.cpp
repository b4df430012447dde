// Application data: a block of the caller's bytes in an APPL chunk of the
// signature "Zntr", and windows of it read back from any AIFF file.
#include "container/container.h"

#include <algorithm>
#include <climits>

namespace zan {
namespace {

// FORM 12 + COMM 26 + SSND 16 + APPL header 8 + signature 4.
constexpr size_t kAppFileHeaderSize = 66;
constexpr double kAppFileSampleRate = 44100.0;

// The header of a file of zero frames (one channel, 16 bits, 44100 Hz) whose
// one APPL chunk carries length bytes.
void fillAppFileHeader(unsigned char *h, uint32_t length) {
    storeField32(h, kFormId);
    storeField32(h + 4, length + 58);
    storeField32(h + 8, kAiffType);
    storeField32(h + 12, kCommId);
    storeField32(h + 16, kCommBodySize);
    storeField16(h + 20, 1);   // numChannels
    storeField32(h + 22, 0);   // numSampleFrames
    storeField16(h + 26, 16);  // sampleSize
    double_to_ieee_80(kAppFileSampleRate, h + 28);
    storeField32(h + 38, kSsndId);
    storeField32(h + 42, 8);
    storeField32(h + 46, 0);  // offset
    storeField32(h + 50, 0);  // blockSize
    storeField32(h + 54, kApplId);
    storeField32(h + 58, length + 4);
    storeField32(h + 62, kAppSignature);
}

}  // namespace
}  // namespace zan

using namespace zan;

extern "C" {

int32_t zanWriteAppData(const char *path, const void *data, int32_t length) {
    if (length == 0) return 0;
    if (path == nullptr || length < 0) return zanErrCannotWrite;
    UniqueFile file;
    if (openToCreate(path, O_WRONLY, &file) != 0) return zanErrCannotWrite;

    unsigned char header[kAppFileHeaderSize];
    fillAppFileHeader(header, static_cast<uint32_t>(length));
    // Odd data get no pad byte: the file ends with the last data byte.
    const bool headed = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;
    const size_t stored = headed ? std::fwrite(data, 1, static_cast<size_t>(length), file.get()) : 0;
    const bool closed = closeFile(std::move(file));
    if (!headed || stored != static_cast<size_t>(length) || !closed) return zanErrCannotWrite;
    return length;
}

int32_t zanReadAppData(const char *path, void *destination, uint32_t offset, int32_t length) {
    // A negative length asks for nothing, as 0 does.
    if (length <= 0) return 0;
    if (path == nullptr) return zanErrCannotRead;
    UniqueFile file = openFile(path, O_RDONLY);
    if (!file) return zanErrCannotRead;
    KELsampleInfo info;
    const int32_t scanned = scanAiffStream(file.get(), &info);
    if (scanned != 0) return scanned;
    if (info.appDataSize == 0 || info.appDataOffset == 0 || info.appSignature != kAppSignature)
        return zanErrCannotRead;

    unsigned char *out = static_cast<unsigned char *>(destination);
    const uint32_t size = static_cast<uint32_t>(info.appDataSize);
    if (offset > size) {
        std::memset(out, 0, static_cast<size_t>(length));
        return 0;
    }
    const uint32_t wanted = static_cast<uint32_t>(length);
    const uint32_t count = offset + wanted <= size ? wanted : size - offset;
    std::memset(out, 0, static_cast<size_t>(length));
    // The data may run beyond 2^32; a position the stream cannot reach reads
    // nothing.
    const int64_t position = int64_t{info.appDataOffset} + offset;
    if (position > LONG_MAX || std::fseek(file.get(), static_cast<long>(position), SEEK_SET) != 0)
        return 0;
    return static_cast<int32_t>(std::fread(out, 1, count, file.get()));
}

}  // extern "C"
