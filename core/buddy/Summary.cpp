/*
 * Folds the synced messages of one room, handed over one at a time, into summary entries.
 * updateSummary picks a handler by sub-command; a handler checks the keys it needs first and
 * returns false, with nothing changed, when one is missing. The written, invitation and exit
 * handlers refill the member list and work on one ordered list, while read receipts go to a second
 * list searched by reader. FLastCMD carries over from message to message and decides whether a
 * written message reuses the last entry, so the calls must follow sync order.
 */
#include "core/buddy/Summary.h"

#include "foundation/client/ClientLib.h"

#include <QStringList>

#include <optional>

namespace {

using Json = nlohmann::ordered_json;

// A value of another kind, such as a number or null, counts as absent, so callers have one case to
// handle.
std::optional<QString> TextOf(const Json& aJson, const char* aKey)
{
    const auto found = aJson.find(aKey);
    if (found == aJson.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// A date in the full form, read by aRead (a local date-time, or its fields
// without asking the zone); none when absent or malformed.
template <typename TDate>
std::optional<TDate> DateOf(const Json& aJson, const char* aKey, TDate (*aRead)(const QString&))
{
    const auto text = TextOf(aJson, aKey);
    if (!text)
        return std::nullopt;
    try {
        return aRead(*text);
    } catch (const EConvertError&) {
        // Malformed text is treated like a missing key; an exception of another type still passes
        // through to the caller.
        return std::nullopt;
    }
}

std::optional<QDateTime> DateOf(const Json& aJson, const char* aKey)
{
    return DateOf(aJson, aKey, &TPelkoDateUtil::FullStrToDateTime);
}

// The file name part of an attachment path.
QString FileNamePart(const QString& aPath)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; "a/b.txt" gives
    // "b.txt", and a path ending in "/" gives empty text.
    return aPath.mid(aPath.lastIndexOf(u'/') + 1);
}

// Tests for presence and kind, not content: an empty string passes. The handlers rely on it when
// they dereference TextOf without a check.
bool HasTexts(const Json& aJson, std::initializer_list<const char*> aKeys)
{
    for (const char* key : aKeys) {
        if (!TextOf(aJson, key))
            return false;
    }
    return true;
}

} // namespace

TSimpleUser::TSimpleUser(const QString& aTalkUserId, const QString& aUserName)
    : TalkId(getTalkIdByTalkNUserID(aTalkUserId))
    , UserId(getUserIdByTalkNUserID(aTalkUserId))
    , UserName(aUserName)
{
}

void ListToSimpleUserList(const QString& aTalkUserIds, const QString& aUserNames, TSimpleUserList& aList)
{
    aList.clear();
    const QStringList ids = aTalkUserIds.split(u';');
    const QStringList names = aUserNames.split(u';');
    // Ids "a#1;b#2" with the single name "Kim" give members named "Kim" and "b#2". Surplus names
    // are ignored, and an empty id text still splits into one empty part.
    for (qsizetype i = 0; i < ids.size(); ++i)
        aList.emplace_back(ids[i], i < names.size() ? names[i] : ids[i]);
}

void getUserNameBySimpleUsers(const QString& aTalkId, const TSimpleUserList& aList, QString& aUserName)
{
    for (const TSimpleUser& user : aList) {
        if (user.TalkId == aTalkId) {
            aUserName = user.UserName;
            return;
        }
    }
}

void addDefaultAttach(Json& aJsonMsg)
{
    // An "attach" of any kind stops here, even one that is not text, so calling this again on the
    // same message changes nothing.
    if (aJsonMsg.contains("attach"))
        return;
    const QString type = TextOf(aJsonMsg, "type").value_or(QString());
    if (type == u"IMG")
        aJsonMsg["attach"] = "사진";
    else if (const std::optional<QString> body = TextOf(aJsonMsg, "body"); type == u"BIN" && body)
        aJsonMsg["attach"] = body->toStdString();
}

TMSGSummarys::TMSGSummarys(const QString& aRoomId, const QString& aMyTalkUserId)
    : FRoomId(aRoomId)
    , FTalkUserId(aMyTalkUserId)
{
}

// The sequence wr, rd, wr, iv, wr leaves three ordered entries: the second wr overwrites the first
// across the receipt, the iv adds its own, and the last wr starts a new one.
void TMSGSummarys::updateSummary(const QString& aSCMD, Json& aJsonMsg, bool aBacklog)
{
    // An unknown sub-command stays taken, so it ends a run of written messages without making an
    // entry. A rejected message leaves FLastCMD alone, and the run goes on past it.
    bool taken = true;
    if (aSCMD == u"rd")
        taken = updateRDSummary(aJsonMsg);
    else if (aSCMD == u"wr") {
        taken = updateWRSummary(aJsonMsg);
        // Once set it stays set, whatever backlog or rejected messages follow.
        FHasNewWritten = FHasNewWritten || (taken && !aBacklog);
    } else if (aSCMD == u"iv")
        taken = updateIVSummary(aJsonMsg);
    else if (aSCMD == u"ex")
        taken = updateEXSummary(aJsonMsg);
    // Any message but a read receipt ends a run of written messages.
    if (taken && aSCMD != u"rd")
        FLastCMD = aSCMD;
}

bool TMSGSummarys::UserLeftLast() const
{
    if (FWRSummaryList.empty() || FWRSummaryList.back()->FSummaryType != mscEX)
        return false;
    // The static_cast has no run-time check; it relies on FSummaryType, which the TEXSummary
    // constructor sets to mscEX.
    return static_cast<const TEXSummary&>(*FWRSummaryList.back()).FExitTalkUserId == FTalkUserId;
}

void TMSGSummarys::setUserList(const Json& aJsonMsg)
{
    FUserList.clear();
    const QString from = TextOf(aJsonMsg, "from").value_or(QString());
    const QString to = TextOf(aJsonMsg, "to").value_or(QString());
    // Falling back to the ids keeps the name list as long as the id list, so the names of the
    // recipients do not shift onto the wrong member.
    const QString fromNames = TextOf(aJsonMsg, "fromn").value_or(from);
    const QString toNames = TextOf(aJsonMsg, "ton").value_or(to);
    // The sender is put in front of the recipients in both lists, so one index serves both.
    const QStringList ids = (from + u';' + to).split(u';');
    const QStringList names = (fromNames + u';' + toNames).split(u';');
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // An empty "to" leaves an empty part after the joining ";". Skipped ids still advance the
        // index, which keeps the later names in step.
        if (ids[i].isEmpty() || ids[i] == FTalkUserId)
            continue;
        FUserList.emplace_back(ids[i], i < names.size() ? names[i] : ids[i]);
    }
}

