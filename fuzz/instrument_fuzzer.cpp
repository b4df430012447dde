// zanWriteInstrument on a copy of an arbitrary file, with the values taken
// from the input's first bytes:
//   byte  0      bit 0: an instrument is given; bits 1-3: 0 to 7 markers
//   bytes 1-2    the sustain and release loops' play modes (taken modulo 4)
//   bytes 3-4    each loop's begin and end: marker indexes in the low and
//                high four bits (an index from the marker count on: ID 99)
//   bytes 5-10   rootKey, detune, lowKey, highKey, lowVelocity, highVelocity
//   bytes 11-12  gain
//   7 x 5 bytes  each marker: ID (16 bits), position (16 bits), name length
//   the rest     the file
// A refusal must leave the file as it was, byte for byte. A replacement must
// read back through the readers as written (where the readers take the
// file), decode the same samples as before (unless an SSND offset leads
// backwards), and come out the same when made again.
#include "container/container.h"
#include "fuzz_input.h"
#include "zanther.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaxFuzzMarkers = 7;
constexpr int32_t kWindow = 64;

int16_t loopMarker(const std::vector<zanMarker> &markers, unsigned index) {
    return index < markers.size() ? markers[index].id : 99;
}

zanLoop loopOf(const std::vector<zanMarker> &markers, uint8_t mode, uint8_t ends) {
    return zanLoop{static_cast<int16_t>(mode % 4), loopMarker(markers, ends & 15u), loopMarker(markers, ends >> 4)};
}

// Result and the first samples of channel 0.
struct Decoded {
    int32_t result;
    std::vector<float> samples;
};

Decoded decode(const char *path) {
    Decoded d{0, std::vector<float>(kWindow)};
    d.result = zanReadDataFromChannel(path, d.samples.data(), 0, kWindow, 0);
    return d;
}

bool sameSamples(const Decoded &a, const Decoded &b) {
    if (a.result != b.result) return false;
    for (int32_t i = 0; i < kWindow; ++i)
        if (!(a.samples[i] == b.samples[i]) && !(a.samples[i] != a.samples[i] && b.samples[i] != b.samples[i]))
            return false;
    return true;
}

void checkReadBack(const char *path, const zanInstrument *instrument, const std::vector<zanMarker> &markers) {
    const int32_t count = zanGetMarkerCount(path);
    if (count < 0) return;  // a file the readers refuse (0 frames, say)
    fuzz::check(count == static_cast<int32_t>(markers.size()), "the markers written do not count back");
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        uint32_t position = 0;
        char name[256];
        fuzz::check(zanGetMarker(path, i, &id, &position, name, sizeof name) == 0, "a marker written is refused");
        fuzz::check(id == markers[i].id && position == markers[i].position &&
                        std::string(name) == (markers[i].name ? markers[i].name : ""),
                    "a marker reads back as another");
    }
    const zanLoop none = {0, 0, 0};
    const zanLoop loops[] = {instrument ? instrument->sustainLoop : none, instrument ? instrument->releaseLoop : none};
    for (int32_t which = 0; which < 2; ++which) {
        uint32_t begin = 1, end = 1;
        const int32_t mode = zanGetLoop(path, which, &begin, &end);
        const zanLoop &l = loops[which];
        if (l.playMode == zanNoLooping) {
            fuzz::check(mode == zanNoLooping && begin == 0 && end == 0, "a loop not written reads back");
            continue;
        }
        const auto at = [&](int16_t id) {
            return std::find_if(markers.begin(), markers.end(), [id](const zanMarker &m) { return m.id == id; })
                ->position;
        };
        fuzz::check(mode == l.playMode && begin == at(l.beginMarker) && end == at(l.endMarker),
                    "a loop reads back as another");
    }
    if (instrument) {
        fuzz::check(zanGetRootKey(path) == instrument->rootKey && zanGetDetune(path) == instrument->detune &&
                        zanGetLowKey(path) == instrument->lowKey && zanGetHighKey(path) == instrument->highKey &&
                        zanGetLowVelocity(path) == instrument->lowVelocity &&
                        zanGetHighVelocity(path) == instrument->highVelocity && zanGetGain(path) == instrument->gain,
                    "the instrument values read back as others");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t flags = in.take<uint8_t>();
    const uint8_t sustainMode = in.take<uint8_t>(), releaseMode = in.take<uint8_t>();
    const uint8_t sustainEnds = in.take<uint8_t>(), releaseEnds = in.take<uint8_t>();
    zanInstrument values;
    values.rootKey = in.take<int8_t>();
    values.detune = in.take<int8_t>();
    values.lowKey = in.take<int8_t>();
    values.highKey = in.take<int8_t>();
    values.lowVelocity = in.take<int8_t>();
    values.highVelocity = in.take<int8_t>();
    values.gain = in.take<int16_t>();
    const std::string names(300, 'n');
    std::vector<zanMarker> markers;
    const int count = (flags >> 1) & 7;
    for (int i = 0; i < kMaxFuzzMarkers; ++i) {
        const int16_t id = in.take<int16_t>();
        const uint16_t position = in.take<uint16_t>();
        const uint8_t length = in.take<uint8_t>();
        // 251 and up: the longest name, and one byte more.
        const size_t nameLength = length <= 250 ? length % 9 : length == 255 ? 256 : 255;
        if (i < count) markers.push_back({id, position, names.c_str() + names.size() - nameLength});
    }
    values.sustainLoop = loopOf(markers, sustainMode, sustainEnds);
    values.releaseLoop = loopOf(markers, releaseMode, releaseEnds);
    const zanInstrument *instrument = flags & 1 ? &values : nullptr;

    const char *path = fuzz::scratchPath(0);
    const char *before = fuzz::scratchPath(1);
    fuzz::writeFile(path, in.rest(), in.restSize());
    fuzz::writeFile(before, in.rest(), in.restSize());
    const std::vector<uint8_t> original(in.rest(), in.rest() + in.restSize());

    const int32_t result =
        zanWriteInstrument(path, instrument, markers.data(), static_cast<int32_t>(markers.size()));
    const int32_t documented[] = {0, zanErrCannotRead, zanErrNotAiff, zanErrWordlength, zanErrChannels,
                                  zanErrNoFrames, zanErrCompression, zanErrArgument, zanErrCannotWrite};
    fuzz::check(std::find(std::begin(documented), std::end(documented), result) != std::end(documented),
                "zanWriteInstrument gave an undocumented result");
    if (result != 0) {
        fuzz::check(fuzz::readFile(path) == original, "a refused rewrite changed the file");
        return 0;
    }
    checkReadBack(path, instrument, markers);
    // An SSND offset that leads backwards goes as far as the start of the
    // file allows, so what it finds hangs on where the chunk lies; any other
    // finds the same sound data wherever the chunk now lies.
    const auto info = std::make_unique<zan::KELsampleInfo>();
    zan::scanAiffFile(before, info.get());
    if (info->ssndOffset <= INT32_MAX)
        fuzz::check(sameSamples(decode(before), decode(path)), "the rewrite changed the samples read");
    const std::vector<uint8_t> written = fuzz::readFile(path);
    fuzz::check(zanWriteInstrument(path, instrument, markers.data(), static_cast<int32_t>(markers.size())) == 0,
                "a rewritten file refuses the same rewrite");
    fuzz::check(fuzz::readFile(path) == written, "the same rewrite made twice differs");
    return 0;
}
