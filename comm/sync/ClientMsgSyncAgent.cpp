#include "comm/sync/ClientMsgSyncAgent.h"

#include "comm/sync/KeptMessages.h"
#include "comm/sync/SyncQuery.h"
#include "comm/sync/SyncReply.h"
#include "foundation/base/SyncIni.h"

#include "foundation/base/Logger.h"
#include "foundation/base/PrivateFiles.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/thread/MainThreadCall.h"

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <unordered_set>

#include <pthread.h>

namespace {
constexpr int kMsgSyncVersion = 2;
// A page's messages are parsed and handed over in pieces of at most so many
// bytes and messages (or one message alone when it is larger), so that a
// large page never lies in memory whole.
constexpr qint64 kPieceBytes = TAgentRestClient::kSpillAfterBytes;
constexpr int kPieceMessages = 1000;
// How often the worker, waiting for the main thread, looks at its stop flag.
constexpr std::chrono::milliseconds kStopCheckSlice { 20 };

// One common batch on its way to the main thread. The worker and the main
// thread's call share it, so either may leave first: a worker that gave up
// (stopped or waited too long) does not free a batch the handler still reads.
struct TALHandOver {
    enum TState { hsWaiting, hsRunning, hsDone, hsWithdrawn };

    std::mutex Lock;
    std::condition_variable Changed;
    TState State = hsWaiting;
    nlohmann::ordered_json Batch;
    bool Handled = false;
};

// The one thread that parses and stores a worker's private batches, one at a
// time and in the order given, while the worker fetches the next ones.
class TBatchStoreThread {
public:
    TBatchStoreThread()
        : FThread([this] { Run(); })
    {
    }
    ~TBatchStoreThread()
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FEnd = true;
        }
        FChanged.notify_one();
        FThread.join();
    }
    TBatchStoreThread(const TBatchStoreThread&) = delete;
    TBatchStoreThread& operator=(const TBatchStoreThread&) = delete;

    // aWork's answer, or what it raised.
    std::future<bool> Store(std::function<bool()> aWork)
    {
        std::packaged_task<bool()> task(std::move(aWork));
        std::future<bool> result = task.get_future();
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FTasks.push_back(std::move(task));
        }
        FChanged.notify_one();
        return result;
    }

private:
    void Run()
    {
        pthread_setname_np(pthread_self(), "MsgSyncStore");
        for (;;) {
            std::packaged_task<bool()> task;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FChanged.wait(lock, [this] { return FEnd || !FTasks.empty(); });
                if (FTasks.empty())
                    return;
                task = std::move(FTasks.front());
                FTasks.pop_front();
            }
            task();
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::packaged_task<bool()>> FTasks;
    bool FEnd = false;
    std::thread FThread; // last: starts once the members above exist
};

} // namespace

// Writes the private table's number to its file beside the session. A write
// (a synced file) costs more than showing a run, so writes start at most
// kMinInterval apart and the numbers kept meanwhile are written together by
// the next one; kept numbers are written before the writer ends.
class TMsgSyncSeqWriter {
public:
    explicit TMsgSyncSeqWriter(std::function<void()> aWrite)
        : FWrite(std::move(aWrite))
        , FThread([this] { Run(); })
    {
    }
    ~TMsgSyncSeqWriter()
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FEnd = true;
        }
        FChanged.notify_one();
        FThread.join();
    }
    TMsgSyncSeqWriter(const TMsgSyncSeqWriter&) = delete;
    TMsgSyncSeqWriter& operator=(const TMsgSyncSeqWriter&) = delete;

    void Post()
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FPending = true;
        }
        FChanged.notify_one();
    }

private:
    static constexpr std::chrono::milliseconds kMinInterval { 200 };

    void Run()
    {
        pthread_setname_np(pthread_self(), "MsgSyncSeqFile");
        std::unique_lock<std::mutex> lock(FLock);
        std::chrono::steady_clock::time_point nextWrite {};
        for (;;) {
            FChanged.wait(lock, [this] { return FEnd || FPending; });
            if (!FPending)
                return;
            // The batches of a fast sync share one write; an ending writer writes at once.
            FChanged.wait_until(lock, nextWrite, [this] { return FEnd; });
            FPending = false;
            lock.unlock();
            FWrite();
            nextWrite = std::chrono::steady_clock::now() + kMinInterval;
            lock.lock();
        }
    }

    std::function<void()> FWrite;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FPending = false;
    bool FEnd = false;
    std::thread FThread; // last: starts once the members above exist
};

// ---- TMsgSyncAgtStatus ---------------------------------------------------------

TMsgSyncAgtStatus::TMsgSyncAgtStatus(const TAgtReqData& aReqData)
    : TAgtReqStatus(aReqData)
    , FIsRestoreSyncMode(aReqData.getIsSyncModeForRestore())
{
}

void TMsgSyncAgtStatus::setLastSeqs(qint64 aLastPrivSeq, qint64 aLastCommSeq)
{
    FLastPrivSeq = aLastPrivSeq;
    FLastCommSeq = aLastCommSeq;
}

