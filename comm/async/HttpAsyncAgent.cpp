/*
 * Sends queued JSON requests, encrypted, from one worker thread and passes finished ones to the
 * main thread. A push wakes the worker if the queue was empty; the worker takes the head, posts it
 * and either hands it on as a response or puts it back for another try. The outcome of each pass
 * sets the length of the next wait. The worker's stop flag doubles as the HTTP client's abort
 * flag, so both are wired together before the thread starts, and the thread is joined before
 * anything it uses is freed.
 */
#include "comm/async/HttpAsyncAgent.h"

#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QBuffer>

#include <pthread.h>

std::optional<TEncJsonReply> PostEncJsonRequest(TCurlHttpClient& aHttpClient,
    const TTalkClientSetting& aSetting, const QString& aUrl, const nlohmann::ordered_json& aRequest,
    const QString& aWhere, bool* aAnswered)
{
    std::optional<TEncJsonReply> replied;
    // Stays false when the exchange broke off or the answer could not be read; the server may
    // still have received the request.
    bool answered = false;
    try {
        QByteArray body;
        QBuffer source(&body);
        source.open(QIODevice::ReadWrite);
        aSetting.getJsonToMsgEncStream(aRequest, source);
        // The same client serves one request after another, so headers left from the last one are
        // removed first.
        aHttpClient.clearHeader();
        aSetting.AddRestClientHeader(aHttpClient);
        QByteArray replyBytes;
        QBuffer sink(&replyBytes);
        sink.open(QIODevice::WriteOnly);
        aHttpClient.Post(aUrl, source, sink);
        if (aHttpClient.ResponseCode() != 200) {
            answered = true;
            AddLog(lolWarn,
                aWhere
                    + QStringLiteral(" / StatusCode : %1, Msg : %2")
                          .arg(aHttpClient.ResponseCode())
                          .arg(aHttpClient.ResponseText()));
        } else {
            TEncJsonReply answer;
            answer.Reply = aSetting.getJsonMsgDecrypt(replyBytes);
            if (JsonResultExists(answer.Reply, answer.Code)) {
                AddLog(lolDebug,
                    aWhere
                        + QStringLiteral(" / ret code : %1 ,  ret_j : %2")
                              .arg(answer.Code)
                              .arg(JsonToRawByteString(answer.Reply)));
                replied = std::move(answer);
                answered = true;
            } else {
                AddLog(lolWarn, aWhere + QStringLiteral(" / Invalid JSON Result"));
            }
        }
    } catch (const EHttpError& e) {
        // A status above 0 means the server did answer, with an HTTP error; otherwise the exchange
        // itself failed.
        answered = e.StatusCode() > 0;
        if (answered)
            AddLog(lolWarn,
                aWhere
                    + QStringLiteral(" / StatusCode : %1, Msg : %2")
                          .arg(e.StatusCode())
                          .arg(aHttpClient.ResponseText()));
        else
            AddLog(lolWarn, aWhere + QStringLiteral(" / Exception : ") + e.message());
    } catch (const std::exception& e) {
        AddLog(lolWarn, aWhere + QStringLiteral(" / Exception : ") + QString::fromUtf8(e.what()));
    }
    // Runs after success and failure alike; an error while closing must not cost the caller a
    // reply already read.
    try {
        aHttpClient.Disconnect();
    } catch (...) {
    }
    if (aAnswered)
        *aAnswered = answered;
    return replied;
}

// ---- THttpAysncWorkObj ----------------------------------------------------------------

THttpAysncWorkObj::THttpAysncWorkObj(const TTalkClientSetting& aClientSetting)
    : FClientSetting(&aClientSetting)
{
}

void THttpAysncWorkObj::Assign(THttpAysncWorkObj& aObj)
{
    ReqID = aObj.ReqID;
    ReqJson = std::move(aObj.ReqJson);
    ReqURL = aObj.ReqURL;
}

