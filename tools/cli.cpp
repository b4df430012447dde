/*
 * Parses a subcommand's words, opens its input and finds the words for what went wrong. Each
 * resource class holds what it acquired and releases it in its destructor, so an exception thrown
 * later in a job leaves nothing open. InputFile comes first and turns standard input into a memory
 * file; OpenedFile then opens the result or throws with the text of refusalWords. That text comes
 * from lookCloser, then from whyNotOpened, and last from describeResult. The first two go back to
 * the path, so they describe the file as it is at that moment.
 */
#include "cli.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zanther.h"

std::string describeResult(int32_t code)
{
    switch (code) {
    case zanErrNotAiff:
        return "not an AIFF file (AIFF-C or other form type)";
    case zanErrCannotRead:
        return "cannot read (no such file, or no permission)";
    case zanErrCannotWrite:
        return "cannot write (cannot create, write or close the file)";
    case zanErrWordlength:
        return "unsupported word length";
    case zanErrChannels:
        return "unsupported channel count (none declared, or more than the 1 or 2 that "
               "the call reads)";
    case zanErrNoFrames:
        return "no sample frames (none declared, or no COMM chunk)";
    case zanErrCompression:
        return "an AIFF-C compression that is not decoded";
    case zanErrArgument:
        return "invalid argument";
    case zanErrBusy:
        return "busy (being recorded or rewritten by another program)";
    case zanErrOutOfMemory:
        return "out of memory";
    default:
        // A code without words still shows its number, so the message can be traced to the
        // library.
        return "unexpected result code " + std::to_string(code);
    }
}

std::string exactNumber(double value)
{
    // Large enough for every form below: a double needs at most 17 significant digits to read
    // back, so even "-1.2345678901234567e-308" takes 24 characters and the terminating null.
    char text[32];
    // Fixed-point text is tried below 1e15, adding decimals until the text reads back as the same
    // double: 22050.5 fails with none and succeeds with one. NaN fails the comparison and goes on
    // to the last form.
    if (std::fabs(value) < 1e15) {
        for (int decimals = 0; decimals <= 17; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f", decimals, value);
            if (std::strtod(text, nullptr) == value)
                return text;
        }
    }
    // Reached by large values and by those too small for 17 decimals: 1e-20 would print as zeros
    // there and read back as 0, while one significant digit gives "1e-20".
    for (int digits = 1; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            return text;
    }
    // Seventeen significant digits identify any finite double, so this form needs no reading back.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string rateWords(double rate)
{
    // NaN and the infinities are taken out first, as printf would write them as "nan" or "inf" in
    // front of the unit.
    if (std::isnan(rate))
        return "not a number";
    if (std::isinf(rate))
        return rate > 0 ? "infinite" : "negative and infinite";
    return exactNumber(rate) + " Hz";
}

const std::vector<std::string> &Arguments::files() const
{
    if (operands_.empty())
        throw UsageError("missing FILE");
    return operands_;
}

bool repairMends(int32_t kind)
{
    // These kinds must match the ones marked * in the help text of zanther check, which also
    // prints this answer with each finding. form-size-pad is not among them.
    return kind == zanFindFramesMissing || kind == zanFindFramesUncounted || kind == zanFindCommSize ||
        kind == zanFindSsndSize || kind == zanFindFormSize || kind == zanFindId3InSound;
}

void failWithResult(const std::string &path, int32_t code)
{
    throw Failure(path + ": " + refusalWords(path, code));
}

static bool contains(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

Arguments::Arguments(const std::vector<std::string> &words,
                     const std::vector<std::string> &valueOptions,
                     const std::vector<std::string> &flags)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        // A lone "-" stands for standard input and an empty word is no option, so both become
        // operands. A file whose name starts with '-' has to be given as "./-name".
        if (word.size() < 2 || word[0] != '-') {
            operands_.push_back(word);
            continue;
        }
        const size_t equals = word.find('=');
        // Without an equals sign find gives npos, and substr then returns the whole word.
        const std::string name = word.substr(0, equals);
        // A flag takes no value: "--json=1" fails this test and, not being a value option either,
        // ends as an unknown option.
        if (contains(flags, name) && equals == std::string::npos) {
            options_[name] = "";
        } else if (!contains(valueOptions, name)) {
            throw UsageError("unknown option '" + word + "'");
        } else if (equals != std::string::npos) {
            options_[name] = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            // The next word is taken whatever it looks like, so "--start -5" stores "-5" and
            // leaves it to count or positive to refuse it. Advancing i keeps the value from being
            // read again as an operand.
            options_[name] = words[++i];
        } else {
            throw UsageError("option " + name + " needs a value");
        }
    }
}

