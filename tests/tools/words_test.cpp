// The tool's words: every command names a file it cannot read the same way,
// sample rates read the same everywhere, JSON is valid UTF-8 whatever bytes
// a name or path holds, and standard error stays printable ASCII.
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

// A mono 16-bit AIFF file of two silent frames at the given rate.
Bytes twoFrames(const Rate80 &rate, int16_t channels = 1) {
    return AiffBuilder()
        .form(4 + 26 + 16 + 4)  // form type, COMM and SSND chunks
        .comm(channels, 2, 16, rate)
        .chunk("SSND", 12)
        .be32(0)  // offset
        .be32(0)  // blockSize
        .be32(0)  // two frames of 0
        .data();
}

// An AIFF-C file whose COMM names the ADPCM type ima4, which the library
// does not decode.
Bytes ima4File() {
    AiffBuilder b;
    b.form(0, "AIFC")
        .chunk("FVER", 4).be32(0xA2805140)                           // AIFF-C version 1
        .commAifc(1, 64, 16, kRate44100, "ima4", "IMA 4:1")          // 64 frames in one block
        .chunk("SSND", 8 + 34).be32(0).be32(0).pad(34);              // the block
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    return b.data();
}

struct Refused {
    const char *name;
    Bytes bytes;
    std::string words;         // after "zanther: PATH: "
    const char *checkFinding;  // the name check gives it
};

// Every command that reads a file gives these four the same words: on
// standard error for a refusal (exit 1), as the finding's message for check.
// appdata get, which reads no sound, finds no data in the file of no
// channels.
TEST(ZantherWords, EveryCommandNamesARefusedFileAlike) {
    const Refused files[] = {
        {"empty", {}, "an empty file", "not-aiff"},
        {"8SVX", AiffBuilder().form(4, "8SVX").data(), "an IFF file of form type '8SVX', not AIFF", "not-aiff"},
        {"ima4", ima4File(), "an AIFF-C file of compression type 'ima4', which is not decoded", "compression"},
        {"no channels", twoFrames(kRate44100, 0), "COMM declares no channels", "cannot-read"},
    };
    for (const Refused &f : files) {
        TempDir dir;
        const std::string path = dir.file("in.aif"), out = dir.file("out.aif"), svg = dir.file("out.svg");
        ASSERT_TRUE(writeFileBytes(path.c_str(), f.bytes));
        const std::vector<std::vector<std::string>> commands = {
            {"info", path},
            {"info", "--json", path},
            {"read", path},
            {"convert", path, out},
            {"waveform", path, "--output", svg},
            {"repair", path},
            {"repair", "--dry-run", path},
            {"instrument", path},
            {"instrument", path, "--root", "60"},
            {"appdata", "get", path},
        };
        for (const std::vector<std::string> &args : commands) {
            SCOPED_TRACE(std::string(f.name) + ": " + ::testing::PrintToString(args));
            const Outcome outcome = runTool(args);
            const bool noData = args[0] == "appdata" && f.checkFinding == std::string("cannot-read");
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, "zanther: " + path + ": " + (noData ? "holds no application data" : f.words) + "\n");
        }
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(readFileBytes(path.c_str()) == f.bytes);
        EXPECT_TRUE(folderEntries(dir.path()) == std::vector<std::string>{"in.aif"});
        const Outcome check = runTool({"check", path});
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.out.rfind(path + ": error: " + f.checkFinding + " at byte ", 0), 0u) << check.out;
        EXPECT_NE(check.out.find(": " + f.words + "\n"), std::string::npos) << check.out;
        const Outcome json = runTool({"check", "--json", path});
        EXPECT_NE(json.out.find("\"finding\": \"" + std::string(f.checkFinding) + "\""), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"message\": \"" + f.words + "\""), std::string::npos) << json.out;
    }
}

struct RateCase {
    const char *name;
    Rate80 bytes;
    std::string words;  // the rate in words, as info and check give it
    std::string json;   // info's exactSampleRate
};

