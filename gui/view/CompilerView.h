#pragma once

#include "gui/view/CompilerDoc.h"
#include "gui/view/WorkspaceView.h"
#include "preview/PreviewWindow.h"
#include "preview/PreviewWnd.h"

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QWidget>

class COutputSink;
class CLogWindow;
class QTabBar;
class QTreeWidget;

// A tab control in the manner of the workspace form: a frame with its tab bar along the bottom
// edge; the windows shown "in" a tab are children of the frame placed in its client area, and
// which of them show is up to the owner.
class CTabFrame : public QWidget
{
    Q_OBJECT

public:
    explicit CTabFrame(QWidget* parent = nullptr);
    QTabBar& GetTabBar() { return *m_Tabs; }
    // The part of the frame above the tab bar.
    QRect ClientRect() const;
    // Puts the tab bar along the bottom edge (done on every resize).
    void LayoutTabs();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTabBar* m_Tabs;
};

// The form inside each workspace window. The upper tabs switch between the option pages of the six
// stages ("Compilation Options") and the preview of the compiled level ("Build Processing View");
// the lower tabs choose one of the seven log panes, shown in the log window, beside the property
// list with the statistics of the chosen pane's stage.
//
// The form is laid out from its dialog-unit table, converted with the average character size of
// the view font actually used, so nothing clips whichever family fontconfig substitutes.
class CCompilerView : public QWidget, public CWorkspaceView
{
    Q_OBJECT

public:
    // Registers itself as doc's view, writes the start-up lines to pane 0 and fills the property
    // list. The document is meant to outlive the view; if it goes first, the view only lets go of it.
    explicit CCompilerView(CCompilerDoc& doc, QWidget* parent = nullptr);
    // Detaches from the document; a run still writing to the log window is stopped and waited for
    // first (see CCompilerDoc).
    ~CCompilerView() override;

    CCompilerDoc& GetDocument() { return m_Doc; }
    CLogWindow& GetLogWindow() { return *m_Log; }
    QTreeWidget& GetPropertyList() { return *m_Properties; }
    // The upper tab control (1001) and the pane tab control (1000).
    CTabFrame& GetUpperTabs() { return *m_UpperTabs; }
    CTabFrame& GetPaneTabs() { return *m_PaneTabs; }
    // What the upper tabs show: the option page host and the preview.
    QWidget* GetPageHost() const { return m_PageHost; }
    QWidget* GetPreview() const { return m_Preview; }
    // Opens the Build Processing View in a window of its own (or brings it up when open): resizable,
    // the same compiler, camera and switches. Null where there is no preview. The window closes with
    // the view.
    CPreviewWindow* OpenPreviewWindow();
    CPreviewWindow* GetPreviewWindow() const { return m_PreviewWindow; }
    const QFont& GetViewFont() const { return m_ViewFont; }

    // The build page: "Build Processing View" selected (without a change notification), the
    // preview shown, the pages hidden, the upper tab bar focused.
    void ShowBuildView() override;
    // Refills the property list for the selected pane tab; the value column makes room for the
    // vertical scroll bar once six rows or more came back.
    void RefreshPropertyList() override;
    // The preview lets go of the textures it built from the previous result (the Compile command).
    void ReleasePreviewTextures() override;
    void RefreshOptionPages() override;
    COutputSink& GetOutputSink() override;

    // Dialog units to pixels with this view's font.
    QRect DialogRect(int x, int y, int width, int height) const;
    // The average character width and height of the view font (the dialog base units).
    QSize BaseUnits() const { return m_BaseUnits; }

    // Widths of the property list's columns, in pixels at the form's designed base units; like the
    // list itself they follow the actual base units (ScaleX), so the captions fit the font used.
    static constexpr int NAME_COLUMN_WIDTH = 122;
    static constexpr int VALUE_COLUMN_WIDTH = 91;
    // A horizontal pixel length of the designed form at this view's base units.
    int ScaleX(int pixels) const;
    // Rows from which the value column is narrowed by the scroll bar.
    static constexpr int ROWS_WITH_SCROLL_BAR = 6;

private:
    void OnUpperTabChanged(int tab);
    void OnPaneTabChanged(int tab);
    // Marks the pane tabs of the stages the last compile judged failed (none during a compile).
    void MarkFailedStages();
    // Hands the last compile's leak line to the previews (none during a compile).
    void UpdateLeakLine();
    // A run has ended: the preview draws the new build now rather than at its next look.
    void DrawNewBuild();
    void CreatePageHost();
    void CreatePreview();
    // Shows or hides the preview with its render options.
    void ShowPreview(bool show);
    // The child rectangles of the form are pixel rectangles of the form at its designed base
    // units; they follow the actual base units so they keep their place in their tab control.
    QRect ChildRect(CTabFrame& frame, int left, int top, int right, int bottom) const;

    CCompilerDoc& m_Doc;
    QPointer<CCompilerDoc> m_DocAlive; // null once the document has gone
    QFont m_ViewFont;
    QSize m_BaseUnits;
    CTabFrame* m_UpperTabs = nullptr;
    CTabFrame* m_PaneTabs = nullptr;
    QPointer<QWidget> m_PageHost;
    QPointer<QWidget> m_Preview;
    QPointer<CPreviewWnd> m_PreviewWnd; // the preview itself; null where OpenGL is not available
    QPointer<CPreviewWindow> m_PreviewWindow;
    CLogWindow* m_Log = nullptr;
    QTreeWidget* m_Properties = nullptr;
    bool m_WasCompiling = false;
};
