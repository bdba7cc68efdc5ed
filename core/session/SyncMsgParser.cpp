#include "core/session/SyncMsgParser.h"

#include "comm/sync/KeptMessages.h"
#include "core/room/ChatRoom.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/PrivateFiles.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/jsonspec/TalkJsonSpec.h"

#include <QFileInfo>
#include <QStringList>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// Messages of the handshakes between users and of the secret-room key exchange.
constexpr std::array<const char*, 7> kHandShakeCmds { "prh", "prb", "priq", "skq", "skr", "prir", "va" };

// The talk id of the service's administrator, the only sender of chart notices.
bool IsAdminTalkId(const QString& aTalkUserId)
{
    static const QString adminTalkId = getTalkIdByTalkNUserID(TTalkJsonSpec::GetAdminFullTalkID());
    return getTalkIdByTalkNUserID(aTalkUserId) == adminTalkId;
}

// The text member aKey; empty when missing. A member of another kind raises,
// which keeps the message aside.
QString MemberText(const Json& aJsonMsg, const char* aKey)
{
    const auto found = aJsonMsg.find(aKey);
    if (found == aJsonMsg.end())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

// The text member aKey, or aDefault when missing.
QString MemberTextOr(const Json& aJsonMsg, const char* aKey, const QString& aDefault)
{
    return aJsonMsg.contains(aKey) ? MemberText(aJsonMsg, aKey) : aDefault;
}

// How a skipped message shows in the log: its id and kind, never its text.
QString MsgTag(const Json& aJsonMsg)
{
    const auto text = [&](const char* aKey) {
        const auto found = aJsonMsg.find(aKey);
        return found != aJsonMsg.end() && found->is_string()
            ? QString::fromStdString(found->get<std::string>())
            : QString();
    };
    return text("id") + QStringLiteral(" / ") + text("scmd");
}

// A tag no other run of this store has had: random, as the counters of
// earlier sessions are gone.
qint64 NewShowRun()
{
    quint64 value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        throw EQuenzaError(QStringLiteral("no random tag for a sync run"));
    return qint64(value & quint64(std::numeric_limits<qint64>::max()));
}

} // namespace

TSyncMsgParser::TSyncMsgParser(
    const QString& aSTID, TDbMgr& aDbMgr, const QString& aTalkUserId, const QString& aUserName)
    : FDbMgr(aDbMgr)
    , FTalkUserId(aTalkUserId)
    , FSTID(aSTID)
    , FUserName(aUserName)
{
    FShown.Run = NewShowRun();
}

QString TSyncMsgParser::KeptMessagesFileName(const TDbMgr& aDbMgr)
{
    return QFileInfo(aDbMgr.DatabaseFileName()).absolutePath() + u'/'
        + QLatin1String(keptmessages::kFileName);
}

bool TSyncMsgParser::addPrivateSyncMsg(
    const nlohmann::ordered_json& aJsonArray, bool aIsRestoreSync, std::optional<qint64> aBatchSeq)
{
    return addPrivateSyncMsg(Json(aJsonArray), aIsRestoreSync, aBatchSeq);
}

bool TSyncMsgParser::addPrivateSyncMsg(
    nlohmann::ordered_json&& aJsonArray, bool aIsRestoreSync, std::optional<qint64> aBatchSeq)
{
    FIsRestoreSync = aIsRestoreSync;
    TSortedBatch batch;
    if (aJsonArray.is_array()) {
        batch.reserve(aJsonArray.size());
        for (Json& element : aJsonArray) {
            if (element.is_object() && element.contains(kRefusedJsonItem))
                keepAside(element, QStringLiteral("nested too deep"));
            else if (element.is_object() && element.contains("mcmd") && !LeftOutAsSettled(element))
                processIMSG(std::move(element), batch);
        }
    }
    if (!storeBatch(batch, aBatchSeq)) {
        AddLog(lolWarn,
            QStringLiteral("TSyncMsgParser.addPrivateSyncMsg / batch of %1 messages not stored")
                .arg(aJsonArray.size()));
        return false;
    }
    countBatch(batch);
    return true;
}

