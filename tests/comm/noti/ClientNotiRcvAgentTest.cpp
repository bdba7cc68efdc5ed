// The notification receiver against the stand-in server's push channel, with
// a clock that ends retry pauses at once and records them.
#include "comm/noti/ClientNotiRcvAgent.h"

#include "tests/comm/agent/CommTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;
using namespace std::chrono_literals;

// Retry pauses end at once (as if their time had passed) and are recorded;
// from the HoldFrom-th pause on they last until a signal. Waits for a signal
// last until one comes.
class TNotiTestClock : public TAgentClock {
public:
    // An infinite wait marks the control thread idle and blocks until a signal. A finite one is
    // logged and returns false at once, which the receiver takes for a pause that ran out. From
    // the FHoldFrom-th on, a finite wait blocks too and returns true when signalled.
    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        bool hold = true;
        {
            // The lock ends with this block, before the wait on the event. Held any longer, it
            // would block Pauses() and WaitIdle() in the test thread for as long as the control
            // thread sleeps.
            std::lock_guard<std::mutex> lock(FMutex);
            if (aTimeOutMs != TAutoResetEvent::Infinite) {
                FPauses.push_back(aTimeOutMs);
                // The pause is counted before the comparison, so HoldFrom(12) lets eleven pauses
                // end at once and holds the twelfth.
                hold = FPauses.size() >= FHoldFrom;
            }
            // A held retry pause does not count as idle, so WaitIdle() tells a receiver that has
            // stopped trying from one that is between two attempts.
            FIdle = aTimeOutMs == TAutoResetEvent::Infinite;
            FChanged.notify_all();
        }
        const bool signalled = hold ? aEvent.WaitFor() : false;
        std::lock_guard<std::mutex> lock(FMutex);
        FIdle = false;
        return signalled;
    }

    void HoldFrom(size_t aCount)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FHoldFrom = aCount;
    }
    std::vector<uint32_t> Pauses() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FPauses;
    }
    void ClearPauses()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FPauses.clear();
    }
    // Waits until the control thread waits for a signal, without a time-out.
    bool WaitIdle()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        // The predicate is tested first, so a thread that is idle already is noticed without
        // another notification. After five seconds without it the result is false.
        return FChanged.wait_for(lock, 5s, [this] { return FIdle; });
    }
    bool WaitPauses(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        return FChanged.wait_for(lock, 5s, [&] { return FPauses.size() >= aCount; });
    }

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<uint32_t> FPauses;
    // The largest value means that no pause is held until HoldFrom() is called.
    size_t FHoldFrom = SIZE_MAX;
    bool FIdle = false;
};

// A loopback port nobody listens on.
int ClosedPort()
{
    // Port 0 in the zeroed address lets the system choose. The socket is bound but never listens
    // and is closed again, so a connect to the returned port is refused straight away.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ClientNotiRcvAgentTest : public ::testing::Test {
protected:
    // Wires the receiver up without starting it. The clock, the sources and the handlers are all
    // in place before SetActive(true), so even the first attempt uses them.
    void MakeReceiver(int aPort)
    {
        receiver = std::make_unique<TClientNotiRcvAgent>(StandInServer::host(), aPort);
        receiver->setTalkID(user.account.talkId);
        receiver->setStID(user.account.stid);
        receiver->setUserID(user.account.userId);
        receiver->setClock(clock);
        // Picks one end of the range asked for, which makes the pauses exact: a range of 2000 to
        // 3999 gives 2000, or 3999 with randomHigh set.
        receiver->setRandomSource(
            [this](uint32_t aLow, uint32_t aHigh) { return randomHigh ? aHigh : aLow; });
        receiver->setNowSource([this] {
            return std::chrono::steady_clock::time_point {} + std::chrono::milliseconds(nowMs.load());
        });
        // The handler keeps a bare pointer into user. That holds because user is declared before
        // receiver and so is destroyed after it.
        TTalkClientSetting* setting = user.setting.get();
        receiver->setOnRequireSessKey(
            [setting](TClientNotiRcvAgent*, QString& aAuthenticator, QString& aSessKey) {
                aAuthenticator = setting->Authenticator();
                aSessKey = setting->getSessKey();
            });
        receiver->setOnNotiMsg([this](TClientNotiRcvAgent*, const Json& aJson) { notices.push_back(aJson); });
        receiver->setOnNotiConnected([this](TClientNotiRcvAgent*) { ++connects; });
        // The handlers change plain vectors and counters without a lock, which is sound only while
        // they run on the main thread; this one checks that.
        receiver->setOnNotiDisconnected([this](TClientNotiRcvAgent*, int aCode) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            disconnects.push_back(aCode);
        });
    }

    // Needs connects to be 0 beforehand, since it waits for exactly 1. It then waits for the
    // server's side as well, so that a push or a drop that follows finds the socket registered.
    void ActivateAndWaitConnected()
    {
        MakeReceiver(server.wsPort());
        receiver->SetActive(true);
        ASSERT_TRUE(testsupport::waitUntil([&] { return connects == 1; }));
        ASSERT_TRUE(server.waitWebSocket(user.account.talkId.toStdString()));
    }

    std::vector<Json> HandshakeLog() const
    {
        std::vector<Json> entries;
        for (const Json& entry : server.log())
            if (entry.value("kind", "") == "ws")
                entries.push_back(entry);
        return entries;
    }
    size_t Handshakes() const { return HandshakeLog().size(); }

    void Drop() { server.call("/ws/drop", { { "talkid", user.account.talkId.toStdString() } }); }

    // Lets queued work run for a moment, to show that nothing more happens.
    static void Settle()
    {
        // The condition is never true, so the wait runs its full 150 ms.
        testsupport::waitUntil([] { return false; }, 150ms);
    }

    StandInServer server;
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
    std::shared_ptr<TNotiTestClock> clock = std::make_shared<TNotiTestClock>();
    bool randomHigh = false;
    // Atomic because the test moves the time while the receiver may read it on another thread.
    std::atomic<int64_t> nowMs { 1000000 };
    std::vector<Json> notices;
    std::vector<int> disconnects;
    int connects = 0;
    // Declared last and therefore destroyed first, while the clock, the lists and the settings its
    // handlers use still exist.
    std::unique_ptr<TClientNotiRcvAgent> receiver;
};

