#pragma once
// The one place where the messenger builds the JSON objects it sends to the
// messaging server, makes message ids and reads the routing fields of a
// message. Builders add their keys in the order the server and the stored
// copies expect; the objects keep that order when serialised.
//
// Builders take objects passed in by value: the result holds them as they
// are. Builders that have nothing to send (no recipients) return nullopt.
#include "foundation/base/TalkTypes.h"

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>

class TTalkJsonSpec {
public:
    using TJson = nlohmann::ordered_json;
    using TOptJson = std::optional<nlohmann::ordered_json>;

    TTalkJsonSpec() = delete;

    // ---- System accounts ----
    // Talk-user id of the service's administrator account ("0000").
    static QString GetAdminFullTalkID();
    // Talk-user id of the groupware desk account ("0003").
    static QString GetGWBotFullTalkID();
    // Talk-user id of the service account ("0009"): the recipient of an exit
    // from a room with no other member and of member-less video-meeting notices.
    static QString GetServiceFullTalkID();
    // Talk-user id of the notice account of a domain: "0002#broadcast@<domain>".
    static QString MakeDomainBroadcastFullTalkID(const QString& aDomain);

    // ---- Helpers ----
    // "ID" + talk id + local time "yyyymmddhhnnsszzz" + one digit 0..8; never
    // equal to the id made just before it in this process (any thread).
    static QString MakeMsgId(const QString& aTalkID);
    // Number of ";" in a member list (0 for an empty text); members = n + 1.
    static int getReadCntFromTo(const QString& aToStr);
    // The stored/wire text of a JSON value (the client library's serialiser).
    static QString JsonToRawByteString(const TJson& aJson);
    // Routing fields of a message: id, sender's talk id, room id, scmd and
    // body. Outputs are assigned only when all five keys are present; true
    // when all five outputs are then non-empty. A non-object gives false.
    static bool SelectIDsFromJSONData(const TJson& aJson, QString& aMsgID, QString& aTalkID, QString& aRoomId,
        QString& aSCMD, QString& aBody);

    // ---- Room messages (mcmd "imsg") ----
    // A chat message. An empty aRoomId receives a new group room id (two or
    // more recipients) or the sender's talk-user id; aPushSummaryMsg receives
    // the short text shown in notifications.
    static TOptJson MakeTalkMsg(const QString& aTalkID, const QString& aUserID, const QString& aFromName,
        const QString& aToStr, const QString& aToNStr, TTalkBodyDataType aContentType,
        const QString& aContentStr, const QString& aStID, QString& aRoomId, const QString& aAttach,
        std::int64_t aAttachSize, QString& aPushSummaryMsg);
    // The short text of a chat message that the server shows in its push notices.
    static QString MakePushSummary(
        TTalkBodyDataType aContentType, const QString& aContentStr, const QString& aAttach);
    static TOptJson MakeInviteMsg(const QString& aTalkID, const QString& aUserID, const QString& aFromName,
        const QString& aToStr, const QString& aToNStr, const QString& aIvUsers, const QString& aStID,
        const QString& aRoomId);
    static TOptJson MakeExitMsg(const QString& aTalkID, const QString& aUserID, const QString& aFromName,
        const QString& aToStr, const QString& aToNStr, const QString& aStID, const QString& aRoomId);
    static TOptJson MakeForceExitMsg(const QString& aTalkID, const QString& aUserID, const QString& aFromName,
        const QString& aToStr, const QString& aToNStr, const QString& aStID, const QString& aRoomId,
        const QString& aDestTalkID, const QString& aDestUserID, const QString& aDestUserName);
    static TOptJson MakeMsgReadDate(const QString& aRoomId, const QString& aTalkID, const QString& aUserID,
        const QString& aFromName, const QString& aToStr, const QString& aToNStr, const QString& aContentStr,
        const QString& aStID);
    // Notice to every user of the sender's domain.
    static TJson MakeBroadCastMsg(const QString& aTalkID, const QString& aUserID, const QString& aFromName,
        const QString& aStID, const QString& aContentStr);
    static TOptJson MakeProfileHandShakeMsg(const QString& aTalkID, const QString& aUserID,
        const QString& aStID, const QString& aToStr, const QString& aSCMD, TJson aBody);
    static TOptJson MakeSecretRoomCreateHandShakeMsg(const QString& aTalkID, const QString& aFromN,
        const QString& aUserID, const QString& aStID, const QString& aToStr, const QString& aToNStr,
        const QString& aRoomId);
    static TOptJson MakeSecretRoomReceiveKeyMsg(const QString& aTalkID, const QString& aFromN,
        const QString& aUserID, const QString& aStID, const QString& aToStr, const QString& aToNStr,
        const QString& aRoomId);
    static TOptJson MakeSecretRoomRequestKeyMsg(const QString& aTalkID, const QString& aFromN,
        const QString& aUserID, const QString& aStID, const QString& aToStr, const QString& aToNStr,
        const QString& aRoomId, const QString& aSign, const QString& aPubKey, bool aAccept);
    static TOptJson MakeSecretRoomResponseKeyMsg(const QString& aTalkID, const QString& aFromN,
        const QString& aUserID, const QString& aStID, const QString& aToStr, const QString& aToNStr,
        const QString& aRoomId, const QString& aSecretKey);