bool TSyncMsgParser::LeftOutAsSettled(const nlohmann::ordered_json& aJsonMsg)
{
    const std::optional<double> date = TDbMgr::ServerDate(aJsonMsg);
    if (!date)
        return false;
    if (FSettledBefore && *date < *FSettledBefore)
        return true;
    FNewestDate = std::max(*date, FNewestDate.value_or(*date));
    return false;
}

bool TSyncMsgParser::checkIMSGField(const nlohmann::ordered_json& aJsonMsg)
{
    return aJsonMsg.contains("id") && aJsonMsg.contains("from") && aJsonMsg.contains("stid")
        && aJsonMsg.contains("ver") && aJsonMsg.contains("scmd");
}

void TSyncMsgParser::processIMSG(nlohmann::ordered_json&& aJsonMsg, TSortedBatch& aBatch) const
{
    // aJsonMsg is moved into the batch only once nothing can fail any more:
    // a message kept aside is kept as it came.
    try {
        if (!checkIMSGField(aJsonMsg)) {
            keepAside(aJsonMsg, QStringLiteral("fields missing"));
            return;
        }
        const QString scmd = MemberText(aJsonMsg, "scmd");
        const QString from = MemberText(aJsonMsg, "from");
        const QString to = MemberText(aJsonMsg, "to");
        // This session's own written messages and invitations are stored
        // already; that the server holds one also settles a copy whose publish
        // reply never came. Those of the user's other devices pass, as do
        // those of this device's earlier sessions and of a restore: a copy
        // whose row this device stored confirms that row (settleOwnCopy).
        // Its own exit passes like one of another device: the room goes once
        // the server has it, also when the exit's answer never came here.
        // So does its own invitation to a secret room: the room stops keeping it.
        if (from == FTalkUserId && MemberText(aJsonMsg, "stid") == FSTID && !FIsRestoreSync && scmd != u"ex"
            && scmd != u"priq") {
            if (scmd == u"wr" || scmd == u"iv") {
                TSortedMsg sent;
                sent.RoomId = getRoomIdByJsonMsg(aJsonMsg, FTalkUserId);
                sent.Msg = std::move(aJsonMsg);
                sent.ConfirmSent = true;
                aBatch.push_back(std::move(sent));
            }
            return;
        }

        TSortedMsg sorted;
        sorted.SCMD = scmd;
        if (scmd != u"iv" && scmd != u"ex" && scmd != u"wr" && scmd != u"rd") {
            const std::string cmd = scmd.toStdString();
            if (std::find(kHandShakeCmds.begin(), kHandShakeCmds.end(), cmd) != kHandShakeCmds.end())
                sorted.Kind = TSortedMsg::smHandShake;
            else if (cmd == "oc") {
                // Only the service's administrator announces the chart: anyone
                // else's is a forgery, and it must not hide a real one either.
                if (!IsAdminTalkId(from)) {
                    AddLog(lolWarn,
                        QStringLiteral(
                            "TSyncMsgParser.processIMSG / chart notice not from the administrator : ")
                            + MsgTag(aJsonMsg));
                    return;
                }
                sorted.Kind = TSortedMsg::smOrgChart;
            } else if (cmd == "ln")
                sorted.Kind = TSortedMsg::smExternalLink;
            else
                return;
            // Kept by its id until the session has acted on it.
            if (MemberText(aJsonMsg, "id").isEmpty()) {
                keepAside(aJsonMsg, QStringLiteral("no id"));
                return;
            }
            sorted.Msg = std::move(aJsonMsg);
            aBatch.push_back(std::move(sorted));
            return;
        }

        // A notice to the whole domain belongs to the one-to-one room with its
        // sender: it is rewritten in a copy. Any other message is changed in
        // place only by addDefaultAttach, after the last read that can fail.
        std::optional<Json> notice;
        Json& msg = scmd == u"wr" && to.startsWith(u'*') ? notice.emplace(aJsonMsg) : aJsonMsg;
        if (notice) {
            msg["to"] = FTalkUserId.toStdString();
            msg["ton"] = FUserName.toStdString();
            msg["rmid"] = from.toStdString();
        }
        sorted.RoomId = getRoomIdByJsonMsg(msg, FTalkUserId);
        const QString senderName = MemberTextOr(msg, "fromn", from);
        const bool othersExit = scmd == u"ex" && from != FTalkUserId;
        sorted.Summarise = !(othersExit && getRoomType(MemberText(msg, "rmid")) == rtOneNOne);
        if (scmd == u"wr")
            addDefaultAttach(msg); // what the summary adds, stored as well

        sorted.Store = scmd != u"rd";
        sorted.OwnCopy = from == FTalkUserId && (scmd == u"wr" || scmd == u"iv");
        if (scmd == u"iv") {
            const QString names
                = parseInviteUserNameList(to, MemberTextOr(msg, "ton", to), MemberText(msg, "body"));
            sorted.Rewritten = msg;
            (*sorted.Rewritten)["body"]
                = (senderName + QStringLiteral("님이 ") + names + QStringLiteral("님을 초대하였습니다."))
                      .toStdString();
        } else if (othersExit) {
            sorted.Rewritten = msg;
            (*sorted.Rewritten)["body"] = ExitNoticeText(senderName).toStdString();
        }
        sorted.Msg = std::move(msg);
        aBatch.push_back(std::move(sorted));
    } catch (const std::exception& e) {
        keepAside(aJsonMsg, QString::fromUtf8(e.what()));
    }
}

