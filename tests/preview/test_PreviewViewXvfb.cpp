// The preview inside a workspace window on a real X display: hidden under "Compilation Options", shown
// with its render options beside it by a compile, drawing the compiled level continuously once the
// compile has ended. The window is saved as build/preview-view.png.
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "preview/PreviewWindow.h"
#include "preview/PreviewWnd.h"
#include "preview/RenderOptionsDlg.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/preview/RecordingBackend.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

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
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <sstream>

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

// Runs the event loop until `done` or 10 s have passed.
template <typename Done> bool ServeUntil(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void SaveShot(QWidget& window, const char* name)
{
    EXPECT_TRUE(window.screen()
                    ->grabWindow(window.winId())
                    .save(QString::fromStdString(std::string(KESTRIN_BINARY_DIR) + "/" + name)));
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

    // A preview in a window of its own draws while another workspace window is the active one.
    CPreviewWindow* own = workspaces[0].View->OpenPreviewWindow();
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(own));
    area->setActiveSubWindow(workspaces[1].Frame);
    int ownFrames = 0;
    QObject::connect(&own->GetPreview(), &CPreviewWnd::FrameRendered, [&ownFrames] { ++ownFrames; });
    EXPECT_TRUE(ServeUntil([&] { return ownFrames >= 5; }));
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

// A leaking brush level compiled in the desktop application: the preview draws the line of its point file
// and "Go to Leak" puts the camera at the line's start. Saved as build/preview-leak.png.
TEST(PreviewViewXvfb, ALeakingLevelsPreviewDrawsItsLeakLineAndGoToLeakFliesToItsStart)
{
    CScratchDir dir;
    dir.Write("level.map", MapLeakingLevel());
    const std::string kestrin = std::string(KESTRIN_BINARY_DIR) + "/kestrin";
    ASSERT_EQ(CChildProcess::Run({kestrin, "workspace", dir.File("level.map")}, {}).Status, 0);
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    ASSERT_TRUE(doc.OnOpenDocument(dir.File("level.kwp")));
    CCompilerView view(doc);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* preview = qobject_cast<CPreviewWnd*>(view.GetPreview());
    ASSERT_NE(preview, nullptr) << "no OpenGL preview on this display";
    QToolButton* goToLeak = preview->GetOptionsDialog()->GetGoToLeakButton();
    EXPECT_FALSE(goToLeak->isEnabled());
    doc.OnCompile();
    ASSERT_TRUE(WaitUntilIdle(doc));
    int frames = 0;
    QObject::connect(preview, &CPreviewWnd::FrameRendered, [&frames] { ++frames; });
    ASSERT_TRUE(ServeUntil([&] { return frames >= 5; }));

    // The line is the point file's, point for point.
    std::vector<Vector3> points;
    std::istringstream file(CScratchDir::Read(dir.File("level.pts")));
    for (Vector3 p; file >> p.x >> p.y >> p.z;)
        points.push_back(p);
    ASSERT_GE(points.size(), 2u);
    const std::vector<Vector3>& line = preview->GetRenderer().GetLeakLine();
    ASSERT_EQ(line.size(), points.size());
    for (size_t i = 0; i < line.size(); ++i)
        EXPECT_TRUE(line[i].ApproxEqual(points[i], 0.01f)) << i;
    EXPECT_TRUE(goToLeak->isEnabled());

    // Drawn in the frame: a renderer of the same compiler and line, on a recorder, draws it piece by piece.
    CRecordingBackend recorder;
    CPreviewRenderer probe(&recorder);
    probe.SetCompiler(&doc.GetCompiler(), std::string());
    probe.SetLeakLine(line);
    ASSERT_TRUE(probe.RenderFrame());
    ASSERT_EQ(recorder.Lines.size(), line.size() - 1);
    for (size_t i = 0; i + 1 < line.size(); ++i)
    {
        EXPECT_EQ(recorder.Lines[i].first.Position, line[i]);
        EXPECT_EQ(recorder.Lines[i].second.Position, line[i + 1]);
    }

    // Flown away and looking elsewhere, the button brings the camera back to the start.
    CPreviewCamera& camera = preview->GetRenderer().Camera;
    camera.Position = line.front() + Vector3(40.0f, -30.0f, 10.0f);
    camera.Turn(200, 0);
    XClick(*goToLeak, goToLeak->rect().center());
    EXPECT_EQ(camera.Position, line.front());
    Serve(300);
    EXPECT_EQ(camera.Position, line.front());
    // Stepped back along the line's first piece, so the screenshot shows the way out.
    camera.Position = camera.Position - camera.Look * 48.0f + camera.Up * 16.0f;
    Serve(300);
    SaveShot(view, "preview-leak.png");
}

// The preview in a window of its own: it opens by a double-click with the camera where it was, can be
// resized, keeps the workspace's preview following its camera, and hands the view back on closing.
// Saved as build/preview-window.png.
TEST(PreviewViewXvfb, ThePreviewOpensInAResizableWindowOfItsOwnSharingTheCamera)
{
    CompiledView compiled;
    CPreviewWnd* docked = compiled.Preview;
    ASSERT_NE(docked, nullptr) << "no OpenGL preview on this display";
    docked->GetRenderer().Camera.Position += Vector3(16.0f, 0.0f, 0.0f);
    const PreviewViewState before = docked->GetViewState();

    const QPoint at = docked->mapToGlobal(docked->rect().center());
    XInput({"mousemove", QString::number(at.x()), QString::number(at.y())});
    XInput({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(ServeUntil([&] { return compiled.View->GetPreviewWindow() != nullptr; }));
    QPointer<CPreviewWindow> window = compiled.View->GetPreviewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    CPreviewWnd& own = window->GetPreview();
    int ownFrames = 0;
    QObject::connect(&own, &CPreviewWnd::FrameRendered, [&ownFrames] { ++ownFrames; });
    ASSERT_TRUE(ServeUntil([&] { return ownFrames >= 5; }));
    EXPECT_EQ(own.GetRenderer().Camera.Position, before.Camera.Position);
    EXPECT_EQ(own.GetRenderer().GetCompiler(), &compiled.Doc.GetCompiler());
    EXPECT_FALSE(own.GetOptionsDialog()->GetWindowButton()->isVisible());
    // One preview renders at a time.
    compiled.Frames = 0;
    Serve(300);
    EXPECT_EQ(compiled.Frames, 0);

    window->resize(1400, 900);
    ASSERT_TRUE(ServeUntil([&] { return own.width() > 1200 && own.height() > 800; }));
    const int drawn = ownFrames;
    ASSERT_TRUE(ServeUntil([&] { return ownFrames > drawn + 3; }));
    EXPECT_GT(own.GrabFrame().width(), 1200);

    // Flown in the window: the workspace's preview has the camera too, and its switches.
    own.GetRenderer().Keys.Forward = true;
    Serve(400);
    own.GetRenderer().Keys.Forward = false;
    Serve(100);
    const Vector3 flown = own.GetRenderer().Camera.Position;
    EXPECT_GT((flown - before.Camera.Position).Length(), 50.0f);
    EXPECT_EQ(docked->GetRenderer().Camera.Position, flown);
    for (QCheckBox* box : own.GetOptionsDialog()->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Show Portals"))
            XClick(*box, QPoint(6, box->height() / 2));
    EXPECT_TRUE(own.GetRenderer().Options.ShowPortals);
    EXPECT_TRUE(docked->GetOptionsDialog()->GetOptions().ShowPortals);
    Serve(300);
    SaveShot(*window, "preview-window.png");

    window->close();
    ASSERT_TRUE(ServeUntil([&] { return window.isNull(); }));
    EXPECT_EQ(docked->GetRenderer().Camera.Position, flown);
    EXPECT_TRUE(docked->GetRenderer().Options.ShowPortals);
    compiled.Frames = 0;
    ASSERT_TRUE(ServeUntil([&] { return compiled.Frames >= 5; })) << "the workspace's preview draws no more";
    EXPECT_EQ(docked->GetRenderer().Camera.Position, flown);
}

} // namespace
