#pragma once

// The 3D preview of a document's compiled level: an OpenGL child window that the user flies through
// (W/A/S/D, Shift for slow, drag with the left button to look around) and that shows the portals, the
// illegal fragments and the PVS at work. While visible and enabled it draws frames continuously whenever
// the event loop is idle and the compiler is idle; while the compiler runs it draws nothing and keeps the
// last picture. It draws nothing (and its idle timer stops) while its main window is minimised, while its
// surface is off screen, and inside a multiple-document window while another workspace window is active. Its
// render options panel (CRenderOptionsDlg) is created beside it, as a child of the same parent.
//
// The drawing surface is a native OpenGL window inside this widget (QOpenGLWindow in a window
// container), not a render-to-texture QOpenGLWidget: a QOpenGLWidget makes its whole top-level window
// compose every repaint through OpenGL, which on a software renderer made each log update of a compile
// cost a full-window composition (a compile of the example took ten times as long).

#include "preview/PreviewRenderer.h"
#include "preview/RenderOptionsDlg.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CCompiler;
class CGLRenderBackend;

class CPreviewSurface;
class QLabel;
class QMdiArea;

class CPreviewWnd : public QWidget
{
    Q_OBJECT

public:
    explicit CPreviewWnd(QWidget* parent = nullptr);
    ~CPreviewWnd() override;

    // Whether this platform gives OpenGL windows at all (not the offscreen platform of the widget tests).
    // Call with the application object in place. Whether the display really gives an OpenGL context is
    // found when a preview is first shown; without one the preview shows a plain sunken area.
    static bool IsAvailable();
    // The sunken box shown where no preview can be had, with a line saying why (reason: what failed).
    static QLabel* MakeDeviceErrorLabel(QWidget* parent, const std::string& reason);

    // The compiler whose level is drawn (not owned; null for none) and the folder of its scene file, where
    // file textures are found. Textures are loaded again by the next frame.
    void SetCompiler(CCompiler* compiler, const std::string& sceneFolder);
    // Releases the textures; the first idle frame after the compile loads them again. The document calls
    // it when a compile starts.
    void ReleaseTextures();
    // Idle rendering on or off (on at creation); a visible preview then draws continuously.
    void SetRenderingEnabled(bool enabled);
    bool IsRenderingEnabled() const { return m_RenderingEnabled; }
    // Shows or hides the options panel and then the window.
    void ShowPreview(bool show);

    // The leak line of the last compile (empty for none): drawn in every frame; "Go to Leak" and the G key
    // fly to its start.
    void SetLeakLine(std::vector<Vector3> line);
    bool GoToLeak();
    // The view another window takes over (camera, switches): set before the device exists, it is taken
    // once the device is made (which places the camera afresh).
    PreviewViewState GetViewState() const;
    void SetViewState(const PreviewViewState& state);

    CRenderOptionsDlg* GetOptionsDialog() const { return m_OptionsDlg; }
    // The frame logic: camera, switches, counts (for the tools and tests that drive the preview).
    CPreviewRenderer& GetRenderer() { return m_Renderer; }
    // Renders one frame now into the window's framebuffer (when the device exists and the compiler is
    // idle) and schedules it for display. Returns whether a frame was drawn.
    bool RenderFrame();
    // Draws a frame (when it can) and returns the picture as the window shows it.
    QImage GrabFrame();
    // Asks for a frame to be drawn and shown soon (what the idle processing does).
    void RequestFrame();
    // Whether the drawing surface is on screen.
    bool IsExposed() const;
    // The OpenGL device failed (no context or the shaders did not build); the window shows why.
    bool HasDeviceError() const { return !m_DeviceError.empty(); }
    const std::string& GetDeviceError() const { return m_DeviceError; }

signals:
    // A frame was drawn (the information lines may have changed).
    void FrameRendered();
    // A frame reached the screen.
    void FrameSwapped();
    // The user asked for the preview in a window of its own (the panel's "Window", a double-click).
    void OpenWindowRequested();

protected:
    friend class CPreviewSurface;
    void initializeGL();
    void resizeGL(int width, int height);
    void paintGL();
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Shown, its main window not minimised, and (inside a multiple-document window) in the active one.
    bool IsActiveAndShown() const;
    void OnIdle();
    void UpdateIdleTimer();
    void WatchActivation();
    // Replaces the surface by the box with the reason.
    void ShowDeviceError(const std::string& reason);
    // Key state from a key event; false for keys the camera does not use.
    bool TrackKey(int key, bool down);
    void ReleaseDevice();
    void makeCurrent();
    void doneCurrent();

    CPreviewSurface* m_Surface = nullptr; // owned by its container
    QWidget* m_Container = nullptr;
    static bool CanCreateContext();
    bool CompileRunning() const;
    // Shows the surface (or the sunken area where OpenGL is missing) unless it waits for a compile.
    void RevealSurface();
    QWidget* m_Fallback = nullptr;
    bool m_SurfaceHeld = false; // shown first during a compile: the surface waits for its end // the sunken
                                // area shown where no OpenGL context can be had

    std::unique_ptr<CGLRenderBackend> m_Backend;
    CPreviewRenderer m_Renderer{nullptr};
    QPointer<CRenderOptionsDlg> m_OptionsDlg;
    QTimer m_IdleTimer;
    QPointer<QWidget> m_WatchedWindow;
    QPointer<QMdiArea> m_WatchedArea;
    bool m_RenderingEnabled = true;
    bool m_FrameRequested = false;
    bool m_FramebufferFresh = true; // created or resized: nothing drawn into it yet
    std::string m_DeviceError;
    std::optional<PreviewViewState> m_PendingView; // taken when the device is made
    QPoint m_DragOrigin;
    bool m_Dragging = false;
    bool m_IgnoreNextMove = false;
};
