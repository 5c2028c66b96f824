// The preview inside a workspace window on a real X display: hidden under "Compilation Options", shown
// with its render options beside it by a compile, drawing the compiled level continuously once the
// compile has ended. The window is saved as build/preview-view.png.
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "preview/PreviewWnd.h"
#include "preview/RenderOptionsDlg.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QOpenGLWindow>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTabBar>
#include <QWindow>

#include <gtest/gtest.h>

namespace
{

// Runs the event loop for `ms` milliseconds (the preview draws meanwhile).
void Serve(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Real input through the X server, as a user gives it (xdotool); waits for it to be delivered.
void XInput(const QStringList& arguments)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is missing (tools/deps.sh installs it)";
    QProcess process;
    process.start(xdotool, arguments);
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(5) && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(process.state(), QProcess::NotRunning) << arguments.join(' ').toStdString();
    ASSERT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString();
    Serve(50);
}

void XClick(const QWidget& widget, QPoint local)
{
    const QPoint at = widget.mapToGlobal(local);
    XInput({"mousemove", QString::number(at.x()), QString::number(at.y())});
    XInput({"click", "1"});
}

// A workspace window with the example compiled, its preview drawing.
struct CompiledView
{
    CompiledView() : Doc(Prompt)
    {
        EXPECT_TRUE(Doc.OnOpenDocument(SourcePath("examples/rooms.kwp")));
        View = std::make_unique<CCompilerView>(Doc);
        View->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(View.get()));
        Preview = qobject_cast<CPreviewWnd*>(View->GetPreview());
        Doc.OnCompile();
        EXPECT_TRUE(WaitUntilIdle(Doc));
        QObject::connect(Preview, &CPreviewWnd::FrameRendered, [this] { ++Frames; });
        const int until = Frames + 5;
        QElapsedTimer clock;
        clock.start();
        while (Frames < until && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    CScriptedPrompt Prompt;
    CCompilerDoc Doc;
    std::unique_ptr<CCompilerView> View;
    CPreviewWnd* Preview = nullptr;
    int Frames = 0;
};

// Click in the preview and hold W: the camera flies at 250 units per second for as long as the key is
// held (the preview keeps the keyboard while the camera moves), and the options beside it stay usable.
TEST(PreviewViewXvfb, HoldingWInThePreviewFliesForwardAndLockVisibilityInfoCanBeChecked)
{
    CompiledView compiled;
    CPreviewWnd* preview = compiled.Preview;
    ASSERT_NE(preview, nullptr) << "no OpenGL preview on this display";
    ASSERT_GT(compiled.Frames, 0);
    XClick(*preview, preview->rect().center());
    const Vector3 from = preview->GetRenderer().Camera.Position;
    XInput({"keydown", "w"});
    Serve(1500);
    XInput({"keyup", "w"});
    const Vector3 to = preview->GetRenderer().Camera.Position;
    EXPECT_GE((to - from).Length(), 300.0f);
    Serve(200);
    EXPECT_EQ(preview->GetRenderer().Camera.Position, to) << "still moving after the key went up";

    QCheckBox* lock = nullptr;
    for (QCheckBox* box : preview->GetOptionsDialog()->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Lock Visibility Info"))
            lock = box;
    ASSERT_NE(lock, nullptr);
    XClick(*lock, QPoint(6, lock->height() / 2));
    EXPECT_TRUE(lock->isChecked());
    EXPECT_TRUE(preview->GetRenderer().Options.LockVisibilityInfo);
}

// Two workspace windows in a main window: only the active one's preview draws, and nothing draws while
// the main window is minimised; restored, the active one draws again.
TEST(PreviewViewXvfb, OnlyTheActiveWorkspacesPreviewDrawsAndNothingWhileMinimised)
{
    QMainWindow main;
    auto* area = new QMdiArea;
    main.setCentralWidget(area);
    main.resize(1400, 900);
    CScriptedPrompt prompt;
    struct Workspace
    {
        std::unique_ptr<CCompilerDoc> Doc;
        CCompilerView* View = nullptr;
        QMdiSubWindow* Frame = nullptr;
        int Frames = 0;
    };
    Workspace workspaces[2];
    for (Workspace& w : workspaces)
    {
        w.Doc = std::make_unique<CCompilerDoc>(prompt);
        ASSERT_TRUE(w.Doc->OnOpenDocument(SourcePath("examples/rooms.kwp")));
        w.View = new CCompilerView(*w.Doc);
        w.Frame = area->addSubWindow(w.View);
    }
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    for (Workspace& w : workspaces)
    {
        area->setActiveSubWindow(w.Frame);
        w.Doc->OnCompile();
        ASSERT_TRUE(WaitUntilIdle(*w.Doc));
        auto* preview = qobject_cast<CPreviewWnd*>(w.View->GetPreview());
        ASSERT_NE(preview, nullptr) << "no OpenGL preview on this display";
        QObject::connect(preview, &CPreviewWnd::FrameRendered, [&w] { ++w.Frames; });
    }
    const auto framesOver = [&](int ms)
    {
        for (Workspace& w : workspaces)
            w.Frames = 0;
        Serve(ms);
        return std::pair(workspaces[0].Frames, workspaces[1].Frames);
    };
    for (int active : {0, 1})
    {
        SCOPED_TRACE(active);
        area->setActiveSubWindow(workspaces[active].Frame);
        Serve(50);
        const auto [first, second] = framesOver(300);
        EXPECT_GT(active == 0 ? first : second, 0);
        EXPECT_EQ(active == 0 ? second : first, 0);
    }
    main.showMinimized();
    Serve(50);
    EXPECT_EQ(framesOver(300), std::pair(0, 0));
    main.showNormal();
    Serve(50);
    EXPECT_GT(framesOver(300).second, 0);
    for (Workspace& w : workspaces)
        w.Doc->SetView(nullptr);
}

// A document that goes before its view takes its compiler along: the preview stops reading it.
TEST(PreviewViewXvfb, ThePreviewLetsGoOfTheCompilerOfADocumentThatHasGone)
{
    CScriptedPrompt prompt;
    auto doc = std::make_unique<CCompilerDoc>(prompt);
    ASSERT_TRUE(doc->OnOpenDocument(SourcePath("examples/rooms.kwp")));
    CCompilerView view(*doc);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    doc->OnCompile();
    ASSERT_TRUE(WaitUntilIdle(*doc));
    auto* preview = qobject_cast<CPreviewWnd*>(view.GetPreview());
    ASSERT_NE(preview, nullptr) << "no OpenGL preview on this display";
    EXPECT_EQ(preview->GetRenderer().GetCompiler(), &doc->GetCompiler());
    doc.reset();
    EXPECT_EQ(preview->GetRenderer().GetCompiler(), nullptr);
    EXPECT_FALSE(preview->RenderFrame());
    Serve(100);
}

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