const std::string &Arguments::file() const
{
    if (operands_.empty())
        throw UsageError("missing FILE");
    if (operands_.size() > 1)
        throw UsageError("unexpected argument '" + operands_[1] + "'");
    return operands_[0];
}

bool Arguments::has(const std::string &option) const
{
    return options_.count(option) != 0;
}

const std::string &Arguments::value(const std::string &option) const
{
    const auto found = options_.find(option);
    if (found == options_.end())
        throw UsageError("missing " + option);
    // The reference points into options_, so it is good for as long as this Arguments object
    // lives.
    return found->second;
}

uint64_t Arguments::count(const std::string &option, uint64_t max,
                          std::optional<uint64_t> fallback) const
{
    // The fallback stands in for an absent option, not for a bad value: "--start=" is present with
    // empty text and is refused below.
    if (fallback && !has(option))
        return *fallback;
    const std::string &text = value(option);
    // strtoull alone would take " 12", "+12" and "-12" (as a huge number),
    // so only plain digits get that far.
    const bool digitsOnly = !text.empty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would refuse a good number.
    errno = 0;
    const unsigned long long number = digitsOnly ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    // The ERANGE test matters where max is the largest 64-bit number: 99999999999999999999 comes
    // back from strtoull as exactly that number and would pass the comparison.
    if (!digitsOnly || errno == ERANGE || number > max)
        throw UsageError(option + " needs a whole number from 0 to " + std::to_string(max) +
                         ", not '" + text + "'");
    return number;
}

double Arguments::positive(const std::string &option, double max, std::optional<double> fallback) const
{
    if (fallback && !has(option))
        return *fallback;
    const std::string &text = value(option);
    // Plain decimal notation only: strtod would also take leading blanks,
    // signs, hexadecimal, "inf" and "nan".
    const bool decimal = !text.empty() && (std::isdigit((unsigned char)text[0]) || text[0] == '.') &&
        text.find_first_not_of("0123456789.eE+-") == std::string::npos;
    char *end = nullptr;
    const double number = decimal ? std::strtod(text.c_str(), &end) : 0.0;
    // The order matters: end is still null when decimal is false. The character test lets "1-2"
    // through, but strtod stops at the minus sign and *end tells; "1e999" becomes infinite and is
    // refused as well.
    if (!decimal || *end != '\0' || !std::isfinite(number) || number <= 0.0 || number > max) {
        char limit[48] = "";
        // HUGE_VAL stands for no limit, and then the message names none.
        if (std::isfinite(max))
            std::snprintf(limit, sizeof limit, " and at most %.10g", max);
        throw UsageError(option + " needs a number above 0" + limit + ", not '" + text + "'");
    }
    return number;
}

// Files with this much sound data or more take long enough to deserve a
// progress line.
static const uint64_t kProgressBytes = uint64_t(32) << 20;

uint64_t recordableSoundBytes(uint32_t compressionType)
{
    // The header in front of the sound data: 54 bytes of AIFF; of AIFF-C,
    // FORM, FVER, COMM of 22 bytes and its compression name as a pstring
    // (count, text, pad to an even size), SSND.
    uint64_t header = 54;
    // AIFF-C has 12 bytes of FORM, 12 of FVER, 30 of COMM with its chunk header and 16 of SSND,
    // which make 70. An empty name adds a count and a pad byte, 72 in all; a name of 21 characters
    // and its count add 22, 92 in all. Other types keep the 54 of plain AIFF.
    switch (compressionType) {
        case 0x736F7774: header = 70 + 2; break;   // sowt, no name
        case 0x666C3332:                            // fl32, "32-bit floating point"
        case 0x666C3634: header = 70 + 22; break;   // fl64, "64-bit floating point"
    }
    // FORM's size does not count its own first 8 bytes, so the file may be 8 bytes longer than the
    // largest 32-bit number. Where long has 32 bits LONG_MAX is smaller and wins. With a 64-bit
    // long, plain AIFF leaves 4294967303 - 54 = 4294967249 bytes.
    const uint64_t largestFile = std::min<uint64_t>(uint64_t{UINT32_MAX} + 8, LONG_MAX);
    return largestFile - header;
}

const char *recordingLimitWords()
{
    // Follows the choice LONG_MAX makes in recordableSoundBytes, so the two have to change
    // together.
    return sizeof(long) == 8 ? "pass 4 GiB, the most an AIFF file holds"
                             : "reach 2 GiB, the most a file of this 32-bit build may hold";
}

