#include "gui/shell/StartupRun.h"

#include "gui/shell/MainWindow.h"
#include "gui/view/CompilerDoc.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace
{
// How long the window is left to draw itself before its picture is taken.
constexpr int SETTLE_MS = 500;
} // namespace

int CUnattendedPrompt::MessageBox(const std::string& text, int type)
{
    std::fprintf(stderr, "kestrin-gui: %s\n", text.c_str());
    m_Failed = true;
    switch (type & MB_BUTTON_MASK)
    {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

std::optional<std::string> CUnattendedPrompt::OpenFile(const FileDialogRequest& request)
{
    std::fprintf(stderr, "kestrin-gui: no answer to \"%s\"\n", request.Title.c_str());
    m_Failed = true;
    return std::nullopt;
}

std::optional<std::string> CUnattendedPrompt::SaveFile(const FileDialogRequest& request)
{
    if (request.Title == EXPORT_TITLE && !m_ExportPath.isEmpty())
        return QFileInfo(m_ExportPath).absoluteFilePath().toStdString();
    std::fprintf(stderr, "kestrin-gui: no answer to \"%s\"\n", request.Title.c_str());
    m_Failed = true;
    return std::nullopt;
}

CStartupRun::CStartupRun(CMainWindow& window, const StartupSteps& steps, const CUnattendedPrompt* prompt,
                         QObject* parent)
    : QObject(parent), m_Window(window), m_Steps(steps), m_Prompt(prompt)
{
}

void CStartupRun::Start()
{
    QTimer::singleShot(0, this,
                       [this]
                       {
                           m_Doc = m_Window.GetActiveDocument();
                           if (!m_Steps.Compile)
                           {
                               Finish();
                               return;
                           }
                           if (!m_Doc)
                           {
                               Fail("no workspace to compile");
                               return;
                           }
                           // The same command as F7; the end of the run comes as a state report.
                           connect(m_Doc, &CCompilerDoc::StateChanged, this,
                                   [this]
                                   {
                                       if (!m_Doc->IsCompiling())
                                           Finish();
                                   });
                           m_Window.UpdateCommands();
                           QAction* compile = m_Window.GetCommand(CMD_COMPILE.Id);
                           if (!compile->isEnabled())
                           {
                               Fail("the workspace cannot be compiled");
                               return;
                           }
                           m_Clock.start();
                           compile->trigger();
                       });
}

void CStartupRun::Finish()
{
    if (m_Finished)
        return;
    m_Finished = true;
    if (m_Doc)
        disconnect(m_Doc, nullptr, this, nullptr);
    if (m_Clock.isValid())
        std::printf("kestrin-gui: compiled in %.3f s\n", static_cast<double>(m_Clock.nsecsElapsed()) / 1e9);
    if (!m_Steps.ExportPath.isEmpty())
    {
        m_Window.UpdateCommands();
        QAction* exportCommand = m_Window.GetCommand(CMD_EXPORT.Id);
        if (!exportCommand->isEnabled())
        {
            Fail("nothing to export");
            return;
        }
        exportCommand->trigger();
        if (!QFileInfo::exists(m_Steps.ExportPath))
        {
            Fail("the export wrote no file");
            return;
        }
    }
    if (!m_Steps.ScreenshotPath.isEmpty())
    {
        // Let the last log lines, the build page and the preview's first frames reach the screen.
        QEventLoop settle;
        QTimer::singleShot(SETTLE_MS, &settle, &QEventLoop::quit);
        settle.exec();
        // The screen's copy of the window holds what its native children (the preview's OpenGL
        // surface) show; a widget grab would leave them blank. Without a screen, the widgets' own.
        QScreen* screen = m_Window.screen();
        const QPixmap picture = screen ? screen->grabWindow(m_Window.winId()) : QPixmap();
        if (!(picture.isNull() ? m_Window.grab() : picture).save(m_Steps.ScreenshotPath, "PNG"))
        {
            Fail("the picture could not be saved");
            return;
        }
    }
    const bool failed = m_Prompt && m_Prompt->Failed();
    // A scripted compile tells what its job found, as kestrin compile does, and exits with its status.
    const CompileResult* result = m_Doc ? m_Doc->GetLastResult() : nullptr;
    if (result)
        for (const JobNote& note : result->Notes)
        {
            // A note that points into the level in the form editors jump to, as kestrin compile writes it.
            if (!note.Where.empty())
                std::fprintf(stderr, "%s: %s%s\n", note.Where.c_str(),
                             note.Error ? "error: " : "warning: ", note.Text.c_str());
            else
                std::fprintf(stderr, "kestrin-gui: %s%s\n", note.Error ? "" : "warning: ", note.Text.c_str());
        }
    const int status = failed ? 1 : (result ? result->Status : 0);
    if (m_Steps.Exit || failed)
        QCoreApplication::exit(status);
}

void CStartupRun::Fail(const char* reason)
{
    std::fprintf(stderr, "kestrin-gui: %s\n", reason);
    m_Finished = true;
    QCoreApplication::exit(1);
}
