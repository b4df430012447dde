// Running the zanther tool as a user runs it: the built program with
// arguments and standard input, its exit status and what it wrote.
#ifndef ZANTHER_TEST_RUN_TOOL_H
#define ZANTHER_TEST_RUN_TOOL_H

#include <spawn.h>

#include <string>
#include <vector>

#include "support/aiff_fixture.h"

namespace zantest {

struct Outcome {
    int status;  // the exit status, or 128 + the signal that stopped the tool
    std::string out;
    std::string err;
};

std::string text(const Bytes &b);
Bytes bytes(const std::string &s);

// Starts the tool with the given files and attributes (nullptr: the
// defaults), and waits for it to end: its status as in Outcome, -1 where it
// could not be started.
pid_t startTool(const std::vector<std::string> &args, const posix_spawn_file_actions_t &actions,
                const posix_spawnattr_t *attributes = nullptr);
int waitForTool(pid_t pid);

// Runs the tool with input on its standard input; its standard output and
// error go to files, read back once it has ended.
Outcome runTool(const std::vector<std::string> &args, const std::string &input = "");

// Runs the tool with input written into a pipe on its standard input.
Outcome runToolFromPipe(const std::vector<std::string> &args, const std::string &input);

// Runs the tool bound by file permissions (see bindToPermissions), with input
// on its standard input. An exit status of 125 means the tool could not be
// started so.
Outcome runToolUnprivileged(const std::vector<std::string> &args, const std::string &input = "");
constexpr int kCannotDropPrivileges = 125;

// Runs the tool with its standard error on a pseudo-terminal, and returns
// what it wrote there.
Outcome runWithTerminal(const std::vector<std::string> &args);

// Starts the tool with its standard output on a pipe, whose end to read is
// put in *readEnd, and its standard error into the file errPath; the pid, for
// waitForTool.
pid_t startToolOnPipe(const std::vector<std::string> &args, const char *errPath, int *readEnd);

// The folders of path that are missing, made (mode 0755).
void makeFolders(const std::string &path);

// An AIFF-C file of 40 frames of little-endian 16-bit mono at 48 kHz.
Bytes sowtFile();

// The lines of a text, without their line feeds.
std::vector<std::string> lines(const std::string &s);

// The tab-separated numbers of a line.
std::vector<double> fields(const std::string &line);

}  // namespace zantest

#endif
