// Messages: storing and updating them, the chat view's pages, unread counts,
// members' read dates, search, a room's export and transferred files' records.
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"
#include "foundation/base/PelkoDateUtil.h"

#include <algorithm>
#include <cmath>
#include <sqlite3.h>

namespace {

using TJson = nlohmann::ordered_json;

// Read dates of members start here when none is stored.
const QString kFirstReadDate = QStringLiteral("2015-01-01 00:00:00.000");

// The message's string member `key`; raises when it has none.
QString RequiredText(const TJson& msg, const char* key)
{
    if (!msg.contains(key) || !msg[key].is_string())
        throw EQuenzaError(QStringLiteral("message without \"%1\"").arg(QString::fromLatin1(key)));
    return dbjson::Text(msg, key);
}

// Columns that the list reads turn into handed-out messages (ListedMsg).
// The rowid orders messages of one date: it grows with every message stored,
// so one that arrives later with a date already shown still comes after it.
// TALKMSG_RMID_date_IDX finds the rows by date; the few of one date are
// sorted apart.
constexpr const char* kListedMsgSelect
    = "SELECT m.tm_jsonmsg, m.tm_date, m.tm_msgstate, m.tm_msgtype, s.tms_readcnt, m.rowid "
      "FROM talkmsg m JOIN talkmsgsub s ON s.tm_msgid = m.tm_msgid WHERE m.tr_roomid = :roomid ";

// A row of more than a million characters (a colleague's text of megabytes)
// is handed out with the first 200,000 characters of its stored body
// (kListedBodyCut): more than a page shows of a text under both of its
// encryption layers. Parsing the whole row into a tree held the window for
// half a second.
constexpr qsizetype kLongRowChars = qsizetype(1) << 20;
constexpr qsizetype kListedBodyStartChars = 200000;

// The stored object with its read count, kind and state added, keyed by its
// date; a row whose text is no JSON object is skipped.
std::optional<TKeyedMsg> ListedMsg(const TDbQuery& row)
{
    const QString stored = row.Text(0);
    const std::optional<QString> cut
        = stored.size() > kLongRowChars ? dbjson::WithBodyStart(stored, kListedBodyStartChars) : std::nullopt;
    std::optional<TJson> msg = dbjson::Parse(cut ? *cut : stored);
    if (!msg) {
        AddLog(lolWarn, QStringLiteral("TDbMgr / a stored message is no JSON object"));
        return std::nullopt;
    }
    msg->erase(kListedBodyCut);
    if (cut)
        (*msg)[kListedBodyCut] = true;
    const QString readCnt = row.Text(4);
    if (!readCnt.isEmpty())
        (*msg)["readcnt"] = readCnt.toStdString();
    const QString msgType = row.Text(3);
    if (!msgType.isEmpty())
        (*msg)["msgtype"] = msgType.toStdString();
    (*msg)["msgstate"] = row.Int(2);
    QString date = TPelkoDateUtil::FullDatetimeToStr(row.Date(1));
    // A message of this device that the server never dated (one whose send
    // failed) is shown at the date it was stored with, as the room's latest
    // message is.
    if (!msg->contains("date"))
        (*msg)["date"] = date.toStdString();
    return TKeyedMsg { std::move(date), std::move(*msg), row.Int(5) };
}

// The sender of a row of talkmsg: tm_senderid, or for a row stored before
// that column the last entry of its recipients, which is the sender.
QString RowSenderSql()
{
    return QStringLiteral("ifnull(tm_senderid, (SELECT %1 FROM talkmsgsub "
                          "WHERE talkmsgsub.tm_msgid = talkmsg.tm_msgid))")
        .arg(LastEntrySql("tms_to"));
}

// "%" and "_" in a LIKE pattern match only themselves (with ESCAPE '\').
QString EscapeLike(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

// `text` as the serialiser writes it inside a JSON string, the form that the
// stored message holds (Korean as \uXXXX, "/" as "\/").
QString StoredForm(const QString& text)
{
    const QString quoted = JsonToRawByteString(TJson(text.toStdString()));
    return quoted.mid(1, quoted.size() - 2);
}

} // namespace

double TDbMgr::MsgDate(const nlohmann::ordered_json& aJsonMsg) const
{
    if (!aJsonMsg.contains("date"))
        return DateTimeToDbReal(FNow());
    const TDateTimeFields date = TPelkoDateUtil::FullStrToFields(dbjson::Text(aJsonMsg, "date"));
    return WallClockToDbReal(date.Date, date.Time);
}

// A sync must not stall on a message that no retry can store.
bool TDbMgr::insertTalkMsg(
    const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg, EMsgStatus aMsgStatus)
{
    TLockGuard lock(FSqlSync);
    return StoreTalkMsg(aRoomId, aJsonMsg, aMsgStatus, true) != smsFailed;
}

TSyncedMsgStore TDbMgr::insertSyncedTalkMsg(const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg,
    EMsgStatus aMsgStatus, std::optional<qint64> aShowRun)
{
    TLockGuard lock(FSqlSync);
    const auto id = aJsonMsg.find("id");
    const QString msgId = id != aJsonMsg.end() && id->is_string() ? dbjson::Text(aJsonMsg, "id") : QString();
    try {
        if (!msgId.isEmpty()) {
            TDbQuery settled = Query("SELECT 1 FROM settledmsg WHERE sm_msgid = :msgid");
            settled.BindText(":msgid", msgId);
            if (settled.Next())
                return { smsHeld, std::nullopt };
        }
        // The insert finds a message held already: a new one, the usual, costs no lookup more.
        const ESyncedMsgStore outcome = StoreTalkMsg(aRoomId, aJsonMsg, aMsgStatus, false);
        if (outcome != smsHeld || !aShowRun || msgId.isEmpty())
            return { outcome, std::nullopt };
        // Runs store rows in ascending order, so the range that ends first at
        // or after the row is the only one that may hold it; one this run
        // stored already it shows once.
        TDbQuery unshown
            = Query("SELECT u.su_run, m.rowid FROM talkmsg m JOIN syncunshown u ON u.su_to = (SELECT "
                    "min(su_to) FROM syncunshown WHERE su_to >= m.rowid) AND u.su_from < m.rowid "
                    "WHERE m.tm_msgid = :msgid");
        unshown.BindText(":msgid", msgId);
        if (unshown.Next() && unshown.Int(0) != *aShowRun)
            return { smsUnshown, unshown.Int(0), unshown.Int(1) };
        return { smsHeld, std::nullopt };
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(e.what()));
        NoteWriteOutcome(&e);
        return { smsFailed, std::nullopt };
    }
}

