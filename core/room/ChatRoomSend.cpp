// Sending from a room: texts, files, images and emoticons through one
// pipeline, resending, invitations, exits and publish completions.
#include "core/room/ChatRoom.h"

#include "comm/agent/AgentRestClient.h"
#include "comm/agent/TalkPaths.h"
#include "comm/publish/ClientMsgPubAgent.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ServerResult.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QFileInfo>

namespace {

// Thumbnail of a sent image: edge in pixels and JPEG quality.
constexpr int kThumbnailSize = 120;
constexpr int kThumbnailQuality = 50;
// The read date an invited member has until its invitation is published.
const QString kInvitePlaceholderDate = QStringLiteral("2015-01-01 00:00:00.000");
// The stored copy of an invitation of this device shows its notice in "body";
// the invited members' talk-user ids, which the published body carries, are
// kept beside it so that a failed invitation can go again as it went first.
constexpr char kInvitedKey[] = "invited";

void Log(TLoggingLevel aLevel, const char* aMethod, const QString& aText)
{
    AddLog(aLevel, QStringLiteral("TChatRoom.") + QLatin1String(aMethod) + QStringLiteral(" / ") + aText);
}

QString FileNamePart(const QString& aPath)
{
    return QFileInfo(aPath).fileName();
}

// The entries of a list separated by ";" (and "," where aAlsoComma), without blanks.
QStringList SplitIds(QString aList, bool aAlsoComma)
{
    if (aAlsoComma)
        aList.replace(u',', u';');
    QStringList ids;
    for (const QString& id : aList.split(u';', Qt::SkipEmptyParts))
        if (!id.trimmed().isEmpty())
            ids << id.trimmed();
    return ids;
}

} // namespace

TChatRoom::TOptJson TChatRoom::MakeTalkMsg(TTalkBodyDataType aType, const QString& aContent,
    const QString& aAttach, qint64 aAttachSize, QString& aPushSummary)
{
    const TBuddy& me = MyBuddy();
    QString to, names;
    Recipients(to, names);
    auto msg = TTalkJsonSpec::MakeTalkMsg(me.TalkId(), me.UserId(), me.getUserName(), to, names, aType,
        aContent, FOwner.ClientSetting().getLastSTID(), FRoomId, aAttach, aAttachSize, aPushSummary);
    // The message text stays out of the log: secret rooms send it.
    if (msg)
        Log(lolDebug, "trySendMsg",
            QStringLiteral("MsgId : %1, Type : %2")
                .arg(dbjson::Text(*msg, "id"), dbjson::Text(*msg, "type")));
    return msg;
}

void TChatRoom::Publish(const TJson& aMsg)
{
    FOwner.MsgPubAgent().RequestMsg(
        std::make_unique<TMsgPubAgtReqData>(aMsg, QString(), QString(), QString()));
}

void TChatRoom::SendPipeline(TJson& aMsg, const QString& aPushSummary, const QString& aFilePath)
{
    TDbMgr& db = FOwner.DBMgr();
    EncryptJsonBodyField(aMsg, FSecretKey);
    db.insertTalkMsg(FRoomId, aMsg, msTrySend);
    // Known from the start, so that a message whose upload failed can be sent again.
    if (!aFilePath.isEmpty())
        db.SaveMetaInfoOfFile(dbjson::Text(aMsg, "id"), dbjson::Text(aMsg, "attach"), aFilePath, FRoomId);
    FRecentDate = QDateTime::currentDateTime();
    FRecentMsg = MsgBodyByMsgType(aMsg, FSecretKey);
    FExitFailed = false; // the room list shows what the user wrote
    db.updateRoomInfo(FRoomId, TalkUserIdList(), TalkUserIdNameList(), FOwner.ClientSetting().getTalkUserId(),
        QString(), FRecentDate, false);
    FRecentSenderTalkUserId = dbjson::Text(aMsg, "from");
    FOwner.ChatRoomModified(*this);
    PublishTalkMsg(aMsg, aPushSummary, aFilePath);
}