bool THttpAysncWorkObj::Request(TCurlHttpClient& aHttpClient)
{
    // Counts as done because another try could not help; the agent still delivers the object as a
    // response, with no body.
    if (ReqJson.is_null()) {
        AddLog(lolError, QStringLiteral("THttpAysncWorkObj.Request / Invalid ReqJson!"));
        return true;
    }
    const std::optional<TEncJsonReply> answer = PostEncJsonRequest(
        aHttpClient, *FClientSetting, ReqURL, ReqJson, QStringLiteral("THttpAysncWorkObj.Request"));
    if (!answer)
        return false;
    const int code = answer->Code;
    const nlohmann::ordered_json& reply = answer->Reply;
    if (code == srOk) {
        if (auto it = reply.find("update"); it != reply.end() && it->is_string())
            RetUpdate = QString::fromStdString(it->get<std::string>());
        if (auto it = reply.find("body"); it != reply.end())
            RetBodyJson = *it;
        return true;
    }
    // No data is a valid end: the request completes without an update or a body. Other codes fall
    // through and are tried again.
    if (code == srNoData)
        return true;
    AddLog(lolWarn, QStringLiteral("THttpAysncWorkObj.Request / ret error code : %1").arg(code));
    return false;
}

// ---- THttpAsyncQList --------------------------------------------------------------------

bool THttpAsyncQList::PushObj(std::unique_ptr<THttpAysncWorkObj> aObj)
{
    TLockedQueue<THttpAysncWorkObj>::TItems dropped; // freed outside the lock
    return FItems.Locked([&](auto& aItems) {
        // The length is tested before adding, so pushes can bring it to 11: a new id that finds 10
        // is still added, while a push that finds 11 drops them all and becomes the only entry.
        if (int(aItems.size()) > THttpAsyncAgent::kMaxQueued) {
            AddLog(lolError,
                QStringLiteral("THttpAsyncAgent.PushObj / WorkQueue.count is over / count : %1")
                    .arg(aItems.size()));
            dropped.swap(aItems);
        }
        if (aItems.empty()) {
            aItems.push_back(std::move(aObj));
            return true;
        }
        for (auto& queued : aItems) {
            if (queued->ReqID == aObj->ReqID) {
                queued->Assign(*aObj);
                return false;
            }
        }
        // Waits behind the others; the worker goes on while the queue is not empty.
        aItems.push_back(std::move(aObj));
        return false;
    });
}

void THttpAsyncQList::PutFirst(std::unique_ptr<THttpAysncWorkObj> aObj)
{
    FItems.Locked([&](auto& aItems) { aItems.push_front(std::move(aObj)); });
}

// ---- THttpAsyncWorkThread -----------------------------------------------------------------

THttpAsyncWorkThread::THttpAsyncWorkThread(THttpAsyncAgent& aOwner)
    : FOwner(aOwner)
{
}

THttpAsyncWorkThread::~THttpAsyncWorkThread()
{
    Stopwork();
    WaitFor();
}

void THttpAsyncWorkThread::WaitFor()
{
    // The agent joins before it frees the worker, whose destructor comes here again; joining a
    // thread twice would throw.
    if (FThread.joinable())
        FThread.join();
}

void THttpAsyncWorkThread::Start()
{
    FThread = std::thread([this] { Execute(); });
}

void THttpAsyncWorkThread::Stopwork()
{
    // The flag goes first: a worker woken while it was still false would make another pass and
    // wait again.
    FFreeFlag = true;
    FEvent.SetEvent();
}

void THttpAsyncWorkThread::SendSig()
{
    FEvent.SetEvent();
}

void THttpAsyncWorkThread::Execute()
{
    // Linux allows 15 characters in a thread name; this one has 14.
    pthread_setname_np(pthread_self(), "HttpAsyncAgent");
    uint32_t waitMs = THttpAsyncAgent::kIdleWaitMs;
    while (!FFreeFlag) {
        // A signal and a timeout lead to the same pass, so the result is not needed.
        FOwner.FClock->WaitFor(FEvent, waitMs);
        // Checked again so that a stop that ended the wait does not send one more request.
        if (FFreeFlag)
            break;
        try {
            switch (FOwner.ProcessQ()) {
            case THttpAsyncAgent::TProcessResult::Retry:
                // 60000 plus 0 to 59999 gives a pause of 60000 to 119999 ms.
                waitMs = FOwner.RetryPause();
                break;
            case THttpAsyncAgent::TProcessResult::Done:
                // Requests pushed behind the one just sent did not wake the worker.
                waitMs = FOwner.FWorkQueue.Count() > 0 ? 0 : THttpAsyncAgent::kIdleWaitMs;
                break;
            case THttpAsyncAgent::TProcessResult::Idle:
                waitMs = THttpAsyncAgent::kIdleWaitMs;
                break;
            }
        } catch (const std::exception& e) {
            // An exception leaving the thread function would end the whole program, so the loop
            // logs it and goes on.
            AddLog(lolError,
                QStringLiteral("THttpAsyncWorkThread.Execute / exception : ") + QString::fromUtf8(e.what()));
        }
    }
}

