// kestrin-bench: compiles generated levels (or scene files given on the command line) through the same
// CCompiler::Run the front ends use, and prints how long each phase took and the peak memory.
//
// Phases are read off the output sink rather than instrumented: every stage clears its pane at its start
// and writes its closing message at its end, and every long task writes its bulleted "text \t- " line
// before it starts and "Success"/"Failure!" when it ends. So a stage that follows the progress protocol
// is timed task by task without any code of its own here.
//
// Every stage of STAGE_TABLE (driver/StageTable.h) can be benchmarked; to add a level, add a row to
// kLevels.
//
// Each configuration runs in a child process so that the peak resident size (getrusage) is its own.

#include "bsp/BSPTree.h"
#include "contracts/CompileSettings.h"
#include "contracts/OutputSink.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Mesh.h"
#include "driver/CompileJob.h"
#include "driver/Compiler.h"
#include "driver/CompilerExport.h"
#include "driver/StageTable.h"
#include "files/MapFile.h"
#include "files/SceneFile.h"
#include "tools/LevelGenerator.h"
#include "vis/PVSChecker.h"
#include "vis/PVSProcessor.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The stages a benchmark run enables when no --stages is given.
bool BenchDefault(int32_t stage)
{
    return stage == STAGE_BSP;
}

// Generated levels. Default: run when no level or file is named.
struct LevelRow
{
    const char* Name;
    bool Default;
    std::function<SceneLists()> Make;
    std::function<void(CompileSettings&)> Adjust; // option changes the level is meant for (may be empty)
};
const LevelRow kLevels[] = {
    {"1k", true, [] { return GenerateSizedLevel(1000); }, {}},
    {"4k", true, [] { return GenerateSizedLevel(4000); }, {}},
    {"16k", true, [] { return GenerateSizedLevel(16000); }, {}},
    // Degenerate: one long chain of cells, split one polygon at a time.
    {"walls-sample1", false, [] { return GenerateParallelWalls(1000); },
     [](CompileSettings& s) { s.BSP.SplitterSample = 1; }},
    {"slabs", false, [] { return GenerateParallelSlabs(1000); }, {}},
    // Hidden surface removal's broad phase at its worst: every pair of brushes overlaps (peak memory), and
    // one brush meets every other (time). Run with --stages hsr.
    {"hsr-quads", false, [] { return GenerateIdenticalQuads(8000); }, {}},
    {"hsr-walls", false, [] { return GenerateWallRows(4000); }, {}},
    // One long slab under 6,000 unit boxes: a mesh that meets every other, and thousands of T-junctions.
    {"tjunctions", false, [] { return GenerateTJunctionRow(6000); }, {}},
    // Rooms, corridors and pillars with offset doors: what the portal and PVS stages are for.
    {"rooms",
     false,
     []
     {
         MultiRoomOptions options;
         options.RoomsX = 4;
         options.RoomsZ = 3;
         options.PillarsPerRoom = 2;
         options.Jitter = true;
         options.Seed = 5;
         return GenerateMultiRoom(options);
     },
     {}},
};

// A sink that keeps nothing but the time of each stage and each task.
class CTimingSink : public COutputSink
{
public:
    struct Span
    {
        int Pane;
        std::string Name; // task text, or empty for the whole stage
        double Milliseconds;
        bool Failed;
    };

    void Write(int pane, int, bool bullet, const char* format, ...) override
        __attribute__((format(printf, 5, 6)))
    {
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        const std::string s = text;
        const Clock::time_point now = Clock::now();
        if (pane == PANE_GENERAL && s.rfind("Successfully loaded geometry", 0) == 0)
            Spans.push_back({PANE_GENERAL, "load", Ms(m_RunStart, now), false});
        if (!bullet || pane <= 0 || pane >= PANE_COUNT)
            return;
        if (s.size() >= 3 && s.compare(s.size() - 3, 3, "\t- ") == 0)
        {
            CloseTask(pane, now, false);
            m_Task[pane] = {true, s.substr(0, s.find_last_not_of(" \t-") + 1), now};
        }
        else if (EndsWith(s, "completed successfully.") || EndsWith(s, "cancelled."))
        {
            CloseTask(pane, now, false);
            Spans.push_back({pane, "", Ms(m_StageStart[pane], now), EndsWith(s, "cancelled.")});
        }
    }
    void MarkProgress(int) override {}
    void TruncateToMark(int) override {}
    void ClearPane(int pane) override
    {
        if (pane > 0 && pane < PANE_COUNT)
            m_StageStart[pane] = Clock::now();
    }
    int GetActivePane() override { return 0; }
    void BeginProgress(int) override {}
    void SetProgress(int) override {}
    void StepProgress(int) override {}
    void ShowSuccess(int pane) override { CloseTask(pane, Clock::now(), false); }
    void ShowFailure(int pane) override { CloseTask(pane, Clock::now(), true); }
    int Create(uint16_t) override { return 0; }

