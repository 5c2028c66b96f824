#include "preview/PreviewWnd.h"

#include "contracts/Stages.h"
#include "driver/Compiler.h"
#include "preview/GLRenderBackend.h"
#include "preview/RenderOptionsDlg.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QVBoxLayout>

// While a compile runs the idle timer only watches for its end, so the worker keeps the processor.
static constexpr int COMPILING_POLL_MS = 50;

// The native OpenGL window the preview draws in; it hands its OpenGL calls and input to the preview.
// Frames go to an offscreen buffer that is copied to the window, so a frame that draws nothing leaves the
// last picture.
class CPreviewSurface : public QOpenGLWindow
{
public:
    explicit CPreviewSurface(CPreviewWnd& owner)
        : QOpenGLWindow(QOpenGLWindow::PartialUpdateBlit), m_Owner(owner)
    {
    }

protected:
    void initializeGL() override { m_Owner.initializeGL(); }
    void resizeGL(int width, int height) override { m_Owner.resizeGL(width, height); }
    void paintGL() override { m_Owner.paintGL(); }
    void exposeEvent(QExposeEvent* event) override
    {
        QOpenGLWindow::exposeEvent(event);
        m_Owner.UpdateIdleTimer();
    }
    void keyPressEvent(QKeyEvent* event) override { m_Owner.keyPressEvent(event); }
    void keyReleaseEvent(QKeyEvent* event) override { m_Owner.keyReleaseEvent(event); }
    void focusOutEvent(QFocusEvent* event) override { m_Owner.focusOutEvent(event); }
    void mousePressEvent(QMouseEvent* event) override { m_Owner.mousePressEvent(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { m_Owner.mouseReleaseEvent(event); }
    void mouseMoveEvent(QMouseEvent* event) override { m_Owner.mouseMoveEvent(event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { m_Owner.mouseDoubleClickEvent(event); }

private:
    CPreviewWnd& m_Owner;
};

CPreviewWnd::CPreviewWnd(QWidget* parent) : QWidget(parent)
{
    m_Surface = new CPreviewSurface(*this);
    // The keyboard stays with this widget in its top-level window: a native child window that took the
    // focus would lose it to the top-level as soon as the widget focus is set again, and with it every
    // key still held. Keys then reach this widget like any other's.
    m_Surface->setFlag(Qt::WindowDoesNotAcceptFocus);
    m_Container = QWidget::createWindowContainer(m_Surface, this);
    m_Container->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_Container);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 64);
    connect(m_Surface, &QOpenGLWindow::frameSwapped, this, &CPreviewWnd::FrameSwapped);

    m_OptionsDlg = new CRenderOptionsDlg(parent);
    if (parent)
        m_OptionsDlg->move(498, 2);
    m_Renderer.Options = m_OptionsDlg->GetOptions();
    connect(m_OptionsDlg, &CRenderOptionsDlg::OptionsChanged, this,
            [this] { m_Renderer.Options = m_OptionsDlg->GetOptions(); });
    connect(m_OptionsDlg, &CRenderOptionsDlg::GoToLeakClicked, this, &CPreviewWnd::GoToLeak);
    connect(m_OptionsDlg, &CRenderOptionsDlg::OpenWindowClicked, this, &CPreviewWnd::OpenWindowRequested);
    m_Renderer.OnInfo = [this](int32_t frameRate, int32_t visiblePolygons)
    {
        if (m_OptionsDlg)
        {
            m_OptionsDlg->UpdateInfo(frameRate, visiblePolygons);
            m_OptionsDlg->UpdateWhere(m_Renderer.Where());
        }
    };
    // Keys are read from this window's key events, so it keeps the keyboard while the camera moves.
    m_Renderer.OnCameraMoved = [this]
    {
        if (QApplication::focusWidget() != this && window()->isActiveWindow())
            setFocus(Qt::OtherFocusReason);
    };

    m_IdleTimer.setInterval(0);
    connect(&m_IdleTimer, &QTimer::timeout, this, &CPreviewWnd::OnIdle);
}

bool CPreviewWnd::IsAvailable()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool CPreviewWnd::CanCreateContext()
{
    // Loading the OpenGL driver costs a software renderer tens of milliseconds: once per process, and
    // only when a preview is first shown (after its compile has started), not when a window opens.
    static const bool available = []
    {
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}

CPreviewWnd::~CPreviewWnd()
{
    ReleaseDevice();
    // The surface and its context go after this object's own part: nothing of theirs may call back.
    if (m_Surface)
    {
        if (m_Surface->context())
            QObject::disconnect(m_Surface->context(), nullptr, this, nullptr);
        QObject::disconnect(m_Surface, nullptr, this, nullptr);
    }
    delete m_OptionsDlg;
}

void CPreviewWnd::makeCurrent()
{
    m_Surface->makeCurrent();
}

void CPreviewWnd::doneCurrent()
{
    m_Surface->doneCurrent();
}

QImage CPreviewWnd::GrabFrame()
{
    RenderFrame();
    return m_Surface->grabFramebuffer();
}

bool CPreviewWnd::IsExposed() const
{
    return m_Surface->isExposed();
}

void CPreviewWnd::RequestFrame()
{
    m_Surface->update();
}

void CPreviewWnd::ReleaseDevice()
{
    if (!m_Backend)
        return;
    makeCurrent();
    m_Renderer.ReleaseTextures();
    m_Renderer.SetBackend(nullptr, m_Surface->width(), m_Surface->height());
    m_Backend.reset();
    doneCurrent();
}

void CPreviewWnd::SetCompiler(CCompiler* compiler, const std::string& sceneFolder)
{
    if (m_Backend)
        makeCurrent();
    m_Renderer.SetCompiler(compiler, sceneFolder);
    if (m_Backend)
        doneCurrent();
}

void CPreviewWnd::SetLeakLine(std::vector<Vector3> line)
{
    const bool available = !line.empty();
    m_Renderer.SetLeakLine(std::move(line));
    if (m_OptionsDlg)
        m_OptionsDlg->SetLeakAvailable(available);
}

bool CPreviewWnd::GoToLeak()
{
    // A camera still to be set up by the device would be placed at the player start afterwards.
    if (m_PendingView || !m_Renderer.GoToLeak())
        return false;
    RequestFrame();
    return true;
}

PreviewViewState CPreviewWnd::GetViewState() const
{
    return m_PendingView ? *m_PendingView : m_Renderer.GetViewState();
}

void CPreviewWnd::SetViewState(const PreviewViewState& state)
{
    if (m_Backend)
        m_Renderer.SetViewState(state);
    else
        m_PendingView = state;
    if (m_OptionsDlg)
        m_OptionsDlg->SetOptions(state.Options);
}

void CPreviewWnd::ReleaseTextures()
{
    if (m_Backend)
        makeCurrent();
    m_Renderer.ReleaseTextures();
    if (m_Backend)
        doneCurrent();
}

void CPreviewWnd::SetRenderingEnabled(bool enabled)
{
    m_RenderingEnabled = enabled;
    UpdateIdleTimer();
}

void CPreviewWnd::ShowPreview(bool show)
{
    // Shown first while a compile runs: the surface waits for the run's end. Starting OpenGL (the
    // driver, its shader compiler) costs a software renderer a tenth of a second or more on the GUI
    // thread, and there is nothing to draw before the run is over.
    if (show && !m_Backend && !m_Fallback && CompileRunning())
    {
        m_SurfaceHeld = true;
        m_Container->hide();
    }
    else if (show)
        RevealSurface();
    if (m_OptionsDlg)
        m_OptionsDlg->setVisible(show);
    setVisible(show);
}

bool CPreviewWnd::CompileRunning() const
{
    const CCompiler* compiler = m_Renderer.GetCompiler();
    return compiler && (compiler->GetStatus() != STATUS_IDLE || compiler->IsWorkerActive());
}

void CPreviewWnd::RevealSurface()
{
    if (m_Fallback || (m_SurfaceHeld && CompileRunning()))
        return;
    m_SurfaceHeld = false;
    if (!CanCreateContext())
    {
        ShowDeviceError("no OpenGL context can be created on this display");
        return;
    }
    m_Container->show();
    // A container shown after its window places the native surface by a stale offset until it is
    // moved: move it off and back.
    const QRect place = m_Container->geometry();
    m_Container->setGeometry(place.translated(1, 0));
    m_Container->setGeometry(place);
}

QLabel* CPreviewWnd::MakeDeviceErrorLabel(QWidget* parent, const std::string& reason)
{
    auto* label =
        new QLabel(QStringLiteral("Unable to create or initialise an OpenGL device for output rendering: %1.")
                       .arg(QString::fromStdString(reason)),
                   parent);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(8);
    return label;
}

void CPreviewWnd::ShowDeviceError(const std::string& reason)
{
    if (m_Fallback)
        return;
    // A sunken area in place of the surface, saying why there is no picture.
    if (m_DeviceError.empty())
        m_DeviceError = reason;
    QLabel* fallback = MakeDeviceErrorLabel(this, reason);
    layout()->replaceWidget(m_Container, fallback);
    m_Container->hide();
    setFocusPolicy(Qt::TabFocus);
    m_Fallback = fallback;
    m_IdleTimer.stop();
}

void CPreviewWnd::initializeGL()
{
    m_DeviceError.clear();
    QOpenGLContext* context = m_Surface->context();
    // The surface cannot be replaced from inside its own paint handling: the line follows at once.
    if (!context || !context->isValid())
    {
        m_DeviceError = "no OpenGL context";
        QMetaObject::invokeMethod(
            this, [this] { ShowDeviceError(m_DeviceError); }, Qt::QueuedConnection);
        return;
    }
    auto backend = std::make_unique<CGLRenderBackend>();
    if (!backend->IsValid())
    {
        m_DeviceError = backend->GetError();
        qWarning("Preview: cannot set up OpenGL rendering: %s", m_DeviceError.c_str());
        QMetaObject::invokeMethod(
            this, [this] { ShowDeviceError(m_DeviceError); }, Qt::QueuedConnection);
        return;
    }
    m_Backend = std::move(backend);
    m_Renderer.SetBackend(m_Backend.get(), m_Surface->width(), m_Surface->height());
    if (m_PendingView)
    {
        m_Renderer.SetViewState(*m_PendingView);
        m_PendingView.reset();
    }
    // The context goes with the window: release with it.
    connect(context, &QOpenGLContext::aboutToBeDestroyed, this, &CPreviewWnd::ReleaseDevice,
            Qt::UniqueConnection);
    m_FramebufferFresh = true;
}

void CPreviewWnd::resizeGL(int width, int height)
{
    m_Renderer.SetViewport(width, height);
    m_FramebufferFresh = true;
}

void CPreviewWnd::paintGL()
{
    bool drawn = false;
    try
    {
        drawn = m_Backend && isVisible() && m_Renderer.RenderFrame();
    }
    catch (const std::exception& error)
    {
        // Nothing may leave the window system's paint handling: the frame is lost, the next one tries.
        qWarning("Preview: frame not drawn: %s", error.what());
    }
    if (!drawn && m_FramebufferFresh)
    {
        // Nothing was ever drawn into this framebuffer: black, as a cleared device shows.
        QOpenGLFunctions* gl = m_Surface->context()->functions();
        gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (drawn)
    {
        m_FramebufferFresh = false;
        emit FrameRendered();
    }
}

bool CPreviewWnd::RenderFrame()
{
    if (m_SurfaceHeld)
        RevealSurface();
    if (!m_Backend)
        return false;
    makeCurrent();
    const bool drawn = m_Renderer.RenderFrame();
    doneCurrent();
    if (drawn)
    {
        m_FramebufferFresh = false;
        emit FrameRendered();
    }
    return drawn;
}

// The workspace window of a preview inside a multiple-document window; null for one in a window of its
// own, which draws whichever workspace is active.
static QMdiSubWindow* WorkspaceFrame(const QWidget& preview)
{
    for (QWidget* w = preview.parentWidget(); w; w = w->parentWidget())
    {
        if (auto* frame = qobject_cast<QMdiSubWindow*>(w))
            return frame;
        if (w->isWindow())
            return nullptr;
    }
    return nullptr;
}

bool CPreviewWnd::IsActiveAndShown() const
{
    if (!isVisible() || window()->isMinimized())
        return false;
    // In a multiple-document window only the active workspace's preview draws.
    const QMdiSubWindow* frame = WorkspaceFrame(*this);
    return !frame || !frame->mdiArea() || frame->mdiArea()->currentSubWindow() == frame;
}

void CPreviewWnd::OnIdle()
{
    if (!IsActiveAndShown())
    {
        m_IdleTimer.stop();
        return;
    }
    if (m_SurfaceHeld)
    {
        RevealSurface();
        if (m_SurfaceHeld)
        {
            m_Renderer.TickTimer();
            m_IdleTimer.setInterval(COMPILING_POLL_MS);
            return;
        }
    }
    if (!m_RenderingEnabled || m_Fallback)
    {
        m_IdleTimer.stop();
        return;
    }
    CCompiler* compiler = m_Renderer.GetCompiler();
    const bool idle = compiler && compiler->GetStatus() == STATUS_IDLE;
    m_IdleTimer.setInterval(idle ? 0 : COMPILING_POLL_MS);
    // Every idle call times a frame, drawn or not: the first frame after a compile moves the camera by
    // the time since the last poll, not by the length of the compile. A drawn frame ticks as it draws.
    if (idle)
        RequestFrame();
    else
        m_Renderer.TickTimer();
}

void CPreviewWnd::UpdateIdleTimer()
{
    // A surface off screen (or the sunken area where OpenGL is missing) gets no frames: its exposure
    // starts the timer again.
    const bool drawable = m_SurfaceHeld || (!m_Fallback && m_Surface->isExposed());
    if (IsActiveAndShown() && drawable && (m_RenderingEnabled || m_SurfaceHeld))
    {
        if (!m_IdleTimer.isActive())
        {
            // The pause is no frame's time.
            m_Renderer.TickTimer();
            m_IdleTimer.start();
        }
    }
    else
        m_IdleTimer.stop();
}

void CPreviewWnd::WatchActivation()
{
    // Minimising the main window or activating another workspace window stops or starts the frames.
    QWidget* top = window();
    if (top != m_WatchedWindow)
    {
        if (m_WatchedWindow)
            m_WatchedWindow->removeEventFilter(this);
        m_WatchedWindow = top;
        if (top != this)
            top->installEventFilter(this);
    }
    const QMdiSubWindow* frame = WorkspaceFrame(*this);
    QMdiArea* area = frame ? frame->mdiArea() : nullptr;
    if (area != m_WatchedArea)
    {
        if (m_WatchedArea)
            QObject::disconnect(m_WatchedArea, nullptr, this, nullptr);
        m_WatchedArea = area;
        if (area)
            connect(area, &QMdiArea::subWindowActivated, this, &CPreviewWnd::UpdateIdleTimer);
    }
}

bool CPreviewWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_WatchedWindow && event->type() == QEvent::WindowStateChange)
        QMetaObject::invokeMethod(this, &CPreviewWnd::UpdateIdleTimer, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void CPreviewWnd::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    WatchActivation();
    UpdateIdleTimer();
}

void CPreviewWnd::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    UpdateIdleTimer();
    m_Renderer.Keys = PreviewKeys();
}

bool CPreviewWnd::TrackKey(int key, bool down)
{
    PreviewKeys& keys = m_Renderer.Keys;
    switch (key)
    {
    case Qt::Key_W:
        keys.Forward = down;
        return true;
    case Qt::Key_S:
        keys.Back = down;
        return true;
    case Qt::Key_A:
        keys.Left = down;
        return true;
    case Qt::Key_D:
        keys.Right = down;
        return true;
    case Qt::Key_Shift:
        keys.Shift = down;
        return true;
    default:
        return false;
    }
}

void CPreviewWnd::keyPressEvent(QKeyEvent* event)
{
    m_Renderer.Keys.Shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (event->key() == Qt::Key_G && !event->isAutoRepeat())
    {
        GoToLeak();
        return;
    }
    if (!TrackKey(event->key(), true))
        event->ignore();
}

void CPreviewWnd::keyReleaseEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat())
        return;
    m_Renderer.Keys.Shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (!TrackKey(event->key(), false))
        event->ignore();
}

