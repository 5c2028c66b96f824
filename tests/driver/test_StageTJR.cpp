/*
 * Checks T-junction repair on both of its inputs, the brushes of the scene when no tree was built
 * and the polygons of the tree when one was, and then that the thread count does not change the
 * result. TJRStage runs a small scene through StageRun, its withTree flag choosing the input; the
 * last test sets up its own compilers, as it varies level and thread count. The reported
 * statistics are held against vertex counts summed from the polygons themselves, so a counter that
 * drifts from the geometry shows up.
 */
#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/StageRun.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace
{
const std::string HEAD =
    "\r\nT-Junction Repair Processor v1.0.0\r\n\r\n* Beginning T-Junction repair process.";
// Kept apart from HEAD and DONE because a run with nothing to repair, or one that is cancelled,
// does not write both of these lines.
const std::string WORK = "\r\n* Pre-compiling adjacency information \t- Success"
                         "\r\n* Repairing all encountered T-Junctions \t- Success";
const std::string DONE = "\r\n* T-Junction repair completed successfully.";

// A 2x1x1 box with a 1x1x1 box standing on its left half: the upper box's bottom corners at x = 1 lie
// on the long edges of the lower box's top face.
void Step(SceneLists& scene)
{
    scene.Meshes.push_back(MakeBox({0, 0, 0}, {2, 1, 1}));
    // Its bottom corners at x = 0 coincide with corners of the lower box and need no repair; only
    // (1, 1, 0) and (1, 1, 1) fall inside an edge.
    scene.Meshes.push_back(MakeBox({0, 1, 0}, {1, 2, 1}));
}

struct TJRStage : StageRun
{
    // With stopAt, Stop is requested during the task whose line contains it.
    TJRStage(std::function<void(SceneLists&)> build, bool withTree, const std::string& stopAt = {})
        : StageRun(
              "level.vln", std::move(build),
              [withTree](CompileSettings& settings)
              {
                  // HSR would merge the two boxes into one mesh, and the tests count on both
                  // arriving as they were added, with the lower box in entry 0.
                  settings.HSR.Enabled = false;
                  // Portals and PVS build on the tree, so they are switched together with it.
                  settings.BSP.Enabled = settings.PRT.Enabled = settings.PVS.Enabled = withTree;
              },
              STAGE_TJR, stopAt)
    {
    }
    std::string Pane() const { return Sink.GetText(STAGE_TJR); }
    const TJRStatistics& Stats() const { return Compiler.GetStatisticsBlocks().TJR; }
};

// Takes plain pointers so that mesh and tree polygons can be summed alike; their owner must
// outlive the call. An empty list gives 0.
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
    EXPECT_EQ(run.Stats().ScenePolygons, 12);
    // Twelve faces of four corners each.
    EXPECT_EQ(run.Stats().PreProcessVertices, 48);
    EXPECT_EQ(run.Stats().PostProcessVertices, VertexSum(all));
    EXPECT_EQ(run.Stats().TJunctionsRepaired, run.Stats().PostProcessVertices - 48);
    // The top face alone gains two. The lower box's sides at z = 0 and z = 1 share the edges those
    // corners lie on, so the total may be higher and only a minimum is checked.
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
    // Building the tree may split polygons, so the expected numbers come from the tree itself and
    // not from the 12 faces of the scene.
    EXPECT_EQ(run.Stats().ScenePolygons, static_cast<int32_t>(all.size()));
    EXPECT_EQ(run.Stats().PostProcessVertices, VertexSum(all));
    EXPECT_EQ(run.Stats().TJunctionsRepaired,
              run.Stats().PostProcessVertices - run.Stats().PreProcessVertices);
}

// A lone detail box is no brush and there is no tree, so the stage stops after its heading, with
// neither task lines nor DONE.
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
    // The first task has already earned its "Success", while the second shows "Cancelling..."
    // where its mark would stand.
    EXPECT_EQ(run.Pane(), HEAD + "\r\n* Pre-compiling adjacency information \t- Success" +
                              "\r\n* Repairing all encountered T-Junctions \t- Cancelling..." +
                              "\r\n* T-Junction repair cancelled.");
}

