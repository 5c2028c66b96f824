#pragma once

#include "contracts/CompileSettings.h"
#include "contracts/CompileStatistics.h"
#include "contracts/RunContext.h"
#include "contracts/SceneLists.h"
#include "contracts/Stages.h"
#include "core/Status.h"
#include "driver/RunListener.h"
#include "vis/PVSEntryWork.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

class CBSPTree;
class CPVSProcessor;
class CMesh;
class COutputSink;
struct ESRFlood;
class CCompiler;
class IPVSFlowJournal;

// What a front end's compile job watches of a run and decides in it, handed to the run it starts
// (CCompiler::Start, Run). Called on the worker thread; the defaults watch nothing and change nothing.
class CRunWatch
{
public:
    virtual ~CRunWatch() = default;
    // The ESR stage's flood has run; flood (what it reached) is valid only during the call.
    virtual void OnExteriorFlood(const CCompiler& compiler, const ESRFlood& flood)
    {
        (void)compiler;
        (void)flood;
    }
    // Asked once the ESR processor has a result, just before it would replace the brushes: false keeps
    // the brushes as they are (the stage's statistics then count nothing removed).
    virtual bool ApplyExteriorResult() { return true; }
};

// The heart of a workspace: owns the compile settings, the loaded scene, the compiled tree and
// the statistics of the last run, and runs a compile on a worker thread that it owns.
//
// Threads: the controlling (user-interface) thread calls Start, Pause, Resume, Stop and reads
// the status; the worker alone touches the scene and the tree during a run, so other users
// read them only while the status is idle. The options and the statistics are the exception:
// GetOptions, SetOptions, GetSettings, GetStatistics and CopyStatistics may be called from the
// controlling thread at any time, also during a run (a lock guards them). The run reads each
// stage's option section once, just before the stage, so a change reaches the stages that have
// not begun yet; the statistics show each block as its stage left it (zero while it runs).
// Several compilers may run at once: nothing here is global.
class CCompiler : public CRunContext
{
public:
    CCompiler();
    // Before destroying a compiler whose worker is active (IsWorkerActive), a front end whose
    // sink or run listener waits for the destroying thread (a blocking hand-off to the
    // user-interface thread) must call StopAndWait with a pump of its event loop, or keep
    // running its event loop until OnRunEnded has arrived: otherwise the join below waits for a
    // worker that waits for it. The sink and the listener must outlive the worker. Without
    // that, the destructor is safe for sinks that never wait on the destroying thread: a run
    // still going is stopped and joined (StopAndWait without a pump); then scene and tree are
    // released.
    ~CCompiler();
    CCompiler(const CCompiler&) = delete;
    CCompiler& operator=(const CCompiler&) = delete;

    // Starts a run on a new worker thread (the Compile command): status := running, Cleanup,
    // SetFileName(path), sink := sink (not owned, may be null, must outlive the run), then
    // the thread runs Run. Returns false, changing nothing, unless the status is idle and the
    // previous worker (if any) has made its last call into the sink (IsWorkerActive is false); a
    // previous worker still inside OnRunEnded is joined first. watch (not owned, may be null, must
    // outlive the run) is the run's CRunWatch. What a stopped run set aside is freed by the new
    // worker, not by the caller.
    bool Start(const std::string& path, COutputSink* sink, CRunWatch* watch = nullptr);
    // Blocks until the worker thread of the last Start has ended. No-op without one.
    // Must not be called from inside a sink callback of the run.
    void Wait();
    // Stop, then wait until the worker thread of the last Start has ended and join it. While it
    // waits it calls pumpEvents (if given) every few milliseconds on the calling thread, so that
    // a front end whose sink hands calls to this thread and waits for them can process them
    // (e.g. a Qt front end passes a call of QCoreApplication::processEvents). No-op without a
    // worker. Must not be called from inside a sink or listener callback of the run.
    void StopAndWait(const std::function<void()>& pumpEvents = {});
    // True from Start until the worker thread has made its last call into the sink (OnRunEnded
    // still follows).
    bool IsWorkerActive() const { return m_WorkerActive.load(); }

    // The listener told of stage begin/end and of the end of a run (not owned, may be null;
    // must outlive the run). Set while idle.
    void SetRunListener(CRunListener* listener) { m_RunListener = listener; }

    // The run itself: load the scene, walk the enabled stages, report to the sink. True when
    // the scene loaded. Start calls it on the worker with its watch; it may also be called directly.
    bool Run(CRunWatch* watch = nullptr);

