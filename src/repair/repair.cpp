// zanRepairFile: mends the sizes and the frame count of a header that a
// crash or a cut left behind, touching no other byte.
#include "repair/repair.h"

#include "file/file.h"

#include <unistd.h>

#include <algorithm>

namespace zan {
namespace {

// Larger files have their header rewritten in place rather than copied.
constexpr int64_t kInPlaceFrom = int64_t{64} << 20;
// The most header bytes an in-place rewrite writes (in one call).
constexpr int64_t kLargestInPlaceSpan = 64 * 1024;
constexpr size_t kCopyBlock = 64 * 1024;

// The 32-bit fields a repair writes: FORM's size, COMM's size and frame
// count, SSND's size, each with its position in the file.
struct HeaderPatch {
    struct Field {
        int64_t position;
        uint32_t value;
    };
    Field fields[4];

    int64_t start() const { return 4; }  // FORM's size comes first
    int64_t end() const {
        int64_t end = 0;
        for (const Field &field : fields) end = std::max(end, field.position + 4);
        return end;
    }

    // Writes the fields that fall into bytes, which hold the file's bytes
    // from position `at` on.
    void apply(int64_t at, unsigned char *bytes, size_t count) const {
        for (const Field &field : fields) {
            unsigned char value[4];
            storeField32(value, field.value);
            for (int i = 0; i < 4; ++i) {
                const int64_t offset = field.position + i - at;
                if (offset >= 0 && offset < static_cast<int64_t>(count)) bytes[offset] = value[i];
            }
        }
    }
};

HeaderPatch patchFor(const FileSurvey &survey, const RepairPlan &plan) {
    return HeaderPatch{{{4, static_cast<uint32_t>(plan.formSize)},
                        {survey.commHeader + 4, static_cast<uint32_t>(plan.commSize)},
                        {survey.commHeader + 10, static_cast<uint32_t>(plan.frames)},
                        {survey.ssndHeader + 4, static_cast<uint32_t>(plan.ssndSize)}}};
}

// Whether the library's own scan of the mended file finds COMM and SSND
// where the survey did, with the mended values and every frame counted in
// reach, and the open-file reader takes the file: a chunk before them without
// its pad byte, or a second COMM or SSND, would lead the readers elsewhere,
// and a FORM AIFC further on makes the walk read COMM as AIFF-C.
bool readersAgree(FILE *mended, const FileSurvey &survey, const RepairPlan &plan) {
    KELsampleInfo info;
    SoundFormat format;
    return std::fseek(mended, 0, SEEK_SET) == 0 && scanAiffOrAifcStream(mended, &info) == 0 &&
           judgeSoundFormat(info, &format) == 0 && format.frames == plan.frames &&
           info.commFound &&
           info.commChunkOffset == survey.commHeader && info.numberOfFrames == plan.frames &&
           info.ssndFound && info.ssndChunkOffset == survey.ssndHeader &&
           info.ssndChunkSize == plan.ssndSize && info.soundDataOffset == survey.soundStart &&
           (plan.frames == 0 || info.soundDataEnd >= survey.soundStart + plan.frames * plan.frameBytes);
}

bool readWhole(FILE *file, int64_t position, unsigned char *bytes, size_t count) {
    return std::fseek(file, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

bool writeWhole(FILE *file, int64_t position, const unsigned char *bytes, size_t count) {
    return std::fseek(file, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fwrite(bytes, 1, count, file) == count && std::fflush(file) == 0 &&
           fsync(fileno(file)) == 0;
}

// Copies the file whole, with the patch applied, into the replacement.
int32_t writeMendedCopy(FILE *original, int64_t length, const HeaderPatch &patch, FILE *copy) {
    const UniqueBuffer block = allocateBuffer(kCopyBlock);
    if (!block) return zanErrCannotWrite;
    for (int64_t at = 0; at < length;) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(kCopyBlock, length - at));
        if (!readWhole(original, at, block.get(), count)) return zanErrCannotRead;
        patch.apply(at, block.get(), count);
        if (std::fwrite(block.get(), 1, count, copy) != count) return zanErrCannotWrite;
        at += static_cast<int64_t>(count);
    }
    return std::fflush(copy) == 0 ? 0 : zanErrCannotWrite;
}

// Rewrites the header bytes from FORM's size to the last field in one write.
// Where the readers would not agree with the mended header, the bytes as
// they were go back.
int32_t mendInPlace(FILE *file, const FileSurvey &survey, const RepairPlan &plan,
                    const HeaderPatch &patch) {
    const size_t count = static_cast<size_t>(patch.end() - patch.start());
    const UniqueBuffer original = allocateBuffer(count);
    const UniqueBuffer mended = allocateBuffer(count);
    if (!original || !mended) return zanErrCannotWrite;
    if (!readWhole(file, patch.start(), original.get(), count)) return zanErrCannotRead;
    std::memcpy(mended.get(), original.get(), count);
    patch.apply(patch.start(), mended.get(), count);
    if (!writeWhole(file, patch.start(), mended.get(), count)) return zanErrCannotWrite;
    if (readersAgree(file, survey, plan)) return 0;
    return writeWhole(file, patch.start(), original.get(), count) ? zanErrNoFrames : zanErrCannotWrite;
}

int32_t mendByReplacing(const char *path, FILE *file, const FileSurvey &survey,
                        const RepairPlan &plan, const HeaderPatch &patch) {
    return replaceFile(path, [&](FILE *copy) {
        const int32_t written = writeMendedCopy(file, survey.fileLength, patch, copy);
        if (written != 0) return written;
        return readersAgree(copy, survey, plan) ? 0 : zanErrNoFrames;
    });
}

}  // namespace
}  // namespace zan

using namespace zan;

extern "C" {

int32_t zanRepairFile(const char *path, uint32_t *framesBefore, uint32_t *framesAfter) {
    if (path == nullptr) return zanErrCannotRead;
    // One stream serves the survey and an in-place rewrite; a file that
    // cannot be opened for writing is still surveyed, so that its codes come
    // in order and a consistent one is reported as such.
    UniqueFile file = openFile(path, "rb+");
    const bool writable = file != nullptr;
    if (!writable) file = openFile(path, "rb");
    FileSurvey survey;
    RepairPlan plan;
    const int32_t surveyed = surveyAndPlan(file.get(), &survey, &plan);
    if (surveyed != 0) return surveyed;
    if (plan.refusal != 0) return plan.refusal;

    // A file consistent already is so only where the readers see it as the
    // survey does.
    const bool changes = planChangesHeader(survey, plan);
    if (!changes && !readersAgree(file.get(), survey, plan)) return zanErrNoFrames;
    if (changes) {
        if (!writable) return zanErrCannotWrite;
        const HeaderPatch patch = patchFor(survey, plan);
        const int32_t mended =
            survey.fileLength > kInPlaceFrom && patch.end() - patch.start() <= kLargestInPlaceSpan
                ? mendInPlace(file.get(), survey, plan, patch)
                : mendByReplacing(path, file.get(), survey, plan, patch);
        if (mended != 0) return mended;
    }
    if (framesBefore) *framesBefore = survey.numberOfFrames;
    if (framesAfter) *framesAfter = static_cast<uint32_t>(plan.frames);
    return changes ? 0 : 1;
}

}  // extern "C"
