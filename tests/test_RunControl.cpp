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
