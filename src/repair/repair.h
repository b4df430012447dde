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
};

// Surveys the file the source reads and plans its repair. Returns 0, or
// zanErrCannotRead when it cannot be read.
int32_t surveyAndPlan(const ByteSource &source, FileSurvey *survey, RepairPlan *plan);

// Plans the header of the surveyed file (the source it was surveyed from).
// Where the plan refuses the file, the sizes it could work out are filled in
// all the same (for the check).
void planRepair(const ByteSource &source, const FileSurvey &survey, RepairPlan *plan);

// Whether the planned header differs from the stored one.
bool planChangesHeader(const FileSurvey &survey, const RepairPlan &plan);

}  // namespace zan

#endif
