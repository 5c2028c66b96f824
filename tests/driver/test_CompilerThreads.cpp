// The seam a desktop front end drives a compile through, headless: the run's explicit events, the
// options and statistics touched from the controlling thread while the worker runs, a renderer
// whose every change is handed to a stand-in user-interface thread and waited for (as
// Qt::BlockingQueuedConnection does) while that thread pauses, resumes and stops the run, and the
// shutdown of a compiler whose worker is active. A gate holds the worker where a request must land and
// plays the user-interface thread. Under ThreadSanitizer these are the race tests of that seam; a
// deadlock shows as a hand-off that gives up (CRunGate::Deadlocked).
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "tests/support/RunGate.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void LoadRooms(CCompiler& compiler)
{
    compiler.SetSceneLoader(
        [](const std::string&, SceneLists& scene)
        {
            MultiRoomOptions options;
            options.RoomsX = 3;
            options.RoomsZ = 2;
            options.PillarsPerRoom = 4;
            scene = GenerateMultiRoom(options);
            return true;
        });
}

// Records the run events as text, and what the compiler looked like when the run ended.
class CEventLog : public CRunListener
{
public:
    explicit CEventLog(CCompiler& compiler) : m_Compiler(compiler) {}

    // Called on the worker at the begin of each stage, before it is recorded.
    std::function<void(int32_t)> OnBegin;

    void OnStageBegin(int32_t stage) override
    {
        if (OnBegin)
            OnBegin(stage);
        Add("begin " + std::to_string(stage));
    }
    void OnStageEnd(int32_t stage, bool cancelled) override
    {
        if (stage == STAGE_BSP)
            m_Compiler.GetStatistics(SECTION_BSP, &BSPAtEnd);
        Add("end " + std::to_string(stage) + (cancelled ? " cancelled" : ""));
    }
    void OnRunEnded(const RunOutcome& outcome) override
    {
        IdleAtEnd = m_Compiler.GetStatus() == STATUS_IDLE;
        ActiveAtEnd = m_Compiler.IsWorkerActive();
        Add(std::string("ended") + (outcome.Loaded ? " loaded" : "") +
            (outcome.Cancelled ? " cancelled" : ""));
    }

    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }

    BSPStatistics BSPAtEnd;
    bool IdleAtEnd = false;
    bool ActiveAtEnd = true;

private:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(event);
    }

    CCompiler& m_Compiler;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Events;
};

TEST(RunEvents, EachStageThatRunsBeginsAndEndsThenTheRunEnds)
{
    CCompiler compiler;
    LoadRooms(compiler);
    CEventLog log(compiler);
    compiler.SetRunListener(&log);
    CMemorySink sink;
    ASSERT_TRUE(compiler.Start("rooms.vln", &sink));
    compiler.Wait();

    // ESR is off by default: it gets no events.
    EXPECT_EQ(log.Events(),
              (std::vector<std::string>{"begin 1", "end 1", "begin 3", "end 3", "begin 4", "end 4", "begin 5",
                                        "end 5", "begin 6", "end 6", "ended loaded"}));
    // A stage's statistics are readable by the time its end is told.
    EXPECT_GT(log.BSPAtEnd.NodeCount, 0);
    EXPECT_EQ(log.BSPAtEnd.NodeCount, compiler.GetStatisticsBlocks().BSP.NodeCount);
    // The end of the run comes after its last write, with the compiler ready for the next Start.
    EXPECT_TRUE(log.IdleAtEnd);
    EXPECT_FALSE(log.ActiveAtEnd);
    EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n"));
}

TEST(RunEvents, AStopEndsTheStageCancelledAndNoLaterStageBegins)
{
    CCompiler compiler;
    LoadRooms(compiler);
    CEventLog log(compiler);
    log.OnBegin = [&](int32_t stage)
    {
        if (stage == STAGE_BSP)
            compiler.Stop();
    };
    compiler.SetRunListener(&log);
    CMemorySink sink;
    ASSERT_TRUE(compiler.Start("rooms.vln", &sink));
    compiler.Wait();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"begin 1", "end 1", "begin 3", "end 3 cancelled",
                                                      "ended loaded cancelled"}));
    EXPECT_TRUE(EndsWith(sink.GetText(STAGE_BSP), "BSP compilation cancelled."));
}

