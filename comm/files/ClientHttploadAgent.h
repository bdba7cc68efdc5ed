#pragma once
// The queued transfer agents: chat attachments are uploaded and downloaded in
// the background, one item at a time per agent, on the agent's worker. Every
// item that is transferred (or whose authorisation fails) ends with exactly
// one hwtEnd report; progress reports come before it. Reports reach OnProgress
// on the main thread in the order they were made; the handler owns each one.
//
// Downloads store the file under the name the message gives, reduced to a
// base name inside the store folder; the bytes go to a temporary file that is
// renamed only once the transfer is complete, so a failed download leaves
// nothing under the final name. Download URLs must be http or https.
#include "comm/files/ClientHttpAgent.h"
#include "comm/files/HttpFileStatusMsgObj.h"
#include "foundation/thread/LockedQueue.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class TMainThreadCall;

// One work item.
class TTalkloadDataObj {
public:
    virtual ~TTalkloadDataObj() = default;

    QString MsgID; // message id of the file's message
    QString TalkID; // the own user's talk id
    QString RoomID;
    QString STID;
    QString AUTH; // Authenticator
    QString SecretKey; // the room's secret key; empty outside secret rooms
};

class TTalkUploadDataObj : public TTalkloadDataObj {
public:
    // The "Filetype" header; kAuthOnlyFileType asks for the authorisation only.
    static constexpr int kAuthOnlyFileType = 99;

    int FileType = 0;
    QString FilePath;
    QString SessKey;
    QString ReqAuthUrl;
};

class TTalkDownloadDataObj : public TTalkloadDataObj {
public:
    QString DnUrl;
    QString SessKey;
    QString ReqAuthUrl;
    QString WriterTalkID; // who uploaded the file: part of its key
    QString FileName; // as the message gives it
    QString StorePath; // target folder
    EPostFileWorkType PostFileWorkType = pfwNone;
};

// The work queue, shared by the callers and the worker.
using TTalkloadDataObjList = TLockedQueue<TTalkloadDataObj>;

class TClientHttploadAgent;

// Main thread; the handler owns the report.
using THttploadAgentNotifyEvent
    = std::function<void(TClientHttploadAgent& aSender, std::unique_ptr<THttpFileStatusMsgObj> aMsg)>;
// Worker thread; the receiver owns the report.
using THttpFileStatusThreadNotifyEvent = std::function<void(std::unique_ptr<THttpFileStatusMsgObj> aMsg)>;

class TClientHttploadAgent : public TClientHttpAgent {
public:
    // Main thread. Inactive.
    TClientHttploadAgent();
    // Stops and joins the worker; queued items are freed untransferred and
    // reports not yet delivered are dropped.
    ~TClientHttploadAgent() override;

    const THttploadAgentNotifyEvent& getOnProgress() const { return FOnProgress; }
    void setOnProgress(THttploadAgentNotifyEvent aValue) { FOnProgress = std::move(aValue); }

protected:
    // Worker: a report of the current item's progress (none between items).
    void DoNotifyProgress(THttpWorkType aWorkType, int aProgress) override;
    // A new, empty report of the agent's kind.
    virtual std::unique_ptr<THttpFileStatusMsgObj> CreateStatusMsgObj() const = 0;

    // A new report of the current item.
    std::unique_ptr<THttpFileStatusMsgObj> NewStatusMsg(THttpWorkType aWorkType) const;
    // Worker: queues the report for the main thread; a full queue drops it
    // and the transfer goes on.
    void ReportStatus(std::unique_ptr<THttpFileStatusMsgObj> aMsg);
    // Queues aItem and wakes the worker; raises aNotActiveText when inactive.
    void QueueItem(std::unique_ptr<TTalkloadDataObj> aItem, const char* aNotActiveText);

    TTalkloadDataObjList FWorkQ;
    // The worker's item while it is transferred.
    std::unique_ptr<TTalkloadDataObj> FCurrentWorkObj;

private:
    // Main thread: hands the oldest report to OnProgress.
    void DoReportStatus();

