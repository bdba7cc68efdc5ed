// Handshake messages of the private table, handled once a sync run ended:
// the profile exchange between two users of one domain ("prh", answered with
// "prb") and the secret-room handshake ("priq", "skq", "skr", "prir").
#include "core/session/HandShakeHandler.h"
#include "core/session/SessionEvents.h"

#include "comm/publish/ClientMsgPubAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QCryptographicHash>
#include <QScopeGuard>

namespace {

// An invitation older than this raises no prompt. One dated ahead of this
// device's clock does: the clock may run behind the server's.
constexpr qint64 kInvitationMaxAgeSeconds = 600;
// The last digit of an answer's id: the ids of new messages end in 0 to 8.
constexpr char kAnswerIdDigit = '9';
// The digits where the ids of new messages have their date, and their range.
constexpr int kAnswerIdDigits = 17;
constexpr quint64 kAnswerIdRange = 100000000000000000ULL;

// The id of this user's (aTalkId) answer to message aRequestId, the same on
// every try: "ID", the talk id, digits of a digest of the request's id and
// kAnswerIdDigit, as long as the ids of new messages.
QString AnswerMsgId(const QString& aTalkId, const QString& aRequestId)
{
    const QByteArray digest = QCryptographicHash::hash(aRequestId.toUtf8(), QCryptographicHash::Sha256);
    quint64 number = 0;
    for (qsizetype i = 0; i < qsizetype(sizeof number); ++i)
        number = (number << 8) | quint8(digest[i]);
    return QStringLiteral("ID") + aTalkId
        + QStringLiteral("%1").arg(number % kAnswerIdRange, kAnswerIdDigits, 10, QLatin1Char('0'))
        + QLatin1Char(kAnswerIdDigit);
}

} // namespace

THandShakeHandler::THandShakeHandler(IHandShakeHost& aHost, const TSessionEvents& aEvents)
    : FHost(aHost)
    , FEvents(aEvents)
{
}

std::vector<QString> THandShakeHandler::recvHandShakeMsgs(const std::vector<nlohmann::ordered_json>& aList)
{
    // A new user's first sync brings a profile from each colleague who saw
    // the join: they are stored together and handed on as one batch.
    TBuddyMgr* buddies = FHost.BuddyMgr();
    if (buddies)
        buddies->beginUpdate();
    const auto endBatch = qScopeGuard([this, buddies] {
        if (buddies && FHost.BuddyMgr() == buddies)
            buddies->endUpdate();
    });
    std::vector<QString> answers(aList.size());
    for (size_t i = 0; i < aList.size(); ++i) {
        const QString scmd = JsonStringMember(aList[i], "scmd");
        if (scmd == QLatin1String("prh") || scmd == QLatin1String("prb"))
            answers[i] = recvProfileHandShake(aList[i], scmd);
        else if (scmd == QLatin1String("priq") || scmd == QLatin1String("skq") || scmd == QLatin1String("skr")
            || scmd == QLatin1String("prir"))
            recvSecretRoomHandShake(aList[i], scmd);
    }
    return answers;
}

QString THandShakeHandler::recvProfileHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD)
{
    const auto body = aJson.find("body");
    if (body == aJson.end() || !body->is_object() || !FHost.BuddyMgr())
        return {};
    const QString from = JsonStringMember(aJson, "from");
    const QString talkId = from.section(u'#', 0, 0);
    // Profiles are exchanged within a domain only: anyone else could make
    // themselves a buddy and collect the user's telephone numbers.
    if (talkId.isEmpty()
        || getDomainByUserID(from.section(u'#', 1)).toLower() != FHost.ClientSetting()->GetDomain().toLower())
        return {};
    FHost.BuddyMgr()->parseProfile(talkId, fstFriend, &*body, dsOnline, usOnLine);
    if (aSCMD != QLatin1String("prh"))
        return {};
    return sendMyProfileForHandShake(talkId, JsonStringMember(aJson, "id"));
}