// ---- TMsgSyncThread ------------------------------------------------------------

// Known to this file alone, like the helpers its members use.
namespace {

// The ids of the latest kCount messages added.
class TRecentIds {
public:
    static constexpr size_t kCount = 4096;

    void Add(std::string aId)
    {
        if (aId.empty() || !FIds.insert(aId).second)
            return;
        FOrder.push_back(std::move(aId));
        if (FOrder.size() > kCount) {
            FIds.erase(FOrder.front());
            FOrder.pop_front();
        }
    }
    bool Holds(const std::string& aId) const { return FIds.count(aId) != 0; }

private:
    std::unordered_set<std::string> FIds;
    std::deque<std::string> FOrder;
};

class TMsgSyncThread : public TAgentWorkThread {
public:
    explicit TMsgSyncThread(TClientMsgSyncAgent& aOwner)
        : TAgentWorkThread(aOwner)
        , FAgent(aOwner)
        , FALCall(std::make_unique<TMainThreadCall>([this] { RunALParse(); }))
    {
    }

protected:
    uint8_t ProcessQ() override;
    void ProcessAsyncMsgQ() override
    {
        DeliverWorkComplete(
            QStringLiteral("TMsgSyncThread.ProcessMessage / FonWorkComplete Event Handler is not defined."));
    }

private:
    // The agent's number of the table; none for another table.
    std::optional<qint64> TableSeq(const QString& aTable) const
    {
        if (aTable == TClientMsgSyncAgent::kTableIM)
            return FAgent.getLastPrivSeq();
        if (aTable == TClientMsgSyncAgent::kTableAL)
            return FAgent.getLastCommSeq();
        return std::nullopt;
    }
    // Private batches stored beside the fetch of the next ones. The table's
    // number moves past a batch only once it is stored, so a failed store
    // never skips a message; the file takes the number only as the owner
    // keeps it (KeepPrivSeq), once the run was shown. Several batches
    // may wait, so that a slow page to store and a slow page to fetch even
    // out rather than hold each other up; once one fails, those after it are
    // not stored (FIMStoreFailed), which would move the number past it.
    static constexpr size_t kIMBatchesAhead = 4;

    // The query of one batch; null when the descriptor names no table. The
    // batches follow aCursor (the private table's: the number the last reply
    // reached) when given, else the table's number.
    nlohmann::ordered_json MakeSyncQry(
        const nlohmann::ordered_json& aDesc, bool aRestore, std::optional<qint64> aCursor) const;
    // Hands one successful batch over and moves the table's number; false when
    // a batch was not handed over (the number then stays). A private batch,
    // aIMList (the text of its "msglist"), is parsed and stored on the store
    // thread while the worker fetches the next ones; false also when a batch
    // given before turned out not stored.
    bool doMsgSync(const QString& aTable, const nlohmann::ordered_json& aReply,
        std::shared_ptr<const syncreply::TSyncPage> aPage, TMsgSyncAgtStatus& aStatus, bool& aFirstIMBatch);
    // Store thread: parses one reply's private messages and stores them;
    // false when they are no list of message objects or were not stored.
    bool StoreIMBatch(TMsgSyncAgtStatus& aStatus, const syncreply::TSyncPage& aPage) const;
    // Parses the page's messages and hands them to aHandOver piece by piece,
    // keeping aside those too large; false when a piece is no list of
    // message objects or aHandOver did not take it (the pieces after it are
    // not handed over).
    bool HandOverPieces(const syncreply::TSyncPage& aPage,
        const std::function<bool(nlohmann::ordered_json& aList)>& aHandOver) const;
    // Keeps the page's message from aFrom to aTo aside, as it came.
    void KeepAside(const syncreply::TSyncPage& aPage, qint64 aFrom, qint64 aTo) const;
    // Waits for the oldest private batch in store; false when it was not stored.
    bool FinishOldestIMBatch();
    // Waits for every private batch in store; false when one was not stored.
    bool FinishIMBatches();
    // A sequence reset answering a query from aAsked: where the run goes on,
    // none when it ends. An end above aAsked: the table now begins past the
    // number, which follows it up, and the run ends. An end below it: the
    // message at the end tells a server that lags from one that started the
    // table again; the page from just before the end is asked for first
    // (aProbe), unless the table is empty.
    std::optional<qint64> UpdateSyncNo(const QString& aTable, std::optional<qint64> aAsked,
        const nlohmann::ordered_json& aReply, bool& aProbe);
    // The reply to a query from just before the end of a table that ended
    // below the number asked: the server lags when the handlers had the
    // message at that end; the number then goes back to aFrom and true. Else
    // the table started again: its number goes back to its start; false,
    // and none when the handler could not make ready for that.
    std::optional<bool> JudgeProbe(const QString& aTable, qint64 aFrom, const syncreply::TSyncPage& aPage);
    // The table's number goes back to aSeq; false when the handler could
    // not make ready for it.
    bool RestartTable(const QString& aTable, qint64 aSeq);
    void MakeEvtMsg(std::unique_ptr<TMsgSyncAgtStatus> aStatus, bool aIsIMSync);

