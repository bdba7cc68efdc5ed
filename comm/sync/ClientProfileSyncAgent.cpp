/*
 * Runs profile and presence-state syncs on a worker thread, one queued request at a time.
 * requestSync puts a descriptor in the queue; ProcessQ takes it, turns it into a query, checks the
 * reply, passes its list to the parse handler and asks again from the reply's date while more
 * waits. The run's status then goes to the main thread, and after that hand-over the dates it
 * reached become the ones the next run asks from. Each date exists twice, as asked from and as
 * kept in the file, both under one lock. Activation must load the dates before the worker starts.
 */
#include "comm/sync/ClientProfileSyncAgent.h"

#include "comm/sync/SyncQuery.h"
#include "comm/sync/SyncReply.h"
#include "foundation/base/SyncIni.h"

#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"

#include <algorithm>

namespace {
constexpr int kProfileSyncVersion = 2;
const QString kProfileTable = QStringLiteral("pa");

// The sync type a reply names; 0 when it names none of 0 to 2.
ESyncType ReplySyncType(const nlohmann::ordered_json& aReply)
{
    const std::optional<qint64> type = syncreply::Int64(aReply, "synctype");
    // The bounds are tested on the 64-bit number before the cast, so a reply with 7 or -1 becomes
    // stAll instead of an enum value the code has no branch for.
    return type && *type >= stAll && *type <= stStateOnly ? ESyncType(*type) : stAll;
}

// A reply's "msglist", when it has one, is what its sync type sends: the
// state text, or a list of profile objects.
bool ValidMsgList(const nlohmann::ordered_json& aReply)
{
    const auto list = aReply.find("msglist");
    // A reply without a list is valid: doProfileSync then skips the handler and just notes the
    // date.
    if (list == aReply.end())
        return true;
    // A missing "synctype" reads as stAll, so a text list is accepted only when the reply itself
    // says it is a state batch.
    return ReplySyncType(aReply) == stStateOnly ? list->is_string() : syncreply::IsObjectArray(*list);
}
} // namespace

// ---- TProfileSyncAgtStatus -----------------------------------------------------

TProfileSyncAgtStatus::TProfileSyncAgtStatus(const TAgtReqData& aReqData)
    : TAgtReqStatus(aReqData)
    , FRequestedType(ESyncType(std::clamp<qint64>(
          syncreply::Int64(aReqData.RequestJson(), "synctype").value_or(stAll), stAll, stStateOnly)))
    , FRequestedDate(syncreply::Text(aReqData.RequestJson(), "manualdate"))
{
}

// Called once per handed-over batch, so the last non-blank date of a type wins. The type is the
// one the reply names, not the requested one, and a date that comes with stAll is stored in
// neither field.
void TProfileSyncAgtStatus::setReachedDate(ESyncType aType, const QString& aDate)
{
    // A later batch without a date must not wipe the date an earlier batch of the run reached.
    if (aDate.trimmed().isEmpty())
        return;
    if (aType == stProfileOnly)
        FReachedProfDate = aDate;
    else if (aType == stStateOnly)
        FReachedStaDate = aDate;
}

// ---- TProfileSyncThread --------------------------------------------------------

class TProfileSyncThread : public TAgentWorkThread {
public:
    explicit TProfileSyncThread(TClientProfileSyncAgent& aOwner)
        : TAgentWorkThread(aOwner)
        , FAgent(aOwner)
    {
    }

protected:
    uint8_t ProcessQ() override;
    void ProcessAsyncMsgQ() override
    {
        DeliverWorkComplete(
            QStringLiteral("TMsgSyncThread.ProcessMessage / FonWorkComplete Event Handler is not defined."));
    }
    // The owner has the run's profiles: the next run asks from the dates they
    // reached; the file follows once the owner has stored them.
    void AfterHandOver(const TAgtReqStatus& aStatus) override
    {
        // The downcast holds because ProcessQ sends no other kind of status; a new message type
        // sent from this thread would break it.
        const auto& status = static_cast<const TProfileSyncAgtStatus&>(aStatus);
        // The work result is not looked at: if a run fails on its third batch, the dates of the
        // first two still count, since the handler has already had those batches.
        FAgent.AdvanceDates(status.getReachedProfDate(), status.getReachedStaDate());
    }

private:
    // The query of one batch, from aPageDate when not empty; null when the
    // descriptor names no table.
    nlohmann::ordered_json MakeSyncQry(const nlohmann::ordered_json& aDesc, const QString& aPageDate) const;
    // Hands one successful batch to the parser and notes the date it reached.
    void doProfileSync(
        const QString& aTable, const nlohmann::ordered_json& aReply, TProfileSyncAgtStatus& aStatus);

