// The preview inside a workspace window on a real X display: hidden under "Compilation Options", shown
// with its render options beside it by a compile, drawing the compiled level continuously once the
// compile has ended. The window is saved as build/preview-view.png.
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "preview/PreviewWnd.h"
#include "preview/RenderOptionsDlg.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLWindow>
#include <QScreen>
#include <QTabBar>
#include <QWindow>

#include <gtest/gtest.h>

namespace
{

TEST(PreviewViewXvfb, CompilingShowsThePreviewWhichDrawsTheLevelOnceTheCompileHasEnded)
{
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    ASSERT_TRUE(doc.OnOpenDocument(SourcePath("examples/rooms.kwp")));
    CCompilerView view(doc);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* preview = qobject_cast<CPreviewWnd*>(view.GetPreview());
    ASSERT_NE(preview, nullptr) << "no OpenGL preview on this display";
    CRenderOptionsDlg* options = preview->GetOptionsDialog();
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(options->isVisible());

    int frames = 0;
    QObject::connect(preview, &CPreviewWnd::FrameRendered, [&frames] { ++frames; });
    doc.OnCompile();
    EXPECT_TRUE(preview->isVisible());
    EXPECT_TRUE(options->isVisible());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitUntilIdle(doc));
    clock.start();
    while (frames < 10 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(frames, 10);
    EXPECT_GT(preview->GetRenderer().GetVisiblePolygons(), 0);
    EXPECT_TRUE(preview->GetRenderer().TexturesLoaded());

    // The options sit beside the preview, inside the tab area and above its tabs.
    const QRect area = view.GetUpperTabs().rect();
    EXPECT_GE(options->geometry().left(), preview->geometry().right());
    EXPECT_TRUE(area.contains(options->geometry())) << options->geometry().right() << " " << area.right();
    EXPECT_LT(options->geometry().bottom(), view.GetUpperTabs().GetTabBar().geometry().top());
    EXPECT_TRUE(view.screen()
                    ->grabWindow(view.winId())
                    .save(QString::fromStdString(std::string(KESTRIN_BINARY_DIR) + "/preview-view.png")));

    // Keys and clicks reach the preview through its drawing surface, a window of its own.
    QWindow* surface = nullptr;
    for (QWindow* window : QGuiApplication::allWindows())
        if (qobject_cast<QOpenGLWindow*>(window))
            surface = window;
    ASSERT_NE(surface, nullptr);
    const float pitch = preview->GetRenderer().Camera.Pitch;
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(preview->GetRenderer().Camera.Pitch, pitch); // a click without a drag turns nothing
    QTest::keyPress(surface, Qt::Key_D, Qt::ShiftModifier);
    EXPECT_TRUE(preview->GetRenderer().Keys.Right);
    EXPECT_TRUE(preview->GetRenderer().Keys.Shift);
    QTest::keyRelease(surface, Qt::Key_D);
    EXPECT_FALSE(preview->GetRenderer().Keys.Right);

    view.GetUpperTabs().GetTabBar().setCurrentIndex(0);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(options->isVisible());
    const int hidden = frames;
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(frames, hidden);
}

} // namespace
