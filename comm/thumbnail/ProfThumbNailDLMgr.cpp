/*
 * Downloads profile pictures on several worker threads and reports them in batches. The manager
 * drops repeated requests and deals the rest out to the downloaders in turn. A finished picture
 * goes into the shared complete list and sets the reporter busy; the reporter thread then posts
 * DoReport through a TMainThreadCall, which makes the thumbnails, runs the callback and notifies
 * the subscribers. Init must come before requests, as PutDLObj and Subscribe do nothing without an
 * instance.
 */
#include "comm/thumbnail/ProfThumbNailDLMgr.h"

#include "foundation/base/Logger.h"
#include "foundation/net/CappedBuffer.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/thread/MainThreadCall.h"

#include <pthread.h>

// ---- TProfDLObj --------------------------------------------------------------------------

QString TProfDLObj::FThumbnailFolder;

// The request id joins talk id and picture version: talk id 1234 with version 7 gives "1234_7", so
// a new version of the same user's picture is not taken for a duplicate.
TProfDLObj::TProfDLObj(const QString& aTalkID, int aPicVer, const QString& aDnUrl, EProfDLNotiType aNotiType)
    : FReqID(QStringLiteral("%1_%2").arg(aTalkID).arg(aPicVer))
    , FTalkID(aTalkID)
    , FPicVer(aPicVer)
    , FDnUrl(aDnUrl)
    , FNotiType(aNotiType)
{
}

QString TProfDLObj::ThumbnailFolder()
{
    return FThumbnailFolder;
}

// ---- TProfDLObjQueue ---------------------------------------------------------------------

void TProfDLObjQueue::PushObj(std::unique_ptr<TProfDLObj> aObj)
{
    TLockedQueue<TProfDLObj>::TItems dropped; // freed outside the lock
    FItems.Locked([&](auto& aItems) {
        // A backlog already above kMaxBacklog is discarded whole, and the new request then becomes
        // the only one waiting.
        if (aItems.size() > kMaxBacklog)
            dropped.swap(aItems);
        aItems.push_back(std::move(aObj));
    });
}

// ---- TProfThumbNailDownloader ------------------------------------------------------------

TProfThumbNailDownloader::TProfThumbNailDownloader(TProfThumbNailDLMgr& aOwner, int aWorkIndex)
    : FOwner(aOwner)
    , FWorkIndex(aWorkIndex)
    , FHttpClient(std::make_unique<TCurlHttpClient>(true))
{
    FHttpClient->SetAbortFlag(&FFreeFlag);
    FHttpClient->setTotalTimeout(kTimeLimitMs);
    // Started last, because Execute uses the client set up above.
    FThread = std::thread([this] { Execute(); });
}

TProfThumbNailDownloader::~TProfThumbNailDownloader()
{
    // The thread has to be joined before its std::thread member is destroyed, or the program
    // terminates.
    StopWork();
    WaitFor();
}

void TProfThumbNailDownloader::PutObj(std::unique_ptr<TProfDLObj> aObj)
{
    // Queued before the signal: a worker woken first could find the queue empty and go back to an
    // endless wait.
    FObjQ.PushObj(std::move(aObj));
    FEvent.SetEvent();
}

void TProfThumbNailDownloader::StopWork()
{
    FFreeFlag = true;
    FEvent.SetEvent();
}

void TProfThumbNailDownloader::WaitFor()
{
    if (FThread.joinable())
        FThread.join();
}

void TProfThumbNailDownloader::Execute()
{
    pthread_setname_np(pthread_self(), "ProfThumbNailDL");
    uint32_t waitMs = TAutoResetEvent::Infinite;
    for (;;) {
        // Several PutObj calls may leave just one signal, so after each download the wait lasts
        // only 1 ms and the queue is looked at again. Only an empty queue brings back the endless
        // wait.
        FEvent.WaitFor(waitMs);
        if (FFreeFlag)
            break;
        std::unique_ptr<TProfDLObj> obj = FObjQ.PopObj();
        if (!obj) {
            waitMs = TAutoResetEvent::Infinite;
            continue;
        }
        download(std::move(obj));
        waitMs = 1;
    }
}