QString TMSGSummarys::getUserNameList() const
{
    QStringList names;
    for (const TSimpleUser& user : FUserList)
        names << user.UserName;
    return names.join(u';');
}

bool TMSGSummarys::updateWRSummary(Json& aJsonMsg)
{
    const std::optional<TDateTimeFields> date = DateOf(aJsonMsg, "date", &TPelkoDateUtil::FullStrToFields);
    if (!date || !HasTexts(aJsonMsg, { "from", "to", "id", "type", "body" }))
        return false;
    setUserList(aJsonMsg);
    if (FLastCMD != u"wr")
        FWRSummaryList.push_back(std::make_unique<TWRSummary>());
    // The last entry is a TWRSummary here: it was pushed just now, or FLastCMD is still "wr",
    // which an accepted invitation or exit would have changed when it pushed its own entry.
    auto& summary = static_cast<TWRSummary&>(*FWRSummaryList.back());

    // A reused entry still holds the previous message, so every field has to be set again, Encrypt
    // included.
    summary.SenderId = *TextOf(aJsonMsg, "from");
    summary.SenderName = TextOf(aJsonMsg, "fromn").value_or(summary.SenderId);
    summary.SendFields = *date;
    summary.MsgId = *TextOf(aJsonMsg, "id");
    const auto encrypted = aJsonMsg.find("bcrp");
    // A missing "bcrp", the text "1" or true leaves this false; it has to be a number.
    summary.Encrypt = encrypted != aJsonMsg.end() && encrypted->is_number() && encrypted->get<int>() == 1;

    const QString type = *TextOf(aJsonMsg, "type");
    const QString body = *TextOf(aJsonMsg, "body");
    if (type == u"BIN" || type == u"IMG") {
        // Must come before "attach" is read, and changes the caller's message. A BIN with body
        // "/up/a.txt" and no "attach" is summed up as "파일 : a.txt".
        addDefaultAttach(aJsonMsg);
        const QString prefix = type == u"BIN" ? QStringLiteral("파일 : ") : QStringLiteral("사진 : ");
        summary.MsgText = prefix + FileNamePart(TextOf(aJsonMsg, "attach").value_or(QString()));
    } else if (type == u"EMOTICON") {
        summary.MsgText = QStringLiteral("이모티콘");
    } else {
        summary.MsgText = body;
    }
    return true;
}

bool TMSGSummarys::updateIVSummary(const Json& aJsonMsg)
{
    const std::optional<QDateTime> date = DateOf(aJsonMsg, "date");
    if (!date || !HasTexts(aJsonMsg, { "from", "to", "body" }))
        return false;
    setUserList(aJsonMsg);
    auto summary = std::make_unique<TIVSummary>();
    summary->FInviteUsers = *TextOf(aJsonMsg, "body");
    summary->FInviteFrom = *TextOf(aJsonMsg, "from");
    summary->FInviteDate = *date;
    summary->FAllUsers = getUserListByJsonMsg(aJsonMsg, FTalkUserId);
    // Joins FUserList, so setUserList must have run for this same message first.
    summary->FAllUserNames = getUserNameList();
    FWRSummaryList.push_back(std::move(summary));
    return true;
}

bool TMSGSummarys::updateEXSummary(const Json& aJsonMsg)
{
    // No date is read for an exit, so one without a date is still taken.
    if (!HasTexts(aJsonMsg, { "from", "to" }))
        return false;
    setUserList(aJsonMsg);
    auto summary = std::make_unique<TEXSummary>();
    summary->FExitTalkUserId = *TextOf(aJsonMsg, "from");
    FWRSummaryList.push_back(std::move(summary));
    return true;
}

bool TMSGSummarys::updateRDSummary(const Json& aJsonMsg)
{
    const auto reader = TextOf(aJsonMsg, "from");
    // A receipt carries the read date in "body", not in "date".
    const std::optional<QDateTime> readDate = DateOf(aJsonMsg, "body");
    if (!reader || !readDate)
        return false;
    TRDSummary& summary = getRDSummary(*reader);
    // Receipts for 10:00 and then 09:00 keep 10:00, so their order does not matter.
    if (summary.FReadDate < *readDate)
        summary.FReadDate = *readDate;
    return true;
}

TRDSummary& TMSGSummarys::getRDSummary(const QString& aReadUser)
{
    for (TRDSummary& summary : FRDSummaryList) {
        if (summary.FReadUser == aReadUser)
            return summary;
    }
    // Adding may move the vector's elements, so a reference returned earlier must not be used
    // after another call.
    FRDSummaryList.emplace_back();
    FRDSummaryList.back().FReadUser = aReadUser;
    return FRDSummaryList.back();
}
