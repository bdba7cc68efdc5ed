/*
 * Queues file uploads and downloads for a background worker and reports their course back to the
 * main thread. PostFile and DownloadFile pack their arguments into an item for FWorkQ; the worker
 * calls ProcessNextItem, which requests a file authorisation, runs the transfer and ends in
 * DoComplete. Status messages go the other way: the worker puts them into FStatusMsgQ and posts a
 * call, and DoReportStatus hands them one at a time to FOnProgress. Each message takes its ids
 * from FCurrentWorkObj, which therefore has to stay set until the end message is built.
 */
#include "comm/files/ClientHttploadAgent.h"

#include "comm/files/EncFileStream.h"
#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/client/LocalFileName.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/thread/MainThreadCall.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// Also a dangling link counts: a file must never be created through it.
bool PathTaken(const QString& aPath)
{
    const QFileInfo info(aPath);
    // exists() follows links and gives false for one whose target is gone, hence the second test.
    return info.exists() || info.isSymLink();
}

} // namespace

// The worker of an upload or download agent: each pass hands over the agent's next item.
template <class TAgent> class TTransferWorkThread : public THttpAgentWorkThread {
public:
    explicit TTransferWorkThread(TAgent& aOwner)
        : THttpAgentWorkThread(aOwner)
        , FAgent(aOwner)
    {
    }

protected:
    bool ProcessQ() override { return FAgent.ProcessNextItem(); }

private:
    // The same object as FOwner, kept under its own type because the base class has no
    // ProcessNextItem.
    TAgent& FAgent;
};

// ---- TClientHttploadAgent ------------------------------------------------------------

TClientHttploadAgent::TClientHttploadAgent()
    : FReportCall(std::make_unique<TMainThreadCall>([this] { DoReportStatus(); }))
{
}

TClientHttploadAgent::~TClientHttploadAgent()
{
    // The worker posts through FReportCall, so it has to be joined before that is reset.
    StopWorker();
    FReportCall.reset(); // drops the deliveries still queued
}

void TClientHttploadAgent::QueueItem(std::unique_ptr<TTalkloadDataObj> aItem, const char* aNotActiveText)
{
    // The push happens only while the agent is active. Otherwise the item is still owned here and
    // is freed when the exception leaves.
    if (!EnqueueWork([&] { FWorkQ.Push(std::move(aItem)); }))
        throw EQuenzaError(aNotActiveText);
}

std::unique_ptr<THttpFileStatusMsgObj> TClientHttploadAgent::NewStatusMsg(THttpWorkType aWorkType) const
{
    // The subclass picks the concrete message type; the casts in the DoComplete methods rely on
    // it. FCurrentWorkObj must be set.
    std::unique_ptr<THttpFileStatusMsgObj> msg = CreateStatusMsgObj();
    msg->MsgID = FCurrentWorkObj->MsgID;
    msg->TalkID = FCurrentWorkObj->TalkID;
    msg->RoomID = FCurrentWorkObj->RoomID;
    msg->WorkStatus = aWorkType;
    return msg;
}

void TClientHttploadAgent::DoNotifyProgress(THttpWorkType aWorkType, int aProgress)
{
    if (!FCurrentWorkObj)
        return;
    std::unique_ptr<THttpFileStatusMsgObj> msg = NewStatusMsg(aWorkType);
    msg->Progress = aProgress;
    ReportStatus(std::move(msg));
}

void TClientHttploadAgent::ReportStatus(std::unique_ptr<THttpFileStatusMsgObj> aMsg)
{
    try {
        // The message is queued before the call is posted, so the main thread finds it. When the
        // queue refuses it, the report is dropped with a warning and the transfer goes on.
        FStatusMsgQ.Push(std::move(aMsg));
    } catch (const EQuenzaError& e) {
        AddLog(lolWarn, e.message());
        return;
    }
    FReportCall->Post();
}

