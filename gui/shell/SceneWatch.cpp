#include "gui/shell/SceneWatch.h"

#include "watch/FileWatch.h"

#include <QMetaObject>

#include <chrono>

using kestrin::CFileWatch;

namespace
{
// A wait is cut short only to look at the quit flag; Interrupt wakes it at once anyway.
constexpr std::chrono::hours IDLE_WAIT(1);
// How long a file that keeps changing is waited for before the wait starts over.
constexpr std::chrono::seconds SETTLE_WAIT(10);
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
        if (watch.WaitForChange(IDLE_WAIT) != CFileWatch::EWake::CHANGED || m_Quit)
            continue;
        QMetaObject::invokeMethod(
            this, [this, file] { emit Changing(file); }, Qt::QueuedConnection);
        if (watch.WaitUntilSettled(SETTLE_WAIT) != CFileWatch::EWake::CHANGED || m_Quit)
            continue;
        QMetaObject::invokeMethod(
            this, [this, file] { emit Saved(file); }, Qt::QueuedConnection);
    }
}