void TChatRoom::PublishTalkMsg(TJson& aMsg, const QString& aPushSummary, const QString& aFilePath)
{
    // Each side names a one-to-one room after the other member.
    if (GetChatRoomType() == rtOneNOne)
        aMsg["rmid"] = MyTalkUserId().toStdString();
    // The summary travels in clear for the server's push notices: a secret
    // room's text and file names stay out of it.
    aMsg["pmsg"] = IsSecret() ? std::string() : aPushSummary.toStdString();
    if (aFilePath.isEmpty())
        Publish(aMsg);
    else
        FOwner.MsgPubAgent().RequestMsg(std::make_unique<TMsgPubAgtReqData>(
            aMsg, aFilePath, FOwner.ClientSetting().getSessKey(), FSecretKey));
}

bool TChatRoom::RefusedWhileLeaving()
{
    if (!FLeaving)
        return false;
    if (OnShowMessageEvent)
        OnShowMessageEvent(QString::fromUtf8(kLeavingText));
    return true;
}

bool TChatRoom::RefusesWriting()
{
    if (RefusedWhileLeaving())
        return true;
    QString to, names;
    Recipients(to, names);
    // Every other member waits for an invitation the server does not hold yet.
    if (!to.isEmpty() || TalkUserIdList().isEmpty())
        return false;
    if (OnShowMessageEvent)
        OnShowMessageEvent(QString::fromUtf8(
            FInvitationsOnTheirWay.isEmpty() ? kInvitationFailedText : kInvitationPendingText));
    return true;
}

void TChatRoom::trySendMsg(
    const QString& aMsg, TOptJson& aJsonMsg, bool aFileAttach, const QString& aMacFilePath)
{
    aJsonMsg.reset();
    if (aMsg.trimmed().isEmpty() || RefusesWriting())
        return;
    TTalkBodyDataType type = tbdtText;
    QString content = aMsg;
    QString attach;
    QString path;
    qint64 size = 0;
    if (aFileAttach) {
        Log(lolDebug, "trySendMsg", QStringLiteral("aMsg : %1, aMacFilePath : %2").arg(aMsg, aMacFilePath));
        path = aMacFilePath.isEmpty() ? aMsg : aMacFilePath;
        if (!QFileInfo(path).isFile()) {
            Log(lolWarn, "trySendMsg", QStringLiteral("File Not Exist. filename : ") + aMsg);
            return;
        }
        Log(lolDebug, "trySendMsg", QStringLiteral("File Attachment : ") + aMsg);
        attach = FileNamePart(aMsg);
        QString extension;
        const QString thumbnail = TQtImgLib::IsImageFormat(path, extension)
            ? TQtImgLib::JpegThumbnailFromImageFile(path, kThumbnailSize, kThumbnailQuality)
            : QString();
        if (!thumbnail.trimmed().isEmpty()) {
            content = QStringLiteral("data:image/jpg;base64,") + thumbnail;
            type = tbdtIMG;
        } else {
            content = attach;
            type = tbdtBIN;
        }
        QString error;
        size = getFileSize(path, error);
        if (size <= 0) {
            Log(lolError, "trySendMsg", QStringLiteral("ErrMsg : ") + error);
            return;
        }
    }
    QString summary;
    auto msg = MakeTalkMsg(type, content, attach, size, summary);
    if (!msg)
        return;
    SendPipeline(*msg, summary, path);
    aJsonMsg = std::move(msg);
}