TEST(RunEvents, AFailedLoadEndsTheRunWithoutStages)
{
    CCompiler compiler;
    compiler.SetSceneLoader([](const std::string&, SceneLists&) { return false; });
    CEventLog log(compiler);
    compiler.SetRunListener(&log);
    CMemorySink sink;
    ASSERT_TRUE(compiler.Start("missing.vln", &sink));
    compiler.Wait();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"ended"}));
}

// The option pages change settings and the property list reads statistics while the run works.
// The test thread plays the user-interface thread: the worker hands it the begin of the BSP stage
// (waiting, as a blocking hand-off would), and it changes options there and reads everything all
// along the run.
TEST(SharedSettings, OptionsAndStatisticsAreUsableDuringARun)
{
    CCompiler compiler;
    LoadRooms(compiler);
    CEventLog log(compiler);
    CRunGate ui(nullptr, &log);
    log.OnBegin = [&](int32_t stage)
    {
        if (stage != STAGE_BSP)
            return;
        ui.Post(
            [&]
            {
                // The BSP section was read just before this event: a change now reaches the
                // later stages only.
                OptionsBSP bsp;
                compiler.GetOptions(SECTION_BSP, &bsp);
                bsp.SplitterSample = 7;
                compiler.SetOptions(SECTION_BSP, &bsp);
                OptionsPVS pvs;
                compiler.GetOptions(SECTION_PVS, &pvs);
                pvs.Enabled = false;
                compiler.SetOptions(SECTION_PVS, &pvs);
            });
    };
    compiler.SetRunListener(&ui);
    CMemorySink sink;
    ASSERT_TRUE(compiler.Start("rooms.vln", &sink));

    // Reads all along the run, racing the worker on purpose; the run's end, not the worker's state,
    // ends the loop.
    std::vector<BSPStatistics> seen;
    while (!ui.Ended())
    {
        ui.Pump();
        CompileStatistics blocks;
        compiler.GetStatistics(SECTION_GENERAL, &blocks.General);
        compiler.GetStatistics(SECTION_HSR, &blocks.HSR);
        compiler.GetStatistics(SECTION_ESR, &blocks.ESR);
        compiler.GetStatistics(SECTION_BSP, &blocks.BSP);
        compiler.GetStatistics(SECTION_PRT, &blocks.PRT);
        compiler.GetStatistics(SECTION_PVS, &blocks.PVS);
        compiler.GetStatistics(SECTION_TJR, &blocks.TJR);
        seen.push_back(blocks.BSP);
        const CompileSettings settings = compiler.GetSettings();
        compiler.SetOptions(SECTION_TJR, &settings.TJR); // the same value, written whole
        (void)compiler.CopyStatistics();
    }
    compiler.Wait();
    ui.Pump();

    EXPECT_FALSE(ui.Deadlocked());
    EXPECT_EQ(compiler.GetRunSettings().BSP.SplitterSample, 60); // taken before the change
    CompileSettings after = compiler.GetSettings();
    EXPECT_EQ(after.BSP.SplitterSample, 7);
    EXPECT_FALSE(after.PVS.Enabled);
    // The PVS stage was skipped, the T-junction stage after it ran.
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"begin 1", "end 1", "begin 3", "end 3", "begin 4",
                                                      "end 4", "begin 6", "end 6", "ended loaded"}));
    EXPECT_TRUE(sink.GetText(STAGE_PVS).empty());
    // A block is seen either as its stage left it (zero while the stage runs) or as it ends.
    const BSPStatistics final = compiler.GetStatisticsBlocks().BSP;
    ASSERT_GT(final.NodeCount, 0);
    const auto same = [](const BSPStatistics& a, const BSPStatistics& b)
    { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const BSPStatistics& bsp : seen)
        EXPECT_TRUE(same(bsp, BSPStatistics{}) || same(bsp, final));
}

