// zanther waveform, judged by the pixels a real renderer makes of its
// picture: rsvg-convert draws the SVG, ffmpeg turns the PNG into RGB bytes.
// The lanes' places come from the picture's own lane rectangles.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/peers.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"
#include "zanther.h"

namespace zantest {
namespace {

bool haveRenderer() {
    return std::system("command -v rsvg-convert >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0;
}

struct Lane {
    int left, top, width, height;
    int bottom() const { return top + height; }  // the first row below the lane
};

struct Picture {
    int width = 0, height = 0;
    Bytes rgb;  // rows top to bottom, three bytes a pixel
    std::vector<Lane> lanes;

    // The wave's colour, #1f5fbf.
    bool isWave(int x, int y) const {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        return rgb[at] == 0x1f && rgb[at + 1] == 0x5f && rgb[at + 2] == 0xbf;
    }
    // The rows of column x within the lane that show the wave.
    std::vector<int> waveRows(const Lane &lane, int x) const {
        std::vector<int> rows;
        for (int y = lane.top; y < lane.bottom(); ++y)
            if (isWave(x, y)) rows.push_back(y);
        return rows;
    }
};

// Draws file with `zanther waveform` and renders the picture.
Picture draw(const char *file, int width, int height) {
    Picture p;
    TempDir dir;
    const std::string svg = dir.file("w.svg"), png = dir.file("w.png"), raw = dir.file("w.rgb");
    const Outcome drawn =
        runTool({"waveform", file, "--output", svg, "--width", std::to_string(width), "--height", std::to_string(height)});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.out + drawn.err, "");
    const std::string render = "rsvg-convert -o '" + png + "' '" + svg + "' && ffmpeg -v error -i '" + png +
                               "' -f rawvideo -pix_fmt rgb24 -y '" + raw + "'";
    if (std::system(render.c_str()) != 0) {
        ADD_FAILURE() << "cannot render " << svg;
        return p;
    }
    p.width = width;
    p.height = height;
    p.rgb = readFileBytes(raw.c_str());
    EXPECT_EQ(p.rgb.size(), static_cast<size_t>(width) * height * 3);
    const std::string text = zantest::text(readFileBytes(svg.c_str()));
    const std::string tag = "<rect class=\"lane\"";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        Lane lane;
        if (std::sscanf(text.c_str() + at + tag.size(), " x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"", &lane.left,
                        &lane.top, &lane.width, &lane.height) == 4)
            p.lanes.push_back(lane);
    }
    return p;
}

// A file of 16-bit frames written through the library, one array per channel.
void writeChannels(const char *path, std::vector<std::vector<float>> channels) {
    std::vector<float *> buffers;
    for (auto &c : channels) buffers.push_back(c.data());
    const int32_t frames = static_cast<int32_t>(channels[0].size());
    ASSERT_EQ(zanInitFile(path, 8000.0f, 16, static_cast<int32_t>(channels.size())), 0);
    ASSERT_GT(zanWriteData(path, buffers.data(), frames, static_cast<int32_t>(channels.size())), 0);
}

// Channel 0: a full-scale square wave, every frame; channel 1: silence.
TEST(ZantherWaveform, FullScaleReachesTheLaneEdgesAndSilenceStaysOnTheMidline) {
    if (!haveRenderer()) GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and ffmpeg";
    TempFile file;
    std::vector<float> square(4000), silence(4000, 0.0f);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? -1.0f : 1.0f;
    writeChannels(file.path(), {square, silence});
    const Picture p = draw(file.path(), 500, 300);
    ASSERT_EQ(p.lanes.size(), 2u);
    const Lane &full = p.lanes[0], &quiet = p.lanes[1];
    EXPECT_EQ(full.bottom(), quiet.top);
    for (int x = full.left + 1; x < full.left + full.width - 1; ++x) {
        SCOPED_TRACE("column " + std::to_string(x));
        const std::vector<int> rows = p.waveRows(full, x);
        ASSERT_EQ(rows.size(), static_cast<size_t>(full.height));  // every row, top to bottom
        const std::vector<int> line = p.waveRows(quiet, x);
        ASSERT_EQ(line.size(), 1u);
        EXPECT_NEAR(line[0], quiet.top + quiet.height / 2.0, 1.0);
    }
}

// Six channels of constant values: six lanes, each with one row of wave at
// the value's height.
TEST(ZantherWaveform, EveryChannelHasALaneOfItsOwn) {
    if (!haveRenderer()) GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and ffmpeg";
    const int8_t codes[6] = {64, -64, 0, 32, -128, 96};  // 8-bit samples: 0.5, -0.5, 0, 0.25, -1, 0.75
    Bytes frames;
    for (int f = 0; f < 300; ++f)
        for (const int8_t code : codes) frames.push_back(static_cast<unsigned char>(code));
    AiffBuilder b;
    b.form(static_cast<uint32_t>(4 + 26 + 16 + frames.size()))  // form type, COMM and SSND chunks
        .comm(6, 300, 8, kRate44100)
        .chunk("SSND", static_cast<uint32_t>(8 + frames.size()))
        .be32(0)  // offset
        .be32(0)  // blockSize
        .bytes(frames);
    TempFile file(b.data());
    const Picture p = draw(file.path(), 400, 500);
    ASSERT_EQ(p.lanes.size(), 6u);
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const Lane &lane = p.lanes[c];
        const double value = codes[c] / 128.0;
        const int expected = std::min(lane.bottom() - 1, static_cast<int>(lane.top + (1 - value) / 2 * lane.height));
        for (int x = lane.left + 1; x < lane.left + lane.width - 1; x += 7) {
            ASSERT_EQ(p.waveRows(lane, x), std::vector<int>{expected}) << "column " << x;
        }
    }
}

