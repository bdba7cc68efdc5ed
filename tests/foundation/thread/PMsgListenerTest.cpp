/*
 * Exercises message listeners, alone and lent out by a pool, with messages that count their own
 * destruction. A push only queues; delivery happens while the main thread pumps Qt events, one
 * message per turn. The tests therefore push first, pump second, and then compare the received ids
 * with the free counter to show who released each message and when. The pool tests add lending,
 * hand-back and reuse, including a hand-back made from inside a running handler.
 */
#include "foundation/thread/PMsgListener.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A message whose destructor raises a shared counter. The counter is only pointed to, so it has to
// outlive every message, including those still queued in a listener.
struct TestMsg : TPMsgObj {
    TestMsg(int aId, std::atomic<int>* aFreed)
        : id(aId)
        , freed(aFreed)
    {
    }
    ~TestMsg() override { ++*freed; }
    int id;
    std::atomic<int>* freed;
};

class PMsgListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener.SetActive(true);
        // The handler takes the message by value, so it is freed as soon as the id has been noted.
        // The cast holds because the fixture pushes nothing but TestMsg.
        listener.SetOnReceive([this](std::unique_ptr<TPMsgObj> msg) {
            received.push_back(static_cast<TestMsg*>(msg.get())->id);
        });
    }
    void push(int id) { listener.PushMsg(std::make_unique<TestMsg>(id, &freed)); }
    void pumpOnce() { QCoreApplication::processEvents(); }

    // Declared before the listener and so destroyed after it: messages still waiting at teardown
    // can raise the counter.
    std::atomic<int> freed { 0 };
    std::vector<int> received;
    TPMsgListener listener;
};

TEST_F(PMsgListenerTest, OneMessagePerTurnOfTheMainLoopInOrder)
{
    push(1);
    push(2);
    push(3);
    for (int turn = 1; turn <= 3; ++turn) {
        pumpOnce();
        EXPECT_EQ(received.size(), size_t(turn));
    }
    EXPECT_EQ(received, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(freed, 3); // the handler owned them
}

TEST_F(PMsgListenerTest, AtMost100WaitThe101stIsFreedAtOnce)
{
    // Nothing pumps events during this loop, so ids 1 to 100 fill the queue and 101 is the one
    // dropped. The newest message gives way, not the oldest.
    for (int id = 1; id <= 101; ++id)
        push(id);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(listener.WaitingCount(), 100);
    ASSERT_TRUE(testsupport::waitUntil([&] { return received.size() == 100; }));
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i + 1;
    EXPECT_EQ(received, expected);
}

TEST_F(PMsgListenerTest, DeactivationFreesWaitingMessagesAndClearsTheHandler)
{
    push(1);
    push(2);
    // Both messages are freed inside this call, without a turn of the main loop.
    listener.SetActive(false);
    EXPECT_EQ(freed, 2);
    push(3); // waits for the next activation
    listener.SetActive(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return freed == 3; }));
    EXPECT_TRUE(received.empty()); // no handler any more: freed at delivery
}

TEST_F(PMsgListenerTest, PushesFromWorkerThreadsKeepEachThreadsOrder)
{
    // Two threads push 80 messages together, below the limit of 100, so none is dropped even if
    // delivery starts late.
    constexpr int perThread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i)
                push(t * 1000 + i);
        });
    for (auto& worker : workers)
        worker.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return received.size() == 2 * perThread; }));
    // Ids run 0 to 39 and 1000 to 1039, so id / 1000 names the thread. The threads may interleave
    // freely; only the sequence within each is checked.
    int next[2] = { 0, 1000 };
    for (int id : received) {
        const int t = id / 1000;
        EXPECT_EQ(id, next[t]++);
    }
}

TEST_F(PMsgListenerTest, ScheduledDeliveryOfAFreedListenerDoesNothing)
{
    auto doomed = std::make_unique<TPMsgListener>();
    doomed->SetActive(true);
    bool called = false;
    doomed->SetOnReceive([&](std::unique_ptr<TPMsgObj>) { called = true; });
    doomed->PushMsg(std::make_unique<TestMsg>(1, &freed));
    // Delivery of the pushed message is already scheduled here; the pump below gives it the chance
    // to run after the listener has gone.
    doomed.reset();
    EXPECT_EQ(freed, 1);
    pumpOnce();
    EXPECT_FALSE(called);
}

// What the hand-back test observes, kept outside the handler's captures so
// that reading it never touches them.
struct HandBackScene {
    TPMsgListernPool* pool = nullptr;
    TPMsgListener* listener = nullptr;
    std::weak_ptr<int> capture;
    bool captureAliveAfterHandBack = false;
    int captureValue = 0;
};
HandBackScene handBack;

} // namespace

TEST(PMsgListernPool, HandlerMayGiveItsListenerBackWhileItRuns)
{
    TPMsgListernPool pool;
    std::atomic<int> freed { 0 };
    handBack = {};
    handBack.pool = &pool;
    handBack.listener = pool.GetPMsgListner();
    // Moved into the handler below, which then holds the only strong reference. The weak pointer
    // thus expires exactly when the handler's captures are destroyed.
    auto capture = std::make_shared<int>(7);
    handBack.capture = capture;
    // The padding puts the captures on the heap, where ASan sees them freed.
    handBack.listener->SetOnReceive(
        [capture = std::move(capture), padding = std::string(64, 'x')](std::unique_ptr<TPMsgObj>) {
            handBack.pool->PutPMsgListner(handBack.listener); // as a window freed by its own handler does
            handBack.captureAliveAfterHandBack = !handBack.capture.expired();
            // Reads both captures after the hand-back, 7 + 64 = 71, which works only if the
            // running handler is kept until it returns.
            handBack.captureValue = *capture + int(padding.size());
        });
    handBack.listener->PushMsg(std::make_unique<TestMsg>(1, &freed));
    ASSERT_TRUE(testsupport::waitUntil([&] { return freed == 1; }));
    EXPECT_TRUE(handBack.captureAliveAfterHandBack);
    EXPECT_EQ(handBack.captureValue, 7 + 64);
    EXPECT_TRUE(handBack.capture.expired()); // freed once the call was over
    EXPECT_FALSE(handBack.listener->GetActive());
}

TEST(PMsgListernPool, ListenersAreLentAndReused)
{
    TPMsgListernPool pool;
    TPMsgListener* first = pool.GetPMsgListner();
    EXPECT_TRUE(first->GetActive());
    TPMsgListener* second = pool.GetPMsgListner();
    EXPECT_NE(first, second);
    bool called = false;
    first->SetOnReceive([&](std::unique_ptr<TPMsgObj>) { called = true; });

    pool.PutPMsgListner(first);
    pool.PutPMsgListner(nullptr); // not in the pool: ignored
    EXPECT_FALSE(first->GetActive());
    EXPECT_EQ(pool.Count(), 2);

    // The listener handed back is lent again, active and without its former handler, instead of a
    // third one being made.
    EXPECT_EQ(pool.GetPMsgListner(), first);
    EXPECT_TRUE(first->GetActive());
    std::atomic<int> freed { 0 };
    first->PushMsg(std::make_unique<TestMsg>(1, &freed));
    ASSERT_TRUE(testsupport::waitUntil([&] { return freed == 1; }));
    EXPECT_FALSE(called); // the old handler went with the hand-back
}
