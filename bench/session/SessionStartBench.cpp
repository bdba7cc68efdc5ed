// A start of the messenger from the stored session, with a store of a million
// messages: from creating the session object to active (the push handshake
// done, every manager and agent made), and on to the end of the first private
// sync. The stand-in server on loopback plays the messaging server. Beside it,
// in the same run, bare SQLite opening the same store file with the store's
// settings and reading what the store's start check reads, without the
// network: the schema, the first row of every table, the small tables'
// quick check.
//
// Setup (once, not timed): one device sign-in through the session, then a
// million messages in 500 rooms written into the account's store file through
// the store (with a small page cache), ten thousand per transaction. Each side
// reports the largest rise of resident memory over one run's own start
// (peak_rise_MiB), which leaves out the setup's high-water mark, and the
// CPU time of the whole process (the session works on threads of its own).
#include "bench/session/StoredSessionEnv.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using namespace sessiontest;

constexpr int kStoredMessages = 1000000;
constexpr int kRooms = 500;

using TStartEnv = benchsession::TStoredSessionEnv;

TStartEnv* gEnv = nullptr;

TStartEnv& Env()
{
    if (!gEnv)
        gEnv = new TStartEnv(kStoredMessages, kRooms, false);
    return *gEnv;
}

// Creating the session object and starting it from the stored account, until
// active (state.range(0) == 0) or until the first private sync ended (1).
void StartFromStoredSession(benchmark::State& state)
{
    TStartEnv& env = Env();
    const bool untilSynced = state.range(0) != 0;
    double peakRise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const benchsession::TPeakRise rise;
        state.ResumeTiming();
        auto session = std::make_unique<TTalkMgr>(EndpointsOf(env.server));
        session->StartWithDevAuthInfo(kMe);
        const bool reached
            = testsupport::waitUntil([&] { return untilSynced ? session->IsMsgSynced() : session->Active(); },
                std::chrono::seconds(30));
        state.PauseTiming();
        peakRise = benchsession::TPeakRise::Largest(peakRise, rise);
        session.reset();
        if (!reached) {
            state.SkipWithError("the session did not get there");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["peak_rise_MiB"] = peakRise;
}
BENCHMARK(StartFromStoredSession)
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// What the store reads when it opens a file at start: its connection
// settings, the schema, the first row of every table and the quick check of
// the small tables (the cheap check after a clean end).
void BareOpen(benchmark::State& state)
{
    const QByteArray file = (Env().accountFolder + QStringLiteral("QuenzaV2.db3")).toUtf8();
    double peakRise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const benchsession::TPeakRise rise;
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db,
            "PRAGMA cache_size = -16384; PRAGMA temp_store = MEMORY; PRAGMA foreign_keys = ON;"
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* tables = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &tables, nullptr);
        while (sqlite3_step(tables) == SQLITE_ROW) {
            const std::string sql = "SELECT * FROM \""
                + std::string(reinterpret_cast<const char*>(sqlite3_column_text(tables, 0))) + "\" LIMIT 1";
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(tables);
        for (const char* table :
            { "talkroom", "talksecretroom", "talkroomsub", "talkbuddys", "orgchart", "macro" })
            sqlite3_exec(
                db, (std::string("PRAGMA quick_check(") + table + ")").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        state.PauseTiming();
        peakRise = benchsession::TPeakRise::Largest(peakRise, rise);
        state.ResumeTiming();
    }
    state.counters["peak_rise_MiB"] = peakRise;
}
BENCHMARK(BareOpen)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    return benchsession::RunBenchmarks(argc, argv, gEnv);
}
