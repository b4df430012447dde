// Header queries: the judgement that every reader of a scanned file shares.
#ifndef ZANTHER_QUERY_H
#define ZANTHER_QUERY_H

#include "container/container.h"

namespace zan {

// 0 when the record passes, else zanErrWordlength (word length above 32),
// zanErrChannels (more than two channels) or zanErrNoFrames (no frames), in
// that order.
int32_t validateSampleInfo(const KELsampleInfo &info);

// Scans the file at path into info and judges it as every header query does:
// 0 when info may be answered from, else zanErrCannotRead (null path or a
// file that cannot be read), zanErrNotAiff or validateSampleInfo's code.
int32_t scanAndJudge(const char *path, KELsampleInfo *info);

}  // namespace zan

#endif
