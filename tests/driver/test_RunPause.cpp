// Pause holds every thread of a stage, not only the stage's own: for each long task of each stage, a
// compile of a generated level is paused from inside the task's work once it is well under way, and then
// no unit of work may pass CheckContinue and the process may spend next to no processor time (so work
// that never asks, such as a subtree build on a helper thread, would show), until Resume lets the units
// pass again. Waits have generous bounds: they guard against a hung run, they do not time the stages.

#include "driver/Compiler.h"
#include "tests/support/SignalSink.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// Counts the units of work that pass CheckContinue, and pauses itself, on whichever thread runs the
// unit, once PauseAt units have passed.
class CPausingCompiler : public CCompiler
{
public:
    bool CheckContinue() override
    {
        const bool go = CCompiler::CheckContinue();
        if (go && ++Passed == PauseAt.load())
            Pause();
        return go;
    }

    std::atomic<int64_t> Passed{0};
    std::atomic<int64_t> PauseAt{-1};
};

// Processor time of the whole process, all threads, in milliseconds.
double ProcessMilliseconds()
{
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

template <class Predicate> bool WaitUntil(Predicate done, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct PauseCase
{
    const char* Name;
    int32_t Stage;
    const char* Task; // the task line the pause lands in
    std::function<void(CompileSettings&)> Enable;
};

void Only(CompileSettings& s, bool hsr, bool esr, bool bsp, bool prt, bool pvs, bool tjr)
{
    s.HSR.Enabled = hsr;
    s.ESR.Enabled = esr;
    s.BSP.Enabled = bsp;
    s.PRT.Enabled = prt;
    s.PVS.Enabled = pvs;
    s.TJR.Enabled = tjr;
}

} // namespace

TEST(RunPause, EveryThreadOfEachStageHoldsWhilePausedAndGoesOnAfterResume)
{
    const PauseCase cases[] = {
        {"hsr solid areas", STAGE_HSR, "Building mesh solid area information",
         [](CompileSettings& s) { Only(s, true, false, false, false, false, false); }},
        {"hsr clipping", STAGE_HSR, "Clipping meshes for surface removal",
         [](CompileSettings& s) { Only(s, true, false, false, false, false, false); }},
        {"esr tree", STAGE_ESR, "Compiling tree ready for surface determination",
         [](CompileSettings& s) { Only(s, false, true, false, false, false, false); }},
        {"bsp tree", STAGE_BSP, "Building binary space partition tree",
         [](CompileSettings& s) { Only(s, false, false, true, false, false, false); }},
        {"portals", STAGE_PRT, "Compiling scene portal information",
         [](CompileSettings& s) { Only(s, false, false, true, true, false, false); }},
        {"pvs initial flow", STAGE_PVS, "Calculating initial PVS portal flow",
         [](CompileSettings& s) { Only(s, false, false, true, true, true, false); }},
        {"tjr repair", STAGE_TJR, "Repairing all encountered T-Junctions",
         [](CompileSettings& s) { Only(s, false, false, true, false, false, true); }},
    };
    for (const PauseCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CPausingCompiler compiler;
        CompileSettings settings;
        c.Enable(settings);
        compiler.SetSettings(settings);
        compiler.SetThreadCount(4);
        compiler.SetSceneLoader(
            [](const std::string&, SceneLists& scene)
            {
                scene = GenerateSizedLevel(16000);
                return true;
            });
        CSignalSink sink;
        sink.Create(PANE_COUNT);
        // Well into the task: the back subtrees of the tree build and the helpers of every parallel
        // phase are at work by then.
        sink.On(c.Stage, c.Task, [&] { compiler.PauseAt = compiler.Passed.load() + 200; });
        ASSERT_TRUE(compiler.Start("level.vln", &sink));

        ASSERT_TRUE(WaitUntil(
            [&] { return compiler.GetStatus() == STATUS_PAUSED || !compiler.IsWorkerActive(); }, 60s));
        ASSERT_EQ(compiler.GetStatus(), STATUS_PAUSED) << "the run ended before the pause";
        ASSERT_EQ(compiler.GetCurrentStage(), c.Stage);

        // The units under way when the pause came finish (each is far shorter than 0.1 s; the bound is ten
        // times that); then everything stands still.
        int64_t passed = compiler.Passed.load();
        double cpu = ProcessMilliseconds();
        bool settled = false;
        for (int i = 0; i < 10 && !settled; ++i)
        {
            std::this_thread::sleep_for(100ms);
            const int64_t nowPassed = compiler.Passed.load();
            const double nowCpu = ProcessMilliseconds();
            settled = nowPassed == passed && nowCpu - cpu < 20.0;
            passed = nowPassed;
            cpu = nowCpu;
        }
        EXPECT_TRUE(settled) << "work went on while paused";
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(compiler.Passed.load(), passed) << "a unit of work passed while paused";
        EXPECT_LT(ProcessMilliseconds() - cpu, 60.0) << "threads kept working while paused";
        EXPECT_EQ(compiler.GetStatus(), STATUS_PAUSED);

        compiler.Resume();
        EXPECT_TRUE(
            WaitUntil([&] { return compiler.Passed.load() > passed || !compiler.IsWorkerActive(); }, 20s));
        EXPECT_GT(compiler.Passed.load(), passed) << "no unit of work passed after Resume";
        compiler.Stop();
        compiler.Wait();
    }
}