    TClientProfileSyncAgent& FAgent;
};

// Picks the start date in a fixed order: the date of the previous reply, then the descriptor's
// manual date, then the agent's date for the sync type. With a manual date of D1 and a first reply
// that reached D2, the first query asks from D1 and the second from D2.
nlohmann::ordered_json TProfileSyncThread::MakeSyncQry(
    const nlohmann::ordered_json& aDesc, const QString& aPageDate) const
{
    // The null pointer becomes a JSON null, which ProcessQ tests with is_null to end the run.
    if (!aDesc.contains("notitype"))
        return nullptr;
    const qint64 syncType = syncreply::Int64(aDesc, "synctype").value_or(stAll);
    nlohmann::ordered_json query = {
        { "talkid", FAgent.getTalkID().toStdString() },
        { "tbl", syncreply::Text(aDesc, "notitype").toStdString() },
        { "synctype", syncType },
    };
    QString date = aPageDate;
    // The manual date applies to the first batch alone. Were it to win over the page date, each
    // further query would fetch the same batch again.
    if (date.isEmpty()) {
        const QString manualDate = syncreply::Text(aDesc, "manualdate");
        if (!manualDate.trimmed().isEmpty())
            date = manualDate;
        else if (syncType == stProfileOnly)
            date = FAgent.getLastDomProfDate();
        else if (syncType == stStateOnly)
            date = FAgent.getLastDomStaDate();
    }
    // For stAll without a manual date neither branch above sets a date, so the query goes out
    // without the "date" key rather than with an empty one.
    if (!date.isEmpty())
        query["date"] = date.toStdString();
    query["ver"] = kProfileSyncVersion;
    return query;
}

// Expects a reply that ValidMsgList has passed: the branches below take the list as text or as an
// array without testing it again.
void TProfileSyncThread::doProfileSync(
    const QString& aTable, const nlohmann::ordered_json& aReply, TProfileSyncAgtStatus& aStatus)
{
    if (aTable != kProfileTable)
        return;
    const QString date = syncreply::Text(aReply, "date");
    const ESyncType syncType = ReplySyncType(aReply);
    if (const auto list = aReply.find("msglist"); list != aReply.end()) {
        // stMaxCount is the status's initial value and marks that no batch with a list has come
        // yet. The values are set before the handler runs, so it already finds them in the status
        // on the first batch.
        if (aStatus.getLastSyncType() == stMaxCount)
            aStatus.setLastSync(syncType, date);
        if (syncType == stStateOnly)
            FAgent.DoProfileParse(aStatus, nullptr, syncreply::Text(aReply, "msglist"));
        else
            FAgent.DoProfileParse(aStatus, *list, QString());
    }
    // Noted after the handler returns, so if it throws, the reached date stays at the previous
    // batch and the next run fetches this one again.
    aStatus.setReachedDate(syncType, date);
}