qint64 TDbMgr::lastTalkMsgRowId()
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT ifnull(max(rowid), 0) FROM talkmsg");
    return query.Next() ? query.Int(0) : 0;
}

bool TDbMgr::keepSyncRunUnshown(qint64 aRun, qint64 aAfterRowId)
{
    return GuardedWrite([&] {
        const qint64 last = lastTalkMsgRowId();
        if (last <= aAfterRowId)
            return;
        // The run's next batch goes on where its last one ended: one row for a run.
        TDbQuery extend
            = Query("UPDATE syncunshown SET su_to = :last WHERE su_run = :run AND su_to = :after");
        extend.BindInt(":last", last).BindInt(":run", aRun).BindInt(":after", aAfterRowId).Exec();
        if (extend.Changes() > 0)
            return;
        Query("INSERT INTO syncunshown (su_run, su_from, su_to) VALUES (:run, :after, :last)")
            .BindInt(":run", aRun)
            .BindInt(":after", aAfterRowId)
            .BindInt(":last", last)
            .Exec();
    });
}

bool TDbMgr::markSyncRunShown(const TSyncRunShown& aShown)
{
    if (!aShown.Stored && aShown.EarlierUpToRow.empty())
        return true;
    return GuardedWrite([&] {
        Atomically([&] {
            Query("DELETE FROM syncunshown WHERE su_run = :run").BindInt(":run", aShown.Run).Exec();
            // An earlier run keeps what this one did not bring again.
            TDbQuery shown = Query("DELETE FROM syncunshown WHERE su_run = :run AND su_to <= :row");
            TDbQuery cut
                = Query("UPDATE syncunshown SET su_from = :row WHERE su_run = :run AND su_from < :row");
            for (const auto& [run, row] : aShown.EarlierUpToRow) {
                shown.BindInt(":run", run).BindInt(":row", row).Exec();
                shown.Reset();
                cut.BindInt(":run", run).BindInt(":row", row).Exec();
                cut.Reset();
            }
        });
    });
}

ESyncedMsgStore TDbMgr::StoreTalkMsg(
    const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg, EMsgStatus aMsgStatus, bool aLogHeld)
{
    QString msgId, msgType, to;
    double date = 0;
    try {
        msgId = RequiredText(aJsonMsg, "id");
        const QString from = RequiredText(aJsonMsg, "from");
        msgType = RequiredText(aJsonMsg, "scmd");
        if (!aJsonMsg.contains("rcnt") || !aJsonMsg["rcnt"].is_number())
            throw EQuenzaError(QStringLiteral("message without a numeric \"rcnt\""));
        to = aJsonMsg.contains("to") ? dbjson::Text(aJsonMsg, "to") + u';' + from : from;
        date = MsgDate(aJsonMsg);
    } catch (const EQuenzaError& e) {
        AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(e.what()));
        return smsHeld;
    }
    bool held = false;
    const bool written = GuardedWrite([&] {
        try {
            Query("INSERT INTO talkmsgview (msgid, roomid, msgdate, msgstate, msgtype, msgto, readcnt, "
                  "jsonmsg) VALUES (:msgid, :roomid, :date, :state, :type, :to, :readcnt, :json)")
                .BindText(":msgid", msgId)
                .BindText(":roomid", aRoomId)
                .BindReal(":date", date)
                .BindInt(":state", aMsgStatus)
                .BindText(":type", msgType)
                .BindText(":to", to)
                .BindInt(":readcnt", aJsonMsg["rcnt"].get<qint64>())
                .BindText(":json", JsonToRawByteString(aJsonMsg))
                .Exec();
        } catch (const EDbError& e) {
            if (e.code() != SQLITE_CONSTRAINT_UNIQUE)
                throw;
            if (aLogHeld)
                AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(e.what()) + " : " + msgId);
            held = true;
        }
    });
    return !written ? smsFailed : held ? smsHeld : smsStored;
}

