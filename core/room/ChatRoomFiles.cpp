// Attachments of a room: downloads, opening and revealing saved files, the
// transfer reports, and the operations the view passes on.
#include "core/room/ChatRoom.h"

#include "comm/files/ClientHttploadAgent.h"
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/platform/PlatformUtil.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QFileInfo>

namespace {

// The memo bot's talk id.
const QString kMemoTalkId = QStringLiteral("0001");

} // namespace

// An empty result covers both a message with no recorded file and one whose file has since been
// deleted or is not a regular file, so callers treat a vanished copy like one that was never
// downloaded.
QString TChatRoom::ExistingSavedFile(const QString& aMsgId)
{
    const QString saved = FOwner.DBMgr().GetSavedFileName(aMsgId);
    return !saved.isEmpty() && QFileInfo(saved).isFile() ? saved : QString();
}

// True means that the request was handed to the agent without an exception, not that the file has
// arrived. False means there was no address to load from, or the agent threw.
bool TChatRoom::doFileDownload(const QString& aWriterTalkId, const QString& aMsgId, const QString& aDLUrl,
    const QString& aFileName, EPostFileWorkType aPostFileWorkType)
{
    QString url = aDLUrl.trimmed();
    QString fileName = aFileName;
    if (url.isEmpty()) {
        // Only a call without an address consults the stored message. Its "attach" name then
        // replaces aFileName, even one the caller passed.
        if (const auto stored = FOwner.DBMgr().getMsgByMsgId(aMsgId)) {
            if (stored->contains("body") && stored->contains("fileurl"))
                url = dbjson::Text(*stored, "fileurl");
            if (stored->contains("attach"))
                fileName = dbjson::Text(*stored, "attach");
        }
    }
    if (url.isEmpty())
        return false;
    TTalkClientSetting& setting = FOwner.ClientSetting();
    try {
        // The agent keeps only the base name of the sender's file name inside the folder.
        FOwner.DownloadAgent().DownloadFile(aMsgId, aWriterTalkId, MyTalkId(), FRoomId, fileName, url,
            FOwner.GetFileStorePath(), setting.getLastSTID(), FOwner.Authenticator(), setting.getSessKey(),
            FOwner.TalkRestUrl(QStringLiteral("/talkex/reqdnauth")), FSecretKey, aPostFileWorkType);
    } catch (const std::exception& e) {
        AddLog(
            lolWarn, QStringLiteral("TChatRoom.doFileDownload / Exception : ") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

// Returns true when a saved file was there to open. An image is not opened here but returned in
// aPreviewFilePath for the caller to show; for other files the path is cleared and the file
// opened. On false aPreviewFilePath is left as it was, so the caller must not read it.
bool TChatRoom::doFileOpen(const QString& aTalkId, const QString& aMsgId, QString& aPreviewFilePath,
    const std::function<void(const QString& aPath)>& aOpenFile)
{
    const auto stored = FOwner.DBMgr().getMsgByMsgId(aMsgId);
    if (!stored) {
        AddLog(lolWarn, QStringLiteral("onWBCmdCallFileOpen : Can not find Talk Msg(") + aMsgId + u')');
        return false;
    }
    const QString saved = ExistingSavedFile(aMsgId);
    if (!saved.isEmpty()) {
        QString extension;
        if (TQtImgLib::IsImageFormat(saved, extension)) {
            aPreviewFilePath = saved;
        } else {
            aPreviewFilePath.clear();
            if (aOpenFile)
                aOpenFile(saved);
            else
                ShellFileOpen(saved);
        }
        return true;
    }
    const QString url = dbjson::Text(*stored, "fileurl");
    // The result stays false whether or not the download could be requested, because there is no
    // file to show yet. pfwFileOpen travels with the request to tell this download from one made
    // for the folder.
    if (!url.isEmpty())
        doFileDownload(aTalkId, aMsgId, url, dbjson::Text(*stored, "attach"), pfwFileOpen);
    return false;
}

// False is returned only on the path that asks for a download; when the message is unknown, or a
// folder was opened at once, the answer is true.
bool TChatRoom::OpenStorePath(const QString& aMsgId)
{
    const auto stored = FOwner.DBMgr().getMsgByMsgId(aMsgId);
    if (!stored)
        return true;
    const QString saved = ExistingSavedFile(aMsgId);
    if (!saved.isEmpty()) {
        const QFileInfo info(saved);
        // The shell gets the folder and the name apart: "/files/a.txt" is passed as "/files/" and
        // "a.txt".
        ShellOpenStore(info.path() + u'/', info.fileName());
        return true;
    }
    // A message without the "fileurl" field ends here and opens nothing, while one whose field is
    // empty still opens the general store folder below.
    if (!stored->contains("fileurl"))
        return true;
    const QString url = dbjson::Text(*stored, "fileurl");
    if (url.isEmpty()) {
        OpenStorePath();
        return true;
    }
    doFileDownload(getTalkIdByTalkNUserID(dbjson::Text(*stored, "from")), aMsgId, url,
        dbjson::Text(*stored, "attach"), pfwStoreOpen);
    return false;
}

void TChatRoom::OpenStorePath()
{
    ShellFileOpen(FOwner.GetFileStorePath());
}

// Both answers are set to false before the store is read, so a failing lookup leaves them defined.
// An attachment is recognised by a non-empty "attach" name, and the file counts as existing only
// while it is on disk.
void TChatRoom::getMsgFileInfo(const QString& aMsgId, bool& aIsFileAttach, bool& aIsFileExist)
{
    aIsFileAttach = false;
    aIsFileExist = false;
    try {
        const auto stored = FOwner.DBMgr().getMsgByMsgId(aMsgId);
        if (!stored || dbjson::Text(*stored, "attach").isEmpty())
            return;
        aIsFileAttach = true;
        const QString saved = FOwner.DBMgr().GetSavedFileName(aMsgId);
        if (!saved.isEmpty())
            aIsFileExist = QFileInfo(saved).isFile();
    } catch (const std::exception& e) {
        AddLog(
            lolWarn, QStringLiteral("TChatRoom.getMsgFileInfo / Exception : ") + QString::fromUtf8(e.what()));
    }
}

// Takes the report over and frees it on return, so a handler must not keep the reference it is
// given. Every report raises the event, but only a successful end writes to the store, and it does
// so first: the handler runs with the file already recorded.
void TChatRoom::fileStatusChange(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj, bool aIsUpload)
{
    if (!aMsgObj)
        return;
    if (aMsgObj->WorkStatus == hwtEnd && aMsgObj->Success) {
        if (aIsUpload) {
            // An uploaded file is already on this device, so its own full path is recorded as the
            // saved file and the last part of that path as its name.
            if (const auto* upload = dynamic_cast<const THttpUploadStatusMsg*>(aMsgObj.get()))
                FOwner.DBMgr().SaveMetaInfoOfFile(
                    upload->MsgID, QFileInfo(upload->FileName).fileName(), upload->FileName, FRoomId);
        } else if (const auto* download = dynamic_cast<const THttpDownloadStatusMsg*>(aMsgObj.get())) {
            FOwner.DBMgr().SaveMetaInfoOfFile(
                download->MsgID, download->FileName, download->SaveFileName, FRoomId);
        }
    }
    const auto& event = aIsUpload ? OnFileUploadStatusEvent : OnFileDownloadStatusEvent;
    if (event)
        event(*aMsgObj);
}

void TChatRoom::fileUploadStatusChange(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj)
{
    fileStatusChange(std::move(aMsgObj), true);
}

void TChatRoom::fileDownloadStatusChange(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj)
{
    fileStatusChange(std::move(aMsgObj), false);
}

QString TChatRoom::getStoreUniqueFileName(const QString& aPreName, const QString& aExtName)
{
    return FOwner.getStoreUniqueFileName(aPreName, aExtName);
}

qint64 TChatRoom::GetFileUploadLimitBytes()
{
    return FOwner.ClientSetting().getFileUploadLimit();
}

// The one test behind both CanCopyMsgBody and MsgBodyToClipboard, so the offer to copy and the
// copying agree. The message must belong to this room, have a body and be of type TEXT.
TChatRoom::TOptJson TChatRoom::CopyableMsg(const QString& aMsgID)
{
    TOptJson stored = FOwner.DBMgr().getMsgInTheRoom(FRoomId, aMsgID);
    if (stored && stored->contains("body") && dbjson::Text(*stored, "type") == QLatin1String("TEXT"))
        return stored;
    return std::nullopt;
}

void TChatRoom::MsgBodyToClipboard(const QString& aMsgID)
{
    // The body is decrypted with the room's key only here, on its way out. If the message may not
    // be copied, the clipboard keeps its contents.
    if (const TOptJson stored = CopyableMsg(aMsgID))
        TQtClipboard::SetText(DecryptJsonBodyField(*stored, FSecretKey));
}

bool TChatRoom::CanCopyMsgBody(const QString& aMsgID)
{
    return CopyableMsg(aMsgID).has_value();
}

void TChatRoom::ForwardMessageToUsers(const QString& aMsgID, const QStringList& aToTalkIDList)
{
    FOwner.ForwardMessageToUsers(aMsgID, aToTalkIDList);
}

void TChatRoom::ForwardMessageToRooms(const QString& aMsgID, const QStringList& aToRoomIDList)
{
    FOwner.ForwardMessageToRooms(aMsgID, aToRoomIDList);
}

void TChatRoom::MemoMsg(const QString& aMsgID)
{
    // A list of one id makes the manager take its one-to-one path, which does nothing if the memo
    // bot is not among the buddies.
    ForwardMessageToUsers(aMsgID, { kMemoTalkId });
}

void TChatRoom::openGWWebPage(
    const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir)
{
    FOwner.openGWWebPage(aUrl, aParam, aTmpFileName, aReqDir);
}
