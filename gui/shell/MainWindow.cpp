/*
 * Runs the main window: menu commands, keys, drops and document manager signals become calls on
 * the active workspace, and menus, titles, status panes and the scene watch follow it. The actions
 * are made once, kept by id and shared by two menu sets, one for when no workspace is active.
 * UpdateCommands is the central refresh, called after activation, state and title changes, when a
 * menu opens and before a shortcut is looked up. Workspace windows come and go with DocumentOpened
 * and DocumentClosing, and closing is refused while a run is still working.
 */
#include "gui/shell/MainWindow.h"

#include "files/MapFile.h"
#include "gui/shell/DocManager.h"
#include "gui/shell/Icons.h"
#include "gui/shell/MDIPersistWnd.h"
#include "gui/shell/SceneWatch.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "workspace/Prompt.h"
#include "workspace/PropertyRows.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
// Room for one workspace window with the menu and status bars.
const QSize DEFAULT_MINIMUM_SIZE(800, 600);

// The recent-file list shows a long path by its start and its last two parts.
QString RecentFileText(int index, const QString& path)
{
    // With the home directory /home/me, the first entry
    // /home/me/projects/levels/harbour/night/harbour.kwp becomes
    // ~/projects/levels/harbour/night/harbour.kwp. At 43 characters that is still over the limit,
    // so the result is "&1 ~/.../night/harbour.kwp".
    QString shown = QDir::toNativeSeparators(path);
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    // The separator is part of the test so that /home/me2 is not taken to lie inside /home/me.
    if (!home.isEmpty() && shown.startsWith(home + QDir::separator()))
        shown = "~" + shown.mid(home.size());
    constexpr int LONGEST = 40;
    if (shown.size() > LONGEST)
    {
        const QStringList parts = shown.split(QDir::separator());
        // With three parts or fewer nothing lies between the first and the last two, so the path
        // stays whole however long it is. An absolute path outside home has an empty first part
        // and comes out as "/.../".
        if (parts.size() > 3)
            shown = parts.front() + QDir::separator() + "..." + QDir::separator() + parts[parts.size() - 2] +
                    QDir::separator() + parts.back();
    }
    // An ampersand in a file name is shown, not taken as the item's key.
    shown.replace('&', "&&");
    // The path is filled in last, so a percent sign in it is not mistaken for a placeholder.
    return QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
}
// A file dropped on the window that is a level to import rather than a workspace to open.
bool IsDroppedLevel(const std::string& path)
{
    return IsMapFilePath(path) ||
           QFileInfo(QString::fromStdString(path)).suffix().compare("vln", Qt::CaseInsensitive) == 0;
}
} // namespace

// The order of the steps matters. The MDI area has to exist before the status bar connects to it,
// the commands before the menus that hold them, and both before the first UpdateRecentFiles and
// UpdateCommands, which look actions up without testing for null.
CMainWindow::CMainWindow(CDocManager& docs, CPrompt& prompt, QWidget* parent)
    : QMainWindow(parent), m_Docs(docs), m_Prompt(prompt)
{
    setWindowIcon(ApplicationIcon());
    m_MdiArea = new QMdiArea(this);
    setCentralWidget(m_MdiArea);
    setAcceptDrops(true);
    m_SceneWatch = new CSceneWatch(this);
    connect(m_SceneWatch, &CSceneWatch::Changing, this, &CMainWindow::OnSceneChanging);
    connect(m_SceneWatch, &CSceneWatch::Saved, this, &CMainWindow::OnSceneSaved);
    // Any non-empty value of the variable turns on the timing lines that TraceRecompile prints.
    m_TraceRecompiles = !qEnvironmentVariableIsEmpty("KESTRIN_GUI_WATCH_TIMES");
    CreateStatusBar();
    CreateCommands();
    CreateMenus();

    connect(m_MdiArea, &QMdiArea::subWindowActivated, this, [this] { UpdateCommands(); });
    connect(&m_Docs, &CDocManager::DocumentOpened, this, &CMainWindow::AddFrame);
    connect(&m_Docs, &CDocManager::DocumentClosing, this, &CMainWindow::RemoveFrame);
    connect(&m_Docs, &CDocManager::DocumentActivated, this,
            [this](CCompilerDoc* doc)
            {
                if (CMDIPersistWnd* frame = FindFrame(doc))
                {
                    if (frame->isMinimized())
                        frame->showNormal();
                    m_MdiArea->setActiveSubWindow(frame);
                }
            });
    connect(&m_Docs, &CDocManager::TitleChanged, this,
            [this](CCompilerDoc* doc)
            {
                if (CMDIPersistWnd* frame = FindFrame(doc))
                    frame->setWindowTitle(CDocManager::Title(*doc));
                UpdateCommands();
            });
    connect(&m_Docs, &CDocManager::RecentFilesChanged, this, &CMainWindow::UpdateRecentFiles);
    // A key press asks the rules again before the key's command is looked up.
    qApp->installEventFilter(this);
    UpdateRecentFiles();
    UpdateCommands();
}

