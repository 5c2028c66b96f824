// The compile run. Run reads as the pipeline: load, then the six stages in their fixed order,
// each only when enabled, then the closing line. The order is the design: hidden surfaces go
// first because they only cut brushes, the exterior flood needs whole brushes too, the tree
// consumes the brushes, portals need the tree, visibility needs the portals, and T-junctions
// are repaired last, on the final polygons.
//
// Run control is lock-free: status and current stage are atomics that both threads write.
// Transitions are compare-and-swap so that a request racing the end of a run cannot leave a
// finished run stuck in "cancelling" or "paused". The one lock guards what the option pages and
// the property list touch during a run: the front end's copy of the settings and the published
// statistics. The run copies a section out just before its stage and publishes a statistics
// block when it zeroes it and when its stage ends, so no processor ever works on data the other
// thread may change, and the lock is never held while a stage works or the sink is called.
//
// Out of memory: the processors turn their own allocation failures into statuses, but any
// allocation in a wrapper or a processor may also throw. Run is the one place that catches what
// escapes: a failed load is reported as any other load failure, a failed stage gets its
// "Failure!" (the ERROR_OUT_OF_MEMORY of that stage) and the run goes on with the next stage, as
// after any stage error. Nothing escapes the worker thread.

#include "driver/Compiler.h"
#include "driver/StageTable.h"

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "core/Entity.h"
#include "core/Material.h"
#include "core/Mesh.h"
#include "core/ParallelFor.h"
#include "core/Texture.h"
#include "files/SceneCheck.h"
#include "vis/PVSProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

CCompiler::CCompiler() : m_SceneLoader(&CCompiler::LoadSceneFile) {}

CCompiler::~CCompiler()
{
    // A run that is still going would use this object after it is gone: wind it down.
    StopAndWait();
    Cleanup();
}

bool CCompiler::Start(const std::string& path, COutputSink* sink, CRunWatch* watch)
{
    if (m_WorkerActive.load() || m_Status.load() != STATUS_IDLE)
        return false;
    if (m_Worker.joinable())
        m_Worker.join(); // has made its last call already (m_WorkerActive is false)
    m_Status.store(STATUS_RUNNING);
    // A user interface calls this: the worker frees what a stopped run set aside.
    ReleaseResults();
    try
    {
        SetFileName(path);
        m_Sink = sink;
        m_Watch = watch;
        m_WorkerActive.store(true);
        m_WorkerExited.store(false);
        m_Worker = std::thread(&CCompiler::ThreadMain, this);
    }
    catch (const std::exception&) // no thread, or no memory for the path or the thread
    {
        m_WorkerActive.store(false);
        m_WorkerExited.store(true);
        m_Status.store(STATUS_IDLE);
        return false;
    }
    return true;
}

void CCompiler::Wait()
{
    if (m_Worker.joinable())
        m_Worker.join();
}

