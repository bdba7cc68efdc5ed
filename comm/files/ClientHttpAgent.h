#pragma once
// The common machinery of file transfers: one HTTP connection, the file
// authorisation request, the encrypted upload and download requests and
// their progress. The queued transfer agents (ClientHttploadAgent.h) add a work
// queue and a worker thread; the blocking loaders run everything on the
// caller's thread.
//
// Threads: an agent is created, activated, deactivated and freed on the main
// thread. Transfers, their progress callbacks and DoNotifyProgress run on the
// worker (or the loader's caller). Deactivation stops the worker: a running
// transfer is cut through the HTTP client's abort flag and the worker is
// joined before anything it uses is freed.
#include "comm/agent/AgentWorkerThread.h"
#include "comm/agent/ClientBaseAgent.h"
#include "comm/files/HttpFileStatusMsgObj.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/thread/AutoResetEvent.h"

#include <QIODevice>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TClientHttpAgent;

// The worker of a queued agent: takes one item per wake-up and pauses up to
// kItemPauseMs between items (a new item ends the pause early).
class THttpAgentWorkThread {
public:
    static constexpr uint32_t kItemPauseMs = 500;

    explicit THttpAgentWorkThread(TClientHttpAgent& aOwner);
    // Stops and joins the thread.
    virtual ~THttpAgentWorkThread();
    THttpAgentWorkThread(const THttpAgentWorkThread&) = delete;
    THttpAgentWorkThread& operator=(const THttpAgentWorkThread&) = delete;

    // Main thread: starts the loop (after construction, so overrides are in place).
    void Start()
    {
        FThread.Start([this] { Execute(); });
    }
    // Any thread.
    void SendSignal() { FThread.SendSignal(); }
    void StopWork() { FThread.StopWork(); }
    // Main thread: waits until the loop has ended.
    void WaitFor() { FThread.WaitFor(); }
    // Set by StopWork; the agent's HTTP connections abort on it.
    const std::atomic<bool>& ExitFlag() const { return FThread.ExitFlag(); }

protected:
    // Takes and handles at most one queued item; true when it took one.
    virtual bool ProcessQ() = 0;

    TClientHttpAgent& FOwner;

private:
    void Execute();

    std::shared_ptr<TAgentClock> FClock;
    TAgentWorkerThread FThread;
};

class TClientHttpAgent {
public:
    static constexpr int kConnectTimeOut = 3000; // ms, file transfers
    // The longest a file download may take as a whole.
    static constexpr int kDownloadTimeLimit = 30 * 60 * 1000; // ms
    // The slowest average an upload that its caller waits on may go and still
    // count as working: a large file on a slow line goes through, a server
    // that drips its answer is ended once the file's size at this rate is up.
    static constexpr int64_t kSlowestWaitedUploadBytesPerSec = 4 * 1024;
    // The longest such an upload of aBytes may take as a whole (ms): the time
    // of a small exchange and the file's time at the slowest rate.
    static int WaitedUploadTimeLimit(int64_t aBytes);

    TClientHttpAgent();
    // Deactivates. Subclasses whose worker uses their own members stop it first
    // in their own destructor (StopWorker).
    virtual ~TClientHttpAgent();
    TClientHttpAgent(const TClientHttpAgent&) = delete;
    TClientHttpAgent& operator=(const TClientHttpAgent&) = delete;

    bool GetActive() const { return FActive.load(); }
    // Main thread. No effect when unchanged; else DoActivate or DoDeactivate.
    void SetActive(bool aValue);

    // How the worker waits between items; set before activation (tests skip the pause).
    void setClock(std::shared_ptr<TAgentClock> aClock) { FClock = std::move(aClock); }
    std::shared_ptr<TAgentClock> getClock() const { return FClock; }

    // The file authorisation (TFileAuthRequester.doRequest) at aReqUrl.
    bool doRequestFileAuth(const QString& aReqUrl, const QString& aTalkId, const QString& aAuth,
        const QString& aSTID, const QString& aSessKey, QString& aFileUpUrl, QString& aFileAuthId,
        QString& aFileAuthSessKey, QString& aFileAuthKey, QString& aCDNApiKey);

