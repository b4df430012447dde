// zanther waveform: a picture of a file's sound as an SVG file: one lane per
// channel holding the smallest and the largest sample of each pixel
// column's frames, the markers and loops over the lanes, and a time axis
// below them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

namespace {

// Room around the lanes: channel labels on the left, marker labels above
// (one row of them in kTop; a row more in each kLabelRow), the time axis
// below.
const int kLeft = 48;
const int kRight = 8;
const int kTop = 20;
const int kBottom = 28;
const int kFontSize = 11;
const int kLabelRow = 13;
const int kMarkerLabelRows = 3;
const int kLoopLabelRows = 2;
// Room between two labels of a row, and between a label and the edge it
// keeps off.
const double kLabelGap = 4;
const double kEdge = 2;
// The narrowest room a label is cut to: a few characters and the ellipsis.
const double kShortestLabel = 4 * kFontSize;
const int kMinimumLaneHeight = 2;
// Frames decoded at once, over all channels.
const int64_t kBlockSamples = int64_t(1) << 20;

const char kWaveColour[] = "#1f5fbf";

struct Layout {
    int width, height;
    int top;         // the first row of the lanes
    int plotWidth;   // pixel columns of sound
    int laneHeight;  // pixel rows of each channel's lane
    int channels;
    uint32_t frames;
    double sampleRate;

