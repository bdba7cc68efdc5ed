// Ingest of a sync run of 100,000 messages into the local store, end to end:
// the stand-in server on loopback hands out the user's private table page by
// page, the message sync agent fetches and decrypts it, and the sync message
// parser stores and summarises each page in a real store file. Beside it, in
// the same run, bare SQLite inserts of the same rows into a store file of the
// same schema and settings, with the same commits: one per message, or one
// transaction per page. ParserFeed hands the same pages to the parser without
// the network, which shows the client's own cost apart from the server's.
//
// Arguments: commit policy (0: a commit per message, 1: one transaction per
// page) and the server's page size. Every run reports messages per second and
// the process's peak resident memory so far. Ingest runs first, so its peak is
// the client's own: mostly the store's page cache, which the store lets grow
// to 200,000 pages and which holds the new file. The later runs' peaks include
// the 100,000 messages the benchmark keeps in memory to feed them.
#include "bench/common/BenchMain.h"
#include "comm/sync/ClientMsgSyncAgent.h"
#include "core/session/SyncMsgParser.h"
#include "core/store/DbMgr.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "tests/comm/agent/CommTestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;

constexpr int kMessages = 100000;
constexpr const char* kSyncPath = "/talkex/requestmsgsync";
const QString kMe = QStringLiteral("T100#kim@b.com");
const QString kMyName = QStringLiteral("김철수");

// Four peers write to the user; a body of about 60 characters, as the client
// sends it encrypted (Base64).
const char* const kPeers[] = { "T201#lee@b.com", "T202#park@b.com", "T203#choi@b.com", "T204#jung@b.com" };
const char* const kBody = "U2FsdGVkX1+vupppZksvRf5pq5g5XjFRlipRkwB0K1Y96Qsv2Lm+31cmzaAccAbnQ.";

struct TIngestEnv {
    TIngestEnv()
    {
        for (const char* peer : kPeers) {
            const std::string talkId = std::string(peer).substr(0, 4);
            server.addUser(std::string(peer).substr(5), talkId);
            server.call("/msg/fill",
                { { "count", kMessages / int(std::size(kPeers)) },
                    { "msg",
                        { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", "ID20260101120000" + talkId },
                            { "from", peer }, { "fromn", "이수진" }, { "to", kMe.toStdString() },
                            { "ton", kMyName.toStdString() }, { "rmid", kMe.toStdString() },
                            { "stid", "ST-" + talkId }, { "ver", 2 }, { "type", "TEXT" }, { "bcrp", 1 },
                            { "rcnt", 1 }, { "body", kBody } } } });
        }
    }
    StandInServer server { { { "authWindowSec", 86400 } } };
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
};
TIngestEnv* gEnv = nullptr;

bool OneTransaction(const benchmark::State& state)
{
    return state.range(0) != 0;
}

int PageSize(const benchmark::State& state)
{
    return int(state.range(1));
}

void ReportPeakRss(benchmark::State& state)
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

// A store file of its own in a fresh folder.
struct TFreshStore {
    TFreshStore()
        : store(dir.path() + '/', QStringLiteral("T100"), QString(), false, QStringLiteral("kim@b.com"))
    {
        store.SQLConn();
    }
    qint64 MessageCount()
    {
        TLockGuard lock(store.SqlLock());
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(store.SQLConn(), "SELECT count(*) FROM talkmsg", -1, &stmt, nullptr);
        const qint64 count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return count;
    }
    QTemporaryDir dir;
    TDbMgr store;
};

std::unique_ptr<TSyncMsgParser> NewParser(TDbMgr& aStore, bool aOneTransaction)
{
    auto parser = std::make_unique<TSyncMsgParser>(gEnv->user.account.stid, aStore, kMe, kMyName);
    parser->setOneTransactionPerBatch(aOneTransaction);
    return parser;
}

// ---- end to end ----------------------------------------------------------------

