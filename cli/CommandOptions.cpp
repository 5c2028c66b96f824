// kestrin options: every option a workspace holds and --set changes, with its default, its values and
// what it does, from the workspace reader's own table.
#include "cli/Command.h"

#include "cli/Arguments.h"
#include "workspace/Workspace.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Prints the workspace option table, one line per option. The rows come from ListWorkspaceOptions,
// so the listing has no copy of the names or defaults to keep in step. Operands are refused.
const char* const OPTIONS_USAGE = "kestrin options";
const char* const OPTIONS_HELP =
    "Lists the options of the six stages as workspaces name them and as 'kestrin compile --set\n"
    "Section.Key=Value' changes them: name, default, values, meaning. A brush level (.map) compiled\n"
    "without a workspace also turns OptionsESR.Enabled on (see 'kestrin compile --help').";

int CommandOptions(const std::vector<std::string>& args, const CommandContext& context)
{
    CLI::App app;
    std::vector<std::string> operands;
    InitCommandParser(app, operands);
    if (const std::optional<int> status = ParseCommandLine(app, args, context, "options"))
        return *status;
    if (!operands.empty())
        return UsageError(context, "options", "takes no operands");
    const std::vector<WorkspaceOptionInfo> options = ListWorkspaceOptions();
    // The longest name has to be known before the first line is printed, hence two passes over the
    // list.
    size_t width = 0;
    for (const WorkspaceOptionInfo& option : options)
        width = std::max(width, option.Name.size());
    // The star in the format takes the width as an int argument, hence the cast: with a width of
    // 20, a 12-character name gets 8 spaces of padding and the "default" column lines up.
    for (const WorkspaceOptionInfo& option : options)
        std::fprintf(context.Out, "  %-*s default %-4s %s; %s\n", static_cast<int>(width),
                     option.Name.c_str(), option.Default.c_str(), option.Values, option.Meaning);
    return EXIT_COMPILED;
}
