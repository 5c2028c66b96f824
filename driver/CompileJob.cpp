// The compile job. A job is set up from what the front end names (the input, the files), runs the
// compiler with the leak watch and a failure watch between the run and the front end's sink, and once
// the run has ended writes the files and settles the one result every front end reports. The order of
// Finish is the rule of the exit table: a load failure or a stop decides the result alone; else the
// files are written (an unwritable one is status 3), then the stages are judged (4), then the leak.

#include "driver/CompileJob.h"

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "driver/CompilerExport.h"
#include "files/AtomicFile.h"
#include "files/MapFile.h"
#include "files/PortalFile.h"
#include "files/SceneFile.h"
#include "files/TextFileOutput.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

class CCompileJob::CFailureWatch : public COutputSink
{
public:
    CFailureWatch(COutputSink* target, CStageClock& clock) : m_Target(target), m_Clock(clock) {}

    bool Failed(int pane) const { return pane >= 0 && pane < PANE_COUNT && m_Failed[pane].load(); }

    void Write(int pane, int flags, bool bullet, const char* format, ...) override
        __attribute__((format(printf, 5, 6)))
    {
        if (!m_Target)
            return;
        va_list args;
        va_start(args, format);
        char small[512];
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (length >= 0 && static_cast<size_t>(length) < sizeof small)
            m_Target->Write(pane, flags, bullet, "%s", small);
        else if (length >= 0)
        {
            std::string text(static_cast<size_t>(length) + 1, '\0');
            std::vsnprintf(text.data(), text.size(), format, args);
            text.pop_back();
            m_Target->Write(pane, flags, bullet, "%s", text.c_str());
        }
        va_end(args);
    }
    void MarkProgress(int pane) override { Pass(&COutputSink::MarkProgress, pane); }
    void TruncateToMark(int pane) override { Pass(&COutputSink::TruncateToMark, pane); }
    void ClearPane(int pane) override { Pass(&COutputSink::ClearPane, pane); }
    int GetActivePane() override { return m_Target ? m_Target->GetActivePane() : PANE_GENERAL; }
    void BeginProgress(int total) override
    {
        m_Clock.BeginTask(total);
        Pass(&COutputSink::BeginProgress, total);
    }
    void SetProgress(int position) override
    {
        m_Clock.SetPosition(position);
        Pass(&COutputSink::SetProgress, position);
    }
    void StepProgress(int delta) override
    {
        m_Clock.Step(delta);
        Pass(&COutputSink::StepProgress, delta);
    }
    void ShowSuccess(int pane) override { Pass(&COutputSink::ShowSuccess, pane); }
    void ShowFailure(int pane) override
    {
        if (pane >= 0 && pane < PANE_COUNT)
            m_Failed[pane].store(true);
        Pass(&COutputSink::ShowFailure, pane);
    }
    int Create(uint16_t paneCount) override { return m_Target ? m_Target->Create(paneCount) : 0; }

private:
    void Pass(void (COutputSink::*call)(int), int value)
    {
        if (m_Target)
            (m_Target->*call)(value);
    }

    COutputSink* m_Target;
    CStageClock& m_Clock;
    std::atomic<bool> m_Failed[PANE_COUNT] = {};
};

