// kestrin watch: compiles INPUT as kestrin compile does, then again after every save of it (and, for a
// workspace, of its scene), until a signal ends it. The compiles are the same CCompileJob with the same
// arguments, so the output is byte-identical to a kestrin compile of the file as it was saved. The main
// thread only waits: on the file watch, which the run's end and the stop signals wake as well.
#include "cli/Command.h"

#include "cli/CompileArguments.h"
#include "cli/CompileSteps.h"
#include "cli/JsonEvents.h"
#include "cli/RunSink.h"
#include "core/Version.h"
#include "driver/CompileJob.h"
#include "driver/Compiler.h"
#include "driver/StartupLines.h"
#include "watch/FileWatch.h"
#include "workspace/CompileInput.h"
#include "workspace/Workspace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

const char* const WATCH_USAGE = "kestrin watch INPUT [-o OUTPUT] [--full-pvs-after] [compile options]";

const char* WatchHelp()
{
    static const std::string text =
        "Compiles INPUT (a workspace, a scene or a brush level, as kestrin compile takes them) once, then\n"
        "again each time it is saved, and for a workspace each time its scene file is saved, until Ctrl+C.\n"
        "Every compile is the one 'kestrin compile' makes of the file as saved, with the same options.\n"
        "\n"
        "A save is seen both when the editor writes the file in place and when it writes a temporary file\n"
        "and renames it over the level. A compile starts once the files have stopped changing for 0.1 s,\n"
        "so a half-written file is never compiled; a save during a compile stops it and starts the next.\n"
        "\n"
        "Each compile prints one line: the time of day, the compile's number, how long after the save the\n"
        "output was written, the summary kestrin compile prints, and its warnings (a leak as kestrin\n"
        "compile names it). A compile that fails says so on its line and prints its error lines on\n"
        "standard error, and the watch goes on; a level that does not load (a brush broken mid-edit)\n"
        "writes nothing, so the output stays the last good one.\n"
        "\n"
        "  --full-pvs-after        after each fast compile, also compile the full PVS in the background\n"
        "                          and write it to the same output when it finishes; the next save stops\n"
        "                          it. Each line says which PVS the output holds\n"
        "  --json                  the compile events of kestrin compile --json, each with the member\n"
        "                          \"compile\": the compile's number (a full PVS has its fast compile's)\n"
        "\n"
        "The log panes are not printed (--log-dir writes them), so --progress changes nothing; -q leaves\n"
        "out the warnings. The options kestrin compile takes:\n"
        "\n" +
        CompileOptionsHelpText() +
        "\n"
        "Environment: KESTRIN_WATCH_POLL=1 polls the files' stamps instead of using the kernel's file\n"
        "notifications (as it does where they are unavailable).\n"
        "\n"
        "Exit status: 2 usage error, 3 the output's folder cannot be written; otherwise the watch runs\n"
        "until 130 Ctrl+C, 143 SIGTERM or 129 SIGHUP, which stop a running compile and write nothing more.";
    return text.c_str();
}

namespace
{

using kestrin::CFileWatch;
using EWake = CFileWatch::EWake;
using Clock = std::chrono::steady_clock;
constexpr auto FOREVER = std::chrono::milliseconds::max();

// The watch a stop signal wakes, so that the main thread stops the compile and ends the command.
std::atomic<CFileWatch*> g_Watch{nullptr};

void WakeWatch()
{
    if (CFileWatch* watch = g_Watch.load())
        watch->Interrupt();
}

// The command's sink, which also wakes the watch when the run has ended.
class CWatchSink : public CRunSink
{
public:
    CWatchSink(CRunObserver* observer, CFileWatch& watch, std::atomic<bool>& ended)
        : CRunSink(nullptr, observer), m_Watch(watch), m_Ended(ended)
    {
    }
    void OnRunEnded(const RunOutcome& outcome) override
    {
        CRunSink::OnRunEnded(outcome);
        m_Ended.store(true);
        m_Watch.Interrupt();
    }

private:
    CFileWatch& m_Watch;
    std::atomic<bool>& m_Ended;
};

// "12:34:56.789", local time.
std::string TimeOfDay()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local = {};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// One compile of the watch and everything its job refers to while it runs.
struct CWatchedCompile
{
    int Number = 0;
    bool Full = false;                        // the full PVS after a fast compile
    std::optional<Clock::time_point> SavedAt; // when the save it follows was seen; none for the first
    CompileTarget Target;
    std::unique_ptr<CWatchSink> Sink;
    std::unique_ptr<CReport> Report;
    std::unique_ptr<CCompileJob> Job;
};

class CWatchCommand
{
public:
    CWatchCommand(const CommandContext& context, const CompileArguments& arguments, CompileTarget target,
                  CFileWatch& watch)
        : m_Context(context), m_Arguments(arguments), m_Target(std::move(target)), m_Watch(watch)
    {
        m_Compiler.SetThreadCount(arguments.Threads);
        if (arguments.Json)
        {
            CompileArguments json = arguments;
            json.Json = true;
            m_Console = std::make_unique<CConsole>(context, json, m_Compiler);
        }
    }

