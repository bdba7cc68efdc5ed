#pragma once
// Handshake messages of the private table, handled on the main thread once a
// sync run ended: the profile exchange between two users of one domain
// ("prh", answered with "prb") and the secret-room handshake ("priq", "skq",
// "skr", "prir"); plus the user's answer to a secret-room invitation.
#include <QString>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

class TBuddyMgr;
class TChatRoomMgr;
class TClientMsgPubAgent;
class TDbMgr;
class TTalkClientSetting;
struct TSessionEvents;

// The session's parts the handshakes use; null while the session has none.
class IHandShakeHost {
public:
    virtual ~IHandShakeHost() = default;

    virtual TTalkClientSetting* ClientSetting() const = 0;
    virtual TBuddyMgr* BuddyMgr() const = 0;
    virtual TChatRoomMgr* ChatRoomMgr() const = 0;
    virtual TClientMsgPubAgent* MsgPubAgent() const = 0;
    virtual TDbMgr* DBMgr() const = 0;
};

// What is left of one handshake message once it was acted on; its work is
// done when all three are empty.
struct THandShakeOutcome {
    // The id of the answer it published: done once the server holds it. An
    // answer sent again goes under the same id (kept with the message in the
    // store), and the server keeps it once.
    QString AnswerId;
    // The room of an invitation that waits for the user's answer: done once
    // the server holds an answer of the user to it.
    QString AskedRoomId;
    // The server holds the user's answer to the invitation of this room (its
    // own message, done): those that waited for it are done too.
    QString AnsweredRoomId;
};

// Publishes the user's profile to talk id aTo as aSCMD ("prh" asks for the
// other's, "prb" answers); an answer to message aRequestId keeps the id it
// was first given (the store keeps it with that message). The id published;
// empty when nothing was sent (no record of the user or no publish agent).
QString PublishMyProfile(TTalkClientSetting& aSetting, TBuddyMgr* aBuddies, TClientMsgPubAgent* aPubAgent,
    TDbMgr* aDb, const QString& aTo, const QString& aSCMD, const QString& aRequestId);

class THandShakeHandler {
public:
    // aEvents: the session's, which raise the invitation prompts.
    THandShakeHandler(IHandShakeHost& aHost, const TSessionEvents& aEvents);
    THandShakeHandler(const THandShakeHandler&) = delete;
    THandShakeHandler& operator=(const THandShakeHandler&) = delete;

    // A new activation: no invitation was asked about, no request answered elsewhere.
    void Reset()
    {
        FAsked.clear();
        FAnsweredElsewhere.clear();
    }
    // Handles the messages in order; what is left of each.
    std::vector<THandShakeOutcome> recvHandShakeMsgs(const std::vector<nlohmann::ordered_json>& aList);
    void confirmInviteSecretRoom(const QString& aRoomId, const QString& aFromTalkId, const QString& aFromName,
        const QString& aFromUserId, bool aAccept);

private:
    THandShakeOutcome recvSecretRoomHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD);
    // The invitation to another user's room; the room it asks the user about, empty when none.
    QString recvInvitation(const nlohmann::ordered_json& aJson, const QString& aRoomId,
        const QString& aFromTalkId, const QString& aFromUserId);
    // The answer's id; empty when none was sent.
    QString recvProfileHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD);
    QString sendMyProfileForHandShake(const QString& aTo, const QString& aRequestId);
    // Sent in the user's own talk id, from this device or another one.
    bool IsFromMe(const nlohmann::ordered_json& aJson) const;
    // Its "to" names the user.
    bool IsToMe(const nlohmann::ordered_json& aJson) const;

    IHandShakeHost& FHost;
    const TSessionEvents& FEvents;
    // The invitations (message ids) put to the user in this activation: each
    // is asked about once. One of a room asked about before is new when its
    // inviter invited again, once the first could no longer be answered.
    std::set<QString> FAsked;
    // The talk ids of colleagues whose profile requests another device of the
    // user answered in this activation: this one answers them no more.
    std::set<QString> FAnsweredElsewhere;
};
