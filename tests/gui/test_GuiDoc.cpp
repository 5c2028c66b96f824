// The workspace document: its commands' enable rules through a compile, Import and its questions,
// the close rule while a run is active, and destroying a document or its view mid-run.
#include "gui/shell/QtPrompt.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "gui/view/LogWindow.h"
#include "tests/gui/support/GatedView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"
#include "tests/support/ScratchDir.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

namespace
{

struct Commands
{
    bool Import, Export, Compile, Pause, Stop;
    bool operator==(const Commands&) const = default;
};

Commands Enabled(const CCompilerDoc& doc)
{
    return {doc.CanImport(), doc.CanExport(), doc.CanCompile(), doc.CanPause(), doc.CanStop()};
}

std::ostream& operator<<(std::ostream& out, const Commands& c)
{
    return out << "Import " << c.Import << " Export " << c.Export << " Compile " << c.Compile << " Pause "
               << c.Pause << " Stop " << c.Stop;
}

std::string Row(QTreeWidget& list, int row, int column)
{
    QTreeWidgetItem* item = list.topLevelItem(row);
    return item ? item->text(column).toStdString() : std::string("<missing>");
}

class GuiDoc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        doc = std::make_unique<CCompilerDoc>(prompt);
        ASSERT_TRUE(doc->OnNewDocument());
        view = std::make_unique<CCompilerView>(*doc);
    }
    void TearDown() override
    {
        view.reset();
        doc.reset();
        EXPECT_TRUE(prompt.AllAnswered());
    }
    void OpenExample() { ASSERT_TRUE(doc->OnOpenDocument(SourcePath("examples/rooms.kwp"))); }

    CScriptedPrompt prompt;
    std::unique_ptr<CCompilerDoc> doc;
    std::unique_ptr<CCompilerView> view;
};

TEST_F(GuiDoc, NewDocumentEnablesOnlyImport)
{
    EXPECT_EQ(Enabled(*doc), (Commands{true, false, false, false, false}));
    EXPECT_FALSE(doc->IsModified());
    // Disabled commands do nothing.
    doc->OnCompile();
    doc->OnExport();
    doc->OnPause();
    doc->OnStop();
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_IDLE);
    EXPECT_FALSE(doc->IsCompiling());
    EXPECT_TRUE(prompt.Questions().empty());
    EXPECT_EQ(Row(view->GetPropertyList(), 0, 0), "Filename");
    EXPECT_EQ(Row(view->GetPropertyList(), 0, 1), "<none>");
}

TEST_F(GuiDoc, ImportRecordsTheSceneMarksModifiedAndFillsFilename)
{
    QSignalSpy changes(doc.get(), &CCompilerDoc::StateChanged);
    const std::string chosen = "/levels/deep/Castle Keep.vln"; // need not exist
    prompt.AnswerFile(chosen);
    doc->OnImport();

    ASSERT_EQ(prompt.Questions().size(), 1u); // no replace question without a scene
    const CScriptedPrompt::Question& dialog = prompt.Questions()[0];
    EXPECT_EQ(dialog.Type, CScriptedPrompt::OPEN_FILE);
    EXPECT_EQ(dialog.Text, "Select Geometry File");
    // The dialog opens on its first filter: it shows scene files and level sources alike, and the
    // filters of each kind follow it.
    const QStringList filters = CQtPrompt::ToNameFilters(dialog.Request.Filter);
    ASSERT_FALSE(filters.isEmpty());
    const auto shows = [](const QString& filter, const QString& file)
    {
        const QString patterns = filter.section('(', -1).chopped(1);
        for (const QString& pattern : patterns.split(' ', Qt::SkipEmptyParts))
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                    .match(file)
                    .hasMatch())
                return true;
        return false;
    };
    for (const QString file : {"dm3.map", "DM3.MAP", "rooms.vln", "ROOMS.VLN"})
        EXPECT_TRUE(shows(filters.front(), file)) << file.toStdString();
    EXPECT_FALSE(shows(filters.front(), "rooms.kwp"));
    EXPECT_NE(
        dialog.Request.Filter.find("|Vorlane (*.vln)|*.VLN|Map Files (*.map)|*.MAP|All Files (*.*)|*.*|"),
        std::string::npos);
    EXPECT_EQ(dialog.Request.DefaultExtension, ".VLN");
    EXPECT_FALSE(dialog.Request.MustExist);

    EXPECT_EQ(doc->GetSceneFile(), chosen);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(Enabled(*doc), (Commands{true, false, true, false, false}));
    EXPECT_EQ(Row(view->GetPropertyList(), 0, 1), "Castle Keep.vln");

    // The folder is remembered for the next dialog, with its trailing separator.
    prompt.AnswerMessage(IDYES);
    prompt.AnswerFile(std::nullopt); // Cancel changes nothing
    doc->OnImport();
    ASSERT_EQ(prompt.Questions().size(), 3u);
    EXPECT_EQ(prompt.Questions()[2].Request.InitialFolder, "/levels/deep/");
    EXPECT_EQ(doc->GetSceneFile(), chosen);
}

