// What a stage gets from its run: the one thread rule, the progress protocol of a task, and run control
// that holds a processor's helper threads too. A processor is driven here through the fake context,
// without a compiler.

#include "bsp/BSPTree.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Mesh.h"
#include "driver/MemorySink.h"
#include "tests/support/FakeRunContext.h"
#include "tests/support/TreeBuilders.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <thread>

TEST(CStageThreads, OneRuleForEveryStage)
{
    CFakeRunContext single(1);
    CFakeRunContext four(4);
    struct Case
    {
        const char* Name;
        const CRunContext* Context;
        int32_t Own;
        int32_t Count;
        bool RunPool; // the run's pool, rather than one of the stage's own
    };
    const Case cases[] = {
        {"no run, no count", nullptr, 0, 1, false},    {"no run, own count", nullptr, 3, 3, false},
        {"run of one thread", &single, 0, 1, false},   {"run of four", &four, 0, 4, true},
        {"own count inside a run", &four, 2, 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const CStageThreads threads(c.Context, c.Own);
        EXPECT_EQ(threads.Count(), c.Count);
        EXPECT_EQ(threads.Pool() != nullptr, c.Count > 1);
        if (c.Count > 1)
        {
            EXPECT_EQ(threads.Pool() == four.GetPool(), c.RunPool);
        }
    }
}

TEST(ProgressTask, OpensStepsAndEndsATaskInItsPane)
{
    CMemorySink sink(PANE_COUNT);
    sink.Write(STAGE_BSP, 0, false, "\r\nBanner\r\n");
    BeginProgressTask(&sink, STAGE_BSP, "Counting \t- ", 200);
    EXPECT_EQ(sink.GetText(STAGE_BSP), "\r\nBanner\r\n\r\n* Counting \t- 0%");
    StepProgressTask(&sink, 1);
    StepProgressTask(&sink, 1);
    EXPECT_EQ(sink.GetText(STAGE_BSP), "\r\nBanner\r\n\r\n* Counting \t- 1%");
    EndProgressTask(&sink, STAGE_BSP, true);
    BeginProgressTask(&sink, STAGE_BSP, "Waiting \t- ", 10, FIGURE_PLEASE_WAIT);
    EXPECT_EQ(sink.GetText(STAGE_BSP),
              "\r\nBanner\r\n\r\n* Counting \t- Success\r\n* Waiting \t- Please Wait...");
    EndProgressTask(&sink, STAGE_BSP, false);
    EXPECT_EQ(sink.GetText(STAGE_BSP), "\r\nBanner\r\n\r\n* Counting \t- Success\r\n* Waiting \t- Failure!");

    // Without a sink nothing happens.
    BeginProgressTask(nullptr, STAGE_BSP, "Counting \t- ", 1);
    StepProgressTask(nullptr, 1);
    EndProgressTask(nullptr, STAGE_BSP, true);
}

namespace
{

std::unique_ptr<CBSPTree> LevelTree(CRunContext* context)
{
    static const SceneLists level = GenerateSizedLevel(16000);
    auto tree = std::make_unique<CBSPTree>();
    tree->Options = TreeOptions();
    tree->Context = context;
    for (const auto& mesh : level.Meshes)
    {
        if (!mesh || mesh->IsDetail())
            continue;
        std::vector<const CPolygon*> polygons;
        for (const auto& p : mesh->Polygons)
            polygons.push_back(p.get());
        EXPECT_EQ(tree->AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size())), RESULT_OK);
    }
    return tree;
}

} // namespace

// The tree build on four threads, paused from the start: it waits in CheckContinue until resumed, no unit
// of work having passed, then builds the same tree as without a run; stopped, it ends cancelled.
TEST(CFakeRunContext, HoldsAndStopsAProcessorWithoutACompiler)
{
    const std::unique_ptr<CBSPTree> reference = LevelTree(nullptr);
    ASSERT_EQ(reference->Compile(), RESULT_OK);

    CRunGate gate;
    CFakeRunContext context(4);
    context.SetGate(&gate);
    context.Pause();
    const std::unique_ptr<CBSPTree> tree = LevelTree(&context);
    gate.HoldAt(CRunGate::Point::Reached("paused"));
    int32_t status = -1;
    std::thread build([&] { status = tree->Compile(); });
    EXPECT_TRUE(gate.WaitUntilHeld());
    EXPECT_EQ(context.GetPassed(), 0);
    gate.Open();
    context.Resume();
    build.join();
    EXPECT_EQ(status, RESULT_OK);
    EXPECT_GT(context.GetPassed(), 0);
    EXPECT_EQ(SerializeTree(*tree), SerializeTree(*reference));

    CFakeRunContext stopped(4);
    stopped.Stop();
    EXPECT_EQ(LevelTree(&stopped)->Compile(), RESULT_CANCELLED);
}
