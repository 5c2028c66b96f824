#include "gui/shell/CompilerApp.h"

#include "gui/shell/DocManager.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/ShellTexts.h"
#include "gui/shell/SingleInstance.h"
#include "workspace/Prompt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

#include <cstdio>
#include <string>

namespace
{
constexpr const char* PLACEMENT_KEY = "WinPos/Main";

// The single instance is one per display: windows shown on another display (another X server, a
// remote session) belong to an instance of their own.
QString InstanceName()
{
    QString display = QString::fromLocal8Bit(qgetenv("WAYLAND_DISPLAY"));
    QString x = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    // ":0" and ":0.0" are the same display; only the screen differs.
    const qsizetype colon = x.lastIndexOf(':');
    const qsizetype dot = x.indexOf('.', colon);
    if (colon >= 0 && dot > colon)
        x.truncate(dot);
    display = QGuiApplication::platformName() + '|' + display + '|' + x;
    // A short digest keeps any display name a valid part of a file name, and the socket's path within
    // the length a local socket allows.
    const QByteArray digest = QCryptographicHash::hash(display.toUtf8(), QCryptographicHash::Sha1).left(4);
    return QString::fromUtf8(INSTANCE_MUTEX_NAME) + ' ' + QString::fromLatin1(digest.toHex());
}
} // namespace

CCompilerApp::CCompilerApp(CPrompt& prompt, QSettings& settings, const QString& instanceFolder)
    : m_Prompt(prompt), m_Settings(settings),
      m_Instance(std::make_unique<CSingleInstance>(
          InstanceName(), instanceFolder.isEmpty() ? CSingleInstance::DefaultFolder() : instanceFolder)),
      m_Docs(std::make_unique<CDocManager>(prompt, settings))
{
    connect(m_Instance.get(), &CSingleInstance::FilesReceived, this, &CCompilerApp::OpenFiles);
}

CCompilerApp::~CCompilerApp()
{
    // The windows go before the documents they show.
    m_MainWindow.reset();
    m_Docs.reset();
}

CCompilerApp::StartOptions CCompilerApp::ParseCommandLine(const QStringList& arguments)
{
    StartOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i)
    {
        const QString& argument = arguments[i];
        const auto value = [&]() -> QString
        {
            if (i + 1 < arguments.size())
                return arguments[++i];
            options.Error = argument + " needs a file name";
            return QString();
        };
        if (argument == QLatin1String("--maximized"))
            options.ShowCommand = SW_SHOWMAXIMIZED;
        else if (argument == QLatin1String("--minimized"))
            options.ShowCommand = SW_SHOWMINIMIZED;
        else if (argument == QLatin1String("--compile"))
            options.Steps.Compile = true;
        else if (argument == QLatin1String("--export"))
            options.Steps.ExportPath = value();
        else if (argument == QLatin1String("--screenshot"))
            options.Steps.ScreenshotPath = value();
        else if (argument == QLatin1String("--exit"))
            options.Steps.Exit = true;
        else if (argument.startsWith('-'))
            options.Error = "unknown option " + argument;
        else
            options.Files.push_back(argument);
    }
    return options;
}

const char* CCompilerApp::Usage()
{
    return "usage: kestrin-gui [--maximized|--minimized] [--compile] [--export OUT.bwf] [--screenshot "
           "OUT.png] "
           "[--exit] [FILE.kwp...]";
}

bool CCompilerApp::InitInstance(const StartOptions& options)
{
    QStringList files;
    for (const QString& file : options.Files)
        files.push_back(QFileInfo(file).absoluteFilePath());
    // A scripted run is a job of its own: handing its files to a running instance would leave its
    // output unwritten. It takes no lock (so nothing is forwarded to it either) and leaves the user's
    // recent files and window placement as they are.
    m_Scripted = options.Steps.Any();
    m_Docs->SetKeepRecentFiles(!m_Scripted);
    if (!m_Scripted)
    {
        switch (m_Instance->Acquire())
        {
        case CSingleInstance::AcquireResult::ACQUIRED:
            break;
        case CSingleInstance::AcquireResult::HELD_ELSEWHERE:
            // The running instance takes this start's files; without files there is nothing to hand over.
            if (!files.isEmpty() && m_Instance->Forward(files))
            {
                m_Forwarded = true;
                return false;
            }
            m_Prompt.MessageBox(ALREADY_RUNNING_TEXT, MB_OK | MB_ICONWARNING);
            return false;
        case CSingleInstance::AcquireResult::FAILED:
        {
            const std::string reason = m_Instance->ErrorString().toStdString();
            std::string text(
                static_cast<size_t>(std::snprintf(nullptr, 0, INSTANCE_FAILED_FORMAT, reason.c_str())), '\0');
            std::snprintf(text.data(), text.size() + 1, INSTANCE_FAILED_FORMAT, reason.c_str());
            m_Prompt.MessageBox(text, MB_OK | MB_ICONERROR);
            return false;
        }
        }
    }

    m_MainWindow = std::make_unique<CMainWindow>(*m_Docs, m_Prompt);
    m_MainWindow->ShowWithPlacement(ReadPlacement(), options.ShowCommand);
    OpenFiles(files);
    return true;
}

void CCompilerApp::ExitInstance()
{
    if (m_MainWindow && !m_Scripted)
        WritePlacement(m_MainWindow->GetPlacement());
    m_Instance->Release();
    m_MainWindow.reset();
    m_Docs.reset();
    m_Settings.sync();
}

void CCompilerApp::OpenFiles(const QStringList& files)
{
    if (!m_MainWindow)
        return;
    // Files that arrive while an earlier one is being opened (its box runs an event loop) wait
    // their turn, so the boxes of several failed opens come one after the other, never stacked.
    m_PendingFiles += files;
    if (m_Opening)
        return;
    m_Opening = true;
    bool opened = false;
    while (!m_PendingFiles.isEmpty())
    {
        m_Docs->OpenDocument(m_PendingFiles.takeFirst());
        opened = true;
    }
    m_Opening = false;
    if (opened)
    {
        if (m_MainWindow->isMinimized())
            m_MainWindow->showNormal();
        m_MainWindow->raise();
        m_MainWindow->activateWindow();
    }
}

std::optional<WindowPlacement> CCompilerApp::ReadPlacement() const
{
    // An INI value with commas reads back as a list when written by hand without quotes.
    const QVariant value = m_Settings.value(PLACEMENT_KEY);
    const QString text =
        value.typeId() == QMetaType::QStringList ? value.toStringList().join(',') : value.toString();
    return WindowPlacement::Parse(text.toStdString());
}

void CCompilerApp::WritePlacement(const WindowPlacement& placement)
{
    m_Settings.setValue(PLACEMENT_KEY, QString::fromStdString(placement.ForStoring().Format()));
}
