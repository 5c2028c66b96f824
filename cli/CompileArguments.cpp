/*
 * Turns an argument list into a CompileArguments and builds the help text for the same options.
 * Plain options are bound straight to the fields of the result, while --set, the stage flags and
 * --leaktest all become entries of one ordered list of option changes. That list is built after
 * the parse by walking the options in the order they were typed, because the bound values alone
 * don't show how a --set and a flag were interleaved. Sizes, thread counts and intervals are
 * checked by validators during the parse, so the code after it can rely on their form.
 */
#include "cli/CompileArguments.h"

#include "cli/Arguments.h"
#include "workspace/Workspace.h"

#include <cerrno>
#include <cstdlib>

namespace
{

// Ties a flag that takes no value to the one option change it stands for, so that it ends up in
// the same list as a --set.
struct StageFlag
{
    const char* Flag;
    const char* Section;
    const char* Key;
    const char* Value;
};

// A row added here is registered and recorded without further code. The parser takes its flags
// from this table, and a row's index also identifies its flag after the parse. These changes are
// not passed through CheckChange, so section, key and value must be ones the option table accepts.
const StageFlag STAGE_FLAGS[] = {
    {"--no-hsr", "OptionsHSR", "Enabled", "0"},       {"--esr", "OptionsESR", "Enabled", "1"},
    {"--no-bsp", "OptionsBSP", "Enabled", "0"},       {"--no-portals", "OptionsPRT", "Enabled", "0"},
    {"--no-pvs", "OptionsPVS", "Enabled", "0"},       {"--no-tjr", "OptionsTJR", "Enabled", "0"},
    {"--full-pvs", "OptionsPVS", "FullCompile", "1"}, {"--pvs-prune", "OptionsPVS", "StackPruning", "1"},
};

// Splits at the first '=' and the first '.', so the value may hold more of either and a key may
// hold further dots. An empty value passes here and is left for CheckChange to judge.
std::optional<OptionChange> ParseSet(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    const auto dot = text.find('.');
    // The dot must come before the '=' with text on both sides of it. "A=1.5" is refused because
    // its only dot (3) lies after the '=' (1); ".B=1" has no section and "A.=1" no key.
    if (dot == std::string::npos || dot > equals || dot == 0 || dot + 1 == equals)
        return std::nullopt;
    // For "OptionsPVS.StackPruning=1" the dot is at 10 and the '=' at 23, so the key is the 23 -
    // 10 - 1 = 12 characters from 11 on.
    return OptionChange{text, text.substr(0, dot), text.substr(dot + 1, equals - dot - 1),
                        text.substr(equals + 1)};
}

// Checks one change against a scratch record so that a bad --set is a usage error before any file is
// read. Returns the message, or nothing when the change is valid.
std::optional<std::string> CheckChange(const OptionChange& change)
{
    // The change is applied only for the result code; this record is dropped on return and the
    // caller keeps the change itself.
    CompileSettings scratch;
    switch (ApplyWorkspaceOption(scratch, change.Section, change.Key, change.Value))
    {
    case OPTION_APPLIED:
        return std::nullopt;
    case OPTION_UNKNOWN:
        return "--set " + change.Text + ": unknown option '" + change.Section + "." + change.Key +
               "'; did you mean '" + NearestWorkspaceOption(change.Section + "." + change.Key) +
               "'? ('kestrin options' lists them all)";
    case OPTION_BAD_VALUE:
        return "--set " + change.Text + ": '" + change.Value + "' is not a valid value for " +
               change.Section + "." + change.Key;
    }
    return std::nullopt;
}

// "512M", "4G", "1000000": a size in bytes with an optional K, M or G (powers of 1024).
std::optional<uint64_t> ParseSize(const std::string& text)
{
    // Refusing empty text first matters because back() below needs at least one character.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t unit = 1;
    std::string digits = text;
    switch (digits.back())
    {
    case 'K':
    case 'k':
        unit = 1ull << 10;
        break;
    case 'M':
    case 'm':
        unit = 1ull << 20;
        break;
    case 'G':
    case 'g':
        unit = 1ull << 30;
        break;
    default:
        break;
    }
    // A unit other than 1 means that a suffix was found, so the last character is cut off: "4G"
    // leaves "4". Without a suffix the whole text has to be digits.
    if (unit != 1)
        digits.pop_back();
    // A lone "K" leaves nothing and is refused, and so are signs, spaces, fractions and "4GB",
    // whose last letter is no suffix and stays among the digits.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 12)
        return std::nullopt;
    // "512M" gives 512 * 1048576 = 536870912.
    const uint64_t value = std::strtoull(digits.c_str(), nullptr, 10) * unit;
    // Zero can't be a limit, since a MemoryLimit of 0 stands for the machine's memory.
    if (value == 0)
        return std::nullopt;
    return value;
}

CLI::Validator ThreadCount()
{
    // A CLI validator returns an empty string to accept the text and a message to refuse it.
    return CLI::Validator(
        [](std::string& text) -> std::string
        {
            const std::string message = "needs a thread count of 1 or more, not '" + text + "'";
            // Six digits at most, so the number fits the 32-bit Threads field. A minus sign is
            // refused as a non-digit, and "0" or "000" by the comparison below.
            if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
                return message;
            return std::strtol(text.c_str(), nullptr, 10) < 1 ? message : std::string();
        },
        "N");
}

} // namespace

