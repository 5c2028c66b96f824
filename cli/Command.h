#pragma once

#include "driver/CompileJob.h"

#include <cstdio>
#include <string>
#include <vector>

// What every subcommand of the kestrin command shares: its streams, what they are attached to,
// and the exit statuses (the table every front end follows, driver/CompileJob.h). A subcommand lives
// in its own file (cli/Command<Name>.cpp) and is listed with one line in the dispatch table of
// cli/Main.cpp.

struct CommandContext
{
    std::FILE* Out = stdout;
    std::FILE* Err = stderr;
    bool OutIsTerminal = false; // progress figures update in place only on a terminal
    bool ColorAllowed = true;   // false when NO_COLOR is set; --no-color turns it off too
};

// A subcommand gets its arguments after the subcommand name and returns the exit status.
using CommandFunction = int (*)(const std::vector<std::string>& args, const CommandContext& context);

struct CommandEntry
{
    const char* Name;
    CommandFunction Run;
    const char* Usage;     // one or more lines "kestrin NAME ...", without a trailing line end
    const char* (*Help)(); // the options, one per line, shown by "kestrin NAME --help"
};

// Prints "kestrin: " and the message to the error stream.
void PrintError(const CommandContext& context, const std::string& message);
// A usage error: the message, then a pointer to --help. Returns EXIT_USAGE.
int UsageError(const CommandContext& context, const char* command, const std::string& message);

// Subcommands (one file each).
int CommandCompile(const std::vector<std::string>& args, const CommandContext& context);
extern const char* const COMPILE_USAGE;
const char* CompileHelp();
int CommandInfo(const std::vector<std::string>& args, const CommandContext& context);
extern const char* const INFO_USAGE;
extern const char* const INFO_HELP;
int CommandConvert(const std::vector<std::string>& args, const CommandContext& context);
extern const char* const CONVERT_USAGE;
extern const char* const CONVERT_HELP;
int CommandCheck(const std::vector<std::string>& args, const CommandContext& context);
extern const char* const CHECK_USAGE;
extern const char* const CHECK_HELP;
int CommandWorkspace(const std::vector<std::string>& args, const CommandContext& context);
extern const char* const WORKSPACE_USAGE;
extern const char* const WORKSPACE_HELP;
int CommandWatch(const std::vector<std::string>& args, const CommandContext& context);
extern const char* const WATCH_USAGE;
const char* WatchHelp();
int CommandOptions(const std::vector<std::string>& args, const CommandContext& context);
extern const char* const OPTIONS_USAGE;
extern const char* const OPTIONS_HELP;
