#pragma once
// A small background sender of encrypted JSON requests to the messaging
// server: one worker thread, one HTTP connection, a work queue that keeps at
// most one request per request id, and completed requests handed back one by
// one on the main thread through OnResponse. A failed request is tried again
// after a pause of one to two minutes, at most four times in all; the caller
// hears only of requests that completed.
//
// Threads: the agent is created and freed on the main thread; PushObj may be
// called from any thread. Freeing the agent aborts a running request, joins
// the worker and drops the responses not yet delivered, so no response
// reaches an owner that is gone.
#include "comm/agent/ClientBaseAgent.h"
#include "foundation/thread/AutoResetEvent.h"
#include "foundation/thread/LockedQueue.h"
#include "foundation/thread/PMsgListener.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

class TCurlHttpClient;
class TTalkClientSetting;

// A decrypted reply that carries a numeric "result".
struct TEncJsonReply {
    int Code = -1; // the "result"
    nlohmann::ordered_json Reply;
};

// One POST of aRequest to aUrl, encrypted under the session key of
// aSetting and with its REST headers; the connection is closed afterwards.
// The reply when it decrypted to an object with a numeric "result".
// Otherwise nothing, logged at warning level behind aWhere (the class and
// method) as " / StatusCode : ..", " / Invalid JSON Result" or
// " / Exception : ..". aAnswered (may be null) tells whether the server's
// answer came whole and could be read, a reply or an HTTP error status: only
// then is it known what became of the request.
std::optional<TEncJsonReply> PostEncJsonRequest(TCurlHttpClient& aHttpClient,
    const TTalkClientSetting& aSetting, const QString& aUrl, const nlohmann::ordered_json& aRequest,
    const QString& aWhere, bool* aAnswered = nullptr);

// One request and, once it ran, its result.
class THttpAysncWorkObj : public TPMsgObj {
public:
    // The settings store supplies the REST headers and the session-key
    // encryption; it must outlive the request.
    explicit THttpAysncWorkObj(const TTalkClientSetting& aClientSetting);

    QString ReqID;
    nlohmann::ordered_json ReqJson; // the request body; null: nothing to send
    QString ReqURL;
    QString RetUpdate; // the reply's "update"
    nlohmann::ordered_json RetBodyJson; // the reply's "body"; null when it had none

    // Takes the request of aObj (id, JSON, URL); the result fields stay.
    void Assign(THttpAysncWorkObj& aObj);
    // Sends the request once: true when it is done (also when there was
    // nothing to send), false when it should be tried again.
    bool Request(TCurlHttpClient& aHttpClient);

private:
    const TTalkClientSetting* FClientSetting;
};

// The work queue, shared by the callers and the worker.
class THttpAsyncQList {
public:
    // Queues aObj, or hands its request to a queued one of the same id (which
    // keeps its place). True when the worker should be woken: the queue was
    // empty before.
    bool PushObj(std::unique_ptr<THttpAysncWorkObj> aObj);
    std::unique_ptr<THttpAysncWorkObj> TakeFirst() { return FItems.Pop(); }
    // Puts a request that is to be tried again back at the head.
    void PutFirst(std::unique_ptr<THttpAysncWorkObj> aObj);
    int Count() const { return static_cast<int>(FItems.Count()); }

private:
    TLockedQueue<THttpAysncWorkObj> FItems;
};

// The completed requests on their way to the main thread.
class THttpReponseQList : public TPMsgListener {
public:
    void PushResponseData(std::unique_ptr<THttpAysncWorkObj> aObj) { PushMsg(std::move(aObj)); }
};

// Main thread: a completed request. The body belongs to the agent and is
// freed when the handler returns.
using THttpAysncResponseNotify = std::function<void(
    const QString& aReqID, const QString& aRetUpdate, const nlohmann::ordered_json& aRetBodyJson)>;

class THttpAsyncAgent;

class THttpAsyncWorkThread {
public:
    explicit THttpAsyncWorkThread(THttpAsyncAgent& aOwner);
    // Stops and joins the thread.
    ~THttpAsyncWorkThread();
    THttpAsyncWorkThread(const THttpAsyncWorkThread&) = delete;
    THttpAsyncWorkThread& operator=(const THttpAsyncWorkThread&) = delete;

    void Start();
    // Any thread: asks the loop to end; a running request is aborted.
    void Stopwork();
    // Any thread: wakes the worker.
    void SendSig();
    // Waits until the loop has ended.
    void WaitFor();
    const std::atomic<bool>& FreeFlag() const { return FFreeFlag; }

private:
    void Execute();

    THttpAsyncAgent& FOwner;
    std::atomic<bool> FFreeFlag { false };
    TAutoResetEvent FEvent;
    std::thread FThread;
};

class THttpAsyncAgent {
public:
    static constexpr uint32_t kIdleWaitMs = 7200000; // nothing queued: look again after two hours
    static constexpr uint32_t kRetryPauseMs = 60000; // plus a random part below kRetryPauseSpreadMs
    static constexpr uint32_t kRetryPauseSpreadMs = 60000;
    static constexpr int kMaxRetry = 3; // failures in a row before a request is dropped: one more
    static constexpr int kMaxQueued = 10; // a longer queue is thrown away whole
    static constexpr int kTimeOutMs = 10000; // connect and read

    // Main thread. Starts the worker, which waits for the first push. aClock
    // and aRandom drive the waits and the retry pause (tests pass their own);
    // by default real waiting and RAND_bytes.
    explicit THttpAsyncAgent(
        std::shared_ptr<TAgentClock> aClock = nullptr, TAgentRandomSource aRandom = nullptr);
    // Main thread. Aborts a running request, joins the worker, frees what is
    // queued and drops responses not yet delivered.
    ~THttpAsyncAgent();
    THttpAsyncAgent(const THttpAsyncAgent&) = delete;
    THttpAsyncAgent& operator=(const THttpAsyncAgent&) = delete;

    // Any thread; the agent takes aObj.
    void PushObj(std::unique_ptr<THttpAysncWorkObj> aObj);

    void setOnResponse(THttpAysncResponseNotify aValue) { FOnResponse = std::move(aValue); }
    const THttpAysncResponseNotify& getOnResponse() const { return FOnResponse; }

private:
    friend class THttpAsyncWorkThread;
    enum class TProcessResult { Idle, Done, Retry };

    // Worker: one request of the queue.
    TProcessResult ProcessQ();
    uint32_t RetryPause() const { return kRetryPauseMs + FRandom(0, kRetryPauseSpreadMs - 1); }
    // Main thread.
    void ProcessResponse(std::unique_ptr<TPMsgObj> aMsg);

    int FRetryCount = 0;
    std::unique_ptr<TCurlHttpClient> FHttpClient;
    THttpAsyncQList FWorkQueue;
    THttpReponseQList FResponseQList;
    THttpAysncResponseNotify FOnResponse;
    std::shared_ptr<TAgentClock> FClock;
    TAgentRandomSource FRandom;
    std::unique_ptr<THttpAsyncWorkThread> FWorkThread;
};
