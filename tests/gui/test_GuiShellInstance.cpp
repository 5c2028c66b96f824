// One running instance: a later start hands its files to the first one and ends, or says that an
// instance runs when it has none.
#include "gui/shell/CompilerApp.h"
#include "gui/shell/DocManager.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/SingleInstance.h"
#include "gui/view/CompilerDoc.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace
{
class GuiShellInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings = std::make_unique<QSettings>(folder.filePath("Kestrin.ini"), QSettings::IniFormat);
        app = std::make_unique<CCompilerApp>(prompt, *settings, folder.path());
        ASSERT_TRUE(app->InitInstance({}));
    }
    void TearDown() override
    {
        app->ExitInstance();
        EXPECT_TRUE(prompt.AllAnswered());
    }

    CScriptedPrompt prompt;
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CCompilerApp> app;
};
} // namespace

TEST_F(GuiShellInstance, ASecondStartForwardsItsFileAndEnds)
{
    // The real program, started a second time with a workspace, in the same runtime folder.
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", folder.path());
    environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(KESTRIN_BINARY_DIR "/kestrin-gui"),
                 {QString::fromStdString(SourcePath("examples/rooms.kwp"))});
    ASSERT_TRUE(second.waitForStarted(10000));
    // This instance serves the socket while the second one runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_EQ(app->GetDocManager().GetDocuments().size(), 1u);
    const CCompilerDoc& doc = *app->GetDocManager().GetDocuments().front();
    EXPECT_EQ(QFileInfo(QString::fromStdString(doc.GetPathName())).canonicalFilePath(),
              QFileInfo(QString::fromStdString(SourcePath("examples/rooms.kwp"))).canonicalFilePath());
    EXPECT_EQ(app->GetMainWindow()->GetActiveDocument(), &doc);
}

TEST_F(GuiShellInstance, ASecondStartWithoutFilesSaysAnInstanceRuns)
{
    CScriptedPrompt secondPrompt;
    secondPrompt.AnswerMessage(IDOK);
    CCompilerApp second(secondPrompt, *settings, folder.path());
    EXPECT_FALSE(second.InitInstance({}));
    EXPECT_FALSE(second.Forwarded());
    EXPECT_EQ(second.GetMainWindow(), nullptr);
    ASSERT_EQ(secondPrompt.MessageTexts(), (std::vector<std::string>{ALREADY_RUNNING_TEXT}));
    EXPECT_EQ(secondPrompt.Questions()[0].Flags, MB_OK | MB_ICONWARNING);
    // The first instance is untouched and still holds the lock.
    EXPECT_TRUE(app->GetInstance().IsHeld());
    EXPECT_TRUE(app->GetDocManager().GetDocuments().empty());
}

TEST_F(GuiShellInstance, TheLockGoesWithTheInstance)
{
    app->ExitInstance();
    CScriptedPrompt nextPrompt;
    CCompilerApp next(nextPrompt, *settings, folder.path());
    EXPECT_TRUE(next.InitInstance({}));
    next.ExitInstance();
    // The fixture's own exit after this one does no harm.
    ASSERT_TRUE(app->GetInstance().Acquire());
}

TEST(GuiShellCommandLine, FilesShowCommandsAndSteps)
{
    const auto parse = [](QStringList arguments)
    {
        arguments.push_front("kestrin-gui");
        return CCompilerApp::ParseCommandLine(arguments);
    };
    const auto plain = parse({"a.kwp", "b.kwp"});
    EXPECT_EQ(plain.Files, (QStringList{"a.kwp", "b.kwp"}));
    EXPECT_EQ(plain.ShowCommand, SW_SHOWNORMAL);
    EXPECT_FALSE(plain.Steps.Any());
    EXPECT_TRUE(plain.Error.isEmpty());

    const auto steps = parse(
        {"--maximized", "--compile", "--export", "out.bwf", "--screenshot", "shot.png", "--exit", "a.kwp"});
    EXPECT_EQ(steps.ShowCommand, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(steps.Steps.Compile);
    EXPECT_EQ(steps.Steps.ExportPath, "out.bwf");
    EXPECT_EQ(steps.Steps.ScreenshotPath, "shot.png");
    EXPECT_TRUE(steps.Steps.Exit);
    EXPECT_EQ(steps.Files, QStringList{"a.kwp"});

    EXPECT_FALSE(parse({"--export"}).Error.isEmpty());
    EXPECT_FALSE(parse({"--frobnicate", "a.kwp"}).Error.isEmpty());
    EXPECT_EQ(parse({"--minimized"}).ShowCommand, SW_SHOWMINIMIZED);
}
