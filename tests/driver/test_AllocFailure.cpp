// Allocation-failure injection: this executable replaces the global allocation functions, so that the
// Nth allocation after arming throws std::bad_alloc (or returns null for the nothrow forms). A compile of a
// small level with every stage on, loaded from a scene file, and an export are run for N = 1, 2, ... until a
// run completes without reaching the Nth allocation. Each run must end the way the out-of-memory handling of
// the failing step says (load failure message, "Failure!" in the stage's pane, a failed export), never with
// an exception leaving Run or ExportScene, and nothing may leak. A failure in the tree stage leaves either no
// tree structure or one the checker accepts: never a half-made node for the export to write.
#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "files/SceneFile.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"
#include "vis/PVSChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRIN_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIN_HAS_LSAN 1
#endif
#endif
#ifdef KESTRIN_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace
{

// The injector. Only allocations of threads that are not suspended are counted; the one numbered
// g_FailAt fails, every other succeeds.
std::atomic<int64_t> g_FailAt{0}; // 0: disarmed
std::atomic<int64_t> g_Counted{0};
std::atomic<int32_t> g_StageAtFailure{-1};
std::atomic<bool> g_FailedNothrow{false}; // the failed allocation was of a nothrow form
std::atomic<const CCompiler*> g_Watched{nullptr};
std::atomic<bool> g_HelpersOnly{false};    // count only the allocations of threads other than the test's
std::atomic<bool> g_FailedOnHelper{false}; // the failed allocation was on such a thread
thread_local int t_Suspended = 0;
thread_local bool t_TestThread = false;

// Called at the injected failure: a place for a debugger's breakpoint.
[[gnu::noinline]] void OnInjectedFailure()
{
    asm volatile("");
}

// True when this allocation is the one to fail.
bool ShouldFail()
{
    if (t_Suspended > 0 || g_FailAt.load(std::memory_order_relaxed) == 0)
        return false;
    if (t_TestThread && g_HelpersOnly.load(std::memory_order_relaxed))
        return false;
    const int64_t n = g_Counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n != g_FailAt.load(std::memory_order_relaxed))
        return false;
    const CCompiler* compiler = g_Watched.load();
    g_StageAtFailure.store(compiler ? compiler->GetCurrentStage() : -1);
    g_FailedOnHelper.store(!t_TestThread);
    OnInjectedFailure();
    return true;
}

