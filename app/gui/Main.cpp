// kestrin-gui [--maximized|--minimized] [FILE.kwp...]: the desktop application.
#include "app/gui/CompilerApp.h"
#include "app/gui/Icons.h"
#include "app/gui/MainWindow.h"
#include "app/gui/QtPrompt.h"
#include "app/gui/ShellTexts.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(APP_ORGANISATION);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationDisplayName(APP_NAME);
    // The desktop file that launchers match the windows against.
    QGuiApplication::setDesktopFileName("kestrin-gui");
    QApplication::setWindowIcon(ApplicationIcon());

    // Declared, like prompt, before the application object that is given both, so they are
    // destroyed after it.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, APP_ORGANISATION, APP_NAME);
    CQtPrompt prompt;
    CCompilerApp kestrin(prompt, settings);
    // On false the event loop never starts; the exit code is 0 if Forwarded reports true,
    // otherwise 1.
    if (!kestrin.InitInstance(CCompilerApp::ParseCommandLine(QApplication::arguments())))
        return kestrin.Forwarded() ? 0 : 1;
    // The prompt has to exist before the main window does, so its parent can only be set here.
    prompt.SetParent(kestrin.GetMainWindow());
    const int status = app.exec();
    kestrin.ExitInstance();
    return status;
}
