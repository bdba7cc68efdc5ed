#pragma once
// Handshake messages of the private table, handled on the main thread once a
// sync run ended: the profile exchange between two users of one domain
// ("prh", answered with "prb") and the secret-room handshake ("priq", "skq",
// "skr", "prir"); plus the user's answer to a secret-room invitation.
#include <QString>

#include <nlohmann/json.hpp>
#include <vector>

class TBuddyMgr;
class TChatRoomMgr;
class TClientMsgPubAgent;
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
};

class THandShakeHandler {
public:
    // aEvents: the session's, which raise the invitation prompts.
    THandShakeHandler(IHandShakeHost& aHost, const TSessionEvents& aEvents);
    THandShakeHandler(const THandShakeHandler&) = delete;
    THandShakeHandler& operator=(const THandShakeHandler&) = delete;

    // Handles the messages in order. Per message, the id of the answer it
    // published ("prb" to a "prh"; empty when none): the answer to a message
    // is always sent under the same id, so the server keeps one however often
    // it is sent.
    std::vector<QString> recvHandShakeMsgs(const std::vector<nlohmann::ordered_json>& aList);
    void confirmInviteSecretRoom(const QString& aRoomId, const QString& aFromTalkId, const QString& aFromName,
        const QString& aFromUserId, bool aAccept);

private:
    void recvSecretRoomHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD);
    // The answer's id; empty when none was sent.
    QString recvProfileHandShake(const nlohmann::ordered_json& aJson, const QString& aSCMD);
    QString sendMyProfileForHandShake(const QString& aTo, const QString& aRequestId);

    IHandShakeHost& FHost;
    const TSessionEvents& FEvents;
};
