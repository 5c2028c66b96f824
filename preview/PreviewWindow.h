#pragma once

// The preview in a window of its own, which can be resized and maximised: a second CPreviewWnd of the
// same compiler with its render options beside it. It takes the view (camera, switches, leak line) of the
// workspace's preview when it opens and gives it back when it closes; meanwhile every frame it draws is
// handed to the workspace's preview too, which draws nothing itself (one preview renders at a time).

#include "preview/PreviewWnd.h"

#include <QPointer>
#include <QWidget>

class CPreviewWindow : public QWidget
{
    Q_OBJECT

public:
    // docked: the workspace's preview (it may go first). parent: the window this one stays above.
    CPreviewWindow(CPreviewWnd& docked, QWidget* parent);
    ~CPreviewWindow() override;

    CPreviewWnd& GetPreview() { return *m_Preview; }
    // The compiler changed (a compile starts) or the leak line did: the same as the workspace's preview.
    void SetCompiler(CCompiler* compiler, const std::string& sceneFolder);
    void SetLeakLine(std::vector<Vector3> line);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Gives the view back to the workspace's preview, which draws again.
    void HandBack();

    QPointer<CPreviewWnd> m_Docked;
    CPreviewWnd* m_Preview = nullptr;
    bool m_DockedRendering = true; // whether the workspace's preview drew before
    bool m_HandedBack = false;
};
