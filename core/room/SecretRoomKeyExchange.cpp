/*
 * Handles both sides of the key handover through functions given to the constructor. On the
 * member's side an answer is built once, held per room in FKeyRequests, and sent again by FResend
 * until KeyRequestPublished reports it taken. On the creator's side a request must pass the
 * membership and signature checks before the room key is sealed for its sender. The caller must
 * report the end of each request's publish and call KeyPairReady when the pair exists; without
 * these calls, requests stay marked as sending and parked acceptances stay in
 * FAnswersWaitingForKey.
 */
#include "core/room/SecretRoomKeyExchange.h"

#include "core/buddy/TalkUser.h"
#include "core/room/ChatRoom.h"
#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"

#include <algorithm>

namespace {

// NewRoomKey cuts keys to this length and doReceiveSecretRoomKey drops keys of any other length,
// so both ends of an exchange must use the same value.
constexpr int kRoomKeyLength = 16;
constexpr char kPublicExponent[] = "65537";

// "talkid,key" as the parcel carries it; both empty without a ",".
void ParseSecretKey(const QString& aParcel, QString& aTalkId, QString& aKey)
{
    // Only the first comma separates: "42,abc" gives "42" and "abc", and a later comma would stay
    // in the key.
    const qsizetype comma = aParcel.indexOf(u',');
    aTalkId = comma < 0 ? QString() : aParcel.left(comma);
    aKey = comma < 0 ? QString() : aParcel.mid(comma + 1);
}

} // namespace

TSecretRoomKeyExchange::TSecretRoomKeyExchange(TFindRoom aFindRoom, TListRooms aListRooms,
    TIdentitySource aIdentity, TPublish aPublish, TKeyPairSource aKeyPair, TAnswerIdSource aAnswerId,
    TRefusalStore aRefusals)
    : FFindRoom(std::move(aFindRoom))
    , FListRooms(std::move(aListRooms))
    , FIdentity(std::move(aIdentity))
    , FPublish(std::move(aPublish))
    , FKeyPair(std::move(aKeyPair))
    , FAnswerId(std::move(aAnswerId))
    , FRefusals(std::move(aRefusals))
    , FResend([this] { ResendFailedRequests(); })
{
}

bool TSecretRoomKeyExchange::IsRefusal(const nlohmann::ordered_json& aMsg)
{
    const auto accept = aMsg.find("accept");
    // A message without "accept", or the null message of a fresh entry, is no refusal. The test
    // against end() must come before the iterator is read.
    return aMsg.is_object() && accept != aMsg.end() && *accept != 1;
}

bool TSecretRoomKeyExchange::IsRoomMember(const TChatRoom& aRoom, const QString& aTalkId)
{
    if (aTalkId.isEmpty())
        return false;
    // The list reads "42#ann;43#bob". Only the part before "#" is compared, and in full, so "42"
    // matches while "4" and "ann" do not.
    const QStringList members = aRoom.TalkUserIdList().split(u';', Qt::SkipEmptyParts);
    return std::any_of(members.begin(), members.end(),
        [&](const QString& aMember) { return aMember.section(u'#', 0, 0) == aTalkId; });
}

const TTalkUser* TSecretRoomKeyExchange::RoomMaker(const TChatRoom& aRoom)
{
    const QString maker = getRoomMakerTalkId(aRoom.RoomId());
    if (maker.isEmpty())
        return nullptr;
    const auto found = aRoom.TalkUserList().find(maker);
    // The record belongs to the room's member list, so the pointer must not be kept beyond the
    // current call.
    return found == aRoom.TalkUserList().end() ? nullptr : found->second.get();
}

QString TSecretRoomKeyExchange::NewRoomKey()
{
    // A SHA-256 hash in base64url has 43 characters, enough for the cut, and its alphabet has no
    // comma that could upset ParseSecretKey.
    return TPelkoCryptoFmx::SHA256_hashbase64url(TPelkoCryptoFmx::GetRandomBase64String(kRoomKeyLength))
        .left(kRoomKeyLength);
}

void TSecretRoomKeyExchange::Publish(const std::optional<nlohmann::ordered_json>& aMsg) const
{
    if (aMsg && FPublish)
        FPublish(*aMsg);
}

void TSecretRoomKeyExchange::doSecretRoomHandShake(const QString& aRoomId)
{
    TChatRoom* room = FFindRoom(aRoomId);
    TIdentity me;
    // The room keeps it until the server holds it.
    if (room && FIdentity(me))
        room->SendNewInvitation();
}

