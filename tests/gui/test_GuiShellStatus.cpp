// The main window beside its menus: the stage time in the status bar while a compile runs (the run held
// by a gate at chosen points), and files dropped on the window: workspaces open, levels are imported
// into new workspaces.
#include "driver/MemorySink.h"
#include "gui/pages/OptionsPageHost.h"
#include "gui/shell/MDIPersistWnd.h"
#include "gui/view/CompilerView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ShellFixture.h"
#include "tests/support/RunGate.h"
#include "tests/support/ScratchDir.h"
#include "workspace/Workspace.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QUrl>

#include <string>

namespace
{

// The document's view for a held run: its sink is the gate, in front of panes in memory.
class CGatedView : public CWorkspaceView
{
public:
    explicit CGatedView(COutputSink& sink) : m_Sink(sink) {}
    COutputSink& GetOutputSink() override { return m_Sink; }
    void ShowBuildView() override {}
    void RefreshPropertyList() override {}
    void ReleasePreviewTextures() override {}
    void RefreshOptionPages() override {}

private:
    COutputSink& m_Sink;
};

using ShellStatus = ShellFixture;

TEST_F(ShellStatus, PaneTwoShowsTheRunningStagesTimeAndTheFullPVSEstimate)
{
    CCompilerDoc* doc = docs->OpenDocument(QString::fromStdString(SourcePath("examples/rooms.kwp")));
    ASSERT_NE(doc, nullptr);
    OptionsPVS pvs;
    doc->GetStageOptions(SECTION_PVS, &pvs);
    pvs.FullCompile = 1;
    doc->SetStageOptions(SECTION_PVS, &pvs);

    CMemorySink panes;
    CRunGate gate(&panes);
    CGatedView gated(gate);
    CWorkspaceView* const view = doc->GetView();
    doc->SetView(&gated);
    QLabel* time = window->GetStatusPane(2);
    const QString ready = window->GetStatusPane(1)->text();
    EXPECT_EQ(time->text(), "");

    // A stage without an estimate: its time alone.
    gate.HoldAt(CRunGate::Point::Write(STAGE_BSP, "Building binary space partition tree"));
    doc->OnCompile();
    ASSERT_TRUE(gate.WaitUntilHeld());
    window->UpdateStageTime();
    EXPECT_TRUE(QRegularExpression("^\\d+:\\d\\d$").match(time->text()).hasMatch())
        << time->text().toStdString();
    EXPECT_TRUE(time->toolTip().startsWith("BSP Compile: ")) << time->toolTip().toStdString();

    // The full PVS, once its task has advanced: the time and what the task still needs.
    gate.HoldAt(CRunGate::Point::Step(STAGE_PVS, "Full PVS compile progress", 1));
    gate.Open();
    ASSERT_TRUE(gate.WaitUntilHeld());
    window->UpdateStageTime();
    EXPECT_TRUE(QRegularExpression("^\\d+:\\d\\d, ~\\d+:\\d\\d left$").match(time->text()).hasMatch())
        << time->text().toStdString();
    EXPECT_TRUE(time->toolTip().startsWith("PVS Compile: ")) << time->toolTip().toStdString();
    EXPECT_EQ(window->GetStatusPane(1)->text(), ready);

    gate.Open();
    ASSERT_TRUE(WaitUntilIdle(*doc));
    window->UpdateStageTime();
    EXPECT_EQ(time->text(), "");
    EXPECT_EQ(time->toolTip(), "");
    doc->SetView(view);
}

// Drops the files on the window as a file manager does.
void Drop(QWidget& window, const std::vector<std::string>& files)
{
    QList<QUrl> urls;
    for (const std::string& file : files)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
    QMimeData data;
    data.setUrls(urls);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: outside a drag of the platform's, the application would not pass it on.
    static_cast<QObject&>(window).event(&drop);
    EXPECT_TRUE(drop.isAccepted());
}

TEST_F(ShellStatus, ADroppedLevelIsImportedIntoANewWorkspaceAndAWorkspaceOpens)
{
    CScratchDir dir;
    const std::string map = dir.Write("dm3.MAP", "");
    const std::string vln = SourcePath("examples/rooms.vln");
    const std::string kwp = SourcePath("examples/rooms.kwp");
    Drop(*window, {map, vln, kwp});

    const auto& open = docs->GetDocuments();
    ASSERT_EQ(open.size(), 3u);
    struct Expected
    {
        std::string Scene, Path;
        bool Modified;
        CompileSettings Settings;
    };
    Workspace rooms;
    ASSERT_EQ(ReadWorkspace(kwp, rooms, prompt), WORKSPACE_READ_OK);
    const Expected expected[] = {
        {map, "", true, DefaultSettingsForScene(map)}, // a brush level's settings, the options being defaults
        {vln, "", true, CompileSettings()},
        {kwp, kwp, false, rooms.Settings},
    };
    for (size_t i = 0; i < open.size(); ++i)
    {
        SCOPED_TRACE(i);
        const CCompilerDoc& doc = *open[i];
        EXPECT_EQ(doc.GetSceneFile(), i == 2 ? rooms.SceneFile : expected[i].Scene);
        EXPECT_EQ(doc.GetPathName(), expected[i].Path);
        EXPECT_EQ(doc.IsModified(), expected[i].Modified);
        EXPECT_EQ(FormatWorkspace("", doc.GetCompiler().GetSettings()),
                  FormatWorkspace("", expected[i].Settings));
        ASSERT_NE(window->FindFrame(&doc), nullptr);
    }
    // The imported level shows in its workspace's property list, as after Import Geometry.
    auto* view = dynamic_cast<CCompilerView*>(open[0]->GetView());
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->GetPropertyList().topLevelItemCount(), 0);
    EXPECT_EQ(view->GetPropertyList().topLevelItem(0)->text(1), "dm3.MAP");
    // Its pages show the settings it was given: the exterior stage's row is checked.
    auto* pages = qobject_cast<COptionsPageHost*>(view->GetPageHost());
    ASSERT_NE(pages, nullptr);
    EXPECT_TRUE(pages->IsStageChecked(SECTION_ESR));
}

} // namespace
