// kestrin compile: reads a workspace (or takes a scene with default options), applies the
// command-line options, runs the same CCompiler::Run as the desktop Compile command on its worker
// thread, and exports the result. The console only renders what the run writes to its sink.
#include "cli/Command.h"

#include "app/PropertyRows.h"
#include "app/Workspace.h"
#include "bsp/BSPTree.h"
#include "cli/ConsoleRenderer.h"
#include "cli/JsonEvents.h"
#include "cli/JsonWriter.h"
#include "cli/RunSink.h"
#include "contracts/OutputSink.h"
#include "core/Version.h"
#include "driver/Compiler.h"
#include "driver/CompilerExport.h"
#include "driver/LeakTracer.h"
#include "driver/StartupLines.h"
#include "files/AtomicFile.h"
#include "files/MapFile.h"
#include "files/PortalFile.h"
#include "files/SceneFile.h"
#include "files/TextFileOutput.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

const char* const COMPILE_USAGE = "kestrin compile INPUT [-o OUTPUT] [--log-dir DIR] [--stats-json FILE] "
                                  "[--set Section.Key=Value]... [stage flags] [--prt] [--leaktest] [-q]";
const char* const COMPILE_HELP =
    "INPUT is a workspace (.kwp) or a scene file (default options).\n"
    "\n"
    "  -o, --output FILE       write the compiled file here (default: INPUT with the extension .bwf)\n"
    "  --log-dir DIR           after the run, write DIR/pane0.txt ... DIR/pane6.txt (the text of each log "
    "pane)\n"
    "  --stats-json FILE       write the statistics as JSON, one object per property-list tab\n"
    "  --set Section.Key=Value change one option with the workspace key names (e.g. "
    "OptionsPVS.FullCompile=1)\n"
    "  --no-hsr, --esr, --no-bsp, --no-portals, --no-pvs, --no-tjr, --full-pvs\n"
    "                          switch a stage off (or on), the same as the matching --set\n"
    "  -j, --threads N         threads for the parallel stages (default: all cores)\n"
    "  --json                  write a stream of JSON events on standard output instead of the log\n"
    "  --prt                   also write the portals as a PRT1 file beside the output (OUTPUT.prt)\n"
    "  --leaktest              run the exterior flood; a player start it reaches from outside is an error\n"
    "                          (status 4). A leak always writes OUTPUT.pts, the path from outside to it\n"
    "  -q, --quiet             print errors only\n"
    "  --no-color              no colours (also when NO_COLOR is set)\n"
    "\n"
    "Exit status: 0 compiled and exported, 1 the scene or workspace could not be read, 2 usage error,\n"
    "3 the export failed, 4 a stage reported a failure (the output is still written), 130 cancelled.\n"
    "Ctrl+C stops the run (nothing is written); a second Ctrl+C ends the process at once.";

namespace
{

struct OptionChange
{
    std::string Text; // as given, for messages
    std::string Section;
    std::string Key;
    std::string Value;
};

struct CompileArguments
{
    std::string Input;
    std::string Output;
    std::string LogDir;
    std::string StatsJson;
    std::vector<OptionChange> Changes;
    int32_t Threads = 0;
    bool Quiet = false;
    bool NoColor = false;
    bool Json = false;
    bool Prt = false;      // write the portal file beside the output
    bool LeakTest = false; // a leak is an error
};

struct FriendlyFlag
{
    const char* Flag;
    const char* Section;
    const char* Key;
    const char* Value;
};

const FriendlyFlag FRIENDLY_FLAGS[] = {
    {"--no-hsr", "OptionsHSR", "Enabled", "0"},       {"--esr", "OptionsESR", "Enabled", "1"},
    {"--no-bsp", "OptionsBSP", "Enabled", "0"},       {"--no-portals", "OptionsPRT", "Enabled", "0"},
    {"--no-pvs", "OptionsPVS", "Enabled", "0"},       {"--no-tjr", "OptionsTJR", "Enabled", "0"},
    {"--full-pvs", "OptionsPVS", "FullCompile", "1"},
};

std::string ToLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return text;
}

