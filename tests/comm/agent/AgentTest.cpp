// The agent framework: its queues, the worker's loop and pauses, the hand-over
// of results to the main thread, and stopping.
#include "comm/agent/ClientBaseAgent.h"

#include "CommTestSupport.h"
#include "TestAgent.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace agenttest;
using namespace std::chrono_literals;
using testsupport::StandInServer;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

std::unique_ptr<TAgtReqData> Req(const Json& aJson, const char* aDuplicationType = nullptr)
{
    auto data = std::make_unique<TAgtReqData>(aJson);
    if (aDuplicationType) {
        data->setAllowDuplication(false);
        data->setDuplicationType(aDuplicationType);
    }
    return data;
}

std::vector<int> Drain(TAgentReqQueue& aQueue)
{
    std::vector<int> order;
    while (auto item = aQueue.Pop())
        order.push_back(item->RequestJson()["n"].get<int>());
    return order;
}

TEST(AgentReqQueueTest, RequestsThatMustNotRepeatAreQueuedOnce)
{
    TAgentReqQueue queue;
    queue.Push(Req({ { "n", 1 } }));
    queue.Push(Req({ { "n", 2 } })); // duplicates allowed: appended
    queue.Push(Req({ { "n", 3 } }, "im"));
    queue.Push(Req({ { "n", 4 } }, "al"));
    queue.Push(Req({ { "n", 5 } }, "im")); // "im" waits: dropped, the first keeps its place
    queue.Push(Req({ { "n", 6 } }));
    EXPECT_EQ(Drain(queue), std::vector<int>({ 1, 2, 3, 4, 6 }));

    queue.Push(Req({ { "n", 7 } }, "im")); // none waits any more
    EXPECT_EQ(Drain(queue), std::vector<int>({ 7 }));
}

// A worker whose passes give scripted results, to follow the loop's schedule.
class TScriptedThread : public TAgentWorkThread {
public:
    TScriptedThread(TClientBaseAgent& aOwner, std::vector<uint8_t> aResults, std::atomic<int>& aPasses)
        : TAgentWorkThread(aOwner)
        , FResults(std::move(aResults))
        , FPasses(aPasses)
    {
    }

protected:
    uint8_t ProcessQ() override
    {
        const size_t pass = static_cast<size_t>(FPasses++);
        return pass < FResults.size() ? FResults[pass] : pqQueueEmpty;
    }

private:
    std::vector<uint8_t> FResults;
    std::atomic<int>& FPasses;
};

class TScriptedAgent : public TClientBaseAgent {
public:
    explicit TScriptedAgent(std::vector<uint8_t> aResults)
        : TClientBaseAgent("127.0.0.1", 1, "/unused")
        , FResults(std::move(aResults))
    {
    }
    ~TScriptedAgent() override { StopWorkThread(); }
    void Signal() { WorkThread()->SendSignal(); }
    std::atomic<int> Passes { 0 };

protected:
    std::unique_ptr<TAgentWorkThread> CreateWorkThread() override
    {
        return std::make_unique<TScriptedThread>(*this, FResults, Passes);
    }

private:
    std::vector<uint8_t> FResults;
};

TEST(AgentWorkThreadTest, FailuresPauseTenToTwentySecondsAndEveryThirdKeepsThePause)
{
    constexpr uint8_t F = TAgentWorkThread::pqRequestFailed;
    constexpr uint8_t D = TAgentWorkThread::pqRequestDone;
    TScriptedAgent agent({ F, F, F, F, D, F, 7, TAgentWorkThread::pqQueueEmpty });
    auto clock = std::make_shared<TManualClock>();
    agent.setClock(clock);
    uint32_t draws = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    agent.setRandomSource([&](uint32_t aLow, uint32_t aHigh) {
        ranges.emplace_back(aLow, aHigh);
        return aLow + 100 * ++draws;
    });
    agent.SetActive(true);
    agent.Signal();

    // Each pause is let run out on the manual clock.
    for (size_t pause = 1; pause <= 5; ++pause) {
        ASSERT_TRUE(clock->WaitForPause(pause)) << pause;
        clock->Advance(20000);
    }
    ASSERT_TRUE(waitUntil([&] { return agent.Passes == 8; }));
    // Failures 1, 2: new pauses; 3: the count restarts and the pause is kept;
    // 4: a new one; a success resets the count; 5: a new one; 7 means "go on".
    EXPECT_EQ(clock->Pauses(), std::vector<uint32_t>({ 10100, 10200, 10200, 10300, 10400 }));
    for (const auto& range : ranges)
        EXPECT_EQ(range, std::make_pair(0u, 9999u));
    agent.SetActive(false);
}

// A worker that takes every queued request and counts it.
class TCountingThread : public TAgentWorkThread {
public:
    TCountingThread(TClientBaseAgent& aOwner, std::atomic<int>& aTaken)
        : TAgentWorkThread(aOwner)
        , FTaken(aTaken)
    {
    }

protected:
    uint8_t ProcessQ() override
    {
        if (!FpReqMsgQ.Pop())
            return pqQueueEmpty;
        ++FTaken;
        return pqRequestDone;
    }

private:
    std::atomic<int>& FTaken;
};