void Ingest(benchmark::State& state)
{
    gEnv->server.call("/config/set", { { "pageSize", PageSize(state) } });
    for (auto _ : state) {
        state.PauseTiming();
        TFreshStore fresh;
        TClientMsgSyncAgent agent(StandInServer::host(), gEnv->server.httpPort(), kSyncPath);
        agent.RestClient().BindToSetting(*gEnv->user.setting);
        agent.setTalkID(gEnv->user.account.talkId);
        agent.setStID(gEnv->user.account.stid);
        agent.setIsPubDev(true); // no marker file: every run starts from the beginning
        // As the session wires it: one parser per run, made on its first batch.
        agent.setOnSyncIMMsgParse([&](TMsgSyncAgtStatus& aStatus, const Json& aList) {
            if (!aStatus.getParserObj())
                aStatus.setParserObj(NewParser(fresh.store, OneTransaction(state)));
            return static_cast<TSyncMsgParser*>(aStatus.getParserObj())
                ->addPrivateSyncMsg(aList, aStatus.getIsRestoreSyncMode());
        });
        bool done = false;
        bool ok = false;
        agent.setOnWorkComplete([&](const TAgtReqStatus& aStatus, bool) {
            done = true;
            ok = aStatus.getWorkResult();
        });
        agent.SetActive(true);
        gEnv->server.call("/log/clear");
        const auto start = std::chrono::steady_clock::now();
        agent.requestSync("im");
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok || fresh.MessageCount() != kMessages)
            state.SkipWithError("not every message was stored");
        agent.SetActive(false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    ReportPeakRss(state);
}

// ---- the same pages without the network -------------------------------------------

// The user's private table as the server hands it out.
const Json& TableMessages()
{
    static const Json messages
        = gEnv->server.call("/table/get", { { "talkid", "T100" }, { "tbl", "im" } }).at("messages");
    return messages;
}

std::vector<Json> Pages(int aPageSize)
{
    std::vector<Json> pages;
    const Json& messages = TableMessages();
    for (size_t first = 0; first < messages.size(); first += size_t(aPageSize)) {
        const size_t end = std::min(messages.size(), first + size_t(aPageSize));
        pages.emplace_back(messages.begin() + long(first), messages.begin() + long(end));
    }
    return pages;
}

void ParserFeed(benchmark::State& state)
{
    const std::vector<Json> pages = Pages(PageSize(state));
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<TFreshStore>();
        auto parser = NewParser(fresh->store, OneTransaction(state));
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (const Json& page : pages)
            ok = parser->addPrivateSyncMsg(page, false) && ok;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok || fresh->MessageCount() != kMessages)
            state.SkipWithError("not every message was stored");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    ReportPeakRss(state);
}

// ---- bare SQLite -------------------------------------------------------------------

// What the store binds for one message, worked out before the clock runs.
struct TBareRow {
    QString id, room, type, to, json;
    double date = 0;
};

std::vector<TBareRow> BareRows()
{
    std::vector<TBareRow> rows;
    for (const Json& msg : TableMessages()) {
        const QString from = QString::fromStdString(msg.at("from").get<std::string>());
        rows.push_back({ QString::fromStdString(msg.at("id").get<std::string>()), from, QStringLiteral("wr"),
            kMe + u';' + from, JsonToRawByteString(msg),
            DateTimeToDbReal(TPelkoDateUtil::FullStrToDateTime(
                QString::fromStdString(msg.at("date").get<std::string>()))) });
    }
    return rows;
}

void BindText(sqlite3_stmt* aStmt, int aIndex, const QString& aValue)
{
    sqlite3_bind_text16(aStmt, aIndex, aValue.utf16(), int(aValue.size() * 2), SQLITE_STATIC);
}

void BareInsert(benchmark::State& state)
{
    const std::vector<TBareRow> rows = BareRows();
    const size_t pageSize = size_t(PageSize(state));
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<TFreshStore>();
        sqlite3* db = fresh->store.SQLConn();
        TLockGuard lock(fresh->store.SqlLock());
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
            "INSERT INTO talkmsgview (msgid, roomid, msgdate, msgstate, msgtype, msgto, readcnt, jsonmsg) "
            "VALUES (?, ?, ?, 1, ?, ?, 1, ?)",
            -1, &insert, nullptr);
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (OneTransaction(state) && i % pageSize == 0)
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            const TBareRow& row = rows[i];
            BindText(insert, 1, row.id);
            BindText(insert, 2, row.room);
            sqlite3_bind_double(insert, 3, row.date);
            BindText(insert, 4, row.type);
            BindText(insert, 5, row.to);
            BindText(insert, 6, row.json);
            ok = sqlite3_step(insert) == SQLITE_DONE && ok;
            sqlite3_reset(insert);
            if (OneTransaction(state) && (i + 1 == rows.size() || (i + 1) % pageSize == 0))
                ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        sqlite3_finalize(insert);
        if (!ok || fresh->MessageCount() != kMessages)
            state.SkipWithError("not every row was stored");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    ReportPeakRss(state);
}

void Policies(benchmark::internal::Benchmark* aBench)
{
    aBench->ArgNames({ "one_tx", "page" });
    for (const int page : { 50, 500 })
        for (const int oneTransaction : { 0, 1 })
            aBench->Args({ oneTransaction, page });
    aBench->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}

BENCHMARK(Ingest)->Apply(Policies);
BENCHMARK(ParserFeed)->Apply(Policies);
BENCHMARK(BareInsert)->Apply(Policies);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarksOnEnv<QCoreApplication>(argc, argv, gEnv);
}