// Loops are bands over the lanes between their markers, each in a colour of
// its own; the picture outside them stays white. Rows near the lanes' tops
// hold neither the wave (silence, on the midline) nor a label.
TEST(ZantherWaveform, LoopsAreShadedWhereTheyAre) {
    if (!haveRenderer()) GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and ffmpeg";
    TempFile file;
    writeChannels(file.path(), {std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f)});
    const zanMarker markers[] = {{1, 200, "begin"}, {2, 400, "end"}, {3, 600, nullptr}, {4, 900, "last"}};
    const zanInstrument instrument = {60, 0, 0, 127, 1, 127, 0, {zanForwardLooping, 1, 2}, {zanForwardBackwardLooping, 3, 4}};
    ASSERT_EQ(zanWriteInstrument(file.path(), &instrument, markers, 4), 0);
    const Picture p = draw(file.path(), 556, 300);  // 500 columns, two frames each
    ASSERT_EQ(p.lanes.size(), 2u);
    ASSERT_EQ(p.lanes[0].width, 500);
    const auto colour = [&](int x, int y) {
        const size_t at = (static_cast<size_t>(y) * p.width + x) * 3;
        return std::vector<int>{p.rgb[at], p.rgb[at + 1], p.rgb[at + 2]};
    };
    const std::vector<int> white = {255, 255, 255};
    for (const Lane &lane : p.lanes) {
        const int y = lane.top + lane.height / 4;
        const std::vector<int> sustain = colour(lane.left + 150, y), release = colour(lane.left + 375, y);
        EXPECT_NE(sustain, white);
        EXPECT_NE(release, white);
        EXPECT_NE(sustain, release);
        for (int x = lane.left + 1; x < lane.left + lane.width - 1; ++x) {
            SCOPED_TRACE("column " + std::to_string(x - lane.left) + ", row " + std::to_string(y));
            const int frame = (x - lane.left) * 2;
            if (std::abs(frame - 200) <= 4 || std::abs(frame - 400) <= 4 || std::abs(frame - 600) <= 4 ||
                std::abs(frame - 900) <= 4)
                continue;  // a marker line
            const std::vector<int> expected = frame > 200 && frame < 400   ? sustain
                                              : frame > 600 && frame < 900 ? release
                                                                           : white;
            ASSERT_EQ(colour(x, y), expected);
        }
    }
}

