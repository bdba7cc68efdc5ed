#include "ui/main/SingleInstance.h"

#include "foundation/base/Logger.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace {
constexpr char kRaiseRequest[] = "raise\n";
constexpr int kConnectTimeoutMs = 2000;
} // namespace

TSingleInstance::TSingleInstance(const QString& aFolder)
    : FLockFilePath(QDir(aFolder).filePath(QStringLiteral("quenza.lock")))
    , FSocketPath(QDir(aFolder).filePath(QStringLiteral("quenza.sock")))
    , FLock(FLockFilePath)
{
    QDir().mkpath(aFolder);
    // Never stale by age: a run may last weeks. A lock whose process is gone
    // (a crashed run) is still taken over.
    FLock.setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Acquire()
{
    if (FLock.tryLock()) {
        Listen();
        return true;
    }
    AskRunningToRaise();
    return false;
}

void TSingleInstance::Listen()
{
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file still there belongs to a run that died.
    QLocalServer::removeServer(FSocketPath);
    if (!FServer->listen(FSocketPath)) {
        AddLog(lolWarn, "TSingleInstance / cannot listen: " + FServer->errorString());
        return;
    }
    QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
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
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
}
