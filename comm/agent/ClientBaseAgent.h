#pragma once
// The request agents' framework: a locked request queue, one worker thread
// per agent that drains it through the agent's REST client, and the hand-over
// of each result to the main thread, where OnWorkComplete gets it.
//
// An agent derives TClientBaseAgent and TAgentWorkThread: its worker
// overrides ProcessQ (one pass: take a request, send it, post the result with
// SendEvtMsg) and ProcessAsyncMsgQ (one delivery on the main thread, normally
// DeliverWorkComplete), and the agent overrides CreateWorkThread.
//
// Threads: the main thread creates, configures and activates the agent and
// receives results; any thread may submit requests. The worker owns the REST
// client while the agent is active. The active flag and the worker are read
// and replaced under one lock, so a request from another thread meets either
// a running worker or an inactive agent. The identity strings are set before
// activation and only read afterwards. A stop sets the worker's flag and event
// and aborts a running request, and the main thread joins the worker: no
// thread ever frees itself.
#include "comm/agent/AgentRequest.h"
#include "comm/agent/AgentRestClient.h"
#include "comm/agent/AgentWorkerThread.h"
#include "foundation/thread/AutoResetEvent.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TClientBaseAgent;
class TMainThreadCall;

// Result handler, on the main thread. The status is valid during the call
// only; the handler may free the agent.
using TAgentWorkCompleteEvent = std::function<void(const TAgtReqStatus& aStatus, bool aIsIMSync)>;

// Uniform in [aLow, aHigh]: the random part of the pause after a failure.
using TAgentRandomSource = std::function<uint32_t(uint32_t aLow, uint32_t aHigh)>;

// How the worker waits for a signal or the end of a pause. Tests pass their
// own, so a pause of seconds ends when the test says, not on the wall clock.
class TAgentClock {
public:
    virtual ~TAgentClock() = default;
    // True when aEvent was set (it is reset again), false when aTimeOutMs passed.
    virtual bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) { return aEvent.WaitFor(aTimeOutMs); }
};

class TAgentWorkThread {
public:
    // What ProcessQ tells the loop.
    static constexpr uint8_t pqQueueEmpty = 0; // wait for the next signal
    static constexpr uint8_t pqRequestDone = 1; // more may wait: go on after 1 ms
    static constexpr uint8_t pqRequestFailed = 2; // pause before the next request
    // The pause after a failure: kFailPauseMs plus 0 to kFailPauseSpreadMs.
    static constexpr uint32_t kFailPauseMs = 10000;
    static constexpr uint32_t kFailPauseSpreadMs = 9999;

    // Main thread. Borrows the owner's queues, REST client, clock and random source.
    explicit TAgentWorkThread(TClientBaseAgent& aOwner);
    // The thread must have been stopped and joined (the agent does so);
    // deliveries not yet made are dropped.
    virtual ~TAgentWorkThread();
    TAgentWorkThread(const TAgentWorkThread&) = delete;
    TAgentWorkThread& operator=(const TAgentWorkThread&) = delete;

    // Main thread: starts the loop (after construction, so overrides are in place).
    void Start();
    // Any thread: wakes the worker; several signals before it wakes count as one.
    void SendSignal() { FThread.SendSignal(); }
    // Any thread: asks the loop to end and aborts a running request.
    void StopWork() { FThread.StopWork(); }
    // Main thread: waits until the loop has ended.
    void WaitFor();

protected:
    // One pass of work on the worker; catches its own exceptions.
    virtual uint8_t ProcessQ();
    // One delivery on the main thread, queued by SendEvtMsg.
    virtual void ProcessAsyncMsgQ();

    // Worker: queues the envelope for the main thread.
    void SendEvtMsg(std::unique_ptr<TAgentMessage> aMsg);
    // Main thread: hands the oldest envelope's status to the owner's
    // OnWorkComplete and frees it; logs aNoHandlerLog when no handler is set.
    void DeliverWorkComplete(const QString& aNoHandlerLog);
    // Main thread: the owner's handler returned from aStatus and neither
    // stopped nor freed this worker meanwhile.
    virtual void AfterHandOver(const TAgtReqStatus& aStatus) { }

    bool StopRequested() const { return FThread.StopRequested(); }

    TClientBaseAgent& FOwner;
    TAgentReqQueue& FpReqMsgQ;
    TAgentRestClient& FpRestClient;

private:
    void Execute();
    uint32_t NextPause();
    void DeliverOne();