// Where a renderer puts ink for one element of a picture: the element alone
// on a white page with room on every side, so that ink beyond the picture's
// edges shows too. Coordinates are the picture's.
struct Box {
    int left, top, right, bottom;  // right and bottom: the first column and row past the ink
    bool overlaps(const Box &o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

Box inkOf(const std::string &element, int width, int height) {
    const int margin = 300;
    TempDir dir;
    const std::string svg = dir.file("e.svg"), png = dir.file("e.png");
    const int pageWidth = width + 2 * margin, pageHeight = height + 2 * margin;
    writeFileBytes(svg.c_str(),
                   bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(pageWidth) +
                         "\" height=\"" + std::to_string(pageHeight) +
                         "\" font-family=\"sans-serif\" font-size=\"11\"><rect width=\"100%\" height=\"100%\" "
                         "fill=\"white\"/><g transform=\"translate(" + std::to_string(margin) + "," +
                         std::to_string(margin) + ")\">" + element + "</g></svg>"));
    const Bytes grey = capture("rsvg-convert -o " + quoted(png) + " " + quoted(svg) + " && ffmpeg -v error -i " +
                               quoted(png) + " -f rawvideo -pix_fmt gray -");
    EXPECT_EQ(grey.size(), static_cast<size_t>(pageWidth) * pageHeight) << element;
    Box box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < pageHeight && grey.size() == static_cast<size_t>(pageWidth) * pageHeight; ++y)
        for (int x = 0; x < pageWidth; ++x)
            if (grey[static_cast<size_t>(y) * pageWidth + x] < 250) {
                box = {std::min(box.left, x - margin), std::min(box.top, y - margin),
                       std::max(box.right, x - margin + 1), std::max(box.bottom, y - margin + 1)};
            }
    return box;
}

// The <text> elements of a picture of the given class.
std::vector<std::string> textsOf(const std::string &svg, const std::string &kind) {
    std::vector<std::string> texts;
    const std::string tag = "<text class=\"" + kind + "\"";
    for (size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, at + 1))
        texts.push_back(svg.substr(at, svg.find("</text>", at) + 7 - at));
    return texts;
}

