// zanther appdata: store standard input in a file's application data, or
// copy that data to standard output. Both streams carry any bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

static const int32_t kBlockBytes = 65536;

// Data positions are 32-bit: the data ends at byte 2^32 at the latest.
static const uint64_t kDataLimit = uint64_t(1) << 32;

// The length of the application data that zanReadAppData finds in the file:
// the first offset at which it reads no byte, found by halving.
static uint64_t appDataLength(const std::string &path)
{
    uint64_t low = 0, high = kDataLimit;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        char byte;
        if (zanReadAppData(path.c_str(), &byte, static_cast<uint32_t>(middle), 1) == 1)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The bytes of the existing file at path that no part of it the library
// finds accounts for: the FORM header, an SSND header with its offset and
// block size fields, a COMM chunk and the "Zntr" application data. Sound
// data can only lie in these bytes, whatever COMM or SSND declare, so a file
// without any holds no sound data; a take whose header a crash left at 0
// frames has them. Throws a Failure when the file cannot be read.
static int64_t bytesBesideTheHeaders(const std::string &path, int64_t size)
{
    int32_t result = 0;
    zanClose(zanOpen(path.c_str(), &result));
    if (result == zanErrCannotRead)
        throw Failure(path + ": cannot read it to see whether it holds sound data; --force replaces it");
    // Every later refusal of the open comes from a COMM chunk it found.
    const bool hasComm = result != zanErrNoFrames && result != zanErrNotAiff;
    const uint64_t data = appDataLength(path);
    return size - 12 - 16 - (hasComm ? 26 : 0) - static_cast<int64_t>(data > 0 ? 12 + data : 0);
}

// Without force, the existing regular file at path is replaced only where it
// holds no sound data.
static void refuseSoundData(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || status.st_size == 0)
        return;
    const int64_t room = bytesBesideTheHeaders(path, status.st_size);
    if (room > 0)
        throw Failure(path + ": may hold sound data (" + std::to_string(room) +
                      " bytes that are not AIFF headers or application data); --force replaces it");
}

static void put(const std::string &path, bool force)
{
    // The file is checked before standard input is read and again, as it is
    // then, once it has been; it stays locked in between.
    const std::function<void()> check = [&path] { refuseSoundData(path); };
    Replacement replacement(path, Replacement::Existing::kReplaced, force ? nullptr : check);
    const std::vector<char> data = readStandardInput();
    // The library writes nothing for no data, which would leave an old FILE
    // in place as if it had been replaced.
    if (data.empty())
        throw Failure(path + ": standard input is empty; FILE left as it was");
    const int32_t written = zanWriteAppData(replacement.temporaryPath().c_str(), data.data(),
                                            static_cast<int32_t>(data.size()));
    if (written < 0)
        failWithResult(path, written);
    replacement.commit();
}

static void get(const InputFile &input, uint64_t offset, uint64_t length)
{
    const std::string &path = input.name();
    std::vector<char> block(kBlockBytes);
    const uint64_t end = std::min(offset + length, kDataLimit);
    for (uint64_t position = offset; position < end;) {
        const int32_t wanted = static_cast<int32_t>(std::min<uint64_t>(end - position, kBlockBytes));
        const int32_t read =
            zanReadAppData(input.path().c_str(), block.data(), static_cast<uint32_t>(position), wanted);
        if (read == zanErrCannotRead) {
            const std::string words = lookCloser(input.path());
            throw Failure(path + ": " + (words.empty() ? "holds no application data" : words));
        }
        if (read < 0)
            throw Failure(path + ": " + refusalWords(input.path(), read));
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
        const Arguments args(rest, {}, {"--force"});
        put(args.file(), args.has("--force"));
    } else if (action == "get") {
        const Arguments args(rest, {"--offset", "--length"});
        const InputFile input(args.file());
        get(input, args.count("--offset", UINT32_MAX, 0), args.count("--length", UINT32_MAX, kDataLimit));
    } else {
        throw UsageError(action.empty() ? "missing put or get" : "unknown action '" + action + "'");
    }
}

const Subcommand kAppdataCommand = {
    "appdata",
    "usage: zanther appdata put FILE [--force] < DATA\n"
    "       zanther appdata get FILE [--offset O] [--length L] > DATA\n",
    "put replaces FILE by an AIFF file of no sound (1 channel, 16 bits,\n"
    "44100 Hz) that holds all of standard input in an APPL chunk. An existing\n"
    "FILE that may hold sound data (or is not AIFF) is left alone unless\n"
    "--force is given. FILE is replaced as a whole: a failure, such as a full\n"
    "disk, leaves it as it was.\n"
    "get copies that data from FILE (any AIFF file holding such a chunk) to\n"
    "standard output; it stops early where the data ends. get FILE '-' reads\n"
    "standard input.\n"
    "\n"
    "  --force      put: replace FILE even if it may hold sound data\n"
    "  --offset O   get: skip the first O bytes of the data (default 0)\n"
    "  --length L   get: copy at most L bytes (default: up to the end of the data)\n",
    runAppdata};
