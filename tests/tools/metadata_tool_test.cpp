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

// The chunks of a file but COMM and SSND, as zanther chunks lists them
// (without their offsets).
std::string chunkList(const TempFile &file) {
    const Outcome list = runTool({"chunks", file.path()});
    std::string ids;
    for (size_t at = 0; at < list.out.size();) {
        const size_t end = list.out.find('\n', at);
        const std::string line = list.out.substr(at, end - at);
        if (line.rfind("COMM", 0) != 0 && line.rfind("SSND", 0) != 0)
            ids += line.substr(0, 4) + line.substr(line.find("  size")) + "\n";
        at = end + 1;
    }
    return ids;
}

TEST(ZantherConvert, CarriesEveryChunkItDoesNotRebuildUnlessStripped) {
    TempFile in, out, stripped;
    makeTone(in);
    ASSERT_EQ(runTool({"text", in.path(), "--name", "odd", "--annotation", "one", "--annotation", "two!"}).status, 0);
    ASSERT_EQ(runTool({"chunk", "put", in.path(), "APPL"}, "Othr\x01").status, 0);
    const std::string tag = std::string("ID3\x03\0\0\0\0\0\x0d" "TIT2\0\0\0\x03\0\0\0hi", 23);
    ASSERT_EQ(runTool({"chunk", "put", in.path(), "ID3"}, tag).status, 0);
    out.remove();
    const Outcome converted = runTool({"convert", in.path(), out.path(), "--bits", "24"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(chunkList(out), chunkList(in));
    EXPECT_EQ(chunkList(in), "NAME  size 4\nANNO  size 4\nANNO  size 4\nAPPL  size 5\nID3   size 23\n");
    for (const char *id : {"NAME", "ANNO", "APPL", "ID3"})
        EXPECT_EQ(runTool({"chunk", "get", out.path(), id}).out, runTool({"chunk", "get", in.path(), id}).out) << id;
    stripped.remove();
    ASSERT_EQ(runTool({"convert", in.path(), stripped.path(), "--strip"}).status, 0);
    EXPECT_EQ(chunkList(stripped), "");
}

}  // namespace
}  // namespace zantest
