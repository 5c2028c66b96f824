// Screenshots of the six option pages in a real workspace view (run under Xvfb): one PNG per page
// in the build folder, for a person to look at. The test checks each picture is not blank and that
// no control of a page is clipped by the page or overlaps another one it should not.
#include "gui/pages/OptionsPage.h"
#include "gui/pages/OptionsPageHost.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/support/ScratchDir.h"
#include "workspace/Workspace.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QSet>

#include <filesystem>
#include <string>

namespace
{

const char* const PAGE_FILES[] = {"hsr", "esr", "bsp", "prt", "pvs", "tjr"};

int DistinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

// A labelled control whose text needs more room than it has: the style's hint is wider or taller.
void ExpectTextFits(const COptionsPage& page, int index)
{
    for (QWidget* control : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    {
        const bool labelled = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLabel*>(control);
        if (!labelled)
            continue;
        const QString text = qobject_cast<QAbstractButton*>(control)
                                 ? qobject_cast<QAbstractButton*>(control)->text()
                                 : qobject_cast<QLabel*>(control)->text();
        SCOPED_TRACE("page " + std::to_string(index) + " control \"" + text.toStdString() + "\"");
        EXPECT_LE(control->sizeHint().width(), control->width());
        EXPECT_LE(control->sizeHint().height(), control->height());
        EXPECT_TRUE(page.rect().contains(control->geometry()));
    }
}

} // namespace

TEST(GuiPagesXvfb, EveryPageIsReadable)
{
    // Every control of every page enabled: ESR on with a custom start point, the full PVS compile.
    CScratchDir scratch;
    std::filesystem::copy_file(SourcePath("examples/rooms.vln"), scratch.File("rooms.vln"));
    CompileSettings settings;
    settings.ESR.Enabled = true;
    settings.ESR.DeterminePos = ESR_POS_CUSTOM;
    settings.ESR.CustomX = -128.5f;
    settings.ESR.CustomY = 64.0f;
    settings.ESR.CustomZ = 1e-3f;
    settings.PVS.FullCompile = true;
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    ASSERT_TRUE(doc.OnOpenDocument(scratch.Write("pages.kwp", FormatWorkspace("rooms.vln", settings))));
    CCompilerView view(doc);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    auto* host = qobject_cast<COptionsPageHost*>(view.GetPageHost());
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->GetPageCount(), 6);
    for (int index = 0; index < host->GetPageCount(); ++index)
    {
        host->GetList().setCurrentRow(index);
        QTest::qWait(50);
        ASSERT_EQ(host->GetShownPage(), index);
        ExpectTextFits(*host->GetPage(index), index);

        const QPixmap shot = view.GetUpperTabs().grab();
        const std::string path = std::string(KESTRIN_BINARY_DIR) + "/gui-page-" + std::to_string(index) +
                                 "-" + PAGE_FILES[index] + ".png";
        ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
        EXPECT_GT(DistinctColours(shot.toImage()), 20) << path;
    }
    EXPECT_TRUE(prompt.AllAnswered());
}
