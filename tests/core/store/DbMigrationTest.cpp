// Migration of the legacy Quenza.db3 into QuenzaV2.db3.
#include "StoreTestSupport.h"

#include "tests/support/TestSupport.h"

#include <QFileInfo>

using namespace storetest;

namespace {

// A legacy file as earlier versions left it: old column layouts, no view, no
// macro table, the old message index, and enough rows to span many pages.
void MakeLegacyFile(const QString& file, int pageSize, const char* encoding, int messages)
{
    RawDb db(file);
    db.exec("PRAGMA page_size = " + std::to_string(pageSize) + "; PRAGMA encoding = '" + encoding + "';");
    // The inserts name no columns, so their values must match the declared column order and count.
    // STRING is no SQLite text type: such columns get numeric affinity, and an id made of digits
    // alone would be stored as a number. The ids here contain letters and stay text.
    db.exec(
        "CREATE TABLE talkroom (tr_roomid STRING(80) UNIQUE NOT NULL, tr_roomusers TEXT NOT NULL, "
        "tr_roomusernames TEXT NOT NULL, tr_recentmsg TEXT, tr_recentsenderid STRING(30), tr_roomtitle TEXT, "
        "tr_recentdate DATETIME);"
        "CREATE TABLE talkbuddys (tb_talkid STRING(10) UNIQUE NOT NULL, tb_userid String(30), tb_username "
        "TEXT, "
        "tb_usertel TEXT, tb_usernicname TEXT, tb_additionalinfo TEXT, tb_userpic TEXT);"
        "CREATE TABLE orgchart (oc_id String(100) UNIQUE NOT NULL, oc_ver INTEGER NOT NULL, "
        "oc_fileurl String(255), oc_orgchart TEXT);"
        "CREATE TABLE filemeta (fm_msgid string(30) PRIMARY KEY, fm_fname string(255) not null, "
        "fm_savedfname string(255), fm_writedate DATETIME);"
        "CREATE TABLE talkmsg (tm_msgid STRING(30) UNIQUE NOT NULL, tr_roomid STRING(80), tm_jsonmsg TEXT "
        "NOT NULL, "
        "tm_date DATETIME, tm_msgstate INTEGER, tm_msgtype STRING(2));"
        "CREATE INDEX TALKMSG_RMID_MSGID_IDX ON talkmsg (tr_roomid, tm_msgid);"
        "CREATE TABLE talkmsgsub (tm_msgid STRING(30) UNIQUE NOT NULL, tms_to TEXT, tms_readcnt INTEGER);"
        "CREATE VIRTUAL TABLE talkmsgcontent USING fts3;"
        "INSERT INTO talkroom VALUES ('RM$1', '0123#kim@example.com;0456#lee@example.com', '김;이', '안녕', "
        "'0456#lee@example.com', '방', 45000.25);"
        "INSERT INTO talkbuddys VALUES ('A456', 'lee@example.com', '이영희', '_01012345678', '', "
        "'{\"pver\":1}', '');"
        "INSERT INTO orgchart VALUES ('example.com', 4, 'http://h/oc.json', '{\"oclist\":[]}');"
        "INSERT INTO filemeta VALUES ('ID04561', 'a.txt', '/home/a.txt', 45000.5);");
    // One transaction spans the loop; without it each insert would commit and sync on its own.
    db.exec("BEGIN");
    for (int i = 0; i < messages; ++i) {
        // Starting at 100000 keeps the ids unique, as the UNIQUE columns demand, and equally long:
        // i = 0 gives ID0456100000, i = 299 gives ID0456100299.
        const std::string id = "ID0456" + std::to_string(100000 + i);
        // The full-text row must directly follow its message, because last_insert_rowid() then
        // still yields the talkmsg rowid and the two rows share it. Each JSON text has 181
        // characters, so 300 of them fill more than 50 pages of 1024 bytes even in UTF-8. Dates
        // rise by a day: i = 2 is stored as 45002.5.
        db.exec("INSERT INTO talkmsg VALUES ('" + id + "', 'RM$1', '{\"id\":\"" + id + "\",\"body\":\""
            + std::string(150, 'b') + "\"}', " + std::to_string(45000 + i)
            + ".5, 1, 'wr');"
              "INSERT INTO talkmsgcontent (rowid, content) VALUES (last_insert_rowid(), '');"
              "INSERT INTO talkmsgsub VALUES ('"
            + id + "', '0123#kim@example.com', 1);");
    }
    db.exec("COMMIT");
}

struct LegacyCase {
    int pageSize;
    const char* encoding;
};

class DbMigrationTest : public testing::TestWithParam<LegacyCase> {
protected:
    QTemporaryDir dir_;
    QString file(const char* name) const { return dir_.filePath(name); }
};

TEST_P(DbMigrationTest, TheLegacyFileIsCopiedWithItsRowsAndBroughtToTheCurrentSchema)
{
    const int messages = 300;
    MakeLegacyFile(file("Quenza.db3"), GetParam().pageSize, GetParam().encoding, messages);
    // Taken before a store opens the folder, as the reference for the byte comparison below.
    const std::string legacyBytes = testsupport::readFile(file("Quenza.db3"));
    {
        // The inner block destroys this store before the files are compared and reopened.
        TTestDbMgr store(AccountFolder(dir_));
        EXPECT_TRUE(QFileInfo::exists(file("QuenzaV2.db3"))) << "the constructor migrates";
        EXPECT_TRUE(store.doDBSchemaCheck());
        EXPECT_TRUE(store.TalkRoomSchemaChanged());
        EXPECT_EQ(store.MessageIds().size(), messages);
        EXPECT_EQ(store.LastBackupDate(), DbRealToDateTime(0)); // the first idle report backs up
    }
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(testsupport::readFile(file("Quenza.db3")) == legacyBytes)
        << "the legacy file stays as it was";
    for (const char* leftover : { "QuenzaV2.db3.migrate", "QuenzaV2.db3.migrate-journal" })
        EXPECT_FALSE(QFileInfo::exists(file(leftover))) << leftover;

    RawDb db(file("QuenzaV2.db3"));
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.value("PRAGMA page_size"), std::to_string(GetParam().pageSize));
    // WAL mode is recorded in the database file, so this separate connection sees it too.
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.rows("SELECT tr_roomid, tr_roomusernames, tr_recentmsg, tr_recentsenderid, tr_recentdate "
                      "FROM talkroom"),
        (std::vector<std::string> { "RM$1|김;이|안녕|0456#lee@example.com|45000.25" }));
    // tb_tnailpicver does not exist in the legacy table; migrated rows are expected to hold 0
    // there.
    EXPECT_EQ(db.rows("SELECT tb_talkid, tb_username, tb_usertel, tb_tnailpicver FROM talkbuddys"),
        (std::vector<std::string> { "A456|이영희|_01012345678|0" }));
    EXPECT_EQ(db.rows("SELECT * FROM orgchart"),
        (std::vector<std::string> { "example.com|4|http://h/oc.json|{\"oclist\":[]}" }));
    EXPECT_EQ(db.rows("SELECT fm_msgid, fm_roomid FROM filemeta"), (std::vector<std::string> { "ID04561|" }));
    EXPECT_EQ(db.value("SELECT count(*) FROM talkmsgview WHERE roomid = 'RM$1'"), std::to_string(messages));
    // TALKMSG_RMID_MSGID_IDX is queried but not expected, which proves that the old index is gone.
    // Names sort by byte value, so the capital T comes before the small f.
    EXPECT_EQ(
        db.rows("SELECT name FROM sqlite_master WHERE name IN ('TALKMSG_RMID_MSGID_IDX', "
                "'TALKMSG_RMID_date_IDX', 'filemeta_fm_roomid_idx', 'macro', 'talkmsgview') ORDER BY name"),
        (std::vector<std::string> {
            "TALKMSG_RMID_date_IDX", "filemeta_fm_roomid_idx", "macro", "talkmsgview" }));

    // With both files present, a second start must find nothing left to change.
    TTestDbMgr reopened(AccountFolder(dir_));
    EXPECT_TRUE(reopened.doDBSchemaCheck());
    EXPECT_FALSE(reopened.TalkRoomSchemaChanged());
}

