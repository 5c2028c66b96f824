/*
 * Compiles one sealed box or the example level and checks what exterior surface removal writes to
 * its pane, what it leaves of the scene and how its polygon counts join those of the stage before
 * it. CompileRun passes scene, settings and stop point to StageRun, and each test then reads the
 * outcome through the Sink and Compiler members. Where the outcome is fixed the pane is compared
 * as a whole; for the example level only endings, the absence of "Failure!" and relations between
 * counts are checked.
 */
#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/StageRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace
{
const std::string HEAD = "\r\nESR Processor v1.0.0\r\n\r\n* Beginning exterior surface removal process.";
const std::string DONE = "\r\n* Exterior surface removal completed successfully.";

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: with a text of 3 characters and a suffix of 5 the unsigned
    // difference would wrap round, and compare would throw for a start beyond the end.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs a compiler over a scene from `build` (or from the file at path when build is empty).
struct CompileRun : StageRun
{
    // With stopAt, Stop is requested during the task whose line contains it.
    CompileRun(const std::string& path, std::function<void(SceneLists&)> build,
               const std::function<void(CompileSettings&)>& set, const std::string& stopAt = {})
        : StageRun(path, std::move(build), set, STAGE_ESR, stopAt, "Please Wait...")
    {
    }
};

const std::string EXAMPLE = std::string(KESTRIN_SOURCE_DIR) + "/examples/rooms.vln";
} // namespace

// Finding no leaf to start from marks the flood "Failure!" but does not fail the stage: the
// closing line is still the successful one, and the box keeps all six faces.
TEST(StageESR, SealedLevelWithAutomaticStartLeavesTheScene)
{
    CompileRun run(
        "sealed.vln",
        [](SceneLists& scene) {
            scene.Meshes.push_back(MakeInwardBox({0, 0, 0}, {256, 128, 256}));
        },
        [](CompileSettings& s)
        {
            // The reset drops whatever the settings held before, so only the assignments after it
            // decide which stages run.
            s = CompileSettings();
            s.HSR.Enabled = s.BSP.Enabled = s.PRT.Enabled = s.PVS.Enabled = s.TJR.Enabled = false;
            s.ESR.Enabled = true;
        });
    EXPECT_EQ(
        run.Sink.GetText(STAGE_ESR),
        HEAD + "\r\n* Compiling tree ready for surface determination \t- Success" +
            "\r\n* Compiling portals for surface determination \t- Success" +
            "\r\n* Flooding level for surface determination \t- Failure!" +
            "\r\n\r\nUser specified automatic starting leaf determination, but\r\nno empty starting leaf "
            "could be found along the exterior\r\nof the scene.\r\n" +
            DONE);
    const auto& meshes = run.Compiler.GetScene().Meshes;
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_NE(meshes[0], nullptr);
    EXPECT_EQ(meshes[0]->PolygonCount(), 6);
}

// The example level through the default stages, and with exterior surface removal added: every stage
// completes without a failure, and removing the outer shell leaves fewer polygons in the tree.
TEST(StageESR, ExampleLevelCompilesWithAndWithoutESR)
{
    // Entry 0 is the default run and entry 1 the one with ESR, to be compared once both are done.
    size_t polygons[2] = {};
    for (const bool esr : {false, true})
    {
        SCOPED_TRACE(esr ? "with ESR" : "default");
        CompileRun run(EXAMPLE, {}, [esr](CompileSettings& s) { s.ESR.Enabled = esr; });
        for (int pane = STAGE_HSR; pane <= STAGE_TJR; ++pane)
        {
            SCOPED_TRACE(pane);
            const std::string text = run.Sink.GetText(pane);
            EXPECT_EQ(text.find("Failure!"), std::string::npos) << text;
            // Without ESR its pane need not hold a closing line, so only the search for "Failure!"
            // applies to it.
            if (pane != STAGE_ESR || esr)
            {
                EXPECT_TRUE(EndsWith(text, "completed successfully.")) << text;
            }
        }
        ASSERT_NE(run.Compiler.GetTree(), nullptr);
        polygons[esr ? 1 : 0] = run.Compiler.GetTree()->Polygons.size();
        if (esr)
        {
            const ESRStatistics& stats = run.Compiler.GetStatisticsBlocks().ESR;
            EXPECT_LT(stats.PostProcessPolygons, stats.PreProcessPolygons);
            // ESR starts from exactly the polygons HSR left.
            EXPECT_EQ(stats.PreProcessPolygons, run.Compiler.GetStatisticsBlocks().HSR.PostProcessPolygons);
        }
        const TJRStatistics& tjr = run.Compiler.GetStatisticsBlocks().TJR;
        // Each repair inserts one vertex, so 100 vertices growing to 107 must be reported as 7
        // repairs.
        EXPECT_EQ(tjr.TJunctionsRepaired, tjr.PostProcessVertices - tjr.PreProcessVertices);
    }
    EXPECT_LT(polygons[1], polygons[0]);
}

TEST(StageESR, CancelledDuringThePortalsWritesNoMark)
{
    CompileRun run(
        EXAMPLE, {}, [](CompileSettings& s) { s.ESR.Enabled = true; }, "Compiling portals");
    EXPECT_EQ(run.Sink.GetText(STAGE_ESR),
              HEAD + "\r\n* Compiling tree ready for surface determination \t- Success" +
                  "\r\n* Compiling portals for surface determination \t- Cancelling..." +
                  "\r\n* Exterior surface removal cancelled.");
    // The cancel ends the whole run, not just this stage, so the BSP pane stays untouched.
    EXPECT_FALSE(run.Sink.Written(STAGE_BSP));
}