void TSecretRoomKeyExchange::doRequestSecretRoomKey(
    const QString& aRoomId, bool aAccept, const QString& aTo, const QString& aToName)
{
    TIdentity me;
    if (!FIdentity(me))
        return;
    QString publicKey;
    QString signature;
    // A refusal needs no key pair: it goes at once, with an empty key and signature.
    if (aAccept) {
        const TPelkoRSA* keyPair = FKeyPair();
        if (!keyPair) {
            AddLog(lolInfo,
                "TSecretRoomKeyExchange.doRequestSecretRoomKey / waiting for the key pair, RoomId:"
                    + aRoomId);
            FAnswersWaitingForKey.push_back({ aRoomId, aTo, aToName });
            return;
        }
        publicKey = keyPair->GetPublicKey();
        // The signed text is the talk id directly followed by the room id, "42" and "r7" giving
        // "42r7". doResponseSecretRoomKey verifies the same text, so both must change together.
        keyPair->Sign(me.TalkId + aRoomId, signature);
    }
    auto msg = TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(
        me.TalkId, me.UserName, me.UserId, me.STID, aTo, aToName, aRoomId, signature, publicKey, aAccept);
    if (!msg)
        return;
    // A first answer finds a fresh entry here. It has no "id", so the new message keeps its own,
    // even for a refusal, whose public key is empty.
    TKeyRequest& request = FKeyRequests[aRoomId];
    // The same answer made again in this session (a second prompt, the key
    // pair's arrival) keeps the id of the first: the server keeps one copy.
    if (JsonStringMember(request.Msg, "pubkey") == publicKey && request.Msg.contains("id"))
        (*msg)["id"] = request.Msg["id"];
    // Read before the next line overwrites the earlier answer, or a change from refusal to
    // acceptance would leave the refusal in the store.
    const bool wasRefusal = IsRefusal(request.Msg);
    // This also resets Sending and Taken, so an answer given again is sent again even if the
    // server took the earlier one.
    request = { std::move(*msg) };
    // The store is brought up to date before the send: a refusal then survives a stop in between,
    // and a publish that ends at once finds it there to forget.
    if (!aAccept)
        FRefusals.Keep(aRoomId, request.Msg);
    else if (wasRefusal)
        FRefusals.Forget(aRoomId);
    SendRequest(request);
}

void TSecretRoomKeyExchange::SendRequest(TKeyRequest& aRequest)
{
    // Set before publishing, because a publish that ends inside the call clears it; set
    // afterwards, it would stay true and block every resend.
    aRequest.Sending = true;
    Publish(aRequest.Msg);
}

void TSecretRoomKeyExchange::KeyRequestPublished(const QString& aMsgId, bool aTaken)
{
    for (auto& [roomId, request] : FKeyRequests) {
        // A request already taken is skipped, so a late report of failure for the same id cannot
        // make it go again.
        if (request.Taken || JsonStringMember(request.Msg, "id") != aMsgId)
            continue;
        request.Sending = false;
        request.Taken = aTaken;
        if (aTaken && IsRefusal(request.Msg))
            FRefusals.Forget(roomId);
        // One pause serves the requests of all rooms, so a success for one room shortens the next
        // wait for the others too.
        if (aTaken)
            FResend.Succeeded();
        else
            FResend.Failed();
        return;
    }
}

void TSecretRoomKeyExchange::RestoreRefusals(std::map<QString, nlohmann::ordered_json> aRefusals)
{
    for (auto& [roomId, msg] : aRefusals) {
        TKeyRequest& request = FKeyRequests[roomId];
        request = { std::move(msg) };
        // The refusal goes without Keep, since it came from the store; it is forgotten there once
        // taken.
        SendRequest(request);
    }
}

bool TSecretRoomKeyExchange::Refused(const QString& aRoomId) const
{
    const auto request = FKeyRequests.find(aRoomId);
    return request != FKeyRequests.end() && IsRefusal(request->second.Msg);
}

void TSecretRoomKeyExchange::ResendFailedRequests()
{
    // The loop advances by hand because erase already returns the next entry. Requests still being
    // sent are left to their own report.
    for (auto it = FKeyRequests.begin(); it != FKeyRequests.end();) {
        TKeyRequest& request = it->second;
        const TChatRoom* room = FFindRoom(it->first);
        // A refusal has no room; it goes until the server holds it.
        if (IsRefusal(request.Msg)) {
            if (!request.Taken && !request.Sending)
                SendRequest(request);
            ++it;
            continue;
        }
        // A room that is gone asks for nothing.
        if (!room) {
            // With its entry gone, the room can ask again through AskForKey if it comes back.
            it = FKeyRequests.erase(it);
            continue;
        }
        // A room that has its key asks no more.
        if (!request.Taken && !request.Sending && room->SecretKey().isEmpty())
            SendRequest(request);
        ++it;
    }
}

void TSecretRoomKeyExchange::AskForKey(const QString& aRoomId)
{
    const TChatRoom* room = FFindRoom(aRoomId);
    TIdentity me;
    // Any entry stops the question, a refusal included, so a room the user refused is not asked
    // about.
    if (FKeyRequests.count(aRoomId) || !room || !room->IsSecret() || !room->SecretKey().isEmpty()
        || !FKeyPair() || !FIdentity(me))
        return;
    // The creator never asks itself for the key it makes.
    const TTalkUser* maker = RoomMaker(*room);
    if (!maker || maker->TalkId() == me.TalkId)
        return;
    AddLog(lolInfo, "TSecretRoomKeyExchange.AskForKey / the room has no key, RoomId:" + aRoomId);
    doRequestSecretRoomKey(aRoomId, true, maker->getTalkUserId(), maker->UserName());
}

