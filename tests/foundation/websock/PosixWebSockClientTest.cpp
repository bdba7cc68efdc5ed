/*
 * Tests the WebSocket client against a scripted server on the loopback interface, from the exact
 * request bytes to freeing the client with frames still queued. Callbacks append to one event
 * list, and they arrive only while the main thread pumps events, so most tests connect, let events
 * settle and compare the whole list. Time-outs are reached by shifting an injected clock, and slow
 * name lookups are played by an injected resolver.
 */
#include "foundation/websock/PosixWebSockClient.h"

#include "tests/foundation/websock/LoopbackServer.h"
#include "tests/foundation/websock/WebSockTestFrames.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <future>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;
using wstest::LoopbackServer;

namespace {

class PosixWebSockClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = std::make_unique<TPosixWebSockClient>(wprRFC6455, server.port());
        client->SetHostAddr("127.0.0.1");
        client->SetUri("/noti/1234/1234_ST01/AUTH");
        // Adding an offset to the real clock lets a test step past a time-out without waiting for
        // it. The offset is atomic because a resolver may change it from a lookup thread.
        client->SetClock([this] {
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(clockOffsetMs.load());
        });
        client->OnDataFrameReady = [this](TWebSocketClient*) { record("ready"); };
        client->OnTextRcv = [this](TWebSocketClient*, const QByteArray& data) { record("text:" + data); };
        client->OnDisconnect
            = [this](TWebSocketClient*, int code) { record("disconnect:" + QByteArray::number(code)); };
    }

    // The event list has no lock and relies on callbacks coming on the main thread. A call from
    // elsewhere sets a flag that stays set, for the tests to check.
    void record(const QByteArray& event)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
        events.push_back(event);
    }

    // True means the socket is connected, not that the handshake succeeded: a server answering
    // 403, or not at all, still gives true here.
    bool connect()
    {
        client->SetActive(true);
        return client->GetConnected();
    }

    // Waits for the events, then pumps a little longer to see that nothing follows.
    std::vector<QByteArray> settle(size_t count)
    {
        testsupport::waitUntil([&] { return events.size() >= count; });
        // This condition is never met, so the call simply pumps events for 60 ms. An extra or
        // repeated event would land in the list and break the comparison.
        testsupport::waitUntil([] { return false; }, 60ms);
        return events;
    }

    // Declared before the client and so destroyed after it. The server's destructor joins
    // connection threads that read until the client closes, and would hang if the client were
    // still connected.
    LoopbackServer server;
    std::atomic<int64_t> clockOffsetMs { 0 };
    std::vector<QByteArray> events;
    bool offMainThread = false;
    std::unique_ptr<TPosixWebSockClient> client;
};

using Events = std::vector<QByteArray>;

TEST_F(PosixWebSockClientTest, RequestIsByteExactAndFramesSharingTheAnswersReadArriveInOrder)
{
    // Answer and frames leave in one write, so the client may read them together and must keep the
    // bytes that follow the answer's empty line. Binary and text frames both arrive through
    // OnTextRcv.
    server.addScript([](int fd) {
        LoopbackServer::write(
            fd, LoopbackServer::accepted() + wstest::binary("first") + wstest::text("second"));
    });
    ASSERT_TRUE(connect());
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests().at(0),
        QByteArray("GET /noti/1234/1234_ST01/AUTH HTTP/1.1\r\n"
                   "Host: 127.0.0.1:"
            + QByteArray::number(server.port())
            + "\r\n"
              "Upgrade: websocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n"
              "Origin: \r\n"
              "\r\n"));
    EXPECT_EQ(settle(3), (Events { "ready", "text:first", "text:second" }));
    EXPECT_EQ(client->GetHandShakeMode(), wscTransmit);
    EXPECT_EQ(client->GetHandShakeErrCode(), 101);
    EXPECT_FALSE(offMainThread);
}

TEST_F(PosixWebSockClientTest, FrameSplitAcrossReadsArrivesOnce)
{
    // 300 bytes exceed the 125 that fit the short length field, so the frame header has at least 4
    // bytes. The first cut after 3 falls inside the header, the second at 103 inside the payload.
    const QByteArray payload(300, 'x');
    server.addScript([&payload](int fd) {
        const QByteArray bytes = wstest::binary(payload);
        LoopbackServer::write(fd, LoopbackServer::accepted() + bytes.left(3));
        std::this_thread::sleep_for(30ms);
        LoopbackServer::write(fd, bytes.mid(3, 100));
        std::this_thread::sleep_for(30ms);
        LoopbackServer::write(fd, bytes.mid(103));
    });
    ASSERT_TRUE(connect());
    EXPECT_EQ(settle(2), (Events { "ready", "text:" + payload }));
}

