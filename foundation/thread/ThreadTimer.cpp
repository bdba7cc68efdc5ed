#include "foundation/thread/ThreadTimer.h"

#include <chrono>
#include <pthread.h>

TThreadTimer::TThreadTimer(TCreateKey)
    : FState(std::make_shared<TThreadState>())
{
    FThread = std::thread([this, state = FState] {
        pthread_setname_np(pthread_self(), "ThreadTimer");
        Execute(state);
    });
}

TThreadTimer::~TThreadTimer()
{
    Terminate();
}

void TThreadTimer::TStopAndDelete::operator()(TThreadTimer* aTimer) const
{
    aTimer->Terminate();
    delete aTimer;
}

void TThreadTimer::Terminate()
{
    if (!FThread.joinable())
        return;
    FState->FFreeFlag = true;
    FState->FEvent.SetEvent();
    if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach(); // the loop sees the flag once the callback returns
    else
        FThread.join();
}

void TThreadTimer::SetEnabled(bool aValue)
{
    if (FEnabled.exchange(aValue) == aValue)
        return;
    if (!aValue)
        FPulsePending = false;
    ++FEnableChanges;
    FState->FEvent.SetEvent();
}

void TThreadTimer::SetInterval(uint32_t aValue)
{
    FInterval = aValue < MinInterval ? MinInterval : aValue;
}

void TThreadTimer::SetOnTimer(TNotifyEvent aHandler)
{
    std::lock_guard<std::mutex> lock(FOnTimerLock);
    FOnTimer = std::move(aHandler);
}

void TThreadTimer::Pulsh()
{
    if (!FEnabled)
        return;
    FPulsePending = true;
    FState->FEvent.SetEvent();
}

void TThreadTimer::DoTimer()
{
    TNotifyEvent handler;
    {
        std::lock_guard<std::mutex> lock(FOnTimerLock);
        handler = FOnTimer;
    }
    if (!handler)
        return;
    try {
        handler(this);
    } catch (...) {
        // A failing tick must not stop the timer.
    }
}

// The event only wakes the thread; what woke it is read from the flags, so
// a switch off and on, or a pulse right after switching on, is never merged
// into another wake-up.
void TThreadTimer::Execute(const std::shared_ptr<TThreadState>& aState)
{
    // `this` is touched only while aState->FFreeFlag is clear: a callback that
    // frees its own timer sets it before the object is gone.
    TAutoResetEvent& event = aState->FEvent;
    while (!aState->FFreeFlag) {
        if (!FEnabled) {
            event.WaitFor();
            continue;
        }
        event.ResetEvent();
        const uint32_t cycle = FEnableChanges;
        uint32_t waitMs = FFirstInterval.exchange(0);
        if (waitMs == 0)
            waitMs = FInterval;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!aState->FFreeFlag && FEnabled && cycle == FEnableChanges) {
            // A tick ends a wait that ran out or was cut short by a pulse; a
            // stray wake-up (a late switch-on signal) waits on to the deadline.
            bool tick = FPulsePending.exchange(false);
            if (tick) {
                event.ResetEvent();
            } else {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                tick = left.count() <= 0 || !event.WaitFor(uint32_t(left.count()))
                    || FPulsePending.exchange(false);
            }
            if (aState->FFreeFlag || !FEnabled || cycle != FEnableChanges)
                break;
            if (!tick)
                continue;
            try {
                DoTimer();
            } catch (...) {
                // Overrides of DoTimer may throw too; the timer goes on.
            }
            if (aState->FFreeFlag)
                return;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GetNextInterval());
        }
        if (!aState->FFreeFlag)
            FFirstInterval = 0;
    }
}
