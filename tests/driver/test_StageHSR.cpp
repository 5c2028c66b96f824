/*
 * Runs hidden-surface removal on two or three small meshes and checks the pane text together with
 * the mesh list it leaves behind. HSRStage hands the scene builder and an optional stop point to
 * StageRun, and the tests read the result through Pane and Meshes. Between them they cover a full
 * run, bad input, a scene with too little to clip and a cancel, each with its own closing text.
 */
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/StageRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace
{
const std::string HEAD = "\r\nHSR Processor v1.0.0\r\n\r\n* Beginning hidden-surface removal process.";
const std::string DONE = "\r\n* Hidden-surface removal completed successfully.";

// Runs only the HSR stage on the scene `build` makes and keeps the compiler for inspection.
struct HSRStage : StageRun
{
    // With stopAt, Stop is requested during the task whose line contains it.
    explicit HSRStage(std::function<void(SceneLists&)> build, const std::string& stopAt = {})
        : StageRun(
              "level.vln", std::move(build),
              [](CompileSettings& settings)
              {
                  // The repair stage would otherwise edit the brushes in place when no tree
                  // exists, and the tests would no longer see the meshes as HSR left them.
                  settings.BSP.Enabled = settings.PRT.Enabled = settings.PVS.Enabled = settings.TJR.Enabled =
                      false;
                  settings.HSR.Enabled = true;
              },
              STAGE_HSR, stopAt)
    {
    }
    std::string Pane() const { return Sink.GetText(STAGE_HSR); }
    // Refers to the compiler's own list, so it is good only while this object lives.
    const std::vector<std::unique_ptr<CMesh>>& Meshes() { return Compiler.GetScene().Meshes; }
};
} // namespace

// Entry 0 is a detail mesh and takes no part. The brushes in entries 1 and 2 overlap between 1 and
// 2 on each axis, so there are hidden surfaces to clip.
TEST(StageHSR, ReplacesTheBrushesByOneMeshInTheFirstFreeEntry)
{
    HSRStage run(
        [](SceneLists& scene)
        {
            scene.Meshes.push_back(MakeDetailBox({0, 5, 0}, {1, 6, 1}));
            scene.Meshes.push_back(MakeBox({0, 0, 0}, {2, 2, 2}));
            scene.Meshes.push_back(MakeBox({1, 1, 1}, {3, 3, 3}));
        });
    EXPECT_EQ(run.Pane(), HEAD + "\r\n* Building mesh solid area information \t- Success" +
                              "\r\n* Clipping meshes for surface removal \t- Success" + DONE);
    // The list keeps its length: the merged mesh takes entry 1 and entry 2 becomes null instead of
    // being erased, so code that walks the list after HSR must expect null entries.
    ASSERT_EQ(run.Meshes().size(), 3u);
    EXPECT_TRUE(run.Meshes()[0]->IsDetail());
    ASSERT_NE(run.Meshes()[1], nullptr);
    EXPECT_TRUE(run.Meshes()[1]->IsBrush());
    EXPECT_EQ(run.Meshes()[2], nullptr);
    const HSRStatistics& stats = run.Compiler.GetStatisticsBlocks().HSR;
    EXPECT_EQ(stats.SceneBrushes, 2);
    // Two brushes of six faces each; the detail box is not counted.
    EXPECT_EQ(stats.PreProcessPolygons, 12);
    EXPECT_EQ(stats.PostProcessPolygons, run.Meshes()[1]->PolygonCount());
}

// The mesh without polygons stops the first task, so clipping never starts and no entry is merged
// or cleared: the counts stay 6, 0 and 6.
TEST(StageHSR, BrushWithoutPolygonsFailsAndLeavesTheScene)
{
    HSRStage run(
        [](SceneLists& scene)
        {
            scene.Meshes.push_back(MakeBox({0, 0, 0}, {2, 2, 2}));
            scene.Meshes.push_back(std::make_unique<CMesh>());
            scene.Meshes.push_back(MakeBox({1, 1, 1}, {3, 3, 3}));
        });
    EXPECT_EQ(run.Pane(), HEAD + "\r\n* Building mesh solid area information \t- Failure!" +
                              "\r\n* Reason: invalid input (0x821603EA): something the stage needs is "
                              "missing or empty (a mesh or tree without polygons)." +
                              "\r\n* Hidden-surface removal failed.");
    ASSERT_EQ(run.Meshes().size(), 3u);
    EXPECT_EQ(run.Meshes()[0]->PolygonCount(), 6);
    EXPECT_EQ(run.Meshes()[1]->PolygonCount(), 0);
    EXPECT_EQ(run.Meshes()[2]->PolygonCount(), 6);
}

// Two meshes but one brush, as detail does not count. The stage writes no task line and still
// closes as completed.
TEST(StageHSR, SkipsScenesWithFewerThanTwoBrushes)
{
    HSRStage run(
        [](SceneLists& scene)
        {
            scene.Meshes.push_back(MakeBox({0, 0, 0}, {2, 2, 2}));
            scene.Meshes.push_back(MakeDetailBox({1, 1, 1}, {3, 3, 3}));
        });
    EXPECT_EQ(run.Pane(), HEAD + "\r\n* Zero or Single mesh scene found. Skipping HSR process." + DONE);
    ASSERT_EQ(run.Meshes().size(), 2u);
    EXPECT_EQ(run.Meshes()[0]->PolygonCount(), 6);
}

// Two brushes are needed here: with fewer the stage skips clipping, and the stop tied to that task
// would never be requested.
TEST(StageHSR, CancelledWhileClippingWritesNoMark)
{
    HSRStage run(
        [](SceneLists& scene)
        {
            scene.Meshes.push_back(MakeBox({0, 0, 0}, {2, 2, 2}));
            scene.Meshes.push_back(MakeBox({1, 1, 1}, {3, 3, 3}));
        },
        "Clipping meshes");
    EXPECT_EQ(run.Pane(), HEAD + "\r\n* Building mesh solid area information \t- Success" +
                              "\r\n* Clipping meshes for surface removal \t- Cancelling..." +
                              "\r\n* Hidden-surface removal cancelled.");
}
