#pragma once
// Profile thumbnails of other users, fetched in the background: eight
// downloader threads take requests in turn, a reporter thread collects the
// finished ones, and about every 250 ms the main thread turns them into 58 px
// thumbnails (Base64 PNG), hands the batch to the completion callback and
// tells the subscribed organisation chart trees which users' pictures came.
//
// The same picture version asked for again is dropped until more than a
// minute passed without any accepted request; a downloader whose backlog grew
// past 1000 requests throws it away. Failed downloads are dropped silently.
//
// One manager per process, reached through the static functions (main thread).
// Deinit stops and joins the nine threads (a running download is aborted);
// reports still on their way to the main thread are dropped with it.
#include "foundation/base/SimpleLocker.h"
#include "foundation/thread/AutoResetEvent.h"
#include "foundation/thread/LockedQueue.h"
#include "foundation/thread/MsgDistMgr.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TMainThreadCall;
class TCurlHttpClient;

// Which listeners hear of a finished picture.
enum EProfDLNotiType : uint8_t { pdlntNoNoti, pdlntMainOrg, ptlntDlgOrg };

enum EProfDLReportWorkStep : uint8_t { pdlrIdle, pdlrBusy };

// One request and, once done, its result.
class TProfDLObj {
public:
    TProfDLObj(const QString& aTalkID, int aPicVer, const QString& aDnUrl, EProfDLNotiType aNotiType);

    // "<talk id>_<picture version>": the duplicate key.
    QString ReqID() const { return FReqID; }
    QString TalkID() const { return FTalkID; }
    int PicVer() const { return FPicVer; }
    int Tag() const { return FTag; }
    void setTag(int aValue) { FTag = aValue; }
    QString DnUrl() const { return FDnUrl; }
    // The finished thumbnail, filled on the main thread.
    QString PicBase64() const { return FPicBase64; }
    void setPicBase64(const QString& aValue) { FPicBase64 = aValue; }
    // The downloaded bytes.
    const QByteArray& PicStream() const { return FPicStream; }
    void setPicStream(QByteArray aValue) { FPicStream = std::move(aValue); }
    EProfDLNotiType NotiType() const { return FNotiType; }

    // The per-account thumbnail folder given to Init.
    static QString ThumbnailFolder();

private:
    friend class TProfThumbNailDLMgr;
    static QString FThumbnailFolder;

    QString FReqID;
    QString FTalkID;
    int FPicVer;
    int FTag = 0;
    QString FDnUrl;
    QString FPicBase64;
    QByteArray FPicStream;
    EProfDLNotiType FNotiType;
};

// A finished batch; the callback neither keeps nor frees its items.
using TProfDLObjList = std::vector<std::unique_ptr<TProfDLObj>>;
using TProfDLNotify = std::function<void(const TProfDLObjList& aObjList)>;

// The notice to an organisation chart tree: whose picture is ready. Trees
// find their node by the talk id, so a tree rebuilt meanwhile is no hazard.
struct TProfDLMsgOrg {
    QString TalkID;
};

// The requests of one downloader, or the finished ones waiting for the reporter.
class TProfDLObjQueue {
public:
    static constexpr size_t kMaxBacklog = 1000;

    // A queue holding more than kMaxBacklog requests is emptied first.
    void PushObj(std::unique_ptr<TProfDLObj> aObj);
    // The oldest request, or null.
    std::unique_ptr<TProfDLObj> PopObj() { return FItems.Pop(); }
    // Everything queued, oldest first.
    TProfDLObjList PopAll() { return FItems.PopAll(); }
    size_t Count() const { return FItems.Count(); }

private:
    TLockedQueue<TProfDLObj> FItems;
};

class TProfThumbNailDLMgr;

class TProfThumbNailDownloader {
public:
    // A picture larger than this is not a thumbnail: the download is dropped.
    static constexpr qint64 kMaxPictureBytes = 4 << 20;
    // The longest one picture may take, however it trickles in.
    static constexpr int kTimeLimitMs = 60000;

    TProfThumbNailDownloader(TProfThumbNailDLMgr& aOwner, int aWorkIndex);
    // Stops and joins.
    ~TProfThumbNailDownloader();
    TProfThumbNailDownloader(const TProfThumbNailDownloader&) = delete;
    TProfThumbNailDownloader& operator=(const TProfThumbNailDownloader&) = delete;

