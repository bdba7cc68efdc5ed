// Connection, schema, the opening sequence and the migration of the legacy file.
#include "core/store/DbMgr.h"

#include "core/store/DbFiles.h"
#include "foundation/base/PelkoDateUtil.h"

#include <QFileInfo>
#include <QStringList>
#include <sqlite3.h>

namespace {

const QString kCurrentFileName = QStringLiteral("QuenzaV2.db3");
const QString kLegacyFileName = QStringLiteral("Quenza.db3");
const QString kInMemory = QStringLiteral(":memory:");

// Declared types are part of the stored format: STRING(n) gives NUMERIC
// affinity, TEXT keeps text as it is. The rebuild checks below look for the
// old declarations, so none of them may appear here.
constexpr const char* kTalkRoomColumns
    = "tr_roomid STRING(80) UNIQUE NOT NULL, tr_roomusers TEXT NOT NULL, tr_roomusernames TEXT NOT NULL, "
      "tr_recentmsg TEXT, tr_recentsenderid TEXT, tr_roomtitle TEXT, tr_roomtype INTEGER, tr_vastate "
      "INTEGER, "
      "tr_vastartdate DATETIME, tr_vainfo TEXT, tr_joinlist TEXT, tr_recentdate DATETIME, "
      "tr_exitpending INTEGER NOT NULL DEFAULT 0";
constexpr const char* kTalkBuddysColumns = "tb_talkid TEXT UNIQUE NOT NULL, tb_userid TEXT, tb_username "
                                           "TEXT, tb_usertel TEXT, tb_usernicname TEXT, "
                                           "tb_additionalinfo TEXT, tb_userpic TEXT";
constexpr const char* kOrgChartColumns
    = "oc_id String(100) UNIQUE NOT NULL, oc_ver INTEGER NOT NULL, oc_fileurl TEXT, oc_orgchart TEXT";

QString CreateTableSql(const QString& table, const char* columns)
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2);").arg(table, QString::fromLatin1(columns));
}

// The message's row takes its sender (tm_senderid) at its side, so that the
// unread count reads it without a lookup in talkmsgsub. The sender, talk id
// "#" user id, is the last entry of the recipients: "to", ";" and "from".
QString TalkMsgViewInsertTrigger()
{
    return QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS talkmsgview_insert INSTEAD OF INSERT ON talkmsgview BEGIN "
        "INSERT INTO talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, tm_msgstate, tm_date, tm_msgtype, "
        "tm_senderid) "
        "VALUES (NEW.msgid, NEW.roomid, NEW.jsonmsg, NEW.msgstate, NEW.msgdate, NEW.msgtype, %1); "
        "INSERT INTO talkmsgcontent (rowid, content) "
        "VALUES ((SELECT rowid FROM talkmsg WHERE tm_msgid = NEW.msgid), NEW.content); "
        "INSERT INTO talkmsgsub (tm_msgid, tms_to, tms_readcnt) VALUES (NEW.msgid, NEW.msgto, NEW.readcnt); "
        "END;")
        .arg(LastEntrySql("NEW.msgto"));
}

