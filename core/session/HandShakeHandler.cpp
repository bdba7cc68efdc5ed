// Handshake messages of the private table, handled once a sync run ended:
// the profile exchange between two users of one domain ("prh", answered with
// "prb") and the secret-room handshake ("priq", "skq", "skr", "prir").
#include "core/session/HandShakeHandler.h"
#include "core/session/TalkMgr.h"

#include "comm/publish/MsgPubAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"

namespace {

// An invitation older (or newer) than this raises no prompt.
constexpr qint64 kInvitationMaxAgeSeconds = 600;

} // namespace

THandShakeHandler::THandShakeHandler(TTalkMgr& aSession)
    : FSession(aSession)
{
}

void THandShakeHandler::recvHandShakeMsgs(const std::vector<nlohmann::ordered_json>& aList)
{
    for (const auto& msg : aList) {
        const QString scmd = JsonStringMember(msg, "scmd");
        if (scmd == QLatin1String("prh") || scmd == QLatin1String("prb"))
            recvProfileHandShake(msg, scmd);
        else if (scmd == QLatin1String("priq") || scmd == QLatin1String("skq") || scmd == QLatin1String("skr")
            || scmd == QLatin1String("prir"))
            recvSecretRoomHandShake(msg, scmd);
    }
}

void THandShakeHandler::recvProfileHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD)
{
    const auto body = aJson.find("body");
    if (body == aJson.end() || !body->is_object() || !FSession.BuddyMgr())
        return;
    const QString from = JsonStringMember(aJson, "from");
    const QString talkId = from.section(u'#', 0, 0);
    // Profiles are exchanged within a domain only: anyone else could make
    // themselves a buddy and collect the user's telephone numbers.
    if (talkId.isEmpty()
        || getDomainByUserID(from.section(u'#', 1)).toLower()
            != FSession.ClientSetting()->GetDomain().toLower())
        return;
    FSession.BuddyMgr()->parseProfile(talkId, fstFriend, &*body, dsOnline, usOnLine);
    if (aSCMD == QLatin1String("prh"))
        sendMyProfileForHandShake(talkId);
}

void THandShakeHandler::sendMyProfileForHandShake(const QString& aTo)
{
    TBuddy* me = FSession.BuddyMgr() ? FSession.BuddyMgr()->Buddy() : nullptr;
    if (!me || !FSession.MsgPubAgent())
        return;
    const nlohmann::ordered_json profile = TTalkJsonSpec::MakeProfile(me->getUserName(), me->UserNicName(),
        me->ProfilePicThumbnailUrl(), FSession.ClientSetting()->getUserId(), me->UserTel(),
        me->ProfilePicUrl(), me->ProfilePicVer(), me->ProfileVer(), me->OfficeTel(), me->OfficeExt());
    const auto msg = TTalkJsonSpec::MakeProfileHandShakeMsg(FSession.ClientSetting()->getTalkId(),
        FSession.ClientSetting()->getUserId(), FSession.ClientSetting()->getLastSTID(), aTo,
        QStringLiteral("prb"), profile);
    if (msg)
        FSession.MsgPubAgent()->RequestMsg(std::make_unique<TMsgPubAgtReqData>(
            *msg, QString(), FSession.ClientSetting()->getSessKey(), QString()));
}

void THandShakeHandler::recvSecretRoomHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD)
{
    const QString roomId = JsonStringMember(aJson, "rmid");
    const QString from = JsonStringMember(aJson, "from");
    const QString fromTalkId = from.section(u'#', 0, 0);
    const QString fromUserId = from.section(u'#', 1);
    const bool fromMe = fromTalkId == FSession.ClientSetting()->getTalkId();

    if (aSCMD == QLatin1String("priq")) {
        if (fromMe || !FSession.BuddyMgr())
            return;
        const QDateTime sent = TPelkoDateUtil::FullStrToDateTime(JsonStringMember(aJson, "date"));
        if (std::abs(sent.secsTo(QDateTime::currentDateTime())) > kInvitationMaxAgeSeconds)
            return;
        TBuddy* sender = FSession.BuddyMgr()->getBuddyByPureTalkID(fromTalkId);
        if (!sender)
            return;
        const QString name
            = aJson.contains("fromn") ? JsonStringMember(aJson, "fromn") : sender->getUserName();
        if (FSession.FOnConfirmSecretRoomInviteEvent)
            FSession.FOnConfirmSecretRoomInviteEvent(
                name + QStringLiteral("님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?"), roomId,
                fromTalkId, name, fromUserId);
    } else if (aSCMD == QLatin1String("skq") && fromMe) {
        // The user answered on another device: the prompt here closes.
        if (FSession.FOnConfirmSecretRoomInviteCancelEvent)
            FSession.FOnConfirmSecretRoomInviteCancelEvent(roomId);
    } else if (aSCMD == QLatin1String("skq")) {
        TChatRoom* room = FSession.ChatRoomMgr() ? FSession.ChatRoomMgr()->getChatRoom(roomId) : nullptr;
        // Only the invited member answers: anyone else's refusal must not end the room.
        if (!room || !TSecretRoomKeyExchange::IsRoomMember(*room, fromTalkId))
            return;
        const auto accept = aJson.find("accept");
        if (accept != aJson.end() && accept->is_number_integer() && accept->get<int>() == 1)
            FSession.ChatRoomMgr()->doResponseSecretRoomKey(
                roomId, JsonStringMember(aJson, "pubkey"), JsonStringMember(aJson, "sign"), fromTalkId);
        else
            FSession.ChatRoomMgr()->tryExit(roomId);
    } else if (aSCMD == QLatin1String("skr") && !fromMe) {
        TChatRoom* room = FSession.ChatRoomMgr() ? FSession.ChatRoomMgr()->getChatRoom(roomId) : nullptr;
        if (!room || !TSecretRoomKeyExchange::IsRoomMember(*room, fromTalkId))
            return;
        FSession.ChatRoomMgr()->doReceiveSecretRoomKey(roomId, JsonStringMember(aJson, "secretkey"));
        bool created = false;
        FSession.ChatRoomMgr()->showChatRoomForm(roomId, created, false);
    }
}

void THandShakeHandler::confirmInviteSecretRoom(const QString& aRoomId, const QString& aFromTalkId,
    const QString& aFromName, const QString& aFromUserId, bool aAccept)
{
    if (!FSession.ChatRoomMgr())
        return;
    const QString inviter = aFromTalkId + u'#' + aFromUserId;
    if (aAccept) {
        const TSimpleUserList users { TSimpleUser(inviter, aFromName) };
        FSession.ChatRoomMgr()->addChatRoom(aRoomId, &users, true, true);
    }
    FSession.ChatRoomMgr()->doRequestSecretRoomKey(aRoomId, aAccept, inviter, aFromName);
}
