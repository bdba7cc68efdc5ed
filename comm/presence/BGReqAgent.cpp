/*
 * Sends state reports to the server over HTTP from one worker thread, so that the code that pushes
 * a report never waits for the network. Pushed requests go into a locked queue, where a newer
 * state for the same key overwrites the waiting one instead of lining up behind it. The worker
 * pops one request at a time, posts it, and puts it back at the front only if the server could not
 * be reached; an accepted or refused request is dropped. Pauses between sends come from a
 * replaceable clock and random source, which must be set before the first push creates the agent.
 */
#include "comm/presence/BGReqAgent.h"

#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/settings/TalkClientSetting.h"

#include <pthread.h>

#include <typeinfo>

namespace {
constexpr int kHttpOk = 200;
std::unique_ptr<TBGReqAgent> gBGReqAgent;
std::shared_ptr<TAgentClock> gBGReqClock;
TAgentRandomSource gBGReqRandom;
} // namespace

// ---- Requests -------------------------------------------------------------------

TBGReqData::TBGReqData(const TTalkClientSetting& aClientSetting, int aReqPort, const QString& aReqUri)
    : FClientSetting(aClientSetting)
    , FReqPort(aReqPort)
    , FReqUri(aReqUri)
{
}

QString TBGReqData::MakeURL() const
{
    return QStringLiteral("http://%1:%2%3").arg(FClientSetting.getTalkHost()).arg(FReqPort).arg(FReqUri);
}

TBGReqData::TOutcome TBGReqData::Request(TCurlHttpClient& aHttpClient)
{
    // Paths that do not set another outcome count as refused, including a bad status or an
    // unreadable result, and the worker then discards the request.
    TOutcome outcome = TOutcome::Refused;
    const QString where = ClassName() + QStringLiteral(".Request / ");
    try {
        QByteArray body;
        FClientSetting.getJsonMsgEncrypt(MakeBody(), body);
        // The same client serves request after request, so headers left by the previous one are
        // removed before new ones are added.
        aHttpClient.clearHeader();
        FClientSetting.AddRestClientHeader(aHttpClient);
        const QByteArray reply = aHttpClient.Post(MakeURL(), body);
        if (aHttpClient.ResponseCode() == kHttpOk) {
            int result = srNoReply;
            if (!JsonResultExists(FClientSetting.getJsonMsgDecrypt(reply), result))
                AddLog(lolWarn, where + QStringLiteral("Invalid JSON Result"));
            else if (result != srOk)
                AddLog(lolWarn, where + QStringLiteral("ret error code : %1").arg(result));
            else
                outcome = TOutcome::Accepted;
        } else {
            AddLog(lolWarn,
                where
                    + QStringLiteral("StatusCode : %1, Msg : %2")
                          .arg(aHttpClient.ResponseCode())
                          .arg(aHttpClient.ResponseText()));
        }
    } catch (const EHttpError& e) {
        // Status 0 means that no HTTP answer arrived, which is the case worth retrying.
        if (e.StatusCode() != 0) {
            // The server answered and refused: sending it again changes nothing.
            AddLog(lolWarn,
                where
                    + QStringLiteral("StatusCode : %1, Msg : %2")
                          .arg(e.StatusCode())
                          .arg(aHttpClient.ResponseText()));
        } else {
            outcome = TOutcome::Unreached;
            AddLog(lolWarn, where + QStringLiteral("Exception : ") + e.message());
        }
    } catch (const std::exception& e) {
        outcome = TOutcome::Unreached;
        AddLog(lolWarn, where + QStringLiteral("Exception : ") + QString::fromUtf8(e.what()));
    }
    aHttpClient.Disconnect();
    return outcome;
}

TBGReqKeyedStateData::TBGReqKeyedStateData(const TTalkClientSetting& aClientSetting, int aReqPort,
    const QString& aReqUri, const QString& aKey, int aState)
    : TBGReqData(aClientSetting, aReqPort, aReqUri)
    , FKey(aKey)
    , FState(aState)
{
}

// Copies the newer state into this request and reports whether it did; on false nothing has
// changed. The exact types must match as well as the keys, because a user state and an idle state
// share this base class and could carry the same key.
bool TBGReqKeyedStateData::TakeOver(const TBGReqData& aNewer)
{
    const auto* newer = dynamic_cast<const TBGReqKeyedStateData*>(&aNewer);
    if (!newer || typeid(*newer) != typeid(*this) || newer->FKey != FKey)
        return false;
    FState = newer->FState;
    return true;
}

TBGReqUserStateData::TBGReqUserStateData(const TTalkClientSetting& aClientSetting, int aReqPort,
    const QString& aReqUri, const QString& aTalkID, int aUserState)
    : TBGReqKeyedStateData(aClientSetting, aReqPort, aReqUri, aTalkID, aUserState)
{
}

nlohmann::ordered_json TBGReqUserStateData::MakeBody() const
{
    return TTalkJsonSpec::MakeUserState(FKey, FState);
}

TBGReqDevIdleData::TBGReqDevIdleData(const TTalkClientSetting& aClientSetting, int aReqPort,
    const QString& aReqUri, const QString& aFullTalkID, int aDevState)
    : TBGReqKeyedStateData(aClientSetting, aReqPort, aReqUri, aFullTalkID, aDevState)
{
}