    // Until a stop signal: its exit status.
    int Run()
    {
        Start(false, std::nullopt);
        for (;;)
        {
            const EWake wake = m_Watch.WaitForChange(FOREVER);
            if (StopSignal() != 0)
                return Stop();
            if (m_Ended.exchange(false))
                Settle(false);
            if (wake != EWake::CHANGED)
                continue;
            const Clock::time_point seen = Clock::now();
            if (m_Running)
                Settle(true);
            while (m_Watch.WaitUntilSettled(FOREVER) != EWake::CHANGED)
                if (StopSignal() != 0)
                    return Stop();
            Start(false, seen);
        }
    }

private:
    // Starts compile number (a new one unless full) on the compiler's worker.
    void Start(bool full, std::optional<Clock::time_point> savedAt)
    {
        auto run = std::make_unique<CWatchedCompile>();
        run->Number = full ? m_Current->Number : ++m_Number;
        run->Full = full;
        run->SavedAt = savedAt;
        if (m_Console)
            m_Console->Events->SetCompileNumber(run->Number);
        run->Target.Output = m_Target.Output;
        // The workspace is read anew: its options or its scene may have changed with the save.
        std::string why;
        if (!OpenCompileInput(m_Arguments.Input, m_Arguments.NoFill, run->Target.Input, why))
        {
            PrintError(m_Context, why);
            if (m_Console)
                m_Console->Events->Write({{"event", "summary"},
                                          {"result", "load_failed"},
                                          {"exit", EXIT_UNREADABLE},
                                          {"output", ""},
                                          {"error", why}});
            m_Current = std::move(run);
            Line("failed (load_failed): " + why + "; the output is as it was");
            return;
        }
        for (const OptionChange& change : m_Arguments.Changes)
            ApplyWorkspaceOption(*run->Target.Input.Settings, change.Section, change.Key, change.Value);
        if (full)
            ApplyWorkspaceOption(*run->Target.Input.Settings, "OptionsPVS", "FullCompile", "1");
        FollowFiles(run->Target);

        CJsonEvents* events = m_Console ? m_Console->Events.get() : nullptr;
        run->Sink = std::make_unique<CWatchSink>(events, m_Watch, m_Ended);
        run->Report = std::make_unique<CReport>(m_Context, m_Arguments, events);
        m_Compiler.SetRunListener(run->Sink.get());
        run->Sink->FollowStageStatus(&m_Compiler);
        CompileJobOptions options = JobOptions(m_Context, m_Arguments, run->Target, *run->Sink, *run->Report);
        options.Signal = [] { return StopSignal(); };
        const std::string scene = run->Target.Input.Scene;
        run->Job = std::make_unique<CCompileJob>(run->Target.Input, std::move(options));
        run->Report->Event({{"event", "start"},
                            {"schema", JSON_EVENTS_SCHEMA},
                            {"version", KESTRIN_VERSION},
                            {"input", m_Arguments.Input},
                            {"scene", scene},
                            {"output", run->Target.Output},
                            {"threads", m_Compiler.GetEffectiveThreadCount()},
                            {"fill", run->Job->Fill()},
                            {"pvs", full || FullPvsSet(*run) ? "full" : "fast"}});
        WriteStartupLines(*run->Sink);
        m_Ended.store(false);
        m_Current = std::move(run);
        m_Running = m_Current->Job->Start(m_Compiler, m_Current->Sink.get());
        if (!m_Running)
            Line("failed: the compile could not be started");
    }

    // The watched files: the input and, for a workspace, its scene as the workspace names it now.
    void FollowFiles(const CompileTarget& target)
    {
        std::vector<std::string> files = {m_Arguments.Input};
        if (!target.Input.Workspace.empty() && !target.Input.Scene.empty())
            files.push_back(target.Input.Scene);
        if (files != m_Watch.Files())
            m_Watch.SetFiles(files);
    }

