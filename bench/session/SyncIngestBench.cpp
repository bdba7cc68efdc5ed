// Ingest of a sync run of 100,000 messages into the local store, end to end:
// the stand-in server on loopback hands out the user's private table page by
// page, the message sync agent fetches and decrypts it, and the sync message
// parser stores and summarises each page in a real store file; this figure
// includes the stand-in server's paging over HTTP and has no bare
// counterpart. The like-for-like pair starts from the same bytes, the pages'
// JSON text as the server writes it, without the network: ParserFeed parses
// each page and hands it to the sync message parser; BareParseInsert parses
// it with the same JSON library and inserts its rows with bare SQLite into a
// store file of the same schema and settings, with the same commits: one per
// message, or one transaction per page.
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
#include "tests/comm/agent/CommTestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// ---- the same bytes without the network -------------------------------------------

// The user's private table as the server hands it out.
const Json& TableMessages()
{
    static const Json messages
        = gEnv->server.call("/table/get", { { "talkid", "T100" }, { "tbl", "im" } }).at("messages");
    return messages;
}

// The pages' JSON text.
std::vector<std::string> PageBytes(int aPageSize)
{
    std::vector<std::string> pages;
    const Json& messages = TableMessages();
    for (size_t first = 0; first < messages.size(); first += size_t(aPageSize)) {
        const size_t end = std::min(messages.size(), first + size_t(aPageSize));
        pages.push_back(Json(messages.begin() + long(first), messages.begin() + long(end)).dump());
    }
    return pages;
}

void ParserFeed(benchmark::State& state)
{
    const std::vector<std::string> pages = PageBytes(PageSize(state));
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<TFreshStore>();
        auto parser = NewParser(fresh->store, OneTransaction(state));
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (const std::string& page : pages)
            ok = parser->addPrivateSyncMsg(Json::parse(page), false) && ok;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok || fresh->MessageCount() != kMessages)
            state.SkipWithError("not every message was stored");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    ReportPeakRss(state);
}

// ---- bare parse and SQLite ---------------------------------------------------------

void BindText(sqlite3_stmt* aStmt, int aIndex, const std::string& aValue)
{
    sqlite3_bind_text(aStmt, aIndex, aValue.data(), int(aValue.size()), SQLITE_TRANSIENT);
}

// A message's date ("yyyy-MM-dd HH:mm:ss.zzz ...") as the store keeps it:
// days since 1899-12-30 and the fraction of the day.
double BareDate(const std::string& aDate)
{
    using namespace std::chrono;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    std::sscanf(aDate.c_str(), "%d-%d-%d %d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second, &msec);
    const auto days = sys_days(std::chrono::year(year) / month / day) - sys_days(1899y / December / 30);
    return double(days.count()) + double(((hour * 60 + minute) * 60 + second) * 1000 + msec) / 86400000.0;
}

void BareParseInsert(benchmark::State& state)
{
    const std::vector<std::string> pages = PageBytes(PageSize(state));
    const std::string me = kMe.toStdString();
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
        for (const std::string& page : pages) {
            if (OneTransaction(state))
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (const Json& msg : Json::parse(page)) {
                const std::string& from = msg.at("from").get_ref<const std::string&>();
                BindText(insert, 1, msg.at("id").get_ref<const std::string&>());
                BindText(insert, 2, from);
                sqlite3_bind_double(insert, 3, BareDate(msg.at("date").get_ref<const std::string&>()));
                BindText(insert, 4, msg.at("scmd").get_ref<const std::string&>());
                BindText(insert, 5, me + ';' + from);
                BindText(insert, 6, msg.dump(-1, ' ', true));
                ok = sqlite3_step(insert) == SQLITE_DONE && ok;
                sqlite3_reset(insert);
            }
            if (OneTransaction(state))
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
BENCHMARK(BareParseInsert)->Apply(Policies);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarksOnEnv<QCoreApplication>(argc, argv, gEnv);
}