// Markers crowded at the start, at the end and at one place in the middle,
// a name wider than the picture and one in Mac OS Roman: every label is
// drawn where the renderer's ink of it touches no other label's and stays
// inside the picture.
TEST(ZantherWaveform, MarkerLabelsNeitherOverlapNorLeaveThePicture) {
    if (!haveRenderer()) GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and ffmpeg";
    TempFile file;
    writeChannels(file.path(), {std::vector<float>(1000, 0.0f)});
    const std::string wide(200, 'W');
    const zanMarker markers[] = {
        {1, 0, "Anfang des St\x9F" "cks"},  // Mac OS Roman: "Stücks"
        {2, 1, "attack"},    {3, 2, "MMMMMMMM"},  {4, 3, "decay"},         {5, 500, "middle"},
        {6, 501, "mitte"},   {7, 502, nullptr},   {8, 998, "release"},     {9, 999, "the very end"},
        {10, 1000, "end"},   {11, 700, wide.c_str()},
    };
    const zanInstrument instrument = {60, 0, 0, 127, 1, 127, 0, {zanForwardLooping, 1, 5},
                                      {zanForwardBackwardLooping, 4, 9}};
    ASSERT_EQ(zanWriteInstrument(file.path(), &instrument, markers, 11), 0);
    const int width = 400, height = 300;
    TempDir dir;
    const std::string out = dir.file("w.svg");
    const Outcome drawn = runTool({"waveform", file.path(), "--output", out, "--width", std::to_string(width),
                                   "--height", std::to_string(height)});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::string svg = text(readFileBytes(out.c_str()));
    const std::vector<std::string> markerLabels = textsOf(svg, "marker-label"), loopLabels = textsOf(svg, "loop-label");
    EXPECT_EQ(markerLabels.size(), 11u) << svg;
    EXPECT_EQ(loopLabels.size(), 2u) << svg;
    EXPECT_NE(svg.find(">Anfang des St\u00FCcks</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">#7</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("WWW\u2026</text>"), std::string::npos) << svg;  // cut to fit, with an ellipsis

    std::vector<std::pair<std::string, Box>> boxes;
    for (const std::vector<std::string> *labels : {&markerLabels, &loopLabels})
        for (const std::string &label : *labels) boxes.push_back({label, inkOf(label, width, height)});
    for (size_t i = 0; i < boxes.size(); ++i) {
        const auto &[label, box] = boxes[i];
        SCOPED_TRACE(label);
        ASSERT_LT(box.left, box.right) << "no ink";
        EXPECT_GE(box.left, 0);
        EXPECT_GE(box.top, 0);
        EXPECT_LE(box.right, width);
        EXPECT_LE(box.bottom, height);
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(box.overlaps(boxes[j].second)) << "overlaps " << boxes[j].first;
    }
}

// A file of no frames is an empty picture: lanes, but no wave in them.
// Markers and loops of an AIFF-C file of three channels, which the path
// readers do not read, are drawn as those of any other file.
TEST(ZantherWaveform, MarkersAndLoopsOfAnAifcFileOfManyChannelsAreDrawn) {
    AiffBuilder b;
    b.form(0, "AIFC").commAifc(3, 100, 16, kRate44100, "sowt", "").chunk("SSND", 8 + 600).be32(0).be32(0).pad(600);
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    TempFile file(b.data());
    const zanMarker markers[] = {{1, 10, "begin"}, {2, 80, "end"}};
    const zanInstrument instrument = {60, 0, 0, 127, 1, 127, 0, {zanForwardLooping, 1, 2}, {}};
    ASSERT_EQ(zanWriteInstrument(file.path(), &instrument, markers, 2), 0);
    TempDir dir;
    const std::string out = dir.file("w.svg");
    const Outcome drawn = runTool({"waveform", file.path(), "--output", out});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::string svg = text(readFileBytes(out.c_str()));
    const std::vector<std::string> markerLabels = textsOf(svg, "marker-label"), loopLabels = textsOf(svg, "loop-label");
    ASSERT_EQ(markerLabels.size(), 2u) << svg;
    EXPECT_NE(markerLabels[0].find(">begin</text>"), std::string::npos) << markerLabels[0];
    EXPECT_NE(markerLabels[1].find(">end</text>"), std::string::npos) << markerLabels[1];
    ASSERT_EQ(loopLabels.size(), 1u) << svg;
    EXPECT_NE(loopLabels[0].find(">sustain loop, forward</text>"), std::string::npos) << loopLabels[0];
}

TEST(ZantherWaveform, NoFramesDrawNoWave) {
    if (!haveRenderer()) GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and ffmpeg";
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 24, 2), 0);
    const Picture p = draw(file.path(), 300, 200);
    ASSERT_EQ(p.lanes.size(), 2u);
    ASSERT_FALSE(p.rgb.empty());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) ASSERT_FALSE(p.isWave(x, y)) << x << ", " << y;
}

TEST(ZantherWaveform, RefusesWhatItCannotDraw) {
    TempFile tone, out;
    ASSERT_EQ(runTool({"tone", tone.path(), "--rate", "8000", "--bits", "16", "--channels", "2", "--seconds", "1"}).status, 0);
    const Bytes before = out.read();
    const std::string missing = std::string(out.path()) + "-missing.aiff";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"waveform", tone.path()}, 2, "zanther waveform: missing --output\n"},
        {{"waveform", tone.path(), "--output", out.path(), "--width", "20"}, 2, "the picture must be at least"},
        {{"waveform", missing, "--output", out.path()}, 1, "zanther: " + missing + ": no such file\n"},
        {{"waveform", tone.path(), "--output", out.path(), "--height", "50"}, 1,
         "2 channels do not fit in a picture 50 pixels high"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = runTool(c.args);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(out.read(), before);
    }
}

}  // namespace
}  // namespace zantest
