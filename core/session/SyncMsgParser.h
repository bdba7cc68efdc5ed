#pragma once
// Sorts the messages of one sync run of the user's private message table, on
// the message sync agent's worker: chat messages are stored and summarised per
// room, handshakes, organisation chart notices and external link messages are
// kept in the store's pending list (TDbMgr::insertPendingSyncMsg) with their
// batch, and what this very device sent is dropped, or confirms its stored
// copy as sent. When the run has ended the session reads the summaries on the
// main thread and acts on what the pending list holds.
//
// A batch counts only once all of it is in the store: when a write fails,
// addPrivateSyncMsg answers false and the batch adds nothing to the results,
// so the agent keeps its marker and the next run brings the batch again.
//
// What is new rests on the store: a message whose id it holds (the whole
// table synced again after the server started it again) is neither stored
// nor summarised again, nor is one of a room the user left, nor a read mark
// the stored read date covers, nor a kept message acted on. Only a message
// whose run ended before its rooms learned of it (TDbMgr::insertSyncedTalkMsg:
// a run cut short by a quit or a crash, which the next start fetches again)
// is summarised again, by the run that brings it next, as a backlog that
// raises no notice.
#include "comm/sync/ClientMsgSyncAgent.h"
#include "core/buddy/Summary.h"
#include "core/store/StoreRecords.h"

#include <QString>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class TDbMgr;

class TSyncMsgParser : public TSyncParserObj {
public:
    using TSummaryList = std::map<QString, std::unique_ptr<TMSGSummarys>>; // by room id

    // aSTID: this device's station id. aTalkUserId ("talkid#userid") and
    // aUserName are the user's, copied on the main thread: the parser runs on
    // the worker and reads nothing the main thread changes.
    TSyncMsgParser(
        const QString& aSTID, TDbMgr& aDbMgr, const QString& aTalkUserId, const QString& aUserName);

    // One batch of the run, in order; elements that are no object with "mcmd"
    // are skipped, messages that cannot be used are kept aside. aIsRestoreSync: the run refills the store
    // after a restore, so messages of this device are kept too. aBatchSeq: the table's number the batch
    // reached, kept with the messages to act on. False when the store did not take the batch.
    bool addPrivateSyncMsg(const nlohmann::ordered_json& aJsonArray, bool aIsRestoreSync,
        std::optional<qint64> aBatchSeq = std::nullopt);
    // The same, taking the messages out of the array instead of copying them.
    bool addPrivateSyncMsg(nlohmann::ordered_json&& aJsonArray, bool aIsRestoreSync,
        std::optional<qint64> aBatchSeq = std::nullopt);

    // Where the messages that cannot be used are kept, one line each (when,
    // why, the message as it came), so that a person can find them; the
    // rest of their batch is stored. Beside the store's file.
    static QString KeptMessagesFileName(const TDbMgr& aDbMgr);

    // A batch is stored in one transaction (the default) or with one commit per message.
    void setOneTransactionPerBatch(bool aValue) { FOneTransactionPerBatch = aValue; }
    // Messages dated before aDate (the store's form) were synced before: a
    // table the server started again brings them again, and they are left
    // out, whatever the store still records of them.
    void setSettledBefore(std::optional<double> aDate) { FSettledBefore = aDate; }
    bool getHasSettledBefore() const { return FSettledBefore.has_value(); }

    // The run's results, read on the main thread once the run has ended.
    const TSummaryList& getChatSummaryList() const { return FChatSummaryList; }
    // Hands the summaries over; the run's list is empty afterwards.
    TSummaryList takeChatSummaryList() { return std::exchange(FChatSummaryList, {}); }
    // The run kept "prh", "prb", "priq", "skq", "skr", "prir" or "va" messages.
    bool getHasHandShakes() const { return FHasHandShakes; }
    // The run's tag in the store's list of rows to show, and the rows of
    // earlier runs cut short that it shows again: TDbMgr::markSyncRunShown
    // once the rooms have its summaries.
    const TSyncRunShown& getShown() const { return FShown; }
    // This device's own written messages and invitations that came back: the stored copies are sent.
    struct TSentConfirm {
        QString RoomId;
        QString MsgId;
        QString Date; // the server's date text
        QString Invited; // an invitation's body: the invited members; empty for a written message
    };
    const std::vector<TSentConfirm>& getSentConfirmList() const { return FSentConfirmList; }

private:
    // One message of a batch, sorted but not yet counted in the results.
    struct TSortedMsg {
        enum TKind { smChat, smHandShake, smOrgChart, smExternalLink };
        TKind Kind = smChat;
        nlohmann::ordered_json Msg; // as the summary reads it, or the copy kept
        QString RoomId;
        QString SCMD;
        bool Summarise = false;
        bool Store = false;
        // A message this device sent comes back: it only confirms the stored copy as sent.
        bool ConfirmSent = false;
        // The user's written message or invitation of another session, device
        // or restore: it confirms a copy that this device stored, if any.
        bool OwnCopy = false;
        // Stored by a run cut short, shown only now: no notice.
        bool Backlog = false;
        std::optional<nlohmann::ordered_json> Rewritten; // the stored form when its text is not Msg's
        const nlohmann::ordered_json& StoredForm() const { return Rewritten ? *Rewritten : Msg; }
    };
    using TSortedBatch = std::vector<TSortedMsg>;

    // The message is dated before setSettledBefore's date: it is left out.
    // Else its date counts for the run's newest.
    bool LeftOutAsSettled(const nlohmann::ordered_json& aJsonMsg);
    static bool checkIMSGField(const nlohmann::ordered_json& aJsonMsg);
    // Sorts one message into aBatch; a message that cannot be read is kept aside.
    void processIMSG(nlohmann::ordered_json&& aJsonMsg, TSortedBatch& aBatch) const;
    // Keeps a message that cannot be used where KeptMessagesFileName says.
    void keepAside(const nlohmann::ordered_json& aJsonMsg, const QString& aReason) const;
    // A copy of the user's own message that this device stored is not stored
    // or summarised again: it confirms the stored copy unless that is sent.
    // The user's own text of a secret room that this device did not store
    // (another device's) is dropped.
    void settleOwnCopy(TSortedMsg& aSorted) const;
    // Stores the batch's messages and keeps those to act on; false when the
    // store did not take all of it. What the store holds already is no longer summarised.
    bool storeBatch(TSortedBatch& aBatch, std::optional<qint64> aBatchSeq);
    // A read mark whose date the stored read date of its reader covers.
    bool readMarkHeld(const TSortedMsg& aSorted) const;
    // The row's pending kind of a message to act on; none for a chat message.
    static std::optional<EPendingSyncMsg> PendingKind(const TSortedMsg& aSorted);
    void countBatch(TSortedBatch& aBatch);
    void doRoomSummary(
        const QString& aRoomId, const QString& aSCMD, nlohmann::ordered_json& aJsonMsg, bool aBacklog);
    // The names of the users an invitation lists in its body, joined by ", ".
    static QString parseInviteUserNameList(const QString& aTo, const QString& aToNames, const QString& aBody);

    TSummaryList FChatSummaryList;
    std::vector<TSentConfirm> FSentConfirmList;
    bool FHasHandShakes = false;
    TDbMgr& FDbMgr;
    QString FTalkUserId;
    QString FSTID;
    QString FUserName;
    bool FIsRestoreSync = false;
    bool FOneTransactionPerBatch = true;
    TSyncRunShown FShown;
    std::optional<double> FSettledBefore;
    // The newest date of the run's messages (the store's form): stored with
    // its batches, it is the date the store has synced through.
    std::optional<double> FNewestDate;
};