void CPreviewWnd::focusOutEvent(QFocusEvent* event)
{
    // Releases that happen elsewhere never reach this window: no key may stay held.
    m_Renderer.Keys = PreviewKeys();
    event->accept();
}

void CPreviewWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return event->ignore();
    // The click lands on the surface, which takes no focus: give it to this widget and its window (there
    // may be no window manager to activate it).
    if (!window()->isActiveWindow())
        window()->activateWindow();
    setFocus(Qt::MouseFocusReason);
    m_Surface->setMouseGrabEnabled(true);
    m_Dragging = true;
    m_IgnoreNextMove = false;
    m_DragOrigin = QCursor::pos();
}

void CPreviewWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return event->ignore();
    m_Dragging = false;
    m_Surface->setMouseGrabEnabled(false);
    m_Surface->unsetCursor();
}

void CPreviewWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_Dragging || !event->buttons().testFlag(Qt::LeftButton))
    {
        m_IgnoreNextMove = false;
        return;
    }
    // The move the warp back to the drag origin causes is not a turn.
    if (m_IgnoreNextMove)
    {
        m_IgnoreNextMove = false;
        if (event->globalPosition().toPoint() == m_DragOrigin)
            return;
    }
    m_Surface->setCursor(Qt::BlankCursor);
    const QPoint cursor = QCursor::pos();
    const int dx = cursor.x() - m_DragOrigin.x();
    const int dy = cursor.y() - m_DragOrigin.y();
    if (dx == 0 && dy == 0)
        return;
    m_IgnoreNextMove = true;
    QCursor::setPos(m_DragOrigin);
    m_Renderer.Camera.Turn(dx, dy);
}

void CPreviewWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return event->ignore();
    emit OpenWindowRequested();
}
