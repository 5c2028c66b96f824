// The workspace manager behind File and Window: opening (also by dropping files and from the
// recent-file list), a file opened twice, what cannot be opened, and the Window commands.
#include "gui/shell/MDIPersistWnd.h"
#include "gui/view/CompilerDoc.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ShellFixture.h"

#include <QAction>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

namespace
{
class GuiShellDocuments : public ShellFixture
{
protected:
    QString Example() const { return QString::fromStdString(SourcePath("examples/rooms.kwp")); }
    // A copy of the example workspace (and its scene) under name in the test's folder.
    QString CopyOfExample(const QString& name)
    {
        const QString scene = folder.filePath("rooms.vln");
        if (!QFileInfo::exists(scene))
            QFile::copy(QString::fromStdString(SourcePath("examples/rooms.vln")), scene);
        const QString path = folder.filePath(name);
        QFile::copy(Example(), path);
        return path;
    }
    size_t OpenWindows() const { return static_cast<size_t>(window->GetMdiArea()->subWindowList().size()); }
};
} // namespace

TEST_F(GuiShellDocuments, DroppedFilesOpenAsWorkspaces)
{
    const QString first = CopyOfExample("first.kwp");
    const QString second = CopyOfExample("second.kwp");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    window->show();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(OpenWindows(), 2u);
    EXPECT_EQ(CDocManager::Title(*window->GetActiveDocument()).toStdString(), "second.kwp");
    // Both went to the front of the recent-file list, the later one first.
    EXPECT_EQ(docs->GetRecentFiles(), (QStringList{second, first}));
}

TEST_F(GuiShellDocuments, AWorkspaceOpenTwiceKeepsOneWindow)
{
    CCompilerDoc* doc = docs->OpenDocument(Example());
    ASSERT_NE(doc, nullptr);
    docs->NewDocument();
    ASSERT_NE(window->GetActiveDocument(), doc);
    EXPECT_EQ(docs->OpenDocument(Example()), doc);
    EXPECT_EQ(OpenWindows(), 2u);
    EXPECT_EQ(window->GetActiveDocument(), doc);
}

TEST_F(GuiShellDocuments, TheRecentFileListKeepsFourAndDropsWhatCannotBeOpened)
{
    QStringList paths;
    for (const char* name : {"a.kwp", "b.kwp", "c.kwp", "d.kwp", "e.kwp"})
    {
        paths.push_front(CopyOfExample(name));
        ASSERT_NE(docs->OpenDocument(paths.front()), nullptr);
    }
    EXPECT_EQ(docs->GetRecentFiles(), paths.mid(0, 4));
    // The menu shows them numbered, the most recent first.
    EXPECT_TRUE(window->GetCommand(CMD_RECENT_FIRST)->text().startsWith("&1 "));
    EXPECT_TRUE(window->GetCommand(CMD_RECENT_FIRST)->text().endsWith("e.kwp"));
    EXPECT_TRUE(window->GetCommand(CMD_RECENT_FIRST + 3)->text().endsWith("b.kwp"));

    // Entry 2 vanishes from the disk: choosing it says so and takes it off the list.
    ASSERT_TRUE(docs->CloseAll());
    ASSERT_TRUE(QFile::remove(paths[1]));
    prompt.AnswerMessage(IDOK);
    window->GetCommand(CMD_RECENT_FIRST + 1)->trigger();
    ASSERT_EQ(prompt.MessageTexts().size(), 1u);
    EXPECT_EQ(prompt.MessageTexts()[0], "Could not open the workspace '" + paths[1].toStdString() + "'.");
    EXPECT_EQ(docs->GetRecentFiles(), (QStringList{paths[0], paths[2], paths[3]}));
    EXPECT_FALSE(window->GetCommand(CMD_RECENT_FIRST + 3)->isVisible());

    // The list lives in the settings: a new manager over them sees it.
    CDocManager again(prompt, *settings);
    EXPECT_EQ(again.GetRecentFiles(), (QStringList{paths[0], paths[2], paths[3]}));
}

