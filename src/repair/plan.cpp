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

}  // namespace

void planRepair(const FileSurvey &survey, RepairPlan *plan) {
    *plan = RepairPlan{};
    plan->frames = survey.numberOfFrames;
    plan->commSize = survey.commSize;
    plan->ssndSize = survey.ssndDeclaredSize;
    plan->tornFrame = -1;
    if (!isAiffOrAifc(survey)) {
        plan->refusal = zanErrNotAiff;
        plan->formSize = survey.formSize;
        return;
    }
    if (survey.commHeader >= 0) plan->refusal = findFrameBytes(survey, &plan->frameBytes);
    if (plan->refusal == 0 && (survey.commHeader < 0 || survey.ssndHeader < 0))
        plan->refusal = zanErrNoFrames;

    int64_t formEnd = survey.chunksEnd;
    if (plan->frameBytes > 0 && survey.ssndHeader >= 0) {
        const int64_t held = std::max<int64_t>(0, survey.soundEnd - survey.soundStart) / plan->frameBytes;
        plan->frames = held;
        if (survey.ssndLast) {
            // The last chunk holds the whole frames; a torn frame stays behind
            // it, where the next append overwrites it. The pad byte of an odd
            // size is counted where the file has it.
            const int64_t dataEnd = survey.soundStart + held * plan->frameBytes;
            plan->ssndSize = 8 + int64_t{survey.ssndOffset} + held * plan->frameBytes;
            formEnd = dataEnd + ((plan->ssndSize & 1) && dataEnd < survey.fileLength ? 1 : 0);
            if (survey.soundEnd > dataEnd) {
                plan->tornFrame = dataEnd;
                plan->tornBytes = survey.soundEnd - dataEnd;
            }
        }
    }
    plan->formSize = formEnd - 8;
    if (plan->refusal == 0 &&
        (plan->frames > UINT32_MAX || plan->ssndSize > UINT32_MAX || plan->formSize > UINT32_MAX))
        plan->refusal = zanErrCannotWrite;  // the header's 32-bit fields cannot hold the file
}

bool planChangesHeader(const FileSurvey &survey, const RepairPlan &plan) {
    return plan.frames != survey.numberOfFrames || plan.commSize != survey.commDeclaredSize ||
           plan.ssndSize != survey.ssndDeclaredSize || plan.formSize != survey.formSize;
}

}  // namespace zan
