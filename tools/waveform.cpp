// zanther waveform: a picture of a file's sound as an SVG file: one lane per
// channel holding the smallest and the largest sample of each pixel
// column's frames, the markers and loops over the lanes, and a time axis
// below them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

namespace {

// Room around the lanes: channel labels on the left, the time axis below.
const int kLeft = 48;
const int kRight = 8;
const int kTop = 20;
const int kBottom = 28;
const int kMinimumLaneHeight = 2;
// Frames decoded at once, over all channels.
const int64_t kBlockSamples = int64_t(1) << 20;

const char kWaveColour[] = "#1f5fbf";

struct Layout {
    int width, height;
    int plotWidth;   // pixel columns of sound
    int laneHeight;  // pixel rows of each channel's lane
    int channels;
    uint32_t frames;
    double sampleRate;

    int laneTop(int channel) const { return kTop + channel * laneHeight; }
    int plotBottom() const { return laneTop(channels); }
    // The first frame of pixel column x: columns share the frames evenly,
    // and where there are fewer frames than columns, neighbours show the
    // same frame.
    uint32_t firstFrame(int x) const { return static_cast<uint32_t>(uint64_t(x) * frames / plotWidth); }
    uint32_t endFrame(int x) const { return std::max(firstFrame(x + 1), firstFrame(x) + 1); }
    // The row of a value: 1.0 at the lane's top edge, -1.0 at its bottom edge.
    double row(int channel, float value) const
    {
        const double v = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), -1.0, 1.0);
        return laneTop(channel) + (1.0 - v) / 2.0 * laneHeight;
    }
};

// The file's frames, decoded block by block as the columns move on.
class FrameWindow {
public:
    FrameWindow(zanFile *file, const std::string &path, int channels)
        : file_(file), path_(path), channels_(channels),
          capacity_(static_cast<int32_t>(std::max<int64_t>(1, kBlockSamples / channels))),
          samples_(static_cast<size_t>(capacity_) * channels), buffers_(channels)
    {
        for (int c = 0; c < channels; ++c)
            buffers_[c] = samples_.data() + static_cast<size_t>(c) * capacity_;
    }

    float at(int channel, uint32_t frame)
    {
        if (frame < start_ || frame - start_ >= static_cast<uint32_t>(count_)) {
            start_ = frame;
            count_ = zanReadFrames(file_, buffers_.data(), frame, capacity_, channels_);
            if (count_ <= 0)
                failWithResult(path_, count_ < 0 ? count_ : zanErrCannotRead);
        }
        return buffers_[channel][frame - start_];
    }

private:
    zanFile *file_;
    const std::string &path_;
    int channels_;
    int32_t capacity_;
    std::vector<float> samples_;
    std::vector<float *> buffers_;
    uint32_t start_ = 0;
    int32_t count_ = 0;
};

std::string escaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // XML has no control characters but these.
        default: out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' ? '?' : c;
        }
    }
    return out;
}

// The SVG text of the picture, written to a stdio stream.
class Svg {
public:
    explicit Svg(FILE *out) : out_(out) {}

    template <typename... Values>
    void print(const char *format, Values... values)
    {
        std::fprintf(out_, format, values...);
    }