CMainWindow::~CMainWindow()
{
    qApp->removeEventFilter(this);
    delete m_SceneWatch; // its thread ends before the documents go
    // UpdateWatch tests this pointer, so a command refresh that still arrives during the teardown
    // leaves the deleted watch alone.
    m_SceneWatch = nullptr;
    // The workspace windows go while this window is still whole: closing them activates others.
    disconnect(m_MdiArea, nullptr, this, nullptr);
    disconnect(&m_Docs, nullptr, this, nullptr);
    // The documents outlive this window's frames. A state change from one of them must not reach
    // UpdateCommands or UpdateStageTime from here on.
    for (const auto& doc : m_Docs.GetDocuments())
        disconnect(doc.get(), nullptr, this, nullptr);
    // Done by hand because Qt would delete the children only in the base class destructor, after
    // the members of this class are gone.
    qDeleteAll(m_MdiArea->subWindowList());
}

// Gives null for an id that was not registered. The callers in this class pass ids that
// CreateCommands has registered and use the result untested.
QAction* CMainWindow::GetCommand(int id) const
{
    const auto found = m_Commands.find(id);
    return found == m_Commands.end() ? nullptr : found->second;
}

QList<QMenu*> CMainWindow::GetShownMenus() const
{
    // Read from the menu bar itself, so the answer is whichever of the two sets is up at the
    // moment.
    QList<QMenu*> menus;
    for (QAction* action : menuBar()->actions())
        if (action->menu())
            menus.push_back(action->menu());
    return menus;
}

QLabel* CMainWindow::GetStatusPane(int pane) const
{
    // Callers count the panes from 1 while the array counts from 0. Any other number gives null.
    return pane == 1 || pane == 2 ? m_StatusPanes[pane - 1] : nullptr;
}

CMDIPersistWnd* CMainWindow::GetActiveFrame() const
{
    // The current window stays current while the main window itself is not the active one.
    return qobject_cast<CMDIPersistWnd*>(m_MdiArea->currentSubWindow());
}

CCompilerDoc* CMainWindow::GetActiveDocument() const
{
    CMDIPersistWnd* frame = GetActiveFrame();
    return frame ? &frame->GetDocument() : nullptr;
}

// Searches the open windows for the one whose document is this very object. A null doc matches
// nothing, and the result is null too while the document has no window, so callers have to test
// it.
CMDIPersistWnd* CMainWindow::FindFrame(const CCompilerDoc* doc) const
{
    for (QMdiSubWindow* window : m_MdiArea->subWindowList())
        if (auto* frame = qobject_cast<CMDIPersistWnd*>(window); frame && &frame->GetDocument() == doc)
            return frame;
    return nullptr;
}

// The window owns the action as its parent, and m_Commands keeps a plain pointer for lookups by
// id. The returned action lets the caller add the shortcut in the same statement.
QAction* CMainWindow::AddCommand(const CommandText& command)
{
    auto* action = new QAction(QString::fromUtf8(command.Text), this);
    action->setStatusTip(QString::fromUtf8(command.Prompt));
    // The keys work in every window, whichever menu is shown: the window holds the actions.
    addAction(action);
    m_Commands[command.Id] = action;
    return action;
}

