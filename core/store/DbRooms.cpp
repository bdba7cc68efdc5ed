// Rooms: the talkroom rows, the stored keys and kept invitations of secret rooms and the read dates.
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"
#include "foundation/base/PelkoDateUtil.h"

#include <algorithm>

namespace {

using TJson = nlohmann::ordered_json;

// Every column of a room row with the user's read date and the stored key.
constexpr const char* kRoomRowSelect
    = "SELECT r.tr_roomid, r.tr_roomusers, r.tr_roomusernames, r.tr_recentmsg, r.tr_recentsenderid, "
      "r.tr_recentdate, r.tr_vastate, r.tr_vastartdate, r.tr_vainfo, r.tr_joinlist, r.tr_exitpending, "
      "(SELECT s.trs_readdate FROM talkroomsub s WHERE s.tr_roomid = r.tr_roomid) AS tr_readdate, "
      "(SELECT k.tr_secretkey FROM talksecretroom k WHERE k.tr_roomid = r.tr_roomid) AS roomscreatkey "
      "FROM talkroom r ";

// Takes a row of kRoomRowSelect and reads it by column name, so the aliases there and the names
// here must change together: an unknown name raises EDbError instead of leaving a field empty.
TChatRoomInfo RoomInfoFromRow(const TDbQuery& row)
{
    TChatRoomInfo info;
    info.RoomId = row.Text("tr_roomid");
    info.RoomUsers = row.Text("tr_roomusers");
    info.RoomUserNames = row.Text("tr_roomusernames");
    info.RecentMsg = row.Text("tr_recentmsg");
    info.RecentSenderTalkUserId = row.Text("tr_recentsenderid");
    info.RecentMsgDate = row.Date("tr_recentdate");
    // The key comes from a subquery on talksecretroom, which gives NULL for a room without a
    // stored key; that reads as an empty string.
    info.SecretKey = row.Text("roomscreatkey");
    // A room without a talkroomsub row has NULL here and gets the zero date.
    info.LastReadDate = row.IsNull("tr_readdate") ? TPelkoDateUtil::ZeroDateTime() : row.Date("tr_readdate");
    info.ExitPending = row.Int("tr_exitpending") != 0;
    // Only rooms of type rtVM have the meeting fields filled; for other rooms they keep the
    // defaults of TChatRoomInfo.
    if (getRoomType(info.RoomId) == rtVM) {
        info.VAState = int(row.Int("tr_vastate"));
        info.VAStartDate = row.Date("tr_vastartdate");
        info.VAInfo = dbjson::Parse(row.Text("tr_vainfo")).value_or(TJson());
        // When Parse gives no value the list becomes a JSON null, not an empty array, so a reader
        // has to allow for both.
        info.VAJoinList = dbjson::Parse(row.Text("tr_joinlist"), TJson::value_t::array).value_or(TJson());
    }
    return info;
}

} // namespace

// Appends to the list without clearing it. Rows come in rowid order, and since updateRoomInfo and
// setChatRoomAddUsers upsert, a room keeps its place when they change it.
void TDbMgr::getChatRooms(std::vector<TChatRoomInfo>& aChatRoomList)
{
    // Declared before the query, so it is destroyed after it: the statement is reset or finalised
    // while the lock is still held. The other reads here depend on the same order.
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query((std::string(kRoomRowSelect) + "ORDER BY r.rowid").c_str());
    while (query.Next())
        aChatRoomList.push_back(RoomInfoFromRow(query));
}

std::optional<TChatRoomInfo> TDbMgr::getChatRoomInfoWithRoomID(const QString& aRoomID)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query((std::string(kRoomRowSelect) + "WHERE r.tr_roomid = :roomid").c_str());
    query.BindText(":roomid", aRoomID);
    if (!query.Next())
        return std::nullopt;
    return RoomInfoFromRow(query);
}

