// A start of the messenger from the stored session, with a store of a million
// messages: from creating the session object to active (the push handshake
// done, every manager and agent made), and on to the end of the first private
// sync. The stand-in server on loopback plays the messaging server. Beside it,
// in the same run, bare SQLite opening the same store file and reading what
// the store's start check reads.
//
// Setup (once, not timed): one device sign-in through the session, then a
// million messages in 500 rooms written into the account's store file through
// the store (with a small page cache), ten thousand per transaction. Every run
// reports the process's peak resident memory so far.
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/TalkTypes.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using namespace sessiontest;

constexpr int kStoredMessages = 1000000;
constexpr int kRooms = 500;
constexpr int kPerTransaction = 10000;

double PeakRssMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

struct TStartEnv {
    TStartEnv()
    {
        AddUsers(server);
        {
            TTalkMgr session(EndpointsOf(server));
            session.doLoginProcessInit(kMe);
            session.doLoginProcess(
                QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0);
            testsupport::waitUntil([&] { return session.IsMsgSynced(); }, std::chrono::seconds(30));
            accountFolder = session.AppSettingPath();
        }
        FillStore();
    }

    void FillStore()
    {
        TDbMgr store(accountFolder, kMyTalkId, QString(), false, kMe);
        // A small page cache while filling, so the peak memory reported is the session's.
        sqlite3_exec(store.SQLConn(), "PRAGMA cache_size=2000", nullptr, nullptr, nullptr);
        Json msg = PeerMessage("", "U2FsdGVkX1+vupppZksvRf5pq5g5XjFRlipRkwB0K1Y96Qsv2Lm+31cmzaAccAbnQ.");
        int written = 0;
        while (written < kStoredMessages) {
            store.InOneTransaction([&] {
                for (int i = 0; i < kPerTransaction; ++i, ++written) {
                    const QString room = QStringLiteral("T%1#user%1@b.com").arg(1000 + written % kRooms);
                    msg["id"] = "IDSTORED" + std::to_string(written);
                    msg["from"] = room.toStdString();
                    msg["date"] = "2026-01-01 12:00:00.000 00000";
                    if (!store.insertTalkMsg(room, msg, msSendOK))
                        return false;
                }
                return true;
            });
        }
    }

    testsupport::TempHome home;
    testsupport::StandInServer server { { { "authWindowSec", 86400 } } };
    QString accountFolder;
};
TStartEnv* gEnv = nullptr;

TStartEnv& Env()
{
    if (!gEnv)
        gEnv = new TStartEnv();
    return *gEnv;
}

// Creating the session object and starting it from the stored account, until
// active (state.range(0) == 0) or until the first private sync ended (1).
void StartFromStoredSession(benchmark::State& state)
{
    TStartEnv& env = Env();
    const bool untilSynced = state.range(0) != 0;
    for (auto _ : state) {
        auto session = std::make_unique<TTalkMgr>(EndpointsOf(env.server));
        session->StartWithDevAuthInfo(kMe);
        const bool reached
            = testsupport::waitUntil([&] { return untilSynced ? session->IsMsgSynced() : session->Active(); },
                std::chrono::seconds(30));
        state.PauseTiming();
        if (!reached)
            state.SkipWithError("the session did not get there");
        session.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(StartFromStoredSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the store reads when it opens a file at start: the schema, then every
// table once (the cheap check after a clean end).
void BareOpen(benchmark::State& state)
{
    const QByteArray file = (Env().accountFolder + QStringLiteral("QuenzaV2.db3")).toUtf8();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_stmt* tables = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &tables, nullptr);
        while (sqlite3_step(tables) == SQLITE_ROW) {
            const std::string sql = "SELECT * FROM \""
                + std::string(reinterpret_cast<const char*>(sqlite3_column_text(tables, 0))) + "\" LIMIT 1";
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(tables);
        sqlite3_close(db);
    }
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BareOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gEnv;
    return 0;
}
