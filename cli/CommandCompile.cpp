// kestrin compile: reads a workspace (or takes a scene or brush level with its default options), applies
// the command-line options, runs the same CCompiler::Run as the desktop Compile command on its worker
// thread, and exports the result. The console only renders what the run writes to its sink. The steps:
// resolve what to compile and where it goes (refusing anything that would lose a file, before any
// level is read), run, export and write the files beside the output, report.
#include "cli/Command.h"

#include "bsp/BSPTree.h"
#include "cli/CompileArguments.h"
#include "cli/CompileSteps.h"
#include "cli/ConsoleRenderer.h"
#include "cli/Json.h"
#include "cli/JsonEvents.h"
#include "cli/MapDiagnostics.h"
#include "cli/RunSink.h"
#include "cli/VisReport.h"
#include "contracts/OutputSink.h"
#include "core/Version.h"
#include "driver/CompileJob.h"
#include "driver/Compiler.h"
#include "driver/StartupLines.h"
#include "files/AtomicFile.h"
#include "workspace/CompileInput.h"
#include "workspace/PropertyRows.h"
#include "workspace/Workspace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

const char* const COMPILE_USAGE =
    "kestrin compile INPUT [-o OUTPUT] [--log-dir DIR] [--stats-json FILE] [--vis-report FILE]\n"
    "                  [--set Section.Key=Value]...\n"
    "                  [stage flags] [--prt] [--portalfile FILE] [--pointfile FILE] [--leaktest] "
    "[--no-fill]\n"
    "                  [-j N] [--json] [--progress MODE] [--memory-limit SIZE] [--resume]\n"
    "                  [--resume-interval SECONDS] [--no-color] [-q]";

const char* CompileHelp()
{
    static const std::string text = CompileHelpText();
    return text.c_str();
}

namespace
{

namespace fs = std::filesystem;

std::atomic<int> g_Signal{0};
std::atomic<void (*)()> g_OnStop{nullptr};
std::atomic<int> g_TestSignal{0};

extern "C" void RemoveLiveTempFile(const char* path)
{
    unlink(path);
}

extern "C" void OnStopSignal(int signal)
{
    StopCommits();
    if (g_Signal.exchange(signal) != 0)
    {
        ForEachLiveTempFile(RemoveLiveTempFile);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    if (void (*onStop)() = g_OnStop.load())
        onStop();
}

} // namespace

CSignalGuard::CSignalGuard(void (*onStop)())
{
    g_Signal.store(0);
    g_OnStop.store(onStop);
    AllowCommits();
    // The tests' way to signal in the middle of the export: the signal named here, raised once the
    // first temporary file of the run is open.
    if (const char* name = std::getenv("KESTRIN_TEST_SIGNAL_IN_WRITE"); name && *name)
    {
        g_TestSignal = std::atoi(name);
        SetTempOpenedHook([](const char*) { std::raise(g_TestSignal.exchange(0)); });
    }
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(SIGNALS); ++i)
        sigaction(SIGNALS[i], &action, &m_Previous[i]);
}

CSignalGuard::~CSignalGuard()
{
    SetTempOpenedHook(nullptr);
    for (size_t i = 0; i < std::size(SIGNALS); ++i)
        sigaction(SIGNALS[i], &m_Previous[i], nullptr);
    g_OnStop.store(nullptr);
}

int StopSignal()
{
    return g_Signal.load();
}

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

// A compile that runs the full PVS, which keeps a state file to resume from.
bool FullPVS(const CompileInput& input)
{
    return input.Settings && input.Settings->PVS.Enabled && input.Settings->PVS.FullCompile;
}

// The workspace's settings and scene, or a scene's or level's defaults; then the --set changes.
std::optional<int> ResolveSettings(const CommandContext& context, const CompileArguments& arguments,
                                   CompileTarget& target)
{
    std::string why;
    if (!OpenCompileInput(arguments.Input, arguments.NoFill, target.Input, why))
        return EndEarly(context, arguments, EXIT_UNREADABLE, "load_failed", why);
    for (const OptionChange& change : arguments.Changes)
        ApplyWorkspaceOption(*target.Input.Settings, change.Section, change.Key, change.Value);
    if ((arguments.Resume || arguments.ResumeInterval >= 0) && !FullPVS(target.Input))
        return UsageError(context, "compile",
                          "--resume and --resume-interval need the full PVS (--full-pvs)");
    return std::nullopt;
}

