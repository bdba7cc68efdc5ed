// Contacts, the organisation chart and macros.
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"

#include <sqlite3.h>

namespace {

// Keeps the buddy, organisation chart and macro tables: most single writes run through
// GuardedWrite, whose bool is handed back, while reads hold FSqlSync or go through ReadApart.
// Buddy changes meet in WriteBuddy, where the kind picks the statement, whether they come singly
// or as a batch. Names and telephone numbers are brought to their stored form on the way in, and
// loadBuddys takes the number's mark off again on the way out.
constexpr int kMaxNameLength = 30;
// The mark that StoredTel puts in front counts too, so 19 characters of the number itself fit.
constexpr int kMaxTelLength = 20;

// The display name: the name, or the user id when the name is blank.
QString StoredUserName(const TBuddyRow& aBuddy)
{
    // Trimming serves the test only: a name of spaces gives the user id, while " Kim" is stored
    // with its space. The cut applies to either one.
    return (aBuddy.UserName.trimmed().isEmpty() ? aBuddy.UserId : aBuddy.UserName).left(kMaxNameLength);
}

// The leading "_" keeps the number text: older tables read "010..." as a number.
QString StoredTel(const QString& aTel)
{
    // "01012345678" becomes "_01012345678", and an empty number is stored as "_", which loadBuddys
    // turns back into an empty one.
    return (u'_' + aTel).left(kMaxTelLength);
}

} // namespace

bool TDbMgr::addBuddy(const TBuddyRow& aBuddy)
{
    return GuardedWrite([&] { WriteBuddy({ bwAdd, aBuddy }); });
}

bool TDbMgr::delBuddy(const QString& aTalkId)
{
    return GuardedWrite([&] {
        Query("DELETE FROM talkbuddys WHERE tb_talkid = :talkid").BindText(":talkid", aTalkId).Exec();
    });
}

bool TDbMgr::checkBuddyExist(const QString& aTalkid)
{
    // Declared before the query, so the query is destroyed while the lock is still held.
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT 1 FROM talkbuddys WHERE tb_talkid = :talkid");
    query.BindText(":talkid", aTalkid);
    return query.Next();
}

bool TDbMgr::updateBuddyProfile(const TBuddyRow& aBuddy, bool aPicUpdate)
{
    Q_UNUSED(aPicUpdate);
    // This kind only updates: an unknown talk id adds no row, and the user id and picture columns
    // stay as they are.
    return GuardedWrite([&] { WriteBuddy({ bwProfile, aBuddy }); });
}

bool TDbMgr::updateBuddyState(const TBuddyRow& aBuddy)
{
    return GuardedWrite([&] { WriteBuddy({ bwState, aBuddy }); });
}

// Takes no lock and catches nothing itself, so the caller decides whether the change stands alone
// under GuardedWrite or joins the transaction of WriteBuddiesAtOnce.
void TDbMgr::WriteBuddy(const TBuddyWrite& aWrite)
{
    const TBuddyRow& buddy = aWrite.Row;
    if (aWrite.Kind == bwState) {
        Query("UPDATE talkbuddys SET tb_additionalinfo = :info WHERE tb_talkid = :talkid")
            .BindText(":info", buddy.AdditionalInfo)
            .BindText(":talkid", buddy.TalkId)
            .Exec();
        return;
    }
    // bwAdd skips the update and writes the whole row, picture included. The other kinds first try
    // to change the row in place, which keeps the stored picture.
    if (aWrite.Kind != bwAdd) {
        TDbQuery update
            = Query("UPDATE talkbuddys SET tb_username = :name, tb_usernicname = :nick, tb_usertel = :tel, "
                    "tb_additionalinfo = :info WHERE tb_talkid = :talkid");
        update.BindText(":name", StoredUserName(buddy))
            .BindText(":nick", buddy.UserNicName.left(kMaxNameLength))
            .BindText(":tel", StoredTel(buddy.UserTel))
            .BindText(":info", buddy.AdditionalInfo)
            .BindText(":talkid", buddy.TalkId)
            .Exec();
        // Zero changes means no such talk id: a profile write ends there, and a remaining kind
        // goes on to insert the buddy. SQLite counts a matched row as changed even when its values
        // stay the same, so an identical row is not inserted again.
        if (aWrite.Kind == bwProfile || update.Changes() > 0)
            return;
    }
    Query("INSERT OR REPLACE INTO talkbuddys (tb_talkid, tb_userid, tb_username, tb_usernicname, "
          "tb_usertel, tb_additionalinfo, tb_userpic, tb_tnailpicver) "
          "VALUES (:talkid, :userid, :name, :nick, :tel, :info, :pic, :picver)")
        .BindText(":talkid", buddy.TalkId)
        .BindText(":userid", buddy.UserId)
        .BindText(":name", StoredUserName(buddy))
        .BindText(":nick", buddy.UserNicName.left(kMaxNameLength))
        .BindText(":tel", StoredTel(buddy.UserTel))
        .BindText(":info", buddy.AdditionalInfo)
        .BindText(":pic", buddy.PicBase64Img)
        .BindInt(":picver", buddy.ThumbNailPicVer)
        .Exec();
}