    void StartRun() { m_RunStart = Clock::now(); }

    std::vector<Span> Spans;

private:
    struct OpenTask
    {
        bool Open = false;
        std::string Name;
        Clock::time_point Start;
    };
    static double Ms(Clock::time_point a, Clock::time_point b)
    {
        return std::chrono::duration<double, std::milli>(b - a).count();
    }
    static bool EndsWith(const std::string& s, const char* tail)
    {
        const size_t n = std::strlen(tail);
        return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
    }
    void CloseTask(int pane, Clock::time_point now, bool failed)
    {
        if (pane <= 0 || pane >= PANE_COUNT || !m_Task[pane].Open)
            return;
        m_Task[pane].Open = false;
        Spans.push_back({pane, m_Task[pane].Name, Ms(m_Task[pane].Start, now), failed});
    }

    Clock::time_point m_RunStart;
    Clock::time_point m_StageStart[PANE_COUNT];
    OpenTask m_Task[PANE_COUNT];
};

bool StageEnabledByDefault(int32_t stage)
{
    CompileSettings defaults;
    const StageEntry* entry = FindStage(stage);
    return entry && entry->Enabled(defaults);
}

const char* StageName(int pane)
{
    const StageEntry* entry = FindStage(pane);
    return entry ? entry->Name : "run";
}

// FNV-1a over the tree's arrays: equal for equal trees, so thread counts can be compared at a glance.
uint64_t TreeHash(const CBSPTree* tree)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    };
    if (!tree)
        return 0;
    for (const auto& plane : tree->Planes)
        mix(plane.get(), sizeof(CPlane));
    for (const auto& node : tree->Nodes)
    {
        mix(&node->PlaneIndex, sizeof(int32_t));
        mix(&node->Front, sizeof(int32_t));
        mix(&node->Back, sizeof(int32_t));
    }
    for (const auto& leaf : tree->Leaves)
        mix(leaf->PolygonIndices.data(), leaf->PolygonIndices.size() * sizeof(int32_t));
    for (const auto& polygon : tree->Polygons)
        mix(polygon->Vertices.get(), static_cast<size_t>(polygon->VertexCount) * sizeof(Vertex));
    return h;
}

struct Config
{
    std::string Label;
    std::function<SceneLists()> Make; // null: load Path from disk
    std::string Path;
    std::function<void(CompileSettings&)> Adjust;
    int32_t Threads;
    std::vector<bool> Stages;      // per STAGE_TABLE row
    bool FullPVS = false;          // --full-pvs
    bool PVSPrune = false;         // --pvs-prune
    int32_t ClipTests = -1;        // --clip-tests N; -1 keeps the default
    bool PVSDetail = false;        // --pvs-detail
    double PVSTimeLimit = 0;       // --pvs-time-limit SECONDS; 0 none
    std::string BwfDirectory = {}; // --bwf DIR: the compiled file is also written there
};

// DIR/NAME-tTHREADS.bwf for --bwf, NAME the level's name or the file's stem with anything but letters,
// digits, '-' and '.' replaced by '_'.
std::string BwfPath(const Config& config)
{
    std::string name = config.Path.empty() ? config.Label.substr(0, config.Label.find(' '))
                                           : std::filesystem::path(config.Path).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            c = '_';
    return (std::filesystem::path(config.BwfDirectory) /
            (name + "-t" + std::to_string(config.Threads) + ".bwf"))
        .string();
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Resident peak of this process since the last ResetResidentPeak, in MB (VmHWM; 0 when unknown).
double ResidentPeakMB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double mb = 0;
    while (std::fgets(line, sizeof line, f))
    {
        long kb = 0;
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            mb = static_cast<double>(kb) / 1024.0;
    }
    std::fclose(f);
    return mb;
}

