#pragma once

#include "app/gui/ShellTexts.h"

#include <QMainWindow>

#include <map>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;

// The main window: the workspace windows in an MDI area, the menus (101 while no workspace window is
// active, 103 while one is), the keys of every command and the status bar with its three panes.
class CMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit CMainWindow(QWidget* parent = nullptr);
    ~CMainWindow() override;

    QMdiArea* GetMdiArea() const { return m_MdiArea; }
    // The action of a command number (CMD_*.Id), or null.
    QAction* GetCommand(int id) const;
    // The menus shown now, in order (the menu bar's).
    QList<QMenu*> GetShownMenus() const;
    // Pane 1 and 2 of the status bar; pane 0 is the status bar's own message area.
    QLabel* GetStatusPane(int pane) const;

private:
    QAction* AddCommand(const CommandText& command);
    void CreateMenus();
    void CreateStatusBar();

    QMdiArea* m_MdiArea = nullptr;
    std::map<int, QAction*> m_Commands;
    QLabel* m_StatusPanes[2] = {nullptr, nullptr};
    QList<QMenu*> m_NoWorkspaceMenus; // menu 101
    QList<QMenu*> m_WorkspaceMenus;   // menu 103
};
