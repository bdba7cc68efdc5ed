// A store after a long use beside a fresh one: a million settled message ids
// (the messages of rooms the user left) and a million kept messages acted on
// (handshakes, chart notices), all dated within the day the store has synced
// to, so none of them is pruned yet. Each store starts (opens, checks its
// schema and reads the kept messages not acted on, as a run's end does) and
// syncs a run of 10,000 new messages through the sync message parser in pages
// of 100, the run's end included (kept messages read, rows marked shown, the
// bounded prune). Beside them bare SQLite does the same work on each file: for
// every message a lookup of its id among the settled ones and an insert
// through the message view, a transaction per page.
//
// Arguments: 0 for the fresh store, 1 for the one after a long use.
#include "core/session/SyncMsgParser.h"
#include "core/store/DbMgr.h"
#include "foundation/base/PelkoDateUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kLongUseRecords = 1000000;
constexpr int kRunMessages = 10000;
constexpr int kPageSize = 100;
constexpr int kPrunedPerRun = 2000;
const QString kMe = QStringLiteral("T100#kim@b.com");
const QString kMyName = QStringLiteral("김철수");
const QDateTime kNow(QDate(2026, 12, 18), QTime(12, 0));

// The two store folders, made once for the whole run.
struct TStores {
    QTemporaryDir Fresh;
    QTemporaryDir LongUse;
    int NextRun = 0; // each run syncs messages of its own
};
TStores* gStores = nullptr;

std::unique_ptr<TDbMgr> OpenStore(const QTemporaryDir& aDir)
{
    auto store = std::make_unique<TDbMgr>(
        aDir.path() + '/', QStringLiteral("T100"), QString(), false, QStringLiteral("kim@b.com"));
    store->SetClock([] { return kNow; });
    return store;
}

