#pragma once

// One compile as every front end runs it (kestrin compile, the desktop application's Compile command,
// kestrin-preview, kestrin-bench): the scene and its settings, the memory limit the PVS stage counts on,
// the leak watch of a brush level, the files the run writes, and one result with its exit status that
// the front end reports in its own way. The front end only says what to compile (workspace/CompileInput.h
// opens an input by its kind) and where the files go.

#include "contracts/CompileSettings.h"
#include "driver/Compiler.h"
#include "driver/LeakTracer.h"
#include "driver/PVSStateJournal.h"
#include "driver/StageClock.h"
#include "files/MapParser.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The exit statuses every front end follows.
inline constexpr int EXIT_COMPILED = 0;      // compiled and written (or: the command did its job)
inline constexpr int EXIT_UNREADABLE = 1;    // the input (scene, level or workspace) could not be read
inline constexpr int EXIT_USAGE = 2;         // bad command line
inline constexpr int EXIT_EXPORT_FAILED = 3; // an output could not be written
inline constexpr int EXIT_STAGE_FAILED = 4;  // a stage failed ("Failure!" or a failed status); the leak test
// A run a signal stopped: 128 + the signal, as shells report it.
inline constexpr int ExitForSignal(int signal)
{
    return 128 + signal;
}

// What a job compiles.
struct CompileInput
{
    std::string Scene;     // the scene file
    std::string Workspace; // the workspace the scene and settings were read from; empty for none
    // The settings the run starts with; empty keeps the compiler's own (the option pages edit them).
    std::optional<CompileSettings> Settings;
    // A brush level, directly or through a workspace: its leak is watched and, filled, kept whole.
    bool BrushLevel = false;
    // Reads a scene that is not a file (generated levels); empty reads Scene by its kind.
    CCompiler::SceneLoader Loader;
};

// The files a run writes, one entry each; a path left empty is not written. A new kind of file is one
// entry here and one row in the job's table of writers.
enum JobFileKind
{
    JOB_FILE_SCENE,      // the compiled scene (.bwf)
    JOB_FILE_PORTALS,    // the portals (.prt)
    JOB_FILE_POINTS,     // a brush level's leak line (.pts); removed once the level is sealed
    JOB_FILE_STATISTICS, // the statistics (JSON), text from CompileJobOptions::StatisticsText
    JOB_FILE_LOGS,       // a folder of pane texts (pane0.txt ...), text from CompileJobOptions::PaneText
    JOB_FILE_VIS_REPORT, // where the full PVS spent its work (JSON), text from
                         // CompileJobOptions::VisReportText
    JOB_FILE_PVS_STATE,  // the full PVS's finished rows, written while it runs and when it is stopped
                         // (driver/PVSStateJournal.h); removed once a run that finished the flow is written
    JOB_FILE_KINDS
};

// How often a running full PVS writes its state file by default: a stop loses at most this much work.
inline constexpr double PVS_STATE_INTERVAL_SECONDS = 180.0;

struct CompileJobOptions
{
    bool LeakTest = false;    // a leak, or a brush level without a player start, fails the job
    uint64_t MemoryLimit = 0; // bytes the PVS stage may count on; 0: the machine's memory
    // With a JOB_FILE_PVS_STATE path: take the rows of a matching state file instead of walking them
    // again, and write the file every PVSStateInterval seconds while the full flow runs (0: only when
    // it is stopped).
    bool ResumePVS = false;
    double PVSStateInterval = PVS_STATE_INTERVAL_SECONDS;
    std::string Files[JOB_FILE_KINDS];
    // The texts of the files whose format the front end owns.
    std::function<std::string(const CCompiler&)> StatisticsText;
    std::function<std::string(int pane)> PaneText;
    // With a JOB_FILE_VIS_REPORT path the full PVS counts its work per portal (CCompiler::GetPVSWork).
    std::function<std::string(const CCompiler&)> VisReportText;
    // The signal that asked the run to stop, 0 for none; asked again before each file is written and after
    // a write failed, so that a signal during the export stops it as well (null: no signals).
    std::function<int()> Signal;
    // A brush level's diagnostics, as its load found them (the general pane has them too).
    std::function<void(const std::string& path, const std::vector<MapDiagnostic>&)> OnDiagnostics;
};

// One thing the front end tells besides the panes: on the console's error stream, in the desktop
// application a line below the panes.
struct JobNote
{
    bool Error = false; // else a warning
    std::string Text;
    std::string Where; // "FILE:LINE" (or "FILE") of what the note is about, as editors jump to; may be empty
    bool Leak = false; // part of a leak's report, which the leak test makes an error
};

