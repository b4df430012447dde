// zanther info of several files: each in turn, JSON Lines, one value per
// file with --field, and a file that cannot be read among them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_fixture.h"
#include "support/temp_file.h"
#include "tools/run_tool.h"

namespace zantest {
namespace {

class InfoFiles : public ::testing::Test {
protected:
    // 0.5 s at 22050.5 Hz is 11025.25 frames, stored as 11025; that is why the duration expected
    // below is 11025 / 22050.5, just under half a second.
    void SetUp() override {
        ASSERT_EQ(runTool({"tone", tone, "--rate", "22050.5", "--bits", "24", "--channels", "2", "--seconds", "0.5"}).status, 0);
        ASSERT_TRUE(writeFileBytes(sowt.c_str(), sowtFile()));
    }
    // Must stay above the paths, since members are initialized in the order of declaration and the
    // paths are made from it. Nothing creates the file of the path "missing".
    TempDir dir;
    const std::string tone = dir.file("tone.aif"), sowt = dir.file("sowt.aifc"), missing = dir.file("missing.aif");
};

TEST_F(InfoFiles, EachInTurnAndTheMissingOneOnStderr) {
    // The missing file stands in the middle, so the output of the last one proves that the tool
    // goes on after a failure, while the status still becomes 1.
    const Outcome json = runTool({"info", tone, missing, sowt, "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, runTool({"info", tone, "--json"}).out + runTool({"info", sowt, "--json"}).out);
    EXPECT_EQ(json.err, "zanther: " + missing + ": no such file\n");
    // Several files get a "file:" heading each and an empty line between them; a single file gets
    // neither.
    const Outcome text = runTool({"info", tone, sowt});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "file:         " + tone + "\n" + runTool({"info", tone}).out + "\nfile:         " + sowt +
                            "\n" + runTool({"info", sowt}).out);
}

TEST_F(InfoFiles, OneValuePerFile) {
    // The sowt fixture has 40 frames at 48000 Hz, hence its duration of 40 / 48000 s. The missing
    // file adds no line of its own to the values.
    const struct {
        const char *field;
        const char *values;
    } cases[] = {
        {"rate", "22050.5\n48000\n"},     {"channels", "2\n1\n"},        {"bits", "24\n16\n"},
        {"frames", "11025\n40\n"},        {"duration", "0.49998866238860795\n0.0008333333333333334\n"},
        {"compression", "NONE\nsowt\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        const Outcome outcome = runTool({"info", tone, missing, sowt, "--field", c.field});
        EXPECT_EQ(outcome.out, c.values);
        EXPECT_EQ(outcome.status, 1);
    }
    // An unknown field, and --field together with --json, are usage errors: status 2, not the 1 of
    // an unreadable file.
    EXPECT_EQ(runTool({"info", tone, "--field", "gain"}).status, 2);
    EXPECT_EQ(runTool({"info", tone, "--field", "rate", "--json"}).status, 2);
}

}  // namespace
}  // namespace zantest