bool Exec(sqlite3* aDb, const char* aSql)
{
    return sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The long use's records, with bare SQL in one transaction.
void FillLongUse(TDbMgr& aStore)
{
    sqlite3* db = aStore.SQLConn();
    TLockGuard lock(aStore.SqlLock());
    const double recent = DateTimeToDbReal(kNow.addSecs(-3600));
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* settled = nullptr;
    sqlite3_stmt* kept = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO settledmsg (sm_msgid, sm_date) VALUES (?, ?)", -1, &settled, nullptr);
    sqlite3_prepare_v2(db,
        "INSERT INTO pendingsyncmsg (ps_msgid, ps_kind, ps_jsonmsg, ps_acted, ps_date) VALUES (?, 0, '', 1, "
        "?)",
        -1, &kept, nullptr);
    for (int n = 0; n < kLongUseRecords; ++n) {
        const std::string id = "IDT200202611" + std::to_string(10000000 + n);
        for (sqlite3_stmt* stmt : { settled, kept }) {
            sqlite3_bind_text(stmt, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(stmt, 2, recent);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
    }
    sqlite3_finalize(settled);
    sqlite3_finalize(kept);
    Exec(db, "COMMIT");
    aStore.keepSyncedThrough(DateTimeToDbReal(kNow));
}

// The pages of a run of new messages from four peers.
std::vector<Json> RunPages(int aRun)
{
    static const std::array<const char*, 4> peers { "T201#lee@b.com", "T202#park@b.com", "T203#choi@b.com",
        "T204#jung@b.com" };
    std::vector<Json> pages;
    for (int first = 0; first < kRunMessages; first += kPageSize) {
        Json page = Json::array();
        for (int n = first; n < first + kPageSize; ++n) {
            const QString date
                = TPelkoDateUtil::FullDatetimeToStr(kNow.addSecs(-600).addMSecs(qint64(aRun) * 100000 + n));
            page.push_back({ { "mcmd", "imsg" }, { "scmd", "wr" },
                { "id", "IDRUN" + std::to_string(aRun) + "." + std::to_string(n) }, { "from", peers[n % 4] },
                { "fromn", "이수진" }, { "to", kMe.toStdString() }, { "ton", kMyName.toStdString() },
                { "rmid", kMe.toStdString() }, { "stid", "ST-PEER" }, { "ver", 2 }, { "type", "TEXT" },
                { "rcnt", 1 }, { "body", "회의는 오후 3시에 3층 회의실에서 진행합니다." },
                { "date", date.toStdString() } });
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

const QTemporaryDir& Folder(const benchmark::State& state)
{
    return state.range(0) ? gStores->LongUse : gStores->Fresh;
}

void Start(benchmark::State& state)
{
    for (auto _ : state) {
        auto store = OpenStore(Folder(state));
        if (!store->doDBSchemaCheckAndRecovery())
            state.SkipWithError("the store did not open");
        benchmark::DoNotOptimize(store->loadPendingSyncMsgs());
    }
}

void SyncRun(benchmark::State& state)
{
    auto store = OpenStore(Folder(state));
    store->doDBSchemaCheckAndRecovery();
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Json> pages = RunPages(gStores->NextRun++);
        TSyncMsgParser parser(QStringLiteral("ST-ME"), *store, kMe, kMyName);
        state.ResumeTiming();
        bool ok = true;
        for (const Json& page : pages)
            ok = parser.addPrivateSyncMsg(page, false) && ok;
        benchmark::DoNotOptimize(store->loadPendingSyncMsgs());
        ok = store->markSyncRunShown(parser.getShown()) && ok;
        store->pruneSyncRecords(kPrunedPerRun);
        if (!ok || parser.getChatSummaryList().size() != 4)
            state.SkipWithError("the run was not stored");
    }
    state.SetItemsProcessed(state.iterations() * kRunMessages);
}

void BareRun(benchmark::State& state)
{
    auto store = OpenStore(Folder(state));
    store->doDBSchemaCheckAndRecovery();
    sqlite3* db = store->SQLConn();
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Json> pages = RunPages(gStores->NextRun++);
        TLockGuard lock(store->SqlLock());
        sqlite3_stmt* settled = nullptr;
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "SELECT 1 FROM settledmsg WHERE sm_msgid = ?", -1, &settled, nullptr);
        sqlite3_prepare_v2(db,
            "INSERT INTO talkmsgview (msgid, roomid, msgdate, msgstate, msgtype, msgto, readcnt, jsonmsg) "
            "VALUES (?, ?, ?, 1, 'wr', ?, 1, ?)",
            -1, &insert, nullptr);
        state.ResumeTiming();
        bool ok = true;
        for (const Json& page : pages) {
            Exec(db, "BEGIN IMMEDIATE");
            for (const Json& msg : page) {
                const std::string id = msg.at("id").get<std::string>();
                sqlite3_bind_text(settled, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
                ok = sqlite3_step(settled) == SQLITE_DONE && ok;
                sqlite3_reset(settled);
                const std::string from = msg.at("from").get<std::string>();
                const std::string text = msg.dump();
                sqlite3_bind_text(insert, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, from.data(), int(from.size()), SQLITE_TRANSIENT);
                sqlite3_bind_double(insert, 3, DateTimeToDbReal(kNow));
                sqlite3_bind_text(insert, 4, from.data(), int(from.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 5, text.data(), int(text.size()), SQLITE_TRANSIENT);
                ok = sqlite3_step(insert) == SQLITE_DONE && ok;
                sqlite3_reset(insert);
            }
            ok = Exec(db, "COMMIT") && ok;
        }
        state.PauseTiming();
        sqlite3_finalize(settled);
        sqlite3_finalize(insert);
        if (!ok)
            state.SkipWithError("the rows were not stored");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRunMessages);
}

BENCHMARK(Start)->ArgName("long_use")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SyncRun)->ArgName("long_use")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BareRun)->ArgName("long_use")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TStores stores;
    {
        QElapsedTimer timer;
        timer.start();
        OpenStore(stores.Fresh)->doDBSchemaCheckAndRecovery();
        auto longUse = OpenStore(stores.LongUse);
        longUse->doDBSchemaCheckAndRecovery();
        FillLongUse(*longUse);
        std::printf("a store of %d settled ids and %d kept messages acted on made in %.1f s\n",
            kLongUseRecords, kLongUseRecords, timer.elapsed() / 1000.0);
    }
    gStores = &stores;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gStores = nullptr;
    return 0;
}
