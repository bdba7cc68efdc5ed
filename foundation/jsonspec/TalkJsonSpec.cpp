/*
 * Builds the JSON objects of the chat protocol: room messages, secret-room handshakes, meeting
 * notices, broadcasts, REST requests, sign-in, profile and option objects. Shared helpers write
 * the common head, and each builder adds the fields of its command. Builders that return an
 * optional give nothing when the recipient text is empty, and they check that before drawing a
 * message id. The only changing state is one process-wide id source behind a mutex, whose clock
 * and digits can be replaced. SelectIDsFromJSONData goes the other way and reads the identifying
 * fields out of a message.
 */
#include "foundation/jsonspec/TalkJsonSpec.h"

#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"

#include <QRandomGenerator>

#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

using TJson = TTalkJsonSpec::TJson;

// Written as "ver" into the messages and requests below; the object from MakeProfile carries none.
constexpr int kProtocolVersion = 2;
// A chat message's push summary keeps this many UTF-16 units of the text.
constexpr qsizetype kSummaryMaxLength = 80;

// Built-in addresses of the service operator's system accounts.
const QString kAdminFullTalkID = QStringLiteral("0000#admin@quenza.kr");
// These accounts have the same shape as the result of FullId: talk id, '#', user id.
const QString kGWBotFullTalkID = QStringLiteral("0003#groupware@quenza.kr");
const QString kServiceFullTalkID = QStringLiteral("0009#service@quenza.kr");
const QString kDomainBroadcastPrefix = QStringLiteral("0002#broadcast@");

// JSON strings are held as UTF-8, which is what toStdString produces; Korean text passes through
// unchanged.
std::string U8(const QString& aText)
{
    return aText.toStdString();
}

// SelectIDsFromJSONData cuts at the first '#' to get the talk id back, so a talk id must not
// contain one itself.
QString FullId(const QString& aTalkID, const QString& aUserID)
{
    return aTalkID + QLatin1Char('#') + aUserID;
}

// The text a JSON value reads as: strings as they are, numbers and booleans
// as their literal, anything else (null, object, array) as an empty text.
QString JsonValueText(const TJson& aValue)
{
    if (aValue.is_string())
        return QString::fromStdString(aValue.get_ref<const std::string&>());
    // The number 12 reads as "12" and true as "true", so callers get the same text whether a peer
    // sent an id as a number or as a string.
    if (aValue.is_number() || aValue.is_boolean())
        return QString::fromStdString(aValue.dump());
    return {};
}

// mcmd "imsg" up to ver: the head shared by the room messages that name their
// recipients and the recipients' names.
TJson RoomMsgHead(const QString& aTalkID, const QString& aUserID, const QString& aFromName,
    const QString& aStID, const QString& aToStr, const QString& aToNStr)
{
    TJson msg = TJson::object();
    msg["mcmd"] = "imsg";
    // Each call draws a new id, so building the same message twice gives two different ids.
    msg["id"] = U8(TTalkJsonSpec::MakeMsgId(aTalkID));
    msg["from"] = U8(FullId(aTalkID, aUserID));
    msg["fromn"] = U8(aFromName);
    msg["stid"] = U8(aStID);
    msg["to"] = U8(aToStr);
    msg["ton"] = U8(aToNStr);
    msg["ver"] = kProtocolVersion;
    return msg;
}

// The key handshake of a secret room: the head, its command, the fields of
// its kind in their order, then the room id. Nothing without recipients.
TTalkJsonSpec::TOptJson SecretRoomMsg(const QString& aTalkID, const QString& aFromN, const QString& aUserID,
    const QString& aStID, const QString& aToStr, const QString& aToNStr, const QString& aRoomId,
    const char* aScmd, std::initializer_list<std::pair<const char*, TJson>> aFields = {})
{
    // Tested before the head is built, so that no message id is used up for nothing.
    if (aToStr.isEmpty())
        return std::nullopt;
    // The order of user id and sender name differs between the two functions. Both are QString, so
    // the compiler would not notice a swap.
    TJson msg = RoomMsgHead(aTalkID, aUserID, aFromN, aStID, aToStr, aToNStr);
    msg["scmd"] = aScmd;
    for (const auto& [key, value] : aFields)
        msg[key] = value;
    msg["rmid"] = U8(aRoomId);
    return msg;
}