// Handles one request per call. Apart from an empty queue, each way out of the loop, including a
// stop or an exception, leads to the single SendEvtMsg at the end, so new failure paths should
// break out rather than return.
uint8_t TProfileSyncThread::ProcessQ()
{
    std::unique_ptr<TAgtReqData> request = FpReqMsgQ.Pop();
    if (!request)
        return pqQueueEmpty;
    auto status = std::make_unique<TProfileSyncAgtStatus>(*request);
    // Starts as failed, so a stop or an unusable descriptor before the first post is not reported
    // as success. PostSyncQuery gets it by reference and may change it, which is why later
    // failures set it again.
    uint8_t result = pqRequestFailed;
    try {
        const nlohmann::ordered_json& desc = request->RequestJson();
        QString pageDate; // the date the previous reply reached
        // The stop flag is looked at between batches; the work result is then left unset, while
        // the dates reached so far stay in the status.
        while (!StopRequested()) {
            const nlohmann::ordered_json query = MakeSyncQry(desc, pageDate);
            if (query.is_null()) {
                AddLog(lolWarn, QStringLiteral("MakeSyncQry failure"));
                status->setWorkErrMsg(QStringLiteral("MakeSyncQry failure"));
                break;
            }
            const std::optional<TSyncAnswer> answer = PostSyncQuery(FpRestClient, query, *status, result,
                QStringLiteral("TProfileSyncThread"), QStringLiteral("Profile Sync Failed."));
            if (!answer)
                break;
            const nlohmann::ordered_json& reply = answer->Reply;
            // The server answered but refused: its code goes to the status for the owner, and
            // nothing from the reply is parsed.
            if (answer->Code != srOk) {
                status->setWorkErrCode(TServerResult(answer->Code));
                break;
            }
            // Checked before the hand-over, so a list of the wrong kind never reaches the handler
            // and its date is not noted.
            if (!ValidMsgList(reply)) {
                AddLog(lolError, QStringLiteral("TProfileSyncThread.ProcessQ / msglist of the wrong kind"));
                status->setWorkErrMsg(QStringLiteral("Invalid Return JSON"));
                result = pqRequestFailed;
                break;
            }
            doProfileSync(syncreply::Text(query, "tbl"), reply, *status);
            if (!syncreply::MoreMsg(reply)) {
                status->setWorkResult(true);
                break;
            }
            // More waits: the next batch asks from the date this one reached,
            // which must have moved, else the server is stuck.
            const QString replyDate = syncreply::Text(reply, "date");
            // Dates are compared as text and for equality only. If the query asked from D2 and the
            // reply says D2 again with more waiting, the loop would never end. By now the batch
            // has been handed over, so stopping loses nothing of it.
            if (replyDate.trimmed().isEmpty() || replyDate == syncreply::Text(query, "date")) {
                AddLog(lolWarn,
                    QStringLiteral("TProfileSyncThread.ProcessQ / moremsg without a new date, sync stopped"));
                status->setWorkErrMsg(QStringLiteral("Profile Sync Stalled."));
                result = pqRequestFailed;
                break;
            }
            pageDate = replyDate;
        }
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TProfileSyncThread.ProcessQ / Exception : ") + QString::fromUtf8(e.what()));
        // The exception may come from the parse handler as well as from the JSON or network code,
        // so the run is marked failed whatever was set before.
        status->setWorkResult(false);
        status->setWorkErrMsg(QString::fromUtf8(e.what()));
        result = pqRequestFailed;
    }
    // Ownership of the status, with the parser object in it, passes to the message here; the
    // worker must not touch it afterwards.
    SendEvtMsg(std::make_unique<TSyncAgentMessage>(std::move(status), false));
    return result;
}

// ---- TClientProfileSyncAgent ---------------------------------------------------

TClientProfileSyncAgent::TClientProfileSyncAgent(const QString& aHostAddr, int aHostPort, const QString& aUri)
    : TClientBaseAgent(aHostAddr, aHostPort, aUri)
{
}

// The stop has to happen in this destructor and not be left to the base class, whose destructor
// runs when the dates, the lock and the handler are already destroyed.
TClientProfileSyncAgent::~TClientProfileSyncAgent()
{
    StopWorkThread(); // the worker uses this object's members
}

void TClientProfileSyncAgent::setSettingFilePath(const QString& aFolder)
{
    // Plain joining of two strings: a folder passed without its final separator would have the
    // file name glued to its last part.
    FSettingFilePath = aFolder + syncini::kProfileSyncFileName;
}

