// The buddy directory against bare SQLite doing the same work in the same run:
// loading a directory of 20,000 contacts from the store, and applying one
// profile sync batch of 1,000 changed contacts in one transaction. The directory and the bare
// connection each have a file of their own with the same schema, pragmas and
// rows, generated once per run with bare SQL in one transaction.
#include "core/buddy/BuddyMgr.h"
#include "core/buddy/BuddyPictures.h"
#include "core/store/DbMgr.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kContacts = 20000;
constexpr int kBatch = 1000;

const QString kMyTalkId = QStringLiteral("0123");
const QString kMyUserId = QStringLiteral("kim@example.com");

// Pads n to five digits behind a leading 1, so n = 42 gives "100042" and the last contact, 19999,
// gives "119999". The user's own id begins with 0 and so cannot equal one of these.
QString TalkIdOf(int n)
{
    return QStringLiteral("1%1").arg(n, 5, 10, QChar('0'));
}

// Only pver varies with the version. The row generator and the bare update both build their JSON
// here, so the text has one shape before and after an update.
QString InfoText(int version)
{
    return QStringLiteral(
        "{\"pver\":%1,\"ppicver\":1,\"ppicurl\":\"http:\\/\\/cdn\\/p\\/1\",\"ptnail\":\"http:\\/\\/"
        "cdn\\/t\\/1\",\"fstate\":0,\"ftype\":0,\"fdevicestate\":0,\"poffice\":{\"tel\":\"02-555-"
        "0101\",\"ext\":\"101\"}}")
        .arg(version);
}

// Owns one prepared statement for its lifetime. A failed prepare is printed and leaves stmt null.
// The object has to go before its connection closes, because sqlite3_close refuses while a
// statement is still open.
struct TStatement {
    TStatement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
    }
    ~TStatement() { sqlite3_finalize(stmt); }
    void Text(int index, const QString& value)
    {
        // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the
        // text at once, which the callers need since they pass temporaries that are gone before
        // the step. Bind indexes count from 1.
        sqlite3_bind_text16(stmt, index, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT);
    }
    sqlite3_stmt* stmt = nullptr;
};

QString ColumnText(sqlite3_stmt* stmt, int column)
{
    // The text is fetched before its size: this call converts the column to UTF-16, and the byte
    // count read next belongs to that form. Halving it gives the number of units. A NULL column
    // becomes a null QString.
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
    return text ? QString::fromUtf16(text, sqlite3_column_bytes16(stmt, column) / 2) : QString();
}

void Exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
    // SQLite allocates the message, so it is released here; after a success the pointer is still
    // null and the call does nothing.
    sqlite3_free(error);
}

// A bare connection with the store's connection pragmas.
sqlite3* OpenBare(const QString& file)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    Exec(db,
        "PRAGMA cache_size = 200000; PRAGMA temp_store = MEMORY; PRAGMA journal_mode = WAL; "
        "PRAGMA synchronous = NORMAL;");
    return db;
}

