// The preview window on a real OpenGL context (Mesa under Xvfb): what it shows of the example level after a
// compile, from fixed cameras. Every picture is saved as PNG in the build folder (preview-*.png).
#include "contracts/Stages.h"
#include "driver/Compiler.h"
#include "files/SceneFile.h"
#include "preview/PreviewLighting.h"
#include "preview/PreviewWnd.h"
#include "preview/RenderOptionsDlg.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <memory>

namespace
{

// Both paths are macros set by the build: the first is where the example level is read, the second
// is where the pictures are written.
const std::string SOURCE = KESTRIN_SOURCE_DIR;
const std::string BINARY = KESTRIN_BINARY_DIR;

// The example level's first room: a point a quarter of the way in from its low corner, half way up.
Vector3 InsideFirstRoom()
{
    // Only the box of room (0, 0) is needed. Each share of its size is added to the low corner, so
    // an axis running from 0 to 400 would give 100 at a quarter and 200 at half. The point is off
    // centre in x and z, so the walls on either side are at different distances.
    MultiRoomOptions options; // the example is the 2 x 2 rooms with the default sizes
    const RoomBox box = MultiRoomInterior(options, 0, 0);
    const Vector3 size = box.Max - box.Min;
    return box.Min + Vector3(size.x * 0.25f, size.y * 0.5f, size.z * 0.25f);
}

// Turns a viewing direction into the camera's three perpendicular unit axes. The given up vector
// is only a hint and may lean towards look, but must not be parallel to it, since their cross
// product would then be zero. That is why views straight up or down pass z as up. Pitch is left as
// it was.
void Aim(CPreviewCamera& camera, const Vector3& look, const Vector3& up)
{
    camera.Look = look.Normalized();
    camera.Right = up.Cross(camera.Look).Normalized();
    // Up is worked out again from the other two axes, because a tilted look such as (1, -0.2,
    // 0.35) is not perpendicular to the (0, 1, 0) handed in.
    camera.Up = camera.Look.Cross(camera.Right).Normalized();
}

// The example level compiled with its workspace's options, shown in a preview of the size the view gives
// it, with its options panel beside it.
class PreviewXvfb : public ::testing::Test
{
protected:
    // Also called again inside a test to start afresh. Assigning the new window deletes the old
    // one together with its child preview, so pointers taken from the earlier preview are no
    // longer valid.
    void SetUp() override
    {
        m_Window = std::make_unique<QWidget>();
        m_Window->resize(650, 290);
        m_Preview = new CPreviewWnd(m_Window.get());
        // The pictures have this size, 491 x 273, and the pixel limits in the tests follow from
        // it.
        m_Preview->setGeometry(4, 4, 491, 273);
        m_Preview->SetRenderingEnabled(false); // frames are drawn by the test
    }

