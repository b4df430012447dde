// Planning a repair: the header that matches what a surveyed file holds.
#include "repair/repair.h"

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
    if (plan->frameBytes > 0 && survey.ssndHeader >= 0) {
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
            // unless its bytes would pass for a chunk there: then the chunk
            // keeps them. The pad byte of an odd size is counted where the
            // file has it. (A trusted size keeps a torn frame it holds.)
            if (survey.soundEnd > dataEnd && tornFramePassesForChunk(source, survey, dataEnd))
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
           plan.ssndSize != survey.ssndDeclaredSize || plan.formSize != survey.formSize;
}

}  // namespace zan