// Checks one change against a scratch record so that a bad --set is a usage error before any
// file is read. Returns the message, or nothing when the change is valid.
std::optional<std::string> CheckChange(const OptionChange& change)
{
    CompileSettings scratch;
    switch (ApplyWorkspaceOption(scratch, change.Section, change.Key, change.Value))
    {
    case OPTION_APPLIED:
        return std::nullopt;
    case OPTION_UNKNOWN:
        return "--set " + change.Text + ": unknown option '" + change.Section + "." + change.Key + "'";
    case OPTION_BAD_VALUE:
        return "--set " + change.Text + ": '" + change.Value + "' is not a valid value for " +
               change.Section + "." + change.Key;
    }
    return std::nullopt;
}

std::optional<OptionChange> ParseSet(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot > equals || dot == 0 || dot + 1 == equals)
        return std::nullopt;
    return OptionChange{text, text.substr(0, dot), text.substr(dot + 1, equals - dot - 1),
                        text.substr(equals + 1)};
}

std::optional<int32_t> ParseThreads(const std::string& text)
{
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    int32_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1)
        return std::nullopt;
    return value;
}

// Parses the arguments; returns a usage message on error.
std::optional<std::string> ParseArguments(const std::vector<std::string>& args, CompileArguments& out)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            if (!out.Input.empty())
                return "more than one INPUT given ('" + out.Input + "' and '" + arg + "')";
            out.Input = arg;
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Options with a value: "--name value", "--name=value", and for the short ones "-oVALUE".
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0)
        {
            const auto equals = arg.find('=');
            if (equals != std::string::npos)
            {
                name = arg.substr(0, equals);
                inlineValue = arg.substr(equals + 1);
            }
        }
        else if (arg.size() > 2 && (arg[1] == 'o' || arg[1] == 'j'))
        {
            name = arg.substr(0, 2);
            inlineValue = arg.substr(2);
        }
        auto takeValue = [&]() -> std::optional<std::string>
        {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };

        if (name == "-o" || name == "--output" || name == "--log-dir" || name == "--stats-json" ||
            name == "--set" || name == "-j" || name == "--threads")
        {
            const auto value = takeValue();
            if (!value)
                return "option '" + name + "' needs a value";
            if (name == "-o" || name == "--output")
                out.Output = *value;
            else if (name == "--log-dir")
                out.LogDir = *value;
            else if (name == "--stats-json")
                out.StatsJson = *value;
            else if (name == "--set")
            {
                const auto change = ParseSet(*value);
                if (!change)
                    return "--set " + *value + ": expected Section.Key=Value";
                if (const auto message = CheckChange(*change))
                    return message;
                out.Changes.push_back(*change);
            }
            else
            {
                const auto threads = ParseThreads(*value);
                if (!threads)
                    return "option '" + name + "' needs a thread count of 1 or more, not '" + *value + "'";
                out.Threads = *threads;
            }
            continue;
        }
        if (inlineValue)
            return "option '" + name + "' takes no value";
        if (arg == "-q" || arg == "--quiet")
        {
            out.Quiet = true;
            continue;
        }
        if (arg == "--no-color")
        {
            out.NoColor = true;
            continue;
        }
        if (arg == "--json")
        {
            out.Json = true;
            continue;
        }
        if (arg == "--prt")
        {
            out.Prt = true;
            continue;
        }
        if (arg == "--leaktest")
        {
            // Leaks are found by the exterior flood, so the test switches it on.
            out.LeakTest = true;
            out.Changes.push_back({arg, "OptionsESR", "Enabled", "1"});
            continue;
        }
        bool friendly = false;
        for (const FriendlyFlag& flag : FRIENDLY_FLAGS)
        {
            if (arg == flag.Flag)
            {
                out.Changes.push_back({arg, flag.Section, flag.Key, flag.Value});
                friendly = true;
            }
        }
        if (!friendly)
            return "unknown option '" + arg + "'";
    }
    if (out.Input.empty())
        return "no INPUT given";
    return std::nullopt;
}

