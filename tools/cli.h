/*
 * cli.h - what the zanther subcommands share: the command line of a
 * subcommand, strict numbers, open files, and the words for the library's
 * result codes.
 *
 * A subcommand reports a bad command line by throwing UsageError and a
 * failed job by throwing Failure; main turns them into a message on stderr
 * and the exit status.
 */
#ifndef ZANTHER_TOOL_CLI_H
#define ZANTHER_TOOL_CLI_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "text.h"
#include "zanther.h"

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// A bad command line: main prints the message and the usage lines, exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The job failed: main prints "zanther: " and the message, exit 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A subcommand: its name, its usage lines ("usage: zanther NAME ...\n"), the
// rest of its --help text, and the job, given the words after the name.
struct Subcommand {
    const char *name;
    const char *usage;
    const char *details;
    void (*run)(const std::vector<std::string> &words);
};

extern const Subcommand kInfoCommand;
extern const Subcommand kReadCommand;
extern const Subcommand kToneCommand;
extern const Subcommand kAppdataCommand;
extern const Subcommand kWaveformCommand;
extern const Subcommand kConvertCommand;
extern const Subcommand kCheckCommand;
extern const Subcommand kRepairCommand;
extern const Subcommand kInstrumentCommand;
extern const Subcommand kChunksCommand;
extern const Subcommand kTextCommand;
extern const Subcommand kChunkCommand;
extern const Subcommand kScanCommand;

// Standard input, read whole: a Failure where it cannot be read or holds
// more than 2^31 - 1 bytes.
std::vector<char> readStandardInput();

// The texts of an open file (zanFileText), as lines of zanther info (none
// without texts) and as its JSON member "texts": [...].
void printTexts(const zanFile *file);
std::string textsJson(const zanFile *file);

// The job found what it reports on standard output (zanther check): main
// exits with 1 and prints nothing more.
struct Found {};

// What a library result code means, in words.
std::string describeResult(int32_t code);

// The value in the fewest decimals that read back as the same double
// ("22050.5", "44100"; "1e-20" or "1e+300" where a fixed-point text of up to
// 17 decimals does not, or it would have 16 digits or more before the point).
std::string exactNumber(double value);

// A sample rate in words, as every command gives it: "44100 Hz",
// "22050.5 Hz", "-5 Hz", "not a number", "infinite" or "negative and
// infinite".
std::string rateWords(double rate);

// Whether zanRepairFile mends what a zanCheckFile finding of kind reports.
bool repairMends(int32_t kind);

// Why the library refuses the file at path with code, in words: for the
// codes of a file being read, what lookCloser and a closer look at zanOpen's
// refusal tell ("an empty file", "COMM declares no channels", ...), so that
// every command gives a file the same words; else what code means.
std::string refusalWords(const std::string &path, int32_t code);

// Throws the Failure "PATH: <refusalWords>".
[[noreturn]] void failWithResult(const std::string &path, int32_t code);

// The words of a subcommand, split into operands and options. An option in
// valueOptions takes a value ("--start 10" or "--start=10"); one in flags
// stands alone ("--json"). Any other word that starts with '-' (except "-"
// itself) is a UsageError; a repeated option keeps its last value.
class Arguments {
public:
    Arguments(const std::vector<std::string> &words,
              const std::vector<std::string> &valueOptions,
              const std::vector<std::string> &flags = {});

    // The one operand FILE; a UsageError when there is none or more than one.
    const std::string &file() const;

    // The operands FILE...; a UsageError when there is none.
    const std::vector<std::string> &files() const;

    // Every operand, in order.
    const std::vector<std::string> &operands() const { return operands_; }

    bool has(const std::string &option) const;

    // The option's value as given; a UsageError when the option is absent.
    const std::string &text(const std::string &option) const { return value(option); }

    // The option's value as a whole decimal number in 0 .. max; fallback when
    // the option is absent, a UsageError when it is absent without one.
    uint64_t count(const std::string &option, uint64_t max,
                   std::optional<uint64_t> fallback = std::nullopt) const;

    // The option's value as a finite decimal number above 0 and at most max
    // (HUGE_VAL for no limit), such as "44100", "0.25" or "1e3"; fallback or
    // UsageError when absent, as for count.
    double positive(const std::string &option, double max,
                    std::optional<double> fallback = std::nullopt) const;

private:
    const std::string &value(const std::string &option) const;

    std::vector<std::string> operands_;
    std::map<std::string, std::string> options_;
};

// The instrument data of an open file, from the library's open-file
// readers.
struct MarkerFact {
    int32_t id;
    uint32_t position;
    std::string name;
};
struct LoopFact {
    int32_t mode;  // zanNoLooping, zanForwardLooping or zanForwardBackwardLooping
    uint32_t begin, end;
};
struct InstrumentFacts {
    bool present;          // the file has an INST chunk; without one every value is 0
    zanInstrument values;  // keys, velocities, gain, detune, and the loops as stored
    std::vector<MarkerFact> markers;
    LoopFact sustain, release;  // the loops at their markers' frames
};

