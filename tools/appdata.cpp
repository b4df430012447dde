// zanther appdata: store standard input in a file's application data, or
// copy that data to standard output. Both streams carry any bytes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

static const int32_t kBlockBytes = 65536;

// Data positions are 32-bit: the data ends at byte 2^32 at the latest.
static const uint64_t kDataLimit = uint64_t(1) << 32;

static std::vector<char> readStandardInput()
{
    std::vector<char> data;
    char block[kBlockBytes];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, stdin)) > 0) {
        if (data.size() + got > INT32_MAX)
            throw Failure("standard input: too much data (2147483647 bytes at most)");
        data.insert(data.end(), block, block + got);
    }
    if (std::ferror(stdin))
        throw Failure("standard input: read error");
    return data;
}

static void put(const std::string &path)
{
    const std::vector<char> data = readStandardInput();
    // The library writes nothing for no data, which would leave an old FILE
    // in place as if it had been replaced.
    if (data.empty())
        throw Failure(path + ": standard input is empty; FILE left as it was");
    const int32_t written = zanWriteAppData(path.c_str(), data.data(), static_cast<int32_t>(data.size()));
    if (written < 0)
        failWithResult(path, written);
}

static void get(const std::string &path, uint64_t offset, uint64_t length)
{
    std::vector<char> block(kBlockBytes);
    const uint64_t end = std::min(offset + length, kDataLimit);
    for (uint64_t position = offset; position < end;) {
        const int32_t wanted = static_cast<int32_t>(std::min<uint64_t>(end - position, kBlockBytes));
        const int32_t read = zanReadAppData(path.c_str(), block.data(), static_cast<uint32_t>(position), wanted);
        if (read == zanErrCannotRead)
            throw Failure(path + ": cannot read, or holds no application data");
        if (read < 0)
            failWithResult(path, read);
        std::fwrite(block.data(), 1, static_cast<size_t>(read), stdout);
        if (read < wanted)
            break;  // the data ended
        position += read;
    }
}

static void runAppdata(const std::vector<std::string> &words)
{
    const std::string action = words.empty() ? "" : words[0];
    const std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
    if (action == "put") {
        put(Arguments(rest, {}).file());
    } else if (action == "get") {
        const Arguments args(rest, {"--offset", "--length"});
        const std::string &path = args.file();
        get(path, args.count("--offset", UINT32_MAX, 0), args.count("--length", UINT32_MAX, kDataLimit));
    } else {
        throw UsageError(action.empty() ? "missing put or get" : "unknown action '" + action + "'");
    }
}

const Subcommand kAppdataCommand = {
    "appdata",
    "usage: zanther appdata put FILE < DATA\n"
    "       zanther appdata get FILE [--offset O] [--length L] > DATA\n",
    "put replaces FILE by an AIFF file of no sound (1 channel, 16 bits,\n"
    "44100 Hz) that holds all of standard input in an APPL chunk.\n"
    "get copies that data from FILE (any AIFF file holding such a chunk) to\n"
    "standard output; it stops early where the data ends.\n"
    "\n"
    "  --offset O   skip the first O bytes of the data (default 0)\n"
    "  --length L   copy at most L bytes (default: up to the end of the data)\n",
    runAppdata};
