/*
 * Runs the T-junction repair stage through the compiler on tiny scenes, then compares the stage's
 * pane text exactly and its statistics with vertices counted in the result. The TJRStage
 * constructor configures the compiler and completes the run, so a test body reads finished state.
 * Its withTree flag decides whether the repaired polygons are those of the scene's meshes or those
 * of the BSP tree.
 */
#include "bsp/BSPTree.h"
#include "compiler/Compiler.h"
#include "core/Mesh.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/SignalSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{
const std::string HEAD =
    "\r\nT-Junction Repair Processor v1.0.0\r\n\r\n* Beginning T-Junction repair process.";
const std::string WORK = "\r\n* Pre-compiling adjacency information \t- Success"
                         "\r\n* Repairing all encountered T-Junctions \t- Success";
const std::string DONE = "\r\n* T-Junction repair completed successfully.";

// A 2x1x1 box with a 1x1x1 box standing on its left half: the upper box's bottom corners at x = 1 lie
// on the long edges of the lower box's top face.
void Step(SceneLists& scene)
{
    // The corners (1, 1, 0) and (1, 1, 1) fall inside the edges from x = 0 to x = 2, while the
    // upper box's corners at x = 0 meet corners of the lower one.
    scene.Meshes.push_back(MakeBox({0, 0, 0}, {2, 1, 1}));
    scene.Meshes.push_back(MakeBox({0, 1, 0}, {1, 2, 1}));
}

struct TJRStage
{
    // SetSink and the callbacks keep addresses inside this object, so it has to stay where it was
    // constructed.
    CCompiler Compiler;
    CSignalSink Sink;

    // With stopAt, Stop is requested during the task whose line contains it.
    TJRStage(std::function<void(SceneLists&)> build, bool withTree, const std::string& stopAt = {})
    {
        CompileSettings settings = Compiler.GetSettings();
        settings.HSR.Enabled = false;
        // One flag switches the three stages together, since portals and visibility work on the
        // tree that BSP builds.
        settings.BSP.Enabled = settings.PRT.Enabled = settings.PVS.Enabled = withTree;
        Compiler.SetOptions(SECTION_HSR, &settings.HSR);
        Compiler.SetOptions(SECTION_BSP, &settings.BSP);
        Compiler.SetOptions(SECTION_PRT, &settings.PRT);
        Compiler.SetOptions(SECTION_PVS, &settings.PVS);
        Compiler.SetSceneLoader(
            [build](const std::string&, SceneLists& scene)
            {
                build(scene);
                return true;
            });
        Compiler.SetFileName("level.vln");
        Compiler.SetSink(&Sink);
        // The inner handler is registered when the outer one fires, so a figure printed by an
        // earlier task does not trigger the stop.
        if (!stopAt.empty())
            // Once the task's first figure stands after its mark, as a user's Stop would find it.
            Sink.On(STAGE_TJR, stopAt, [this] { Sink.On(STAGE_TJR, "0%", [this] { Compiler.Stop(); }); });
        // Run is expected to return true for a cancelled compile as well, so this also holds with
        // stopAt.
        EXPECT_TRUE(Compiler.Run());
    }
    std::string Pane() const { return Sink.GetText(STAGE_TJR); }
    const TJRStatistics& Stats() const { return Compiler.GetStatisticsBlocks().TJR; }
};

int32_t VertexSum(const std::vector<const CPolygonBase*>& polygons)
{
    int32_t sum = 0;
    for (const CPolygonBase* p : polygons)
        sum += p->VertexCount;
    return sum;
}
} // namespace

TEST(StageTJR, RepairsTheBrushesInPlaceWithoutATree)
{
    TJRStage run(Step, false);
    EXPECT_EQ(run.Pane(), HEAD + WORK + DONE);
    const CMesh& lower = *run.Compiler.GetScene().Meshes[0];
    // The +y face of the lower box (faces -x, +x, -y, +y, -z, +z) gains both corners.
    EXPECT_EQ(lower.Polygons[3]->VertexCount, 6);
    std::vector<const CPolygonBase*> all;
    for (const auto& mesh : run.Compiler.GetScene().Meshes)
        for (const auto& p : mesh->Polygons)
            all.push_back(p.get());
    // Two boxes of six quads give 12 polygons and 12 * 4 = 48 vertices before the repair.
    EXPECT_EQ(run.Stats().ScenePolygons, 12);
    EXPECT_EQ(run.Stats().PreProcessVertices, 48);
    EXPECT_EQ(run.Stats().PostProcessVertices, VertexSum(all));
    EXPECT_EQ(run.Stats().TJunctionsRepaired, run.Stats().PostProcessVertices - 48);
    // A lower bound: the two corners on the top face are certain, but the lower box's -z and +z
    // faces share those edges and can gain vertices too.
    EXPECT_GE(run.Stats().TJunctionsRepaired, 2);
}

TEST(StageTJR, RepairsTheTreePolygonsWhenATreeWasBuilt)
{
    TJRStage run(Step, true);
    EXPECT_EQ(run.Pane(), HEAD + WORK + DONE);
    const CBSPTree* tree = run.Compiler.GetTree();
    ASSERT_NE(tree, nullptr);
    std::vector<const CPolygonBase*> all;
    for (const auto& p : tree->Polygons)
        all.push_back(p.get());
    // Building the tree may split polygons, so the counts are compared with the tree itself
    // instead of fixed numbers.
    EXPECT_EQ(run.Stats().ScenePolygons, static_cast<int32_t>(all.size()));
    EXPECT_EQ(run.Stats().PostProcessVertices, VertexSum(all));
    EXPECT_EQ(run.Stats().TJunctionsRepaired,
              run.Stats().PostProcessVertices - run.Stats().PreProcessVertices);
}

TEST(StageTJR, NothingToRepairEndsWithoutAClosingLine)
{
    TJRStage run(
        [](SceneLists& scene) {
            scene.Meshes.push_back(MakeDetailBox({0, 0, 0}, {1, 1, 1}));
        },
        false);
    EXPECT_EQ(run.Pane(), HEAD);
}

TEST(StageTJR, CancelledWhileRepairingWritesNoMark)
{
    TJRStage run(Step, false, "Repairing all");
    // The stop arrives in the second task, so the first still carries its Success mark.
    EXPECT_EQ(run.Pane(), HEAD + "\r\n* Pre-compiling adjacency information \t- Success" +
                              "\r\n* Repairing all encountered T-Junctions \t- Cancelling..." +
                              "\r\n* T-Junction repair cancelled.");
}