TEST_F(PosixWebSockClientTest, RefusedHandShakeReportsItsStatusOnce)
{
    server.addScript(
        [](int fd) { LoopbackServer::write(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); });
    ASSERT_TRUE(connect());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->GetActive(); }));
    // No "ready" comes before it: a refused handshake reports only the disconnect, with the HTTP
    // status as its code.
    EXPECT_EQ(settle(1), (Events { "disconnect:403" }));
    EXPECT_EQ(client->GetHandShakeErrMsg(), "Forbidden");
    EXPECT_FALSE(offMainThread);
}

TEST_F(PosixWebSockClientTest, UnansweredHandShakeTimesOutWithCode0)
{
    // An empty script leaves the connection open without an answer, since the server then just
    // reads until the client closes.
    server.addScript([](int) {});
    ASSERT_TRUE(connect());
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(settle(0), Events {}); // still waiting
    EXPECT_TRUE(client->GetActive());
    // One millisecond past the limit on the shifted clock; code 0 then tells that no HTTP status
    // was ever received.
    clockOffsetMs = TPosixWebSockClient::HandShakeTimeOutMs + 1;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->GetActive(); }));
    EXPECT_EQ(settle(1), (Events { "disconnect:0" }));
}

TEST_F(PosixWebSockClientTest, ServerEndingTheConnectionReports101)
{
    // Each case ends the connection differently but must report the same events. The ping causes
    // none, and "late" after a close frame or bad opcode must be dropped. The close frame carries
    // 0x03e8, 1000, yet the reported code remains the handshake's 101. The oversize frame is a
    // header alone, announcing 0x7f000000 = 2130706432 bytes; its length is given explicitly
    // because the zero bytes would otherwise end the string.
    const struct {
        const char* name;
        QByteArray afterAnswer;
        bool closeSocket;
        Events expected;
    } cases[] = {
        { "closed socket", wstest::text("a"), true, { "ready", "text:a", "disconnect:101" } },
        { "close frame",
            wstest::frame(wsoPing, "p") + wstest::text("a") + wstest::frame(wsoClose, "\x03\xe8")
                + wstest::text("late"),
            false, { "ready", "text:a", "disconnect:101" } },
        { "bad opcode", wstest::text("a") + wstest::frame(0x3, "x") + wstest::text("late"), false,
            { "ready", "text:a", "disconnect:101" } },
        { "oversize frame", wstest::text("a") + QByteArray("\x82\x7f\x00\x00\x00\x00\x7f\x00\x00\x00", 10),
            false, { "ready", "text:a", "disconnect:101" } },
    };
    for (const auto& c : cases) {
        events.clear();
        server.addScript([&c](int fd) {
            LoopbackServer::write(fd, LoopbackServer::accepted() + c.afterAnswer);
            // Closes only the sending side: the client sees the end of the stream while the server
            // goes on reading. In the other cases the socket stays open, so the client must react
            // to the frame itself.
            if (c.closeSocket)
                shutdown(fd, SHUT_WR);
        });
        ASSERT_TRUE(connect()) << c.name;
        // The same client serves all cases and has to be inactive before it can connect again.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !client->GetActive(); })) << c.name;
        EXPECT_EQ(settle(3), c.expected) << c.name;
    }
}

TEST_F(PosixWebSockClientTest, ClosedPortFailsQuietly)
{
    int closedPort = 0;
    {
        // Lives just long enough to learn a port number; once it is destroyed, nothing listens
        // there.
        LoopbackServer gone;
        closedPort = gone.port();
    }
    client->SetHostPort(closedPort);
    client->SetConnTimeOut(2000);
    EXPECT_FALSE(connect());
    EXPECT_FALSE(client->GetActive());
    // Activation replaces the 2000 set above with its own time-out.
    EXPECT_EQ(client->GetConnTimeOut(), TPosixWebSockClient::ActivationConnTimeOutMs);
    EXPECT_EQ(settle(0), Events {});
}

