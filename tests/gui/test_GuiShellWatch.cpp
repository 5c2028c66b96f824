// Watch Scene File: with the item on, each save of the active workspace's scene file, in place or by a
// temporary renamed over it, recompiles it once without moving the view; off, the file is not watched.
#include "gui/shell/MDIPersistWnd.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ShellFixture.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <QAction>
#include <QTabBar>

#include <filesystem>
#include <functional>
#include <string>

namespace
{

std::string Room(int pillars)
{
    std::string brushes = MapLeakRoomWalls(false);
    for (int i = 0; i < pillars; ++i)
        brushes += MapBoxBrush({32.0 + 48 * i, 32, 0}, {64.0 + 48 * i, 64, 128});
    return MapEntityText({{"classname", "worldspawn"}}, brushes) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "128 160 64"}});
}

// Runs the event loop until done() holds (the watch's thread posts to it); false after a minute, a
// guard against a hang, not a timing check.
bool RunUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop,
                     [&]
                     {
                         if (done() || clock.elapsed() > 60000)
                             loop.quit();
                     });
    poll.start(2);
    if (!done())
        loop.exec();
    return done();
}

class GuiShellWatch : public ShellFixture
{
protected:
    int32_t SceneBrushes(const CCompilerDoc& doc) const
    {
        GeneralStatistics general;
        doc.GetCompiler().GetStatistics(-1, &general);
        return general.SceneBrushes;
    }
};

TEST_F(GuiShellWatch, EachSaveRecompilesTheActiveWorkspaceOnce)
{
    CScratchDir scratch;
    const std::string level = scratch.Write("level.map", Room(0));
    CCompilerDoc* doc = docs->NewDocument();
    ASSERT_NE(doc, nullptr);
    doc->SetSceneFile(level);
    QAction* watch = window->GetCommand(CMD_WATCH_SCENE.Id);
    watch->trigger();
    ASSERT_TRUE(watch->isChecked());
    EXPECT_EQ(window->GetWatchedFile(), level);
    auto* view = qobject_cast<CCompilerView*>(window->GetActiveFrame()->widget());
    ASSERT_NE(view, nullptr);

    // An editor's save: a temporary beside the level, renamed over it.
    scratch.Write("level.map.tmp", Room(1));
    std::filesystem::rename(scratch.File("level.map.tmp"), level);
    ASSERT_TRUE(RunUntil([&] { return doc->GetRunsStarted() == 1 && doc->GetLastResult(); }));
    EXPECT_EQ(doc->GetLastResult()->Status, EXIT_COMPILED);
    EXPECT_EQ(SceneBrushes(*doc), 6 + 1);
    EXPECT_EQ(view->GetUpperTabs().GetTabBar().currentIndex(), 0); // no switch to the build page

    // A write in place.
    scratch.Write("level.map", Room(2));
    ASSERT_TRUE(RunUntil([&] { return doc->GetRunsStarted() == 2 && doc->GetLastResult(); }));
    EXPECT_EQ(SceneBrushes(*doc), 6 + 2);
    EXPECT_EQ(doc->GetRunsStarted(), 2);

    watch->trigger();
    EXPECT_TRUE(window->GetWatchedFile().empty());
}

} // namespace