void TChatRoom::trySendEmoticon(const QString& aEmoticonId, TOptJson& aJsonMsg)
{
    aJsonMsg.reset();
    if (aEmoticonId.trimmed().isEmpty() || RefusesWriting())
        return;
    auto emoticon = dbjson::Parse(aEmoticonId);
    if (!emoticon) {
        Log(lolError, "trySendEmoticon", QStringLiteral("JSON Parsing error / EmoticonID : ") + aEmoticonId);
        if (OnShowMessageEvent)
            OnShowMessageEvent(QStringLiteral("이모티콘을 전송할 수 없습니다. emoticonid : ") + aEmoticonId);
        return;
    }
    if (!emoticon->contains("desc")) {
        Log(lolError, "trySendEmoticon",
            QStringLiteral("JSON Field(desc) Paring error / EmoticonID : ") + aEmoticonId);
        if (OnShowMessageEvent)
            OnShowMessageEvent(
                QStringLiteral("이모티콘을 전송할 수 없습니다. 필드 파싱 오류. emoticonid : ") + aEmoticonId);
        return;
    }
    QString summary;
    auto msg = MakeTalkMsg(
        tbdtEmoticon, QStringLiteral("이모티콘 : ") + dbjson::Text(*emoticon, "desc"), QString(), 0, summary);
    if (!msg)
        return;
    (*msg)["emoticon"] = std::move(*emoticon);
    SendPipeline(*msg, summary, QString());
    aJsonMsg = std::move(msg);
}

TChatRoom::TOptJson TChatRoom::tryMsgRetry(const QString& aMsgId)
{
    if (RefusedWhileLeaving())
        return std::nullopt;
    auto stored = FOwner.DBMgr().getMsgByMsgId(aMsgId);
    if (!stored || dbjson::Text(*stored, "rmid") != FRoomId)
        return std::nullopt;
    if (dbjson::Text(*stored, "scmd") == QLatin1String("iv"))
        return RetryInvite(std::move(*stored));
    if (RefusesWriting())
        return std::nullopt;
    return RetryTalkMsg(std::move(*stored));
}

void TChatRoom::StoreResent(TJson& aStored, const QString& aTo, const QString& aNames)
{
    aStored["to"] = aTo.toStdString();
    aStored["ton"] = aNames.toStdString();
    aStored["rcnt"] = TTalkJsonSpec::getReadCntFromTo(aTo) + 1;
    // Dated now in the store, as a message sent again is, until the server gives its date.
    aStored.erase("date");
    FOwner.DBMgr().updateResentTalkMsg(FRoomId, aStored);
}

// Under its own id, as first made: a server that took the first one after
// all keeps one message, and its members see it once. It goes to the members
// the room has now: one who left since gets nothing of it.
TChatRoom::TOptJson TChatRoom::RetryTalkMsg(TJson aStored)
{
    const QString type = dbjson::Text(aStored, "type");
    const bool isFile = type == QLatin1String("BIN") || type == QLatin1String("IMG");
    const QString filePath = isFile ? ExistingSavedFile(dbjson::Text(aStored, "id")) : QString();
    const QString text = isFile ? filePath : DecryptJsonBodyField(aStored, FSecretKey);
    QString to, names;
    Recipients(to, names);
    if (text.isEmpty() || to.isEmpty())
        return std::nullopt;
    Log(lolInfo, "tryMsgRetry", QStringLiteral("message again. MsgId : ") + dbjson::Text(aStored, "id"));
    StoreResent(aStored, to, names);
    FRecentDate = QDateTime::currentDateTime();
    FOwner.ChatRoomModified(*this);
    PublishTalkMsg(aStored,
        TTalkJsonSpec::MakePushSummary(
            StrToTalkBodyDataType(type).value_or(tbdtText), text, dbjson::Text(aStored, "attach")),
        filePath);
    return aStored;
}

