// Mending a file's header: what the repair and the check share.
#ifndef ZANTHER_REPAIR_H
#define ZANTHER_REPAIR_H

#include "container/container.h"

namespace zan {

// The header a surveyed file should have: COMM counting the whole frames the
// sound data hold, SSND and FORM sized to reach what they hold.
struct RepairPlan {
    int32_t refusal;     // 0, or the code the repair gives for the file
    int64_t frameBytes;  // 0 where the frame size is not known
    // The mended fields, in 64 bits: the repair refuses a file whose values
    // do not fit the header's 32 bits.
    int64_t frames;
    int64_t commSize;
    int64_t ssndSize;
    int64_t formSize;
    // Where FORM's stored size is off by the last chunk's pad byte alone
    // (left out where the file has it, counted where it does not): the size
    // that would count it as the file has it. The plan keeps the stored size
    // (every reader takes it); -1 otherwise.
    int64_t padOnlyFormSize;
    int64_t tornFrame;  // where a torn last frame starts behind SSND; -1 for none
    int64_t tornBytes;
    // An ID3 tag that an edit left inside the sound data, which end in front
    // of its chunk: where the tag starts (-1 for none), its length, and
    // whether the repair writes its chunk header in front of it (where the
    // edit left none; the bytes from id3Tag on move behind it) and a pad
    // byte behind it (an odd tag that has none).
    int64_t id3Tag;
    int64_t id3Bytes;
    bool id3WritesHeader;
    bool id3WritesPad;
};

// Where the tag's chunk starts, in the file and once mended alike.
inline int64_t id3ChunkStart(const RepairPlan &plan) {
    return plan.id3WritesHeader ? plan.id3Tag : plan.id3Tag - static_cast<int64_t>(kChunkHeaderSize);
}

// The bytes the repair writes that the file does not have.
inline int64_t insertedBytes(const RepairPlan &plan) {
    return (plan.id3WritesHeader ? static_cast<int64_t>(kChunkHeaderSize) : 0) + (plan.id3WritesPad ? 1 : 0);
}

// Surveys the file the source reads and plans its repair. Returns 0, or
// zanErrCannotRead when it cannot be read.
int32_t surveyAndPlan(const ByteSource &source, FileSurvey *survey, RepairPlan *plan);

// Plans the header of the surveyed file (the source it was surveyed from).
// Where the plan refuses the file, the sizes it could work out are filled in
// all the same (for the check).
void planRepair(const ByteSource &source, const FileSurvey &survey, RepairPlan *plan);

// Whether the planned header differs from the stored one, or the repair
// writes bytes of a tag's chunk.
bool planChangesHeader(const FileSurvey &survey, const RepairPlan &plan);

}  // namespace zan

#endif
