// Header queries: the judgement that every reader of a scanned file shares.
#ifndef ZANTHER_QUERY_H
#define ZANTHER_QUERY_H

#include "container/container.h"

namespace zan {

// 0 when the record passes, else zanErrWordlength (word length above 32),
// zanErrChannels (more than two channels) or zanErrNoFrames (no frames), in
// that order.
int32_t validateSampleInfo(const KELsampleInfo &info);

}  // namespace zan

#endif