// The command line never asks: a workspace whose scene is missing is an error.
class CRefusingPrompt : public CWorkspacePrompt
{
public:
    std::string Message;
    void ShowError(const std::string& message) override { Message = message; }
    bool ConfirmMissingScene(const std::string& message) override
    {
        Message = message;
        return false;
    }
    std::optional<std::string> SelectScene(const std::string&) override { return std::nullopt; }
};

bool HasExtension(const std::string& path, const char* extension)
{
    return ToLower(std::filesystem::path(path).extension().string()) == extension;
}

std::string HexCode(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// Says what was wrong with a scene file the compiler could not load: the container's error code
// and reason for a scene or compiled file, else whether the file exists.
std::string DiagnoseLoadFailure(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return "the file does not exist";
    if (!HasExtension(path, ".map"))
    {
        SceneLists scratch;
        const SceneFileResult result = ImportSceneFile(path, scratch);
        if (!result.Ok())
            return HexCode(result.Code) + ": " + result.Reason;
    }
    return "the file could not be read";
}

// Ctrl+C: the first one asks the run to stop; the handler is then reset, so a second one ends
// the process with the default action.
std::atomic<int> g_Interrupted{0};

extern "C" void OnInterrupt(int)
{
    g_Interrupted.store(1);
}

class CInterruptGuard
{
public:
    CInterruptGuard()
    {
        g_Interrupted.store(0);
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &m_Previous);
    }
    ~CInterruptGuard() { sigaction(SIGINT, &m_Previous, nullptr); }
    CInterruptGuard(const CInterruptGuard&) = delete;
    CInterruptGuard& operator=(const CInterruptGuard&) = delete;

private:
    struct sigaction m_Previous = {};
};

// Ends the command before any compile: the error, and with --json the summary that closes every stream.
int EndEarly(const CommandContext& context, const CompileArguments& arguments, int status, const char* result,
             const std::string& message)
{
    PrintError(context, message);
    if (arguments.Json)
    {
        std::fprintf(context.Out, "%s\n",
                     CJsonObject()
                         .Add("event", "summary")
                         .Add("result", result)
                         .Add("exit", status)
                         .Add("output", "")
                         .Add("error", message)
                         .Str()
                         .c_str());
        std::fflush(context.Out);
    }
    return status;
}

int Unreadable(const CommandContext& context, const CompileArguments& arguments, const std::string& message)
{
    return EndEarly(context, arguments, EXIT_UNREADABLE, "load_failed", message);
}

// What the command compiles: the settings (the workspace's, or the defaults for a scene given
// directly, with the command line's changes), the scene file and where the result goes.
struct CompileInput
{
    CompileSettings Settings;
    std::string Scene;
    std::string Output;
};

// Reads the input; an input that cannot be compiled ends the command with its exit status.
std::variant<CompileInput, int> ReadInput(const CommandContext& context, const CompileArguments& arguments)
{
    CompileInput input;
    if (HasExtension(arguments.Input, ".kwp"))
    {
        CRefusingPrompt prompt;
        Workspace workspace;
        switch (ReadWorkspace(arguments.Input, workspace, prompt))
        {
        case WORKSPACE_READ_OK:
            break;
        case WORKSPACE_CANNOT_OPEN:
            return Unreadable(context, arguments, "cannot open workspace '" + arguments.Input + "'");
        case WORKSPACE_NOT_RECOGNISED:
            return Unreadable(context, arguments, "'" + arguments.Input + "': " + prompt.Message);
        case WORKSPACE_SCENE_NOT_FOUND:
            return Unreadable(context, arguments,
                              "workspace '" + arguments.Input + "' names the scene file '" +
                                  workspace.SceneFile + "', which does not exist");
        }
        if (workspace.SceneFile.empty())
            return Unreadable(context, arguments, "workspace '" + arguments.Input + "' names no scene file");
        input.Settings = workspace.Settings;
        input.Scene = workspace.SceneFile;
    }
    else
    {
        input.Scene = std::filesystem::absolute(arguments.Input).lexically_normal().string();
    }
    for (const OptionChange& change : arguments.Changes)
        ApplyWorkspaceOption(input.Settings, change.Section, change.Key, change.Value);

    input.Output = arguments.Output;
    if (input.Output.empty())
        input.Output = std::filesystem::path(arguments.Input).replace_extension(".bwf").string();
    // A compile can take a while: find out now, not after it, that the result has nowhere to go.
    const std::filesystem::path folder = std::filesystem::absolute(input.Output).parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return EndEarly(context, arguments, EXIT_EXPORT_FAILED, "export_failed",
                        "the export to '" + input.Output + "' cannot be written: the folder '" +
                            folder.string() + "' does not exist");
    return input;
}