namespace
{

std::string HexCode(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// Says what was wrong with a scene file that did not load: the container's error code and reason for a
// scene or compiled file, else whether the file exists.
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

// What a file's writer is told: the run's compiler and the job's leak watch.
struct FileContext
{
    const CCompiler& Compiler;
    const CompileJobOptions& Options;
    const CLeakTracer& Leaks;
    const CPVSStateJournal* PVSState; // null without a state file
};

// Writes one file; false with why when it could not be written. A warning (why, true returned) is a file
// that had nothing to hold.
using FileWriter = bool (*)(const FileContext& context, const std::string& path, std::string& why,
                            std::string& warning);

// When a file is written: the export; the files beside it (only once it is written: a failed export
// leaves them as they were); the record of the run, whatever its outcome.
enum FilePhase
{
    PHASE_EXPORT,
    PHASE_BESIDE,
    PHASE_RECORD
};

// The files of a run, in the order they are written.
struct FileRow
{
    JobFileKind Kind;
    FilePhase Phase;
    FileWriter Write;
};

const FileRow FILE_ROWS[] = {
    {JOB_FILE_SCENE, PHASE_EXPORT,
     [](const FileContext& context, const std::string& path, std::string& why, std::string&)
     {
         const SceneFileResult written = ExportCompiledScene(context.Compiler, path);
         if (!written.Ok())
             why = "the export to '" + path + "' failed: " + HexCode(written.Code) + ": " + written.Reason;
         return written.Ok();
     }},
    {JOB_FILE_PORTALS, PHASE_BESIDE,
     [](const FileContext& context, const std::string& path, std::string& why, std::string& warning)
     {
         const CBSPTree* tree = context.Compiler.GetTree();
         if (tree == nullptr || tree->GetPortalCount() == 0)
         {
             warning = "no portals were compiled; no portal file written";
             return true;
         }
         const bool written = WritePortalFile(path, *tree);
         why = "cannot write '" + path + "'" + WriteFailureReason();
         return written;
     }},
    {JOB_FILE_POINTS, PHASE_BESIDE,
     [](const FileContext& context, const std::string& path, std::string& why, std::string&)
     {
         const bool written = context.Leaks.UpdatePointFile(path);
         why = "cannot write '" + path + "'" + WriteFailureReason();
         return written;
     }},
    {JOB_FILE_VIS_REPORT, PHASE_BESIDE,
     [](const FileContext& context, const std::string& path, std::string& why, std::string& warning)
     {
         if (context.Compiler.GetPVSWork().empty())
         {
             warning = "the full PVS did not run; no visibility report written";
             return true;
         }
         const bool written = WriteFileAtomically(path, context.Options.VisReportText
                                                            ? context.Options.VisReportText(context.Compiler)
                                                            : std::string());
         why = "cannot write '" + path + "'" + WriteFailureReason();
         return written;
     }},
    {JOB_FILE_PVS_STATE, PHASE_BESIDE,
     [](const FileContext& context, const std::string& path, std::string& why, std::string&)
     {
         // Only a run whose flow finished every row is done with it.
         if (!context.PVSState || !context.PVSState->Completed())
             return true;
         std::error_code error;
         fs::remove(path, error);
         why = "cannot remove '" + path + "': " + error.message();
         return !error;
     }},
    {JOB_FILE_LOGS, PHASE_RECORD,
     [](const FileContext& context, const std::string& path, std::string& why, std::string&)
     {
         std::error_code error;
         fs::create_directories(path, error);
         if (error)
         {
             why = "cannot make the folder '" + path + "': " + error.message();
             return false;
         }
         for (int pane = 0; pane < PANE_COUNT; ++pane)
         {
             const std::string file = (fs::path(path) / ("pane" + std::to_string(pane) + ".txt")).string();
             if (!WriteFileAtomically(file, context.Options.PaneText ? context.Options.PaneText(pane) : ""))
             {
                 why = "cannot write '" + file + "'" + WriteFailureReason();
                 return false;
             }
         }
         return true;
     }},
    {JOB_FILE_STATISTICS, PHASE_RECORD,
     [](const FileContext& context, const std::string& path, std::string& why, std::string&)
     {
         const bool written = WriteFileAtomically(path, context.Options.StatisticsText
                                                            ? context.Options.StatisticsText(context.Compiler)
                                                            : std::string());
         why = "cannot write '" + path + "'" + WriteFailureReason();
         return written;
     }},
};

// What the files of the table are called in messages.
const char* const FILE_NAMES[] = {"output",   "portal file",       "point file",    "statistics file",
                                  "log file", "visibility report", "PVS state file"};
static_assert(std::size(FILE_NAMES) == JOB_FILE_KINDS, "a name for every kind of file");

} // namespace

std::string FindOverwrittenFile(const CompileInput& input, const std::string (&files)[JOB_FILE_KINDS])
{
    // What the run reads, as the user knows it.
    std::vector<std::pair<std::string, std::string>> read;
    if (!input.Workspace.empty())
        read.emplace_back(input.Workspace, "the input");
    if (!input.Scene.empty())
        read.emplace_back(input.Scene, input.Workspace.empty() ? "the input" : "the workspace's scene file");
    std::vector<std::pair<std::string, std::string>> written;
    for (int kind = 0; kind < JOB_FILE_KINDS; ++kind)
    {
        if (files[kind].empty())
            continue;
        if (kind != JOB_FILE_LOGS)
            written.emplace_back(files[kind], FILE_NAMES[kind]);
        else
            for (int pane = 0; pane < PANE_COUNT; ++pane)
                written.emplace_back(
                    (fs::path(files[kind]) / ("pane" + std::to_string(pane) + ".txt")).string(),
                    FILE_NAMES[kind]);
    }
    for (size_t i = 0; i < written.size(); ++i)
    {
        const auto& [path, name] = written[i];
        for (const auto& [source, what] : read)
            if (IsSameFile(path, source))
                return "the " + name + " '" + path + "' is " + what + "; it would be overwritten";
        for (size_t k = 0; k < i; ++k)
            if (IsSameFile(path, written[k].first))
                return "the " + name + " '" + path + "' is also the " + written[k].second +
                       "; one would overwrite the other";
    }
    return {};
}

namespace
{
// The flood fills a brush level from outside: a leak then keeps the level whole.
bool FillsFromOutside(const CompileInput& input, const CompileSettings& settings)
{
    return input.BrushLevel && settings.ESR.Enabled && settings.ESR.DeterminePos == ESR_POS_AUTO;
}
} // namespace

CCompileJob::CCompileJob(CompileInput input, CompileJobOptions options)
    : m_Input(std::move(input)), m_Options(std::move(options))
{
    m_Fill = m_Input.Settings && FillsFromOutside(m_Input, *m_Input.Settings);
}

CCompileJob::~CCompileJob() = default;

uint64_t CCompileJob::MachineMemory()
{
    // The kernel's own figure of the memory it manages, in kB.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    while (meminfo >> key >> kilobytes)
    {
        if (key == "MemTotal:")
            return kilobytes * 1024;
        meminfo.ignore(256, '\n');
    }
    return 0;
}

void CCompileJob::Prepare(CCompiler& compiler, COutputSink* sink)
{
    if (m_Input.Settings)
        compiler.SetSettings(*m_Input.Settings);
    m_Fill = FillsFromOutside(m_Input, compiler.GetSettings());
    m_Leaks = CLeakTracer(m_Fill);
    m_Sources = {};
    m_Leaks.SetSources(&m_Sources);
    // The PVS stage refuses a level whose rows cannot fit in the memory at once.
    compiler.SetMemoryLimit(m_Options.MemoryLimit != 0 ? m_Options.MemoryLimit : MachineMemory());
    compiler.SetCountPVSWork(!m_Options.Files[JOB_FILE_VIS_REPORT].empty());
    m_PVSState.reset();
    if (const std::string& state = m_Options.Files[JOB_FILE_PVS_STATE]; !state.empty())
        m_PVSState = std::make_unique<CPVSStateJournal>(
            state, m_Options.ResumePVS, std::chrono::duration<double>(m_Options.PVSStateInterval));
    compiler.SetPVSJournal(m_PVSState.get());
    compiler.SetSceneLoader([this, &compiler](const std::string& path, SceneLists& scene)
                            { return Load(path, scene, compiler.GetEffectiveThreadCount()); });
    m_Clock.EndRun();
    m_Watch = std::make_unique<CFailureWatch>(sink, m_Clock);
    m_Result = {};
    m_LoadError.clear();
    m_LoadFinished = false;
}

bool CCompileJob::Start(CCompiler& compiler, COutputSink* sink)
{
    Prepare(compiler, sink);
    if (const std::string why = FindOverwrittenFile(m_Input, m_Options.Files); !why.empty())
    {
        Fail(EXIT_USAGE, "usage", why);
        return false;
    }
    return compiler.Start(m_Input.Scene, m_Watch.get(), &m_Leaks);
}

void CCompileJob::Run(CCompiler& compiler, COutputSink* sink)
{
    Prepare(compiler, sink);
    if (const std::string why = FindOverwrittenFile(m_Input, m_Options.Files); !why.empty())
    {
        Fail(EXIT_USAGE, "usage", why);
        return;
    }
    compiler.SetSink(m_Watch.get());
    compiler.SetFileName(m_Input.Scene);
    compiler.Run(&m_Leaks);
}

bool CCompileJob::Load(const std::string& path, SceneLists& scene, int32_t threads)
{
    bool loaded = false;
    if (m_Input.Loader)
        loaded = m_Input.Loader(path, scene);
    else if (IsMapFilePath(path))
    {
        // A brush level reports its diagnostics in the general pane, and to the front end.
        std::vector<MapDiagnostic> diagnostics;
        loaded = LoadMapScene(path, scene, m_Watch.get(), &diagnostics, &m_Sources, threads);
        if (m_Options.OnDiagnostics)
            m_Options.OnDiagnostics(path, diagnostics);
        // The reader's first error says why: where a level is not well formed, or (without a line)
        // what is wrong with the file itself.
        const auto error = std::find_if(diagnostics.begin(), diagnostics.end(),
                                        [](const MapDiagnostic& d) { return d.Severity == MAP_ERROR; });
        if (!loaded && error != diagnostics.end())
            m_LoadError = error->Line > 0 ? error->Text() : error->Message;
    }
    else
        loaded = CCompiler::LoadSceneFile(path, scene);
    if (!loaded && m_LoadError.empty())
        m_LoadError = m_Input.Loader ? "the scene could not be made" : DiagnoseLoadFailure(path);
    m_LoadFinished = true;
    m_Result.Loaded = loaded;
    return loaded;
}

const CompileResult& CCompileJob::Finish(const CCompiler& compiler, bool cancelled, int signal)
{
    m_Clock.EndRun();
    // A job whose files would overwrite what it reads never ran and writes nothing.
    if (m_Result.Status == EXIT_USAGE)
        return m_Result;
    m_Result.Cancelled = cancelled || signal != 0;
    if (m_PVSState)
        for (const std::string& note : m_PVSState->Notes())
            Warn(note);
    if (m_LoadFinished && !m_Result.Loaded)
    {
        Fail(EXIT_UNREADABLE, "load_failed",
             "failed to load the scene file '" + m_Input.Scene + "': " + m_LoadError);
    }
    else if (m_Result.Cancelled)
    {
        m_Result.Status = ExitForSignal(signal != 0 ? signal : 2); // a stop asked for as Ctrl+C does
        m_Result.Result = "cancelled";
    }
    else if (m_LoadFinished)
    {
        // The export first; only a written export is judged, and gets its files beside it.
        WriteFiles(compiler, PHASE_EXPORT);
        if (m_Result.Exported || m_Options.Files[JOB_FILE_SCENE].empty())
        {
            SettleStages(compiler);
            WriteFiles(compiler, PHASE_BESIDE);
            SettleLeak();
        }
    }
    WriteFiles(compiler, PHASE_RECORD);
    return m_Result;
}

void CCompileJob::WriteFiles(const CCompiler& compiler, int phase)
{
    const FileContext context{compiler, m_Options, m_Leaks, m_PVSState.get()};
    for (const FileRow& row : FILE_ROWS)
    {
        const std::string& path = m_Options.Files[row.Kind];
        if (path.empty() || row.Phase != phase)
            continue;
        // A signal from here on writes nothing more (the file it interrupts is not committed).
        if (const int signal = Signal(); signal != 0)
        {
            Cancel(signal);
            return;
        }
        std::string why, warning;
        const bool written = row.Write(context, path, why, warning);
        if (!warning.empty())
            Warn(warning);
        if (written)
            m_Result.Exported = m_Result.Exported || row.Kind == JOB_FILE_SCENE;
        else if (const int signal = Signal(); signal != 0)
        {
            Cancel(signal);
            return;
        }
        else
            Fail(EXIT_EXPORT_FAILED, "export_failed", why);
    }
}

void CCompileJob::SettleStages(const CCompiler& compiler)
{
    // The exterior flood of a brush level ends in "Failure!" when nothing was left standing: when it
    // reached an entity, or had none to test, that is the leak (or the untested level), told below, not
    // a failed stage.
    const bool leakFailure = m_Input.BrushLevel && m_Leaks.Flooded() &&
                             (m_Leaks.Leak().has_value() || !m_Leaks.HasTestedEntity() ||
                              !m_Leaks.Outside().empty() || m_Leaks.KeptWhole());
    bool failed = false;
    for (int32_t stage = STAGE_HSR; stage <= STAGE_TJR; ++stage)
    {
        const bool shown = m_Watch->Failed(stage) && !(stage == STAGE_ESR && leakFailure);
        if (shown || compiler.HasStageFailed(stage))
        {
            m_Result.FailedStages.push_back(stage);
            failed = true;
        }
    }
    if (failed)
        Fail(EXIT_STAGE_FAILED, "stage_failed",
             m_Result.Exported ? "a stage reported a failure; the output was still written"
                               : "a stage reported a failure");
}

void CCompileJob::SettleLeak()
{
    const std::string& level = m_Input.Scene;
    auto at = [&level](int32_t line) { return line > 0 ? level + ":" + std::to_string(line) : level; };
    // The leak's notes tell one story: that it leaks and what was kept, where it comes in, the line.
    // Under the leak test the first is the error and the rest go with it.
    bool failed = false;
    auto report = [&](const std::string& message, const std::string& where)
    {
        if (m_Options.LeakTest && !failed)
        {
            Fail(EXIT_STAGE_FAILED, "leak", message, where);
            m_Result.Notes.back().Leak = true;
            failed = true;
        }
        else
            Warn(message, where, true);
    };
    if (m_Leaks.Flooded() && !m_Leaks.HasTestedEntity())
        report(std::string("the level has no player start (info_player_*)") +
                   (m_Input.BrushLevel ? " or other point entity" : "") + " to test for leaks from" +
                   (m_Fill ? "; the outside was not filled" : ""),
               m_Input.BrushLevel ? level : std::string());
    else if (m_Options.LeakTest && !m_Leaks.Flooded())
        Warn("no leak test was made: the exterior flood did not run from outside the level "
             "(OptionsESR.DeterminePos is not 2, or the stage ended early)");
    const std::optional<LeakReport>& leak = m_Leaks.Leak();
    // A player start outside the level fails the leak test as a leak does: the player would start in
    // the void. Any other entity there is only named.
    for (const OutsideEntity& outside : m_Leaks.Outside())
    {
        const std::string text =
            "'" + outside.EntityName + "' at (" + FormatFloat(outside.Position.x) + " " +
            FormatFloat(outside.Position.y) + " " + FormatFloat(outside.Position.z) +
            ") stands outside the level" +
            (m_Leaks.KeptWhole() && !leak ? "; the outside was not filled, all geometry was kept" : "");
        const std::string where =
            m_Input.BrushLevel ? at(m_Leaks.EntityLine(outside.EntityIndex)) : std::string();
        if (IsPlayerStartName(outside.EntityName))
            report(text, where);
        else
            Warn(text, where);
    }
    if (!leak)
        return;
    report(DescribeLeak(*leak, m_Fill, m_Leaks.KeptWhole()),
           m_Input.BrushLevel ? at(m_Leaks.EntityLine(leak->EntityIndex)) : std::string());
    if (leak->Opening)
    {
        const std::string opening = DescribeOpening(*leak->Opening);
        const std::vector<MapSourceBrush> brushes = m_Leaks.BrushesAround(*leak->Opening);
        if (brushes.empty())
            Warn(opening, m_Input.BrushLevel ? level : std::string(), true);
        for (const MapSourceBrush& brush : brushes)
            Warn(opening + ", beside this brush", at(brush.Line), true);
    }
    if (const std::string& points = m_Options.Files[JOB_FILE_POINTS]; !points.empty())
        Warn("the leak's line, from '" + leak->EntityName + "' out, is in '" + points + "'", {}, true);
}

void CCompileJob::Fail(int status, const char* result, const std::string& error, const std::string& where)
{
    m_Result.Notes.push_back({true, error, where});
    if (m_Result.Status != EXIT_COMPILED)
        return;
    m_Result.Status = status;
    m_Result.Result = result;
    m_Result.Error = error;
}

void CCompileJob::Cancel(int signal)
{
    m_Result.Cancelled = true;
    m_Result.Status = ExitForSignal(signal);
    m_Result.Result = "cancelled";
    m_Result.Error.clear();
}

void CCompileJob::Warn(const std::string& text, const std::string& where, bool leak)
{
    m_Result.Notes.push_back({false, text, where, leak});
}

std::string DescribeLeak(const LeakReport& leak, bool filled, bool keptWhole)
{
    return "the level leaks: the flood from outside reached " + CLeakTracer::Describe(leak) +
           (keptWhole ? "; the outside was not filled, all geometry was kept"
            : filled  ? "; the fill went on (no player start was reached): the faces it reached were removed"
                      : "");
}

std::string DescribeOpening(const LeakOpening& opening)
{
    return "the flood came in by an opening of " + FormatFloat(opening.Size.x) + " x " +
           FormatFloat(opening.Size.y) + " x " + FormatFloat(opening.Size.z) + " units at (" +
           FormatFloat(opening.Centre.x) + " " + FormatFloat(opening.Centre.y) + " " +
           FormatFloat(opening.Centre.z) + ")";
}
