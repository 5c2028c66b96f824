// The option page host and the six stage pages: the dependency rules between the BSP, portal and
// PVS switches and their messages, the whole-section writes of every handler and the modified flag,
// refreshing from a workspace, the bounding-polygons warning, the lists, the numeric edit's filter,
// the main window's keys while a page has the focus, and changing options during a compile.
#include "gui/pages/BSPPage.h"
#include "gui/pages/ESRPage.h"
#include "gui/pages/HSRPage.h"
#include "gui/pages/NumericEdit.h"
#include "gui/pages/OptionsPage.h"
#include "gui/pages/OptionsPageHost.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "tests/gui/support/GatedView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/gui/support/ShellFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "workspace/Workspace.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStyle>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace
{

// Messages are compared as whole strings, so the blank line and the quotes belong to the
// expectation.
const char* const PORTAL_MESSAGE = "Cannot enable portal compilation at this time.\n\n"
                                   "You cannot compile a portal set without first enabling 'BSP Compile'";
const char* const PVS_MESSAGE = "Cannot enable PVS compilation at this time.\n\n"
                                "You cannot compile a visibility set without first enabling 'Portal Compile'";

// Compares the settings member by member; one that is added to CompileSettings must be added here
// too, or the tests will not notice a change of it. The operator sits in the unnamed namespace,
// where argument-dependent lookup from GoogleTest's templates does not find it, which is why the
// tests write EXPECT_TRUE(a == b) instead of EXPECT_EQ.
bool operator==(const CompileSettings& a, const CompileSettings& b)
{
    return a.HSR.Enabled == b.HSR.Enabled && a.ESR.Enabled == b.ESR.Enabled &&
           a.ESR.DeterminePos == b.ESR.DeterminePos && a.ESR.RemoveWet == b.ESR.RemoveWet &&
           a.ESR.CustomX == b.ESR.CustomX && a.ESR.CustomY == b.ESR.CustomY &&
           a.ESR.CustomZ == b.ESR.CustomZ && a.ESR.SpawnPoint == b.ESR.SpawnPoint &&
           a.BSP.Enabled == b.BSP.Enabled && a.BSP.TreeType == b.BSP.TreeType &&
           a.BSP.SplitHeuristic == b.BSP.SplitHeuristic && a.BSP.SplitterSample == b.BSP.SplitterSample &&
           a.BSP.RemoveBackLeaves == b.BSP.RemoveBackLeaves &&
           a.BSP.AddBoundingPolys == b.BSP.AddBoundingPolys && a.PRT.Enabled == b.PRT.Enabled &&
           a.PVS.Enabled == b.PVS.Enabled && a.PVS.FullCompile == b.PVS.FullCompile &&
           a.PVS.ClipTestCount == b.PVS.ClipTestCount && a.PVS.StackPruning == b.PVS.StackPruning &&
           a.TJR.Enabled == b.TJR.Enabled;
}

// Counts the whole-section writes of every page, by section.
class CWriteCounter
{
public:
    // Connects to the pages the host has at this moment, so the counter has to be made after the
    // pages were added. The connections have no context object that would end them with the
    // counter: it must live until the last write of these pages.
    explicit CWriteCounter(COptionsPageHost& host)
    {
        for (int index = 0; index < host.GetPageCount(); ++index)
            QObject::connect(host.GetPage(index), &COptionsPage::OptionsWritten,
                             [this](int section) { ++m_Writes[section]; });
    }
    // A section without a write has no entry. Comparing the whole map with an expected one
    // therefore also proves that no other section was written.
    std::map<int, int> Writes() const { return m_Writes; }
    int Total() const
    {
        int total = 0;
        for (const auto& [section, count] : m_Writes)
            total += count;
        return total;
    }
    void Reset() { m_Writes.clear(); }

private:
    std::map<int, int> m_Writes;
};

// A document with a scene next to its workspace, and a page host like the view's.
class GuiPages : public ::testing::Test
{
protected:
    // The workspace refers to its scene as plain "rooms.vln", so a copy of the scene has to lie in
    // the scratch directory that will hold the workspace.
    void SetUp() override
    {
        std::filesystem::copy_file(SourcePath("examples/rooms.vln"), scratch.File("rooms.vln"));
        doc = std::make_unique<CCompilerDoc>(prompt);
    }
    void TearDown() override
    {
        // The host and the view work on the document, so they go first.
        host.reset();
        view.reset();
        doc.reset();
        EXPECT_TRUE(prompt.AllAnswered());
    }

    // Opens a workspace holding settings (changed from the defaults by edit).
    void Open(const CompileSettings& settings)
    {
        // Goes through a real file, so the settings reach the document the way a user's workspace
        // does. The check for an unmodified document gives later IsModified() checks a known
        // start.
        const std::string path = scratch.Write("level.kwp", FormatWorkspace("rooms.vln", settings));
        ASSERT_TRUE(doc->OnOpenDocument(path));
        ASSERT_FALSE(doc->IsModified());
    }
    // The host as the view sets it up: pages added without a document, then the document and a refresh.
    void MakeHost()
    {
        // The counter is attached after the first refresh, so it sees what happens from then on.
        // The fixed size and show() give the rows and controls the geometry that mouse clicks
        // need.
        host = std::make_unique<COptionsPageHost>();
        host->resize(724, 273);
        host->AddStagePages();
        ASSERT_EQ(host->GetPageCount(), 6);
        host->SetDocument(doc.get());
        host->RefreshPages();
        host->show();
        counter = std::make_unique<CWriteCounter>(*host);
    }
    // Needs MakeHost() first, and Page must match the class of that section's page, since the
    // result of the cast is used directly.
    template <class Page> Page& PageAt(int section) { return *qobject_cast<Page*>(host->GetPage(section)); }
    template <class Control> Control& ControlOf(int section, int id)
    {
        // Control ids are unique within a page only: 1016 is the about text of the BSP page and a
        // radio button of the ESR page, and 1031 exists on the ESR and PVS pages. The section must
        // always go with the id.
        Control* control = host->GetPage(section)->GetControlAs<Control>(id);
        EXPECT_NE(control, nullptr) << "control " << id << " of page " << section;
        return *control;
    }
    // The user toggles the check box of a stage row (space bar on the focused row).
    void ToggleRow(int section)
    {
        // The key works on the current row, so the row is chosen first; this also selects it.
        // Unlike a mouse click, the space bar does not depend on where the box is drawn.
        QListWidget& list = host->GetList();
        list.setFocus();
        list.setCurrentRow(section);
        QTest::keyClick(&list, Qt::Key_Space);
    }
    void Click(int section, int id)
    {
        QTest::mouseClick(&ControlOf<QAbstractButton>(section, id), Qt::LeftButton);
    }
    void ClickListRow(int section, int id, int row)
    {
        // Mouse events of an item view go to its viewport, and visualItemRect() is given in
        // viewport coordinates, so the row is scrolled into view before its centre is worked out.
        // Its page has to be the shown one.
        auto& list = ControlOf<QListWidget>(section, id);
        list.scrollToItem(list.item(row));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
    }
    // Returns a copy read from the compiler at the time of the call, so call it again after an
    // action instead of keeping an earlier result.
    CompileSettings Settings() const { return doc->GetCompiler().GetSettings(); }

    // Members are destroyed in reverse order: the counter before the host, both before the
    // document, and the prompt and scratch directory, which the document uses, last.
    CScratchDir scratch;
    CScriptedPrompt prompt;
    std::unique_ptr<CCompilerDoc> doc;
    std::unique_ptr<CCompilerView> view;
    std::unique_ptr<COptionsPageHost> host;
    std::unique_ptr<CWriteCounter> counter;
};

// Follows a host through its two states: with pages but no document, where the rows are off and
// the controls disabled, and then with a new document, whose switches turn the rows on without
// marking it modified.
TEST_F(GuiPages, HostStartsWithEveryRowDimmedAndPageZeroShown)
{
    // Before any document: pages in section order, all rows off and dimmed, the controls disabled.
    COptionsPageHost bare;
    bare.resize(724, 273);
    bare.AddStagePages();
    ASSERT_EQ(bare.GetPageCount(), 6);
    const char* const captions[] = {
        "Hidden Surface Removal", "Exterior Surface Removal", "BSP Compile", "Portal Compile", "PVS Compile",
        "T-Junction Repair"};
    for (int index = 0; index < 6; ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(bare.GetList().item(index)->text().toStdString(), captions[index]);
        EXPECT_EQ(bare.GetPage(index)->GetSection(), index);
        EXPECT_FALSE(bare.IsStageChecked(index));
        EXPECT_TRUE(bare.IsStageCut(index));
        EXPECT_FALSE(bare.IsStageHighlighted(index));
        // The icon is asked for a larger size than it has, so the answer of 48 by 48 is the full
        // size of its image.
        EXPECT_EQ(bare.GetList().item(index)->icon().actualSize(QSize(64, 64)), QSize(48, 48));
    }
    EXPECT_EQ(bare.GetShownPage(), 0);
    EXPECT_TRUE(bare.GetList().item(0)->isSelected());
    EXPECT_FALSE(bare.GetPage(2)->GetControl(1017)->isEnabled());
    EXPECT_TRUE(bare.GetPage(2)->GetControl(1016)->isEnabled()); // the about text stays enabled
    // Index 6 lies one past the last page: the query answers false and the change is refused.
    EXPECT_FALSE(bare.IsStageChecked(6));
    EXPECT_FALSE(bare.SetStageEnabled(6, true, true));

    // The document's switches then turn the rows on, which lifts the dimmed look.
    doc->OnNewDocument();
    bare.SetDocument(doc.get());
    bare.RefreshPages();
    for (int index = 0; index < 6; ++index)
    {
        SCOPED_TRACE(index);
        // ESR is the one stage that a new document has switched off, so its row alone keeps the
        // dimmed look.
        EXPECT_EQ(bare.IsStageChecked(index), index != SECTION_ESR);
        EXPECT_EQ(bare.IsStageCut(index), index == SECTION_ESR);
    }
    // Row 0 has been selected since the pages were added. The highlight needs selection and an
    // enabled stage together, so it appears now that HSR is on.
    EXPECT_TRUE(bare.IsStageHighlighted(0));
    EXPECT_TRUE(bare.GetPage(2)->GetControl(1017)->isEnabled());
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(GuiPages, MouseOnAStageRowTogglesOnlyAtItsCheckBoxAndTheHighlightFollowsTheSelection)
{
    Open(CompileSettings());
    MakeHost();
    QListWidget& list = host->GetList();
    // Where the row's check box is drawn: at the upper left of its centred image.
    const auto checkBox = [&](int row)
    {
        // Works out the centre of the box from the cell: the box ends 2 pixels left of the image
        // and starts 4 pixels below the cell's top. With a 48 pixel image, a 13 pixel box and a
        // cell centre at x = 60, the image starts at 60 - 24 + 1 = 37, and the point is x = 37 - 2
        // - 6 = 29, y = top + 4 + 6.
        const QRect cell = list.visualItemRect(list.item(row));
        const int size = list.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &list);
        const int imageLeft = cell.center().x() - COptionsPageHost::IMAGE_SIZE / 2 + 1;
        return QPoint(imageLeft - 2 - size / 2, cell.top() + 4 + size / 2);
    };
    // Aims 10 pixels above the centre of the cell to hit the image.
    const auto image = [&](int row) { return list.visualItemRect(list.item(row)).center() - QPoint(0, 10); };

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, checkBox(SECTION_ESR));
    EXPECT_TRUE(host->IsStageChecked(SECTION_ESR));
    EXPECT_FALSE(host->IsStageCut(SECTION_ESR));
    EXPECT_TRUE(Settings().ESR.Enabled);

    // Clicking the image selects the row and shows its page, the box stays as it is.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, image(SECTION_BSP));
    EXPECT_TRUE(host->IsStageChecked(SECTION_BSP));
    EXPECT_EQ(host->GetShownPage(), SECTION_BSP);
    EXPECT_TRUE(host->GetPage(SECTION_BSP)->isVisible());
    EXPECT_TRUE(host->IsStageHighlighted(SECTION_BSP));
    EXPECT_FALSE(host->IsStageHighlighted(SECTION_HSR));

    // The selected row of a stage that goes off loses the highlight and gets the dimmed look.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, checkBox(SECTION_BSP));
    EXPECT_FALSE(host->IsStageChecked(SECTION_BSP));
    EXPECT_TRUE(host->IsStageCut(SECTION_BSP));
    EXPECT_FALSE(host->IsStageHighlighted(SECTION_BSP));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, checkBox(SECTION_BSP));
    EXPECT_TRUE(host->IsStageHighlighted(SECTION_BSP));
    // The BSP box was clicked off and on, which makes two writes. Portals and PVS went off along
    // with it, one write each, and stayed off when BSP came back.
    EXPECT_EQ(counter->Writes(),
              (std::map<int, int>{{SECTION_ESR, 1}, {SECTION_BSP, 2}, {SECTION_PRT, 1}, {SECTION_PVS, 1}}));
}

