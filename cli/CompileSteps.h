#pragma once

// The steps of a compile that kestrin compile and kestrin watch share, so that a watched compile reads,
// writes and reports exactly what a compile of the same file does: what to compile and where it goes
// (refused before any level is read), the job's files and texts, and the report of its result.

#include "cli/Command.h"
#include "cli/CompileArguments.h"
#include "cli/ConsoleRenderer.h"
#include "cli/JsonEvents.h"
#include "cli/RunSink.h"
#include "driver/CompileJob.h"
#include "driver/Compiler.h"
#include "workspace/PropertyRows.h"

#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a compile reads and writes, settled before the run.
struct CompileTarget
{
    CompileInput Input;
    std::string Output; // as the user will recognise it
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
    // A job's note: "FILE:LINE: warning: ..." when it points into the level, as editors jump to; a
    // leak's notes under the leak test are the error and are shown even with -q.
    void Note(const JobNote& note)
    {
        const bool shown = note.Error || !m_Arguments.Quiet || (note.Leak && m_Arguments.LeakTest);
        if (!shown)
            return;
        const char* label = note.Error ? "error: " : "warning: ";
        if (note.Where.empty())
            PrintError(m_Context, (note.Error && !note.Leak ? "" : label) + note.Text);
        else
        {
            std::fflush(m_Context.Out);
            std::fprintf(m_Context.Err, "%s: %s%s\n", note.Where.c_str(), label, note.Text.c_str());
            std::fflush(m_Context.Err);
        }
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
    void OnProgress(int, int, double, std::optional<double>) override {}
    void OnMessage(int, int, bool, const std::string&) override {}
    void OnTaskResult(int, bool) override {}

private:
    CConsoleRenderer& m_Renderer;
};

// The console or the event stream, fed by the run's sink.
struct CConsole
{
    std::unique_ptr<CConsoleRenderer> Renderer;
    std::unique_ptr<CJsonEvents> Events;
    std::unique_ptr<CStageTimes> StageTimes;

    CConsole(const CommandContext& context, const CompileArguments& arguments, const CCompiler& compiler)
    {
        CConsoleRenderer::Options options;
        const ProgressMode progress = arguments.Progress != PROGRESS_AUTO ? arguments.Progress
                                      : context.OutIsTerminal             ? PROGRESS_TTY
                                                                          : PROGRESS_LINES;
        options.InPlace = progress == PROGRESS_TTY;
        options.ProgressLines = progress == PROGRESS_LINES;
        options.Color = context.OutIsTerminal && context.ColorAllowed && !arguments.NoColor;
        options.ErrorsOnly = arguments.Quiet;
        if (arguments.Json)
            Events = std::make_unique<CJsonEvents>(context.Out, compiler);
        else
        {
            Renderer = std::make_unique<CConsoleRenderer>(context.Out, options);
            StageTimes = std::make_unique<CStageTimes>(*Renderer);
        }
    }
    CRunObserver* Observer() const
    {
        return Events ? static_cast<CRunObserver*>(Events.get()) : StageTimes.get();
    }
};

// Signals that end a run (SIGINT, SIGTERM, SIGHUP) while the guard lives: the first asks the run to stop
// (it winds down as cancelled and nothing is written: no temporary file is committed from then on, also
// during the export) and calls onStop, which must be async-signal-safe; a second one ends the process,
// after removing the temporary file an export may have open.
class CSignalGuard
{
public:
    explicit CSignalGuard(void (*onStop)() = nullptr);
    ~CSignalGuard();
    CSignalGuard(const CSignalGuard&) = delete;
    CSignalGuard& operator=(const CSignalGuard&) = delete;

private:
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_Previous[std::size(SIGNALS)] = {};
};
// The signal that asked the run to stop since the last guard was made; 0 for none.
int StopSignal();

// Ends the command before any compile: the error, and with --json the summary that closes every
// stream.
int EndEarly(const CommandContext& context, const CompileArguments& arguments, int status, const char* result,
             const std::string& message);
// The workspace's settings and scene, or a scene's or level's defaults; then the --set changes.
std::optional<int> ResolveSettings(const CommandContext& context, const CompileArguments& arguments,
                                   CompileTarget& target);
// The files the run writes, beside the output.
void JobFiles(const CompileArguments& arguments, const CompileTarget& target,
              std::string (&files)[JOB_FILE_KINDS]);
// The output and the files beside it: never an input, nor one another; and a place that can be written.
std::optional<int> ResolveOutput(const CommandContext& context, const CompileArguments& arguments,
                                 CompileTarget& job);
// Brush level diagnostics on standard error in the form editors jump to and, with --json, as events.
void ReportMapDiagnostics(const CommandContext& context, CReport& report, const std::string& path,
                          const std::vector<MapDiagnostic>& diagnostics, bool quiet);
// "Wrote 'OUTPUT' in S s: N polygons, ...": the closing line of a compile.
std::string SummaryLine(const std::string& output, const CCompiler& compiler, double seconds);
// The job's files and texts; Signal is left to the caller.
CompileJobOptions JobOptions(const CommandContext& context, const CompileArguments& arguments,
                             const CompileTarget& target, const CRunSink& sink, CReport& report);
// The job's notes, the leak watch's events and the closing summary, on the console or as events.
void ReportResult(const CommandContext& context, const CompileArguments& arguments,
                  const CompileTarget& target, const CCompileJob& job, const CCompiler& compiler,
                  const CRunSink& sink, CConsole& console, CReport& report);
