#pragma once
// The message sync agent: fetches new messages of the server's two message
// tables by sequence number, "im" (the user's own messages and rooms) and
// "al" (messages for the whole domain), batch by batch while the server says
// more wait, and remembers per table the last number it handed over in
// msgsync.ini of the account folder, so the next run resumes there.
//
// A table's number moves only after its batch was handed over: a private
// batch to OnSyncIMMsgParse on the worker's one store thread, which parses the
// batch's messages from the reply's text and stores them while the worker
// already fetches the next batch (one batch is stored at a time, in order); a
// common batch to OnSyncALMsgParse on the main thread, while the worker waits
// (at most getALHandOverTimeout, and no longer than the agent stays on, so a
// handler that switches the agent off or frees it never waits on the worker).
// Once a run's last private batch is stored, OnSyncIMStored is told on the
// worker, before the run reports: what the batches brought can be shown at
// once. It is told only when the main thread has taken the reports of all
// earlier runs. A batch that is not handed over ends the run, and the next
// run asks for it again, so a failure anywhere loses no message.
//
// The private number in the file moves only as the owner keeps a run's
// number (KeepPrivSeq), once what the run stored was shown: a run cut short
// by a quit or a crash is fetched again at the next start, and the handler
// shows what it stored then. The file is written beside the session, so
// neither a report nor the next run waits for the disk.
//
// A page's size is the server's to choose: a reply too large for memory
// spills to a private temporary file in the account folder, and its messages
// are parsed and handed over a piece at a time. A message larger than the
// HTTP client's MaxReplySize is of no use to anyone: it is kept aside in
// keptmessages.txt of the account folder, and the number moves past it with
// its page, so that no message or page stalls the sync. Numbers only grow,
// but for a result 2 with an end below the number asked: a server that lags
// (a replica a few messages behind) holds at its end a message the handlers
// had (OnSyncHeld), and the number follows it down to that end, costing no
// more than a page; a table the server started again holds another message
// there (or none), so the number goes back to the table's start and the run
// syncs the whole table again from there, once; the handlers leave out what
// they hold or acted on. A result 2 with an end above the number asked ends
// the run, the number moved up to that end: the table begins there now. A
// server that says more wait without moving its number, or whose "msglist" is
// not a list of message objects, ends the run as a failure. Every run ends
// with one OnWorkComplete on the main thread.
//
// After the local store was restored from its backup, "im" syncs run in
// restore mode until one of them succeeds; the file keeps the mode until then.
#include "comm/agent/ClientBaseAgent.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

// What the private-table handler builds from the batches of one run; owned by the run's status.
class TSyncParserObj {
public:
    virtual ~TSyncParserObj() = default;
};

// The result of one sync request.
class TMsgSyncAgtStatus : public TAgtReqStatus {
public:
    explicit TMsgSyncAgtStatus(const TAgtReqData& aReqData);

    // Made by OnSyncIMMsgParse on the run's first private batch; null until then.
    TSyncParserObj* getParserObj() const { return FParserObj.get(); }
    void setParserObj(std::unique_ptr<TSyncParserObj> aValue) { FParserObj = std::move(aValue); }
    // The agent's numbers right after the run's first private batch with
    // messages was handed over; -1 when none was.
    qint64 getLastPrivSeq() const { return FLastPrivSeq; }
    qint64 getLastCommSeq() const { return FLastCommSeq; }
    void setLastSeqs(qint64 aLastPrivSeq, qint64 aLastCommSeq);
    // The request was made in restore mode.
    bool getIsRestoreSyncMode() const { return FIsRestoreSyncMode; }
    // The run syncs a table the server started again from its start: its
    // batches from then on bring what the device had before the restart too.
    bool getSyncsRestartedTable() const { return FSyncsRestartedTable; }
    void setSyncsRestartedTable() { FSyncsRestartedTable = true; }
    // The number the reply of the private batch being handed over reached;
    // none when the reply gave none.
    std::optional<qint64> getBatchSeq() const { return FBatchSeq; }
    void setBatchSeq(std::optional<qint64> aValue) { FBatchSeq = aValue; }
    // The number of a private-table run, counted as runs start (see
    // TClientMsgSyncAgent::getIMRunsStarted); 0 for a common-table run.
    quint64 getRunNumber() const { return FRunNumber; }
    void setRunNumber(quint64 aValue) { FRunNumber = aValue; }
    // A private-table run's number once its batches were stored, at its end:
    // what it kept to act on lies up to it, a later run's beyond (lower than
    // at its start when the run synced a restarted table again). -1 for a
    // common-table run. With it, how often the table had started again then.
    qint64 getStoredPrivSeq() const { return FStoredPrivSeq; }
    quint64 getPrivTableRestarts() const { return FPrivTableRestarts; }
    void setStoredPrivSeq(qint64 aValue, quint64 aTableRestarts)
    {
        FStoredPrivSeq = aValue;
        FPrivTableRestarts = aTableRestarts;
    }

private:
    std::unique_ptr<TSyncParserObj> FParserObj;
    std::optional<qint64> FBatchSeq;
    quint64 FRunNumber = 0;
    qint64 FLastPrivSeq = -1;
    qint64 FLastCommSeq = -1;
    qint64 FStoredPrivSeq = -1;
    quint64 FPrivTableRestarts = 0;
    bool FIsRestoreSyncMode;
    std::atomic<bool> FSyncsRestartedTable { false };
};