Progress::Progress(const std::string &path, uint64_t totalFrames, uint64_t bytes)
    : path_(path), total_(totalFrames), shown_(-1), enabled_(bytes >= kProgressBytes && isatty(STDERR_FILENO))
{
}

void Progress::update(uint64_t framesDone)
{
    // The division comes before the test of enabled_, so totalFrames must be above 0 even where no
    // line is shown. It rounds down, so 100 appears when the last frame is done.
    const int percent = static_cast<int>(framesDone * 100 / total_);
    if (!enabled_ || percent == shown_)
        return;
    shown_ = percent;
    // The carriage return writes over the line before, and the line feed at 100% leaves the cursor
    // on a fresh line for what follows.
    std::fprintf(stderr, "\rzanther: %s: %d%%%s", messageText(path_).c_str(), percent, percent == 100 ? "\n" : "");
}

AudioBuffer::AudioBuffer(int32_t channelCount, int32_t frameCount)
    : buffers_(zanAllocateAudioBuffer(channelCount, frameCount)), channelCount_(channelCount)
{
    if (!buffers_)
        throw Failure(describeResult(zanErrOutOfMemory));
}

AudioBuffer::~AudioBuffer()
{
    // The library needs the channel count again to release the buffers, which is why the class
    // keeps it.
    zanDeallocateAudioBuffer(buffers_, channelCount_);
}

InputFile::InputFile(const std::string &operand) : operand_(operand), name_(operand), path_(operand)
{
    if (operand != "-")
        return;
    name_ = "standard input";
    // A pipe can be neither read twice nor mapped. The memory file can be both, and its name under
    // /proc works for calls that take a path as long as this descriptor stays open.
    memoryFile_ = memfd_create("standard input", MFD_CLOEXEC);
    if (memoryFile_ < 0)
        throw Failure(name_ + ": cannot be read into memory (" + std::strerror(errno) + ")");
    path_ = "/proc/self/fd/" + std::to_string(memoryFile_);
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure(name_ + ": cannot read (" + std::string(std::strerror(errno)) + ")");
        if (got == 0)
            break;
        // write may take less than it is given, so the rest is offered again. An interrupted call
        // returns -1, which counts as 0 bytes done and repeats the same part.
        for (ssize_t done = 0; done < got;) {
            const ssize_t went = write(memoryFile_, block.data() + done, static_cast<size_t>(got - done));
            if (went < 0 && errno != EINTR)
                throw Failure(name_ + ": cannot be read into memory (" + std::strerror(errno) + ")");
            done += std::max<ssize_t>(went, 0);
        }
        size_ += static_cast<size_t>(got);
    }
    // Tested before mmap, which refuses a length of 0 and would give a less helpful message.
    if (size_ == 0)
        throw Failure(name_ + ": empty (no file was piped or redirected in)");
    bytes_ = mmap(nullptr, size_, PROT_READ, MAP_SHARED, memoryFile_, 0);
    if (bytes_ == MAP_FAILED) {
        bytes_ = nullptr;
        throw Failure(name_ + ": cannot be read into memory (" + std::strerror(errno) + ")");
    }
}

InputFile::~InputFile()
{
    if (bytes_)
        munmap(bytes_, size_);
    if (memoryFile_ >= 0)
        close(memoryFile_);
}

zanFile *InputFile::open(int32_t *result) const
{
    // A handle on standard input reads the mapped bytes in place, so it must be closed before this
    // InputFile goes away.
    return bytes_ ? zanOpenMemory(bytes_, size_, result) : zanOpen(path_.c_str(), result);
}

OpenedFile::OpenedFile(const std::string &path)
{
    int32_t result = 0;
    file_ = zanOpen(path.c_str(), &result);
    if (!file_)
        throw Failure(path + ": " + refusalWords(path, result));
}

OpenedFile::OpenedFile(const InputFile &input)
{
    int32_t result = 0;
    file_ = input.open(&result);
    // The message uses name(), "standard input" for '-', while the closer look needs path(), which
    // can be opened.
    if (!file_)
        throw Failure(input.name() + ": " + refusalWords(input.path(), result));
}

OpenedFile::~OpenedFile()
{
    zanClose(file_);
}

// Other kinds of file, known by their first four bytes.
static const struct {
    const char magic[5];
    const char *words;
} kOtherFormats[] = {
    {"RIFF", "a WAV (RIFF) file, not AIFF"},
    {"RIFX", "a WAV (RIFX) file, not AIFF"},
    {"RF64", "a WAV (RF64) file, not AIFF"},
    {"fLaC", "a FLAC file, not AIFF"},
    {"OggS", "an Ogg file, not AIFF"},
    {"caff", "a CAF file, not AIFF"},
    {".snd", "an AU file, not AIFF"},
};

