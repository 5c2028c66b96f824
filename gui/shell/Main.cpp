// kestrin-gui [FILE.kwp...]: the desktop application. The options of CCompilerApp::Usage also let
// it compile, export, take a picture of its window and exit by itself (scripts, benchmarks).
#include "gui/shell/CompilerApp.h"
#include "gui/shell/Icons.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/QtPrompt.h"
#include "gui/shell/ShellTexts.h"
#include "gui/shell/StartupRun.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(APP_ORGANISATION);
    QApplication::setApplicationName(APP_NAME);
    // No display name: Qt would append it to every window title, and the titles are the program's own.
    // The desktop file that launchers match the windows against.
    QGuiApplication::setDesktopFileName("kestrin-gui");
    QApplication::setWindowIcon(ApplicationIcon());

    if (QApplication::arguments().contains(QStringLiteral("--help")))
    {
        std::printf("%s\n", CCompilerApp::Usage());
        return 0;
    }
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
