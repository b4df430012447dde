// Instrument data: what other folders share of it.
#ifndef ZANTHER_INSTRUMENT_H
#define ZANTHER_INSTRUMENT_H

#include "container/container.h"

namespace zan {

// The first marker slot with the ID, or -1. Marker IDs are positive: 0 and
// below name no marker (an unwritten slot reads as ID 0).
int findMarker(const KELsampleInfo &info, int16_t id);

}  // namespace zan

#endif