bool TDbMgr::isMsgKnown(const QString& aMsgId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query
        = Query("SELECT EXISTS (SELECT 1 FROM talkmsg WHERE tm_msgid = :msgid) OR EXISTS (SELECT 1 "
                "FROM pendingsyncmsg WHERE ps_msgid = :msgid) OR EXISTS (SELECT 1 FROM settledmsg "
                "WHERE sm_msgid = :msgid)");
    query.BindText(":msgid", aMsgId);
    return query.Next() && query.Int(0) != 0;
}

bool TDbMgr::isMsgSettled(const QString& aMsgId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT 1 FROM settledmsg WHERE sm_msgid = :msgid");
    query.BindText(":msgid", aMsgId);
    return query.Next();
}

bool TDbMgr::updateTalkMsg(
    const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg, EMsgStatus aMsgStatus, bool aIsMyMsg)
{
    Q_UNUSED(aIsMyMsg);
    return GuardedWrite([&] {
        Query("UPDATE talkmsg SET tm_jsonmsg = :json, tm_msgstate = :state, tm_date = :date "
              "WHERE tm_msgid = :msgid AND tr_roomid = :roomid")
            .BindText(":json", JsonToRawByteString(aJsonMsg))
            .BindInt(":state", aMsgStatus)
            .BindReal(":date", MsgDate(aJsonMsg))
            .BindText(":msgid", dbjson::Text(aJsonMsg, "id"))
            .BindText(":roomid", aRoomId)
            .Exec();
    });
}

bool TDbMgr::updateResentTalkMsg(const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg)
{
    const QString msgId = dbjson::Text(aJsonMsg, "id");
    // As insertTalkMsg keeps them: the recipients, then the sender.
    const QString to = dbjson::Text(aJsonMsg, "to") + u';' + dbjson::Text(aJsonMsg, "from");
    const auto readCnt = aJsonMsg.find("rcnt");
    return GuardedWrite([&] {
        Atomically([&] {
            TDbQuery update
                = Query("UPDATE talkmsg SET tm_jsonmsg = :json, tm_msgstate = :state, tm_date = :date "
                        "WHERE tm_msgid = :msgid AND tr_roomid = :roomid");
            update.BindText(":json", JsonToRawByteString(aJsonMsg))
                .BindInt(":state", msTrySend)
                .BindReal(":date", MsgDate(aJsonMsg))
                .BindText(":msgid", msgId)
                .BindText(":roomid", aRoomId)
                .Exec();
            if (update.Changes() == 0 || readCnt == aJsonMsg.end() || !readCnt->is_number_integer())
                return;
            Query("UPDATE talkmsgsub SET tms_to = :to, tms_readcnt = :readcnt WHERE tm_msgid = :msgid")
                .BindText(":to", to)
                .BindInt(":readcnt", readCnt->get<qint64>())
                .BindText(":msgid", msgId)
                .Exec();
        });
    });
}

bool TDbMgr::updateTalkMsg(const QString& aRoomId, const QString& aMsgId, EMsgStatus aMsgStatus)
{
    return GuardedWrite([&] {
        Query("UPDATE talkmsg SET tm_msgstate = :state WHERE tm_msgid = :msgid AND tr_roomid = :roomid")
            .BindInt(":state", aMsgStatus)
            .BindText(":msgid", aMsgId)
            .BindText(":roomid", aRoomId)
            .Exec();
    });
}

bool TDbMgr::updateTalkIVMsg(
    const QString& aRoomId, const QString& aMsgId, const QString& aPubDate, EMsgStatus aMsgStatus)
{
    return GuardedWrite([&] {
        std::optional<TJson> msg;
        {
            TDbQuery query
                = Query("SELECT tm_jsonmsg FROM talkmsg WHERE tm_msgid = :msgid AND tr_roomid = :roomid");
            query.BindText(":msgid", aMsgId).BindText(":roomid", aRoomId);
            if (!query.Next())
                return;
            msg = dbjson::Parse(query.Text(0));
        }
        if (!msg)
            throw EQuenzaError(QStringLiteral("stored invitation is no JSON object : ") + aMsgId);
        (*msg)["date"] = aPubDate.toStdString();
        Query("UPDATE talkmsg SET tm_msgstate = :state, tm_date = :date, tm_jsonmsg = :json "
              "WHERE tm_msgid = :msgid AND tr_roomid = :roomid")
            .BindInt(":state", aMsgStatus)
            .BindDate(":date", TPelkoDateUtil::FullStrToDateTime(aPubDate))
            .BindText(":json", JsonToRawByteString(*msg))
            .BindText(":msgid", aMsgId)
            .BindText(":roomid", aRoomId)
            .Exec();
    });
}