void CMainWindow::CreateCommands()
{
    AddCommand(CMD_NEW)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    AddCommand(CMD_OPEN)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    AddCommand(CMD_SAVE)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    AddCommand(CMD_SAVE_AS);
    AddCommand(CMD_IMPORT)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    AddCommand(CMD_EXPORT)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    AddCommand(CMD_EXIT);
    AddCommand(CMD_COMPILE)->setShortcut(QKeySequence(Qt::Key_F7));
    AddCommand(CMD_PAUSE);
    // Ctrl+Break reaches Qt as Ctrl+Pause; Escape stands in on keyboards without a Break key.
    AddCommand(CMD_STOP)->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Pause), QKeySequence(Qt::Key_Escape)});
    AddCommand(CMD_WATCH_SCENE)->setCheckable(true);
    // Connected to toggled rather than triggered, so a change of the check mark made in code
    // updates the watch as well.
    connect(GetCommand(CMD_WATCH_SCENE.Id), &QAction::toggled, this, &CMainWindow::UpdateWatch);
    AddCommand(CMD_CASCADE);
    AddCommand(CMD_TILE_HORZ);
    AddCommand(CMD_TILE_VERT);
    AddCommand(CMD_ARRANGE);
    AddCommand(CMD_CLOSE);
    AddCommand(CMD_ABOUT);
    // The recent-file actions take consecutive ids from CMD_RECENT_FIRST and exist from the start,
    // whatever the list holds. UpdateRecentFiles later sets their texts and shows or hides them.
    for (int i = 0; i < RECENT_FILE_COUNT; ++i)
    {
        auto* recent = new QAction(this);
        m_Commands[CMD_RECENT_FIRST + i] = recent;
        connect(recent, &QAction::triggered, this,
                [this, i]
                {
                    // The list is read when the item is chosen, so the action opens what stands at
                    // its position now. The size test covers a list that has become shorter.
                    const QStringList files = m_Docs.GetRecentFiles();
                    if (i < files.size())
                        m_Docs.OpenDocument(files[i]);
                });
    }

    connect(GetCommand(CMD_NEW.Id), &QAction::triggered, this, [this] { m_Docs.NewDocument(); });
    connect(GetCommand(CMD_OPEN.Id), &QAction::triggered, this, [this] { m_Docs.PromptOpen(); });
    connect(GetCommand(CMD_SAVE.Id), &QAction::triggered, this,
            [this]
            {
                if (CCompilerDoc* doc = GetActiveDocument())
                    m_Docs.Save(*doc);
            });
    connect(GetCommand(CMD_SAVE_AS.Id), &QAction::triggered, this,
            [this]
            {
                if (CCompilerDoc* doc = GetActiveDocument())
                    m_Docs.SaveAs(*doc);
            });
    // The five commands below hand OnDocumentCommand a rule and the action it guards.
    // UpdateCommands uses the same rules to enable the items, so the two have to be changed
    // together.
    connect(GetCommand(CMD_IMPORT.Id), &QAction::triggered, this,
            [this] { OnDocumentCommand(&CCompilerDoc::CanImport, &CCompilerDoc::OnImport); });
    connect(GetCommand(CMD_EXPORT.Id), &QAction::triggered, this,
            [this] { OnDocumentCommand(&CCompilerDoc::CanExport, &CCompilerDoc::OnExport); });
    connect(GetCommand(CMD_COMPILE.Id), &QAction::triggered, this,
            [this] { OnDocumentCommand(&CCompilerDoc::CanCompile, &CCompilerDoc::OnCompile); });
    connect(GetCommand(CMD_PAUSE.Id), &QAction::triggered, this,
            [this] { OnDocumentCommand(&CCompilerDoc::CanPause, &CCompilerDoc::OnPause); });
    connect(GetCommand(CMD_STOP.Id), &QAction::triggered, this,
            [this] { OnDocumentCommand(&CCompilerDoc::CanStop, &CCompilerDoc::OnStop); });
    // Exit goes through close, so closeEvent applies the same questions and refusals as for the
    // close box.
    connect(GetCommand(CMD_EXIT.Id), &QAction::triggered, this, &QWidget::close);
    connect(GetCommand(CMD_CLOSE.Id), &QAction::triggered, this,
            [this]
            {
                if (CMDIPersistWnd* frame = GetActiveFrame())
                    frame->RequestClose();
            });
    connect(GetCommand(CMD_CASCADE.Id), &QAction::triggered, this, &CMainWindow::OnCascade);
    connect(GetCommand(CMD_TILE_HORZ.Id), &QAction::triggered, this, [this] { OnTile(Qt::Horizontal); });
    connect(GetCommand(CMD_TILE_VERT.Id), &QAction::triggered, this, [this] { OnTile(Qt::Vertical); });
    connect(GetCommand(CMD_ARRANGE.Id), &QAction::triggered, this, &CMainWindow::OnArrangeIcons);
    connect(GetCommand(CMD_ABOUT.Id), &QAction::triggered, this, &CMainWindow::OnAbout);
}

