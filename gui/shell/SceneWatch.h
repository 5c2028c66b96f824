#pragma once

#include <QObject>
#include <QString>

#include <atomic>

#include <memory>
#include <string>
#include <thread>

namespace kestrin
{
class CFileWatch;
}

// Follows one scene file for the main window with the command line's watch rules: a thread of its own
// waits on the file (CFileWatch: the kernel's notifications, or polling) and posts to the user-interface
// thread when a save begins and once the file has kept still for the settle time, so a half-written
// file is never reported as saved. Nothing here blocks the user-interface thread but the short join when
// the file changes or the watch ends.
class CSceneWatch : public QObject
{
    Q_OBJECT

public:
    explicit CSceneWatch(QObject* parent = nullptr);
    ~CSceneWatch() override;

    // The file watched; empty watches none. Setting the file watched already does nothing.
    void SetFile(const std::string& path);
    const std::string& GetFile() const { return m_File; }

signals:
    // The file changed: a save has begun (on the user-interface thread).
    void Changing(const QString& path);
    // The file has settled after a change: the save is complete.
    void Saved(const QString& path);

private:
    void Stop();
    void ThreadMain(kestrin::CFileWatch& watch, std::string path);

    std::string m_File;
    std::unique_ptr<kestrin::CFileWatch> m_Watch;
    std::thread m_Thread;
    std::atomic<bool> m_Quit{false};
};