TEST_F(GuiPages, PagesKeepTheVisibilityOfTheirTemplatesAndAddPageRefusesIncompletePages)
{
    // Only the HSR template is created visible.
    auto hsr = std::make_unique<CHSRPage>();
    auto esr = std::make_unique<CESRPage>();
    // A widget without a parent counts as hidden until it is first shown, so isHidden() alone says
    // nothing about the template. Together with the explicit show/hide attribute it tells whether
    // the page was hidden on purpose.
    EXPECT_FALSE(hsr->testAttribute(Qt::WA_WState_ExplicitShowHide) && hsr->isHidden());
    EXPECT_TRUE(esr->isHidden());

    COptionsPageHost bare;
    EXPECT_FALSE(bare.AddPage(nullptr, "Hidden Surface Removal", CHSRPage::StageImage()));
    // The refused calls get the page through get(), so the test still owns it afterwards.
    // Ownership is handed over with release() in the calls that are expected to succeed.
    EXPECT_FALSE(bare.AddPage(hsr.get(), QString(), CHSRPage::StageImage()));
    EXPECT_FALSE(bare.AddPage(hsr.get(), "Hidden Surface Removal", QPixmap()));
    EXPECT_EQ(bare.GetPageCount(), 0);
    EXPECT_EQ(bare.GetList().count(), 0);
    ASSERT_TRUE(bare.AddPage(hsr.release(), "Hidden Surface Removal", CHSRPage::StageImage()));
    ASSERT_TRUE(bare.AddPage(esr.release(), "Exterior Surface Removal", CESRPage::StageImage()));
    bare.show();
    EXPECT_TRUE(bare.GetPage(0)->isVisible());
    EXPECT_FALSE(bare.GetPage(1)->isVisible());
    // Selecting a page from code hides the one shown before and moves the selection of the list
    // along.
    bare.SelectPage(1, true);
    EXPECT_FALSE(bare.GetPage(0)->isVisible());
    EXPECT_TRUE(bare.GetPage(1)->isVisible());
    EXPECT_TRUE(bare.GetList().item(1)->isSelected());
}