nlohmann::ordered_json TBGReqDevIdleData::MakeBody() const
{
    return TTalkJsonSpec::MakeDeviceIdleState(FKey, FState);
}

// ---- TBGReqAgent ----------------------------------------------------------------

TBGReqAgent::TBGReqAgent(std::shared_ptr<TAgentClock> aClock, TAgentRandomSource aRandom)
    : FClock(aClock ? std::move(aClock) : std::make_shared<TAgentClock>())
    , FRandom(aRandom ? std::move(aRandom) : &TPelkoCryptoFmx::GetRandomRange)
    , FHttpClient(std::make_unique<TCurlHttpClient>(false))
{
    FHttpClient->setConnectTimeout(kConnectTimeoutMs);
    FHttpClient->setReadTimeout(kReadTimeoutMs);
    // The client watches the same flag that the destructor sets, so shutdown can interrupt a
    // transfer in progress. All of this is set up before the thread starts, since the worker uses
    // the client from then on.
    FHttpClient->SetAbortFlag(&FFreeFlag);
    FWorker = std::thread([this] { Execute(); });
}

TBGReqAgent::~TBGReqAgent()
{
    // The flag is set before the event so that the woken worker sees it and leaves its loop.
    // Requests still queued are discarded unsent.
    FFreeFlag = true;
    FEvent.SetEvent();
    FWorker.join();
}

void TBGReqAgent::PushData(std::unique_ptr<TBGReqData> aData)
{
    // The lock covers both the search and the append, so two pushes with one key cannot both add
    // an entry. A request being sent has already left the queue and is not altered here.
    const bool handedOver = FQueue.Locked([&](auto& aItems) {
        // An overfull queue is emptied completely, not trimmed, before the new request goes in.
        if (aItems.size() > kMaxQueuedItems)
            aItems.clear();
        for (const std::unique_ptr<TBGReqData>& queued : aItems)
            if (queued->TakeOver(*aData))
                return true;
        aItems.push_back(std::move(aData));
        return false;
    });
    // A merged request keeps its place in the queue and the worker's current pause; only a new
    // entry wakes the worker.
    if (!handedOver)
        FEvent.SetEvent();
}

int TBGReqAgent::QueuedCount() const
{
    return static_cast<int>(FQueue.Count());
}

// Puts a failed request back in front without undoing a newer push made while it was being sent.
// If state 1 failed and state 2 for the same key is now queued, the failed request takes state 2
// and the queued one is erased, leaving one entry.
void TBGReqAgent::Requeue(std::unique_ptr<TBGReqData> aData)
{
    FQueue.Locked([&](auto& aItems) {
        for (auto it = aItems.begin(); it != aItems.end(); ++it) {
            if (aData->TakeOver(**it)) {
                aItems.erase(it);
                break;
            }
        }
        aItems.push_front(std::move(aData));
    });
}

bool TBGReqAgent::ProcessQ()
{
    std::unique_ptr<TBGReqData> item = FQueue.Pop();
    if (!item)
        return false;
    // During shutdown an unreached request is not put back, as nobody would send it.
    if (item->Request(*FHttpClient) == TBGReqData::TOutcome::Unreached && !FFreeFlag)
        Requeue(std::move(item));
    // A request that was just put back counts too, so a failure leads to a retry after the short
    // pause, not the idle wait.
    return QueuedCount() > 0;
}

void TBGReqAgent::Execute()
{
    pthread_setname_np(pthread_self(), "BGReqAgent");
    uint32_t timeOut = kIdleWaitMs;
    while (!FFreeFlag) {
        FClock->WaitFor(FEvent, timeOut);
        if (FFreeFlag)
            break;
        try {
            // If this throws, the assignment does not happen and the next wait reuses the previous
            // length.
            timeOut = ProcessQ() ? FRandom(kNextItemMs, kNextItemMs + kNextItemSpreadMs) : kIdleWaitMs;
        } catch (const std::exception& e) {
            AddLog(
                lolError, QStringLiteral("TBGReqAgent.Execute / Exception : ") + QString::fromUtf8(e.what()));
        }
    }
}

// ---- TBGReqAgentIntf ------------------------------------------------------------

void TBGReqAgentIntf::SetScheduleSources(std::shared_ptr<TAgentClock> aClock, TAgentRandomSource aRandom)
{
    // An existing agent keeps the sources it was built with; these apply to the next one created.
    // Empty values select the agent's own defaults.
    gBGReqClock = std::move(aClock);
    gBGReqRandom = std::move(aRandom);
}

// Creation is not locked, so callers must not overlap with each other or with Deinit.
void TBGReqAgentIntf::PushData(std::unique_ptr<TBGReqData> aData)
{
    if (!gBGReqAgent)
        gBGReqAgent = std::make_unique<TBGReqAgent>(gBGReqClock, gBGReqRandom);
    gBGReqAgent->PushData(std::move(aData));
}

void TBGReqAgentIntf::Deinit()
{
    // Blocks until the worker has ended. A later push would start a fresh agent with the same
    // clock and random source.
    gBGReqAgent.reset();
}