TSimpleUserList TChatRoom::StoredInvitees(const TJson& aStored)
{
    const QStringList to = dbjson::Text(aStored, "to").split(u';');
    const QStringList names = dbjson::Text(aStored, "ton").split(u';');
    const auto nameAt = [&](qsizetype aAt) { return aAt < names.size() ? names[aAt] : to[aAt]; };
    TSimpleUserList invitees;
    const QStringList invited = SplitIds(dbjson::Text(aStored, kInvitedKey), false);
    if (!invited.isEmpty()) {
        for (const QString& id : invited) {
            const qsizetype at = to.indexOf(id);
            invitees.emplace_back(id, at >= 0 ? nameAt(at) : getUserIdByTalkNUserID(id));
        }
        return invitees;
    }
    // Without the list (an invitation the sync stored, or one of this device
    // stored before the list was kept) the notice names them, each by its
    // name in "ton", or by its id: "<sender>님이 <name>, <name>님을 초대하였습니다.".
    const QString notice = dbjson::Text(aStored, "body");
    const QString senderName = dbjson::Text(aStored, "fromn");
    const QString sender = senderName.isEmpty() ? dbjson::Text(aStored, "from") : senderName;
    const QString head = sender + QStringLiteral("님이 ");
    const QString tail = QStringLiteral("님을 초대하였습니다.");
    if (!notice.startsWith(head) || !notice.endsWith(tail))
        return {};
    QStringList ids;
    for (const QString& name :
        notice.mid(head.size(), notice.size() - head.size() - tail.size()).split(QStringLiteral(", "))) {
        const qsizetype before = ids.size();
        for (qsizetype at = 0; at < to.size(); ++at)
            if (!to[at].isEmpty() && (nameAt(at) == name || to[at] == name) && !ids.contains(to[at]))
                ids << to[at];
        if (ids.size() == before) // a name that no member has: the invitation cannot be told
            return {};
    }
    for (const QString& id : ids)
        invitees.emplace_back(id, nameAt(to.indexOf(id)));
    return invitees;
}

void TChatRoom::RestoreInvitation(const TJson& aStored, const QStringList& aSentSince)
{
    const QDateTime placeholder = TPelkoDateUtil::FullStrToDateTime(kInvitePlaceholderDate);
    QStringList pending;
    for (const TSimpleUser& invitee : StoredInvitees(aStored)) {
        const QString talkUserId = invitee.TalkId + u'#' + invitee.UserId;
        if (aSentSince.contains(talkUserId))
            continue;
        // Shown as the room showed it before, also where the stored row lost it.
        addTalkUser(makeTalkUser(invitee.TalkId, invitee.UserId, invitee.UserName), placeholder);
        pending << talkUserId;
    }
    InvitationPending(pending);
}

// Under its own id: a server that took the first one after all keeps one
// invitation, and its members see one notice. It goes to the members the
// room has now and invites those of its invited who still wait for it: not
// one another invitation brought in since, nor one who is gone from the room.
TChatRoom::TOptJson TChatRoom::RetryInvite(TJson aStored)
{
    // An invitation stored before its invited list was kept names them in its notice.
    QStringList stored, ids, names;
    for (const TSimpleUser& invitee : StoredInvitees(aStored)) {
        const QString id = invitee.TalkId + u'#' + invitee.UserId;
        stored << id;
        if (const TTalkUser* user = getTalkUser(id); user && InvitationPendingFor(id)) {
            ids << id;
            names << user->UserName();
        }
    }
    if (ids.isEmpty()) {
        Log(lolWarn, "tryMsgRetry",
            QStringLiteral("invitation without anyone left to invite. MsgId : ")
                + dbjson::Text(aStored, "id"));
        return std::nullopt;
    }
    Log(lolInfo, "tryMsgRetry", QStringLiteral("invitation again. MsgId : ") + dbjson::Text(aStored, "id"));
    const QString invited = ids.join(u';');
    aStored[kInvitedKey] = invited.toStdString();
    if (ids != stored)
        aStored["body"] = InviteNotice(names.join(QStringLiteral(", "))).toStdString();
    QString to, toNames;
    Recipients(to, toNames, ids);
    StoreResent(aStored, to, toNames);
    TJson published = aStored;
    published["body"] = invited.toStdString();
    published.erase(kInvitedKey);
    QStringList invitedTalkIds;
    for (const QString& id : ids)
        invitedTalkIds << getTalkIdByTalkNUserID(id);
    FInvitationsOnTheirWay.insert(dbjson::Text(published, "id"), invitedTalkIds);
    // The room list drops its mark of the failed invitation.
    FOwner.ChatRoomModified(*this);
    Publish(published);
    return aStored;
}