void TClientProfileSyncAgent::requestSync(
    const QString& aTableType, ESyncType aSyncType, const QString& aManualDate)
{
    // The kept date is not put in the descriptor. MakeSyncQry reads it when the run starts, so a
    // request that waited behind another one asks from the date that one reached.
    const nlohmann::ordered_json desc = {
        { "notitype", aTableType.toStdString() },
        { "talkid", getTalkID().toStdString() },
        { "tbl", aTableType.toStdString() },
        { "synctype", int(aSyncType) },
        { "manualdate", aManualDate.toStdString() },
    };
    auto request = std::make_unique<TAgtReqData>(desc);
    request->setAllowDuplication(false);
    // The key holds the sync type and nothing else, for example "ProfileSync1". A request with
    // another manual date therefore also counts as a duplicate while one of its type waits.
    request->setDuplicationType(QStringLiteral("ProfileSync%1").arg(int(aSyncType)));
    RequestMsg(std::move(request));
}

void TClientProfileSyncAgent::requestSyncManual(int aSyncInterval)
{
    const auto now = FNow ? FNow() : std::chrono::steady_clock::now();
    // The cast drops fractions: with an interval of 10, a call after 9.9 seconds counts as 9 and
    // is ignored. An interval of 0 lets each call through.
    if (FLastProfileManualSyncDate
        && std::chrono::duration_cast<std::chrono::seconds>(now - *FLastProfileManualSyncDate).count()
            < aSyncInterval)
        return;
    requestSync(kProfileTable, stStateOnly, QString());
    FLastProfileManualSyncDate = now;
}

// Returns a copy made under the lock, because the worker reads this date while the main thread may
// be replacing it.
QString TClientProfileSyncAgent::getLastDomProfDate() const
{
    const std::lock_guard<std::mutex> lock(FDateLock);
    return FLastDomProfDate.Asked;
}

QString TClientProfileSyncAgent::getLastDomStaDate() const
{
    const std::lock_guard<std::mutex> lock(FDateLock);
    return FLastDomStaDate.Asked;
}

// Each of the two calls takes FDateLock itself. The mutex is not recursive, so holding it here
// around both would deadlock.
void TClientProfileSyncAgent::SetLastDomProfDate(const QString& aValue)
{
    AdvanceDates(aValue, QString());
    KeepSyncedDates(aValue, QString());
}

void TClientProfileSyncAgent::SetLastDomStaDate(const QString& aValue)
{
    AdvanceDates(QString(), aValue);
    KeepSyncedDates(QString(), aValue);
}

// Moves only the asked-from side, so until KeepSyncedDates is called it may be ahead of the file.
// Both dates change under one lock.
void TClientProfileSyncAgent::AdvanceDates(const QString& aProfDate, const QString& aStaDate)
{
    const std::lock_guard<std::mutex> lock(FDateLock);
    // An empty date would make the next request ask with "date":"".
    if (!aProfDate.trimmed().isEmpty())
        FLastDomProfDate.Asked = aProfDate;
    if (!aStaDate.trimmed().isEmpty())
        FLastDomStaDate.Asked = aStaDate;
}

// Must be called without FDateLock, which KeepDate takes for each date in turn. The last argument
// is just the method name for the error log.
void TClientProfileSyncAgent::KeepSyncedDates(const QString& aProfDate, const QString& aStaDate)
{
    KeepDate(FLastDomProfDate, syncini::kLastDomProfDate, aProfDate, ".SetLastDomProfDate");
    KeepDate(FLastDomStaDate, syncini::kLastDomStaDate, aStaDate, ".SetLastDomStaDate");
}

