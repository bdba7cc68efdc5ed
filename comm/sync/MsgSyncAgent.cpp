/*
 * Fetches new messages from two server tables, each followed by its own sequence number.
 * requestSync queues a request; the worker's ProcessQ asks from the table's current number, hands
 * the batch over and repeats while the server says more wait. Batches of kTableIM are parsed on
 * the worker, those of kTableAL on the main thread while the worker waits. A number moves after
 * its batch was handed over, and the setters let it only grow, so a failed batch is asked for
 * again. Numbers are loaded at activation and written on each change and once more at destruction.
 */
#include "comm/sync/MsgSyncAgent.h"

#include "comm/sync/SyncIni.h"
#include "comm/sync/SyncQuery.h"
#include "comm/sync/SyncReply.h"

#include "foundation/base/Exception.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/thread/MainThreadCall.h"

#include <chrono>
#include <condition_variable>

namespace {
constexpr int kProtocolVersion = 2;
// How often the worker, waiting for the main thread, looks at its stop flag.
constexpr std::chrono::milliseconds kStopCheckSlice { 20 };
} // namespace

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
        // The numbers are atomics and are read fresh at each call, so a query sees what the
        // previous batch has just set.
        if (aTable == TClientMsgSyncAgent::kTableIM)
            return FAgent.getLastPrivSeq();
        if (aTable == TClientMsgSyncAgent::kTableAL)
            return FAgent.getLastCommSeq();
        return std::nullopt;
    }
    // The query of one batch; null when the descriptor names no table.
    nlohmann::ordered_json MakeSyncQry(const nlohmann::ordered_json& aDesc, bool aRestore) const;
    // Hands one successful batch over and moves the table's number; false when
    // the batch was not handed over (the number then stays).
    bool doMsgSync(const QString& aTable, nlohmann::ordered_json& aReply, TMsgSyncAgtStatus& aStatus,
        bool& aFirstIMBatch);
    // Drops the user's own "wr" messages of secret rooms: they are never stored from a sync.
    void decSecretMsgs(nlohmann::ordered_json& aList) const;
    // A sequence reset: the reply's number counts when it is greater.
    void UpdateSyncNo(const QString& aTable, const nlohmann::ordered_json& aReply);
    void MakeEvtMsg(std::unique_ptr<TMsgSyncAgtStatus> aStatus, bool aIsIMSync);

    // The common-table hand-over: the worker posts the batch and waits; the
    // main thread runs the handler. A stop before the main thread took the
    // batch withdraws it.
    bool RunALParseOnMainThread(const nlohmann::ordered_json& aList);
    void RunALParse();

    // The worker goes from idle to waiting when it posts a batch, the main thread to running and
    // then to done, and the worker back to idle. A withdrawal goes straight from waiting to idle.
    enum class THandOverState { hoIdle, hoWaiting, hoRunning, hoDone };

    TClientMsgSyncAgent& FAgent;
    // Guards the state, the batch pointer and the result below, which both threads use.
    std::mutex FALLock;
    std::condition_variable FALDone;
    THandOverState FALState = THandOverState::hoIdle;
    // Not owned: it points into the worker's reply, which lives as long as the worker stays inside
    // RunALParseOnMainThread.
    const nlohmann::ordered_json* FALBatch = nullptr;
    // Has a meaning only in state hoDone.
    bool FALResult = false;
    // Declared last, so it is destroyed first, before the lock and the state its callback uses.
    std::unique_ptr<TMainThreadCall> FALCall;
};

// Builds each batch's query from the agent's present number, not from the "seq" in the descriptor.
// If a request was queued at 100 and an earlier run has since reached 140, it asks from 140.
nlohmann::ordered_json TMsgSyncThread::MakeSyncQry(const nlohmann::ordered_json& aDesc, bool aRestore) const
{
    if (!aDesc.contains("notitype"))
        return nullptr;
    const QString table = syncreply::Text(aDesc, "notitype");
    nlohmann::ordered_json query = {
        { "talkid", FAgent.getTalkID().toStdString() },
        { "tbl", table.toStdString() },
    };
    // A table other than the two known ones has no number, and its query carries no "seq".
    if (const std::optional<qint64> seq = TableSeq(table))
        query["seq"] = *seq;
    // The mark comes from the request, so each batch of a restore run carries it, not just the
    // first.
    if (aRestore)
        query["restore"] = 1;
    query["ver"] = kProtocolVersion;
    return query;
}

