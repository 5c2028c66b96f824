// The workspace form: its start-up state, the upper tabs, the property list of each pane tab, and a
// layout in which every window sits inside its tab control.
#include "core/Mesh.h"
#include "files/SceneFile.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "gui/view/LogWindow.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Checks the workspace form through its widgets: each test builds a document on a scripted prompt,
// attaches a view and reads tab bars, lists, log panes and rectangles back. Column and Tabs turn a
// widget's texts into a vector, so that one comparison covers both the words and their order.
// Tests that compile call OnCompile and then wait through WaitUntilIdle or WaitForResult before
// they read any results. The view is declared after the document it refers to, and so is destroyed
// before it.
std::vector<std::string> Column(QTreeWidget& list, int column)
{
    std::vector<std::string> texts;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        texts.push_back(list.topLevelItem(row)->text(column).toStdString());
    return texts;
}

// The position in the result is the tab index, the same number setCurrentIndex takes.
std::vector<std::string> Tabs(QTabBar& tabs)
{
    std::vector<std::string> texts;
    for (int tab = 0; tab < tabs.count(); ++tab)
        texts.push_back(tabs.tabText(tab).toStdString());
    return texts;
}

TEST(GuiView, ANewWorkspaceShowsTheOptionsAndTheStartUpLines)
{
    // The document is made new before the view is attached and no event loop runs in between, so
    // everything checked below has to be in place when the view's constructor returns.
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    doc.OnNewDocument();
    CCompilerView view(doc);
    EXPECT_EQ(doc.GetView(), &view);

    EXPECT_EQ(Tabs(view.GetUpperTabs().GetTabBar()),
              (std::vector<std::string>{"Compilation Options", "Build Processing View"}));
    EXPECT_EQ(
        Tabs(view.GetPaneTabs().GetTabBar()),
        (std::vector<std::string>{"General", "Hidden Surface Removal", "Exterior Surface Removal",
                                  "BSP Compile", "Portal Compile", "PVS Compile", "T-Junction Repair"}));
    EXPECT_EQ(view.GetUpperTabs().GetTabBar().shape(), QTabBar::RoundedSouth);
    EXPECT_EQ(view.GetPaneTabs().GetTabBar().shape(), QTabBar::RoundedSouth);
    EXPECT_EQ(view.GetUpperTabs().GetTabBar().currentIndex(), 0);
    EXPECT_EQ(view.GetPaneTabs().GetTabBar().currentIndex(), 0);
    // The view itself is not shown in this test, so isVisible would be false for both widgets;
    // isVisibleTo tells whether each would appear if the view did.
    EXPECT_TRUE(view.GetPageHost()->isVisibleTo(&view));
    EXPECT_FALSE(view.GetPreview()->isVisibleTo(&view));
    for (int tab = 0; tab < 2; ++tab)
    {
        const QIcon icon = view.GetUpperTabs().GetTabBar().tabIcon(tab);
        ASSERT_FALSE(icon.isNull());
        // value(0) gives an invalid size when the icon lists none, so an icon without sizes fails
        // the comparison instead of reading past the end.
        EXPECT_EQ(icon.availableSizes().value(0), QSize(17, 17));
    }

    CLogWindow& log = view.GetLogWindow();
    EXPECT_EQ(log.GetSink().GetActivePane(), 0);
    EXPECT_EQ(log.GetSink().GetText(0),
              "\r\nKestrin v1.0.0\r\n\r\n* Compiler startup successful, awaiting user input.");
    const auto runs = log.GetSink().Read([](const CPaneModel& model) { return model.GetRuns(0); });
    ASSERT_FALSE(runs.empty());
    // The whole flag value is compared, so a further style bit on the first run fails too. The
    // check for an empty list comes first because front() needs an element.
    EXPECT_EQ(runs.front().Flags, OUT_BOLD | OUT_BLUE);
    EXPECT_TRUE(log.isReadOnly());

    EXPECT_EQ(Column(view.GetPropertyList(), 0),
              (std::vector<std::string>{"Filename", "Scene Brushes", "Scene Brush Polygons", "Detail Meshes",
                                        "Spawn Point Entities"}));
    // No scene is loaded, so the counters read zero. The spawn point row shows <n/a> here and also
    // for a compiled level, as the property list test expects.
    EXPECT_EQ(Column(view.GetPropertyList(), 1),
              (std::vector<std::string>{"<none>", "0", "0", "0", "<n/a>"}));
}

