// The main window's menus, keys and status bar.
#include "app/gui/MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

namespace
{
// The texts of a menu's items, a separator as "-".
std::vector<std::string> ItemTexts(const QMenu* menu)
{
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
}
} // namespace

TEST(GuiShellMenus, WithoutWorkspaceTheMainWindowShowsMenu101)
{
    CMainWindow window;
    const QList<QMenu*> menus = window.GetShownMenus();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->title().toStdString(), "&File");
    EXPECT_EQ(ItemTexts(menus[0]),
              (std::vector<std::string>{"&New\tCtrl+N", "&Open Workspace\tCtrl+O", "-", "-", "E&xit"}));
    EXPECT_EQ(menus[1]->title().toStdString(), "&Help");
    EXPECT_EQ(ItemTexts(menus[1]), (std::vector<std::string>{"&About Kestrin..."}));
    EXPECT_EQ(window.windowTitle().toStdString(), "Kestrin v1.0.0");
}

TEST(GuiShellMenus, StatusBarHasReadyInPaneOne)
{
    CMainWindow window;
    ASSERT_NE(window.GetStatusPane(1), nullptr);
    EXPECT_EQ(window.GetStatusPane(1)->text().toStdString(), " Ready");
    EXPECT_EQ(window.GetStatusPane(1)->width(), 96);
    EXPECT_EQ(window.GetStatusPane(2)->text().toStdString(), "");
}
