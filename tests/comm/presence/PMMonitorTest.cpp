// The sleep/wake monitor: wakes judged from the gaps between its beats on a
// fake clock, and logind's signal from a stand-in on a private bus, wired to
// the push channel's receiver as the session wires them.
#include "comm/presence/PMMonLogindObj.h"

#include "FakePresenceClock.h"
#include "comm/noti/ClientNotiRcvAgent.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/noti/NotiTestSupport.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

namespace {

using presencetest::TFakePresenceClock;
using testsupport::StandInServer;
using namespace std::chrono_literals;

TEST(PMMonitorTest, ALongGapBetweenBeatsIsOneWake)
{
    testsupport::TempHome home;
    auto clock = std::make_shared<TFakePresenceClock>();
    TPMMonLogindObj monitor(QStringLiteral("unix:path=") + home.file("no-bus"), clock);
    EXPECT_FALSE(monitor.GetLogindWatched());
    std::vector<bool> wakes;
    monitor.setOnSystemWakeUp([&](TPMBaseObj*, bool aSuspendMode) { wakes.push_back(aSuspendMode); });
    monitor.SetActive(true);

    clock->Advance(10000); // beats every second while the process runs
    EXPECT_TRUE(wakes.empty());
    EXPECT_TRUE(monitor.GetSuspendMode());

    clock->Sleep(90000);
    clock->Advance(1000);
    EXPECT_EQ(wakes, std::vector<bool> { false });
    clock->Sleep(90000); // no normal gap since the last wake: not a new one
    clock->Advance(1000);
    EXPECT_EQ(wakes.size(), 1u);

    clock->Advance(10000);
    clock->Sleep(90000);
    clock->Advance(1000);
    EXPECT_EQ(wakes.size(), 2u);

    monitor.SetActive(false);
    clock->Advance(10000);
    clock->Sleep(90000);
    clock->Advance(1000);
    EXPECT_EQ(wakes.size(), 2u);
}

TEST(PMMonitorTest, LogindsWakeSignalRemakesThePushChannelOnce)
{
    testsupport::PrivateBus bus;
    QString why;
    ASSERT_TRUE(bus.start(why)) << why.toStdString();
    ASSERT_TRUE(bus.startService(QStringLiteral(QUENZA_LOGIND_SERVICE), why)) << why.toStdString();

    StandInServer server;
    commtest::SignedInUser user(server, "kim@b.com", "T100");
    std::atomic<int64_t> receiverNowMs { 1000000 };
    TClientNotiRcvAgent receiver(StandInServer::host(), server.wsPort());
    notitest::SignInAs(receiver, user);
    receiver.setUserID(user.account.userId);
    receiver.setNowSource([&] {
        return std::chrono::steady_clock::time_point {} + std::chrono::milliseconds(receiverNowMs.load());
    });
    int connects = 0;
    receiver.setOnNotiConnected([&](TClientNotiRcvAgent*) { ++connects; });
    receiver.SetActive(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return connects == 1; }));

    // As the session wires it: a wake makes the push channel anew.
    TPMBaseObj* monitor = CreatePMMonitor(bus.address(), std::make_shared<TFakePresenceClock>());
    const struct CloseMonitor {
        ~CloseMonitor() { ClosePMMonitor(); }
    } closeMonitor;
    int wakes = 0;
    monitor->setOnSystemWakeUp([&](TPMBaseObj*, bool aSuspendMode) {
        ++wakes;
        if (!aSuspendMode)
            receiver.forceReconnect();
    });
    monitor->SetActive(true);

    const auto emitPrepareForSleep = [&](bool aStart) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.quenza.test.Logind"),
            QStringLiteral("EmitPrepareForSleep"));
        call.setArguments({ aStart });
        ASSERT_EQ(bus.connection().call(call).type(), QDBusMessage::ReplyMessage);
    };
    emitPrepareForSleep(true);
    receiverNowMs += 600000; // the night the computer slept
    emitPrepareForSleep(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return connects == 2; }));
    emitPrepareForSleep(false); // a repeated signal is no new wake
    testsupport::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(connects, 2);
    size_t handshakes = 0;
    for (const auto& entry : server.log())
        handshakes += entry.value("kind", "") == "ws";
    EXPECT_EQ(handshakes, 2u);
}

} // namespace
