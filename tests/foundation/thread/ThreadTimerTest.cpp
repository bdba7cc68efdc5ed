/*
 * Checks the auto-reset event and the timer thread built for periodic callbacks: interval limits,
 * early wake-ups, switching off, throwing callbacks and destruction at awkward moments. A
 * recording subclass notes ticks on the timer thread while the test thread polls its counters, so
 * the shared data is atomic or locked. Timing tests use either a short wait with bounds on both
 * sides or a 60-second one that cannot expire during the test. The last test frees a subclass that
 * ticks without pause, to show that its thread has ended before its destructor begins.
 */
#include "foundation/thread/ThreadTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Polls a condition without an event loop: the timer needs none.
bool eventually(const std::function<bool()>& done, milliseconds timeout = 5s)
{
    const auto end = steady_clock::now() + timeout;
    while (!done()) {
        // The condition is tested before the deadline, so a time-out of zero still gets one check.
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Records when each tick came and which waits the thread asked for.
class RecordingTimer : public TThreadTimer {
public:
    explicit RecordingTimer(TCreateKey aKey)
        : TThreadTimer(aKey)
    {
    }

    int ticks() const { return FTicks; }
    int nextIntervalCalls() const { return FNextIntervalCalls; }
    // Returns a copy taken under the lock, because the timer thread may append while the test
    // reads.
    std::vector<steady_clock::time_point> tickTimes()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FTickTimes;
    }

protected:
    void DoTimer() override
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FTickTimes.push_back(steady_clock::now());
        }
        // Raised after the time is stored, so a test that has seen n ticks can read entry n - 1.
        ++FTicks;
        TThreadTimer::DoTimer();
    }
    uint32_t GetNextInterval() override
    {
        ++FNextIntervalCalls;
        return TThreadTimer::GetNextInterval();
    }

private:
    std::mutex FLock;
    std::vector<steady_clock::time_point> FTickTimes;
    std::atomic<int> FTicks { 0 };
    std::atomic<int> FNextIntervalCalls { 0 };
};

} // namespace

TEST(AutoResetEvent, SetBeforeTheWaitIsKeptAndCountsOnce)
{
    TAutoResetEvent event;
    event.SetEvent();
    // The second set finds the event already set and adds nothing: one wait succeeds and uses it
    // up, the next fails at once.
    event.SetEvent();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0));
}

TEST(ThreadTimer, IntervalIsAtLeast15Ms)
{
    auto timer = TThreadTimer::Create();
    EXPECT_EQ(timer->GetInterval(), 1000u);
    EXPECT_FALSE(timer->GetEnabled());
    // Values below 15 are raised to it, so 5 and 0 both become 15, while 16 is kept as it is.
    const struct {
        uint32_t set, stored;
    } cases[] = { { 5, 15 }, { 0, 15 }, { 15, 15 }, { 16, 16 }, { 60000, 60000 } };
    for (const auto& c : cases) {
        timer->SetInterval(c.set);
        EXPECT_EQ(timer->GetInterval(), c.stored) << c.set;
    }
}

TEST(ThreadTimer, FirstIntervalIsUsedOnceThenTheInterval)
{
    auto timer = TThreadTimer::Create<RecordingTimer>();
    // The two waits are far apart so that the tick shows which one was used: 15 ms or more but
    // under 300 ms can only be the first interval.
    timer->SetInterval(300);
    timer->SetFirstInterval(15);
    auto enabledAt = steady_clock::now();
    timer->SetEnabled(true);
    ASSERT_TRUE(eventually([&] { return timer->ticks() == 1; }));
    // Switched off before the 300 ms wait can end, so the second tick belongs to the next
    // activation and is measured from there.
    timer->SetEnabled(false);
    const auto first = timer->tickTimes().at(0) - enabledAt;
    EXPECT_GE(first, 15ms);
    EXPECT_LT(first, 300ms);
    // Reads 0 once used, which is why the next activation waits the full 300 ms.
    EXPECT_EQ(timer->GetFirstInterval(), 0u);

    enabledAt = steady_clock::now();
    timer->SetEnabled(true);
    ASSERT_TRUE(eventually([&] { return timer->ticks() == 2; }));
    timer->SetEnabled(false);
    EXPECT_GE(timer->tickTimes().at(1) - enabledAt, 300ms);
}

TEST(ThreadTimer, PulshTicksAtOnceAndTheNextWaitFollows)
{
    auto timer = TThreadTimer::Create<RecordingTimer>();
    // With a minute between regular ticks, a tick seen within the 5-second poll must come from
    // Pulsh.
    timer->SetInterval(60000);
    timer->SetEnabled(true);
    timer->Pulsh();
    ASSERT_TRUE(eventually([&] { return timer->ticks() == 1; }));
    // Waits until the thread has asked for its next interval, so the second Pulsh arrives after
    // the first tick is over and cannot merge with it.
    ASSERT_TRUE(eventually([&] { return timer->nextIntervalCalls() == 1; }));
    timer->Pulsh();
    ASSERT_TRUE(eventually([&] { return timer->ticks() == 2; }));
}