void TClientHttploadAgent::DoReportStatus()
{
    std::unique_ptr<THttpFileStatusMsgObj> msg = FStatusMsgQ.Pop();
    if (!msg)
        return;
    // Wake-ups made before this turn count as one: ask for the next turn
    // while reports wait, one report per turn keeps the main loop responsive.
    if (FStatusMsgQ.Count() > 0)
        FReportCall->Post();
    // A copy: the handler may free the agent.
    const THttploadAgentNotifyEvent handler = FOnProgress;
    if (!handler)
        return;
    try {
        // The last use of the agent in this method: the handler may have freed it, so no member
        // may be touched afterwards, in the catch block either. That is also why the next turn is
        // requested above.
        handler(*this, std::move(msg));
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TClientHttploadAgent.DoReportStatus", e));
    }
}

// ---- Upload ------------------------------------------------------------------------------

TClientHttpUploadAgent::~TClientHttpUploadAgent()
{
    // ProcessNextItem uses this class's members and its CreateStatusMsgObj, so the worker must end
    // before they go.
    StopWorker();
}

std::unique_ptr<THttpAgentWorkThread> TClientHttpUploadAgent::CreateWorker()
{
    return std::make_unique<TTransferWorkThread<TClientHttpUploadAgent>>(*this);
}

std::unique_ptr<THttpFileStatusMsgObj> TClientHttpUploadAgent::CreateStatusMsgObj() const
{
    return std::make_unique<THttpUploadStatusMsg>();
}

void TClientHttpUploadAgent::PostFile(const QString& aMsgID, const QString& aTalkID, const QString& aRoomID,
    const QString& aFilePath, const QString& aSTID, const QString& aAutenticator, const QString& aSessKey,
    const QString& aReqAuthUrl, const QString& aSecretKey, int aFileType)
{
    auto item = std::make_unique<TTalkUploadDataObj>();
    item->MsgID = aMsgID;
    item->TalkID = aTalkID;
    item->RoomID = aRoomID;
    item->FilePath = aFilePath;
    item->STID = aSTID;
    item->AUTH = aAutenticator;
    item->SessKey = aSessKey;
    item->ReqAuthUrl = aReqAuthUrl;
    item->SecretKey = aSecretKey;
    item->FileType = aFileType;
    // Nothing is read from disk yet: the worker opens the file later, so it has to stay in place
    // until the hwtEnd message. An inactive agent makes this throw.
    QueueItem(std::move(item), "TClientHttpUploadAgent not active");
}

void TClientHttpUploadAgent::PrefetchFileUpLimitSize(const QString& aTalkID, const QString& aSTID,
    const QString& aAutenticator, const QString& aSessKey, const QString& aReqAuthUrl)
{
    auto item = std::make_unique<TTalkUploadDataObj>();
    item->TalkID = aTalkID;
    item->STID = aSTID;
    item->AUTH = aAutenticator;
    item->SessKey = aSessKey;
    item->ReqAuthUrl = aReqAuthUrl;
    item->FileType = TTalkUploadDataObj::kAuthOnlyFileType;
    // Pushed directly and not through QueueItem, so an inactive agent causes no exception; the
    // item then waits in the queue until a worker is woken.
    FWorkQ.Push(std::move(item));
    EnqueueWork([] {}); // wakes the worker when there is one
}

