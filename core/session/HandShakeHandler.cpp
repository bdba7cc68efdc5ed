// Handshake messages of the private table, handled once a sync run ended:
// the profile exchange between two users of one domain ("prh", answered with
// "prb") and the secret-room handshake ("priq", "skq", "skr", "prir").
#include "core/session/HandShakeHandler.h"
#include "core/session/SessionEvents.h"

#include "comm/publish/ClientMsgPubAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QScopeGuard>

#include <algorithm>

THandShakeHandler::THandShakeHandler(IHandShakeHost& aHost, const TSessionEvents& aEvents)
    : FHost(aHost)
    , FEvents(aEvents)
{
}

std::vector<THandShakeOutcome> THandShakeHandler::recvHandShakeMsgs(
    const std::vector<nlohmann::ordered_json>& aList)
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
    // The server's clock has passed each of their dates: an invitation is
    // measured on the latest of them.
    if (FHost.ChatRoomMgr())
        for (const nlohmann::ordered_json& msg : aList)
            FHost.ChatRoomMgr()->ServerClock().Learn(JsonStringMember(msg, "date"));
    // The colleagues another device of the user answered, in this sync or an
    // earlier one: the answer came after the request, so it is noted first.
    for (const nlohmann::ordered_json& msg : aList)
        if (JsonStringMember(msg, "scmd") == QLatin1String("prb") && IsFromMe(msg))
            FAnsweredElsewhere.insert(JsonStringMember(msg, "to").section(u'#', 0, 0));
    std::vector<THandShakeOutcome> outcomes(aList.size());
    for (size_t i = 0; i < aList.size(); ++i) {
        const QString scmd = JsonStringMember(aList[i], "scmd");
        if (scmd == QLatin1String("prh") || scmd == QLatin1String("prb"))
            outcomes[i].AnswerId = recvProfileHandShake(aList[i], scmd);
        else if (scmd == QLatin1String("priq") || scmd == QLatin1String("skq") || scmd == QLatin1String("skr")
            || scmd == QLatin1String("prir"))
            outcomes[i] = recvSecretRoomHandShake(aList[i], scmd);
    }
    return outcomes;
}

QString THandShakeHandler::recvProfileHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD)
{
    const auto body = aJson.find("body");
    if (body == aJson.end() || !body->is_object() || !FHost.BuddyMgr())
        return {};
    const QString from = JsonStringMember(aJson, "from");
    const QString talkId = from.section(u'#', 0, 0);
    // Profiles are exchanged within a domain only: anyone else could make
    // themselves a buddy and collect the user's telephone numbers. The
    // user's own, of another device, ask nothing of the user: a request to a
    // newcomer, or an answer to a colleague.
    if (talkId.isEmpty() || IsFromMe(aJson)
        || getDomainByUserID(from.section(u'#', 1)).toLower() != FHost.ClientSetting()->GetDomain().toLower())
        return {};
    FHost.BuddyMgr()->parseProfile(talkId, fstFriend, &*body, dsOnline, usOnLine);
    // One answer of all the user's devices, to a request of the user.
    if (aSCMD != QLatin1String("prh") || !IsToMe(aJson) || FAnsweredElsewhere.contains(talkId))
        return {};
    return sendMyProfileForHandShake(talkId, JsonStringMember(aJson, "id"));
}

bool THandShakeHandler::IsFromMe(const nlohmann::ordered_json& aJson) const
{
    return JsonStringMember(aJson, "from").section(u'#', 0, 0) == FHost.ClientSetting()->getTalkId();
}

bool THandShakeHandler::IsToMe(const nlohmann::ordered_json& aJson) const
{
    const QString me = FHost.ClientSetting()->getTalkId();
    const QStringList to = JsonStringMember(aJson, "to").split(u';', Qt::SkipEmptyParts);
    return std::any_of(
        to.begin(), to.end(), [&](const QString& aId) { return aId.section(u'#', 0, 0).trimmed() == me; });
}

QString PublishMyProfile(TTalkClientSetting& aSetting, TBuddyMgr* aBuddies, TClientMsgPubAgent* aPubAgent,
    TDbMgr* aDb, const QString& aTo, const QString& aSCMD, const QString& aRequestId)
{
    TBuddy* me = aBuddies ? aBuddies->Buddy() : nullptr;
    if (!me || !aPubAgent)
        return {};
    const nlohmann::ordered_json profile = TTalkJsonSpec::MakeProfile(me->getUserName(), me->UserNicName(),
        me->ProfilePicThumbnailUrl(), aSetting.getUserId(), me->UserTel(), me->ProfilePicUrl(),
        me->ProfilePicVer(), me->ProfileVer(), me->OfficeTel(), me->OfficeExt());
    auto msg = TTalkJsonSpec::MakeProfileHandShakeMsg(
        aSetting.getTalkId(), aSetting.getUserId(), aSetting.getLastSTID(), aTo, aSCMD, profile);
    if (!msg)
        return {};
    // Sent again, an answer keeps the id it was first given: the server keeps it once.
    QString id = JsonStringMember(*msg, "id");
    if (!aRequestId.isEmpty() && aDb)
        id = aDb->AnswerMsgIdOf(aRequestId, id);
    (*msg)["id"] = id.toStdString();
    aPubAgent->RequestMsg(
        std::make_unique<TMsgPubAgtReqData>(*msg, QString(), aSetting.getSessKey(), QString()));
    return id;
}