// The parser writes into out as it goes, so out may be partly filled when a status is returned;
// use it only when nothing is returned. Options not given leave their fields as the caller set
// them. command must not be null.
std::optional<int> ParseCompileArguments(const std::vector<std::string>& args, const CommandContext& context,
                                         CompileArguments& out, const char* command)
{
    CLI::App app;
    std::vector<std::string> operands;
    InitCommandParser(app, operands);
    app.add_option("-o,--output", out.Output);
    app.add_option("--log-dir", out.LogDir);
    app.add_option("--stats-json", out.StatsJson);
    app.add_option("--vis-report", out.VisReport);
    // Collects the text of each --set in the order given; the option pointer is kept to find their
    // places among the flags later.
    std::vector<std::string> sets;
    CLI::Option* set = app.add_option("--set", sets);
    app.add_option("-j,--threads", out.Threads)->check(ThreadCount());
    app.add_flag("-q,--quiet", out.Quiet);
    app.add_flag("--no-color", out.NoColor);
    app.add_flag("--json", out.Json);
    app.add_flag("--prt", out.Prt);
    app.add_option("--pointfile", out.PointFile);
    app.add_option("--portalfile", out.PortalFile);
    app.add_flag("--no-fill", out.NoFill);
    CLI::Option* leakTest = app.add_flag("--leaktest", out.LeakTest);
    std::string progress;
    app.add_option("--progress", progress)->check(CLI::IsMember({"tty", "lines", "none"}));
    std::string memoryLimit;
    // ParseSize only checks here; the text is converted after the parse.
    app.add_option("--memory-limit", memoryLimit)
        ->check(
            CLI::Validator([](std::string& text) -> std::string
                           { return ParseSize(text) ? std::string() : "takes a size such as 512M or 4G"; },
                           "SIZE"));
    app.add_flag("--resume", out.Resume);
    app.add_option("--resume-interval", out.ResumeInterval)
        ->check(CLI::Validator(
            [](std::string& text) -> std::string
            {
                char* end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                // strtod must have used the whole text, so "5s" is refused. Empty text needs its
                // own test because end would then point at the terminator too. The range also
                // shuts out NaN, which fails each comparison, and infinity.
                return !text.empty() && *end == '\0' && seconds >= 0 && seconds < 1e9
                           ? std::string()
                           : "takes a number of seconds, 0 or more";
            },
            "SECONDS"));
    // Runs parallel to STAGE_FLAGS: entry i belongs to row i, which the lookup after the parse
    // depends on.
    std::vector<CLI::Option*> stageFlags;
    for (const StageFlag& flag : STAGE_FLAGS)
        stageFlags.push_back(app.add_flag(flag.Flag));
    // Other commands don't register this flag, so their parser doesn't know it.
    if (std::string(command) == "watch")
        app.add_flag("--full-pvs-after", out.FullPvsAfter);
    if (const std::optional<int> status = ParseCommandLine(app, args, context, command))
        return status;

    // The changes in the order given: a later one wins.
    size_t nextSet = 0;
    // With "--no-pvs --set OptionsPVS.Enabled=1" the list gets Enabled=0 and then Enabled=1, so
    // the stage ends up on; the other way round it ends up off.
    for (const CLI::Option* option : app.parse_order())
    {
        // The parse order names only the option, not its value, so nextSet pairs each appearance
        // of --set with the next collected text. The size test keeps that index in range.
        if (option == set && nextSet < sets.size())
        {
            const std::string& text = sets[nextSet++];
            const std::optional<OptionChange> change = ParseSet(text);
            if (!change)
                return UsageError(context, command, "--set " + text + ": expected Section.Key=Value");
            if (const std::optional<std::string> message = CheckChange(*change))
                return UsageError(context, command, *message);
            out.Changes.push_back(*change);
        }
        else if (option == leakTest)
        {
            // Leaks are found by the exterior flood, so the test switches it on.
            out.Changes.push_back({"--leaktest", "OptionsESR", "Enabled", "1"});
        }
        // The pointer's index in stageFlags picks the table row. For --set, --leaktest and the
        // plain options no entry matches and nothing is added.
        for (size_t i = 0; i < stageFlags.size(); ++i)
            if (option == stageFlags[i])
                out.Changes.push_back(
                    {STAGE_FLAGS[i].Flag, STAGE_FLAGS[i].Section, STAGE_FLAGS[i].Key, STAGE_FLAGS[i].Value});
    }
    // Operands are checked after the changes, so a bad --set is reported ahead of a missing INPUT.
    if (operands.empty())
        return UsageError(context, command, "no INPUT given");
    if (operands.size() > 1)
        return UsageError(context, command,
                          "more than one INPUT given ('" + operands[0] + "' and '" + operands[1] + "')");
    out.Input = operands[0];
    out.Prt = out.Prt || !out.PortalFile.empty();
    // The dereference relies on the validator having refused text that ParseSize can't read.
    // Without the option the field keeps its value.
    if (!memoryLimit.empty())
        out.MemoryLimit = *ParseSize(memoryLimit);
    // The validator admits only these three words, so the last case means that --progress was not
    // given.
    out.Progress = progress == "tty"     ? PROGRESS_TTY
                   : progress == "lines" ? PROGRESS_LINES
                   : progress == "none"  ? PROGRESS_NONE
                                         : PROGRESS_AUTO;
    return std::nullopt;
}

