// The real program in a real window (under Xvfb): it opens the example workspace, compiles it with
// F7, exports the result and saves a picture of its main window, by itself. The picture lands in the
// build folder; the export must be the command line's, byte for byte.
#include "tests/gui/support/GuiTest.h"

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

    // Not blank: the size of a main window holding a workspace window, and the many colours of
    // text, tabs, frames and icons.
    const QImage image(picture);
    ASSERT_FALSE(image.isNull()) << picture.toStdString();
    EXPECT_GE(image.width(), 640);
    EXPECT_GE(image.height(), 400);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GE(colours.size(), 32);
    // The status bar's panes and the menu bar are drawn, not left in one colour.
    QSet<QRgb> top;
    for (int x = 0; x < image.width(); ++x)
        top.insert(image.pixel(x, 8));
    EXPECT_GT(top.size(), 2);

    ASSERT_EQ(RunProgram(QStringLiteral(KESTRIN_BINARY_DIR "/kestrin"),
                         {"compile", workspace, "-o", cliOutput, "-q"}, home, &errors),
              0)
        << errors.toStdString();
    const QByteArray gui = ReadAll(guiOutput);
    EXPECT_FALSE(gui.isEmpty());
    EXPECT_TRUE(gui == ReadAll(cliOutput)) << "the GUI's export differs from the command line's";
}