// A room message of type "TEXT": the head, then its body, read count and room id.
TJson RoomTextMsg(const QString& aTalkID, const QString& aUserID, const QString& aFromName,
    const QString& aStID, const QString& aToStr, const QString& aToNStr, const char* aScmd, std::string aBody,
    const QString& aRoomId)
{
    TJson msg = RoomMsgHead(aTalkID, aUserID, aFromName, aStID, aToStr, aToNStr);
    msg["scmd"] = aScmd;
    msg["type"] = "TEXT";
    msg["body"] = std::move(aBody);
    // The recipients are separated by ';', so "a;b;c" has two separators and gives 3. An empty
    // text would give 1 as well, which is why the callers return before they get here.
    msg["rcnt"] = TTalkJsonSpec::getReadCntFromTo(aToStr) + 1;
    msg["rmid"] = U8(aRoomId);
    return msg;
}

// The sources of message ids. Ids made under one time stamp are remembered
// until the stamp changes, so no id is handed out twice within a millisecond,
// whichever thread asks.
class TMsgIdSource {
public:
    QString Make(const QString& aTalkID)
    {
        // The lock covers the whole loop, so reading the time, comparing the stamp and recording
        // the id are one step for other threads.
        std::lock_guard lock(FLock);
        // A clash leads to another round with a new time and a new digit. One talk id has nine ids
        // per stamp with the built-in digits; once they are used up, the loop runs until the clock
        // moves on. A replaced clock that stands still together with a constant digit would
        // therefore never let a second call for the same talk id return.
        for (;;) {
            const QString stamp = TPelkoDateUtil::FullDatetimeToStrEx(Now());
            const QString id = QStringLiteral("ID") + aTalkID + stamp + QString::number(Digit());
            // Ids with an older stamp cannot clash with new ones, so the set is emptied and stays
            // small.
            if (stamp != FStamp) {
                FStamp = stamp;
                FIssued.clear();
            }
            // insert reports false when the id is already in the set; only a fresh one leaves the
            // loop.
            if (FIssued.insert(id).second)
                return id;
        }
    }

    // Uses the same clock as the ids, so a replaced clock also fixes the room ids made by
    // MakeTalkMsg. Nothing is recorded, and two calls within one stamp return the same text.
    QString NowStamp()
    {
        std::lock_guard lock(FLock);
        return TPelkoDateUtil::FullDatetimeToStrEx(Now());
    }

    void SetClock(TTalkJsonSpec::TClockFunc aClock)
    {
        std::lock_guard lock(FLock);
        FClock = std::move(aClock);
        // Stamps of another clock say nothing about this one's.
        FStamp.clear();
        FIssued.clear();
    }

    // The issued ids are kept on purpose: the stamp may still be the current one, and other digits
    // must not repeat an id made under it.
    void SetDigitSource(TTalkJsonSpec::TDigitFunc aDigits)
    {
        std::lock_guard lock(FLock);
        FDigits = std::move(aDigits);
    }

private:
    // Called with the lock held. A replacement function must not ask for a message id itself,
    // because the mutex is not recursive. An empty function means the system clock.
    QDateTime Now() const { return FClock ? FClock() : QDateTime::currentDateTime(); }
    int Digit() const
    {
        // bounded(9) gives 0 to 8, so the built-in source adds exactly one character to the id.
        return FDigits ? FDigits() : static_cast<int>(QRandomGenerator::global()->bounded(9));
    }

    // Guards the fields below; Now and Digit read them without locking and rely on their callers
    // for it.
    std::mutex FLock;
    TTalkJsonSpec::TClockFunc FClock;
    TTalkJsonSpec::TDigitFunc FDigits;
    QString FStamp;
    std::set<QString> FIssued;
};

// A function-local static is created on first use, and the language makes that creation
// thread-safe, so all callers share one lock and one set of issued ids.
TMsgIdSource& MsgIdSource()
{
    static TMsgIdSource source;
    return source;
}

} // namespace