    THttpFileStatusMsgQueue FStatusMsgQ;
    THttploadAgentNotifyEvent FOnProgress;
    std::unique_ptr<TMainThreadCall> FReportCall;
};

template <class TAgent> class TTransferWorkThread;

class TClientHttpUploadAgent : public TClientHttploadAgent {
public:
    ~TClientHttpUploadAgent() override;

    // Any thread. Queues the upload of aFilePath, the attachment of message
    // aMsgID; raises "TClientHttpUploadAgent not active" when inactive.
    void PostFile(const QString& aMsgID, const QString& aTalkID, const QString& aRoomID,
        const QString& aFilePath, const QString& aSTID, const QString& aAutenticator, const QString& aSessKey,
        const QString& aReqAuthUrl, const QString& aSecretKey, int aFileType);
    // Queues an authorisation-only item; it reports nothing.
    void PrefetchFileUpLimitSize(const QString& aTalkID, const QString& aSTID, const QString& aAutenticator,
        const QString& aSessKey, const QString& aReqAuthUrl);

    // Called on the worker with a copy of every end-of-upload report.
    void setOnUploadThreadStatus(THttpFileStatusThreadNotifyEvent aValue)
    {
        FOnUploadThreadStatus = std::move(aValue);
    }

protected:
    std::unique_ptr<THttpAgentWorkThread> CreateWorker() override;
    std::unique_ptr<THttpFileStatusMsgObj> CreateStatusMsgObj() const override;

private:
    friend class TTransferWorkThread<TClientHttpUploadAgent>;
    // Worker: one queued item; false when none waited.
    bool ProcessNextItem();
    void DoComplete(
        const TTalkUploadDataObj& aItem, bool aSuccess, const QString& aDnUrl, const QString& aErrMsg);

    THttpFileStatusThreadNotifyEvent FOnUploadThreadStatus;
};

class TClientHttpDownloadAgent : public TClientHttploadAgent {
public:
    using TNowSource = std::function<QDateTime()>;

    ~TClientHttpDownloadAgent() override;

    // Any thread. Queues the download of a file of aWriterTalkId into
    // aStorePath; raises "TClientHttpDownloadAgent not active" when inactive.
    void DownloadFile(const QString& aMsgID, const QString& aWriterTalkId, const QString& aMyTalkId,
        const QString& aRoomId, const QString& aFileName, const QString& aDnUrl, const QString& aStorePath,
        const QString& aSTID, const QString& aAUTH, const QString& aSessKey, const QString& aReqAuthUrl,
        const QString& aSecretKey, EPostFileWorkType aPostFileWorkType);

    // The local time that names a file whose name and copies all exist; set
    // before activation. Default: the system clock.
    void setNowSource(TNowSource aValue) { FNow = std::move(aValue); }

    // The prefix of a copy's name ("copy ").
    static const QString kCopyPrefix;
    // The name and this many prefixed forms are tried before the time stamp.
    static constexpr int kNameCandidates = 5;

protected:
    std::unique_ptr<THttpAgentWorkThread> CreateWorker() override;
    std::unique_ptr<THttpFileStatusMsgObj> CreateStatusMsgObj() const override;

private:
    friend class TTransferWorkThread<TClientHttpDownloadAgent>;
    bool ProcessNextItem();
    // The target name in aFolder for aName; empty when every candidate exists.
    QString ChooseTargetName(const QString& aFolder, const QString& aName) const;
    // Transfers aItem into aTargetPath; the error text, empty on success.
    QString Transfer(const TTalkDownloadDataObj& aItem, const QString& aTargetPath, const QString& aAuthID,
        const QString& aAuthSessKey, const QString& aAuthKey, QString& aServerFileName);
    void DoComplete(const TTalkDownloadDataObj& aItem, bool aSuccess, const QString& aServerFileName,
        const QString& aSaveFileName, const QString& aErrMsg);

    TNowSource FNow;
};
