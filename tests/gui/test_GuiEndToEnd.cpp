// The desktop application and the command line compile the same workspace to the same result: the
// seven panes hold exactly the text `kestrin compile --log-dir` writes, and Export writes the same
// bytes as the command's output.
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "gui/view/LogWindow.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <QTemporaryDir>
#include <QTextDocument>

#include <filesystem>
#include <string>

namespace
{

// What a pane's document shows: its paragraphs joined with the sink's line ends.
std::string Rendered(const QTextDocument& document)
{
    std::string text = document.toPlainText().toStdString();
    std::string out;
    for (const char c : text)
    {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

TEST(GuiEndToEnd, CompileOfTheExampleMatchesTheCommandLine)
{
    CScratchDir scratch;
    const std::string workspace = SourcePath("examples/rooms.kwp");
    const std::string logs = scratch.File("cli-logs");
    const std::string cliOutput = scratch.File("cli.bwf");
    const CChildProcess::Result cli =
        CChildProcess::Run({std::string(KESTRIN_BINARY_DIR) + "/kestrin", "compile", workspace, "--log-dir",
                            logs, "-o", cliOutput},
                           {});
    ASSERT_EQ(cli.Status, 0) << cli.Out << cli.Err;

    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    ASSERT_TRUE(doc.OnOpenDocument(workspace));
    CCompilerView view(doc);
    doc.OnCompile(); // F7
    ASSERT_TRUE(WaitUntilIdle(doc));

    CLogWindow& log = view.GetLogWindow();
    for (int pane = 0; pane < PANE_COUNT; ++pane)
    {
        const std::string expected = CScratchDir::Read(logs + "/pane" + std::to_string(pane) + ".txt");
        if (pane != 2) // the example does not run ESR
        {
            EXPECT_FALSE(expected.empty()) << "pane " << pane;
        }
        EXPECT_EQ(log.GetSink().GetText(pane), expected) << "pane " << pane;
        ASSERT_NE(log.GetPaneDocument(pane), nullptr);
        EXPECT_EQ(Rendered(*log.GetPaneDocument(pane)), expected) << "pane " << pane << " as shown";
    }

    const std::string guiOutput = scratch.File("gui.bwf");
    prompt.AnswerFile(guiOutput);
    doc.OnExport();
    EXPECT_TRUE(prompt.AllAnswered());
    EXPECT_EQ(prompt.MessageTexts().size(), 0u);
    const std::string expected = CScratchDir::Read(cliOutput);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(CScratchDir::Read(guiOutput) == expected) << "the exported file differs from the command's";
}

// A leaking brush level compiled in the desktop application (scripted, as a user would press F7 and
// quit) writes the leak line beside its workspace and tells the leak as kestrin compile does.
TEST(GuiEndToEnd, ALeakingLevelsWorkspaceWritesThePointFileAndTellsTheLeakLikeTheCommandLine)
{
    CScratchDir dir;
    dir.Write("level.map", MapLeakingLevel());
    const std::string kestrin = std::string(KESTRIN_BINARY_DIR) + "/kestrin";
    ASSERT_EQ(CChildProcess::Run({kestrin, "workspace", dir.File("level.map")}, {}).Status, 0);
    const std::string workspace = dir.File("level.kwp");
    const CChildProcess::Result cli = CChildProcess::Run({kestrin, "compile", workspace}, {});
    ASSERT_EQ(cli.Status, 0) << cli.Err;
    const std::string points = CScratchDir::Read(dir.File("level.pts"));
    ASSERT_FALSE(points.empty()) << cli.Err;
    const size_t leakAt = cli.Err.find("the level leaks: ");
    ASSERT_NE(leakAt, std::string::npos) << cli.Err;
    std::filesystem::remove(dir.File("level.pts"));

    // Its own settings and runtime folder (the instance lock and its socket, whose path must be short).
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    CChildProcess::Options options;
    options.Environment = {"QT_QPA_PLATFORM=offscreen",
                           "XDG_CONFIG_HOME=" + home.filePath("config").toStdString(),
                           "XDG_RUNTIME_DIR=" + home.path().toStdString()};
    const CChildProcess::Result gui = CChildProcess::Run(
        {std::string(KESTRIN_BINARY_DIR) + "/kestrin-gui", "--compile", "--exit", workspace}, options);
    EXPECT_EQ(gui.Status, 0) << gui.Err;
    EXPECT_EQ(CScratchDir::Read(dir.File("level.pts")), points);
    // The same line, at the same place in the level.
    const size_t lineAt = cli.Err.rfind('\n', leakAt);
    const std::string line =
        cli.Err.substr(lineAt == std::string::npos ? 0 : lineAt + 1,
                       cli.Err.find('\n', leakAt) + 1 - (lineAt == std::string::npos ? 0 : lineAt + 1));
    EXPECT_NE(line.find(dir.File("level.map") + ":"), std::string::npos) << line;
    EXPECT_NE(gui.Err.find(line), std::string::npos) << gui.Err;
}

// --help and --version answer before Qt opens a display: they work where there is none (a build
// machine making the man page), and exit 0.
TEST(GuiCommandLine, HelpAndVersionNeedNoDisplay)
{
    CChildProcess::Options options;
    options.Unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const std::string gui = std::string(KESTRIN_BINARY_DIR) + "/kestrin-gui";
    const CChildProcess::Result help = CChildProcess::Run({gui, "--help"}, options);
    EXPECT_EQ(help.Status, 0) << help.Err;
    EXPECT_NE(help.Out.find("--screenshot OUT.png"), std::string::npos) << help.Out;
    const CChildProcess::Result version = CChildProcess::Run({gui, "--version"}, options);
    EXPECT_EQ(version.Status, 0) << version.Err;
    EXPECT_TRUE(version.Out.starts_with("kestrin-gui ")) << version.Out;
}

} // namespace