void CMainWindow::CreateMenus()
{
    // Builds two sets of menus over the same actions: set 0 for when no workspace is active, set 1
    // with the workspace items. File and Help are made once for each set. Build and Window belong
    // to set 1 alone.
    for (int set = 0; set < 2; ++set)
    {
        const bool workspace = set == 1;
        auto* file = new QMenu(QString::fromUtf8(MENU_FILE), this);
        file->addAction(GetCommand(CMD_NEW.Id));
        file->addAction(GetCommand(CMD_OPEN.Id));
        file->addSeparator();
        if (workspace)
        {
            file->addAction(GetCommand(CMD_SAVE.Id));
            file->addAction(GetCommand(CMD_SAVE_AS.Id));
            file->addSeparator();
            file->addAction(GetCommand(CMD_IMPORT.Id));
            file->addAction(GetCommand(CMD_EXPORT.Id));
            file->addSeparator();
        }
        // The recent files go in front of this separator.
        m_RecentAnchors[set] = file->addSeparator();
        file->addAction(GetCommand(CMD_EXIT.Id));
        m_FileMenus[set] = file;

        auto* help = new QMenu(QString::fromUtf8(MENU_HELP), this);
        help->addAction(GetCommand(CMD_ABOUT.Id));
        if (!workspace)
        {
            m_NoWorkspaceMenus = {file, help};
            continue;
        }
        auto* build = new QMenu(QString::fromUtf8(MENU_BUILD), this);
        build->addAction(GetCommand(CMD_COMPILE.Id));
        build->addAction(GetCommand(CMD_PAUSE.Id));
        build->addAction(GetCommand(CMD_STOP.Id));
        build->addSeparator();
        build->addAction(GetCommand(CMD_WATCH_SCENE.Id));
        m_WindowMenu = new QMenu(QString::fromUtf8(MENU_WINDOW), this);
        m_WindowMenu->addAction(GetCommand(CMD_CASCADE.Id));
        m_WindowMenu->addAction(GetCommand(CMD_TILE_HORZ.Id));
        m_WindowMenu->addAction(GetCommand(CMD_TILE_VERT.Id));
        m_WindowMenu->addAction(GetCommand(CMD_ARRANGE.Id));
        m_WindowMenu->addSeparator();
        m_WindowMenu->addAction(GetCommand(CMD_CLOSE.Id));
        connect(m_WindowMenu, &QMenu::aboutToShow, this, &CMainWindow::UpdateWindowList);
        m_WorkspaceMenus = {file, build, m_WindowMenu, help};
    }
    // Rules can change without a signal to this window, so they are asked again just before a menu
    // is seen. For the Window menu this runs after UpdateWindowList, which was connected earlier.
    for (QMenu* menu : m_NoWorkspaceMenus + m_WorkspaceMenus)
        connect(menu, &QMenu::aboutToShow, this, &CMainWindow::UpdateCommands);
    // The bar starts with the set for no workspace. UpdateCommands swaps the sets only when
    // m_ShowingWorkspaceMenus changes, so that flag has to start out false to agree with this.
    for (QMenu* menu : m_NoWorkspaceMenus)
        menuBar()->addMenu(menu);
}

void CMainWindow::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    for (int pane = 0; pane < 2; ++pane)
    {
        auto* label = new QLabel(bar);
        label->setFixedWidth(STATUS_PANE_WIDTH);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addPermanentWidget(label);
        m_StatusPanes[pane] = label;
    }
    m_StatusPanes[0]->setText(QString::fromUtf8(STATUS_READY));

    // The stage time is redrawn twice a second while the active workspace compiles, and follows every
    // change of state and of the active window.
    m_StageTimer = new QTimer(this);
    m_StageTimer->setInterval(500);
    connect(m_StageTimer, &QTimer::timeout, this, &CMainWindow::UpdateStageTime);
    connect(m_MdiArea, &QMdiArea::subWindowActivated, this, &CMainWindow::UpdateStageTime);
    // Made before the constructor connects AddFrame to the same signal, so a new document already
    // reports its state changes to the stage time when its window is built. RemoveFrame cuts this
    // connection again.
    connect(&m_Docs, &CDocManager::DocumentOpened, this,
            [this](CCompilerDoc* doc)
            { connect(doc, &CCompilerDoc::StateChanged, this, &CMainWindow::UpdateStageTime); });
}

// Shows the stage time of the active workspace and decides whether the timer has to go on. It is
// both the timer's own slot and the slot for state and activation changes, so the timer starts
// with a run and stops itself at the first call that finds no compile.
void CMainWindow::UpdateStageTime()
{
    const CCompilerDoc* doc = GetActiveDocument();
    // Without a workspace a default reading is formatted, which replaces what the last active one
    // left in the pane.
    const CStageClock::Reading reading = doc ? doc->GetStageTime() : CStageClock::Reading();
    QLabel* pane = m_StatusPanes[1];
    pane->setText(QString::fromStdString(FormatStageTime(reading)));
    QString tip;
    // For stage 0 the tip stays empty, which also clears the one from an earlier stage.
    if (reading.Stage != 0)
    {
        tip = QStringLiteral("%1: %2 so far")
                  .arg(QString::fromLatin1(GetPaneCaption(reading.Stage)),
                       QString::fromStdString(FormatClockTime(reading.Elapsed)));
        // The estimate is optional, and the tip leaves it out when there is none.
        if (reading.Remaining)
            tip += QStringLiteral(", about %1 left in the running task")
                       .arg(QString::fromStdString(FormatClockTime(*reading.Remaining)));
    }
    pane->setToolTip(tip);
    if (doc && doc->IsCompiling())
    {
        // Calling start on a running timer begins its interval anew. State changes closer together
        // than 500 ms would then keep putting off the next redraw.
        if (!m_StageTimer->isActive())
            m_StageTimer->start();
    }
    else
        m_StageTimer->stop();
}