// A page that refuses to be switched off: the host must keep its box on.
class CStubbornPage : public COptionsPage
{
public:
    // Switching on goes to the base class. Switching off returns false without calling it, so the
    // page keeps its enabled state and the host learns of the refusal from the result.
    bool EnableStage(bool enable) override
    {
        ++Calls;
        return enable ? COptionsPage::EnableStage(true) : false;
    }
    int Calls = 0;
};

TEST_F(GuiPages, RefusedCheckBoxChangeLeavesTheBoxAndTheLookAsTheyWere)
{
    COptionsPageHost bare;
    bare.resize(724, 273);
    // Once AddPage() has accepted it, the page belongs to the host; the plain pointer stays valid
    // while the host lives.
    auto* page = new CStubbornPage;
    ASSERT_TRUE(bare.AddPage(page, "Stubborn", CHSRPage::StageImage()));
    bare.show();
    // It refused even the switching off when it was added, so it stays enabled.
    EXPECT_TRUE(page->isEnabled());

    QListWidget& list = bare.GetList();
    list.setFocus();
    list.setCurrentRow(0);
    // The first key press switches the stage on, which the page accepts.
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(bare.IsStageChecked(0));
    EXPECT_FALSE(bare.IsStageCut(0));
    EXPECT_TRUE(bare.IsStageHighlighted(0));
    EXPECT_TRUE(page->isEnabled());

    // The second press asks for off and is refused. Box, look and page must stay as the first
    // press left them, although the key would have cleared the box.
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(bare.IsStageChecked(0));
    EXPECT_FALSE(bare.IsStageCut(0));
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(page->Calls, 3); // adding, on, the refused off
}

// The document may go before the view that holds the pages: they then let go of it and a click on a
// stage row writes nowhere.
TEST_F(GuiPages, PagesLetGoOfADocumentThatHasGone)
{
    doc->OnNewDocument();
    MakeHost();
    ASSERT_EQ(host->GetPage(SECTION_BSP)->GetDocument(), doc.get());
    // Destroys the document before the host, the reverse of the order in TearDown(). Both the host
    // and its pages must then report no document.
    doc.reset();
    EXPECT_EQ(host->GetDocument(), nullptr);
    for (int index = 0; index < host->GetPageCount(); ++index)
        EXPECT_EQ(host->GetPage(index)->GetDocument(), nullptr) << "page " << index;
    ToggleRow(SECTION_BSP);
    EXPECT_FALSE(host->IsStageChecked(SECTION_BSP));
    EXPECT_EQ(counter->Total(), 0);
}