// Store thread: stores one private batch; true when it was stored. The
// array is the handler's: it may take the messages out of it.
using TSyncIMMsgParsingNotify
    = std::function<bool(TMsgSyncAgtStatus& aStatusObj, nlohmann::ordered_json& aJsonArr)>;
// Worker: the run's private batches are all stored and the run has succeeded
// so far; the status (its parser) is the handler's until it returns.
using TSyncIMStoredNotify = std::function<void(TMsgSyncAgtStatus& aStatusObj)>;
// Main thread: takes one common batch; true when it was handled.
using TSyncALMsgParsingNotify = std::function<bool(const nlohmann::ordered_json& aJsonArr)>;
// Worker: the private table is synced again from aStart, which the number
// takes next; false when the handler could not make ready for it (the number
// then stays and the run ends).
using TSyncIMRestartNotify = std::function<bool(qint64 aStart)>;
// Worker: the handlers had message aMsg of table aTable before.
using TSyncHeldNotify = std::function<bool(const QString& aTable, const nlohmann::ordered_json& aMsg)>;

class TMsgSyncSeqWriter;

class TClientMsgSyncAgent : public TClientBaseAgent {
public:
    static constexpr const char* kTableIM = "im";
    static constexpr const char* kTableAL = "al";
    // The number of a table that asks for all of it: its messages are numbered above it.
    static constexpr qint64 kTableStart = 0;

    TClientMsgSyncAgent(const QString& aHostAddr, int aHostPort, const QString& aUri);
    // Stops the worker, then writes both numbers to the file.
    ~TClientMsgSyncAgent() override;

    // Main thread: queues a sync of "im" or "al" (other tables are ignored),
    // unless one of that table already waits. While restore mode lasts, an
    // "im" sync runs in restore mode.
    void requestSync(const QString& aTableType);

    // Any thread. The setters keep only a greater number and write it to the
    // file (not on a public device); set before activation, a table's
    // number is where a new device starts.
    qint64 getLastPrivSeq() const { return FLastPrivSeq; }
    void SetLastPrivSeq(qint64 aValue);
    qint64 getLastCommSeq() const { return FLastCommSeq; }
    void SetLastCommSeq(qint64 aValue);
    // Worker: the server started the table again (sync result 2), or lags
    // behind the number: it goes back to aSeq, in memory and in the file.
    void RestartTableSeq(const QString& aTable, qint64 aSeq = kTableStart);
    quint64 getPrivTableRestarts() const { return FPrivTableRestarts; }
    // Worker: the private number in memory only (kept when not greater), where
    // the next run starts.
    void RaiseLastPrivSeq(qint64 aValue);
    // Main thread: what the private run aStatus stored is shown; the file
    // takes the run's number (not on a public device), unless the table has
    // started again since the run.
    void KeepPrivSeq(const TMsgSyncAgtStatus& aStatus);

