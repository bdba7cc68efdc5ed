// A new device's history: the server holds 100,000 messages of the user in
// four rooms, a fresh client (a program of its own) signs in and syncs until
// its store file holds them all (counted by SQL as another reader would). It
// reports messages per second and the client's peak resident memory (VmHWM).
// Beside it, in the same run: the server's own pace, the same pages asked
// for one after another by bare libcurl and OpenSSL as the client asks
// (encrypted, the server's page size, the next request as soon as a reply's
// sequence number is read); the same messages fetched whole over the
// server's plain control port, the same rows inserted by bare sqlite3 in one
// transaction, and the peak memory of a fresh client with no history.
#include "bench/common/BenchMain.h"
#include "bench/common/RawWire.h"
#include "tests/e2e/support/E2ETest.h"
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using e2e::PeerAccount;
using e2e::PeerClient;
using testsupport::StandInServer;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kMessages = 100000;
constexpr int kRooms = 4;

// A text from aFrom in one room of the user Kim, as a client publishes it;
// aIdPrefix tells the rooms' message ids apart.
Json RoomText(
    const std::string& aIdPrefix, const e2e::TUser& aFrom, const std::string& aRoom, const std::string& aTo)
{
    return { { "mcmd", "imsg" }, { "id", aIdPrefix }, { "from", e2e::TalkUserId(aFrom) },
        { "fromn", aFrom.Name }, { "stid", "S-BENCH" }, { "to", aTo }, { "ton", "" }, { "ver", 2 },
        { "scmd", "wr" }, { "type", "TEXT" },
        { "body", "새 기기의 지난 대화 가운데 한 줄, 길이가 보통인 메시지입니다 #" }, { "rcnt", 2 },
        { "rmid", aRoom } };
}

struct TSyncEnv {
    TSyncEnv()
        : server(Json { { "newDeviceHistory", true } })
    {
        server.call("/domain/add", { { "domain", e2e::kDomain } });
        for (const e2e::TUser& user : { e2e::kKim, e2e::kLee, e2e::kPark })
            e2e::AddContactUser(server, user);
        const std::string kim = e2e::TalkUserId(e2e::kKim);
        const std::string all = kim + ";" + e2e::TalkUserId(e2e::kLee) + ";" + e2e::TalkUserId(e2e::kPark);
        const Json rooms[kRooms] = { RoomText("BENCH-A", e2e::kLee, kim, kim),
            RoomText("BENCH-B", e2e::kPark, kim, kim), RoomText("BENCH-C", e2e::kLee, "RM$BENCH-1", all),
            RoomText("BENCH-D", e2e::kPark, "RM$BENCH-2", all) };
        for (const Json& room : rooms)
            server.call("/msg/fill", { { "msg", room }, { "count", kMessages / kRooms } });
    }

    StandInServer server;
};
TSyncEnv* gEnv = nullptr;

TSyncEnv& Env()
{
    if (!gEnv)
        gEnv = new TSyncEnv;
    return *gEnv;
}