void TProfThumbNailDownloader::download(std::unique_ptr<TProfDLObj> aObj)
{
    // An exception leaving a thread function would end the program.
    try {
        QByteArray data;
        TCappedBuffer sink(&data, kMaxPictureBytes);
        sink.open(QIODevice::WriteOnly);
        FHttpClient->Get(aObj->DnUrl(), sink);
        // A missing Content-Length reads as 0, so a picture is accepted only when the server
        // announced a length and data arrived.
        if (FHttpClient->ResponseHeader(QStringLiteral("Content-Length")).toLongLong() > 0
            && !data.isEmpty()) {
            aObj->setPicStream(std::move(data));
            FOwner.PushComplete(std::move(aObj));
        }
    } catch (const std::exception&) {
        // A failed download is dropped; the caller asks again when it needs it.
    }
}

// ---- TProfThumbNailReporter --------------------------------------------------------------

TProfThumbNailReporter::TProfThumbNailReporter(TProfThumbNailDLMgr& aOwner)
    : FOwner(aOwner)
{
    FThread = std::thread([this] { Execute(); });
}

TProfThumbNailReporter::~TProfThumbNailReporter()
{
    StopWork();
    WaitFor();
}

void TProfThumbNailReporter::SetWorkStep(EProfDLReportWorkStep aValue)
{
    TLockGuard lock(FWorkStepLock);
    // Results that arrive while the reporter is already busy change nothing and raise no further
    // signal.
    if (FWorkStep == aValue)
        return;
    FWorkStep = aValue;
    if (aValue == pdlrBusy) {
        FInterval = kBusyIntervalMs;
        FEvent.SetEvent();
    } else {
        FInterval = TAutoResetEvent::Infinite;
    }
}

EProfDLReportWorkStep TProfThumbNailReporter::WorkStep() const
{
    TLockGuard lock(FWorkStepLock);
    return FWorkStep;
}

void TProfThumbNailReporter::StopWork()
{
    FFreeFlag = true;
    FEvent.SetEvent();
}

void TProfThumbNailReporter::WaitFor()
{
    if (FThread.joinable())
        FThread.join();
}

void TProfThumbNailReporter::Execute()
{
    pthread_setname_np(pthread_self(), "ProfThumbNailRep");
    for (;;) {
        uint32_t interval;
        {
            TLockGuard lock(FWorkStepLock);
            // Copied under the lock so that the wait itself runs without it; otherwise SetWorkStep
            // would block and could never wake this thread.
            interval = FInterval;
        }
        FEvent.WaitFor(interval);
        if (FFreeFlag)
            break;
        // The first signal only leads into this loop. Each round then waits up to kBusyIntervalMs,
        // which lets pictures finishing close together share one report, and either posts a report
        // or goes idle when the list is empty.
        while (WorkStep() == pdlrBusy && !FFreeFlag) {
            FEvent.WaitFor(kBusyIntervalMs);
            if (FFreeFlag)
                break;
            if (FOwner.FDLCompleteObjList.Count() == 0) {
                SetWorkStep(pdlrIdle);
                // A result that came while going idle set no step: look once more.
                if (FOwner.FDLCompleteObjList.Count() > 0)
                    SetWorkStep(pdlrBusy);
            } else {
                FOwner.FReportCall->Post();
            }
        }
    }
}

// ---- TProfThumbNailDLMgr -----------------------------------------------------------------

std::unique_ptr<TProfThumbNailDLMgr> TProfThumbNailDLMgr::FInstance;

void TProfThumbNailDLMgr::Init(TProfDLNotify aCallBackproc, const QString& aStorePath, TClock aNow)
{
    if (FInstance)
        return;
    TProfDLObj::FThumbnailFolder = aStorePath;
    FInstance.reset(new TProfThumbNailDLMgr(std::move(aCallBackproc), std::move(aNow)));
}

void TProfThumbNailDLMgr::Deinit()
{
    if (!FInstance)
        return;
    // With the callback cleared, a DoReport that still runs discards its batch.
    FInstance->FOnCallbackProc = nullptr;
    FInstance.reset();
}

void TProfThumbNailDLMgr::PutDLObj(std::unique_ptr<TProfDLObj> aDLObj)
{
    if (FInstance && aDLObj)
        FInstance->_PutDLObj(std::move(aDLObj));
}

int TProfThumbNailDLMgr::Subscribe(EProfDLNotiType aNotiType, TOrgListener AListenerMethod)
{
    // Without a manager, or for pdlntNoNoti, there is no distributor and the id returned is 0.
    TMsgDistMgr<TProfDLMsgOrg>* dist = FInstance ? FInstance->DistMgr(aNotiType) : nullptr;
    return dist ? dist->Subscribe(std::move(AListenerMethod)) : 0;
}