// All three conditions must hold for a message to go; entries that are not objects stay for the
// handler to judge. Runs before the handler, which therefore never sees the dropped ones.
void TMsgSyncThread::decSecretMsgs(nlohmann::ordered_json& aList) const
{
    if (!aList.is_array())
        return;
    const QString myTalkId = FAgent.getTalkID();
    // Walks from the back, so that erasing does not skip an entry. In a list A, X, B, erasing X
    // leaves the iterator on B, and the next step back lands on A. An empty list never enters the
    // loop.
    for (auto it = aList.end(); it != aList.begin();) {
        --it;
        if (!it->is_object())
            continue;
        if (syncreply::Text(*it, "scmd") == QLatin1String("wr")
            && getRoomType(syncreply::Text(*it, "rmid")) == rtSecret
            && getTalkIdByTalkNUserID(syncreply::Text(*it, "from")) == myTalkId)
            it = aList.erase(it);
    }
}

// The order within a table matters: filter, hand over, then move the number. Moving it first would
// skip a batch for good if the handler refused it or threw.
bool TMsgSyncThread::doMsgSync(
    const QString& aTable, nlohmann::ordered_json& aReply, TMsgSyncAgtStatus& aStatus, bool& aFirstIMBatch)
{
    const std::optional<qint64> seq = syncreply::Int64(aReply, "seq");
    const auto list = aReply.find("msglist");
    const bool hasList = list != aReply.end();
    if (aTable == TClientMsgSyncAgent::kTableIM) {
        if (hasList) {
            decSecretMsgs(*list);
            if (!FAgent.DoIMParse(aStatus, *list))
                return false;
        }
        // A reply without "seq" leaves the number where it was. One without a list still moves it.
        if (seq)
            FAgent.SetLastPrivSeq(*seq);
        // Taken after the number moved, so it includes this batch. If the first batch with a list
        // reaches 150 and the second 180, the status keeps 150.
        if (hasList && aFirstIMBatch) {
            aFirstIMBatch = false;
            aStatus.setLastSeqs(FAgent.getLastPrivSeq(), FAgent.getLastCommSeq());
        }
    } else if (aTable == TClientMsgSyncAgent::kTableAL) {
        // Blocks the worker until the main thread has run the handler, or until a stop withdraws
        // the batch, which counts as not handed over.
        if (hasList && !RunALParseOnMainThread(*list))
            return false;
        if (seq)
            FAgent.SetLastCommSeq(*seq);
    }
    return true;
}

// Goes through the same setters as a normal batch, so a lower number from the server is ignored
// and a greater one is written to the file. A table without a number is left alone.
void TMsgSyncThread::UpdateSyncNo(const QString& aTable, const nlohmann::ordered_json& aReply)
{
    const std::optional<qint64> seq = syncreply::Int64(aReply, "seq");
    if (!seq)
        return;
    if (aTable == TClientMsgSyncAgent::kTableIM)
        FAgent.SetLastPrivSeq(*seq);
    else if (aTable == TClientMsgSyncAgent::kTableAL)
        FAgent.SetLastCommSeq(*seq);
}

void TMsgSyncThread::MakeEvtMsg(std::unique_ptr<TMsgSyncAgtStatus> aStatus, bool aIsIMSync)
{
    SendEvtMsg(std::make_unique<TSyncAgentMessage>(std::move(aStatus), aIsIMSync));
}