    void PutObj(std::unique_ptr<TProfDLObj> aObj);
    void StopWork();
    void WaitFor();
    size_t QueuedCount() const { return FObjQ.Count(); }

private:
    void Execute();
    void download(std::unique_ptr<TProfDLObj> aObj);

    TProfThumbNailDLMgr& FOwner;
    const int FWorkIndex;
    std::atomic<bool> FFreeFlag { false };
    TAutoResetEvent FEvent;
    TProfDLObjQueue FObjQ;
    std::unique_ptr<TCurlHttpClient> FHttpClient;
    std::thread FThread;
};

class TProfThumbNailReporter {
public:
    static constexpr uint32_t kBusyIntervalMs = 250;

    explicit TProfThumbNailReporter(TProfThumbNailDLMgr& aOwner);
    ~TProfThumbNailReporter();
    TProfThumbNailReporter(const TProfThumbNailReporter&) = delete;
    TProfThumbNailReporter& operator=(const TProfThumbNailReporter&) = delete;

    void SetWorkStep(EProfDLReportWorkStep aValue);
    void StopWork();
    void WaitFor();

private:
    void Execute();
    EProfDLReportWorkStep WorkStep() const;

    TProfThumbNailDLMgr& FOwner;
    std::atomic<bool> FFreeFlag { false };
    TAutoResetEvent FEvent;
    uint32_t FInterval = TAutoResetEvent::Infinite;
    EProfDLReportWorkStep FWorkStep = pdlrIdle;
    mutable TSimpleLocker FWorkStepLock;
    std::thread FThread;
};

class TProfThumbNailDLMgr {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TOrgListener = TMsgDistMgr<TProfDLMsgOrg>::TListener;

    static constexpr int kDownloaderCount = 8;
    static constexpr int kThumbnailSize = 58;
    // Remembered request keys are forgotten after this long without an accepted request.
    static constexpr std::chrono::seconds kReqMemory { 60 };

    // Main thread. Creates the manager and starts its threads unless one
    // exists. aNow decides when request keys are forgotten (default: the
    // steady clock).
    static void Init(TProfDLNotify aCallBackproc, const QString& aStorePath, TClock aNow = nullptr);
    static void Deinit();
    // Takes the request; freed at once when there is no manager or it is a duplicate.
    static void PutDLObj(std::unique_ptr<TProfDLObj> aDLObj);
    // The subscription id; 0 without a manager or for pdlntNoNoti.
    static int Subscribe(EProfDLNotiType aNotiType, TOrgListener AListenerMethod);
    static void Unsubscribe(EProfDLNotiType aNotiType, int aSubID);
    // The downloader that got the last request (0 to 7); -1 without a manager.
    static int LastLoaderIndex();

    ~TProfThumbNailDLMgr();
    TProfThumbNailDLMgr(const TProfThumbNailDLMgr&) = delete;
    TProfThumbNailDLMgr& operator=(const TProfThumbNailDLMgr&) = delete;

private:
    friend class TProfThumbNailDownloader;
    friend class TProfThumbNailReporter;

    TProfThumbNailDLMgr(TProfDLNotify aCallBackproc, TClock aNow);
    void _PutDLObj(std::unique_ptr<TProfDLObj> aDLObj);
    // Worker: a finished download.
    void PushComplete(std::unique_ptr<TProfDLObj> aObj);
    void DoReport();
    TMsgDistMgr<TProfDLMsgOrg>* DistMgr(EProfDLNotiType aNotiType);

    static std::unique_ptr<TProfThumbNailDLMgr> FInstance;

    int FNextLoaderIndex = 0;
    TProfDLNotify FOnCallbackProc;
    TProfDLObjQueue FDLCompleteObjList;
    QSet<QString> FReqLastDic;
    TClock FNow;
    std::chrono::steady_clock::time_point FReqLastDate;
    TMsgDistMgr<TProfDLMsgOrg> FMainOrgDistMgr;
    TMsgDistMgr<TProfDLMsgOrg> FDlgOrgDistMgr;
    std::unique_ptr<TMainThreadCall> FReportCall;
    std::unique_ptr<TProfThumbNailReporter> FDLReporter;
    std::array<std::unique_ptr<TProfThumbNailDownloader>, kDownloaderCount> FDownloader;
};