QString TChatRoom::InviteNotice(const QString& aInvitedNames) const
{
    return MyBuddy().getUserName() + QStringLiteral("님이 ") + aInvitedNames
        + QStringLiteral("님을 초대하였습니다.");
}

void TChatRoom::AddUserFromUI(const QString& aTalkIdList, TOptJson& aJsonMsg)
{
    aJsonMsg.reset();
    if (RefusedWhileLeaving())
        return;
    const QString me = MyTalkId();
    std::vector<TBuddy*> qualified;
    for (const QString& id : SplitIds(aTalkIdList, true)) {
        TBuddy* buddy = getBuddy(id);
        if (buddy && !buddy->IsBot() && buddy->TalkId() != me && !getTalkUser(buddy->TalkId()))
            qualified.push_back(buddy);
    }
    if (GetChatRoomType() != rtOneNOne) {
        const QDateTime placeholder = TPelkoDateUtil::FullStrToDateTime(kInvitePlaceholderDate);
        QStringList invited, names;
        for (TBuddy* buddy : qualified) {
            auto user = makeTalkUser(buddy->TalkId(), buddy->UserId(), buddy->getUserName());
            const QString talkUserId = user->getTalkUserId();
            const QString userName = user->UserName();
            if (addTalkUser(std::move(user), placeholder)) {
                invited << talkUserId;
                names << userName;
            }
        }
        if (!invited.isEmpty())
            tryInvite(aJsonMsg, FRoomId, invited.join(u';'), InviteNotice(names.join(QStringLiteral(", "))));
        return;
    }

    // From a one-to-one room the peer and the invited meet in a group room.
    QStringList names;
    TSimpleUserList users; // the peer first, then the invited
    ListToSimpleUserList(TalkUserIdList(), TalkUserIdNameList(), users);
    QString newMembers = TalkUserIdList();
    for (TBuddy* buddy : qualified) {
        newMembers += u';' + buddy->getTalkUserId();
        names << buddy->getUserName();
        users.emplace_back(buddy->getTalkUserId(), buddy->getUserName());
    }
    if (names.join(QString()).trimmed().isEmpty())
        return;
    if (TChatRoom* existing = FOwner.getChatRoomByMembers(newMembers, true)) {
        FOwner.showChatRoomForm(existing->RoomId(), {}, false);
        return;
    }
    TChatRoom* room = FOwner.showChatRoomForm(QString(), users, false);
    if (!room)
        return;
    QString peers = TalkUserIdNameList();
    peers.replace(u';', QStringLiteral(", "));
    tryInvite(aJsonMsg, room->RoomId(), newMembers,
        InviteNotice(peers + QStringLiteral(", ") + names.join(QStringLiteral(", "))));
}

void TChatRoom::tryInvite(
    TOptJson& aJsonMsg, const QString& aRoomId, const QString& aUserList, const QString& aInviteMent)
{
    if (aRoomId.trimmed().isEmpty() || aUserList.trimmed().isEmpty())
        return;
    TChatRoom* target = FOwner.getChatRoom(aRoomId);
    if (!target)
        return;
    // The members the server knows, and those invited now.
    const QStringList invited = SplitIds(aUserList, false);
    QString recipients, names;
    target->Recipients(recipients, names, invited);
    const TBuddy& me = MyBuddy();
    const QString stid = FOwner.ClientSetting().getLastSTID();
    TOptJson msg = target->GetChatRoomType() == rtVM
        ? TTalkJsonSpec::MakeVAMeetInviteMsg(me.TalkId(), me.UserId(), me.getUserName(), recipients, names,
            aUserList, stid, aRoomId, FVAState, FVAInfo, FVAJoinList)
        : TTalkJsonSpec::MakeInviteMsg(
            me.TalkId(), me.UserId(), me.getUserName(), recipients, names, aUserList, stid, aRoomId);
    if (!msg)
        return;
    TJson shown = *msg;
    shown["body"] = aInviteMent.toStdString();
    shown[kInvitedKey] = aUserList.toStdString();
    TDbMgr& db = FOwner.DBMgr();
    db.insertTalkMsg(aRoomId, shown, msTrySend);
    db.setChatRoomAddUsers(aRoomId, target->TalkUserIdList(), target->TalkUserIdNameList(),
        FOwner.ClientSetting().getTalkUserId(), FRecentMsg, QString(), QDateTime::currentDateTime());
    target->InvitationPending(invited);
    QStringList invitedTalkIds;
    for (const QString& id : invited)
        invitedTalkIds << getTalkIdByTalkNUserID(id);
    target->FInvitationsOnTheirWay.insert(dbjson::Text(*msg, "id"), invitedTalkIds);
    FOwner.ChatRoomModified(*target);
    Publish(*msg);
    aJsonMsg = std::move(shown);
}

