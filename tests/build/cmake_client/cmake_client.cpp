// A C++ client of the installed library, built through find_package(zanther):
// it creates a 24-bit mono file, appends to it twice, reads it back and
// queries it. Usage: cmake_client FILE
#include <zanther.h>

#include <cstdio>
#include <vector>

namespace {

int failures = 0;

void expect(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const char *path = argv[1];

    // Two blocks of samples that 24 bits hold exactly: the first starts at
    // full negative scale, the second climbs in steps of 2^-10.
    std::vector<float> first = {-1.0f, -0.5f, 0.0f, 0.25f};
    std::vector<float> second = {0.0f, 1.0f / 1024, 2.0f / 1024, 3.0f / 1024, 4.0f / 1024};
    std::vector<float> all(first);
    all.insert(all.end(), second.begin(), second.end());
    const auto total = static_cast<int32_t>(all.size());

    expect(zanInitFile(path, 48000.0f, 24, 1) == 0, "zanInitFile");
    float *block[] = {first.data()};
    expect(zanWriteData(path, block, static_cast<int32_t>(first.size()), 1) == 4 * 3,
           "first zanWriteData");
    block[0] = second.data();
    expect(zanWriteData(path, block, static_cast<int32_t>(second.size()), 1) == 5 * 3,
           "second zanWriteData");

    expect(zanGetNumberOfFrames(path) == total, "zanGetNumberOfFrames counts both blocks");
    expect(zanGetNumberOfChannels(path) == 1, "zanGetNumberOfChannels");
    expect(zanGetWordlength(path) == 24, "zanGetWordlength");
    expect(zanGetSampleRate(path) == 48000, "zanGetSampleRate");

    std::vector<float> back(all.size(), 99.0f);
    expect(zanReadDataFromChannel(path, back.data(), 0, total, 0) == total,
           "zanReadDataFromChannel");
    expect(back == all, "samples read back as written");

    // A window that straddles both appends and runs two frames past the end:
    // the frames beyond it come back as silence.
    std::vector<float> window(8, 99.0f);
    float *buffers[] = {window.data()};
    expect(zanReadData(path, buffers, 3, 8, 1) == total - 3, "zanReadData window");
    const std::vector<float> expected = {0.25f, 0.0f, 1.0f / 1024, 2.0f / 1024,
                                         3.0f / 1024, 4.0f / 1024, 0.0f, 0.0f};
    expect(window == expected, "window contents");

    if (failures == 0)
        std::printf("C++ client: %s holds %ld frames as written\n", path,
                    zanGetNumberOfFrames(path));
    return failures == 0 ? 0 : 1;
}