class TCountingAgent : public TClientBaseAgent {
public:
    TCountingAgent()
        : TClientBaseAgent("127.0.0.1", 1, "/unused")
    {
    }
    ~TCountingAgent() override { StopWorkThread(); }
    std::atomic<int> Taken { 0 };

protected:
    std::unique_ptr<TAgentWorkThread> CreateWorkThread() override
    {
        return std::make_unique<TCountingThread>(*this, Taken);
    }
};

// Requests and wake-ups come from other threads (a delayed profile request)
// while the main thread switches the agent off and on: each meets either a
// running worker or an inactive agent. The sanitizer build watches the flag
// and the worker; once the agent stays on, no request is left unseen.
TEST(AgentWorkThreadTest, RequestsFromAnotherThreadWhileTheAgentIsSwitchedOffAndOn)
{
    TCountingAgent agent;
    std::atomic<bool> done { false };
    std::thread sender([&] {
        while (!done) {
            agent.RequestMsg(Req({ { "ver", 2 } }));
            agent.SetConnectedSignal();
        }
    });
    for (int n = 0; n < 200; ++n) {
        agent.SetActive(true);
        agent.SetActive(false);
    }
    done = true;
    sender.join();
    while (agent.ReqQueue().Pop()) { }

    agent.SetActive(true);
    agent.Taken = 0;
    std::thread late([&] {
        for (int n = 0; n < 50; ++n)
            agent.Request(Req({ { "n", n } }));
    });
    late.join();
    EXPECT_TRUE(waitUntil([&] { return agent.Taken == 50; })) << agent.Taken;
}

TEST(AgentWorkThreadTest, StopEndsAWaitingWorkerWithoutAPass)
{
    TScriptedAgent agent({ TAgentWorkThread::pqRequestDone });
    agent.SetActive(true);
    agent.SetActive(false);
    EXPECT_EQ(agent.Passes, 0);
}

class AgentTest : public ::testing::Test {
protected:
    struct Result {
        bool ok;
        int code;
        bool imSync;
        bool onMainThread;
    };

    std::unique_ptr<TTestAgent> MakeAgent(const std::string& aPath = "/talkex/agenttest")
    {
        auto agent = std::make_unique<TTestAgent>(
            StandInServer::host(), server.httpPort(), QString::fromStdString(aPath));
        agent->RestClient().BindToSetting(*user.setting);
        agent->setTalkID(user.account.talkId);
        agent->setUserID(user.account.userId);
        agent->setStID(user.account.stid);
        agent->setClock(clock);
        agent->setRandomSource([](uint32_t aLow, uint32_t) { return aLow + 1234; });
        agent->setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool aIsIMSync) {
            results.push_back({ aStatus.getWorkResult(), aStatus.getWorkErrCode(), aIsIMSync,
                QThread::currentThread() == QCoreApplication::instance()->thread() });
        });
        return agent;
    }

    size_t Posts(const std::string& aPath = "/talkex/agenttest") const { return server.log(0, aPath).size(); }

    StandInServer server;
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
    std::shared_ptr<TManualClock> clock = std::make_shared<TManualClock>();
    std::vector<Result> results;
};

TEST_F(AgentTest, ResultsReachTheMainThreadInTheOrderOfTheRequests)
{
    auto agent = MakeAgent();
    agent->SetActive(true);
    agent->SetConnectedSignal();
    for (int n = 0; n < 3; ++n) {
        auto data = Req({ { "n", n }, { "ver", 2 } });
        data->setIsIMSyncReq(n == 1);
        agent->Request(std::move(data));
    }
    ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }));
    for (int n = 0; n < 3; ++n) {
        EXPECT_TRUE(results[n].ok);
        EXPECT_EQ(results[n].code, 0);
        EXPECT_EQ(results[n].imSync, n == 1);
        EXPECT_TRUE(results[n].onMainThread);
    }
    const Json sent = server.log(0, "/talkex/agenttest");
    ASSERT_EQ(sent.size(), 3u);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(sent[n]["body"]["n"], n);
    EXPECT_TRUE(clock->Pauses().empty());
}

// Results that pile up while the main loop is busy all arrive, one per turn,
// even though their wake-ups merge into one.
TEST_F(AgentTest, ResultsQueuedWhileTheMainLoopIsBusyAreAllDelivered)
{
    auto agent = MakeAgent();
    agent->SetActive(true);
    for (int n = 0; n < 3; ++n)
        agent->ReqQueue().Push(Req({ { "n", n }, { "ver", 2 } }));
    agent->SetConnectedSignal();
    // Not pumping the loop: the worker queues all three results first.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (agent->AsyncMsgQ().Count() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(agent->AsyncMsgQ().Count(), 3);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }));
}

