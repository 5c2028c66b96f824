// The main window's placement under WinPos/Main: the ten numbers, what a start does with them, and
// what the window stores when it goes.
#include "gui/shell/CompilerApp.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/WindowPlacement.h"
#include "tests/gui/support/ScriptedPrompt.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Pins down the ten-number text of a window placement from parsing to storage. The first tests
// check the pure parts: which texts WindowPlacement::Parse accepts, and which show state
// ChooseShowState picks from a stored and a startup command. The fixture's tests then start the
// application on a settings file in a temporary folder, with WinPos/Main usually set beforehand,
// and look at the main window's state or geometry. Two of them also call ExitInstance and read
// back what was stored.
TEST(GuiShellPlacement, OnlyExactlyTenNumbersArePlacements)
{
    struct Case
    {
        const char* Text;
        bool Valid;
    };
    const Case cases[] = {
        {"0,1,-1,-1,-1,-1,10,20,810,620", true},
        {"2,3,-1,-1,-8,-8,0,0,100,100", true},
        {"0,1,-1,-1,-1,-1,10,20,810", false},       // nine numbers
        {"0,1,-1,-1,-1,-1,10,20,810,620,5", false}, // eleven
        {"", false},
        {"0,1,-1,-1,-1,-1,10,20,810,x", false},    // not a number
        {"0,1,-1,-1,-1,-1,10,20,810,", false},     // an empty field
        {"-1,1,-1,-1,-1,-1,10,20,810,620", false}, // flags are unsigned
        {"0,1,-1,-1,-1,-1,10,20,810,99999999999", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        const auto placement = WindowPlacement::Parse(c.Text);
        EXPECT_EQ(placement.has_value(), c.Valid);
        // An accepted text must also come back from Format character for character, so that
        // loading and storing a placement does not alter it.
        if (placement)
        {
            EXPECT_EQ(placement->Format(), c.Text);
        }
    }
    const auto parsed = WindowPlacement::Parse("0,1,-1,-1,-1,-1,10,20,810,620");
    ASSERT_TRUE(parsed);
    // Left is the seventh number and Bottom the tenth, so checking both pins the two ends of the
    // rectangle.
    EXPECT_EQ(parsed->Left, 10);
    EXPECT_EQ(parsed->Bottom, 620);
}

TEST(GuiShellPlacement, StartupAndStoredShowCommands)
{
    // Sets the show command alone, so the rows differ in nothing else that is stored.
    const auto stored = [](uint32_t show)
    {
        WindowPlacement placement;
        placement.ShowCommand = show;
        return std::optional<WindowPlacement>(placement);
    };
    struct Case
    {
        const char* Name;
        std::optional<WindowPlacement> Stored;
        int Startup;
        WindowShowState Expected;
    };
    // A startup command of maximised or minimised wins over the stored one. A normal or negative
    // start lets the stored one decide, and there only maximised survives: stored minimised,
    // minimise or hidden all give Normal, so the window does not come up out of sight.
    const Case cases[] = {
        {"nothing stored", std::nullopt, SW_SHOWNORMAL, WindowShowState::Normal},
        {"stored normal", stored(SW_SHOWNORMAL), SW_SHOWNORMAL, WindowShowState::Normal},
        {"stored maximised", stored(SW_SHOWMAXIMIZED), SW_SHOWNORMAL, WindowShowState::Maximized},
        {"started maximised over stored normal", stored(SW_SHOWNORMAL), SW_SHOWMAXIMIZED,
         WindowShowState::Maximized},
        {"started minimised", stored(SW_SHOWMAXIMIZED), SW_SHOWMINIMIZED, WindowShowState::Minimized},
        {"stored minimised", stored(SW_SHOWMINIMIZED), SW_SHOWNORMAL, WindowShowState::Normal},
        {"stored minimise", stored(SW_MINIMIZE), SW_SHOWNORMAL, WindowShowState::Normal},
        {"stored hidden", stored(SW_HIDE), SW_SHOWNORMAL, WindowShowState::Normal},
        {"negative start uses the stored one", stored(SW_SHOWMAXIMIZED), -1, WindowShowState::Maximized},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ChooseShowState(c.Stored, c.Startup), c.Expected);
    }
}