TEST(ThreadTimer, SwitchingOffCutsTheWaitWithoutATick)
{
    auto timer = TThreadTimer::Create<RecordingTimer>();
    timer->SetInterval(60000);
    timer->SetEnabled(true);
    timer->SetEnabled(false);
    timer->Pulsh(); // disabled: nothing
    // Time for a wrong tick to show up; the 60-second interval rules out a regular one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(timer->ticks(), 0);
}

TEST(ThreadTimer, ThrowingCallbackDoesNotStopTheTicks)
{
    auto timer = TThreadTimer::Create();
    std::atomic<int> calls { 0 };
    timer->SetOnTimer([&](TThreadTimer*) {
        // Counted before the throw, so reaching 3 means the thread survived at least two
        // exceptions.
        ++calls;
        throw std::runtime_error("tick failed");
    });
    timer->SetInterval(15);
    timer->SetEnabled(true);
    EXPECT_TRUE(eventually([&] { return calls >= 3; }));
}

TEST(ThreadTimer, FreeingDuringTheCallbackWaitsForIt)
{
    auto timer = TThreadTimer::Create();
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    timer->SetOnTimer([&](TThreadTimer*) {
        started = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    timer->SetInterval(15);
    timer->SetEnabled(true);
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // Returns only after the running callback has ended. The callback sleeps 50 ms before setting
    // its flag, so a reset that did not wait would find it still false.
    timer.reset();
    EXPECT_TRUE(finished);
}

TEST(ThreadTimer, CallbackMayFreeItsOwnTimer)
{
    std::atomic<bool> freed { false };
    // Ownership is taken out of the smart pointer because the callback deletes the timer; keeping
    // it would delete the timer twice.
    TThreadTimer* timer = TThreadTimer::Create().release();
    timer->SetOnTimer([&](TThreadTimer* sender) {
        TThreadTimer::TStopAndDelete()(sender);
        freed = true;
    });
    timer->SetInterval(15);
    timer->SetEnabled(true);
    ASSERT_TRUE(eventually([&] { return freed.load(); }));
    std::this_thread::sleep_for(20ms); // the thread leaves its loop without touching the timer
}

namespace {

// What the destruction test observes; kept outside the timer, which it outlives.
struct DestructionLog {
    std::atomic<bool> destructorBegan { false };
    std::atomic<bool> timerThreadEnded { false };
    std::atomic<int> callsAfterDestructorBegan { 0 };
    std::atomic<int> ticks { 0 };
};
DestructionLog destruction;

// Set when the timer thread ends (its thread-local objects are destroyed).
struct ThreadEndProbe {
    ~ThreadEndProbe() { destruction.timerThreadEnded = true; }
    void touch() { }
};

// A subclass as the update check or the groupware timers write one: its
// ticks use its own members, and its destructor does not stop the thread.
class BusyTimer : public TThreadTimer {
public:
    explicit BusyTimer(TCreateKey aKey)
        : TThreadTimer(aKey)
    {
    }
    ~BusyTimer() override
    {
        // Set before the wait below, so that any tick or interval request from here on is counted
        // as too late.
        destruction.destructorBegan = true;
        // Give a still running thread the chance to tick into the half-freed
        // object: wait until it did, or until it has ended.
        const auto end = steady_clock::now() + 5s;
        while (destruction.callsAfterDestructorBegan == 0 && !destruction.timerThreadEnded
            && steady_clock::now() < end)
            std::this_thread::yield();
        FPending.clear();
    }

protected:
    void DoTimer() override
    {
        // Built on the timer thread at its first tick, so its destructor runs when that very
        // thread ends.
        thread_local ThreadEndProbe probe;
        probe.touch();
        noteCall();
        FPending.push_back(destruction.ticks++);
    }
    uint32_t GetNextInterval() override
    {
        noteCall();
        // Ticks follow each other without a pause, so the thread is almost certainly busy in this
        // class when the test frees it.
        return 0; // tick again at once
    }

private:
    // Static and working on the global log only, so it can record a late call without touching the
    // object being destroyed.
    static void noteCall()
    {
        if (destruction.destructorBegan)
            ++destruction.callsAfterDestructorBegan;
    }
    // Has no lock: the ticks fill it on the timer thread and the destructor clears it, which is
    // sound only if that thread has ended by then.
    std::vector<int> FPending;
};

} // namespace

TEST(ThreadTimer, SubclassIsNeverCalledOnceItsDestructorBegan)
{
    auto timer = TThreadTimer::Create<BusyTimer>();
    timer->SetInterval(TThreadTimer::MinInterval);
    timer->SetEnabled(true);
    ASSERT_TRUE(eventually([] { return destruction.ticks >= 3; }));
    timer.reset();
    EXPECT_TRUE(destruction.destructorBegan);
    // The thread's end is recorded while the timer is being freed, and no call came after the
    // destructor began.
    EXPECT_TRUE(destruction.timerThreadEnded);
    EXPECT_EQ(destruction.callsAfterDestructorBegan, 0);
}