// Rates that no whole number holds, and 0: info and check give them the
// same words, JSON null rather than a clamped 64-bit number, and convert
// writes only the finite one above 0 (the writer would store NaN as 0).
TEST(ZantherWords, RatesReadTheSameInEveryCommand) {
    const RateCase cases[] = {
        {"quiet NaN", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, "not a number", "null"},
        {"pseudo-infinity", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, "not a number", "null"},
        {"infinity", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, "infinite", "null"},
        {"-infinity", {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, "negative and infinite", "null"},
        {"1e300", {0x43, 0xE3, 0xBF, 0x21, 0xE4, 0x40, 0x03, 0xAC, 0xE0, 0x00}, "1e+300 Hz, above 10 MHz", "1e+300"},
        {"-2^63", {0xC0, 0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0}, "-9.223372036854776e+18 Hz", "-9.223372036854776e+18"},
        {"0", {}, "0 Hz", "0"},
    };
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("in.aif");
        ASSERT_TRUE(writeFileBytes(path.c_str(), twoFrames(c.bytes)));
        const std::string rate = c.words.substr(0, c.words.find(','));

        const Outcome info = runTool({"info", path});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("\nsample rate:  " + rate + "\n"), std::string::npos) << info.out;
        const bool finiteAboveZero = c.json == "1e+300";
        EXPECT_NE(info.out.find(finiteAboveZero ? "\nduration:     0.000 s\n"
                                                : "\nduration:     unknown (the sample rate is not a finite number above 0)\n"),
                  std::string::npos)
            << info.out;
        const Outcome json = runTool({"info", "--json", path});
        EXPECT_NE(json.out.find("\"exactSampleRate\": " + c.json + ","), std::string::npos) << json.out;

        const Outcome check = runTool({"check", path});
        EXPECT_EQ(check.out, path + ": warning: sample-rate at byte 28: sample rate is " + c.words + "\n");
        const Outcome checkJson = runTool({"check", "--json", path});
        for (const Outcome *o : {&info, &json, &check, &checkJson}) {
            EXPECT_EQ(o->out.find("922337203685477580"), std::string::npos) << o->out;
        }

        const std::string out = dir.file("out.aif");
        const Outcome convert = runTool({"convert", path, out});
        if (finiteAboveZero) {
            EXPECT_EQ(convert.status, 0) << convert.err;
            EXPECT_NE(runTool({"info", out}).out.find("\nsample rate:  " + rate + "\n"), std::string::npos);
            continue;
        }
        EXPECT_EQ(convert.status, 1);
        EXPECT_EQ(convert.err, "zanther: " + path + ": sample rate is " + rate +
                                   "; convert writes a finite rate above 0 only\n");
        EXPECT_TRUE(folderEntries(dir.path()) == std::vector<std::string>{"in.aif"});
    }
}

// The python3 program that reads `zanther info --json` strictly (the bytes
// as UTF-8, then JSON without control characters in strings) and says for
// the file name and each marker name whether it is the text of its bytes
// (given in hexadecimal after the file): UTF-8 where they are valid UTF-8 by
// Python's strict decoder, else Mac OS Roman.
const char kStrictJsonCheck[] = R"(
import json, sys
info = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))
texts = [info['file']] + [m['name'] for m in info['markers']]
for text, raw in zip(texts, sys.argv[2:]):
    raw = bytes.fromhex(raw)
    try:
        expected = raw.decode('utf-8')
    except UnicodeDecodeError:
        expected = raw.decode('mac_roman')
    print('ok' if text == expected else 'differs: %r, not %r' % (text, expected))
print(len(texts))
)";

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) text += {digits[b >> 4], digits[b & 15]};
    return text;
}