TEST_F(GuiShellDocuments, AFileThatIsNoWorkspaceIsRefusedWithTheReadersMessage)
{
    const QString path = folder.filePath("notes.kwp");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("just some text\n");
    }
    prompt.AnswerMessage(IDOK);
    EXPECT_EQ(docs->OpenDocument(path), nullptr);
    EXPECT_EQ(prompt.MessageTexts(),
              (std::vector<std::string>{"This is not a valid or recognised file format."}));
    EXPECT_EQ(OpenWindows(), 0u);
    EXPECT_TRUE(docs->GetRecentFiles().isEmpty());
}

TEST_F(GuiShellDocuments, SaveWritesTheWorkspaceAndAFailedSaveSaysSo)
{
    const QString path = CopyOfExample("saved.kwp");
    CCompilerDoc* doc = docs->OpenDocument(path);
    ASSERT_NE(doc, nullptr);
    doc->SetModifiedFlag();
    ASSERT_TRUE(QFile::remove(path));
    window->GetCommand(CMD_SAVE.Id)->trigger();
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(doc->IsModified());

    // Save As into a folder that does not exist: the user hears of it and the workspace stays as it was.
    const std::string unwritable = folder.filePath("missing/other.kwp").toStdString();
    doc->SetModifiedFlag();
    prompt.AnswerFile(unwritable);
    prompt.AnswerMessage(IDOK);
    window->GetCommand(CMD_SAVE_AS.Id)->trigger();
    ASSERT_EQ(prompt.MessageTexts().size(), 1u);
    EXPECT_EQ(prompt.MessageTexts()[0], "Could not save the workspace '" + unwritable + "'.");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(CDocManager::Title(*doc).toStdString(), "saved.kwp");
}

TEST_F(GuiShellDocuments, WindowCommandsPlaceTheFixedSizeWindows)
{
    window->resize(1400, 1000);
    window->show();
    docs->OpenDocument(CopyOfExample("one.kwp"));
    docs->OpenDocument(CopyOfExample("two.kwp"));
    const QList<QMdiSubWindow*> frames = window->GetMdiArea()->subWindowList(QMdiArea::CreationOrder);
    ASSERT_EQ(frames.size(), 2);
    const QSize size = frames[0]->size();

    window->GetCommand(CMD_TILE_VERT.Id)->trigger();
    EXPECT_EQ(frames[0]->pos(), QPoint(0, 0));
    EXPECT_EQ(frames[1]->pos().y(), 0);
    EXPECT_GT(frames[1]->pos().x(), 0);

    window->GetCommand(CMD_TILE_HORZ.Id)->trigger();
    EXPECT_EQ(frames[0]->pos(), QPoint(0, 0));
    EXPECT_EQ(frames[1]->pos().x(), 0);
    EXPECT_GT(frames[1]->pos().y(), 0);

    window->GetCommand(CMD_CASCADE.Id)->trigger();
    const QPoint step = frames[1]->pos() - frames[0]->pos();
    EXPECT_GT(step.x(), 0);
    EXPECT_EQ(step.x(), step.y());
    // Nothing resized them: a workspace window keeps the size of its form.
    EXPECT_EQ(frames[0]->size(), size);
    EXPECT_EQ(frames[1]->size(), size);
    EXPECT_FALSE(frames[0]->windowFlags() & Qt::WindowMaximizeButtonHint);

    // The window list activates the window chosen.
    QMenu* windowMenu = window->GetShownMenus()[2];
    emit windowMenu->aboutToShow();
    QAction* first = windowMenu->actions().at(windowMenu->actions().size() - 2);
    EXPECT_EQ(first->text().toStdString(), "&1 one.kwp");
    first->trigger();
    EXPECT_EQ(window->GetActiveFrame(), frames[0]);
}