std::string CompileHelpText()
{
    return "INPUT is a workspace (.kwp), a scene file (.vln, default options) or a brush level (.map: "
           "default\n"
           "options, and the outside is filled: exterior surface removal floods from outside the level and\n"
           "removes its outer shell; a level that leaks keeps all its geometry, with a warning naming the\n"
           "entity the flood reached and the brushes beside the opening, and a point file OUTPUT.pts "
           "tracing\n"
           "the way in).\n"
           "\n" +
           CompileOptionsHelpText() +
           "\n"
           "Exit status: 0 compiled and exported, 1 the scene or workspace could not be read, 2 usage "
           "error,\n"
           "3 the export failed, 4 a stage reported a failure (the output is still written) or a leak test\n"
           "failed, 130 cancelled by Ctrl+C, 143 by SIGTERM, 129 by SIGHUP. A cancelled run writes nothing\n"
           "but a full PVS's state file (OUTPUT.pvs-state, for --resume); a second Ctrl+C ends the process\n"
           "at once.";
}

std::string CompileOptionsHelpText()
{
    // The fixed text is kept by hand and has to follow the options registered in
    // ParseCompileArguments; the --set table is appended from the option list itself.
    std::string text =
        "  -o, --output FILE       write the compiled file here (default: INPUT with the extension .bwf);\n"
        "                          never the input itself or the workspace's scene\n"
        "  --log-dir DIR           after the run, write DIR/pane0.txt ... DIR/pane6.txt (the text of each "
        "log\n"
        "                          pane)\n"
        "  --stats-json FILE       write the statistics as JSON, one object per property-list tab\n"
        "  --vis-report FILE       with --full-pvs, write where it spent its work as JSON: every leaf and\n"
        "                          portal with its place, the leaves it sees and the work, the costliest\n"
        "                          and largest sorted ('kestrin info FILE' summarises it)\n"
        "  --set Section.Key=Value change one option with the workspace key names (listed below)\n"
        "  --no-hsr, --esr, --no-bsp, --no-portals, --no-pvs, --no-tjr, --full-pvs\n"
        "                          switch a stage off (or on), the same as the matching --set\n"
        "  --pvs-prune             with --full-pvs, also test each portal against the whole portal\n"
        "                          stack: rows may be smaller than the exact ones\n"
        "                          (OptionsPVS.StackPruning=1)\n"
        "  --no-fill               a brush level keeps its outside (no exterior surface removal)\n"
        "  -j, --threads N         threads for the parallel stages (default: all cores)\n"
        "  --json                  write a stream of JSON events on standard output instead of the log\n"
        "                          (docs/json-events.md)\n"
        "  --progress MODE         tty: the figure redrawn in place, with the time taken and left once a\n"
        "                          task runs 2 s; lines: a task running over 1 s prints a line at every\n"
        "                          10 %, any task one at least every 10 s, with those times; none: whole\n"
        "                          lines only (default: tty on a terminal, lines elsewhere; TERM=dumb\n"
        "                          counts as elsewhere)\n"
        "  --memory-limit SIZE     memory the PVS may count on, e.g. 4G (default: the machine's); a level\n"
        "                          whose PVS rows need more fails that stage at once, saying how much\n"
        "  --resume                with --full-pvs, go on from OUTPUT.pvs-state, the state file a long full\n"
        "                          PVS writes every few minutes and when it is stopped: the rows it had\n"
        "                          finished are kept, the output is the same as an uninterrupted run's.\n"
        "                          A state file of another level or option set, or a damaged one, is\n"
        "                          refused with a warning and the PVS starts over. It is removed once a\n"
        "                          run has finished the PVS and written the output\n"
        "  --resume-interval SECONDS\n"
        "                          how often the full PVS writes OUTPUT.pvs-state (default 180; 0: only\n"
        "                          when the run is stopped)\n"
        "  --prt                   also write the portals as a PRT1 file beside the output (OUTPUT.prt)\n"
        "  --portalfile FILE       write the portal file here instead (implies --prt)\n"
        "  --leaktest              run the exterior flood; an entity it reaches from outside, or a level\n"
        "                          without any point entity, is an error (status 4). A leak always writes\n"
        "                          OUTPUT.pts, the line from the entity out\n"
        "  --pointfile FILE        write a leak's point file here instead of OUTPUT.pts\n"
        "  -q, --quiet             print errors only\n"
        "  --no-color              no colours (also when NO_COLOR is set)\n"
        "\n"
        "Options (--set Section.Key=Value; 'kestrin options' prints the same list):\n";
    // Pads names to 28 columns: one of 23 characters gets 5 spaces. Names of 28 or more get a
    // single space, which also keeps the unsigned subtraction from wrapping.
    for (const WorkspaceOptionInfo& option : ListWorkspaceOptions())
        text += "  " + option.Name + std::string(option.Name.size() < 28 ? 28 - option.Name.size() : 1, ' ') +
                "default " + option.Default + "; " + option.Values + "\n";
    return text;
}