bool TDbMgr::writeBuddies(const std::vector<TBuddyWrite>& aWrites)
{
    // A commit per change costs about ten times a change inside a transaction.
    if (aWrites.size() > 1 && WriteBuddiesAtOnce(aWrites))
        return true;
    // Reached with an empty list (the answer is then true), with a single write, or with a batch
    // whose transaction failed, which is replayed from its first element.
    bool written = true;
    // The write stands left of && so that an earlier failure does not skip it: with results true,
    // false, true the third row is still written and the answer is false.
    for (const TBuddyWrite& write : aWrites)
        written = GuardedWrite([&] { WriteBuddy(write); }) && written;
    return written;
}

bool TDbMgr::WriteBuddiesAtOnce(const std::vector<TBuddyWrite>& aWrites)
{
    return InOneTransaction([&] {
        for (const TBuddyWrite& write : aWrites) {
            try {
                WriteBuddy(write);
            } catch (const std::exception& e) {
                AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(e.what()));
                // Most failures undo their own statement only; some (a full
                // disk, a trigger's rollback) end the whole transaction.
                if (sqlite3_get_autocommit(FSqlConn))
                    return false;
            }
        }
        // Reached even when single rows failed on the way: true speaks for the batch as a whole,
        // and those rows show up only in the log.
        return true;
    });
}