bool TClientHttpUploadAgent::ProcessNextItem()
{
    std::unique_ptr<TTalkloadDataObj> taken = FWorkQ.Pop();
    if (!taken)
        return false;
    // Refers to the object and not to the pointer, so it stays valid when taken is moved into
    // FCurrentWorkObj below. An authorisation-only item stays in taken, leaves FCurrentWorkObj
    // empty and so produces no status messages.
    const auto& item = static_cast<const TTalkUploadDataObj&>(*taken);
    const bool reports = item.FileType != TTalkUploadDataObj::kAuthOnlyFileType;
    bool success = false;
    QString dnUrl, errMsg;

    if (reports)
        FCurrentWorkObj = std::move(taken);
    QString upUrl, authId, authSessKey, authKey, cdnApiKey;
    if (!doRequestFileAuth(item.ReqAuthUrl, item.TalkID, item.AUTH, item.STID, item.SessKey, upUrl, authId,
            authSessKey, authKey, cdnApiKey)) {
        errMsg = QStringLiteral("Request File Auth Fail!");
    } else if (reports) {
        try {
            QByteArray replyBytes;
            QBuffer reply(&replyBytes);
            reply.open(QIODevice::WriteOnly);
            if (Upload(item.FilePath, item.TalkID, item.MsgID, upUrl, authId, authSessKey, authKey, reply,
                    item.SecretKey, item.FileType)) {
                // The reply body is raw cipher text under the session key of this authorisation,
                // not Base64.
                const QByteArray plain
                    = TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(replyBytes, replyBytes.size(), authSessKey);
                const auto json = ParseOutsideJson(plain, "upload reply");
                int result = srNoReply;
                // The order matters: the key must be known to exist before operator[] reads it
                // from a const object. A well-formed reply whose result is not srOk ends with
                // Success false and no error text, so listeners have to go by Success.
                if (json.is_object() && JsonResultExists(json, result) && json.contains("fileurl")
                    && json["fileurl"].is_string()) {
                    success = result == srOk;
                    dnUrl = QString::fromStdString(json["fileurl"].get<std::string>());
                } else {
                    errMsg = QStringLiteral("Unkown JSON Data");
                }
            } else {
                errMsg = QStringLiteral("HTTP Response Code : %1").arg(Responsecode());
            }
        } catch (const std::exception& e) {
            errMsg = QString::fromUtf8(e.what());
            // Upload throws before reaching its own Close when the file cannot be opened.
            Close();
        }
    }
    if (reports)
        DoComplete(item, success, dnUrl, errMsg);
    FCurrentWorkObj.reset();
    return true;
}

void TClientHttpUploadAgent::DoComplete(
    const TTalkUploadDataObj& aItem, bool aSuccess, const QString& aDnUrl, const QString& aErrMsg)
{
    std::unique_ptr<THttpFileStatusMsgObj> msg = NewStatusMsg(hwtEnd);
    auto& upload = static_cast<THttpUploadStatusMsg&>(*msg);
    upload.Success = aSuccess;
    if (aSuccess) {
        upload.Progress = 100;
        upload.DnUrl = aDnUrl;
        upload.FileName = aItem.FilePath;
    }
    upload.ErrMsg = aErrMsg;
    if (FOnUploadThreadStatus) {
        try {
            // Runs on the worker thread, ahead of the main thread's report. The handler gets a
            // copy because the original still goes to ReportStatus, and an exception from it must
            // not hold that report back.
            FOnUploadThreadStatus(msg->Clone());
        } catch (const std::exception& e) {
            AddLog(lolError, ExceptionLogText("TClientHttpUploadAgent.DoComplete", e));
        }
    }
    ReportStatus(std::move(msg));
}

// ---- Download ----------------------------------------------------------------------------

const QString TClientHttpDownloadAgent::kCopyPrefix = QStringLiteral("사본 ");

TClientHttpDownloadAgent::~TClientHttpDownloadAgent()
{
    StopWorker();
}

std::unique_ptr<THttpAgentWorkThread> TClientHttpDownloadAgent::CreateWorker()
{
    return std::make_unique<TTransferWorkThread<TClientHttpDownloadAgent>>(*this);
}

std::unique_ptr<THttpFileStatusMsgObj> TClientHttpDownloadAgent::CreateStatusMsgObj() const
{
    return std::make_unique<THttpDownloadStatusMsg>();
}

void TClientHttpDownloadAgent::DownloadFile(const QString& aMsgID, const QString& aWriterTalkId,
    const QString& aMyTalkId, const QString& aRoomId, const QString& aFileName, const QString& aDnUrl,
    const QString& aStorePath, const QString& aSTID, const QString& aAUTH, const QString& aSessKey,
    const QString& aReqAuthUrl, const QString& aSecretKey, EPostFileWorkType aPostFileWorkType)
{
    auto item = std::make_unique<TTalkDownloadDataObj>();
    item->MsgID = aMsgID;
    // The uploader encrypted the file under its own talk id, so the file key needs the writer's id
    // here, while the authorisation is requested with the id of the receiving user in TalkID.
    item->WriterTalkID = aWriterTalkId;
    item->TalkID = aMyTalkId;
    item->RoomID = aRoomId;
    item->FileName = aFileName;
    item->DnUrl = aDnUrl;
    item->StorePath = aStorePath;
    item->STID = aSTID;
    item->AUTH = aAUTH;
    item->SessKey = aSessKey;
    item->ReqAuthUrl = aReqAuthUrl;
    item->SecretKey = aSecretKey;
    item->PostFileWorkType = aPostFileWorkType;
    QueueItem(std::move(item), "TClientHttpDownloadAgent not active");
}