TEST_F(AgentTest, UnauthorisedIsPostedOnceAndReportedAs97)
{
    server.script("/talkex/agenttest", { { "status", 401 } });
    auto agent = MakeAgent();
    agent->SetActive(true);
    agent->Request(Req({ { "ver", 2 } }));
    ASSERT_TRUE(waitUntil([&] { return results.size() == 1; }));
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].code, srUnauthorized);
    EXPECT_EQ(Posts(), 1u);
    EXPECT_TRUE(clock->Pauses().empty()); // an answer, not a failure: no pause
}

TEST_F(AgentTest, ResetConnectionIsPostedTwiceThenThePauseHoldsTheNextRequest)
{
    server.script("/talkex/agenttest", { { "action", "reset" } }, 2);
    auto agent = MakeAgent();
    agent->SetActive(true);
    // Both wait before the worker wakes, so no later signal cuts the pause short.
    agent->ReqQueue().Push(Req({ { "n", 1 }, { "ver", 2 } }));
    agent->ReqQueue().Push(Req({ { "n", 2 }, { "ver", 2 } }));
    agent->SetConnectedSignal();

    ASSERT_TRUE(clock->WaitForPause(1));
    EXPECT_EQ(clock->Pauses()[0], 10000u + 1234u);
    EXPECT_EQ(Posts(), 2u);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 1; }));
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].code, -1);

    clock->Advance(11233);
    EXPECT_TRUE(clock->Pausing());
    EXPECT_EQ(Posts(), 2u); // the second request still waits
    clock->Advance(1);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_TRUE(results[1].ok);
    EXPECT_EQ(Posts(), 3u);

    // A signal during a pause ends it at once.
    server.script("/talkex/agenttest", { { "action", "reset" } }, 2);
    agent->ReqQueue().Push(Req({ { "n", 3 }, { "ver", 2 } }));
    agent->ReqQueue().Push(Req({ { "n", 4 }, { "ver", 2 } }));
    agent->SetConnectedSignal();
    ASSERT_TRUE(clock->WaitForPause(2));
    agent->SetConnectedSignal();
    ASSERT_TRUE(waitUntil([&] { return results.size() == 4; }));
    EXPECT_TRUE(results[3].ok);
    EXPECT_EQ(Posts(), 6u);
}

// Without the abort the worker would hang on for the 5 s read time-out, and
// its resend for another 5 s. The HTTP layer checks the abort hook every 20 ms;
// the bound leaves room for a loaded sanitizer run.
TEST_F(AgentTest, StopAbortsARequestThatHangs)
{
    server.script("/talkex/agenttest", { { "delayMs", 20000 }, { "result", 0 } });
    auto agent = MakeAgent();
    agent->SetActive(true);
    agent->Request(Req({ { "ver", 2 } }));
    ASSERT_TRUE(waitUntil([&] { return Posts() == 1; }));

    const auto started = std::chrono::steady_clock::now();
    agent->SetActive(false);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(Posts(), 1u); // an aborted request is not sent again
    QCoreApplication::processEvents();
    EXPECT_TRUE(results.empty());
}

TEST_F(AgentTest, ResultsNotYetDeliveredAreDroppedWithTheWorker)
{
    auto agent = MakeAgent();
    agent->SetActive(true);
    agent->Request(Req({ { "ver", 2 } }));
    // The main loop does not run meanwhile: the result waits for its delivery.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (agent->AsyncMsgQ().Count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(agent->AsyncMsgQ().Count(), 1);

    agent->SetActive(false);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(agent->AsyncMsgQ().Count(), 0);
}

TEST_F(AgentTest, HandlerMayFreeTheAgent)
{
    auto agent = MakeAgent();
    int calls = 0;
    agent->setOnWorkComplete([&](const TAgtReqStatus&, bool) {
        ++calls;
        agent.reset(); // as a sign-out on result 97 does
    });
    agent->SetActive(true);
    agent->Request(Req({ { "n", 1 }, { "ver", 2 } }));
    agent->Request(Req({ { "n", 2 }, { "ver", 2 } }));
    ASSERT_TRUE(waitUntil([&] { return !agent; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST_F(AgentTest, InactiveAgentFreesTheRequestAndSendsNothing)
{
    commtest::LogCapture log(user.home.file("log"));
    auto agent = MakeAgent();
    agent->Request(Req({ { "ver", 2 } }));
    agent->SetConnectedSignal();
    EXPECT_EQ(agent->ReqQueue().Count(), 0);

    agent->SetActive(true);
    agent->SetActive(false);
    agent->Request(Req({ { "ver", 2 } }));
    EXPECT_EQ(agent->ReqQueue().Count(), 0);
    EXPECT_EQ(Posts(), 0u);
    const QString written = log.Stop();
    EXPECT_EQ(written.count("TClientMsgPubAgent.Publish not activate. The request-object was destroyed."), 2);
    EXPECT_EQ(written.count("TClientBaseAgent.SetConnectedSignal"), 0);
}

} // namespace
