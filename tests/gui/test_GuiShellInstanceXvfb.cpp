// The real program on a real display (under Xvfb), driven as a user would with xdotool: its main
// window's title; a scripted run while an instance is open does its own work; a failed forwarded open
// answered by key presses leaves the running instance alive.
#include "tests/gui/support/GuiTest.h"
#include "tests/support/ScratchDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace
{
const QString GUI = QStringLiteral(KESTRIN_BINARY_DIR "/kestrin-gui");

// Each test's own settings and runtime folder, shared by the instances it starts.
class GuiShellInstanceXvfb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X server (xvfb-run)";
        ASSERT_TRUE(home.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "needs xdotool (tools/deps.sh)";
    }
    void TearDown() override
    {
        for (const auto& process : started)
            if (process->state() != QProcess::NotRunning)
            {
                process->kill();
                process->waitForFinished(10000);
            }
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_RUNTIME_DIR", home.path());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        return environment;
    }
    // Starts kestrin-gui with arguments and leaves it running.
    QProcess& Start(const QStringList& arguments)
    {
        started.push_back(std::make_unique<QProcess>());
        QProcess& process = *started.back();
        process.setProcessEnvironment(Environment());
        process.start(GUI, arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
        return process;
    }
    // Runs kestrin-gui with arguments to its end; its exit code, or -1 when it did not end normally.
    int Run(const QStringList& arguments, QString* errors = nullptr)
    {
        QProcess& process = Start(arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        if (errors)
            *errors = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitCode();
    }
    // Runs xdotool; its first line of output.
    static QString Xdotool(const QStringList& arguments)
    {
        QProcess xdotool;
        xdotool.start("xdotool", arguments);
        if (!xdotool.waitForFinished(30000))
            return QString();
        return QString::fromLocal8Bit(xdotool.readAllStandardOutput()).section('\n', 0, 0).trimmed();
    }
    // The window of the program whose title is exactly title, once it is shown (xdotool waits).
    static QString WindowTitled(const QString& title)
    {
        return Xdotool(
            {"search", "--sync", "--onlyvisible", "--name", '^' + QRegularExpression::escape(title) + '$'});
    }
    // Gives window the keyboard focus and presses key there.
    static void Press(const QString& window, const QString& key)
    {
        Xdotool({"windowfocus", "--sync", window});
        Xdotool({"key", "--clearmodifiers", key});
    }
    // True once the instance started first listens for later starts.
    bool InstanceListens() const
    {
        return QTest::qWaitFor(
            [this] { return !QDir(home.path()).entryList({"*.socket"}, QDir::System).isEmpty(); }, 20000);
    }

    QTemporaryDir home;
    std::vector<std::unique_ptr<QProcess>> started;
};
} // namespace

TEST_F(GuiShellInstanceXvfb, TheMainWindowsTitleIsTheProgramsAndTheWorkspacesNameOnly)
{
    QProcess& gui = Start({QString::fromStdString(SourcePath("examples/rooms.kwp"))});
    // No application name appended by the toolkit: the window manager shows exactly this.
    const QString window = WindowTitled("Kestrin v1.0.0 - rooms.kwp");
    EXPECT_FALSE(window.isEmpty());
    EXPECT_EQ(Xdotool({"getwindowname", window}).toStdString(), "Kestrin v1.0.0 - rooms.kwp");
    EXPECT_EQ(gui.state(), QProcess::Running);
}

TEST_F(GuiShellInstanceXvfb, AScriptedRunWhileAnInstanceIsOpenWritesItsOutputAndKeepsTheRecentFiles)
{
    QProcess& first = Start({});
    ASSERT_TRUE(InstanceListens());
    ASSERT_FALSE(WindowTitled("Kestrin v1.0.0").isEmpty());

    CScratchDir scratch;
    ASSERT_TRUE(QFile::copy(QString::fromStdString(SourcePath("examples/rooms.kwp")),
                            QString::fromStdString(scratch.File("scripted.kwp"))));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(SourcePath("examples/rooms.vln")),
                            QString::fromStdString(scratch.File("rooms.vln"))));
    const QString output = home.filePath("scripted.bwf");
    const QString picture = home.filePath("scripted.png");
    QString errors;
    ASSERT_EQ(Run({"--compile", "--export", output, "--screenshot", picture, "--exit",
                   QString::fromStdString(scratch.File("scripted.kwp"))},
                  &errors),
              0)
        << errors.toStdString();
    EXPECT_GT(QFileInfo(output).size(), 0);
    EXPECT_GT(QFileInfo(picture).size(), 0);
    // The instance that was open got nothing and runs on; nobody's recent files name the workspace.
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_FALSE(WindowTitled("Kestrin v1.0.0").isEmpty()) << "the first instance shows no workspace";
    QFile ini(home.filePath("config/Kestrin/Kestrin.ini"));
    const QByteArray settings = ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    EXPECT_FALSE(settings.contains("scripted.kwp")) << settings.toStdString();
}

TEST_F(GuiShellInstanceXvfb, EscapeInTheRelocateDialogOfAForwardedWorkspaceLeavesTheProgramRunning)
{
    QProcess& first = Start({});
    ASSERT_TRUE(InstanceListens());
    ASSERT_FALSE(WindowTitled("Kestrin v1.0.0").isEmpty());

    // A workspace whose scene is not there: the running instance asks where it went.
    CScratchDir scratch;
    const std::string missing = scratch.Write(
        "m.kwp",
        []
        {
            QFile example(QString::fromStdString(SourcePath("examples/rooms.kwp")));
            return example.open(QIODevice::ReadOnly) ? example.readAll().toStdString() : std::string();
        }());
    ASSERT_EQ(Run({QString::fromStdString(missing)}), 0) << "the second start hands its file over";

    // OK in "the scene could not be found", then Escape in the file dialog.
    const QString box = WindowTitled("Kestrin");
    ASSERT_FALSE(box.isEmpty());
    Press(box, "Return");
    const QString dialog = WindowTitled("Select VLN for Processing");
    ASSERT_FALSE(dialog.isEmpty());
    Press(dialog, "Escape");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Xdotool({"search", "--onlyvisible", "--name", "^Select VLN"}).isEmpty();
        },
        20000));

    // Still there, and still serving: a later start's workspace opens in it.
    EXPECT_EQ(first.state(), QProcess::Running);
    ASSERT_EQ(Run({QString::fromStdString(SourcePath("examples/rooms.kwp"))}), 0);
    EXPECT_FALSE(WindowTitled("Kestrin v1.0.0 - rooms.kwp").isEmpty());
    EXPECT_EQ(first.state(), QProcess::Running);
}