TEST_F(GuiDoc, ImportAnsweredNoKeepsTheScene)
{
    OpenExample();
    const std::string scene = doc->GetSceneFile();
    ASSERT_FALSE(scene.empty());
    EXPECT_FALSE(doc->IsModified());
    prompt.AnswerMessage(IDNO);
    doc->OnImport();
    ASSERT_EQ(prompt.Questions().size(), 1u); // no file dialog after No
    EXPECT_EQ(prompt.Questions()[0].Text, REPLACE_SCENE_TEXT);
    EXPECT_EQ(prompt.Questions()[0].Flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(doc->GetSceneFile(), scene);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(GuiDoc, DuringARunOnlyPauseAndStopAndWhilePausedCompileResumes)
{
    OpenExample();
    QSignalSpy changes(doc.get(), &CCompilerDoc::StateChanged);
    // Held at its first line, the run is under way while the commands are tried.
    CGatedView gated(*doc, *view);
    gated.HoldAtTheStart();
    doc->OnCompile();
    ASSERT_TRUE(gated.Gate.WaitUntilHeld());
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_RUNNING);
    EXPECT_EQ(Enabled(*doc), (Commands{false, false, false, true, true}));
    EXPECT_EQ(view->GetUpperTabs().GetTabBar().currentIndex(), 1); // the build page
    EXPECT_TRUE(view->GetPreview()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->GetPageHost()->isVisibleTo(view.get()));
    doc->OnCompile(); // F7 while running does nothing
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_RUNNING);

    doc->OnPause();
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_PAUSED);
    EXPECT_EQ(Enabled(*doc), (Commands{false, false, true, false, true}));
    EXPECT_TRUE(doc->IsCompiling());

    doc->OnCompile(); // F7 while paused resumes
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_RUNNING);
    gated.Gate.Open();
    ASSERT_TRUE(WaitUntilIdle(*doc));
    EXPECT_EQ(Enabled(*doc), (Commands{true, true, true, false, false}));
    EXPECT_GE(changes.count(), 3); // start, pause, resume, end each re-query the rules
    const std::string general = view->GetLogWindow().GetSink().GetText(0);
    EXPECT_NE(general.find("Beginning compilation run - Success"), std::string::npos) << general;
}

TEST_F(GuiDoc, WhileCancellingOnlyStopAndStopRepeats)
{
    OpenExample();
    CGatedView gated(*doc, *view);
    gated.HoldAtTheStart();
    doc->OnCompile();
    ASSERT_TRUE(gated.Gate.WaitUntilHeld());
    doc->OnStop();
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_CANCELLING);
    EXPECT_EQ(Enabled(*doc), (Commands{false, false, false, false, true}));
    doc->OnStop();
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_CANCELLING);
    gated.Gate.Open();
    ASSERT_TRUE(WaitUntilIdle(*doc));
    // A cancelled run keeps nothing to export.
    EXPECT_EQ(Enabled(*doc), (Commands{true, false, true, false, false}));
}