    // Only while running: status := paused, note "Pausing..." in the current stage's pane.
    void Pause();
    // Only while paused: status := running, note "Please Wait...".
    void Resume();
    // Unless idle: status := cancelling, StepProgress(1), note "Cancelling...". The stages
    // notice through CheckContinue; later stages are skipped and the results discarded.
    void Stop();
    // Polled by the stages between units of work (on the worker or its helper threads). While paused, writes
    // "Paused..." and sleeps in 500 ms steps until the status changes. False once cancelling.
    bool CheckContinue() override;
    // True once the status is cancelling.
    bool IsCancelling() const override { return m_Status.load() == STATUS_CANCELLING; }

    // Releases the scene lists, the file name and the tree, and a stopped run's results set aside;
    // settings and statistics stay.
    void Cleanup();
    // The PVS processor of a run stopped in its PVS stage, with the storage it had built, until the
    // next run or Cleanup; null otherwise.
    const CPVSProcessor* GetDiscardedPVS() const { return m_DiscardedPVS.get(); }
    // Holds a copy of path as the scene file of the next run (an empty path holds none).
    void SetFileName(const std::string& path);
    // The held scene file path; empty when none is held.
    const std::string& GetFileName() const { return m_FileName; }
    bool HasFileName() const { return !m_FileName.empty(); }

    // Reads the scene file at path into scene (empty on entry). False on any error; whatever
    // was read is then released by the caller.
    using SceneLoader = std::function<bool(const std::string& path, SceneLists& scene)>;
    // The loader of the scene files, chosen by the file's extension.
    static bool LoadSceneFile(const std::string& path, SceneLists& scene);
    // Replaces how Run loads its scene (tests build scenes in memory); null restores
    // LoadSceneFile. Set while idle.
    void SetSceneLoader(SceneLoader loader);

    // Copies one options record in or out; record points to the record type of the section
    // (OptionsRecord<section>::Type). Any other section number, or a null record, does nothing.
    // Safe during a run (see the thread rule above).
    void SetOptions(int32_t section, const void* record);
    void GetOptions(int32_t section, void* record) const;
    // Copies one statistics block out: -1 general, 0 to 5 the stage blocks in section order.
    // Any other number, or a null block, does nothing. Safe during a run.
    void GetStatistics(int32_t section, void* block) const;
    // A copy of all six option sections. Safe during a run.
    CompileSettings GetSettings() const;
    // Replaces all six option sections at once (the front ends' whole settings). Safe during a
    // run, like SetOptions.
    void SetSettings(const CompileSettings& settings);
    // The option sections the run under way took for its stages so far (the last run's when
    // idle). Read on the worker thread (e.g. from a run watch) or while idle.
    const CompileSettings& GetRunSettings() const { return m_Settings; }
    // A copy of every statistics block. Safe during a run.
    CompileStatistics CopyStatistics() const;
    // The statistics blocks themselves, as CopyStatistics returns them; read while idle or on
    // the worker thread.
    const CompileStatistics& GetStatisticsBlocks() const { return m_PublishedStatistics; }

    // The sink all output goes to; not owned, may be null.
    void SetSink(COutputSink* sink) { m_Sink = sink; }
    COutputSink* GetSink() const override { return m_Sink; }

    int32_t GetStatus() const { return m_Status.load(); }
    // 0 until a run reaches its first stage, then the stage code 1 to 6 (also its pane).
    int32_t GetCurrentStage() const { return m_CurrentStage.load(); }