void TSyncMsgParser::keepAside(const nlohmann::ordered_json& aJsonMsg, const QString& aReason) const
{
    const QString tag = MsgTag(aJsonMsg);
    if (FDbMgr.IsPubDev()) {
        AddLog(lolError, QStringLiteral("TSyncMsgParser / message not usable, skipped : ") + tag);
        return;
    }
    const QString fileName = KeptMessagesFileName(FDbMgr);
    // One line per message: when, why, and the message as it came.
    const QByteArray line = keptmessages::LineHead(aReason) + jsonToBytes(aJsonMsg) + '\n';
    if (!AppendPrivateFile(fileName, line)) {
        AddLog(lolError, QStringLiteral("TSyncMsgParser / message not usable and not kept : ") + tag);
        return;
    }
    AddLog(lolError,
        QStringLiteral("TSyncMsgParser / message not usable, kept in ") + fileName + QStringLiteral(" : ")
            + tag + QStringLiteral(" : ") + aReason);
}

std::optional<EPendingSyncMsg> TSyncMsgParser::PendingKind(const TSortedMsg& aSorted)
{
    if (aSorted.ConfirmSent)
        return std::nullopt;
    switch (aSorted.Kind) {
    case TSortedMsg::smHandShake:
        return psmHandShake;
    case TSortedMsg::smOrgChart:
        return psmOrgChart;
    case TSortedMsg::smExternalLink:
        return psmExternalLink;
    case TSortedMsg::smChat:
        break;
    }
    return std::nullopt;
}

void TSyncMsgParser::settleOwnCopy(TSortedMsg& aSorted) const
{
    const std::optional<EMsgStatus> state
        = FDbMgr.getOwnMsgState(aSorted.RoomId, MemberText(aSorted.Msg, "id"), FTalkUserId);
    if (!state) {
        // The user's own texts of secret rooms are never stored from a sync:
        // only a row this device stored is recognised, and confirmed.
        if (aSorted.SCMD == u"wr" && getRoomType(MemberText(aSorted.Msg, "rmid")) == rtSecret) {
            aSorted.Store = false;
            aSorted.Summarise = false;
        }
        return;
    }
    // The room has it: nothing new to store or summarise.
    aSorted.Store = false;
    aSorted.Summarise = false;
    aSorted.ConfirmSent = *state != msSendOK;
}