    // The common-table hand-over: the worker posts the batch and waits until
    // the main thread's handler returns, the agent is switched off or the
    // hand-over time-out passes; true when the handler took the batch.
    bool RunALParseOnMainThread(nlohmann::ordered_json aList);
    void RunALParse();

    TClientMsgSyncAgent& FAgent;
    std::mutex FALLock; // FALPending
    std::shared_ptr<TALHandOver> FALPending;
    std::unique_ptr<TMainThreadCall> FALCall;
    std::deque<std::future<bool>> FIMBatchesInStore; // worker only
    // The common table's latest messages handed over (worker only): the
    // store keeps none of them to tell a lagging server by.
    TRecentIds FCommonIdsHandled;
    std::atomic<bool> FIMStoreFailed { false }; // a batch of this run was not stored
    std::unique_ptr<TBatchStoreThread> FStoreThread; // made at the first private batch
};

} // namespace

nlohmann::ordered_json TMsgSyncThread::MakeSyncQry(
    const nlohmann::ordered_json& aDesc, bool aRestore, std::optional<qint64> aCursor) const
{
    if (!aDesc.contains("notitype"))
        return nullptr;
    const QString table = syncreply::Text(aDesc, "notitype");
    nlohmann::ordered_json query = {
        { "talkid", FAgent.getTalkID().toStdString() },
        { "tbl", table.toStdString() },
    };
    if (const std::optional<qint64> seq = aCursor ? aCursor : TableSeq(table))
        query["seq"] = *seq;
    if (aRestore)
        query["restore"] = 1;
    query["ver"] = kMsgSyncVersion;
    return query;
}

bool TMsgSyncThread::doMsgSync(const QString& aTable, const nlohmann::ordered_json& aReply,
    std::shared_ptr<const syncreply::TSyncPage> aPage, TMsgSyncAgtStatus& aStatus, bool& aFirstIMBatch)
{
    const std::optional<qint64> seq = syncreply::Int64(aReply, "seq");
    const bool hasList = aPage->ListForm != syncreply::TSyncPage::lfNone;
    if (aTable == TClientMsgSyncAgent::kTableIM) {
        if (!hasList) {
            if (!FinishIMBatches())
                return false;
            if (seq)
                FAgent.RaiseLastPrivSeq(*seq);
            return true;
        }
        // Stored batches are taken in as they finish, so that a failed one ends
        // the run early; the fetch waits only while kIMBatchesAhead are waiting.
        while (FIMBatchesInStore.size() >= kIMBatchesAhead
            || (!FIMBatchesInStore.empty()
                && FIMBatchesInStore.front().wait_for(std::chrono::seconds(0))
                    == std::future_status::ready)) {
            if (!FinishOldestIMBatch())
                return false;
        }
        if (!FStoreThread)
            FStoreThread = std::make_unique<TBatchStoreThread>();
        // The status (its parser) is the store thread's until FinishIMBatches.
        const bool first = std::exchange(aFirstIMBatch, false);
        FIMBatchesInStore.push_back(
            FStoreThread->Store([this, &aStatus, page = std::move(aPage), seq, first] {
                if (FIMStoreFailed)
                    return false;
                // Failed until stored: a batch that fails or raises stops those after it.
                FIMStoreFailed = true;
                aStatus.setBatchSeq(seq);
                if (!StoreIMBatch(aStatus, *page))
                    return false;
                FIMStoreFailed = false;
                if (seq)
                    FAgent.RaiseLastPrivSeq(*seq);
                if (first)
                    aStatus.setLastSeqs(FAgent.getLastPrivSeq(), FAgent.getLastCommSeq());
                return true;
            }));
    } else if (aTable == TClientMsgSyncAgent::kTableAL) {
        if (hasList && !HandOverPieces(*aPage, [this](nlohmann::ordered_json& aList) {
                std::vector<std::string> ids;
                for (const nlohmann::ordered_json& msg : aList)
                    if (const auto id = msg.find("id"); id != msg.end() && id->is_string())
                        ids.push_back(id->get<std::string>());
                if (!RunALParseOnMainThread(std::move(aList)))
                    return false;
                for (std::string& id : ids)
                    FCommonIdsHandled.Add(std::move(id));
                return true;
            }))
            return false;
        if (seq)
            FAgent.SetLastCommSeq(*seq);
    }
    return true;
}

bool TMsgSyncThread::StoreIMBatch(TMsgSyncAgtStatus& aStatus, const syncreply::TSyncPage& aPage) const
{
    // The user's own texts of secret rooms go too: this device's among them
    // confirm their stored rows before the handler drops the rest.
    return HandOverPieces(
        aPage, [&](nlohmann::ordered_json& aList) { return FAgent.DoIMParse(aStatus, aList); });
}