// ---- System accounts ----

QString TTalkJsonSpec::GetAdminFullTalkID()
{
    return kAdminFullTalkID;
}

QString TTalkJsonSpec::GetGWBotFullTalkID()
{
    return kGWBotFullTalkID;
}

QString TTalkJsonSpec::GetServiceFullTalkID()
{
    return kServiceFullTalkID;
}

QString TTalkJsonSpec::MakeDomainBroadcastFullTalkID(const QString& aDomain)
{
    // The domain is appended as passed; unlike MakeBroadCastMsg, nothing is lower-cased here.
    return kDomainBroadcastPrefix + aDomain;
}

// ---- Helpers ----

QString TTalkJsonSpec::MakeMsgId(const QString& aTalkID)
{
    return MsgIdSource().Make(aTalkID);
}

// Counts separators, not people: one recipient gives 0 and "a;b" gives 1. The builders add 1 for
// "rcnt", and MakeTalkMsg takes 1 or more as a group.
int TTalkJsonSpec::getReadCntFromTo(const QString& aToStr)
{
    return static_cast<int>(aToStr.count(QLatin1Char(';')));
}

QString TTalkJsonSpec::JsonToRawByteString(const TJson& aJson)
{
    // The leading :: picks the free function. Without it the name would find this member, which
    // would call itself without end.
    return ::JsonToRawByteString(aJson);
}

bool TTalkJsonSpec::SelectIDsFromJSONData(
    const TJson& aJson, QString& aMsgID, QString& aTalkID, QString& aRoomId, QString& aSCMD, QString& aBody)
{
    // The outputs are written only when all five keys are present, yet the result is judged from
    // the outputs themselves. Pass them in empty, or old texts would count as found.
    if (!aJson.is_object())
        return false;
    if (aJson.contains("id") && aJson.contains("from") && aJson.contains("rmid") && aJson.contains("scmd")
        && aJson.contains("body")) {
        aMsgID = JsonValueText(aJson["id"]);
        // Keeps the part before the first '#', so "1001#user" gives "1001"; a sender without '#'
        // is taken whole.
        aTalkID = JsonValueText(aJson["from"]).section(QLatin1Char('#'), 0, 0);
        aRoomId = JsonValueText(aJson["rmid"]);
        aSCMD = JsonValueText(aJson["scmd"]);
        aBody = JsonValueText(aJson["body"]);
    }
    // A key with an empty, null, object or array value reads as an empty text and makes the result
    // false, although the outputs have been written by then.
    return !aMsgID.isEmpty() && !aTalkID.isEmpty() && !aRoomId.isEmpty() && !aSCMD.isEmpty()
        && !aBody.isEmpty();
}

void TTalkJsonSpec::SetClock(TClockFunc aClock)
{
    MsgIdSource().SetClock(std::move(aClock));
}

void TTalkJsonSpec::SetDigitSource(TDigitFunc aDigits)
{
    MsgIdSource().SetDigitSource(std::move(aDigits));
}

// ---- Room messages ----