void TProfThumbNailDLMgr::Unsubscribe(EProfDLNotiType aNotiType, int aSubID)
{
    if (TMsgDistMgr<TProfDLMsgOrg>* dist = FInstance ? FInstance->DistMgr(aNotiType) : nullptr)
        dist->Unsubscribe(aSubID);
}

int TProfThumbNailDLMgr::LastLoaderIndex()
{
    return FInstance ? FInstance->FNextLoaderIndex : -1;
}

TProfThumbNailDLMgr::TProfThumbNailDLMgr(TProfDLNotify aCallBackproc, TClock aNow)
    : FOnCallbackProc(std::move(aCallBackproc))
    , FNow(aNow ? std::move(aNow) : TClock(&std::chrono::steady_clock::now))
    , FReqLastDate(FNow())
    , FReportCall(std::make_unique<TMainThreadCall>([this] { DoReport(); }))
{
    // The order matters: the reporter posts through FReportCall, and the downloaders hand results
    // to the reporter, so each must exist before the threads that use it start.
    FDLReporter = std::make_unique<TProfThumbNailReporter>(*this);
    for (int i = 0; i < kDownloaderCount; ++i)
        FDownloader[i] = std::make_unique<TProfThumbNailDownloader>(*this, i);
}

TProfThumbNailDLMgr::~TProfThumbNailDLMgr()
{
    // All threads are told to stop before any is joined, so their shutdowns overlap. The
    // downloaders go first because PushComplete uses the reporter, and FReportCall goes last
    // because the reporter posts through it.
    for (auto& downloader : FDownloader)
        downloader->StopWork();
    FDLReporter->StopWork();
    for (auto& downloader : FDownloader)
        downloader.reset();
    FDLReporter.reset();
    FReportCall.reset(); // a report already on its way is dropped
}

TMsgDistMgr<TProfDLMsgOrg>* TProfThumbNailDLMgr::DistMgr(EProfDLNotiType aNotiType)
{
    switch (aNotiType) {
    case pdlntMainOrg:
        return &FMainOrgDistMgr;
    case ptlntDlgOrg:
        return &FDlgOrgDistMgr;
    case pdlntNoNoti:
        break;
    }
    return nullptr;
}

void TProfThumbNailDLMgr::_PutDLObj(std::unique_ptr<TProfDLObj> aDLObj)
{
    const auto now = FNow();
    // The ids are forgotten together once more than kReqMemory has passed since the last accepted
    // request. Duplicates don't renew that time, but each new id does.
    if (now - FReqLastDate > kReqMemory)
        FReqLastDic.clear();
    if (FReqLastDic.contains(aDLObj->ReqID()))
        return; // a duplicate: freed here
    FReqLastDic.insert(aDLObj->ReqID());
    FReqLastDate = now;
    // Round robin: with a count of 4, index 3 becomes 4 and wraps to 0.
    if (++FNextLoaderIndex >= kDownloaderCount)
        FNextLoaderIndex = 0;
    FDownloader[FNextLoaderIndex]->PutObj(std::move(aDLObj));
}

void TProfThumbNailDLMgr::PushComplete(std::unique_ptr<TProfDLObj> aObj)
{
    // Stored before the step is set, so the reporter can't see an empty list, go idle and leave
    // this result behind.
    FDLCompleteObjList.PushObj(std::move(aObj));
    FDLReporter->SetWorkStep(pdlrBusy);
}

void TProfThumbNailDLMgr::DoReport()
{
    // Takes everything finished so far; a report posted in the meantime may therefore find nothing
    // and return.
    TProfDLObjList batch = FDLCompleteObjList.PopAll();
    if (batch.empty() || !FOnCallbackProc)
        return;
    for (auto& obj : batch)
        obj->setPicBase64(TQtImgLib::ImgThumbnailFromStream(obj->PicStream(), kThumbnailSize));
    // Kept only for comparing addresses: once the callback or a listener has called Deinit,
    // members must not be touched. FInstance is static and the batch is local, so both can still
    // be used for the check before each message.
    const TProfThumbNailDLMgr* self = this;
    try {
        const TProfDLNotify callback = FOnCallbackProc; // a copy: the callback may end the manager
        callback(batch);
        for (const auto& obj : batch) {
            if (FInstance.get() != self)
                break; // ended by a listener
            if (TMsgDistMgr<TProfDLMsgOrg>* dist = DistMgr(obj->NotiType()))
                dist->SendMessage(this, TProfDLMsgOrg { obj->TalkID() });
        }
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TProfThumbNailDLMgr.DoReport / Exception : ") + QString::fromUtf8(e.what()));
    }
}