void TChatRoom::ExitRecipients(QString& aToList, QString& aToNames) const
{
    Recipients(aToList, aToNames);
    if (aToList.isEmpty()) {
        aToList = TTalkJsonSpec::GetServiceFullTalkID();
        aToNames = QLatin1String(kServiceAccountName);
    }
}

void TChatRoom::tryExit(TNotice aNotTaken)
{
    if (FLeaving)
        return;
    if (FExitFailed) {
        FExitFailed = false;
        FOwner.ChatRoomModified(*this);
    }
    QString to, names;
    ExitRecipients(to, names);
    const TBuddy& me = MyBuddy();
    const QString stid = FOwner.ClientSetting().getLastSTID();
    TOptJson msg;
    if (GetChatRoomType() == rtVM)
        msg = TTalkJsonSpec::MakeVAMeetRemoveNotiMsg(
            me.TalkId(), me.UserId(), me.getUserName(), to, stid, FRoomId);
    else if (!FOwner.DBMgr().ckeckEmptyRoom(FRoomId))
        msg = TTalkJsonSpec::MakeExitMsg(
            me.TalkId(), me.UserId(), me.getUserName(), to, names, stid, FRoomId);
    FLeaving = true;
    if (!msg) {
        FOwner.RemoveChatRoom(FRoomId); // the members never saw the user here
        return;
    }
    // Stored before it goes: a program that ends before the answer (a quit,
    // a crash) finds the exit on its way at its next start.
    FOwner.DBMgr().setRoomExitPending(FRoomId, true);
    // Sent apart from the message queue: the room goes only once the server
    // took the exit, and a user who waits for that waits a bounded time.
    if (!FExitRequest)
        FExitRequest = std::make_unique<TBackgroundTask>();
    enum class EExitAnswer { NoAnswer, Taken, Refused };
    auto answer = std::make_shared<EExitAnswer>(EExitAnswer::NoAnswer);
    FExitRequest->Start(
        [answer, setting = &FOwner.ClientSetting(),
            url = FOwner.TalkRestUrl(QString::fromLatin1(talkpath::kPublishMsg)), msg = std::move(*msg),
            abort = &FExitRequest->AbortFlag()] {
            int errorStatus = 0;
            int result = srNoReply;
            if (!JsonResultExists(RequestWaitedOn(*setting, url, msg, abort,
                                      QStringLiteral("TChatRoom.tryExit"), &errorStatus),
                    result)) {
                if (errorStatus != 0)
                    *answer = EExitAnswer::Refused;
                return;
            }
            if (result != srOk)
                Log(lolWarn, "tryExit", QStringLiteral("result : %1").arg(result));
            *answer = result == srOk ? EExitAnswer::Taken : EExitAnswer::Refused;
        },
        [this, answer, notTaken = std::move(aNotTaken)] {
            if (*answer == EExitAnswer::Taken) {
                FOwner.RemoveChatRoom(FRoomId);
                return;
            }
            // Without an answer the exit stays on its way until the server is found to hold it, or not.
            if (*answer == EExitAnswer::NoAnswer)
                FOwner.ExitUnanswered(FRoomId);
            else
                ReleaseExit();
            if (notTaken)
                notTaken(QString::fromUtf8(
                    *answer == EExitAnswer::Refused ? kExitRefusedText : kExitUnansweredText));
        });
}

