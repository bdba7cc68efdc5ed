#pragma once
// One running program per user. The first start holds a lock on a file in the
// settings folder and listens on a local socket beside it; a later start finds
// the lock taken, asks the running program to raise its window and ends.
//
// The lock is the kernel's (flock): it ends with the process that holds it, so
// a run that died never leaves a lock behind, and taking it writes nothing
// that has to reach the disk before the login screen shows.
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

class TSingleInstance {
public:
    // aFolder: the per-user settings folder (created when missing).
    explicit TSingleInstance(const QString& aFolder);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // True when this process is the one that runs: it holds the lock and
    // listens. False when another process runs; that one was asked to raise
    // its window.
    bool Acquire();
    // Called on the main thread when a later start asks to be shown.
    void setOnRaiseRequest(std::function<void()> aValue) { FOnRaiseRequest = std::move(aValue); }

    QString LockFilePath() const { return FLockFilePath; }
    QString SocketPath() const { return FSocketPath; }

private:
    void Listen();
    void AskRunningToRaise();

    QString FLockFilePath;
    QString FSocketPath;
    int FLockFd = -1;
    std::unique_ptr<QLocalServer> FServer;
    std::function<void()> FOnRaiseRequest;
};