    // ---- Video-meeting notices (mcmd "imsg", scmd "va") ----
    static TOptJson MakeVAMeetInviteMsg(const QString& aTalkID, const QString& aUserID,
        const QString& aFromName, const QString& aToStr, const QString& aToNStr, const QString& aIvUsers,
        const QString& aStID, const QString& aRoomId, int aVAState, TJson aVAInfo, TJson aVAJoinList);
    static TJson MakeVAMeetRemoveNotiMsg(const QString& aTalkID, const QString& aUserID,
        const QString& aFromName, const QString& aToStr, const QString& aStID, const QString& aRoomId);

    // ---- Broadcast-type messages (mcmd "bmsg") and the groupware request ----
    static TOptJson MakeJoinBroadCastMsg(const QString& aTalkID, const QString& aToStr, const QString& aStID,
        const QString& aHashMail, const QString& aHashTel, const QString& aHashDomain);
    static TJson MakeOrgChartReqeust(const QString& aTalkID, const QString& aUserID, const QString& aStID);
    // The id is the caller's (aMsgID), not a new one.
    static TOptJson MakeOrgChartSendRequest(const QString& aMsgID, const QString& aTalkID,
        const QString& aUserID, const QString& aFromName, const QString& aToStr,
        TTalkBodyDataType aContentType, const QString& aContentStr, const QString& aStID,
        const QString& aAttach, std::int64_t aAttachSize, const QString& aFileUrl, int ocver);
    static TJson MakeRequestPluginUrl(const QString& aTalkID, const QString& aUserID, const QString& aStID,
        const QString& aUrl, const QString& aParam);

    // ---- REST request objects (cmd) ----
    static TJson MakeUserState(const QString& aTalkID, int aState);
    static TJson MakeDeviceIdleState(const QString& aTalkUserId, int aState);
    static TJson MakeSelectIndvSetting(
        const QString& aTalkID, const QString& aUserID, const QString& aCurUpdate);
    static TJson MakeUpdateIndvSetting(
        const QString& aTalkID, const QString& aUserID, const QString& aCategory, TJson aBodyJson);
    static TJson MakeProfileUpdate(const QString& aTalkID, TJson aBody);
    static TJson MakeRequestDomainPolicy(
        const QString& aTalkID, const QString& aUserID, const QString& aStID, const QString& aDomain);

    // ---- Sign-in and profile objects ----
    // aLoginParam: 0 signs in, 1 (with an empty password) signs out.
    static TJson MakeLegacySignRequest(const QString& aTalkUserId, const QString& aUserID,
        const QString& aPasswd, const QString& aReqDate, int aLoginParam);
    static TJson MakeProfile(const QString& aUserName, const QString& aUserNick,
        const QString& aUserThumbNailUrl, const QString& aUserID, const QString& aUserTel,
        const QString& aPicUrl, int aPicVer, int aProfileVer, const QString& aOfficeTel,
        const QString& aOfficeExt);

    // ---- Option requests (mcmd "options") ----
    // aWork is a TUserManType text (UserManTypeToStr).
    static TJson MakeOptionMsgUserManage(const QString& aTalkID, const QString& aUserID, const QString& aStID,
        const QString& aWork, const QString& aToEmail);
    static TJson MakeOptionMsgUserSel(
        const QString& aTalkID, const QString& aUserID, const QString& aStID, int aOffset, int aLimit);

    // ---- Sources of message ids and new room ids, replaceable for tests ----
    // The current local time; an empty function restores the system clock.
    // Setting a clock forgets the ids made under the previous one.
    using TClockFunc = std::function<QDateTime()>;
    // One digit 0..8; an empty function restores the general random source.
    using TDigitFunc = std::function<int()>;
    static void SetClock(TClockFunc aClock);
    static void SetDigitSource(TDigitFunc aDigits);
};
