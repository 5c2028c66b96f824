#include "gui/shell/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace
{
constexpr int FORWARD_TIMEOUT_MS = 5000;

// "Kestrin {5E0F...}" as a file name: letters, digits and dashes only.
QString FileSafeName(const QString& name)
{
    QString safe;
    for (const QChar c : name)
    {
        if (c.isLetterOrNumber() || c == '-')
            safe += c;
        else if (c == ' ' && !safe.endsWith('-'))
            safe += '-';
    }
    return safe;
}
} // namespace

CSingleInstance::CSingleInstance(const QString& instanceName, const QString& folder, QObject* parent)
    : QObject(parent), m_BaseName(FileSafeName(instanceName)), m_Folder(folder)
{
}

CSingleInstance::~CSingleInstance()
{
    Release();
}

QString CSingleInstance::DefaultFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

QString CSingleInstance::LockPath() const
{
    return QDir(m_Folder).absoluteFilePath(m_BaseName + ".lock");
}

QString CSingleInstance::ServerName() const
{
    return QDir(m_Folder).absoluteFilePath(m_BaseName + ".socket");
}

CSingleInstance::AcquireResult CSingleInstance::Acquire()
{
    if (IsHeld())
        return AcquireResult::ACQUIRED;
    m_Error.clear();
    if (!QDir().mkpath(m_Folder))
    {
        m_Error = QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(m_Folder));
        return AcquireResult::FAILED;
    }
    auto lock = std::make_unique<QLockFile>(LockPath());
    // Only a lock whose process is gone counts as stale, however long an instance runs.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
    {
        if (lock->error() == QLockFile::LockFailedError)
            return AcquireResult::HELD_ELSEWHERE;
        m_Error = QStringLiteral("cannot create the lock file %1").arg(QDir::toNativeSeparators(LockPath()));
        return AcquireResult::FAILED;
    }
    // A socket file left by a crashed instance would make listening fail.
    QLocalServer::removeServer(ServerName());
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(ServerName()))
    {
        // The lock is ours, so no other instance runs: the socket is what failed.
        m_Error = QStringLiteral("cannot listen on %1: %2")
                      .arg(QDir::toNativeSeparators(ServerName()), server->errorString());
        return AcquireResult::FAILED;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &CSingleInstance::AcceptConnection);
    m_Lock = std::move(lock);
    m_Server = std::move(server);
    return AcquireResult::ACQUIRED;
}

void CSingleInstance::Release()
{
    if (m_Server)
    {
        m_Server->close();
        m_Server.reset();
    }
    if (m_Lock)
    {
        m_Lock->unlock();
        m_Lock.reset();
    }
}

bool CSingleInstance::Forward(const QStringList& files) const
{
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(FORWARD_TIMEOUT_MS))
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << files;
    socket.write(message);
    if (!socket.waitForBytesWritten(FORWARD_TIMEOUT_MS))
        return false;
    // The first instance answers once it has read the whole list.
    if (!socket.waitForReadyRead(FORWARD_TIMEOUT_MS))
        return false;
    return socket.read(1) == "1";
}

void CSingleInstance::AcceptConnection()
{
    while (QLocalSocket* socket = m_Server ? m_Server->nextPendingConnection() : nullptr)
    {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket]
                {
                    // The list may arrive in pieces: read it once it is whole.
                    QDataStream in(socket);
                    in.startTransaction();
                    QStringList files;
                    in >> files;
                    if (!in.commitTransaction())
                        return;
                    socket->write("1");
                    socket->flush();
                    // Opening shows boxes whose event loops would deliver this socket's disconnect
                    // and deletion while its handler still runs: open once this handler is done.
                    QMetaObject::invokeMethod(
                        this, [this, files] { emit FilesReceived(files); }, Qt::QueuedConnection);
                });
    }
}