// How the command ends: its exit status, the summary's result and error, whether it wrote the output.
struct CompileOutcome
{
    int Status = EXIT_COMPILED;
    const char* Result = "success";
    std::string ErrorText; // for the summary event
    bool Exported = false;

    // A later problem only sets the status while nothing worse was found.
    void Fail(int status)
    {
        if (Status == EXIT_COMPILED)
            Status = status;
    }
};

// One compile of the command: the compiler, the console or JSON output of its run, and what the run
// left behind. Execute reads as the command's steps.
class CCompileCommand
{
public:
    CCompileCommand(const CommandContext& context, const CompileArguments& arguments, CompileInput input)
        : m_Context(context), m_Arguments(arguments), m_Input(std::move(input)),
          m_Renderer(arguments.Json ? nullptr : MakeRenderer(context, arguments)),
          m_Events(arguments.Json ? std::make_unique<CJsonEvents>(context.Out, m_Compiler) : nullptr),
          m_Sink(m_Renderer.get(), m_Events.get()), m_Leaks(m_Compiler)
    {
    }

    int Execute()
    {
        Configure();
        WriteStart();
        // Held until the export is done, so that a Ctrl+C after the run cannot leave a half-written
        // temporary file behind; it only keeps the export from starting.
        CInterruptGuard interrupts;
        if (!RunToEnd())
        {
            PrintError(m_Context, "the compile could not be started");
            return EXIT_STAGE_FAILED;
        }
        CompileOutcome outcome = Judge();
        if (outcome.Exported)
            WriteLevelFiles(outcome);
        WriteRequestedFiles(outcome);
        Report(outcome);
        return outcome.Status;
    }

private:
    static std::unique_ptr<CConsoleRenderer> MakeRenderer(const CommandContext& context,
                                                          const CompileArguments& arguments)
    {
        CConsoleRenderer::Options options;
        options.InPlace = context.OutIsTerminal;
        options.Color = context.OutIsTerminal && context.ColorAllowed && !arguments.NoColor;
        options.ErrorsOnly = arguments.Quiet;
        return std::make_unique<CConsoleRenderer>(context.Out, options);
    }

    void Configure()
    {
        m_Compiler.SetSettings(m_Input.Settings);
        m_Compiler.SetThreadCount(m_Arguments.Threads);
        m_Compiler.SetRunListener(&m_Sink);
        // The load goes through the compiler's own loader; this only keeps what was wrong with the
        // file. Brush level warnings go to the general pane.
        m_Compiler.SetSceneLoader(
            [this](const std::string& path, SceneLists& lists)
            {
                if (IsMapFilePath(path) ? LoadMapScene(path, lists, &m_Sink)
                                        : CCompiler::LoadSceneFile(path, lists))
                    return true;
                m_LoadError = DiagnoseLoadFailure(path);
                return false;
            });
    }

