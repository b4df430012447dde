// zanther text, chunks and chunk, and the texts zanther info shows.
#include "support/temp_file.h"
#include "tools/run_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace zantest {
namespace {

void makeTone(const TempFile &file) {
    file.remove();
    ASSERT_EQ(runTool({"tone", file.path(), "--rate", "8000", "--bits", "16", "--channels", "1", "--seconds", "0.01"})
                  .status,
              0);
}

TEST(ZantherText, EditsTheTextsThatInfoThenShows) {
    TempFile file;
    makeTone(file);
    const Outcome edit = runTool({"text", file.path(), "--name", "Caf\xC3\xA9", "--annotation", "one", "--annotation",
                                  "two", "--comment", "7:at seven", "--author", "me"});
    ASSERT_EQ(edit.status, 0) << edit.err;
    const Outcome json = runTool({"info", file.path(), "--json"});
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"texts\": [{\"kind\": \"name\", \"text\": \"Caf\xC3\xA9\", \"chunk\": 1, \"marker\": "
                            "null, \"frame\": null, \"macRoman\": false}, {\"kind\": \"annotation\", \"text\": \"one\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"kind\": \"comment\", \"text\": \"at seven\", \"chunk\": 5, \"marker\": 7"),
              std::string::npos)
        << json.out;
    const Outcome cleared = runTool({"text", file.path(), "--clear"});
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_NE(runTool({"info", file.path(), "--json"}).out.find("\"texts\": []"), std::string::npos);
    EXPECT_EQ(runTool({"text", file.path()}).status, 2);
    EXPECT_EQ(runTool({"text", file.path(), "--name"}).status, 2);
}

TEST(ZantherChunk, PutGetRemoveAndTheListOfChunks) {
    TempFile file;
    makeTone(file);
    const std::string data = std::string("Othr") + '\0' + "\x01\x02";
    ASSERT_EQ(runTool({"chunk", "put", file.path(), "APPL"}, data).status, 0);
    ASSERT_EQ(runTool({"chunk", "put", file.path(), "APPL"}, "Mine").status, 0);
    const Outcome got = runTool({"chunk", "get", file.path(), "APPL", "--signature", "Othr"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, data);
    EXPECT_EQ(runTool({"chunk", "get", file.path(), "APPL", "--signature", "Mine"}).out, "Mine");
    const Outcome list = runTool({"chunks", file.path(), "--json"});
    EXPECT_NE(list.out.find("{\"id\": \"APPL\", \"offset\": 38, \"size\": 7, \"present\": 7}, {\"id\": \"APPL\", "
                            "\"offset\": 54, \"size\": 4, \"present\": 4}, {\"id\": \"SSND\""),
              std::string::npos)
        << list.out;
    EXPECT_EQ(runTool({"chunk", "remove", file.path(), "APPL"}).status, 0);
    EXPECT_EQ(runTool({"chunk", "get", file.path(), "APPL"}).status, 1);
    EXPECT_EQ(runTool({"chunk", "remove", file.path(), "APPL"}).status, 1);
    for (const char *id : {"COMM", "SSND", "FVER", "FORM"})
        EXPECT_EQ(runTool({"chunk", "put", file.path(), id}, "xxxx").status, 2) << id;
    EXPECT_EQ(runTool({"chunk", "put", file.path(), "TOOLONG"}, "x").status, 2);
}

}  // namespace
}  // namespace zantest