// Brings everything that depends on the active workspace into line: enabled commands, the scene
// watch, the menu set and the title. It is called very often, key presses included, so it has to
// stay cheap and give the same result when repeated.
void CMainWindow::UpdateCommands()
{
    CCompilerDoc* doc = GetActiveDocument();
    // Asks one of the document's own rules and answers false without a workspace, so the rule is
    // not called on a null pointer.
    const auto rule = [doc](bool (CCompilerDoc::*allowed)() const) { return doc && (doc->*allowed)(); };
    GetCommand(CMD_SAVE.Id)->setEnabled(doc);
    GetCommand(CMD_SAVE_AS.Id)->setEnabled(doc);
    GetCommand(CMD_CLOSE.Id)->setEnabled(doc);
    GetCommand(CMD_WATCH_SCENE.Id)->setEnabled(doc);
    GetCommand(CMD_IMPORT.Id)->setEnabled(rule(&CCompilerDoc::CanImport));
    GetCommand(CMD_EXPORT.Id)->setEnabled(rule(&CCompilerDoc::CanExport));
    GetCommand(CMD_COMPILE.Id)->setEnabled(rule(&CCompilerDoc::CanCompile));
    GetCommand(CMD_PAUSE.Id)->setEnabled(rule(&CCompilerDoc::CanPause));
    GetCommand(CMD_STOP.Id)->setEnabled(rule(&CCompilerDoc::CanStop));
    // The arranging commands depend on there being any window at all, not on which one is current.
    const bool windows = !m_MdiArea->subWindowList().isEmpty();
    for (const CommandText& command : {CMD_CASCADE, CMD_TILE_HORZ, CMD_TILE_VERT, CMD_ARRANGE})
        GetCommand(command.Id)->setEnabled(windows);
    UpdateWatch();

    const bool workspaceMenus = doc != nullptr;
    // The bar is refilled only when the set changes. Doing it on each refresh would take the menus
    // away while the user is working in them.
    if (workspaceMenus != m_ShowingWorkspaceMenus)
    {
        m_ShowingWorkspaceMenus = workspaceMenus;
        // Clearing takes the menus off the bar but does not delete them. They belong to the window
        // and are put back at the next swap.
        menuBar()->clear();
        for (QMenu* menu : workspaceMenus ? m_WorkspaceMenus : m_NoWorkspaceMenus)
            menuBar()->addMenu(menu);
    }
    UpdateTitle();
}

// Reads the watch without a null test, so it must not be called once the destructor has deleted
// it.
const std::string& CMainWindow::GetWatchedFile() const
{
    return m_SceneWatch->GetFile();
}

// Passes on the active workspace's scene file, or an empty string when the command is unchecked or
// no workspace is active. Running from UpdateCommands, it often hands over the path that is
// already set.
void CMainWindow::UpdateWatch()
{
    if (!m_SceneWatch)
        return;
    const CCompilerDoc* doc = GetActiveDocument();
    const bool on = GetCommand(CMD_WATCH_SCENE.Id)->isChecked();
    m_SceneWatch->SetFile(on && doc ? doc->GetSceneFile() : std::string());
}

void CMainWindow::OnSceneChanging(const QString& path)
{
    // A report of a file no longer watched (another workspace became active meanwhile) is dropped.
    CCompilerDoc* doc = GetActiveDocument();
    // Both comparisons are needed. The first drops a report about a file watched earlier, the
    // second one that arrives after the workspace has changed its scene file but before
    // UpdateWatch has passed that on.
    if (doc && path.toStdString() == GetWatchedFile() && doc->GetSceneFile() == GetWatchedFile())
        doc->OnSceneChanging();
}

void CMainWindow::OnSceneSaved(const QString& path)
{
    // Applies the same two checks as OnSceneChanging, then lets the document react to the save.
    CCompilerDoc* doc = GetActiveDocument();
    if (!doc || path.toStdString() != GetWatchedFile() || doc->GetSceneFile() != GetWatchedFile())
        return;
    TraceRecompile("saved");
    doc->OnSceneSaved();
    UpdateCommands();
    // Set up after OnSceneSaved, so that the trace looks at the state which that call leaves
    // behind.
    if (m_TraceRecompiles)
        TraceNextFrame(*doc);
}

// Follows one save to the screen: "compiled" is printed when the run has ended and "frame" when
// the preview first shows a picture drawn after this call. Each connection is cut once it has
// reported, so one save gives at most one line of each kind.
void CMainWindow::TraceNextFrame(CCompilerDoc& doc)
{
    // A second save can come before the first trace has finished. Its connections are dropped
    // here, or the later steps would be printed twice.
    for (QMetaObject::Connection* connection : {&m_TraceEnded, &m_TraceRendered, &m_TraceSwapped})
        disconnect(*connection);
    m_TraceDrawn = false;
    m_TraceEnded = connect(&doc, &CCompilerDoc::StateChanged, this,
                           [this, &doc]
                           {
                               // StateChanged also arrives while the run is going on or a further
                               // recompile is waiting. Those calls are passed over until both are
                               // done.
                               if (doc.IsCompiling() || doc.IsRecompilePending())
                                   return;
                               TraceRecompile("compiled");
                               disconnect(m_TraceEnded);
                           });
    // The preview draws nothing while the run works: the first frame it shows after it is the new build's.
    auto* view = qobject_cast<CCompilerView*>(FindFrame(&doc)->widget());
    auto* preview = view ? qobject_cast<CPreviewWnd*>(view->GetPreview()) : nullptr;
    // Without a preview of this type there is no frame to wait for, and the trace ends with the
    // "compiled" line.
    if (!preview)
        return;
    m_TraceRendered = connect(preview, &CPreviewWnd::FrameRendered, this, [this] { m_TraceDrawn = true; });
    m_TraceSwapped = connect(preview, &CPreviewWnd::FrameSwapped, this,
                             [this]
                             {
                                 // A swap counts only after a frame has been rendered since the
                                 // trace began. One that still shows an older picture is ignored.
                                 if (!m_TraceDrawn)
                                     return;
                                 TraceRecompile("frame");
                                 disconnect(m_TraceRendered);
                                 disconnect(m_TraceSwapped);
                             });
}