namespace
{
// A start of the application with settings in a file of its own.
class GuiShellPlacementApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings = std::make_unique<QSettings>(folder.filePath("Kestrin.ini"), QSettings::IniFormat);
    }
    std::unique_ptr<CCompilerApp> Start(int show = SW_SHOWNORMAL)
    {
        auto app = std::make_unique<CCompilerApp>(prompt, *settings, folder.filePath("instance"));
        CCompilerApp::StartOptions options;
        options.ShowCommand = show;
        // Not fatal, since a function returning a value cannot use ASSERT; the app is returned
        // even when its start fails.
        EXPECT_TRUE(app->InitInstance(options));
        return app;
    }

    CScriptedPrompt prompt;
    QTemporaryDir folder;
    // Declared after folder and so destroyed before it: QSettings writes pending changes in its
    // destructor, while the folder still exists.
    std::unique_ptr<QSettings> settings;
};
} // namespace

TEST_F(GuiShellPlacementApp, APlacementStoredMinimisedRestoresNormal)
{
    settings->setValue("WinPos/Main", "0,2,-1,-1,-1,-1,40,50,740,650");
    auto app = Start();
    CMainWindow* window = app->GetMainWindow();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->isMaximized());
    // The last four numbers are edges, not a size: 740 - 40 = 700 wide, 650 - 50 = 600 high.
    EXPECT_EQ(window->geometry(), QRect(40, 50, 700, 600));

    // Minimised when it goes: stored as normal, with its normal rectangle.
    window->showMinimized();
    // The value is read after this call, which has to store the placement. The second number then
    // is 1 (normal), although the window is minimised.
    app->ExitInstance();
    EXPECT_EQ(settings->value("WinPos/Main").toString().toStdString(), "0,1,-1,-1,-1,-1,40,50,740,650");
}

TEST_F(GuiShellPlacementApp, NineNumbersAreIgnored)
{
    // The default placement first, to compare with.
    QRect defaultGeometry;
    {
        auto app = Start();
        defaultGeometry = app->GetMainWindow()->geometry();
        app->GetMainWindow()->close();
        app.reset();
    }
    // Set after the first app is gone, so it replaces whatever that run left under the key.
    settings->setValue("WinPos/Main", "0,3,-1,-1,-1,-1,40,50,740");
    auto app = Start();
    // The 3 in second place would mean maximised; a rejected value must not pass on even its show
    // command.
    EXPECT_FALSE(app->GetMainWindow()->isMaximized());
    EXPECT_EQ(app->GetMainWindow()->geometry(), defaultGeometry);
    // Read as far as it goes, the value would put the window's corner at 40,50.
    EXPECT_NE(defaultGeometry.topLeft(), QPoint(40, 50));
}

TEST_F(GuiShellPlacementApp, AMaximisedPlacementComesBackMaximisedWithItsNormalRectangle)
{
    // Written by hand without quotes, the value reads back as a list of ten.
    {
        // The inner scope closes the file, which flushes it before the settings are read again.
        QFile ini(folder.filePath("Kestrin.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[WinPos]\nMain=0,3,-1,-1,-1,-1,30,40,630,540\n");
    }
    settings = std::make_unique<QSettings>(folder.filePath("Kestrin.ini"), QSettings::IniFormat);
    auto app = Start();
    CMainWindow* window = app->GetMainWindow();
    EXPECT_TRUE(window->isMaximized());
    app->ExitInstance();
    // toString gives an empty string for a list of ten, so a match also shows that the value was
    // stored again as one string.
    EXPECT_EQ(settings->value("WinPos/Main").toString().toStdString(), "0,3,-1,-1,-1,-1,30,40,630,540");

    // Started maximised, a stored normal state gives way.
    settings->setValue("WinPos/Main", "0,1,-1,-1,-1,-1,30,40,630,540");
    auto maximised = Start(SW_SHOWMAXIMIZED);
    EXPECT_TRUE(maximised->GetMainWindow()->isMaximized());
}