// Every table, index, view and trigger of the store, each created only when missing.
QByteArray SchemaScript()
{
    QString sql;
    sql += CreateTableSql("talkroom", kTalkRoomColumns);
    sql += "CREATE TABLE IF NOT EXISTS talksecretroom (tr_roomid STRING(80) UNIQUE, tr_secretkey "
           "STRING(200));";
    // The invitation of a secret room this device made, until the server is known to hold it.
    sql += "CREATE TABLE IF NOT EXISTS secretroominvite (si_roomid TEXT PRIMARY KEY, si_jsonmsg TEXT NOT "
           "NULL);";
    // The user's refusal of a secret room's invitation, until the server is known to hold it.
    sql += "CREATE TABLE IF NOT EXISTS secretroomrefusal (sr_roomid TEXT PRIMARY KEY, sr_jsonmsg TEXT NOT "
           "NULL);";
    sql += "CREATE TABLE IF NOT EXISTS talkroomsub (tr_roomid STRING(80) UNIQUE, trs_readdate DATETIME);";
    // The user's latest read mark of a room that the server has not taken yet.
    sql += "CREATE TABLE IF NOT EXISTS owedreadmark (orm_roomid TEXT PRIMARY KEY, orm_readdate DATETIME NOT "
           "NULL, orm_jsonmsg TEXT NOT NULL);";
    sql += "CREATE TABLE IF NOT EXISTS talkroomreadinfo (tr_roomid STRING(80), trr_talkid STRING(30), "
           "trr_date DATETIME);";
    sql += "CREATE INDEX IF NOT EXISTS talkroomreadinfo_rid_talkid_idx ON talkroomreadinfo (tr_roomid, "
           "trr_talkid);";
    sql += "CREATE TABLE IF NOT EXISTS talkmsg (tm_msgid STRING(30) UNIQUE NOT NULL, tr_roomid STRING(80), "
           "tm_jsonmsg TEXT NOT NULL, tm_date DATETIME, tm_msgstate INTEGER, tm_msgtype STRING(2), "
           "tm_senderid TEXT);";
    sql += "DROP INDEX IF EXISTS TALKMSG_RMID_MSGID_IDX;";
    sql += "CREATE INDEX IF NOT EXISTS TALKMSG_RMID_date_IDX ON talkmsg (tr_roomid, tm_date DESC);";
    // Only the few messages still being sent: the start marks them failed
    // without reading the whole table. Its queries name the state as the
    // literal 0 (msTrySend), as a partial index needs.
    sql += "CREATE INDEX IF NOT EXISTS talkmsg_sending_idx ON talkmsg (tm_msgtype) WHERE tm_msgstate = 0;";
    // This device's messages that the server does not hold (being sent or
    // failed): few, and its invitations are read at every start. Its queries
    // name the state as the index does.
    sql += "CREATE INDEX IF NOT EXISTS talkmsg_unsent_idx ON talkmsg (tm_msgtype, tm_date) "
           "WHERE tm_msgstate <> 1;";
    sql += "CREATE TABLE IF NOT EXISTS talkmsgsub (tm_msgid STRING(30) UNIQUE NOT NULL, tms_to TEXT, "
           "tms_readcnt INTEGER, FOREIGN KEY (tm_msgid) REFERENCES talkmsg (tm_msgid) ON DELETE CASCADE);";
    sql += "CREATE VIRTUAL TABLE IF NOT EXISTS talkmsgcontent USING fts3;";
    // A message is stored and removed only through this view, so its three rows
    // come and go together. The content row takes the message's rowid; looking
    // it up by id (rather than the last insert) stays right under INSERT OR IGNORE.
    sql += "CREATE VIEW IF NOT EXISTS talkmsgview AS SELECT talkmsgcontent.rowid AS rowid, "
           "talkmsg.tm_msgid AS msgid, talkmsg.tr_roomid AS roomid, talkmsg.tm_date AS msgdate, "
           "talkmsg.tm_msgstate AS msgstate, talkmsg.tm_msgtype AS msgtype, talkmsgsub.tms_to AS msgto, "
           "talkmsgsub.tms_readcnt AS readcnt, talkmsg.tm_jsonmsg AS jsonmsg, talkmsgcontent.content AS "
           "content "
           "FROM talkmsg JOIN talkmsgsub ON talkmsgsub.tm_msgid = talkmsg.tm_msgid "
           "JOIN talkmsgcontent ON talkmsgcontent.rowid = talkmsg.rowid;";
    sql += TalkMsgViewInsertTrigger();
    sql += "CREATE TRIGGER IF NOT EXISTS talkmsgview_delete INSTEAD OF DELETE ON talkmsgview BEGIN "
           "DELETE FROM talkmsgsub WHERE tm_msgid = OLD.msgid; "
           "DELETE FROM talkmsgcontent WHERE rowid = OLD.rowid; "
           "DELETE FROM talkmsg WHERE rowid = OLD.rowid; "
           "END;";
    // Kept messages and settled ids carry their message's date: once the
    // store has synced well past it they are pruned (pruneSyncRecords).
    sql += "CREATE TABLE IF NOT EXISTS pendingsyncmsg (ps_id INTEGER PRIMARY KEY AUTOINCREMENT, ps_msgid "
           "TEXT UNIQUE NOT NULL, ps_kind INTEGER NOT NULL, ps_jsonmsg TEXT NOT NULL, ps_seq INTEGER, "
           "ps_acted INTEGER NOT NULL DEFAULT 0, ps_answerid TEXT, ps_date DATETIME);";
    sql += "CREATE TABLE IF NOT EXISTS settledmsg (sm_msgid TEXT PRIMARY KEY NOT NULL, sm_date DATETIME) "
           "WITHOUT ROWID;";
    // Marks of the store's sync by name: "syncedthrough", the newest date of
    // the messages that runs shown brought.
    sql += "CREATE TABLE IF NOT EXISTS syncmark (mk_name TEXT PRIMARY KEY NOT NULL, mk_value) WITHOUT ROWID;";
    // The rows of talkmsg (su_from, su_to] a sync run stored whose rooms have
    // not learned of them yet: a row a run adds, a run's next batch extends.
    sql += "CREATE TABLE IF NOT EXISTS syncunshown (su_run INTEGER NOT NULL, su_from INTEGER NOT NULL, su_to "
           "INTEGER NOT NULL);";
    sql += "CREATE INDEX IF NOT EXISTS syncunshown_to_idx ON syncunshown (su_to);";
    sql += CreateTableSql("talkbuddys", kTalkBuddysColumns);
    sql += CreateTableSql("orgchart", kOrgChartColumns);
    sql += "CREATE TABLE IF NOT EXISTS macro (mc_name STRING(100) NOT NULL, mc_roomid STRING(80) UNIQUE NOT "
           "NULL, "
           "mc_tolist TEXT NOT NULL, mc_shortcut STRING(30) NOT NULL);";
    sql += "CREATE TABLE IF NOT EXISTS filemeta (fm_msgid string(30) PRIMARY KEY, fm_fname string(255) not "
           "null, "
           "fm_savedfname string(255), fm_writedate DATETIME, fm_roomid string(80));";
    return sql.toUtf8();
}

