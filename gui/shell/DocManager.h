#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CCompilerDoc;
class CPrompt;
class QSettings;

// The open workspaces and the document commands that are not the workspace's own: New, Open,
// Save, Save As, Close and the four-entry recent-file list. The manager owns the documents; the
// main window gives each one a workspace window when DocumentOpened is emitted and takes it away
// on DocumentClosing, before the document is destroyed.
//
// Every question goes through the application's prompt. A document is only ever destroyed while
// its compiler is idle (the windows refuse to close otherwise).
class CDocManager : public QObject
{
    Q_OBJECT

public:
    // prompt and settings must outlive the manager.
    CDocManager(CPrompt& prompt, QSettings& settings, QObject* parent = nullptr);
    ~CDocManager() override;

    // File, New: an empty workspace.
    CCompilerDoc* NewDocument();
    // Opens the workspace at path, or brings its window forward when it is open already. Null when
    // it cannot be read (said to the user; a failed entry of the recent-file list is dropped).
    CCompilerDoc* OpenDocument(const QString& path);
    // File, Open: asks for a workspace and opens it.
    CCompilerDoc* PromptOpen();
    // File, Save: the workspace's own file, or Save As for a workspace never saved. False when
    // cancelled or when the file could not be written (said to the user).
    bool Save(CCompilerDoc& doc);
    // File, Save As: asks for the file and writes it.
    bool SaveAs(CCompilerDoc& doc);
    // Before a modified workspace goes away: asks whether to save it (Yes, No, Cancel). True when it
    // may go.
    bool SaveModified(CCompilerDoc& doc);
    // Closes the workspace after SaveModified. The caller has made sure it does not compile.
    bool CloseDocument(CCompilerDoc& doc);
    // Closes every workspace: asks each modified one first (as CloseDocument does), and closes them
    // only once every answer lets them go; a Cancel keeps them all.
    bool CloseAll();

    const std::vector<std::unique_ptr<CCompilerDoc>>& GetDocuments() const { return m_Documents; }
    // The document of a workspace file that is open, or null.
    CCompilerDoc* FindDocument(const QString& path) const;
    // The workspace's title: its file name, or "Untitled".
    static QString Title(const CCompilerDoc& doc);

    // The recent-file list, most recent first (at most four full paths).
    QStringList GetRecentFiles() const;
    // Off: opening and saving leave the list as it is (a scripted run).
    void SetKeepRecentFiles(bool keep) { m_KeepRecentFiles = keep; }
    void AddRecentFile(const QString& path);
    void RemoveRecentFile(const QString& path);

signals:
    void DocumentOpened(CCompilerDoc* doc);
    // An open workspace was asked for again: bring its window forward.
    void DocumentActivated(CCompilerDoc* doc);
    // The workspace's window must go now; the document is destroyed right after.
    void DocumentClosing(CCompilerDoc* doc);
    void TitleChanged(CCompilerDoc* doc);
    void RecentFilesChanged();

private:
    CCompilerDoc* Adopt(std::unique_ptr<CCompilerDoc> doc);
    void WriteRecentFiles(const QStringList& files);
    // Takes the workspace's window away and destroys the document, without asking.
    bool Destroy(CCompilerDoc& doc);

    CPrompt& m_Prompt;
    QSettings& m_Settings;
    std::vector<std::unique_ptr<CCompilerDoc>> m_Documents;
    bool m_KeepRecentFiles = true;
};