void CMainWindow::TraceRecompile(const char* step)
{
    if (!m_TraceRecompiles)
        return;
    // Wall-clock seconds, comparable with the time a script took before it saved the file.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::printf("kestrin-gui: recompile %s %.6f\n", step, now);
    // Output to a pipe is buffered in blocks, so without the flush a script reading it would get
    // the lines late.
    std::fflush(stdout);
}

void CMainWindow::UpdateTitle()
{
    CCompilerDoc* doc = GetActiveDocument();
    QString title = QString::fromUtf8(APP_TITLE);
    if (doc)
        title += " - " + CDocManager::Title(*doc);
    if (windowTitle() != title)
        setWindowTitle(title);
}

// Fits the fixed set of actions to the current list. With two files, items 0 and 1 show their
// paths and the rest are hidden. With none, item 0 becomes the dimmed placeholder and the rest are
// hidden.
void CMainWindow::UpdateRecentFiles()
{
    const QStringList files = m_Docs.GetRecentFiles();
    for (int i = 0; i < RECENT_FILE_COUNT; ++i)
    {
        QAction* recent = GetCommand(CMD_RECENT_FIRST + i);
        if (i < files.size())
        {
            recent->setText(RecentFileText(i, files[i]));
            recent->setEnabled(true);
            recent->setVisible(true);
        }
        else if (i == 0)
        {
            // An empty list shows its place, dimmed.
            recent->setText(QString::fromUtf8(MENU_RECENT_EMPTY));
            recent->setEnabled(false);
            recent->setVisible(true);
        }
        else
            recent->setVisible(false);
    }
    for (int set = 0; set < 2; ++set)
    {
        for (int i = 0; i < RECENT_FILE_COUNT; ++i)
        {
            // Each action is taken out and put back in front of the anchor. Going up through the
            // indices, every insert lands behind the one before, so the menu keeps the order of
            // the list.
            m_FileMenus[set]->removeAction(GetCommand(CMD_RECENT_FIRST + i));
            m_FileMenus[set]->insertAction(m_RecentAnchors[set], GetCommand(CMD_RECENT_FIRST + i));
        }
    }
}

void CMainWindow::UpdateWindowList()
{
    // Deleting an action also takes it off the menu, so the list is built afresh from the windows
    // open now. The separator is in this list too, or a new one would be added at each opening.
    for (QAction* action : m_WindowListActions)
        delete action;
    m_WindowListActions.clear();
    const QList<QMdiSubWindow*> windows = m_MdiArea->subWindowList(QMdiArea::CreationOrder);
    if (windows.isEmpty())
        return;
    m_WindowListActions.push_back(m_WindowMenu->addSeparator());
    // Nine entries at most, so that each one has a single digit as its key. Windows beyond the
    // ninth are left out of the menu.
    constexpr int LISTED = 9;
    for (int i = 0; i < windows.size() && i < LISTED; ++i)
    {
        QMdiSubWindow* window = windows[i];
        QString title = window->windowTitle();
        title.replace('&', "&&");
        QAction* entry = m_WindowMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(title));
        entry->setCheckable(true);
        entry->setChecked(window == m_MdiArea->currentSubWindow());
        connect(entry, &QAction::triggered, this,
                [this, window]
                {
                    if (window->isMinimized())
                        window->showNormal();
                    m_MdiArea->setActiveSubWindow(window);
                });
        m_WindowListActions.push_back(entry);
    }
}

