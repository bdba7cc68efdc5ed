#include "comm/agent/ClientBaseAgent.h"

#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/thread/MainThreadCall.h"

#include <pthread.h>

namespace {
// Failures in a row after which the count starts again and the last pause is kept.
constexpr int kFailsBeforeReset = 3;
} // namespace

// ---- TAgentWorkThread ----------------------------------------------------------

TAgentWorkThread::TAgentWorkThread(TClientBaseAgent& aOwner)
    : FOwner(aOwner)
    , FpReqMsgQ(aOwner.ReqQueue())
    , FpRestClient(aOwner.RestClient())
    , FClock(aOwner.getClock())
    , FRandom(aOwner.getRandomSource())
    , FDelivery(std::make_unique<TMainThreadCall>([this] { DeliverOne(); }))
{
    if (!FClock)
        FClock = std::make_shared<TAgentClock>();
    if (!FRandom)
        FRandom = &TPelkoCryptoFmx::GetRandomRange;
}

TAgentWorkThread::~TAgentWorkThread()
{
    *FAlive = false;
    StopWork();
    WaitFor();
    FDelivery.reset(); // drops the deliveries still queued
}

void TAgentWorkThread::Start()
{
    FpRestClient.SetAbortFlag(&FThread.ExitFlag());
    FThread.Start([this] { Execute(); });
}

void TAgentWorkThread::WaitFor()
{
    if (FThread.WaitFor())
        FpRestClient.SetAbortFlag(nullptr);
}

uint8_t TAgentWorkThread::ProcessQ()
{
    return pqQueueEmpty;
}

void TAgentWorkThread::ProcessAsyncMsgQ() { }

void TAgentWorkThread::SendEvtMsg(std::unique_ptr<TAgentMessage> aMsg)
{
    FOwner.AsyncMsgQ().Push(std::move(aMsg));
    FDelivery->Post();
}

// Posts made before the main loop runs merge into one call, so while more than
// one result waits the next turn is asked for before this one is handed over
// (the handler may free the agent; a pending call then dies with it).
void TAgentWorkThread::DeliverOne()
{
    if (FOwner.AsyncMsgQ().Count() > 1)
        FDelivery->Post();
    ProcessAsyncMsgQ();
}

void TAgentWorkThread::DeliverWorkComplete(const QString& aNoHandlerLog)
{
    const std::unique_ptr<TAgentMessage> msg = FOwner.AsyncMsgQ().Pop();
    if (!msg)
        return;
    // A copy: the handler may free the agent, and with it this worker.
    const TAgentWorkCompleteEvent handler = FOwner.getOnWorkComplete();
    if (!handler) {
        AddLog(lolWarn, aNoHandlerLog);
        return;
    }
    const std::shared_ptr<bool> alive = FAlive;
    try {
        handler(*msg->TagObject, msg->IsIMSync()); // this object may be gone now
        if (*alive)
            AfterHandOver(*msg->TagObject);
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TAgentWorkThread.ProcessAsyncMsgQ", e));
    }
}

uint32_t TAgentWorkThread::NextPause()
{
    return kFailPauseMs + FRandom(0, kFailPauseSpreadMs);
}

void TAgentWorkThread::Execute()
{
    pthread_setname_np(pthread_self(), "AgentWorkThread");
    AddLog(lolDebug, QStringLiteral("TAgentWorkThread started."));

    int failsInRow = 0;
    uint32_t timeOut = TAutoResetEvent::Infinite;
    while (!StopRequested()) {
        FClock->WaitFor(FThread.Event(), timeOut);
        while (!StopRequested()) {
            uint8_t result = pqRequestFailed;
            try {
                result = ProcessQ();
            } catch (const std::exception& e) { // a pass reports its own errors; this keeps the thread alive
                AddLog(lolError, ExceptionLogText("TAgentWorkThread.Execute", e));
            }
            if (result == pqQueueEmpty) {
                failsInRow = 0;
                timeOut = TAutoResetEvent::Infinite;
                break;
            }
            if (result == pqRequestDone) {
                failsInRow = 0;
                FThread.Event().WaitFor(1);
            } else if (result == pqRequestFailed) {
                // The failed request was already taken from the queue; the
                // pause only holds back the next one (a signal ends it early).
                if (++failsInRow < kFailsBeforeReset)
                    timeOut = NextPause();
                else
                    failsInRow = -1;
                break;
            }
        }
    }
}

// ---- TClientBaseAgent ----------------------------------------------------------

TClientBaseAgent::TClientBaseAgent(const QString& aHostAddr, int aHostPort, const QString& aUri)
    : FRestClient(std::make_unique<TAgentRestClient>(aHostAddr, aHostPort, aUri, false))
{
}

TClientBaseAgent::~TClientBaseAgent()
{
    StopWorkThread();
}

void TClientBaseAgent::SetActive(bool aValue)
{
    if (GetActive() == aValue)
        return;
    if (aValue)
        DoActivate();
    else
        DoDeactivate();
}

void TClientBaseAgent::DoActivate()
{
    std::unique_ptr<TAgentWorkThread> worker = CreateWorkThread();
    const std::lock_guard<std::mutex> lock(FStateLock);
    FWorkThread = std::move(worker);
    if (FWorkThread)
        FWorkThread->Start();
    FActive = true;
}

void TClientBaseAgent::DoDeactivate()
{
    StopWorkThread();
}

void TClientBaseAgent::StopWorkThread()
{
    std::unique_ptr<TAgentWorkThread> worker;
    {
        const std::lock_guard<std::mutex> lock(FStateLock);
        FActive = false;
        worker = std::move(FWorkThread);
    }
    if (!worker)
        return;
    // The flag first, so a worker woken elsewhere sees why.
    worker->StopWork();
    WakeStoppingWorker();
    worker->WaitFor();
    worker.reset();
    FAsyncMsgQ.Clear(); // their deliveries went with the worker
}

void TClientBaseAgent::Request(std::unique_ptr<TAgtReqData> aData)
{
    if (!aData)
        return;
    {
        const std::lock_guard<std::mutex> lock(FStateLock);
        if (FActive) {
            FReqQueue.Push(std::move(aData));
            if (FWorkThread)
                FWorkThread->SendSignal();
            return;
        }
    }
    AddLog(lolWarn,
        QStringLiteral("TClientMsgPubAgent.Publish not activate. The request-object was destroyed."));
}

void TClientBaseAgent::RequestMsg(std::unique_ptr<TAgtReqData> aData)
{
    if (!aData)
        return;
    aData->setTalkID(FTalkID);
    aData->setSTID(FStID);
    aData->setAuth(FAuthenticator);
    Request(std::move(aData));
}

void TClientBaseAgent::SetConnectedSignal()
{
    {
        const std::lock_guard<std::mutex> lock(FStateLock);
        if (!FActive)
            return;
        if (FWorkThread)
            FWorkThread->SendSignal();
    }
    AddLog(lolInfo, QStringLiteral("TClientBaseAgent.SetConnectedSignal"));
}