void CCompiler::StopAndWait(const std::function<void()>& pumpEvents)
{
    if (!m_Worker.joinable())
        return;
    Stop();
    if (pumpEvents)
    {
        // The worker may be waiting for this thread inside a sink call: let it through until
        // it has returned, so that the join cannot wait for a thread that waits for it.
        while (!m_WorkerExited.load())
        {
            pumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    m_Worker.join();
}

void CCompiler::ThreadMain()
{
    try
    {
        ReleaseSetAside();
        Run(m_Watch);
    }
    catch (...)
    {
        // Run catches what a load or stage throws; this only keeps a failing sink from ending the
        // process. The run is over either way.
        m_Status.store(STATUS_IDLE);
    }
    const RunOutcome outcome = m_Outcome;
    CRunListener* const listener = m_RunListener;
    m_WorkerActive.store(false);
    if (listener)
        listener->OnRunEnded(outcome);
    m_WorkerExited.store(true);
}

bool CCompiler::Run(CRunWatch* watch)
{
    m_Outcome = {};
    m_Watch = watch;
    if (m_FileName.empty())
    {
        m_Status.store(STATUS_IDLE);
        return false;
    }
    ZeroStatistics(SECTION_GENERAL);
    // A pause or stop requested before the worker got here stays in force.
    int32_t expected = STATUS_IDLE;
    m_Status.compare_exchange_strong(expected, STATUS_RUNNING);

    // First the scene: a file that does not load ends the run here.
    if (!LoadScene())
    {
        m_Watch = nullptr;
        return false;
    }
    CountScene();
    AnnounceRun();

    // One set of workers for the whole run, lent to every stage in turn. Without it (one thread,
    // or no memory) every stage runs on this thread alone, with the same result.
    if (GetEffectiveThreadCount() > 1)
    {
        try
        {
            m_Pool = std::make_unique<CWorkerPool>(GetEffectiveThreadCount());
        }
        catch (const std::bad_alloc&)
        {
        }
    }

    // Hidden surfaces first: HSR only cuts brushes against each other.
    RunStage(STAGE_HSR, &CCompiler::RunHSR);
    // The exterior flood still needs the brushes, and removes what no one can see.
    RunStage(STAGE_ESR, &CCompiler::RunESR);
    // The tree consumes the remaining brushes.
    RunStage(STAGE_BSP, &CCompiler::RunBSP);
    // Portals join the tree's leaves; visibility flows through them.
    RunStage(STAGE_PRT, &CCompiler::RunPortals);
    RunStage(STAGE_PVS, &CCompiler::RunPVS);
    // T-junctions last, on the final polygon set.
    RunStage(STAGE_TJR, &CCompiler::RunTJR);
    m_Pool.reset();
    m_Watch = nullptr;

    m_Outcome.Cancelled = m_Status.load() == STATUS_CANCELLING;
    if (m_Outcome.Cancelled)
    {
        // Partial results are not kept; they are set aside so that the stop is answered at once.
        m_DiscardedScene = std::move(m_Scene);
        m_DiscardedTree = std::move(m_Tree);
        ReleaseResults();
    }
    m_Status.store(STATUS_IDLE);
    if (m_Sink)
        m_Sink->Write(PANE_GENERAL, OUT_BLUE | OUT_ITALIC, false, "Success\r\n");
    return true;
}

bool CCompiler::LoadScene()
{
    // Points into the held path: naming the file takes no memory, so even a load that runs out
    // of it can be reported.
    const char* displayName = DisplayName(m_FileName);
    SceneLists scratch;
    bool loaded = false;
    try
    {
        loaded = m_SceneLoader && m_SceneLoader(m_FileName, scratch);
    }
    catch (const std::bad_alloc&)
    {
        loaded = false;
    }
    if (!loaded)
    {
        if (m_Sink)
            m_Sink->Write(PANE_GENERAL, OUT_RED, true, "Failed to load geometry from file '%s'", displayName);
        scratch = {};
        Cleanup();
        m_Outcome.Cancelled = m_Status.load() == STATUS_CANCELLING;
        m_Status.store(STATUS_IDLE);
        return false;
    }
    m_Scene = std::move(scratch);
    m_Outcome.Loaded = true;
    return true;
}

void CCompiler::CountScene()
{
    for (const auto& mesh : m_Scene.Meshes)
    {
        if (!mesh)
            continue;
        if (mesh->IsDetail())
        {
            ++m_Statistics.General.DetailMeshes;
        }
        else
        {
            ++m_Statistics.General.SceneBrushes;
            m_Statistics.General.SceneBrushPolygons += mesh->PolygonCount();
        }
    }
    PublishStatistics(SECTION_GENERAL);
}

void CCompiler::AnnounceRun()
{
    if (!m_Sink)
        return;
    m_Sink->Write(PANE_GENERAL, 0, true, "Successfully loaded geometry from file '%s'",
                  DisplayName(m_FileName));
    // The compile still runs, but its tolerances cannot hold out there: say so before it starts.
    if (CBounds bounds; ExceedsToleranceRange(m_Scene.Meshes, bounds))
        m_Sink->Write(PANE_GENERAL, 0, true, "Warning: %s", DescribeToleranceRange(bounds).c_str());
    m_Sink->Write(PANE_GENERAL, 0, true, "Beginning compilation run - ");
}

namespace
{
// Stage names as the skip message of a later stage gives them, by stage code.
const char* const STAGE_NAMES[] = {
    "",
    "hidden-surface removal",
    "exterior surface removal",
    "BSP compilation",
    "portal compilation",
    "visibility determination",
    "T-Junction repair",
};

// The stage whose result `stage` builds on and that failed in this run, or STAGE_NONE. A failed HSR or
// ESR leaves the brushes as they were, so nothing after them depends on their success; a failed tree
// build leaves a partial tree, which portals, visibility and the repair of its polygons would take as
// the level; partial portals would give a visibility set that hides what can be seen.
int32_t FailedInput(int32_t stage, const bool (&failed)[STAGE_TJR + 1])
{
    switch (stage)
    {
    case STAGE_PRT:
    case STAGE_TJR:
        return failed[STAGE_BSP] ? STAGE_BSP : STAGE_NONE;
    case STAGE_PVS:
        return failed[STAGE_BSP] ? STAGE_BSP : (failed[STAGE_PRT] ? STAGE_PRT : STAGE_NONE);
    default:
        return STAGE_NONE;
    }
}

// The line that follows a stage's "Failure!": what its status means.
std::string DescribeFailure(int32_t status, const char* error)
{
    if (error && *error)
        return std::string("Reason: the stage stopped on an unexpected error: ") + error + ".";
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(status));
    switch (status)
    {
    case ERROR_OUT_OF_MEMORY:
        return std::string("Reason: out of memory (") + code + "): an allocation failed.";
    case ERROR_BUILD_FAILED:
        return std::string("Reason: build failed (") + code +
               "): no splitting plane was found, or a mesh had no polygons.";
    case ERROR_INVALID_INDEX:
        return std::string("Reason: invalid index (") + code + "): an index inside the tree is out of range.";
    case ERROR_INVALID_ARGS:
        return std::string("Reason: invalid input (") + code +
               "): something the stage needs is missing or empty (a mesh or tree without polygons).";
    default:
        return std::string("Reason: status ") + code + ".";
    }
}
} // namespace

void CCompiler::RunStage(int32_t stage, bool (CCompiler::*wrapper)())
{
    // The stage is current also when it is disabled: notes go to the pane of the last stage reached.
    m_CurrentStage.store(stage);
    // Read just before the stage, so an option page's change counts from the next stage on.
    const bool enabled = TakeSection(stage);
    m_StageFailed[stage] = false;
    if (!enabled || m_Status.load() == STATUS_CANCELLING)
        return;
    const int32_t section = stage - 1;
    ZeroStatistics(section); // reads zero while the stage runs
    if (const int32_t input = FailedInput(stage, m_StageFailed); input != STAGE_NONE)
    {
        // Not run, so no stage events either.
        m_StageFailed[stage] = true;
        if (m_Sink)
        {
            m_Sink->ClearPane(stage);
            m_Sink->Write(stage, OUT_RED, true, "Skipping %s: %s failed, so its result is incomplete.",
                          STAGE_NAMES[stage], STAGE_NAMES[input]);
        }
        return;
    }
    if (m_RunListener)
        m_RunListener->OnStageBegin(stage);
    m_OpenStage = nullptr;
    m_StageStatus = RESULT_OK;
    m_StageError = nullptr;
    try
    {
        // A stage reports its own failures in its pane; the wrapper leaves the status in m_StageStatus.
        if (!(this->*wrapper)() && !IsFailure(m_StageStatus))
            m_StageStatus = ERROR_OUT_OF_MEMORY;
    }
    catch (const std::bad_alloc&)
    {
        FailStage(stage, nullptr);
    }
    catch (const std::exception& error)
    {
        // Anything else a stage or one of its workers threw (the pool hands it to the stage's thread)
        // ends the stage the same way, saying what it was.
        FailStage(stage, error.what());
    }
    catch (...)
    {
        FailStage(stage, "an unknown exception");
    }
    m_StageFailed[stage] = IsFailure(m_StageStatus);
    m_StageError = nullptr;
    m_OpenStage = nullptr;
    PublishStatistics(section);
    if (m_RunListener)
        m_RunListener->OnStageEnd(stage, m_Status.load() == STATUS_CANCELLING);
}

void CCompiler::FailStage(int32_t stage, const char* error)
{
    m_StageStatus = ERROR_OUT_OF_MEMORY;
    m_StageError = error;
    // A tree left half-built by the failure must not write to the sink after the run.
    if (m_Tree)
        m_Tree->Sink = nullptr;
    if (!m_Sink)
        return;
    try
    {
        if (!m_OpenStage)
        {
            // The stage failed before it opened its pane: the pane shows only the failure.
            m_Sink->ClearPane(stage);
            m_Sink->MarkProgress(stage);
        }
        // After the task under way, or after the opening message when none was.
        m_Sink->ShowFailure(stage);
        if (m_OpenStage)
            EndStage(*m_OpenStage);
        else
            m_Sink->Write(stage, OUT_RED, true, "%s", DescribeFailure(m_StageStatus, m_StageError).c_str());
    }
    catch (const std::bad_alloc&)
    {
        // A sink that cannot take the report either: the run still goes on.
    }
}

void CCompiler::BeginStage(const StageTexts& texts)
{
    m_OpenStage = &texts;
    if (!m_Sink)
        return;
    m_Sink->ClearPane(texts.Stage);
    m_Sink->Write(texts.Stage, OUT_BOLD | OUT_BLUE, false, "%s", texts.Banner);
    m_Sink->Write(texts.Stage, 0, true, "%s", texts.Opening);
    // The pane's mark still stands where ClearPane left it, possibly inside the new text; a
    // pause or stop note before the stage's first task would cut the pane there. Marking the
    // end of the opening line makes such a note follow it instead.
    m_Sink->MarkProgress(texts.Stage);
}

void CCompiler::EndStage(const StageTexts& texts)
{
    if (!m_Sink)
        return;
    const bool cancelled = m_Status.load() == STATUS_CANCELLING;
    if (cancelled)
    {
        m_Sink->Write(texts.Stage, 0, true, "%s", texts.Cancelled);
        return;
    }
    if (IsFailure(m_StageStatus))
    {
        m_Sink->Write(texts.Stage, OUT_RED, true, "%s", DescribeFailure(m_StageStatus, m_StageError).c_str());
        m_Sink->Write(texts.Stage, 0, true, "%s", texts.Failed);
        return;
    }
    m_Sink->Write(texts.Stage, 0, true, "%s", texts.Completed);
}

void CCompiler::Pause()
{
    int32_t expected = STATUS_RUNNING;
    if (m_Status.compare_exchange_strong(expected, STATUS_PAUSED))
        WriteNote("Pausing...");
}

void CCompiler::Resume()
{
    int32_t expected = STATUS_PAUSED;
    if (m_Status.compare_exchange_strong(expected, STATUS_RUNNING))
        WriteNote("Please Wait...");
}

void CCompiler::Stop()
{
    int32_t current = m_Status.load();
    do
    {
        if (current == STATUS_IDLE)
            return;
    } while (!m_Status.compare_exchange_weak(current, STATUS_CANCELLING));
    if (m_Sink)
        m_Sink->StepProgress(1);
    WriteNote("Cancelling...");
}

bool CCompiler::CheckContinue()
{
    if (m_Status.load() == STATUS_PAUSED)
    {
        WriteNote("Paused...");
        while (m_Status.load() == STATUS_PAUSED)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return m_Status.load() != STATUS_CANCELLING;
}

void CCompiler::WriteNote(const char* note)
{
    const int32_t stage = m_CurrentStage.load();
    // Before the first stage there is no progress figure to replace, and truncating the
    // general pane at its mark would wipe its text.
    if (!m_Sink || stage == STAGE_NONE)
        return;
    m_Sink->TruncateToMark(stage);
    m_Sink->Write(stage, OUT_BLUE | OUT_ITALIC, false, "%s", note);
}

void CCompiler::Cleanup()
{
    ReleaseResults();
    ReleaseSetAside();
}

void CCompiler::ReleaseSetAside()
{
    m_DiscardedScene = {};
    m_DiscardedTree.reset();
    m_DiscardedPVS.reset();
}

void CCompiler::ReleaseResults()
{
    m_Scene = {};
    m_FileName.clear();
    m_Tree.reset();
    m_PVSWork.clear(); // describes the tree's portals
}

void CCompiler::SetFileName(const std::string& path)
{
    m_FileName = path;
}

void CCompiler::SetSceneLoader(SceneLoader loader)
{
    m_SceneLoader = loader ? std::move(loader) : SceneLoader(&CCompiler::LoadSceneFile);
}

namespace
{
// The block of a section in the settings or the statistics (both name their blocks after the sections),
// or null for a number outside the table. Only the statistics have a general block.
template <class Blocks> auto SectionRecord(Blocks& blocks, int32_t section)
{
    using Byte = std::conditional_t<std::is_const_v<Blocks>, const void, void>;
    struct Record
    {
        Byte* Data;
        size_t Size;
    };
    switch (section)
    {
    case SECTION_GENERAL:
        if constexpr (requires { blocks.General; })
            return Record{&blocks.General, sizeof blocks.General};
        else
            return Record{nullptr, 0};
    case SECTION_HSR:
        return Record{&blocks.HSR, sizeof blocks.HSR};
    case SECTION_ESR:
        return Record{&blocks.ESR, sizeof blocks.ESR};
    case SECTION_BSP:
        return Record{&blocks.BSP, sizeof blocks.BSP};
    case SECTION_PRT:
        return Record{&blocks.PRT, sizeof blocks.PRT};
    case SECTION_PVS:
        return Record{&blocks.PVS, sizeof blocks.PVS};
    case SECTION_TJR:
        return Record{&blocks.TJR, sizeof blocks.TJR};
    default:
        return Record{nullptr, 0};
    }
}
} // namespace

void CCompiler::SetOptions(int32_t section, const void* record)
{
    const auto target = SectionRecord(m_SharedSettings, section);
    std::lock_guard<std::mutex> lock(m_SharedMutex);
    if (target.Data && record)
        std::memcpy(target.Data, record, target.Size);
}

void CCompiler::GetOptions(int32_t section, void* record) const
{
    const auto source = SectionRecord(m_SharedSettings, section);
    std::lock_guard<std::mutex> lock(m_SharedMutex);
    if (source.Data && record)
        std::memcpy(record, source.Data, source.Size);
}

void CCompiler::GetStatistics(int32_t section, void* block) const
{
    const auto source = SectionRecord(m_PublishedStatistics, section);
    std::lock_guard<std::mutex> lock(m_SharedMutex);
    if (source.Data && block)
        std::memcpy(block, source.Data, source.Size);
}

CompileSettings CCompiler::GetSettings() const
{
    std::lock_guard<std::mutex> lock(m_SharedMutex);
    return m_SharedSettings;
}

void CCompiler::SetSettings(const CompileSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_SharedMutex);
    m_SharedSettings = settings;
}

CompileStatistics CCompiler::CopyStatistics() const
{
    std::lock_guard<std::mutex> lock(m_SharedMutex);
    return m_PublishedStatistics;
}

bool CCompiler::TakeSection(int32_t stage)
{
    const int32_t section = stage - 1;
    const auto source = SectionRecord(std::as_const(m_SharedSettings), section);
    const auto target = SectionRecord(m_Settings, section);
    std::lock_guard<std::mutex> lock(m_SharedMutex);
    std::memcpy(target.Data, source.Data, target.Size);
    const StageEntry* entry = FindStage(stage);
    return entry && entry->Enabled(m_Settings);
}

void CCompiler::ZeroStatistics(int32_t section)
{
    const auto block = SectionRecord(m_Statistics, section);
    std::memset(block.Data, 0, block.Size);
    PublishStatistics(section);
}

void CCompiler::PublishStatistics(int32_t section)
{
    const auto source = SectionRecord(std::as_const(m_Statistics), section);
    const auto target = SectionRecord(m_PublishedStatistics, section);
    std::lock_guard<std::mutex> lock(m_SharedMutex);
    std::memcpy(target.Data, source.Data, target.Size);
}

int32_t CCompiler::GetEffectiveThreadCount() const
{
    return ResolveThreadCount(m_ThreadCount);
}

const char* CCompiler::DisplayName(const std::string& path)
{
    size_t separator = path.rfind('\\');
    if (separator == std::string::npos)
        separator = path.rfind('/');
    return path.c_str() + (separator == std::string::npos ? 0 : separator + 1);
}

std::vector<CMesh*> CCompiler::GetBrushes() const
{
    std::vector<CMesh*> brushes;
    for (const auto& mesh : m_Scene.Meshes)
        if (IsBrush(mesh.get()))
            brushes.push_back(mesh.get());
    return brushes;
}

void CCompiler::ReplaceBrushes(std::unique_ptr<CMesh> result)
{
    for (auto& mesh : m_Scene.Meshes)
        if (IsBrush(mesh.get()))
            mesh.reset();
    if (!result)
        return;
    const auto empty = std::find(m_Scene.Meshes.begin(), m_Scene.Meshes.end(), nullptr);
    if (empty != m_Scene.Meshes.end())
        *empty = std::move(result);
    else
        m_Scene.Meshes.push_back(std::move(result));
}
