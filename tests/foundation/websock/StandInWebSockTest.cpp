// The client against the stand-in server's push endpoint.
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/websock/PosixWebSockClient.h"

#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::StandInServer;
using Json = StandInServer::Json;

namespace {

// Each test gets its own server with one user and one session, and a client that is configured but
// not yet active. The client's callbacks turn what happens into short strings in one list, so a
// test checks both the content and the order of events with a single comparison.
class StandInWebSockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.addDomain("example.com");
        server.addUser("kim@example.com", "1001");
        session = server.openSession("kim@example.com");
        client = std::make_unique<TPosixWebSockClient>(wprRFC6455, server.wsPort());
        client->SetHostAddr(StandInServer::host());
        // The path is /noti/, the talk id, the talk id and station id joined by an underscore, and
        // last the sealed authenticator.
        client->SetUri(QString::fromStdString(
                           "/noti/" + session.talkId + "/" + session.talkId + "_" + session.stid + "/")
            + authenticator());
        // The client's time is the real steady clock plus an offset, so a test can jump past a
        // time limit without waiting for it.
        client->SetClock([this] {
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(clockOffsetMs.load());
        });
        client->OnDataFrameReady = [this](TWebSocketClient*) { events.push_back("ready"); };
        client->OnTextRcv
            = [this](TWebSocketClient*, const QByteArray& data) { events.push_back("text:" + open(data)); };
        client->OnDisconnect = [this](TWebSocketClient*, int code) {
            events.push_back("disconnect:" + QByteArray::number(code));
        };
    }

    // talk id, station id, ticket and the Korean time, sealed with the session key.
    QString authenticator() const
    {
        // Nine hours are added to UTC, so the result does not depend on the time zone of the
        // machine: 20:00 UTC becomes 05:00 of the next day.
        const QString time
            = QDateTime::currentDateTimeUtc().addSecs(9 * 3600).toString("yyyy-MM-dd HH:mm:ss");
        const QString plain
            = QString::fromStdString(session.talkId + "," + session.stid + "," + session.ticket + ",") + time;
        return TPelkoCryptoFmx::AES128CBC_EncryptUrl(plain, QString::fromStdString(session.sessKey));
    }

    // The notification's JSON, or the payload itself when it is not sealed.
    QByteArray open(const QByteArray& payload) const
    {
        // A payload that cannot be decrypted is recorded as it came, so an unsealed one still
        // shows up in the events.
        try {
            return TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(
                payload, payload.size(), QString::fromStdString(session.sessKey));
        } catch (const std::exception&) {
            return payload;
        }
    }

    void connectAndWait()
    {
        client->SetActive(true);
        ASSERT_TRUE(client->GetConnected());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !events.empty(); }));
        ASSERT_EQ(events.front(), "ready");
        // The client's own "ready" does not tell that the server has the socket under this talk
        // id. Waiting for that gives a push that follows a socket to go to.
        ASSERT_TRUE(server.waitWebSocket(session.talkId));
    }

    std::vector<QByteArray> settle(size_t count)
    {
        // A timeout here is not reported. The caller's comparison then fails and shows the events
        // that did arrive.
        testsupport::waitUntil([&] { return events.size() >= count; });
        // The condition is never true, so this spends the full 60 ms. An event too many lands in
        // the list and breaks the comparison instead of going unseen.
        testsupport::waitUntil([] { return false; }, 60ms);
        return events;
    }

    // Members are destroyed in reverse order, so the client goes first, while the events, the
    // clock offset, the session and the server that it or its callbacks use still exist. Keep it
    // last.
    StandInServer server;
    testsupport::StandInSession session;
    std::atomic<int64_t> clockOffsetMs { 0 };
    std::vector<QByteArray> events;
    std::unique_ptr<TPosixWebSockClient> client;
};

using Events = std::vector<QByteArray>;

} // namespace

