#pragma once

#include "gui/shell/ShellTexts.h"
#include "gui/shell/WindowPlacement.h"

#include <QMainWindow>

#include <map>
#include <string>

class CCompilerDoc;
class CDocManager;
class CMDIPersistWnd;
class CPrompt;
class CSceneWatch;
class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;

// The main window: the workspace windows in an MDI area, the menus (101 while no workspace window
// is active, 103 while one is), the keys of every command and the status bar with its three panes.
//
// Every command asks the active workspace's enable rule again when a menu opens, when a key is
// pressed and whenever a workspace reports a change of state, so menus never show a stale state
// and a disabled command does nothing. The window does not close while a compile runs: it asks
// once whether to stop them all, and stays open until they have ended.
class CMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // docs and prompt must outlive the window.
    CMainWindow(CDocManager& docs, CPrompt& prompt, QWidget* parent = nullptr);
    ~CMainWindow() override;

    QMdiArea* GetMdiArea() const { return m_MdiArea; }
    // The action of a command number (CMD_*.Id, CMD_RECENT_FIRST + i), or null.
    QAction* GetCommand(int id) const;
    // The menus shown now, in order (the menu bar's).
    QList<QMenu*> GetShownMenus() const;
    // Pane 1 and 2 of the status bar; pane 0 is the status bar's own message area. During a compile of
    // the active workspace pane 2 shows the running stage's time (UpdateStageTime).
    QLabel* GetStatusPane(int pane) const;
    // Shows the active workspace's stage time in pane 2 now (empty while it does not compile).
    void UpdateStageTime();

    // The active workspace window and its document (null without one).
    CMDIPersistWnd* GetActiveFrame() const;
    CCompilerDoc* GetActiveDocument() const;
    // The window of a document, or null.
    CMDIPersistWnd* FindFrame(const CCompilerDoc* doc) const;

    // Re-evaluates every command's enable rule and the menus shown.
    void UpdateCommands();
    // While Watch Scene File is on, the scene file of the active workspace, which is recompiled whenever
    // it is saved; empty otherwise.
    const std::string& GetWatchedFile() const;

    // The placement of the window now, in the ten numbers stored under WinPos/Main.
    WindowPlacement GetPlacement() const;
    // Places the window from a stored placement (none: the default) before it is first shown, and
    // shows it as ChooseShowState decides.
    void ShowWithPlacement(const std::optional<WindowPlacement>& stored, int startupShow);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* AddCommand(const CommandText& command);
    void CreateCommands();
    void CreateMenus();
    void CreateStatusBar();
    void UpdateRecentFiles();
    void UpdateWindowList();
    void UpdateTitle();

    void AddFrame(CCompilerDoc* doc);
    void RemoveFrame(CCompilerDoc* doc);
    // Runs command on the active document when rule allows it.
    void OnDocumentCommand(bool (CCompilerDoc::*rule)() const, void (CCompilerDoc::*command)());
    void OnAbout();
    void OnCascade();
    void OnTile(Qt::Orientation orientation);
    void OnArrangeIcons();
    // Watch Scene File follows the active workspace's scene file.
    void UpdateWatch();
    void OnSceneChanging(const QString& path);
    void OnSceneSaved(const QString& path);
    // With KESTRIN_GUI_WATCH_TIMES set, a line on standard output for each step of a recompile (the
    // benchmark of the save-to-picture loop reads them).
    void TraceRecompile(const char* step);
    void TraceNextFrame(CCompilerDoc& doc);

    CDocManager& m_Docs;
    CPrompt& m_Prompt;
    QMdiArea* m_MdiArea = nullptr;
    std::map<int, QAction*> m_Commands;
    QLabel* m_StatusPanes[2] = {nullptr, nullptr};
    QTimer* m_StageTimer = nullptr;             // runs while the active workspace compiles
    QMenu* m_FileMenus[2] = {nullptr, nullptr}; // the File menus of 101 and 103
    QAction* m_RecentAnchors[2] = {nullptr, nullptr};
    QMenu* m_WindowMenu = nullptr;
    QList<QAction*> m_WindowListActions;
    QList<QMenu*> m_NoWorkspaceMenus; // menu 101
    QList<QMenu*> m_WorkspaceMenus;   // menu 103
    bool m_ShowingWorkspaceMenus = false;
    CSceneWatch* m_SceneWatch = nullptr;
    bool m_TraceRecompiles = false;
    bool m_TraceDrawn = false;
    QMetaObject::Connection m_TraceEnded, m_TraceRendered, m_TraceSwapped;
};