bool TSyncMsgParser::storeBatch(TSortedBatch& aBatch, std::optional<qint64> aBatchSeq)
{
    const auto storeAll = [&] {
        // The rows stored after it are the run's, until its rooms learn of them.
        const qint64 lastRowBefore = FDbMgr.lastTalkMsgRowId();
        bool storedToShow = false;
        for (TSortedMsg& sorted : aBatch) {
            if (sorted.OwnCopy)
                settleOwnCopy(sorted);
            if (sorted.Store) {
                const TSyncedMsgStore stored = FDbMgr.insertSyncedTalkMsg(sorted.RoomId, sorted.StoredForm(),
                    msSendOK, sorted.Summarise ? std::optional<qint64>(FShown.Run) : std::nullopt);
                if (stored.Outcome == smsFailed)
                    return false;
                // Shown before, or of a room the user left: it comes again
                // changing nothing, no notice, no room made again.
                if (stored.Outcome == smsHeld)
                    sorted.Summarise = false;
                if (stored.StoredByRun) {
                    qint64& upTo = FShown.EarlierUpToRow[*stored.StoredByRun];
                    upTo = std::max(upTo, stored.RowId);
                    sorted.Backlog = true;
                }
                storedToShow = storedToShow || (stored.Outcome == smsStored && sorted.Summarise);
            } else if (sorted.Summarise && readMarkHeld(sorted)) {
                sorted.Summarise = false;
            }
            if (sorted.ConfirmSent && !FDbMgr.confirmSentMsg(MemberText(sorted.Msg, "id")))
                return false;
            if (const std::optional<EPendingSyncMsg> kind = PendingKind(sorted);
                kind && !FDbMgr.insertPendingSyncMsg(*kind, sorted.Msg, aBatchSeq))
                return false;
        }
        if (FNewestDate && !FDbMgr.keepSyncedThrough(*FNewestDate))
            return false;
        if (!storedToShow)
            return true;
        FShown.Stored = true;
        return FDbMgr.keepSyncRunUnshown(FShown.Run, lastRowBefore);
    };
    const bool anyStored = std::any_of(aBatch.begin(), aBatch.end(), [](const TSortedMsg& aSorted) {
        return aSorted.Store || aSorted.ConfirmSent || PendingKind(aSorted) || aSorted.Summarise;
    });
    if (!anyStored)
        return true;
    return FOneTransactionPerBatch ? FDbMgr.InOneTransaction(storeAll) : storeAll();
}

bool TSyncMsgParser::readMarkHeld(const TSortedMsg& aSorted) const
{
    if (aSorted.SCMD != u"rd")
        return false;
    QDateTime readDate;
    try {
        readDate = TPelkoDateUtil::FullStrToDateTime(MemberText(aSorted.Msg, "body"));
    } catch (const std::exception&) {
        return false; // the summary leaves it out
    }
    const QString reader = MemberText(aSorted.Msg, "from");
    return FDbMgr.readDateCovers(aSorted.RoomId, reader, reader == FTalkUserId, readDate);
}

void TSyncMsgParser::countBatch(TSortedBatch& aBatch)
{
    for (TSortedMsg& sorted : aBatch) {
        if (sorted.ConfirmSent) {
            const bool invitation = MemberText(sorted.Msg, "scmd") == u"iv";
            FSentConfirmList.push_back({ sorted.RoomId, MemberText(sorted.Msg, "id"),
                MemberText(sorted.Msg, "date"), invitation ? MemberText(sorted.Msg, "body") : QString() });
            continue;
        }
        // Handshakes, chart notices and external links are in the store's pending list.
        if (sorted.Kind == TSortedMsg::smHandShake)
            FHasHandShakes = true;
        else if (sorted.Kind == TSortedMsg::smChat && sorted.Summarise)
            doRoomSummary(sorted.RoomId, sorted.SCMD, sorted.Msg, sorted.Backlog);
    }
}

void TSyncMsgParser::doRoomSummary(
    const QString& aRoomId, const QString& aSCMD, nlohmann::ordered_json& aJsonMsg, bool aBacklog)
{
    std::unique_ptr<TMSGSummarys>& summary = FChatSummaryList[aRoomId];
    if (!summary)
        summary = std::make_unique<TMSGSummarys>(aRoomId, FTalkUserId);
    summary->updateSummary(aSCMD, aJsonMsg, aBacklog);
}

QString TSyncMsgParser::parseInviteUserNameList(
    const QString& aTo, const QString& aToNames, const QString& aBody)
{
    QStringList toList, nameList, bodyList;
    strToList(aTo, toList, u';');
    strToList(aToNames, nameList, u';');
    strToList(aBody, bodyList, u';');
    QStringList names;
    for (const QString& id : bodyList) {
        const qsizetype i = toList.indexOf(id);
        if (i < 0)
            names << id;
        else
            names << (i < nameList.size() ? nameList[i] : toList[i]);
    }
    return names.join(QStringLiteral(", "));
}