// ---- THttpAsyncAgent ------------------------------------------------------------------------

THttpAsyncAgent::THttpAsyncAgent(std::shared_ptr<TAgentClock> aClock, TAgentRandomSource aRandom)
    : FHttpClient(std::make_unique<TCurlHttpClient>(false))
    , FClock(aClock ? std::move(aClock) : std::make_shared<TAgentClock>())
    , FRandom(aRandom ? std::move(aRandom) : TAgentRandomSource(&TPelkoCryptoFmx::GetRandomRange))
{
    FHttpClient->setConnectTimeout(kTimeOutMs);
    FHttpClient->setReadTimeout(kTimeOutMs);
    FResponseQList.SetActive(true);
    FResponseQList.SetOnReceive([this](std::unique_ptr<TPMsgObj> aMsg) { ProcessResponse(std::move(aMsg)); });
    // Construction and start are separate because the running loop uses FWorkThread, which must be
    // assigned by then, and the abort flag must be in place before the first request.
    FWorkThread = std::make_unique<THttpAsyncWorkThread>(*this);
    FHttpClient->SetAbortFlag(&FWorkThread->FreeFlag());
    FWorkThread->Start();
}

THttpAsyncAgent::~THttpAsyncAgent()
{
    // The worker uses the agent's members until it has ended.
    FWorkThread->Stopwork(); // also aborts the running request
    FWorkThread->WaitFor();
    FWorkThread.reset();
    // The flag was a member of the worker just freed; the client must not keep its address.
    FHttpClient->SetAbortFlag(nullptr);
    FResponseQList.SetActive(false);
}

void THttpAsyncAgent::PushObj(std::unique_ptr<THttpAysncWorkObj> aObj)
{
    // A null object is ignored. No signal goes out when others are already queued, so a push
    // behind a request waiting for its retry does not cut the pause short.
    if (aObj && FWorkQueue.PushObj(std::move(aObj)))
        FWorkThread->SendSig();
}

THttpAsyncAgent::TProcessResult THttpAsyncAgent::ProcessQ()
{
    std::unique_ptr<THttpAysncWorkObj> obj = FWorkQueue.TakeFirst();
    if (!obj)
        return TProcessResult::Idle;
    try {
        if (obj->Request(*FHttpClient)) {
            FRetryCount = 0;
            FResponseQList.PushResponseData(std::move(obj));
            return TProcessResult::Done;
        }
        if (FWorkThread->FreeFlag())
            return TProcessResult::Idle; // aborted by the stop: nothing to retry
        // Counts failures in a row. The third still returns Retry; the fourth makes the count 4,
        // above the kMaxRetry of 3, and the request is freed with obj, without a response.
        ++FRetryCount;
        if (FRetryCount > kMaxRetry) {
            AddLog(
                lolInfo, QStringLiteral("THttpAsyncAgent.ProcessQ / Retry limit Over : %1").arg(FRetryCount));
            FRetryCount = 0;
            return TProcessResult::Done;
        }
        FWorkQueue.PutFirst(std::move(obj));
        AddLog(lolInfo, QStringLiteral("THttpAsyncAgent.ProcessQ / Retry / Count : %1").arg(FRetryCount));
        return TProcessResult::Retry;
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("THttpAsyncAgent.ProcessQ / exception : ") + QString::fromUtf8(e.what()));
        return TProcessResult::Done;
    }
}

void THttpAsyncAgent::ProcessResponse(std::unique_ptr<TPMsgObj> aMsg)
{
    // ProcessQ puts only THttpAysncWorkObj objects in this queue, which makes the downcast valid.
    // aMsg owns the object, so its fields stay alive during the handler even if that frees the
    // agent.
    const auto* obj = static_cast<const THttpAysncWorkObj*>(aMsg.get());
    // A copy: the handler may free the agent.
    const THttpAysncResponseNotify handler = FOnResponse;
    if (handler)
        handler(obj->ReqID, obj->RetUpdate, obj->RetBodyJson);
}