TEST_F(GuiPages, EnablingAStageWhoseRequiredStageIsOffIsRefusedWithItsMessage)
{
    struct Case
    {
        const char* Name;
        int Cleared; // the row cleared first (it takes its dependants along)
        int Enabled; // the row then checked
        const char* Message;
    };
    // Each message names the stage directly required. PVS without BSP therefore complains about
    // portals and not about BSP, because clearing BSP has taken the portals along.
    const Case cases[] = {
        {"PVS without portals", SECTION_PRT, SECTION_PVS, PVS_MESSAGE},
        {"portals without BSP", SECTION_BSP, SECTION_PRT, PORTAL_MESSAGE},
        {"PVS without BSP", SECTION_BSP, SECTION_PVS, PVS_MESSAGE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Each case starts from a new document with default settings. The host of the previous
        // case was released at the end of the loop, before its document is replaced here.
        doc = std::make_unique<CCompilerDoc>(prompt);
        Open(CompileSettings());
        MakeHost();
        ToggleRow(c.Cleared);
        ASSERT_FALSE(host->IsStageChecked(c.Cleared));
        // Clearing the row has itself written sections and modified the document. Flag, counter
        // and prompt are reset so that the checks below see the refused attempt alone.
        doc->SetModifiedFlag(false);
        counter->Reset();
        prompt.Clear();

        // The answer is queued first, because the question comes up while the key press is being
        // handled.
        prompt.AnswerMessage(IDOK);
        ToggleRow(c.Enabled);
        ASSERT_EQ(prompt.Questions().size(), 1u);
        EXPECT_EQ(prompt.Questions()[0].Text, c.Message);
        EXPECT_EQ(prompt.Questions()[0].Flags, MB_OK | MB_ICONINFORMATION);
        EXPECT_FALSE(host->IsStageChecked(c.Enabled));
        EXPECT_TRUE(host->IsStageCut(c.Enabled));
        EXPECT_EQ(counter->Total(), 0);
        EXPECT_FALSE(doc->IsModified());
        // Both are off in all three cases: clearing portals takes PVS along, and clearing BSP
        // takes both.
        EXPECT_FALSE(Settings().PRT.Enabled);
        EXPECT_FALSE(Settings().PVS.Enabled);
        host.reset();
    }
}

// Clearing a stage runs down the chain BSP, portals, PVS. Each section must be written once,
// although PVS depends on BSP through the portals and could be reached twice.
TEST_F(GuiPages, ClearingBSPClearsPortalsAndPVSWritingEachSectionOnce)
{
    Open(CompileSettings());
    MakeHost();
    ToggleRow(SECTION_BSP);
    for (int section : {SECTION_BSP, SECTION_PRT, SECTION_PVS})
    {
        SCOPED_TRACE(section);
        EXPECT_FALSE(host->IsStageChecked(section));
        EXPECT_TRUE(host->IsStageCut(section));
    }
    EXPECT_FALSE(Settings().BSP.Enabled);
    EXPECT_FALSE(Settings().PRT.Enabled);
    EXPECT_FALSE(Settings().PVS.Enabled);
    // HSR and T-junction repair are not part of the chain and keep their switches.
    EXPECT_TRUE(Settings().HSR.Enabled);
    EXPECT_TRUE(Settings().TJR.Enabled);
    EXPECT_TRUE(doc->IsModified());
    const std::map<int, int> once = {{SECTION_BSP, 1}, {SECTION_PRT, 1}, {SECTION_PVS, 1}};
    EXPECT_EQ(counter->Writes(), once);
    EXPECT_FALSE(PageAt<CBSPPage>(SECTION_BSP).GetControl(1018)->isEnabled());
    EXPECT_FALSE(host->GetPage(SECTION_PVS)->GetControl(1038)->isEnabled());

    // With portals already off, clearing BSP writes BSP alone.
    ToggleRow(SECTION_BSP);
    // Turning BSP on again does not bring the portals back, which gives the second half its
    // starting point. The counter is reset next to drop the writes made so far.
    ASSERT_FALSE(host->IsStageChecked(SECTION_PRT));
    counter->Reset();
    ToggleRow(SECTION_BSP);
    EXPECT_FALSE(host->IsStageChecked(SECTION_BSP));
    EXPECT_EQ(counter->Writes(), (std::map<int, int>{{SECTION_BSP, 1}}));
}

TEST_F(GuiPages, WorkspaceWithPVSButNoPortalsShowsTheMessageOnRefreshAndKeepsItsSwitch)
{
    CompileSettings settings;
    settings.PRT.Enabled = false;
    // The pages would refuse this combination, but a workspace file can hold it.
    settings.PVS.Enabled = true;
    Open(settings);
    // The view refreshes its pages while it is constructed, so the answer has to be ready before
    // that.
    prompt.AnswerMessage(IDOK);
    view = std::make_unique<CCompilerView>(*doc);
    auto* viewHost = qobject_cast<COptionsPageHost*>(view->GetPageHost());
    ASSERT_NE(viewHost, nullptr);
    ASSERT_EQ(prompt.MessageTexts(), std::vector<std::string>{PVS_MESSAGE});
    EXPECT_FALSE(viewHost->IsStageChecked(SECTION_PRT));
    // The row shows PVS as off while the setting stays on: a refresh reports the conflict but
    // writes nothing, so the document is not modified and the workspace keeps its value.
    EXPECT_FALSE(viewHost->IsStageChecked(SECTION_PVS));
    EXPECT_TRUE(viewHost->IsStageChecked(SECTION_BSP));
    EXPECT_TRUE(Settings().PVS.Enabled);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(GuiPages, RefreshingNeverMarksTheDocumentModified)
{
    CompileSettings changed;
    changed.HSR.Enabled = false;
    // Braces fill the members in the order of their declaration. For ESR these are the switch, the
    // start position, the wet flag, the custom X, Y and Z and the spawn point; for BSP the switch,
    // tree type, heuristic, sample, back leaves and bounding polygons.
    changed.ESR = {true, ESR_POS_CUSTOM, false, 1.5f, -2.0f, 1e6f, 3};
    changed.BSP = {true, TREE_NON_SPLIT, 0.25f, 7, false, true};
    changed.PVS = {true, true, 4};
    changed.TJR.Enabled = false;
    // The changed settings come last on purpose of the checks below the loop: the host is released
    // at the end of each round, but the last document stays open.
    for (const CompileSettings& settings : {CompileSettings(), changed})
    {
        doc = std::make_unique<CCompilerDoc>(prompt);
        Open(settings);
        MakeHost();
        // MakeHost() attaches the counter after its own refresh, so this second refresh is the one
        // whose writes would be counted.
        host->RefreshPages();
        EXPECT_FALSE(doc->IsModified());
        EXPECT_EQ(counter->Total(), 0);
        EXPECT_TRUE(Settings() == settings);
        host.reset();
    }
    // The controls show the changed workspace.
    MakeHost();
    EXPECT_TRUE(ControlOf<QAbstractButton>(SECTION_ESR, 1010).isChecked());
    EXPECT_TRUE(ControlOf<QAbstractButton>(SECTION_ESR, 1016).isChecked());
    EXPECT_EQ(ControlOf<QLineEdit>(SECTION_ESR, 1007).text(), "1.5");
    EXPECT_EQ(ControlOf<QLineEdit>(SECTION_ESR, 1008).text(), "-2");
    // Numbers appear in their short form, as printf's %g gives it: 1.5 as "1.5", -2.0 as "-2" and
    // a million as "1e+06".
    EXPECT_EQ(ControlOf<QLineEdit>(SECTION_ESR, 1009).text(), "1e+06");
    EXPECT_TRUE(ControlOf<QLineEdit>(SECTION_ESR, 1007).isEnabled());
    EXPECT_EQ(ControlOf<QListWidget>(SECTION_BSP, 1017).currentRow(), 0);
    EXPECT_EQ(ControlOf<QLineEdit>(SECTION_BSP, 1018).text(), "7");
    EXPECT_EQ(ControlOf<QLineEdit>(SECTION_BSP, 1019).text(), "0.25");
    EXPECT_FALSE(ControlOf<QAbstractButton>(SECTION_BSP, 1020).isChecked());
    // The refresh sets this box without a question; the bounding polygons warning belongs to the
    // user's click, and no answer is queued for it here.
    EXPECT_TRUE(ControlOf<QAbstractButton>(SECTION_BSP, 1021).isChecked());
    EXPECT_TRUE(ControlOf<QAbstractButton>(SECTION_PVS, 1038).isChecked());
    // The clip test list counts from row 0 and the setting from 1, so a count of 4 selects row 3.
    EXPECT_EQ(ControlOf<QListWidget>(SECTION_PVS, 1040).currentRow(), 3);
    EXPECT_TRUE(ControlOf<QListWidget>(SECTION_PVS, 1040).isEnabled());
    EXPECT_EQ(ControlOf<QComboBox>(SECTION_ESR, 1013).count(), 0); // the spawn points stay unlisted
    EXPECT_EQ(Settings().ESR.SpawnPoint, 3);
    EXPECT_FALSE(doc->IsModified());
}

// Combines each loaded position with a click on each radio button. The clicks of one round follow
// each other on the same host, so each starts from the position the previous one left. Loaded as
// custom, the first click changes nothing; the other clicks all move to a new position.
TEST_F(GuiPages, StartPositionRadiosWriteOnlyANewPositionAndSwitchTheirControls)
{
    struct Case
    {
        int Radio;
        int Position;
        bool Custom; // the custom point's group and edits enabled
        bool Spawn;  // the spawn point's group and list enabled
    };
    const Case cases[] = {{1010, ESR_POS_CUSTOM, true, false},
                          {1011, ESR_POS_SPAWN_POINT, false, true},
                          {1012, ESR_POS_AUTO, false, false}};
    for (const Case& loaded : cases)
    {
        CompileSettings settings;
        settings.ESR.Enabled = true;
        settings.ESR.DeterminePos = loaded.Position;
        doc = std::make_unique<CCompilerDoc>(prompt);
        Open(settings);
        MakeHost();
        for (const Case& clicked : cases)
        {
            SCOPED_TRACE("loaded " + std::to_string(loaded.Position) + " clicked " +
                         std::to_string(clicked.Position));
            // Read from the document and not taken from the loaded case, since an earlier click of
            // this round may have changed it.
            const int before = Settings().ESR.DeterminePos;
            counter->Reset();
            doc->SetModifiedFlag(false);
            Click(SECTION_ESR, clicked.Radio);
            EXPECT_EQ(Settings().ESR.DeterminePos, clicked.Position);
            // A click on the radio button that is already set must neither write the section nor
            // modify the document.
            EXPECT_EQ(counter->Total(), before == clicked.Position ? 0 : 1);
            EXPECT_EQ(doc->IsModified(), before != clicked.Position);
            if (before == clicked.Position)
                continue;
            for (int id : {1031, 1032, 1033, 1034, 1007, 1008, 1009})
                EXPECT_EQ(host->GetPage(SECTION_ESR)->GetControl(id)->isEnabled(), clicked.Custom) << id;
            for (int id : {1035, 1013})
                EXPECT_EQ(host->GetPage(SECTION_ESR)->GetControl(id)->isEnabled(), clicked.Spawn) << id;
        }
        host.reset();
    }
}

TEST_F(GuiPages, SurfaceRadiosAndCheckBoxesWriteOnlyChangedValues)
{
    CompileSettings settings;
    // ESR is off by default, and the controls of a stage that is off are disabled and would ignore
    // the clicks.
    settings.ESR.Enabled = true;
    Open(settings);
    MakeHost();

    Click(SECTION_ESR, 1015); // already "wet"
    EXPECT_EQ(counter->Total(), 0);
    Click(SECTION_ESR, 1016);
    EXPECT_FALSE(Settings().ESR.RemoveWet);
    Click(SECTION_BSP, 1020);
    EXPECT_FALSE(Settings().BSP.RemoveBackLeaves);
    // Three clicks make two writes, as the click on the choice already set wrote nothing.
    EXPECT_EQ(counter->Writes(), (std::map<int, int>{{SECTION_ESR, 1}, {SECTION_BSP, 1}}));
    EXPECT_TRUE(doc->IsModified());

    // The full PVS compile switch brings the clip tests with it.
    EXPECT_FALSE(ControlOf<QListWidget>(SECTION_PVS, 1040).isEnabled());
    Click(SECTION_PVS, 1038);
    EXPECT_TRUE(Settings().PVS.FullCompile);
    EXPECT_TRUE(ControlOf<QListWidget>(SECTION_PVS, 1040).isEnabled());
    // This 1031 is a control of the PVS page that follows the full compile switch, not the ESR
    // control with the same id.
    EXPECT_TRUE(host->GetPage(SECTION_PVS)->GetControl(1031)->isEnabled());
    Click(SECTION_PVS, 1038);
    EXPECT_FALSE(Settings().PVS.FullCompile);
    EXPECT_FALSE(ControlOf<QListWidget>(SECTION_PVS, 1040).isEnabled());
}

// Stack pruning depends on the full compile in the same page and on the stage switch. The first
// half clicks it on and off, the second loads it from a workspace and then switches the stage off.
TEST_F(GuiPages, StackPruningIsOfferedWithTheFullCompileOnly)
{
    Open(CompileSettings());
    MakeHost();
    auto& pruning = ControlOf<QAbstractButton>(SECTION_PVS, 1039);
    EXPECT_EQ(pruning.text(), "Prune Through the Portal Stack");
    EXPECT_FALSE(pruning.isEnabled());
    Click(SECTION_PVS, 1038);
    EXPECT_TRUE(pruning.isEnabled());
    Click(SECTION_PVS, 1039);
    EXPECT_TRUE(Settings().PVS.StackPruning);
    EXPECT_TRUE(Settings().PVS.FullCompile);
    Click(SECTION_PVS, 1039);
    EXPECT_FALSE(Settings().PVS.StackPruning);
    // Three clicks, three writes: full compile on, pruning on, pruning off.
    EXPECT_EQ(counter->Writes(), (std::map<int, int>{{SECTION_PVS, 3}}));

    // A workspace that has it on shows it checked, and switching the stage off takes it along.
    CompileSettings pruned;
    pruned.PVS.FullCompile = true;
    pruned.PVS.StackPruning = true;
    // The counter, the host and the document are released in this order, so that nothing refers to
    // the old document when it is replaced.
    counter.reset();
    host.reset();
    doc = std::make_unique<CCompilerDoc>(prompt);
    Open(pruned);
    MakeHost();
    EXPECT_TRUE(ControlOf<QAbstractButton>(SECTION_PVS, 1039).isChecked());
    EXPECT_TRUE(ControlOf<QAbstractButton>(SECTION_PVS, 1039).isEnabled());
    EXPECT_FALSE(doc->IsModified());
    ToggleRow(SECTION_PVS);
    // Switching off the stage disables its options, whatever the full compile switch says.
    EXPECT_FALSE(ControlOf<QAbstractButton>(SECTION_PVS, 1039).isEnabled());
}

TEST_F(GuiPages, CheckingBoundingPolysWarnsAndClearingDoesNot)
{
    Open(CompileSettings());
    MakeHost();
    // One answer is queued for two clicks: checking the box asks, and clearing it must not.
    prompt.AnswerMessage(IDOK);
    Click(SECTION_BSP, 1021);
    ASSERT_EQ(prompt.Questions().size(), 1u);
    EXPECT_EQ(prompt.Questions()[0].Text, BOUNDING_POLYS_WARNING_TEXT);
    EXPECT_EQ(prompt.Questions()[0].Flags, MB_OK | MB_ICONWARNING);
    // The message box has just an OK button, so it informs and cannot stop the change; the option
    // is on afterwards.
    EXPECT_TRUE(Settings().BSP.AddBoundingPolys);
    Click(SECTION_BSP, 1021);
    EXPECT_EQ(prompt.Questions().size(), 1u);
    EXPECT_FALSE(Settings().BSP.AddBoundingPolys);
    EXPECT_EQ(counter->Writes(), (std::map<int, int>{{SECTION_BSP, 2}}));
}

TEST_F(GuiPages, ListsStoreTheirIndexAndShowNoSelectionForValuesOutsideThem)
{
    CompileSettings settings;
    settings.PVS.FullCompile = true;
    // Neither value has a row: a clip test count of 0 would be row -1, and tree type 5 lies beyond
    // the two tree types.
    settings.PVS.ClipTestCount = 0;
    settings.BSP.TreeType = 5;
    Open(settings);
    MakeHost();
    auto& clipTests = ControlOf<QListWidget>(SECTION_PVS, 1040);
    auto& treeTypes = ControlOf<QListWidget>(SECTION_BSP, 1017);
    EXPECT_TRUE(clipTests.selectedItems().isEmpty());
    EXPECT_TRUE(treeTypes.selectedItems().isEmpty());
    EXPECT_EQ(clipTests.count(), 4);
    EXPECT_EQ(clipTests.item(3)->text(), "Four");
    EXPECT_EQ(treeTypes.item(0)->text(), "Non-Split Resulting");
    EXPECT_EQ(treeTypes.item(1)->text(), "Standard Surface Split");
    // Showing no selection must not write a replacement value back into the settings.
    EXPECT_EQ(counter->Total(), 0);

    // The list must be on the shown page for a click at a row's position to reach it.
    host->SelectPage(SECTION_PVS, true);
    ClickListRow(SECTION_PVS, 1040, 3);
    // Row 3 stores 4 and row 0 stores 1, the count being the row plus one. The tree type list
    // below maps its first row to TREE_NON_SPLIT and its second to TREE_SURFACE_SPLIT.
    EXPECT_EQ(Settings().PVS.ClipTestCount, 4);
    ClickListRow(SECTION_PVS, 1040, 0);
    EXPECT_EQ(Settings().PVS.ClipTestCount, 1);
    host->SelectPage(SECTION_BSP, true);
    ClickListRow(SECTION_BSP, 1017, 0);
    EXPECT_EQ(Settings().BSP.TreeType, TREE_NON_SPLIT);
    ClickListRow(SECTION_BSP, 1017, 1);
    EXPECT_EQ(Settings().BSP.TreeType, TREE_SURFACE_SPLIT);
    EXPECT_TRUE(doc->IsModified());
}

// Tests the two parse functions directly first, then the path from an edit through its page into
// the settings.
TEST_F(GuiPages, EditedNumbersAreParsedFromTheirLeadingPartAndOtherwiseStoredAsZero)
{
    CompileSettings settings;
    settings.ESR.Enabled = true;
    settings.ESR.DeterminePos = ESR_POS_CUSTOM;
    // Starts away from zero, so that the "-" case visibly stores a zero instead of leaving the old
    // value.
    settings.ESR.CustomX = 9.0f;
    Open(settings);
    MakeHost();
    struct Case
    {
        QString Text;
        float Real;
        int32_t Integer;
    };
    // Parsing stops at the first character that does not fit. "1e3" is 1000 as a real, which knows
    // exponents, but 1 as an integer, which stops at the 'e'. "0x10" stops at the 'x' and "inf" is
    // not taken as a number, so both give 0. The integer is held at 2147483647, the largest 32-bit
    // value, where the text is larger.
    const Case cases[] = {
        {"-", 0.0f, 0},
        {".", 0.0f, 0},
        {"", 0.0f, 0},
        {"+7.25", 7.25f, 7},
        {"-0.5x", -0.5f, 0},
        {"12abc", 12.0f, 12},
        {"1e3", 1000.0f, 1},
        {"  42", 42.0f, 42},
        {"inf", 0.0f, 0},
        {"0x10", 0.0f, 0},
        {"99999999999", 99999999999.0f, 2147483647},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(ParseDecimalReal(c.Text), c.Real);
        EXPECT_EQ(ParseDecimalInteger(c.Text), c.Integer);
    }
    // Through the edits: every change writes, even one that leaves the value as it was.
    for (const Case& c : {cases[0], cases[3], cases[4]})
    {
        SCOPED_TRACE(c.Text.toStdString());
        counter->Reset();
        // setText() bypasses the key filter, so text such as "-0.5x" gets in, which could not be
        // typed. One text goes into three edits, two on the ESR page and one on the BSP page,
        // which gives the three writes expected below.
        ControlOf<QLineEdit>(SECTION_ESR, 1007).setText(c.Text);
        ControlOf<QLineEdit>(SECTION_ESR, 1009).setText(c.Text);
        ControlOf<QLineEdit>(SECTION_BSP, 1019).setText(c.Text);
        EXPECT_EQ(Settings().ESR.CustomX, c.Real);
        EXPECT_EQ(Settings().ESR.CustomZ, c.Real);
        EXPECT_EQ(Settings().BSP.SplitHeuristic, c.Real);
        EXPECT_EQ(counter->Total(), 3);
    }
    ControlOf<QLineEdit>(SECTION_BSP, 1018).setText("250");
    EXPECT_EQ(Settings().BSP.SplitterSample, 250);
    // An emptied edit stores 0 and does not keep the 250.
    ControlOf<QLineEdit>(SECTION_BSP, 1018).setText("");
    EXPECT_EQ(Settings().BSP.SplitterSample, 0);
    // The splitter sample edit takes digits only.
    auto& sample = ControlOf<QLineEdit>(SECTION_BSP, 1018);
    sample.setFocus();
    // Of the five keys the minus, the 'x' and the point are dropped, which leaves "42"; the edit
    // was emptied just before.
    QTest::keyClicks(&sample, "4-x.2");
    EXPECT_EQ(sample.text(), "42");
    EXPECT_EQ(Settings().BSP.SplitterSample, 42);
}

// Each case sets a text with a caret or a selection, presses one key and compares the whole text.
// The rule under test: a character is judged against what would remain once the selection is
// removed, not against the text as it stands.
TEST(GuiPagesNumericEdit, TypedCharactersAreJudgedAgainstTheTextWithTheSelectionReplaced)
{
    struct Case
    {
        const char* Text;
        int SelectionStart;
        int SelectionLength; // 0: a caret
        Qt::Key Key;
        const char* Typed; // the character, or empty for a key without text
        const char* Result;
    };
    // Two cases side by side: with the minus of "-5.1" selected, '3' leaves nothing in front of a
    // sign and gives "35.1". With "5.1" selected, what remains is "-", so a '+' would stand behind
    // it; it is refused and the selected text is not deleted either.
    const Case cases[] = {
        {"-5", 0, 0, Qt::Key_3, "3", "-5"},          // nothing in front of the minus
        {"-5", 2, 0, Qt::Key_3, "3", "-53"},         //
        {"-5", 0, 2, Qt::Key_3, "3", "3"},           // typing over the minus replaces it
        {"-5.1", 0, 1, Qt::Key_3, "3", "35.1"},      //
        {"-5.1", 1, 1, Qt::Key_Period, ".", "-5.1"}, // the point outside the selection stays
        {"-5.1", 1, 3, Qt::Key_Plus, "+", "-5.1"},   // a sign still only at the start
        {"-5", 1, 0, Qt::Key_Period, ".", "-.5"},    //
        {"-5.", 3, 0, Qt::Key_Period, ".", "-5."},   // a second point
        {"1.5", 1, 2, Qt::Key_Period, ".", "1."},    // replacing the first
        {"5", 0, 0, Qt::Key_Plus, "+", "+5"},        // a sign at the start
        {"-5", 0, 0, Qt::Key_Plus, "+", "-5"},       // but not beside a minus
        {"5", 1, 0, Qt::Key_Minus, "-", "5"},        // nor anywhere else
        {"", 0, 0, Qt::Key_Minus, "-", "-"},         //
        {"12", 0, 0, Qt::Key_A, "a", "12"},          // letters never
        {"12", 1, 0, Qt::Key_Space, " ", "12"},      //
        {"12", 2, 0, Qt::Key_Backspace, "", "1"},    // Backspace as a digit
        {"-5", 0, 0, Qt::Key_Backspace, "", "-5"},   //
        {"-5", 0, 2, Qt::Key_Backspace, "", ""},     // deleting the selection
        {"-5", 2, 0, Qt::Key_Backspace, "", "-"},    //
        {"-5", 2, 0, Qt::Key_Left, "", "-5"},        // keys that type nothing pass
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Text) + " at " + std::to_string(c.SelectionStart) + " + '" + c.Typed +
                     "'");
        CNumericEdit edit;
        edit.setMaxLength(NUMERIC_EDIT_LIMIT);
        edit.setText(c.Text);
        // A length of 0 means a caret, which is set by its position; a selection is given by start
        // and length.
        if (c.SelectionLength)
            edit.setSelection(c.SelectionStart, c.SelectionLength);
        else
            edit.setCursorPosition(c.SelectionStart);
        // Sends Key alone; Typed serves to describe the case in the trace.
        QTest::keyClick(&edit, c.Key);
        EXPECT_EQ(edit.text().toStdString(), c.Result);
    }

    // A whole number typed over the whole text, sign first.
    CNumericEdit retyped;
    retyped.setText("-5.1");
    retyped.selectAll();
    // The first minus replaces the selected "-5.1". Judged against the old text it would be
    // refused, because a minus already stands there.
    QTest::keyClicks(&retyped, "-2.5");
    EXPECT_EQ(retyped.text(), "-2.5");

    CNumericEdit edit;
    edit.setMaxLength(NUMERIC_EDIT_LIMIT);
    QTest::keyClicks(&edit, "-1234567890.123456789012345");
    // The typed text has 27 characters. The sign, ten digits, the point and eight decimals fill
    // the 20 that the limit allows, and the last seven are dropped.
    EXPECT_EQ(edit.text().size(), NUMERIC_EDIT_LIMIT);
    EXPECT_EQ(edit.text(), "-1234567890.12345678");
}

