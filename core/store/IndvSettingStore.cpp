/*
 * Keeps the user's settings in small SQLite tables that share the database manager's connection.
 * Loads run one query and pass its rows to a callback, while changes go through Write, which lends
 * a TWriter to the caller's function inside a transaction. Each operation takes the SQL lock
 * before it asks for the connection and holds it until it returns. CreateTables has to come before
 * the rest on a new database.
 */
#include "core/store/IndvSettingStore.h"

#include "core/store/DbMgr.h"
#include "core/store/DbQuery.h"

namespace {

// WriteUpdate and LoadUpdate share this id, so the table holds one row that each write replaces.
constexpr const char* kIndvSettingRowId = "indvSetting";

// Tables that exist are left as they are, so a column added here would not reach an older
// database.
const char* const kCreateTables[] = {
    "CREATE TABLE if not exists indvSetting (  is_id TEXT primary key,  is_update TEXT not null ) ",
    "CREATE TABLE if not exists categories (  cat_id TEXT primary key,  cat_updtag TEXT not null );",
    "CREATE TABLE if not exists rmtitles (  rt_id TEXT primary key,  rt_title TEXT not null );",
    "CREATE TABLE if not exists categories_roomtitle (  cat_id TEXT primary key ); ",
};

} // namespace

void TIndvSettingStore::TWriter::WriteRoomTitle(const QString& aRoomId, const QString& aTitle)
{
    // The primary key makes this an insert or an overwrite: writing "A" and then "B" for one room
    // leaves a single row with "B".
    TDbQuery(FDb, "Replace into rmtitles (rt_id, rt_title) values ( :f_id, :f_title )")
        .BindText(":f_id", aRoomId)
        .BindText(":f_title", aTitle)
        .Exec();
}

void TIndvSettingStore::TWriter::DeleteRoomTitle(const QString& aRoomId)
{
    TDbQuery(FDb, "delete from rmtitles where rt_id = :f_id").BindText(":f_id", aRoomId).Exec();
}

void TIndvSettingStore::TWriter::DeleteAllRoomTitles()
{
    ExecSql(FDb, "delete from rmtitles");
}

void TIndvSettingStore::TWriter::WriteCategory(const QString& aCatId, const QString& aUpdTag)
{
    TDbQuery(FDb, "Replace into categories (cat_id, cat_updtag) values (:f_id, :f_updtag)")
        .BindText(":f_id", aCatId)
        .BindText(":f_updtag", aUpdTag)
        .Exec();
}

void TIndvSettingStore::TWriter::MarkRoomTitleCategory(const QString& aCatId)
{
    TDbQuery(FDb, "Replace into categories_roomtitle (cat_id) values (:f_id)")
        .BindText(":f_id", aCatId)
        .Exec();
}

void TIndvSettingStore::TWriter::WriteUpdate(const QString& aUpdate)
{
    TDbQuery(FDb, "Replace into indvSetting (is_id, is_update) values (:f_id, :f_update)")
        .BindText(":f_id", QLatin1String(kIndvSettingRowId))
        .BindText(":f_update", aUpdate)
        .Exec();
}

TIndvSettingStore::TIndvSettingStore(TDbMgr& aDBMgr)
    : FDBMgr(aDBMgr)
{
}

void TIndvSettingStore::CreateTables()
{
    TLockGuard dbLock(FDBMgr.SqlLock());
    sqlite3* db = FDBMgr.SQLConn();
    for (const char* sql : kCreateTables)
        ExecSql(db, sql);
}

QString TIndvSettingStore::LoadUpdate()
{
    TLockGuard dbLock(FDBMgr.SqlLock());
    TDbQuery query(FDBMgr.SQLConn(), "select * from indvSetting where is_id = :f_id");
    query.BindText(":f_id", QLatin1String(kIndvSettingRowId));
    return query.Next() ? query.Text("is_update") : QString();
}

void TIndvSettingStore::LoadCategories(const std::function<void(const TCategoryRow&)>& aEach)
{
    TLockGuard dbLock(FDBMgr.SqlLock());
    TDbQuery query(FDBMgr.SQLConn(), "select * from categories");
    // The callback runs with the lock held and the query still open, so slow work in it holds up
    // the other users of the database.
    while (query.Next())
        aEach({ query.Text("cat_id"), query.Text("cat_updtag") });
}

void TIndvSettingStore::LoadRoomTitles(const std::function<void(const TRoomTitleRow&)>& aEach)
{
    TLockGuard dbLock(FDBMgr.SqlLock());
    TDbQuery query(FDBMgr.SQLConn(), "select * from rmtitles");
    while (query.Next())
        aEach({ query.Text("rt_id"), query.Text("rt_title") });
}

void TIndvSettingStore::LoadLegacyRoomTitles(const std::function<void(const TRoomTitleRow&)>& aEach)
{
    TLockGuard dbLock(FDBMgr.SqlLock());
    // The columns are read by position below, so their order here matters. A NULL title fails the
    // comparison too and is left out.
    TDbQuery query(FDBMgr.SQLConn(), "select tr_roomid, tr_roomtitle from talkroom where tr_roomtitle <> ''");
    while (query.Next())
        aEach({ query.Text(0), query.Text(1) });
}

// Afterwards LoadLegacyRoomTitles finds nothing, so titles worth keeping must be committed through
// Write first.
void TIndvSettingStore::ClearLegacyRoomTitles()
{
    TLockGuard dbLock(FDBMgr.SqlLock());
    ExecSql(FDBMgr.SQLConn(), "update talkroom set tr_roomtitle = ''");
}

void TIndvSettingStore::Write(const std::function<void(TWriter&)>& aWrites)
{
    // Held until the transaction has ended, so no statement of another lock holder can slip into
    // it.
    TLockGuard dbLock(FDBMgr.SqlLock());
    sqlite3* db = FDBMgr.SQLConn();
    // Lives on this stack frame: aWrites must not keep the reference after it returns.
    TWriter writer(db);
    InTransaction(db, [&] { aWrites(writer); });
}
