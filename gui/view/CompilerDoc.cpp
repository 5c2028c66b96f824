#include "gui/view/CompilerDoc.h"

#include "driver/CompilerExport.h"
#include "files/AtomicFile.h"
#include "files/MapFile.h"
#include "workspace/DocumentCommands.h"
#include "workspace/PathName.h"
#include "workspace/PropertyRows.h"
#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSettings>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <utility>

namespace
{

// The profile keys of the last folders used by Import and Export.
constexpr const char* IMPORT_FOLDER_KEY = "Directories/ImportGeometry";
constexpr const char* EXPORT_FOLDER_KEY = "Directories/ExportGeometry";

std::string ReadProfileString(const char* key)
{
    QSettings profile(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kestrin"),
                      QStringLiteral("Kestrin"));
    return profile.value(QString::fromLatin1(key)).toString().toStdString();
}

void WriteProfileString(const char* key, const std::string& value)
{
    QSettings profile(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kestrin"),
                      QStringLiteral("Kestrin"));
    profile.setValue(QString::fromLatin1(key), QString::fromStdString(value));
}

} // namespace

CCompilerDoc::CCompilerDoc(CPrompt& prompt, QObject* parent) : QObject(parent), m_Prompt(prompt)
{
    m_Build.Compiler = std::make_unique<CCompiler>();
    m_Kept.Compiler = std::make_unique<CCompiler>();
    SetUpCompiler(*m_Build.Compiler);
    SetUpCompiler(*m_Kept.Compiler);
}

void CCompilerDoc::SetUpCompiler(CCompiler& compiler)
{
    compiler.SetRunListener(this);
}

CCompilerDoc::~CCompilerDoc()
{
    // The last resort of the lifetime rule: never join a worker that may be inside a sink call.
    // Nobody is told of state changes of a document that is going away.
    blockSignals(true);
    StopAndWait();
    m_Build.Compiler->SetSink(nullptr);
    m_Kept.Compiler->SetSink(nullptr);
}

bool CCompilerDoc::OnNewDocument()
{
    if (IsCompiling())
        return false;
    m_Build.Compiler->SetSettings(CompileSettings());
    m_Kept.Good = false;
    m_SceneFile.clear();
    m_PathName.clear();
    m_Modified = false;
    NotifyState();
    return true;
}

bool CCompilerDoc::OnOpenDocument(const std::string& path)
{
    if (IsCompiling())
        return false;
    Workspace workspace;
    if (ReadWorkspace(path, workspace, m_Prompt) != WORKSPACE_READ_OK)
        return false;
    m_Build.Compiler->SetSettings(workspace.Settings);
    m_Kept.Good = false;
    m_SceneFile = workspace.SceneFile;
    m_PathName = path;
    // A relocated scene file is a change the user has not saved yet.
    m_Modified = workspace.Modified;
    if (m_View)
        m_View->RefreshPropertyList();
    NotifyState();
    return true;
}

bool CCompilerDoc::OnSaveDocument(const std::string& path)
{
    Workspace workspace;
    workspace.SceneFile = m_SceneFile;
    workspace.Settings = m_Build.Compiler->GetSettings();
    if (!WriteWorkspace(path, workspace))
        return false;
    m_PathName = path;
    m_Modified = false;
    NotifyState();
    return true;
}

void CCompilerDoc::SetSceneFile(const std::string& path)
{
    m_SceneFile = path;
    m_Kept.Good = false; // a build of another scene is not given back
    m_Modified = true;
    NotifyState();
}

void CCompilerDoc::SetModifiedFlag(bool modified)
{
    if (m_Modified == modified)
        return;
    m_Modified = modified;
    NotifyState();
}

void CCompilerDoc::SetStageOptions(int32_t section, const void* record)
{
    m_Build.Compiler->SetOptions(section, record);
    m_Modified = true;
    NotifyState();
}

void CCompilerDoc::SetView(CWorkspaceView* view)
{
    if (view == m_View)
        return;
    if (m_View && m_Build.Compiler->GetSink() != nullptr)
    {
        // The log window goes with its view: the run writing to it ends first.
        StopAndWait();
        m_Build.Compiler->SetSink(nullptr);
        m_Kept.Compiler->SetSink(nullptr);
    }
    m_View = view;
}