// The statistics the command line writes for a workspace, with the options changed by sets.
QJsonObject CompileStatistics(const std::string& workspace, const std::string& json,
                              const std::vector<std::string>& sets = {})
{
    // Runs the command line program as a child process. The output file and the statistics file
    // are both named after json, so each call in a test needs its own name to keep the results
    // apart.
    std::vector<std::string> argv = {std::string(KESTRIN_BINARY_DIR) + "/kestrin",
                                     "compile",
                                     workspace,
                                     "-o",
                                     json + ".bwf",
                                     "--stats-json",
                                     json,
                                     "-q"};
    // Every entry becomes two arguments, "--set" and its "Section.Name=value" text.
    for (const std::string& set : sets)
        argv.insert(argv.end(), {"--set", set});
    const CChildProcess::Result result = CChildProcess::Run(argv, {});
    EXPECT_EQ(result.Status, 0) << result.Err;
    // Text that is not valid JSON gives an empty object, which the check for the stage times then
    // reports.
    QJsonObject statistics =
        QJsonDocument::fromJson(QByteArray::fromStdString(CScratchDir::Read(json))).object();
    // The counters only: the stage times differ from run to run.
    EXPECT_TRUE(statistics.contains("Stage Times"));
    statistics.remove("Stage Times");
    return statistics;
}

