// zanther - look into, create and annotate AIFF files with the zanther
// library. main picks the subcommand and turns its outcome into a message
// and an exit status: 0 success, 1 failure, 2 bad command line.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

// main searches this table by name and calls the entry it finds through runSubcommand, so a
// command can be run only if it is listed here. The entries are addresses of objects with static
// storage, which makes the table ready before any code runs. Their order has no effect as long as
// the names differ.
static const Subcommand *const kSubcommands[] = {
    &kInfoCommand, &kReadCommand, &kToneCommand, &kAppdataCommand, &kWaveformCommand,
    &kConvertCommand, &kCheckCommand, &kRepairCommand, &kInstrumentCommand, &kChunksCommand, &kTextCommand,
    &kChunkCommand, &kScanCommand};

// Written by hand, apart from kSubcommands: a command added to the table has to be added here too.
// It is printed with fputs, so a percent sign in it would need no doubling.
static const char kHelp[] =
    "usage: zanther COMMAND [ARGUMENTS]\n"
    "       zanther --help | -h | --version\n"
    "\n"
    "Read and write AIFF audio files.\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--json | --field NAME]\n"
    "      print the format, length and instrument values of each FILE\n"
    "  read FILE [--channel C] [--start S] [--frames N]\n"
    "      print the decoded samples, one frame per line\n"
    "  tone FILE --rate R --bits B --channels C --seconds S [--freq F] [--encoding pcm|fl32]\n"
    "      write a sine tone to a new FILE\n"
    "  appdata put FILE < DATA\n"
    "      replace FILE by an empty AIFF file that holds DATA\n"
    "  appdata get FILE [--offset O] [--length L] > DATA\n"
    "      copy the data stored in FILE to standard output\n"
    "  waveform FILE --output OUT.svg [--width W] [--height H]\n"
    "      draw the sound of FILE as an SVG picture\n"
    "  convert IN OUT [--encoding pcm|sowt|fl32|fl64] [--bits 8|16|24|32] [--force] [--strip]\n"
    "      write any file that read reads as a plain AIFF file\n"
    "  check FILE... [--json]\n"
    "      list what is wrong with each FILE, one finding per line\n"
    "  scan PATH... [--jobs N] [--json] [--errors-only] [--follow-links]\n"
    "      read every file below the folders, one line per file\n"
    "  repair FILE [--dry-run]\n"
    "      mend the frame count and chunk sizes a crash or a cut left behind\n"
    "  instrument FILE [--root N] [--keys LOW-HIGH] [--velocities LOW-HIGH] [--gain DB]\n"
    "             [--detune CENTS] [--sustain BEGIN-END[:MODE]] [--release BEGIN-END[:MODE]]\n"
    "             [--marker POSITION:NAME]... [--clear]\n"
    "      change the instrument values, loops and markers of FILE\n"
    "  chunks FILE [--json]\n"
    "      list the chunks of FILE\n"
    "  text FILE [--name T] [--author T] [--copyright T] [--annotation T]...\n"
    "            [--comment [MARKER:]T]... [--clear]\n"
    "      change the texts of FILE\n"
    "  chunk get FILE ID [--signature S] > DATA | put FILE ID < DATA | remove FILE ID\n"
    "      copy out, put in or remove a chunk of FILE\n"
    "\n"
    "A FILE that is only read (info, read, waveform, convert's IN, check, appdata get,\n"
    "chunks, chunk get)\n"
    "may be '-': standard input, read into memory.\n"
    "'zanther COMMAND --help' (or -h) describes a command's options; see also zanther(1).\n"
    "Exit status: 0 success, 1 failure, 2 bad command line.\n";

// Runs one command on the words after its name and turns the way it ends into an exit status. A
// command returns no value, so an exception is its way to report anything but success.
static int runSubcommand(const Subcommand &command, const std::vector<std::string> &words)
{
    const auto asksForHelp = [](const std::string &word) { return word == "--help" || word == "-h"; };
    // Looked for before the command parses anything, and in every place: "waveform a.aif --output
    // -h" prints the help and draws nothing.
    if (std::any_of(words.begin(), words.end(), asksForHelp)) {
        std::printf("%s\n%s", command.usage, command.details);
        return kExitSuccess;
    }
    try {
        command.run(words);
    } catch (const UsageError &error) {
        // A bad command line gets the short usage after the message; the longer details are left
        // to --help.
        std::fprintf(stderr, "zanther %s: %s\n%s", command.name, messageText(error.what()).c_str(), command.usage);
        return kExitUsage;
    } catch (const Failure &error) {
        std::fprintf(stderr, "zanther: %s\n", messageText(error.what()).c_str());
        return kExitFailure;
    } catch (const Found &) {
        // Sets the failure status without printing a message here, unlike the two cases above.
        return kExitFailure;
    }
    return kExitSuccess;
}

int main(int argc, char **argv)
{
    // Must come before argv[1] is read. Help that was not asked for goes to stderr with status 2;
    // asked for, it goes to stdout with status 0.
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    if (first == "--version") {
        std::printf("zanther %s\n", zanGetVersion());
        return kExitSuccess;
    }
    const auto found = std::find_if(std::begin(kSubcommands), std::end(kSubcommands),
                                    [&](const Subcommand *c) { return first == c->name; });
    // Has to be ruled out before found is dereferenced below.
    if (found == std::end(kSubcommands)) {
        std::fprintf(stderr, "zanther: unknown command '%s'\nTry 'zanther --help'.\n", messageText(first).c_str());
        return kExitUsage;
    }
    // For "zanther waveform a.aif --output a.svg" the words are "a.aif", "--output" and "a.svg".
    // With argc 2 both pointers are equal and the list is empty.
    int status = runSubcommand(**found, std::vector<std::string>(argv + 2, argv + argc));
    // Output goes through stdio, so a full disk may show up only here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zanther: cannot write to standard output\n");
        // Replaces whatever status the command gave, so lost output never ends in 0.
        status = kExitFailure;
    }
    return status;
}
