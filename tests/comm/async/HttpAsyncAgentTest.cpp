// The asynchronous HTTP agent against the stand-in server: completed requests
// reach the main thread, failures are retried after pauses and finally
// dropped, a request id is queued once, an overflowing queue is thrown away,
// and freeing the agent neither waits for a hanging request nor delivers late.
#include "comm/async/HttpAsyncAgent.h"

#include "foundation/jsonspec/TalkJsonSpec.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::StandInServer;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

constexpr const char* kPath = "/talkex/indvsetting";

// Waits for signals as the real clock does, but a retry pause is recorded and
// lasts only until the test ends it (or, when it never holds, not at all).
class TPauseGateClock : public TAgentClock {
public:
    explicit TPauseGateClock(bool aHoldPauses)
        : FHoldPauses(aHoldPauses)
    {
    }

    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        if (aTimeOutMs < THttpAsyncAgent::kRetryPauseMs || aTimeOutMs == THttpAsyncAgent::kIdleWaitMs)
            return aEvent.WaitFor(
                aTimeOutMs == THttpAsyncAgent::kIdleWaitMs ? TAutoResetEvent::Infinite : aTimeOutMs);
        {
            std::lock_guard<std::mutex> lock(FLock);
            FPauses.push_back(aTimeOutMs);
        }
        // The stop signal must still end a held pause.
        while (FHoldPauses && !Released()) {
            if (aEvent.WaitFor(5))
                return true;
        }
        return false;
    }

    std::vector<uint32_t> Pauses() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FPauses;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FReleased = true;
    }

private:
    bool Released() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FReleased;
    }

    const bool FHoldPauses;
    mutable std::mutex FLock;
    std::vector<uint32_t> FPauses;
    bool FReleased = false;
};

struct TResponse {
    QString ReqID;
    QString Update;
    Json Body;
    bool OnMainThread;
};

class HttpAsyncAgentTest : public ::testing::Test {
protected:
    HttpAsyncAgentTest()
        : user(server, "kim@b.com", "T100")
    {
    }

    void StartAgent(bool aHoldPauses)
    {
        clock = std::make_shared<TPauseGateClock>(aHoldPauses);
        // The low end of the pause first, then the high end.
        agent = std::make_unique<THttpAsyncAgent>(
            clock, [this](uint32_t aLow, uint32_t aHigh) { return (draws++ % 2 == 0) ? aLow : aHigh; });
        agent->setOnResponse([this](const QString& aReqID, const QString& aUpdate, const Json& aBody) {
            responses.push_back({ aReqID, aUpdate, aBody, QThread::currentThread() == qApp->thread() });
        });
    }

    std::unique_ptr<THttpAysncWorkObj> Work(const QString& aReqID, Json aJson)
    {
        auto obj = std::make_unique<THttpAysncWorkObj>(*user.setting);
        obj->ReqID = aReqID;
        obj->ReqURL = QString::fromStdString(server.baseUrl()) + kPath;
        obj->ReqJson = std::move(aJson);
        return obj;
    }
    Json Select(const QString& aUpdate) const
    {
        return TTalkJsonSpec::MakeSelectIndvSetting(user.account.talkId, user.account.userId, aUpdate);
    }
    Json Update(const char* aTitle) const
    {
        Json body = { { "catid", "rmtitles" }, { "updtag", "20260101123456789" },
            { "items", Json::array({ { { "rmid", "R1" }, { "title", aTitle } } }) } };
        return TTalkJsonSpec::MakeUpdateIndvSetting(
            user.account.talkId, user.account.userId, "rmtitles", body);
    }
    Json Requests() const { return server.log(0, kPath); }
    bool WaitPauses(size_t aCount)
    {
        return waitUntil([&] { return clock->Pauses().size() >= aCount; });
    }

    StandInServer server;
    commtest::SignedInUser user;
    std::shared_ptr<TPauseGateClock> clock;
    unsigned draws = 0;
    std::unique_ptr<THttpAsyncAgent> agent;
    std::vector<TResponse> responses;
};