bool TMsgSyncThread::HandOverPieces(const syncreply::TSyncPage& aPage,
    const std::function<bool(nlohmann::ordered_json& aList)>& aHandOver) const
{
    const qint64 maxMessage = TCurlHttpClient::MaxReplySize();
    const auto handOver = [&](const QByteArray& aListText) {
        nlohmann::ordered_json list = ParseOutsideJson(aListText, "sync message list");
        if (!syncreply::IsObjectArray(list)) {
            AddLog(
                lolError, QStringLiteral("TMsgSyncThread.HandOverPieces / msglist is no list of messages"));
            return false;
        }
        return aHandOver(list);
    };
    // The usual page: held in memory, and no larger than a piece or a message may be.
    if (!aPage.Text->Spilled() && aPage.ListTo - aPage.ListFrom <= std::min(kPieceBytes, maxMessage))
        return handOver(syncreply::PageText(aPage, aPage.ListFrom, aPage.ListTo));
    QByteArray piece;
    int count = 0;
    const auto handOverPiece = [&] {
        if (count == 0)
            return true;
        piece += ']';
        const bool handed = handOver(piece);
        piece.clear();
        count = 0;
        return handed;
    };
    return syncreply::ForEachMessage(aPage, [&](qint64 aFrom, qint64 aTo) {
        if (aTo - aFrom > maxMessage) {
            KeepAside(aPage, aFrom, aTo);
            return true;
        }
        if ((piece.size() + (aTo - aFrom) > kPieceBytes || count >= kPieceMessages) && !handOverPiece())
            return false;
        piece += count++ == 0 ? '[' : ',';
        piece += syncreply::PageText(aPage, aFrom, aTo);
        return true;
    }) && handOverPiece();
}

void TMsgSyncThread::KeepAside(const syncreply::TSyncPage& aPage, qint64 aFrom, qint64 aTo) const
{
    const QString reason = QStringLiteral("larger than %1 bytes").arg(TCurlHttpClient::MaxReplySize());
    const QString size = QStringLiteral(" : a message of %1 bytes").arg(aTo - aFrom);
    if (FAgent.getIsPubDev()) {
        AddLog(lolError, QStringLiteral("TMsgSyncThread / message not usable, skipped") + size);
        return;
    }
    const QString fileName = FAgent.getSettingFolder() + QLatin1String(keptmessages::kFileName);
    QFile file(fileName);
    const bool kept = MakePrivateFile(fileName) && file.open(QIODevice::Append)
        && file.write(keptmessages::LineHead(reason)) > 0 && syncreply::CopyPageLine(aPage, aFrom, aTo, file)
        && file.write("\n", 1) == 1 && file.flush();
    AddLog(lolError,
        kept ? QStringLiteral("TMsgSyncThread / message not usable, kept in ") + fileName + size
                + QStringLiteral(" : ") + reason
             : QStringLiteral("TMsgSyncThread / message not usable and not kept") + size);
}

bool TMsgSyncThread::FinishOldestIMBatch()
{
    std::future<bool> stored = std::move(FIMBatchesInStore.front());
    FIMBatchesInStore.pop_front();
    return stored.get();
}

bool TMsgSyncThread::FinishIMBatches()
{
    // Every batch is waited for, also after one failed or raised: the store
    // thread still holds the status of the run.
    bool allStored = true;
    std::exception_ptr raised;
    while (!FIMBatchesInStore.empty()) {
        try {
            allStored = FinishOldestIMBatch() && allStored;
        } catch (...) {
            allStored = false;
            if (!raised)
                raised = std::current_exception();
        }
    }
    if (raised)
        std::rethrow_exception(raised);
    return allStored;
}

// The server's table ends below the number asked when it was started again
// (its store reset, or restored from before), or when the server answering
// lags behind the one that gave the number (a replica). A lagging table holds
// at its end the message this device had there; a restarted one names other
// messages by its numbers, so it is synced again from its start and the
// handlers leave out what they hold. An end above the number asked is where
// the table begins now: what lay before it is no more, and the number
// follows it up.
std::optional<qint64> TMsgSyncThread::UpdateSyncNo(
    const QString& aTable, std::optional<qint64> aAsked, const nlohmann::ordered_json& aReply, bool& aProbe)
{
    aProbe = false;
    const std::optional<qint64> seq = syncreply::Int64(aReply, "seq");
    if (!seq || !aAsked || *seq < TClientMsgSyncAgent::kTableStart || *seq == *aAsked)
        return std::nullopt;
    const bool isIM = aTable == TClientMsgSyncAgent::kTableIM;
    // The batches in store move the number up as they are stored: they go first.
    if (isIM && !FinishIMBatches())
        return std::nullopt;
    if (*seq > *aAsked) {
        if (isIM)
            FAgent.RaiseLastPrivSeq(*seq);
        else
            FAgent.SetLastCommSeq(*seq);
        return std::nullopt;
    }
    if (*aAsked <= TClientMsgSyncAgent::kTableStart)
        return std::nullopt;
    if (*seq > TClientMsgSyncAgent::kTableStart) {
        aProbe = true;
        return *seq - 1;
    }
    // An empty table: its start is its end.
    if (!RestartTable(aTable, TClientMsgSyncAgent::kTableStart))
        return std::nullopt;
    return TClientMsgSyncAgent::kTableStart;
}