QString THandShakeHandler::sendMyProfileForHandShake(const QString& aTo, const QString& aRequestId)
{
    TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
    if (!me || !FHost.MsgPubAgent())
        return {};
    const nlohmann::ordered_json profile = TTalkJsonSpec::MakeProfile(me->getUserName(), me->UserNicName(),
        me->ProfilePicThumbnailUrl(), FHost.ClientSetting()->getUserId(), me->UserTel(), me->ProfilePicUrl(),
        me->ProfilePicVer(), me->ProfileVer(), me->OfficeTel(), me->OfficeExt());
    auto msg = TTalkJsonSpec::MakeProfileHandShakeMsg(FHost.ClientSetting()->getTalkId(),
        FHost.ClientSetting()->getUserId(), FHost.ClientSetting()->getLastSTID(), aTo, QStringLiteral("prb"),
        profile);
    if (!msg)
        return {};
    const QString id = AnswerMsgId(FHost.ClientSetting()->getTalkId(), aRequestId);
    (*msg)["id"] = id.toStdString();
    FHost.MsgPubAgent()->RequestMsg(
        std::make_unique<TMsgPubAgtReqData>(*msg, QString(), FHost.ClientSetting()->getSessKey(), QString()));
    return id;
}

void THandShakeHandler::recvSecretRoomHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD)
{
    const QString roomId = JsonStringMember(aJson, "rmid");
    const QString from = JsonStringMember(aJson, "from");
    const QString fromTalkId = from.section(u'#', 0, 0);
    const QString fromUserId = from.section(u'#', 1);
    const bool fromMe = fromTalkId == FHost.ClientSetting()->getTalkId();

    if (aSCMD == QLatin1String("priq")) {
        // The user's own invitation is on the server.
        if (fromMe && FHost.ChatRoomMgr())
            FHost.ChatRoomMgr()->SecretRoomInvitationTaken(roomId, JsonStringMember(aJson, "id"));
        if (fromMe || !FHost.BuddyMgr())
            return;
        const QDateTime sent = TPelkoDateUtil::FullStrToDateTime(JsonStringMember(aJson, "date"));
        if (sent.secsTo(QDateTime::currentDateTime()) > kInvitationMaxAgeSeconds)
            return;
        TBuddy* sender = FHost.BuddyMgr()->getBuddyByPureTalkID(fromTalkId);
        if (!sender)
            return;
        const QString name
            = aJson.contains("fromn") ? JsonStringMember(aJson, "fromn") : sender->getUserName();
        if (FEvents.OnConfirmSecretRoomInvite)
            FEvents.OnConfirmSecretRoomInvite(
                name + QStringLiteral("님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?"), roomId,
                fromTalkId, name, fromUserId);
    } else if (aSCMD == QLatin1String("skq") && fromMe) {
        // The user answered on another device: the prompt here closes.
        if (FEvents.OnConfirmSecretRoomInviteCancel)
            FEvents.OnConfirmSecretRoomInviteCancel(roomId);
    } else if (aSCMD == QLatin1String("skq")) {
        TChatRoom* room = FHost.ChatRoomMgr() ? FHost.ChatRoomMgr()->getChatRoom(roomId) : nullptr;
        // Only the invited member answers: anyone else's refusal must not end the room.
        if (!room || !TSecretRoomKeyExchange::IsRoomMember(*room, fromTalkId))
            return;
        const auto accept = aJson.find("accept");
        if (accept != aJson.end() && accept->is_number_integer() && accept->get<int>() == 1)
            FHost.ChatRoomMgr()->doResponseSecretRoomKey(
                roomId, JsonStringMember(aJson, "pubkey"), JsonStringMember(aJson, "sign"), fromTalkId);
        else
            FHost.ChatRoomMgr()->tryExit(roomId);
    } else if (aSCMD == QLatin1String("skr") && !fromMe) {
        TChatRoom* room = FHost.ChatRoomMgr() ? FHost.ChatRoomMgr()->getChatRoom(roomId) : nullptr;
        if (!room || !TSecretRoomKeyExchange::IsRoomMember(*room, fromTalkId))
            return;
        FHost.ChatRoomMgr()->doReceiveSecretRoomKey(roomId, JsonStringMember(aJson, "secretkey"));
        bool created = false;
        FHost.ChatRoomMgr()->showChatRoomForm(roomId, created, false);
    }
}

void THandShakeHandler::confirmInviteSecretRoom(const QString& aRoomId, const QString& aFromTalkId,
    const QString& aFromName, const QString& aFromUserId, bool aAccept)
{
    if (!FHost.ChatRoomMgr())
        return;
    const QString inviter = aFromTalkId + u'#' + aFromUserId;
    if (aAccept) {
        const TSimpleUserList users { TSimpleUser(inviter, aFromName) };
        FHost.ChatRoomMgr()->addChatRoom(aRoomId, &users, true, true);
    }
    FHost.ChatRoomMgr()->doRequestSecretRoomKey(aRoomId, aAccept, inviter, aFromName);
}