// Written messages and invitations: both are offered to be sent again.
bool TDbMgr::failUnsentMsgs()
{
    // The state is a literal so that talkmsg_sending_idx serves the query.
    static_assert(msTrySend == 0);
    return GuardedWrite([&] {
        Query("UPDATE talkmsg SET tm_msgstate = :failed WHERE tm_msgstate = 0 AND tm_msgtype IN ('wr', 'iv')")
            .BindInt(":failed", msSendFail)
            .Exec();
    });
}

bool TDbMgr::confirmSentMsg(const QString& aMsgId)
{
    return GuardedWrite([&] {
        Query("UPDATE talkmsg SET tm_msgstate = :sent WHERE tm_msgid = :msgid AND tm_msgstate <> :sent "
              "AND tm_msgtype IN ('wr', 'iv')")
            .BindInt(":sent", msSendOK)
            .BindText(":msgid", aMsgId)
            .Exec();
    });
}

std::optional<EMsgStatus> TDbMgr::getOwnMsgState(
    const QString& aRoomId, const QString& aMsgId, const QString& aTalkUserId)
{
    static const QByteArray sql
        = QStringLiteral("SELECT tm_msgstate FROM talkmsg WHERE tm_msgid = :msgid AND tr_roomid = :roomid "
                         "AND tm_msgtype IN ('wr', 'iv') AND %1 = :sender")
              .arg(RowSenderSql())
              .toUtf8();
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query(sql.constData());
    query.BindText(":msgid", aMsgId).BindText(":roomid", aRoomId).BindText(":sender", aTalkUserId);
    if (!query.Next())
        return std::nullopt;
    return EMsgStatus(query.Int(0));
}

bool TDbMgr::failUnsentMsg(const QString& aMsgId)
{
    bool failed = false;
    return GuardedWrite([&] {
        TDbQuery update = Query("UPDATE talkmsg SET tm_msgstate = :failed WHERE tm_msgid = :msgid "
                                "AND tm_msgstate = :sending");
        update.BindInt(":failed", msSendFail)
            .BindText(":msgid", aMsgId)
            .BindInt(":sending", msTrySend)
            .Exec();
        failed = update.Changes() > 0;
    }) && failed;
}

bool TDbMgr::deleteTalkMsg(const QString& aMsgId)
{
    return GuardedWrite([&] {
        Atomically([&] {
            Query("DELETE FROM talkmsgview WHERE msgid = :msgid").BindText(":msgid", aMsgId).Exec();
            ForgetUnshownGoneRows();
        });
    });
}

void TDbMgr::ForgetUnshownGoneRows()
{
    // The newest rows gone, their row ids come again for new messages.
    Query("UPDATE syncunshown SET su_to = (SELECT ifnull(max(rowid), 0) FROM talkmsg) "
          "WHERE su_to > (SELECT ifnull(max(rowid), 0) FROM talkmsg)")
        .Exec();
    // Nobody shows rows that are gone (a room left with its messages).
    Query("DELETE FROM syncunshown WHERE su_to <= su_from OR NOT EXISTS (SELECT 1 FROM talkmsg WHERE "
          "talkmsg.rowid > su_from AND talkmsg.rowid <= su_to)")
        .Exec();
}

void TDbMgr::getUnsentInvitations(TKeyedMsgList& aList)
{
    TLockGuard lock(FSqlSync);
    // The state as talkmsg_unsent_idx names it.
    static_assert(msSendOK == 1);
    TDbQuery query = Query("SELECT tr_roomid, tm_jsonmsg FROM talkmsg "
                           "WHERE tm_msgtype = 'iv' AND tm_msgstate <> 1 ORDER BY tm_date");
    while (query.Next())
        if (std::optional<TJson> msg = dbjson::Parse(query.Text(1)))
            aList.push_back({ query.Text(0), std::move(*msg) });
}

void TDbMgr::getSentInvitationsAfter(const QString& aRoomId, const QString& aMsgId, TKeyedMsgList& aList)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT sent.tm_jsonmsg FROM talkmsg AS sent, talkmsg AS unsent "
                           "WHERE unsent.tm_msgid = :msgid AND sent.tr_roomid = :roomid "
                           "AND sent.tm_date > unsent.tm_date AND sent.tm_msgtype = 'iv' "
                           "AND sent.tm_msgstate = :sent ORDER BY sent.tm_date");
    query.BindText(":msgid", aMsgId).BindText(":roomid", aRoomId).BindInt(":sent", msSendOK);
    while (query.Next())
        if (std::optional<TJson> msg = dbjson::Parse(query.Text(0)))
            aList.push_back({ aRoomId, std::move(*msg) });
}