    // Threads the parallel stages may use; 0 (the default) means all cores. Not stored in
    // workspaces. Set while idle.
    void SetThreadCount(int32_t count) { m_ThreadCount = count < 0 ? 0 : count; }
    // Bytes the PVS stage may count on (the machine's memory, or a user's limit); 0, the default,
    // for no limit. A level whose PVS rows would need more fails that stage at once, saying how much
    // it needs and how to reduce it. Not stored in workspaces. Set while idle.
    void SetMemoryLimit(uint64_t bytes) { m_MemoryLimit = bytes; }
    // Whether the full PVS counts the work of each portal direction, for a report of where its time went
    // (GetPVSWork). Not stored in workspaces. Set while idle.
    void SetCountPVSWork(bool count) { m_CountPVSWork = count; }
    // Per entry of the PVS stage's portal directions (2 * portal + side, side 1 looking into the tree
    // portal's Leaf[1]), what the full flow walked in the last run; empty when it was not counted or the
    // full flow did not finish. Read while idle.
    const std::vector<PVSEntryWork>& GetPVSWork() const { return m_PVSWork; }
    // The journal of the full PVS's finished entries (not owned, may be null; must outlive the run), which
    // may hand it rows an earlier run finished (vis/PVSFlowJournal.h). Set while idle.
    void SetPVSJournal(IPVSFlowJournal* journal) { m_PVSJournal = journal; }
    int32_t GetThreadSetting() const { return m_ThreadCount; }
    // The thread count with 0 resolved to the number of cores (at least 1).
    int32_t GetEffectiveThreadCount() const;
    int32_t GetThreadCount() const override { return GetEffectiveThreadCount(); }
    // The run's workers (one per thread), made when a run has loaded its scene and ended with it;
    // null between runs and for a single thread.
    CWorkerPool* GetPool() const override { return m_Pool.get(); }

    // Whether the stage (1 to 6) failed in the last run: a failed status, or skipped because a stage it
    // builds on failed. Read while idle.
    bool HasStageFailed(int32_t stage) const
    {
        return stage >= STAGE_HSR && stage <= STAGE_TJR && m_StageFailed[stage];
    }

    // The scene lists and the tree of the last run (read while idle).
    SceneLists& GetScene() { return m_Scene; }
    const SceneLists& GetScene() const { return m_Scene; }
    CBSPTree* GetTree() const { return m_Tree.get(); }

    // Writes the result of the last compile to a compiled scene file; false when anything
    // failed while building or writing (the file may then be partly written). Call while idle.
    bool ExportScene(const char* path) const;

private:
    // The steps of Run before the stages: read the scene (false, the run over, when it cannot be
    // read), count what it holds for the general statistics, and open the general pane's story.
    bool LoadScene();
    void CountScene();
    void AnnounceRun();

    // Stage wrappers, called only by Run, each in its own file (driver/Stage*.cpp).
    bool RunHSR();
    bool RunESR();
    bool RunBSP();
    bool RunPortals();
    bool RunPVS();
    bool RunTJR();

    // Texts of a stage's frame (banner, opening and closing messages).
    struct StageTexts
    {
        int32_t Stage;
        const char* Banner;
        const char* Opening;
        const char* Cancelled;
        const char* Completed;
        const char* Failed;
    };
    // The frame every stage shares: ClearPane, banner and opening message before the work,
    // then the closing message chosen by the status: cancelled, or failed when the wrapper left a
    // failure in m_StageStatus (after one line saying why), else completed. Writes nothing without
    // a sink. BeginStage also records the texts of the stage under way (for FailStage).
    void BeginStage(const StageTexts& texts);
    void EndStage(const StageTexts& texts);

