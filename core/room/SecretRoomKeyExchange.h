#pragma once
// The key exchange of secret rooms: the creator makes the room key and hands
// it to the invited member, encrypted with that member's RSA public key, once
// the member accepts. Four kinds of chat message carry it: the invitation
// "priq", the member's key request "skq" (with public key and signature, or a
// refusal), the creator's answer "skr" (the key parcel) and the receipt "prir".
//
// Every session has a key pair of its own, kept in memory only; the exchange
// reads it from its source, which gives none while the pair is being made:
// an acceptance then waits for KeyPairReady, and a key parcel cannot be read
// yet. Beyond checking the request's signature, the
// creator answers only a member of the room, and keeps the key it made first:
// a later request gets the same key, after its signature was checked. The
// member takes a key only from a member of the room. Main thread only.
#include "foundation/crypto/PelkoRSA.h"

#include <QString>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class TChatRoom;

class TSecretRoomKeyExchange {
public:
    // Who the user is, as the messages name them.
    struct TIdentity {
        QString TalkId;
        QString UserId;
        QString UserName;
        QString STID;
    };
    using TFindRoom = std::function<TChatRoom*(const QString& aRoomId)>;
    // The user's identity; false while the user's own record is missing.
    using TIdentitySource = std::function<bool(TIdentity& aIdentity)>;
    using TPublish = std::function<void(const nlohmann::ordered_json& aMsg)>;
    // The session's key pair; null while it is being made.
    using TKeyPairSource = std::function<const TPelkoRSA*()>;

    TSecretRoomKeyExchange(
        TFindRoom aFindRoom, TIdentitySource aIdentity, TPublish aPublish, TKeyPairSource aKeyPair);

    // The creator's invitation to the room's members, which the room sends
    // and keeps until the server holds it.
    void doSecretRoomHandShake(const QString& aRoomId);
    // The invited member's answer to the inviter aTo ("talkid#userid"): with
    // aAccept, the public key and the signature of talk id + room id. An
    // acceptance made before the key pair exists waits for it.
    void doRequestSecretRoomKey(
        const QString& aRoomId, bool aAccept, const QString& aTo, const QString& aToName);
    // The key pair now exists: the acceptances that waited for it go out, for
    // the rooms still held.
    void KeyPairReady();
    // The creator's answer to an accepted request from talk id vFrom.
    void doResponseSecretRoomKey(
        const QString& aRoomId, const QString& aRequesterPubKey, const QString& aSign, const QString& vFrom);
    // The member's side: the key parcel of "skr".
    void doReceiveSecretRoomKey(const QString& aRoomId, const QString& aSecretKey);

    // Whether talk id aTalkId is one of the room's members (the user aside).
    static bool IsRoomMember(const TChatRoom& aRoom, const QString& aTalkId);

private:
    static QString NewRoomKey();
    void Publish(const std::optional<nlohmann::ordered_json>& aMsg) const;

    TFindRoom FFindRoom;
    TIdentitySource FIdentity;
    TPublish FPublish;
    TKeyPairSource FKeyPair;
    struct TWaitingAnswer {
        QString RoomId;
        QString To;
        QString ToName;
    };
    std::vector<TWaitingAnswer> FAnswersWaitingForKey;
};