    std::shared_ptr<TAgentClock> FClock;
    TAgentRandomSource FRandom;
    std::unique_ptr<TMainThreadCall> FDelivery;
    // False once this worker is being destroyed; read after a handler returns.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    TAgentWorkerThread FThread;
};

class TClientBaseAgent {
public:
    // The REST client targets aHostAddr:aHostPort aUri without TLS; inactive.
    TClientBaseAgent(const QString& aHostAddr, int aHostPort, const QString& aUri);
    // Stops and joins the worker, then frees the client and both queues with
    // whatever they still hold.
    virtual ~TClientBaseAgent();
    TClientBaseAgent(const TClientBaseAgent&) = delete;
    TClientBaseAgent& operator=(const TClientBaseAgent&) = delete;

    bool GetActive() const { return FActive.load(); }
    // Main thread. No effect when unchanged; else DoActivate or DoDeactivate.
    void SetActive(bool aValue);

    // Any thread. Takes the request. Active: queues it and wakes the worker.
    // Inactive: logs and frees it.
    void Request(std::unique_ptr<TAgtReqData> aData);
    // Any thread. Stamps the agent's identity (talk id, station id,
    // Authenticator) on the request, then Request.
    void RequestMsg(std::unique_ptr<TAgtReqData> aData);
    // Any thread. Wakes the worker so that requests held by a pause go now.
    void SetConnectedSignal();

    QString getTalkID() const { return FTalkID; }
    void setTalkID(const QString& aValue) { FTalkID = aValue; }
    QString getStID() const { return FStID; }
    void setStID(const QString& aValue) { FStID = aValue; }
    QString getUserID() const { return FUserID; }
    void setUserID(const QString& aValue) { FUserID = aValue; }
    QString getSessKey() const { return FSessKey; }
    void setSessKey(const QString& aValue) { FSessKey = aValue; }
    QString getAuthenticator() const { return FAuthenticator; }
    void setAuthenticator(const QString& aValue) { FAuthenticator = aValue; }
    // "talkid#userid"
    QString getTalkUserID() const { return FTalkID + u'#' + FUserID; }

    TAgentRestClient& RestClient() { return *FRestClient; }
    TAgentMessageQueue& AsyncMsgQ() { return FAsyncMsgQ; }
    TAgentReqQueue& ReqQueue() { return FReqQueue; }

    const TAgentWorkCompleteEvent& getOnWorkComplete() const { return FOnWorkComplete; }
    void setOnWorkComplete(TAgentWorkCompleteEvent aValue) { FOnWorkComplete = std::move(aValue); }

    // Set before activation. The defaults: real waiting, RAND_bytes.
    std::shared_ptr<TAgentClock> getClock() const { return FClock; }
    void setClock(std::shared_ptr<TAgentClock> aClock) { FClock = std::move(aClock); }
    const TAgentRandomSource& getRandomSource() const { return FRandom; }
    void setRandomSource(TAgentRandomSource aRandom) { FRandom = std::move(aRandom); }

protected:
    // Base: starts the worker that CreateWorkThread makes and marks the agent
    // active. Overrides prepare their state first, then call it.
    virtual void DoActivate();
    // Base: StopWorkThread.
    virtual void DoDeactivate();
    // The agent's own worker; the base has none.
    virtual std::unique_ptr<TAgentWorkThread> CreateWorkThread() { return nullptr; }
    // Wakes a worker that waits for something other than its own event; called
    // between its stop request and the join.
    virtual void WakeStoppingWorker() { }

    // Marks the agent inactive, stops and joins the worker; results not yet
    // delivered are dropped. A subclass whose worker uses the subclass's own
    // members calls it first in its destructor.
    void StopWorkThread();
    // Main thread.
    TAgentWorkThread* WorkThread() const { return FWorkThread.get(); }

private:
    std::mutex FStateLock; // FActive and FWorkThread change together
    std::atomic<bool> FActive { false };
    QString FTalkID;
    QString FStID;
    QString FUserID;
    QString FSessKey;
    QString FAuthenticator;
    TAgentMessageQueue FAsyncMsgQ;
    TAgentReqQueue FReqQueue;
    std::unique_ptr<TAgentRestClient> FRestClient;
    TAgentWorkCompleteEvent FOnWorkComplete;
    std::shared_ptr<TAgentClock> FClock;
    TAgentRandomSource FRandom;
    std::unique_ptr<TAgentWorkThread> FWorkThread;
};