    // The JSON stream's first event, then the general pane's start-up lines, as the desktop view's.
    void WriteStart()
    {
        if (m_Events)
        {
            m_Events->WriteLine(CJsonObject()
                                    .Add("event", "start")
                                    .Add("version", KESTRIN_VERSION)
                                    .Add("input", m_Arguments.Input)
                                    .Add("scene", m_Input.Scene)
                                    .Add("output", m_Input.Output)
                                    .Add("threads", m_Compiler.GetEffectiveThreadCount())
                                    .Str());
        }
        WriteStartupLines(m_Sink);
    }

    // Starts the run and waits for its end; false when it could not be started.
    bool RunToEnd()
    {
        if (!m_Compiler.Start(m_Input.Scene, &m_Sink))
            return false;
        // The run says when it has ended; the wait wakes up now and then only to pass on a Ctrl+C.
        while (!m_Sink.WaitForRunEnd(std::chrono::milliseconds(10)))
        {
            if (g_Interrupted.load() == 1 && !m_Sink.CancelRequested())
            {
                m_Sink.SetCancelRequested();
                m_Compiler.Stop();
            }
        }
        m_Compiler.Wait();
        if (m_Renderer)
            m_Renderer->Finish();
        m_Cancelled = m_Sink.CancelRequested() || g_Interrupted.load() == 1;
        return true;
    }

    // What the run came to: a load failure, a cancel, or a result that is exported.
    CompileOutcome Judge()
    {
        CompileOutcome outcome;
        if (!m_LoadError.empty())
        {
            outcome.ErrorText = "failed to load the scene file '" + m_Input.Scene + "': " + m_LoadError;
            PrintError(m_Context, outcome.ErrorText);
            outcome.Status = EXIT_UNREADABLE;
            outcome.Result = "load_failed";
        }
        else if (m_Cancelled)
        {
            outcome.Status = EXIT_CANCELLED;
            outcome.Result = "cancelled";
        }
        else if (const SceneFileResult written = ExportCompiledScene(m_Compiler, m_Input.Output);
                 !written.Ok())
        {
            // CCompiler::ExportScene reduced to a bool; the full result says what went wrong.
            outcome.ErrorText = "the export to '" + m_Input.Output + "' failed: " + HexCode(written.Code) +
                                ": " + written.Reason;
            PrintError(m_Context, outcome.ErrorText);
            outcome.Status = EXIT_EXPORT_FAILED;
            outcome.Result = "export_failed";
        }
        else
        {
            outcome.Exported = true;
            if (m_Sink.AnyFailure())
            {
                PrintError(m_Context, "a stage reported a failure; the output was still written");
                outcome.Status = EXIT_STAGE_FAILED;
                outcome.Result = "stage_failed";
            }
        }
        return outcome;
    }

    // Beside an exported level: the portal file (--prt), the leak's point file, and the leak report.
    void WriteLevelFiles(CompileOutcome& outcome)
    {
        const std::string level = std::filesystem::path(m_Input.Output).replace_extension().string();
        if (m_Arguments.Prt)
        {
            const CBSPTree* tree = m_Compiler.GetTree();
            if (tree == nullptr || tree->GetPortalCount() == 0)
                PrintError(m_Context, "warning: no portals were compiled; no portal file written");
            else if (!WritePortalFile(level + ".prt", *tree))
            {
                PrintError(m_Context, "cannot write '" + level + ".prt'");
                outcome.Fail(EXIT_EXPORT_FAILED);
            }
        }
        if (!m_Leaks.UpdatePointFile(level + ".pts"))
        {
            PrintError(m_Context, "cannot write '" + level + ".pts'");
            outcome.Fail(EXIT_EXPORT_FAILED);
        }
        if (m_Arguments.LeakTest && !m_Leaks.Flooded())
            PrintError(m_Context,
                       "warning: no leak test was made: the exterior flood did not run from outside "
                       "the level (OptionsESR.DeterminePos is not 2, or the stage ended early)");
        if (const std::optional<LeakReport>& leak = m_Leaks.Leak())
            ReportLeak(*leak, level, outcome);
    }