void* Allocate(std::size_t size, std::size_t alignment)
{
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// Every delete form ends here. Out of line, so that the compiler does not pair a free() it sees
// with the operator new it inlined and warn about a mismatch: this is the matching deallocator.
[[gnu::noinline]] void Release(void* p) noexcept
{
    std::free(p);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment)
{
    if (ShouldFail())
        throw std::bad_alloc();
    void* p = Allocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* AllocateOrNull(std::size_t size, std::size_t alignment) noexcept
{
    if (!ShouldFail())
        return Allocate(size, alignment);
    g_FailedNothrow.store(true);
    return nullptr;
}

class CSuspend
{
public:
    CSuspend() { ++t_Suspended; }
    ~CSuspend() { --t_Suspended; }
    CSuspend(const CSuspend&) = delete;
    CSuspend& operator=(const CSuspend&) = delete;
};

// Arms the injector for the Nth allocation of the scope; disarms on leaving it.
class CArmed
{
public:
    CArmed(int64_t n, const CCompiler* watched, bool helpersOnly = false)
    {
        t_TestThread = true;
        g_HelpersOnly.store(helpersOnly);
        g_Watched.store(watched);
        g_StageAtFailure.store(-1);
        g_FailedNothrow.store(false);
        g_FailedOnHelper.store(false);
        g_Counted.store(0);
        g_FailAt.store(n);
    }
    ~CArmed()
    {
        g_FailAt.store(0);
        g_Watched.store(nullptr);
        g_HelpersOnly.store(false);
        t_TestThread = false;
    }
    CArmed(const CArmed&) = delete;
    CArmed& operator=(const CArmed&) = delete;
    // The Nth allocation happened (and failed).
    static bool Reached() { return g_Counted.load() >= g_FailAt.load(); }
};

} // namespace

void* operator new(std::size_t size)
{
    return AllocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return AllocateOrThrow(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateOrNull(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateOrNull(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    Release(p);
}

namespace
{

// Keeps the panes exactly, whatever fails around it: the sink's own allocations are not counted, so
// the texts show what the compile side wrote. (That the sink itself survives failures is tested apart.)
class CRecordingSink : public COutputSink
{
public:
    void Write(int pane, int flags, bool bullet, const char* format, ...) override
        __attribute__((format(printf, 5, 6)))
    {
        CSuspend suspend;
        char text[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_Panes.Write(pane, flags, bullet, "%s", text);
    }
    void MarkProgress(int pane) override
    {
        Forward([&] { m_Panes.MarkProgress(pane); });
    }
    void TruncateToMark(int pane) override
    {
        Forward([&] { m_Panes.TruncateToMark(pane); });
    }
    void ClearPane(int pane) override
    {
        Forward([&] { m_Panes.ClearPane(pane); });
    }
    int GetActivePane() override
    {
        CSuspend suspend;
        return m_Panes.GetActivePane();
    }
    void BeginProgress(int total) override
    {
        Forward([&] { m_Panes.BeginProgress(total); });
    }
    void SetProgress(int position) override
    {
        Forward([&] { m_Panes.SetProgress(position); });
    }
    void StepProgress(int delta) override
    {
        Forward([&] { m_Panes.StepProgress(delta); });
    }
    void ShowSuccess(int pane) override
    {
        Forward([&] { m_Panes.ShowSuccess(pane); });
    }
    void ShowFailure(int pane) override
    {
        Forward([&] { m_Panes.ShowFailure(pane); });
    }
    int Create(uint16_t paneCount) override
    {
        CSuspend suspend;
        return m_Panes.Create(paneCount);
    }

    std::string Text(int pane) const
    {
        CSuspend suspend;
        return m_Panes.GetText(pane);
    }

private:
    template <class F> void Forward(F&& f)
    {
        CSuspend suspend;
        f();
    }
    CMemorySink m_Panes;
};

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Nothing leaked since the last check (only observable in the sanitizer build).
bool NoLeaks()
{
#ifdef KESTRIN_HAS_LSAN
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

// Allocation points in a sweep are stepped through one by one, except in the (much slower) sanitizer
// build, which takes every STRIDE-th; KESTRIN_ALLOC_STRIDE overrides either.
int64_t SweepStride()
{
    if (const char* text = std::getenv("KESTRIN_ALLOC_STRIDE"))
        return std::max(1L, std::strtol(text, nullptr, 10));
#if defined(KESTRIN_HAS_LSAN) || defined(KESTRIN_SANITIZE)
    return 7;
#else
    return 1;
#endif
}

// Which failures a stage may absorb without "Failure!" (and with a different result), by its
// out-of-memory handling; every other failure must show "Failure!" in its pane or change nothing.
struct StageRule
{
    int32_t Stage;
    const char* Closing;
    const char* FailedClosing;
    bool MayAbsorb;        // any failure
    bool MayAbsorbNothrow; // a failed nothrow allocation
};
const StageRule STAGE_RULES[] = {
    {STAGE_HSR, "Hidden-surface removal completed successfully.", "Hidden-surface removal failed.", true,
     true}, // clipping errors are ignored
    {STAGE_ESR, "Exterior surface removal completed successfully.", "Exterior surface removal failed.", false,
     true}, // through its portals
    {STAGE_BSP, "BSP compilation completed successfully.", "BSP compilation failed.", false,
     true}, // adding polygons fails unmarked
    {STAGE_PRT, "Portal compilation completed successfully.", "Portal compilation failed.", false, false},
    {STAGE_PVS, "Visibility determination completed successfully.", "Visibility determination failed.", true,
     true}, // build pass, clip to front
    {STAGE_TJR, "T-Junction repair completed successfully.", "T-Junction repair failed.", true,
     true}, // boxes and the wrapper's array
};

class AllocFailureFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A sealed room with a pillar and a crate: overlapping brushes for HSR, a player start for the
        // flood, several leaves and portals around the pillar, a detail mesh, a texture, a material and
        // an entity. Small, because every allocation of the compile is one run.
        SceneLists scene = GenerateRoom();
        scene.Meshes.push_back(MakeBoxBrush({96.0f, 0.0f, 96.0f}, {160.0f, 128.0f, 160.0f}));
        BrushStyle detail;
        detail.MeshStyle = MESH_STYLE_DETAIL;
        scene.Meshes.push_back(MakeBoxBrush({16.0f, 0.0f, 16.0f}, {48.0f, 32.0f, 48.0f}, detail));
        UseScene(scene);
    }

    // Writes the level the sweeps compile and compiles it once without failures, as the reference.
    void UseScene(const SceneLists& scene)
    {
        m_ScenePath = m_Dir.File("level.vln");
        CSceneFile file;
        file.Save(m_ScenePath, SceneView::Of(scene), nullptr);

        m_Reference = std::make_unique<CCompiler>();
        Configure(*m_Reference);
        CRecordingSink sink;
        m_Reference->SetSink(&sink);
        ASSERT_TRUE(m_Reference->Run());
        m_Reference->SetSink(nullptr);
        ASSERT_NE(m_Reference->GetTree(), nullptr);
        ASSERT_GT(m_Reference->GetStatisticsBlocks().PVS.CompressedPVSSize, 0);
        for (int pane = 0; pane < PANE_COUNT; ++pane)
            ASSERT_FALSE(Contains(sink.Text(pane), "Failure!")) << sink.Text(pane);
    }

    void Configure(CCompiler& compiler, int32_t threads = 1) const
    {
        compiler.SetSettings(m_Settings);
        // With one thread the allocations come in the same order on every run.
        compiler.SetThreadCount(threads);
        compiler.SetFileName(m_ScenePath);
    }

    bool SameResultAsReference(const CCompiler& compiler) const
    {
        const CompileStatistics& a = compiler.GetStatisticsBlocks();
        const CompileStatistics& b = m_Reference->GetStatisticsBlocks();
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    // Fails each stride-th allocation of a compile in turn (with helpersOnly, of the pool's workers and the
    // other threads of the run only) and checks how the run ends. m_OnHelpers counts, per stage, the
    // failures that came on a helper thread.
    void SweepCompile(int32_t threads, int64_t stride, bool helpersOnly = false, int64_t minimumPoints = 1000)
    {
        std::fill(std::begin(m_OnHelpers), std::end(m_OnHelpers), 0);
        int64_t exercised = 0;
        int64_t points = 0;
        int64_t stageFailures[7] = {};
        // KESTRIN_ALLOC_FIRST=N starts the sweep at N (to look at one failure point in a debugger).
        const char* first = std::getenv("KESTRIN_ALLOC_FIRST");
        for (int64_t n = first ? std::max(1L, std::strtol(first, nullptr, 10)) : 1;; n += stride)
        {
            SCOPED_TRACE("allocation " + std::to_string(n));
            CCompiler compiler;
            Configure(compiler, threads);
            CRecordingSink sink;
            compiler.SetSink(&sink);
            bool escaped = false;
            bool loaded = false;
            {
                CArmed armed(n, &compiler, helpersOnly);
                try
                {
                    loaded = compiler.Run();
                }
                catch (...)
                {
                    escaped = true;
                }
                if (!CArmed::Reached())
                {
                    points = g_Counted.load();
                    break;
                }
            }
            ++exercised;
            const int32_t stage = g_StageAtFailure.load();
            if (g_FailedOnHelper.load() && stage >= 0 && stage < 7)
                ++m_OnHelpers[stage];
            ASSERT_FALSE(escaped) << "an exception left Run (stage " << stage << ")";
            ASSERT_EQ(compiler.GetStatus(), STATUS_IDLE);
            const std::string general = sink.Text(PANE_GENERAL);
            if (!loaded)
            {
                // Only the load may fail the run, and then the scene is gone and the failure is said.
                ASSERT_EQ(stage, STAGE_NONE);
                EXPECT_TRUE(Contains(general, "Failed to load geometry from file 'level.vln'")) << general;
                EXPECT_TRUE(compiler.GetScene().Meshes.empty());
                EXPECT_EQ(compiler.GetTree(), nullptr);
                continue;
            }
            EXPECT_TRUE(EndsWith(general, "Success\r\n")) << general;
            if (stage == STAGE_NONE)
            {
                // A failure in the load that did not fail it must not have changed what was loaded.
                EXPECT_TRUE(SameResultAsReference(compiler));
                continue;
            }
            ASSERT_GE(stage, STAGE_HSR);
            ASSERT_LE(stage, STAGE_TJR);
            const StageRule& rule = STAGE_RULES[stage - 1];
            const std::string pane = sink.Text(stage);
            const bool failed = Contains(pane, "Failure!");
            if (failed)
                ++stageFailures[stage];
            if (!rule.MayAbsorb && !(rule.MayAbsorbNothrow && g_FailedNothrow.load()))
            {
                EXPECT_TRUE(failed || SameResultAsReference(compiler))
                    << "stage " << stage << " lost an allocation without saying so:\n"
                    << pane;
            }
            // What the export would write: no nodes at all, or a tree without a structural fault.
            if (stage == STAGE_BSP && compiler.GetTree() && compiler.GetTree()->GetNodeCount() > 0)
            {
                PVSCheckOptions check;
                check.Rays = 0;
                check.MaxViolations = 3;
                const PVSCheckReport report = CheckCompiledTree(*compiler.GetTree(), check);
                EXPECT_TRUE(report.Ok()) << "the failed tree stage left a tree with faults, such as: "
                                         << (report.Violations.empty() ? "" : report.Violations[0]);
            }
            // A failed tree or portal set is not built on: the stages that need it are skipped, and no
            // visibility comes from partial portals.
            if (failed && (stage == STAGE_BSP || stage == STAGE_PRT))
            {
                const std::string visibility = sink.Text(STAGE_PVS);
                EXPECT_EQ(visibility.rfind("* Skipping visibility determination: ", 0), 0u) << visibility;
                EXPECT_TRUE(compiler.GetTree() == nullptr || compiler.GetTree()->PVSData == nullptr);
                if (stage == STAGE_BSP && m_Settings.TJR.Enabled)
                {
                    EXPECT_EQ(sink.Text(STAGE_PRT),
                              "* Skipping portal compilation: BSP compilation failed, so its "
                              "result is incomplete.");
                    EXPECT_EQ(sink.Text(STAGE_TJR).rfind("* Skipping T-Junction repair: ", 0), 0u);
                }
            }
            // Every "Failure!" is followed by the line that says why.
            if (failed)
            {
                const size_t mark = pane.find("Failure!");
                EXPECT_EQ(pane.find("* Reason: ", mark), mark + 8 + (mark == 0 ? 0 : 2)) << pane;
            }
            // Every stage that opened its pane still closes it (T-junction repair may end early by design),
            // never claiming success after a failure; one that failed before opening shows only the failure
            // and its reason.
            if (stage != STAGE_TJR && pane.rfind("Failure!", 0) != 0)
            {
                const bool closedFailed = EndsWith(pane, std::string("\r\n* ") + rule.FailedClosing);
                EXPECT_TRUE(closedFailed || EndsWith(pane, std::string("\r\n* ") + rule.Closing)) << pane;
                if (failed)
                {
                    EXPECT_TRUE(closedFailed) << pane;
                }
                // And the tree stage, closing as failed, has said "Failure!" (with its reason) first, on
                // whichever thread the failure came.
                if (closedFailed && stage == STAGE_BSP)
                {
                    EXPECT_TRUE(failed) << pane;
                }
            }
            if (::testing::Test::HasFailure())
                break;
        }
        EXPECT_TRUE(NoLeaks());
        EXPECT_GT(points, minimumPoints);
        std::printf(
            "compile on %d thread(s)%s: %lld allocation points, %lld failures exercised (every %lld); "
            "\"Failure!\" shown "
            "in HSR %lld, ESR %lld, BSP %lld, portals %lld, PVS %lld, TJR %lld times\n",
            threads, helpersOnly ? ", helper threads only" : "", static_cast<long long>(points),
            static_cast<long long>(exercised), static_cast<long long>(stride),
            static_cast<long long>(stageFailures[1]), static_cast<long long>(stageFailures[2]),
            static_cast<long long>(stageFailures[3]), static_cast<long long>(stageFailures[4]),
            static_cast<long long>(stageFailures[5]), static_cast<long long>(stageFailures[6]));
    }

    // Every stage on, the full PVS included.
    static CompileSettings AllStages()
    {
        CompileSettings settings;
        settings.HSR.Enabled = true;
        settings.ESR.Enabled = true;
        settings.BSP.Enabled = true;
        settings.PRT.Enabled = true;
        settings.PVS.Enabled = true;
        settings.PVS.FullCompile = true;
        settings.TJR.Enabled = true;
        return settings;
    }

    CScratchDir m_Dir;
    CompileSettings m_Settings = AllStages();
    int64_t m_OnHelpers[7] = {};
    std::string m_ScenePath;
    std::unique_ptr<CCompiler> m_Reference;
};

TEST_F(AllocFailureFixture, EveryFailingAllocationOfACompileEndsAsItsStageSays)
{
    SweepCompile(1, SweepStride());
}

// With helper threads a failure may come on any of them (the order varies from run to run); the
// handling must be the same and nothing may end the process.
TEST_F(AllocFailureFixture, FailuresOnHelperThreadsEndTheSameWay)
{
    SweepCompile(4, SweepStride() * 3);
}
// A level large enough that the BSP build hands back sides of a few hundred polygons to subtree builds on
// the pool's workers, and with enough leaves that the portal and PVS stages spread over them too: every
// failing allocation on a helper thread (the test's own thread does not fail) must end the stage it hit as
// an allocation failure does, never the process.
TEST_F(AllocFailureFixture, FailuresOnTheBSPSubBuildThreadsAndOtherWorkersEndTheSameWay)
{
    // The stages before the tree would fail first and skip it; the tree, portals and the fast PVS only.
    m_Settings.HSR.Enabled = false;
    m_Settings.ESR.Enabled = false;
    m_Settings.PVS.FullCompile = false;
    m_Settings.TJR.Enabled = false;
    // Some tens of thousands of allocations on the helpers (how many depends on how many jobs the pool's
    // threads take before the stage's own thread does): every 25th is failed in turn.
    UseScene(GenerateSizedLevel(1500));
    SweepCompile(4, SweepStride() * 25, true, 1000);
    std::printf("failures on helper threads: BSP %lld, portals %lld, PVS %lld\n",
                static_cast<long long>(m_OnHelpers[STAGE_BSP]),
                static_cast<long long>(m_OnHelpers[STAGE_PRT]),
                static_cast<long long>(m_OnHelpers[STAGE_PVS]));
    EXPECT_GT(m_OnHelpers[STAGE_BSP], 10);
}

TEST_F(AllocFailureFixture, EveryFailingAllocationOfAnExportFailsItAndLeavesTheOldFile)
{
    const std::string target = m_Dir.File("level.bwf");
    ASSERT_TRUE(m_Reference->ExportScene(target.c_str()));
    const std::string good = CScratchDir::Read(target);
    ASSERT_FALSE(good.empty());
    const std::string old = "an earlier file";
    int64_t exercised = 0;
    int64_t points = 0;
    for (int64_t n = 1;; ++n)
    {
        SCOPED_TRACE("allocation " + std::to_string(n));
        m_Dir.Write("level.bwf", old);
        bool exported = false;
        bool escaped = false;
        {
            CArmed armed(n, nullptr);
            try
            {
                exported = m_Reference->ExportScene(target.c_str());
            }
            catch (...)
            {
                escaped = true;
            }
            if (!CArmed::Reached())
            {
                points = g_Counted.load();
                break;
            }
        }
        ++exercised;
        ASSERT_FALSE(escaped) << "an exception left ExportScene";
        const std::string now = CScratchDir::Read(target);
        EXPECT_TRUE(now == (exported ? good : old))
            << (exported ? "an export that reports success wrote something else"
                         : "a failed export touched the existing file");
        // Nothing but the scene and the target stays in the folder: no temporary file.
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path()))
        {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 2);
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_TRUE(NoLeaks());
    EXPECT_GT(points, 10);
    std::printf("export: %lld allocation points, %lld failures exercised\n", static_cast<long long>(points),
                static_cast<long long>(exercised));
}

// The sink is called from every stage and must take a failure of its own allocations without passing it on:
// the text of that one call may be lost, the sink stays usable.
TEST(AllocFailureSink, AFailingAllocationInsideTheSinkIsSwallowed)
{
    auto protocol = [](COutputSink& sink)
    {
        sink.ClearPane(3);
        sink.Write(3, OUT_BOLD | OUT_BLUE, false, "%s", "\r\nBanner v1.0.0\r\n");
        sink.Write(3, 0, true, "Building a long task with a long text to leave the small buffer \t- ");
        sink.MarkProgress(3);
        sink.Write(3, 0, false, "0%%");
        sink.BeginProgress(10);
        sink.SetProgress(0);
        for (int i = 0; i < 10; ++i)
            sink.StepProgress(1);
        sink.ShowSuccess(3);
        sink.ShowFailure(3);
        sink.Write(0, OUT_BLUE | OUT_ITALIC, false, "Success\r\n");
    };
    int64_t exercised = 0;
    for (int64_t n = 1;; ++n)
    {
        SCOPED_TRACE("allocation " + std::to_string(n));
        CMemorySink sink;
        bool escaped = false;
        {
            CArmed armed(n, nullptr);
            try
            {
                protocol(sink);
            }
            catch (...)
            {
                escaped = true;
            }
            if (!CArmed::Reached())
                break;
        }
        ++exercised;
        ASSERT_FALSE(escaped);
        sink.Write(3, 0, true, "after");
        EXPECT_TRUE(EndsWith(sink.GetText(3), "after")) << sink.GetText(3);
    }
    EXPECT_GT(exercised, 3);
    EXPECT_TRUE(NoLeaks());
}

} // namespace
