#pragma once
// A minimal request agent over the framework, as the real agents are built:
// its worker sends one queued request per pass and reports the reply.
#include "comm/agent/ClientBaseAgent.h"
#include "foundation/client/ClientLib.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace agenttest {

class TTestAgentThread : public TAgentWorkThread {
public:
    using TAgentWorkThread::TAgentWorkThread;

protected:
    uint8_t ProcessQ() override
    {
        std::unique_ptr<TAgtReqData> request = FpReqMsgQ.Pop();
        if (!request)
            return pqQueueEmpty;
        auto status = std::make_unique<TAgtReqStatus>(*request);
        const nlohmann::ordered_json reply = FpRestClient.Request(request->RequestJson());
        int code = -1;
        if (JsonResultExists(reply, code)) {
            status->setWorkErrCode(TServerResult(code));
            status->setWorkResult(code == 0);
            status->setResponseJson(reply);
        }
        SendEvtMsg(std::make_unique<TSyncAgentMessage>(std::move(status), request->getIsIMSyncReq()));
        return reply.is_null() ? pqRequestFailed : pqRequestDone;
    }

    void ProcessAsyncMsgQ() override
    {
        DeliverWorkComplete("TTestAgentThread.ProcessAsyncMsgQ / no handler");
    }
};

class TTestAgent : public TClientBaseAgent {
public:
    using TClientBaseAgent::TClientBaseAgent;
    ~TTestAgent() override { StopWorkThread(); }

protected:
    std::unique_ptr<TAgentWorkThread> CreateWorkThread() override
    {
        return std::make_unique<TTestAgentThread>(*this);
    }
};

// A clock whose pauses end only when the test moves its time on (or a signal
// comes). It records every pause the worker asks for.
class TManualClock : public TAgentClock {
public:
    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        if (aTimeOutMs == TAutoResetEvent::Infinite)
            return aEvent.WaitFor();
        uint64_t deadline;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FPauses.push_back(aTimeOutMs);
            deadline = FNow + aTimeOutMs;
            FPausing = true;
            FChanged.notify_all();
        }
        for (;;) {
            const bool signalled = aEvent.WaitFor(1);
            std::lock_guard<std::mutex> lock(FMutex);
            if (signalled || FNow >= deadline) {
                FPausing = false;
                FChanged.notify_all();
                return signalled;
            }
        }
    }

    void Advance(uint64_t aMs)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FNow += aMs;
    }

    // Waits (really, briefly) until the worker is in its aCount-th pause.
    bool WaitForPause(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        return FChanged.wait_for(
            lock, std::chrono::seconds(5), [&] { return FPausing && FPauses.size() == aCount; });
    }

    bool Pausing() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FPausing;
    }

    std::vector<uint32_t> Pauses() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FPauses;
    }

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    uint64_t FNow = 0;
    bool FPausing = false;
    std::vector<uint32_t> FPauses;
};

} // namespace agenttest