    int laneTop(int channel) const { return top + channel * laneHeight; }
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

// text as XML character data in UTF-8.
std::string escaped(const std::string &text)
{
    const std::string characters = utf8Text(text);
    std::string out;
    for (size_t i = 0; i < characters.size(); ++i) {
        const char c = characters[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // XML has no control characters but these, and neither U+FFFE
            // nor U+FFFF (EF BF BE, EF BF BF).
            if (characters.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < characters.size() &&
                (characters[i + 2] == '\xBE' || characters[i + 2] == '\xBF')) {
                out += '?';
                i += 2;
            } else {
                out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' ? '?' : c;
            }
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

    void text(double x, double y, const char *anchor, const std::string &words, const char *kind = "")
    {
        print("<text%s%s%s x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">%s</text>\n", *kind ? " class=\"" : "", kind,
              *kind ? "\"" : "", x, y, anchor, escaped(words).c_str());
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

// A bound on the width of text (UTF-8) in the picture's font: each
// character's advance in the common sans-serif fonts, DejaVu Sans the widest
// of them, rounded up to one of four classes; the widest for a character
// beyond ASCII.
double textWidth(const std::string &text)
{
    static const char kNarrow[] = " !'(),-./:;I[\\]fijlrt|J";
    static const char kWide[] = "ABCDGHKNOQRUVXZ&";
    static const char kWidest[] = "#%+<=>@MWmw^~";
    double ems = 0;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x80)
            ems += b >= 0xC0 ? 1.0 : 0.0;  // a character's first byte, or one that follows it
        else
            ems += std::strchr(kNarrow, c) ? 0.4 : std::strchr(kWide, c) ? 0.8 : std::strchr(kWidest, c) ? 1.0 : 0.65;
    }
    return ems * kFontSize;
}

// text (UTF-8), cut after its last character that leaves room for an
// ellipsis where it is wider than room.
std::string fitted(const std::string &text, double room)
{
    if (textWidth(text) <= room)
        return text;
    const std::string ellipsis = "\u2026";
    std::string cut = text;
    while (!cut.empty() && textWidth(cut + ellipsis) > room) {
        size_t last = cut.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(cut[last]) & 0xC0) == 0x80)
            --last;
        cut.erase(last);
    }
    return cut + ellipsis;
}

// A label of the picture: its text (cut to fit), where it wants to be, and
// where it is put: its left edge and its row, -1 where no row has room.
struct Label {
    std::string text;
    double x;      // where it wants its left edge, or its middle
    bool centred;  // x is the middle
    double left = 0;
    int row = -1;
};

// Puts each label, cut to a third of the room where it is wider, as near
// its x as it can be, in order of x: moved inward to lie between low and
// high, then into the first of rows rows where it overlaps no label, or,
// where it would overlap one in every row, moved right of the label in the
// row where that moves it least. Where no row has room for it up to high,
// it is cut to the room of the row that has the most, and left out where
// that is less than kShortestLabel.
void placeLabels(std::vector<Label> *labels, double low, double high, int rows)
{
    std::vector<Label *> order;
    for (Label &label : *labels) {
        label.text = fitted(label.text, (high - low) / 3);
        order.push_back(&label);
    }
    // The labels of one kind want the same place relative to their x.
    std::stable_sort(order.begin(), order.end(), [](const Label *a, const Label *b) { return a->x < b->x; });
    std::vector<double> rowEnds(static_cast<size_t>(rows), -HUGE_VAL);
    for (Label *label : order) {
        const double width = textWidth(label->text);
        const double wanted = std::max(low, std::min(label->x - (label->centred ? width / 2 : 0), high - width));
        // The left edge it gets in each row, and the row that moves it least.
        std::vector<double> lefts;
        for (const double end : rowEnds)
            lefts.push_back(std::max(wanted, end + kLabelGap));
        const int row = static_cast<int>(std::min_element(lefts.begin(), lefts.end()) - lefts.begin());
        if (lefts[row] + width > high) {
            if (high - lefts[row] < kShortestLabel)
                continue;
            label->text = fitted(label->text, high - lefts[row]);
        }
        label->row = row;
        label->left = lefts[row];
        rowEnds[row] = label->left + textWidth(label->text);
    }
}

// The sustain and release loops as bands over every lane, behind the waves,
// each labelled with its kind and play mode in a row of its own where the
// labels would overlap.
void drawLoops(Svg &svg, const Layout &l, const zanFile *file)
{
    const struct {
        int32_t loop;
        const char *name;
        const char *colour;
    } loops[] = {{zanSustainLoop, "sustain", "#2ca02c"}, {zanReleaseLoop, "release", "#9467bd"}};
    std::vector<Label> labels;
    for (const auto &loop : loops) {
        uint32_t begin = 0, end = 0;
        const int32_t mode = zanFileLoop(file, loop.loop, &begin, &end);
        if (mode != zanForwardLooping && mode != zanForwardBackwardLooping)
            continue;
        const double x0 = columnOf(l, begin), x1 = columnOf(l, end);
        svg.print("<rect class=\"loop\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\" "
                  "fill-opacity=\"0.2\"/>\n",
                  x0, l.top, x1 - x0, l.plotBottom() - l.top, loop.colour);
        labels.push_back({std::string(loop.name) + " loop, " + (mode == zanForwardLooping ? "forward" : "alternating"),
                          x0 + 3, false});
    }
    placeLabels(&labels, kLeft + kEdge, kLeft + l.plotWidth - kEdge, kLoopLabelRows);
    for (const Label &label : labels) {
        if (label.row >= 0)
            svg.text(label.left, l.top + 11 + label.row * kLabelRow, "start", label.text, "loop-label");
    }
}

// The markers of the file, each labelled with its name (its ID where it has
// none), the labels placed above the lanes: centred on their markers where
// they can be, within the picture, in up to kMarkerLabelRows rows.
struct Markers {
    std::vector<uint32_t> positions;
    std::vector<Label> labels;
    int rows = 1;  // label rows taken
};

Markers placeMarkers(const Layout &l, const zanFile *file)
{
    Markers m;
    const int32_t count = zanFileMarkerCount(file);
    for (int32_t i = 0; i < count; ++i) {
        zanMarker marker = {};
        if (zanFileMarker(file, i, &marker) != 0)
            continue;
        const std::string text = marker.name && marker.name[0] ? std::string(marker.name) : "#" + std::to_string(marker.id);
        m.positions.push_back(marker.position);
        m.labels.push_back({text, std::floor(columnOf(l, marker.position)) + 0.5, true});
    }
    placeLabels(&m.labels, kEdge, l.width - kEdge, kMarkerLabelRows);
    for (const Label &label : m.labels)
        m.rows = std::max(m.rows, label.row + 1);
    return m;
}

// Each marker as a line over every lane, with its label in its row above
// them, the first row nearest the lanes.
void drawMarkers(Svg &svg, const Layout &l, const Markers &m)
{
    for (size_t i = 0; i < m.positions.size(); ++i) {
        const double x = std::floor(columnOf(l, m.positions[i])) + 0.5;
        svg.print("<line class=\"marker\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#e07b00\"/>\n", x,
                  l.top - 4, x, l.plotBottom());
        const Label &label = m.labels[i];
        if (label.row >= 0)
            svg.text(label.left, l.top - 7 - label.row * kLabelRow, "start", label.text, "marker-label");
    }
}

// The layout across the picture; the rows follow from the marker labels.
Layout layoutFor(zanFile *file, int width, int height)
{
    Layout l;
    l.width = width;
    l.height = height;
    l.plotWidth = width - kLeft - kRight;
    l.channels = zanFileChannels(file);
    l.frames = zanFileFrames(file);
    l.sampleRate = zanFileSampleRate(file);
    return l;
}

// The lanes below labelRows rows of marker labels.
void layOutRows(Layout *layout, int labelRows, const std::string &path)
{
    Layout &l = *layout;
    l.top = kTop + (labelRows - 1) * kLabelRow;
    l.laneHeight = (l.height - l.top - kBottom) / l.channels;
    if (l.laneHeight < kMinimumLaneHeight)
        throw Failure(path + ": " + std::to_string(l.channels) + " channels do not fit in a picture " +
                      std::to_string(l.height) + " pixels high; give a larger --height");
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

    const OpenedFile file(input);
    Layout layout = layoutFor(file.get(), width, height);
    const Markers markers = placeMarkers(layout, file.get());
    layOutRows(&layout, markers.rows, path);
    FrameWindow frames(file.get(), path, layout.channels);

    Replacement replacement(output, Replacement::Existing::kReplaced);
    FILE *out = std::fopen(replacement.temporaryPath().c_str(), "w");
    if (!out)
        throw Failure(output + ": " + describeResult(zanErrCannotWrite));
    Svg svg(out);
    svg.print("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
              "font-family=\"sans-serif\" font-size=\"11\" shape-rendering=\"crispEdges\">\n",
              width, height, width, height);
    svg.print("<title>%s</title>\n", escaped(path).c_str());
    svg.print("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    drawLoops(svg, layout, file.get());
    drawLanes(svg, layout);
    drawWaves(svg, layout, frames);
    drawMarkers(svg, layout, markers);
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
    "Marker labels that would overlap, or run over the picture's edges, are\n"
    "moved apart and inward, in up to three rows above the lanes.\n"
    "FILE '-' reads standard input.\n"
    "\n"
    "  --output OUT.svg  the picture to write (replaced as a whole if it exists)\n"
    "  --width W         the picture's width in pixels (default 1000)\n"
    "  --height H        the picture's height in pixels (default 300)\n",
    runWaveform};