std::optional<nlohmann::ordered_json> TDbMgr::getMsgByMsgId(const QString& aMsgId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT tm_jsonmsg FROM talkmsg WHERE tm_msgid = :msgid");
    query.BindText(":msgid", aMsgId);
    return query.Next() ? dbjson::Parse(query.Text(0)) : std::nullopt;
}

std::optional<nlohmann::ordered_json> TDbMgr::getMsgInTheRoom(const QString& aRoomID, const QString& aMsgID)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT tm_jsonmsg FROM talkmsg WHERE tm_msgid = :msgid AND tr_roomid = :roomid");
    query.BindText(":msgid", aMsgID).BindText(":roomid", aRoomID);
    return query.Next() ? dbjson::Parse(query.Text(0)) : std::nullopt;
}

// Oldest first: the chat view appends them at the bottom in this order.
// What this device writes and invites the view shows as it sends it; the
// user's exit from here reaches the store only through the sync, and is
// listed as any other (the user may be back in the room by then).
void TDbMgr::getMsgList(const QString& aRoomID, const TMsgPos& aLast, TKeyedMsgList& aMsgList,
    const QString& aMyTalkUserid, const QString& aExcludeSTID)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query((std::string(kListedMsgSelect)
        + "AND (m.tm_date, m.rowid) > (:date, :rowid) ORDER BY m.tm_date, m.rowid")
                               .c_str());
    query.BindText(":roomid", aRoomID).BindDate(":date", aLast.Date).BindInt(":rowid", aLast.RowId);
    while (query.Next()) {
        std::optional<TKeyedMsg> item = ListedMsg(query);
        if (!item)
            continue;
        if (dbjson::Text(item->Msg, "stid") == aExcludeSTID
            && dbjson::Text(item->Msg, "from") == aMyTalkUserid
            && dbjson::Text(item->Msg, "scmd") != QLatin1String("ex"))
            continue;
        aMsgList.push_back(std::move(*item));
    }
}

void TDbMgr::getMsgListLimit(const QString& aRoomID, int aLimit, TKeyedMsgList& aMsgList, bool& aIsMoreMsg)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query(
        (std::string(kListedMsgSelect) + "ORDER BY m.tm_date DESC, m.rowid DESC LIMIT :limit").c_str());
    query.BindText(":roomid", aRoomID).BindInt(":limit", qint64(aLimit) + 1);
    ReadMsgPage(query, aLimit, aMsgList, aIsMoreMsg);
}

// Pages by place rather than by date: a page that ends inside a run of
// messages of one date leaves the rest of that run to the next page.
void TDbMgr::getOldMsgListLimit(
    const QString& aRoomID, const TMsgPos& aTop, int aLimit, TKeyedMsgList& aMsgList, bool& aIsMoreMsg)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query((std::string(kListedMsgSelect)
        + "AND (m.tm_date, m.rowid) < (:top, :rowid) ORDER BY m.tm_date DESC, m.rowid DESC LIMIT :limit")
                               .c_str());
    query.BindText(":roomid", aRoomID)
        .BindDate(":top", aTop.Date)
        .BindInt(":rowid", aTop.RowId)
        .BindInt(":limit", qint64(aLimit) + 1);
    ReadMsgPage(query, aLimit, aMsgList, aIsMoreMsg);
}

// The query asks for one row more than a page: that row only tells that older ones remain.
void TDbMgr::ReadMsgPage(TDbQuery& query, int aLimit, TKeyedMsgList& aMsgList, bool& aIsMoreMsg)
{
    aIsMoreMsg = false;
    for (int row = 0; query.Next(); ++row) {
        if (row >= aLimit) {
            aIsMoreMsg = true;
            break;
        }
        if (std::optional<TKeyedMsg> item = ListedMsg(query))
            aMsgList.push_back(std::move(*item));
    }
}

// A room never read has no read date, and nothing compares later than none.
// A read mark the server has not taken yet counts: the user read that far.
// The user's own messages have ids of "ID" and the user's talk id, but that
// prefix has no end mark: it also begins member 10001's ids for user 1000
// and, as every stamp begins with "20", member 1000's for user 10002. Their
// sender settles it. The count reads it from the message's row
// (tm_senderid) and never a body, which may run to megabytes; a row stored
// before that column has it read from its recipients (RowSenderSql). A
// message whose sender is not known counts as another's.
int TDbMgr::getUnreadMsgCnt(const QString& aRoomId, const QString& aMyTalkId)
{
    static const QByteArray sql
        = QStringLiteral("SELECT count(*) FROM talkmsg WHERE tr_roomid = :roomid AND tm_msgtype = 'wr' "
                         "AND NOT (substr(tm_msgid, 1, length(:idprefix)) = :idprefix "
                         "AND ifnull(substr(%1, 1, length(:sender)) = :sender, 0)) "
                         "AND tm_date > (SELECT max(d) FROM (SELECT trs_readdate AS d FROM talkroomsub "
                         "WHERE tr_roomid = :roomid UNION ALL SELECT orm_readdate FROM owedreadmark "
                         "WHERE orm_roomid = :roomid))")
              .arg(RowSenderSql())
              .toUtf8();
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query(sql.constData());
    query.BindText(":roomid", aRoomId)
        .BindText(":idprefix", QStringLiteral("ID") + aMyTalkId)
        .BindText(":sender", aMyTalkId + u'#');
    return query.Next() ? int(query.Int(0)) : 0;
}

