// kestrin-gui [FILE.kwp...]: the desktop application. The options of CCompilerApp::Usage also let
// it compile, export, take a picture of its window and exit by itself (scripts, benchmarks).
#include "core/Version.h"
#include "gui/shell/CompilerApp.h"
#include "gui/shell/Icons.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/QtPrompt.h"
#include "gui/shell/ShellTexts.h"
#include "gui/shell/StartupRun.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace
{

// What --help prints (man pages are made from it, so it describes every option).
const char* const HELP_TEXT =
    "Opens each level workspace named in its own window, shows the options of the six stages, compiles\n"
    "the level on a worker thread with its seven log panes and statistics, and previews the result.\n"
    "Without a file it starts empty.\n"
    "\n"
    "Options:\n"
    "  --maximized, --minimized  start the window so\n"
    "  --compile                 compile the workspace opened\n"
    "  --export OUT.bwf          then export the compiled level to OUT.bwf\n"
    "  --screenshot OUT.png      save a picture of the main window\n"
    "  --exit                    quit once the steps above are done; a question the program would\n"
    "                            ask is printed instead and fails the run (exit status 1)\n"
    "  --help                    print this help and exit\n"
    "  --version                 print the version and exit\n"
    "\n"
    "With --exit the exit status is the one kestrin compile gives for the same level (see kestrin(1)),\n"
    "or 1 when a question had to be asked.";

// --help and --version are answered before Qt starts, so they need no display.
std::optional<int> AnswerWithoutDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h")
        {
            // "Usage:" as help2man looks for it (the man page is made from this).
            std::printf("Usage:%s\n\n%s\n", CCompilerApp::Usage() + std::strlen("usage:"), HELP_TEXT);
            return 0;
        }
        if (argument == "--version")
        {
            std::printf("kestrin-gui %s\n", KESTRIN_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> status = AnswerWithoutDisplay(argc, argv))
        return *status;
    QApplication app(argc, argv);
    QApplication::setOrganizationName(APP_ORGANISATION);
    QApplication::setApplicationName(APP_NAME);
    // No display name: Qt would append it to every window title, and the titles are the program's own.
    // The desktop file that launchers match the windows against.
    QGuiApplication::setDesktopFileName("kestrin-gui");
    QApplication::setWindowIcon(ApplicationIcon());

    const CCompilerApp::StartOptions options = CCompilerApp::ParseCommandLine(QApplication::arguments());
    if (!options.Error.isEmpty())
    {
        std::fprintf(stderr, "kestrin-gui: %s\n%s\n", qPrintable(options.Error), CCompilerApp::Usage());
        return 2;
    }
    // A run that does its steps by itself never waits for a person.
    CQtPrompt interactive;
    std::unique_ptr<CUnattendedPrompt> unattended;
    if (options.Steps.Any())
        unattended = std::make_unique<CUnattendedPrompt>(options.Steps.ExportPath);
    CPrompt& prompt = unattended ? static_cast<CPrompt&>(*unattended) : interactive;

    QSettings settings(QSettings::IniFormat, QSettings::UserScope, APP_ORGANISATION, APP_NAME);
    CCompilerApp kestrin(prompt, settings);
    if (!kestrin.InitInstance(options))
        return kestrin.Forwarded() ? 0 : 1;
    interactive.SetParent(kestrin.GetMainWindow());
    std::unique_ptr<CStartupRun> steps;
    if (options.Steps.Any())
    {
        steps = std::make_unique<CStartupRun>(*kestrin.GetMainWindow(), options.Steps, unattended.get());
        steps->Start();
    }
    const int status = app.exec();
    steps.reset();
    kestrin.ExitInstance();
    return status;
}
