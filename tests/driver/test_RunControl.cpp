// Run control racing with every stage: while a compile runs on its worker, the controlling thread pauses,
// resumes and stops it inside each stage in turn, the worker held by a gate at each request so that the
// request lands in that stage on any machine. The run must end cancelled: the stage says so in its pane, no
// later stage writes, the general pane's run line completes, and the results are released. Under
// ThreadSanitizer this is the race test of the run control (status, current stage, sink notes written from
// both threads).
#include "driver/Compiler.h"
#include "tests/support/RunGate.h"
#include "tests/support/SignalSink.h"
#include "tools/LevelGenerator.h"
#include "vis/PVSProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The notes run control wrote into pane, in order.
std::vector<std::string> Notes(const CSignalSink& sink, int32_t pane)
{
    std::vector<std::string> notes;
    for (const CSignalSink::Message& message : sink.Messages())
        if (message.Pane == pane && message.Flags == (OUT_BLUE | OUT_ITALIC) &&
            message.Text != "Please Wait..." && EndsWith(message.Text, "..."))
            notes.push_back(message.Text);
    return notes;
}

} // namespace

TEST(RunControl, PauseResumeAndStopDuringEachStageEndCancelled)
{
    struct Case
    {
        int32_t Stage;
        const char* Task; // a long task of the stage, under way when the requests come
    };
    const Case cases[] = {
        {STAGE_HSR, "Clipping meshes for surface removal"},
        {STAGE_ESR, "Compiling tree ready for surface determination"},
        {STAGE_BSP, "Building binary space partition tree"},
        {STAGE_PRT, "Compiling scene portal information"},
        {STAGE_PVS, "Full PVS compile progress"},
        {STAGE_TJR, "Repairing all encountered T-Junctions"},
    };
    MultiRoomOptions options;
    options.RoomsX = 3;
    options.RoomsZ = 2;
    options.PillarsPerRoom = 4;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Task);
        CSignalSink sink;
        CRunGate gate(&sink);
        CCompiler compiler;
        CompileSettings settings;
        settings.ESR.Enabled = true;
        settings.PVS.FullCompile = true;
        compiler.SetSettings(settings);
        compiler.SetThreadCount(1); // one thread meets the pause, so the notes come in a fixed order
        compiler.SetSceneLoader(
            [&](const std::string&, SceneLists& scene)
            {
                scene = GenerateMultiRoom(options);
                return true;
            });
        compiler.SetRunListener(&gate);
        gate.HoldAt(CRunGate::Point::Write(c.Stage, c.Task));
        ASSERT_TRUE(compiler.Start("rooms.vln", &gate));
        ASSERT_TRUE(gate.WaitUntilHeld());
        // Paused inside the task: the next unit of work, on whichever thread, finds the pause.
        compiler.Pause();
        gate.HoldAt(CRunGate::Point::Write(c.Stage, "Paused..."));
        gate.Open();
        ASSERT_TRUE(gate.WaitUntilHeld());
        compiler.Resume();
        compiler.Pause();
        compiler.Stop();
        gate.Open();
        compiler.Wait();

        EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
        EXPECT_TRUE(gate.Ended());
        EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n")) << sink.GetText(PANE_GENERAL);
        const std::string pane = sink.GetText(c.Stage);
        EXPECT_TRUE(EndsWith(pane, CANCELLED[c.Stage])) << pane;
        for (int32_t later = c.Stage + 1; later <= STAGE_TJR; ++later)
            EXPECT_FALSE(sink.Written(later)) << "stage " << later << " wrote after the stop";
        // Each request left its note, and the worker one when it met the pause.
        EXPECT_EQ(Notes(sink, c.Stage),
                  (std::vector<std::string>{"Pausing...", "Paused...", "Pausing...", "Cancelling..."}));
        EXPECT_EQ(compiler.GetTree(), nullptr);
        EXPECT_TRUE(compiler.GetScene().Meshes.empty());
        EXPECT_FALSE(compiler.HasFileName());
    }
}

namespace
{
// Marks every question whether the run is cancelling at the gate: the repair asks it between the pairs
// of one polygon.
class CGatedCompiler : public CCompiler
{
public:
    explicit CGatedCompiler(CRunGate& gate) : m_Gate(gate) {}
    bool IsCancelling() const override
    {
        m_Gate.Reach("cancelling?");
        return CCompiler::IsCancelling();
    }

private:
    CRunGate& m_Gate;
};
} // namespace

// A stop while one polygon is being repaired against thousands of others is answered inside that
// polygon's work: held between two pairs deep in the repair of the slab's top under a row of 6000 boxes,
// the run ends cancelled without another polygon's step.
TEST(RunControl, StopDuringTheRepairOfManyTJunctionsEndsCancelled)
{
    CSignalSink sink;
    CRunGate gate(&sink);
    CGatedCompiler compiler(gate);
    CompileSettings settings;
    settings.HSR.Enabled = false;
    settings.BSP.Enabled = settings.PRT.Enabled = settings.PVS.Enabled = false;
    settings.TJR.Enabled = true;
    compiler.SetSettings(settings);
    compiler.SetThreadCount(1); // the questions then come in the repair's own order
    compiler.SetSceneLoader(
        [](const std::string&, SceneLists& scene)
        {
            scene = GenerateTJunctionRow(6000);
            return true;
        });
    compiler.SetRunListener(&gate);
    gate.HoldAt(
        CRunGate::Point::Reached("cancelling?", 1000, STAGE_TJR, "Repairing all encountered T-Junctions"));
    ASSERT_TRUE(compiler.Start("slab.vln", &gate));
    ASSERT_TRUE(gate.WaitUntilHeld());
    const int32_t steps = gate.Steps();
    // The thousandth question falls among the slab's own faces, the first polygons.
    EXPECT_GE(steps, 1);
    EXPECT_LE(steps, 6);
    compiler.Stop();
    gate.Open();
    compiler.Wait();

    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n"));
    const std::string pane = sink.GetText(STAGE_TJR);
    EXPECT_TRUE(EndsWith(pane, "T-Junction repair cancelled.")) << pane;
    EXPECT_EQ(gate.Steps(), steps) << "the repair went on to another polygon";
    EXPECT_TRUE(compiler.GetScene().Meshes.empty());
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
        compiler.SetThreadCount(1); // one thread meets the pause, so the notes come in a fixed order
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
        // A stopped PVS stage hands its portals aside instead of freeing them before the run can end;
        // a stage that completed has freed its own.
        const CPVSProcessor* aside = compiler.GetDiscardedPVS();
        if (c.Stage != STAGE_PVS)
        {
            EXPECT_EQ(aside, nullptr);
            continue;
        }
        ASSERT_NE(aside, nullptr);
        EXPECT_FALSE(aside->PVSPortals.empty());
        compiler.Cleanup();
        EXPECT_EQ(compiler.GetDiscardedPVS(), nullptr);
    }
}