std::string lookCloser(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? "no such file" : errno == EACCES ? "permission denied" : "";
    if (S_ISDIR(status.st_mode))
        return "a directory";
    if (!S_ISREG(status.st_mode))
        return "not a regular file (a device or a pipe)";
    // Without waiting: the name may have been given to a FIFO since.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == EACCES ? "permission denied" : "";
    char head[12] = {};
    // The file is asked for its type again through the descriptor, since the name may have come to
    // mean something else after stat. The -1 for anything irregular joins the failure of pread
    // below.
    const ssize_t count =
        fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? pread(descriptor, head, sizeof head, 0) : -1;
    close(descriptor);
    if (count < 0)
        return "";
    const size_t got = static_cast<size_t>(count);
    if (got == 0)
        return "an empty file";
    // A file needs only four bytes to be recognized here, so even a WAV cut off after "RIFF" is
    // named as one.
    for (const auto &format : kOtherFormats)
        if (got >= 4 && std::equal(head, head + 4, format.magic))
            return format.words;
    // A FORM of fewer than 12 bytes ends here too, as its form type is not complete.
    if (got < sizeof head || !std::equal(head, head + 4, "FORM"))
        return "not an AIFF file (no FORM header)";
    // The form type follows the four bytes of "FORM" and four of size, so a file with "8SVX" there
    // is named as an IFF file of that type.
    const std::string formType(head + 8, 4);
    if (formType != "AIFF" && formType != "AIFC")
        return "an IFF file of form type '" + printableAscii(formType) + "', not AIFF";
    return "";
}

std::string compressionWords(uint32_t type)
{
    return "an AIFF-C file of compression type '" + fourCharacters(type) + "', which is not decoded";
}

// The code zanOpen refuses the file at path with; 0 where it opens it.
static int32_t openResult(const std::string &path)
{
    int32_t result = 0;
    zanClose(zanOpen(path.c_str(), &result));
    return result;
}

int32_t commRefusal(const std::string &path)
{
    return commRefusalOf(openResult(path));
}

int32_t commRefusalOf(int32_t openResult)
{
    // Kept apart from commRefusal so that a caller which has already opened the file can pass on
    // its result without a second open.
    return openResult == zanErrChannels || openResult == zanErrWordlength ? openResult : 0;
}

// Why zanOpen refuses an AIFF or AIFF-C file, in words; empty where it opens
// the file or its code tells all.
static std::string whyNotOpened(const std::string &path)
{
    zanFinding findings[1];
    switch (openResult(path)) {
    case zanErrNoFrames:
        return "no COMM chunk";
    case zanErrChannels:
        return "COMM declares no channels";
    case zanErrWordlength:
        return "COMM declares a sample size outside 1 to 32 bits";
    case zanErrCompression:
        // The array has room for one finding though the count may be higher, so the first is
        // looked at and has to be the compression itself. Its declared value holds the type to
        // name.
        if (zanCheckFile(path.c_str(), findings, 1) >= 1 && findings[0].kind == zanFindCompression)
            return compressionWords(static_cast<uint32_t>(findings[0].declared));
        return "";
    default:
        return "";
    }
}

std::string refusalWords(const std::string &path, int32_t code)
{
    // Only a file being read can tell more about these.
    const bool aboutTheFile = code == zanErrCannotRead || code == zanErrNotAiff || code == zanErrNoFrames ||
        code == zanErrChannels || code == zanErrWordlength || code == zanErrCompression;
    // Codes such as zanErrBusy or zanErrOutOfMemory skip both looks at the file and go straight to
    // describeResult. An empty answer from lookCloser means the file starts like an AIFF, and then
    // the reason is sought in its COMM chunk.
    std::string words = aboutTheFile ? lookCloser(path) : "";
    if (words.empty() && aboutTheFile)
        words = whyNotOpened(path);
    return words.empty() ? describeResult(code) : words;
}

std::vector<char> readStandardInput()
{
    std::vector<char> data;
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, stdin)) > 0) {
        // Tested before the block is added, so data does not grow past the limit.
        if (data.size() + got > INT32_MAX)
            throw Failure("standard input: too much data (2147483647 bytes at most)");
        data.insert(data.end(), block, block + got);
    }
    // fread returns 0 at the end of input and on an error alike; without this test a failed read
    // would pass for complete data.
    if (std::ferror(stdin))
        throw Failure("standard input: read error");
    return data;
}
