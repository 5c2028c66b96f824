#pragma once

#include "driver/CompileJob.h"
#include "driver/Compiler.h"
#include "driver/RunListener.h"
#include "gui/pages/PageDocument.h"
#include "gui/view/WorkspaceView.h"
#include "workspace/Prompt.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTreeWidget;

// The texts of the document's messages.
inline constexpr const char* REPLACE_SCENE_TEXT =
    "Scene geometry is already associated with this workspace, do you want to replace it?";
inline constexpr const char* CLOSE_WHILE_COMPILING_TEXT =
    "Cannot close while compilation process is still active. Do you wish to cancel the compiler operation "
    "still in progress?\r\n\r\nNote: Cancelling the active compile operation may take a few seconds, after "
    "which you may close this window.";
inline constexpr const char* IMPORT_TITLE = "Select Geometry File";
// The scene files a compile reads: the interchange format, and the level sources the command line
// compiles too. The dialog opens on the first entry, which shows every kind, so a folder of .map
// levels does not look empty.
inline constexpr const char* IMPORT_FILTER = "Level Files (*.vln;*.map)|*.VLN;*.MAP|Vorlane (*.vln)|*.VLN|"
                                             "Map Files (*.map)|*.MAP|All Files (*.*)|*.*|";
inline constexpr const char* EXPORT_TITLE = "Select Output Geometry File";
inline constexpr const char* EXPORT_FILTER = "BSP World Format (*.bwf)|*.BWF|All Files (*.*)|*.*|";

// One open workspace: its file, its scene path, one CCompiler for its whole life, the modified
// flag, and the commands that act on it (Import, Export, Compile, Pause, Stop) with their enable
// rules. Every question goes through the application's CPrompt.
//
// Threads and lifetime. A compile runs on the compiler's worker thread, whose sink calls reach the
// view's log window synchronously on the GUI thread. So the GUI thread must never block waiting for
// that worker while it may be inside a sink call:
//  - a window holding a document closes only when the document is idle (QueryClose asks, stops and
//    refuses; the caller tries again once StateChanged reports idle);
//  - destroying a document whose run is still active stops the run and waits for its worker while
//    processing the GUI thread's events (StopAndWait), so the worker's pending sink calls complete
//    before the compiler joins it; the same happens when the view detaches from the document.
// StateChanged is emitted whenever the compile status, the modified flag or the scene path changes,
// so menus and toolbars re-query the enable rules: for the commands here at once, for what the run
// does itself from the compiler's run events (handed to the GUI thread without waiting).
class CCompilerDoc : public QObject, public COptionsDocument, private CRunListener
{
    Q_OBJECT

public:
    // prompt is the application's; it must outlive the document.
    explicit CCompilerDoc(CPrompt& prompt, QObject* parent = nullptr);
    ~CCompilerDoc() override;

    // A new workspace: no file, no scene, default settings, not modified.
    bool OnNewDocument();
    // Reads the workspace at path (questions through the prompt). False leaves the document as
    // it was and the caller discards it.
    bool OnOpenDocument(const std::string& path);
    // Writes the workspace to path; clears the modified flag and takes path as the document's.
    // False when the file cannot be written (nothing is shown; the caller reports it).
    bool OnSaveDocument(const std::string& path);
    // The workspace file's full path; empty for a new workspace never saved.
    const std::string& GetPathName() const { return m_PathName; }
    void SetPathName(const std::string& path) { m_PathName = path; }

    // The scene file's absolute path; empty when the workspace has none.
    std::string GetSceneFile() const { return m_SceneFile; }
    // Replaces the scene path and marks the document modified.
    void SetSceneFile(const std::string& path);

    // The compiler of the build the document shows (and the one a run under way works in).
    CCompiler& GetCompiler() { return *m_Build.Compiler; }
    const CCompiler& GetCompiler() const { return *m_Build.Compiler; }
    void SetModifiedFlag(bool modified = true);
    bool IsModified() const { return m_Modified; }
    // COptionsDocument: the compiler's options of a section (record of its OptionsRecord type);
    // setting them marks the document modified.
    void GetStageOptions(int32_t section, void* record) const override
    {
        m_Build.Compiler->GetOptions(section, record);
    }
    void SetStageOptions(int32_t section, const void* record) override;
    CPrompt& GetPrompt() override { return m_Prompt; }
    QObject* GetDocumentObject() override { return this; }

    // The one view of the document (set by the view itself, CCompilerView; null when it has none).
    // Letting go of a view whose log window a run writes to ends that run first (StopAndWait).
    void SetView(CWorkspaceView* view);
    CWorkspaceView* GetView() const { return m_View; }