// The CREATE text of a table as sqlite_master keeps it; empty when there is none.
QString TableSql(sqlite3* db, const QString& table)
{
    TDbQuery query(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = :name");
    query.BindText(":name", table);
    return query.Next() ? query.Text(0) : QString();
}

QStringList TableColumns(sqlite3* db, const QString& table)
{
    TDbQuery query(db, "SELECT name FROM pragma_table_info(:table)");
    query.BindText(":table", table);
    QStringList columns;
    while (query.Next())
        columns << query.Text(0);
    return columns;
}

QStringList ColumnNames(const char* declaration)
{
    QStringList names;
    for (const QString& column : QString::fromLatin1(declaration).split(','))
        names << column.trimmed().section(' ', 0, 0);
    return names;
}

} // namespace

TDbMgr::TDbMgr(
    const QString& aPath, const QString& aTalkId, const QString& aUUID, bool aPubDev, const QString& aUserID)
    : FTalkId(aTalkId)
    , FUserID(aUserID)
    , FPubDev(aPubDev)
    , FLastBackupDate(TPelkoDateUtil::ZeroDateTime())
    , FNow([] { return QDateTime::currentDateTime(); })
{
    Q_UNUSED(aUUID);
    if (FPubDev) {
        FDbFileName = kInMemory;
        return;
    }
    FDbFileName = aPath + kCurrentFileName;
    const QString legacyFile = aPath + kLegacyFileName;
    if (QFileInfo::exists(FDbFileName) || !QFileInfo::exists(legacyFile)) {
        ReadSideIni();
        return;
    }
    doDBMigration(legacyFile);
}

TDbMgr::~TDbMgr()
{
    FInited = false;
    CloseConnection();
}

sqlite3* TDbMgr::SQLConn()
{
    TLockGuard lock(FSqlSync);
    OpenConnection();
    return FSqlConn;
}

TDbQuery TDbMgr::Query(const char* sql)
{
    OpenConnection();
    return FStatements.Query(FSqlConn, sql);
}

QString TDbMgr::FolderOfDatabase() const
{
    return QFileInfo(FDbFileName).absolutePath() + '/';
}

void TDbMgr::OpenConnection()
{
    if (FSqlConn)
        return;
    FSqlConn = dbfiles::OpenDatabase(FDbFileName, false, true).release();
    onDataBaseV2Connected();
}

void TDbMgr::CloseConnection()
{
    FStatements.Clear();
    dbfiles::TDbHandle closing(FSqlConn);
    FSqlConn = nullptr;
}

void TDbMgr::ReadApart(const char* aTable, const char* aSql, const std::function<void(const TDbQuery&)>& aRow)
{
    TLockGuard readLock(FReadSync);
    const auto readRows = [&](TDbQuery& aQuery) {
        for (bool first = true; aQuery.Next(); first = false) {
            if (first && FOnReadApart)
                FOnReadApart(aTable);
            aRow(aQuery);
        }
    };
    if (FPubDev) {
        TLockGuard lock(FSqlSync);
        TDbQuery query = Query(aSql);
        readRows(query);
        return;
    }
    {
        // The main connection makes the file, its schema and its journal.
        TLockGuard lock(FSqlSync);
        OpenConnection();
    }
    const dbfiles::TDbHandle reader = dbfiles::OpenDatabase(FDbFileName, true, true);
    TDbQuery query(reader.get(), aSql);
    readRows(query);
}