// Names in Mac OS Roman (every byte from 0x80 up), in UTF-8, with control
// characters, and byte strings that only look like UTF-8, in a file whose
// path is not UTF-8: python3 reads the JSON and finds each text.
TEST(ZantherWords, InfoJsonIsValidUtf8ForAnyName) {
    if (!havePeerProgram("python3")) GTEST_SKIP() << "needs python3";
    std::string everyHighByte;
    for (int b = 0x80; b <= 0xFF; ++b) everyHighByte += static_cast<char>(b);
    const std::vector<std::string> names = {
        "plain",
        everyHighByte,
        "Fl\xC3\xBCgel \xE2\x99\xAA",      // valid UTF-8: "Flügel ♪"
        "\x01" "tab\there\x7F\xC2\x85",    // control characters, C1's NEL among them
        "Fl\x9Fgel",                       // Mac OS Roman: "Flügel"
        "caf\xC3",                         // a sequence cut short
        "\xC3\xA9\xE9",                    // a valid character, then a byte that is none
        "\xC0\xAF",                        // an overlong '/'
        "\xED\xA0\x80",                    // a surrogate
        "\xF4\x90\x80\x80",                // beyond U+10FFFF
        "\xEF\xBF\xBF",                    // U+FFFF, valid UTF-8 that XML does not take
    };
    TempDir dir;
    const std::string path = dir.path() + "/\xE9t\xE9.aif";  // Latin-1, so not UTF-8
    ASSERT_TRUE(writeFileBytes(path.c_str(), twoFrames(kRate44100)));
    std::vector<zanMarker> markers;
    for (size_t i = 0; i < names.size(); ++i)
        markers.push_back({static_cast<int16_t>(i + 1), 1, names[i].c_str()});
    ASSERT_EQ(zanWriteInstrument(path.c_str(), nullptr, markers.data(), static_cast<int32_t>(markers.size())), 0);

    const Outcome json = runTool({"info", "--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"name\": \"\\u0001tab\\u0009here\\u007f\\u0085\""), std::string::npos) << json.out;
    const std::string output = dir.file("info.json"), program = dir.file("check.py");
    ASSERT_TRUE(writeFileBytes(output.c_str(), bytes(json.out)));
    ASSERT_TRUE(writeFileBytes(program.c_str(), bytes(kStrictJsonCheck)));
    std::string command = "python3 " + quoted(program) + " " + quoted(output) + " " + hex(path);
    for (const std::string &name : names) command += " " + hex(name);
    std::string expected;
    for (size_t i = 0; i <= names.size(); ++i) expected += "ok\n";
    EXPECT_EQ(text(capture(command)), expected + std::to_string(names.size() + 1) + "\n");

    // The text lines give the names as the same JSON strings.
    const Outcome info = runTool({"info", path});
    EXPECT_NE(info.out.find("  marker 5 at 1 (0.000 s): \"Fl\xC3\xBCgel\"\n"), std::string::npos) << info.out;

    // The picture of them is XML that a renderer takes.
    if (!havePeerProgram("rsvg-convert")) return;
    const std::string svg = dir.file("w.svg");
    ASSERT_EQ(runTool({"waveform", path, "--output", svg}).status, 0);
    EXPECT_NE(text(readFileBytes(svg.c_str())).find(">Fl\xC3\xBCgel</text>"), std::string::npos);
    EXPECT_FALSE(capture("rsvg-convert " + quoted(svg)).empty());
}

// Standard error is printable ASCII: a path's bytes from 0x80 up, its
// control bytes and its backslashes are escaped, in failures and in bad
// command lines alike.
TEST(ZantherWords, MessagesEscapeBytesBeyondAscii) {
    TempDir dir;
    const std::string missing = dir.path() + "/Fl\xC3\xBCgel\\\x9F\n.aif";
    const std::string shown = dir.path() + "/Fl\\xC3\\xBCgel\\\\\\x9F\\x0A.aif";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"info", missing}, "zanther: " + shown + ": no such file\n"},
        {{"check", missing}, ""},
        {{"info", "--\xFF"}, "zanther info: unknown option '--\\xFF'\nusage: zanther info FILE... [--json | --field NAME]\n"},
        {{"\xC3\xA9"}, "zanther: unknown command '\\xC3\\xA9'\nTry 'zanther --help'.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = runTool(c.args);
        EXPECT_EQ(outcome.err, c.err);
    }
    // check reports on standard output: its JSON is UTF-8 too, the whole
    // path read as Mac OS Roman since it is not UTF-8 (0xC3 is U+221A there,
    // 0xBC U+00BA and 0x9F U+00FC).
    const Outcome json = runTool({"check", "--json", missing});
    EXPECT_NE(json.out.find("\"file\": \"" + dir.path() + "/Fl\xE2\x88\x9A\xC2\xBAgel\\\\\xC3\xBC\\u000a.aif\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"finding\": \"cannot-read\""), std::string::npos);
    EXPECT_NE(json.out.find("\"message\": \"no such file\""), std::string::npos);
}

}  // namespace
}  // namespace zantest
