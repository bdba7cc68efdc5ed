/*
 * Runs encrypted file uploads and downloads over one HTTP connection, together with the worker
 * loop that feeds queued transfers to it. Activation creates a worker, hands its stop flag to the
 * connection as the abort flag and starts the loop; EnqueueWork then wakes it, and each pass calls
 * the subclass's ProcessQ. During a transfer the HTTP client calls back into WorkBegin and Work,
 * which thin the byte counts out into progress reports. FWorkerLock guards the switch between
 * active and inactive.
 */
#include "comm/files/ClientHttpAgent.h"

#include "comm/files/EncFileStream.h"
#include "comm/files/FileAuthRequester.h"
#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <pthread.h>

namespace {
// A progress step is reported once the percentage grew by more than this.
constexpr int kProgressStep = 3;
} // namespace

// ---- THttpAgentWorkThread ------------------------------------------------------

THttpAgentWorkThread::THttpAgentWorkThread(TClientHttpAgent& aOwner)
    : FOwner(aOwner)
    , FClock(aOwner.getClock())
{
    if (!FClock)
        FClock = std::make_shared<TAgentClock>();
}

// The subclass part, ProcessQ included, is already destroyed when this runs, so the loop has to be
// over by then. TClientHttpAgent::StopWorker joins the thread earlier for that reason.
THttpAgentWorkThread::~THttpAgentWorkThread()
{
    StopWork();
    WaitFor();
}

void THttpAgentWorkThread::Execute()
{
    pthread_setname_np(pthread_self(), "HttpAgentWorkThread");
    AddLog(lolInfo, QStringLiteral("THttpAgentWorkThread started."));
    uint32_t timeOut = TAutoResetEvent::Infinite;
    for (;;) {
        FClock->WaitFor(FThread.Event(), timeOut);
        if (FThread.StopRequested())
            break;
        // Starts as true so that a ProcessQ that throws leads to another try after the pause, not
        // to an unlimited sleep with items still queued.
        bool took = true;
        try {
            took = ProcessQ();
        } catch (const std::exception& e) {
            AddLog(lolError, ExceptionLogText("THttpAgentWorkThread.Execute", e));
        }
        // Signals can merge into one wake-up, so the loop polls on until ProcessQ finds nothing.
        // Three items behind one signal take four passes, the last one empty.
        timeOut = took ? kItemPauseMs : TAutoResetEvent::Infinite;
    }
}

// ---- TClientHttpAgent ------------------------------------------------------------

TClientHttpAgent::TClientHttpAgent()
    : FHttpClient(std::make_unique<TCurlHttpClient>(true))
{
    FHttpClient->OnWorkBegin = [this](TWorkMode aMode, int64_t aMax) { WorkBegin(aMode, aMax); };
    FHttpClient->OnWork = [this](TWorkMode aMode, int64_t aCount) { Work(aMode, aCount); };
}

TClientHttpAgent::~TClientHttpAgent()
{
    StopWorker();
}

void TClientHttpAgent::SetActive(bool aValue)
{
    if (GetActive() == aValue)
        return;
    if (aValue)
        DoActivate();
    else
        DoDeactivate();
}

// The worker is in place before the agent counts as active: work queued from
// then on always finds it to wake.
void TClientHttpAgent::DoActivate()
{
    std::unique_ptr<THttpAgentWorkThread> worker = CreateWorker();
    const std::lock_guard<std::mutex> lock(FWorkerLock);
    if (worker) {
        // The flag is a member of the worker. It is in place before Start, so even the first
        // transfer can be cut short.
        FAbortFlag = &worker->ExitFlag();
        FHttpClient->SetAbortFlag(FAbortFlag);
        FWorker = std::move(worker);
        FWorker->Start();
    }
    FActive = true;
}

void TClientHttpAgent::DoDeactivate()
{
    StopWorker();
}

