/*
 * Decides by a file lock whether this process is the running one and carries the raise request
 * between two starts. Acquire tries the lock without waiting: the winner goes on to Listen, the
 * loser to AskRunningToRaise and gets false. The winner's descriptor stays open as long as the
 * object, since closing it gives the lock up.
 */
#include "ui/main/SingleInstance.h"

#include "foundation/base/Logger.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr char kRaiseRequest[] = "raise\n";
// Limits the connecting and the writing separately, so a later start waits about 4 s at worst
// (2000 + 2000 ms).
constexpr int kConnectTimeoutMs = 2000;
} // namespace

TSingleInstance::TSingleInstance(const QString& aFolder)
    : FLockFilePath(QDir(aFolder).filePath(QStringLiteral("quenza.lock")))
    , FSocketPath(QDir(aFolder).filePath(QStringLiteral("quenza.sock")))
{
    QDir().mkpath(aFolder);
}

TSingleInstance::~TSingleInstance()
{
    if (FLockFd >= 0)
        ::close(FLockFd);
}

bool TSingleInstance::Acquire()
{
    const QByteArray path = QFile::encodeName(FLockFilePath);
    // The lock belongs to the open file, not to the process alone: without O_CLOEXEC a program
    // started from here would inherit the descriptor and could keep the lock after this process
    // ended.
    FLockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FLockFd < 0) {
        // Without a lock file the program still runs, as the only one it can tell.
        AddLog(lolWarn, QStringLiteral("TSingleInstance / cannot open the lock file: %1").arg(FLockFilePath));
        Listen();
        return true;
    }
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) == 0) {
        // Who holds it, for a person looking; nothing reads it back.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        // Emptied first, as a shorter number would leave old digits behind: "678" written over
        // "12345" would read "678", then "5". It happens under the lock, so a later start leaves
        // the holder's number alone.
        if (::ftruncate(FLockFd, 0) == 0 && ::write(FLockFd, pid.constData(), size_t(pid.size())) < 0)
            AddLog(lolWarn, QStringLiteral("TSingleInstance / cannot write the lock file"));
        Listen();
        return true;
    }
    ::close(FLockFd);
    // Keeps the destructor from closing the same descriptor number again.
    FLockFd = -1;
    AskRunningToRaise();
    return false;
}

void TSingleInstance::Listen()
{
    FServer = std::make_unique<QLocalServer>();
    // Must come before listen, which creates the socket with these access rights.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file still there belongs to a run that died.
    QLocalServer::removeServer(FSocketPath);
    if (!FServer->listen(FSocketPath)) {
        AddLog(lolWarn, "TSingleInstance / cannot listen: " + FServer->errorString());
        return;
    }
    QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            // The sockets are children of the server and would otherwise pile up until it goes;
            // the deletion is deferred because the signal comes from the socket itself.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->readAll().startsWith(kRaiseRequest) && FOnRaiseRequest)
                    FOnRaiseRequest();
                socket->disconnectFromServer();
            });
        }
    });
}

void TSingleInstance::AskRunningToRaise()
{
    QLocalSocket socket;
    socket.connectToServer(FSocketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        AddLog(lolWarn, "TSingleInstance / the running program does not answer: " + socket.errorString());
        return;
    }
    socket.write(kRaiseRequest);
    // Writing only queues the bytes; this wait sends them before the local socket is destroyed.
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
}