// The member's read date only moves forward, so each message's count drops
// at most once per member. Recipients are matched as whole ";"-separated
// entries: one talk user id inside another must not count.
bool TDbMgr::updateMsgReadDate(const QString& aRoomId, const QString& aFromTalkId, const QDateTime& aReadDate)
{
    return GuardedWrite([&] {
        Atomically([&] {
            QDateTime previous;
            {
                TDbQuery query = Query("SELECT trr_date FROM talkroomreadinfo WHERE tr_roomid = :roomid "
                                       "AND trr_talkid = :talkid LIMIT 1");
                query.BindText(":roomid", aRoomId).BindText(":talkid", aFromTalkId);
                if (query.Next())
                    previous = query.Date(0);
            }
            if (!previous.isValid()) {
                previous = TPelkoDateUtil::FullStrToDateTime(kFirstReadDate);
                Query("INSERT INTO talkroomreadinfo (tr_roomid, trr_talkid, trr_date) "
                      "VALUES (:roomid, :talkid, :date)")
                    .BindText(":roomid", aRoomId)
                    .BindText(":talkid", aFromTalkId)
                    .BindDate(":date", aReadDate)
                    .Exec();
            } else if (DateTimeToDbReal(aReadDate) <= DateTimeToDbReal(previous)) {
                return;
            } else {
                Query("UPDATE talkroomreadinfo SET trr_date = :date WHERE tr_roomid = :roomid "
                      "AND trr_talkid = :talkid")
                    .BindDate(":date", aReadDate)
                    .BindText(":roomid", aRoomId)
                    .BindText(":talkid", aFromTalkId)
                    .Exec();
            }
            Query("UPDATE talkmsgsub SET tms_readcnt = tms_readcnt - 1 WHERE tms_readcnt > 0 "
                  "AND instr(';' || tms_to || ';', ';' || :member || ';') > 0 "
                  "AND tm_msgid IN (SELECT tm_msgid FROM talkmsg WHERE tr_roomid = :roomid "
                  "AND tm_date > :previous AND tm_date <= :date AND tm_msgstate = :sent)")
                .BindText(":member", aFromTalkId)
                .BindText(":roomid", aRoomId)
                .BindDate(":previous", previous)
                .BindDate(":date", aReadDate)
                .BindInt(":sent", msSendOK)
                .Exec();
        });
    });
}

// The stored text is the serialised JSON, so the search text is matched in
// that form too; otherwise Korean or "/" would never be found.
void TDbMgr::doSearch(const QString& aRoomId, const QString& aSearch, TKeyedMsgList& aMsgList)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT tm_jsonmsg, tm_date FROM talkmsg WHERE tr_roomid = :roomid "
                           "AND tm_msgtype = 'wr' AND tm_jsonmsg LIKE :pattern ESCAPE '\\' "
                           "ORDER BY tm_date DESC, rowid DESC LIMIT 1");
    query.BindText(":roomid", aRoomId).BindText(":pattern", u'%' + EscapeLike(StoredForm(aSearch)) + u'%');
    if (!query.Next())
        return;
    std::optional<TJson> msg = dbjson::Parse(query.Text(0));
    if (!msg)
        return;
    if (!msg->contains("date"))
        (*msg)["date"] = TPelkoDateUtil::FullDatetimeToStr(query.Date(1)).toStdString();
    aMsgList.push_back({ aRoomId, std::move(*msg) });
}