QString THandShakeHandler::sendMyProfileForHandShake(const QString& aTo, const QString& aRequestId)
{
    return PublishMyProfile(*FHost.ClientSetting(), FHost.BuddyMgr(), FHost.MsgPubAgent(), FHost.DBMgr(), aTo,
        QStringLiteral("prb"), aRequestId);
}

THandShakeOutcome THandShakeHandler::recvSecretRoomHandShake(
    const nlohmann::ordered_json& aJson, const QString& aSCMD)
{
    const QString roomId = JsonStringMember(aJson, "rmid");
    const QString msgId = JsonStringMember(aJson, "id");
    const QString from = JsonStringMember(aJson, "from");
    const QString fromTalkId = from.section(u'#', 0, 0);
    const QString fromUserId = from.section(u'#', 1);
    const bool fromMe = fromTalkId == FHost.ClientSetting()->getTalkId();
    TChatRoomMgr* rooms = FHost.ChatRoomMgr();
    THandShakeOutcome outcome;

    if (aSCMD == QLatin1String("priq") && fromMe) {
        // The user's own invitation is on the server.
        if (rooms)
            rooms->SecretRoomInvitationTaken(
                roomId, msgId, TPelkoDateUtil::FullStrToDateTime(JsonStringMember(aJson, "date")));
    } else if (aSCMD == QLatin1String("priq")) {
        outcome.AskedRoomId = recvInvitation(aJson, roomId, fromTalkId, fromUserId);
    } else if (aSCMD == QLatin1String("skq") && fromMe) {
        // The user answered, on this device or another one: the server holds
        // the answer, and a prompt here closes.
        if (FEvents.OnConfirmSecretRoomInviteCancel)
            FEvents.OnConfirmSecretRoomInviteCancel(roomId);
        if (rooms)
            rooms->KeyRequestPublished(msgId, true);
        outcome.AnsweredRoomId = roomId;
    } else if (aSCMD == QLatin1String("skq")) {
        TChatRoom* room = rooms ? rooms->getChatRoom(roomId) : nullptr;
        // Only the invited member answers: anyone else's refusal must not end the room.
        if (!room || !TSecretRoomKeyExchange::IsRoomMember(*room, fromTalkId))
            return outcome;
        const auto accept = aJson.find("accept");
        if (accept != aJson.end() && accept->is_number_integer() && accept->get<int>() == 1)
            outcome.AnswerId = rooms->doResponseSecretRoomKey(roomId, JsonStringMember(aJson, "pubkey"),
                JsonStringMember(aJson, "sign"), fromTalkId, msgId);
        else
            rooms->tryExit(roomId);
    } else if (aSCMD == QLatin1String("skr") && !fromMe) {
        TChatRoom* room = rooms ? rooms->getChatRoom(roomId) : nullptr;
        if (!room || !TSecretRoomKeyExchange::IsRoomMember(*room, fromTalkId))
            return outcome;
        // A parcel sealed to the key pair of a session that ended opens to
        // nothing: the room asks for its key again at each start.
        rooms->doReceiveSecretRoomKey(roomId, JsonStringMember(aJson, "secretkey"));
        bool created = false;
        rooms->showChatRoomForm(roomId, created, false);
    }
    return outcome;
}

QString THandShakeHandler::recvInvitation(const nlohmann::ordered_json& aJson, const QString& aRoomId,
    const QString& aFromTalkId, const QString& aFromUserId)
{
    TChatRoomMgr* rooms = FHost.ChatRoomMgr();
    if (!rooms || !FHost.BuddyMgr())
        return {};
    // The user is in the room already: it has its key, or asks for it.
    if (rooms->getChatRoom(aRoomId)) {
        rooms->AskForSecretRoomKey(aRoomId);
        return {};
    }
    // The user refused it already: the refusal goes on its own until the server holds it.
    if (rooms->SecretRoomRefused(aRoomId))
        return {};
    // An old one asks nobody. Its age is measured on the server's clock,
    // which has passed its date: this device's clock may be far off it, and
    // one date of the server's far off the others does not move it.
    const QDateTime sent = TPelkoDateUtil::FullStrToDateTime(JsonStringMember(aJson, "date"));
    const qint64 ageMs = rooms->ServerClock().MsecsSince(sent);
    if (ageMs > TChatRoom::kInvitationAnswerSeconds * 1000) {
        // A warning, which a default log keeps: the user never sees it.
        AddLog(lolWarn,
            QStringLiteral("THandShakeHandler.recvInvitation / too old to ask, %1 s. RoomId : %2")
                .arg(ageMs / 1000)
                .arg(aRoomId));
        return {};
    }
    TBuddy* sender = FHost.BuddyMgr()->getBuddyByPureTalkID(aFromTalkId);
    if (!sender)
        return {};
    // Asked once, however often a sync brings it.
    if (!FAsked.insert(JsonStringMember(aJson, "id")).second)
        return aRoomId;
    const QString name = aJson.contains("fromn") ? JsonStringMember(aJson, "fromn") : sender->getUserName();
    if (FEvents.OnConfirmSecretRoomInvite)
        FEvents.OnConfirmSecretRoomInvite(
            name + QStringLiteral("님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?"), aRoomId,
            aFromTalkId, name, aFromUserId);
    return aRoomId;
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