struct CompileResult
{
    int Status = EXIT_COMPILED;
    // The JSON summary's word: success, load_failed, cancelled, export_failed, stage_failed or leak.
    const char* Result = "success";
    std::string Error; // the error that set the status; empty on success
    bool Loaded = false;
    bool Cancelled = false;
    bool Exported = false;
    std::vector<JobNote> Notes;        // in the order they arose
    std::vector<int32_t> FailedStages; // the stages (1 to 6) judged failed, in order
};

class CCompileJob
{
public:
    CCompileJob(CompileInput input, CompileJobOptions options);
    ~CCompileJob();
    CCompileJob(const CCompileJob&) = delete;
    CCompileJob& operator=(const CCompileJob&) = delete;

    // Sets the compiler up for the job (settings, memory limit, the loader by the scene's kind) and starts
    // the run on its worker with the leak watch; sink (may be null) must outlive the run. False when the
    // run could not start. The job must outlive the run.
    bool Start(CCompiler& compiler, COutputSink* sink);
    // The same run on this thread; returns when it has ended.
    void Run(CCompiler& compiler, COutputSink* sink);
    // After the run has ended (the compiler idle): writes the files and settles the result. cancelled: a
    // stop reached the run; signal: the signal that asked for it, 0 for none.
    const CompileResult& Finish(const CCompiler& compiler, bool cancelled, int signal = 0);

    const CompileInput& Input() const { return m_Input; }
    const CompileJobOptions& Options() const { return m_Options; }
    // A brush level whose outside the exterior flood fills (from outside the level); a leak keeps it whole.
    // From the input's settings until the run starts, then from the compiler's.
    bool Fill() const { return m_Fill; }
    const CLeakTracer& Leaks() const { return m_Leaks; }
    const CompileResult& Result() const { return m_Result; }
    // The time of the running stage: the job's sink feeds it the progress of the run's tasks; the front
    // end's run listener tells it of each stage (BeginStage). Stopped once the run is finished.
    CStageClock& Clock() { return m_Clock; }
    const CStageClock& Clock() const { return m_Clock; }
    // The full PVS's state file of the run under way or last run; null without a JOB_FILE_PVS_STATE path.
    // Read while the run is idle.
    const CPVSStateJournal* PVSState() const { return m_PVSState.get(); }

    // The machine's physical memory in bytes; 0 when it cannot be told.
    static uint64_t MachineMemory();

private:
    // A sink between the run and the front end's: passes everything on and notes which panes showed
    // "Failure!".
    class CFailureWatch;

    void Prepare(CCompiler& compiler, COutputSink* sink);
    bool Load(const std::string& path, SceneLists& scene, int32_t threads);
    // The steps of Finish: the files of one phase of the table of writers, the judgement of the stages,
    // and the leak watch's.
    void WriteFiles(const CCompiler& compiler, int phase);
    void SettleStages(const CCompiler& compiler);
    void SettleLeak();
    void Fail(int status, const char* result, const std::string& error, const std::string& where = {});
    // A stop that reached the files: decides the result alone, as a stop during the run does.
    void Cancel(int signal);
    int Signal() const { return m_Options.Signal ? m_Options.Signal() : 0; }
    void Warn(const std::string& text, const std::string& where = {}, bool leak = false);

    CompileInput m_Input;
    CompileJobOptions m_Options;
    bool m_Fill = false;
    CLeakTracer m_Leaks;
    CStageClock m_Clock;
    MapSources m_Sources; // where a brush level's parts stand, for the leak watch
    std::unique_ptr<CFailureWatch> m_Watch;
    std::unique_ptr<CPVSStateJournal> m_PVSState;
    std::string m_LoadError; // why the scene did not load
    bool m_LoadFinished = false;
    CompileResult m_Result;
};

// "the level leaks: ...": the first of the leak watch's notes.
std::string DescribeLeak(const LeakReport& leak, bool filled, bool keptWhole);
// "the flood came in by an opening of W x H x D units at (x y z)": the note on where.
std::string DescribeOpening(const LeakOpening& opening);

// Why the files a job writes cannot be written: one of them is a file the run reads (the scene, the
// workspace) or another of its files, also through links or other spellings; empty when they are all
// apart. A job checks it before anything is read (EXIT_USAGE); front ends ask it first to refuse at once.
std::string FindOverwrittenFile(const CompileInput& input, const std::string (&files)[JOB_FILE_KINDS]);