// A renderer that hands every change to the stand-in user-interface thread and waits there until
// it is drawn (the desktop log window leaves its changes in the sink instead, so its worker never
// waits); it draws into its own copy of the panes.
class CHandOffRenderer : public CPaneModelListener
{
public:
    explicit CHandOffRenderer(CRunGate& ui) : m_Ui(ui), m_Panes(PANE_COUNT) {}
    void OnActivePaneChanged(int, int) override {}
    void OnTextAppended(int pane, int32_t start, std::string_view text, int) override
    {
        m_Ui.Post(
            [this, pane, start, copy = std::string(text)]
            {
                std::string& mirror = m_Panes[static_cast<size_t>(pane)];
                EXPECT_EQ(static_cast<size_t>(start), mirror.size());
                mirror += copy;
            });
    }
    void OnTextTruncated(int pane, int32_t length) override
    {
        m_Ui.Post([this, pane, length]
                  { m_Panes[static_cast<size_t>(pane)].resize(static_cast<size_t>(length)); });
    }
    // Only on the user-interface thread.
    const std::string& Pane(int pane) const { return m_Panes[static_cast<size_t>(pane)]; }

private:
    CRunGate& m_Ui;
    std::vector<std::string> m_Panes;
};

// Pause, Resume and Stop write their notes from the user-interface thread while the worker is
// waiting for that thread inside a sink call; neither may wait for the other, and the renderer
// still sees every change in order.
TEST(SinkThreadRule, PauseResumeAndStopDuringABlockingHandOffDoNotDeadlock)
{
    CCompiler compiler;
    LoadRooms(compiler);
    CEventLog log(compiler);
    CRunGate ui(nullptr, &log);
    CHandOffRenderer renderer(ui);
    CMemorySink sink(PANE_COUNT, &renderer);
    compiler.SetRunListener(&ui);
    ui.HoldAt(CRunGate::Point::StageBegin(STAGE_BSP));
    ASSERT_TRUE(compiler.Start("rooms.vln", &sink));
    ASSERT_TRUE(ui.WaitUntilHeld());
    ui.Open();
    // Each request is made while the worker waits for this thread: it cannot get past its next
    // hand-off until this thread pumps, once per request.
    const std::function<void()> requests[] = {[&] { compiler.Pause(); }, [&] { compiler.Resume(); },
                                              [&] { compiler.Pause(); }, [&] { compiler.Stop(); }};
    for (const auto& request : requests)
    {
        ASSERT_TRUE(ui.WaitUntilPosted());
        request();
        ui.Pump();
    }
    EXPECT_TRUE(ui.PumpUntilEnded());
    compiler.Wait();
    ui.Pump();

    EXPECT_FALSE(ui.Deadlocked());
    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    for (int pane = 0; pane < PANE_COUNT; ++pane)
        EXPECT_EQ(renderer.Pane(pane), sink.GetText(pane)) << "pane " << pane;
    EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n"));
    // The requests came a few hand-offs into the BSP stage: the stop reached it, and it says so.
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"begin 1", "end 1", "begin 3", "end 3 cancelled",
                                                      "ended loaded cancelled"}));
    EXPECT_TRUE(EndsWith(sink.GetText(STAGE_BSP), "BSP compilation cancelled.")) << sink.GetText(STAGE_BSP);
}

// A front end that destroys a document while its compile runs: StopAndWait with a pump of the
// user-interface loop lets the worker's pending hand-offs through until it has ended.
TEST(CompilerShutdown, StopAndWaitPumpsUntilTheWorkerHasEnded)
{
    CRunGate ui;
    CHandOffRenderer renderer(ui);
    CMemorySink sink(PANE_COUNT, &renderer);
    {
        CCompiler compiler;
        LoadRooms(compiler);
        CEventLog events(compiler);
        events.OnBegin = [&](int32_t stage) { ui.Reach("stage " + std::to_string(stage)); };
        compiler.SetRunListener(&events);
        ui.HoldAt(CRunGate::Point::Reached("stage 3"));
        ASSERT_TRUE(compiler.Start("rooms.vln", &sink));
        ASSERT_TRUE(ui.WaitUntilHeld());
        ui.Open(); // the worker now waits for its next hand-off, which only the pump below runs
        compiler.StopAndWait([&] { ui.Pump(); });
        EXPECT_FALSE(compiler.IsWorkerActive());
        ASSERT_FALSE(events.Events().empty());
        EXPECT_EQ(events.Events().back(), "ended loaded cancelled");
    }
    EXPECT_FALSE(ui.Deadlocked());
    EXPECT_EQ(renderer.Pane(PANE_GENERAL), sink.GetText(PANE_GENERAL));
    EXPECT_TRUE(EndsWith(sink.GetText(PANE_GENERAL), "Success\r\n"));
}

} // namespace
