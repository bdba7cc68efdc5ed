// The background publisher against the stand-in server, on a fake clock:
// merging of waiting items, retries, the spacing of requests and the queue
// limit.
#include "comm/presence/BGReqAgent.h"

#include "foundation/base/TalkTypes.h"

#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/agent/FakeWaitClock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;
using namespace std::chrono_literals;

constexpr const char* kStatePath = "/talkex/publishprofile";
constexpr const char* kDevicePath = "/talkex/pcdevstatus";

class BGReqAgentTest : public ::testing::Test {
protected:
    std::unique_ptr<TBGReqData> UserState(int aState, const QString& aTalkId = QStringLiteral("T100"))
    {
        return std::make_unique<TBGReqUserStateData>(
            *user.setting, server.httpPort(), kStatePath, aTalkId, aState);
    }
    std::unique_ptr<TBGReqData> DeviceIdle(
        int aState, const QString& aFullTalkId = QStringLiteral("T100#kim@b.com"))
    {
        return std::make_unique<TBGReqDevIdleData>(
            *user.setting, server.httpPort(), kDevicePath, aFullTalkId, aState);
    }
    std::vector<Json> Bodies(const char* aPath) const
    {
        std::vector<Json> bodies;
        for (const Json& entry : server.log(0, aPath))
            bodies.push_back(entry.value("body", Json()));
        return bodies;
    }
    // The agent's thread has begun its aCount-th wait; gives its time-out.
    uint32_t WaitNumber(size_t aCount)
    {
        EXPECT_TRUE(clock->WaitForWaits(aCount));
        return clock->Waits().at(aCount - 1);
    }

    StandInServer server;
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
    std::shared_ptr<commtest::TFakeWaitClock> clock = std::make_shared<commtest::TFakeWaitClock>();
    std::unique_ptr<TBGReqAgent> agent
        = std::make_unique<TBGReqAgent>(clock, [](uint32_t aLow, uint32_t) { return aLow; });
};

TEST_F(BGReqAgentTest, AnUnansweredStateIsRetriedWithTheLatestValueAndTheNextItemWaitsItsTurn)
{
    EXPECT_EQ(WaitNumber(1), TBGReqAgent::kIdleWaitMs);
    server.script(kStatePath, { { "action", "reset" } });
    agent->PushData(UserState(usAway));
    EXPECT_EQ(WaitNumber(2), TBGReqAgent::kNextItemMs); // kept for another try

    // Newer states of the same user ride on the waiting item, without waking the thread.
    agent->PushData(UserState(usBusy));
    agent->PushData(UserState(usMeeting));
    EXPECT_EQ(agent->QueuedCount(), 1);
    // A device item is appended and wakes the thread, which sends the older item first.
    agent->PushData(DeviceIdle(1));
    EXPECT_EQ(WaitNumber(3), TBGReqAgent::kNextItemMs);
    ASSERT_EQ(server.waitRequests(kStatePath, 2).size(), 2u);
    EXPECT_TRUE(server.log(0, kDevicePath).empty());

    clock->Advance(TBGReqAgent::kNextItemMs);
    ASSERT_EQ(server.waitRequests(kDevicePath).size(), 1u);
    EXPECT_EQ(WaitNumber(4), TBGReqAgent::kIdleWaitMs);
    const auto stateBody = [](int aState) {
        return Json { { "cmd", "sta" }, { "talkid", "T100" }, { "ver", 2 }, { "body", aState } };
    };
    EXPECT_EQ(Bodies(kStatePath), (std::vector<Json> { stateBody(usAway), stateBody(usMeeting) }));
    const Json deviceBody = { { "cmd", "pu" }, { "from", "T100#kim@b.com" }, { "body", 1 }, { "ver", 2 } };
    EXPECT_EQ(Bodies(kDevicePath), std::vector<Json> { deviceBody });
}

// Only a request that got no usable answer is tried again; a refusal drops the item.
TEST_F(BGReqAgentTest, KeepsAnItemOnlyWhenNoAnswerCame)
{
    struct Case {
        const char* name;
        Json fault;
        bool kept;
    };
    const Case cases[] = {
        { "connection reset", { { "action", "reset" } }, true },
        { "reply that does not decrypt", { { "action", "garbage" } }, true },
        { "result 5", { { "result", 5 } }, false },
        { "reply without result", { { "reply", { { "date", "x" } } } }, false },
        { "HTTP 500", { { "status", 500 }, { "action", "empty" } }, false },
    };
    size_t waits = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.call("/log/clear");
        server.script(kDevicePath, c.fault);
        agent->PushData(DeviceIdle(1));
        waits += 1;
        EXPECT_EQ(WaitNumber(waits), c.kept ? TBGReqAgent::kNextItemMs : TBGReqAgent::kIdleWaitMs);
        EXPECT_EQ(agent->QueuedCount(), c.kept ? 1 : 0);
        if (c.kept) { // the retry goes through
            clock->Advance(TBGReqAgent::kNextItemMs);
            waits += 1;
            EXPECT_EQ(WaitNumber(waits), TBGReqAgent::kIdleWaitMs);
            EXPECT_EQ(server.log(0, kDevicePath).size(), 2u);
        }
    }
}

// A push never waits for a request on the way; a queue grown past its limit
// while the server does not answer is emptied before the next item.
TEST_F(BGReqAgentTest, PushesDoNotWaitForARunningRequestAndAnOverlongQueueIsEmptied)
{
    WaitNumber(1);
    server.script(kStatePath, { { "delayMs", 30000 } });
    agent->PushData(UserState(usBusy));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !server.log(0, kStatePath).empty(); }));

    for (int i = 0; i <= static_cast<int>(TBGReqAgent::kMaxQueuedItems); ++i)
        agent->PushData(DeviceIdle(1, QStringLiteral("T%1#u%1@b.com").arg(i)));
    EXPECT_EQ(agent->QueuedCount(), static_cast<int>(TBGReqAgent::kMaxQueuedItems) + 1);
    agent->PushData(DeviceIdle(0));
    EXPECT_EQ(agent->QueuedCount(), 1);
    EXPECT_FALSE(server.log(0, kStatePath).front().contains("status")); // still unanswered

    agent.reset(); // aborts the running request: no wait for the server's 30 s
}

TEST_F(BGReqAgentTest, TheProcessPublisherIsMadeOnFirstUseWithTheScheduleSourcesGiven)
{
    auto processClock = std::make_shared<commtest::TFakeWaitClock>();
    TBGReqAgentIntf::SetScheduleSources(processClock, [](uint32_t, uint32_t aHigh) { return aHigh; });
    TBGReqAgentIntf::PushData(UserState(usCall));
    TBGReqAgentIntf::PushData(DeviceIdle(1));
    ASSERT_EQ(server.waitRequests(kStatePath).size(), 1u);
    ASSERT_TRUE(processClock->WaitForWaits(2));
    EXPECT_EQ(processClock->Waits().at(1), TBGReqAgent::kNextItemMs + TBGReqAgent::kNextItemSpreadMs);
    TBGReqAgentIntf::Deinit();
    TBGReqAgentIntf::SetScheduleSources(nullptr, nullptr);
    EXPECT_EQ(Bodies(kStatePath).front().at("body"), usCall);
}

} // namespace