// Resolves a numeric address, so no name server is involved. The list is returned with
// freeaddrinfo as its deleter, which hands ownership to the caller.
TPosixWebSockClient::TAddressList LookUpLoopback(int aPort)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    getaddrinfo("127.0.0.1", std::to_string(aPort).c_str(), &hints, &found);
    return { found, freeaddrinfo };
}

TEST_F(PosixWebSockClientTest, NameLookupCountsInsideTheConnectTimeOut)
{
    client->SetHostAddr("push.example.test");
    // Once the clock has moved, the client may give up at once: the lookup
    // then touches nothing of the test's.
    client->SetResolver(
        [clock = &clockOffsetMs, port = server.port()](const std::string& host, const std::string&) {
            EXPECT_EQ(host, "push.example.test");
            *clock += TPosixWebSockClient::ActivationConnTimeOutMs + 1; // a resolver slower than the time-out
            // The address is usable, so only the time already spent can make the connection fail.
            // The empty request list at the end shows that the server received nothing.
            return LookUpLoopback(port);
        });
    EXPECT_FALSE(connect());
    EXPECT_FALSE(client->GetActive());
    EXPECT_EQ(settle(0), Events {});
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PosixWebSockClientTest, SwitchingOffCutsASlowNameLookupShort)
{
    // Owned with the lookup thread, which may outlive the wait for it.
    struct SlowLookup {
        // The lookup sets the first when it begins and the last when it is done; the test sets the
        // middle one to let it go on.
        std::promise<void> started, release, ended;
    };
    auto slow = std::make_shared<SlowLookup>();
    auto started = slow->started.get_future();
    auto ended = slow->ended.get_future();
    client->SetResolver([slow, released = slow->release.get_future().share(), port = server.port()](
                            const std::string&, const std::string&) {
        slow->started.set_value();
        released.wait();
        auto found = LookUpLoopback(port);
        slow->ended.set_value();
        return found;
    });
    std::thread control([this] { client->SetActive(true); }); // the receiver's control thread
    // Switching off must come while the lookup is blocked, not before it has begun.
    started.wait();

    auto switchOff = std::async(std::launch::async, [this] { client->SetActive(false); });
    // Taken before the lookup is released, so it is true only if switching off did not wait for
    // the lookup. It is checked after the threads are finished, because control has to be joined
    // on every path.
    const bool returnedDuringTheLookup = switchOff.wait_for(5s) == std::future_status::ready;
    slow->release.set_value();
    control.join();
    switchOff.wait();
    // The client may have abandoned the lookup, so the test waits for its end itself.
    ended.wait();
    EXPECT_TRUE(returnedDuringTheLookup);
    EXPECT_FALSE(client->GetActive());
    EXPECT_FALSE(client->GetConnected());
    EXPECT_EQ(settle(0), Events {});
}

TEST_F(PosixWebSockClientTest, ForcedDisconnectReportsOnceThenTheClientCanReconnect)
{
    client->forceDisconnect(); // not connected: nothing
    ASSERT_TRUE(connect());
    // Waits for the handshake, so that the disconnect below carries 101.
    ASSERT_EQ(settle(1), Events { "ready" });
    client->forceDisconnect();
    // The connection is gone at once, but the client stays active until the main loop delivers the
    // disconnect. That gap is what the next call falls into.
    EXPECT_FALSE(client->GetConnected());
    client->SetActive(true); // still active until the hand-over: nothing
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->GetActive(); }));
    EXPECT_EQ(settle(2), (Events { "ready", "disconnect:101" }));

    ASSERT_TRUE(connect());
    EXPECT_EQ(settle(3), (Events { "ready", "disconnect:101", "ready" }));
    // An ordinary switch-off of an open connection reports the disconnect as well.
    client->SetActive(false);
    EXPECT_EQ(settle(4), (Events { "ready", "disconnect:101", "ready", "disconnect:101" }));
}

TEST_F(PosixWebSockClientTest, FreeingTheClientDropsWhatIsStillQueued)
{
    server.addScript([](int fd) {
        QByteArray frames;
        for (int i = 0; i < 50; ++i)
            frames += wstest::text("n" + QByteArray::number(i));
        LoopbackServer::write(fd, LoopbackServer::accepted() + frames);
    });
    ASSERT_TRUE(connect());
    // Sleeping pumps no events, unlike settle, so even "ready" is still undelivered when the
    // client is freed.
    std::this_thread::sleep_for(100ms); // the frames are queued, none delivered
    client.reset();
    EXPECT_EQ(settle(0), Events {});
}

} // namespace
