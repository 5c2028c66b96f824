#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

// One running instance per user: the first start holds a lock file and listens on a local socket,
// both named after the instance name; a later start finds the lock held and hands its file
// arguments to the first instance through the socket.
//
// The lock is what decides (a crashed instance's lock is stale and taken over); the socket only
// carries files. Both live in folder, the user's runtime folder by default.
class CSingleInstance : public QObject
{
    Q_OBJECT

public:
    CSingleInstance(const QString& instanceName, const QString& folder, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // The folder the lock and socket go to when none is given: the user's runtime folder.
    static QString DefaultFolder();

    enum class AcquireResult
    {
        ACQUIRED,
        HELD_ELSEWHERE, // another instance holds the lock
        FAILED,         // the lock or the socket could not be made (ErrorString says why)
    };
    // Takes the lock and starts listening.
    AcquireResult Acquire();
    // Why the last Acquire failed.
    QString ErrorString() const { return m_Error; }
    // Lets go of the lock and stops listening (also on destruction).
    void Release();
    bool IsHeld() const { return m_Server != nullptr; }

    // From a later start: sends files (absolute paths) to the instance holding the lock and waits
    // until it has taken them. False when no instance answered.
    bool Forward(const QStringList& files) const;

    QString LockPath() const;
    QString ServerName() const;

signals:
    // The first instance received files from a later start. Emitted from the event loop, never inside
    // the socket's own handlers: opening them may run the nested event loop of a modal box.
    void FilesReceived(const QStringList& files);

private:
    void AcceptConnection();

    QString m_BaseName;
    QString m_Folder;
    std::unique_ptr<QLockFile> m_Lock;
    std::unique_ptr<QLocalServer> m_Server;
    QString m_Error;
};