// The files the run writes, beside the output: the export, the portals with --prt, the leak line; and
// the record the user asked for.
void JobFiles(const CompileArguments& arguments, const CompileTarget& target,
              std::string (&files)[JOB_FILE_KINDS])
{
    const std::string level = fs::path(target.Output).replace_extension().string();
    files[JOB_FILE_SCENE] = target.Output;
    if (arguments.Prt)
        files[JOB_FILE_PORTALS] = arguments.PortalFile.empty() ? level + ".prt" : arguments.PortalFile;
    files[JOB_FILE_POINTS] = arguments.PointFile.empty() ? level + ".pts" : arguments.PointFile;
    files[JOB_FILE_LOGS] = arguments.LogDir;
    files[JOB_FILE_STATISTICS] = arguments.StatsJson;
    files[JOB_FILE_VIS_REPORT] = arguments.VisReport;
    if (FullPVS(target.Input))
        files[JOB_FILE_PVS_STATE] = level + ".pvs-state";
}

// The output and the files beside it: never the input or the workspace's scene, nor one another; and a
// place that can be written, found out now rather than after a long compile.
std::optional<int> ResolveOutput(const CommandContext& context, const CompileArguments& arguments,
                                 CompileTarget& job)
{
    job.Output = arguments.Output;
    if (job.Output.empty())
        job.Output = fs::path(arguments.Input).replace_extension(".bwf").string();
    std::string files[JOB_FILE_KINDS];
    JobFiles(arguments, job, files);
    if (const std::string why = FindOverwrittenFile(job.Input, files); !why.empty())
        return EndEarly(context, arguments, EXIT_USAGE, "usage", why);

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

// The job's files and texts. A brush level's diagnostics go where editors look for them.
CompileJobOptions JobOptions(const CommandContext& context, const CompileArguments& arguments,
                             const CompileTarget& target, const CRunSink& sink, CReport& report)
{
    CompileJobOptions options;
    options.LeakTest = arguments.LeakTest;
    options.MemoryLimit = arguments.MemoryLimit;
    options.ResumePVS = arguments.Resume;
    if (arguments.ResumeInterval >= 0)
        options.PVSStateInterval = arguments.ResumeInterval;
    JobFiles(arguments, target, options.Files);
    options.StatisticsText = [&sink](const CCompiler& compiler)
    {
        Json statistics = AllStatisticsJson(compiler);
        statistics[STAGE_TIMES_MEMBER] = StageTimesJson(sink.GetStages());
        return JsonText(statistics) + "\n";
    };
    options.PaneText = [&sink](int pane) { return sink.GetText(pane); };
    options.VisReportText = [&arguments](const CCompiler& compiler)
    { return JsonText(VisReportJson(compiler, arguments.Input)) + "\n"; };
    options.OnDiagnostics = [&context, &report, &arguments](const std::string& path,
                                                            const std::vector<MapDiagnostic>& diagnostics)
    { ReportMapDiagnostics(context, report, path, diagnostics, arguments.Quiet); };
    return options;
}

namespace
{

// Runs the job on the compiler's worker until it has ended, passing a stop signal on to it; false when it
// could not start. The signal guard is held until the files are written, so that a stop after the run
// cannot leave a half-written temporary file behind; it only keeps the export from starting.
bool RunJob(CCompileJob& job, CCompiler& compiler, CRunSink& sink, CConsoleRenderer* renderer)
{
    if (!job.Start(compiler, &sink))
        return false;
    // The run says when it has ended; the wait wakes up now and then only to pass on a stop signal and
    // to let the console tell the time of a long task.
    while (!sink.WaitForRunEnd(std::chrono::milliseconds(10)))
    {
        if (renderer)
            renderer->Tick();
        if (g_Signal.load() != 0 && !sink.CancelRequested())
        {
            sink.SetCancelRequested();
            compiler.Stop();
        }
    }
    compiler.Wait();
    return true;
}

} // namespace

// What the job found, as the console and the event stream tell it: its notes, the leak watch's events,
// and the closing summary.
void ReportResult(const CommandContext& context, const CompileArguments& arguments,
                  const CompileTarget& target, const CCompileJob& job, const CCompiler& compiler,
                  const CRunSink& sink, CConsole& console, CReport& report)
{
    const CompileResult& result = job.Result();
    for (const JobNote& note : result.Notes)
        report.Note(note);
    const CLeakTracer& leaks = job.Leaks();
    const std::string& level = job.Input().Scene;
    auto line = [](int32_t number) { return number > 0 ? Json(number) : Json(nullptr); };
    auto point = [](const Vector3& p) { return Json{JsonFloat(p.x), JsonFloat(p.y), JsonFloat(p.z)}; };
    if (result.Exported && leaks.Flooded() && !leaks.HasTestedEntity())
        report.Event({{"event", "leak_test"}, {"result", "no_player_start"}, {"filled", false}});
    for (const OutsideEntity& outside : leaks.Outside())
        if (result.Exported)
            report.Event({{"event", "entity_outside"},
                          {"entity", outside.EntityName},
                          {"position", point(outside.Position)},
                          {"file", level},
                          {"line", line(leaks.EntityLine(outside.EntityIndex))}});
    if (const std::optional<LeakReport>& leak = leaks.Leak(); result.Exported && leak)
    {
        Json opening = nullptr;
        if (leak->Opening)
        {
            Json brushes = Json::array();
            for (const MapSourceBrush& brush : leaks.BrushesAround(*leak->Opening))
                brushes.push_back({{"file", level}, {"line", brush.Line}});
            opening = {{"centre", point(leak->Opening->Centre)},
                       {"size", point(leak->Opening->Size)},
                       {"brushes", brushes}};
        }
        report.Event({{"event", "leak"},
                      {"entity", leak->EntityName},
                      {"position", point(leak->Position)},
                      {"file", level},
                      {"line", line(leaks.EntityLine(leak->EntityIndex))},
                      {"portals", leak->Portals.size()},
                      {"opening", opening},
                      {"pointfile", job.Options().Files[JOB_FILE_POINTS]},
                      {"filled", false}});
    }
    if (console.Events)
        report.Event({{"event", "summary"},
                      {"result", result.Result},
                      {"exit", result.Status},
                      {"output", result.Exported ? target.Output : std::string()},
                      {"time", JsonFigure(sink.Elapsed())},
                      {"error", result.Error},
                      {"statistics", AllStatisticsJson(compiler)}});
    else if (result.Exported && !arguments.Quiet)
        console.Renderer->PrintNote(SummaryLine(target.Output, compiler, sink.Elapsed()));
    else if (result.Cancelled)
        report.Error(job.PVSState() && job.PVSState()->Writes() > 0 ? "cancelled; nothing else was written"
                                                                    : "cancelled; nothing was written");
    std::fflush(context.Out);
}

int CommandCompile(const std::vector<std::string>& args, const CommandContext& context)
{
    // What to compile and where it goes, refusing anything that would lose a file before any level is read.
    CompileArguments arguments;
    if (const std::optional<int> status = ParseCompileArguments(args, context, arguments))
        return *status;
    CompileTarget target;
    if (const std::optional<int> status = ResolveSettings(context, arguments, target))
        return *status;
    if (const std::optional<int> status = ResolveOutput(context, arguments, target))
        return *status;

    CCompiler compiler;
    compiler.SetThreadCount(arguments.Threads);
    CConsole console(context, arguments, compiler);
    CRunSink sink(console.Renderer.get(), console.Observer());
    CReport report(context, arguments, console.Events.get());
    compiler.SetRunListener(&sink);
    sink.FollowStageStatus(&compiler);
    CompileJobOptions options = JobOptions(context, arguments, target, sink, report);
    options.Signal = [] { return g_Signal.load(); };
    CCompileJob job(std::move(target.Input), std::move(options));

    // The run, then the files beside the output.
    report.Event({{"event", "start"},
                  {"schema", JSON_EVENTS_SCHEMA},
                  {"version", KESTRIN_VERSION},
                  {"input", arguments.Input},
                  {"scene", job.Input().Scene},
                  {"output", target.Output},
                  {"threads", compiler.GetEffectiveThreadCount()},
                  {"fill", job.Fill()}});
    WriteStartupLines(sink);
    CSignalGuard signals;
    if (!RunJob(job, compiler, sink, console.Renderer.get()))
    {
        report.Error("the compile could not be started");
        return EXIT_STAGE_FAILED;
    }
    if (console.Renderer)
        console.Renderer->Finish();
    job.Finish(compiler, sink.CancelRequested(), g_Signal.load());

    // What happened, as the console or the event stream tells it.
    ReportResult(context, arguments, target, job, compiler, sink, console, report);
    if (job.Result().Cancelled)
    {
        // A stopped run set its results aside instead of freeing them (releasing a large level's tree
        // takes seconds): the process ends now, as the stop asked, and the system takes the memory back.
        std::fflush(nullptr);
        std::_Exit(job.Result().Status);
    }
    return job.Result().Status;
}
