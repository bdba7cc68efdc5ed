#pragma once
// Delayed profile and state syncs for the "pa" push notices. The first
// request of a quiet agent starts a delay of 2 to 4 seconds, and every request
// of the same agent that arrives meanwhile is merged into it, so a burst of
// notices costs one sync. One agent serves profile-only syncs, the other
// state-only syncs; each has a thread of its own, on which its callback runs.
//
// Threads: the main thread requests (RequestProfSync) and stops (Deinit); the
// callback runs on the agent's thread and must only queue work elsewhere (the
// profile sync agent's queue is locked). The owner stops and joins the
// thread: a stop sets the flag and the event, so it never waits out a delay.
#include "comm/agent/ClientBaseAgent.h"
#include "foundation/base/SimpleLocker.h"
#include "foundation/base/TalkTypes.h"
#include "foundation/thread/AutoResetEvent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

// Delay thread: the sync to run now.
using TProfReqLagentyNotify = std::function<void(ESyncType aSyncType)>;

// The pending request of one agent: the widest sync type asked for since the
// last pop (a lower type covers more); stMaxCount when none is pending.
class TProfReqTypeObj {
public:
    // True when this starts a pending request, which the caller then signals.
    bool PushCurReqType(ESyncType aValue);
    // The pending type, which is no longer pending; false when none was.
    bool PopCurReqType(ESyncType& aSyncType);
    bool ExistReqType() const;

private:
    mutable TSimpleLocker FLocker;
    bool FReqStarted = false;
    ESyncType FCurReqType = stMaxCount;
};

class TProfReqLatencyAgent {
public:
    // How long the thread sleeps when nothing signals it.
    static constexpr uint32_t kIdleWaitMs = 180000;
    // The delay: kDelayMs plus a random 0 to kDelaySpreadMs.
    static constexpr uint32_t kDelayMs = 2000;
    static constexpr uint32_t kDelaySpreadMs = 1999;

    // Starts the thread. The defaults: real waiting, RAND_bytes.
    explicit TProfReqLatencyAgent(TProfReqLagentyNotify aCallBack,
        std::shared_ptr<TAgentClock> aClock = nullptr, TAgentRandomSource aRandom = nullptr);
    // Stops the thread and waits for it; a pending request is dropped.
    ~TProfReqLatencyAgent();
    TProfReqLatencyAgent(const TProfReqLatencyAgent&) = delete;
    TProfReqLatencyAgent& operator=(const TProfReqLatencyAgent&) = delete;

    // Any thread: merges the type into the pending request.
    void PushSyncType(ESyncType aValue);

    // ---- The two agents of the process (main thread) ----
    // Profile-only and state-only requests go to their agent, made with the
    // callback when missing; every other type is ignored.
    static void RequestProfSync(ESyncType aSyncType, const TProfReqLagentyNotify& aCallBackProc);
    // Makes each missing agent with the callback and the schedule sources.
    static void Init(const TProfReqLagentyNotify& aCallBackProc,
        std::shared_ptr<TAgentClock> aClock = nullptr, const TAgentRandomSource& aRandom = nullptr);
    // Stops and frees both agents; a later request makes them again.
    static void Deinit();

private:
    void Execute();

    const TProfReqLagentyNotify FOnReqProfSync;
    const std::shared_ptr<TAgentClock> FClock;
    const TAgentRandomSource FRandom;
    TProfReqTypeObj FReqObj;
    TAutoResetEvent FEvent;
    std::atomic<bool> FFreeFlag { false };
    std::thread FWorkThread;
};
