// What every fuzz target shares: taking parameters from the front of an
// input, scratch files that hold the rest, and the report of a broken promise.
#ifndef ZANTHER_FUZZ_INPUT_H
#define ZANTHER_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

// Hands out the input's bytes from the front; a read past the end gives
// zeros, so every input, however short, makes a complete set of parameters.
class ByteReader {
public:
    ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take() {
        T value{};
        size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
        if (n > 0) std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

    const uint8_t *rest() const { return data_; }
    size_t restSize() const { return size_; }

private:
    const uint8_t *data_;
    size_t size_;
};

// A file of this process's own (index 0 or 1), created on first use and
// removed at exit. One process runs one input at a time, so the paths are
// reused from input to input.
const char *scratchPath(int index);

// Replaces the file at path with exactly these bytes.
void writeFile(const char *path, const uint8_t *data, size_t size);

std::vector<uint8_t> readFile(const char *path);

// A promise of the library did not hold: say which, and abort so that the
// fuzzer keeps the input.
[[noreturn]] void fail(const char *what);

inline void check(bool holds, const char *what) {
    if (!holds) fail(what);
}

}  // namespace fuzz

#endif
