// Recompiles of a saved scene file: a save during a compile stops it and compiles the new file once, a
// broken save keeps the last good build, and neither moves the view.
#include "bsp/BSPTree.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "gui/view/LogWindow.h"
#include "tests/gui/support/GatedView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <QTabBar>

#include <memory>
#include <string>

namespace
{

// A sealed room with a player start; pillars stand inside it, so each count gives another build.
std::string RoomLevel(int pillars)
{
    std::string brushes = MapRoomBrushes({0, 0, 0}, {512, 256, 128}, 16);
    for (int i = 0; i < pillars; ++i)
        brushes += MapBoxBrush({64.0 + 96 * i, 96, 0}, {96.0 + 96 * i, 160, 128});
    return MapEntityText({{"classname", "worldspawn"}}, brushes) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "32 32 64"}});
}

class GuiRecompile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        level = scratch.Write("level.map", RoomLevel(1));
        ASSERT_TRUE(doc.OnNewDocument());
        doc.SetSceneFile(level);
    }
    int32_t SceneBrushes() const
    {
        GeneralStatistics general;
        doc.GetCompiler().GetStatistics(-1, &general);
        return general.SceneBrushes;
    }
    int32_t Leaves() const
    {
        const CBSPTree* tree = doc.GetCompiler().GetTree();
        return tree ? tree->GetLeafCount() : -1;
    }

    CScratchDir scratch;
    std::string level;
    CScriptedPrompt prompt;
    CCompilerDoc doc{prompt};
    CCompilerView view{doc};
};

TEST_F(GuiRecompile, ASaveDuringACompileStopsItAndCompilesTheNewFileOnce)
{
    CGatedView gated(doc, view);
    gated.HoldAtTheStart();
    doc.OnSceneSaved();
    ASSERT_TRUE(gated.Gate.WaitUntilHeld());
    EXPECT_EQ(doc.GetRunsStarted(), 1);

    // The designer saves again while the first run still reads the old level.
    scratch.Write("level.map", RoomLevel(3));
    doc.OnSceneChanging();
    EXPECT_EQ(doc.GetCompiler().GetStatus(), STATUS_CANCELLING);
    doc.OnSceneSaved();
    EXPECT_TRUE(doc.IsRecompilePending());
    gated.Gate.Open();
    ASSERT_TRUE(WaitUntilIdle(doc));

    EXPECT_EQ(doc.GetRunsStarted(), 2);
    EXPECT_FALSE(doc.IsRecompilePending());
    ASSERT_NE(doc.GetLastResult(), nullptr);
    EXPECT_EQ(doc.GetLastResult()->Status, EXIT_COMPILED);
    EXPECT_EQ(SceneBrushes(), 6 + 3);
    // A recompile leaves the options page in front, as the designer left it.
    EXPECT_EQ(view.GetUpperTabs().GetTabBar().currentIndex(), 0);
}

TEST_F(GuiRecompile, ABrokenSaveKeepsTheLastGoodBuildAndTheNextGoodOneReplacesIt)
{
    doc.OnCompile();
    ASSERT_TRUE(WaitUntilIdle(doc));
    ASSERT_EQ(doc.GetLastResult()->Status, EXIT_COMPILED);
    const int32_t goodLeaves = Leaves();
    ASSERT_GT(goodLeaves, 0);
    view.GetUpperTabs().GetTabBar().setCurrentIndex(0);

    // Saved in the middle of an edit: the level no longer parses.
    scratch.Write("level.map", RoomLevel(2).substr(0, 200) + "\n( 0 0 0 ) ( 1");
    doc.OnSceneSaved();
    ASSERT_TRUE(WaitUntilIdle(doc));
    EXPECT_EQ(doc.GetRunsStarted(), 2);
    // The failed run reported itself in the general pane; the document shows the good build again.
    const std::string general = view.GetLogWindow().GetSink().GetText(PANE_GENERAL);
    EXPECT_NE(general.find("level.map"), std::string::npos) << general;
    ASSERT_NE(doc.GetLastResult(), nullptr);
    EXPECT_EQ(doc.GetLastResult()->Status, EXIT_COMPILED);
    EXPECT_EQ(Leaves(), goodLeaves);
    EXPECT_EQ(SceneBrushes(), 6 + 1);
    EXPECT_TRUE(doc.CanExport());
    EXPECT_EQ(view.GetUpperTabs().GetTabBar().currentIndex(), 0);

    // Mended: the new build replaces the good one, and a failure after it gives back the new one.
    scratch.Write("level.map", RoomLevel(2));
    doc.OnSceneSaved();
    ASSERT_TRUE(WaitUntilIdle(doc));
    EXPECT_EQ(doc.GetLastResult()->Status, EXIT_COMPILED);
    EXPECT_EQ(SceneBrushes(), 6 + 2);
    const int32_t mendedLeaves = Leaves();
    EXPECT_NE(mendedLeaves, goodLeaves);
    scratch.Write("level.map", "{");
    doc.OnSceneSaved();
    ASSERT_TRUE(WaitUntilIdle(doc));
    EXPECT_EQ(doc.GetRunsStarted(), 4);
    EXPECT_EQ(SceneBrushes(), 6 + 2);
    EXPECT_EQ(Leaves(), mendedLeaves);
}

// A stop asked of a recompile is the user's: the good build comes back, and no recompile follows.
TEST_F(GuiRecompile, AStoppedRecompileGivesTheGoodBuildBack)
{
    doc.OnCompile();
    ASSERT_TRUE(WaitUntilIdle(doc));
    const int32_t goodLeaves = Leaves();
    CGatedView gated(doc, view);
    gated.HoldAtTheStart();
    scratch.Write("level.map", RoomLevel(3));
    doc.OnSceneSaved();
    ASSERT_TRUE(gated.Gate.WaitUntilHeld());
    doc.OnStop();
    gated.Gate.Open();
    ASSERT_TRUE(WaitUntilIdle(doc));
    EXPECT_EQ(doc.GetRunsStarted(), 2);
    EXPECT_EQ(Leaves(), goodLeaves);
    EXPECT_EQ(doc.GetLastResult()->Status, EXIT_COMPILED);
}

} // namespace
