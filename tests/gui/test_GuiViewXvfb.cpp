// Pictures of a workspace form in a real window: new, after compiling the example (its general
// pane and the build page), and with the BSP pane and its six property rows. The PNGs are saved in
// the build folder (gui-view-*.png) for a person to look at; the test checks they are not blank.
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "preview/PreviewWnd.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QTabBar>

#include <string>

namespace
{

// Saves the view's picture and returns how many colours it has.
int Capture(CCompilerView& view, const std::string& name)
{
    QCoreApplication::processEvents();
    QTest::qWait(50);
    const QImage image = view.grab().toImage();
    EXPECT_TRUE(
        image.save(QString::fromStdString(std::string(KESTRIN_BINARY_DIR) + "/gui-view-" + name + ".png")));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

TEST(GuiViewXvfb, TheFormBeforeAndAfterACompileIsDrawn)
{
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    ASSERT_TRUE(doc.OnOpenDocument(SourcePath("examples/rooms.kwp")));
    CCompilerView view(doc);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_GT(Capture(view, "new"), 16);
    // The upper tabs with their drawn images, four times enlarged to look at them.
    const QPixmap tabs = view.GetUpperTabs().GetTabBar().grab();
    EXPECT_TRUE(
        tabs.scaled(tabs.size() * 4)
            .save(QString::fromStdString(std::string(KESTRIN_BINARY_DIR) + "/gui-view-tab-images.png")));

    doc.OnCompile();
    ASSERT_TRUE(WaitUntilIdle(doc));
    // The application's idle processing draws the preview; here one frame is drawn by hand, once the
    // surface that waited for the compile's end has been shown and has its device.
    if (auto* preview = qobject_cast<CPreviewWnd*>(view.GetPreview()))
    {
        QElapsedTimer clock;
        clock.start();
        bool drawn = false;
        while (!(drawn = preview->RenderFrame()) && !preview->HasDeviceError() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(drawn) << preview->GetDeviceError();
    }
    EXPECT_GT(Capture(view, "compiled"), 16);

    view.GetPaneTabs().GetTabBar().setCurrentIndex(3);
    EXPECT_GT(Capture(view, "bsp"), 16);
    view.GetPaneTabs().GetTabBar().setCurrentIndex(5);
    view.GetUpperTabs().GetTabBar().setCurrentIndex(0);
    EXPECT_GT(Capture(view, "pvs-options"), 16);
}

} // namespace