// A lighter listing than getChatRooms, without rtVM rooms. It fills the date only as text in
// RecentMsgDateStr and leaves RecentMsgDate, the read date and the exit flag at their defaults.
// New rooms are appended, but the sort at the end covers whatever the caller already had in the
// list.
void TDbMgr::getChatRoomsByMsgDate(std::vector<TChatRoomInfo>& aChatRoomList)
{
    {
        // The inner block ends the query and the lock before the sort, which needs no database.
        TLockGuard lock(FSqlSync);
        // The indexes 0 to 6 below follow this column order. A column inserted in the middle would
        // shift them without raising an error, unlike the reads by name in RoomInfoFromRow.
        TDbQuery query = Query(
            "SELECT r.tr_roomid, r.tr_roomusers, r.tr_roomusernames, r.tr_recentmsg, r.tr_recentsenderid, "
            "r.tr_recentdate, (SELECT k.tr_secretkey FROM talksecretroom k WHERE k.tr_roomid = r.tr_roomid) "
            "FROM talkroom r ORDER BY r.rowid");
        while (query.Next()) {
            TChatRoomInfo info;
            info.RoomId = query.Text(0);
            if (getRoomType(info.RoomId) == rtVM)
                continue;
            info.RoomUsers = query.Text(1);
            info.RoomUserNames = query.Text(2);
            info.RecentMsg = query.Text(3);
            info.RecentSenderTalkUserId = query.Text(4);
            info.RecentMsgDateStr = TPelkoDateUtil::DatetimeToStr(query.Date(5));
            info.SecretKey = query.Text(6);
            aChatRoomList.push_back(std::move(info));
        }
    }
    // Oldest first, compared as text, so the order follows time only while DatetimeToStr puts
    // larger units first at a fixed width. Rooms with equal text stay in rowid order because the
    // sort is stable.
    std::stable_sort(
        aChatRoomList.begin(), aChatRoomList.end(), [](const TChatRoomInfo& a, const TChatRoomInfo& b) {
            return a.RecentMsgDateStr < b.RecentMsgDateStr;
        });
}

std::optional<nlohmann::ordered_json> TDbMgr::getChatRoomLastMsg(const QString& aRoomId)
{
    TLockGuard lock(FSqlSync);
    // The newest date first, then the last stored message of that date: both
    // steps walk the room's date index, where "ORDER BY tm_date DESC, rowid
    // DESC" would sort every message that shares the newest date.
    TDbQuery query = Query("SELECT tm_jsonmsg, tm_date FROM talkmsg WHERE tr_roomid = :roomid AND "
                           "tm_msgtype = 'wr' AND tm_date = (SELECT tm_date FROM talkmsg WHERE "
                           "tr_roomid = :roomid AND tm_msgtype = 'wr' ORDER BY tm_date DESC LIMIT 1) "
                           "ORDER BY rowid DESC LIMIT 1");
    // The name occurs twice in the SQL but is one parameter to SQLite, so a single bind fills both
    // places.
    query.BindText(":roomid", aRoomId);
    if (!query.Next())
        return std::nullopt;
    // The caller gets nullopt both when the room has no 'wr' message and when the newest one does
    // not parse.
    std::optional<TJson> msg = dbjson::Parse(query.Text(0));
    // A date already inside the message wins; the stored column only fills the gap.
    if (msg && !msg->contains("date"))
        (*msg)["date"] = TPelkoDateUtil::FullDatetimeToStr(query.Date(1)).toStdString();
    return msg;
}

QString TDbMgr::getUserList(const QString& aRoomId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT tr_roomusers FROM talkroom WHERE tr_roomid = :roomid");
    query.BindText(":roomid", aRoomId);
    // An unknown room and a room with an empty member list both give an empty string.
    return query.Next() ? query.Text(0) : QString();
}

// Works the members out from a stored message instead of the talkroom row, so it does not need
// that row. An empty result means there is no message, it did not parse, or getUserListByJsonMsg
// gave nothing.
QString TDbMgr::getChatRoomUserList(const QString& aRoomId, const QString& aMyUserId)
{
    QString text;
    {
        TLockGuard lock(FSqlSync);
        // No order is asked for: one message of the room, whichever SQLite reaches first, is used.
        TDbQuery query = Query("SELECT tm_jsonmsg FROM talkmsg WHERE tr_roomid = :roomid LIMIT 1");
        query.BindText(":roomid", aRoomId);
        if (!query.Next())
            return {};
        // The text is copied out so that parsing runs after the statement is handed back and the
        // lock released.
        text = query.Text(0);
    }
    const std::optional<TJson> msg = dbjson::Parse(text);
    return msg ? getUserListByJsonMsg(*msg, aMyUserId) : QString();
}

// True when no message of any type is stored, also for a room id that is not known at all. Compare
// getRecentMsgDate, which counts only 'wr' messages.
bool TDbMgr::ckeckEmptyRoom(const QString& aRoomId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT 1 FROM talkmsg WHERE tr_roomid = :roomid LIMIT 1");
    query.BindText(":roomid", aRoomId);
    return !query.Next();
}