void TDbMgr::setOnReadApart(std::function<void(const char* aTable)> aProbe)
{
    TLockGuard readLock(FReadSync);
    FOnReadApart = std::move(aProbe);
}

// Runs at the first connect, and again after a restore has cleared FInited:
// the schema script, then the rebuilds of tables in old layouts and the column
// additions, each step on its own so that one failure does not stop the others.
void TDbMgr::onDataBaseV2Connected()
{
    if (FInited)
        return;
    try {
        ExecSchemaScript(FSqlConn);
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("DB Table Init Failed. : ") + QString::fromUtf8(e.what()));
        try {
            ExecSchemaScript(FSqlConn);
        } catch (const std::exception& retryError) {
            AddLog(lolError,
                QStringLiteral("DB Table Retry Init Failed. : ") + QString::fromUtf8(retryError.what()));
        }
    }
    FInited = true;

    const std::pair<const char*, void (TDbMgr::*)()> steps[] = {
        { "PatchSchemaTalkBuddys", &TDbMgr::PatchSchemaTalkBuddys },
        { "PatchSchemaTalkRoom", &TDbMgr::PatchSchemaTalkRoom },
        { "PatchSchemaOrgChart", &TDbMgr::PatchSchemaOrgChart },
        { "AlterSchema", &TDbMgr::AlterSchema },
    };
    for (const auto& [name, step] : steps) {
        try {
            (this->*step)();
        } catch (const std::exception& e) {
            AddLog(lolError,
                QStringLiteral("TDbMgr.onDataBaseV2Connected / %1 / Exception : %2")
                    .arg(QString::fromLatin1(name), QString::fromUtf8(e.what())));
        }
    }
}

void TDbMgr::ExecSchemaScript(sqlite3* db)
{
    static const QByteArray script = SchemaScript();
    InTransaction(db, [&] { ExecSql(db, script.constData()); });
}

// Moves `table` to the current declaration `columns`, keeping its rows: the
// listed columns that the old table has are copied to <table>_new and back.
// One transaction, so a failure leaves the old table as it was; rows left in a
// <table>_new by an interrupted older rebuild are taken along.
void TDbMgr::RebuildTable(const char* table, const char* columns, const char* copiedColumns)
{
    const QString name = QString::fromLatin1(table);
    const QString temp = name + "_new";
    const QStringList oldColumns = TableColumns(FSqlConn, name);
    QStringList copied;
    for (const QString& column : ColumnNames(copiedColumns)) {
        if (oldColumns.contains(column, Qt::CaseInsensitive))
            copied << column;
    }
    const QString list = copied.join(", ");
    const QString script = CreateTableSql(temp, columns)
        + QStringLiteral("INSERT OR IGNORE INTO %1 (%2) SELECT %2 FROM %3;").arg(temp, list, name)
        + QStringLiteral("DROP TABLE %1;").arg(name) + CreateTableSql(name, columns)
        + QStringLiteral("INSERT OR IGNORE INTO %1 (%2) SELECT %2 FROM %3;").arg(name, list, temp)
        + QStringLiteral("DROP TABLE %1;").arg(temp);
    const QByteArray sql = script.toUtf8();
    InTransaction(FSqlConn, [&] { ExecSql(FSqlConn, sql.constData()); });
}

// Old files declared the ids as STRING(n), which stored numeric ids as numbers.
// The thumbnail versions are not carried over: thumbnails are fetched again.
void TDbMgr::PatchSchemaTalkBuddys()
{
    const QString sql = TableSql(FSqlConn, "talkbuddys");
    if (sql.isEmpty() || (!sql.contains("tb_talkid STRING(10)") && !sql.contains("tb_userid String(30)")))
        return;
    RebuildTable("talkbuddys", kTalkBuddysColumns, kTalkBuddysColumns);
    AddLog(lolSysInfo, QStringLiteral("TDbMgr.PatchSchemaTalkBuddys / talkbuddys schema Patch success"));
}

void TDbMgr::PatchSchemaTalkRoom()
{
    if (!TableSql(FSqlConn, "talkroom").contains("tr_recentsenderid STRING", Qt::CaseInsensitive))
        return;
    RebuildTable("talkroom", kTalkRoomColumns, kTalkRoomColumns);
    FTalkRoomSchemaChanged = true;
    AddLog(lolSysInfo, QStringLiteral("TDbMgr.PatchSchemaTalkRoom / success"));
}

void TDbMgr::PatchSchemaOrgChart()
{
    if (!TableSql(FSqlConn, "orgchart").contains("oc_fileurl String", Qt::CaseInsensitive))
        return;
    RebuildTable("orgchart", kOrgChartColumns, kOrgChartColumns);
    AddLog(lolSysInfo, QStringLiteral("TDbMgr.PatchSchemaOrgChart / success"));
}

