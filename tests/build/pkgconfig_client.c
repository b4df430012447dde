/*
 * A C11 client of the installed library, built with gcc through pkg-config:
 * it writes a short stereo file, reads it back and queries it.
 * Usage: pkgconfig_client FILE
 */
#include <zanther.h>

#include <stdio.h>
#include <string.h>

enum { kFrames = 8, kChannels = 2 };

static int failures = 0;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Compared as values, so that a -0.0 written reads back as the 0.0 it is. */
static int sameSamples(const float *a, const float *b, int count)
{
    for (int i = 0; i < count; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const char *path = argv[1];

    /* Multiples of 1/8 survive 16-bit quantisation exactly. */
    float left[kFrames], right[kFrames];
    for (int i = 0; i < kFrames; ++i) {
        left[i] = (float)i / 8.0f;
        right[i] = -(float)i / 8.0f;
    }
    float *channels[kChannels] = {left, right};

    expect(zanInitFile(path, 44100.0f, 16, kChannels) == 0, "zanInitFile");
    expect(zanWriteData(path, channels, kFrames, kChannels) == kFrames * kChannels * 2,
           "zanWriteData returns the bytes written");

    expect(zanGetNumberOfFrames(path) == kFrames, "zanGetNumberOfFrames");
    expect(zanGetNumberOfChannels(path) == kChannels, "zanGetNumberOfChannels");
    expect(zanGetWordlength(path) == 16, "zanGetWordlength");
    expect(zanGetSampleRate(path) == 44100, "zanGetSampleRate");

    float **back = zanAllocateAudioBuffer(kChannels, kFrames);
    expect(back != NULL, "zanAllocateAudioBuffer");
    if (back != NULL) {
        expect(zanReadData(path, back, 0, kFrames, kChannels) == kFrames, "zanReadData");
        expect(sameSamples(back[0], left, kFrames), "left channel read back");
        expect(sameSamples(back[1], right, kFrames), "right channel read back");
        zanDeallocateAudioBuffer(back, kChannels);
    }

    float window[4];
    expect(zanReadDataFromChannel(path, window, 2, 4, 1) == 4, "zanReadDataFromChannel");
    expect(sameSamples(window, right + 2, 4), "right channel window");

    expect(strcmp(zanGetVersion(), ZANTHER_VERSION_TEXT) == 0, "zanGetVersion");
    expect(zanGetNumberOfFrames(NULL) == zanErrCannotRead, "null path");

    if (failures == 0)
        printf("C client: %s holds %ld frames as written\n", path, zanGetNumberOfFrames(path));
    return failures == 0 ? 0 : 1;
}