void TClientHttpAgent::StopWorker()
{
    // Moved out under the lock but joined outside it: a callback on the worker that queues more
    // work needs FWorkerLock too, and both threads would wait for each other.
    std::unique_ptr<THttpAgentWorkThread> worker;
    {
        const std::lock_guard<std::mutex> lock(FWorkerLock);
        FActive = false;
        worker = std::move(FWorker);
    }
    // Agents without a worker leave here, so a flag set through UseAbortFlag stays in place.
    if (!worker)
        return;
    worker->StopWork();
    worker->WaitFor();
    // Withdrawn only after the join, when no transfer reads it, and before the worker that holds
    // it is freed on return.
    FHttpClient->SetAbortFlag(nullptr);
    FAbortFlag = nullptr;
}

void TClientHttpAgent::UseAbortFlag(const std::atomic<bool>* aFlag)
{
    const std::lock_guard<std::mutex> lock(FWorkerLock);
    FAbortFlag = aFlag;
    FHttpClient->SetAbortFlag(aFlag);
}

bool TClientHttpAgent::EnqueueWork(const std::function<void()>& aEnqueue)
{
    const std::lock_guard<std::mutex> lock(FWorkerLock);
    if (!FActive)
        return false;
    // Pushed before the signal, or the worker could wake to an empty queue and go back to sleep.
    // Runs under the lock, so aEnqueue must not call EnqueueWork itself.
    aEnqueue();
    if (FWorker)
        FWorker->SendSignal();
    return true;
}

bool TClientHttpAgent::doRequestFileAuth(const QString& aReqUrl, const QString& aTalkId, const QString& aAuth,
    const QString& aSTID, const QString& aSessKey, QString& aFileUpUrl, QString& aFileAuthId,
    QString& aFileAuthSessKey, QString& aFileAuthKey, QString& aCDNApiKey)
{
    TFileAuthRequester requester(aReqUrl);
    requester.setTotalTimeOut(TCurlHttpClient::ExchangeTimeLimit());
    // The requester has its own connection; without the flag, stopping the worker would have to
    // wait for this exchange.
    if (TCurlHttpClient* http = requester.HttpClient())
        http->SetAbortFlag(FAbortFlag);
    return requester.doRequest(
        aTalkId, aAuth, aSTID, aSessKey, aFileUpUrl, aFileAuthId, aFileAuthSessKey, aFileAuthKey, aCDNApiKey);
}

bool TClientHttpAgent::Upload(const QString& aFilePath, const QString& aTalkPart, const QString& aMsgID,
    const QString& aUpUrl, const QString& aAuthID, const QString& aAuthSessKey, const QString& aAuthKey,
    QIODevice& aResponse, const QString& aSecretPart, int aFileType)
{
    FHttpFileWorkMode = wmWrite;
    InitProgress();
    FHttpClient->setConnectTimeout(kConnectTimeOut);
    FHttpClient->setTotalTimeout(CallerWaits() ? WaitedUploadTimeLimit(QFileInfo(aFilePath).size()) : 0);

    const QString fileName = QString::fromLatin1(ParamsEncode(QFileInfo(aFilePath).fileName()));
    FHttpClient->clearHeader();
    FHttpClient->AddHeader(QStringLiteral("Filetype"), QString::number(aFileType));
    FHttpClient->AddHeader(
        QStringLiteral("FileID"), TPelkoCryptoFmx::AES128CBC_EncryptUrl(aMsgID, aAuthSessKey));
    FHttpClient->AddHeader(
        QStringLiteral("Filename"), TPelkoCryptoFmx::AES128CBC_EncryptUrl(fileName, aAuthSessKey));
    FHttpClient->AddHeader(QStringLiteral("AuthID"), aAuthID);
    FHttpClient->AddHeader(QStringLiteral("AuthKey"), aAuthKey);

    TEncFileStream stream(aFilePath, MakeFileKey(aTalkPart, aMsgID, aSecretPart), true);
    bool ok = false;
    try {
        FHttpClient->Post(aUpUrl, stream, aResponse);
        ok = FHttpClient->ResponseCode() == 200;
    } catch (const std::exception& e) {
        AddLog(
            lolWarn, QStringLiteral("TClientHttpAgent.Upload / Exception : ") + QString::fromUtf8(e.what()));
    }
    // Callers read Responsecode() after this, so the status has to outlive the disconnect.
    Close();
    return ok;
}