// Where no OpenGL preview can be had (the widget tests' platform), the box says why rather than staying
// blank.
TEST(GuiView, WithoutOpenGLThePreviewAreaSaysWhy)
{
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    CCompilerView view(doc);
    // The cast gives null for a widget that is not a label, and the assertion then stops the test
    // before text() is called through it.
    const auto* box = qobject_cast<const QLabel*>(view.GetPreview());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith("Unable to create or initialise an OpenGL device"))
        << box->text().toStdString();
}

TEST(GuiView, TheUpperTabsSwitchBetweenPagesAndPreview)
{
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    CCompilerView view(doc);
    QTabBar& upper = view.GetUpperTabs().GetTabBar();
    // setCurrentIndex emits currentChanged, so this goes the way a click on the tab would. Exactly
    // one of the two widgets may be visible after each switch.
    upper.setCurrentIndex(1);
    EXPECT_TRUE(view.GetPreview()->isVisibleTo(&view));
    EXPECT_FALSE(view.GetPageHost()->isVisibleTo(&view));
    upper.setCurrentIndex(0);
    EXPECT_FALSE(view.GetPreview()->isVisibleTo(&view));
    EXPECT_TRUE(view.GetPageHost()->isVisibleTo(&view));

    QSignalBlocker none(nullptr);
    // The counter is connected after the switches above, so it sees only what ShowBuildView
    // causes. With no signal sent, ShowBuildView has to swap the two widgets itself, which is why
    // both visibilities are checked again.
    int changes = 0;
    QObject::connect(&upper, &QTabBar::currentChanged, [&]() { ++changes; });
    view.ShowBuildView(); // no change notification
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(upper.currentIndex(), 1);
    EXPECT_TRUE(view.GetPreview()->isVisibleTo(&view));
    EXPECT_FALSE(view.GetPageHost()->isVisibleTo(&view));
}

