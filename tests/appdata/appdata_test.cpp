// Application data: a caller's block in a "Zntr" APPL chunk, and windows of
// it read back.
#include "support/aiff_fixture.h"
#include "support/child_process.h"
#include "support/temp_file.h"

#include "zanther.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using zantest::AiffBuilder;
using zantest::Bytes;
using zantest::TempFile;

// Byte i is (7i + 3) mod 256, so a block starts 3, 10, 17. As 7 is odd, the values repeat only
// after 256 bytes, and data shifted by less than that no longer matches.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

// The file zanWriteAppData makes of data: header, empty sound, APPL chunk.
Bytes appDataFile(const Bytes &data) {
    // The whole file is 66 + n bytes. FORM's ckSize leaves out its own 8 header bytes, which gives
    // n + 58, and APPL's ckSize covers the 4 signature bytes and the data, which gives n + 4. For
    // 3 bytes of data the two are 61 and 7.
    const uint32_t n = static_cast<uint32_t>(data.size());
    return AiffBuilder()
        .form(n + 58)                                  // FORM, ckSize, AIFF
        .comm(1, 0, 16, zantest::kRate44100)           // COMM at 12
        .chunk("SSND", 8).be32(0).be32(0)              // SSND at 38: offset, blockSize
        .chunk("APPL", n + 4).id("Zntr").bytes(data)   // APPL at 54, data from 66, no pad
        .data();
}

// Each byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted by 24
// would not fit an int. Nothing checks pos, so b must hold at least pos + 4 bytes.
uint32_t be32At(const Bytes &b, size_t pos) {
    return (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) | (uint32_t{b[pos + 2]} << 8) |
           uint32_t{b[pos + 3]};
}

// --- Writing and reading back ---------------------------------------------------

TEST(AppData, BlocksReadBackWhole) {
    // Odd and even sizes both matter: an odd block is where a pad byte would show. The largest
    // size is odd too.
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{255}, size_t{5000001}}) {
        SCOPED_TRACE(n);
        TempFile file;
        const Bytes data = pattern(n);
        ASSERT_EQ(zanWriteAppData(file.path(), data.data(), static_cast<int32_t>(n)), static_cast<int32_t>(n));

        const Bytes written = file.read();
        // This must be an ASSERT, because be32At below indexes up to byte 61 without a bounds
        // check.
        ASSERT_EQ(written.size(), 66 + n) << "no pad byte after odd data";
        EXPECT_EQ(be32At(written, 4), n + 58) << "FORM ckSize";
        EXPECT_EQ(be32At(written, 58), n + 4) << "APPL ckSize";
        // The large block is covered by its length, its two size fields and the read-back instead.
        if (n < 1000) {
            EXPECT_EQ(written, appDataFile(data));
        }

        Bytes back(n, 0xAA);
        ASSERT_EQ(zanReadAppData(file.path(), back.data(), 0, static_cast<int32_t>(n)), static_cast<int32_t>(n));
        // A plain bool keeps a failure from printing the contents of the blocks.
        EXPECT_TRUE(back == data);
    }
}

TEST(AppData, WritingReplacesAnExistingFile) {
    // The old contents are longer than the 69 bytes (66 + 3) that replace them, so a writer that
    // did not truncate would leave a tail and fail the comparison.
    TempFile file(Bytes(5000, 0x55));
    const Bytes data = pattern(3);
    ASSERT_EQ(zanWriteAppData(file.path(), data.data(), 3), 3);
    EXPECT_EQ(file.read(), appDataFile(data));
}

// With 10 bytes stored, result is the number of bytes that overlap the data, while expected also
// holds the zeros that fill the window up to length. Its size must therefore equal length.
struct WindowCase {
    uint32_t offset;
    int32_t length;
    int32_t result;
    Bytes expected;  // the first length bytes of the destination
};