int Statistic(const QJsonObject& statistics, const char* tab, const char* row)
{
    // A missing tab or row gives -1, so a misspelt name fails both a comparison with 0 and a check
    // for more than 0.
    return statistics.value(tab).toObject().value(row).toInt(-1);
}

// Changes options through the controls of the pages, saves them, reads the file back and compiles
// it with the command line program, so that a value lost anywhere on this way shows up.
TEST_F(GuiPages, AChangeOnEveryPageIsSavedReadBackAndCompiledByTheCommandLine)
{
    const std::string original = scratch.Write("level.kwp", FormatWorkspace("rooms.vln", CompileSettings()));
    ASSERT_TRUE(doc->OnOpenDocument(original));
    MakeHost();
    // HSR off; ESR on with a custom point typed in, then back to finding the start itself.
    ToggleRow(SECTION_HSR);
    ToggleRow(SECTION_ESR);
    // The custom point's edits are enabled for the custom position only, so this radio button
    // comes before the typing.
    Click(SECTION_ESR, 1010);
    for (const auto& [id, text] : {std::pair{1007, "12.5"}, {1008, "-3"}, {1009, "0.25"}})
    {
        auto& edit = ControlOf<QLineEdit>(SECTION_ESR, id);
        // With everything selected, the first key typed replaces the old number.
        edit.selectAll();
        QTest::keyClicks(&edit, text);
    }
    // Going back to the automatic position keeps the typed coordinates: 12.5, -3 and 0.25 are
    // still expected below.
    Click(SECTION_ESR, 1012);
    // BSP: fewer splitter samples, more weight on balance.
    for (const auto& [id, text] : {std::pair{1018, "20"}, {1019, "1.5"}})
    {
        auto& edit = ControlOf<QLineEdit>(SECTION_BSP, id);
        edit.selectAll();
        QTest::keyClicks(&edit, text);
    }
    // PVS: the full compile with three clip tests; then portals off, which takes the PVS along.
    host->SelectPage(SECTION_PVS, true);
    Click(SECTION_PVS, 1038);
    // The third row, index 2, stores a clip test count of 3.
    ClickListRow(SECTION_PVS, 1040, 2);
    // Comes after the PVS changes, because it switches the PVS stage off and thereby disables its
    // controls.
    ToggleRow(SECTION_PRT);
    // T-junction repair off.
    ToggleRow(SECTION_TJR);

    CompileSettings expected;
    expected.HSR.Enabled = false;
    expected.ESR = {true, ESR_POS_AUTO, true, 12.5f, -3.0f, 0.25f, -1};
    expected.BSP.SplitterSample = 20;
    expected.BSP.SplitHeuristic = 1.5f;
    expected.PRT.Enabled = false;
    // The stage is off, but its full compile switch and clip test count are kept.
    expected.PVS = {false, true, 3};
    expected.TJR.Enabled = false;
    ASSERT_TRUE(Settings() == expected);
    ASSERT_TRUE(doc->IsModified());

    // Save Workspace, then read the file back.
    const std::string saved = scratch.File("saved.kwp");
    ASSERT_TRUE(doc->OnSaveDocument(saved));
    EXPECT_FALSE(doc->IsModified());
    Workspace readBack;
    ASSERT_EQ(ReadWorkspace(saved, readBack, prompt), WORKSPACE_READ_OK);
    EXPECT_TRUE(readBack.Settings == expected);
    // The workspace's scene comes back as a full path in the directory of the workspace file.
    EXPECT_EQ(readBack.SceneFile, scratch.File("rooms.vln"));

    // The command line compiles the saved workspace exactly as the original one with the same
    // options set on its command line, and differently from the original as it stands.
    const QJsonObject compiled = CompileStatistics(saved, scratch.File("saved.json"));
    // The same options are given to the unchanged workspace on the command line. PVS is switched
    // off explicitly here, as in the pages it went off together with the portals.
    const QJsonObject set =
        CompileStatistics(original, scratch.File("set.json"),
                          {"OptionsHSR.Enabled=0", "OptionsESR.Enabled=1", "OptionsESR.CustomX=12.5",
                           "OptionsESR.CustomY=-3", "OptionsESR.CustomZ=0.25", "OptionsBSP.SplitterSample=20",
                           "OptionsBSP.SplitHeuristic=1.5", "OptionsPRT.Enabled=0", "OptionsPVS.Enabled=0",
                           "OptionsPVS.FullCompile=1", "OptionsPVS.ClipTestCount=3", "OptionsTJR.Enabled=0"});
    const QJsonObject unchanged = CompileStatistics(original, scratch.File("original.json"));
    EXPECT_EQ(compiled, set);
    // Guards against a comparison that proves nothing: if the options had no effect on the
    // statistics, the equality above would hold anyway.
    EXPECT_NE(compiled, unchanged);
    // A stage that is off reports 0 in its counters, while a row that is missing would give -1 and
    // fail.
    EXPECT_EQ(Statistic(compiled, "Hidden Surface Removal", "Pre-Process Polygons"), 0);
    EXPECT_GT(Statistic(unchanged, "Hidden Surface Removal", "Pre-Process Polygons"), 0);
    EXPECT_GT(Statistic(compiled, "Exterior Surface Removal", "Pre-Process Polygons"), 0);
    EXPECT_GT(Statistic(compiled, "BSP Compile", "Leaf Count"), 0);
    EXPECT_EQ(Statistic(compiled, "Portal Compile", "Portal Count"), 0);
    EXPECT_EQ(Statistic(compiled, "PVS Compile", "Compressed PVS Size"), 0);
    EXPECT_EQ(Statistic(compiled, "T-Junction Repair", "Scene Polygons"), 0);
    EXPECT_GT(Statistic(unchanged, "T-Junction Repair", "Scene Polygons"), 0);
}

