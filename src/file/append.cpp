// Open files: appending. A handle made by zanCreate or zanOpenForAppend keeps
// the file open for reading and writing and appends through the same steps
// as zanWriteData, so that a sequence of appends leaves the same bytes and
// gives the same results either way; it reads as a handle of zanOpen does.
#include "file/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <new>
#include <utility>

namespace zan {
namespace {

// What a reader of the handle sees: the file's samples behind its header.
SoundFormat appendFormat(const AppendTarget &target) {
    SoundFormat format;
    format.encoding = target.encoding;
    format.channels = target.channels;
    format.sampleRate = decodeSampleRate(target.sampleRate);
    format.compressionType = target.compressionType;
    format.aifc = target.aifc;
    format.frames = target.frames;
    format.declaredFrames = target.frames;
    format.soundDataOffset = target.headerSize;
    format.frameBytes = frameBytesOf(target);
    return format;
}

// A handle for the target, with a working block of one write's frames; the
// stream is set once the file is open. Null when memory cannot be obtained.
zanFile *newAppendHandle(const AppendTarget &target) {
    zanFile *file = new (std::nothrow) zanFile{};
    if (file == nullptr) return nullptr;
    file->append = target;
    file->blockFrames = framesPerWrite(target, INT32_MAX);
    file->block = allocateBuffer(static_cast<size_t>(
        std::max<int64_t>(1, file->blockFrames * frameBytesOf(target))));
    if (!file->block) {
        delete file;
        return nullptr;
    }
    file->format = appendFormat(target);
    return file;
}

// Disk space for the appends is taken this many bytes ahead of the end of
// the file at a time, so that the file system finds room for a recording's
// blocks once every few megabytes rather than at every write.
constexpr int64_t kReserveStep = int64_t{4} << 20;

// Takes the space up to kReserveStep bytes beyond end, once end passes what
// was taken, without changing the file's length. Where the space cannot be
// had (a full disk, a file system that does not take it ahead) the appends
// go on without it and meet the same limits as zanWriteData's.
void reserveSpaceFor(zanFile *file, int64_t end) {
    if (end <= file->reservedEnd) return;
    const int64_t from = file->append.fileLength;
    file->reservedEnd = end + kReserveStep;
    fallocate(fileno(file->stream.get()), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
              static_cast<off_t>(file->reservedEnd - from));
}

// zanCreate's file when aifc is false, else zanCreateAifc's.
zanFile *createFile(const char *path, double sampleRate, bool aifc, uint32_t compressionType,
                    int32_t wordlength, int32_t channelCount, int32_t *result) {
    *result = zanErrCannotWrite;
    if (path == nullptr) return nullptr;
    if (aifc) {
        if (aifcHeaderSize(compressionType, wordlength, result) == 0) return nullptr;
    } else {
        *result = zanErrWordlength;
        if (!isWritableWordlength(wordlength)) return nullptr;
    }
    *result = zanErrChannels;
    if (channelCount < 1 || channelCount > INT16_MAX) return nullptr;

    *result = zanErrCannotWrite;
    unsigned char rate[kExtendedSize];
    double_to_ieee_80(sampleRate, rate);
    const AppendTarget target = newTarget(aifc, compressionType, wordlength, channelCount, rate);
    std::unique_ptr<zanFile> file(newAppendHandle(target));
    if (!file) return nullptr;
    *result = openToCreate(path, O_RDWR, &file->stream);
    if (*result != 0) return nullptr;
    *result = zanErrCannotWrite;
    if (!descriptorSource(fileno(file->stream.get()), &file->source)) return nullptr;
    file->append.file = file->stream.get();
    unsigned char header[kLargestAifcHeaderSize];
    fillHeader(target, 0, header);
    if (writeAt(file->stream.get(), header, target.headerSize, 0) != target.headerSize) return nullptr;
    *result = 0;
    return file.release();
}

zanFile *openForAppend(const char *path, int32_t *result) {
    *result = zanErrCannotWrite;
    if (path == nullptr) return nullptr;
    UniqueFile stream;
    AppendTarget target;
    *result = openAppendTarget(path, true, &stream, &target);
    if (*result != 0) return nullptr;
    // The checks zanWriteData makes of a block of one frame, and then its
    // need of a writable file.
    *result = refuseBlock(target, 1);
    if (*result != 0) return nullptr;
    *result = zanErrChannels;
    if (target.channels < 1) return nullptr;
    *result = zanErrCannotWrite;
    ByteSource source;
    if (!target.writable || !descriptorSource(fileno(stream.get()), &source)) return nullptr;
    zanFile *file = newAppendHandle(target);
    if (file == nullptr) return nullptr;
    file->stream = std::move(stream);
    file->source = source;
    *result = 0;
    return file;
}

}  // namespace

void releaseReservedSpace(zanFile *file) {
    if (file->reservedEnd != 0) cutAtOwnLength(file->stream.get());
}

}  // namespace zan

using namespace zan;

extern "C" {

zanFile *zanCreate(const char *path, double sampleRate, int32_t wordlength, int32_t channelCount,
                   int32_t *result) {
    int32_t created;
    zanFile *file = createFile(path, sampleRate, false, kNoCompression, wordlength, channelCount, &created);
    if (result) *result = created;
    return file;
}

zanFile *zanCreateAifc(const char *path, double sampleRate, uint32_t compressionType,
                       int32_t wordlength, int32_t channelCount, int32_t *result) {
    int32_t created;
    zanFile *file =
        createFile(path, sampleRate, true, compressionType, wordlength, channelCount, &created);
    if (result) *result = created;
    return file;
}

zanFile *zanOpenForAppend(const char *path, int32_t *result) {
    int32_t opened;
    zanFile *file = openForAppend(path, &opened);
    if (result) *result = opened;
    return file;
}

int32_t zanAppendFrames(zanFile *file, float **buffers, int32_t frameCount, int32_t channelCount) {
    if (frameCount == 0) return 0;
    if (file == nullptr || !file->block) return zanErrCannotWrite;
    AppendTarget &target = file->append;
    const int32_t refused = refuseBlock(target, frameCount);
    if (refused != 0) return refused;
    if (isGone(target.file)) return zanErrCannotWrite;
    reserveSpaceFor(file, target.headerSize + (int64_t{target.frames} + frameCount) * frameBytesOf(target));
    const int32_t written =
        appendBlock(&target, buffers, frameCount, channelCount, file->block.get(), file->blockFrames);
    file->format.frames = target.frames;
    file->format.declaredFrames = target.frames;
    return written;
}

}  // extern "C"
