// Planning a repair: the header that matches what a surveyed file holds.
#include "repair/repair.h"

#include "metadata/metadata.h"
#include "samples/decoders.h"

#include <algorithm>

namespace zan {
namespace {

bool isAiffOrAifc(const FileSurvey &survey) {
    return survey.leadingId == kFormId &&
           (survey.formType == kAiffType || survey.formType == kAifcType);
}

// The bytes of a frame of the surveyed COMM, or the code that refuses it.
int32_t findFrameBytes(const FileSurvey &survey, int64_t *frameBytes) {
    const bool aifc = survey.formType == kAifcType;
    if (aifc && !isDecodedCompression(survey.compressionType)) return zanErrCompression;
    if (survey.numberOfChannels < 1) return zanErrChannels;
    SampleEncoding encoding;
    const int32_t found =
        findEncoding(aifc ? survey.compressionType : kNoCompression, survey.wordlength, &encoding);
    if (found != 0) return found;
    *frameBytes = int64_t{survey.numberOfChannels} * encoding.bytes;
    return 0;
}

// Whether the bytes of a torn frame would pass for a chunk header behind the
// whole frames, which end at dataEnd: right there, or behind the pad byte of
// an odd size.
bool tornFramePassesForChunk(const ByteSource &source, const FileSurvey &survey, int64_t dataEnd) {
    const bool odd = ((dataEnd - survey.ssndHeader) & 1) != 0;
    return chunkStartsAt(source, dataEnd) || (odd && chunkStartsAt(source, dataEnd + 1));
}

constexpr int64_t kTagHeaderSize = 10;
constexpr int64_t kTagSearchBlock = 64 * 1024;

// Where the sound data end in front of a chunk header at chunk: behind the
// whole frames up to it, or behind those up to the zero pad byte of an odd
// SSND right in front of it (the pad byte where both would do). -1 where
// neither holds.
int64_t soundEndBefore(const ByteSource &source, const FileSurvey &survey, int64_t frameBytes,
                       int64_t chunk) {
    const int64_t held = chunk - survey.soundStart;
    if (held < 0 || ((chunk - survey.ssndHeader) & 1) != 0) return -1;  // SSND would lack its pad byte
    unsigned char pad = 1;
    if (held > 0 && (held - 1) % frameBytes == 0 && readSource(source, &pad, 1, chunk - 1) == 1 && pad == 0)
        return chunk - 1;
    return held % frameBytes == 0 ? chunk : -1;
}

// Whether the "ID3" at tag starts a tag left inside the sound data, which
// end at end: the tag's header is one the metadata reader reads (of a length
// it reads, only the flags its version defines), and the tag ends where the
// sound data end, or one byte before at the zero pad byte of an odd length;
// the sound ends in front of its chunk header, `ID3 ` (or `id3 `) holding the
// tag's length, or in front of the tag where no such header stands there
// (but for a header of that ID holding another length: then nothing is
// sure). Sets *dataEnd to where the sound then ends.
bool tagAt(const ByteSource &source, const FileSurvey &survey, int64_t frameBytes, int64_t tag, int64_t end,
           RepairPlan *plan, int64_t *dataEnd) {
    unsigned char bytes[kChunkHeaderSize + kTagHeaderSize] = {};
    const bool room = tag - static_cast<int64_t>(kChunkHeaderSize) >= survey.soundStart;
    const int64_t count = room ? sizeof bytes : kTagHeaderSize;  // the chunk header too, where there is room
    if (readSource(source, bytes + sizeof bytes - count, count, tag + kTagHeaderSize - count) != count) return false;
    const unsigned char *header = bytes + kChunkHeaderSize;
    const int64_t length = id3TagLength(header, end - tag);
    if (length == 0 || length > kMaxTagBytes || !id3FlagsDefined(header)) return false;
    unsigned char pad = 1;
    const bool padded = (length & 1) && tag + length == end - 1 && readSource(source, &pad, 1, end - 1) == 1 &&
                        pad == 0;
    if (tag + length != end && !padded) return false;
    const uint32_t id = loadField32(bytes);
    const bool chunkHeader = id == kId3Id || id == kLowerId3Id;
    if (chunkHeader && loadField32(bytes + 4) != length) return false;
    *dataEnd = soundEndBefore(source, survey, frameBytes,
                              chunkHeader ? tag - static_cast<int64_t>(kChunkHeaderSize) : tag);
    if (*dataEnd < 0) return false;
    plan->id3Tag = tag;
    plan->id3Bytes = length;
    plan->id3WritesHeader = !chunkHeader;
    plan->id3WritesPad = (length & 1) && !padded;
    return true;
}

// The ID3 tag that ends where sound data ending at end end, as tagAt takes
// it; where several would do, the one nearest the end. The search covers the
// bytes a tag the reader reads could take, block by block from the end.
bool tagEndingAt(const ByteSource &source, const FileSurvey &survey, int64_t frameBytes, int64_t end,
                 RepairPlan *plan, int64_t *dataEnd) {
    const UniqueBuffer block = allocateBuffer(kTagSearchBlock + 2);
    if (!block) return false;
    const int64_t first = std::max(survey.soundStart, end - 1 - static_cast<int64_t>(kMaxTagBytes));
    for (int64_t last = end - kTagHeaderSize; last >= first; last -= kTagSearchBlock) {
        const int64_t from = std::max(first, last - kTagSearchBlock + 1);
        const int64_t count = last + 3 - from;  // up to the "ID3" of a tag starting at last
        if (readSource(source, block.get(), count, from) != count) return false;
        bool found = false;
        for (const unsigned char *at = block.get(), *stop = block.get() + (last + 1 - from);
             (at = static_cast<const unsigned char *>(std::memchr(at, 'I', static_cast<size_t>(stop - at))));
             ++at)
            if (at[1] == 'D' && at[2] == '3')
                found = tagAt(source, survey, frameBytes, from + (at - block.get()), end, plan, dataEnd) || found;
        if (found) return true;
    }
    return false;
}

// An ID3 tag that an edit which took the chunks behind SSND for sound left
// at the end of the sound data. Where a second tag would end where the
// sound then ends, tags stand one behind the other and nothing tells which
// of them the sound ends in front of: none is taken.
bool findTagInSound(const ByteSource &source, const FileSurvey &survey, int64_t frameBytes,
                    RepairPlan *plan, int64_t *dataEnd) {
    const RepairPlan none = *plan;
    if (!tagEndingAt(source, survey, frameBytes, std::min(survey.soundEnd, survey.fileLength), plan, dataEnd)) {
        *plan = none;
        return false;
    }
    RepairPlan second = none;
    int64_t secondEnd;
    if (!tagEndingAt(source, survey, frameBytes, *dataEnd, &second, &secondEnd)) return true;
    *plan = none;
    return false;
}

}  // namespace

int32_t surveyAndPlan(const ByteSource &source, FileSurvey *survey, RepairPlan *plan) {
    if (!surveySource(source, survey)) return zanErrCannotRead;
    planRepair(source, *survey, plan);
    return 0;
}

void planRepair(const ByteSource &source, const FileSurvey &survey, RepairPlan *plan) {
    *plan = RepairPlan{};
    plan->frames = survey.numberOfFrames;
    plan->commSize = survey.commSize;
    plan->ssndSize = survey.ssndDeclaredSize;
    plan->tornFrame = -1;
    plan->padOnlyFormSize = -1;
    plan->id3Tag = -1;
    if (!isAiffOrAifc(survey)) {
        plan->refusal = zanErrNotAiff;
        plan->formSize = survey.formSize;
        return;
    }
    if (survey.commHeader >= 0) plan->refusal = findFrameBytes(survey, &plan->frameBytes);
    if (plan->refusal == 0 && (survey.commHeader < 0 || survey.ssndHeader < 0))
        plan->refusal = zanErrNoFrames;

    int64_t formEnd = survey.chunksEnd;
    int64_t padByte = survey.lastPadByte;
    int64_t tagDataEnd;
    if (plan->frameBytes > 0 && survey.ssndHeader >= 0 &&
        findTagInSound(source, survey, plan->frameBytes, plan, &tagDataEnd)) {
        // The tag's chunk stands behind SSND again, which ends in front of
        // it (and of its pad byte). Where the repair writes no byte, FORM's
        // stored size may be off by the tag's pad byte alone, as by any last
        // chunk's; else it counts what is written.
        plan->frames = (tagDataEnd - survey.soundStart) / plan->frameBytes;
        plan->ssndSize = tagDataEnd - survey.ssndHeader - static_cast<int64_t>(kChunkHeaderSize);
        formEnd += insertedBytes(*plan);
        if (insertedBytes(*plan) > 0) padByte = -1;
        else if (survey.ssndLast) padByte = (plan->id3Bytes & 1) ? plan->id3Tag + plan->id3Bytes : -1;
    } else if (plan->frameBytes > 0 && survey.ssndHeader >= 0) {
        const int64_t held = std::max<int64_t>(0, survey.soundEnd - survey.soundStart) / plan->frameBytes;
        plan->frames = held;
        int64_t dataEnd = survey.soundStart + held * plan->frameBytes;
        if (survey.soundEnd > dataEnd) {
            plan->tornFrame = dataEnd;
            plan->tornBytes = survey.soundEnd - dataEnd;
        }
        if (survey.ssndLast && !survey.ssndSizeTrusted) {
            // An open last chunk is closed behind the whole frames; a torn
            // frame stays behind it, where the next append overwrites it,
            // unless its bytes would pass for a chunk there, or the sound
            // would then end where an ID3 tag ends, and read as a tag taken
            // into it: then the chunk keeps them. The pad byte of an odd
            // size is counted where the file has it. (A trusted size keeps a
            // torn frame it holds.)
            RepairPlan tag = *plan;
            int64_t tagDataEnd;
            if (survey.soundEnd > dataEnd &&
                (tornFramePassesForChunk(source, survey, dataEnd) ||
                 tagEndingAt(source, survey, plan->frameBytes, dataEnd, &tag, &tagDataEnd)))
                dataEnd = survey.soundEnd;
            plan->ssndSize = dataEnd - survey.ssndHeader - static_cast<int64_t>(kChunkHeaderSize);
            formEnd = dataEnd + ((plan->ssndSize & 1) && dataEnd < survey.fileLength ? 1 : 0);
            padByte = (plan->ssndSize & 1) ? dataEnd : -1;
        }
    }
    plan->formSize = formEnd - 8;
    const int64_t storedEnd = int64_t{survey.formSize} + 8;
    if (padByte >= 0 && std::min(storedEnd, formEnd) == padByte && std::max(storedEnd, formEnd) == padByte + 1) {
        plan->padOnlyFormSize = plan->formSize;
        plan->formSize = survey.formSize;
    }
    if (plan->refusal == 0 &&
        (plan->frames > UINT32_MAX || plan->ssndSize > UINT32_MAX || plan->formSize > UINT32_MAX))
        plan->refusal = zanErrCannotWrite;  // the header's 32-bit fields cannot hold the file
}

bool planChangesHeader(const FileSurvey &survey, const RepairPlan &plan) {
    return plan.frames != survey.numberOfFrames || plan.commSize != survey.commDeclaredSize ||
           plan.ssndSize != survey.ssndDeclaredSize || plan.formSize != survey.formSize ||
           insertedBytes(plan) > 0;
}

}  // namespace zan