    void text(double x, double y, const char *anchor, const std::string &words)
    {
        print("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">%s</text>\n", x, y, anchor, escaped(words).c_str());
    }

private:
    FILE *out_;
};

// Lanes, their midlines and labels.
void drawLanes(Svg &svg, const Layout &l)
{
    for (int c = 0; c < l.channels; ++c) {
        const int top = l.laneTop(c);
        svg.print("<rect class=\"lane\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                  "stroke=\"#c0c0c0\"/>\n", kLeft, top, l.plotWidth, l.laneHeight);
        svg.print("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#e0e0e0\"/>\n", kLeft,
                  top + l.laneHeight / 2.0, kLeft + l.plotWidth, top + l.laneHeight / 2.0);
        if (l.laneHeight >= 12)
            svg.text(kLeft - 6, top + l.laneHeight / 2.0 + 4, "end", "ch " + std::to_string(c));
    }
}

// The smallest step of 1, 2 or 5 times a power of ten that is at least
// wanted.
double roundStep(double wanted)
{
    const double power = std::pow(10.0, std::floor(std::log10(wanted)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= wanted)
            return factor * power;
    }
    return 10.0 * power;
}

// The time axis: ticks about every 100 pixels, in seconds (in frames where
// the file's rate is not a positive number).
void drawTimeAxis(Svg &svg, const Layout &l)
{
    const int y = l.plotBottom();
    svg.print("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#404040\"/>\n", kLeft, y, kLeft + l.plotWidth, y);
    const bool seconds = l.sampleRate > 0.0 && std::isfinite(l.sampleRate);
    const double length = seconds ? l.frames / l.sampleRate : l.frames;
    if (l.frames == 0)
        return;
    const double step = roundStep(length / std::max(1, l.plotWidth / 100));
    for (int k = 0; k * step <= length * (1 + 1e-9); ++k) {
        const double x = kLeft + k * step / length * l.plotWidth;
        svg.print("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#404040\"/>\n", x, y, x, y + 5);
        char label[32];
        std::snprintf(label, sizeof label, seconds ? "%.6g s" : "%.0f", k * step);
        svg.text(x, y + 18, k == 0 ? "start" : x + 20 > kLeft + l.plotWidth ? "end" : "middle", label);
    }
}

// Each lane's waveform as one filled path: a bar a pixel wide per column,
// from the column's largest sample to its smallest, at least a row high.
void drawWaves(Svg &svg, const Layout &l, FrameWindow &frames)
{
    if (l.frames == 0)
        return;
    for (int c = 0; c < l.channels; ++c) {
        svg.print("<path fill=\"%s\" d=\"", kWaveColour);
        for (int x = 0; x < l.plotWidth; ++x) {
            float low = frames.at(c, l.firstFrame(x)), high = low;
            for (uint32_t f = l.firstFrame(x) + 1; f < l.endFrame(x); ++f) {
                const float v = frames.at(c, f);
                low = std::min(low, v);
                high = std::max(high, v);
            }
            const int top = std::min(static_cast<int>(std::floor(l.row(c, high))), l.laneTop(c + 1) - 1);
            const int bottom = std::max(top + 1, static_cast<int>(std::ceil(l.row(c, low))));
            svg.print("M%d %dh1v%dh-1z", kLeft + x, top, bottom - top);
        }
        svg.print("\"/>\n");
    }
}

// The x position of a frame position, on the plot's left edge for frame 0
// and its right edge for the file's end.
double columnOf(const Layout &l, uint32_t position)
{
    return kLeft + (l.frames == 0 ? 0.0 : std::min(1.0, double(position) / l.frames) * l.plotWidth);
}

// The sustain and release loops as bands over every lane, behind the waves,
// each labelled with its kind and play mode. Files whose instrument data the
// library does not read (an error from its readers) have none.
void drawLoops(Svg &svg, const Layout &l, const std::string &path)
{
    const struct {
        int32_t loop;
        const char *name;
        const char *colour;
    } loops[] = {{zanSustainLoop, "sustain", "#2ca02c"}, {zanReleaseLoop, "release", "#9467bd"}};
    for (const auto &loop : loops) {
        uint32_t begin = 0, end = 0;
        const int32_t mode = zanGetLoop(path.c_str(), loop.loop, &begin, &end);
        if (mode != zanForwardLooping && mode != zanForwardBackwardLooping)
            continue;
        const double x0 = columnOf(l, begin), x1 = columnOf(l, end);
        svg.print("<rect class=\"loop\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\" "
                  "fill-opacity=\"0.2\"/>\n",
                  x0, kTop, x1 - x0, l.plotBottom() - kTop, loop.colour);
        svg.text(x0 + 3, kTop + 11, "start",
                 std::string(loop.name) + " loop, " + (mode == zanForwardLooping ? "forward" : "alternating"));
    }
}

// Each marker as a line over every lane, labelled above the lanes with its
// name (its ID where it has none).
void drawMarkers(Svg &svg, const Layout &l, const std::string &path)
{
    const int32_t count = zanGetMarkerCount(path.c_str());
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        uint32_t position = 0;
        char name[256] = "";
        if (zanGetMarker(path.c_str(), i, &id, &position, name, sizeof name) != 0)
            continue;
        const double x = std::floor(columnOf(l, position)) + 0.5;
        svg.print("<line class=\"marker\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#e07b00\"/>\n", x,
                  kTop - 4, x, l.plotBottom());
        svg.text(x, kTop - 7, "middle", name[0] ? name : "#" + std::to_string(id));
    }
}

