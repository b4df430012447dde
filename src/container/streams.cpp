// Opening and closing the library's streams.
#include "container/container.h"

namespace zan {

UniqueFile openFile(const char *path, const char *mode) {
    UniqueFile file(std::fopen(path, mode));
    // Unbuffered: every read and write the library makes is a block of its
    // own, so stdio's buffer would only add a copy, and an unbuffered write
    // reports exactly what reached the file.
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

bool closeFile(UniqueFile file) {
    return std::fclose(file.release()) == 0;
}

}  // namespace zan