INSTANTIATE_TEST_SUITE_P(PageSizes, DbMigrationTest,
    testing::Values(
        LegacyCase { 1024, "UTF-16le" }, LegacyCase { 4096, "UTF-16le" }, LegacyCase { 1024, "UTF-8" }),
    [](const testing::TestParamInfo<LegacyCase>& param) {
        // Test names must be unique and may not contain the hyphen of "UTF-16le"; the cases become
        // 1024Utf16, 4096Utf16 and 1024Utf8.
        return std::to_string(param.param.pageSize)
            + (std::string(param.param.encoding) == "UTF-8" ? "Utf8" : "Utf16");
    });

TEST(DbMigrationChoiceTest, TheCurrentFileWinsOverTheLegacyOne)
{
    QTemporaryDir dir;
    {
        TTestDbMgr store(AccountFolder(dir));
        store.InsertMessage("ID01231", "RM$current", QDateTime::currentDateTime());
    }
    // The legacy file arrives after the current one exists; its three ids would show up below if
    // it were migrated or merged.
    MakeLegacyFile(dir.filePath("Quenza.db3"), 4096, "UTF-16le", 3);
    TTestDbMgr store(AccountFolder(dir));
    EXPECT_EQ(store.MessageIds(), QStringList { "ID01231" });
}

TEST(DbMigrationChoiceTest, AnUnreadableLegacyFileRaisesOutOfTheConstructor)
{
    QTemporaryDir dir;
    // 4096 bytes of 'x' lack the SQLite header, so the file exists but cannot be read as a
    // database.
    testsupport::writeFile(dir.filePath("Quenza.db3"), std::string(4096, 'x'));
    EXPECT_THROW(TTestDbMgr store(AccountFolder(dir)), EQuenzaError);
    // A partial file left here would be taken for the current one at the next start, and the
    // legacy data would be passed over.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("QuenzaV2.db3")));
}

} // namespace