    // Posts aFilePath encrypted under MakeFileKey(aTalkPart, aMsgID, aSecretPart)
    // to aUpUrl, bounded in time by WaitedUploadTimeLimit when the caller
    // waits on it; the reply body goes to aResponse. True when the reply status
    // is 200; a failed post is logged and gives false (Responsecode() tells
    // why). Throws EQuenzaError when the file cannot be opened.
    bool Upload(const QString& aFilePath, const QString& aTalkPart, const QString& aMsgID,
        const QString& aUpUrl, const QString& aAuthID, const QString& aAuthSessKey, const QString& aAuthKey,
        QIODevice& aResponse, const QString& aSecretPart, int aFileType);
    // GETs aUrl into aTarget (a download-mode TEncFileStream). The reply must
    // announce its size and bring no more. Errors, a reply status of 400 or
    // more included, reach the caller; the connection is closed either way.
    void Download(const QString& aUrl, QIODevice& aTarget, const QString& aMsgID, const QString& aAuthID,
        const QString& aAuthSessKey, const QString& aAuthKey);

    // Bounds of the downloads that follow: the most bytes a file may
    // announce (0: any) and the time one download may take.
    void setDownloadLimits(int64_t aMaxBytes, int aTimeLimitMs);

    // True when aDnUrl lies on the host of the authorisation request aReqAuthUrl
    // (the session's talk host): the download carries the one-time file
    // authorisation, which goes nowhere else.
    static bool IsOnFileServer(const QString& aDnUrl, const QString& aReqAuthUrl);

    // The last reply: a header, percent-decoded; the status code.
    QString GetHeader(const QString& aName) const;
    int Responsecode() const;
    // Closes the connection; the next transfer connects anew.
    void Close();
    void InitProgress();

protected:
    // Base: starts the worker that CreateWorker makes (none for the loaders)
    // and marks the agent active.
    virtual void DoActivate();
    // Base: StopWorker.
    virtual void DoDeactivate();
    // Progress of the running transfer, on its thread: hwtBegin with 0 once,
    // then hwtWorking whenever the percentage grew by 4 points or more.
    virtual void DoNotifyProgress(THttpWorkType aWorkType, int aProgress) = 0;
    virtual std::unique_ptr<THttpAgentWorkThread> CreateWorker() { return nullptr; }
    // True when the caller waits for the transfers (the blocking loaders);
    // the queued agents' uploads run in the background without a time limit.
    virtual bool CallerWaits() const { return false; }

    // Marks the agent inactive, stops and joins the worker.
    void StopWorker();
    // For agents without a worker: their connections abort on the caller's flag.
    void UseAbortFlag(const std::atomic<bool>* aFlag);
    // Any thread: when the agent is active, runs aEnqueue and wakes the
    // worker; false when it is not active.
    bool EnqueueWork(const std::function<void()>& aEnqueue);
    TCurlHttpClient& HttpClient() { return *FHttpClient; }

private:
    void WorkBegin(TWorkMode aMode, int64_t aWorkCountMax);
    void Work(TWorkMode aMode, int64_t aWorkCount);

    std::unique_ptr<TCurlHttpClient> FHttpClient;
    // FActive and FWorker change together: other threads queue work while
    // the main thread replaces the worker.
    std::mutex FWorkerLock;
    std::atomic<bool> FActive { false };
    std::unique_ptr<THttpAgentWorkThread> FWorker;
    // The worker's stop flag, set while it runs: its connections abort on it.
    const std::atomic<bool>* FAbortFlag = nullptr;
    std::shared_ptr<TAgentClock> FClock;
    TWorkMode FHttpFileWorkMode = wmRead; // the direction whose progress counts
    int FLastProgress = 0;
    int64_t FWorkCountMax = 0;
    int64_t FMaxDownloadBytes = 0;
    int FDownloadTimeLimit = kDownloadTimeLimit;
};