// The peak resident memory of a process in KiB, from /proc.
long PeakRssKiB(qint64 aPid)
{
    const std::string status = testsupport::readFile(QStringLiteral("/proc/%1/status").arg(aPid));
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

long StoredMessages(const QString& aStore)
{
    sqlite3* db = nullptr;
    long count = -1;
    if (sqlite3_open_v2(aStore.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM talkmsg", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// A fresh device of Kim signs in; aHistory: wait until its store holds every message.
void RunNewDevice(benchmark::State& state, const std::string& aDevice, bool aHistory)
{
    TSyncEnv& env = Env();
    for (auto _ : state) {
        PeerClient peer(env.server, PeerAccount { e2e::kKim.Email, e2e::kPassword, aDevice }, aDevice);
        const auto start = Clock::now();
        if (!peer.start(std::chrono::minutes(10))) {
            state.SkipWithError("the client did not start");
            return;
        }
        const auto deadline = start + std::chrono::minutes(10);
        while (aHistory && StoredMessages(peer.storeFile()) < kMessages && Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (aHistory && StoredMessages(peer.storeFile()) != kMessages) {
            state.SkipWithError("the store did not get every message");
            return;
        }
        state.SetIterationTime(seconds);
        if (aHistory)
            state.counters["msg_per_s"] = kMessages / seconds;
        state.counters["peak_rss_MiB"] = double(PeakRssKiB(peer.pid())) / 1024.0;
        peer.stop();
    }
}

void NewDeviceSync(benchmark::State& state)
{
    RunNewDevice(state, "BENCH-HISTORY", true);
}

void NewDeviceEmpty(benchmark::State& state)
{
    // The same program signed in without a history: its memory beside the one above.
    TSyncEnv& env = Env();
    env.server.call("/config/set", { { "newDeviceHistory", false } });
    RunNewDevice(state, "BENCH-EMPTY", false);
    env.server.call("/config/set", { { "newDeviceHistory", true } });
}

// ---- the server's own pace: bare libcurl and OpenSSL -----------------------------

// A session of Kim opened on the server, and its request headers with a
// fresh Authenticator (the server's clock is Korean time).
curl_slist* SessionHeaders(const testsupport::StandInSession& aSession)
{
    const std::string now
        = QDateTime::currentDateTimeUtc().addSecs(9 * 3600).toString("yyyy-MM-dd HH:mm:ss").toStdString();
    const std::string sealed = rawwire::Seal(
        aSession.talkId + "," + aSession.stid + "," + aSession.ticket + "," + now, aSession.sessKey);
    const QByteArray authenticator
        = QByteArray::fromStdString(sealed).toBase64(QByteArray::Base64UrlEncoding);
    curl_slist* headers = nullptr;
    for (const std::string& header : { std::string("Encryption: 1"), "TalkID: " + aSession.talkId,
             "STID: " + aSession.stid, "Authenticator: " + authenticator.toStdString(),
             std::string("DevType: 5"), std::string("ProgVer: 2.0.0"), std::string("ProtocolVer: 2"),
             std::string("Content-Type: application/x-www-form-urlencoded") })
        headers = curl_slist_append(headers, header.c_str());
    return headers;
}

// The private table page by page as the client asks for it: one request at a
// time on a fresh HTTP/1.0 connection, the next one as soon as the reply is
// opened and its sequence number read.
void BarePagedSync(benchmark::State& state)
{
    TSyncEnv& env = Env();
    const testsupport::StandInSession session = env.server.openSession(e2e::kKim.Email);
    std::string reply;
    CURL* curl = rawwire::NewRequestHandle(env.server.baseUrl() + "/talkex/requestmsgsync", reply);
    for (auto _ : state) {
        const auto start = Clock::now();
        long messages = 0;
        int64_t seq = -1;
        for (bool more = true; more;) {
            const std::string body = rawwire::Seal(
                Json { { "talkid", session.talkId }, { "tbl", "im" }, { "seq", seq }, { "ver", 2 } }.dump(),
                session.sessKey);
            curl_slist* headers = SessionHeaders(session);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
            reply.clear();
            long status = 0;
            const bool answered = curl_easy_perform(curl) == CURLE_OK
                && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
            curl_slist_free_all(headers);
            const Json page = answered
                ? Json::parse(rawwire::Open(reply.data(), reply.size(), session.sessKey), nullptr, false)
                : Json();
            if (!page.is_object() || page.value("result", -1) != 0) {
                state.SkipWithError("a page did not come");
                break;
            }
            if (const auto list = page.find("msglist"); list != page.end())
                messages += long(list->size());
            seq = page.value("seq", seq);
            more = page.value("moremsg", false);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["msg_per_s"] = double(messages) / seconds;
        if (messages != kMessages)
            state.SkipWithError("not every message came");
    }
    curl_easy_cleanup(curl);
}

// The same messages in one plain answer of the control port (no encryption, no pages).
void BareTableFetch(benchmark::State& state)
{
    TSyncEnv& env = Env();
    for (auto _ : state) {
        const auto start = Clock::now();
        const Json table = env.server.call("/table/get", { { "talkid", e2e::kKim.TalkId }, { "tbl", "im" } });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["msg_per_s"] = double(table["messages"].size()) / seconds;
    }
}

// The same rows, inserted by bare sqlite3 in one transaction into a table of
// the store's shape (unique message id, room and date index).
void BareSqliteInsert(benchmark::State& state)
{
    TSyncEnv& env = Env();
    const Json table = env.server.call("/table/get", { { "talkid", e2e::kKim.TalkId }, { "tbl", "im" } });
    std::vector<std::string> rows;
    for (const Json& message : table["messages"])
        rows.push_back(message.dump());
    for (auto _ : state) {
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        sqlite3_open((dir.path() + "/bare.db3").toUtf8().constData(), &db);
        sqlite3_exec(db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE talkmsg (tm_msgid TEXT UNIQUE NOT NULL, tr_roomid TEXT, tm_jsonmsg TEXT, "
            "tm_msgstate INTEGER, tm_date REAL, tm_msgtype TEXT);"
            "CREATE INDEX talkmsg_room_date ON talkmsg (tr_roomid, tm_date DESC);",
            nullptr, nullptr, nullptr);
        const auto start = Clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
            "INSERT INTO talkmsg VALUES (json_extract(?1, '$.id'), json_extract(?1, '$.rmid'), ?1, 1, "
            "julianday(substr(json_extract(?1, '$.date'), 1, 23)), 'wr')",
            -1, &insert, nullptr);
        for (const std::string& row : rows) {
            sqlite3_bind_text(insert, 1, row.c_str(), int(row.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        sqlite3_close(db);
        state.SetIterationTime(seconds);
        state.counters["msg_per_s"] = double(rows.size()) / seconds;
    }
}

BENCHMARK(NewDeviceSync)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(NewDeviceEmpty)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BarePagedSync)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BareTableFetch)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BareSqliteInsert)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarksWithEnv<QCoreApplication>(argc, argv, gEnv);
}
