// A start from the stored session to a ready room list, with 500 rooms and
// 100,000 messages in the store: from creating the session object until the
// room manager holds every room with its latest message and unread count.
// Beside it, in the same run, bare SQLite reading what the list shows: every
// room row, and per room its latest message and the count of its messages
// after the user's stored read date (a room never read has none, and nothing
// counts after none, as in the program). CPU is the whole process's on both sides: the
// session works on threads of its own besides the benchmark's. Memory is the
// largest rise of resident memory over one run's own start on each side.
#include "bench/session/StoredSessionEnv.h"
#include "core/room/ChatRoomMgr.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

namespace {

constexpr int kStoredMessages = 100000;
constexpr int kRooms = 500;

benchsession::TStoredSessionEnv* gEnv = nullptr;

benchsession::TStoredSessionEnv& Env()
{
    if (!gEnv)
        gEnv = new benchsession::TStoredSessionEnv(kStoredMessages, kRooms, true);
    return *gEnv;
}

void StartToRoomList(benchmark::State& state)
{
    benchsession::TStoredSessionEnv& env = Env();
    double peakRise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const benchsession::TPeakRise rise;
        state.ResumeTiming();
        auto session = std::make_unique<TTalkMgr>(sessiontest::EndpointsOf(env.server));
        session->StartWithDevAuthInfo(sessiontest::kMe);
        const bool ready = testsupport::waitUntil(
            [&] {
                return session->ChatRoomMgr()
                    && session->ChatRoomMgr()->getChatRoomList().size() >= size_t(kRooms);
            },
            std::chrono::seconds(30));
        state.PauseTiming();
        peakRise = benchsession::TPeakRise::Largest(peakRise, rise);
        session.reset();
        if (!ready) {
            state.SkipWithError("the room list did not fill");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["rooms"] = kRooms;
    state.counters["peak_rise_MiB"] = peakRise;
}
BENCHMARK(StartToRoomList)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BareRoomListReads(benchmark::State& state)
{
    const QByteArray file = (Env().accountFolder + QStringLiteral("QuenzaV2.db3")).toUtf8();
    double peakRise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const benchsession::TPeakRise rise;
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* rooms = nullptr;
        sqlite3_stmt* last = nullptr;
        sqlite3_stmt* unread = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM talkroom", -1, &rooms, nullptr);
        sqlite3_prepare_v2(db,
            "SELECT tm_jsonmsg, tm_date FROM talkmsg WHERE tr_roomid = ? ORDER BY tm_date DESC LIMIT 1", -1,
            &last, nullptr);
        sqlite3_prepare_v2(db,
            "SELECT count(*) FROM talkmsg WHERE tr_roomid = ?1 AND tm_date > "
            "(SELECT trs_readdate FROM talkroomsub WHERE tr_roomid = ?1)",
            -1, &unread, nullptr);
        int count = 0;
        while (sqlite3_step(rooms) == SQLITE_ROW) {
            const void* roomId = sqlite3_column_text16(rooms, 0);
            for (sqlite3_stmt* query : { last, unread }) {
                sqlite3_bind_text16(query, 1, roomId, -1, SQLITE_TRANSIENT);
                while (sqlite3_step(query) == SQLITE_ROW)
                    benchmark::DoNotOptimize(sqlite3_column_text16(query, 0));
                sqlite3_reset(query);
            }
            ++count;
        }
        sqlite3_finalize(rooms);
        sqlite3_finalize(last);
        sqlite3_finalize(unread);
        sqlite3_close(db);
        state.PauseTiming();
        peakRise = benchsession::TPeakRise::Largest(peakRise, rise);
        state.ResumeTiming();
        if (count < kRooms)
            state.SkipWithError("the store holds fewer rooms");
    }
    state.counters["peak_rise_MiB"] = peakRise;
}
BENCHMARK(BareRoomListReads)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    return benchsession::RunBenchmarks(argc, argv, gEnv);
}
