// zanReadAppData on an arbitrary file, with the window taken from the input's
// first bytes:
//   bytes 0-3  offset (host order)
//   bytes 4-5  length, signed
//   the rest   the file
// The window must keep to its result and zero-filled tail, and must show the
// same bytes as the same window cut from a read that starts at the data's
// first byte.
#include "fuzz_input.h"
#include "zanther.h"

#include <vector>

namespace {

constexpr uint8_t kUntouched = 0xA5;

bool allEqual(const std::vector<uint8_t> &v, size_t from, uint8_t value) {
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] != value) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::ByteReader in(data, size);
    uint32_t offset = in.take<uint32_t>();
    int32_t length = in.take<int16_t>();
    const char *path = fuzz::scratchPath(0);
    fuzz::writeFile(path, in.rest(), in.restSize());

    std::vector<uint8_t> window(length > 0 ? length : 8, kUntouched);
    int32_t r = zanReadAppData(path, window.data(), offset, length);
    if (length <= 0) {
        fuzz::check(r == 0 && allEqual(window, 0, kUntouched), "a read of no bytes gave a result or wrote");
        return 0;
    }
    if (r < 0) {
        fuzz::check(r == zanErrNotAiff || r == zanErrCannotRead, "zanReadAppData gave an unknown code");
        fuzz::check(allEqual(window, 0, kUntouched), "a refused read changed the destination");
        return 0;
    }
    fuzz::check(r <= length, "zanReadAppData read more bytes than asked");
    fuzz::check(allEqual(window, static_cast<size_t>(r), 0), "the bytes beyond those read are not zero");
    // No position past the end of the file, however it is reached, holds data.
    if (offset >= in.restSize()) fuzz::check(r == 0, "bytes were read from beyond the end of the file");

    uint64_t end = uint64_t{offset} + static_cast<uint64_t>(length);
    if (end > INT16_MAX) return 0;
    std::vector<uint8_t> whole(end, kUntouched);
    int32_t wholeRead = zanReadAppData(path, whole.data(), 0, static_cast<int32_t>(end));
    fuzz::check(wholeRead >= 0, "a window was read from data that cannot be read from its start");
    int32_t expected = wholeRead > static_cast<int32_t>(offset) ? wholeRead - static_cast<int32_t>(offset) : 0;
    if (expected > length) expected = length;
    fuzz::check(r == expected, "a window's count differs from the same window of a read from the start");
    fuzz::check(std::memcmp(window.data(), whole.data() + offset, length) == 0,
                "a window's bytes differ from the same window of a read from the start");
    return 0;
}
