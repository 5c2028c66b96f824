// kestrin workspace: writes a workspace (.kwp) for a level with the options a compile of that level
// uses by default, for the desktop application to open or for a build to keep beside the level.
#include "cli/Command.h"

#include "cli/Arguments.h"
#include "files/AtomicFile.h"
#include "workspace/PathName.h"
#include "workspace/Workspace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

const char* const WORKSPACE_USAGE = "kestrin workspace LEVEL [-o OUTPUT.kwp] [--force]";
const char* const WORKSPACE_HELP =
    "Writes a workspace naming LEVEL (a .map, .vln or .bwf) with the default options of a compile of\n"
    "LEVEL: a .map level is filled from outside (exterior surface removal on), any other scene keeps\n"
    "every stage's defaults. The scene path is stored relative to the workspace.\n"
    "\n"
    "  -o, --output FILE   the workspace to write (default: LEVEL with the extension .kwp)\n"
    "  --force             replace an existing workspace (its options are lost)\n"
    "\n"
    "Exit status: 0 written, 1 LEVEL does not exist, 2 usage error, 3 the workspace could not be written.";

int CommandWorkspace(const std::vector<std::string>& args, const CommandContext& context)
{
    std::string output;
    bool force = false;
    CLI::App app;
    std::vector<std::string> operands;
    InitCommandParser(app, operands);
    app.add_option("-o,--output", output);
    app.add_flag("--force", force);
    if (const std::optional<int> status = ParseCommandLine(app, args, context, "workspace"))
        return *status;
    if (operands.empty())
        return UsageError(context, "workspace", "no LEVEL given");
    if (operands.size() > 1)
        return UsageError(context, "workspace", "more than one LEVEL given");

    namespace fs = std::filesystem;
    std::error_code error;
    const std::string& level = operands[0];
    if (!fs::is_regular_file(level, error))
    {
        PrintError(context,
                   "'" + level + "' " +
                       (fs::is_directory(level, error) ? "is a folder, not a level" : "does not exist"));
        return EXIT_UNREADABLE;
    }
    if (output.empty())
        output = fs::path(level).replace_extension(".kwp").string();
    // The level is what the workspace names: writing over it would lose the level, --force or not.
    if (IsSameFile(output, level))
    {
        PrintError(context,
                   "the workspace '" + output + "' is the level; it would be overwritten: give another -o");
        return EXIT_USAGE;
    }
    if (fs::exists(output, error) && !force)
    {
        PrintError(context, "'" + output + "' exists; give --force to replace it and lose its options");
        return EXIT_USAGE;
    }

    Workspace workspace;
    workspace.SceneFile = CPathName(level).MakeAbsolute(fs::current_path(error).string());
    workspace.Settings = DefaultSettingsForScene(level);
    if (!WriteWorkspace(output, workspace))
    {
        // The reason, as compile gives it: most often the folder is missing or not writable.
        const int written = errno;
        const fs::path folder = fs::absolute(output).parent_path();
        std::string why;
        if (!fs::exists(folder, error))
            why = "the folder '" + folder.string() + "' does not exist";
        else if (!fs::is_directory(folder, error))
            why = "'" + folder.string() + "' is not a folder";
        else
            why = std::strerror(written);
        PrintError(context, "cannot write '" + output + "': " + why);
        return EXIT_EXPORT_FAILED;
    }
    std::fprintf(context.Out, "wrote '%s' for '%s'\n", output.c_str(), level.c_str());
    return EXIT_COMPILED;
}
