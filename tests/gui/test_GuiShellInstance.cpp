// One running instance per display: a later start hands its files to the first one and ends, or says
// that an instance runs when it has none; forwarded files are opened one after the other, outside
// the socket's handlers; a scripted run never forwards and exits with its compile's status.
#include "files/SceneFile.h"
#include "gui/shell/CompilerApp.h"
#include "gui/shell/DocManager.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/SingleInstance.h"
#include "gui/view/CompilerDoc.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"
#include "workspace/Workspace.h"

#include <QDataStream>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>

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

    // Members are destroyed in reverse order, so app goes first. It was built from prompt and
    // settings and has to stay declared after them.
    CScriptedPrompt prompt;
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CCompilerApp> app;
};

// The real program's surroundings: this test's runtime folder (where its instance holds the lock)
// and settings, on the offscreen platform.
QProcessEnvironment ProgramEnvironment(const QTemporaryDir& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", folder.path());
    environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}
} // namespace

TEST_F(GuiShellInstance, ASecondStartForwardsItsFileAndEnds)
{
    // The real program, started a second time with a workspace, in the same runtime folder.
    QProcess second;
    second.setProcessEnvironment(ProgramEnvironment(folder));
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
    // A prompt of its own, so that the message is known to come from the second start.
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
    ASSERT_EQ(app->GetInstance().Acquire(), CSingleInstance::AcquireResult::ACQUIRED);
}

// Hands files to the instance as a later start does, without blocking this thread (which serves the
// instance): answered turns true once the instance has taken them.
void SendFiles(const QString& server, const QStringList& files, bool& answered)
{
    auto* socket = new QLocalSocket;
    QObject::connect(socket, &QLocalSocket::connected, socket,
                     [socket, files]
                     {
                         QByteArray message;
                         QDataStream out(&message, QIODevice::WriteOnly);
                         out << files;
                         socket->write(message);
                     });
    QObject::connect(socket, &QLocalSocket::readyRead, socket,
                     [socket, &answered]
                     {
                         answered = socket->readAll() == "1";
                         socket->disconnectFromServer();
                         socket->deleteLater();
                     });
    socket->connectToServer(server);
}

TEST_F(GuiShellInstance, FilesForwardedWhileABoxIsUpWaitForItAndOpenAfterIt)
{
    const QString missing[] = {folder.filePath("gone1.kwp"), folder.filePath("gone2.kwp")};
    // Each failed open says so in a box; the first box is up while the second start hands over its
    // file and disconnects.
    bool firstAnswered = false, secondAnswered = false;
    bool firstUp = false;
    size_t boxesWhileFirstUp = 0;
    prompt.WhileNextQuestionIsUp(
        [&]
        {
            firstUp = true;
            SendFiles(app->GetInstance().ServerName(), {missing[1]}, secondAnswered);
            EXPECT_TRUE(QTest::qWaitFor([&] { return secondAnswered; }, 20000));
            // Whatever the second start set going runs while the box is up.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            boxesWhileFirstUp = prompt.MessageTexts().size();
            firstUp = false;
        });
    prompt.AnswerMessage(IDOK);
    prompt.AnswerMessage(IDOK);
    SendFiles(app->GetInstance().ServerName(), {missing[0]}, firstAnswered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.MessageTexts().size() == 2 && !firstUp; }, 20000));
    EXPECT_TRUE(firstAnswered);
    EXPECT_EQ(boxesWhileFirstUp, 1u) << "a box opened on top of another";
    const std::vector<std::string> texts = prompt.MessageTexts();
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(texts[static_cast<size_t>(i)].find(QFileInfo(missing[i]).fileName().toStdString()),
                  std::string::npos)
            << texts[static_cast<size_t>(i)];
    EXPECT_TRUE(app->GetDocManager().GetDocuments().empty());
    EXPECT_TRUE(app->GetInstance().IsHeld());
}

TEST(GuiShellInstanceFailure, ASocketThatCannotListenIsSaidSoNotThatAnInstanceRuns)
{
    // A folder whose socket path is longer than a local socket allows: the lock works, listening not.
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString folder = base.filePath(QString(120, 'f'));
    QSettings settings(base.filePath("Kestrin.ini"), QSettings::IniFormat);
    CScriptedPrompt prompt;
    prompt.AnswerMessage(IDOK);
    CCompilerApp app(prompt, settings, folder);
    EXPECT_FALSE(app.InitInstance({}));
    ASSERT_EQ(prompt.MessageTexts().size(), 1u);
    EXPECT_NE(prompt.MessageTexts()[0], ALREADY_RUNNING_TEXT);
    EXPECT_NE(prompt.MessageTexts()[0].find("listen"), std::string::npos) << prompt.MessageTexts()[0];
    EXPECT_EQ(prompt.Questions()[0].Flags, MB_OK | MB_ICONERROR);
    EXPECT_FALSE(app.GetInstance().IsHeld());
}