void TSecretRoomKeyExchange::KeyPairReady()
{
    std::vector<TWaitingAnswer> waiting;
    // The list is emptied first because doRequestSecretRoomKey adds to it again if the pair is
    // still missing, which would disturb a loop over the member itself.
    waiting.swap(FAnswersWaitingForKey);
    for (const TWaitingAnswer& answer : waiting)
        if (FFindRoom(answer.RoomId))
            doRequestSecretRoomKey(answer.RoomId, true, answer.To, answer.ToName);
    // Comes after the parked acceptances: their rooms have entries by now, so AskForKey does not
    // ask for them a second time.
    for (const TChatRoom* room : FListRooms())
        AskForKey(room->RoomId());
}

QString TSecretRoomKeyExchange::doResponseSecretRoomKey(const QString& aRoomId,
    const QString& aRequesterPubKey, const QString& aSign, const QString& vFrom, const QString& aRequestId)
{
    TChatRoom* room = FFindRoom(aRoomId);
    if (!room)
        return {};
    if (!IsRoomMember(*room, vFrom)) {
        AddLog(lolInfo, "Key request from a non-member > From:" + vFrom + ", RoomId:" + aRoomId);
        return {};
    }
    TPelkoRSA requester;
    // Stays false when the key or signature cannot be read and an exception is thrown, so such a
    // request ends like one with a wrong signature.
    bool signedByRequester = false;
    try {
        requester.SetPublicExponent(QString::fromLatin1(kPublicExponent));
        requester.SetPublicKey(aRequesterPubKey);
        signedByRequester = requester.Verify(vFrom + aRoomId, aSign);
    } catch (const std::exception& e) {
        AddLog(lolInfo, ExceptionLogText("TSecretRoomKeyExchange.doResponseSecretRoomKey", e));
    }
    if (!signedByRequester) {
        AddLog(lolInfo, "Wrong Sign > From:" + vFrom + ", RoomId:" + aRoomId + ", Sign:" + aSign);
        return {};
    }
    // The room keeps the key it was given first: messages already sent under
    // it stay readable, and every device of the member gets the same key.
    if (room->SecretKey().isEmpty())
        room->setSecretKey(NewRoomKey());
    TIdentity me;
    if (!FIdentity(me))
        return {};
    QString parcel;
    try {
        // The parcel is "talkid,key", which ParseSecretKey splits on the other side, sealed with
        // the public key set above.
        parcel = requester.EncryptString(me.TalkId + u',' + room->SecretKey(), true);
    } catch (const std::exception& e) {
        AddLog(lolInfo, ExceptionLogText("TSecretRoomKeyExchange.doResponseSecretRoomKey", e));
        return {};
    }
    auto msg = TTalkJsonSpec::MakeSecretRoomResponseKeyMsg(me.TalkId, me.UserName, me.UserId, me.STID,
        room->TalkUserIdList(), room->TalkUserIdNameList(), aRoomId, parcel);
    // Without a request id there is nothing to tie the answer to: it goes under its own new id and
    // the caller gets an empty one.
    if (!msg || aRequestId.isEmpty()) {
        Publish(msg);
        return {};
    }
    const QString id = FAnswerId(aRequestId, JsonStringMember(*msg, "id"));
    (*msg)["id"] = id.toStdString();
    Publish(msg);
    return id;
}

void TSecretRoomKeyExchange::doReceiveSecretRoomKey(const QString& aRoomId, const QString& aSecretKey)
{
    TChatRoom* room = FFindRoom(aRoomId);
    const TPelkoRSA* keyPair = FKeyPair();
    if (!room || !keyPair)
        return;
    QString senderTalkId;
    QString key;
    try {
        // A parcel without a comma gives an empty id and key, which the length test below turns
        // away.
        ParseSecretKey(keyPair->DecryptString(aSecretKey, true), senderTalkId, key);
    } catch (const std::exception&) {
        return; // a parcel for another key pair, or garbage
    }
    // A key held already is not taken, nor acknowledged, again.
    if (key.size() != kRoomKeyLength || !IsRoomMember(*room, senderTalkId) || key == room->SecretKey())
        return;
    // The key is stored before the receipt goes, and stays stored without a receipt when the
    // user's own record is missing.
    room->setSecretKey(key);
    TIdentity me;
    if (FIdentity(me))
        Publish(TTalkJsonSpec::MakeSecretRoomReceiveKeyMsg(me.TalkId, me.UserName, me.UserId, me.STID,
            room->TalkUserIdList(), room->TalkUserIdNameList(), aRoomId));
}
