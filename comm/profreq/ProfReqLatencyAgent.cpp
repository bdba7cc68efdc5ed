/*
 * Gathers sync requests and makes one callback for each batch, on a thread that belongs to the
 * agent. A request is merged into one pending type under a lock; the push that starts a batch
 * signals the event, and Execute then waits out a random delay, takes the pending type and calls
 * back. The two process-wide agents are made together when a request finds its own missing, and
 * they share no pending state.
 */
#include "comm/profreq/ProfReqLatencyAgent.h"

#include "foundation/crypto/PelkoCryptoFmx.h"

#include <pthread.h>

namespace {
std::unique_ptr<TProfReqLatencyAgent> gProfileOnlyAgent;
std::unique_ptr<TProfReqLatencyAgent> gStateOnlyAgent;
} // namespace

// ---- TProfReqTypeObj ------------------------------------------------------------

bool TProfReqTypeObj::PushCurReqType(ESyncType aValue)
{
    TLockGuard lock(FLocker);
    // stMaxCount marks an empty slot and must stay above the real types: the first request is then
    // always lower, while an equal or narrower one changes nothing.
    if (aValue >= FCurReqType)
        return false;
    const bool started = FCurReqType == stMaxCount;
    if (started)
        FReqStarted = true;
    FCurReqType = aValue;
    return started;
}

bool TProfReqTypeObj::PopCurReqType(ESyncType& aSyncType)
{
    aSyncType = stMaxCount;
    TLockGuard lock(FLocker);
    if (!FReqStarted)
        return false;
    aSyncType = FCurReqType;
    FCurReqType = stMaxCount;
    FReqStarted = false;
    return true;
}

bool TProfReqTypeObj::ExistReqType() const
{
    TLockGuard lock(FLocker);
    return FReqStarted;
}

// ---- TProfReqLatencyAgent -------------------------------------------------------

TProfReqLatencyAgent::TProfReqLatencyAgent(
    TProfReqLagentyNotify aCallBack, std::shared_ptr<TAgentClock> aClock, TAgentRandomSource aRandom)
    : FOnReqProfSync(std::move(aCallBack))
    , FClock(aClock ? std::move(aClock) : std::make_shared<TAgentClock>())
    , FRandom(aRandom ? std::move(aRandom) : &TPelkoCryptoFmx::GetRandomRange)
{
    FWorkThread = std::thread([this] { Execute(); });
}

TProfReqLatencyAgent::~TProfReqLatencyAgent()
{
    // The flag goes first: an idle thread woken before it was set would find nothing pending and
    // sleep again for up to 180 seconds.
    FFreeFlag = true;
    FEvent.SetEvent();
    FWorkThread.join();
}

void TProfReqLatencyAgent::PushSyncType(ESyncType aValue)
{
    // Only the first request of a batch wakes the thread; later ones must not
    // cut its delay short.
    if (FReqObj.PushCurReqType(aValue))
        FEvent.SetEvent();
}

void TProfReqLatencyAgent::Execute()
{
    pthread_setname_np(pthread_self(), "ProfReqLatency");
    while (!FFreeFlag) {
        FClock->WaitFor(FEvent, kIdleWaitMs);
        if (FFreeFlag)
            break;
        try {
            const uint32_t delay = FRandom(kDelayMs, kDelayMs + kDelaySpreadMs);
            if (!FReqObj.ExistReqType())
                continue;
            FClock->WaitFor(FEvent, delay);
            if (FFreeFlag)
                break;
            // Taken before the callback runs, so a request made during the callback starts a new
            // batch and signals again.
            ESyncType syncType = stMaxCount;
            if (FReqObj.PopCurReqType(syncType) && FOnReqProfSync)
                FOnReqProfSync(syncType);
        } catch (...) {
            // A failed sync request is made again by the next notice.
        }
    }
}

void TProfReqLatencyAgent::RequestProfSync(ESyncType aSyncType, const TProfReqLagentyNotify& aCallBackProc)
{
    std::unique_ptr<TProfReqLatencyAgent>* agent = nullptr;
    if (aSyncType == stProfileOnly)
        agent = &gProfileOnlyAgent;
    else if (aSyncType == stStateOnly)
        agent = &gStateOnlyAgent;
    else
        return;
    // Init fills both slots when they are empty, so this callback also serves the other agent; one
    // passed after that goes unused until Deinit.
    if (!*agent)
        Init(aCallBackProc);
    (*agent)->PushSyncType(aSyncType);
}

void TProfReqLatencyAgent::Init(const TProfReqLagentyNotify& aCallBackProc,
    std::shared_ptr<TAgentClock> aClock, const TAgentRandomSource& aRandom)
{
    for (std::unique_ptr<TProfReqLatencyAgent>* agent : { &gProfileOnlyAgent, &gStateOnlyAgent })
        if (!*agent)
            *agent = std::make_unique<TProfReqLatencyAgent>(aCallBackProc, aClock, aRandom);
}

void TProfReqLatencyAgent::Deinit()
{
    // Each reset joins its thread, so a running callback is waited for, and a callback must not
    // call Deinit itself.
    gProfileOnlyAgent.reset();
    gStateOnlyAgent.reset();
}