std::optional<bool> TMsgSyncThread::JudgeProbe(
    const QString& aTable, qint64 aFrom, const syncreply::TSyncPage& aPage)
{
    std::optional<nlohmann::ordered_json> first;
    if (aPage.ListForm != syncreply::TSyncPage::lfNone)
        syncreply::ForEachMessage(aPage, [&](qint64 aMsgFrom, qint64 aMsgTo) {
            first = ParseOutsideJson(syncreply::PageText(aPage, aMsgFrom, aMsgTo), "sync message");
            return false;
        });
    // The message at the end, as the number names it when the message does.
    const bool atEnd
        = first && first->is_object() && syncreply::Int64(*first, "seq").value_or(aFrom + 1) == aFrom + 1;
    const bool handledHere = atEnd && aTable == TClientMsgSyncAgent::kTableAL
        && FCommonIdsHandled.Holds(syncreply::Text(*first, "id").toStdString());
    if (atEnd && (handledHere || FAgent.DoSyncHeld(aTable, *first))) {
        AddLog(lolInfo, QStringLiteral("TMsgSyncThread / the server lags behind the number of ") + aTable);
        if (!RestartTable(aTable, aFrom))
            return std::nullopt;
        return true;
    }
    AddLog(lolInfo, QStringLiteral("TMsgSyncThread / the server started the table again : ") + aTable);
    if (!RestartTable(aTable, TClientMsgSyncAgent::kTableStart))
        return std::nullopt;
    return false;
}

bool TMsgSyncThread::RestartTable(const QString& aTable, qint64 aSeq)
{
    // What the handler keeps of the batches must not wait for the new
    // numbering to pass the old.
    if (aTable == TClientMsgSyncAgent::kTableIM && !FAgent.DoIMRestart(aSeq))
        return false;
    FAgent.RestartTableSeq(aTable, aSeq);
    return true;
}

void TMsgSyncThread::MakeEvtMsg(std::unique_ptr<TMsgSyncAgtStatus> aStatus, bool aIsIMSync)
{
    SendEvtMsg(std::make_unique<TSyncAgentMessage>(std::move(aStatus), aIsIMSync));
}