// Adds nothing to the fixture; it gives the tests that need the whole main window a suite name of
// their own.
class GuiPagesShell : public ShellFixture
{
};

TEST_F(GuiPagesShell, MainWindowKeysReachTheirCommandsWhileAPageHasTheFocus)
{
    window->show();
    // Keyboard focus and shortcuts work in the active window only, so the test waits for the
    // activation before it presses a key.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    CCompilerDoc* doc = docs->OpenDocument(QString::fromStdString(SourcePath("examples/rooms.kwp")));
    ASSERT_NE(doc, nullptr);
    auto* view = dynamic_cast<CCompilerView*>(doc->GetView());
    ASSERT_NE(view, nullptr);
    auto* host = qobject_cast<COptionsPageHost*>(view->GetPageHost());
    ASSERT_NE(host, nullptr);
    host->SelectPage(SECTION_BSP, true);
    COptionsPage& bsp = *host->GetPage(SECTION_BSP);
    // Each compile is held at its first line until the keys have been pressed.
    CGatedView gated(*doc, *view);

    // Each control kind of a page, and the stage list itself.
    QWidget* const focused[] = {bsp.GetControl(1019), bsp.GetControl(1018), bsp.GetControl(1017),
                                bsp.GetControl(1020), &host->GetList()};
    // A compile brings another upper tab to the front, and a control on a hidden tab cannot hold
    // the focus. The options tab is therefore put back first, each time the focus is needed.
    const auto focusOn = [&](QWidget* widget)
    {
        view->GetUpperTabs().GetTabBar().setCurrentIndex(0);
        widget->setFocus();
        ASSERT_TRUE(widget->hasFocus());
    };
    for (QWidget* widget : focused)
    {
        SCOPED_TRACE(widget->metaObject()->className());
        // F7 compiles; once there is a result Ctrl+E opens the export dialog, and Ctrl+I asks about
        // replacing the scene.
        focusOn(widget);
        // The gate is closed before F7, so the run cannot finish before its status has been
        // checked.
        gated.HoldAtTheStart();
        QTest::keyClick(widget, Qt::Key_F7);
        ASSERT_EQ(doc->GetCompiler().GetStatus(), STATUS_RUNNING);
        ASSERT_TRUE(gated.Gate.WaitUntilHeld());
        gated.Gate.Open();
        ASSERT_TRUE(WaitUntilIdle(*doc));
        // The finished compile has left another tab in front, so the focus is set anew before the
        // next two commands.
        focusOn(widget);
        // Each answer is queued before its key. No file name stands for a cancelled dialog, and
        // IDNO keeps the scene, so the following rounds work on the same document.
        prompt.AnswerFile(std::nullopt);
        QTest::keyClick(widget, Qt::Key_E, Qt::ControlModifier);
        prompt.AnswerMessage(IDNO);
        QTest::keyClick(widget, Qt::Key_I, Qt::ControlModifier);
        ASSERT_EQ(prompt.Questions().size(), 2u);
        EXPECT_EQ(prompt.Questions()[0].Text, EXPORT_TITLE);
        EXPECT_EQ(prompt.Questions()[1].Text, REPLACE_SCENE_TEXT);
        // The next control's count of two questions has to start from none.
        prompt.Clear();
        // Ctrl+Break (Ctrl+Pause) and Escape stop a run.
        for (const QKeyCombination stop :
             {QKeyCombination(Qt::CTRL, Qt::Key_Pause), QKeyCombination(Qt::Key_Escape)})
        {
            focusOn(widget);
            gated.HoldAtTheStart();
            QTest::keyClick(widget, Qt::Key_F7);
            ASSERT_EQ(doc->GetCompiler().GetStatus(), STATUS_RUNNING);
            ASSERT_TRUE(gated.Gate.WaitUntilHeld());
            // F7 has moved the tabs again; the stop key must come from the page's control and not
            // from the log.
            focusOn(widget);
            QTest::keyClick(widget, stop.key(), stop.keyboardModifiers());
            // The worker is still held at the gate, so the status cannot have moved past
            // cancelling. It can end only after the gate is opened below.
            EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_CANCELLING);
            gated.Gate.Open();
            ASSERT_TRUE(WaitUntilIdle(*doc));
            EXPECT_FALSE(doc->CanExport()) << "the run was stopped and its results released";
        }
    }
    // A key that is no command still reaches the control.
    auto& heuristic = *bsp.GetControlAs<QLineEdit>(1019);
    focusOn(&heuristic);
    heuristic.setCursorPosition(static_cast<int>(heuristic.text().size()));
    QTest::keyClick(&heuristic, Qt::Key_5);
    // The example workspace has a heuristic of 3, so a 5 typed at the end gives "35".
    EXPECT_EQ(heuristic.text(), "35");
    // The typed digit has modified the document; the flag is cleared before the fixture closes it.
    doc->SetModifiedFlag(false);
}