TEST_F(ClientNotiRcvAgentTest, HandsOnDecryptedNoticesAndNeverLogsItsPath)
{
    commtest::LogCapture logs(user.home.file("log"));
    ActivateAndWaitConnected();
    EXPECT_TRUE(receiver->GetConnected());
    EXPECT_TRUE(clock->Pauses().empty()); // the first attempt goes at once

    const std::string talkId = user.account.talkId.toStdString();
    server.push(talkId, { { "notitype", "im" }, { "body", "한글" } });
    server.push(talkId, Json::array({ 1, 2 })); // not an object
    server.push(
        talkId, nullptr, { { "payloadB64", "bm90IHNlYWxlZA==" }, { "encrypt", false } }); // does not decrypt
    // Sent behind the two bad frames on the same connection: its arrival shows that they were
    // dropped and did not end the connection.
    server.push(talkId, { { "notitype", "pa" }, { "synctype", 1 } });
    ASSERT_TRUE(testsupport::waitUntil([&] { return notices.size() >= 2; }));
    Settle();
    EXPECT_EQ(notices,
        (std::vector<Json> {
            { { "notitype", "im" }, { "body", "한글" } }, { { "notitype", "pa" }, { "synctype", 1 } } }));

    const Json entry = HandshakeLog().front();
    EXPECT_EQ(entry.at("path"), "/noti/T100/T100_" + user.account.stid.toStdString());
    EXPECT_TRUE(entry.at("auth").at("ok")) << entry.dump();
    const QString authenticator = QString::fromStdString(entry.at("fullPath")).section(u'/', -1);
    // The receiver goes before the capture stops, so that what it logs while shutting down is
    // searched too.
    receiver.reset();
    const QString log = logs.Stop();
    // Proves that the capture holds the receiver's lines; with an empty log the two checks below
    // would pass for nothing.
    EXPECT_TRUE(log.contains("TClientNotiRcvAgent.DoActivate"));
    EXPECT_FALSE(log.contains(authenticator));
    EXPECT_FALSE(log.contains(user.account.sessKey));
}

TEST_F(ClientNotiRcvAgentTest, FailedAttemptsFollowTheRetryTableAndStartOverAfterItsEnd)
{
    randomHigh = true; // each pause at the top of its range: base + base - 1
    // Holding the twelfth pause stops the list from growing, so it can be compared as a whole.
    clock->HoldFrom(12);
    MakeReceiver(ClosedPort());
    receiver->SetActive(true);
    ASSERT_TRUE(clock->WaitPauses(12));
    // At the top of its range a base of 2000 gives 3999 and one of 5000 gives 9999. Eleven pauses
    // make up the table; the twelfth is its first entry again.
    EXPECT_EQ(clock->Pauses(),
        (std::vector<uint32_t> {
            3999, 9999, 19999, 3999, 9999, 19999, 59999, 119999, 19999, 59999, 119999, 3999 }));

    // In a retry cycle only forceReconnect cuts the pause short.
    receiver->SetConnectedSignal();
    Settle();
    EXPECT_EQ(clock->Pauses().size(), 12u);
    receiver->forceReconnect();
    // The cut pause leads to another refused attempt, and so to the table's second entry, which is
    // held as well because 13 is past the limit of 12.
    ASSERT_TRUE(clock->WaitPauses(13));
    EXPECT_EQ(clock->Pauses().back(), 9999u);
    EXPECT_TRUE(disconnects.empty()); // no socket ever came up
}