TEST(AppData, ReadsWindowsAndZeroFillsTheRest) {
    TempFile file;
    const Bytes data = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    ASSERT_EQ(zanWriteAppData(file.path(), data.data(), 10), 10);
    // The window at offset 6 finds 10 - 6 = 4 bytes, and its other 4 are zeros. In the last case
    // offset + length wraps to 8 in 32 bits, so an end computed that way would seem to lie inside
    // the data.
    const WindowCase cases[] = {
        {0, 10, 10, data},
        {3, 4, 4, {13, 14, 15, 16}},
        {9, 1, 1, {19}},
        {6, 8, 4, {16, 17, 18, 19, 0, 0, 0, 0}},       // runs past the end of the data
        {0, 12, 10, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0}},
        {10, 4, 0, {0, 0, 0, 0}},                       // right at the end
        {11, 4, 0, {0, 0, 0, 0}},                       // beyond it
        {0xFFFFFFF8u, 16, 0, Bytes(16, 0)},             // far beyond it
    };
    for (const WindowCase &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", length " + std::to_string(c.length));
        // 0xAA occurs in none of the expected windows, so a byte that was left unwritten inside
        // the window fails as surely as one written behind it.
        Bytes destination(c.length + 4, 0xAA);  // 4 guard bytes behind the window
        EXPECT_EQ(zanReadAppData(file.path(), destination.data(), c.offset, c.length), c.result);
        EXPECT_TRUE(Bytes(destination.begin(), destination.begin() + c.length) == c.expected);
        EXPECT_TRUE(Bytes(destination.end() - 4, destination.end()) == Bytes(4, 0xAA)) << "nothing beyond length is touched";
    }
}

// --- Byte-built files ------------------------------------------------------------------

struct ReadCase {
    // Shown through SCOPED_TRACE, as the cases share one loop and a failure would not tell which
    // file it came from.
    const char *name;
    Bytes file;
    int32_t result;
    Bytes expected;  // the destination of 6 bytes afterwards
};

TEST(AppData, ReadsTheLastZntrChunkOfAnyAiffFile) {
    // Serves as both the starting contents and the expectation of the error cases: a failed read
    // leaves the destination alone, while a successful one fills the rest with zeros.
    const Bytes untouched(6, 0xAA);
    // Lets each table row describe its file in place. The deduced return type is a value, so the
    // bytes outlive the local builder.
    auto build = [](auto fill) {
        AiffBuilder b;
        fill(b);
        return b.data();
    };
    // In the first file ckSize 7 is 4 signature bytes and 3 of data, and the reader has to step
    // over the pad byte to reach the next chunk. In the truncated file ckSize 104 announces 100
    // data bytes but only 3 exist, so the result is 3. The opening FORM has ckSize 0 in all of
    // these files, so a reader cannot rely on it to bound the search.
    const ReadCase cases[] = {
        {"two chunks: the second counts", build([](AiffBuilder &b) {
             b.form(0).comm(1, 0, 16, zantest::kRate44100)
                 .chunk("APPL", 7).id("Zntr").bytes({1, 2, 3}).pad()
                 .chunk("SSND", 8).be32(0).be32(0)
                 .chunk("APPL", 8).id("Zntr").bytes({4, 5, 6, 7});
         }), 4, {4, 5, 6, 7, 0, 0}},
        {"a chunk of another signature after it", build([](AiffBuilder &b) {
             b.form(0).chunk("APPL", 6).id("Zntr").bytes({8, 9})
                 .chunk("APPL", 6).id("Othr").bytes({1, 1});
         }), 2, {8, 9, 0, 0, 0, 0}},
        {"right behind the FORM header", build([](AiffBuilder &b) {
             b.form(0).chunk("APPL", 5).id("Zntr").bytes({42}).pad()
                 .comm(2, 100, 16, zantest::kRate44100)
                 .chunk("SSND", 208).be32(0).be32(0).pad(200);
         }), 1, {42, 0, 0, 0, 0, 0}},
        {"file ends before the announced data", build([](AiffBuilder &b) {
             b.form(0).chunk("APPL", 104).id("Zntr").bytes({1, 2, 3});
         }), 3, {1, 2, 3, 0, 0, 0}},
        {"only another signature", build([](AiffBuilder &b) {
             b.form(0).chunk("APPL", 8).id("Othr").bytes({1, 2, 3, 4});
         }), zanErrCannotRead, untouched},
        {"Zntr chunk of ckSize 4", build([](AiffBuilder &b) {
             b.form(0).comm(1, 0, 16, zantest::kRate44100).chunk("APPL", 4).id("Zntr");
         }), zanErrCannotRead, untouched},
        {"AIFF-C", build([](AiffBuilder &b) {
             b.form(0, "AIFC").chunk("APPL", 6).id("Zntr").bytes({1, 2});
         }), zanErrNotAiff, untouched},
        {"a FORM of another type behind the chunk", build([](AiffBuilder &b) {
             b.form(0).chunk("APPL", 6).id("Zntr").bytes({1, 2}).form(4, "8SVX");
         }), zanErrNotAiff, untouched},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        // A fresh copy for each case, so that bytes from the previous read cannot satisfy the next
        // check.
        Bytes destination = untouched;
        EXPECT_EQ(zanReadAppData(file.path(), destination.data(), 0, 6), c.result);
        EXPECT_TRUE(destination == c.expected);
    }
}

