#pragma once
// A clock for worker threads whose waits end on their event or when the test
// moves the fake time past their time-out; nothing waits out real time.
#include "comm/agent/ClientBaseAgent.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace commtest {

class TFakeWaitClock : public TAgentClock {
public:
    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        std::unique_lock<std::mutex> lock(FMutex);
        const uint64_t deadline = aTimeOutMs == TAutoResetEvent::Infinite ? UINT64_MAX : FNowMs + aTimeOutMs;
        FWaits.push_back(aTimeOutMs);
        FChanged.notify_all();
        for (;;) {
            lock.unlock();
            const bool signalled = aEvent.WaitFor(1);
            lock.lock();
            if (signalled || FNowMs >= deadline)
                return signalled;
        }
    }

    void Advance(uint32_t aMs)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FNowMs += aMs;
    }
    // The time-outs of every wait begun so far, in order.
    std::vector<uint32_t> Waits() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FWaits;
    }
    // Waits (really, up to 5 s) until aCount waits have begun.
    bool WaitForWaits(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return FWaits.size() >= aCount; });
    }

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    uint64_t FNowMs = 0;
    std::vector<uint32_t> FWaits;
};

} // namespace commtest
