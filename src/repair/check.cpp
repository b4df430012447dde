// zanCheckFile: names what is wrong with a file, from the survey the repair
// makes and the plan it would follow.
#include "instrument/instrument.h"
#include "repair/repair.h"

#include <cmath>

namespace zan {
namespace {

constexpr double kHighestRate = 10e6;
// Where COMM's fields lie in its chunk: numSampleFrames, sampleRate and
// AIFF-C's compressionType.
constexpr int64_t kFramesField = 10;
// Offsets count from the chunk's ID, so they include its 8-byte header: 8, then 2 bytes of
// channels, put the frame count at 10; its 4 bytes and the 2 of the word length put the rate at
// 16.
constexpr int64_t kRateField = 16;
constexpr int64_t kCompressionField = 26;
// Where INST's loops lie in its chunk, each a playMode, a begin and an end
// marker ID.
constexpr int64_t kSustainLoopField = 16;
constexpr int64_t kLoopFieldSize = 6;

// The caller's array of findings: filled up to its capacity, counted beyond.
class Findings {
public:
    // A null array gets capacity 0, so a caller can ask for the count alone.
    Findings(zanFinding *out, int32_t capacity) : out_(out), capacity_(out ? capacity : 0) {}

    // The count rises even when nothing is stored, so a result above the capacity tells the caller
    // how large an array to bring.
    void add(int32_t kind, int64_t offset, int64_t declared = 0, int64_t actual = 0) {
        if (count_ < capacity_) out_[count_] = zanFinding{kind, offset, declared, actual};
        ++count_;
    }
    int32_t count() const { return count_; }

private:
    zanFinding *out_;
    int32_t capacity_;
    int32_t count_ = 0;
};

// Sets what the file declares against what the plan would write; each difference is a finding. A
// negative offset in survey or plan means the thing was not found. Header offsets point at a
// chunk's ID, so its size field lies 4 bytes on.
void judgeChunks(const FileSurvey &survey, const RepairPlan &plan, Findings *found) {
    const int64_t comm = survey.commHeader;
    const int64_t ssnd = survey.ssndHeader;
    // planRepair refuses a compression only after COMM was found, so comm is a real offset here.
    if (plan.refusal == zanErrCompression)
        found->add(zanFindCompression, comm + kCompressionField, survey.compressionType);
    // A missing chunk has no place of its own; 12 is where the first chunk stands, behind FORM's
    // ID, size and type.
    if (comm < 0) found->add(zanFindNoComm, 12);
    if (ssnd < 0) found->add(zanFindNoSsnd, 12);
    if (plan.id3Tag >= 0) found->add(zanFindId3InSound, plan.id3Tag, plan.id3Bytes, plan.frames);
    // Without a frame size or SSND the plan's frame count is just the stored one, and comparing
    // them would say nothing. With both, 1000 declared and 800 held gives zanFindFramesMissing
    // with 1000 and 800.
    if (plan.frameBytes > 0 && ssnd >= 0) {
        if (plan.frames < survey.numberOfFrames)
            found->add(zanFindFramesMissing, comm + kFramesField, survey.numberOfFrames, plan.frames);
        if (plan.frames > survey.numberOfFrames)
            found->add(zanFindFramesUncounted, comm + kFramesField, survey.numberOfFrames, plan.frames);
    }
    if (comm >= 0 && plan.commSize != survey.commDeclaredSize)
        found->add(zanFindCommSize, comm + 4, survey.commDeclaredSize, plan.commSize);
    if (ssnd >= 0 && plan.ssndSize != survey.ssndDeclaredSize)
        found->add(zanFindSsndSize, ssnd + 4, survey.ssndDeclaredSize, plan.ssndSize);
    if (plan.formSize != survey.formSize) found->add(zanFindFormSize, 4, survey.formSize, plan.formSize);
    // When only the pad byte separates the two sizes, planRepair puts the stored size back into
    // formSize, so the comparison above stays quiet and this finding takes its place.
    if (plan.padOnlyFormSize >= 0) found->add(zanFindFormSizePad, 4, survey.formSize, plan.padOnlyFormSize);
    if (plan.tornFrame >= 0) found->add(zanFindTornFrame, plan.tornFrame, 0, plan.tornBytes);
    if (survey.unpaddedChunk >= 0)
        found->add(zanFindMissingPad, survey.unpaddedChunk, survey.unpaddedSize);
    if (survey.unpaddedLast >= 0)
        found->add(zanFindMissingFinalPad, survey.unpaddedLast, survey.unpaddedLastSize);
    if (survey.chunksEnd < survey.fileLength)
        found->add(zanFindTrailingBytes, survey.chunksEnd, 0, survey.fileLength - survey.chunksEnd);
    if (survey.secondComm >= 0) found->add(zanFindSecondComm, survey.secondComm);
    if (survey.secondSsnd >= 0) found->add(zanFindSecondSsnd, survey.secondSsnd);
}

// The loops and markers as the readers scan them: a loop of a defined mode
// whose markers are missing or do not begin before they end, markers beyond
// the frames the file holds.
void judgeInstrument(const ByteSource &source, const FileSurvey &survey, const RepairPlan &plan, Findings *found) {
    KELsampleInfo info;
    // A file the scan refuses gets no loop or marker findings; those of judgeChunks stand.
    if (scanAiffOrAifcSource(source, &info) != 0) return;
    const StoredLoop *loops[] = {&info.sustainLoop, &info.releaseLoop};
    for (int64_t which = 0; info.instFound && which < 2; ++which) {
        const StoredLoop &loop = *loops[which];
        if (loop.playMode != zanForwardLooping && loop.playMode != zanForwardBackwardLooping) continue;
        // The sustain loop (which 0) lies at 16, the release loop (which 1) at 22; in each, the
        // begin marker ID follows the 2-byte playMode and the end marker ID lies 4 bytes in.
        const int64_t field = info.instChunkOffset + kSustainLoopField + which * kLoopFieldSize;
        const int begin = findMarker(info, loop.beginMarker);
        const int end = findMarker(info, loop.endMarker);
        if (begin < 0) found->add(zanFindLoopMarkerMissing, field + 2, which, loop.beginMarker);
        if (end < 0) found->add(zanFindLoopMarkerMissing, field + 4, which, loop.endMarker);
        // Needs both markers. Equal positions count too, as such a loop holds no frames; the
        // reported difference is then 0, while a begin at 500 and an end at 300 give 200.
        if (begin >= 0 && end >= 0 && markerPosition(info, begin) >= markerPosition(info, end))
            found->add(zanFindLoopReversed, field, which,
                       int64_t{markerPosition(info, begin)} - markerPosition(info, end));
    }
    // Markers are measured against the frames really held where the plan could count them, else
    // against COMM's count.
    const int64_t frames = plan.frameBytes > 0 && survey.ssndHeader >= 0 ? plan.frames : survey.numberOfFrames;
    for (uint32_t i = 0; i < info.markerCount; ++i) {
        const uint32_t position = markerPosition(info, static_cast<int>(i));
        // A marker at exactly the frame count passes: it stands behind the last frame. Each marker
        // beyond gives its own finding, all at the MARK chunk's offset.
        if (position > frames) found->add(zanFindMarkerBeyondEnd, info.markChunkOffset, position, frames);
    }
}

// NaN fails both comparisons of the range test and so is reported along with zero, negative and
// too high rates.
void judgeRate(const FileSurvey &survey, Findings *found) {
    const double rate = survey.sampleRate;
    if (survey.commHeader < 0 || (rate > 0 && rate <= kHighestRate)) return;
    // Stays for rates of 2^62 and above, infinity included, since converting a double beyond the
    // 64-bit range is undefined. Others are rounded to the nearest integer: 10000000.6 is reported
    // as 10000001.
    int64_t declared = INT64_MAX;
    if (std::isnan(rate)) declared = INT64_MIN;
    else if (rate < -0x1p62) declared = INT64_MIN + 1;  // within the range, and not NaN's value
    else if (rate < 0x1p62) declared = static_cast<int64_t>(std::floor(rate + 0.5));
    found->add(zanFindSampleRate, survey.commHeader + kRateField, declared);
}

}  // namespace
}  // namespace zan

