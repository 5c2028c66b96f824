#include "gui/shell/SceneWatch.h"

#include "watch/FileWatch.h"

#include <QMetaObject>

#include <chrono>

using kestrin::CFileWatch;

namespace
{
// Only Interrupt (another file, the end of the watch) ends a wait early.
constexpr auto FOREVER = std::chrono::milliseconds::max();
} // namespace

CSceneWatch::CSceneWatch(QObject* parent) : QObject(parent) {}

CSceneWatch::~CSceneWatch()
{
    Stop();
}

void CSceneWatch::SetFile(const std::string& path)
{
    if (path == m_File)
        return;
    Stop();
    m_File = path;
    if (path.empty())
        return;
    m_Watch = std::make_unique<CFileWatch>(std::vector<std::string>{path});
    m_Quit = false;
    m_Thread = std::thread(&CSceneWatch::ThreadMain, this, std::ref(*m_Watch), path);
}

void CSceneWatch::Stop()
{
    if (m_Thread.joinable())
    {
        m_Quit = true;
        m_Watch->Interrupt();
        m_Thread.join();
    }
    m_Watch.reset();
    m_File.clear();
}

void CSceneWatch::ThreadMain(CFileWatch& watch, std::string path)
{
    // Posted calls run on this object's thread; once the object has gone, Qt drops them.
    const QString file = QString::fromStdString(path);
    while (!m_Quit)
    {
        if (watch.WaitForChange(FOREVER) != CFileWatch::EWake::CHANGED || m_Quit)
            continue;
        QMetaObject::invokeMethod(
            this, [this, file] { emit Changing(file); }, Qt::QueuedConnection);
        // As the command line's watch: the save is complete once the file has settled, however long the
        // editor takes to write it.
        while (watch.WaitUntilSettled(FOREVER) != CFileWatch::EWake::CHANGED)
            if (m_Quit)
                return;
        QMetaObject::invokeMethod(
            this, [this, file] { emit Saved(file); }, Qt::QueuedConnection);
    }
}