// Builds the view and window for a newly opened document. The frame starts without a parent and
// passes to the MDI area in addSubWindow. It is shown and made active before the commands are
// refreshed, so they already see the new document.
void CMainWindow::AddFrame(CCompilerDoc* doc)
{
    auto* view = new CCompilerView(*doc);
    auto* frame = new CMDIPersistWnd(*doc, view);
    // RemoveFrame decides when the frame is deleted, so Qt must not do it on a close.
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    frame->setWindowTitle(CDocManager::Title(*doc));
    frame->setWindowIcon(DocumentIcon());
    // A close request from the frame goes to the document manager, and the window itself is
    // removed by RemoveFrame on DocumentClosing.
    frame->SetCloseHandler([this](CCompilerDoc& closing) { return m_Docs.CloseDocument(closing); });
    m_MdiArea->addSubWindow(frame);
    frame->FitToForm();
    connect(doc, &CCompilerDoc::StateChanged, this, &CMainWindow::UpdateCommands);
    frame->show();
    m_MdiArea->setActiveSubWindow(frame);
    UpdateCommands();
}

// Takes the window of a closing document away. The signals are cut first, so nothing the document
// still sends reaches this window, and the view is deleted while the document it refers to still
// exists. A document without a window is passed over.
void CMainWindow::RemoveFrame(CCompilerDoc* doc)
{
    CMDIPersistWnd* frame = FindFrame(doc);
    if (!frame)
        return;
    disconnect(doc, nullptr, this, nullptr);
    // Off the area, the frame no longer counts as a window or as the current one, so the
    // UpdateCommands below sees what is left. After the last workspace that brings back the
    // shorter menus.
    m_MdiArea->removeSubWindow(frame);
    frame->hide();
    // The view lets go of the document now; the frame may be inside its own close handling, so it
    // goes once control is back in the event loop.
    delete frame->widget();
    frame->deleteLater();
    UpdateCommands();
}

// Runs a command on the active workspace if its rule allows it. The commands are refreshed either
// way, so an item that turned out to be stale is shown correctly afterwards.
void CMainWindow::OnDocumentCommand(bool (CCompilerDoc::*rule)() const, void (CCompilerDoc::*command)())
{
    CCompilerDoc* doc = GetActiveDocument();
    // The rule is asked again: the status may have changed since the menu was drawn.
    if (doc && (doc->*rule)())
        (doc->*command)();
    UpdateCommands();
}

void CMainWindow::OnAbout()
{
    m_Prompt.MessageBox(ABOUT_TEXT, MB_OK | MB_ICONINFORMATION);
}

void CMainWindow::OnCascade()
{
    // The workspace windows keep their size: each is placed one title bar lower and further right.
    const int step = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + 4;
    int offset = 0;
    // Stacking order runs from the bottom window to the top one, so raising them in turn keeps
    // their order and the front window ends lowest and furthest right. With a 24 pixel title bar
    // the steps are 28: (0, 0), (28, 28), (56, 56). Minimised windows use up no step.
    for (QMdiSubWindow* window : m_MdiArea->subWindowList(QMdiArea::StackingOrder))
    {
        if (window->isMinimized())
            continue;
        window->move(offset, offset);
        window->raise();
        offset += step;
    }
}

void CMainWindow::OnTile(Qt::Orientation orientation)
{
    // Horizontally: one above the other; vertically: side by side, spread over the area.
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* window : m_MdiArea->subWindowList(QMdiArea::CreationOrder))
        if (!window->isMinimized())
            windows.push_back(window);
    if (windows.isEmpty())
        return;
    const QSize area = m_MdiArea->viewport()->size();
    const int count = static_cast<int>(windows.size());
    for (int i = 0; i < count; ++i)
    {
        QMdiSubWindow* window = windows[i];
        if (orientation == Qt::Horizontal)
        {
            // The free room is shared out between the top positions. In an area 900 high, three
            // windows of 400 leave 500 and go to 0, 250 and 500, overlapping where they must. A
            // window higher than the area gives 0 and stays at the top instead of moving out of
            // it.
            const int room = qMax(0, area.height() - window->height());
            // The test for more than one window keeps the division from being by zero.
            window->move(0, count > 1 ? room * i / (count - 1) : 0);
        }
        else
        {
            const int room = qMax(0, area.width() - window->width());
            window->move(count > 1 ? room * i / (count - 1) : 0, 0);
        }
    }
}

void CMainWindow::OnArrangeIcons()
{
    // Minimised windows line up along the bottom of the area, left to right.
    const QSize area = m_MdiArea->viewport()->size();
    int x = 0;
    for (QMdiSubWindow* window : m_MdiArea->subWindowList(QMdiArea::CreationOrder))
    {
        if (!window->isMinimized())
            continue;
        window->move(x, area.height() - window->height());
        x += window->width();
    }
}

