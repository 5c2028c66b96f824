// How a stage that fails ends, and what the run does after it: the closing line never claims success,
// "Failure!" is followed by the line that says why, and the stages that would build on a failed result
// are skipped with a message instead (a partial tree or portal set is no level to compile further).
#include "bsp/BSPTree.h"
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "tests/support/RunGate.h"
#include "tests/support/SignalSink.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void UseRooms(CCompiler& compiler, int32_t rooms, bool hsr = true)
{
    CompileSettings settings;
    settings.HSR.Enabled = hsr;
    compiler.SetSettings(settings);
    compiler.SetSceneLoader(
        [rooms](const std::string&, SceneLists& scene)
        {
            MultiRoomOptions options;
            options.RoomsX = rooms;
            options.RoomsZ = rooms;
            options.PillarsPerRoom = 2;
            scene = GenerateMultiRoom(options);
            return true;
        });
    compiler.SetFileName("rooms.vln");
}

const char* const FAILED[] = {
    "",
    "Hidden-surface removal failed.",
    "Exterior surface removal failed.",
    "BSP compilation failed.",
    "Portal compilation failed.",
    "Visibility determination failed.",
    "T-Junction repair failed.",
};
} // namespace

// Any exception out of a stage, not only an allocation failure, ends that stage: "Failure!", the reason,
// the failed closing; the stages built on its result are skipped and the run itself ends as usual.
TEST(StageFailure, AnExceptionEndsTheStageAndTheStagesBuiltOnItAreSkipped)
{
    CCompiler compiler;
    UseRooms(compiler, 2);
    CSignalSink sink;
    compiler.SetSink(&sink);
    sink.On(STAGE_BSP, "Building binary space partition tree",
            [] { throw std::runtime_error("a sink broke"); });
    ASSERT_TRUE(compiler.Run());

    EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n"));
    const std::string bsp = sink.GetText(STAGE_BSP);
    EXPECT_NE(bsp.find("Failure!\r\n* Reason: the stage stopped on an unexpected error: a sink broke."),
              std::string::npos)
        << bsp;
    EXPECT_TRUE(EndsWith(bsp, "\r\n* BSP compilation failed.")) << bsp;
    EXPECT_EQ(bsp.find("completed successfully"), std::string::npos) << bsp;
    EXPECT_EQ(sink.GetText(STAGE_PRT),
              "* Skipping portal compilation: BSP compilation failed, so its result is incomplete.");
    EXPECT_EQ(sink.GetText(STAGE_PVS),
              "* Skipping visibility determination: BSP compilation failed, so its result is incomplete.");
    EXPECT_EQ(sink.GetText(STAGE_TJR),
              "* Skipping T-Junction repair: BSP compilation failed, so its result is incomplete.");
    ASSERT_NE(compiler.GetTree(), nullptr);
    EXPECT_EQ(compiler.GetTree()->PVSData, nullptr);
}

// A sink whose "Paused..." note throws once when a helper thread of the run writes it, and tells the
// test it did.
class CThrowingNoteSink : public CMemorySink
{
public:
    std::atomic<int32_t> ThrownIn{STAGE_NONE};
    std::thread::id RunThread;

    // False after timeout (a guard against a hung run).
    bool WaitUntilThrown(std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Thrown.wait_for(lock, timeout, [&] { return ThrownIn.load() != STAGE_NONE; });
    }

protected:
    void OnWritten(int pane, int, bool, const std::string& text) override
    {
        if (pane == PANE_GENERAL && text.rfind("Successfully loaded", 0) == 0)
            RunThread = std::this_thread::get_id();
        if (text != "Paused..." || std::this_thread::get_id() == RunThread)
            return;
        int32_t none = STAGE_NONE;
        if (ThrownIn.compare_exchange_strong(none, pane))
        {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
            }
            m_Thrown.notify_all();
            throw std::runtime_error("a note broke");
        }
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Thrown;
};

// Marks at the gate each unit of work that a helper thread of the run asks about.
class CHelperGatedCompiler : public CCompiler
{
public:
    CHelperGatedCompiler(CRunGate& gate, const CThrowingNoteSink& sink) : m_Gate(gate), m_Sink(sink) {}
    bool CheckContinue() override
    {
        if (std::this_thread::get_id() != m_Sink.RunThread)
            m_Gate.Reach("helper");
        return CCompiler::CheckContinue();
    }

private:
    CRunGate& m_Gate;
    const CThrowingNoteSink& m_Sink;
};

// The same from a helper thread of the run's pool: the stage's workers poll the run while they work, and a
// pause note written there throws. The pool hands the exception to the stage's own thread, which ends the
// stage; nothing ends the process. The first helper that asks is held until the run is paused, so a helper
// meets the pause on any machine, in the first stage whose helpers ask.
TEST(StageFailure, AnExceptionOnAWorkerEndsTheStageLikeAnAllocationFailure)
{
    // With hidden-surface removal its clipping has the first helpers; without it the tree build does.
    for (const bool hsr : {true, false})
    {
        SCOPED_TRACE(hsr ? "with HSR" : "without HSR");
        CThrowingNoteSink sink;
        CRunGate gate(&sink);
        CHelperGatedCompiler compiler(gate, sink);
        UseRooms(compiler, 4, hsr);
        compiler.SetThreadCount(4);
        gate.HoldAt(CRunGate::Point::Reached("helper"));
        ASSERT_TRUE(compiler.Start("rooms.vln", &gate));
        ASSERT_TRUE(gate.WaitUntilHeld());
        const int32_t stage = compiler.GetCurrentStage();
        compiler.Pause();
        // The held helper meets the pause once let go, so some helper writes the note and throws. The
        // gate is not armed again: a second hold could be let go by this Open before it is seen.
        gate.Open();
        ASSERT_TRUE(sink.WaitUntilThrown());
        compiler.Resume();
        compiler.Wait();

        EXPECT_EQ(stage, hsr ? STAGE_HSR : STAGE_BSP);
        EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
        EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n"));
        const int32_t thrown = sink.ThrownIn.load();
        ASSERT_EQ(thrown, stage);
        const std::string pane = sink.GetText(thrown);
        EXPECT_NE(pane.find("Reason: the stage stopped on an unexpected error: a note broke."),
                  std::string::npos)
            << pane;
        EXPECT_NE(pane.find("Failure!"), std::string::npos) << pane;
        EXPECT_TRUE(EndsWith(pane, FAILED[thrown])) << pane;
    }
}