TEST(GuiView, ThePropertyListShowsTheRowsOfEachTabAndNarrowsForTheScrollBar)
{
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    // The workspace names its own scene, so the Filename row below reads rooms.vln and not
    // rooms.kwp.
    ASSERT_TRUE(doc.OnOpenDocument(SourcePath("examples/rooms.kwp")));
    CCompilerView view(doc);
    doc.OnCompile();
    ASSERT_TRUE(WaitUntilIdle(doc));

    // Section is the argument for GetStatistics and is one less than the tab number: tab 3, the
    // BSP pane, reads block 2, and the general tab reads -1.
    struct Tab
    {
        int Number;
        std::vector<std::string> Rows; // after "Filename"
        int Section;                   // statistics block
    };
    const Tab tabs[] = {
        {0, {"Scene Brushes", "Scene Brush Polygons", "Detail Meshes", "Spawn Point Entities"}, -1},
        {1, {"Scene Brushes", "Pre-Process Polygons", "Post-Process Polygons", "Polygons Removed"}, 0},
        {2, {"Pre-Process Polygons", "Post-Process Polygons", "Polygons Removed"}, 1},
        {3, {"Pre-Process Polygons", "Post-Process Polygons", "Node Count", "Plane Count", "Leaf Count"}, 2},
        {4, {"Node Count", "Portal Count"}, 3},
        {5, {"Leaf Count", "Portal Count", "PVS Buffer Size", "Compressed PVS Size"}, 4},
        {6, {"Scene Polygons", "Pre-Process Vertices", "Post-Process Vertices", "T-Junctions Repaired"}, 5},
    };
    QTreeWidget& list = view.GetPropertyList();
    const int scrollBar = view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
    for (const Tab& tab : tabs)
    {
        SCOPED_TRACE(tab.Number);
        // Selecting the tab refills the list, so the rows, values and column widths below belong
        // to this tab alone.
        view.GetPaneTabs().GetTabBar().setCurrentIndex(tab.Number);
        std::vector<std::string> captions{"Filename"};
        captions.insert(captions.end(), tab.Rows.begin(), tab.Rows.end());
        EXPECT_EQ(Column(list, 0), captions);

        // The values are the block's counters in field order, as "%i".
        int32_t block[8] = {};
        // The longest Rows list has five entries and the block eight, so block[row] stays in
        // range. The row order must match the counter order: on tab 4, Node Count is block[0] and
        // Portal Count block[1].
        doc.GetCompiler().GetStatistics(tab.Section, block);
        std::vector<std::string> values{"rooms.vln"};
        for (size_t row = 0; row < tab.Rows.size(); ++row)
            values.push_back(tab.Rows[row] == "Spawn Point Entities" ? "<n/a>" : std::to_string(block[row]));
        EXPECT_EQ(Column(list, 1), values);

        // 122 and 91 pixels at the form's designed character width.
        EXPECT_EQ(list.columnWidth(0), view.ScaleX(122));
        // The count includes Filename. Tab 3 has six rows and gives up the scroll bar's width; tab
        // 1 has five and keeps the full column.
        EXPECT_EQ(list.columnWidth(1), captions.size() >= 6 ? view.ScaleX(91) - scrollBar : view.ScaleX(91));
        // Every caption fits its column.
        for (const std::string& caption : captions)
            EXPECT_LE(list.fontMetrics().horizontalAdvance(QString::fromStdString(caption)) + 8,
                      list.columnWidth(0))
                << caption;
        EXPECT_EQ(list.topLevelItem(0)->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    }
    // The list and the statistics would also agree if both were all zero; a positive node count
    // rules that out.
    EXPECT_GT(doc.GetCompiler().GetStatisticsBlocks().BSP.NodeCount, 0); // the figures are the compile's
    // Tab 7 is one past the last: the call returns 0 and must also clear the rows left by tab 6.
    EXPECT_EQ(doc.FillPropertyList(7, list), 0);
    EXPECT_EQ(list.topLevelItemCount(), 0);
}

TEST(GuiView, EveryWindowSitsInsideItsTabControlAboveTheTabs)
{
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    CCompilerView view(doc);
    view.show();
    // Showing the form queues layout and resize events; the geometries below are read once these
    // have been handled.
    QCoreApplication::processEvents();
    const QSize base = view.BaseUnits();
    EXPECT_GT(base.width(), 0);
    EXPECT_GT(base.height(), 0);
    EXPECT_EQ(view.size(), view.DialogRect(0, 0, 425, 265).size());

    struct Child
    {
        const char* Name;
        QWidget* Widget;
        CTabFrame* Frame;
    };
    const Child children[] = {
        {"page host", view.GetPageHost(), &view.GetUpperTabs()},
        {"preview", view.GetPreview(), &view.GetUpperTabs()},
        {"log window", &view.GetLogWindow(), &view.GetPaneTabs()},
        {"property list", &view.GetPropertyList(), &view.GetPaneTabs()},
    };
    for (const Child& child : children)
    {
        SCOPED_TRACE(child.Name);
        // geometry() is relative to the parent, so the widget's rectangle can be compared with the
        // frame's client area only if the frame is its parent.
        EXPECT_EQ(child.Widget->parentWidget(), child.Frame);
        EXPECT_TRUE(child.Frame->ClientRect().contains(child.Widget->geometry()))
            << child.Frame->ClientRect().height();
        const QRect tabs = child.Frame->GetTabBar().geometry();
        const QRect at = child.Widget->geometry();
        EXPECT_FALSE(at.intersects(tabs))
            << "window " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << ", tabs "
            << tabs.x() << "," << tabs.y() << " " << tabs.width() << "x" << tabs.height() << ", base "
            << base.width() << "x" << base.height();
    }
    EXPECT_FALSE(view.GetLogWindow().geometry().intersects(view.GetPropertyList().geometry()));
    EXPECT_TRUE(view.rect().contains(view.GetUpperTabs().geometry()));
    EXPECT_TRUE(view.rect().contains(view.GetPaneTabs().geometry()));
    EXPECT_FALSE(view.GetUpperTabs().geometry().intersects(view.GetPaneTabs().geometry()));
    // The two columns fit the list without a horizontal scroll bar, and every pane tab is shown.
    QTreeWidget& list = view.GetPropertyList();
    // The first check takes both columns at their full designed widths, the second the widths set
    // now, which may have been narrowed.
    EXPECT_LE(view.ScaleX(122) + view.ScaleX(91), list.viewport()->width());
    EXPECT_LE(list.columnWidth(0) + list.columnWidth(1), list.viewport()->width());
    EXPECT_FALSE(list.horizontalScrollBar()->isVisible());
    QTabBar& panes = view.GetPaneTabs().GetTabBar();
    EXPECT_LE(panes.sizeHint().width(), view.GetPaneTabs().width() - 4);
}

// Runs the event loop until the document's last compile has a result (its run has ended and been
// settled); false after the guard's minute.
bool WaitForResult(CCompilerDoc& doc)
{
    QEventLoop loop;
    // The loop is the connection's context object, so the lambda is disconnected when the loop is
    // destroyed and cannot call quit on a dead one.
    QObject::connect(&doc, &CCompilerDoc::StateChanged, &loop,
                     [&]()
                     {
                         if (doc.GetLastResult())
                             loop.quit();
                     });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Tested after connecting: if the result is already there, no further signal need come, and
    // exec would last until the timer fires.
    if (!doc.GetLastResult())
        loop.exec();
    return doc.GetLastResult() != nullptr;
}

// A level of one detail mesh has an empty tree: the portal stage fails and the stages built on it are
// skipped. Their tabs carry the failure mark, with their captions, until the next compile starts.
TEST(GuiView, TheTabsOfFailedStagesAreMarkedUntilTheNextCompile)
{
    CScratchDir dir;
    SceneLists detailOnly;
    BrushStyle detail;
    detail.MeshStyle = MESH_STYLE_DETAIL;
    detailOnly.Meshes.push_back(MakeBoxBrush({0, 0, 0}, {64, 64, 64}, detail));
    const std::string scene = dir.File("detail.vln");
    CSceneFile().Save(scene, SceneView::Of(detailOnly), nullptr);

    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    doc.OnNewDocument();
    CCompilerView view(doc);
    QTabBar& tabs = view.GetPaneTabs().GetTabBar();
    // Kept from before the compile, to show that a failure mark changes the colour and leaves the
    // words alone.
    const std::vector<std::string> captions = Tabs(tabs);
    doc.SetSceneFile(scene);
    doc.OnCompile();
    ASSERT_TRUE(WaitForResult(doc));

    const std::vector<int32_t> failed = doc.GetLastResult()->FailedStages;
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.front(), STAGE_PRT);
    for (int tab = 0; tab < tabs.count(); ++tab)
    {
        SCOPED_TRACE(tab);
        // Stage numbers are compared with tab indices as they stand, so the two numberings have to
        // stay the same.
        const bool marked = std::find(failed.begin(), failed.end(), tab) != failed.end();
        EXPECT_EQ(view.GetLogWindow().IsPaneMarkedFailed(tab), marked);
        EXPECT_EQ(tabs.tabTextColor(tab).isValid() ? tabs.tabTextColor(tab) : QColor(),
                  marked ? QColor(204, 0, 0) : QColor());
    }
    EXPECT_EQ(Tabs(tabs), captions);
    EXPECT_LE(tabs.sizeHint().width(), view.GetPaneTabs().width() - 4); // every tab still shows

    // The next compile, of a level that compiles, clears the marks as it starts.
    doc.SetSceneFile(SourcePath("examples/rooms.vln"));
    doc.OnCompile();
    // The test runs no event loop after OnCompile, so the marks must already be gone when that
    // call returns.
    for (int tab = 0; tab < tabs.count(); ++tab)
    {
        EXPECT_FALSE(view.GetLogWindow().IsPaneMarkedFailed(tab)) << tab;
        EXPECT_FALSE(tabs.tabTextColor(tab).isValid()) << tab;
    }
    // WaitForResult returns at once if a result is present, so this relies on OnCompile having
    // dropped the failed one.
    ASSERT_TRUE(WaitForResult(doc));
    EXPECT_TRUE(doc.GetLastResult()->FailedStages.empty());
    for (int tab = 0; tab < tabs.count(); ++tab)
        EXPECT_FALSE(view.GetLogWindow().IsPaneMarkedFailed(tab)) << tab;
}

} // namespace