TEST_F(GuiDoc, ClosingDuringACompileAsksStopsAndRefusesUntilIdle)
{
    OpenExample();
    CGatedView gated(*doc, *view);
    gated.HoldAtTheStart();
    doc->OnCompile();
    ASSERT_TRUE(gated.Gate.WaitUntilHeld());
    doc->OnPause();

    prompt.AnswerMessage(IDNO);
    EXPECT_FALSE(doc->QueryClose());
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_PAUSED); // No cancels nothing

    prompt.AnswerMessage(IDYES);
    EXPECT_FALSE(doc->QueryClose()); // Yes stops, but the window stays
    EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_CANCELLING);
    ASSERT_EQ(prompt.MessageTexts().size(), 2u);
    EXPECT_EQ(prompt.MessageTexts()[1], CLOSE_WHILE_COMPILING_TEXT);
    EXPECT_EQ(prompt.Questions()[1].Flags, MB_YESNO | MB_ICONWARNING);

    prompt.AnswerMessage(IDNO);
    EXPECT_FALSE(doc->QueryClose()); // still winding down: asked again, refused
    gated.Gate.Open();
    ASSERT_TRUE(WaitUntilIdle(*doc));
    EXPECT_TRUE(doc->QueryClose()); // idle: closes without a question
    EXPECT_EQ(prompt.Questions().size(), 3u);
}

TEST_F(GuiDoc, DestroyingTheViewOrTheDocumentDuringACompileStopsAndJoinsFirst)
{
    OpenExample();
    {
        // The view goes while the worker is mid-run, writing to the view's log window.
        CGatedView gated(*doc, *view);
        gated.HoldAtTheStart();
        doc->OnCompile();
        ASSERT_TRUE(gated.Gate.WaitUntilHeld());
        gated.Gate.Open();
        view.reset();
        EXPECT_FALSE(doc->IsCompiling());
        EXPECT_EQ(doc->GetCompiler().GetSink(), nullptr);
        EXPECT_FALSE(doc->CanExport()); // the run was cancelled
    }
    {
        // A paused run is stopped too.
        view = std::make_unique<CCompilerView>(*doc);
        CGatedView gated(*doc, *view);
        gated.HoldAtTheStart();
        doc->OnCompile();
        ASSERT_TRUE(gated.Gate.WaitUntilHeld());
        doc->OnPause();
        gated.Gate.Open();
        view.reset();
        EXPECT_FALSE(doc->IsCompiling());
        doc.reset();
    }

    // The document going first, mid-run (its load written), stops and joins too; its view then only
    // lets go of it.
    doc = std::make_unique<CCompilerDoc>(prompt);
    OpenExample();
    view = std::make_unique<CCompilerView>(*doc);
    CGatedView gated(*doc, *view);
    gated.Gate.HoldAt(CRunGate::Point::Write(STAGE_HSR, ""));
    doc->OnCompile();
    ASSERT_TRUE(gated.Gate.WaitUntilHeld());
    CLogWindow& log = view->GetLogWindow();
    gated.Gate.Open();
    doc.reset();
    EXPECT_NE(log.GetSink().GetText(0).find("Beginning compilation run - Success"), std::string::npos);
    view.reset();
}

TEST_F(GuiDoc, AFailedExportNamesTheFileAndTheReason)
{
    OpenExample();
    doc->OnCompile();
    ASSERT_TRUE(WaitUntilIdle(*doc));
    ASSERT_TRUE(doc->CanExport());
    const std::string target = "/nonexistent-folder-of-kestrin/out.bwf";
    prompt.AnswerFile(target);
    prompt.AnswerMessage(IDOK);
    doc->OnExport();
    ASSERT_EQ(prompt.Questions().size(), 2u);
    EXPECT_EQ(prompt.Questions()[0].Type, CScriptedPrompt::SAVE_FILE);
    EXPECT_EQ(prompt.Questions()[0].Text, "Select Output Geometry File");
    EXPECT_TRUE(prompt.Questions()[0].Request.ConfirmOverwrite);
    const CScriptedPrompt::Question& message = prompt.Questions()[1];
    EXPECT_EQ(message.Flags, MB_OK | MB_ICONERROR);
    EXPECT_NE(message.Text.find(target), std::string::npos) << message.Text;
    EXPECT_GT(message.Text.size(), target.size() + 60) << "the reason is missing: " << message.Text;
}

