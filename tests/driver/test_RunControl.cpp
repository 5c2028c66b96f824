// Run control racing with every stage: while a compile runs on its worker, the controlling thread pauses,
// resumes and stops it as soon as each stage in turn is current. Whatever the timing, the run must end
// cancelled: the stage that was current says so in its pane, no later stage writes, the general pane's run
// line completes, and the results are released. Under ThreadSanitizer this is the race test of the run
// control (status, current stage, sink notes written from both threads).
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "tests/support/SignalSink.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{

const char* const CANCELLED[] = {
    "",
    "Hidden-surface removal cancelled.",
    "Exterior surface removal cancelled.",
    "BSP compilation cancelled.",
    "Portal compilation cancelled.",
    "Visibility determination cancelled.",
    "T-Junction repair cancelled.",
};

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Polls until the run reaches the stage or the worker has ended; true when the stage was reached.
bool WaitForStage(const CCompiler& compiler, int32_t stage)
{
    while (compiler.IsWorkerActive())
    {
        if (compiler.GetCurrentStage() >= stage)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

TEST(RunControl, PauseResumeAndStopDuringEachStageEndCancelled)
{
    MultiRoomOptions options;
    options.RoomsX = 3;
    options.RoomsZ = 2;
    options.PillarsPerRoom = 4;
    int32_t reached = 0;
    for (int32_t stage = STAGE_HSR; stage <= STAGE_TJR; ++stage)
    {
        SCOPED_TRACE("stop during stage " + std::to_string(stage));
        CCompiler compiler;
        CompileSettings settings;
        settings.ESR.Enabled = true;
        settings.PVS.FullCompile = true;
        compiler.SetOptions(SECTION_ESR, &settings.ESR);
        compiler.SetOptions(SECTION_PVS, &settings.PVS);
        compiler.SetThreadCount(2);
        compiler.SetSceneLoader(
            [&](const std::string&, SceneLists& scene)
            {
                scene = GenerateMultiRoom(options);
                return true;
            });
        CMemorySink sink;
        ASSERT_TRUE(compiler.Start("rooms.vln", &sink));
        bool stopped = false;
        if (WaitForStage(compiler, stage))
        {
            compiler.Pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            compiler.Resume();
            compiler.Pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stopped = compiler.IsWorkerActive();
            compiler.Stop();
        }
        compiler.Wait();

        EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
        EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n")) << sink.GetText(PANE_GENERAL);
        // The stop lands in the last stage that wrote; no later stage starts.
        int32_t last = STAGE_NONE;
        for (int32_t pane = STAGE_HSR; pane <= STAGE_TJR; ++pane)
            if (!sink.GetText(pane).empty())
                last = pane;
        const std::string pane = sink.GetText(last);
        if (!stopped || (last == STAGE_TJR && EndsWith(pane, "T-Junction repair completed successfully.")))
            continue; // the run was over before the stop could catch it
        ++reached;
        EXPECT_GE(last, stage);
        EXPECT_TRUE(EndsWith(pane, CANCELLED[last])) << pane;
        EXPECT_EQ(compiler.GetTree(), nullptr);
        EXPECT_TRUE(compiler.GetScene().Meshes.empty());
        EXPECT_FALSE(compiler.HasFileName());
    }
    std::printf("stopped while running in %d of 6 stages\n", reached);
    // The level is big enough that most stages are caught while they work.
    EXPECT_GE(reached, 3);
}

} // namespace

// A stop while one polygon is being repaired against thousands of others is answered inside that
// polygon's work, not after it: the run ends cancelled. The time from Stop to the end is printed.
TEST(RunControl, StopDuringTheRepairOfManyTJunctionsEndsCancelled)
{
    CCompiler compiler;
    CompileSettings settings;
    settings.HSR.Enabled = false;
    settings.BSP.Enabled = settings.PRT.Enabled = settings.PVS.Enabled = false;
    settings.TJR.Enabled = true;
    compiler.SetSettings(settings);
    compiler.SetSceneLoader(
        [](const std::string&, SceneLists& scene)
        {
            scene = GenerateTJunctionRow(6000);
            return true;
        });
    CSignalSink sink;
    ASSERT_TRUE(compiler.Start("slab.vln", &sink));
    ASSERT_TRUE(sink.WaitFor(STAGE_TJR, "Repairing all encountered T-Junctions"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto stop = std::chrono::steady_clock::now();
    const bool running = compiler.IsWorkerActive();
    compiler.Stop();
    compiler.Wait();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count();

    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n"));
    const std::string pane = sink.GetText(STAGE_TJR);
    if (running && !EndsWith(pane, "T-Junction repair completed successfully."))
    {
        EXPECT_TRUE(EndsWith(pane, "T-Junction repair cancelled.")) << pane;
        EXPECT_TRUE(compiler.GetScene().Meshes.empty());
    }
    std::printf("stop during the repair answered in %.1f ms\n", ms);
}

// A stop that comes the moment a task begins (on the compile's own thread, right after the task's line) is
// answered in that stage: for every task of every stage, on a level of rooms with every stage on (the full
// PVS included) and, for T-junction repair, also on a level made to have thousands of T-junctions, the
// stage ends cancelled, no later stage writes, the run line completes and the results are released. How
// soon each stage answers is measured by kestrin-stop-bench.
TEST(RunControl, AStopAtTheStartOfEachTaskOfEachStageEndsThatStageCancelled)
{
    struct Case
    {
        int32_t Stage;
        const char* Task;
        bool TJunctions; // on the slab under a row of boxes
    };
    const Case cases[] = {
        {STAGE_HSR, "Building mesh solid area information", false},
        {STAGE_HSR, "Clipping meshes for surface removal", false},
        {STAGE_ESR, "Compiling tree ready for surface determination", false},
        {STAGE_ESR, "Flooding level for surface determination", false},
        {STAGE_BSP, "Building initial combined plane array", false},
        {STAGE_BSP, "Building binary space partition tree", false},
        {STAGE_PRT, "Compiling scene portal information", false},
        {STAGE_PVS, "Calculating initial PVS portal flow", false},
        {STAGE_PVS, "Full PVS compile progress", false},
        {STAGE_PVS, "ZRLE compressing PVS data for export", false},
        {STAGE_TJR, "Pre-compiling adjacency information", false},
        {STAGE_TJR, "Repairing all encountered T-Junctions", false},
        {STAGE_TJR, "Pre-compiling adjacency information", true},
        {STAGE_TJR, "Repairing all encountered T-Junctions", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Task) + (c.TJunctions ? ", many T-junctions" : ", rooms"));
        CCompiler compiler;
        CompileSettings settings;
        settings.HSR.Enabled = true;
        settings.ESR.Enabled = !c.TJunctions; // the slab has no inside to flood
        settings.BSP.Enabled = true;
        settings.PRT.Enabled = true;
        settings.PVS.Enabled = true;
        settings.PVS.FullCompile = true;
        settings.TJR.Enabled = true;
        compiler.SetSettings(settings);
        compiler.SetThreadCount(2);
        compiler.SetSceneLoader(
            [&](const std::string&, SceneLists& scene)
            {
                if (c.TJunctions)
                {
                    scene = GenerateTJunctionRow(2000);
                    return true;
                }
                MultiRoomOptions options;
                options.RoomsX = 3;
                options.RoomsZ = 2;
                options.PillarsPerRoom = 2;
                scene = GenerateMultiRoom(options);
                return true;
            });
        CSignalSink sink;
        sink.On(c.Stage, c.Task, [&] { compiler.Stop(); });
        ASSERT_TRUE(compiler.Start("level.vln", &sink));
        compiler.Wait();

        EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
        EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n")) << sink.GetText(PANE_GENERAL);
        const std::string pane = sink.GetText(c.Stage);
        bool began = false;
        for (const CSignalSink::Message& message : sink.Messages())
            began = began || (message.Pane == c.Stage && message.Text.find(c.Task) != std::string::npos);
        ASSERT_TRUE(began) << pane;
        EXPECT_TRUE(EndsWith(pane, CANCELLED[c.Stage])) << pane;
        for (int32_t later = c.Stage + 1; later <= STAGE_TJR; ++later)
            EXPECT_FALSE(sink.Written(later)) << "stage " << later << " wrote after the stop";
        EXPECT_EQ(compiler.GetTree(), nullptr);
        EXPECT_TRUE(compiler.GetScene().Meshes.empty());
    }
}