    // Set before activation: the account folder (ending in a separator) and
    // whether this is a public device, where the file is not used.
    void setSettingFilePath(const QString& aFolder);
    QString getSettingFileName() const { return FSettingFilePath; }
    QString getSettingFolder() const { return FSettingFolder; }
    bool getIsPubDev() const { return FIsPubDev; }
    void setIsPubDev(bool aValue) { FIsPubDev = aValue; }
    // The next "im" sync is made in restore mode.
    bool getIsRestoreMode() const { return FIsRestoreMode; }
    // Worker: a run in restore mode succeeded; the mode ends, in the file too.
    void RestoreSyncDone();
    // The private-table runs started so far (any thread): a run whose number
    // is above the count read at some moment sent its requests after it.
    quint64 getIMRunsStarted() const { return FIMRunsStarted; }
    // Worker: a private-table run starts; its number.
    quint64 IMRunStarts() { return ++FIMRunsStarted; }

    // How long the worker waits for the main thread to take a common batch;
    // set before activation.
    std::chrono::milliseconds getALHandOverTimeout() const { return FALHandOverTimeout; }
    void setALHandOverTimeout(std::chrono::milliseconds aValue) { FALHandOverTimeout = aValue; }
    static constexpr std::chrono::milliseconds kDefaultALHandOverTimeout { 60000 };

    void setOnSyncIMMsgParse(TSyncIMMsgParsingNotify aValue) { FOnSyncIMMsgParse = std::move(aValue); }
    void setOnSyncALMsgParse(TSyncALMsgParsingNotify aValue) { FOnSyncALMsgParse = std::move(aValue); }
    void setOnSyncIMStored(TSyncIMStoredNotify aValue) { FOnSyncIMStored = std::move(aValue); }
    void setOnSyncIMRestart(TSyncIMRestartNotify aValue) { FOnSyncIMRestart = std::move(aValue); }
    void setOnSyncHeld(TSyncHeldNotify aValue) { FOnSyncHeld = std::move(aValue); }

    // The handlers; true when none is set (nothing to hand over to).
    bool DoIMParse(TMsgSyncAgtStatus& aStatus, nlohmann::ordered_json& aJsonArr);
    bool DoALParse(const nlohmann::ordered_json& aJsonArr);
    void DoIMStored(TMsgSyncAgtStatus& aStatus);
    bool DoIMRestart(qint64 aStart);
    // False when no handler is set: nothing is known to be held.
    bool DoSyncHeld(const QString& aTable, const nlohmann::ordered_json& aMsg);

protected:
    // Reads the numbers and the restore flag from the file, then starts the worker.
    void DoActivate() override;
    std::unique_ptr<TAgentWorkThread> CreateWorkThread() override;

private:
    void loadLastSeq();
    void storeLastSeq();
    void SetLastSeq(std::atomic<qint64>& aSeq, const QString& aKey, qint64 aValue, const char* aMethod);
    void WriteKeptPrivSeq();
    void WriteSeqs(std::initializer_list<std::pair<QString, qint64>> aValues, const char* aMethod);

    std::atomic<qint64> FLastPrivSeq { -1 };
    std::atomic<qint64> FLastCommSeq { -1 };
    // The private number the file holds or is about to: the last one kept.
    std::atomic<qint64> FKeptPrivSeq { -1 };
    std::atomic<quint64> FPrivTableRestarts { 0 };
    std::mutex FSeqLock; // a number and its file line change together (but see RaiseLastPrivSeq)
    QString FSettingFolder;
    QString FSettingFilePath;
    bool FIsPubDev = false;
    std::atomic<bool> FIsRestoreMode { false };
    std::atomic<quint64> FIMRunsStarted { 0 };
    std::chrono::milliseconds FALHandOverTimeout = kDefaultALHandOverTimeout;
    TSyncIMMsgParsingNotify FOnSyncIMMsgParse;
    TSyncALMsgParsingNotify FOnSyncALMsgParse;
    TSyncIMStoredNotify FOnSyncIMStored;
    TSyncIMRestartNotify FOnSyncIMRestart;
    TSyncHeldNotify FOnSyncHeld;
    std::unique_ptr<TMsgSyncSeqWriter> FSeqWriter; // made at the first kept number
};
