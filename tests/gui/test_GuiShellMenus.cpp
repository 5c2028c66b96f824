// The main window's menus, keys, status prompts and status bar, and the enable state of the
// commands through the active workspace's rules.
#include "gui/shell/MDIPersistWnd.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "tests/gui/support/GatedView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ShellFixture.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QStatusBar>
#include <QStatusTipEvent>

namespace
{
// The texts of a menu's items, a separator as "-", hidden items left out.
std::vector<std::string> ItemTexts(const QMenu* menu)
{
    // Texts keep the ampersand and the key after the tab, so a changed access key or shortcut
    // label fails the comparison too.
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions())
        if (action->isVisible())
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
}

// Titles also keep their ampersand, as in "&File".
std::vector<std::string> Titles(const QList<QMenu*>& menus)
{
    std::vector<std::string> titles;
    for (const QMenu* menu : menus)
        titles.push_back(menu->title().toStdString());
    return titles;
}

using Texts = std::vector<std::string>;

// Adds readers of the command state to ShellFixture. Enabled asks the live action each time, so a
// test can call BuildCommands before and after a step and compare the five flags as a whole.
class GuiShellMenus : public ShellFixture
{
protected:
    // ASSERT_NE cannot be used in a function that returns a value, so a failed open is recorded
    // here and the null pointer still reaches the caller.
    CCompilerDoc* OpenExample()
    {
        CCompilerDoc* doc = docs->OpenDocument(QString::fromStdString(SourcePath("examples/rooms.kwp")));
        EXPECT_NE(doc, nullptr);
        return doc;
    }
    bool Enabled(const CommandText& command) { return window->GetCommand(command.Id)->isEnabled(); }
    // Import, Export, Compile, Pause, Stop.
    std::vector<bool> BuildCommands()
    {
        // The order is fixed: {true, false, true, false, false} reads as Import and Compile
        // enabled, the other three disabled.
        return {Enabled(CMD_IMPORT), Enabled(CMD_EXPORT), Enabled(CMD_COMPILE), Enabled(CMD_PAUSE),
                Enabled(CMD_STOP)};
    }
};
} // namespace

TEST_F(GuiShellMenus, WithoutWorkspaceTheMainWindowShowsMenu101)
{
    const QList<QMenu*> menus = window->GetShownMenus();
    EXPECT_EQ(Titles(menus), (Texts{"&File", "&Help"}));
    // Stops the test before the indexing below could run past the end of the list.
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(ItemTexts(menus[0]),
              (Texts{"&New\tCtrl+N", "&Open Workspace\tCtrl+O", "-", "Recent File", "-", "E&xit"}));
    EXPECT_EQ(ItemTexts(menus[1]), (Texts{"&About Kestrin..."}));
    // With no recent file the first entry stays in the menu as a disabled "Recent File" instead of
    // being hidden.
    EXPECT_FALSE(window->GetCommand(CMD_RECENT_FIRST)->isEnabled());
    EXPECT_EQ(window->windowTitle().toStdString(), "Kestrin v1.0.0");
}

TEST_F(GuiShellMenus, AWorkspaceWindowShowsMenu103AndItsTitle)
{
    OpenExample();
    const QList<QMenu*> menus = window->GetShownMenus();
    EXPECT_EQ(Titles(menus), (Texts{"&File", "&Build", "&Window", "&Help"}));
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(ItemTexts(menus[0]),
              (Texts{"&New\tCtrl+N", "&Open Workspace\tCtrl+O", "-", "&Save Workspace\tCtrl+S", "Save &As",
                     "-", "&Import Geometry\tCtrl+I", "&Export Compiled Geometry\tCtrl+E", "-",
                     window->GetCommand(CMD_RECENT_FIRST)->text().toStdString(), "-", "E&xit"}));
    EXPECT_TRUE(window->GetCommand(CMD_RECENT_FIRST)->text().endsWith("rooms.kwp"));
    EXPECT_EQ(ItemTexts(menus[1]),
              (Texts{"&Compile\tF7", "&Pause", "&Stop\tCtrl+Break", "-", "&Watch Scene File"}));
    // Watch Scene File is a check item, off in a new session.
    const QAction* watch = menus[1]->actions().back();
    EXPECT_EQ(watch, window->GetCommand(CMD_WATCH_SCENE.Id));
    EXPECT_TRUE(watch->isCheckable());
    EXPECT_FALSE(watch->isChecked());
    EXPECT_TRUE(window->GetWatchedFile().empty());
    // The window list follows the commands once the menu opens.
    emit menus[2]->aboutToShow();
    EXPECT_EQ(ItemTexts(menus[2]), (Texts{"&Cascade", "Tile &Horizontally", "Tile &Vertically",
                                          "&Arrange Icons", "-", "Cl&ose", "-", "&1 rooms.kwp"}));
    EXPECT_TRUE(menus[2]->actions().back()->isChecked());
    EXPECT_EQ(ItemTexts(menus[3]), (Texts{"&About Kestrin..."}));
    EXPECT_EQ(window->windowTitle().toStdString(), "Kestrin v1.0.0 - rooms.kwp");

    // The last workspace window gone, menu 101 is back.
    ASSERT_TRUE(window->GetActiveFrame()->RequestClose());
    EXPECT_EQ(Titles(window->GetShownMenus()), (Texts{"&File", "&Help"}));
    EXPECT_EQ(window->windowTitle().toStdString(), "Kestrin v1.0.0");
}