TEST(GuiShellInstanceDisplay, EachDisplayHasItsOwnInstance)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QSettings settings(folder.filePath("Kestrin.ini"), QSettings::IniFormat);
    CScriptedPrompt prompt;
    const QByteArray saved = qgetenv("DISPLAY");
    const auto lockOn = [&](const char* display)
    {
        qputenv("DISPLAY", display);
        return CCompilerApp(prompt, settings, folder.path()).GetInstance().LockPath();
    };
    const QString first = lockOn(":7");
    EXPECT_EQ(lockOn(":7.0"), first); // another screen of the same display
    EXPECT_NE(lockOn(":8"), first);
    EXPECT_NE(lockOn("otherhost:7"), first);
    qputenv("DISPLAY", saved);

    // Two instances on two displays both start.
    qputenv("DISPLAY", ":7");
    CCompilerApp one(prompt, settings, folder.path());
    qputenv("DISPLAY", ":8");
    CCompilerApp two(prompt, settings, folder.path());
    qputenv("DISPLAY", saved);
    EXPECT_TRUE(one.InitInstance({}));
    EXPECT_TRUE(two.InitInstance({}));
    two.ExitInstance();
    one.ExitInstance();
}

// The real program with steps, in the runtime folder where this test's instance holds the lock.
QProcess::ExitStatus RunScripted(const QTemporaryDir& folder, const QStringList& arguments, int& status,
                                 QString& errors)
{
    QProcess run;
    run.setProcessEnvironment(ProgramEnvironment(folder));
    run.start(QStringLiteral(KESTRIN_BINARY_DIR "/kestrin-gui"), arguments);
    run.waitForStarted(10000);
    // This instance serves its socket meanwhile, as it would take a forwarded file.
    if (!QTest::qWaitFor([&] { return run.state() == QProcess::NotRunning; }, 120000))
        return QProcess::CrashExit;
    status = run.exitCode();
    errors = QString::fromLocal8Bit(run.readAllStandardError());
    return run.exitStatus();
}

TEST_F(GuiShellInstance, AScriptedRunNeverForwardsAndExitsWithItsCompilesStatus)
{
    CScratchDir scratch;
    const QString output = folder.filePath("out.bwf");
    int status = -1;
    QString errors;
    ASSERT_EQ(RunScripted(folder,
                          {"--compile", "--export", output, "--exit",
                           QString::fromStdString(SourcePath("examples/rooms.kwp"))},
                          status, errors),
              QProcess::NormalExit);
    EXPECT_EQ(status, 0) << errors.toStdString();
    EXPECT_TRUE(QFileInfo(output).size() > 0);
    EXPECT_TRUE(app->GetDocManager().GetDocuments().empty()) << "the workspace went to this instance";

    // Only a detail mesh: the portal stage fails, and the run exits with the job's status for it.
    SceneLists detailOnly;
    BrushStyle detail;
    detail.MeshStyle = MESH_STYLE_DETAIL;
    detailOnly.Meshes.push_back(MakeBoxBrush({0, 0, 0}, {64, 64, 64}, detail));
    CSceneFile scene;
    scene.Save(scratch.File("detail.vln"), SceneView::Of(detailOnly), nullptr);
    const std::string workspace =
        scratch.Write("detail.kwp", FormatWorkspace("detail.vln", CompileSettings()));
    ASSERT_EQ(RunScripted(folder, {"--compile", "--exit", QString::fromStdString(workspace)}, status, errors),
              QProcess::NormalExit);
    EXPECT_EQ(status, EXIT_STAGE_FAILED) << errors.toStdString();
    EXPECT_TRUE(app->GetDocManager().GetDocuments().empty());
}

TEST(GuiShellCommandLine, FilesShowCommandsAndSteps)
{
    const auto parse = [](QStringList arguments)
    {
        // The first argument is the program's name, which must not turn up in Files.
        arguments.push_front("kestrin-gui");
        return CCompilerApp::ParseCommandLine(arguments);
    };
    const auto plain = parse({"a.kwp", "b.kwp"});
    EXPECT_EQ(plain.Files, (QStringList{"a.kwp", "b.kwp"}));
    EXPECT_EQ(plain.ShowCommand, SW_SHOWNORMAL);
    EXPECT_FALSE(plain.Steps.Any());
    EXPECT_TRUE(plain.Error.isEmpty());

    // The words after --export and --screenshot are taken as their values, which leaves a.kwp as
    // the only file.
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
