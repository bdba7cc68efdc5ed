// From a publish to the receiver's store: client A, a program of its own,
// sends a text to B, and the clock stops when B's store file holds it (read
// by SQL as another reader would). Beside it, in the same run, a bare loopback
// HTTP round trip to the same server with a kept-alive libcurl handle. Each
// reports its median and 99th percentile in milliseconds.
#include "bench/common/BenchMain.h"
#include "tests/e2e/support/E2ETest.h"
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/StandInServer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::PeerAccount;
using e2e::PeerClient;
using testsupport::StandInServer;
using Clock = std::chrono::steady_clock;

struct TPushEnv {
    TPushEnv()
    {
        server.call("/domain/add", { { "domain", e2e::kDomain } });
        for (const e2e::TUser& user : { e2e::kKim, e2e::kLee })
            e2e::AddContactUser(server, user);
        sender = std::make_unique<PeerClient>(
            server, PeerAccount { e2e::kKim.Email, e2e::kPassword, "BENCH-A" }, "A");
        receiver = std::make_unique<PeerClient>(
            server, PeerAccount { e2e::kLee.Email, e2e::kPassword, "BENCH-B" }, "B");
        ready = sender->start() && receiver->start();
        if (ready)
            room = sender->command("openRoom", { { "members", { e2e::kLee.TalkId } } }).value("room", "");
    }

    StandInServer server;
    std::unique_ptr<PeerClient> sender;
    std::unique_ptr<PeerClient> receiver;
    std::string room;
    bool ready = false;
};
TPushEnv* gEnv = nullptr;

void ReportPercentiles(benchmark::State& state, std::vector<double>& aMillis)
{
    std::sort(aMillis.begin(), aMillis.end());
    state.counters["median_ms"] = aMillis[aMillis.size() / 2];
    state.counters["p99_ms"] = aMillis[std::min(aMillis.size() - 1, aMillis.size() * 99 / 100)];
}

// True when the store file holds the message; the file is opened per look, as
// the receiver may be mid-write (the store runs in WAL mode).
bool Stored(sqlite3* aDb, const std::string& aId)
{
    sqlite3_stmt* stmt = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(aDb, "SELECT 1 FROM talkmsg WHERE tm_msgid = ?", -1, &stmt, nullptr)
        == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, aId.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(stmt) == SQLITE_ROW;
    }
    sqlite3_finalize(stmt);
    return found;
}

void PushToStored(benchmark::State& state)
{
    if (!gEnv)
        gEnv = new TPushEnv;
    if (!gEnv->ready || gEnv->room.empty()) {
        state.SkipWithError("the clients did not start");
        return;
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(gEnv->receiver->storeFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<double> millis;
    int n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string id
            = gEnv->sender
                  ->command(
                      "send", { { "room", gEnv->room }, { "text", "지연 측정 " + std::to_string(++n) } })
                  .value("id", "");
        const auto deadline = start + std::chrono::seconds(10);
        while (!Stored(db, id) && Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (Clock::now() >= deadline) {
            state.SkipWithError("the receiver did not store the message");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        millis.push_back(ms);
    }
    sqlite3_close(db);
    if (!millis.empty())
        ReportPercentiles(state, millis);
}

size_t Discard(char*, size_t aSize, size_t aCount, void*)
{
    return aSize * aCount;
}

void BareHttpRoundTrip(benchmark::State& state)
{
    if (!gEnv)
        gEnv = new TPushEnv;
    CURL* curl = curl_easy_init();
    const std::string url = "http://" + std::string(StandInServer::host()) + ":"
        + std::to_string(gEnv->server.httpPort()) + "/res/icon";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = Clock::now();
        curl_easy_perform(curl);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        millis.push_back(ms);
    }
    curl_easy_cleanup(curl);
    ReportPercentiles(state, millis);
}

BENCHMARK(PushToStored)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BareHttpRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarksWithEnv<QCoreApplication>(argc, argv, gEnv);
}