InstrumentFacts queryInstrument(const zanFile *file);
// A marker name the library read, as zanWriteInstrument takes it back: cut
// to 255 bytes at a character's start (a Mac OS Roman name the library
// gives as UTF-8 may have grown to more).
std::string writableMarkerName(const std::string &name);

// "none", "forward" or "alternating".
const char *loopModeName(int32_t mode);

// An audio buffer from zanAllocateAudioBuffer, released on every way out of
// the scope that holds it; a Failure "out of memory" when none is obtained.
class AudioBuffer {
public:
    AudioBuffer(int32_t channelCount, int32_t frameCount);
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer &) = delete;
    AudioBuffer &operator=(const AudioBuffer &) = delete;

    float **get() const { return buffers_; }

private:
    float **buffers_;
    int32_t channelCount_;
};

// An open file of the library, closed on every way out of the scope that
// holds it; release() it to close it oneself and see the result.
struct HandleCloser {
    void operator()(zanFile *file) const { zanClose(file); }
};
using FileHandle = std::unique_ptr<zanFile, HandleCloser>;

// The most sound bytes zanAppendFrames takes into a file of zanCreate
// (compressionType 0) or of zanCreateAifc with a type the tool writes
// ('sowt', 'fl32' or 'fl64'): FORM's size stays within 2^32 - 1 bytes and,
// where a long has 32 bits (i386), the file below 2^31 bytes.
uint64_t recordableSoundBytes(uint32_t compressionType);

// The bound above in words: "pass 4 GiB, the most an AIFF file holds", or
// the 2 GiB of a 32-bit build.
const char *recordingLimitWords();

// Writes "zanther: FILE: NN%" over itself on a terminal's stderr while a
// long file is written, and nothing when stderr is a file or a pipe, or the
// file's sound data are shorter than 32 MiB.
class Progress {
public:
    Progress(const std::string &path, uint64_t totalFrames, uint64_t bytes);
    void update(uint64_t framesDone);

private:
    std::string path_;
    uint64_t total_;
    int shown_;
    bool enabled_;
};

// New files made durable together, for a command that writes many: commit()
// of a Replacement that replaces no file notes the new file here (its bytes
// start on their way to the disk, without a wait) rather than flushing the
// file and its folder, and flush() then syncs each file system noted
// (syncfs), once, after the last file. Until then a crash
// of the system may lose new files (never a file they replace: a replacement
// of a file is flushed before it takes its place). Notes may come from any
// thread.
class LaterFlush {
public:
    LaterFlush() = default;
    ~LaterFlush();
    LaterFlush(const LaterFlush &) = delete;
    LaterFlush &operator=(const LaterFlush &) = delete;

    // Notes the file system of the file open on descriptor; false where it
    // cannot be told or kept open.
    bool note(int descriptor);
    // A Failure where a file system cannot be synced.
    void flush();

private:
    std::mutex mutex_;
    std::map<dev_t, int> fileSystems_;  // a descriptor open on each
};

// A new file for path, put in place by commit() once complete, so that path
// holds either its old bytes or all of the new ones, even when the disk fills
// up or the program is killed. The new file is unnamed where the file system
// offers it (a kill leaves nothing) and linked in at the end; elsewhere it has
// a short hidden name beside path (".zanther-XXXXXX", so any name of the
// folder's fits), removed on every failure and on SIGINT, SIGTERM and SIGHUP.
// It gets the permission bits of the file it replaces and, where the process
// may give it away, its owner (a new file: those of a file the tool creates).
// A symbolic link stays and the file it names is replaced. One at a time,
// unless the process catches those signals itself (a folder command, which
// stops on them, ends each replacement under way, which removes its file):
// then any number, one to a thread.
//
// An existing file is refused (Existing::kRefused: "exists; --force replaces
// it"), or replaced (kReplaced) where it is a regular file this process may
// write, that no recorder or rewriter holds (it is locked from then to the end
// of the replacement) and that passes check (which throws to refuse it); each
// is checked by the constructor and again by commit(). Where no file was
// there, a file that appears meanwhile is left in place and commit() fails.
// Every refusal is a Failure naming path, as is a folder where no file can be
// made, a loop of links or a link to no file, and a commit() that cannot flush
// or put the new file in place. With later, a new file that replaces none is
// made durable by later.flush() (see LaterFlush).
class Replacement {
public:
    enum class Existing { kRefused, kReplaced };
    // How the new file begins: unnamed where the file system offers it, or
    // under its hidden name from the start, for a writer that needs one
    // throughout (see namedTemporaryPath).
    enum class Temporary { kUnnamed, kNamed };