    // Ends the running compile: stopped by a save (stop) or ended by itself; writes its files and
    // reports it, then starts the full PVS after a fast compile that succeeded.
    void Settle(bool stop)
    {
        if (!m_Running)
            return;
        CWatchedCompile& run = *m_Current;
        if (stop)
        {
            run.Sink->SetCancelRequested();
            m_Compiler.Stop();
        }
        while (!run.Sink->WaitForRunEnd(std::chrono::milliseconds(100)))
        {
        }
        m_Compiler.Wait();
        m_Running = false;
        m_Ended.store(false);
        const CompileResult& result = run.Job->Finish(m_Compiler, run.Sink->CancelRequested(), StopSignal());
        const bool good = result.Status == EXIT_COMPILED && result.Exported;
        if (result.Exported) // a failed stage writes its output too, as kestrin compile does
            m_Holds = run.Full || FullPvsSet(run) ? "full PVS" : "fast PVS";
        m_FullFollows =
            good && !run.Full && m_Arguments.FullPvsAfter && !FullPvsSet(run) && StopSignal() == 0;
        Report(run, result);
        if (m_FullFollows)
            Start(true, run.SavedAt);
        m_FullFollows = false;
    }

    static bool FullPvsSet(const CWatchedCompile& run)
    {
        return run.Target.Input.Settings && run.Target.Input.Settings->PVS.FullCompile;
    }

    void Report(const CWatchedCompile& run, const CompileResult& result)
    {
        if (m_Console)
        {
            ReportResult(m_Context, m_Arguments, run.Target, *run.Job, m_Compiler, *run.Sink, *m_Console,
                         *run.Report);
            return;
        }
        std::string text;
        if (result.Cancelled)
            text = std::string(StopSignal() != 0 ? "stopped by a signal" : "stopped by a new save") +
                   "; nothing written";
        else
        {
            for (const JobNote& note : result.Notes)
                if (note.Error)
                    run.Report->Note(note);
            if (result.Status != EXIT_COMPILED)
                text = std::string("failed (") + result.Result + "): " + result.Error +
                       (result.Exported ? "" : "; the output is as it was");
            if (result.Exported)
            {
                if (!text.empty())
                    text += "; ";
                if (run.SavedAt)
                {
                    char after[64];
                    std::snprintf(after, sizeof after, "%.2f s after the save: ",
                                  std::chrono::duration<double>(Clock::now() - *run.SavedAt).count());
                    text += after;
                }
                text += SummaryLine(run.Target.Output, m_Compiler, run.Sink->Elapsed());
            }
            if (!m_Arguments.Quiet)
                for (const JobNote& note : result.Notes)
                    if (!note.Error)
                        text += " | " + (note.Where.empty() ? std::string() : note.Where + ": ") +
                                "warning: " + note.Text;
        }
        Line(text);
    }

    // One line of the watch on standard output: the time, the compile's number (and "full PVS" for the
    // full PVS after it) and the text; with --full-pvs-after, which PVS the output holds.
    void Line(const std::string& text)
    {
        if (m_Console)
            return;
        std::string line = TimeOfDay() + " compile " + std::to_string(m_Current->Number) +
                           (m_Current->Full ? " full PVS: " : ": ") + text;
        if (m_Arguments.FullPvsAfter)
        {
            line += m_Holds.empty() ? " [no output yet" : " [output holds the " + m_Holds;
            line += m_FullFollows ? "; the full PVS follows]" : "]";
        }
        std::fprintf(m_Context.Out, "%s\n", line.c_str());
        std::fflush(m_Context.Out);
    }

    // The signal's stop: the running compile is stopped, nothing more is written.
    int Stop()
    {
        Settle(true);
        const int signal = StopSignal();
        std::fflush(nullptr);
        // A stopped run set its results aside: the system takes the memory back faster than a release.
        std::_Exit(ExitForSignal(signal));
    }

    const CommandContext& m_Context;
    const CompileArguments& m_Arguments;
    const CompileTarget m_Target; // the output, resolved once
    CFileWatch& m_Watch;
    CCompiler m_Compiler;
    std::unique_ptr<CConsole> m_Console; // --json: the event stream
    std::unique_ptr<CWatchedCompile> m_Current;
    std::atomic<bool> m_Ended{false};
    bool m_Running = false;
    bool m_FullFollows = false; // the compile being reported is followed by its full PVS
    int m_Number = 0;
    std::string m_Holds; // which PVS the output holds: empty before the first output
};

} // namespace

int CommandWatch(const std::vector<std::string>& args, const CommandContext& context)
{
    CompileArguments arguments;
    if (const std::optional<int> status = ParseCompileArguments(args, context, arguments, "watch"))
        return *status;
    // What every compile writes is checked once, before the first: a usage error ends the watch, while
    // a level that cannot be read yet is only a failed compile.
    CompileTarget target;
    std::string why;
    if (!OpenCompileInput(arguments.Input, arguments.NoFill, target.Input, why))
        target.Input.Scene = arguments.Input;
    if (const std::optional<int> status = ResolveOutput(context, arguments, target))
        return *status;
    CFileWatch watch({arguments.Input});
    g_Watch.store(&watch);
    CSignalGuard signals(WakeWatch);
    CWatchCommand command(context, arguments, std::move(target), watch);
    return command.Run();
}
