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
// member takes a key only from a member of the room.
//
// Nothing of the exchange may be lost for good. The member's request goes
// again, after a growing pause, until the server holds it, under one id for
// the room and the session's public key: sent again it is kept once, and the
// request of a later session (another key pair) is a new one. A room that is
// gone asks no more. A refusal has no room: it goes again the same way, and
// the store keeps it until the server holds it, so the next start sends it
// on, unchanged, and does not ask the user again. A secret
// room the user was invited to and that has no key asks for it once the
// session's key pair is there, at each start, until it has one: an answer
// sealed to the key pair of a session that ended can never be read. The
// creator's answer goes under the one id the request's answer was first
// given, so the request can be acted on again until the server holds its
// answer. Main thread only.
#include "core/room/RetryPause.h"
#include "foundation/crypto/PelkoRSA.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class TChatRoom;
class TTalkUser;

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
    using TListRooms = std::function<std::vector<TChatRoom*>()>;
    // The user's identity; false while the user's own record is missing.
    using TIdentitySource = std::function<bool(TIdentity& aIdentity)>;
    using TPublish = std::function<void(const nlohmann::ordered_json& aMsg)>;
    // The session's key pair; null while it is being made.
    using TKeyPairSource = std::function<const TPelkoRSA*()>;
    // The id of the user's answer to the request aRequestId: the one the
    // request's answer was first given, else aNewId.
    using TAnswerIdSource = std::function<QString(const QString& aRequestId, const QString& aNewId)>;
    // Where the user's refusals wait for the server: kept by room id, and
    // forgotten once the server holds them.
    struct TRefusalStore {
        std::function<void(const QString& aRoomId, const nlohmann::ordered_json& aMsg)> Keep;
        std::function<void(const QString& aRoomId)> Forget;
    };

    TSecretRoomKeyExchange(TFindRoom aFindRoom, TListRooms aListRooms, TIdentitySource aIdentity,
        TPublish aPublish, TKeyPairSource aKeyPair, TAnswerIdSource aAnswerId, TRefusalStore aRefusals);

    // The creator's invitation to the room's members, which the room sends
    // and keeps until the server holds it.
    void doSecretRoomHandShake(const QString& aRoomId);
    // The invited member's answer to the inviter aTo ("talkid#userid"): with
    // aAccept, the public key and the signature of talk id + room id. An
    // acceptance made before the key pair exists waits for it.
    void doRequestSecretRoomKey(
        const QString& aRoomId, bool aAccept, const QString& aTo, const QString& aToName);
    // The key pair now exists: the acceptances that waited for it go out, for
    // the rooms still held, and every room the user was invited to that has
    // no key asks for it.
    void KeyPairReady();
    // The room the user was invited to asks for its key, unless this session
    // asked already (or it has one, or no key pair yet).
    void AskForKey(const QString& aRoomId);
    // The publish of the user's key request aMsgId ended; aTaken: the server holds it.
    void KeyRequestPublished(const QString& aMsgId, bool aTaken);
    // The refusals an earlier run kept, by room id: they go now, as they were.
    void RestoreRefusals(std::map<QString, nlohmann::ordered_json> aRefusals);
    // The user refused the invitation to the room in this run or one before
    // it: the answer is given, whether the server holds it yet or not.
    bool Refused(const QString& aRoomId) const;
    // The creator's answer to an accepted request aRequestId from talk id
    // vFrom; the id of the answer it published, empty when none.
    QString doResponseSecretRoomKey(const QString& aRoomId, const QString& aRequesterPubKey,
        const QString& aSign, const QString& vFrom, const QString& aRequestId);
    // The member's side: the key parcel of "skr".
    void doReceiveSecretRoomKey(const QString& aRoomId, const QString& aSecretKey);

    // Whether talk id aTalkId is one of the room's members (the user aside).
    static bool IsRoomMember(const TChatRoom& aRoom, const QString& aTalkId);
    void setResendPause(TRetryPause::TPause aPause) { FResend.setPause(std::move(aPause)); }

private:
    // A key request of this session, kept until the server holds it.
    struct TKeyRequest {
        nlohmann::ordered_json Msg;
        bool Sending = false;
        bool Taken = false;
    };

    static bool IsRefusal(const nlohmann::ordered_json& aMsg);
    static QString NewRoomKey();
    // The member who made the secret room (the talk id its id names): the
    // user's own record or another member's; null when none is.
    static const TTalkUser* RoomMaker(const TChatRoom& aRoom);
    void Publish(const std::optional<nlohmann::ordered_json>& aMsg) const;
    void SendRequest(TKeyRequest& aRequest);
    void ResendFailedRequests();

    TFindRoom FFindRoom;
    TListRooms FListRooms;
    TIdentitySource FIdentity;
    TPublish FPublish;
    TKeyPairSource FKeyPair;
    TAnswerIdSource FAnswerId;
    TRefusalStore FRefusals;
    struct TWaitingAnswer {
        QString RoomId;
        QString To;
        QString ToName;
    };
    std::vector<TWaitingAnswer> FAnswersWaitingForKey;
    std::map<QString, TKeyRequest> FKeyRequests; // by room id
    TRetryPause FResend;
};