// From here on ResidentPeakMB measures anew (the kernel resets the peak to the current resident size).
void ResetResidentPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w"))
    {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A run that is stopped once a time is up, for --pvs-time-limit: a flow too long to wait for still
// shows how far it got.
class CTimedRun : public CRunContext
{
public:
    explicit CTimedRun(int32_t threads) : m_Threads(threads) {}
    COutputSink* GetSink() const override { return nullptr; }
    bool CheckContinue() override { return !m_Stopped.load(); }
    bool IsCancelling() const override { return m_Stopped.load(); }
    int32_t GetThreadCount() const override { return m_Threads; }
    CWorkerPool* GetPool() const override { return nullptr; }

    // Stops the run after `seconds` unless Finish comes first.
    void StartTimer(double seconds)
    {
        m_Timer = std::thread(
            [this, seconds]
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                if (!m_Finished.wait_for(lock, std::chrono::duration<double>(seconds),
                                         [this] { return m_Done; }))
                    m_Stopped.store(true);
            });
    }
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Done = true;
        }
        m_Finished.notify_all();
        if (m_Timer.joinable())
            m_Timer.join();
    }
    ~CTimedRun() override { Finish(); }
    bool Stopped() const { return m_Stopped.load(); }

private:
    int32_t m_Threads;
    std::atomic<bool> m_Stopped{false};
    std::mutex m_Mutex;
    std::condition_variable m_Finished;
    bool m_Done = false;
    std::thread m_Timer;
};