// Hidden surface removal and the repair run their pairs on worker threads: the polygons of the compiled
// tree are the same, bit for bit, for every thread count.
TEST(StageTJR, SamePolygonsForEveryThreadCount)
{
    struct Level
    {
        const char* Name;
        // Called anew for every compile, since the stages change the meshes they are given; it has
        // to return the same level each time for the outcomes to be comparable.
        std::function<SceneLists()> Make;
    };
    MultiRoomOptions rooms;
    rooms.RoomsX = 3;
    rooms.RoomsZ = 2;
    rooms.PillarsPerRoom = 4;
    const Level levels[] = {{"sized", [] { return GenerateSizedLevel(3000, 7); }},
                            {"rooms", [rooms] { return GenerateMultiRoom(rooms); }}};
    struct Outcome
    {
        std::vector<uint32_t> Bits; // every vertex field of every tree polygon, in order
        int32_t Removed = 0;
        int32_t Repaired = 0;
    };
    auto compile = [](const Level& level, int32_t threads)
    {
        CCompiler compiler;
        CompileSettings settings = compiler.GetSettings();
        settings.HSR.Enabled = settings.BSP.Enabled = settings.TJR.Enabled = true;
        settings.PRT.Enabled = settings.PVS.Enabled = false;
        compiler.SetOptions(SECTION_HSR, &settings.HSR);
        compiler.SetOptions(SECTION_BSP, &settings.BSP);
        compiler.SetOptions(SECTION_PRT, &settings.PRT);
        compiler.SetOptions(SECTION_PVS, &settings.PVS);
        compiler.SetOptions(SECTION_TJR, &settings.TJR);
        compiler.SetSceneLoader(
            [&level](const std::string&, SceneLists& scene)
            {
                scene = level.Make();
                return true;
            });
        compiler.SetFileName("level.vln");
        compiler.SetThreadCount(threads);
        EXPECT_TRUE(compiler.Run());
        Outcome outcome;
        outcome.Removed = compiler.GetStatisticsBlocks().HSR.PolygonsRemoved;
        outcome.Repaired = compiler.GetStatisticsBlocks().TJR.TJunctionsRepaired;
        const CBSPTree* tree = compiler.GetTree();
        // An ASSERT cannot be used in a lambda that returns a value, so the null tree is reported
        // here and the early return below avoids reading through it.
        EXPECT_NE(tree, nullptr);
        if (!tree)
            return outcome;
        // Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different, and a
        // NaN equals another with the same bits.
        auto add = [&](float value) { outcome.Bits.push_back(std::bit_cast<uint32_t>(value)); };
        for (const auto& p : tree->Polygons)
        {
            // The count keeps polygon borders in the sequence: at eight values a vertex, two
            // triangles give 2 * (1 + 24) = 50 entries, but one six-sided polygon gives 1 + 48 =
            // 49.
            outcome.Bits.push_back(static_cast<uint32_t>(p->VertexCount));
            for (const Vertex& v : p->VertexSpan())
            {
                for (const float f : {v.Position.x, v.Position.y, v.Position.z, v.Normal.x, v.Normal.y,
                                      v.Normal.z, v.tu, v.tv})
                    add(f);
            }
        }
        return outcome;
    };
    for (const Level& level : levels)
    {
        SCOPED_TRACE(level.Name);
        const Outcome one = compile(level, 1);
        // Without any repair the comparisons below would match while proving nothing about the
        // repair's threads.
        EXPECT_GT(one.Repaired, 0);
        for (const int32_t threads : {2, 8})
        {
            SCOPED_TRACE(threads);
            const Outcome many = compile(level, threads);
            EXPECT_EQ(many.Removed, one.Removed);
            EXPECT_EQ(many.Repaired, one.Repaired);
            // Compared as a single bool, so a mismatch does not print the contents of the vectors.
            EXPECT_TRUE(many.Bits == one.Bits);
        }
    }
}