    void ReportLeak(const LeakReport& leak, const std::string& level, CompileOutcome& outcome)
    {
        const std::string message = "the level leaks: the flood from outside reached " +
                                    CLeakTracer::Describe(leak) + "; see '" + level + ".pts'";
        if (m_Events)
            m_Events->WriteLine(CJsonObject()
                                    .Add("event", "leak")
                                    .Add("entity", leak.EntityName)
                                    .AddRaw("position", "[" + FormatFloat(leak.Position.x) + "," +
                                                            FormatFloat(leak.Position.y) + "," +
                                                            FormatFloat(leak.Position.z) + "]")
                                    .Add("portals", static_cast<int32_t>(leak.Portals.size()))
                                    .Add("pointfile", level + ".pts")
                                    .Str());
        if (m_Arguments.LeakTest)
        {
            PrintError(m_Context, message);
            if (outcome.Status == EXIT_COMPILED)
            {
                outcome.Status = EXIT_STAGE_FAILED;
                outcome.Result = "leak";
            }
        }
        else if (!m_Arguments.Quiet)
            PrintError(m_Context, "warning: " + message);
    }

    // --log-dir and --stats-json, written whatever the run came to.
    void WriteRequestedFiles(CompileOutcome& outcome)
    {
        if (!m_Arguments.LogDir.empty())
        {
            std::error_code error;
            std::filesystem::create_directories(m_Arguments.LogDir, error);
            for (int pane = 0; pane < PANE_COUNT; ++pane)
            {
                const std::string path =
                    (std::filesystem::path(m_Arguments.LogDir) / ("pane" + std::to_string(pane) + ".txt"))
                        .string();
                if (!WriteFileAtomically(path, m_Sink.GetText(pane)))
                {
                    PrintError(m_Context, "cannot write '" + path + "'");
                    outcome.Fail(EXIT_EXPORT_FAILED);
                }
            }
        }
        if (!m_Arguments.StatsJson.empty() &&
            !WriteFileAtomically(m_Arguments.StatsJson, AllStatisticsJson(m_Compiler) + "\n"))
        {
            PrintError(m_Context, "cannot write '" + m_Arguments.StatsJson + "'");
            outcome.Fail(EXIT_EXPORT_FAILED);
        }
    }

    // The JSON summary that ends every stream, or the closing line of the console.
    void Report(const CompileOutcome& outcome)
    {
        if (m_Events)
        {
            m_Events->WriteLine(CJsonObject()
                                    .Add("event", "summary")
                                    .Add("result", outcome.Result)
                                    .Add("exit", outcome.Status)
                                    .Add("output", outcome.Exported ? m_Input.Output : std::string())
                                    .Add("time", m_Sink.Elapsed())
                                    .Add("error", outcome.ErrorText)
                                    .AddRaw("statistics", AllStatisticsJson(m_Compiler))
                                    .Str());
        }
        else if (outcome.Exported && !m_Arguments.Quiet)
        {
            std::fprintf(m_Context.Out, "Wrote '%s'.\n", m_Input.Output.c_str());
        }
        else if (m_Cancelled)
        {
            PrintError(m_Context, "cancelled; nothing was written");
        }
        std::fflush(m_Context.Out);
    }

    const CommandContext& m_Context;
    const CompileArguments& m_Arguments;
    const CompileInput m_Input;
    CCompiler m_Compiler;
    std::string m_LoadError; // what was wrong with a scene file that could not be loaded
    std::unique_ptr<CConsoleRenderer> m_Renderer;
    std::unique_ptr<CJsonEvents> m_Events;
    CRunSink m_Sink;
    CLeakTracer m_Leaks;
    bool m_Cancelled = false;
};

} // namespace

int CommandCompile(const std::vector<std::string>& args, const CommandContext& context)
{
    CompileArguments arguments;
    if (const auto message = ParseArguments(args, arguments))
        return UsageError(context, "compile", *message);
    std::variant<CompileInput, int> input = ReadInput(context, arguments);
    if (const int* ended = std::get_if<int>(&input))
        return *ended;
    CCompileCommand command(context, arguments, std::move(std::get<CompileInput>(input)));
    return command.Execute();
}