bool TDbMgr::updateBuddyPicThumbnail(const std::vector<TBuddyRow>& aBuddyList)
{
    if (aBuddyList.empty())
        return true;
    TLockGuard lock(FSqlSync);
    try {
        Atomically([&] {
            TDbQuery query = Query("UPDATE talkbuddys SET tb_userpic = :pic, tb_tnailpicver = :picver WHERE "
                                   "tb_talkid = :talkid");
            for (const TBuddyRow& buddy : aBuddyList) {
                query.BindText(":pic", buddy.PicBase64Img)
                    .BindInt(":picver", buddy.ThumbNailPicVer)
                    .BindText(":talkid", buddy.TalkId)
                    .Exec();
                // SQLite refuses new bindings on a statement that was stepped and not reset, so
                // the next round depends on this.
                query.Reset();
            }
        });
        return true;
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TDbMgr.updateBuddyPicThumbnail / Exception : ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Telephone numbers are stored behind "_"; older rows kept mobile numbers as
// numbers, which lost the leading zero ("1012345678"): it is put back and the
// row rewritten in the current form.
void TDbMgr::loadBuddys(std::vector<TBuddyRow>& aBuddyList, bool aIsNeedTableClear)
{
    // Clears every row but the one of FTalkId. The block lets go of the lock before the read
    // starts.
    if (aIsNeedTableClear) {
        TLockGuard lock(FSqlSync);
        Query("DELETE FROM talkbuddys WHERE tb_talkid <> :mine").BindText(":mine", FTalkId).Exec();
    }
    // Rows to rewrite are collected here and written after the read, not from inside its callback.
    std::vector<TBuddyRow> repaired;
    ReadApart("talkbuddys",
        "SELECT tb_talkid, tb_userid, tb_username, tb_usernicname, tb_usertel, tb_userpic, tb_tnailpicver, "
        "tb_additionalinfo FROM talkbuddys ORDER BY tb_username",
        [&](const TDbQuery& aRow) {
            TBuddyRow buddy;
            buddy.TalkId = aRow.Text(0);
            buddy.UserId = aRow.Text(1);
            buddy.UserName = aRow.Text(2);
            buddy.UserNicName = aRow.Text(3);
            buddy.UserTel = aRow.Text(4);
            buddy.PicBase64Img = aRow.Text(5);
            buddy.ThumbNailPicVer = int(aRow.Int(6));
            buddy.AdditionalInfo = aRow.Text(7);
            // "_0212345678" is read as "0212345678" and "1012345678" as "01012345678"; a number of
            // another form is passed on as stored.
            if (buddy.UserTel.startsWith(u'_')) {
                buddy.UserTel.remove(0, 1);
            } else if (buddy.UserTel.startsWith(QLatin1String("10"))) {
                buddy.UserTel.prepend(u'0');
                // Copied before the move below empties buddy, and ahead of the blank-id test, so a
                // row left out of the list can still have its number repaired.
                repaired.push_back(buddy);
            }
            // Rows with a blank talk id or user id are not handed out; the others are appended to
            // what aBuddyList already holds.
            if (!buddy.TalkId.trimmed().isEmpty() && !buddy.UserId.trimmed().isEmpty())
                aBuddyList.push_back(std::move(buddy));
        });
    if (repaired.empty())
        return;
    TLockGuard lock(FSqlSync);
    Atomically([&] {
        TDbQuery update = Query("UPDATE talkbuddys SET tb_usertel = :tel WHERE tb_talkid = :talkid");
        for (const TBuddyRow& buddy : repaired) {
            // Writes "_01012345678" for the example above, which the next load takes by its first
            // branch, so the row is not collected again.
            update.BindText(":tel", u'_' + buddy.UserTel).BindText(":talkid", buddy.TalkId).Exec();
            update.Reset();
        }
    });
}

// A failed insert must not leave the domain without its chart.
bool TDbMgr::updateOrgChart(
    const QString& aOrgID, const QString& aFileUrl, int aOrgVer, const nlohmann::ordered_json& aOrgChart)
{
    return GuardedWrite([&] {
        Atomically([&] {
            // Empties the table whatever the id, so one chart is kept and the loaders can take the
            // first row.
            Query("DELETE FROM orgchart").Exec();
            Query("INSERT INTO orgchart (oc_id, oc_ver, oc_fileurl, oc_orgchart) VALUES (:id, :ver, :url, "
                  ":chart)")
                .BindText(":id", aOrgID)
                .BindInt(":ver", aOrgVer)
                .BindText(":url", aFileUrl)
                .BindText(":chart", JsonToRawByteString(aOrgChart))
                .Exec();
        });
    });
}

// Copies the texts out in the callback and parses after ReadApart returns. On an empty table the
// three out parameters keep the caller's values and the result is nullopt.
std::optional<nlohmann::ordered_json> TDbMgr::loadOrgChart(QString& aOCID, QString& aOCFileUrl, int& aOCVer)
{
    std::optional<QString> chart;
    ReadApart("orgchart",
        "SELECT oc_id, oc_fileurl, oc_ver, oc_orgchart FROM orgchart ORDER BY rowid LIMIT 1",
        [&](const TDbQuery& aRow) {
            aOCID = aRow.Text(0);
            aOCFileUrl = aRow.Text(1);
            aOCVer = int(aRow.Int(2));
            chart = aRow.Text(3);
        });
    // A large organisation's chart takes long to parse: nothing of the store is held meanwhile.
    return chart ? dbjson::Parse(*chart) : std::nullopt;
}

// Picks its row by the same order as loadOrgChart but leaves the chart text unread, so the version
// is had without parsing. False means the table is empty, with the arguments untouched.
bool TDbMgr::loadOrgChartVersion(QString& aOCID, QString& aOCFileUrl, int& aOCVer)
{
    TLockGuard lock(FSqlSync);
    TDbQuery query = Query("SELECT oc_id, oc_fileurl, oc_ver FROM orgchart ORDER BY rowid LIMIT 1");
    if (!query.Next())
        return false;
    aOCID = query.Text(0);
    aOCFileUrl = query.Text(1);
    aOCVer = int(query.Int(2));
    return true;
}

bool TDbMgr::addMacro(
    const QString& aName, const QString& aRoomId, const QString& aToList, const QString& aShortCut)
{
    return GuardedWrite([&] {
        Query("INSERT OR REPLACE INTO macro (mc_name, mc_roomid, mc_tolist, mc_shortcut) "
              "VALUES (:name, :roomid, :tolist, :shortcut)")
            .BindText(":name", aName)
            .BindText(":roomid", aRoomId)
            .BindText(":tolist", aToList)
            .BindText(":shortcut", aShortCut)
            .Exec();
    });
}

// Keyed by room, not by name: every macro stored for the room goes.
bool TDbMgr::delMacro(const QString& aRoomid)
{
    return GuardedWrite(
        [&] { Query("DELETE FROM macro WHERE mc_roomid = :roomid").BindText(":roomid", aRoomid).Exec(); });
}

void TDbMgr::loadMacros(std::vector<TMacroInfo>& aList)
{
    TLockGuard lock(FSqlSync);
    // Appends in rowid order without emptying aList first, so a second call on the same list
    // repeats its entries.
    TDbQuery query = Query("SELECT mc_name, mc_roomid, mc_tolist, mc_shortcut FROM macro ORDER BY rowid");
    while (query.Next()) {
        TMacroInfo macro;
        macro.FMacroName = query.Text(0);
        macro.FRoomId = query.Text(1);
        macro.FToList = query.Text(2);
        macro.FShortKey = query.Text(3);
        aList.push_back(std::move(macro));
    }
}
