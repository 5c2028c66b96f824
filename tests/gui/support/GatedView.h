#pragma once

#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "tests/support/RunGate.h"

#include <QPointer>

// Puts a run gate between a document's compiles and its view's log window, so a test holds the
// worker at a chosen write and acts on the document while the run is certainly under way. The view's
// other duties (build page, property list, preview) are its own. The gate lets the worker write to
// the log window as before: that sink never waits for the user-interface thread, so the test may
// block in WaitUntilHeld.
//
// The document's run must be over before this goes; the document and the view may go first (the
// view's going stops the run, so open the gate before).
class CGatedView : public CWorkspaceView
{
public:
    CGatedView(CCompilerDoc& doc, CCompilerView& view)
        : Gate(&view.GetOutputSink()), m_Doc(&doc), m_View(&view)
    {
        doc.SetView(this);
    }
    ~CGatedView()
    {
        if (m_Doc && m_Doc->GetView() == this)
            m_Doc->SetView(m_View);
    }
    CGatedView(const CGatedView&) = delete;
    CGatedView& operator=(const CGatedView&) = delete;

    // Holds the next compile's worker at its first line, before any stage has run.
    void HoldAtTheStart() { Gate.HoldAt(CRunGate::Point::Write(PANE_GENERAL, "")); }

    COutputSink& GetOutputSink() override { return Gate; }
    void ShowBuildView() override
    {
        if (m_View)
            m_View->ShowBuildView();
    }
    void RefreshPropertyList() override
    {
        if (m_View)
            m_View->RefreshPropertyList();
    }
    void ReleasePreviewTextures() override
    {
        if (m_View)
            m_View->ReleasePreviewTextures();
    }
    void RefreshOptionPages() override
    {
        if (m_View)
            m_View->RefreshOptionPages();
    }

    CRunGate Gate;

private:
    QPointer<CCompilerDoc> m_Doc;
    QPointer<CCompilerView> m_View;
};