int TDbMgr::ExportRoomMsg2(IExportMsgPage& aExportObj, const QString& aRoomID, const QString& aSecretKey,
    const std::atomic<bool>& aStopWork, const std::function<void(int)>& aUpdateSubProgress)
{
    int lastPercent = -1;
    const auto report = [&](int percent) {
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        if (percent % 10 == 0)
            aUpdateSubProgress(percent);
    };

    const QString myTalkUserId = aExportObj.MyTalkUserID();
    TLockGuard lock(FSqlSync);
    qint64 total = 0;
    {
        TDbQuery count
            = Query("SELECT count(*) FROM talkmsg WHERE tr_roomid = :roomid AND tm_msgtype = 'wr'");
        count.BindText(":roomid", aRoomID);
        if (count.Next())
            total = count.Int(0);
    }
    if (total == 0) {
        report(100);
        return 0;
    }
    const bool secretRoom = getRoomType(aRoomID) == rtSecret;
    int leftOut = 0;
    TDbQuery query = Query("SELECT tm_jsonmsg, tm_date FROM talkmsg WHERE tr_roomid = :roomid "
                           "AND tm_msgtype = 'wr' ORDER BY tm_date, rowid");
    query.BindText(":roomid", aRoomID);
    for (qint64 i = 0; !aStopWork.load() && query.Next();) {
        const std::optional<TJson> msg = dbjson::Parse(query.Text(0));
        const std::optional<QString> content
            = msg ? DecryptJsonBodyFieldStrictly(*msg, aSecretKey, secretRoom) : std::nullopt;
        if (!msg) {
            AddLog(lolWarn, QStringLiteral("TDbMgr.ExportRoomMsg2 / a stored message is no JSON object"));
        } else if (!content) {
            ++leftOut;
        } else {
            const QString sender = dbjson::Text(*msg, "from");
            const QString userName = msg->contains("fromn") ? dbjson::Text(*msg, "fromn") : sender;
            const QString date = TPelkoDateUtil::DatetimeToStr(query.Date(1));
            const bool left = sender != myTalkUserId;
            const bool evenLine = i % 2 == 0;
            if (dbjson::Text(*msg, "type") == QLatin1String("IMG"))
                aExportObj.AddIMGMsgRecord(
                    left, evenLine, userName, *content, dbjson::Text(*msg, "attach"), date);
            else
                aExportObj.AddOtherMsgRecord(left, evenLine, userName, *content, date);
        }
        ++i;
        // Rounds halves to even, as the progress has always been reported.
        report(int(std::nearbyint(100.0 * double(i) / double(total))));
    }
    if (leftOut > 0)
        AddLog(lolWarn,
            QStringLiteral("TDbMgr.ExportRoomMsg2 / %1 messages could not be decrypted. RoomId : %2")
                .arg(leftOut)
                .arg(aRoomID));
    return leftOut;
}

bool TDbMgr::insertPendingSyncMsg(
    EPendingSyncMsg aKind, const nlohmann::ordered_json& aJsonMsg, std::optional<qint64> aReachedSeq)
{
    return GuardedWrite([&] {
        TDbQuery insert
            = Query("INSERT OR IGNORE INTO pendingsyncmsg (ps_msgid, ps_kind, ps_jsonmsg, ps_seq, ps_date) "
                    "VALUES (:msgid, :kind, :json, :seq, :date)");
        insert.BindText(":msgid", RequiredText(aJsonMsg, "id"))
            .BindInt(":kind", aKind)
            .BindText(":json", JsonToRawByteString(aJsonMsg));
        if (aReachedSeq)
            insert.BindInt(":seq", *aReachedSeq);
        else
            insert.BindNull(":seq");
        if (const std::optional<double> date = ServerDate(aJsonMsg))
            insert.BindReal(":date", *date);
        else
            insert.BindNull(":date");
        insert.Exec();
    });
}

std::vector<TPendingSyncMsg> TDbMgr::loadPendingSyncMsgs()
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT ps_id, ps_kind, ps_jsonmsg, ps_seq FROM pendingsyncmsg WHERE ps_acted = 0 "
                           "ORDER BY ps_id");
    std::vector<TPendingSyncMsg> messages;
    while (query.Next()) {
        std::optional<TJson> msg = dbjson::Parse(query.Text(2));
        const qint64 kind = query.Int(1);
        if (!msg || kind < psmHandShake || kind > psmJoinBroadcast)
            continue;
        messages.push_back({ query.Int(0), EPendingSyncMsg(kind), std::move(*msg),
            query.IsNull(3) ? std::nullopt : std::optional<qint64>(query.Int(3)) });
    }
    return messages;
}

bool TDbMgr::markPendingSyncMsgsActed(const std::vector<qint64>& aIds)
{
    if (aIds.empty())
        return true;
    // By runs of consecutive rows: a new device's first sync acts on thousands at once.
    std::vector<qint64> ids = aIds;
    std::sort(ids.begin(), ids.end());
    return GuardedWrite([&] {
        Atomically([&] {
            TDbQuery mark = Query("UPDATE pendingsyncmsg SET ps_acted = 1, ps_jsonmsg = '' "
                                  "WHERE ps_id BETWEEN :first AND :last");
            for (size_t first = 0, last = 0; first < ids.size(); first = ++last) {
                while (last + 1 < ids.size() && ids[last + 1] <= ids[last] + 1)
                    ++last;
                mark.BindInt(":first", ids[first]).BindInt(":last", ids[last]).Exec();
                mark.Reset();
            }
        });
    });
}

