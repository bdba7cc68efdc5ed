#pragma once
// Helpers of the sync agent tests: a clock whose pauses end only on a signal,
// and the completions an agent delivered on the main thread.
#include "comm/agent/ClientBaseAgent.h"

#include <QString>

#include <mutex>
#include <vector>

namespace synctest {

// The worker's pauses after a failure never time out: they end when a new
// request (or a stop) signals the worker. Every pause is recorded.
class TSignalOnlyClock : public TAgentClock {
public:
    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        if (aTimeOutMs != TAutoResetEvent::Infinite) {
            std::lock_guard<std::mutex> lock(FMutex);
            FPauses.push_back(aTimeOutMs);
        }
        return aEvent.WaitFor();
    }
    size_t PauseCount() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FPauses.size();
    }

private:
    mutable std::mutex FMutex;
    std::vector<uint32_t> FPauses;
};

// What OnWorkComplete was told.
struct TCompletion {
    bool WorkResult;
    int WorkErrCode;
    QString WorkErrMsg;
    bool IsIMSync;
};

} // namespace synctest
