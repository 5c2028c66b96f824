#include "gui/shell/CompilerApp.h"

#include "gui/shell/DocManager.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/ShellTexts.h"
#include "gui/shell/SingleInstance.h"
#include "workspace/Prompt.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace
{
constexpr const char* PLACEMENT_KEY = "WinPos/Main";
}

CCompilerApp::CCompilerApp(CPrompt& prompt, QSettings& settings, const QString& instanceFolder)
    : m_Prompt(prompt), m_Settings(settings),
      m_Instance(std::make_unique<CSingleInstance>(QString::fromUtf8(INSTANCE_MUTEX_NAME),
                                                   instanceFolder.isEmpty() ? CSingleInstance::DefaultFolder()
                                                                            : instanceFolder)),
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
    // The running instance takes this start's files; without files there is nothing to hand over.
    QStringList files;
    for (const QString& file : options.Files)
        files.push_back(QFileInfo(file).absoluteFilePath());
    if (!m_Instance->Acquire())
    {
        if (!files.isEmpty() && m_Instance->Forward(files))
        {
            m_Forwarded = true;
            return false;
        }
        m_Prompt.MessageBox(ALREADY_RUNNING_TEXT, MB_OK | MB_ICONWARNING);
        return false;
    }

    m_MainWindow = std::make_unique<CMainWindow>(*m_Docs, m_Prompt);
    m_MainWindow->ShowWithPlacement(ReadPlacement(), options.ShowCommand);
    OpenFiles(files);
    return true;
}

void CCompilerApp::ExitInstance()
{
    if (m_MainWindow)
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
    for (const QString& file : files)
        m_Docs->OpenDocument(file);
    if (!files.isEmpty())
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