void TClientHttpAgent::Download(const QString& aUrl, QIODevice& aTarget, const QString& aMsgID,
    const QString& aAuthID, const QString& aAuthSessKey, const QString& aAuthKey)
{
    FHttpFileWorkMode = wmRead;
    InitProgress();
    FHttpClient->clearHeader();
    FHttpClient->AddHeader(
        QStringLiteral("FileID"), TPelkoCryptoFmx::AES128CBC_EncryptUrl(aMsgID, aAuthSessKey));
    FHttpClient->AddHeader(QStringLiteral("AuthID"), aAuthID);
    FHttpClient->AddHeader(QStringLiteral("AuthKey"), aAuthKey);
    FHttpClient->setConnectTimeout(kConnectTimeOut);
    FHttpClient->setTotalTimeout(FDownloadTimeLimit);
    FHttpClient->setMaxAnnouncedSize(FMaxDownloadBytes);
    try {
        FHttpClient->Get(aUrl, aTarget, TReplyBound::rbAnnounced);
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

int TClientHttpAgent::WaitedUploadTimeLimit(int64_t aBytes)
{
    // Divides first, so the file's share comes in whole seconds: 4095 bytes add nothing, 10 MiB
    // add 10485760 / 4096 = 2560 s, or 2560000 ms. The sum is formed in 64 bits and capped at the
    // int maximum, which a file of about 8.8 GB reaches.
    const int64_t limit = TCurlHttpClient::ExchangeTimeLimit()
        + std::max<int64_t>(aBytes, 0) / kSlowestWaitedUploadBytesPerSec * 1000;
    return int(std::min<int64_t>(limit, std::numeric_limits<int>::max()));
}

void TClientHttpAgent::setDownloadLimits(int64_t aMaxBytes, int aTimeLimitMs)
{
    FMaxDownloadBytes = aMaxBytes;
    FDownloadTimeLimit = aTimeLimitMs;
}

bool TClientHttpAgent::IsOnFileServer(const QString& aDnUrl, const QString& aReqAuthUrl)
{
    const QString host = QUrl(aDnUrl, QUrl::TolerantMode).host();
    // Compares the host names only; scheme and port play no part. The empty check keeps two URLs
    // without a host from counting as equal.
    return !host.isEmpty() && host.compare(QUrl(aReqAuthUrl).host(), Qt::CaseInsensitive) == 0;
}

QString TClientHttpAgent::GetHeader(const QString& aName) const
{
    return QUrl::fromPercentEncoding(FHttpClient->ResponseHeader(aName).toLatin1());
}

int TClientHttpAgent::Responsecode() const
{
    return FHttpClient->ResponseCode();
}

void TClientHttpAgent::Close()
{
    FHttpClient->Disconnect();
}

void TClientHttpAgent::InitProgress()
{
    FLastProgress = 0;
    FWorkCountMax = 0;
}

void TClientHttpAgent::WorkBegin(TWorkMode aMode, int64_t aWorkCountMax)
{
    if (aMode != FHttpFileWorkMode)
        return;
    FWorkCountMax = aWorkCountMax;
    DoNotifyProgress(hwtBegin, 0);
}

void TClientHttpAgent::Work(TWorkMode aMode, int64_t aWorkCount)
{
    if (aMode != FHttpFileWorkMode)
        return;
    // Rounded to the nearest, halves to even (the default rounding mode).
    const int percent
        = FWorkCountMax < 1 ? 0 : int(std::nearbyint(double(aWorkCount) * 100.0 / double(FWorkCountMax)));
    // From 0, a step to 3 is silent and 4 is reported; the next report comes at 8 or later. After
    // 97 even 100 stays silent, so the end of a transfer has to be told by other means. With an
    // unknown size percent stays 0 and nothing is reported here.
    if (percent - FLastProgress > kProgressStep) {
        FLastProgress = percent;
        DoNotifyProgress(hwtWorking, percent);
    }
}
