// zanRepairFile on a copy of an arbitrary file. A refusal, or a file found
// consistent, must leave the copy as it was, byte for byte. A repair may
// change only the 32-bit size and frame fields of FORM, COMM and SSND (every
// sample byte stays), and insert only the chunk header and the pad byte of an
// ID3 tag that zanCheckFile found in the sound, and must leave a file that
// the open-file reader and zanCheckFile take for sound, with every frame it
// counts readable, and that a second repair finds consistent.
#include "fuzz_input.h"
#include "zanther.h"

#include <vector>

namespace {

bool startsWith(const std::vector<uint8_t> &bytes, size_t at, const char *id) {
    return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, id, 4) == 0;
}

// Whether byte i of the original lies in a field a repair may rewrite: FORM's
// ckSize, or the ckSize or numSampleFrames of a COMM header, or the ckSize of
// an SSND header, wherever such a header stands.
bool mayBeRewritten(const std::vector<uint8_t> &original, size_t i) {
    if (i >= 4 && i < 8) return true;
    for (size_t back = 4; back <= 13 && back <= i; ++back) {
        const size_t header = i - back;
        if (startsWith(original, header, "COMM") && (back < 8 || back >= 10)) return true;
        if (startsWith(original, header, "SSND") && back < 8) return true;
    }
    return false;
}

// The repaired file without what a repair may insert around the ID3 tag
// that zanCheckFile found in the original's sound (at tag, of length bytes):
// an `ID3 ` chunk header of its length in front of it, a zero pad byte behind
// it. Each insertion must be what it should be.
std::vector<uint8_t> withoutTagInsertions(std::vector<uint8_t> repaired, size_t originalSize,
                                          const zanFinding *tag) {
    const size_t inserted = repaired.size() - originalSize;
    if (repaired.size() < originalSize || inserted == 0) return repaired;
    fuzz::check(tag != nullptr && (inserted == 1 || inserted == 8 || inserted == 9),
                "a repair changed the file's length");
    const size_t at = static_cast<size_t>(tag->offset);
    const size_t length = static_cast<size_t>(tag->declared);
    if (inserted >= 8) {
        const uint8_t header[8] = {'I', 'D', '3', ' ', static_cast<uint8_t>(length >> 24),
                                   static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length)};
        fuzz::check(std::memcmp(repaired.data() + at, header, 8) == 0, "a repair wrote another chunk header");
        repaired.erase(repaired.begin() + static_cast<std::ptrdiff_t>(at), repaired.begin() + static_cast<std::ptrdiff_t>(at + 8));
    }
    if (inserted & 1) {
        fuzz::check((length & 1) && repaired[at + length] == 0, "a repair wrote another pad byte");
        repaired.erase(repaired.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    return repaired;
}

void checkUnchanged(const char *path, const std::vector<uint8_t> &original, const char *what) {
    fuzz::check(fuzz::readFile(path) == original, what);
}

void checkReadable(const char *path, uint32_t frames) {
    int32_t opened = 1;
    zanFile *file = zanOpen(path, &opened);
    fuzz::check(file != nullptr && opened == 0, "the open-file reader refuses a repaired file");
    fuzz::check(zanFileFrames(file) == frames, "the open-file reader counts other frames than the repair");
    const int32_t channels = zanFileChannels(file);
    const int32_t window = frames < 64 ? static_cast<int32_t>(frames) : 64;
    if (frames > 0 && channels <= 8) {
        std::vector<std::vector<float>> samples(static_cast<size_t>(channels), std::vector<float>(64));
        std::vector<float *> buffers;
        for (auto &channel : samples) buffers.push_back(channel.data());
        fuzz::check(zanReadFrames(file, buffers.data(), frames - static_cast<uint32_t>(window), window,
                                  channels) == window,
                    "the last frames a repair counts cannot be read");
    }
    zanClose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> original(data, data + size);
    const char *path = fuzz::scratchPath(0);
    fuzz::writeFile(path, data, size);

    std::vector<zanFinding> originalFindings(32);
    const int32_t originalFound = zanCheckFile(path, originalFindings.data(), 32);
    const zanFinding *tag = nullptr;
    for (int32_t i = 0; i < originalFound && i < 32; ++i)
        if (originalFindings[static_cast<size_t>(i)].kind == zanFindId3InSound) tag = &originalFindings[static_cast<size_t>(i)];

    uint32_t before = 0xDEADBEEF, after = 0xDEADBEEF;
    const int32_t result = zanRepairFile(path, &before, &after);
    if (result < 0) {
        fuzz::check(result == zanErrNotAiff || result == zanErrCompression || result == zanErrChannels ||
                        result == zanErrWordlength || result == zanErrNoFrames || result == zanErrCannotWrite,
                    "zanRepairFile gave an unexpected code");
        fuzz::check(before == 0xDEADBEEF && after == 0xDEADBEEF, "a refusal set the frame counts");
        checkUnchanged(path, original, "a refused repair changed the file");
        return 0;
    }
    fuzz::check(result == 0 || result == 1, "zanRepairFile gave an unexpected result");
    if (result == 1) {
        fuzz::check(before == after, "a consistent file has two frame counts");
        checkUnchanged(path, original, "a consistent file was changed");
    } else {
        const std::vector<uint8_t> repaired = withoutTagInsertions(fuzz::readFile(path), size, tag);
        fuzz::check(repaired.size() == original.size(), "a repair changed the file's length");
        for (size_t i = 0; i < size; ++i)
            if (repaired[i] != original[i])
                fuzz::check(mayBeRewritten(original, i), "a repair changed a byte outside the header fields");
    }

    checkReadable(path, after);
    const int32_t found = zanCheckFile(path, nullptr, 0);
    std::vector<zanFinding> findings(found > 0 ? static_cast<size_t>(found) : 0);
    fuzz::check(found >= 0 && zanCheckFile(path, findings.data(), found) == found,
                "zanCheckFile cannot read a repaired file");
    for (const zanFinding &f : findings)
        fuzz::check(f.kind != zanFindFramesMissing && f.kind != zanFindFramesUncounted &&
                        f.kind != zanFindCommSize && f.kind != zanFindSsndSize && f.kind != zanFindFormSize &&
                        f.kind != zanFindNotAiff && f.kind != zanFindNoComm && f.kind != zanFindNoSsnd &&
                        f.kind != zanFindId3InSound,
                    "zanCheckFile finds what a repair mends in a repaired file");

    const std::vector<uint8_t> once = fuzz::readFile(path);
    uint32_t again = 0;
    fuzz::check(zanRepairFile(path, nullptr, &again) == 1 && again == after,
                "a second repair does not find the file consistent");
    checkUnchanged(path, once, "a second repair changed the file");
    return 0;
}
