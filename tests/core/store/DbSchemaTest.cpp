// A new file's schema and settings, the message view, and the rebuilds of old table layouts.
#include "StoreTestSupport.h"

#include <QFileInfo>

using namespace storetest;

namespace {

// Keeps no store open itself: the tests open and close stores and raw connections on one file in
// an order that matters to them.
class DbSchemaTest : public testing::Test {
protected:
    QTemporaryDir dir_;
    // Has to be the path the store uses for its own file in this folder, since raw connections
    // prepare and inspect that file.
    QString dbFile() const { return dir_.filePath("QuenzaV2.db3"); }
};

TEST_F(DbSchemaTest, ANewFileHasEveryObjectOfTheSchemaAndNothingElse)
{
    {
        // Lives in an inner block so that the store is closed before the raw connection reads the
        // finished file.
        TTestDbMgr store(AccountFolder(dir_));
        EXPECT_FALSE(QFileInfo::exists(dbFile())) << "the constructor opens nothing";
        // The first use opens and creates the file. Nothing had to be rebuilt, so the change flag
        // checked next stays false.
        EXPECT_TRUE(store.doDBSchemaCheck());
        EXPECT_FALSE(store.TalkRoomSchemaChanged());
    }
    RawDb db(dbFile());
    // Ordered by rowid, the list also fixes the order of creation. The sqlite_autoindex entries
    // are made by SQLite for UNIQUE and key columns, the three tables beginning talkmsgcontent_ by
    // the full-text module, and sqlite_sequence for AUTOINCREMENT. A new table or index in the
    // schema has to be added here at its place.
    EXPECT_EQ(db.rows("SELECT type, name, tbl_name FROM sqlite_master ORDER BY rowid"),
        (std::vector<std::string> {
            "table|talkroom|talkroom",
            "index|sqlite_autoindex_talkroom_1|talkroom",
            "table|talksecretroom|talksecretroom",
            "index|sqlite_autoindex_talksecretroom_1|talksecretroom",
            "table|secretroominvite|secretroominvite",
            "index|sqlite_autoindex_secretroominvite_1|secretroominvite",
            "table|secretroomrefusal|secretroomrefusal",
            "index|sqlite_autoindex_secretroomrefusal_1|secretroomrefusal",
            "table|talkroomsub|talkroomsub",
            "index|sqlite_autoindex_talkroomsub_1|talkroomsub",
            "table|owedreadmark|owedreadmark",
            "index|sqlite_autoindex_owedreadmark_1|owedreadmark",
            "table|talkroomreadinfo|talkroomreadinfo",
            "index|talkroomreadinfo_rid_talkid_idx|talkroomreadinfo",
            "table|talkmsg|talkmsg",
            "index|sqlite_autoindex_talkmsg_1|talkmsg",
            "index|TALKMSG_RMID_date_IDX|talkmsg",
            "index|talkmsg_sending_idx|talkmsg",
            "index|talkmsg_unsent_idx|talkmsg",
            "table|talkmsgsub|talkmsgsub",
            "index|sqlite_autoindex_talkmsgsub_1|talkmsgsub",
            "table|talkmsgcontent|talkmsgcontent",
            "table|talkmsgcontent_content|talkmsgcontent_content",
            "table|talkmsgcontent_segments|talkmsgcontent_segments",
            "table|talkmsgcontent_segdir|talkmsgcontent_segdir",
            "index|sqlite_autoindex_talkmsgcontent_segdir_1|talkmsgcontent_segdir",
            "view|talkmsgview|talkmsgview",
            "trigger|talkmsgview_insert|talkmsgview",
            "trigger|talkmsgview_delete|talkmsgview",
            "table|pendingsyncmsg|pendingsyncmsg",
            "index|sqlite_autoindex_pendingsyncmsg_1|pendingsyncmsg",
            "table|sqlite_sequence|sqlite_sequence",
            "table|settledmsg|settledmsg",
            "table|syncmark|syncmark",
            "table|syncunshown|syncunshown",
            "index|syncunshown_to_idx|syncunshown",
            "table|talkbuddys|talkbuddys",
            "index|sqlite_autoindex_talkbuddys_1|talkbuddys",
            "table|orgchart|orgchart",
            "index|sqlite_autoindex_orgchart_1|orgchart",
            "table|macro|macro",
            "index|sqlite_autoindex_macro_1|macro",
            "table|filemeta|filemeta",
            "index|sqlite_autoindex_filemeta_1|filemeta",
            "index|pendingsyncmsg_open_idx|pendingsyncmsg",
            "index|pendingsyncmsg_acted_date_idx|pendingsyncmsg",
            "index|settledmsg_date_idx|settledmsg",
        }));

    // Declared types are kept verbatim: they decide each column's affinity.
    const std::pair<const char*, std::vector<std::string>> columns[] = {
        { "talkroom",
            { "tr_roomid|STRING(80)|1|0", "tr_roomusers|TEXT|1|0", "tr_roomusernames|TEXT|1|0",
                "tr_recentmsg|TEXT|0|0", "tr_recentsenderid|TEXT|0|0", "tr_roomtitle|TEXT|0|0",
                "tr_roomtype|INTEGER|0|0", "tr_vastate|INTEGER|0|0", "tr_vastartdate|DATETIME|0|0",
                "tr_vainfo|TEXT|0|0", "tr_joinlist|TEXT|0|0", "tr_recentdate|DATETIME|0|0",
                "tr_exitpending|INTEGER|1|0" } },
        { "talksecretroom", { "tr_roomid|STRING(80)|0|0", "tr_secretkey|STRING(200)|0|0" } },
        { "talkroomsub", { "tr_roomid|STRING(80)|0|0", "trs_readdate|DATETIME|0|0" } },
        { "talkroomreadinfo",
            { "tr_roomid|STRING(80)|0|0", "trr_talkid|STRING(30)|0|0", "trr_date|DATETIME|0|0" } },
        { "talkmsg",
            { "tm_msgid|STRING(30)|1|0", "tr_roomid|STRING(80)|0|0", "tm_jsonmsg|TEXT|1|0",
                "tm_date|DATETIME|0|0", "tm_msgstate|INTEGER|0|0", "tm_msgtype|STRING(2)|0|0",
                "tm_senderid|TEXT|0|0" } },
        { "talkmsgsub", { "tm_msgid|STRING(30)|1|0", "tms_to|TEXT|0|0", "tms_readcnt|INTEGER|0|0" } },
        { "talkmsgcontent", { "content||0|0" } },
        { "talkmsgview",
            { "rowid|INTEGER|0|0", "msgid|STRING(30)|0|0", "roomid|STRING(80)|0|0", "msgdate|DATETIME|0|0",
                "msgstate|INTEGER|0|0", "msgtype|STRING(2)|0|0", "msgto|TEXT|0|0", "readcnt|INTEGER|0|0",
                "jsonmsg|TEXT|0|0", "content||0|0" } },
        { "pendingsyncmsg",
            { "ps_id|INTEGER|0|1", "ps_msgid|TEXT|1|0", "ps_kind|INTEGER|1|0", "ps_jsonmsg|TEXT|1|0",
                "ps_seq|INTEGER|0|0", "ps_acted|INTEGER|1|0", "ps_answerid|TEXT|0|0",
                "ps_date|DATETIME|0|0" } },
        { "settledmsg", { "sm_msgid|TEXT|1|1", "sm_date|DATETIME|0|0" } },
        { "syncmark", { "mk_name|TEXT|1|1", "mk_value||0|0" } },
        { "syncunshown", { "su_run|INTEGER|1|0", "su_from|INTEGER|1|0", "su_to|INTEGER|1|0" } },
        { "talkbuddys",
            { "tb_talkid|TEXT|1|0", "tb_userid|TEXT|0|0", "tb_username|TEXT|0|0", "tb_usertel|TEXT|0|0",
                "tb_usernicname|TEXT|0|0", "tb_additionalinfo|TEXT|0|0", "tb_userpic|TEXT|0|0",
                "tb_tnailpicver|INTEGER|0|0" } },
        { "orgchart",
            { "oc_id|String(100)|1|0", "oc_ver|INTEGER|1|0", "oc_fileurl|TEXT|0|0",
                "oc_orgchart|TEXT|0|0" } },
        { "macro",
            { "mc_name|STRING(100)|1|0", "mc_roomid|STRING(80)|1|0", "mc_tolist|TEXT|1|0",
                "mc_shortcut|STRING(30)|1|0" } },
        { "filemeta",
            { "fm_msgid|string(30)|0|1", "fm_fname|string(255)|1|0", "fm_savedfname|string(255)|0|0",
                "fm_writedate|DATETIME|0|0", "fm_roomid|string(80)|0|0" } },
    };
    // Each expected entry reads name, declared type, NOT NULL flag, and place in the primary key.
    // "ps_msgid|TEXT|1|0" is a TEXT column that may not be NULL and is no part of the key. A
    // view's columns are listed the same way, with both flags 0.
    for (const auto& [table, expected] : columns) {
        EXPECT_EQ(db.rows(std::string("SELECT name, type, \"notnull\", pk FROM pragma_table_info('") + table
                      + "')"),
            expected)
            << table;
    }
    // The 1 after tm_date means descending, so a room's newest messages come first in the index.
    // The key condition leaves out the rowid that SQLite appends to each index entry.
    EXPECT_EQ(db.rows("SELECT name, \"desc\" FROM pragma_index_xinfo('TALKMSG_RMID_date_IDX') WHERE key"),
        (std::vector<std::string> { "tr_roomid|0", "tm_date|1" }));
    // The order matters: with the room first, the index serves a lookup of a whole room as well as
    // of one member in it.
    EXPECT_EQ(db.rows("SELECT name FROM pragma_index_info('talkroomreadinfo_rid_talkid_idx')"),
        (std::vector<std::string> { "tr_roomid", "trr_talkid" }));
    // Deleting a message takes its talkmsgsub row along, but just on connections that have foreign
    // keys switched on.
    EXPECT_EQ(
        db.rows("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('talkmsgsub')"),
        (std::vector<std::string> { "talkmsg|tm_msgid|tm_msgid|CASCADE" }));

    // SQLite fixes the text encoding when the database is created, so the store has to set it
    // before its first table. The same goes for auto_vacuum, which can't simply be switched on
    // once tables exist.
    EXPECT_EQ(db.value("PRAGMA encoding"), "UTF-16le");
    EXPECT_EQ(db.value("PRAGMA auto_vacuum"), "1"); // full
    // Write-ahead logging is recorded in the file, so this other connection sees it too.
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
}

// These settings belong to a connection and not to the file, so they are asked through the store's
// own queries; a raw connection would answer with its own values.
TEST_F(DbSchemaTest, TheStoresConnectionHasItsSettings)
{
    TTestDbMgr store(AccountFolder(dir_));
    TLockGuard lock(store.SqlLock());
    // A negative cache size counts KiB, so -16384 is 16 MiB. For temp_store 2 means memory, and
    // for synchronous 1 means NORMAL.
    const std::pair<const char*, qint64> settings[] = { { "PRAGMA cache_size", -16384 },
        { "PRAGMA temp_store", 2 }, { "PRAGMA foreign_keys", 1 }, { "PRAGMA synchronous", 1 } };
    for (const auto& [pragma, expected] : settings) {
        TDbQuery query = store.Query(pragma);
        ASSERT_TRUE(query.Next());
        EXPECT_EQ(query.Int(0), expected) << pragma;
    }
}

TEST_F(DbSchemaTest, MessagesGoInAndOutThroughTheViewIntoAllThreeTables)
{
    TTestDbMgr store(AccountFolder(dir_));
    const QDateTime date(QDate(2024, 1, 2), QTime(3, 4, 5, 6));
    store.InsertMessage("ID01231", "RM$a", date);
    store.InsertMessage("ID01232", "RM$a", date);
    // Same id with another room and date. The insert must change nothing, neither moving the
    // message to the new room nor raising an error.
    store.InsertMessage("ID01231", "RM$other", date.addDays(1)); // the first one stays

    RawDb db(dbFile());
    // The full-text row has no message id of its own; it is tied to its message by an equal rowid,
    // while talkmsgsub is joined by id.
    EXPECT_EQ(
        db.rows("SELECT m.tm_msgid, m.tr_roomid, s.tms_readcnt, c.rowid = m.rowid FROM talkmsg m "
                "JOIN talkmsgsub s USING (tm_msgid) JOIN talkmsgcontent c ON c.rowid = m.rowid ORDER BY 1"),
        (std::vector<std::string> { "ID01231|RM$a|2|1", "ID01232|RM$a|2|1" }));
    // Counted on its own because the join above would not show a stray full-text row left by the
    // repeated insert.
    EXPECT_EQ(db.value("SELECT count(*) FROM talkmsgcontent"), "2");
    // The view's rowid must be that of the message table, so that a row found through one can be
    // looked up in the other.
    EXPECT_EQ(db.value("SELECT rowid || '|' || msgid FROM talkmsgview WHERE msgid = 'ID01232'"),
        db.value("SELECT rowid || '|' || tm_msgid FROM talkmsg WHERE tm_msgid = 'ID01232'"));

    {
        TLockGuard lock(store.SqlLock());
        // A view can't be deleted from directly; its trigger does the work. The full-text table is
        // virtual and takes no part in foreign keys, so its row would stay behind without that.
        store.Query("DELETE FROM talkmsgview WHERE msgid = :id").BindText(":id", "ID01231").Exec();
    }
    for (const char* table : { "talkmsg", "talkmsgsub", "talkmsgcontent" })
        EXPECT_EQ(db.value(std::string("SELECT count(*) FROM ") + table), "1") << table;
    // Asked through the store, so its own reading agrees with what the raw connection sees.
    EXPECT_EQ(store.MessageIds(), QStringList { "ID01232" });
}

TEST_F(DbSchemaTest, APublicDeviceKeepsEverythingInMemory)
{
    // The second argument marks a public device: the store works as usual, but on a database in
    // memory.
    TTestDbMgr store(AccountFolder(dir_), true);
    EXPECT_TRUE(store.doDBSchemaCheckAndRecovery());
    store.InsertMessage("ID01231", "RM$a", QDateTime::currentDateTime());
    // A backup request is the other way a file could appear, so it is made here before the folder
    // is looked at.
    store.reqDBBackup(1, 2, "a", "b", true);
    EXPECT_EQ(store.MessageIds(), QStringList { "ID01231" });
    // Stands for the database, its journal files and a backup alike: none of them may have been
    // written.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(DbSchemaTest, AMissingViewFailsTheCheck)
{
    {
        TTestDbMgr store(AccountFolder(dir_));
        ASSERT_TRUE(store.doDBSchemaCheck());
    }
    // The raw connection is a temporary and is closed at the end of this statement, before the
    // store opens the file again.
    RawDb(dbFile()).exec("DROP VIEW talkmsgview");
    LogCapture log;
    TTestDbMgr store(AccountFolder(dir_));
    // The opening sequence makes the view again; the check sees the file as it was opened.
    EXPECT_TRUE(store.doDBSchemaCheck());
    // Dropped this time while the store has the file open. The opening sequence does not run
    // again, so the check finds the view missing.
    RawDb(dbFile()).exec("DROP VIEW talkmsgview");
    EXPECT_FALSE(store.doDBSchemaCheck());
    // The check catches the database error and returns false; the reason is found in the log
    // alone.
    EXPECT_NE(log.text().find(",ERROR,TDbMgr.doDBSchemaCheck / Exception : no such table: talkmsgview"),
        std::string::npos);
}

// Files of earlier versions declared ids as STRING(n) (numeric affinity); the
// opening sequence moves those tables to TEXT columns with their rows.
TEST_F(DbSchemaTest, OldTableLayoutsAreRebuiltOnceWithTheirRows)
{
    {
        // Builds a file by hand in the old layout, with one row per table to follow through the
        // rebuild. The encoding has to be set before the first table is created.
        RawDb db(dbFile());
        db.exec(
            "PRAGMA encoding = 'UTF-16le';"
            "CREATE TABLE talkbuddys (tb_talkid STRING(10) UNIQUE NOT NULL, tb_userid String(30), "
            "tb_username STRING(30), tb_usertel STRING(20), tb_usernicname STRING(30), tb_additionalinfo "
            "TEXT, "
            "tb_userpic TEXT, tb_tnailpicver INTEGER default 0);"
            "INSERT INTO talkbuddys VALUES ('A001', 'kim@example.com', 'Kim', '_010', 'K', '{}', 'pic', 7);"
            "CREATE TABLE talkroom (tr_roomid STRING(80) UNIQUE NOT NULL, tr_roomusers TEXT NOT NULL, "
            "tr_roomusernames TEXT NOT NULL, tr_recentmsg TEXT, tr_recentsenderid STRING(30), tr_roomtitle "
            "TEXT, "
            "tr_recentdate DATETIME);"
            "INSERT INTO talkroom VALUES ('RM$1', 'a;b', 'A;B', 'hi', '0456#lee@example.com', 'T', 45000.5);"
            "CREATE TABLE orgchart (oc_id String(100) UNIQUE NOT NULL, oc_ver INTEGER NOT NULL, "
            "oc_fileurl String(255), oc_orgchart TEXT);"
            "INSERT INTO orgchart VALUES ('example.com', 3, 'http://h/oc', '{}');"
            "CREATE TABLE filemeta (fm_msgid string(30) PRIMARY KEY, fm_fname string(255) not null, "
            "fm_savedfname string(255), fm_writedate DATETIME);"
            "INSERT INTO filemeta VALUES ('ID1', 'a.txt', '/tmp/a.txt', 45000);");
    }
    {
        TTestDbMgr store(AccountFolder(dir_));
        EXPECT_TRUE(store.doDBSchemaCheck());
        // The talkroom table was among those rebuilt, and this opening reports it; a later opening
        // of the same file does not.
        EXPECT_TRUE(store.TalkRoomSchemaChanged());
    }
    RawDb db(dbFile());
    // The picture version was 7 and comes back as 0: it is the one value of this row that the
    // rebuild does not carry over. All other columns keep their text.
    EXPECT_EQ(db.rows("SELECT * FROM talkbuddys"),
        (std::vector<std::string> { "A001|kim@example.com|Kim|_010|K|{}|pic|0" }));
    // The last field is empty because the old table had no tr_vainfo column. The date keeps its
    // half day, so 45000.5 is copied as a number without rounding.
    EXPECT_EQ(
        db.rows("SELECT tr_roomid, tr_recentsenderid, tr_roomtitle, tr_recentdate, tr_vainfo FROM talkroom"),
        (std::vector<std::string> { "RM$1|0456#lee@example.com|T|45000.5|" }));
    EXPECT_EQ(
        db.rows("SELECT * FROM orgchart"), (std::vector<std::string> { "example.com|3|http://h/oc|{}" }));
    // The old table had no room column. The row is kept and its room is left empty.
    EXPECT_EQ(db.rows("SELECT fm_msgid, fm_roomid FROM filemeta"), (std::vector<std::string> { "ID1|" }));
    // Made when an old filemeta gets its room column. The schema list of a new file above does not
    // hold this index.
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'filemeta_fm_roomid_idx'"), "1");
    // The backslash makes "_" a plain character. Without the escape it would stand for any single
    // character before "new".
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name LIKE '%\\_new' ESCAPE '\\'"), "0");
    for (const char* table : { "talkbuddys", "talkroom", "orgchart" }) {
        // sqlite_master keeps the text of the CREATE statement, so a declared type from the old
        // layout would still be found in it if the table had merely been altered.
        const std::string sql
            = db.value(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'");
        EXPECT_EQ(sql.find("STRING(10)"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("String(30)"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("String(255)"), std::string::npos) << sql;
    }

    // Opening the rebuilt file once more must find nothing to do. If the old layout were still
    // recognised, the tables would be copied at each start.
    TTestDbMgr again(AccountFolder(dir_));
    EXPECT_TRUE(again.doDBSchemaCheck());
    EXPECT_FALSE(again.TalkRoomSchemaChanged());
}

// An earlier version kept the messages of a sync run to act on only until it
// had acted on them: those a file holds are still to be acted on.
TEST_F(DbSchemaTest, AnEarlierFilesKeptSyncMessagesAreStillActedOn)
{
    {
        RawDb db(dbFile());
        // The table ends at ps_jsonmsg: the sequence, acted, answer and date columns are missing
        // and have to be added when the store opens the file.
        db.exec("PRAGMA encoding = 'UTF-16le';"
                "CREATE TABLE pendingsyncmsg (ps_id INTEGER PRIMARY KEY AUTOINCREMENT, ps_msgid TEXT UNIQUE "
                "NOT NULL, ps_kind INTEGER NOT NULL, ps_jsonmsg TEXT NOT NULL);"
                "INSERT INTO pendingsyncmsg (ps_msgid, ps_kind, ps_jsonmsg) VALUES "
                "('h1', 0, '{\"id\":\"h1\",\"scmd\":\"prh\"}'), "
                "('o1', 1, '{\"id\":\"o1\",\"scmd\":\"oc\"}');");
    }
    TTestDbMgr store(AccountFolder(dir_));
    EXPECT_TRUE(store.doDBSchemaCheck());
    std::vector<std::string> kept;
    // Kind and id are put together so that one comparison shows that both messages are still
    // loaded, in the order they were kept.
    for (const TPendingSyncMsg& msg : store.loadPendingSyncMsgs())
        kept.push_back(std::to_string(msg.Kind) + ":" + msg.Msg.value("id", ""));
    EXPECT_EQ(kept, (std::vector<std::string> { "0:h1", "1:o1" }));
    // An answer keeps the id it was first given; a message not kept takes the new one.
    EXPECT_EQ(store.AnswerMsgIdOf("h1", "ID1002202612180930151234"), "ID1002202612180930151234");
    EXPECT_EQ(store.AnswerMsgIdOf("h1", "ID1002202612180930159998"), "ID1002202612180930151234");
    EXPECT_EQ(store.AnswerMsgIdOf("gone", "ID1002202612180930159998"), "ID1002202612180930159998");
    // Acted on, they stay: a sync that brings them again acts on neither.
    ASSERT_TRUE(store.markPendingSyncMsgsActed({ 1, 2 }));
    // The rows are still there with the acted flag set. The dash shows that the sequence number of
    // rows from an earlier file stays NULL.
    EXPECT_EQ(RawDb(dbFile()).rows("SELECT ps_msgid, ifnull(ps_seq, '-'), ps_acted FROM pendingsyncmsg"),
        (std::vector<std::string> { "h1|-|1", "o1|-|1" }));
}

// The rooms of an earlier version's file have no exit on their way; the
// opening gives them the column that keeps one the user starts.
TEST_F(DbSchemaTest, AnEarlierFilesRoomsHaveNoExitOnTheirWay)
{
    {
        RawDb db(dbFile());
        // This layout has every column of talkroom but tr_exitpending, which is NOT NULL, so the
        // rows already there need a value when it is added.
        db.exec("PRAGMA encoding = 'UTF-16le';"
                "CREATE TABLE talkroom (tr_roomid STRING(80) UNIQUE NOT NULL, tr_roomusers TEXT NOT NULL, "
                "tr_roomusernames TEXT NOT NULL, tr_recentmsg TEXT, tr_recentsenderid TEXT, tr_roomtitle "
                "TEXT, tr_roomtype INTEGER, tr_vastate INTEGER, tr_vastartdate DATETIME, tr_vainfo TEXT, "
                "tr_joinlist TEXT, tr_recentdate DATETIME);"
                "INSERT INTO talkroom (tr_roomid, tr_roomusers, tr_roomusernames) VALUES "
                "('RM$1', 'a#a@example.com', 'A'), ('RM$2', 'b#b@example.com', 'B');");
    }
    TTestDbMgr store(AccountFolder(dir_));
    EXPECT_TRUE(store.doDBSchemaCheck());
    // Sets the flag on one room of two. The other then shows the value old rows are given, and
    // that the update is limited to the named room.
    ASSERT_TRUE(store.setRoomExitPending("RM$2", true));
    std::vector<TChatRoomInfo> rooms;
    store.getChatRooms(rooms);
    std::vector<std::string> pending;
    for (const TChatRoomInfo& room : rooms)
        pending.push_back(room.RoomId.toStdString() + (room.ExitPending ? " leaving" : " held"));
    // The old room reads as held, so opening an earlier file does not make the user leave any
    // room.
    EXPECT_EQ(pending, (std::vector<std::string> { "RM$1 held", "RM$2 leaving" }));
}

// An earlier version's file has no sender beside its messages: they keep
// their unread count, told by their recipients, and every message stored
// after the file is opened has its sender beside it.
TEST_F(DbSchemaTest, AnEarlierFilesMessagesKeepTheirUnreadCount)
{
    {
        RawDb db(dbFile());
        // The old layout has no tm_senderid, neither in the table nor in the view and its insert
        // trigger. Adding the column alone would not do: the old trigger would go on storing
        // messages without a sender, which the last check here would show.
        db.exec(
            "PRAGMA encoding = 'UTF-16le';"
            "CREATE TABLE talkroomsub (tr_roomid STRING(80) UNIQUE, trs_readdate DATETIME);"
            "CREATE TABLE talkmsg (tm_msgid STRING(30) UNIQUE NOT NULL, tr_roomid STRING(80), "
            "tm_jsonmsg TEXT NOT NULL, tm_date DATETIME, tm_msgstate INTEGER, tm_msgtype STRING(2));"
            "CREATE TABLE talkmsgsub (tm_msgid STRING(30) UNIQUE NOT NULL, tms_to TEXT, tms_readcnt INTEGER, "
            "FOREIGN KEY (tm_msgid) REFERENCES talkmsg (tm_msgid) ON DELETE CASCADE);"
            "CREATE VIRTUAL TABLE talkmsgcontent USING fts3;"
            "CREATE VIEW talkmsgview AS SELECT talkmsgcontent.rowid AS rowid, talkmsg.tm_msgid AS msgid, "
            "talkmsg.tr_roomid AS roomid, talkmsg.tm_date AS msgdate, talkmsg.tm_msgstate AS msgstate, "
            "talkmsg.tm_msgtype AS msgtype, talkmsgsub.tms_to AS msgto, talkmsgsub.tms_readcnt AS readcnt, "
            "talkmsg.tm_jsonmsg AS jsonmsg, talkmsgcontent.content AS content FROM talkmsg "
            "JOIN talkmsgsub ON talkmsgsub.tm_msgid = talkmsg.tm_msgid "
            "JOIN talkmsgcontent ON talkmsgcontent.rowid = talkmsg.rowid;"
            "CREATE TRIGGER talkmsgview_insert INSTEAD OF INSERT ON talkmsgview BEGIN "
            "INSERT INTO talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, tm_msgstate, tm_date, tm_msgtype) "
            "VALUES (NEW.msgid, NEW.roomid, NEW.jsonmsg, NEW.msgstate, NEW.msgdate, NEW.msgtype); "
            "INSERT INTO talkmsgcontent (rowid, content) "
            "VALUES ((SELECT rowid FROM talkmsg WHERE tm_msgid = NEW.msgid), NEW.content); "
            "INSERT INTO talkmsgsub (tm_msgid, tms_to, tms_readcnt) VALUES (NEW.msgid, NEW.msgto, "
            "NEW.readcnt); END;"
            "INSERT INTO talkroomsub VALUES ('RM$1', 45000);"
            // The user's own message, and one of member 01230, whose ids begin as the user's do.
            "INSERT INTO talkmsgview (msgid, roomid, jsonmsg, msgstate, msgdate, msgtype, msgto, readcnt) "
            "VALUES ('ID012320240506010001000001', 'RM$1', '{\"from\":\"0123#kim@example.com\"}', 1, "
            "45001, 'wr', '0456#lee@example.com;0123#kim@example.com', 1), "
            "('ID0123020240506010002000001', 'RM$1', '{\"from\":\"01230#u@example.com\"}', 1, 45002, "
            "'wr', '0123#kim@example.com;01230#u@example.com', 1);");
    }
    TTestDbMgr store(AccountFolder(dir_));
    // Both messages are later than the read date of 45000. One is the user's own, so the count is
    // 1. The two ids begin with "ID0123" alike, so a test on that beginning alone would take
    // member 01230's message for the user's own and give 0.
    EXPECT_EQ(store.getUnreadMsgCnt("RM$1", kTalkId), 1);

    // Builds a message as the store takes it. Its date in May 2024 is day 45418, later than the
    // room's read date of 45000, so it counts as unread unless the user sent it.
    const auto message = [](const char* id, const char* from, const char* to) {
        nlohmann::ordered_json msg;
        msg["id"] = id;
        msg["from"] = from;
        msg["to"] = to;
        msg["scmd"] = "wr";
        msg["rcnt"] = 1;
        msg["date"] = "2024-05-06 01:00:03.000";
        return msg;
    };
    // The user's own message adds nothing to the count; the next one, from member 01230, raises it
    // from 1 to 2.
    store.insertTalkMsg("RM$1",
        message("ID012320240506010003000001", "0123#kim@example.com", "0456#lee@example.com"), msSendOK);
    store.insertTalkMsg("RM$1",
        message("ID0123020240506010004000001", "01230#u@example.com", "0123#kim@example.com"), msSendOK);
    EXPECT_EQ(store.getUnreadMsgCnt("RM$1", kTalkId), 2);
    // The old rows keep an empty sender, shown as a dash, and are not filled in afterwards. The
    // count above therefore covers both kinds of row at once: those told by the sender and those
    // told by the recipients.
    EXPECT_EQ(RawDb(dbFile()).rows("SELECT ifnull(tm_senderid, '-') FROM talkmsg ORDER BY rowid"),
        (std::vector<std::string> { "-", "-", "0123#kim@example.com", "01230#u@example.com" }));
}

// A rebuild that fails halfway (here: a leftover talkbuddys_new of another
// layout) is rolled back: the old table and its rows stay, and the next
// rebuild of a whole leftover takes its rows along.
TEST_F(DbSchemaTest, ARebuildNeverStrandsRows)
{
    {
        RawDb db(dbFile());
        // The leftover talkbuddys_new has a single column of another name, so the rows of
        // talkbuddys can't be copied into it and the rebuild fails partway.
        db.exec("CREATE TABLE talkbuddys (tb_talkid STRING(10) UNIQUE NOT NULL, tb_userid String(30), "
                "tb_username STRING(30), tb_usertel STRING(20), tb_usernicname STRING(30), tb_additionalinfo "
                "TEXT, "
                "tb_userpic TEXT);"
                "INSERT INTO talkbuddys VALUES ('A001', 'kim@example.com', 'Kim', '_1', '', '', '');"
                "CREATE TABLE talkbuddys_new (unrelated);");
    }
    {
        // Set up before the store so that the messages of the opening sequence are caught.
        LogCapture log;
        TTestDbMgr store(AccountFolder(dir_));
        // A failed rebuild does not fail the check: the table is still usable in its old layout,
        // and the failure is just logged.
        EXPECT_TRUE(store.doDBSchemaCheck());
        EXPECT_NE(
            log.text().find(",ERROR,TDbMgr.onDataBaseV2Connected / PatchSchemaTalkBuddys / Exception : "),
            std::string::npos);
    }
    {
        RawDb db(dbFile());
        // The row is still in the old table, so whatever the rebuild had done before the error was
        // taken back.
        EXPECT_EQ(db.rows("SELECT tb_talkid, tb_userid FROM talkbuddys"),
            (std::vector<std::string> { "A001|kim@example.com" }));
        // What an interrupted older rebuild leaves: the rows in talkbuddys_new only.
        db.exec(
            "DROP TABLE talkbuddys_new;"
            "CREATE TABLE talkbuddys_new (tb_talkid TEXT UNIQUE NOT NULL, tb_userid TEXT, tb_username TEXT, "
            "tb_usertel TEXT, tb_usernicname TEXT, tb_additionalinfo TEXT, tb_userpic TEXT);"
            "INSERT INTO talkbuddys_new VALUES ('B002', 'lee@example.com', 'Lee', '', '', '', '');");
    }
    {
        TTestDbMgr store(AccountFolder(dir_));
        EXPECT_TRUE(store.doDBSchemaCheck());
    }
    RawDb db(dbFile());
    // A001 comes from the old table and B002 from the leftover, so the rebuild joined the two
    // instead of choosing one.
    EXPECT_EQ(db.rows("SELECT tb_talkid, tb_userid FROM talkbuddys ORDER BY 1"),
        (std::vector<std::string> { "A001|kim@example.com", "B002|lee@example.com" }));
    // The working table must be gone afterwards, or the next opening would find a leftover again.
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'talkbuddys_new'"), "0");
}

} // namespace
