#pragma once

#include "gui/shell/StartupRun.h"
#include "gui/shell/WindowPlacement.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CDocManager;
class CMainWindow;
class CPrompt;
class CSingleInstance;
class QSettings;

// The application: one running instance, the settings (window placement, last folders, recent
// files), the workspace manager and the main window. main() creates the QApplication, a prompt and
// the settings, then InitInstance; the event loop runs until the main window has closed, then
// ExitInstance.
class CCompilerApp : public QObject
{
    Q_OBJECT

public:
    // prompt and settings must outlive the application object. instanceFolder holds the
    // single-instance lock and socket (empty: the user's runtime folder).
    CCompilerApp(CPrompt& prompt, QSettings& settings, const QString& instanceFolder = QString());
    ~CCompilerApp() override;

    // What the start is asked to do.
    struct StartOptions
    {
        QStringList Files;               // workspaces to open
        int ShowCommand = SW_SHOWNORMAL; // SW_SHOWMAXIMIZED / SW_SHOWMINIMIZED from --maximized / --minimized
        StartupSteps Steps;              // --compile, --export FILE, --screenshot FILE, --exit
        QString Error;                   // a usage error, or empty
    };
    // Reads the command line of kestrin-gui (Qt's own options have been taken out by QApplication):
    // "[--maximized|--minimized] [--compile] [--export OUT.bwf] [--screenshot OUT.png] [--exit]
    // [FILE.kwp...]".
    static StartOptions ParseCommandLine(const QStringList& arguments);
    static const char* Usage();

    // Starts the program: takes the single-instance lock of this display (a later start hands its
    // files to the running instance and fails, or says that an instance runs when it has no files),
    // creates the main window with the stored placement and opens the files. A start with steps
    // (scripted) runs on its own: no lock, no forwarding, no recent files, no stored placement.
    // False: the program ends.
    bool InitInstance(const StartOptions& options);
    // Stores the placement, lets go of the single-instance lock and closes what is left.
    void ExitInstance();

    // True when InitInstance ended because the files went to the running instance.
    bool Forwarded() const { return m_Forwarded; }
    CMainWindow* GetMainWindow() const { return m_MainWindow.get(); }
    CDocManager& GetDocManager() const { return *m_Docs; }
    CSingleInstance& GetInstance() const { return *m_Instance; }

    // The placement stored under WinPos/Main, if it holds ten numbers.
    std::optional<WindowPlacement> ReadPlacement() const;
    void WritePlacement(const WindowPlacement& placement);

private:
    // Files from the command line or from a later start.
    void OpenFiles(const QStringList& files);

    CPrompt& m_Prompt;
    QSettings& m_Settings;
    std::unique_ptr<CSingleInstance> m_Instance;
    std::unique_ptr<CDocManager> m_Docs;
    std::unique_ptr<CMainWindow> m_MainWindow;
    bool m_Forwarded = false;
    bool m_Scripted = false;
    bool m_Opening = false;     // OpenFiles is under way
    QStringList m_PendingFiles; // files waiting for OpenFiles
};
