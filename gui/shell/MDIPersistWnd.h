#pragma once

#include <QMdiSubWindow>

#include <functional>

class CCompilerDoc;

// The workspace window: a fixed-size MDI child around the workspace form (no maximise box, no
// sizing border). It refuses to close while its workspace compiles: the document asks whether to
// stop, stops on Yes, and the window stays until the run has ended.
class CMDIPersistWnd : public QMdiSubWindow
{
    Q_OBJECT

public:
    // form is the workspace's view, shown at its own size; doc must outlive the window.
    CMDIPersistWnd(CCompilerDoc& doc, QWidget* form, QWidget* parent = nullptr);
    ~CMDIPersistWnd() override;

    CCompilerDoc& GetDocument() const { return m_Doc; }

    // What a close that the compile does not hold back does: ask to save, then close the workspace
    // (the window goes with it). Returns whether the workspace closed.
    using CloseHandler = std::function<bool(CCompilerDoc&)>;
    void SetCloseHandler(CloseHandler handler) { m_CloseHandler = std::move(handler); }

    // The close rule, the same for the close box, the system menu and Window, Close: true when the
    // workspace closed. Without a handler the window just goes.
    bool RequestClose();

    // Sizes the window around its form (again once it is in an MDI area, which adds the title bar).
    void FitToForm();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CCompilerDoc& m_Doc;
    CloseHandler m_CloseHandler;
    bool m_Closing = false;
};