// Messages stored before tm_senderid keep it null: filling it would rewrite
// every message row (bodies of megabytes among them) while the store opens,
// so the unread count reads their sender from talkmsgsub instead. The
// message view's insert trigger is replaced to fill it from now on.
void TDbMgr::AlterSchema()
{
    struct Addition {
        const char* table;
        const char* marker;
        QByteArray change;
    };
    static const Addition additions[] = {
        { "talkbuddys", "tb_tnailpicver INTEGER",
            "ALTER TABLE talkbuddys ADD COLUMN tb_tnailpicver INTEGER default 0" },
        { "filemeta", "fm_roomid",
            "ALTER TABLE filemeta ADD COLUMN fm_roomid default null;"
            "CREATE INDEX IF NOT EXISTS filemeta_fm_roomid_idx ON filemeta (fm_roomid)" },
        { "talkmsg", "tm_senderid",
            ("ALTER TABLE talkmsg ADD COLUMN tm_senderid TEXT;DROP TRIGGER IF EXISTS talkmsgview_insert;"
                + TalkMsgViewInsertTrigger())
                .toUtf8() },
        // A room of an earlier version has no exit on its way.
        { "talkroom", "tr_exitpending",
            "ALTER TABLE talkroom ADD COLUMN tr_exitpending INTEGER NOT NULL DEFAULT 0" },
        // Kept messages stayed only until acted on: those a store holds are not acted on yet.
        { "pendingsyncmsg", "ps_acted",
            "ALTER TABLE pendingsyncmsg ADD COLUMN ps_seq INTEGER;"
            "ALTER TABLE pendingsyncmsg ADD COLUMN ps_acted INTEGER NOT NULL DEFAULT 0" },
        // Answers were sent under ids made from what they answered.
        { "pendingsyncmsg", "ps_answerid", "ALTER TABLE pendingsyncmsg ADD COLUMN ps_answerid TEXT" },
        // Records were kept for good, without a date to prune them by: they
        // go at the first prune.
        { "pendingsyncmsg", "ps_date", "ALTER TABLE pendingsyncmsg ADD COLUMN ps_date DATETIME" },
        { "settledmsg", "sm_date", "ALTER TABLE settledmsg ADD COLUMN sm_date DATETIME" },
    };
    for (const Addition& addition : additions) {
        if (TableSql(FSqlConn, addition.table).contains(addition.marker, Qt::CaseInsensitive))
            continue;
        InTransaction(FSqlConn, [&] { ExecSql(FSqlConn, addition.change.constData()); });
        AddLog(lolSysInfo,
            QStringLiteral("TDbMgr.AlterSchema success / Qry : ") + QString::fromUtf8(addition.change));
    }
    // On columns the additions bring: a run's end reads the kept messages not
    // acted on, a prune the records dated before a date, however many a long
    // use piled up.
    InTransaction(FSqlConn, [&] {
        ExecSql(FSqlConn,
            "CREATE INDEX IF NOT EXISTS pendingsyncmsg_open_idx ON pendingsyncmsg (ps_id) WHERE ps_acted = 0;"
            "CREATE INDEX IF NOT EXISTS pendingsyncmsg_acted_date_idx ON pendingsyncmsg (ps_date) "
            "WHERE ps_acted = 1;"
            "CREATE INDEX IF NOT EXISTS settledmsg_date_idx ON settledmsg (sm_date);");
    });
}

// The legacy file is opened read-only and copied page by page into a fresh
// file in rollback-journal mode (a copy into a WAL file fails when the page
// sizes differ); only the complete copy takes the current file's name. The
// opening sequence then adds what the legacy file lacks.
void TDbMgr::doDBMigration(const QString& legacyFile)
{
    AddLog(lolInfo, QStringLiteral("DB Migration"));
    const QString temp = FDbFileName + ".migrate";
    try {
        dbfiles::RemoveDatabaseFiles(temp);
        {
            dbfiles::TDbHandle legacy = dbfiles::OpenDatabase(legacyFile, true, false);
            dbfiles::TDbHandle target = dbfiles::OpenDatabase(temp, false, false);
            dbfiles::CopyDatabase(target.get(), legacy.get());
        }
        dbfiles::RenameDurably(temp, FDbFileName);
    } catch (const std::exception& e) {
        dbfiles::RemoveDatabaseFiles(temp);
        throw EQuenzaError(QStringLiteral("DB Migration failed : ") + QString::fromUtf8(e.what()));
    }
    OpenConnection();
}