using namespace zan;

extern "C" {

// Depends on the kind alone, not on a finding's numbers. A new kind must be added to a case here,
// or it gets zanErrArgument.
int32_t zanFindingSeverity(int32_t kind) {
    switch (kind) {
    case zanFindNotAiff:
    case zanFindCompression:
    case zanFindNoComm:
    case zanFindNoSsnd:
    case zanFindId3InSound:
    case zanFindFramesMissing:
    case zanFindCommSize:
    case zanFindSsndSize:
        return zanError;
    case zanFindFramesUncounted:
    case zanFindFormSize:
    case zanFindTornFrame:
    case zanFindMissingPad:
    case zanFindTrailingBytes:
    case zanFindSecondComm:
    case zanFindSecondSsnd:
    case zanFindLoopMarkerMissing:
    case zanFindLoopReversed:
    case zanFindMarkerBeyondEnd:
    case zanFindSampleRate:
        return zanWarning;
    case zanFindMissingFinalPad:
    case zanFindFormSizePad:
        return zanNote;
    default:
        return zanErrArgument;
    }
}

}  // extern "C"

namespace {

// What zanCheckFile and zanCheckSource find in the file the source reads.
int32_t checkSource(const ByteSource &source, zanFinding *findings, int32_t capacity) {
    FileSurvey survey;
    RepairPlan plan;
    // A failed survey returns its error code in place of a count, and the array is left untouched.
    const int32_t surveyed = surveyAndPlan(source, &survey, &plan);
    if (surveyed != 0) return surveyed;

    Findings found(findings, capacity);
    // Without an AIFF or AIFF-C form the chunk findings would have nothing to rest on, so this one
    // ends the check. It points at the form type (offset 8) when a FORM header of 12 bytes is
    // there, else at the leading ID.
    if (plan.refusal == zanErrNotAiff) {
        const bool form = survey.leadingId == kFormId && survey.fileLength >= 12;
        found.add(zanFindNotAiff, form ? 8 : 0, form ? survey.formType : survey.leadingId,
                  survey.fileLength);
        return found.count();
    }
    judgeChunks(survey, plan, &found);
    // Scans the source a second time, for the loops and markers that the survey is not asked for.
    judgeInstrument(source, survey, plan, &found);
    judgeRate(survey, &found);
    return found.count();
}

}  // namespace

extern "C" {

int32_t zanCheckFile(const char *path, zanFinding *findings, int32_t capacity) {
    if (path == nullptr) return zanErrCannotRead;
    // Declared in this scope so that the file stays open until checkSource has finished reading.
    UniqueFile file;
    ByteSource source;
    if (!openReadSource(path, &file, &source)) return zanErrCannotRead;
    return checkSource(source, findings, capacity);
}

int32_t zanCheckSource(const zanSource *source, zanFinding *findings, int32_t capacity) {
    // A size of 0 passes here and is left to the survey to judge.
    if (source == nullptr || source->read == nullptr || source->size < 0) return zanErrCannotRead;
    return checkSource(callerSource(*source), findings, capacity);
}

}  // extern "C"