    // Sets the current stage, takes the stage's option section, and runs the wrapper if the
    // stage is enabled and the run goes on, unless a stage it builds on failed: then the stage is
    // skipped with a message saying which. Then publishes the stage's statistics.
    void RunStage(int32_t stage, bool (CCompiler::*wrapper)());
    // Copies the section of the stage from the settings the front end edits into the run's
    // settings; returns its Enabled switch.
    bool TakeSection(int32_t stage);
    // Copies one statistics block of the run (-1 general) to the block GetStatistics reads.
    void PublishStatistics(int32_t section);
    // Zeroes one statistics block of the run and publishes it.
    void ZeroStatistics(int32_t section);
    // The non-null brushes of the mesh list, in list order.
    std::vector<CMesh*> GetBrushes() const;
    // Deletes every brush (its entry becomes null) and puts result, if any, into the first
    // empty entry, or appends it. How HSR and ESR hand back their result mesh.
    void ReplaceBrushes(std::unique_ptr<CMesh> result);
    // Hands the brushes to a processor that replaces them (HSR, ESR), runs it and puts its result, if
    // any, in place of the brushes. The processor reports its own failures; only a result changes the
    // scene, and only when the watch `apply` (if given) agrees. A brush that could not be handed over would
    // be deleted unprocessed, so then nothing is processed and std::bad_alloc lets the run's stage frame
    // report the out-of-memory failure. True when a result replaced the brushes.
    template <class Processor>
    bool ProcessBrushes(Processor& processor, const std::vector<CMesh*>& brushes, CRunWatch* apply = nullptr)
    {
        for (CMesh* brush : brushes)
            if (!processor.AddMesh(brush))
                throw std::bad_alloc();
        m_StageStatus = processor.Process();
        if (!processor.GetResult() || (apply && !apply->ApplyExteriorResult()))
            return false;
        ReplaceBrushes(processor.TakeResult());
        return true;
    }
    // The skeleton of every stage wrapper: zeroes the stage's statistics block, hands processor the
    // stage's option section, the sink, this run and that block, opens the stage's pane, runs work and,
    // when work returns true, closes the pane with the message the status chooses. work leaves the
    // processor's status in m_StageStatus; false ends the stage without a closing message.
    template <class Processor, class Options, class Statistics, class Work>
    bool RunProcessorStage(const StageTexts& texts, Processor& processor, const Options& options,
                           Statistics& statistics, Work&& work)
    {
        statistics = {};
        processor.Options = options;
        processor.Sink = m_Sink;
        processor.Context = this;
        processor.Statistics = &statistics;
        BeginStage(texts);
        if (work())
            EndStage(texts);
        return true;
    }
    // The part of path after its last '\\', else after its last '/', else the whole path; points
    // into path.
    static const char* DisplayName(const std::string& path);
    // An allocation failure (error null or empty) or another exception (error: its text) escaped
    // the stage's wrapper: "Failure!" in its pane (after its opening, when it got that far), the
    // line saying why, then its closing message.
    void FailStage(int32_t stage, const char* error);
    // TruncateToMark on the current stage's pane, then the note there (blue italic).
    void WriteNote(const char* note);
    void ThreadMain();

    SceneLists m_Scene;
    // What the front end edits (m_SharedSettings) and what it reads of the statistics
    // (m_PublishedStatistics), both guarded by m_SharedMutex. The run works on its own copies:
    // m_Settings takes each section just before its stage, m_Statistics is the blocks the
    // processors fill, published when a block is zeroed and when its stage ends.
    mutable std::mutex m_SharedMutex;
    CompileSettings m_SharedSettings;
    CompileStatistics m_PublishedStatistics;
    CompileSettings m_Settings;     // worker during a run
    CompileStatistics m_Statistics; // worker during a run
    COutputSink* m_Sink = nullptr;
    std::string m_FileName;
    std::atomic<int32_t> m_Status{STATUS_IDLE};
    std::atomic<int32_t> m_CurrentStage{STAGE_NONE};
    // The status the running stage's wrapper got from its processor (negative: the stage failed), and
    // which stages of this run failed; worker only.
    int32_t m_StageStatus = RESULT_OK;
    const char* m_StageError = nullptr; // what an exception other than bad_alloc said, during FailStage
    bool m_StageFailed[STAGE_TJR + 1] = {};
    std::unique_ptr<CBSPTree> m_Tree;
    // A stopped run's results, set aside rather than freed: releasing the tree of a large level takes
    // seconds, which a stop should not wait for. Freed by the next run's worker before it loads, by
    // Cleanup or with the compiler; a front end that ends right after a stop never pays for it.
    SceneLists m_DiscardedScene;
    // Cleanup without the results set aside: the scene, the file name and the tree.
    void ReleaseResults();
    // The other half of Cleanup: frees what a stopped run set aside.
    void ReleaseSetAside();
    std::unique_ptr<CBSPTree> m_DiscardedTree;
    // A stopped PVS stage's processor: its portals, windings and rows.
    std::unique_ptr<CPVSProcessor> m_DiscardedPVS;
    std::unique_ptr<CWorkerPool> m_Pool;     // the run's; worker only
    const StageTexts* m_OpenStage = nullptr; // the stage whose pane BeginStage opened; worker only
    int32_t m_ThreadCount = 0;
    uint64_t m_MemoryLimit = 0;
    bool m_CountPVSWork = false;
    std::vector<PVSEntryWork> m_PVSWork;
    IPVSFlowJournal* m_PVSJournal = nullptr;
    SceneLoader m_SceneLoader;
    CRunWatch* m_Watch = nullptr; // the run's; worker only
    CRunListener* m_RunListener = nullptr;
    RunOutcome m_Outcome; // of the last Run; worker only
    std::atomic<bool> m_WorkerActive{false};
    std::atomic<bool> m_WorkerExited{true}; // the worker thread of the last Start has returned
    std::thread m_Worker;
};
