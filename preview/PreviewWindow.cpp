/*
 * Opens a second preview on the docked preview's compiler and keeps the two in step until it
 * closes. The constructor copies compiler, leak line and view across, stops the docked preview and
 * connects the signals that mirror camera and switches. HandBack reverses this once, from the
 * close event or the destructor, whichever comes first.
 */
#include "preview/PreviewWindow.h"

#include "preview/RenderOptionsDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

CPreviewWindow::CPreviewWindow(CPreviewWnd& docked, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_Docked(&docked)
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_Preview = new CPreviewWnd(this);
    CRenderOptionsDlg* options = m_Preview->GetOptionsDialog();
    options->SetWindowButtonVisible(false);
    options->setFixedSize(options->sizeHint());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_Preview, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(options);
    side->addStretch(1);
    layout->addLayout(side);
    resize(1024, 640);

    CPreviewRenderer& renderer = docked.GetRenderer();
    m_Preview->SetCompiler(renderer.GetCompiler(), renderer.GetSceneFolder());
    m_Preview->SetLeakLine(renderer.GetLeakLine());
    // This preview has no device yet, so it holds the view as pending and applies it once OpenGL
    // is set up.
    m_Preview->SetViewState(docked.GetViewState());
    // Must be read before rendering is switched off, so that HandBack can restore the earlier
    // setting.
    m_DockedRendering = docked.IsRenderingEnabled();
    docked.SetRenderingEnabled(false);
    // The workspace's preview follows this one: its camera with every frame, its boxes with every click.
    connect(m_Preview, &CPreviewWnd::FrameRendered, this,
            [this]
            {
                // Goes straight to the renderer, so the docked options dialog is not updated on
                // every frame.
                if (m_Docked)
                    m_Docked->GetRenderer().SetViewState(m_Preview->GetViewState());
            });
    connect(options, &CRenderOptionsDlg::OptionsChanged, this,
            [this, options]
            {
                if (m_Docked)
                    m_Docked->GetOptionsDialog()->SetOptions(options->GetOptions());
            });
    connect(docked.GetOptionsDialog(), &CRenderOptionsDlg::OptionsChanged, this,
            [this]
            {
                if (!m_Docked)
                    return;
                // Reads the whole state and replaces just the switches, so the camera here stays
                // put.
                PreviewViewState state = m_Preview->GetViewState();
                state.Options = m_Docked->GetOptionsDialog()->GetOptions();
                m_Preview->SetViewState(state);
            });
    m_Preview->ShowPreview(true);
}

CPreviewWindow::~CPreviewWindow()
{
    // Covers deletion without a close event. The child preview still exists here, since QWidget's
    // destructor deletes children later.
    HandBack();
}

void CPreviewWindow::SetCompiler(CCompiler* compiler, const std::string& sceneFolder)
{
    m_Preview->SetCompiler(compiler, sceneFolder);
}

void CPreviewWindow::SetLeakLine(std::vector<Vector3> line)
{
    m_Preview->SetLeakLine(std::move(line));
}

void CPreviewWindow::closeEvent(QCloseEvent* event)
{
    HandBack();
    QWidget::closeEvent(event);
}

void CPreviewWindow::HandBack()
{
    // Closing also deletes the window, so the destructor calls again; a second pass would
    // overwrite whatever the docked view had become since.
    if (m_HandedBack)
        return;
    m_HandedBack = true;
    if (!m_Docked)
        return;
    m_Docked->SetViewState(m_Preview->GetViewState());
    m_Docked->SetRenderingEnabled(m_DockedRendering);
}
