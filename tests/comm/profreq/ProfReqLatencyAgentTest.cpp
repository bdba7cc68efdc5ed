// The delayed profile requests: bursts of requests become one sync per kind
// after the delay, on a fake clock; and, wired to the profile sync agent as
// the session wires them, one request to the stand-in server.
#include "comm/profreq/ProfReqLatencyAgent.h"

#include "comm/sync/ClientProfileSyncAgent.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/agent/FakeWaitClock.h"
#include "tests/comm/sync/SyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;
using namespace std::chrono_literals;

constexpr uint32_t kDrawnDelay = TProfReqLatencyAgent::kDelayMs + 500;

class ProfReqLatencyAgentTest : public ::testing::Test {
protected:
    // Makes both agents with the callback; returns when both threads sleep.
    void Start(const TProfReqLagentyNotify& aCallback)
    {
        TProfReqLatencyAgent::Init(aCallback, clock, [](uint32_t aLow, uint32_t) { return aLow + 500; });
        ASSERT_TRUE(clock->WaitForWaits(2));
    }
    void TearDown() override { TProfReqLatencyAgent::Deinit(); }

    std::vector<ESyncType> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    std::shared_ptr<commtest::TFakeWaitClock> clock = std::make_shared<commtest::TFakeWaitClock>();
    std::mutex mutex;
    std::vector<ESyncType> calls;
    TProfReqLagentyNotify callback = [this](ESyncType aType) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(aType);
    };
};

TEST_F(ProfReqLatencyAgentTest, ABurstOfEachKindBecomesOneCallbackAfterTheDelay)
{
    Start(callback);
    for (int i = 0; i < 10; ++i) {
        TProfReqLatencyAgent::RequestProfSync(stStateOnly, callback);
        if (i == 5)
            TProfReqLatencyAgent::RequestProfSync(stProfileOnly, callback);
        TProfReqLatencyAgent::RequestProfSync(stAll, callback); // ignored
        TProfReqLatencyAgent::RequestProfSync(stMaxCount, callback);
    }
    ASSERT_TRUE(clock->WaitForWaits(4));
    const std::vector<uint32_t> waits = clock->Waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), kDrawnDelay), 2);

    clock->Advance(kDrawnDelay - 1);
    testsupport::waitUntil([] { return false; }, 100ms);
    EXPECT_TRUE(Calls().empty());

    clock->Advance(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return Calls().size() == 2; }));
    std::vector<ESyncType> got = Calls();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<ESyncType> { stProfileOnly, stStateOnly }));

    // A later notice starts a new batch with its own delay.
    ASSERT_TRUE(clock->WaitForWaits(6));
    TProfReqLatencyAgent::RequestProfSync(stStateOnly, callback);
    ASSERT_TRUE(clock->WaitForWaits(7));
    EXPECT_EQ(clock->Waits().back(), kDrawnDelay);
    clock->Advance(kDrawnDelay);
    ASSERT_TRUE(testsupport::waitUntil([&] { return Calls().size() == 3; }));
    EXPECT_EQ(Calls().back(), stStateOnly);
}

TEST_F(ProfReqLatencyAgentTest, DeinitEndsADelayAtOnceAndDropsItsRequest)
{
    Start(callback);
    TProfReqLatencyAgent::RequestProfSync(stProfileOnly, callback);
    ASSERT_TRUE(clock->WaitForWaits(3));
    TProfReqLatencyAgent::Deinit(); // the fake time stands still: only the stop can end the delay
    EXPECT_TRUE(Calls().empty());
}

// A hundred state notices about thirty users, wired to the profile sync agent
// as the session wires them: one sync, whose answer names all thirty.
TEST_F(ProfReqLatencyAgentTest, AHundredNoticesAboutThirtyUsersCostOneSync)
{
    StandInServer server;
    commtest::SignedInUser user(server, "kim@b.com", "T100");
    for (int i = 0; i < 30; ++i)
        server.addUser("u" + std::to_string(i) + "@b.com", "T" + std::to_string(200 + i));
    const QString caughtUp
        = QString::fromStdString(server.call("/state/set", { { "talkid", "T100" }, { "state", 0 } })["date"]);

    TClientProfileSyncAgent sync(StandInServer::host(), server.httpPort(), "/talkex/requestprofsync");
    sync.RestClient().BindToSetting(*user.setting);
    sync.setTalkID(user.account.talkId);
    sync.setStID(user.account.stid);
    sync.setUserID(user.account.userId);
    const QString folder = user.home.file("account/");
    QDir().mkpath(folder);
    sync.setSettingFilePath(folder);
    sync.SetLastDomStaDate(caughtUp);
    synctest::ParseProfilesAsTheSession(sync);
    std::vector<int> syncedStates;
    sync.setOnWorkComplete([&](const TAgtReqStatus& aStatus, bool) {
        const auto* parser = dynamic_cast<const TProfileSyncAgtStatus&>(aStatus).getParserObj();
        syncedStates.push_back(parser ? parser->StatusList().Count() : 0);
    });
    sync.SetActive(true);

    for (int i = 0; i < 30; ++i)
        server.call("/state/set", { { "talkid", "T" + std::to_string(200 + i) }, { "state", 2 } });
    const TProfReqLagentyNotify requestSyncAfterLatency
        = [&](ESyncType aType) { sync.requestSync(QStringLiteral("pa"), aType, QString()); };
    Start(requestSyncAfterLatency);
    for (int i = 0; i < 100; ++i)
        TProfReqLatencyAgent::RequestProfSync(stStateOnly, requestSyncAfterLatency);
    ASSERT_TRUE(clock->WaitForWaits(3));
    clock->Advance(kDrawnDelay);

    ASSERT_TRUE(testsupport::waitUntil([&] { return !syncedStates.empty(); }));
    testsupport::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(server.log(0, "/talkex/requestprofsync").size(), 1u);
    EXPECT_EQ(syncedStates, std::vector<int> { 30 });
}

} // namespace
