// A recompile of a saved scene in a real window: the preview draws the new build from where the camera
// stood, with the switches it had, and neither the page shown nor the keyboard focus moves.
#include "bsp/BSPTree.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "preview/PreviewWnd.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTreeWidget>

namespace
{

// The sealed 16-unit room 0..256 x 0..256 x 0..128 with a player start, and a pillar in it or not.
std::string Room(bool pillar)
{
    const std::string brushes =
        MapLeakRoomWalls(false) + (pillar ? MapBoxBrush({32, 32, 0}, {72, 72, 128}) : "");
    return MapEntityText({{"classname", "worldspawn"}}, brushes) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "128 128 64"}});
}

// Draws one frame by hand (the application's idle processing would), once the surface that waited for
// the compile's end has its device.
bool DrawFrame(CPreviewWnd& preview)
{
    QElapsedTimer clock;
    clock.start();
    while (!preview.RenderFrame() && !preview.HasDeviceError())
    {
        if (clock.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return !preview.HasDeviceError();
}

TEST(GuiRecompileXvfb, ThePreviewKeepsItsCameraSwitchesAndFocusAcrossARecompile)
{
    CScratchDir scratch;
    const std::string level = scratch.Write("level.map", Room(false));
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    ASSERT_TRUE(doc.OnNewDocument());
    doc.SetSceneFile(level);
    CCompilerView view(doc);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* preview = qobject_cast<CPreviewWnd*>(view.GetPreview());
    ASSERT_NE(preview, nullptr);

    doc.OnCompile();
    ASSERT_TRUE(WaitUntilIdle(doc));
    ASSERT_TRUE(DrawFrame(*preview)) << preview->GetDeviceError();
    const int32_t leaves = doc.GetCompiler().GetTree()->GetLeafCount();

    // The designer has flown somewhere, turned, and switched the portals on.
    PreviewViewState stood = preview->GetViewState();
    stood.Camera.Position = Vector3(200.0f, 200.0f, 90.0f);
    stood.Camera.Turn(45, -12);
    stood.Options.ShowPortals = true;
    preview->SetViewState(stood);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.GetPropertyList().setFocus();
    QCoreApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(focused, &view.GetPropertyList());

    // Saved with a pillar in the room.
    scratch.Write("level.map", Room(true));
    doc.OnSceneSaved();
    ASSERT_TRUE(WaitUntilIdle(doc));
    ASSERT_EQ(doc.GetLastResult()->Status, EXIT_COMPILED);
    EXPECT_NE(doc.GetCompiler().GetTree()->GetLeafCount(), leaves);
    ASSERT_TRUE(DrawFrame(*preview));

    const PreviewViewState now = preview->GetViewState();
    for (const auto& [was, is] :
         {std::pair{stood.Camera.Position, now.Camera.Position},
          std::pair{stood.Camera.Look, now.Camera.Look}, std::pair{stood.Camera.Up, now.Camera.Up}})
    {
        EXPECT_FLOAT_EQ(is.x, was.x);
        EXPECT_FLOAT_EQ(is.y, was.y);
        EXPECT_FLOAT_EQ(is.z, was.z);
    }
    EXPECT_TRUE(now.Options.ShowPortals);
    EXPECT_TRUE(preview->GetOptionsDialog()->GetOptions().ShowPortals);
    EXPECT_EQ(preview->GetRenderer().Where().Leaf,
              doc.GetCompiler().GetTree()->FindLeaf(stood.Camera.Position));
    EXPECT_EQ(view.GetUpperTabs().GetTabBar().currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), focused);
}

} // namespace
