// kestrin compile: reads a workspace (or takes a scene or brush level with its default options), applies
// the command-line options, runs the same CCompiler::Run as the desktop Compile command on its worker
// thread, and exports the result. The console only renders what the run writes to its sink. The steps:
// resolve what to compile and where it goes (refusing anything that would lose a file, before any
// level is read), run, export and write the files beside the output, report.
#include "cli/Command.h"

#include "bsp/BSPTree.h"
#include "cli/CompileArguments.h"
#include "cli/ConsoleRenderer.h"
#include "cli/Json.h"
#include "cli/JsonEvents.h"
#include "cli/MapDiagnostics.h"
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
#include "workspace/PropertyRows.h"
#include "workspace/Workspace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

const char* const COMPILE_USAGE = "kestrin compile INPUT [-o OUTPUT] [--log-dir DIR] [--stats-json FILE] "
                                  "[--set Section.Key=Value]... [stage flags] [--prt] [--leaktest] [-q]";

const char* CompileHelp()
{
    static const std::string text = CompileHelpText();
    return text.c_str();
}

namespace
{

namespace fs = std::filesystem;

// What a compile reads and writes, settled before the run.
struct CompileJob
{
    CompileSettings Settings;
    std::string Scene;  // absolute
    std::string Output; // as the user will recognise it
    bool BrushLevel = false;
    bool Fill = false; // a brush level filled from outside: a leak keeps it whole
};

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

std::string HexCode(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

bool HasExtension(const std::string& path, const char* extension)
{
    std::string found = fs::path(path).extension().string();
    for (char& c : found)
        c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return found == extension;
}

// True when a and b name the same file: the same file on disk (through links or other spellings), or,
// when a does not exist yet, the same normalised absolute path.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error))
        return fs::equivalent(a, b, error);
    return fs::weakly_canonical(fs::absolute(a), error) == fs::weakly_canonical(fs::absolute(b), error);
}

// The machine's physical memory in bytes; 0 when it cannot be told.
uint64_t MachineMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

// Says what was wrong with a scene file the compiler could not load: the container's error code and
// reason for a scene or compiled file, else whether the file exists.
std::string DiagnoseLoadFailure(const std::string& path)
{
    std::error_code error;
    if (!fs::exists(path, error))
        return "the file does not exist";
    if (!IsMapFilePath(path))
    {
        SceneLists scratch;
        const SceneFileResult result = ImportSceneFile(path, scratch);
        if (!result.Ok())
            return HexCode(result.Code) + ": " + result.Reason;
    }
    return "the file could not be read";
}

// Signals that end a run: the first asks it to stop (it winds down as cancelled and nothing is
// written); the handler is then reset, so a second one ends the process, after removing the temporary
// file an export may have open.
std::atomic<int> g_Signal{0};

extern "C" void RemoveLiveTempFile(const char* path)
{
    unlink(path);
}

extern "C" void OnStopSignal(int signal)
{
    if (g_Signal.exchange(signal) != 0)
    {
        ForEachLiveTempFile(RemoveLiveTempFile);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

class CSignalGuard
{
public:
    CSignalGuard()
    {
        g_Signal.store(0);
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(SIGNALS); ++i)
            sigaction(SIGNALS[i], &action, &m_Previous[i]);
    }
    ~CSignalGuard()
    {
        for (size_t i = 0; i < std::size(SIGNALS); ++i)
            sigaction(SIGNALS[i], &m_Previous[i], nullptr);
    }
    CSignalGuard(const CSignalGuard&) = delete;
    CSignalGuard& operator=(const CSignalGuard&) = delete;

    // The exit status of a run a signal stopped: 128 + the signal, as shells report it.
    static int ExitStatus(int signal) { return 128 + signal; }

private:
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_Previous[std::size(SIGNALS)] = {};
};

// What the command tells besides the log: errors and warnings on standard error, and with --json the
// matching events; the summary that closes every stream.
class CReport
{
public:
    CReport(const CommandContext& context, const CompileArguments& arguments, CJsonEvents* events)
        : m_Context(context), m_Arguments(arguments), m_Events(events)
    {
    }

    void Error(const std::string& message) { PrintError(m_Context, message); }
    // Shown unless -q.
    void Warning(const std::string& message)
    {
        if (!m_Arguments.Quiet)
            PrintError(m_Context, "warning: " + message);
    }
    void Event(const Json& event)
    {
        if (m_Events)
            m_Events->Write(event);
    }
    bool IsJson() const { return m_Events != nullptr; }

private:
    const CommandContext& m_Context;
    const CompileArguments& m_Arguments;
    CJsonEvents* m_Events;
};

// Ends the command before any compile: the error, and with --json the summary that closes every
// stream.
int EndEarly(const CommandContext& context, const CompileArguments& arguments, int status, const char* result,
             const std::string& message)
{
    PrintError(context, message);
    if (arguments.Json)
    {
        std::fprintf(context.Out, "%s\n",
                     JsonText({{"event", "summary"},
                               {"result", result},
                               {"exit", status},
                               {"output", ""},
                               {"error", message}})
                         .c_str());
        std::fflush(context.Out);
    }
    return status;
}

// The workspace's settings and scene, or a scene's or level's defaults; then the --set changes.
std::optional<int> ResolveSettings(const CommandContext& context, const CompileArguments& arguments,
                                   CompileJob& job)
{
    auto unreadable = [&](const std::string& message)
    { return EndEarly(context, arguments, EXIT_UNREADABLE, "load_failed", message); };
    if (HasExtension(arguments.Input, ".kwp"))
    {
        CRefusingPrompt prompt;
        Workspace workspace;
        switch (ReadWorkspace(arguments.Input, workspace, prompt))
        {
        case WORKSPACE_READ_OK:
            break;
        case WORKSPACE_CANNOT_OPEN:
            return unreadable("cannot open workspace '" + arguments.Input + "'");
        case WORKSPACE_NOT_RECOGNISED:
            return unreadable("'" + arguments.Input + "': " + prompt.Message);
        case WORKSPACE_SCENE_NOT_FOUND:
        {
            std::error_code error;
            return unreadable(
                "workspace '" + arguments.Input + "' names the scene file '" + workspace.SceneFile +
                (fs::is_directory(workspace.SceneFile, error) ? "', which is a folder, not a scene file"
                                                              : "', which does not exist"));
        }
        }
        if (workspace.SceneFile.empty())
            return unreadable("workspace '" + arguments.Input + "' names no scene file");
        std::error_code error;
        if (fs::is_directory(workspace.SceneFile, error))
            return unreadable("workspace '" + arguments.Input + "' names the scene file '" +
                              workspace.SceneFile + "', which is a folder, not a scene file");
        job.Settings = workspace.Settings;
        job.Scene = workspace.SceneFile;
    }
    else
    {
        job.Scene = fs::absolute(arguments.Input).lexically_normal().string();
        job.Settings = DefaultSettingsForScene(job.Scene);
        job.BrushLevel = IsMapFilePath(job.Scene);
        if (job.BrushLevel && arguments.NoFill)
            job.Settings.ESR.Enabled = false;
    }
    for (const OptionChange& change : arguments.Changes)
        ApplyWorkspaceOption(job.Settings, change.Section, change.Key, change.Value);
    job.Fill = job.BrushLevel && job.Settings.ESR.Enabled && job.Settings.ESR.DeterminePos == ESR_POS_AUTO;
    return std::nullopt;
}

// The output: never the input or the workspace's scene, and a place that can be written, found out now
// rather than after a long compile.
std::optional<int> ResolveOutput(const CommandContext& context, const CompileArguments& arguments,
                                 CompileJob& job)
{
    job.Output = arguments.Output;
    if (job.Output.empty())
        job.Output = fs::path(arguments.Input).replace_extension(".bwf").string();
    for (const std::string& source : {arguments.Input, job.Scene})
        if (SameFile(job.Output, source))
            return EndEarly(
                context, arguments, EXIT_USAGE, "usage",
                "the output '" + job.Output + "' is the " +
                    (source == job.Scene && source != arguments.Input ? "workspace's scene file" : "input") +
                    "; it would be overwritten: give another -o");

    auto unwritable = [&](const std::string& why)
    {
        return EndEarly(context, arguments, EXIT_EXPORT_FAILED, "export_failed",
                        "the export to '" + job.Output + "' cannot be written: " + why);
    };
    const fs::path folder = fs::absolute(job.Output).parent_path();
    std::error_code error;
    if (fs::is_directory(job.Output, error))
        return unwritable("it is a folder");
    if (!fs::exists(folder, error))
        return unwritable("the folder '" + folder.string() + "' does not exist");
    if (!fs::is_directory(folder, error))
        return unwritable("'" + folder.string() + "' is not a folder");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return unwritable("the folder '" + folder.string() + "' is not writable");
    return std::nullopt;
}

// Brush level diagnostics go to standard error in the form editors jump to (errors even with -q) and,
// with --json, as diagnostic events; the log panes keep their own lines.
void ReportMapDiagnostics(const CommandContext& context, CReport& report, const std::string& path,
                          const std::vector<MapDiagnostic>& diagnostics, bool quiet)
{
    if (!report.IsJson())
        PrintMapDiagnostics(context, path, diagnostics, quiet);
    for (const MapDiagnostic& diagnostic : diagnostics)
        report.Event({{"event", "diagnostic"},
                      {"severity", diagnostic.Severity == MAP_ERROR ? "error" : "warning"},
                      {"file", path},
                      {"line", diagnostic.Line > 0 ? Json(diagnostic.Line) : Json(nullptr)},
                      {"message", diagnostic.Message}});
}

// The console's own lines: how long each stage took.
class CStageTimes : public CRunObserver
{
public:
    explicit CStageTimes(CConsoleRenderer& renderer) : m_Renderer(renderer) {}
    void OnStageBegin(int, double) override {}
    void OnStageEnd(int stage, double, double duration, const char* result) override
    {
        char line[160];
        std::snprintf(line, sizeof line, "  %s %s in %.2f s", GetPaneCaption(stage), result, duration);
        m_Renderer.PrintNote(line);
    }
    void OnProgress(int, int) override {}
    void OnMessage(int, int, bool, const std::string&) override {}
    void OnTaskResult(int, bool) override {}

private:
    CConsoleRenderer& m_Renderer;
};

struct RunResult
{
    int Status = EXIT_COMPILED;
    const char* Result = "success";
    std::string Error; // for the summary event
    bool Exported = false;
    bool Cancelled = false;
    int Signal = 0;
};

// After a run that loaded and was not cancelled: the export, then the files beside it and what the leak
// tracer found.
void ExportAndReport(const CompileArguments& arguments, const CompileJob& job, const CCompiler& compiler,
                     const CRunSink& sink, const CLeakTracer& leaks, CReport& report, RunResult& run)
{
    auto fail = [&run](int status, const char* result)
    {
        if (run.Status == EXIT_COMPILED)
        {
            run.Status = status;
            run.Result = result;
        }
    };
    if (const SceneFileResult written = ExportCompiledScene(compiler, job.Output); !written.Ok())
    {
        run.Error =
            "the export to '" + job.Output + "' failed: " + HexCode(written.Code) + ": " + written.Reason;
        report.Error(run.Error);
        fail(EXIT_EXPORT_FAILED, "export_failed");
        return;
    }
    run.Exported = true;
    if (sink.AnyFailure())
    {
        report.Error("a stage reported a failure; the output was still written");
        fail(EXIT_STAGE_FAILED, "stage_failed");
    }
    const std::string level = fs::path(job.Output).replace_extension().string();
    if (arguments.Prt)
    {
        const CBSPTree* tree = compiler.GetTree();
        if (tree == nullptr || tree->GetPortalCount() == 0)
            report.Warning("no portals were compiled; no portal file written");
        else if (!WritePortalFile(level + ".prt", *tree))
        {
            report.Error("cannot write '" + level + ".prt'");
            fail(EXIT_EXPORT_FAILED, "export_failed");
        }
    }
    if (!leaks.UpdatePointFile(level + ".pts"))
    {
        report.Error("cannot write '" + level + ".pts'");
        fail(EXIT_EXPORT_FAILED, "export_failed");
    }
    if (leaks.Flooded() && !leaks.HasPlayerStart())
    {
        const std::string message =
            std::string("the level has no player start (info_player_*) to test for leaks from") +
            (job.Fill ? "; the outside was not filled" : "");
        report.Event({{"event", "leak_test"}, {"result", "no_player_start"}, {"filled", false}});
        if (arguments.LeakTest)
        {
            report.Error(message);
            fail(EXIT_STAGE_FAILED, "leak");
        }
        else
            report.Warning(message);
    }
    else if (arguments.LeakTest && !leaks.Flooded())
        report.Warning("no leak test was made: the exterior flood did not run from outside the level "
                       "(OptionsESR.DeterminePos is not 2, or the stage ended early)");
    if (const std::optional<LeakReport>& leak = leaks.Leak())
    {
        const std::string message = "the level leaks: the flood from outside reached " +
                                    CLeakTracer::Describe(*leak) + "; see '" + level + ".pts'" +
                                    (job.Fill ? "; the outside was not filled, all geometry was kept" : "");
        report.Event(
            {{"event", "leak"},
             {"entity", leak->EntityName},
             {"position",
              {JsonFloat(leak->Position.x), JsonFloat(leak->Position.y), JsonFloat(leak->Position.z)}},
             {"portals", leak->Portals.size()},
             {"pointfile", level + ".pts"},
             {"filled", false}});
        if (arguments.LeakTest)
        {
            report.Error(message);
            fail(EXIT_STAGE_FAILED, "leak");
        }
        else
            report.Warning(message);
    }
}

// --log-dir and --stats-json, written whatever the run's outcome.
void WriteRunFiles(const CompileArguments& arguments, const CCompiler& compiler, const CRunSink& sink,
                   CReport& report, RunResult& run)
{
    auto write = [&](const std::string& path, const std::string& bytes)
    {
        if (WriteFileAtomically(path, bytes))
            return;
        report.Error("cannot write '" + path + "'");
        if (run.Status == EXIT_COMPILED)
            run.Status = EXIT_EXPORT_FAILED;
    };
    if (!arguments.LogDir.empty())
    {
        std::error_code error;
        fs::create_directories(arguments.LogDir, error);
        for (int pane = 0; pane < PANE_COUNT; ++pane)
            write((fs::path(arguments.LogDir) / ("pane" + std::to_string(pane) + ".txt")).string(),
                  sink.GetText(pane));
    }
    if (!arguments.StatsJson.empty())
        write(arguments.StatsJson, JsonText(AllStatisticsJson(compiler)) + "\n");
}

// The closing line on the console: what was made and how long it took.
std::string SummaryLine(const std::string& output, const CCompiler& compiler, double seconds)
{
    char line[512];
    const CBSPTree* tree = compiler.GetTree();
    if (tree == nullptr)
    {
        std::snprintf(line, sizeof line, "Wrote '%s' in %.2f s (no tree compiled).", output.c_str(), seconds);
        return line;
    }
    size_t polygons = 0;
    for (const auto& polygon : tree->Polygons)
        polygons += polygon && !polygon->Removed ? 1 : 0;
    std::snprintf(line, sizeof line,
                  "Wrote '%s' in %.2f s: %zu polygons, %d leaves, %d portals, %u PVS bytes.", output.c_str(),
                  seconds, polygons, tree->GetLeafCount(), tree->GetPortalCount(), tree->PVSDataSize);
    return line;
}

} // namespace

int CommandCompile(const std::vector<std::string>& args, const CommandContext& context)
{
    CompileArguments arguments;
    if (const std::optional<int> status = ParseCompileArguments(args, context, arguments))
        return *status;
    CompileJob job;
    if (const std::optional<int> status = ResolveSettings(context, arguments, job))
        return *status;
    if (const std::optional<int> status = ResolveOutput(context, arguments, job))
        return *status;

    CCompiler compiler;
    compiler.SetSettings(job.Settings);
    compiler.SetThreadCount(arguments.Threads);
    compiler.SetMemoryLimit(arguments.MemoryLimit != 0 ? arguments.MemoryLimit : MachineMemory());

    // The console or the event stream, fed by the run's sink.
    CConsoleRenderer::Options options;
    const ProgressMode progress = arguments.Progress != PROGRESS_AUTO ? arguments.Progress
                                  : context.OutIsTerminal             ? PROGRESS_TTY
                                                                      : PROGRESS_LINES;
    options.InPlace = progress == PROGRESS_TTY;
    options.ProgressLines = progress == PROGRESS_LINES;
    options.Color = context.OutIsTerminal && context.ColorAllowed && !arguments.NoColor;
    options.ErrorsOnly = arguments.Quiet;
    std::unique_ptr<CConsoleRenderer> renderer;
    std::unique_ptr<CJsonEvents> events;
    std::unique_ptr<CStageTimes> stageTimes;
    if (arguments.Json)
        events = std::make_unique<CJsonEvents>(context.Out, compiler);
    else
    {
        renderer = std::make_unique<CConsoleRenderer>(context.Out, options);
        stageTimes = std::make_unique<CStageTimes>(*renderer);
    }
    CRunSink sink(renderer.get(), events ? static_cast<CRunObserver*>(events.get()) : stageTimes.get());
    CReport report(context, arguments, events.get());
    compiler.SetRunListener(&sink);
    CLeakTracer leaks(compiler, job.Fill);

    // The load goes through the compiler's own loader; this keeps what was wrong with the file and
    // reports a brush level's diagnostics where editors look for them.
    std::string loadError;
    compiler.SetSceneLoader(
        [&](const std::string& path, SceneLists& lists)
        {
            bool loaded = false;
            if (IsMapFilePath(path))
            {
                std::vector<MapDiagnostic> diagnostics;
                loaded = LoadMapScene(path, lists, &sink, &diagnostics);
                ReportMapDiagnostics(context, report, arguments.Input == path ? arguments.Input : path,
                                     diagnostics, arguments.Quiet);
                // The reader's first error says why: where a level is not well formed, or (without a
                // line) what is wrong with the file itself.
                const auto error =
                    std::find_if(diagnostics.begin(), diagnostics.end(),
                                 [](const MapDiagnostic& d) { return d.Severity == MAP_ERROR; });
                if (!loaded && error != diagnostics.end())
                {
                    loadError = error->Line > 0 ? error->Text() : error->Message;
                    return false;
                }
            }
            else
                loaded = CCompiler::LoadSceneFile(path, lists);
            if (!loaded)
                loadError = DiagnoseLoadFailure(path);
            return loaded;
        });

    report.Event({{"event", "start"},
                  {"schema", JSON_EVENTS_SCHEMA},
                  {"version", KESTRIN_VERSION},
                  {"input", arguments.Input},
                  {"scene", job.Scene},
                  {"output", job.Output},
                  {"threads", compiler.GetEffectiveThreadCount()},
                  {"fill", job.Fill}});
    WriteStartupLines(sink);

    // Held until the export is done, so that a stop after the run cannot leave a half-written
    // temporary file behind; it only keeps the export from starting.
    CSignalGuard signals;
    if (!compiler.Start(job.Scene, &sink))
    {
        report.Error("the compile could not be started");
        return EXIT_STAGE_FAILED;
    }
    // The run says when it has ended; the wait wakes up now and then only to pass on a stop signal.
    while (!sink.WaitForRunEnd(std::chrono::milliseconds(10)))
    {
        if (g_Signal.load() != 0 && !sink.CancelRequested())
        {
            sink.SetCancelRequested();
            compiler.Stop();
        }
    }
    compiler.Wait();
    if (renderer)
        renderer->Finish();

    RunResult run;
    run.Signal = g_Signal.load();
    run.Cancelled = sink.CancelRequested() || run.Signal != 0;
    if (!loadError.empty())
    {
        run.Error = "failed to load the scene file '" + job.Scene + "': " + loadError;
        report.Error(run.Error);
        run.Status = EXIT_UNREADABLE;
        run.Result = "load_failed";
    }
    else if (run.Cancelled)
    {
        run.Status = CSignalGuard::ExitStatus(run.Signal != 0 ? run.Signal : SIGINT);
        run.Result = "cancelled";
    }
    else
        ExportAndReport(arguments, job, compiler, sink, leaks, report, run);
    WriteRunFiles(arguments, compiler, sink, report, run);

    if (events)
        report.Event({{"event", "summary"},
                      {"result", run.Result},
                      {"exit", run.Status},
                      {"output", run.Exported ? job.Output : std::string()},
                      {"time", JsonFigure(sink.Elapsed())},
                      {"error", run.Error},
                      {"statistics", AllStatisticsJson(compiler)}});
    else if (run.Exported && !arguments.Quiet)
        renderer->PrintNote(SummaryLine(job.Output, compiler, sink.Elapsed()));
    else if (run.Cancelled)
        report.Error("cancelled; nothing was written");
    std::fflush(context.Out);
    return run.Status;
}
