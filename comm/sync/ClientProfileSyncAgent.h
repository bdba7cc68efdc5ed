#pragma once
// The profile sync agent: fetches the profile changes and the presence-state
// changes of the domain's users since the last change date seen, from the
// server table "pa", batch by batch while the server says more wait. The
// batches are collected on the worker by a TSyncProfileParser that the
// OnSyncProfileParse handler makes; the owner applies it on the main thread
// in OnWorkComplete. The two dates (profiles, states) are kept in
// profilesync.ini of the account folder.
//
// Each batch after the first asks from the date the previous reply returned.
// The dates a run reached are asked from by the next run once OnWorkComplete
// took the run's status (and with it the profiles) on the main thread: a run
// whose status is dropped (the agent was switched off before the delivery)
// leaves the dates, and the next run fetches the same changes again. The file
// moves only when the owner says the run's profiles are stored
// (KeepSyncedDates), which may be many turns of the event loop later: a quit or
// a crash in between leaves the next session asking from where the store ends.
// An empty date is never kept. A run ends on any non-zero result, and as a
// failure when the server says more wait without moving its date or sends a
// "msglist" of the wrong kind. Every run ends with one OnWorkComplete on the
// main thread.
#include "comm/agent/ClientBaseAgent.h"
#include "comm/sync/SyncProfileParser.h"
#include "foundation/base/TalkTypes.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

// The result of one profile sync request.
class TProfileSyncAgtStatus : public TAgtReqStatus {
public:
    explicit TProfileSyncAgtStatus(const TAgtReqData& aReqData);

    // What the run was asked for (requestSync): its sync type and manual date.
    ESyncType getRequestedType() const { return FRequestedType; }
    QString getRequestedDate() const { return FRequestedDate; }

    // Made by OnSyncProfileParse on the run's first batch; null until then.
    TSyncProfileParser* getParserObj() const { return FParserObj.get(); }
    void setParserObj(std::unique_ptr<TSyncProfileParser> aValue) { FParserObj = std::move(aValue); }
    // Sync type and "date" of the run's first batch that carried a "msglist";
    // stMaxCount when none did. The date is empty when the server gave none:
    // it is then no date to keep.
    ESyncType getLastSyncType() const { return FLastSyncType; }
    QString getLastSyncDate() const { return FLastSyncDate; }
    void setLastSync(ESyncType aType, const QString& aDate)
    {
        FLastSyncType = aType;
        FLastSyncDate = aDate;
    }
    // The profile and state dates the run's batches reached; empty when none did.
    QString getReachedProfDate() const { return FReachedProfDate; }
    QString getReachedStaDate() const { return FReachedStaDate; }
    void setReachedDate(ESyncType aType, const QString& aDate);

private:
    std::unique_ptr<TSyncProfileParser> FParserObj;
    ESyncType FRequestedType;
    QString FRequestedDate;
    ESyncType FLastSyncType = stMaxCount;
    QString FLastSyncDate;
    QString FReachedProfDate;
    QString FReachedStaDate;
};

// Worker: one batch; aProfileJsonArr is the profile array (null for a state
// batch), aStatusList the state text (empty for a profile batch). Neither is kept.
using TSyncProfileParsingNotify = std::function<void(TProfileSyncAgtStatus& aStatusObj,
    const nlohmann::ordered_json& aProfileJsonArr, const QString& aStatusList)>;

class TClientProfileSyncAgent : public TClientBaseAgent {
public:
    using TNowSource = std::function<std::chrono::steady_clock::time_point()>;

    TClientProfileSyncAgent(const QString& aHostAddr, int aHostPort, const QString& aUri);
    ~TClientProfileSyncAgent() override;

    // Any thread: queues a sync of aTableType ("pa") and aSyncType, unless
    // one of that sync type already waits. A manual date that is not blank is
    // asked from instead of the kept date.
    void requestSync(const QString& aTableType, ESyncType aSyncType, const QString& aManualDate);
    // Main thread: a state-only sync when at least aSyncInterval whole seconds
    // passed since the last one queued here (the first call always queues).
    void requestSyncManual(int aSyncInterval);

    // Any thread: the dates the next run asks from. The setters keep a
    // different, non-empty date and write it to the file (not on a public device).
    QString getLastDomProfDate() const;
    void SetLastDomProfDate(const QString& aValue);
    QString getLastDomStaDate() const;
    void SetLastDomStaDate(const QString& aValue);
    // Main thread: everything of the runs up to these dates is stored, so the
    // file may say so; an empty date leaves its line.
    void KeepSyncedDates(const QString& aProfDate, const QString& aStaDate);
    // Worker, at a run's hand-over: the next run asks from aProfDate and
    // aStaDate (when not empty); the file waits for KeepSyncedDates.
    void AdvanceDates(const QString& aProfDate, const QString& aStaDate);

    // Set before activation: the account folder (ending in a separator),
    // whether this is a public device (no file), and whether the profile date
    // starts over from the default (the account's profile was never set up).
    void setSettingFilePath(const QString& aFolder);
    QString getSettingFileName() const { return FSettingFilePath; }
    bool getIsPubDev() const { return FIsPubDev; }
    void setIsPubDev(bool aValue) { FIsPubDev = aValue; }
    bool getIsNeedDomProfDate() const { return FIsNeedDomProfDate; }
    void setIsNeedDomProfDate(bool aValue) { FIsNeedDomProfDate = aValue; }
    bool getIsRestoreMode() const { return FIsRestoreMode; }

    void setOnSyncProfileParse(TSyncProfileParsingNotify aValue) { FOnSyncProfileParse = std::move(aValue); }
    // The clock of requestSyncManual; the default is the steady clock.
    void setNowSource(TNowSource aNow) { FNow = std::move(aNow); }

    void DoProfileParse(TProfileSyncAgtStatus& aStatus, const nlohmann::ordered_json& aProfileJsonArr,
        const QString& aStatusList);

protected:
    // Reads the dates and the restore flag from the file, then starts the worker.
    void DoActivate() override;
    std::unique_ptr<TAgentWorkThread> CreateWorkThread() override;

private:
    // A date as the next run asks from it and as the file holds it.
    struct TSyncDate {
        QString Asked;
        QString Kept;
    };

    void loadLastDate();
    void KeepDate(TSyncDate& aDate, const QString& aKey, const QString& aValue, const char* aMethod);

    mutable std::mutex FDateLock; // a date and its file line change together
    TSyncDate FLastDomProfDate;
    TSyncDate FLastDomStaDate;
    QString FSettingFilePath;
    bool FIsPubDev = false;
    bool FIsNeedDomProfDate = false;
    bool FIsRestoreMode = false;
    std::optional<std::chrono::steady_clock::time_point> FLastProfileManualSyncDate;
    TNowSource FNow;
    TSyncProfileParsingNotify FOnSyncProfileParse;
};