// The export never writes over the files the workspace is made of (once it replaced the scene it was
// compiled from): the compile's own check, with a message that says which file it is.
TEST_F(GuiDoc, AnExportOntoTheWorkspaceOrItsSceneIsRefused)
{
    CScratchDir dir;
    const std::string scene = dir.Write("rooms.vln", CScratchDir::Read(SourcePath("examples/rooms.vln")));
    const std::string workspace = dir.Write("rooms.kwp", CScratchDir::Read(SourcePath("examples/rooms.kwp")));
    ASSERT_TRUE(doc->OnOpenDocument(workspace));
    doc->OnCompile();
    ASSERT_TRUE(WaitUntilIdle(*doc));
    const std::pair<std::string, const char*> cases[] = {{scene, "is the scene file"},
                                                         {dir.File("./rooms.kwp"), "is the workspace file"}};
    for (const auto& [target, says] : cases)
    {
        SCOPED_TRACE(target);
        const size_t asked = prompt.Questions().size();
        prompt.AnswerFile(target);
        prompt.AnswerMessage(IDOK);
        doc->OnExport();
        ASSERT_EQ(prompt.Questions().size(), asked + 2);
        EXPECT_EQ(prompt.Questions().back().Flags, MB_OK | MB_ICONERROR);
        EXPECT_NE(prompt.Questions().back().Text.find(says), std::string::npos)
            << prompt.Questions().back().Text;
    }
    EXPECT_EQ(CScratchDir::Read(scene), CScratchDir::Read(SourcePath("examples/rooms.vln")));
    EXPECT_EQ(CScratchDir::Read(workspace), CScratchDir::Read(SourcePath("examples/rooms.kwp")));
}

// A full PVS stopped with Stop keeps its rows beside the workspace; the next Compile goes on from them,
// says so in the general pane and exports the bytes of a compile that was never stopped.
TEST_F(GuiDoc, AStoppedFullPVSResumesOnTheNextCompile)
{
    CScratchDir dir;
    dir.Write("rooms.vln", CScratchDir::Read(SourcePath("examples/rooms.vln")));
    ASSERT_TRUE(
        doc->OnOpenDocument(dir.Write("rooms.kwp", CScratchDir::Read(SourcePath("examples/rooms.kwp")))));
    OptionsPVS pvs;
    doc->GetStageOptions(SECTION_PVS, &pvs);
    pvs.FullCompile = true;
    doc->SetStageOptions(SECTION_PVS, &pvs);
    const std::string state = dir.File("rooms.pvs-state");
    auto compileAndExport = [&](const std::string& name)
    {
        doc->OnCompile();
        EXPECT_TRUE(WaitUntilIdle(*doc));
        prompt.AnswerFile(dir.File(name));
        doc->OnExport();
        return CScratchDir::Read(dir.File(name));
    };
    const std::string whole = compileAndExport("whole.bwf");
    ASSERT_FALSE(whole.empty());
    EXPECT_FALSE(std::filesystem::exists(state));

    {
        CGatedView gated(*doc, *view);
        gated.Gate.HoldAt(CRunGate::Point::Step(STAGE_PVS, "Full PVS compile progress", 5));
        doc->OnCompile();
        ASSERT_TRUE(gated.Gate.WaitUntilHeld());
        doc->OnStop();
        gated.Gate.Open();
        ASSERT_TRUE(WaitUntilIdle(*doc));
    }
    ASSERT_TRUE(std::filesystem::exists(state));
    EXPECT_NE(view->GetLogWindow().GetSink().GetText(PANE_GENERAL).find("are kept in '" + state + "'"),
              std::string::npos);

    EXPECT_TRUE(compileAndExport("resumed.bwf") == whole);
    const std::string general = view->GetLogWindow().GetSink().GetText(PANE_GENERAL);
    EXPECT_TRUE(QRegularExpression(
                    "the full PVS resumed from '.*rooms.pvs-state': \\d+ of \\d+ entries were already done")
                    .match(QString::fromStdString(general))
                    .hasMatch())
        << general;
    EXPECT_FALSE(std::filesystem::exists(state));
}

} // namespace
