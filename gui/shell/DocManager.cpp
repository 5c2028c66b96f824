/*
 * Keeps the list of open workspaces and runs the commands that add to it, save from it and take
 * from it. New and Open prepare a document outside the list, and Adopt enters and announces it
 * only once that has succeeded. Closing runs the other way: SaveModified asks, then Destroy
 * announces the end while the document still exists and frees it. The recent files live only in
 * the settings and are read afresh for each change. Paths are compared through CanonicalPath, so
 * two spellings of one file count as one.
 */
#include "gui/shell/DocManager.h"

#include "gui/shell/ShellTexts.h"
#include "gui/view/CompilerDoc.h"
#include "workspace/Prompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <cstdio>

namespace
{
// The section and keys of the recent-file list in the settings.
constexpr const char* RECENT_SECTION = "Recent File List";

// Slots count from 0 in the code and from 1 in the settings: index 0 gives "Recent File
// List/File1".
QString RecentKey(int index)
{
    return QStringLiteral("%1/File%2").arg(QString::fromUtf8(RECENT_SECTION)).arg(index + 1);
}

// Formats in two passes: the first only measures, the second writes. The measured size leaves out
// the terminating null, so for 20 characters the string holds 20 and the second call is given 21.
// The format must take exactly one C string.
std::string Formatted(const char* format, const QString& argument)
{
    const std::string text = argument.toStdString();
    const int size = std::snprintf(nullptr, 0, format, text.c_str());
    std::string result(static_cast<size_t>(size), '\0');
    std::snprintf(result.data(), result.size() + 1, format, text.c_str());
    return result;
}

// Paths compare as the files they name: absolute, cleaned, links resolved where the file exists.
QString CanonicalPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so a deleted file still compares
    // by its cleaned absolute path.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}
} // namespace

CDocManager::CDocManager(CPrompt& prompt, QSettings& settings, QObject* parent)
    : QObject(parent), m_Prompt(prompt), m_Settings(settings)
{
}

CDocManager::~CDocManager()
{
    // The windows have gone already when the program ends normally; a document still open is idle.
    while (!m_Documents.empty())
    {
        CCompilerDoc* doc = m_Documents.back().get();
        emit DocumentClosing(doc);
        m_Documents.pop_back();
    }
}

// The document is in the list before the signal goes out, so a slot can already find it there. The
// returned pointer does not own it and ends with DocumentClosing.
CCompilerDoc* CDocManager::Adopt(std::unique_ptr<CCompilerDoc> doc)
{
    CCompilerDoc* raw = doc.get();
    m_Documents.push_back(std::move(doc));
    emit DocumentOpened(raw);
    return raw;
}

CCompilerDoc* CDocManager::NewDocument()
{
    auto doc = std::make_unique<CCompilerDoc>(m_Prompt);
    if (!doc->OnNewDocument())
        return nullptr;
    return Adopt(std::move(doc));
}

// A workspace never saved has no path and is passed over, so it never matches.
CCompilerDoc* CDocManager::FindDocument(const QString& path) const
{
    const QString wanted = CanonicalPath(path);
    for (const auto& doc : m_Documents)
        if (!doc->GetPathName().empty() &&
            CanonicalPath(QString::fromStdString(doc->GetPathName())) == wanted)
            return doc.get();
    return nullptr;
}

CCompilerDoc* CDocManager::OpenDocument(const QString& path)
{
    const QString fullPath = CanonicalPath(path);
    if (CCompilerDoc* open = FindDocument(fullPath))
    {
        emit DocumentActivated(open);
        return open;
    }
    // The reader fails silently on a file it cannot open; the user is told which one it was.
    QFile file(fullPath);
    if (QFileInfo(fullPath).isDir() || !file.open(QIODevice::ReadOnly))
    {
        m_Prompt.MessageBox(Formatted(OPEN_FAILED_FORMAT, QDir::toNativeSeparators(fullPath)),
                            MB_OK | MB_ICONERROR);
        RemoveRecentFile(fullPath);
        return nullptr;
    }
    // This open was only a probe; the document is given the path and not this file.
    file.close();
    auto doc = std::make_unique<CCompilerDoc>(m_Prompt);
    if (!doc->OnOpenDocument(fullPath.toStdString()))
    {
        RemoveRecentFile(fullPath);
        return nullptr;
    }
    // The path is set before Adopt emits DocumentOpened, so a slot that asks for the Title gets
    // the file name and not the untitled text.
    doc->SetPathName(fullPath.toStdString());
    AddRecentFile(fullPath);
    return Adopt(std::move(doc));
}

CCompilerDoc* CDocManager::PromptOpen()
{
    FileDialogRequest request;
    request.Title = OPEN_TITLE;
    request.Filter = WORKSPACE_FILTER;
    request.DefaultExtension = WORKSPACE_EXTENSION;
    request.MustExist = true;
    const std::optional<std::string> path = m_Prompt.OpenFile(request);
    // A cancelled dialog and a failed open both come back as null.
    return path ? OpenDocument(QString::fromStdString(*path)) : nullptr;
}