std::optional<double> TDbMgr::ServerDate(const nlohmann::ordered_json& aJsonMsg)
{
    const auto date = aJsonMsg.find("date");
    if (date == aJsonMsg.end() || !date->is_string())
        return std::nullopt;
    try {
        const TDateTimeFields fields = TPelkoDateUtil::FullStrToFields(dbjson::Text(aJsonMsg, "date"));
        return WallClockToDbReal(fields.Date, fields.Time);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool TDbMgr::keepSyncedThrough(double aNewestDate)
{
    // A date of the server's far ahead (a glitch) would settle every message
    // of a table synced again: none is taken past this computer's time.
    const double date = std::min(aNewestDate, DateTimeToDbReal(FNow()));
    return GuardedWrite([&] {
        Query("INSERT INTO syncmark (mk_name, mk_value) VALUES ('syncedthrough', :date) ON CONFLICT "
              "(mk_name) DO UPDATE SET mk_value = max(mk_value, excluded.mk_value)")
            .BindReal(":date", date)
            .Exec();
    });
}

std::optional<double> TDbMgr::settledBefore()
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT mk_value FROM syncmark WHERE mk_name = 'syncedthrough'");
    if (!query.Next() || query.IsNull(0))
        return std::nullopt;
    return query.Real(0) - kSettledMarginDays;
}

int TDbMgr::pruneSyncRecords(int aLimit)
{
    const std::optional<double> before = settledBefore();
    if (!before)
        return 0;
    {
        // Most runs find nothing due: they write nothing.
        TLockGuard lock(FSqlSync);
        TDbQuery due = Query(
            "SELECT EXISTS (SELECT 1 FROM pendingsyncmsg WHERE ps_acted = 1 AND ps_date IS NULL) OR EXISTS "
            "(SELECT 1 FROM pendingsyncmsg WHERE ps_acted = 1 AND ps_date < :before) OR EXISTS (SELECT 1 "
            "FROM "
            "settledmsg WHERE sm_date IS NULL) OR EXISTS (SELECT 1 FROM settledmsg WHERE sm_date < :before)");
        due.BindReal(":before", *before);
        if (!due.Next() || due.Int(0) == 0)
            return 0;
    }
    int pruned = 0;
    GuardedWrite([&] {
        Atomically([&] {
            // Records of earlier versions have no date: they go too. Each
            // statement takes one range of its index.
            const std::pair<const char*, const char*> ranges[] = {
                { "DELETE FROM pendingsyncmsg WHERE ps_id IN (SELECT ps_id FROM pendingsyncmsg WHERE "
                  "ps_acted "
                  "= 1 AND ps_date IS NULL LIMIT :limit)",
                    "DELETE FROM pendingsyncmsg WHERE ps_id IN (SELECT ps_id FROM pendingsyncmsg WHERE "
                    "ps_acted = 1 AND ps_date < :before LIMIT :limit)" },
                { "DELETE FROM settledmsg WHERE sm_msgid IN (SELECT sm_msgid FROM settledmsg WHERE sm_date "
                  "IS "
                  "NULL LIMIT :limit)",
                    "DELETE FROM settledmsg WHERE sm_msgid IN (SELECT sm_msgid FROM settledmsg WHERE sm_date "
                    "< "
                    ":before LIMIT :limit)" },
            };
            for (const auto& [undated, dated] : ranges) {
                TDbQuery first = Query(undated);
                first.BindInt(":limit", aLimit).Exec();
                const int taken = first.Changes();
                TDbQuery second = Query(dated);
                second.BindInt(":limit", aLimit - taken).BindReal(":before", *before).Exec();
                pruned += taken + second.Changes();
            }
        });
    });
    return pruned;
}

bool TDbMgr::lowerPendingSyncMsgSeqs(qint64 aSeq)
{
    return GuardedWrite([&] {
        Query("UPDATE pendingsyncmsg SET ps_seq = :seq WHERE ps_acted = 0 AND ps_seq > :seq")
            .BindInt(":seq", aSeq)
            .Exec();
    });
}

QString TDbMgr::AnswerMsgIdOf(const QString& aRequestMsgId, const QString& aNewId)
{
    QString answerId = aNewId;
    GuardedWrite([&] {
        Query(
            "UPDATE pendingsyncmsg SET ps_answerid = :answer WHERE ps_msgid = :msgid AND ps_answerid IS NULL")
            .BindText(":answer", aNewId)
            .BindText(":msgid", aRequestMsgId)
            .Exec();
        TDbQuery kept = Query("SELECT ps_answerid FROM pendingsyncmsg WHERE ps_msgid = :msgid");
        kept.BindText(":msgid", aRequestMsgId);
        if (kept.Next() && !kept.IsNull(0))
            answerId = kept.Text(0);
    });
    return answerId;
}

bool TDbMgr::SaveMetaInfoOfFile(
    const QString& aMsgID, const QString& aFileName, const QString& aSavedFileName, const QString& aRoomID)
{
    return GuardedWrite([&] {
        Query("INSERT OR REPLACE INTO filemeta (fm_msgid, fm_fname, fm_savedfname, fm_writedate, fm_roomid) "
              "VALUES (:msgid, :fname, :savedfname, :date, :roomid)")
            .BindText(":msgid", aMsgID)
            .BindText(":fname", aFileName)
            .BindText(":savedfname", aSavedFileName)
            .BindDate(":date", FNow())
            .BindText(":roomid", aRoomID)
            .Exec();
    });
}

QString TDbMgr::GetSavedFileName(const QString& aMsgID)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT fm_savedfname FROM filemeta WHERE fm_msgid = :msgid");
    query.BindText(":msgid", aMsgID);
    return query.Next() ? query.Text(0).trimmed() : QString();
}