// The contacts as rows of talkbuddys, written with bare SQL.
void Generate(const QString& file)
{
    sqlite3* db = OpenBare(file);
    // One transaction around all the inserts, so that SQLite commits once and not 20,000 times.
    // The inner block finalizes the insert statement before the commit and the close.
    Exec(db, "BEGIN");
    {
        TStatement insert(db,
            "INSERT INTO talkbuddys (tb_talkid, tb_userid, tb_username, tb_usernicname, tb_usertel, "
            "tb_additionalinfo, tb_userpic, tb_tnailpicver) VALUES (?, ?, ?, ?, ?, ?, ?, 1)");
        for (int n = 0; n < kContacts; ++n) {
            insert.Text(1, TalkIdOf(n));
            insert.Text(2, QStringLiteral("user%1@example.com").arg(n));
            insert.Text(3, QStringLiteral("사용자%1").arg(n));
            insert.Text(4, QStringLiteral("오늘도 화이팅 😀"));
            // The last four digits wrap at 10,000: contacts 2345 and 12345 share the number ending
            // in 2345. Only the talk id and the user id have to differ between rows.
            insert.Text(5, QStringLiteral("_010-1234-%1").arg(n % 10000, 4, 10, QChar('0')));
            insert.Text(6, InfoText(1));
            insert.Text(7, TBuddyPictures::DefaultPictureBase64());
            sqlite3_step(insert.stmt);
            // A statement must be reset before it is stepped again. The reset keeps the old
            // bindings, but all seven are bound anew for each row.
            sqlite3_reset(insert.stmt);
        }
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// The data both sides work on, built once before any benchmark runs. The destructor closes the
// bare connection first; the members then go in reverse order, so the store is destroyed before
// the temporary directory that holds its file.
struct TBench {
    TBench()
    {
        QDir().mkpath(dir.filePath("app"));
        setting
            = std::make_unique<TTalkClientSetting>(dir.filePath("app/"), QStringLiteral("00:1A:2B:3C:4D:5E"));
        setting->setActiveTalkClient(kMyUserId, false);
        setting->setTalkId(kMyTalkId);
        setting->setUserId(kMyUserId);
        for (const char* folder : { "store", "bare" }) {
            const QString path = dir.filePath(folder) + '/';
            QDir().mkpath(path);
            // Opening once through the store makes the file with its schema.
            TDbMgr(path, kMyTalkId, QStringLiteral("UUID"), false, kMyUserId).SQLConn();
            Generate(path + "QuenzaV2.db3");
        }
        store = std::make_unique<TDbMgr>(
            dir.filePath("store/"), kMyTalkId, QStringLiteral("UUID"), false, kMyUserId);
        bare = OpenBare(dir.filePath("bare/QuenzaV2.db3"));
    }
    ~TBench() { sqlite3_close(bare); }

    QTemporaryDir dir;
    std::unique_ptr<TTalkClientSetting> setting;
    std::unique_ptr<TDbMgr> store;
    sqlite3* bare = nullptr;
    // The profile version last handed to the directory, starting at the 1 that Generate wrote. It
    // lives here and not in the benchmark because the library may call a benchmark function
    // several times, and each batch has to be newer than the one before.
    int version = 1;
};

TBench* gBench = nullptr;

void BM_Load20k_Directory(benchmark::State& state)
{
    for (auto _ : state) {
        // The timed work is the construction and the count; the destruction below runs with the
        // clock stopped.
        auto directory = std::make_unique<TBuddyMgr>(*gBench->store, *gBench->setting, kMyTalkId, false);
        benchmark::DoNotOptimize(directory->Count());
        state.PauseTiming();
        directory.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}

// The same rows and columns read into records of their texts.
void BM_Load20k_Bare(benchmark::State& state)
{
    // Prepared once, outside the loop, so compiling the SQL is not timed. The columns are read by
    // position from 0, in this order and not in that of the insert.
    TStatement select(gBench->bare,
        "SELECT tb_talkid, tb_userid, tb_username, tb_usernicname, tb_usertel, tb_userpic, tb_tnailpicver, "
        "tb_additionalinfo FROM talkbuddys ORDER BY tb_username");
    for (auto _ : state) {
        std::vector<TBuddyRow> rows;
        while (sqlite3_step(select.stmt) == SQLITE_ROW) {
            TBuddyRow row;
            row.TalkId = ColumnText(select.stmt, 0);
            row.UserId = ColumnText(select.stmt, 1);
            row.UserName = ColumnText(select.stmt, 2);
            row.UserNicName = ColumnText(select.stmt, 3);
            row.UserTel = ColumnText(select.stmt, 4);
            row.PicBase64Img = ColumnText(select.stmt, 5);
            row.ThumbNailPicVer = sqlite3_column_int(select.stmt, 6);
            row.AdditionalInfo = ColumnText(select.stmt, 7);
            rows.push_back(std::move(row));
        }
        // Rewinds the finished query, so the next iteration starts again at the first row.
        sqlite3_reset(select.stmt);
        benchmark::DoNotOptimize(rows.size());
        state.PauseTiming();
        rows.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}

// Every 20th contact changed its name and number: one batch as the sync hands it over.
TKeyedList<Json> MakeBatch(int version)
{
    TKeyedList<Json> batch;
    for (int i = 0; i < kBatch; ++i) {
        // The step is 20000 / 1000 = 20, so i = 1 picks "100020" and i = 999 picks "119980". The
        // bare update computes the same ids.
        const QString talkId = TalkIdOf(i * (kContacts / kBatch));
        Json item = { { "ftalkid", talkId.toStdString() }, { "ftype", 0 }, { "fstate", 1 },
            { "fprofile",
                { { "pver", version }, { "pname", "이름 " + std::to_string(version) },
                    { "pnicname", "오늘도 화이팅 😀" }, { "telno", "010-9876-" + std::to_string(i) },
                    { "ptnail", "http://cdn/t/1" }, { "ppicver", 1 }, { "ppicurl", "http://cdn/p/1" },
                    { "poffice", { { "tel", "02-555-0101" }, { "ext", "101" } } } } } };
        batch.Set(talkId, std::move(item));
    }
    return batch;
}

void BM_ProfileBatch1k_Directory(benchmark::State& state)
{
    // Loaded before the loop, so a batch is timed against a directory already filled.
    TBuddyMgr directory(*gBench->store, *gBench->setting, kMyTalkId, false);
    for (auto _ : state) {
        state.PauseTiming();
        // The increment comes first: the first batch carries version 2, above the generated 1.
        // Building its JSON stays outside the measured time.
        const TKeyedList<Json> batch = MakeBatch(++gBench->version);
        state.ResumeTiming();
        // As a sync applies it: one batch of the directory, stored in one transaction.
        directory.beginUpdate();
        directory.parseProfileList(batch);
        directory.endUpdate();
        state.PauseTiming();
        // Emptied off the clock, so entries from one batch do not pile up into the next.
        directory.ProfileUpdateBuddyList().clear();
        directory.StatusUpdateBuddyList().clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same rows written with the same statement in one transaction.
void BM_ProfileBatch1k_Bare(benchmark::State& state)
{
    TStatement update(gBench->bare,
        "UPDATE talkbuddys SET tb_username = ?, tb_usernicname = ?, tb_usertel = ?, tb_additionalinfo = ? "
        "WHERE tb_talkid = ?");
    int version = 1;
    for (auto _ : state) {
        ++version;
        // IMMEDIATE takes the write lock here, not at the first UPDATE.
        sqlite3_exec(gBench->bare, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < kBatch; ++i) {
            update.Text(1, QStringLiteral("이름 %1").arg(version));
            update.Text(2, QStringLiteral("오늘도 화이팅 😀"));
            update.Text(3, QStringLiteral("_010-9876-%1").arg(i));
            // The texts are built inside the timed loop, so the bare figure includes formatting
            // them as well as SQLite's work.
            update.Text(4, InfoText(version));
            update.Text(5, TalkIdOf(i * (kContacts / kBatch)));
            sqlite3_step(update.stmt);
            sqlite3_reset(update.stmt);
        }
        sqlite3_exec(gBench->bare, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

// Registration order matters: the two loads run before the batches, and so read the rows as they
// were generated. Real time is used so that waiting for the disk counts too.
BENCHMARK(BM_Load20k_Directory)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load20k_Bare)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileBatch1k_Directory)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileBatch1k_Bare)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Made only after the arguments are accepted, so a mistyped flag ends the program before any
    // rows are generated. It has to outlive the run, since the benchmarks reach it through gBench.
    TBench bench;
    gBench = &bench;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBench = nullptr;
    return 0;
}