TEST_F(StandInWebSockTest, HandShakeAsTheServerSeesIt)
{
    connectAndWait();
    // The log is held in a local because the entry below refers into it.
    const Json log = server.log();
    const Json& entry = log.back();
    EXPECT_EQ(entry.value("kind", ""), "ws");
    EXPECT_EQ(entry.value("status", 0), 101);
    EXPECT_EQ(entry.value("requestLine", ""), "GET " + client->GetUri().toStdString() + " HTTP/1.1");
    // The whole header object is compared, so an added header fails the test just as a missing or
    // changed one does.
    EXPECT_EQ(entry["headers"],
        (Json { { "Host", "127.0.0.1:" + std::to_string(server.wsPort()) }, { "Upgrade", "websocket" },
            { "Connection", "Upgrade" }, { "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==" },
            { "Sec-WebSocket-Version", "13" }, { "Origin", "" } }));
}

TEST_F(StandInWebSockTest, FramesArriveWholeAndInOrderHoweverTheyAreCut)
{
    connectAndWait();
    server.push(session.talkId, { { "n", 1 } }, { { "together", true }, { "repeat", 2 } });
    server.push(session.talkId, { { "n", 2 } }, { { "splitMs", 30 } });
    server.push(session.talkId, { { "n", 3 } }, { { "large", true }, { "mask", true } });
    // Five events are "ready", the first push twice because of its repeat, and one for each of the
    // other two pushes.
    EXPECT_EQ(settle(5),
        (Events { "ready", R"(text:{"n":1})", R"(text:{"n":1})", R"(text:{"n":2})", R"(text:{"n":3})" }));
}

TEST_F(StandInWebSockTest, FirstFrameInTheAnswersReadIsKept)
{
    // The script has to be set before the client connects, since it decides how the server answers
    // the handshake.
    server.call("/ws/script", { { "action", "trailing" } });
    client->SetActive(true);
    EXPECT_EQ(settle(2), (Events { "ready", R"(text:{"notitype":"im"})" }));
}

TEST_F(StandInWebSockTest, ControlFramesNeverReachTheReceiver)
{
    connectAndWait();
    server.push(
        session.talkId, nullptr, { { "payloadB64", "cGluZw==" }, { "encrypt", false }, { "opcode", 9 } });
    server.push(session.talkId, nullptr, { { "payloadB64", "UElORw==" }, { "encrypt", false } }); // "PING"
    // This ordinary message comes after both kinds of ping. Its arrival shows that they were
    // dropped without stopping the stream.
    server.push(session.talkId, { { "after", true } });
    server.push(session.talkId, nullptr, { { "payloadB64", "A+g=" }, { "encrypt", false }, { "opcode", 8 } });
    EXPECT_EQ(settle(3), (Events { "ready", R"(text:{"after":true})", "disconnect:101" }));
}

TEST_F(StandInWebSockTest, DisconnectionCodes)
{
    const struct {
        const char* name;
        Json script;
        bool hang;
        // The code reported is the HTTP status of the server's answer, or 0 when the connection
        // ended without one. After a completed handshake it stays 101.
        QByteArray expected;
    } cases[] = {
        { "refused", { { "status", 403 } }, false, "disconnect:403" },
        { "closed before an answer", { { "action", "close" } }, false, "disconnect:0" },
        { "never answered", { { "action", "hang" } }, true, "disconnect:0" },
    };
    for (const auto& c : cases) {
        // One client serves all the cases, so the events and the clock offset of the case before
        // are reset first.
        events.clear();
        clockOffsetMs = 0;
        server.call("/ws/script", c.script);
        // The event below tells that the connect succeeded (a failed one sends
        // none): the server's answer may end the connection before a look here.
        client->SetActive(true);
        if (c.hang) {
            ASSERT_TRUE(client->GetConnected()) << c.name;
            // With a count of 0 just the 60 ms pass, which shows that nothing is reported before
            // the time limit.
            ASSERT_EQ(settle(0), Events {}) << c.name;
            // One millisecond past the limit is enough to end the handshake that got no answer.
            clockOffsetMs = TPosixWebSockClient::HandShakeTimeOutMs + 1;
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !client->GetActive(); })) << c.name;
        EXPECT_EQ(settle(1), Events { c.expected }) << c.name;
    }

    events.clear();
    // The same client must still be able to connect after the three failures. The server then
    // drops an established connection.
    connectAndWait();
    server.call("/ws/drop", { { "talkid", session.talkId } });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->GetActive(); }));
    EXPECT_EQ(settle(2), (Events { "ready", "disconnect:101" }));
}