// Called after every sent message: an upsert of the named columns, so the
// recent message text and the meeting state of the row survive it.
bool TDbMgr::updateRoomInfo(const QString& aRoomId, const QString& aRoomUsers, const QString& aRoomUserNames,
    const QString& aRecentSenderId, const QString& aRoomTitle, const QDateTime& aRecentDate,
    bool aIsOwnerRead)
{
    return GuardedWrite([&] {
        // The room row and the read date stand or fall together: if the second write raises, the
        // savepoint takes the first back as well.
        Atomically([&] {
            Query("INSERT INTO talkroom (tr_roomid, tr_roomusers, tr_roomusernames, tr_recentsenderid, "
                  "tr_roomtitle, tr_recentdate, tr_roomtype) "
                  "VALUES (:roomid, :users, :names, :sender, :title, :date, :type) "
                  "ON CONFLICT (tr_roomid) DO UPDATE SET tr_roomusers = excluded.tr_roomusers, "
                  "tr_roomusernames = excluded.tr_roomusernames, tr_recentsenderid = "
                  "excluded.tr_recentsenderid, "
                  "tr_roomtitle = excluded.tr_roomtitle, tr_recentdate = excluded.tr_recentdate, "
                  "tr_roomtype = excluded.tr_roomtype")
                .BindText(":roomid", aRoomId)
                .BindText(":users", aRoomUsers)
                .BindText(":names", aRoomUserNames)
                .BindText(":sender", aRecentSenderId)
                .BindText(":title", aRoomTitle)
                .BindDate(":date", aRecentDate)
                .BindInt(":type", getRoomType(aRoomId) == rtVM ? 1 : 0)
                .Exec();
            // The message's date becomes the user's read date too. Unlike setLastReadMsgDate, this
            // leaves a mark in owedreadmark alone.
            if (aIsOwnerRead) {
                Query("INSERT OR REPLACE INTO talkroomsub (tr_roomid, trs_readdate) VALUES (:roomid, :date)")
                    .BindText(":roomid", aRoomId)
                    .BindDate(":date", aRecentDate)
                    .Exec();
            }
        });
    });
}

// For a room already stored only the member list and names change; the message, sender, title and
// date passed in are used just for a new row. An existing room therefore keeps its recent message
// when someone joins. The room type is not written here.
bool TDbMgr::setChatRoomAddUsers(const QString& aRoomId, const QString& aUserList,
    const QString& aUserNameList, const QString& aFrom, const QString& aRecentMsg, const QString& aRoomTitle,
    const QDateTime& aDate)
{
    return GuardedWrite([&] {
        Query("INSERT INTO talkroom (tr_roomid, tr_roomusers, tr_roomusernames, tr_recentmsg, "
              "tr_recentsenderid, "
              "tr_roomtitle, tr_recentdate) VALUES (:roomid, :users, :names, :msg, :sender, :title, :date) "
              "ON CONFLICT (tr_roomid) DO UPDATE SET tr_roomusers = excluded.tr_roomusers, "
              "tr_roomusernames = excluded.tr_roomusernames")
            .BindText(":roomid", aRoomId)
            .BindText(":users", aUserList)
            .BindText(":names", aUserNameList)
            .BindText(":msg", aRecentMsg)
            .BindText(":sender", aFrom)
            .BindText(":title", aRoomTitle)
            .BindDate(":date", aDate)
            .Exec();
    });
}

// aUserList and aUserNameList replace the stored lists whole, so they must already be without
// aExitUser. The two writes are separate: the second is tried even when the first failed, and the
// result is true only if both succeeded.
bool TDbMgr::setChatRoomDelUsers(
    const QString& aRoomId, const QString& aUserList, const QString& aUserNameList, const QString& aExitUser)
{
    TLockGuard lock(FSqlSync);
    const bool membersWritten = GuardedWrite([&] {
        Query(
            "UPDATE talkroom SET tr_roomusers = :users, tr_roomusernames = :names WHERE tr_roomid = :roomid")
            .BindText(":users", aUserList)
            .BindText(":names", aUserNameList)
            .BindText(":roomid", aRoomId)
            .Exec();
    });
    const bool readInfoRemoved = GuardedWrite([&] {
        // With the row gone, getOtherMsgReadDate gives the zero date for this member and
        // getOtherMsgReadDates leaves them out.
        Query("DELETE FROM talkroomreadinfo WHERE tr_roomid = :roomid AND trr_talkid = :talkid")
            .BindText(":roomid", aRoomId)
            .BindText(":talkid", aExitUser)
            .Exec();
    });
    return membersWritten && readInfoRemoved;
}