void TChatRoom::ExitConfirmed()
{
    FLeaving = true;
    FExitTaken = true;
}

void TChatRoom::ExitNotTaken()
{
    if (!FExitTaken)
        ReleaseExit();
}

void TChatRoom::ReleaseExit()
{
    FLeaving = false;
    FExitFailed = true;
    FOwner.DBMgr().setRoomExitPending(FRoomId, false);
    FOwner.ChatRoomModified(*this);
}

void TChatRoom::tryForceExit(
    const QString& aDestTalkID, const QString& aDestUserID, const QString& aDestUserName)
{
    if (GetChatRoomType() == rtVM || FOwner.DBMgr().ckeckEmptyRoom(FRoomId))
        return;
    QString to, names;
    ExitRecipients(to, names);
    const TBuddy& me = MyBuddy();
    if (const auto msg = TTalkJsonSpec::MakeForceExitMsg(me.TalkId(), me.UserId(), me.getUserName(), to,
            names, FOwner.ClientSetting().getLastSTID(), FRoomId, aDestTalkID, aDestUserID, aDestUserName))
        Publish(*msg);
}

void TChatRoom::msgWRPubComplete(const TMsgPubAgtStatus& aStatus)
{
    FInvitationsOnTheirWay.remove(aStatus.MsgID);
    FOwner.ChatRoomModified(*this);
    if (OnMsgPubCompleteEvent)
        OnMsgPubCompleteEvent(
            aStatus.MsgID, aStatus.PubDate, aStatus.getWorkResult() ? msSendOK : msSendFail);
}

void TChatRoom::msgSentConfirmed(const QString& aMsgId, const QDateTime& aDate, const QString& aInvited)
{
    const bool waited = WaitsForFailedInvitation();
    FInvitationsOnTheirWay.remove(aMsgId);
    if (OnMsgPubCompleteEvent)
        OnMsgPubCompleteEvent(aMsgId, aDate, msSendOK);
    InvitationSent(aInvited, aDate);
    // An invitation shown failed that the server held after all: the room list drops its mark.
    if (waited != WaitsForFailedInvitation())
        FOwner.ChatRoomModified(*this);
}

void TChatRoom::msgNotTaken(const QString& aMsgId)
{
    FInvitationsOnTheirWay.remove(aMsgId);
    FOwner.ChatRoomModified(*this);
    if (OnMsgPubCompleteEvent)
        OnMsgPubCompleteEvent(aMsgId, QDateTime(), msSendFail);
}

void TChatRoom::msgIVPubComplete(const TMsgPubAgtStatus& aStatus)
{
    msgWRPubComplete(aStatus);
    InvitationSent(aStatus.Body, aStatus.PubDate);
}

void TChatRoom::InvitationSent(const QString& aInvited, const QDateTime& aPubDate)
{
    // The server holds the invitation: the invited are members that messages go to.
    InvitationConfirmed(aInvited);
    const QDateTime placeholder = TPelkoDateUtil::FullStrToDateTime(kInvitePlaceholderDate);
    const QStringList invited = SplitIds(aInvited, false);
    for (const auto& entry : FTalkUserList) {
        TTalkUser& user = *entry.second;
        const QString talkUserId = user.getTalkUserId();
        if (!invited.contains(talkUserId)
            || (user.MsgReadDateTo() != placeholder && !TPelkoDateUtil::IsZeroDateTime(user.MsgReadDateTo())))
            continue;
        user.setMsgReadDate(aPubDate.addMSecs(-1), aPubDate);
        FOwner.DBMgr().updateMsgReadDate(FRoomId, talkUserId, aPubDate);
    }
}