// A valid AIFF file without application data gives the same error as one that carries only a
// foreign signature, and the destination stays as it was.
TEST(AppData, FileOfInitFileHoldsNoData) {
    TempFile file;
    ASSERT_EQ(zanInitFile(file.path(), 44100.0f, 16, 1), 0);
    unsigned char destination[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(zanReadAppData(file.path(), destination, 0, 4), zanErrCannotRead);
    EXPECT_EQ(destination[0], 0xAA);
    EXPECT_EQ(destination[3], 0xAA);
}

// --- Arguments ---------------------------------------------------------------------------

TEST(AppData, LengthZeroTouchesNothing) {
    // Length 0 wins over the null path, which is an error for any positive length, as
    // NullOrUnopenablePaths shows.
    EXPECT_EQ(zanWriteAppData(nullptr, nullptr, 0), 0);
    EXPECT_EQ(zanReadAppData(nullptr, nullptr, 0, 0), 0);

    // These bytes are no AIFF file. They must survive, so a write of length 0 may not even open
    // the file for truncation.
    const Bytes before = pattern(20);
    TempFile file(before);
    EXPECT_EQ(zanWriteAppData(file.path(), "x", 0), 0);
    EXPECT_EQ(file.read(), before);

    TempFile missing;
    missing.remove();
    EXPECT_EQ(zanReadAppData(missing.path(), nullptr, 0, 0), 0);
    EXPECT_FALSE(missing.exists());
}

TEST(AppData, NullOrUnopenablePaths) {
    const unsigned char data[] = {1, 2, 3};
    EXPECT_EQ(zanWriteAppData(nullptr, data, 3), zanErrCannotWrite);
    EXPECT_EQ(zanWriteAppData("/nonexistent-zanther-dir/file.aiff", data, 3), zanErrCannotWrite);

    unsigned char destination[3] = {0xAA, 0xAA, 0xAA};
    EXPECT_EQ(zanReadAppData(nullptr, destination, 0, 3), zanErrCannotRead);
    TempFile missing;
    missing.remove();
    // A failed open must not zero-fill the destination, unlike a window that lies beyond the data.
    EXPECT_EQ(zanReadAppData(missing.path(), destination, 0, 3), zanErrCannotRead);
    EXPECT_EQ(destination[0], 0xAA);
}

// The two directions differ: a negative length is an error for the writer, but the reader returns
// 0 as it does for an empty window.
TEST(AppData, NegativeLengthWritesNothingAndReadsNothing) {
    const unsigned char data[] = {1, 2, 3};
    TempFile missing;
    missing.remove();
    EXPECT_EQ(zanWriteAppData(missing.path(), data, -1), zanErrCannotWrite);
    EXPECT_FALSE(missing.exists()) << "no file is created";

    const Bytes before = pattern(30);
    TempFile existing(before);
    // INT32_MIN is the one value whose negation does not fit int32_t, so it is tried besides -1.
    EXPECT_EQ(zanWriteAppData(existing.path(), data, INT32_MIN), zanErrCannotWrite);
    EXPECT_EQ(existing.read(), before) << "an existing file is left as it was";

    TempFile file;
    ASSERT_EQ(zanWriteAppData(file.path(), data, 3), 3);
    unsigned char destination[8];
    std::memset(destination, 0xAA, sizeof destination);
    EXPECT_EQ(zanReadAppData(file.path(), destination, 0, -1), 0);
    EXPECT_EQ(zanReadAppData(file.path(), destination, 0, INT32_MIN), 0);
    for (unsigned char byte : destination) EXPECT_EQ(byte, 0xAA);
}

// --- Failed writes ---------------------------------------------------------------------

TEST(AppData, FullDeviceIsReportedAsAFailedWrite) {
    // On Linux this device can be opened for writing, but writes to it fail with ENOSPC.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const Bytes data = pattern(100);
    // With buffered output so small a file may reach the device only on flush or close, so an
    // error there has to be reported as well.
    EXPECT_EQ(zanWriteAppData("/dev/full", data.data(), 100), zanErrCannotWrite);
}

TEST(AppData, FileSizeLimitIsReportedAsAFailedWrite) {
    const int32_t n = 100;
    const Bytes data = pattern(n);
    // Limits that cut the header, fall right behind it, and cut the last byte.
    for (rlim_t limit : {rlim_t{30}, rlim_t{66}, rlim_t{66 + n - 1}}) {
        // The three limits are 30, 66 and 66 + 100 - 1 = 165 bytes.
        SCOPED_TRACE(limit);
        TempFile file;
        // The limit applies to a whole process, and an unprivileged one cannot raise its hard
        // limit again. The child takes it along when it ends, and the later tests run without it.
        const auto result = zantest::runInChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);  // a short write instead of the signal
            const rlimit rl = {limit, limit};
            // Both returns are spelled int64_t because a lambda's deduced return type must be the
            // same in each.
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return int64_t{1};
            return int64_t{zanWriteAppData(file.path(), data.data(), n)};
        });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, zanErrCannotWrite);
        EXPECT_EQ(file.read().size(), limit) << "the limit was in force";
    }
}