void CMainWindow::closeEvent(QCloseEvent* event)
{
    // No workspace is destroyed while it compiles: ask once, stop every run on Yes, and stay open
    // until they have ended; the user exits again then.
    // The question's box runs an event loop, which may open a forwarded workspace: walk a copy.
    std::vector<QPointer<CCompilerDoc>> open;
    for (const auto& doc : m_Docs.GetDocuments())
        open.emplace_back(doc.get());
    bool compiling = false;
    for (const QPointer<CCompilerDoc>& doc : open)
    {
        // The pointer turns null if the document was closed while the question was open.
        if (!doc || !doc->IsCompiling())
            continue;
        // Asked at the first compiling workspace and before any run is stopped, so an answer other
        // than Yes leaves all of them working. Once it is Yes, the flag keeps the question from
        // coming again for the others.
        if (!compiling && m_Prompt.MessageBox(EXIT_WHILE_COMPILING_TEXT, MB_YESNO | MB_ICONWARNING) != IDYES)
        {
            event->ignore();
            return;
        }
        compiling = true;
        doc->GetCompiler().Stop();
    }
    // Stop has only been asked for at this point and the runs may still be ending, so the window
    // stays even after a Yes.
    if (compiling)
    {
        event->ignore();
        UpdateCommands();
        return;
    }
    // Reached when no workspace was found compiling. If CloseAll reports that not everything was
    // closed, the exit is given up.
    if (!m_Docs.CloseAll())
    {
        event->ignore();
        return;
    }
    event->accept();
}

void CMainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // One local file among the URLs is enough to accept the drag. Without that Qt would not
    // deliver the drop, and dropEvent sorts out the rest.
    if (event->mimeData()->hasUrls())
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile())
            {
                event->acceptProposedAction();
                return;
            }
}

void CMainWindow::dropEvent(QDropEvent* event)
{
    // Each dropped workspace opens; each dropped level (a scene file or a .map) becomes the scene of a
    // new workspace, imported as Import Geometry would.
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    activateWindow();
    for (const QString& file : files)
    {
        // The import gets an absolute path, so it does not depend on the current directory.
        const std::string path = QFileInfo(file).absoluteFilePath().toStdString();
        if (!IsDroppedLevel(path))
            m_Docs.OpenDocument(file);
        else if (CCompilerDoc* doc = m_Docs.NewDocument())
            doc->ImportGeometry(path);
    }
}

bool CMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends ShortcutOverride before it matches a key to an action, and a disabled action does
    // not fire. Refreshing here keeps a key such as F7 from being judged by an old state. The
    // event is passed on, not consumed.
    if (event->type() == QEvent::ShortcutOverride)
        UpdateCommands();
    return QMainWindow::eventFilter(watched, event);
}

WindowPlacement CMainWindow::GetPlacement() const
{
    WindowPlacement placement;
    // While maximised or minimised, geometry is not the rectangle to come back to, so the normal
    // one is stored instead.
    const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    placement.Left = normal.left();
    placement.Top = normal.top();
    // Right and Bottom lie one past the last pixel, unlike QRect::right and bottom. Left 100 and
    // width 800 give 900, and ShowWithPlacement subtracts them to get 800 back.
    placement.Right = normal.left() + normal.width();
    placement.Bottom = normal.top() + normal.height();
    if (isMinimized())
    {
        placement.ShowCommand = SW_SHOWMINIMIZED;
        // Remembers that a minimised window was maximised before, which the show command alone
        // cannot tell.
        if (windowState() & Qt::WindowMaximized)
            placement.Flags |= WPF_RESTORETOMAXIMIZED;
    }
    else if (isMaximized())
        placement.ShowCommand = SW_SHOWMAXIMIZED;
    return placement;
}

// Places the window first and shows it afterwards, so a window that starts maximised or minimised
// already has a normal rectangle to return to. The show state is chosen from the stored placement
// and the startup request together, even when the stored rectangle was rejected.
void CMainWindow::ShowWithPlacement(const std::optional<WindowPlacement>& stored, int startupShow)
{
    bool placed = false;
    if (stored)
    {
        const QRect normal(stored->Left, stored->Top, stored->Right - stored->Left,
                           stored->Bottom - stored->Top);
        // A rectangle that no screen shows any more (or an empty one) is not restored: the window
        // would be out of reach.
        bool visible = false;
        for (const QScreen* screen : QGuiApplication::screens())
            visible = visible || screen->availableGeometry().intersects(normal);
        if (normal.width() > 0 && normal.height() > 0 && visible)
        {
            setGeometry(normal);
            placed = true;
        }
    }
    if (!placed)
    {
        // The default: two thirds of the screen, centred, and never too small for a workspace window.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
        {
            const QRect available = screen->availableGeometry();
            // A 1920 x 1080 area gives 1280 x 720. From 1024 x 768 two thirds would be too small,
            // so the minimum of 800 x 600 applies. The bound comes last, so on a 640 x 480 screen
            // the window fills the area rather than exceeding it.
            const QSize size =
                (available.size() * 2 / 3).expandedTo(DEFAULT_MINIMUM_SIZE).boundedTo(available.size());
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, available));
        }
    }
    switch (ChooseShowState(stored, startupShow))
    {
    case WindowShowState::Maximized:
        showMaximized();
        break;
    case WindowShowState::Minimized:
        showMinimized();
        break;
    case WindowShowState::Normal:
        showNormal();
        break;
    }
}
