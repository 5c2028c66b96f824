#pragma once

#include "workspace/Prompt.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class CCompilerDoc;
class CMainWindow;

// What kestrin-gui does by itself after starting, for scripts and benchmarks: compile the workspace
// it opened (F7), export the result through the Export command to a given file, save a picture of
// the main window, and exit. Each step waits for the one before; the compile's end is seen through
// the document's state reports, as the menus see it. The time from F7 until then is printed
// ("kestrin-gui: compiled in 1.234 s").
struct StartupSteps
{
    bool Compile = false;
    QString ExportPath;     // empty: no export
    QString ScreenshotPath; // empty: no picture
    bool Exit = false;

    bool Any() const { return Compile || !ExportPath.isEmpty() || !ScreenshotPath.isEmpty() || Exit; }
};

// The prompt of an unattended run: the Export command's file dialog is answered with the export
// path; any other question is printed to the error stream and answered with the safe choice (OK,
// No, Cancel, no file), and the run counts as failed.
class CUnattendedPrompt : public CPrompt
{
public:
    explicit CUnattendedPrompt(const QString& exportPath) : m_ExportPath(exportPath) {}

    int MessageBox(const std::string& text, int type) override;
    std::optional<std::string> OpenFile(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFile(const FileDialogRequest& request) override;

    bool Failed() const { return m_Failed; }

private:
    QString m_ExportPath;
    bool m_Failed = false;
};

// Runs the steps on the active workspace of window once the event loop runs; ends the program
// (QCoreApplication::exit) with the compile job's exit status (0 without a compile), or 1 when a step
// failed or prompt reported a failure.
class CStartupRun : public QObject
{
    Q_OBJECT

public:
    CStartupRun(CMainWindow& window, const StartupSteps& steps, const CUnattendedPrompt* prompt,
                QObject* parent = nullptr);
    void Start();

private:
    void Finish();
    void Fail(const char* reason);

    CMainWindow& m_Window;
    StartupSteps m_Steps;
    const CUnattendedPrompt* m_Prompt;
    CCompilerDoc* m_Doc = nullptr;
    bool m_Finished = false;
    QElapsedTimer m_Clock; // from F7 until the run has ended
};
