#pragma once
// An auto-reset event: Set wakes one waiter, or the next wait when nobody is
// waiting yet, and a successful wait resets it. Several Sets before a wait
// count as one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TAutoResetEvent {
public:
    static constexpr uint32_t Infinite = UINT32_MAX;

    // Notifies under the lock: a woken waiter may free the event at once.
    void SetEvent()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FSignalled = true;
        FCondition.notify_one();
    }

    void ResetEvent()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FSignalled = false;
    }

    // True when the event was set (and is reset again), false on time-out.
    bool WaitFor(uint32_t aTimeOutMs = Infinite)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        if (aTimeOutMs == Infinite)
            FCondition.wait(lock, [this] { return FSignalled; });
        else if (!FCondition.wait_for(
                     lock, std::chrono::milliseconds(aTimeOutMs), [this] { return FSignalled; }))
            return false;
        FSignalled = false;
        return true;
    }

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignalled = false;
};