TEST_F(GuiShellMenus, KeysAndStatusPrompts)
{
    struct Case
    {
        CommandText Command;
        std::vector<QKeySequence> Keys;
        std::string Prompt; // as the user reads it in pane 0
    };
    const Case cases[] = {
        {CMD_NEW, {QKeySequence(Qt::CTRL | Qt::Key_N)}, "Create New Workspace"},
        {CMD_OPEN, {QKeySequence(Qt::CTRL | Qt::Key_O)}, "Open Previously Saved Workspace"},
        {CMD_SAVE, {QKeySequence(Qt::CTRL | Qt::Key_S)}, "Save Current Workspace"},
        {CMD_SAVE_AS, {}, "Save Current Workspace Under a New Filename"},
        {CMD_IMPORT, {QKeySequence(Qt::CTRL | Qt::Key_I)}, ""},
        {CMD_EXPORT, {QKeySequence(Qt::CTRL | Qt::Key_E)}, ""},
        {CMD_COMPILE, {QKeySequence(Qt::Key_F7)}, "Compile the Currently Loaded Scene"},
        {CMD_PAUSE, {}, "Pause the Current Compile Run"},
        {CMD_STOP,
         {QKeySequence(Qt::CTRL | Qt::Key_Pause), QKeySequence(Qt::Key_Escape)},
         "Stop the Current Compile Run"},
        {CMD_WATCH_SCENE, {}, "Recompile the Scene Whenever Its File Is Saved"},
        {CMD_CLOSE, {}, "Close the currently selected window."},
        {CMD_EXIT, {}, "Exit Application"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Command.Text);
        QAction* action = window->GetCommand(c.Command.Id);
        ASSERT_NE(action, nullptr);
        const QList<QKeySequence> keys = action->shortcuts();
        EXPECT_EQ(std::vector<QKeySequence>(keys.begin(), keys.end()), c.Keys);
        EXPECT_EQ(action->statusTip().toStdString(), c.Prompt);
    }

    // A highlighted item's prompt shows in pane 0.
    QStatusTipEvent tip(window->GetCommand(CMD_STOP.Id)->statusTip());
    QCoreApplication::sendEvent(window.get(), &tip);
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), "Stop the Current Compile Run");
}

TEST_F(GuiShellMenus, StatusBarHasReadyInPaneOne)
{
    ASSERT_NE(window->GetStatusPane(1), nullptr);
    // The leading blank is part of the pane's text.
    EXPECT_EQ(window->GetStatusPane(1)->text().toStdString(), " Ready");
    EXPECT_EQ(window->GetStatusPane(1)->width(), 96);
    EXPECT_EQ(window->GetStatusPane(2)->width(), 96);
    EXPECT_EQ(window->GetStatusPane(2)->text().toStdString(), "");
}

TEST_F(GuiShellMenus, CommandsFollowTheActiveWorkspacesRules)
{
    // No workspace: nothing of a workspace is enabled.
    EXPECT_EQ(BuildCommands(), (std::vector<bool>{false, false, false, false, false}));
    EXPECT_FALSE(Enabled(CMD_SAVE));

    // A new workspace: only Import.
    ASSERT_NE(docs->NewDocument(), nullptr);
    EXPECT_EQ(BuildCommands(), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_TRUE(Enabled(CMD_SAVE));
    EXPECT_TRUE(Enabled(CMD_CLOSE));

    // The example has a scene: Import and Compile; during its run only Pause and Stop, while paused
    // Compile (resume) and Stop.
    CCompilerDoc* doc = OpenExample();
    ASSERT_EQ(window->GetActiveDocument(), doc);
    EXPECT_EQ(BuildCommands(), (std::vector<bool>{true, false, true, false, false}));
    // The run is held at its first line while the commands are tried.
    CGatedView gated(*doc, *qobject_cast<CCompilerView*>(window->FindFrame(doc)->widget()));
    gated.HoldAtTheStart();
    window->GetCommand(CMD_COMPILE.Id)->trigger();
    ASSERT_TRUE(gated.Gate.WaitUntilHeld());
    EXPECT_EQ(BuildCommands(), (std::vector<bool>{false, false, false, true, true}));
    window->GetCommand(CMD_PAUSE.Id)->trigger();
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_PAUSED);
    EXPECT_EQ(BuildCommands(), (std::vector<bool>{false, false, true, false, true}));
    window->GetCommand(CMD_COMPILE.Id)->trigger();
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_RUNNING);
    gated.Gate.Open();

    // The end of the run shows without anyone opening a menu: the document reports it.
    ASSERT_TRUE(WaitUntilIdle(*doc));
    EXPECT_TRUE(QTest::qWaitFor([this] { return Enabled(CMD_EXPORT); }, 5000));
    EXPECT_EQ(BuildCommands(), (std::vector<bool>{true, true, true, false, false}));

    // A disabled command does nothing, whatever reaches it.
    window->GetCommand(CMD_PAUSE.Id)->trigger();
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_IDLE);
}

TEST_F(GuiShellMenus, AboutShowsTheProgramsNameAndVersion)
{
    // The answer has to be scripted before the trigger, because the message is asked during it.
    prompt.AnswerMessage(IDOK);
    ASSERT_TRUE(window->GetCommand(CMD_ABOUT.Id)->isEnabled());
    window->GetCommand(CMD_ABOUT.Id)->trigger();
    ASSERT_EQ(prompt.MessageTexts().size(), 1u);
    // rfind with position 0 looks at the start only, so this means "begins with" and leaves the
    // rest of the text open.
    EXPECT_EQ(prompt.MessageTexts()[0].rfind("Kestrin v1.0.0", 0), 0u);
    EXPECT_EQ(prompt.Questions()[0].Flags, MB_OK | MB_ICONINFORMATION);
}