TEST_F(HttpAsyncAgentTest, CompletedRequestsReachTheMainThreadWithUpdateAndBody)
{
    StartAgent(false);
    agent->PushObj(Work("upd", Update("제목")));
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 1; }));
    const QString update = responses[0].Update;
    EXPECT_FALSE(update.isEmpty());
    EXPECT_TRUE(responses[0].Body.is_null());

    agent->PushObj(Work("-select-", Select(QString())));
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 2; }));
    EXPECT_EQ(responses[1].ReqID, "-select-");
    EXPECT_EQ(responses[1].Update, update);
    EXPECT_EQ(responses[1].Body["categories"][0]["items"][0]["title"], "제목");

    // Up to date: result 2, complete without update or body.
    agent->PushObj(Work("-select-", Select(update)));
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 3; }));
    EXPECT_TRUE(responses[2].Update.isEmpty());
    EXPECT_TRUE(responses[2].Body.is_null());
    for (const TResponse& r : responses)
        EXPECT_TRUE(r.OnMainThread);
    EXPECT_TRUE(clock->Pauses().empty());
}

// Every failure the server can make is retried; four attempts in all.
TEST_F(HttpAsyncAgentTest, FailuresAreTriedFourTimesWithPausesThenDropped)
{
    server.script(kPath, { { "status", 500 } });
    server.script(kPath, { { "action", "reset" } });
    server.script(kPath, { { "result", 99 } });
    server.script(kPath, { { "action", "garbage" } });
    StartAgent(false);
    agent->PushObj(Work("-select-", Select(QString())));
    ASSERT_TRUE(WaitPauses(3));
    ASSERT_EQ(server.waitRequests(kPath, 4).size(), 4u);

    // The next request starts with a fresh count: three failures and it still goes.
    server.script(kPath, { { "status", 401 } }, 3);
    agent->PushObj(Work("upd", Update("x")));
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 1; }, 10s));
    EXPECT_EQ(responses[0].ReqID, "upd");
    EXPECT_EQ(Requests().size(), 8u);
    const std::vector<uint32_t> pauses = clock->Pauses();
    ASSERT_EQ(pauses.size(), 6u);
    for (size_t i = 0; i < pauses.size(); ++i)
        EXPECT_EQ(pauses[i], i % 2 == 0 ? 60000u : 119999u);
}

TEST_F(HttpAsyncAgentTest, ARequestIdQueuedDuringItsPauseIsSentOnceWithTheLaterRequest)
{
    server.script(kPath, { { "status", 500 } });
    StartAgent(true);
    agent->PushObj(Work("-select-", Select("old")));
    ASSERT_TRUE(WaitPauses(1));
    agent->PushObj(Work("-select-", Select("new")));
    clock->Release();
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 1; }));
    const Json requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["body"]["update"], "new");
}

TEST_F(HttpAsyncAgentTest, MoreThanTenQueuedRequestsAreThrownAwayWhole)
{
    server.script(kPath, { { "status", 500 } });
    StartAgent(true);
    agent->PushObj(Work("a", Update("a")));
    ASSERT_TRUE(WaitPauses(1)); // "a" waits at the head of the queue
    for (int i = 0; i < 10; ++i)
        agent->PushObj(Work(QString::number(i), Update("n")));
    agent->PushObj(Work("last", Update("last")));
    clock->Release();
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 1; }));
    EXPECT_EQ(responses[0].ReqID, "last");
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(responses.size(), 1u);
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(HttpAsyncAgentTest, FreeingTheAgentAbortsAHangingRequest)
{
    server.script(kPath, { { "delayMs", 20000 } });
    StartAgent(false);
    agent->PushObj(Work("-select-", Select(QString())));
    ASSERT_TRUE(waitUntil([&] { return Requests().size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    agent.reset();
    // Far below the server's delay: the join did not wait for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    waitUntil([] { return false; }, 100ms);
    EXPECT_TRUE(responses.empty());
}

TEST_F(HttpAsyncAgentTest, AResponseNotYetDeliveredIsDroppedWithTheAgent)
{
    StartAgent(false);
    agent->PushObj(Work("-select-", Select(QString())));
    ASSERT_EQ(server.waitRequests(kPath, 1).size(), 1u);
    // The main loop has not run since the push: the reply is at most queued.
    agent.reset();
    waitUntil([] { return false; }, 100ms);
    EXPECT_TRUE(responses.empty());
}

} // namespace