bool TDbMgr::updateVARoomInfo(const QString& aRoomId, int aVAState, const QDateTime& aVAStartDate,
    const nlohmann::ordered_json& aVAInfoJson, const nlohmann::ordered_json& aVAJoinList)
{
    // Other room types have no meeting state, so there is nothing to write and the call counts as
    // a success.
    if (getRoomType(aRoomId) != rtVM)
        return true;
    return GuardedWrite([&] {
        // An update only: when the room has no row yet, nothing is stored and no error is raised.
        // RoomInfoFromRow reads these four columns back.
        Query("UPDATE talkroom SET tr_vastate = :state, tr_vastartdate = :start, tr_vainfo = :info, "
              "tr_joinlist = :joinlist WHERE tr_roomid = :roomid")
            .BindInt(":state", aVAState)
            .BindDate(":start", aVAStartDate)
            .BindText(":info", JsonToRawByteString(aVAInfoJson))
            .BindText(":joinlist", JsonToRawByteString(aVAJoinList))
            .BindText(":roomid", aRoomId)
            .Exec();
    });
}

// The key has a table of its own, so writes to the talkroom row never touch it; the room queries
// fetch it by subquery.
bool TDbMgr::updateSecretKey(const QString& aRoomId, const QString& aSecretKey)
{
    return GuardedWrite([&] {
        Query("INSERT OR REPLACE INTO talksecretroom (tr_roomid, tr_secretkey) VALUES (:roomid, :key)")
            .BindText(":roomid", aRoomId)
            .BindText(":key", aSecretKey)
            .Exec();
    });
}

bool TDbMgr::setRoomExitPending(const QString& aRoomId, bool aPending)
{
    return GuardedWrite([&] {
        // Changes no row for an unknown room and raises nothing, so a true result does not prove
        // that the room exists.
        Query("UPDATE talkroom SET tr_exitpending = :pending WHERE tr_roomid = :roomid")
            .BindInt(":pending", aPending ? 1 : 0)
            .BindText(":roomid", aRoomId)
            .Exec();
    });
}

// A secret room's message kept until the server holds it: one per room, in a
// table of its own kind (the table names are the code's, never input).
struct TDbMgr::TRoomMsgTable {
    // SQLite binds values, not table or column names, so these three are placed into the SQL text
    // itself.
    const char* Table;
    const char* RoomColumn;
    const char* MsgColumn;
};
// The initialisers go by position: table, room column, message column. Swapping two would still
// compile and fail only when the SQL is prepared.
const TDbMgr::TRoomMsgTable TDbMgr::kSecretRoomInvites { "secretroominvite", "si_roomid", "si_jsonmsg" };
const TDbMgr::TRoomMsgTable TDbMgr::kSecretRoomRefusals { "secretroomrefusal", "sr_roomid", "sr_jsonmsg" };

bool TDbMgr::KeepRoomMsg(
    const TRoomMsgTable& aTable, const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg)
{
    // For kSecretRoomInvites this gives "INSERT OR REPLACE INTO secretroominvite (si_roomid,
    // si_jsonmsg) VALUES (:roomid, :json)". The local array keeps the text alive while the lambda
    // uses its pointer.
    const QByteArray sql = QStringLiteral("INSERT OR REPLACE INTO %1 (%2, %3) VALUES (:roomid, :json)")
                               .arg(aTable.Table, aTable.RoomColumn, aTable.MsgColumn)
                               .toUtf8();
    return GuardedWrite([&] {
        Query(sql.constData())
            .BindText(":roomid", aRoomId)
            .BindText(":json", JsonToRawByteString(aJsonMsg))
            .Exec();
    });
}

// Forgetting a room that has no kept message deletes nothing and is no error.
bool TDbMgr::ForgetRoomMsg(const TRoomMsgTable& aTable, const QString& aRoomId)
{
    const QByteArray sql
        = QStringLiteral("DELETE FROM %1 WHERE %2 = :roomid").arg(aTable.Table, aTable.RoomColumn).toUtf8();
    return GuardedWrite([&] { Query(sql.constData()).BindText(":roomid", aRoomId).Exec(); });
}

