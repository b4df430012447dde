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

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The job found what it reports on standard output (zanther check): main
// exits with 1 and prints nothing more.
struct Found {};

// What a library result code means, in words.
std::string describeResult(int32_t code);

// text as a JSON string: quotes, backslashes and control bytes escaped,
// other bytes as they are.
std::string jsonString(const std::string &text);

// Whether zanRepairFile mends what a zanCheckFile finding of kind reports.
bool repairMends(int32_t kind);

// Throws the Failure "PATH: <what code means>".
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

// The markers and loops of an AIFF file and its velocity range, from the
// library's instrument readers.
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
    int32_t lowVelocity, highVelocity;
    std::vector<MarkerFact> markers;
    LoopFact sustain, release;
};

// Reads the instrument facts of the file at path; a Failure naming the
// result code when the file cannot be read as AIFF.
InstrumentFacts queryInstrument(const std::string &path);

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

// A new file for path, written under a temporary name in path's folder and
// renamed over path by commit(), so that path holds either its old bytes or
// all of the new ones, even when the disk fills up or the program is killed.
// The new file gets the old one's permission bits and, where the process may
// give it away, its owner (a file that did not exist: those of a file the tool
// creates). A symbolic link stays and its target is
// replaced. Throws a Failure naming path when path is not a regular file, when
// no file can be made in its folder, or when commit() cannot flush or rename.
// Without commit(), the temporary file is removed.
class Replacement {
public:
    explicit Replacement(const std::string &path);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Where to write the new file (it exists, empty). A writer may also put
    // a file of its own there by renaming it over this name.
    const std::string &temporaryPath() const { return temporary_; }
    void commit();

private:
    std::string path_;
    std::string target_;
    std::string folder_;
    std::string temporary_;
    mode_t mode_;
    uid_t owner_;
    gid_t group_;
    bool committed_ = false;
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
// it. A file that zanOpen refuses is the Failure "NAME: <what it is>": the
// words of lookCloser where it finds any, else what the library's code means.
class OpenedFile {
public:
    explicit OpenedFile(const InputFile &input);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    zanFile *get() const { return file_; }

private:
    zanFile *file_;
};

// What the file at path is, in words, where a closer look tells why it
// cannot be read: "no such file", "permission denied", "a directory", "an
// empty file", "a WAV (RIFF) file, not AIFF", ...; empty where it tells
// nothing more.
std::string lookCloser(const std::string &path);

#endif