// Holds a run at its start, pauses it, changes two stage switches in the view and resumes. The
// statistics then tell which switches the stages have used.
TEST_F(GuiPages, OptionsChangedDuringACompileAreUsedByTheStagesStillToCome)
{
    Open(CompileSettings());
    view = std::make_unique<CCompilerView>(*doc);
    auto* viewHost = qobject_cast<COptionsPageHost*>(view->GetPageHost());
    ASSERT_NE(viewHost, nullptr);
    view->show();

    // Held at its first line, the run is paused before any stage has read its switch.
    CGatedView gated(*doc, *view);
    gated.HoldAtTheStart();
    doc->OnCompile();
    ASSERT_EQ(doc->GetCompiler().GetStatus(), STATUS_RUNNING);
    ASSERT_TRUE(gated.Gate.WaitUntilHeld());
    // The pause is requested while the worker is still held, so that the run meets it as soon as
    // the gate opens and before a stage begins.
    doc->OnPause();
    ASSERT_EQ(doc->GetCompiler().GetStatus(), STATUS_PAUSED);
    gated.Gate.Open();

    // Back on the options while the run waits: switch T-junction repair off, make ESR run.
    view->GetUpperTabs().GetTabBar().setCurrentIndex(0);
    ASSERT_TRUE(viewHost->isVisible());
    // Does by hand what ToggleRow() does, since that helper works on the fixture's own host and
    // this one belongs to the view.
    QListWidget& list = viewHost->GetList();
    list.setFocus();
    list.setCurrentRow(SECTION_TJR);
    QTest::keyClick(&list, Qt::Key_Space);
    list.setCurrentRow(SECTION_ESR);
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_FALSE(viewHost->IsStageChecked(SECTION_TJR));
    EXPECT_TRUE(viewHost->IsStageChecked(SECTION_ESR));
    EXPECT_TRUE(doc->IsModified());

    // On a paused run the compile command continues it instead of starting a new one.
    doc->OnCompile(); // resumes
    ASSERT_TRUE(WaitUntilIdle(*doc));
    ESRStatistics esr;
    TJRStatistics tjr;
    BSPStatistics bsp;
    // The section number decides which statistics are filled in, so it has to match the type of
    // the structure passed.
    doc->GetCompiler().GetStatistics(SECTION_ESR, &esr);
    doc->GetCompiler().GetStatistics(SECTION_TJR, &tjr);
    doc->GetCompiler().GetStatistics(SECTION_BSP, &bsp);
    // ESR was off when the run started and has counted polygons, and T-junction repair was on and
    // has counted none: both took the switches set during the pause. The leaf count shows that the
    // run itself went through.
    EXPECT_GT(esr.PreProcessPolygons, 0);
    EXPECT_EQ(tjr.ScenePolygons, 0);
    EXPECT_GT(bsp.LeafCount, 0);
}

} // namespace