// Handles one request. Once a request is taken, all paths, failures and stops included, end in
// MakeEvtMsg, so the owner is told about each run; leave the loop with break, not with return.
uint8_t TMsgSyncThread::ProcessQ()
{
    std::unique_ptr<TAgtReqData> request = FpReqMsgQ.Pop();
    if (!request)
        return pqQueueEmpty;
    auto status = std::make_unique<TMsgSyncAgtStatus>(*request);
    uint8_t result = pqRequestFailed;
    try {
        const nlohmann::ordered_json& desc = request->RequestJson();
        // Stays true through batches that carry no list, so the numbers recorded in the status
        // belong to the first batch with messages.
        bool firstIMBatch = true;
        while (!StopRequested()) {
            const nlohmann::ordered_json query = MakeSyncQry(desc, request->getIsSyncModeForRestore());
            if (query.is_null()) {
                AddLog(lolWarn, QStringLiteral("MakeSyncQry failure"));
                status->setWorkErrMsg(QStringLiteral("MakeSyncQry failure"));
                break;
            }
            const QString table = syncreply::Text(query, "tbl");
            std::optional<TSyncAnswer> answer = PostSyncQuery(FpRestClient, query, *status, result,
                QStringLiteral("TMsgSyncThread"), QStringLiteral("Msg Sync Failed."));
            if (!answer)
                break;
            nlohmann::ordered_json& reply = answer->Reply;
            if (answer->Code != 0) {
                // The run still ends with this code and fetches nothing more; the new number takes
                // effect with the next request.
                if (answer->Code == TAgtReqStatus::kResultSeqReset)
                    UpdateSyncNo(table, reply);
                status->setWorkErrCode(answer->Code);
                break;
            }
            // The table's number has not moved here, so the next request for it gets the same
            // batch again.
            if (!doMsgSync(table, reply, *status, firstIMBatch)) {
                AddLog(
                    lolWarn, QStringLiteral("TMsgSyncThread.ProcessQ / batch not handed over, sync stopped"));
                status->setWorkErrMsg(QStringLiteral("Msg Sync Parse Failed."));
                // PostSyncQuery received result by reference and may have changed it, so it is set
                // back to failed.
                result = pqRequestFailed;
                break;
            }
            if (!syncreply::MoreMsg(reply)) {
                status->setWorkResult(true);
                break;
            }
            // More waits: the next batch must start past this one, else the server is stuck.
            if (TableSeq(table) == syncreply::Int64(query, "seq")) {
                // Reached when the number is still the one asked with: a query from 100 answered
                // with 100, or with a lower number the setter ignored. A table without a number
                // compares none with none and stops here too.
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
    // The request is read once more here, so it must stay owned by this function until the end.
    MakeEvtMsg(std::move(status), request->getIsIMSyncReq());
    return result;
}

// Returns what the handler returned, or false when a stop withdrew the batch. The caller's list
// must not change or go away during the call, since the main thread reads it directly.
bool TMsgSyncThread::RunALParseOnMainThread(const nlohmann::ordered_json& aList)
{
    std::unique_lock<std::mutex> lock(FALLock);
    // Batch and state are set before the post, under the lock, so the callback cannot find a
    // half-prepared hand-over.
    FALBatch = &aList;
    FALState = THandOverState::hoWaiting;
    FALCall->Post();
    // The state decides, not the wake-up: the wait also returns when its time slice ends or for no
    // reason.
    while (FALState != THandOverState::hoDone) {
        // Waits in slices because a stop request does not signal this condition. Without them, a
        // main thread joining the worker and a worker waiting for the main thread would block each
        // other.
        FALDone.wait_for(lock, kStopCheckSlice);
        // Once the main thread runs the handler it is not joining us: wait it out.
        if (FALState == THandOverState::hoWaiting && StopRequested()) {
            FALBatch = nullptr;
            // If the posted call still runs later, it finds hoIdle and returns without touching
            // the reply, which may be gone by then.
            FALState = THandOverState::hoIdle;
            return false;
        }
    }
    FALBatch = nullptr;
    FALState = THandOverState::hoIdle;
    return FALResult;
}

// The main thread's half of the hand-over: claims the batch, runs the handler with the lock
// released, then publishes the result.
void TMsgSyncThread::RunALParse()
{
    const nlohmann::ordered_json* batch = nullptr;
    {
        const std::lock_guard<std::mutex> lock(FALLock);
        if (FALState != THandOverState::hoWaiting)
            return;
        // From here on the worker no longer withdraws, which keeps the batch pointer valid while
        // the handler runs unlocked.
        FALState = THandOverState::hoRunning;
        batch = FALBatch;
    }
    // Stays false if the handler throws, so such a batch counts as not handed over and the worker,
    // still waiting, is released all the same.
    bool handled = false;
    try {
        handled = FAgent.DoALParse(*batch);
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TMsgSyncThread.DoALParse", e));
    }
    {
        const std::lock_guard<std::mutex> lock(FALLock);
        // Set together with the state under one lock, so the worker never sees hoDone with an old
        // result.
        FALResult = handled;
        FALState = THandOverState::hoDone;
    }
    FALDone.notify_one();
}

// ---- TClientMsgSyncAgent -------------------------------------------------------

TClientMsgSyncAgent::TClientMsgSyncAgent(const QString& aHostAddr, int aHostPort, const QString& aUri)
    : TClientBaseAgent(aHostAddr, aHostPort, aUri)
{
}

// The worker is stopped first, so that no number can move after the final store.
TClientMsgSyncAgent::~TClientMsgSyncAgent()
{
    StopWorkThread(); // the worker uses this object's members
    storeLastSeq();
}

void TClientMsgSyncAgent::setSettingFilePath(const QString& aFolder)
{
    FSettingFilePath = aFolder + syncini::kMsgSyncFileName;
}

void TClientMsgSyncAgent::requestSync(const QString& aTableType)
{
    // Unknown tables are ignored without a log entry or a completion event.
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
    // Duplicates are judged per table, so a request for one table does not hold back one for the
    // other.
    request->setDuplicationType(aTableType);
    request->setIsIMSyncReq(isIM);
    // Restore mode is carried by a single request for the private table; it is cleared here in
    // memory, as loadLastSeq has already done in the file.
    if (isIM && FIsRestoreMode) {
        AddLog(lolInfo, QStringLiteral("TClientMsgSyncAgent.requestSync / Request RestoreMode"));
        FIsRestoreMode = false;
        request->setIsSyncModeForRestore(true);
    }
    RequestMsg(std::move(request));
}

// Adds the agent's identity and authenticator as they are at queueing time. A null request is
// ignored.
void TClientMsgSyncAgent::RequestMsg(std::unique_ptr<TAgtReqData> aData)
{
    if (!aData)
        return;
    aData->setTalkID(getTalkID());
    aData->setSTID(getStID());
    aData->setAuth(getAuthenticator());
    Request(std::move(aData));
}

void TClientMsgSyncAgent::SetLastPrivSeq(qint64 aValue)
{
    SetLastSeq(FLastPrivSeq, syncini::kLastPrivSeq, aValue, ".SetLastPrivSeq");
}

void TClientMsgSyncAgent::SetLastCommSeq(qint64 aValue)
{
    SetLastSeq(FLastCommSeq, syncini::kLastCommSeq, aValue, ".SetLastCommSeq");
}

// Raises a number and writes it. From 120, a value of 110 or 120 again changes nothing and leaves
// the file alone.
void TClientMsgSyncAgent::SetLastSeq(
    std::atomic<qint64>& aSeq, const QString& aKey, qint64 aValue, const char* aMethod)
{
    // Held over both the comparison and the write; otherwise two threads could leave the lower of
    // their numbers in the file.
    const std::lock_guard<std::mutex> lock(FSeqLock);
    if (aValue <= aSeq)
        return;
    aSeq = aValue;
    if (!FIsPubDev)
        WriteSeqs({ { aKey, aValue } }, aMethod);
}

// Both callers hold FSeqLock, and the file lock comes second, as in loadLastSeq. A failure is
// logged and not passed on, so the number in memory stays ahead of the file.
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

// Runs on the worker. Without a handler the batch counts as taken, so the numbers move on; a
// handler that returns false stops the run.
bool TClientMsgSyncAgent::DoIMParse(TMsgSyncAgtStatus& aStatus, const nlohmann::ordered_json& aJsonArr)
{
    return !FOnSyncIMMsgParse || FOnSyncIMMsgParse(aStatus, aJsonArr);
}

// Same rule as DoIMParse, but called on the main thread through RunALParse.
bool TClientMsgSyncAgent::DoALParse(const nlohmann::ordered_json& aJsonArr)
{
    return !FOnSyncALMsgParse || FOnSyncALMsgParse(aJsonArr);
}

void TClientMsgSyncAgent::DoActivate()
{
    // Comes before the base call, so that a run cannot start from numbers not yet read from the
    // file.
    loadLastSeq();
    TClientBaseAgent::DoActivate();
}

std::unique_ptr<TAgentWorkThread> TClientMsgSyncAgent::CreateWorkThread()
{
    return std::make_unique<TMsgSyncThread>(*this);
}

void TClientMsgSyncAgent::loadLastSeq()
{
    // A public device goes on from the numbers in memory and does not look at the file.
    if (FIsPubDev)
        return;
    const std::lock_guard<std::mutex> lock(FSeqLock);
    const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(FSettingFilePath));
    TSyncIni ini(FSettingFilePath);
    // The file's numbers replace those in memory, also when lower. A number
    // that does not read leaves the one in memory.
    const auto load = [&](std::atomic<qint64>& aSeq, const QString& aKey) {
        // A missing entry reads as -1, which is a valid number here and replaces the one in
        // memory; text such as "12a" fails to convert and does not.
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
    FIsRestoreMode = ini.ReadBool(syncini::kMsgSyncSection, syncini::kRestoreMode, false);
    if (FIsRestoreMode) {
        // Cleared at once, so the restore is asked for in one session only. The file is rewritten
        // just in this case.
        ini.WriteBool(syncini::kMsgSyncSection, syncini::kRestoreMode, false);
        try {
            ini.UpdateFile();
        } catch (const std::exception& e) {
            AddLog(lolError,
                QStringLiteral("TClientMsgSyncAgent.loadLastSeq / Exception : ")
                    + QString::fromUtf8(e.what()));
        }
    }
}

// Writes both numbers in one update, which gives a number whose earlier write failed another
// chance to reach the file.
void TClientMsgSyncAgent::storeLastSeq()
{
    if (FIsPubDev)
        return;
    const std::lock_guard<std::mutex> lock(FSeqLock);
    WriteSeqs({ { syncini::kLastCommSeq, FLastCommSeq }, { syncini::kLastPrivSeq, FLastPrivSeq } },
        ".storeLastSeq");
}