// --- Other software ----------------------------------------------------------------------

// One field of `sox --i` for the file, or empty when sox is not there.
std::string soxInfo(const char *option, const char *path) {
    const std::string command = std::string("sox --i ") + option + " '" + path + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose has to run even when no line was read, since it reaps the shell and yields the exit
    // status. That is why the result of fgets is kept rather than acted on at once.
    const int status = pclose(pipe);
    if (!got || status != 0) return "";
    // The line still ends in a newline, so "aiff\n" has to be trimmed before it can equal "aiff".
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

TEST(AppData, OtherSoftwareReadsTheFileAsAnEmptyAiff) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    TempFile file;
    // An odd length, so sox also has to accept an APPL chunk that ends the file without a pad
    // byte.
    const Bytes data = pattern(11);
    ASSERT_EQ(zanWriteAppData(file.path(), data.data(), 11), 11);
    EXPECT_EQ(soxInfo("-t", file.path()), "aiff") << "the type is found from the bytes alone";
    EXPECT_EQ(soxInfo("-c", file.path()), "1");
    EXPECT_EQ(soxInfo("-r", file.path()), "44100");
    EXPECT_EQ(soxInfo("-b", file.path()), "16");
    EXPECT_EQ(soxInfo("-s", file.path()), "0");
}

}  // namespace
