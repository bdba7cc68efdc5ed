// Daily backup, the check at start, restore from the backup and its report.
#include "StoreTestSupport.h"

#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/SyncIni.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <memory>

using namespace storetest;
using Json = nlohmann::ordered_json;

namespace {

// Header overwrites the start of the file, so SQLite no longer takes it for a database; TornPage
// spoils half of one leaf page and leaves the start readable.
enum class Damage { Header, TornPage };

// Two different texts, so a test that compares both would show if the profile date and the state
// date changed places.
const QString kProfDate = QStringLiteral("2024-03-04 05:06:07.089 00012");
const QString kStaDate = QStringLiteral("2024-03-04 05:16:07.089 00013");
// The milliseconds matter: 13 has to come out padded, as 10:11:12.013, in the side ini and in the
// report.
const QDateTime kNow(QDate(2024, 3, 5), QTime(10, 11, 12, 13));

// googletest builds a new fixture for each test, so every test has an empty folder of its own. The
// server is static and outlives them, and what it logged has to be cleared between tests.
class DbBackupTest : public testing::Test {
protected:
    // The derived parameterised fixtures inherit these two functions, so each of those suites
    // starts its own server in the same static pointer and drops it at its end. The suites run one
    // after the other, so they never share a server.
    static void SetUpTestSuite() { server_ = std::make_unique<testsupport::StandInServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { server_->clearLog(); }

    QString file(const QString& name) const { return dir_.filePath(name); }
    QString dbFile() const { return file("QuenzaV2.db3"); }

    // Each call opens a new store over the same folder, so a program restart is played by
    // destroying one store and opening the next. The clock captures `now` by value and therefore
    // stands still; a later day needs another store with another time. The gateway is set here,
    // before a restore can want to send its report.
    std::unique_ptr<TTestDbMgr> OpenStore(QDateTime now = kNow)
    {
        auto store = std::make_unique<TTestDbMgr>(AccountFolder(dir_));
        store->SetClock([now] { return now; });
        store->SetErrorReportGateway(QString::fromLatin1(server_->host()), server_->httpPort());
        return store;
    }

    // Messages ID0456000..; the ids sort in the order they are written.
    static void Write(TTestDbMgr& store, int from, int count)
    {
        // The number is padded to three digits, so 7 gives ID0456007, and text order equals number
        // order up to 999. Each message is one second younger than the one before.
        for (int i = from; i < from + count; ++i)
            store.InsertMessage(
                QStringLiteral("ID0456%1").arg(i, 3, 10, QChar('0')), "RM$1", kNow.addSecs(i));
    }
    // Builds the ids Write gives for the same arguments: Ids(0, 3) is ID0456000, ID0456001 and
    // ID0456002.
    static QStringList Ids(int from, int count)
    {
        QStringList ids;
        for (int i = from; i < from + count; ++i)
            ids << QStringLiteral("ID0456%1").arg(i, 3, 10, QChar('0'));
        return ids;
    }

    // Holds only what arrived since the last clearLog, so a test with several phases clears the
    // log before it counts again.
    Json Reports() const { return server_->log(0, "/talkgw/errupload"); }

    // A leaf page of the messages in the middle of the file.
    int MiddleLeafPage()
    {
        // dbstat has one row per page; offset 3 takes the fourth leaf in file order, so the table
        // must fill at least four leaves. The callers write over a hundred messages for that. It
        // has to run while SQLite can still read the file, that is, before DamageFile.
        return std::stoi(RawDb(dbFile()).value("SELECT pageno FROM dbstat WHERE name = 'talkmsg' AND "
                                               "pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 3"));
    }

    // `page` counts from 1, as SQLite does, and is not used for Header. The store must be closed
    // first, so that no connection has the file open while its bytes change.
    void DamageFile(Damage damage, int page)
    {
        QFile db(dbFile());
        ASSERT_TRUE(db.open(QIODevice::ReadWrite));
        if (damage == Damage::Header) {
            // A SQLite file begins with a fixed 16-byte string. Only those bytes are replaced; the
            // length and all pages after them stay as they were.
            db.write(QByteArray(16, 'X'));
            return;
        }
        // The check's queries still find the first rows of every table; only
        // reading every page shows this.
        const int pageSize = 4096;
        // Page 5, for example, starts at 4 * 4096 = 16384, and its second half at 18432. The cast
        // makes the product 64-bit. SQLite puts the row contents at the end of a page and the page
        // header at its start, so the rows are spoiled while the header still looks right.
        db.seek(qint64(page - 1) * pageSize + pageSize / 2);
        db.write(QByteArray(pageSize / 2, char(0xAA)));
    }

    std::string SideIni() const { return testsupport::readFile(file("QuenzaV2.db3.ini")); }

    static inline std::unique_ptr<testsupport::StandInServer> server_;
    // Removed with the fixture, after the test body has ended and its local stores have closed
    // their files.
    QTemporaryDir dir_;
};

// The markers have to describe the backup that is on disk: they move when a backup is made and
// stay when one is skipped.
TEST_F(DbBackupTest, BacksUpOncePerDayUnlessForcedAndRecordsTheMarkers)
{
    auto store = OpenStore();
    Write(*store, 0, 10);
    store->reqDBBackup(120, 7, kProfDate, kStaDate, false); // a new file has never been backed up
    // Compared as a whole text, so the order of the keys and the format of the date are fixed as
    // well as the values.
    EXPECT_EQ(testsupport::readFile(file("QuenzaV2.db3.ini")),
        "[DB]\nLastPrivSeq=120\nLastCommSeq=7\nLastDomProfDate=2024-03-04 05:06:07.089 00012\n"
        "LastDomStaDate=2024-03-04 05:16:07.089 00013\nLastDate=2024-03-05 10:11:12.013\n");
    {
        // Opened read-only, so that looking at the backup cannot change it.
        RawDb backup(file("QuenzaV2.db3.backup"), SQLITE_OPEN_READONLY);
        EXPECT_EQ(backup.value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(backup.value("PRAGMA journal_mode"), "delete"); // one self-contained file
        EXPECT_EQ(backup.value("SELECT count(*) FROM talkmsgview"), "10");
    }

    Write(*store, 10, 5);
    // The 15 messages now in the store must not reach the backup, and 130 must not reach the
    // markers: a marker ahead of the backup would claim messages it lacks.
    store->reqDBBackup(130, 8, "later", "later", false); // same day: nothing
    EXPECT_EQ(RawDb(file("QuenzaV2.db3.backup")).value("SELECT count(*) FROM talkmsg"), "10");
    EXPECT_EQ(store->LastBackupPrivSeq(), 120);

    // Forcing passes over the once-a-day rule, so the same day gets a second backup, now with all
    // 15 messages.
    store->reqDBBackup(140, 9, "forced", "forced", true);
    EXPECT_EQ(RawDb(file("QuenzaV2.db3.backup")).value("SELECT count(*) FROM talkmsg"), "15");
    EXPECT_EQ(store->LastBackupPrivSeq(), 140);
    // Closed so that the next store can know the markers only from the side ini.
    store.reset();

    auto nextDay = OpenStore(kNow.addDays(1));
    EXPECT_EQ(nextDay->LastBackupPrivSeq(), 140);
    EXPECT_EQ(nextDay->LastBackupCommSeq(), 9);
    EXPECT_EQ(nextDay->LastBackupDomProfDate(), "forced");
    EXPECT_EQ(nextDay->LastBackupDate(), kNow);
    // Not forced, but the clock is one day past LastDate, so the backup is due again.
    nextDay->reqDBBackup(150, 10, "next", "next", false);
    EXPECT_EQ(nextDay->LastBackupPrivSeq(), 150);
    // A finished backup must leave neither its temporary copy nor a journal or WAL beside it.
    for (const char* leftover :
        { "QuenzaV2.db3.backup.tmp", "QuenzaV2.db3.backup-wal", "QuenzaV2.db3.backup-journal" })
        EXPECT_FALSE(QFileInfo::exists(file(leftover))) << leftover;
}

// A backup is all or nothing: the old file, the side ini and the markers in memory are each
// compared with their state before the failure.
TEST_F(DbBackupTest, AFailedBackupKeepsThePreviousOneAndItsMarkers)
{
    auto store = OpenStore();
    Write(*store, 0, 3);
    store->reqDBBackup(120, 7, kProfDate, kStaDate, true);
    const std::string backupBytes = testsupport::readFile(file("QuenzaV2.db3.backup"));
    const std::string iniText = testsupport::readFile(file("QuenzaV2.db3.ini"));

    // A directory with something in it holds the temporary name, so it can neither be opened as a
    // file nor deleted like one.
    QDir().mkpath(file("QuenzaV2.db3.backup.tmp/blocked")); // the temporary copy cannot be made
    LogCapture log;
    Write(*store, 3, 3);
    store->reqDBBackup(130, 8, "x", "y", true);
    EXPECT_NE(log.text().find(",ERROR,onDataBaseBackupProcess Exception : "), std::string::npos);
    EXPECT_TRUE(testsupport::readFile(file("QuenzaV2.db3.backup")) == backupBytes);
    EXPECT_EQ(testsupport::readFile(file("QuenzaV2.db3.ini")), iniText);
    EXPECT_EQ(store->LastBackupPrivSeq(), 120);
    // A lock still held after the failure would stop this write. With it the store holds 3 + 3 + 1
    // = 7 messages, so the failed backup lost none of them.
    Write(*store, 6, 1); // the lock was given back
    EXPECT_EQ(store->MessageIds(), Ids(0, 7));
}

// Runs each of its tests once per kind of damage, with the helpers of the plain backup tests.
class DbRestoreTest : public DbBackupTest, public testing::WithParamInterface<Damage> {
protected:
    // Writes `count` messages straight into the -wal and leaves them there, as
    // a program that dies leaves its last commits.
    void WriteIntoWalOnly(int from, int count)
    {
        RawDb db(dbFile());
        // SQLite normally copies the WAL into the database and deletes it when the last connection
        // closes; this setting stops that for this connection. The store must be closed already,
        // or its own connection could still do the copying.
        sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // Stops the other way into the main file, the automatic checkpoint after a commit once the
        // WAL has grown large enough.
        db.exec("PRAGMA wal_autocheckpoint = 0");
        for (int i = from; i < from + count; ++i) {
            // No transaction is open, so each insert is a commit of its own in the WAL.
            db.exec(
                QStringLiteral("INSERT INTO talkmsgview (msgid, roomid, jsonmsg, msgstate, msgdate, msgtype, "
                               "msgto, readcnt) VALUES ('ID0456%1', 'RM$1', '{}', 1, 45000, 'wr', '', 0)")
                    .arg(i, 3, 10, QChar('0'))
                    .toStdString());
        }
    }

    void WriteSyncFile(const QString& name, const std::string& text)
    {
        testsupport::writeFile(file(name), text);
    }
};

TEST_P(DbRestoreTest, ADamagedFileIsKeptAsCrashAndTheBackupComesBackWithTheSyncMarkersRewound)
{
    {
        // The inner block closes the store before the file is damaged. 120 messages fill enough
        // leaves for MiddleLeafPage to find its fourth.
        auto store = OpenStore();
        Write(*store, 0, 120);
        store->reqDBBackup(120, 7, kProfDate, kStaDate, true);
        Write(*store, 120, 10); // after the backup: lost with the damage, synced again later
    }
    const int page = MiddleLeafPage();
    WriteIntoWalOnly(130, 10);
    // Without a filled WAL the later check that none of its rows come back would prove nothing.
    ASSERT_TRUE(QFileInfo(dbFile() + "-wal").size() > 0);
    DamageFile(GetParam(), page);
    const std::string damaged = testsupport::readFile(dbFile());
    const std::string damagedWal = testsupport::readFile(dbFile() + "-wal");
    // A crash file from an earlier restore must give way to the new one.
    testsupport::writeFile(file("QuenzaV2.db3.crash"), "an older crash");
    // These markers are ahead of the backup's 120 and 7. Left so, a sync would go on from 500 and
    // never fetch what the backup lacks.
    WriteSyncFile("msgsync.ini", "[MsgSyncAgent]\nLastPrivSeq=500\nLastCommSeq=60\nRestoreMode=0\n");
    // LastDomStaDate is left out on purpose: the restore has to add the key, and the log then
    // shows the 2015 default as its old value.
    WriteSyncFile("profilesync.ini", "[ProfileSyncAgent]\nLastDomProfDate=2025-01-01 00:00:00.000 00001\n");

    LogCapture log(lolInfo);
    auto store = OpenStore();
    EXPECT_TRUE(store->doDBSchemaCheckAndRecovery());

    // Gone are 120 to 129, written after the backup, and 130 to 139, which stood only in the WAL.
    // The old WAL has to move away with its file, so that it is not read beside the restored one.
    EXPECT_EQ(store->MessageIds(), Ids(0, 120))
        << "exactly the backup's rows, none of the damaged file's WAL";
    EXPECT_TRUE(store->doDBSchemaCheck());
    EXPECT_TRUE(testsupport::readFile(file("QuenzaV2.db3.crash")) == damaged);
    EXPECT_TRUE(testsupport::readFile(file("QuenzaV2.db3.crash-wal")) == damagedWal);
    // 500 goes back to 120 and 60 to 7, the values given to reqDBBackup, and RestoreMode turns
    // from 0 to 1.
    EXPECT_EQ(testsupport::readFile(file("msgsync.ini")),
        "[MsgSyncAgent]\nLastPrivSeq=120\nLastCommSeq=7\nRestoreMode=1\n");
    EXPECT_EQ(testsupport::readFile(file("profilesync.ini")),
        "[ProfileSyncAgent]\nLastDomProfDate=2024-03-04 05:06:07.089 00012\nLastDomStaDate=2024-03-04 "
        "05:16:07.089 00013\nRestoreMode=1\n");
    const std::string logText = log.text();
    for (const char* line :
        { ",SYSINFO,TDbMgr.doDBErrorCheck / recovery start", ",INFO,modify sync seq LastPrivSeq : 500 -> 120",
            ",INFO,modify sync date LastDomStaDate : 2015-01-01 00:00:00.000 00000 -> 2024-03-04 "
            "05:16:07.089 00013",
            ",SYSINFO,TDbMgr.doDBErrorCheck / recovery success" })
        EXPECT_NE(logText.find(line), std::string::npos) << line;

    const Json reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const Json& body = reports[0].at("body");
    std::vector<std::string> keys;
    for (const auto& item : body.items())
        keys.push_back(item.key());
    // Json is the ordered type, so this compares the order in which the keys were sent and not
    // just which keys there are.
    EXPECT_EQ(keys, (std::vector<std::string> { "date", "talkid", "userid", "os", "error", "appver" }));
    EXPECT_EQ(body["date"], "2024-03-05 10:11:12.013");
    EXPECT_EQ(body["talkid"], kTalkId.toStdString());
    EXPECT_EQ(body["userid"], kUserId.toStdString());
    EXPECT_EQ(body["error"], "DB 손상으로 인한 복구 리포트(1), Restore Result : True");
    EXPECT_FALSE(reports[0].at("headers").contains("Authenticator"));
}

// The names become part of the test names, where googletest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Damages, DbRestoreTest, testing::Values(Damage::Header, Damage::TornPage),
    [](const testing::TestParamInfo<Damage>& param) {
        return param.param == Damage::Header ? "HeaderBytes" : "TornPage";
    });

// Both rounds use the same folder. The first ends without a database file, so the second begins
// with a new one, and its crash file has to replace that of the first.
TEST_F(DbBackupTest, WithoutAUsableBackupTheFileIsSetAsideAndTheFailureReported)
{
    const std::string msgSync = "[MsgSyncAgent]\nLastPrivSeq=500\nLastCommSeq=60\nRestoreMode=0\n";
    for (const bool withDamagedBackup : { false, true }) {
        SCOPED_TRACE(withDamagedBackup ? "damaged backup" : "no backup");
        server_->clearLog();
        {
            auto store = OpenStore();
            Write(*store, 0, 5);
        }
        QFile::remove(file("QuenzaV2.db3.backup"));
        // Two pages' worth of one letter: the backup exists, but SQLite cannot read it as a
        // database, so its presence alone must not count.
        if (withDamagedBackup)
            testsupport::writeFile(file("QuenzaV2.db3.backup"), std::string(8192, 'B'));
        {
            QFile db(dbFile());
            ASSERT_TRUE(db.open(QIODevice::ReadWrite));
            db.write(QByteArray(16, 'X'));
        }
        const std::string damaged = testsupport::readFile(dbFile());
        testsupport::writeFile(file("msgsync.ini"), msgSync);
        QFile::remove(file("profilesync.ini"));

        LogCapture log;
        auto store = OpenStore();
        EXPECT_FALSE(store->doDBSchemaCheckAndRecovery());
        EXPECT_NE(log.text().find(withDamagedBackup ? ",ERROR,DB restore fail : "
                                                    : ",ERROR,DB restore fail : backup db not exist"),
            std::string::npos);
        EXPECT_FALSE(QFileInfo::exists(dbFile()));
        EXPECT_TRUE(testsupport::readFile(file("QuenzaV2.db3.crash")) == damaged);
        // With nothing restored, the message markers stay as they were, while the missing profile
        // file is written with the 2015 defaults and RestoreMode=1.
        EXPECT_EQ(testsupport::readFile(file("msgsync.ini")), msgSync);
        EXPECT_EQ(testsupport::readFile(file("profilesync.ini")),
            "[ProfileSyncAgent]\nLastDomProfDate=2015-01-01 00:00:00.000 00000\n"
            "LastDomStaDate=2015-01-01 00:00:00.000 00000\nRestoreMode=1\n");
        const Json reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(
            reports[0].at("body").at("error"), "DB 손상으로 인한 복구 리포트(1), Restore Result : False");
    }
}

TEST_F(DbBackupTest, AReportTheGatewayRefusesIsSentOnceMoreAndThenLost)
{
    // Two refusals are scripted and exactly two requests are expected, so a report goes out at
    // most twice.
    server_->script("/talkgw/errupload", { { "status", 500 } }, 2);
    auto store = OpenStore();
    EXPECT_FALSE(store->doDBRestore()); // no backup
    EXPECT_EQ(Reports().size(), 2u);

    server_->clearLog();
    // A 401 is not tried again: a second request would be in the log and make the size 2.
    server_->script("/talkgw/errupload", { { "status", 401 } }, 1);
    EXPECT_FALSE(store->doDBRestore());
    const Json reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The number in brackets counts the restores of one store object: this is the second
    // doDBRestore on the same store. A store opened anew begins at 1 again.
    EXPECT_EQ(reports[0].at("body").at("error"), "DB 손상으로 인한 복구 리포트(2), Restore Result : False");
}

// What a lost file looks like at the next start; `db` is the database file's name.
struct TLostFile {
    // Also the end of the test's name, so it has to be unique and without spaces.
    const char* name;
    // Called with the whole path of the database while no store is open, so a suffix added to `db`
    // names the file beside it.
    std::function<void(const QString& db)> lose;
    // Chooses what is expected: true for the five backed-up messages and one report, false for a
    // new empty file and no report.
    bool backupUsable;
};

// googletest finds this by argument lookup and prints the name in its messages; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const TLostFile& value, std::ostream* out)
{
    *out << value.name;
}

class DbLostFileTest : public DbBackupTest, public testing::WithParamInterface<TLostFile> { };

// A file that is gone or empty beside a good backup is a damaged one: the
// backup comes back and the restore is reported, so the store never starts
// empty and later copies its emptiness over the backup.
TEST_P(DbLostFileTest, IsRestoredFromAUsableBackupAndReported)
{
    {
        // Eight messages in all, of which the backup has the first five; the last three show
        // whether the backup or the old file came back.
        auto store = OpenStore();
        Write(*store, 0, 5);
        store->reqDBBackup(5, 1, kProfDate, kStaDate, true);
        Write(*store, 5, 3);
    }
    testsupport::writeFile(file("QuenzaV2.db3.crash"), "an older crash");
    testsupport::writeFile(file("msgsync.ini"), "[MsgSyncAgent]\nLastPrivSeq=500\nLastCommSeq=60\n");
    GetParam().lose(dbFile());
    // Read after lose(), because one of the losses puts the real database under the crash name.
    // That copy, too, must survive the restore.
    const std::string crashBefore = testsupport::readFile(file("QuenzaV2.db3.crash"));

    auto store = OpenStore();
    EXPECT_TRUE(store->doDBSchemaCheckAndRecovery());
    if (!GetParam().backupUsable) {
        // With neither database nor backup usable the start still succeeds, since there is nothing
        // to restore.
        EXPECT_EQ(store->MessageIds(), QStringList()) << "a new file, as for a new account";
        EXPECT_EQ(Reports().size(), 0u);
        return;
    }
    EXPECT_EQ(store->MessageIds(), Ids(0, 5));
    EXPECT_EQ(testsupport::readFile(file("QuenzaV2.db3.crash")), crashBefore)
        << "nothing worth keeping replaced it";
    // The checked copy becomes the database under its final name, and a copy left by a killed
    // restore must not stay behind either.
    EXPECT_FALSE(QFileInfo::exists(file("QuenzaV2.db3.restore")));
    EXPECT_EQ(testsupport::readFile(file("msgsync.ini")),
        "[MsgSyncAgent]\nLastPrivSeq=5\nLastCommSeq=1\nRestoreMode=1\n");
    const Json reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("body").at("error"), "DB 손상으로 인한 복구 리포트(1), Restore Result : True");
}

// The empty file needs its own case because SQLite opens a file of no bytes as a new database and
// reports no error.
INSTANTIATE_TEST_SUITE_P(Losses, DbLostFileTest,
    testing::Values(TLostFile { "Missing", [](const QString& db) { QFile::remove(db); }, true },
        TLostFile { "Empty", [](const QString& db) { QFile(db).resize(0); }, true },
        // Killed after the damaged file went aside, before the checked copy took its name.
        TLostFile { "RestoreKilledBeforeTheRename",
            [](const QString& db) {
                // QFile::rename does not overwrite, so the older crash file has to go first, or
                // the database would stay where it is.
                QFile::remove(db + ".crash");
                QFile::rename(db, db + ".crash");
                QFile::copy(db + ".backup", db + ".restore");
            },
            true },
        TLostFile { "MissingBesideADamagedBackup",
            [](const QString& db) {
                QFile::remove(db);
                testsupport::writeFile(db + ".backup", std::string(8192, 'B'));
            },
            false }),
    [](const testing::TestParamInfo<TLostFile>& param) { return std::string(param.param.name); });

// A restore that cannot rewind the sync markers does not put the backup in
// place: with the markers past it, what the backup lacks would never come
// again. The next start restores once the markers can be written.
TEST_F(DbBackupTest, ARestoreThatCannotRewindTheMarkersIsTriedAgainAtTheNextStart)
{
    {
        auto store = OpenStore();
        Write(*store, 0, 5);
        store->reqDBBackup(5, 1, kProfDate, kStaDate, true);
        Write(*store, 5, 3);
    }
    // The page is 0 because header damage does not use it.
    DamageFile(Damage::Header, 0);
    const std::string damaged = testsupport::readFile(dbFile());
    // A directory named msgsync.ini makes it impossible to write the markers to a file of that
    // name.
    ASSERT_TRUE(QDir().mkpath(file("msgsync.ini/unwritable")));
    // The store is a temporary and closes at the end of this statement, before the files are
    // looked at.
    EXPECT_FALSE(OpenStore()->doDBSchemaCheckAndRecovery());
    // No database stays in place. That absence is what makes the next start restore again.
    EXPECT_FALSE(QFileInfo::exists(dbFile()));
    EXPECT_TRUE(testsupport::readFile(file("QuenzaV2.db3.crash")) == damaged);

    ASSERT_TRUE(QDir(file("msgsync.ini")).removeRecursively());
    testsupport::writeFile(file("msgsync.ini"), "[MsgSyncAgent]\nLastPrivSeq=8\nLastCommSeq=1\n");
    auto store = OpenStore();
    EXPECT_TRUE(store->doDBSchemaCheckAndRecovery());
    EXPECT_EQ(store->MessageIds(), Ids(0, 5));
    EXPECT_EQ(testsupport::readFile(file("msgsync.ini")),
        "[MsgSyncAgent]\nLastPrivSeq=5\nLastCommSeq=1\nRestoreMode=1\n");
    // The second start finds no damaged file to set aside, so the crash file from the first is
    // still the only copy of the lost data and must be kept.
    EXPECT_TRUE(testsupport::readFile(file("QuenzaV2.db3.crash")) == damaged);
    const Json reports = Reports();
    // One report per attempt. Both say (1), because each attempt was made by a store of its own.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].at("body").at("error"), "DB 손상으로 인한 복구 리포트(1), Restore Result : False");
    EXPECT_EQ(reports[1].at("body").at("error"), "DB 손상으로 인한 복구 리포트(1), Restore Result : True");
}

TEST_F(DbBackupTest, ABackupWithRoomsIsNotReplacedByAFileWithout)
{
    auto store = OpenStore();
    Write(*store, 0, 3);
    store->updateRoomInfo("RM$1", "0123#kim@example.com", "김철수", QString(), QString(), kNow, false);
    store->reqDBBackup(3, 1, kProfDate, kStaDate, true);
    const std::string backupBytes = testsupport::readFile(file("QuenzaV2.db3.backup"));
    const std::string iniText = SideIni();

    // Takes away the room that the backup still has, so copying the file now would lose it.
    store->deleteRoomInfos("RM$1", true);
    LogCapture log;
    // Forcing passes over the daily rule but not over this check.
    store->reqDBBackup(4, 2, "x", "y", true);
    EXPECT_NE(log.text().find(",ERROR,onDataBaseBackupProcess Exception : the database holds no rooms"),
        std::string::npos);
    EXPECT_TRUE(testsupport::readFile(file("QuenzaV2.db3.backup")) == backupBytes);
    EXPECT_EQ(SideIni(), iniText);
    EXPECT_EQ(store->LastBackupPrivSeq(), 3);
}

// Start-up reads only the small tables page by page after a clean end; the
// daily backup reads the whole file, and damage it finds is repaired at the
// next start.
TEST_F(DbBackupTest, DamageTheDailyBackupFindsIsRestoredAtTheNextStart)
{
    {
        auto store = OpenStore();
        Write(*store, 0, 120);
        store->reqDBBackup(120, 7, kProfDate, kStaDate, true);
        Write(*store, 120, 10);
    }
    // The start checks less after a clean end; a WAL left here would mean another kind of start
    // than the one tested.
    ASSERT_FALSE(QFileInfo::exists(dbFile() + "-wal")) << "closed cleanly";
    DamageFile(Damage::TornPage, MiddleLeafPage());
    const std::string backupBytes = testsupport::readFile(file("QuenzaV2.db3.backup"));
    testsupport::writeFile(file("msgsync.ini"), "[MsgSyncAgent]\nLastPrivSeq=130\nLastCommSeq=8\n");
    {
        auto store = OpenStore();
        // Succeeds although a message page is torn, because that page is not read here.
        EXPECT_TRUE(store->doDBSchemaCheckAndRecovery());
        LogCapture log;
        store->reqDBBackup(130, 8, "x", "y", true);
        EXPECT_NE(
            log.text().find(",ERROR,onDataBaseBackupProcess Exception : quick_check : "), std::string::npos);
        EXPECT_TRUE(testsupport::readFile(file("QuenzaV2.db3.backup")) == backupBytes);
        // The markers stay at 120, matching the kept backup and not the 130 of the refused one.
        EXPECT_EQ(store->LastBackupPrivSeq(), 120);
    }
    // Finding the damage sends nothing; the report comes with the restore.
    EXPECT_EQ(Reports().size(), 0u);

    auto store = OpenStore();
    EXPECT_TRUE(store->doDBSchemaCheckAndRecovery());
    // Messages 120 to 129 are gone, and the marker goes back from 130 to 120 so that they are
    // synced again.
    EXPECT_EQ(store->MessageIds(), Ids(0, 120));
    EXPECT_EQ(testsupport::readFile(file("msgsync.ini")),
        "[MsgSyncAgent]\nLastPrivSeq=120\nLastCommSeq=7\nRestoreMode=1\n");
    EXPECT_EQ(Reports().size(), 1u);
    // Closed first, so that the following check is made by a store that has just read the repaired
    // files.
    store.reset();
    EXPECT_TRUE(OpenStore()->doDBSchemaCheck());
    // A FullCheck=1 must not remain in the side ini once the file has been restored and closed.
    EXPECT_EQ(SideIni().find("FullCheck=1"), std::string::npos) << SideIni();
}

} // namespace