// --pvs-detail: the PVS stage's passes run one by one on the compiled tree, each with its wall and
// CPU time and the cores it kept busy (CPU / wall), then the full flow's counters. The rows are the
// ones the stage would store, so the hash matches a run through the compiler. With a time limit
// (--pvs-time-limit) the passes are stopped once it is up, and a stopped full flow says how many
// entries it finished.
void RunPVSDetail(CBSPTree* tree, const OptionsPVS& options, int32_t threads, double timeLimit)
{
    CPVSProcessor processor;
    processor.Options = options;
    processor.ThreadCount = threads;
    processor.Tree = tree;
    processor.LeafRows = !options.FullCompile; // as the stage does
    CTimedRun run(threads);
    if (timeLimit > 0)
    {
        processor.Context = &run;
        run.StartTimer(timeLimit);
    }
    using Pass = std::function<int32_t()>;
    const std::pair<const char*, Pass> passes[] = {
        {"build portals", [&] { return processor.BuildPortals(); }},
        {"initial flow", [&] { return processor.InitialFlow(); }},
        {"full flow", [&] { return processor.FullFlow(); }},
        {"compression", [&] { return processor.CompressPVS(tree); }},
    };
    double wallTotal = 0, cpuTotal = 0;
    ResetResidentPeak();
    const double residentBefore = ResidentPeakMB();
    for (const auto& [name, pass] : passes)
    {
        const Clock::time_point w0 = Clock::now();
        const double c0 = CpuSeconds();
        const int32_t status = pass();
        const double cpu = CpuSeconds() - c0;
        const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        wallTotal += wall;
        cpuTotal += cpu;
        std::printf("  pvs %-20s wall %9.3f s  cpu %9.3f s  cores busy %5.2f%s\n", name, wall, cpu,
                    wall > 0 ? cpu / wall : 0.0, status < 0 ? "  FAILED" : "");
        if (status != 0)
            break;
    }
    run.Finish();
    std::printf("  pvs %-20s wall %9.3f s  cpu %9.3f s  cores busy %5.2f\n", "all passes", wallTotal,
                cpuTotal, wallTotal > 0 ? cpuTotal / wallTotal : 0.0);
    // The process's resident peak through the passes, and what it held before them (the tree).
    std::printf("  pvs peak resident %.1f MB (%.1f MB before the passes)\n", ResidentPeakMB(),
                residentBefore);
    // The initial flow's output: the leaves the directions might see, in all and on average.
    int64_t mightSee = 0;
    for (const auto& entry : processor.PVSPortals)
        mightSee += entry->MightSeeCount;
    const size_t directions = processor.PVSPortals.size();
    std::printf("  initial flow: %zu directions might see %lld leaves (%.1f each, %.1f %% of the leaves)\n",
                directions, static_cast<long long>(mightSee),
                directions ? static_cast<double>(mightSee) / static_cast<double>(directions) : 0.0,
                directions && tree->GetLeafCount()
                    ? 100.0 * static_cast<double>(mightSee) / static_cast<double>(directions) /
                          tree->GetLeafCount()
                    : 0.0);
    const PVSFlowCounters& c = processor.FlowCounters;
    std::printf("  full flow: %lld items, %lld steps, %lld portal tests, %lld clips, %lld separators, "
                "%lld parked walks (%.3f s idle over all workers)\n",
                static_cast<long long>(c.Items), static_cast<long long>(c.Steps),
                static_cast<long long>(c.Tests), static_cast<long long>(c.Clips),
                static_cast<long long>(c.Separators), static_cast<long long>(c.Waits), c.WaitSeconds);
    if (run.Stopped())
    {
        // How far the flow got, by entries and by their might-see counts (the progress figure's
        // weights: the later entries see more and take far longer).
        int64_t done = 0, doneWeight = 0, weight = 0;
        for (const auto& entry : processor.PVSPortals)
        {
            weight += std::max(1, entry->MightSeeCount);
            if (entry->State == PVS_PORTAL_DONE)
            {
                ++done;
                doneWeight += std::max(1, entry->MightSeeCount);
            }
        }
        std::printf("  pvs stopped after %g s: %lld of %zu entries finished (%.1f %% by might-see weight)\n",
                    timeLimit, static_cast<long long>(done), directions,
                    weight ? 100.0 * static_cast<double>(doneWeight) / static_cast<double>(weight) : 0.0);
        return;
    }
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; tree->PVSData && i < tree->PVSDataSize; ++i)
        h = (h ^ tree->PVSData[i]) * 1099511628211ull;
    // Leaves seen summed over all rows: what tells flows of different rows apart besides the hash.
    int64_t seen = 0;
    for (const std::vector<uint8_t>& row : DecodeAllRows(*tree))
        for (const uint8_t byte : row)
            seen += std::popcount(byte);
    std::printf("  pvs rows: %lld leaves seen over all rows\n", static_cast<long long>(seen));
    std::printf("  pvs: %u bytes (%s, %d clip tests), %d leaves, %d portals, hash %016llx\n",
                tree->PVSDataSize,
                options.FullCompile ? (options.StackPruning ? "full, stack pruning" : "full") : "fast",
                options.ClipTestCount, tree->GetLeafCount(), tree->GetPortalCount(),
                static_cast<unsigned long long>(h));
}