uint8_t TMsgSyncThread::ProcessQ()
{
    std::unique_ptr<TAgtReqData> request = FpReqMsgQ.Pop();
    if (!request)
        return pqQueueEmpty;
    auto status = std::make_unique<TMsgSyncAgtStatus>(*request);
    if (request->getIsIMSyncReq())
        status->setRunNumber(FAgent.IMRunStarts());
    uint8_t result = pqRequestFailed;
    bool firstIMBatch = true;
    FIMStoreFailed = false; // the run before waited for all its batches
    try {
        const nlohmann::ordered_json& desc = request->RequestJson();
        // Where the next batch starts: for the private table the number the
        // last reply reached, which runs ahead of the stored number while a
        // batch is stored; for a probe, just before the table's end.
        std::optional<qint64> cursor;
        // A run follows a sequence reset once: a server that keeps answering
        // with one ends it.
        bool resetFollowed = false;
        bool probing = false;
        while (!StopRequested()) {
            const nlohmann::ordered_json query
                = MakeSyncQry(desc, request->getIsSyncModeForRestore(), cursor);
            if (query.is_null()) {
                AddLog(lolWarn, QStringLiteral("MakeSyncQry failure"));
                status->setWorkErrMsg(QStringLiteral("MakeSyncQry failure"));
                break;
            }
            const QString table = syncreply::Text(query, "tbl");
            // A page's messages stay text here: they are parsed where they are handed over.
            auto page = std::make_shared<syncreply::TSyncPage>();
            std::optional<TSyncAnswer> answer
                = JudgeSyncReply(FpRestClient.RequestSpilled(query, FAgent.getSettingFolder(),
                                     [&](std::unique_ptr<TSpillBuffer> aPlain) {
                                         return syncreply::ReadSyncPage(
                                             std::move(aPlain), *page, TCurlHttpClient::MaxReplySize());
                                     }),
                    *status, result, QStringLiteral("TMsgSyncThread"), QStringLiteral("Msg Sync Failed."));
            if (!answer)
                break;
            const nlohmann::ordered_json& reply = answer->Reply;
            if (answer->Code != srOk) {
                if (answer->Code == srSeqReset && !resetFollowed) {
                    resetFollowed = true;
                    cursor = UpdateSyncNo(table, syncreply::Int64(query, "seq"), reply, probing);
                    if (cursor && !probing)
                        status->setSyncsRestartedTable();
                    if (cursor)
                        continue;
                }
                status->setWorkErrCode(TServerResult(answer->Code));
                break;
            }
            if (page->ListForm == syncreply::TSyncPage::lfOther) {
                AddLog(lolError, QStringLiteral("TMsgSyncThread.ProcessQ / msglist is no list of messages"));
                status->setWorkErrMsg(QStringLiteral("Invalid Return JSON"));
                result = pqRequestFailed;
                break;
            }
            if (std::exchange(probing, false)) {
                const std::optional<bool> lags = JudgeProbe(table, *cursor, *page);
                if (!lags) {
                    status->setWorkErrMsg(QStringLiteral("Msg Sync Restart Failed."));
                    result = pqRequestFailed;
                    break;
                }
                // A restarted table is synced from its start; a lagging one
                // goes on with the page in hand.
                if (!*lags) {
                    status->setSyncsRestartedTable();
                    cursor = TClientMsgSyncAgent::kTableStart;
                    continue;
                }
            }
            const std::optional<qint64> reached = syncreply::Int64(reply, "seq");
            if (table == TClientMsgSyncAgent::kTableIM && reached)
                cursor = std::max(*reached, cursor.value_or(FAgent.getLastPrivSeq()));
            else
                cursor.reset();
            if (!doMsgSync(table, reply, std::move(page), *status, firstIMBatch)) {
                AddLog(
                    lolWarn, QStringLiteral("TMsgSyncThread.ProcessQ / batch not handed over, sync stopped"));
                status->setWorkErrMsg(QStringLiteral("Msg Sync Parse Failed."));
                result = pqRequestFailed;
                break;
            }
            if (!syncreply::MoreMsg(reply)) {
                if (!FinishIMBatches()) {
                    status->setWorkErrMsg(QStringLiteral("Msg Sync Parse Failed."));
                    result = pqRequestFailed;
                    break;
                }
                status->setWorkResult(true);
                // Only once the main thread has taken the reports of the runs
                // before, so that what the handler posts there follows them.
                if (table == TClientMsgSyncAgent::kTableIM && FAgent.AsyncMsgQ().Count() == 0)
                    FAgent.DoIMStored(*status);
                if (request->getIsSyncModeForRestore())
                    FAgent.RestoreSyncDone();
                break;
            }
            // More waits: the next batch must start past this one, else the server is stuck.
            const std::optional<qint64> next = cursor ? cursor : TableSeq(table);
            if (next == syncreply::Int64(query, "seq")) {
                AddLog(lolWarn,
                    QStringLiteral("TMsgSyncThread.ProcessQ / moremsg without a new seq, sync stopped"));
                status->setWorkErrMsg(QStringLiteral("Msg Sync Stalled."));
                result = pqRequestFailed;
                break;
            }
        }
    } catch (const std::exception& e) {
        AddLog(
            lolError, QStringLiteral("TMsgSyncThread.ProcessQ / Exception : ") + QString::fromUtf8(e.what()));
        status->setWorkResult(false);
        status->setWorkErrMsg(QString::fromUtf8(e.what()));
        result = pqRequestFailed;
    }
    // A run cut short still keeps the batches stored beside its end.
    try {
        FinishIMBatches();
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TMsgSyncThread.ProcessQ", e));
    }
    if (request->getIsIMSyncReq())
        status->setStoredPrivSeq(FAgent.getLastPrivSeq(), FAgent.getPrivTableRestarts());
    MakeEvtMsg(std::move(status), request->getIsIMSyncReq());
    return result;
}

bool TMsgSyncThread::RunALParseOnMainThread(nlohmann::ordered_json aList)
{
    auto handOver = std::make_shared<TALHandOver>();
    handOver->Batch = std::move(aList);
    {
        const std::lock_guard<std::mutex> lock(FALLock);
        FALPending = handOver;
    }
    FALCall->Post();
    const auto deadline = std::chrono::steady_clock::now() + FAgent.getALHandOverTimeout();
    std::unique_lock<std::mutex> lock(handOver->Lock);
    while (handOver->State != TALHandOver::hsDone) {
        handOver->Changed.wait_for(lock, kStopCheckSlice);
        if (handOver->State == TALHandOver::hsDone)
            break;
        // The main thread may be the one switching the agent off (also from
        // inside the handler): it joins this worker, so the worker must not
        // wait for it.
        const bool stopped = StopRequested();
        if (stopped || std::chrono::steady_clock::now() >= deadline) {
            if (handOver->State == TALHandOver::hsWaiting)
                handOver->State = TALHandOver::hsWithdrawn;
            AddLog(lolWarn,
                stopped
                    ? QStringLiteral("TMsgSyncThread.DoALParse / stopped before the batch was taken")
                    : QStringLiteral("TMsgSyncThread.DoALParse / the main thread did not take the batch"));
            return false;
        }
    }
    return handOver->Handled;
}