    // Compiles the example (optionally changing its scene) and shows it.
    void Compile(std::function<void(SceneLists&)> change = {},
                 const std::string& folder = SOURCE + "/examples")
    {
        // The loader stays in the compiler after this method returns, so it holds its own copy of
        // the change. The change is applied to the freshly loaded scene, before the compiler works
        // on it; the example file itself is not altered.
        m_Compiler.SetSceneLoader(
            [change](const std::string& path, SceneLists& scene)
            {
                if (!CCompiler::LoadSceneFile(path, scene))
                    return false;
                if (change)
                    change(scene);
                return true;
            });
        m_Compiler.SetFileName(SOURCE + "/examples/rooms.vln");
        ASSERT_TRUE(m_Compiler.Run());
        ASSERT_NE(m_Compiler.GetTree(), nullptr);
        ASSERT_NE(m_Compiler.GetTree()->PVSData, nullptr);
        m_Preview->SetCompiler(&m_Compiler, folder);
        m_Window->show();
        // The device is set up once the drawing surface is on screen.
        QElapsedTimer clock;
        // RenderFrame returns false until a frame could be drawn, so events are processed between
        // attempts to let the window appear. The loop ends at the first frame, at a device error
        // or after ten seconds, whichever comes first.
        clock.start();
        bool drawn = false;
        while (!(drawn = m_Preview->RenderFrame()) && !m_Preview->HasDeviceError() && clock.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(drawn) << m_Preview->GetDeviceError();
        // Every test starts from this point; a test then chooses only the direction, or moves the
        // camera itself.
        Renderer().Camera.Position = InsideFirstRoom();
    }

    CPreviewRenderer& Renderer() { return m_Preview->GetRenderer(); }
    // Starts a compile of the example, as the Compile command does, that waits at its scene loading
    // until the test opens the gate.
    void StartHeldCompile(std::promise<void>& gate)
    {
        std::shared_future<void> opened = gate.get_future().share();
        m_Compiler.SetSceneLoader(
            [opened](const std::string& path, SceneLists& scene)
            {
                opened.wait();
                return CCompiler::LoadSceneFile(path, scene);
            });
        m_Preview->ReleaseTextures();
        ASSERT_TRUE(m_Compiler.Start(SOURCE + "/examples/rooms.vln", nullptr));
    }
    void SetOptions(const std::function<void(PreviewRenderOptions&)>& change)
    {
        PreviewRenderOptions options = Renderer().Options;
        change(options);
        m_Preview->GetOptionsDialog()->SetOptions(options);
        Renderer().Options = options;
    }
    // One frame as the window shows it, saved as build/preview-NAME.png.
    QImage Shot(const std::string& name)
    {
        const QImage image = m_Preview->GrabFrame().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(image.save(QString::fromStdString(BINARY + "/preview-" + name + ".png")));
        return image;
    }

    // Members are destroyed in reverse order, so the window and its preview go before the compiler
    // the preview points to. The window owns the preview; the plain pointer must not be deleted.
    CCompiler m_Compiler;
    std::unique_ptr<QWidget> m_Window;
    CPreviewWnd* m_Preview = nullptr;
};

// The share of pixels passing the test, from 0 to 1. The image must not be empty, as its pixel
// count is the divisor.
double Fraction(const QImage& image, const std::function<bool(QRgb)>& test)
{
    int64_t count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return static_cast<double>(count) / (static_cast<double>(image.width()) * image.height());
}

// Green must lead both other channels by more than 40, so greys and whites never count: (100, 141,
// 90) passes, (100, 140, 90) does not.
bool IsGreen(QRgb c)
{
    return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40;
}

TEST_F(PreviewXvfb, TheFirstRoomIsDrawnAndPortalsShowOnlyWhenAskedFor)
{
    Compile();
    Aim(Renderer().Camera, {1.0f, -0.2f, 0.35f}, {0, 1, 0});
    const QImage plain = Shot("example");
    EXPECT_EQ(plain.size(), QSize(491, 273));
    EXPECT_GT(Fraction(plain, [](QRgb c) { return qGray(c) > 40; }), 0.95) << "the room is not drawn";
    EXPECT_EQ(Fraction(plain, IsGreen), 0.0);

    SetOptions([](PreviewRenderOptions& o) { o.ShowPortals = true; });
    const QImage portals = Shot("example-portals");
    const auto tinted = [](QRgb c) { return qGreen(c) > qRed(c) + 15 && qGreen(c) > qBlue(c) + 15; };
    EXPECT_EQ(Fraction(plain, tinted), 0.0);
    EXPECT_GT(Fraction(portals, tinted), 0.05) << "no portal colour";
    // The fill is translucent: where a portal covers the room, the room still shows through it. An
    // opaque fill leaves only the ambient's red and blue (the portal material is green).
    const float ambient = PreviewAmbientColour().r * 255.0f;
    EXPECT_LT(Fraction(portals,
                       [&](QRgb c) {
                           return IsGreen(c) && std::abs(qRed(c) - ambient) <= 3.0f &&
                                  std::abs(qBlue(c) - ambient) <= 3.0f;
                       }),
              0.01)
        << "portals hide the level";

    SetOptions([](PreviewRenderOptions& o) { o.ShowPortals = false; });
    EXPECT_EQ(Shot("example-again"), plain);

    // The whole window with the options panel, for looking at.
    QApplication::processEvents();
    m_Window->screen()
        ->grabWindow(m_Window->winId())
        .save(QString::fromStdString(BINARY + "/preview-window.png"));
}

// Compares two frames from one camera, with and without the PVS. Each polygon count is read
// directly after its own shot, before the next frame is drawn.
TEST_F(PreviewXvfb, PVSCullingDrawsFewerPolygonsAndTheSamePictureFromInsideARoom)
{
    Compile();
    Aim(Renderer().Camera, {1.0f, -0.1f, 1.0f}, {0, 1, 0});
    const QImage culled = Shot("example-pvs");
    const int32_t withPVS = Renderer().GetVisiblePolygons();
    SetOptions([](PreviewRenderOptions& o) { o.RenderUsingPVS = false; });
    const QImage all = Shot("example-all");
    const int32_t without = Renderer().GetVisiblePolygons();
    // Without this check, a frame that drew nothing would pass the comparison below.
    EXPECT_GT(withPVS, 0);
    EXPECT_LT(withPVS, without);
    // The PVS only leaves out what cannot be seen.
    int differing = 0;
    for (int y = 0; y < all.height(); ++y)
        for (int x = 0; x < all.width(); ++x)
            differing += culled.pixel(x, y) != all.pixel(x, y) ? 1 : 0;
    // One pixel in a thousand may differ: 491 * 273 = 134043 pixels, so up to 134.
    EXPECT_LE(differing, all.width() * all.height() / 1000);
}

// LightVertex takes a normal and a material but no position, so a flat face has one colour at all
// its vertices and the centre pixel can stand for the whole face. The camera looks straight
// against each face normal.
TEST_F(PreviewXvfb, FacesAreLitPerVertexAsTheFixedFunctionLightsLightThem)
{
    Compile();
    struct Case
    {
        const char* Name;
        Vector3 Look;
        Vector3 Up;
        Vector3 FaceNormal; // of the face straight ahead
    };
    const Case cases[] = {
        {"ceiling", {0, 1, 0}, {0, 0, 1}, {0, -1, 0}},
        {"floor", {0, -1, 0}, {0, 0, 1}, {0, 1, 0}},
        {"wall-x", {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
        {"wall-z", {0, 0, -1}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Aim(Renderer().Camera, c.Look, c.Up);
        const QImage image = Shot(std::string("lit-") + c.Name);
        const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
        const PreviewColour expected = LightVertex(c.FaceNormal, MATERIAL_WHITE);
        // Colour parts run from 0 to 1 and are scaled to 255; the margin of 2 absorbs rounding.
        EXPECT_NEAR(qRed(centre), expected.r * 255.0f, 2.0f);
        EXPECT_NEAR(qGreen(centre), expected.g * 255.0f, 2.0f);
        EXPECT_NEAR(qBlue(centre), expected.b * 255.0f, 2.0f);
    }
}

// The stone colour has three different channel values, so swapped channels would be noticed. The
// scene names use a backslash while the file lies in a real subfolder, so finding it also depends
// on how the separator is handled.
TEST_F(PreviewXvfb, FileTexturesModulateTheLitColourAndAMissingFileLeavesItWhite)
{
    CScratchDir dir;
    std::filesystem::create_directories(dir.Path() / "tex");
    QImage stone(8, 8, QImage::Format_RGB32);
    stone.fill(qRgb(200, 100, 50));
    ASSERT_TRUE(stone.save(QString::fromStdString(dir.File("tex/Stone.png"))));
    for (const char* name : {"tex\\Stone.png", "tex\\Missing.png"})
    {
        SCOPED_TRACE(name);
        // Gives each pass a new window and preview, so the missing file cannot show the stone
        // texture of the pass before.
        SetUp();
        Compile(
            [name](SceneLists& scene)
            {
                scene.Textures.at(0)->Source = 1;
                scene.Textures.at(0)->Name = name;
            },
            dir.Path().string());
        Aim(Renderer().Camera, {0, -1, 0}, {0, 0, 1}); // the floor: lit white
        // Character 4 is the first after the backslash: S for the stone file, M for the missing
        // one.
        const QImage image = Shot(std::string("texture-") + (name[4] == 'S' ? "stone" : "missing"));
        const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
        // The floor is lit white, so modulating leaves the texture colour as it is: 200 * 255 /
        // 255 = 200.
        const QRgb expected = name[4] == 'S' ? qRgb(200, 100, 50) : qRgb(255, 255, 255);
        EXPECT_NEAR(qRed(centre), qRed(expected), 2);
        EXPECT_NEAR(qGreen(centre), qGreen(expected), 2);
        EXPECT_NEAR(qBlue(centre), qBlue(expected), 2);
    }
}

TEST_F(PreviewXvfb, WhileTheCompilerRunsTheLastPictureStays)
{
    Compile();
    Aim(Renderer().Camera, {1.0f, -0.2f, 0.35f}, {0, 1, 0});
    const QImage before = Shot("before-compile");

    std::promise<void> release;
    StartHeldCompile(release);
    Renderer().Camera.Position = Vector3(); // would show another picture
    EXPECT_FALSE(m_Preview->RenderFrame());
    EXPECT_EQ(Shot("during-compile"), before);
    release.set_value();
    m_Compiler.Wait();
    EXPECT_TRUE(m_Preview->RenderFrame());
    EXPECT_NE(Shot("after-compile"), before);
}

// sendEvent delivers each event before it returns, so the effect can be checked on the next line.
TEST_F(PreviewXvfb, KeysAndMouseDragsDriveTheCamera)
{
    Compile();
    m_Preview->setFocus();
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QKeyEvent w(QEvent::KeyPress, Qt::Key_W, Qt::ShiftModifier, QStringLiteral("W"));
    QApplication::sendEvent(m_Preview, &shift);
    QApplication::sendEvent(m_Preview, &w);
    EXPECT_TRUE(Renderer().Keys.Forward);
    EXPECT_TRUE(Renderer().Keys.Shift);
    QKeyEvent wUp(QEvent::KeyRelease, Qt::Key_W, Qt::ShiftModifier, QStringLiteral("W"));
    QApplication::sendEvent(m_Preview, &wUp);
    EXPECT_FALSE(Renderer().Keys.Forward);
    // Losing the focus lets go of held keys: no release of Shift was sent, yet it must no longer
    // count as down.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(m_Preview, &out);
    EXPECT_FALSE(Renderer().Keys.Shift);

    // Press, move the cursor 30 pixels down: 10 degrees of pitch, and the cursor goes back.
    const QPoint local(200, 100);
    const QPoint origin = m_Preview->mapToGlobal(local);
    QCursor::setPos(origin);
    QApplication::processEvents();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), QPointF(origin), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_Preview, &press);
    // Read back after the press, since the later checks compare with where the cursor really is.
    const QPoint dragOrigin = QCursor::pos();
    const QPoint moved = dragOrigin + QPoint(0, 30);
    QCursor::setPos(moved);
    QMouseEvent move(QEvent::MouseMove, QPointF(m_Preview->mapFromGlobal(moved)), QPointF(moved),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_Preview, &move);
    // Three pixels make one degree, so 30 / 3 = 10, starting from a pitch of 0.
    EXPECT_NEAR(Renderer().Camera.Pitch, 10.0f, 1e-4f);
    EXPECT_EQ(QCursor::pos(), dragOrigin);
    // The move the warp itself causes turns nothing.
    QMouseEvent warp(QEvent::MouseMove, QPointF(m_Preview->mapFromGlobal(dragOrigin)), QPointF(dragOrigin),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_Preview, &warp);
    EXPECT_NEAR(Renderer().Camera.Pitch, 10.0f, 1e-4f);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(local), QPointF(dragOrigin), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(m_Preview, &up);
}

// The frame timer runs on through a compile: the first frame after it moves the camera by the time since
// the last idle call, not by the length of the compile.
TEST_F(PreviewXvfb, TheFirstFrameAfterACompileDoesNotJumpTheCamera)
{
    Compile();
    int frames = 0;
    QObject::connect(m_Preview, &CPreviewWnd::FrameRendered, [&frames] { ++frames; });
    m_Preview->SetRenderingEnabled(true);
    while (frames < 3)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    std::promise<void> release;
    StartHeldCompile(release);
    Renderer().Keys.Forward = true; // W held through the compile
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) // a compile of a second
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const Vector3 before = Renderer().Camera.Position;
    const int drawn = frames;
    release.set_value();
    while (m_Compiler.GetStatus() != STATUS_IDLE || m_Compiler.IsWorkerActive())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    while (frames == drawn)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    Renderer().Keys.Forward = false;
    // 250 units per second: a quarter of a second at most, where the whole compile would be 250 units.
    EXPECT_LT((Renderer().Camera.Position - before).Length(), 62.5f);
}

TEST_F(PreviewXvfb, IdleRenderingDrawsContinuouslyAndRefreshesTheInformationLines)
{
    Compile();
    int frames = 0;
    QObject::connect(m_Preview, &CPreviewWnd::FrameRendered, [&frames] { ++frames; });
    m_Preview->SetRenderingEnabled(true);
    QElapsedTimer timer;
    timer.start();
    CRenderOptionsDlg* dialog = m_Preview->GetOptionsDialog();
    while (timer.elapsed() < 5000 && (frames < 20 || dialog->GetVisiblePolysText() == "Visible Polys:"))
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(frames, 20);
    EXPECT_TRUE(dialog->GetFrameRateText().startsWith("Frame Rate: "))
        << dialog->GetFrameRateText().toStdString();
    EXPECT_TRUE(dialog->GetFrameRateText().endsWith(" fps"));
    EXPECT_TRUE(dialog->GetVisiblePolysText().startsWith("Visible Polys: "));
    EXPECT_TRUE(dialog->GetCameraText().startsWith("Camera: ")) << dialog->GetCameraText().toStdString();
    EXPECT_TRUE(dialog->GetLeafText().contains(", sees ")) << dialog->GetLeafText().toStdString();

    // Hidden, it stops.
    m_Preview->ShowPreview(false);
    EXPECT_FALSE(dialog->isVisible());
    const int stopped = frames;
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(frames, stopped);
}

} // namespace

// The tests need their own main because widgets can only be created once a QApplication exists.
// The default format is set first so that the drawing surfaces created later pick it up.
int main(int argc, char** argv)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(24);
    // Buffer swaps do not wait for the display's refresh, so frames are not held to its rate.
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
