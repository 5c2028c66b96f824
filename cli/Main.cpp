// The kestrin command: a table of subcommands and the dispatch into them. Adding a subcommand
// is one file and one line in COMMANDS.
#include "cli/Command.h"

#include "core/Version.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const CommandEntry COMMANDS[] = {
    {"compile", CommandCompile, COMPILE_USAGE, CompileHelp},
    {"watch", CommandWatch, WATCH_USAGE, WatchHelp},
    {"info", CommandInfo, INFO_USAGE, [] { return INFO_HELP; }},
    {"convert", CommandConvert, CONVERT_USAGE, [] { return CONVERT_HELP; }},
    {"check", CommandCheck, CHECK_USAGE, [] { return CHECK_HELP; }},
    {"workspace", CommandWorkspace, WORKSPACE_USAGE, [] { return WORKSPACE_HELP; }},
    {"options", CommandOptions, OPTIONS_USAGE, [] { return OPTIONS_HELP; }},
};

void PrintUsage(std::FILE* out)
{
    std::fputs("Usage:\n", out);
    for (const CommandEntry& command : COMMANDS)
        std::fprintf(out, "  %s\n", command.Usage);
    std::fputs("  kestrin --help | --version\n", out);
}

// Laid out as help2man reads it: the man page is made from it.
void PrintHelp(std::FILE* out)
{
    std::fputs("Usage: kestrin COMMAND [ARGUMENT]...\n"
               "Compiles level geometry into a BSP tree with portals and a PVS.\n\n",
               out);
    PrintUsage(out);
    std::fputs("\nRun 'kestrin COMMAND --help' for the options of a command.\n", out);
}

} // namespace

void PrintError(const CommandContext& context, const std::string& message)
{
    // Buffered normal output is flushed first, so the message appears after it when both streams
    // go to the same terminal.
    std::fflush(context.Out);
    std::fprintf(context.Err, "kestrin: %s\n", message.c_str());
    std::fflush(context.Err);
}

// A null command means that no subcommand was recognised, and the hint then names the general
// help. The returned status lets a caller print and return in one statement.
int UsageError(const CommandContext& context, const char* command, const std::string& message)
{
    PrintError(context, message);
    if (command)
        std::fprintf(context.Err, "Try 'kestrin %s --help'.\n", command);
    else
        std::fputs("Try 'kestrin --help'.\n", context.Err);
    return EXIT_USAGE;
}

int main(int argc, char** argv)
{
    CommandContext context;
    // A dumb terminal (TERM=dumb, as editors' compile buffers set) knows neither colours nor erasing a
    // line: it is written to as a pipe is.
    const char* term = std::getenv("TERM");
    context.OutIsTerminal = isatty(fileno(stdout)) != 0 && !(term && std::strcmp(term, "dumb") == 0);
    const char* noColor = std::getenv("NO_COLOR");
    context.ColorAllowed = !(noColor && noColor[0] != '\0');

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
    {
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    if (args[0] == "--help" || args[0] == "-h")
    {
        PrintHelp(stdout);
        return EXIT_COMPILED;
    }
    if (args[0] == "--version")
    {
        std::printf("kestrin %s\n", KESTRIN_VERSION);
        return EXIT_COMPILED;
    }
    for (const CommandEntry& command : COMMANDS)
    {
        if (args[0] != command.Name)
            continue;
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        for (const std::string& arg : rest)
        {
            if (arg == "--")
                break;
            if (arg == "--help" || arg == "-h")
            {
                std::printf("Usage: %s\n\n%s\n", command.Usage, command.Help());
                return EXIT_COMPILED;
            }
        }
        // A reader that throws must not end the process by abort: the user is told what went wrong.
        try
        {
            return command.Run(rest, context);
        }
        catch (const std::bad_alloc&)
        {
            PrintError(context, std::string(command.Name) + ": out of memory");
        }
        catch (const std::exception& error)
        {
            PrintError(context, std::string(command.Name) + ": " + error.what());
        }
        return EXIT_UNREADABLE;
    }
    return UsageError(context, nullptr, "unknown command '" + args[0] + "'");
}
