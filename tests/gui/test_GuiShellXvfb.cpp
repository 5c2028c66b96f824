// The real program in a real window (under Xvfb): it opens the example workspace, compiles it with
// F7, exports the result and saves a picture of its main window, by itself. The picture lands in the
// build folder; the export must be the command line's, byte for byte.
#include "gui/view/CompilerView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

namespace
{
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs program with arguments in a private settings and runtime folder; the exit code, or -1.
int RunProgram(const QString& program, const QStringList& arguments, const QTemporaryDir& home,
               QString* errors)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitCode();
}
} // namespace

TEST(GuiShellXvfb, TheMainWindowAfterACompileOfTheExample)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X server (xvfb-run)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString workspace = QString::fromStdString(SourcePath("examples/rooms.kwp"));
    const QString picture = QStringLiteral(KESTRIN_BINARY_DIR "/kestrin-gui-xvfb.png");
    const QString guiOutput = home.filePath("gui.bwf");
    const QString cliOutput = home.filePath("cli.bwf");
    QFile::remove(picture);

    QString errors;
    ASSERT_EQ(RunProgram(QStringLiteral(KESTRIN_BINARY_DIR "/kestrin-gui"),
                         {"--compile", "--export", guiOutput, "--screenshot", picture, "--exit", workspace},
                         home, &errors),
              0)
        << errors.toStdString();

    // The main window holds the workspace window at its form's size, on the empty area's plain
    // background, below a drawn menu bar. The form's size is the view's here: same fonts, same display.
    const QImage image(picture);
    ASSERT_FALSE(image.isNull()) << picture.toStdString();
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    const QSize form = CCompilerView(doc).size();
    ASSERT_GT(image.width(), form.width());
    ASSERT_GT(image.height(), form.height());
    // The empty area's colour, right of and below the workspace window (the status bar is lower).
    const QRgb background = image.pixel(image.width() - 20, image.height() - 60);
    const int row = image.height() / 4, column = form.width() / 2;
    int right = 0;
    while (right < image.width() && image.pixel(right, row) != background)
        ++right;
    int top = 30; // below the menu bar
    while (top < image.height() && image.pixel(column, top) == background)
        ++top;
    int bottom = top;
    while (bottom < image.height() && image.pixel(column, bottom) != background)
        ++bottom;
    EXPECT_GE(right, form.width()) << "the workspace window is narrower than its form";
    EXPECT_LT(right, form.width() + 40) << "the workspace window is wider than its form and frame";
    EXPECT_GE(bottom - top, form.height()) << "the workspace window is lower than its form";
    EXPECT_LT(bottom - top, form.height() + 60);
    // Inside it, the view is drawn: no run of the empty area's colour across it.
    for (int x = 0; x < right; ++x)
        ASSERT_NE(image.pixel(x, row), background) << x;
    // The menu bar is drawn, not left in one colour.
    QSet<QRgb> top8;
    for (int x = 0; x < image.width(); ++x)
        top8.insert(image.pixel(x, 8));
    EXPECT_GT(top8.size(), 2);

    ASSERT_EQ(RunProgram(QStringLiteral(KESTRIN_BINARY_DIR "/kestrin"),
                         {"compile", workspace, "-o", cliOutput, "-q"}, home, &errors),
              0)
        << errors.toStdString();
    const QByteArray gui = ReadAll(guiOutput);
    EXPECT_FALSE(gui.isEmpty());
    EXPECT_TRUE(gui == ReadAll(cliOutput)) << "the GUI's export differs from the command line's";
}