Layout layoutFor(zanFile *file, const std::string &path, int width, int height)
{
    Layout l;
    l.width = width;
    l.height = height;
    l.plotWidth = width - kLeft - kRight;
    l.channels = zanFileChannels(file);
    l.frames = zanFileFrames(file);
    l.sampleRate = zanFileSampleRate(file);
    l.laneHeight = (height - kTop - kBottom) / l.channels;
    if (l.laneHeight < kMinimumLaneHeight)
        throw Failure(path + ": " + std::to_string(l.channels) + " channels do not fit in a picture " +
                      std::to_string(height) + " pixels high; give a larger --height");
    return l;
}

void runWaveform(const std::vector<std::string> &words)
{
    const Arguments args(words, {"--output", "--width", "--height"});
    const InputFile input(args.file());
    const std::string &path = input.name();
    const std::string &output = args.text("--output");
    const int width = static_cast<int>(args.count("--width", 100000, 1000));
    const int height = static_cast<int>(args.count("--height", 100000, 300));
    if (width < kLeft + kRight + 16 || height < kTop + kBottom + kMinimumLaneHeight)
        throw UsageError("the picture must be at least " + std::to_string(kLeft + kRight + 16) + " by " +
                         std::to_string(kTop + kBottom + kMinimumLaneHeight) + " pixels");

    int32_t result = 0;
    const FileHandle file(input.open(&result));
    if (!file)
        failWithResult(path, result);
    const Layout layout = layoutFor(file.get(), path, width, height);
    FrameWindow frames(file.get(), path, layout.channels);

    Replacement replacement(output);
    FILE *out = std::fopen(replacement.temporaryPath().c_str(), "w");
    if (!out)
        throw Failure(output + ": " + describeResult(zanErrCannotWrite));
    Svg svg(out);
    svg.print("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
              "font-family=\"sans-serif\" font-size=\"11\" shape-rendering=\"crispEdges\">\n",
              width, height, width, height);
    svg.print("<title>%s</title>\n", escaped(path).c_str());
    svg.print("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    drawLoops(svg, layout, input.path());
    drawLanes(svg, layout);
    drawWaves(svg, layout, frames);
    drawMarkers(svg, layout, input.path());
    drawTimeAxis(svg, layout);
    svg.print("</svg>\n");
    const bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written)
        throw Failure(output + ": " + describeResult(zanErrCannotWrite));
    replacement.commit();
}

}  // namespace

const Subcommand kWaveformCommand = {
    "waveform",
    "usage: zanther waveform FILE --output OUT.svg [--width W] [--height H]\n",
    "Draws the sound of FILE as an SVG picture: one lane per channel, with the\n"
    "smallest and the largest sample of the frames of each pixel column, the\n"
    "markers and the sustain and release loops, and a time axis in seconds.\n"
    "FILE '-' reads standard input.\n"
    "\n"
    "  --output OUT.svg  the picture to write (replaced as a whole if it exists)\n"
    "  --width W         the picture's width in pixels (default 1000)\n"
    "  --height H        the picture's height in pixels (default 300)\n",
    runWaveform};