// The cut never splits a surrogate pair, so the summary stays valid text.
QString TTalkJsonSpec::MakePushSummary(
    TTalkBodyDataType aContentType, const QString& aContentStr, const QString& aAttach)
{
    // For files and images the push shows the attachment text instead of the content, and for an
    // emoticon a fixed label. These are returned uncut, as the length limit applies to the other
    // types alone.
    switch (aContentType) {
    case tbdtBIN:
    case tbdtIMG:
        return aAttach;
    case tbdtEmoticon:
        return QStringLiteral("이모티콘");
    default:
        break;
    }
    if (aContentStr.size() <= kSummaryMaxLength)
        return aContentStr;
    // If units 79 and 80, counted from 0, form one surrogate pair, the cut moves from 80 to 79 and
    // the whole character is left out. With the three dots a summary has at most 83 units.
    qsizetype cut = kSummaryMaxLength;
    if (aContentStr.at(cut - 1).isHighSurrogate() && aContentStr.at(cut).isLowSurrogate())
        --cut;
    return aContentStr.left(cut) + QStringLiteral("...");
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeTalkMsg(const QString& aTalkID, const QString& aUserID,
    const QString& aFromName, const QString& aToStr, const QString& aToNStr, TTalkBodyDataType aContentType,
    const QString& aContentStr, const QString& aStID, QString& aRoomId, const QString& aAttach,
    std::int64_t aAttachSize, QString& aPushSummaryMsg)
{
    // Returns before aRoomId and aPushSummaryMsg are touched, so the caller's values survive a
    // call without recipients.
    if (aToStr.isEmpty())
        return std::nullopt;
    const int readCnt = getReadCntFromTo(aToStr);
    // An empty room id starts a new room and is handed back through aRoomId, so the caller can
    // pass it in for the next message. With two or more recipients it is "RM$", the talk id and
    // the current stamp. With one it is the sender's own full id, which is the same on each call.
    if (aRoomId.isEmpty()) {
        aRoomId = readCnt >= 1 ? QStringLiteral("RM$") + aTalkID + MsgIdSource().NowStamp()
                               : FullId(aTalkID, aUserID);
    }
    TJson msg = RoomMsgHead(aTalkID, aUserID, aFromName, aStID, aToStr, aToNStr);
    aPushSummaryMsg = MakePushSummary(aContentType, aContentStr, aAttach);
    msg["scmd"] = "wr";
    msg["type"] = U8(TalkBodyDataTypeToStr(aContentType));
    msg["body"] = U8(aContentStr);
    // Without an attachment neither key is written, and aAttachSize is ignored.
    if (!aAttach.isEmpty()) {
        msg["attach"] = U8(aAttach);
        msg["attachsz"] = aAttachSize;
    }
    msg["rcnt"] = readCnt + 1;
    msg["rmid"] = U8(aRoomId);
    return msg;
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeInviteMsg(const QString& aTalkID, const QString& aUserID,
    const QString& aFromName, const QString& aToStr, const QString& aToNStr, const QString& aIvUsers,
    const QString& aStID, const QString& aRoomId)
{
    if (aToStr.isEmpty())
        return std::nullopt;
    // The body of an invitation is the text of the invited users, not something typed by the
    // sender.
    return RoomTextMsg(aTalkID, aUserID, aFromName, aStID, aToStr, aToNStr, "iv", U8(aIvUsers), aRoomId);
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeExitMsg(const QString& aTalkID, const QString& aUserID,
    const QString& aFromName, const QString& aToStr, const QString& aToNStr, const QString& aStID,
    const QString& aRoomId)
{
    if (aToStr.isEmpty())
        return std::nullopt;
    // The body names the one who leaves, who is also the sender.
    return RoomTextMsg(
        aTalkID, aUserID, aFromName, aStID, aToStr, aToNStr, "ex", U8(FullId(aTalkID, aUserID)), aRoomId);
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeForceExitMsg(const QString& aTalkID, const QString& aUserID,
    const QString& aFromName, const QString& aToStr, const QString& aToNStr, const QString& aStID,
    const QString& aRoomId, const QString& aDestTalkID, const QString& aDestUserID,
    const QString& aDestUserName)
{
    // Takes over the exit message with its id and then overwrites the command with "fx". The body
    // still holds the sender's full id; the person removed appears in "destfrom" and "destfromn".
    TOptJson msg = MakeExitMsg(aTalkID, aUserID, aFromName, aToStr, aToNStr, aStID, aRoomId);
    if (!msg)
        return std::nullopt;
    (*msg)["scmd"] = "fx";
    (*msg)["destfrom"] = U8(FullId(aDestTalkID, aDestUserID));
    // A name of nothing but spaces counts as missing, and the user id takes its place.
    const QString destName = aDestUserName.trimmed();
    (*msg)["destfromn"] = U8(destName.isEmpty() ? aDestUserID.trimmed() : destName);
    return msg;
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeMsgReadDate(const QString& aRoomId, const QString& aTalkID,
    const QString& aUserID, const QString& aFromName, const QString& aToStr, const QString& aToNStr,
    const QString& aContentStr, const QString& aStID)
{
    if (aToStr.isEmpty())
        return std::nullopt;
    // The text goes into the body as passed; its form is up to the caller.
    return RoomTextMsg(aTalkID, aUserID, aFromName, aStID, aToStr, aToNStr, "rd", U8(aContentStr), aRoomId);
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeBroadCastMsg(const QString& aTalkID, const QString& aUserID,
    const QString& aFromName, const QString& aStID, const QString& aContentStr)
{
    // The recipient is the sender's whole domain: a user id ending in "@ABC" gives "*@abc".
    // Without an '@' the domain is empty and "to" becomes "*@".
    const qsizetype at = aUserID.indexOf(QLatin1Char('@'));
    const QString domain = at < 0 ? QString() : aUserID.mid(at + 1).toLower();
    TJson msg = TJson::object();
    msg["mcmd"] = "imsg";
    msg["id"] = U8(MakeMsgId(aTalkID));
    msg["from"] = U8(FullId(aTalkID, aUserID));
    msg["fromn"] = U8(aFromName);
    msg["stid"] = U8(aStID);
    msg["to"] = U8(QStringLiteral("*@") + domain);
    msg["ver"] = kProtocolVersion;
    msg["scmd"] = "bwr";
    msg["type"] = "TEXT";
    msg["body"] = U8(aContentStr);
    // With a wildcard recipient there is nobody to count, so this is 0 rather than a count made
    // from "to". "ton" and "rmid" are left out as well.
    msg["rcnt"] = 0;
    return msg;
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeProfileHandShakeMsg(const QString& aTalkID, const QString& aUserID,
    const QString& aStID, const QString& aToStr, const QString& aSCMD, TJson aBody)
{
    // Not built on RoomMsgHead, because this message carries neither names nor a room id. The body
    // is a JSON value, which SelectIDsFromJSONData would read as empty if it is an object.
    if (aToStr.isEmpty())
        return std::nullopt;
    TJson msg = TJson::object();
    msg["mcmd"] = "imsg";
    msg["id"] = U8(MakeMsgId(aTalkID));
    msg["from"] = U8(FullId(aTalkID, aUserID));
    msg["stid"] = U8(aStID);
    msg["to"] = U8(aToStr);
    msg["ver"] = kProtocolVersion;
    msg["scmd"] = U8(aSCMD);
    msg["body"] = std::move(aBody);
    return msg;
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeSecretRoomCreateHandShakeMsg(const QString& aTalkID,
    const QString& aFromN, const QString& aUserID, const QString& aStID, const QString& aToStr,
    const QString& aToNStr, const QString& aRoomId)
{
    // Carries no fields of its own: the room id and the command are the whole content, as with
    // "prir" below.
    return SecretRoomMsg(aTalkID, aFromN, aUserID, aStID, aToStr, aToNStr, aRoomId, "priq");
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeSecretRoomReceiveKeyMsg(const QString& aTalkID,
    const QString& aFromN, const QString& aUserID, const QString& aStID, const QString& aToStr,
    const QString& aToNStr, const QString& aRoomId)
{
    return SecretRoomMsg(aTalkID, aFromN, aUserID, aStID, aToStr, aToNStr, aRoomId, "prir");
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(const QString& aTalkID,
    const QString& aFromN, const QString& aUserID, const QString& aStID, const QString& aToStr,
    const QString& aToNStr, const QString& aRoomId, const QString& aSign, const QString& aPubKey,
    bool aAccept)
{
    // "accept" is written as the number 1 or 0, not as a JSON boolean. The signature and the
    // public key are texts that the caller has already made.
    return SecretRoomMsg(aTalkID, aFromN, aUserID, aStID, aToStr, aToNStr, aRoomId, "skq",
        { { "accept", aAccept ? 1 : 0 }, { "sign", U8(aSign) }, { "pubkey", U8(aPubKey) } });
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeSecretRoomResponseKeyMsg(const QString& aTalkID,
    const QString& aFromN, const QString& aUserID, const QString& aStID, const QString& aToStr,
    const QString& aToNStr, const QString& aRoomId, const QString& aSecretKey)
{
    // The key text is stored as passed. Nothing is encrypted here, so the caller must hand in the
    // form meant for the recipient.
    return SecretRoomMsg(aTalkID, aFromN, aUserID, aStID, aToStr, aToNStr, aRoomId, "skr",
        { { "secretkey", U8(aSecretKey) } });
}

// ---- Video-meeting notices ----

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeVAMeetInviteMsg(const QString& aTalkID, const QString& aUserID,
    const QString& aFromName, const QString& aToStr, const QString& aToNStr, const QString& aIvUsers,
    const QString& aStID, const QString& aRoomId, int aVAState, TJson aVAInfo, TJson aVAJoinList)
{
    if (aToStr.isEmpty())
        return std::nullopt;
    // The command is "va" and the kind of notice stands in "vacmd". That keeps this "iv" apart
    // from the room invitation, which has "iv" as its "scmd".
    TJson msg = RoomTextMsg(aTalkID, aUserID, aFromName, aStID, aToStr, aToNStr, "va", U8(aIvUsers), aRoomId);
    msg["vacmd"] = "iv";
    msg["vastate"] = aVAState;
    msg["vainfo"] = std::move(aVAInfo);
    msg["vajoinlist"] = std::move(aVAJoinList);
    return msg;
}

// Always yields a message: without recipients it goes to the service account. The body is a fixed
// Korean notice that the user left the meeting, and "rcnt" is 1 however many recipients there are.
TTalkJsonSpec::TJson TTalkJsonSpec::MakeVAMeetRemoveNotiMsg(const QString& aTalkID, const QString& aUserID,
    const QString& aFromName, const QString& aToStr, const QString& aStID, const QString& aRoomId)
{
    TJson msg = TJson::object();
    msg["mcmd"] = "imsg";
    msg["id"] = U8(MakeMsgId(aTalkID));
    msg["from"] = U8(FullId(aTalkID, aUserID));
    msg["fromn"] = U8(aFromName);
    msg["stid"] = U8(aStID);
    msg["to"] = U8(aToStr.isEmpty() ? GetServiceFullTalkID() : aToStr);
    msg["ver"] = kProtocolVersion;
    msg["scmd"] = "va";
    msg["type"] = "TEXT";
    msg["body"] = U8(QStringLiteral("화상회의에서 퇴장하였습니다."));
    msg["rmid"] = U8(aRoomId);
    msg["rcnt"] = 1;
    msg["vacmd"] = "rm";
    return msg;
}

// ---- Broadcast-type messages and the groupware request ----

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeJoinBroadCastMsg(const QString& aTalkID, const QString& aToStr,
    const QString& aStID, const QString& aHashMail, const QString& aHashTel, const QString& aHashDomain)
{
    if (aToStr.isEmpty())
        return std::nullopt;
    TJson msg = TJson::object();
    msg["mcmd"] = "bmsg";
    msg["id"] = U8(MakeMsgId(aTalkID));
    // The sender is the bare talk id here, without '#' and user id, unlike in the other messages.
    msg["from"] = U8(aTalkID);
    msg["stid"] = U8(aStID);
    msg["to"] = U8(aToStr);
    msg["ver"] = kProtocolVersion;
    msg["scmd"] = "br";
    msg["type"] = "TEXT";
    msg["hashemail"] = U8(aHashMail);
    msg["hashtelno"] = U8(aHashTel);
    // The e-mail and phone hashes are written even when empty, but the domain hash is left out
    // then.
    if (!aHashDomain.isEmpty())
        msg["hashdomain"] = U8(aHashDomain);
    return msg;
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeOrgChartReqeust(
    const QString& aTalkID, const QString& aUserID, const QString& aStID)
{
    TJson msg = TJson::object();
    msg["mcmd"] = "bmsg";
    msg["id"] = U8(MakeMsgId(aTalkID));
    msg["from"] = U8(FullId(aTalkID, aUserID));
    msg["stid"] = U8(aStID);
    // A fixed bare talk id, not a full id, so there is no recipient to pass in and no empty case
    // to handle.
    msg["to"] = "0000";
    msg["ver"] = kProtocolVersion;
    msg["scmd"] = "oc";
    return msg;
}

TTalkJsonSpec::TOptJson TTalkJsonSpec::MakeOrgChartSendRequest(const QString& aMsgID, const QString& aTalkID,
    const QString& aUserID, const QString& aFromName, const QString& aToStr, TTalkBodyDataType aContentType,
    const QString& aContentStr, const QString& aStID, const QString& aAttach, std::int64_t aAttachSize,
    const QString& aFileUrl, int ocver)
{
    if (aToStr.isEmpty())
        return std::nullopt;
    TJson msg = TJson::object();
    msg["mcmd"] = "bmsg";
    // The id comes from the caller instead of MakeMsgId, so keeping it unique, or repeating it on
    // purpose, is the caller's choice.
    msg["id"] = U8(aMsgID);
    msg["from"] = U8(FullId(aTalkID, aUserID));
    msg["fromn"] = U8(aFromName);
    msg["stid"] = U8(aStID);
    msg["to"] = U8(aToStr);
    msg["ver"] = kProtocolVersion;
    msg["scmd"] = "ocp";
    msg["type"] = U8(TalkBodyDataTypeToStr(aContentType));
    msg["body"] = U8(aContentStr);
    msg["ocver"] = ocver;
    // The file address belongs to the attachment: without aAttach, aFileUrl is dropped too.
    if (!aAttach.isEmpty()) {
        msg["attach"] = U8(aAttach);
        msg["attachsz"] = aAttachSize;
        msg["fileurl"] = U8(aFileUrl);
    }
    // The count and the room id are constants; several recipients in "to" do not change them.
    msg["rcnt"] = 1;
    msg["rmid"] = "0000";
    return msg;
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeRequestPluginUrl(const QString& aTalkID, const QString& aUserID,
    const QString& aStID, const QString& aUrl, const QString& aParam)
{
    TJson msg = TJson::object();
    // This kind has no "to" at all, which is why the result is not optional.
    msg["mcmd"] = "gw";
    msg["id"] = U8(MakeMsgId(aTalkID));
    msg["from"] = U8(FullId(aTalkID, aUserID));
    msg["stid"] = U8(aStID);
    msg["ver"] = kProtocolVersion;
    msg["scmd"] = "geturl";
    msg["url"] = U8(aUrl);
    msg["paramstr"] = U8(aParam);
    return msg;
}

// ---- REST request objects ----

TTalkJsonSpec::TJson TTalkJsonSpec::MakeUserState(const QString& aTalkID, int aState)
{
    // The REST objects name their command in "cmd" instead of "mcmd" and have no message id, so
    // building them does not touch the id source.
    TJson req = TJson::object();
    req["cmd"] = "sta";
    req["talkid"] = U8(aTalkID);
    req["ver"] = kProtocolVersion;
    req["body"] = aState;
    return req;
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeDeviceIdleState(const QString& aTalkUserId, int aState)
{
    TJson req = TJson::object();
    req["cmd"] = "pu";
    // Written as passed, so the caller must join talk id and user id beforehand if the full form
    // is wanted; the setting requests below do that themselves.
    req["from"] = U8(aTalkUserId);
    req["body"] = aState;
    req["ver"] = kProtocolVersion;
    return req;
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeSelectIndvSetting(
    const QString& aTalkID, const QString& aUserID, const QString& aCurUpdate)
{
    TJson req = TJson::object();
    req["cmd"] = "sel";
    req["from"] = U8(FullId(aTalkID, aUserID));
    req["update"] = U8(aCurUpdate);
    req["ver"] = kProtocolVersion;
    return req;
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeUpdateIndvSetting(
    const QString& aTalkID, const QString& aUserID, const QString& aCategory, TJson aBodyJson)
{
    TJson req = TJson::object();
    req["cmd"] = "upd";
    req["from"] = U8(FullId(aTalkID, aUserID));
    req["category"] = U8(aCategory);
    // The body is moved in, so a caller that passes a temporary or uses std::move avoids a copy of
    // the settings tree.
    req["body"] = std::move(aBodyJson);
    req["ver"] = kProtocolVersion;
    return req;
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeProfileUpdate(const QString& aTalkID, TJson aBody)
{
    TJson req = TJson::object();
    req["cmd"] = "pru";
    req["talkid"] = U8(aTalkID);
    req["ver"] = kProtocolVersion;
    req["body"] = std::move(aBody);
    return req;
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeRequestDomainPolicy(
    const QString& aTalkID, const QString& aUserID, const QString& aStID, const QString& aDomain)
{
    TJson req = TJson::object();
    req["cmd"] = "policy";
    req["from"] = U8(FullId(aTalkID, aUserID));
    req["stid"] = U8(aStID);
    req["ver"] = kProtocolVersion;
    // The domain keeps its letter case, whereas MakeBroadCastMsg lower-cases the one it derives.
    req["domain"] = U8(aDomain);
    return req;
}

// ---- Sign-in and profile objects ----

TTalkJsonSpec::TJson TTalkJsonSpec::MakeLegacySignRequest(const QString& aTalkUserId, const QString& aUserID,
    const QString& aPasswd, const QString& aReqDate, int aLoginParam)
{
    // The password and the request date are written as passed; any hashing or formatting has to be
    // done before the call.
    TJson req = TJson::object();
    req["userid"] = U8(aUserID);
    req["from"] = U8(aTalkUserId);
    req["logout"] = aLoginParam;
    req["pwd"] = U8(aPasswd);
    req["reqdate"] = U8(aReqDate);
    req["ver"] = kProtocolVersion;
    return req;
}

// The thumbnail address comes third and the picture address sixth, with the user id and phone
// number between them. All are QString, so a mix-up would compile.
TTalkJsonSpec::TJson TTalkJsonSpec::MakeProfile(const QString& aUserName, const QString& aUserNick,
    const QString& aUserThumbNailUrl, const QString& aUserID, const QString& aUserTel, const QString& aPicUrl,
    int aPicVer, int aProfileVer, const QString& aOfficeTel, const QString& aOfficeExt)
{
    TJson office = TJson::object();
    office["tel"] = U8(aOfficeTel);
    office["ext"] = U8(aOfficeExt);

    TJson profile = TJson::object();
    profile["pname"] = U8(aUserName);
    profile["pnicname"] = U8(aUserNick);
    profile["ppicurl"] = U8(aPicUrl);
    profile["ptnail"] = U8(aUserThumbNailUrl);
    profile["ppicver"] = aPicVer;
    profile["pver"] = aProfileVer;
    profile["userid"] = U8(aUserID);
    profile["telno"] = U8(aUserTel);
    profile["poffice"] = std::move(office);
    return profile;
}

// ---- Option requests ----

namespace {

// The envelope shared by the option requests: "mcmd" is fixed, "scmd" picks the option and what
// belongs to that option goes into "body".
TJson OptionRequest(
    const QString& aTalkID, const QString& aUserID, const QString& aStID, const char* aSCMD, TJson aBody)
{
    TJson req = TJson::object();
    req["mcmd"] = "options";
    req["scmd"] = aSCMD;
    req["from"] = U8(FullId(aTalkID, aUserID));
    req["stid"] = U8(aStID);
    req["body"] = std::move(aBody);
    req["ver"] = kProtocolVersion;
    return req;
}

} // namespace

TTalkJsonSpec::TJson TTalkJsonSpec::MakeOptionMsgUserManage(const QString& aTalkID, const QString& aUserID,
    const QString& aStID, const QString& aWork, const QString& aToEmail)
{
    TJson body = TJson::object();
    body["work"] = U8(aWork);
    // The user acted upon goes into the body, while "from" in the envelope names the one who asks.
    body["userid"] = U8(aToEmail);
    return OptionRequest(aTalkID, aUserID, aStID, "userman", std::move(body));
}

TTalkJsonSpec::TJson TTalkJsonSpec::MakeOptionMsgUserSel(
    const QString& aTalkID, const QString& aUserID, const QString& aStID, int aOffset, int aLimit)
{
    TJson body = TJson::object();
    // Here the body repeats the asking user's own id. Offset and limit are passed on without a
    // range check.
    body["userid"] = U8(aUserID);
    body["offset"] = aOffset;
    body["limit"] = aLimit;
    return OptionRequest(aTalkID, aUserID, aStID, "usersel", std::move(body));
}
