#include "gui/shell/MDIPersistWnd.h"

#include "gui/view/CompilerDoc.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>

CMDIPersistWnd::CMDIPersistWnd(CCompilerDoc& doc, QWidget* form, QWidget* parent)
    : QMdiSubWindow(parent), m_Doc(doc)
{
    // The form has one size: no maximise box, no sizing border.
    setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    form->setFixedSize(form->size());
    setWidget(form);
    // The system menu offers only what a fixed window can do.
    if (QMenu* menu = systemMenu())
        for (QAction* action : menu->actions())
        {
            const QString text = action->text().remove('&');
            if (text == QLatin1String("Size") || text == QLatin1String("Maximize") ||
                text == QLatin1String("Stay on Top"))
                action->setVisible(false);
        }
}

CMDIPersistWnd::~CMDIPersistWnd() = default;

void CMDIPersistWnd::FitToForm()
{
    // The form's fixed size is the layout's minimum; the title bar and borders, known once the
    // window is in its area, come on top.
    setFixedSize(minimumSizeHint());
}

void CMDIPersistWnd::showEvent(QShowEvent* event)
{
    FitToForm();
    QMdiSubWindow::showEvent(event);
}

bool CMDIPersistWnd::RequestClose()
{
    if (m_Closing)
        return false;
    // A compiling workspace is never destroyed: ask, stop on Yes, and stay open either way.
    if (!m_Doc.QueryClose())
        return false;
    m_Closing = true;
    // The handler asks to save and closes the workspace, whose window then goes.
    const bool closed = m_CloseHandler ? m_CloseHandler(m_Doc) : true;
    m_Closing = false;
    if (closed && !m_CloseHandler)
        deleteLater();
    return closed;
}

void CMDIPersistWnd::closeEvent(QCloseEvent* event)
{
    // Qt never closes the window itself: the workspace's closing takes it away (or this rule keeps it).
    event->ignore();
    RequestClose();
}