// Saving to the workspace's own file changes neither path nor title, so unlike SaveAs it emits no
// TitleChanged and leaves the recent list alone.
bool CDocManager::Save(CCompilerDoc& doc)
{
    if (doc.GetPathName().empty())
        return SaveAs(doc);
    const std::string path = doc.GetPathName();
    if (!doc.OnSaveDocument(path))
    {
        m_Prompt.MessageBox(
            Formatted(SAVE_FAILED_FORMAT, QDir::toNativeSeparators(QString::fromStdString(path))),
            MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

bool CDocManager::SaveAs(CCompilerDoc& doc)
{
    FileDialogRequest request;
    request.Title = SAVE_AS_TITLE;
    request.Filter = WORKSPACE_FILTER;
    request.DefaultExtension = WORKSPACE_EXTENSION;
    request.ConfirmOverwrite = true;
    if (!doc.GetPathName().empty())
        request.InitialFolder =
            QFileInfo(QString::fromStdString(doc.GetPathName())).absolutePath().toStdString();
    request.InitialName = Title(doc).toStdString();
    const std::optional<std::string> chosen = m_Prompt.SaveFile(request);
    if (!chosen)
        return false;
    const QString path = QDir::cleanPath(QFileInfo(QString::fromStdString(*chosen)).absoluteFilePath());
    if (!doc.OnSaveDocument(path.toStdString()))
    {
        m_Prompt.MessageBox(Formatted(SAVE_FAILED_FORMAT, QDir::toNativeSeparators(path)),
                            MB_OK | MB_ICONERROR);
        return false;
    }
    // The new path is taken over only after the write has succeeded; after a failure the document
    // keeps its old one and a later Save still goes there. It is set before TitleChanged, whose
    // slots may ask for the Title.
    doc.SetPathName(path.toStdString());
    AddRecentFile(path);
    emit TitleChanged(&doc);
    return true;
}

bool CDocManager::SaveModified(CCompilerDoc& doc)
{
    if (!doc.IsModified())
        return true;
    switch (m_Prompt.MessageBox(Formatted(ASK_TO_SAVE_FORMAT, Title(doc)), MB_YESNOCANCEL | MB_ICONWARNING))
    {
    case IDYES:
        // The result of Save decides: a failed write or a cancelled Save As keeps the workspace
        // open, just as Cancel does.
        return Save(doc);
    case IDNO:
        return true;
    default:
        return false;
    }
}

bool CDocManager::CloseDocument(CCompilerDoc& doc)
{
    return SaveModified(doc) && Destroy(doc);
}

bool CDocManager::Destroy(CCompilerDoc& doc)
{
    const auto found = std::find_if(m_Documents.begin(), m_Documents.end(),
                                    [&doc](const auto& owned) { return owned.get() == &doc; });
    if (found == m_Documents.end())
        return false;
    // The window (and with it the view writing into the document) goes first.
    emit DocumentClosing(&doc);
    // The document leaves the list before it is destroyed, so nothing its destructor sets off can
    // find it there. The caller's reference is dead once this method returns true.
    std::unique_ptr<CCompilerDoc> closing = std::move(*found);
    m_Documents.erase(found);
    closing.reset();
    return true;
}

bool CDocManager::CloseAll()
{
    // A question's box runs an event loop, which may open a forwarded workspace: walk a copy. A
    // workspace opened meanwhile was not asked about and stays.
    std::vector<QPointer<CCompilerDoc>> closing;
    // Walks from the back, so the workspace opened last is asked about first. The QPointers turn
    // null if a document is destroyed while a question is open, and both loops skip those.
    for (auto it = m_Documents.rbegin(); it != m_Documents.rend(); ++it)
        closing.emplace_back(it->get());
    for (const QPointer<CCompilerDoc>& doc : closing)
        if (doc && !SaveModified(*doc))
            return false;
    // Reached only when no answer held a workspace back. With three modified ones answered Yes, No
    // and Cancel, the first has been saved but all three stay open.
    for (const QPointer<CCompilerDoc>& doc : closing)
        if (doc)
            Destroy(*doc);
    // False also when a workspace opened during the questions is still there, so the caller cannot
    // take every answer for an empty list.
    return m_Documents.empty();
}

QString CDocManager::Title(const CCompilerDoc& doc)
{
    if (doc.GetPathName().empty())
        return QString::fromUtf8(UNTITLED_TITLE);
    return QFileInfo(QString::fromStdString(doc.GetPathName())).fileName();
}

// Empty slots are skipped, so gaps close up: with only File1 and File3 set, the result has two
// entries.
QStringList CDocManager::GetRecentFiles() const
{
    QStringList files;
    for (int i = 0; i < RECENT_FILE_COUNT; ++i)
    {
        const QString path = m_Settings.value(RecentKey(i)).toString();
        if (!path.isEmpty())
            files.push_back(path);
    }
    return files;
}

// Slots beyond the list are removed, or older entries would reappear at the next read: two files
// fill File1 and File2 and clear File3 and File4.
void CDocManager::WriteRecentFiles(const QStringList& files)
{
    for (int i = 0; i < RECENT_FILE_COUNT; ++i)
    {
        if (i < files.size())
            m_Settings.setValue(RecentKey(i), files[i]);
        else
            m_Settings.remove(RecentKey(i));
    }
    emit RecentFilesChanged();
}

void CDocManager::AddRecentFile(const QString& path)
{
    if (!m_KeepRecentFiles)
        return;
    const QString full = CanonicalPath(path);
    QStringList files = GetRecentFiles();
    // The old entry goes before the new one is put in front, so a file is listed once. With A, B,
    // C, D stored, opening C gives C, A, B, D, while opening E gives E, A, B, C and drops D.
    files.removeIf([&full](const QString& entry) { return CanonicalPath(entry) == full; });
    files.push_front(full);
    while (files.size() > RECENT_FILE_COUNT)
        files.pop_back();
    WriteRecentFiles(files);
}

void CDocManager::RemoveRecentFile(const QString& path)
{
    if (!m_KeepRecentFiles)
        return;
    const QString full = CanonicalPath(path);
    QStringList files = GetRecentFiles();
    // Writes, and so emits RecentFilesChanged, only when an entry was really taken out.
    if (files.removeIf([&full](const QString& entry) { return CanonicalPath(entry) == full; }) > 0)
        WriteRecentFiles(files);
}
