// Pause holds every thread of a stage, not only the stage's own: for each long task of each stage, a
// compile of a generated level is paused from inside the task's work once it is well under way, and then
// no unit of work may pass CheckContinue and the process may spend next to no processor time (so work
// that never asks, such as a subtree build on a helper thread, would show), until Resume lets the units
// pass again. A gate holds the thread that writes the pause note and the first unit after Resume, so the
// test waits for the worker on a condition, never on a clock; only the quiet of the paused run is watched
// over a span of time, as that is what the fault would break.

#include "driver/Compiler.h"
#include "tests/support/RunGate.h"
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
// unit, once PauseAt units have passed. Each unit that passes reaches "passed" at the gate.
class CPausingCompiler : public CCompiler
{
public:
    explicit CPausingCompiler(CRunGate& gate) : m_Gate(gate) {}

    bool CheckContinue() override
    {
        const bool go = CCompiler::CheckContinue();
        if (go && ++Passed == PauseAt.load())
            Pause();
        if (go)
            m_Gate.Reach("passed");
        return go;
    }

    std::atomic<int64_t> Passed{0};
    std::atomic<int64_t> PauseAt{-1};

private:
    CRunGate& m_Gate;
};

// Processor time of the whole process, all threads, in milliseconds.
double ProcessMilliseconds()
{
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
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
        CSignalSink sink;
        sink.Create(PANE_COUNT);
        CRunGate gate(&sink);
        CPausingCompiler compiler(gate);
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
        compiler.SetRunListener(&gate);
        // Well into the task: the back subtrees of the tree build and the helpers of every parallel
        // phase are at work by then.
        sink.On(c.Stage, c.Task, [&] { compiler.PauseAt = compiler.Passed.load() + 200; });
        gate.HoldAt(CRunGate::Point::Write(c.Stage, "Paused...", 1, c.Stage, c.Task));
        ASSERT_TRUE(compiler.Start("level.vln", &gate));
        ASSERT_TRUE(gate.WaitUntilHeld()) << "the run ended before the pause";
        EXPECT_EQ(compiler.GetStatus(), STATUS_PAUSED);
        EXPECT_EQ(compiler.GetCurrentStage(), c.Stage);
        gate.Open();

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

        gate.HoldAt(CRunGate::Point::Reached("passed"));
        compiler.Resume();
        EXPECT_TRUE(gate.WaitUntilHeld()) << "no unit of work passed after Resume";
        EXPECT_GT(compiler.Passed.load(), passed);
        compiler.Stop();
        gate.Open();
        compiler.Wait();
    }
}