// Records the date as kept, in memory and in the file; the date the next run asks from is not
// touched.
void TClientProfileSyncAgent::KeepDate(
    TSyncDate& aDate, const QString& aKey, const QString& aValue, const char* aMethod)
{
    if (aValue.trimmed().isEmpty())
        return;
    const std::lock_guard<std::mutex> lock(FDateLock);
    // Spares a rewrite of the file when a run ended on the date already there.
    if (aValue == aDate.Kept)
        return;
    aDate.Kept = aValue;
    if (FIsPubDev)
        return;
    try {
        // Taken while FDateLock is held, in the same order as in loadLastDate; the reverse order
        // elsewhere could deadlock. As both stay held during the write, a getter may have to wait
        // for the disk.
        const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(FSettingFilePath));
        TSyncIni ini(FSettingFilePath);
        ini.WriteString(syncini::kProfileSyncSection, aKey, aValue);
        ini.UpdateFile();
    } catch (const std::exception& e) {
        // The message ends with " / filepath : " and the file.
        AddLog(lolError,
            QStringLiteral("TClientProfileSyncAgent") + QLatin1String(aMethod)
                + QStringLiteral(" / exception : ") + QString::fromUtf8(e.what()));
    }
}

// Runs on the worker, from doProfileSync. Without a handler the batch is skipped and the run goes
// on, so its date still advances.
void TClientProfileSyncAgent::DoProfileParse(
    TProfileSyncAgtStatus& aStatus, const nlohmann::ordered_json& aProfileJsonArr, const QString& aStatusList)
{
    if (FOnSyncProfileParse)
        FOnSyncProfileParse(aStatus, aProfileJsonArr, aStatusList);
}

void TClientProfileSyncAgent::DoActivate()
{
    // Has to come before the base call: a worker already running could build its first query from
    // dates not yet loaded.
    loadLastDate();
    TClientBaseAgent::DoActivate();
}

std::unique_ptr<TAgentWorkThread> TClientProfileSyncAgent::CreateWorkThread()
{
    return std::make_unique<TProfileSyncThread>(*this);
}

// Sets the asked-from and kept sides of each date to the same value, so the two start level and
// keeping that value again writes nothing.
void TClientProfileSyncAgent::loadLastDate()
{
    const std::lock_guard<std::mutex> lock(FDateLock);
    // A public device starts from the default dates at each activation and never opens the file,
    // so its restore flag is not read either.
    if (FIsPubDev) {
        FLastDomProfDate = { syncini::kDefaultSyncDate, syncini::kDefaultSyncDate };
        FLastDomStaDate = { syncini::kDefaultSyncDate, syncini::kDefaultSyncDate };
        return;
    }
    try {
        const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(FSettingFilePath));
        TSyncIni ini(FSettingFilePath);
        // A stored empty date counts as none.
        const auto read = [&ini](const QString& aKey) {
            const QString date
                = ini.ReadString(syncini::kProfileSyncSection, aKey, syncini::kDefaultSyncDate);
            return date.trimmed().isEmpty() ? syncini::kDefaultSyncDate : date;
        };
        QString profDate = read(syncini::kLastDomProfDate);
        // The profile date starts over while the state date is still read from the file. The
        // default is also written back, so that a session ending before any profile is stored does
        // not bring the old date back.
        if (FIsNeedDomProfDate) {
            profDate = syncini::kDefaultSyncDate;
            AddLog(lolSysInfo,
                QStringLiteral(
                    "TClientProfileSyncAgent.loadLastDate / DomProfDate Cleared. Default BaseTick : ")
                    + profDate);
            ini.WriteString(syncini::kProfileSyncSection, syncini::kLastDomProfDate, profDate);
        } else {
            AddLog(lolInfo,
                QStringLiteral("TClientProfileSyncAgent.loadLastDate / DomProfDate loaded. Last BaseTick : ")
                    + profDate);
        }
        FLastDomProfDate = { profDate, profDate };
        const QString staDate = read(syncini::kLastDomStaDate);
        FLastDomStaDate = { staDate, staDate };
        FIsRestoreMode = ini.ReadBool(syncini::kProfileSyncSection, syncini::kRestoreMode, false);
        // The flag is good for one activation: it is cleared in the file but stays set in memory.
        if (FIsRestoreMode)
            ini.WriteBool(syncini::kProfileSyncSection, syncini::kRestoreMode, false);
        // Dates and flag are already in memory here, so a failed write is logged and does not undo
        // them.
        ini.UpdateFile();
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TClientProfileSyncAgent.loadLastDate / exception : ")
                + QString::fromUtf8(e.what()));
    }
}