// Tries the plain name, then the name with kCopyPrefix once, twice and so on, kNameCandidates
// names in all; if both "a.txt" and its first copy exist, the third try carries the prefix twice.
// After that one name with a time stamp is tried: at 14:05:09 its digits end in 140509. An empty
// result means that this was taken as well. The name is only chosen, not reserved, so Transfer has
// to cope with a file that appears in the meantime.
QString TClientHttpDownloadAgent::ChooseTargetName(const QString& aFolder, const QString& aName) const
{
    const QDir folder(aFolder);
    QString candidate = aName;
    for (int i = 0; i < kNameCandidates; ++i) {
        if (!PathTaken(folder.filePath(candidate)))
            return candidate;
        // Sanitised again: the prefix must not make the name too long.
        candidate = SanitizeFileName(kCopyPrefix + candidate);
    }
    const QDateTime now = FNow ? FNow() : QDateTime::currentDateTime();
    candidate = SanitizeFileName(now.toString(QStringLiteral("yyMMddHHmmss")) + u'_' + aName);
    if (PathTaken(folder.filePath(candidate))) {
        AddLog(lolError, QStringLiteral("파일다운로드 실패. 기존재함 : ") + candidate);
        return {};
    }
    return candidate;
}

bool TClientHttpDownloadAgent::ProcessNextItem()
{
    std::unique_ptr<TTalkloadDataObj> taken = FWorkQ.Pop();
    if (!taken)
        return false;
    FCurrentWorkObj = std::move(taken);
    // Points into FCurrentWorkObj, so that is reset only after DoComplete.
    const auto& item = static_cast<const TTalkDownloadDataObj&>(*FCurrentWorkObj);
    bool success = false;
    QString serverFileName, targetPath, errMsg;

    // Checked before the authorisation: its values are good for one request.
    const QUrl url(item.DnUrl, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const QString name = SanitizeFileName(item.FileName);
    QString upUrl, authId, authSessKey, authKey, cdnApiKey;
    if (!url.isValid() || (scheme != u"http" && scheme != u"https")) {
        errMsg = QStringLiteral("Invalid Download URL");
    } else if (!IsOnFileServer(item.DnUrl, item.ReqAuthUrl)) {
        errMsg = QString::fromUtf8(kForeignFileHostError);
        AddLog(lolWarn, QStringLiteral("TClientHttpDownloadAgent / refused a download from ") + url.host());
    } else if (name.isEmpty()) {
        errMsg = QStringLiteral("Invalid File Name");
    } else if (doRequestFileAuth(item.ReqAuthUrl, item.TalkID, item.AUTH, item.STID, item.SessKey, upUrl,
                   authId, authSessKey, authKey, cdnApiKey)) {
        // The result is not needed: without the folder, creating the part file in Transfer fails
        // and supplies the error.
        QDir().mkpath(item.StorePath);
        const QString targetName = ChooseTargetName(item.StorePath, name);
        if (!targetName.isEmpty()) {
            targetPath = QDir(item.StorePath).filePath(targetName);
            errMsg = Transfer(item, targetPath, authId, authSessKey, authKey, serverFileName);
            success = errMsg.isEmpty();
        }
    }
    DoComplete(item, success, serverFileName, targetPath, errMsg);
    FCurrentWorkObj.reset();
    return true;
}

// Returns an empty string on success, else the error text. The data goes to a part file first, so
// an incomplete download does not show up under the target name.
QString TClientHttpDownloadAgent::Transfer(const TTalkDownloadDataObj& aItem, const QString& aTargetPath,
    const QString& aAuthID, const QString& aAuthSessKey, const QString& aAuthKey, QString& aServerFileName)
{
    const QFileInfo target(aTargetPath);
    QString partPath;
    do {
        // In the target's own folder, so the final rename stays within one directory and need not
        // move data between volumes.
        partPath = target.dir().filePath(u'.' + RandomHexaString(6) + QStringLiteral(".part"));
    } while (PathTaken(partPath));

    QString errMsg;
    try {
        TEncFileStream stream(partPath, MakeFileKey(aItem.WriterTalkID, aItem.MsgID, aItem.SecretKey), false);
        try {
            Download(QUrl(aItem.DnUrl, QUrl::TolerantMode).toString(QUrl::FullyEncoded), stream, aItem.MsgID,
                aAuthID, aAuthSessKey, aAuthKey);
            // Download already throws from 400 on; this catches the other replies without a full
            // file, such as 204 or 206.
            if (Responsecode() != 200) {
                errMsg = QStringLiteral("HTTP Response Code : %1").arg(Responsecode());
            } else if (!stream.Finish()) {
                errMsg = stream.errorString();
            } else {
                // The counterpart of the Filename header in Upload: percent-decoded by GetHeader,
                // then decrypted with this authorisation's session key.
                aServerFileName = TPelkoCryptoFmx::AES128CBC_DecryptUrl(
                    GetHeader(QStringLiteral("Filename")), aAuthSessKey);
                // An empty file is only complete when the server said so.
                const bool announcedEmpty = GetHeader(QStringLiteral("Content-Length")).trimmed() == u"0";
                // A size of 0 passes with "Content-Length: 0" but fails with "Content-Length: 16"
                // or without the header. A missing server file name fails at any size.
                if (aServerFileName.isEmpty() || (stream.size() <= 0 && !announcedEmpty))
                    errMsg = QStringLiteral("Invalid File. size : %1, filename : %2")
                                 .arg(stream.size())
                                 .arg(aServerFileName);
            }
        } catch (const std::exception& e) {
            errMsg = QString::fromUtf8(e.what());
            // Empty text stands for success below, so an exception without a message needs one
            // here.
            if (errMsg.isEmpty())
                errMsg = QStringLiteral("Download failed");
        }
    } catch (const std::exception& e) { // the part file could not be created
        errMsg = QString::fromUtf8(e.what());
    }
    // The stream is destroyed by now, so the part file is no longer held open by it when it is
    // renamed.
    if (errMsg.isEmpty()) {
        QFile part(partPath);
        // QFile::rename does not overwrite: a file that took the name since ChooseTargetName is
        // left alone and the download fails.
        if (!part.rename(aTargetPath))
            errMsg = PathTaken(aTargetPath)
                ? QStringLiteral("파일다운로드 실패. 기존재함 : ") + target.fileName()
                : QStringLiteral("파일다운로드 실패 : ") + part.errorString();
    }
    // Covers each failure above, a refused rename included; if the part file was not created,
    // there is nothing to remove and the result is ignored.
    if (!errMsg.isEmpty())
        QFile::remove(partPath);
    return errMsg;
}

void TClientHttpDownloadAgent::DoComplete(const TTalkDownloadDataObj& aItem, bool aSuccess,
    const QString& aServerFileName, const QString& aSaveFileName, const QString& aErrMsg)
{
    std::unique_ptr<THttpFileStatusMsgObj> msg = NewStatusMsg(hwtEnd);
    auto& download = static_cast<THttpDownloadStatusMsg&>(*msg);
    download.Success = aSuccess;
    // A failed download carries only the ids and the error text: a server name or target path
    // found before the failure is not passed on, and PostFileWorkType keeps its default, so no
    // follow-up work is requested for a missing file.
    if (aSuccess) {
        download.Progress = 100;
        download.FileName = aServerFileName;
        download.SaveFileName = aSaveFileName;
        download.PostFileWorkType = aItem.PostFileWorkType;
    }
    download.ErrMsg = aErrMsg;
    ReportStatus(std::move(msg));
}