// Runs one configuration and prints its report. Runs in the child process.
int RunConfig(const Config& config)
{
    CCompiler compiler;
    CTimingSink sink;
    // The job every front end runs, without its files: the figures are the run's.
    CompileInput input;
    double generateMs = 0;
    int32_t brushPolygons = -1;
    if (config.Make)
    {
        const Clock::time_point t0 = Clock::now();
        SceneLists level = config.Make();
        generateMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        brushPolygons = CountBrushPolygons(level);
        auto shared = std::make_shared<SceneLists>(std::move(level));
        input.Loader = [shared](const std::string&, SceneLists& out)
        {
            out = std::move(*shared);
            return true;
        };
        input.Scene = config.Label + ".vln";
    }
    else
    {
        input.Scene = config.Path;
        input.BrushLevel = IsMapFilePath(config.Path);
    }

    CompileSettings settings;
    for (size_t i = 0; i < std::size(STAGE_TABLE); ++i)
        STAGE_TABLE[i].Enabled(settings) = config.Stages[i];
    if (config.Adjust)
        config.Adjust(settings);
    if (config.FullPVS)
        settings.PVS.FullCompile = true;
    if (config.PVSPrune)
        settings.PVS.StackPruning = true;
    if (config.ClipTests >= 0)
        settings.PVS.ClipTestCount = static_cast<uint8_t>(config.ClipTests);
    // With --pvs-detail the compiler stops after the portals and the passes run here.
    const bool pvsDetail = config.PVSDetail && settings.PVS.Enabled;
    if (pvsDetail)
        settings.PVS.Enabled = false;
    input.Settings = settings;
    compiler.SetThreadCount(config.Threads);
    CCompileJob job(std::move(input), {});

    sink.StartRun();
    const Clock::time_point t0 = Clock::now();
    job.Run(compiler, &sink);
    const bool loaded = job.Finish(compiler, false).Loaded;
    const double totalMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    struct rusage usage
    {
    };
    getrusage(RUSAGE_SELF, &usage);
    GeneralStatistics general;
    compiler.GetStatistics(SECTION_GENERAL, &general);
    if (brushPolygons < 0)
        brushPolygons = general.SceneBrushPolygons;

    std::printf("%s: %d brush polygons, %d thread(s)%s\n", config.Label.c_str(), brushPolygons,
                compiler.GetEffectiveThreadCount(), loaded ? "" : " -- scene could not be loaded");
    if (config.Make)
        std::printf("  %-52s %10.1f ms\n", "generate", generateMs);
    for (const CTimingSink::Span& span : sink.Spans)
    {
        const std::string name = span.Pane == PANE_GENERAL ? "load"
                                 : span.Name.empty()       ? std::string(StageName(span.Pane)) + " (stage)"
                                                     : std::string(StageName(span.Pane)) + ": " + span.Name;
        std::printf("  %-52s %10.1f ms%s\n", name.c_str(), span.Milliseconds, span.Failed ? "  FAILED" : "");
    }
    std::printf("  %-52s %10.1f ms\n", "run total", totalMs);
    if (pvsDetail && compiler.GetTree() && !compiler.GetTree()->Portals.empty())
    {
        settings.PVS.Enabled = true;
        RunPVSDetail(compiler.GetTree(), settings.PVS, compiler.GetEffectiveThreadCount(),
                     config.PVSTimeLimit);
    }
    if (loaded)
    {
        // The export and its import, in memory so that the disk does not blur the figures.
        std::vector<uint8_t> bytes;
        const Clock::time_point e0 = Clock::now();
        const SceneFileResult written =
            ExportCompiledScene(compiler, std::make_unique<CChunkMemoryWriteStream>(bytes));
        const double exportMs = std::chrono::duration<double, std::milli>(Clock::now() - e0).count();
        const Clock::time_point i0 = Clock::now();
        CSceneFile file;
        CompiledTree compiledTree;
        bool read = written.Ok();
        try
        {
            if (read)
                file.LoadFromMemory(bytes.data(), bytes.size(), &compiledTree);
        }
        catch (const CChunkFileError&)
        {
            read = false;
        }
        const double importMs = std::chrono::duration<double, std::milli>(Clock::now() - i0).count();
        std::printf("  %-52s %10.1f ms  (%.1f MB)%s\n", "export .bwf", exportMs,
                    static_cast<double>(bytes.size()) / 1e6, written.Ok() ? "" : "  FAILED");
        if (!config.BwfDirectory.empty() && written.Ok())
        {
            const std::string path = BwfPath(config);
            FILE* f = std::fopen(path.c_str(), "wb");
            const bool saved = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
            if (f)
                std::fclose(f);
            std::printf("  %-52s %s%s\n", "written to", path.c_str(), saved ? "" : "  FAILED");
        }
        std::printf("  %-52s %10.1f ms%s\n", "import .bwf with tree chunks", importMs,
                    read ? "" : "  FAILED");
    }
    if (const CBSPTree* tree = compiler.GetTree())
        std::printf("  tree: %d planes, %d nodes, %d leaves, %d polygons, %d portals, hash %016llx\n",
                    tree->GetPlaneCount(), tree->GetNodeCount(), tree->GetLeafCount(),
                    tree->GetPolygonCount(), tree->GetPortalCount(),
                    static_cast<unsigned long long>(TreeHash(tree)));
    if (const CBSPTree* tree = compiler.GetTree(); tree && tree->PVSData)
    {
        // Equal hashes across thread counts show the PVS is the same.
        uint64_t h = 1469598103934665603ull;
        for (uint32_t i = 0; i < tree->PVSDataSize; ++i)
            h = (h ^ tree->PVSData[i]) * 1099511628211ull;
        std::printf("  pvs: %u bytes (%s, %d clip tests), hash %016llx\n", tree->PVSDataSize,
                    settings.PVS.FullCompile ? (settings.PVS.StackPruning ? "full, stack pruning" : "full")
                                             : "fast",
                    settings.PVS.ClipTestCount, static_cast<unsigned long long>(h));
    }
    // CPU time of the whole child (generation included): steadier than wall time on a busy machine.
    const double cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    std::printf("  %-52s %10.1f ms\n", "cpu time, all threads", cpuMs);
    std::printf("  %-52s %10.1f MB\n\n", "peak memory (max resident)",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    return loaded ? 0 : 1;
}

int RunInChild(const Config& config)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return RunConfig(config);
    if (pid == 0)
        _exit(RunConfig(config));
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        std::printf("%s: killed by signal %d\n\n", config.Label.c_str(), WTERMSIG(status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void Usage()
{
    std::printf(
        "usage: kestrin-bench [--threads N,M,...] [--stages NAME,...] [--level NAME]... [--all] "
        "[--real] [--full-pvs] [--pvs-prune] [--clip-tests N] [--pvs-detail] [--pvs-time-limit S] "
        "[--bwf DIR] [FILE]...\n"
        "  --full-pvs runs the full PVS flow (with --clip-tests separator tests, default 2).\n"
        "  --pvs-prune lets the full flow prune through the portal stack (OptionsPVS.StackPruning).\n"
        "  --pvs-detail runs the PVS passes one by one after the compile and prints each pass's\n"
        "    wall and cpu time, the cores it kept busy and the full flow's counters.\n"
        "  --pvs-time-limit S stops those passes after S seconds and says how far the full flow got.\n"
        "  --real adds the public brush levels (.map) found beside the source tree.\n"
        "  --bwf DIR also writes each compiled file to DIR/NAME-tTHREADS.bwf.\n"
        "  --level rooms-N[-pP] compiles a square grid of about N rooms (P pillars each, default 0).\n"
        "  Compiles the named generated levels (default:");
    for (const LevelRow& row : kLevels)
        if (row.Default)
            std::printf(" %s", row.Name);
    std::printf(";\n  also:");
    for (const LevelRow& row : kLevels)
        if (!row.Default)
            std::printf(" %s", row.Name);
    std::printf(") and scene files (.vln, .map), once per thread count (default: 1 and all cores),\n"
                "  with the named stages enabled (default:");
    for (const StageEntry& entry : STAGE_TABLE)
        if (BenchDefault(entry.Stage))
            std::printf(" %s", entry.Name);
    std::printf("; names: hsr esr bsp portals pvs tjr, or default for those of a new workspace),\n"
                "  and prints each phase's time, the cpu time and the peak memory.\n");
}

std::vector<std::string> SplitList(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size())
    {
        const size_t comma = s.find(',', start);
        const size_t end = comma == std::string::npos ? s.size() : comma;
        if (end > start)
            out.push_back(s.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int32_t> threads;
    std::vector<std::string> levels;
    std::vector<std::string> files;
    std::vector<bool> stages;
    for (const StageEntry& entry : STAGE_TABLE)
        stages.push_back(BenchDefault(entry.Stage));
    bool all = false;
    bool fullPVS = false;
    bool pvsPrune = false;
    int32_t clipTests = -1;
    bool pvsDetail = false;
    double pvsTimeLimit = 0;
    std::string bwfDirectory;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
            {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        // An option's number; anything else (or a limit below 0) ends the run with a message
        // instead of an uncaught exception.
        auto number = [&](const std::string& text, double lowest, bool whole = true) -> double
        {
            try
            {
                size_t used = 0;
                const double v = std::stod(text, &used);
                if (used == text.size() && v >= lowest && (!whole || v == std::floor(v)))
                    return v;
            }
            catch (const std::exception&)
            {
            }
            std::fprintf(stderr, "kestrin-bench: %s: '%s' is not a %s of at least %g\n", arg.c_str(),
                         text.c_str(), whole ? "whole number" : "number", lowest);
            std::exit(2);
        };
        if (arg == "--help" || arg == "-h")
        {
            Usage();
            return 0;
        }
        else if (arg == "--threads")
        {
            for (const std::string& n : SplitList(value()))
                threads.push_back(static_cast<int32_t>(number(n, 0)));
        }
        else if (arg == "--stages")
        {
            stages.assign(std::size(STAGE_TABLE), false);
            for (const std::string& name : SplitList(value()))
            {
                if (name == "default")
                {
                    // The stages a new workspace runs.
                    for (size_t k = 0; k < std::size(STAGE_TABLE); ++k)
                        stages[k] = stages[k] || StageEnabledByDefault(STAGE_TABLE[k].Stage);
                    continue;
                }
                bool known = false;
                for (size_t k = 0; k < std::size(STAGE_TABLE); ++k)
                    if (name == STAGE_TABLE[k].Name)
                        stages[k] = known = true;
                if (!known)
                {
                    std::fprintf(stderr, "kestrin-bench: unknown stage '%s'\n", name.c_str());
                    return 2;
                }
            }
        }
        else if (arg == "--level")
            levels.push_back(value());
        else if (arg == "--all")
            all = true;
        else if (arg == "--full-pvs")
            fullPVS = true;
        else if (arg == "--pvs-prune")
            pvsPrune = true;
        else if (arg == "--pvs-detail")
            pvsDetail = true;
        else if (arg == "--pvs-time-limit")
            pvsTimeLimit = number(value(), 0, false);
        else if (arg == "--bwf")
            bwfDirectory = value();
        else if (arg == "--clip-tests")
            clipTests = static_cast<int32_t>(number(value(), 0));
        else if (arg == "--real")
        {
            // The public levels live beside the source tree (shared/maps), in sorted order for stable output.
            const std::filesystem::path maps =
                std::filesystem::path(KESTRIN_SOURCE_DIR) / ".." / "shared" / "maps";
            std::vector<std::string> found;
            std::error_code error;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(maps, error))
                if (entry.path().extension() == ".map")
                    found.push_back(entry.path().lexically_normal().string());
            if (found.empty())
                std::fprintf(stderr, "kestrin-bench: no levels in '%s'\n", maps.string().c_str());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        }
        else if (!arg.empty() && arg[0] == '-')
        {
            Usage();
            return 2;
        }
        else
            files.push_back(arg);
    }
    if (threads.empty())
    {
        const int32_t cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
        threads.push_back(1);
        if (cores > 1)
            threads.push_back(cores);
    }

    std::vector<Config> configs;
    for (const LevelRow& row : kLevels)
    {
        bool chosen = all || (levels.empty() && files.empty() && row.Default);
        for (const std::string& name : levels)
            chosen |= name == row.Name;
        if (!chosen)
            continue;
        for (int32_t t : threads)
            configs.push_back({row.Name, row.Make, {}, row.Adjust, t, stages});
    }
    for (const std::string& name : levels)
    {
        bool known = false;
        for (const LevelRow& row : kLevels)
            known |= name == row.Name;
        if (const RoomGrid grid = ParseRoomGrid(name); grid.Side > 0 && !known)
        {
            known = true;
            const std::string label =
                name + " (" + std::to_string(grid.Side) + " x " + std::to_string(grid.Side) + " rooms)";
            for (int32_t t : threads)
                configs.push_back({label, [grid] { return GenerateRoomGrid(grid); }, {}, {}, t, stages});
        }
        if (!known)
        {
            std::fprintf(stderr, "kestrin-bench: unknown level '%s'\n", name.c_str());
            return 2;
        }
    }
    for (const std::string& path : files)
        for (int32_t t : threads)
            configs.push_back({path, {}, path, {}, t, stages});

    for (Config& config : configs)
    {
        config.FullPVS = fullPVS;
        config.PVSPrune = pvsPrune;
        config.ClipTests = clipTests;
        config.PVSDetail = pvsDetail;
        config.PVSTimeLimit = pvsTimeLimit;
        config.BwfDirectory = bwfDirectory;
    }
    int failures = 0;
    for (const Config& config : configs)
        failures += RunInChild(config) != 0;
    return failures == 0 ? 0 : 1;
}
