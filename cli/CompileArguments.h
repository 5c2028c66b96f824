#pragma once

// The command line of `kestrin compile`, parsed with the one argument syntax of every subcommand
// (cli/Arguments.h). Option changes (--set and the stage flags) keep the order they were given in, since
// a later one wins.

#include "cli/Command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct OptionChange
{
    std::string Text; // as given, for messages
    std::string Section;
    std::string Key;
    std::string Value;
};

enum ProgressMode : uint8_t
{
    PROGRESS_AUTO = 0,  // in place on a terminal, lines elsewhere
    PROGRESS_TTY = 1,   // the current task's figure redrawn in place
    PROGRESS_LINES = 2, // one line per task at every 10 %: what an editor's compile window shows
    PROGRESS_NONE = 3,  // whole lines only
};

struct CompileArguments
{
    std::string Input;
    std::string Output;
    std::string LogDir;
    std::string StatsJson;
    std::string VisReport; // where the full PVS's visibility-cost report goes; empty: none
    std::vector<OptionChange> Changes;
    int32_t Threads = 0;
    bool Quiet = false;
    bool NoColor = false;
    bool Json = false;
    bool Prt = false;       // write the portal file beside the output
    std::string PointFile;  // where a leak's point file goes; empty: beside the output
    std::string PortalFile; // where the portal file goes (and that it is written); empty: beside the output
    bool LeakTest = false;  // a leak is an error
    bool NoFill = false;    // a brush level keeps its outside
    ProgressMode Progress = PROGRESS_AUTO;
    uint64_t MemoryLimit = 0;   // --memory-limit in bytes; 0: the machine's memory
    bool FullPvsAfter = false;  // kestrin watch: the full PVS after each fast compile
    bool Resume = false;        // a full PVS goes on from its state file when that matches
    double ResumeInterval = -1; // --resume-interval in seconds; negative: the job's default
};

// Parses and checks the arguments (every --set against the option table). Returns nothing when they
// are good; otherwise the usage error has been printed and the exit status is returned. command names the
// subcommand in usage errors; "watch" also takes --full-pvs-after.
std::optional<int> ParseCompileArguments(const std::vector<std::string>& args, const CommandContext& context,
                                         CompileArguments& out, const char* command = "compile");

// The options part of `kestrin compile --help`, with every --set key.
std::string CompileHelpText();
// The options every compile takes, one per line, and the table of --set keys: the middle of
// CompileHelpText, which kestrin watch shares.
std::string CompileOptionsHelpText();