void TMsgSyncThread::RunALParse()
{
    std::shared_ptr<TALHandOver> handOver;
    {
        const std::lock_guard<std::mutex> lock(FALLock);
        handOver = std::move(FALPending);
    }
    if (!handOver)
        return;
    {
        const std::lock_guard<std::mutex> lock(handOver->Lock);
        if (handOver->State != TALHandOver::hsWaiting)
            return;
        handOver->State = TALHandOver::hsRunning;
    }
    bool handled = false;
    try {
        handled = FAgent.DoALParse(handOver->Batch);
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TMsgSyncThread.DoALParse", e));
    }
    // The handler may have freed the agent and this worker: only the shared
    // hand-over is touched from here on.
    {
        const std::lock_guard<std::mutex> lock(handOver->Lock);
        handOver->Handled = handled;
        handOver->State = TALHandOver::hsDone;
    }
    handOver->Changed.notify_one();
}

// ---- TClientMsgSyncAgent -------------------------------------------------------

TClientMsgSyncAgent::TClientMsgSyncAgent(const QString& aHostAddr, int aHostPort, const QString& aUri)
    : TClientBaseAgent(aHostAddr, aHostPort, aUri)
{
}

TClientMsgSyncAgent::~TClientMsgSyncAgent()
{
    StopWorkThread(); // the worker uses this object's members
    FSeqWriter.reset(); // writes what was kept
    storeLastSeq();
}

void TClientMsgSyncAgent::setSettingFilePath(const QString& aFolder)
{
    FSettingFolder = aFolder;
    FSettingFilePath = aFolder + syncini::kMsgSyncFileName;
}

void TClientMsgSyncAgent::requestSync(const QString& aTableType)
{
    if (aTableType != kTableIM && aTableType != kTableAL)
        return;
    const bool isIM = aTableType == kTableIM;
    const nlohmann::ordered_json desc = {
        { "notitype", aTableType.toStdString() },
        { "talkid", getTalkID().toStdString() },
        { "tbl", aTableType.toStdString() },
        { "seq", std::to_string(isIM ? getLastPrivSeq() : getLastCommSeq()) },
    };
    auto request = std::make_unique<TAgtReqData>(desc);
    request->setAllowDuplication(false);
    request->setDuplicationType(aTableType);
    request->setIsIMSyncReq(isIM);
    if (isIM && FIsRestoreMode) {
        AddLog(lolInfo, QStringLiteral("TClientMsgSyncAgent.requestSync / Request RestoreMode"));
        request->setIsSyncModeForRestore(true);
    }
    RequestMsg(std::move(request));
}

void TClientMsgSyncAgent::SetLastPrivSeq(qint64 aValue)
{
    SetLastSeq(FLastPrivSeq, syncini::kLastPrivSeq, aValue, ".SetLastPrivSeq");
}

void TClientMsgSyncAgent::SetLastCommSeq(qint64 aValue)
{
    SetLastSeq(FLastCommSeq, syncini::kLastCommSeq, aValue, ".SetLastCommSeq");
}

void TClientMsgSyncAgent::SetLastSeq(
    std::atomic<qint64>& aSeq, const QString& aKey, qint64 aValue, const char* aMethod)
{
    const std::lock_guard<std::mutex> lock(FSeqLock);
    if (aValue <= aSeq)
        return;
    aSeq = aValue;
    if (&aSeq == &FLastPrivSeq)
        FKeptPrivSeq = aValue;
    if (!FIsPubDev)
        WriteSeqs({ { aKey, aValue } }, aMethod);
}

void TClientMsgSyncAgent::RestartTableSeq(const QString& aTable, qint64 aSeq)
{
    const bool isIM = aTable == kTableIM;
    if (!isIM && aTable != kTableAL)
        return;
    const std::lock_guard<std::mutex> lock(FSeqLock);
    (isIM ? FLastPrivSeq : FLastCommSeq) = aSeq;
    if (isIM) {
        FKeptPrivSeq = aSeq;
        ++FPrivTableRestarts;
    }
    if (!FIsPubDev)
        WriteSeqs({ { isIM ? syncini::kLastPrivSeq : syncini::kLastCommSeq, aSeq } }, ".RestartTableSeq");
}

void TClientMsgSyncAgent::RaiseLastPrivSeq(qint64 aValue)
{
    const std::lock_guard<std::mutex> lock(FSeqLock);
    if (aValue > FLastPrivSeq)
        FLastPrivSeq = aValue;
}

void TClientMsgSyncAgent::KeepPrivSeq(const TMsgSyncAgtStatus& aStatus)
{
    if (aStatus.getStoredPrivSeq() < 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(FSeqLock);
        // A run before the table started again kept numbers of the old table.
        if (aStatus.getPrivTableRestarts() != FPrivTableRestarts)
            return;
        FKeptPrivSeq = aStatus.getStoredPrivSeq();
    }
    if (FIsPubDev)
        return;
    if (!FSeqWriter)
        FSeqWriter = std::make_unique<TMsgSyncSeqWriter>([this] { WriteKeptPrivSeq(); });
    FSeqWriter->Post();
}

