// Closing a workspace window or the program while compiles run: asked, stopped, refused until the
// runs have ended; and the save question of a modified workspace.
#include "gui/shell/MDIPersistWnd.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "tests/gui/support/GatedView.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ShellFixture.h"

#include <QAction>
#include <QMdiArea>

namespace
{
class GuiShellClose : public ShellFixture
{
protected:
    void TearDown() override
    {
        LetRunsGo();
        ShellFixture::TearDown();
    }
    // A workspace window over the example, its compile started, held at its first line and paused:
    // its status changes only by what the test does until LetRunsGo.
    CCompilerDoc* StartPausedCompile()
    {
        CCompilerDoc* doc = docs->NewDocument();
        EXPECT_TRUE(doc->OnOpenDocument(SourcePath("examples/rooms.kwp")));
        window->UpdateCommands();
        auto& gated = gatedViews.emplace_back(std::make_unique<CGatedView>(
            *doc, *qobject_cast<CCompilerView*>(window->FindFrame(doc)->widget())));
        gated->HoldAtTheStart();
        doc->OnCompile();
        EXPECT_TRUE(gated->Gate.WaitUntilHeld());
        doc->OnPause();
        EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_PAUSED);
        return doc;
    }
    void LetRunsGo()
    {
        for (const auto& gated : gatedViews)
            if (gated->Gate.Held())
                gated->Gate.Open();
    }
    std::vector<std::unique_ptr<CGatedView>> gatedViews;
    size_t OpenWindows() const { return static_cast<size_t>(window->GetMdiArea()->subWindowList().size()); }
};
} // namespace

TEST_F(GuiShellClose, AWorkspaceWindowDuringACompileAsksStopsAndStaysUntilIdle)
{
    // The close box and Window, Close take the same path.
    for (const bool fromMenu : {false, true})
    {
        SCOPED_TRACE(fromMenu ? "Window, Close" : "close box");
        prompt.Clear();
        CCompilerDoc* doc = StartPausedCompile();
        CMDIPersistWnd* frame = window->FindFrame(doc);
        ASSERT_NE(frame, nullptr);
        const auto close = [&]
        {
            if (fromMenu)
                window->GetCommand(CMD_CLOSE.Id)->trigger();
            else
                frame->close();
        };

        prompt.AnswerMessage(IDNO);
        close();
        EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_PAUSED); // No cancels nothing
        ASSERT_EQ(OpenWindows(), 1u);

        prompt.AnswerMessage(IDYES);
        close();
        EXPECT_EQ(doc->GetCompiler().GetStatus(), STATUS_CANCELLING);
        EXPECT_EQ(OpenWindows(), 1u); // stopped, but still there
        ASSERT_EQ(prompt.MessageTexts().size(), 2u);
        EXPECT_EQ(prompt.MessageTexts()[1], CLOSE_WHILE_COMPILING_TEXT);
        EXPECT_EQ(prompt.Questions()[1].Flags, MB_YESNO | MB_ICONWARNING);

        // Once the run has wound down, the window closes without a question.
        LetRunsGo();
        ASSERT_TRUE(WaitUntilIdle(*doc));
        close();
        EXPECT_EQ(OpenWindows(), 0u);
        EXPECT_TRUE(docs->GetDocuments().empty());
        EXPECT_EQ(prompt.Questions().size(), 2u);
    }
}

TEST_F(GuiShellClose, ExitWhileTwoWorkspacesCompileAsksOnceStopsBothAndASecondExitCloses)
{
    window->show();
    CCompilerDoc* first = StartPausedCompile();
    CCompilerDoc* second = StartPausedCompile();

    prompt.AnswerMessage(IDNO);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(first->GetCompiler().GetStatus(), STATUS_PAUSED);
    EXPECT_EQ(second->GetCompiler().GetStatus(), STATUS_PAUSED);

    prompt.AnswerMessage(IDYES);
    window->GetCommand(CMD_EXIT.Id)->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(first->GetCompiler().GetStatus(), STATUS_CANCELLING);
    EXPECT_EQ(second->GetCompiler().GetStatus(), STATUS_CANCELLING);
    // One question per Exit, however many workspaces compile.
    ASSERT_EQ(prompt.MessageTexts(),
              (std::vector<std::string>{EXIT_WHILE_COMPILING_TEXT, EXIT_WHILE_COMPILING_TEXT}));
    EXPECT_EQ(prompt.Questions()[1].Flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(OpenWindows(), 2u);

    LetRunsGo();
    ASSERT_TRUE(WaitUntilIdle(*first));
    ASSERT_TRUE(WaitUntilIdle(*second));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(docs->GetDocuments().empty());
    EXPECT_EQ(prompt.Questions().size(), 2u);
}

TEST_F(GuiShellClose, WorkspacesOpenedWhileTheExitQuestionIsUpDoNotDerailTheWalk)
{
    window->show();
    CCompilerDoc* first = StartPausedCompile();
    CCompilerDoc* second = StartPausedCompile();
    // Forwarded workspaces arrive while the box is up: the list of documents grows under the walk.
    prompt.WhileNextQuestionIsUp(
        [this]
        {
            for (int i = 0; i < 16; ++i)
                docs->NewDocument();
        });
    prompt.AnswerMessage(IDYES);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(first->GetCompiler().GetStatus(), STATUS_CANCELLING);
    EXPECT_EQ(second->GetCompiler().GetStatus(), STATUS_CANCELLING);
    EXPECT_EQ(prompt.MessageTexts().size(), 1u);
    EXPECT_EQ(OpenWindows(), 18u);
}

TEST_F(GuiShellClose, ClosingAllAsksEveryModifiedWorkspaceBeforeClosingAny)
{
    CCompilerDoc* first = docs->NewDocument();
    CCompilerDoc* second = docs->NewDocument();
    first->SetModifiedFlag();
    second->SetModifiedFlag();
    window->show();

    // No for the one asked first, Cancel for the next: nothing closes.
    prompt.AnswerMessage(IDNO);
    prompt.AnswerMessage(IDCANCEL);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(prompt.MessageTexts().size(), 2u);
    EXPECT_EQ(OpenWindows(), 2u);
    EXPECT_EQ(docs->GetDocuments().size(), 2u);

    // No to both: both close, without being asked again.
    prompt.Clear();
    prompt.AnswerMessage(IDNO);
    prompt.AnswerMessage(IDNO);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(prompt.MessageTexts().size(), 2u);
    EXPECT_TRUE(docs->GetDocuments().empty());
}

TEST_F(GuiShellClose, AModifiedWorkspaceAsksToSaveAndCancelKeepsItOpen)
{
    CCompilerDoc* doc = docs->NewDocument();
    doc->SetModifiedFlag();
    window->show();

    prompt.AnswerMessage(IDCANCEL);
    EXPECT_FALSE(window->close());
    ASSERT_EQ(prompt.MessageTexts(), (std::vector<std::string>{"Save changes to Untitled?"}));
    EXPECT_EQ(prompt.Questions()[0].Flags, MB_YESNOCANCEL | MB_ICONWARNING);
    EXPECT_EQ(OpenWindows(), 1u);

    // Yes saves through Save As, into the file chosen.
    const QString target = folder.filePath("saved.kwp");
    prompt.AnswerMessage(IDYES);
    prompt.AnswerFile(target.toStdString());
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(prompt.Questions().back().Request.Title, "Save As");
    EXPECT_EQ(prompt.Questions().back().Request.InitialName, "Untitled");
    EXPECT_EQ(docs->GetRecentFiles(), QStringList{target});
}
