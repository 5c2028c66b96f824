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

bool CSingleInstance::Acquire()
{
    if (IsHeld())
        return true;
    QDir().mkpath(m_Folder);
    auto lock = std::make_unique<QLockFile>(LockPath());
    // Only a lock whose process is gone counts as stale, however long an instance runs.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    // A socket file left by a crashed instance would make listening fail.
    QLocalServer::removeServer(ServerName());
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(ServerName()))
        return false;
    connect(server.get(), &QLocalServer::newConnection, this, &CSingleInstance::AcceptConnection);
    m_Lock = std::move(lock);
    m_Server = std::move(server);
    return true;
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
                    emit FilesReceived(files);
                });
    }
}
