// zanRepairFile: mends the sizes and the frame count of a header that a
// crash or a cut left behind, touching no other byte.
#include "repair/repair.h"

#include "file/file.h"
#include "metadata/metadata.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
// and a FORM AIFC further on makes the walk read COMM as AIFF-C. Where a tag
// was left inside the sound, the walk meets its chunk where the repair puts
// it, behind SSND.
bool readersAgree(const ByteSource &mended, const FileSurvey &survey, const RepairPlan &plan) {
    KELsampleInfo info;
    SoundFormat format;
    std::vector<ChunkPlace> chunks;
    const auto isTagChunk = [&](const ChunkPlace &c) {
        return (c.id == kId3Id || c.id == kLowerId3Id) && c.start == id3ChunkStart(plan) && c.size == plan.id3Bytes;
    };
    return scanAiffOrAifcSourceChunks(mended, &info, &chunks, plan.id3Tag >= 0 ? kMaxChunks : 0) == 0 &&
           (plan.id3Tag < 0 || std::any_of(chunks.begin(), chunks.end(), isTagChunk)) &&
           judgeSoundFormat(info, &format) == 0 && format.frames == plan.frames &&
           info.commFound &&
           info.commChunkOffset == survey.commHeader && info.numberOfFrames == plan.frames &&
           info.ssndFound && info.ssndChunkOffset == survey.ssndHeader &&
           info.ssndChunkSize == plan.ssndSize && info.soundDataOffset == survey.soundStart &&
           (plan.frames == 0 || info.soundDataEnd >= survey.soundStart + plan.frames * plan.frameBytes);
}

bool readersAgree(FILE *file, const FileSurvey &survey, const RepairPlan &plan) {
    ByteSource source;
    return descriptorSource(fileno(file), &source) && readersAgree(source, survey, plan);
}

bool readWhole(FILE *file, int64_t position, unsigned char *bytes, size_t count) {
    return std::fseek(file, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

bool writeWhole(FILE *file, int64_t position, const unsigned char *bytes, size_t count) {
    return writeAt(file, bytes, count, position) == count && fsync(fileno(file)) == 0;
}

// Copies the bytes from `from` up to `to` of the file, with the patch
// applied, into the replacement.
int32_t copyPatched(FILE *original, int64_t from, int64_t to, const HeaderPatch &patch, unsigned char *block,
                    FILE *copy) {
    for (int64_t at = from; at < to;) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(kCopyBlock, to - at));
        if (!readWhole(original, at, block, count)) return zanErrCannotRead;
        patch.apply(at, block, count);
        if (std::fwrite(block, 1, count, copy) != count) return zanErrCannotWrite;
        at += static_cast<int64_t>(count);
    }
    return 0;
}

// Copies the file whole, with the patch applied, into the replacement, and
// writes the chunk header of a tag left in the sound without one in front of
// it, and the pad byte of an odd tag without one behind it.
int32_t writeMendedCopy(FILE *original, int64_t length, const RepairPlan &plan, const HeaderPatch &patch,
                        FILE *copy) {
    const UniqueBuffer block = allocateBuffer(kCopyBlock);
    if (!block) return zanErrCannotWrite;
    const int64_t tag = plan.id3Tag >= 0 ? plan.id3Tag : length;
    const int64_t tagEnd = plan.id3Tag >= 0 ? tag + plan.id3Bytes : length;
    unsigned char header[kChunkHeaderSize];
    storeField32(header, kId3Id);
    storeField32(header + 4, static_cast<uint32_t>(plan.id3Bytes));
    const unsigned char pad = 0;
    if (const int32_t front = copyPatched(original, 0, tag, patch, block.get(), copy)) return front;
    if (plan.id3WritesHeader && std::fwrite(header, 1, sizeof header, copy) != sizeof header)
        return zanErrCannotWrite;
    if (const int32_t body = copyPatched(original, tag, tagEnd, patch, block.get(), copy)) return body;
    if (plan.id3WritesPad && std::fwrite(&pad, 1, 1, copy) != 1) return zanErrCannotWrite;
    if (const int32_t rest = copyPatched(original, tagEnd, length, patch, block.get(), copy)) return rest;
    return std::fflush(copy) == 0 ? 0 : zanErrCannotWrite;
}

// The file as it reads once mended, with nothing written: its bytes, the
// patch applied to those it covers, as a source of its own.
struct MendedView {
    int fd;
    const HeaderPatch *patch;

    static int64_t read(void *context, void *destination, int64_t position, int64_t length) {
        const MendedView *view = static_cast<const MendedView *>(context);
        ssize_t got;
        do got = pread(view->fd, destination, static_cast<size_t>(length), static_cast<off_t>(position));
        while (got < 0 && errno == EINTR);
        if (got > 0)
            view->patch->apply(position, static_cast<unsigned char *>(destination), static_cast<size_t>(got));
        return got;
    }
};

// Rewrites the header bytes from FORM's size to the last field in one
// write, once the readers are known to agree with the mended header: where
// they would not, nothing is written.
int32_t mendInPlace(FILE *file, const FileSurvey &survey, const RepairPlan &plan,
                    const HeaderPatch &patch) {
    MendedView view{fileno(file), &patch};
    const ByteSource mended{survey.fileLength, nullptr, MendedView::read, &view};
    if (!readersAgree(mended, survey, plan)) return zanErrNoFrames;
    const size_t count = static_cast<size_t>(patch.end() - patch.start());
    const UniqueBuffer bytes = allocateBuffer(count);
    if (!bytes) return zanErrCannotWrite;
    if (!readWhole(file, patch.start(), bytes.get(), count)) return zanErrCannotRead;
    patch.apply(patch.start(), bytes.get(), count);
    return writeWhole(file, patch.start(), bytes.get(), count) ? 0 : zanErrCannotWrite;
}

int32_t mendByReplacing(const char *path, FILE *file, const FileSurvey &survey,
                        const RepairPlan &plan, const HeaderPatch &patch) {
    return replaceFile(path, file, [&](FILE *copy) {
        const int32_t written = writeMendedCopy(file, survey.fileLength, plan, patch, copy);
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
    UniqueFile file;
    bool writable;
    const int32_t opened = openToRewrite(path, &file, &writable);
    if (opened != 0) return opened;
    ByteSource source;
    FileSurvey survey;
    RepairPlan plan;
    if (!descriptorSource(fileno(file.get()), &source)) return zanErrCannotRead;
    const int32_t surveyed = surveyAndPlan(source, &survey, &plan);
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
            survey.fileLength > kInPlaceFrom && patch.end() - patch.start() <= kLargestInPlaceSpan &&
                    insertedBytes(plan) == 0  // in place, bytes are overwritten, never inserted
                ? mendInPlace(file.get(), survey, plan, patch)
                : mendByReplacing(path, file.get(), survey, plan, patch);
        if (mended != 0) return mended;
    }
    if (framesBefore) *framesBefore = survey.numberOfFrames;
    if (framesAfter) *framesAfter = static_cast<uint32_t>(plan.frames);
    return changes ? 0 : 1;
}

}  // extern "C"