    // Enable rules of the commands, from the compile status read now.
    bool CanImport() const;
    bool CanExport() const;
    bool CanCompile() const;
    bool CanPause() const;
    bool CanStop() const;

    // The commands. A disabled command does nothing.
    void OnImport(); // Ctrl+I
    // What Import does once the file is chosen (also for a level dropped on the main window): remembers
    // its folder for the next Import, gives a brush level imported into default options the settings
    // its command-line compile starts with, takes the path as the scene and refreshes the view.
    void ImportGeometry(const std::string& path);
    void OnExport();  // Ctrl+E
    void OnCompile(); // F7: starts a run while idle, resumes it while paused
    void OnPause();
    void OnStop(); // Ctrl+Break

    // The scene file is being written: a run under way read the old file, so it is stopped.
    void OnSceneChanging();
    // The scene file was saved and has settled: recompiled as soon as no run is under way (a run still
    // going is stopped first). Such a recompile leaves the view where it is and the focus where it is,
    // and one that fails (nonzero exit status) gives the document back the last good build: the preview,
    // Export and the property list show it again, while the panes keep the failed run's lines.
    void OnSceneSaved();
    // True from OnSceneSaved until its recompile has started.
    bool IsRecompilePending() const { return m_RecompilePending; }
    // Runs this document has started, recompiles included (a run may end before anyone looks).
    int32_t GetRunsStarted() const { return m_RunsStarted; }

    // Empties list and fills it with the rows of pane tab tab (0 to 6): "Filename" and the
    // statistics rows. Returns the number of rows; 0 (list empty) for any other tab.
    int FillPropertyList(int tab, QTreeWidget& list) const;

    // True from the start of a run until its worker has made its last sink call.
    bool IsCompiling() const;
    // The job of the last compile, once its run has ended (null before and during a run): its exit status
    // and what it tells besides the panes. The compile of a brush level writes the leak line beside the
    // workspace, under its name (what kestrin compile of the workspace writes).
    const CompileResult* GetLastResult() const { return m_Build.JobDone ? &m_Build.Job->Result() : nullptr; }
    // The leak line of the last compile, as its point file holds it (from the leaking entity outward);
    // empty before and during a run and for a sealed level.
    std::vector<Vector3> GetLeakLine() const;
    // During a run, the time of its running stage (with the full PVS compile's estimate); no stage
    // otherwise.
    CStageClock::Reading GetStageTime() const;
    // The rule of closing the document's window: true when idle. Otherwise asks
    // CLOSE_WHILE_COMPILING_TEXT, stops the run on Yes, and refuses (false) either way.
    bool QueryClose();
    // Stops a run under way and waits until its worker has ended, processing GUI events meanwhile.
    void StopAndWait();

signals:
    void StateChanged();

private:
    // CRunListener, on the worker: hand the event to the GUI thread.
    void OnStageBegin(int32_t stage) override;
    void OnStageEnd(int32_t stage, bool cancelled) override;
    void OnRunEnded(const RunOutcome& outcome) override;
    // On the GUI thread: a run event arrived.
    void OnRunEvent(bool ended);
    // The run has ended: the job writes its files and settles its result; a brush level's notes follow
    // in the general pane.
    void FinishJob();
    // Starts a run of the scene (the Compile command; recompile: one of OnSceneSaved).
    void StartCompile(bool recompile);
    void StartPendingRecompile();
    // The kept build becomes the document's again (a recompile failed).
    void RestoreKeptBuild();
    void NotifyState();

    // A compiler with the job of its last run. The document shows one build; a recompile runs in the other
    // while the shown one holds the last good result, so that a failed recompile can give it back.
    struct Build
    {
        std::unique_ptr<CCompiler> Compiler;
        std::unique_ptr<CCompileJob> Job;
        bool JobDone = false;
        bool Good = false; // the last run ended with exit status 0
    };
    void SetUpCompiler(CCompiler& compiler);

    CPrompt& m_Prompt;
    Build m_Build; // shown, and the one that runs
    Build m_Kept;  // the last good build while a recompile is under way or after it failed
    std::string m_PathName;
    std::string m_SceneFile;
    bool m_Modified = false;
    CWorkspaceView* m_View = nullptr;
    bool m_RunCancelled = false; // a stop was asked of the last run
    bool m_Recompile = false;    // the last run is a recompile of a save
    bool m_RecompilePending = false;
    int32_t m_RunsStarted = 0;
    bool m_WindingDown = false; // inside StopAndWait
};