// Gives the kept messages keyed by room id. A row whose text does not parse is left out of the
// result but stays in the table.
std::map<QString, nlohmann::ordered_json> TDbMgr::RoomMsgs(const TRoomMsgTable& aTable)
{
    const QByteArray sql = QStringLiteral("SELECT %1, %2 FROM %3")
                               .arg(aTable.RoomColumn, aTable.MsgColumn, aTable.Table)
                               .toUtf8();
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query(sql.constData());
    std::map<QString, nlohmann::ordered_json> msgs;
    while (query.Next())
        if (std::optional<nlohmann::ordered_json> msg = dbjson::Parse(query.Text(1)))
            msgs.emplace(query.Text(0), std::move(*msg));
    return msgs;
}

// Empties the title of every room and keeps the rows. Exceptions are caught and logged here, so
// the caller sees a failure only as false.
bool TDbMgr::ClearAllRoomTitle()
{
    TLockGuard lock(FSqlSync);
    try {
        Query("UPDATE talkroom SET tr_roomtitle = ''").Exec();
        return true;
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TDbMgr.ClearAllRoomTitle / Exception : ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// The secret key and the read dates stay: a room closed while empty may come
// back with the next message, and its key with it.
bool TDbMgr::deleteRoomInfos(const QString& aRoomId, bool aIsDeleteMsgs)
{
    return GuardedWrite([&] {
        // One unit: if a later delete raises, the room row and its invitation come back too.
        Atomically([&] {
            Query("DELETE FROM talkroom WHERE tr_roomid = :roomid").BindText(":roomid", aRoomId).Exec();
            Query("DELETE FROM secretroominvite WHERE si_roomid = :roomid")
                .BindText(":roomid", aRoomId)
                .Exec();
            // Not to the members of a room the user left.
            Query("DELETE FROM owedreadmark WHERE orm_roomid = :roomid").BindText(":roomid", aRoomId).Exec();
            // This leaves only the lambda, so the three deletes above are still released as a
            // finished unit.
            if (!aIsDeleteMsgs)
                return;
            // Their ids stay settled: the room's table synced again brings none of them back.
            Query(
                "INSERT OR IGNORE INTO settledmsg (sm_msgid, sm_date) SELECT tm_msgid, tm_date FROM talkmsg "
                "WHERE tr_roomid = :roomid")
                .BindText(":roomid", aRoomId)
                .Exec();
            // Has to come after the ids are copied, since the copy reads them from the room's
            // messages.
            Query("DELETE FROM talkmsgview WHERE roomid = :roomid").BindText(":roomid", aRoomId).Exec();
            ForgetUnshownGoneRows();
            Query("DELETE FROM filemeta WHERE fm_roomid = :roomid").BindText(":roomid", aRoomId).Exec();
        });
    });
}

// Stores the user's read date and, in the same unit, drops an owed mark that this date already
// covers.
bool TDbMgr::setLastReadMsgDate(const QString& aRoomId, const QDateTime& aLastDate)
{
    return GuardedWrite([&] {
        Atomically([&] {
            Query("INSERT OR REPLACE INTO talkroomsub (tr_roomid, trs_readdate) VALUES (:roomid, :date)")
                .BindText(":roomid", aRoomId)
                .BindDate(":date", aLastDate)
                .Exec();
            // With a read date of 10:05, a mark for 10:00 or 10:05 goes and one for 10:10 stays.
            // The comparison works on plain numbers because both sides were written in the same
            // date form.
            Query("DELETE FROM owedreadmark WHERE orm_roomid = :roomid AND orm_readdate <= :date")
                .BindText(":roomid", aRoomId)
                .BindDate(":date", aLastDate)
                .Exec();
        });
    });
}

// Holds at most one mark per room, the latest. With 10:00 stored, a mark for 10:05 replaces both
// date and message, while one for 09:55 or 10:00 changes nothing and still raises no error.
bool TDbMgr::keepOwedReadMark(
    const QString& aRoomId, const QDateTime& aReadDate, const nlohmann::ordered_json& aJsonMsg)
{
    return GuardedWrite([&] {
        Query(
            "INSERT INTO owedreadmark (orm_roomid, orm_readdate, orm_jsonmsg) VALUES (:roomid, :date, :json) "
            "ON CONFLICT (orm_roomid) DO UPDATE SET orm_readdate = excluded.orm_readdate, "
            "orm_jsonmsg = excluded.orm_jsonmsg WHERE excluded.orm_readdate > orm_readdate")
            .BindText(":roomid", aRoomId)
            .BindDate(":date", aReadDate)
            .BindText(":json", JsonToRawByteString(aJsonMsg))
            .Exec();
    });
}

// The date limits the delete to the mark the caller knows of: if a newer one was stored meanwhile,
// say 10:05 after 10:00, forgetting 10:00 leaves it in place.
bool TDbMgr::forgetOwedReadMark(const QString& aRoomId, const QDateTime& aReadDate)
{
    return GuardedWrite([&] {
        Query("DELETE FROM owedreadmark WHERE orm_roomid = :roomid AND orm_readdate <= :date")
            .BindText(":roomid", aRoomId)
            .BindDate(":date", aReadDate)
            .Exec();
    });
}

std::vector<TOwedReadMark> TDbMgr::getOwedReadMarks()
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT orm_roomid, orm_readdate, orm_jsonmsg FROM owedreadmark");
    std::vector<TOwedReadMark> marks;
    // A mark whose message does not parse is skipped, not deleted.
    while (query.Next())
        if (std::optional<nlohmann::ordered_json> msg = dbjson::Parse(query.Text(2)))
            marks.push_back({ query.Text(0), query.Date(1), std::move(*msg) });
    return marks;
}

// Returns the user's own read date, as stored by setLastReadMsgDate or updateRoomInfo, or the zero
// date when the room has none.
QDateTime TDbMgr::getUnreadMsgDate(const QString& aRoomId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT trs_readdate FROM talkroomsub WHERE tr_roomid = :roomid");
    query.BindText(":roomid", aRoomId);
    return query.Next() ? query.Date(0) : TPelkoDateUtil::ZeroDateTime();
}

// The counterpart of getUnreadMsgDate for another member, whose dates are in talkroomreadinfo. No
// row gives the zero date, so a caller can compare without a separate check.
QDateTime TDbMgr::getOtherMsgReadDate(const QString& aRoomId, const QString& aTalkUserId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query
        = Query("SELECT trr_date FROM talkroomreadinfo WHERE tr_roomid = :roomid AND trr_talkid = :talkid");
    query.BindText(":roomid", aRoomId);
    query.BindText(":talkid", aTalkUserId);
    return query.Next() ? query.Date(0) : TPelkoDateUtil::ZeroDateTime();
}

// Tells whether the stored read date is at or past aReadDate: stored 10:00 covers 10:00, 09:59
// does not, and no row covers nothing. For the user's own date aReader is ignored.
bool TDbMgr::readDateCovers(
    const QString& aRoomId, const QString& aReader, bool aIsUser, const QDateTime& aReadDate)
{
    TLockGuard lock(FSqlSync);
    if (aIsUser) {
        TDbQuery query
            = Query("SELECT 1 FROM talkroomsub WHERE tr_roomid = :roomid AND trs_readdate >= :date");
        query.BindText(":roomid", aRoomId).BindDate(":date", aReadDate);
        return query.Next();
    }
    // A member may have more than one row; one that reaches the date is enough.
    TDbQuery query
        = Query("SELECT 1 FROM talkroomreadinfo WHERE tr_roomid = :roomid AND trr_talkid = :talkid "
                "AND trr_date >= :date LIMIT 1");
    query.BindText(":roomid", aRoomId).BindText(":talkid", aReader).BindDate(":date", aReadDate);
    return query.Next();
}

// The index's order, so that of two rows of one member the one
// getOtherMsgReadDate reads is kept.
std::map<QString, QDateTime> TDbMgr::getOtherMsgReadDates(const QString& aRoomId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT trr_talkid, trr_date FROM talkroomreadinfo WHERE tr_roomid = :roomid "
                           "ORDER BY trr_talkid, rowid");
    query.BindText(":roomid", aRoomId);
    std::map<QString, QDateTime> dates;
    // emplace leaves an entry that is already there, so the first row of each member, the one with
    // the lowest rowid, wins.
    while (query.Next())
        dates.emplace(query.Text(0), query.Date(1));
    return dates;
}

// Takes the date from the stored 'wr' messages, not from tr_recentdate of the room row, so the two
// can differ. Without such a message it gives the zero date.
QDateTime TDbMgr::getRecentMsgDate(const QString& aRoomId)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT tm_date FROM talkmsg WHERE tr_roomid = :roomid AND tm_msgtype = 'wr' "
                           "ORDER BY tm_date DESC LIMIT 1");
    query.BindText(":roomid", aRoomId);
    return query.Next() ? query.Date(0) : TPelkoDateUtil::ZeroDateTime();
}