void TClientMsgSyncAgent::WriteKeptPrivSeq()
{
    // Not under FSeqLock: the number is read under the file's lock, so the
    // writes of the file, in that lock's order, never write an older number last.
    try {
        const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(FSettingFilePath));
        TSyncIni ini(FSettingFilePath);
        ini.WriteInt64(syncini::kMsgSyncSection, syncini::kLastPrivSeq, FKeptPrivSeq);
        ini.UpdateFile();
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TClientMsgSyncAgent.WriteKeptPrivSeq / Exception : ")
                + QString::fromUtf8(e.what()));
    }
}

void TClientMsgSyncAgent::WriteSeqs(
    std::initializer_list<std::pair<QString, qint64>> aValues, const char* aMethod)
{
    try {
        const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(FSettingFilePath));
        TSyncIni ini(FSettingFilePath);
        for (const auto& [key, value] : aValues)
            ini.WriteInt64(syncini::kMsgSyncSection, key, value);
        ini.UpdateFile();
    } catch (const std::exception& e) {
        // The message ends with " / filepath : " and the file.
        AddLog(lolError,
            QStringLiteral("TClientMsgSyncAgent") + QLatin1String(aMethod) + QStringLiteral(" / Exception : ")
                + QString::fromUtf8(e.what()));
    }
}

bool TClientMsgSyncAgent::DoIMParse(TMsgSyncAgtStatus& aStatus, nlohmann::ordered_json& aJsonArr)
{
    return !FOnSyncIMMsgParse || FOnSyncIMMsgParse(aStatus, aJsonArr);
}

void TClientMsgSyncAgent::DoIMStored(TMsgSyncAgtStatus& aStatus)
{
    if (FOnSyncIMStored)
        FOnSyncIMStored(aStatus);
}

bool TClientMsgSyncAgent::DoIMRestart(qint64 aStart)
{
    return !FOnSyncIMRestart || FOnSyncIMRestart(aStart);
}

bool TClientMsgSyncAgent::DoSyncHeld(const QString& aTable, const nlohmann::ordered_json& aMsg)
{
    return FOnSyncHeld && FOnSyncHeld(aTable, aMsg);
}

bool TClientMsgSyncAgent::DoALParse(const nlohmann::ordered_json& aJsonArr)
{
    // A copy: the handler may free the agent.
    const TSyncALMsgParsingNotify handler = FOnSyncALMsgParse;
    return !handler || handler(aJsonArr);
}

void TClientMsgSyncAgent::DoActivate()
{
    loadLastSeq();
    TClientBaseAgent::DoActivate();
}

std::unique_ptr<TAgentWorkThread> TClientMsgSyncAgent::CreateWorkThread()
{
    return std::make_unique<TMsgSyncThread>(*this);
}

void TClientMsgSyncAgent::loadLastSeq()
{
    if (FIsPubDev)
        return;
    const std::lock_guard<std::mutex> lock(FSeqLock);
    const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(FSettingFilePath));
    TSyncIni ini(FSettingFilePath);
    // The file's numbers replace those in memory, also when lower. A number
    // that does not read leaves the one in memory.
    const auto load = [&](std::atomic<qint64>& aSeq, const QString& aKey) {
        const QString text = ini.ReadString(syncini::kMsgSyncSection, aKey, QStringLiteral("-1"));
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (ok)
            aSeq = value;
        else
            AddLog(lolWarn,
                QStringLiteral("TClientMsgSyncAgent.loadLastSeq / unreadable ") + aKey + QStringLiteral(" : ")
                    + text);
    };
    load(FLastPrivSeq, syncini::kLastPrivSeq);
    load(FLastCommSeq, syncini::kLastCommSeq);
    FKeptPrivSeq = FLastPrivSeq.load();
    // Cleared once a run in restore mode succeeded (RestoreSyncDone), so a
    // failure or a stop before that keeps it for the next run.
    FIsRestoreMode = ini.ReadBool(syncini::kMsgSyncSection, syncini::kRestoreMode, false);
}

void TClientMsgSyncAgent::RestoreSyncDone()
{
    if (!FIsRestoreMode.exchange(false) || FIsPubDev)
        return;
    try {
        const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(FSettingFilePath));
        TSyncIni ini(FSettingFilePath);
        ini.WriteBool(syncini::kMsgSyncSection, syncini::kRestoreMode, false);
        ini.UpdateFile();
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TClientMsgSyncAgent.RestoreSyncDone / Exception : ")
                + QString::fromUtf8(e.what()));
    }
}

void TClientMsgSyncAgent::storeLastSeq()
{
    if (FIsPubDev)
        return;
    const std::lock_guard<std::mutex> lock(FSeqLock);
    WriteSeqs({ { syncini::kLastCommSeq, FLastCommSeq }, { syncini::kLastPrivSeq, FKeptPrivSeq } },
        ".storeLastSeq");
}
