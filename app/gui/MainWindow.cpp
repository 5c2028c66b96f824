/*
 * Builds the main window's shell: an MDI area in the centre, a status bar with two fixed panes,
 * and the menus for the state without a workspace. AddCommand creates each action and registers it
 * by number, and the menus then refer to these shared actions, which GetCommand hands out. Widgets
 * and actions are owned through their Qt parents, so the members are plain pointers that are not
 * deleted here.
 */
#include "app/gui/MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

CMainWindow::CMainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QString::fromUtf8(APP_TITLE));
    m_MdiArea = new QMdiArea(this);
    setCentralWidget(m_MdiArea);
    CreateStatusBar();
    CreateMenus();
}

CMainWindow::~CMainWindow() = default;

QAction* CMainWindow::GetCommand(int id) const
{
    const auto found = m_Commands.find(id);
    return found == m_Commands.end() ? nullptr : found->second;
}

QList<QMenu*> CMainWindow::GetShownMenus() const
{
    QList<QMenu*> menus;
    for (QAction* action : menuBar()->actions())
        if (action->menu())
            menus.push_back(action->menu());
    return menus;
}

QLabel* CMainWindow::GetStatusPane(int pane) const
{
    // Panes count from 1 but the array from 0: pane 2 is m_StatusPanes[1]. Pane 0 gives null
    // because it has no label.
    return pane == 1 || pane == 2 ? m_StatusPanes[pane - 1] : nullptr;
}

QAction* CMainWindow::AddCommand(const CommandText& command)
{
    auto* action = new QAction(QString::fromUtf8(command.Text), this);
    action->setStatusTip(QString::fromUtf8(command.Prompt));
    // Keys work in every window, whichever menu is shown: the window holds the actions.
    addAction(action);
    // Numbers must be unique: a repeated one would replace the entry here while the earlier action
    // stayed on the window with its keys.
    m_Commands[command.Id] = action;
    return action;
}

void CMainWindow::CreateMenus()
{
    QAction* newCommand = AddCommand(CMD_NEW);
    newCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    QAction* open = AddCommand(CMD_OPEN);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* exit = AddCommand(CMD_EXIT);
    // Closing goes through the window's close event, which can still refuse it.
    connect(exit, &QAction::triggered, this, &QWidget::close);
    QAction* about = AddCommand(CMD_ABOUT);

    // The menu bar does not take ownership of a menu added to it, so the window is the parent.
    auto* file101 = new QMenu(QString::fromUtf8(MENU_FILE), this);
    file101->addAction(newCommand);
    file101->addAction(open);
    file101->addSeparator();
    file101->addSeparator();
    file101->addAction(exit);
    auto* help101 = new QMenu(QString::fromUtf8(MENU_HELP), this);
    help101->addAction(about);
    m_NoWorkspaceMenus = {file101, help101};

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
        // Permanent widgets sit at the right and are not covered by temporary messages such as the
        // commands' status tips.
        bar->addPermanentWidget(label);
        m_StatusPanes[pane] = label;
    }
    m_StatusPanes[0]->setText(QString::fromUtf8(STATUS_READY));
}