bool CCompilerDoc::CanImport() const
{
    return GetDocumentCommands(GetDocumentState(*m_Build.Compiler, m_SceneFile)).Import;
}

bool CCompilerDoc::CanExport() const
{
    return GetDocumentCommands(GetDocumentState(*m_Build.Compiler, m_SceneFile)).Export;
}

bool CCompilerDoc::CanCompile() const
{
    return GetDocumentCommands(GetDocumentState(*m_Build.Compiler, m_SceneFile)).Compile;
}

bool CCompilerDoc::CanPause() const
{
    return GetDocumentCommands(GetDocumentState(*m_Build.Compiler, m_SceneFile)).Pause;
}

bool CCompilerDoc::CanStop() const
{
    return GetDocumentCommands(GetDocumentState(*m_Build.Compiler, m_SceneFile)).Stop;
}

void CCompilerDoc::OnImport()
{
    if (!CanImport())
        return;
    if (!m_SceneFile.empty() && m_Prompt.MessageBox(REPLACE_SCENE_TEXT, MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    FileDialogRequest request;
    request.Title = IMPORT_TITLE;
    request.Filter = IMPORT_FILTER;
    request.DefaultExtension = ".VLN";
    request.InitialFolder = ReadProfileString(IMPORT_FOLDER_KEY);
    request.MustExist = false; // a missing file is reported by the next compile
    const std::optional<std::string> chosen = m_Prompt.OpenFile(request);
    if (chosen)
        ImportGeometry(*chosen);
}

void CCompilerDoc::ImportGeometry(const std::string& path)
{
    WriteProfileString(IMPORT_FOLDER_KEY, CPathName(path).GetDirectory());
    // A level source gets the stage settings its compile on the command line starts with, unless the
    // user has set the options already.
    const bool levelSettings = IsMapFilePath(path) && FormatWorkspace("", m_Build.Compiler->GetSettings()) ==
                                                          FormatWorkspace("", CompileSettings());
    if (levelSettings)
        m_Build.Compiler->SetSettings(DefaultSettingsForScene(path));
    SetSceneFile(path);
    if (m_View && levelSettings)
        m_View->RefreshOptionPages(); // the stage check boxes show the settings just given
    if (m_View)
        m_View->RefreshPropertyList();
}

void CCompilerDoc::OnExport()
{
    if (!CanExport())
        return;
    FileDialogRequest request;
    request.Title = EXPORT_TITLE;
    request.Filter = EXPORT_FILTER;
    request.DefaultExtension = ".BWF";
    request.InitialFolder = ReadProfileString(EXPORT_FOLDER_KEY);
    request.ConfirmOverwrite = true;
    const std::optional<std::string> chosen = m_Prompt.SaveFile(request);
    if (!chosen)
        return;
    WriteProfileString(EXPORT_FOLDER_KEY, CPathName(*chosen).GetDirectory());
    // The files this workspace is made of are never the export's target (the compile's same check).
    for (const auto& [source, what] :
         {std::pair<const std::string&, const char*>{m_SceneFile, "the scene file"},
          {m_PathName, "the workspace file"}})
        if (!source.empty() && IsSameFile(*chosen, source))
        {
            m_Prompt.MessageBox("'" + *chosen + "' is " + what +
                                    " of this workspace; exporting there would overwrite it.\n\n"
                                    "Export to another file.",
                                MB_OK | MB_ICONERROR);
            return;
        }
    const SceneFileResult result = ExportCompiledScene(*m_Build.Compiler, *chosen);
    if (!result.Ok())
    {
        // Nothing else would tell the user that the file was not written.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", result.Code);
        std::string text = "The compiled geometry could not be exported to '" + *chosen + "'.\n\n";
        text +=
            result.Reason.empty() ? std::string("Error ") + code : result.Reason + " (error " + code + ")";
        m_Prompt.MessageBox(text, MB_OK | MB_ICONERROR);
    }
}

void CCompilerDoc::OnCompile()
{
    if (!CanCompile())
        return;
    if (m_Build.Compiler->GetStatus() != STATUS_IDLE)
    {
        m_Build.Compiler->Resume();
        NotifyState();
        return;
    }
    StartCompile(false);
}

void CCompilerDoc::StartCompile(bool recompile)
{
    if (m_View == nullptr || m_Build.Compiler->IsWorkerActive() || m_SceneFile.empty())
        return;
    if (recompile && m_Build.Good)
    {
        // The good build stays whole beside the run. The other compiler's Cleanup frees what it held, the
        // same work a compile in one compiler does for the build it replaces.
        std::swap(m_Build, m_Kept);
        m_Build.Compiler->SetSettings(m_Kept.Compiler->GetSettings());
    }
    m_Build.Good = false;
    m_View->ReleasePreviewTextures();
    // The job of kestrin compile: the options pages' settings, the leak watch of a brush level.
    CompileInput input;
    input.Scene = m_SceneFile;
    input.Workspace = m_PathName;
    input.BrushLevel = IsMapFilePath(m_SceneFile);
    CompileJobOptions options;
    if (input.BrushLevel && !m_PathName.empty())
        options.Files[JOB_FILE_POINTS] = std::filesystem::path(m_PathName).replace_extension(".pts").string();
    // A full PVS keeps its state beside the workspace and goes on from it, as kestrin compile --resume.
    const CompileSettings settings = m_Build.Compiler->GetSettings();
    if (!m_PathName.empty() && settings.PVS.Enabled && settings.PVS.FullCompile)
    {
        options.Files[JOB_FILE_PVS_STATE] =
            std::filesystem::path(m_PathName).replace_extension(".pvs-state").string();
        options.ResumePVS = true;
    }
    m_Build.Job = std::make_unique<CCompileJob>(std::move(input), std::move(options));
    m_Build.JobDone = false;
    m_RunCancelled = false;
    m_Recompile = recompile;
    if (!m_Build.Job->Start(*m_Build.Compiler, &m_View->GetOutputSink()))
    {
        if (recompile && m_Kept.Good)
            RestoreKeptBuild();
        return;
    }
    ++m_RunsStarted;
    // A recompile follows the designer's save in another program: the view stays as it is.
    if (!recompile)
        m_View->ShowBuildView();
    NotifyState();
}

void CCompilerDoc::OnSceneChanging()
{
    if (!IsCompiling() || m_Build.Compiler->GetStatus() == STATUS_CANCELLING)
        return;
    m_RunCancelled = true;
    m_Build.Compiler->Stop();
    NotifyState();
}

void CCompilerDoc::OnSceneSaved()
{
    if (m_SceneFile.empty() || m_View == nullptr || m_WindingDown)
        return;
    OnSceneChanging();
    m_RecompilePending = true;
    StartPendingRecompile();
}

void CCompilerDoc::StartPendingRecompile()
{
    if (!m_RecompilePending || IsCompiling())
        return;
    m_RecompilePending = false;
    StartCompile(true);
}

void CCompilerDoc::RestoreKeptBuild()
{
    std::swap(m_Build, m_Kept);
    m_Build.Compiler->SetSettings(m_Kept.Compiler->GetSettings());
    if (m_View)
        m_View->ReleasePreviewTextures();
}

void CCompilerDoc::OnPause()
{
    if (!CanPause())
        return;
    m_Build.Compiler->Pause();
    NotifyState();
}

void CCompilerDoc::OnStop()
{
    if (!CanStop())
        return;
    m_RunCancelled = true;
    m_Build.Compiler->Stop();
    NotifyState();
}

int CCompilerDoc::FillPropertyList(int tab, QTreeWidget& list) const
{
    list.clear();
    // The statistics may be read during a run: each block as its stage left it.
    for (const PropertyListRow& row :
         GetPropertyListRows(tab, m_Build.Compiler->CopyStatistics(), m_SceneFile))
    {
        auto* item =
            new QTreeWidgetItem(&list, {QString::fromStdString(row.Name), QString::fromStdString(row.Value)});
        item->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    return list.topLevelItemCount();
}

std::vector<Vector3> CCompilerDoc::GetLeakLine() const
{
    if (!m_Build.Job || !m_Build.JobDone || !m_Build.Job->Leaks().Leak())
        return {};
    return LeakLine(m_Build.Job->Leaks().Leak()->Points);
}

CStageClock::Reading CCompilerDoc::GetStageTime() const
{
    if (!m_Build.Job || m_Build.JobDone || !IsCompiling())
        return {};
    return m_Build.Job->Clock().Read();
}

bool CCompilerDoc::IsCompiling() const
{
    return m_Build.Compiler->GetStatus() != STATUS_IDLE || m_Build.Compiler->IsWorkerActive();
}

bool CCompilerDoc::QueryClose()
{
    if (!IsCompiling())
        return true;
    if (m_Prompt.MessageBox(CLOSE_WHILE_COMPILING_TEXT, MB_YESNO | MB_ICONWARNING) == IDYES)
        OnStop();
    return false;
}

void CCompilerDoc::StopAndWait()
{
    const bool compiling = IsCompiling();
    m_RunCancelled = m_RunCancelled || compiling;
    // Nothing starts while the document waits for its run to end, also not a save reported meanwhile.
    m_RecompilePending = false;
    const bool windingDown = std::exchange(m_WindingDown, true);
    // Serve this thread's events while the worker finishes (its run events and drawing arrive here).
    // Not the user's input: this runs inside destructors, and a key or click must not act on windows
    // that are going away.
    m_Build.Compiler->StopAndWait(
        []() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5); });
    if (compiling)
        OnRunEvent(true);
    m_WindingDown = windingDown;
}

void CCompilerDoc::OnStageBegin(int32_t stage)
{
    // On the worker, as the stage begins: the section it has just read says whether it is the full PVS.
    if (m_Build.Job)
        m_Build.Job->Clock().BeginStage(stage, stage == STAGE_PVS &&
                                                   m_Build.Compiler->GetRunSettings().PVS.FullCompile);
    QMetaObject::invokeMethod(
        this, [this]() { OnRunEvent(false); }, Qt::QueuedConnection);
}

void CCompilerDoc::OnStageEnd(int32_t, bool)
{
    QMetaObject::invokeMethod(
        this, [this]() { OnRunEvent(false); }, Qt::QueuedConnection);
}

void CCompilerDoc::OnRunEnded(const RunOutcome&)
{
    QMetaObject::invokeMethod(
        this, [this]() { OnRunEvent(true); }, Qt::QueuedConnection);
}

void CCompilerDoc::OnRunEvent(bool ended)
{
    // The finished worker is joined by the next Start or by StopAndWait, not here: this event may
    // arrive while StopAndWait serves events.
    // A stage's event may be the first to find the worker done.
    if (!m_Build.Compiler->IsWorkerActive())
        FinishJob();
    if (ended && !m_Build.Compiler->IsWorkerActive())
    {
        if (m_View)
            m_View->RefreshPropertyList(); // the final figures of the shown tab
    }
    // A save that came during the run is compiled now, once everyone has seen this run end.
    if (m_RecompilePending && !IsCompiling())
    {
        NotifyState();
        StartPendingRecompile();
    }
    NotifyState();
}

void CCompilerDoc::FinishJob()
{
    if (!m_Build.Job || m_Build.JobDone || m_Build.Compiler->IsWorkerActive())
        return;
    m_Build.JobDone = true;
    const CompileResult& result = m_Build.Job->Finish(*m_Build.Compiler, m_RunCancelled);
    m_Build.Good = result.Status == EXIT_COMPILED;
    if (m_View)
    {
        auto write = [this](const JobNote& note)
        {
            m_View->GetOutputSink().Write(PANE_GENERAL, note.Error ? OUT_RED : 0, true, "%s: %s%s%s",
                                          note.Error ? "Error" : "Warning", note.Where.c_str(),
                                          note.Where.empty() ? "" : ": ", note.Text.c_str());
        };
        // A brush level's story ends in its general pane; scene files keep their panes as they are, but
        // for what became of the full PVS's state file (resumed from, refused, kept after a stop).
        if (m_Build.Job->Input().BrushLevel)
            for (const JobNote& note : result.Notes)
                write(note);
        else if (const CPVSStateJournal* state = m_Build.Job->PVSState())
            for (const std::string& text : state->Notes())
                write({false, text, {}, false});
    }
    // A recompile that failed, not one stopped for the next save, gives the last good build back.
    if (m_Recompile && !m_Build.Good && !m_RecompilePending && m_Kept.Good)
        RestoreKeptBuild();
}

void CCompilerDoc::NotifyState()
{
    emit StateChanged();
}