// A connection proves itself with a data frame or by staying up past the
// window; losing a proven one brings a new attempt at once, losing one that
// did not continues the retry pauses (a server that accepts the socket and
// drops the handshake gets no tight loop).
TEST_F(ClientNotiRcvAgentTest, ALostConnectionIsRetriedAtOnceOnlyWhenItHadProvedItself)
{
    struct Case {
        const char* name;
        std::function<void()> afterConnect;
        std::vector<uint32_t> pauses;
    };
    const std::string talkId = user.account.talkId.toStdString();
    // After a proven connection the first attempt goes without a pause, so three cut handshakes
    // cost the pauses 2000, 5000 and 10000 before the fourth attempt succeeds. An unproven one
    // pauses before the first attempt too, which adds the table's fourth entry, 2000.
    const Case cases[] = {
        { "carried a notice",
            [&] {
                server.push(talkId, { { "notitype", "im" } });
                ASSERT_TRUE(testsupport::waitUntil([&] { return !notices.empty(); }));
            },
            { 2000, 5000, 10000 } },
        { "stayed up past the window", [&] { nowMs += 20000; }, { 2000, 5000, 10000 } },
        { "silent and young", [] {}, { 2000, 5000, 10000, 2000 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old receiver goes first, so that none of its callbacks can touch the lists and the
        // counter once they are cleared.
        receiver.reset();
        notices.clear();
        disconnects.clear();
        connects = 0;
        ActivateAndWaitConnected();
        c.afterConnect();
        clock->ClearPauses();
        // The next three handshakes are cut off before an answer.
        server.call("/ws/script", { { "action", "close" }, { "count", 3 } });
        Drop();
        ASSERT_TRUE(testsupport::waitUntil([&] { return connects == 2; }));
        EXPECT_EQ(clock->Pauses(), c.pauses);
        // The 101 is the loss of the established connection; each handshake cut off before an
        // answer reports 0.
        EXPECT_EQ(disconnects, (std::vector<int> { 101, 0, 0, 0 }));
        EXPECT_TRUE(receiver->GetConnected());
    }
}

TEST_F(ClientNotiRcvAgentTest, ARefusedHandshakeIsNotRetriedUntilAsked)
{
    // Three refusals are scripted, one for each attempt made below before the one that is to
    // succeed.
    server.call("/ws/script", { { "status", 401 }, { "count", 3 } });
    MakeReceiver(server.wsPort());
    receiver->SetActive(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects.size() == 1; }));
    // Idle means waiting for a signal without a time-out: a refusal starts no retry pause.
    ASSERT_TRUE(clock->WaitIdle());
    Settle();
    EXPECT_EQ(Handshakes(), 1u);
    EXPECT_EQ(disconnects, std::vector<int> { 401 });
    EXPECT_FALSE(receiver->GetConnected());

    // After a refusal this signal does start an attempt, unlike during a retry cycle, where it
    // changes nothing.
    receiver->SetConnectedSignal();
    ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects.size() == 2; }));
    receiver->forceReconnect();
    ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects.size() == 3; }));
    ASSERT_TRUE(clock->WaitIdle());
    Settle();
    EXPECT_EQ(Handshakes(), 3u);
    EXPECT_TRUE(clock->Pauses().empty());

    receiver->SetConnectedSignal(); // the server knows the session again
    ASSERT_TRUE(testsupport::waitUntil([&] { return connects == 1; }));
    EXPECT_EQ(disconnects, (std::vector<int> { 401, 401, 401 }));
}

TEST_F(ClientNotiRcvAgentTest, ForceReconnectLeavesARecentConnectionAndRemakesAnOlderOne)
{
    ActivateAndWaitConnected();
    // The clock has not moved since the connect, so the connection's age is zero and it is kept.
    receiver->forceReconnect();
    Settle();
    EXPECT_EQ(Handshakes(), 1u);
    EXPECT_TRUE(disconnects.empty());

    // Twenty seconds take the connection past the window, so the same call now closes it, reports
    // 101 and connects again without a pause.
    nowMs += 20000;
    receiver->forceReconnect();
    ASSERT_TRUE(testsupport::waitUntil([&] { return connects == 2; }));
    EXPECT_EQ(disconnects, std::vector<int> { 101 });
    EXPECT_EQ(Handshakes(), 2u);
    EXPECT_TRUE(clock->Pauses().empty());
}

TEST_F(ClientNotiRcvAgentTest, SwitchingOffWhileTheHandshakeHangsIsQuick)
{
    server.call("/ws/script", { { "action", "hang" } });
    MakeReceiver(server.wsPort());
    receiver->SetActive(true);
    // The server logs the handshake before it hangs, so the switch-off is sure to fall in the
    // middle of an attempt.
    ASSERT_TRUE(testsupport::waitUntil([&] { return Handshakes() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    receiver->SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(receiver->GetActive());
    receiver.reset();
    EXPECT_EQ(connects, 0);
}

} // namespace