    Replacement(const std::string &path, Existing existing, std::function<void()> check = {},
                LaterFlush *later = nullptr, Temporary temporary = Temporary::kUnnamed);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Where to write the new file (it exists, empty): a name under /proc for
    // an unnamed file, or the hidden name.
    const std::string &temporaryPath() const { return temporary_; }
    // The hidden name, given to the file now where it has none, for a writer
    // that needs its file to have one: an append handle, or a call that
    // replaces the file it is given by one of its own.
    const std::string &namedTemporaryPath();
    void commit();

private:
    // Locks and checks the file at target_ where there is one; false where
    // there is none.
    bool claimExisting();
    // Gives the new file a fresh hidden name through place (see freshName).
    void nameTemporary(const std::function<int(const char *)> &place);
    void closeLock();

    std::string path_;
    std::string target_;
    std::string folder_;  // target_'s folder: "dir/", or "" for the working folder
    Existing existing_;
    std::function<void()> check_;
    int unnamed_ = -1;       // the new file while it has no name
    std::string named_;      // its name while it has one
    std::string temporary_;  // where it is written
    int locked_ = -1;        // the file replaced
    struct stat lockedStatus_ = {};
    mode_t mode_ = 0;
    uid_t owner_ = static_cast<uid_t>(-1);  // as created
    gid_t group_ = static_cast<gid_t>(-1);
    bool committed_ = false;
    LaterFlush *later_;
};

// The FILE operand of a command that only reads it: a path, or "-" for
// standard input. Standard input (a pipe included) is read whole into an
// anonymous memory file when the operand is taken: handles read those bytes
// in place (zanOpenMemory), the path calls through the memory file's
// /proc/self/fd name. An empty standard input is a Failure.
class InputFile {
public:
    explicit InputFile(const std::string &operand);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // What the path calls take.
    const std::string &path() const { return path_; }
    // How messages name the file: its path, or "standard input".
    const std::string &name() const { return name_; }
    // The operand as given ("-" for standard input).
    const std::string &operand() const { return operand_; }
    // A handle on the file (zanOpen, or zanOpenMemory on standard input's
    // bytes); null with *result set where the library refuses it.
    zanFile *open(int32_t *result) const;

private:
    std::string operand_, name_, path_;
    int memoryFile_ = -1;
    void *bytes_ = nullptr;
    size_t size_ = 0;
};

// A file opened with zanOpen, closed on every way out of the scope that holds
// it. A file that zanOpen refuses is the Failure "NAME: <refusalWords>".
class OpenedFile {
public:
    explicit OpenedFile(const std::string &path);  // a file the command writes
    explicit OpenedFile(const InputFile &input);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    zanFile *get() const { return file_; }

private:
    zanFile *file_;
};

// What the file at path is, in words, where it is no AIFF or AIFF-C file
// or cannot be read: "no such file", "permission denied", "a directory", "an
// empty file", "a WAV (RIFF) file, not AIFF", "not an AIFF file (no FORM
// header)", ...; empty for a FORM of type AIFF or AIFC.
std::string lookCloser(const std::string &path);

// What zanOpen refuses the file at path for that zanCheckFile reports
// nothing about: COMM's channel count (zanErrChannels) or word length
// (zanErrWordlength); 0 where it is neither.
int32_t commRefusal(const std::string &path);
// The same, given what zanOpen returned for the file (0 where it opened it).
int32_t commRefusalOf(int32_t openResult);

// A finding of zanther check: its short stable name, the byte offset it
// concerns, what it says and the library's finding; cannot-read stands for a
// file the library cannot read at all, or one whose COMM no command reads.
struct Report {
    std::string name;
    int64_t offset;
    std::string message;
    zanFinding finding;
};

// What zanther check reports about the file at path, in the library's order;
// refusal is commRefusal's answer for the file.
std::vector<Report> checkFile(const std::string &path, int32_t refusal);
// The same for the file at path read through source (zanCheckSource).
std::vector<Report> checkSource(const std::string &path, const zanSource &source, int32_t refusal);

// The grade of a report (zanNote, zanWarning or zanError); a file that cannot
// be read, or a finding this tool does not know, is an error.
int32_t gradeOf(const Report &r);

// A report as the JSON object zanther check --json prints, naming the file
// path.
std::string reportJson(const std::string &path, const Report &r);

// The facts zanther info --json prints of the open file, as its JSON object
// on one line (no line feed), naming the file name.
std::string infoJson(const std::string &name, const zanFile *file);

// The format of the open file in a few words, as zanther info gives them:
// "AIFF-C sowt, 16-bit little-endian PCM, 2 channels, 44100 Hz, 1.000 s" (no
// duration where the rate is not a finite number above 0).
std::string infoLine(const zanFile *file);

// Whether the words of zanther convert name a folder as IN (then
// convertFolder does the job).
bool convertsFolder(const std::vector<std::string> &words);
void convertFolder(const std::vector<std::string> &words);

// zanther convert of the file from ("-": standard input) to output, as args
// (--encoding, --bits, --force, --strip) say: its line, with its line feed.
// One conversion among many (later not null) shows no progress line, and
// leaves the flush of a new file to later.
std::string convertFile(const Arguments &args, const std::string &from, const std::string &output,
                        LaterFlush *later);

// "an AIFF-C file of compression type 'TYPE', which is not decoded".
std::string compressionWords(uint32_t type);

#endif
