#pragma once
// The per-account local store: one SQLite database (QuenzaV2.db3 in the
// account's settings folder, UTF-16, write-ahead journal) holding rooms,
// messages, read state, buddies, the organisation chart, macros and file
// metadata. One connection and one lock serve every thread; each operation
// takes the lock for its whole run. The long reads of a start (the stored
// chart, the contacts), made on workers, read on a connection of their own,
// so that nothing waits behind them (see ReadApart).
//
// Conventions of every operation:
// - writes never raise: a failure is logged at error level as "error : " and
//   the message, and the write answers false (GuardedWrite), so a sync keeps
//   its marker before a batch that did not reach the file;
// - reads raise EDbError to the caller;
// - each statement commits on its own unless the operation says otherwise or
//   the caller groups writes with InOneTransaction.
//
// Operations on the tables live in further .cpp files of this class and use
// Query() and GuardedWrite(); see DbQuery.h for binding and reading columns.
#include "core/store/DbQuery.h"
#include "core/store/StoreRecords.h"
#include "foundation/base/Logger.h"
#include "foundation/base/SimpleLocker.h"
#include "foundation/client/ClientLib.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class TDbMgr {
public:
    // aPath: the account's settings folder, ending in "/". aPubDev keeps the
    // database in memory. aUUID is accepted for the callers' sake and not used.
    // Opens nothing when the current file is chosen; migrates the legacy file
    // (raising EQuenzaError when that fails) when only the legacy file exists.
    TDbMgr(const QString& aPath, const QString& aTalkId, const QString& aUUID, bool aPubDev,
        const QString& aUserID);
    virtual ~TDbMgr();
    TDbMgr(const TDbMgr&) = delete;
    TDbMgr& operator=(const TDbMgr&) = delete;

    // The single SQL lock, held around every statement on SQLConn(). The
    // per-user settings reach their tables through TIndvSettingStore, which
    // takes it itself.
    void SqlLockAcquire() { FSqlSync.Acquire(); }
    void SqlLockRelease() { FSqlSync.Release(); }
    TSimpleLocker& SqlLock() { return FSqlSync; }

    // The open connection (opened, with the opening sequence, on first use).
    sqlite3* SQLConn();

    // True after the talkroom table was rebuilt while opening; the chat room
    // list clears it after its one-time notice.
    bool TalkRoomSchemaChanged() const { return FTalkRoomSchemaChanged; }
    void SetTalkRoomSchemaChanged(bool value) { FTalkRoomSchemaChanged = value; }

    // QuenzaV2.db3 in the account folder; ":memory:" on a public device.
    const QString& DatabaseFileName() const { return FDbFileName; }
    bool IsPubDev() const { return FPubDev; }

    // --- check, backup and restore -------------------------------------------------

    // Check; on failure restore from the backup. True when the database is usable.
    bool doDBSchemaCheckAndRecovery();
    // Every table answers a query and the file passes SQLite's quick check:
    // the whole file after a run that did not close it or when the daily
    // backup found it damaged, else the small tables. A missing or empty file
    // beside a usable backup fails.
    bool doDBSchemaCheck();
    // Puts the damaged file aside as .crash and restores .backup; rewinds the
    // sync markers and sends the error report.
    bool doDBRestore();

    // Backs up with these sync markers, at most once per calendar day unless
    // aIsCompulsion.
    void reqDBBackup(qint64 aLastPrivSeq, qint64 aLastCommSeq, const QString& aLastDomProfDate,
        const QString& aLastDomStaDate, bool aIsCompulsion);
    void doDBBackup();

    // The sync markers recorded with the last backup made.
    qint64 LastBackupPrivSeq() const { return FLastBackupPrivSeq; }
    qint64 LastBackupCommSeq() const { return FLastBackupCommSeq; }
    const QString& LastBackupDomProfDate() const { return FLastBackupDomProfDate; }
    const QString& LastBackupDomStaDate() const { return FLastBackupDomStaDate; }
    const QDateTime& LastBackupDate() const { return FLastBackupDate; }

    // Where restore reports go: the login gateway (a setting) and its REST port.
    void SetErrorReportGateway(const QString& host, int port);

    // The clock that decides "today" for the daily backup and stamps reports.
    void SetClock(std::function<QDateTime()> now) { FNow = std::move(now); }

    // Runs aWork under the lock as one transaction, so that a batch of writes
    // reaches the file in one commit (about ten times faster than a commit per
    // statement) or not at all. Commits when aWork answers true; rolls back and
    // answers false when it answers false, raises, or the commit fails. Never
    // raises. Not for use inside a transaction already open.
    bool InOneTransaction(const std::function<bool()>& aWork);
    // Runs aWork under the lock inside one read transaction, so that its many
    // small reads share one snapshot and one take of the file's read lock
    // rather than one each. A write inside commits with the rest (a failed
    // commit is logged and rolled back, as writes never raise); aWork's
    // exceptions pass on after the rollback. Not for use inside a transaction
    // already open.
    void InOneRead(const std::function<void()>& aWork);

    // True while writes fail because the file cannot take them (the disk is
    // full, the file or its file system read-only or failing); the next write
    // that succeeds ends it. A busy or locked file does not count: that passes
    // by itself. Any thread.
    bool WritesFailing() const { return FWritesFailing; }
    // Told when WritesFailing changes, on the writing thread with the lock
    // held: the handler only passes the news on. Set before the store is shared.
    void setOnWriteStateChanged(std::function<void()> aValue) { FOnWriteStateChanged = std::move(aValue); }

    // --- rooms ----------------------------------------------------------------------

    // Every room row in table order (RecentMsgDateStr left empty).
    void getChatRooms(std::vector<TChatRoomInfo>& aChatRoomList);
    std::optional<TChatRoomInfo> getChatRoomInfoWithRoomID(const QString& aRoomID);
    // The rooms to export, meeting rooms left out, oldest recent message first;
    // only ids, members, recent message and sender, key and RecentMsgDateStr.
    void getChatRoomsByMsgDate(std::vector<TChatRoomInfo>& aChatRoomList);
    // The room's newest written message, with "date" added when it has none.
    std::optional<nlohmann::ordered_json> getChatRoomLastMsg(const QString& aRoomId);
    QString getUserList(const QString& aRoomId);
    // The participants of one of the room's messages, without aMyUserId.
    QString getChatRoomUserList(const QString& aRoomId, const QString& aMyUserId);
    // True when the room has no message.
    bool ckeckEmptyRoom(const QString& aRoomId);

    // Writes the named columns of the room row (creating it when missing); the
    // recent message text and the meeting columns keep what they hold.
    // aIsOwnerRead also makes aRecentDate the user's read date of the room.
    bool updateRoomInfo(const QString& aRoomId, const QString& aRoomUsers, const QString& aRoomUserNames,
        const QString& aRecentSenderId, const QString& aRoomTitle, const QDateTime& aRecentDate,
        bool aIsOwnerRead);
    // A new room row with everything given, or only the members of an existing one.
    bool setChatRoomAddUsers(const QString& aRoomId, const QString& aUserList, const QString& aUserNameList,
        const QString& aFrom, const QString& aRecentMsg, const QString& aRoomTitle, const QDateTime& aDate);
    // New members of the room, and aExitUser no longer counts in read receipts.
    bool setChatRoomDelUsers(const QString& aRoomId, const QString& aUserList, const QString& aUserNameList,
        const QString& aExitUser);
    // Meeting rooms only; other rooms are left as they are.
    bool updateVARoomInfo(const QString& aRoomId, int aVAState, const QDateTime& aVAStartDate,
        const nlohmann::ordered_json& aVAInfoJson, const nlohmann::ordered_json& aVAJoinList);
    // aSecretKey is stored as given (the room encrypts it first).
    bool updateSecretKey(const QString& aRoomId, const QString& aSecretKey);
    // The user's exit from the room is on its way (TChatRoomInfo::ExitPending), or settled.
    bool setRoomExitPending(const QString& aRoomId, bool aPending);
    // The invitation ("priq") of a secret room the user made on this device,
    // kept until the server is known to hold it; by room id.
    bool keepSecretRoomInvite(const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg)
    {
        return KeepRoomMsg(kSecretRoomInvites, aRoomId, aJsonMsg);
    }
    bool forgetSecretRoomInvite(const QString& aRoomId) { return ForgetRoomMsg(kSecretRoomInvites, aRoomId); }
    std::map<QString, nlohmann::ordered_json> getSecretRoomInvites() { return RoomMsgs(kSecretRoomInvites); }
    // The user's refusal ("skq") of a secret room's invitation, kept until the
    // server is known to hold it; by room id (the user has no such room).
    bool keepSecretRoomRefusal(const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg)
    {
        return KeepRoomMsg(kSecretRoomRefusals, aRoomId, aJsonMsg);
    }
    bool forgetSecretRoomRefusal(const QString& aRoomId)
    {
        return ForgetRoomMsg(kSecretRoomRefusals, aRoomId);
    }
    std::map<QString, nlohmann::ordered_json> getSecretRoomRefusals()
    {
        return RoomMsgs(kSecretRoomRefusals);
    }
    bool ClearAllRoomTitle();
    // Removes the room row, its kept invitation and its owed read mark; with
    // aIsDeleteMsgs also its messages (their ids settled) and file records.
    bool deleteRoomInfos(const QString& aRoomId, bool aIsDeleteMsgs);

    // The user's read date of the room, stored as given (also when earlier);
    // a read mark owed up to that date is owed no more.
    bool setLastReadMsgDate(const QString& aRoomId, const QDateTime& aLastDate);
    // The user's read mark aJsonMsg of the room up to aReadDate is on its way:
    // the room counts it read until the server takes it, also across a quit.
    // One per room, the latest.
    bool keepOwedReadMark(
        const QString& aRoomId, const QDateTime& aReadDate, const nlohmann::ordered_json& aJsonMsg);
    // The read mark of the room up to aReadDate, or an earlier one, is owed no more.
    bool forgetOwedReadMark(const QString& aRoomId, const QDateTime& aReadDate);
    std::vector<TOwedReadMark> getOwedReadMarks();
    // The read dates below are ZeroDateTime() when none is stored.
    QDateTime getUnreadMsgDate(const QString& aRoomId);
    QDateTime getOtherMsgReadDate(const QString& aRoomId, const QString& aTalkUserId);
    // Every member's read date of the room in one read, by talk user id, as
    // getOtherMsgReadDate gives it; a member without one is not in the map.
    std::map<QString, QDateTime> getOtherMsgReadDates(const QString& aRoomId);
    QDateTime getRecentMsgDate(const QString& aRoomId);
    // The stored read date of aReader in the room (with aIsUser the user's
    // own) is at or after aReadDate: a read mark of that date changes nothing.
    bool readDateCovers(
        const QString& aRoomId, const QString& aReader, bool aIsUser, const QDateTime& aReadDate);

    // --- messages ---------------------------------------------------------------------

    // Stores a new message (it needs "id", "scmd", "from" and a numeric "rcnt");
    // a message whose id is stored already is left out and logged. False only
    // when the database failed to take it: a message stored already or one
    // that can never be stored answers true, since trying again changes nothing.
    bool insertTalkMsg(const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg, EMsgStatus aMsgStatus);
    // A message a sync brought, stored as insertTalkMsg stores it unless the
    // store holds its id already or settled it: a table synced again leaves
    // no second row and brings no message of a room left back. A message
    // that can never be stored counts as held. With aShowRun, the sync run
    // that is to show the message in its room: a message stored by another
    // run whose rooms never learned of it (keepSyncRunUnshown, a run cut
    // short) is smsUnshown, for this run to show.
    TSyncedMsgStore insertSyncedTalkMsg(const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg,
        EMsgStatus aMsgStatus, std::optional<qint64> aShowRun);
    // The newest message row; 0 when there is none. Read within the
    // transaction that stores after it, the rows after it are that
    // transaction's.
    qint64 lastTalkMsgRowId();
    // Sync run aRun stored the message rows after aAfterRowId up to the
    // newest: the rooms have not learned of them until markSyncRunShown.
    bool keepSyncRunUnshown(qint64 aRun, qint64 aAfterRowId);
    // The rooms have learned of what the run was to show; records of rows
    // that are gone (a room left) go too.
    bool markSyncRunShown(const TSyncRunShown& aShown);
    // Message ids settled: no sync stores or acts on them again, though the
    // store keeps nothing else of them (the messages of a room left with it;
    // the common table's messages answered by an earlier version).
    bool isMsgSettled(const QString& aMsgId);
    // The store holds, keeps to act on, or settled a message of that id.
    bool isMsgKnown(const QString& aMsgId);
    // Replaces a sent message's JSON, state and date after publishing.
    bool updateTalkMsg(
        const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg, EMsgStatus aMsgStatus, bool aIsMyMsg);
    bool updateTalkMsg(const QString& aRoomId, const QString& aMsgId, EMsgStatus aMsgStatus);
    // A message of this device sent again, being sent now: its JSON (its
    // recipients as it goes now, "to" and "rcnt"), dated now unless it has a
    // date; the read count counts those recipients.
    bool updateResentTalkMsg(const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg);
    // A published invitation takes the server's date aPubDate ("yyyy-mm-dd hh:nn:ss.zzz").
    bool updateTalkIVMsg(
        const QString& aRoomId, const QString& aMsgId, const QString& aPubDate, EMsgStatus aMsgStatus);
    bool deleteTalkMsg(const QString& aMsgId);
    // Written messages and invitations still being sent when the publish agent
    // that had them went away (a crash, a sign-out): nothing sends them any
    // more, so they become failed, for the user to send again.
    bool failUnsentMsgs();
    // A written message or an invitation of this device that the server holds
    // is sent, whatever became of its publish reply.
    bool confirmSentMsg(const QString& aMsgId);
    // The state of the user's (aTalkUserId's) written message or invitation
    // aMsgId in the room as the store holds it; none when it holds no such row.
    std::optional<EMsgStatus> getOwnMsgState(
        const QString& aRoomId, const QString& aMsgId, const QString& aTalkUserId);
    // The message, still being sent, is failed: true when it was still being
    // sent (not confirmed meanwhile) and is failed now.
    bool failUnsentMsg(const QString& aMsgId);
    // This device's invitations that the server does not hold yet (being sent
    // or failed), oldest first, keyed by their room ids.
    void getUnsentInvitations(TKeyedMsgList& aList);
    // The invitations of the room that the server holds, dated after the one of aMsgId.
    void getSentInvitationsAfter(const QString& aRoomId, const QString& aMsgId, TKeyedMsgList& aList);
    // The message as stored; none when missing or not a JSON object.
    std::optional<nlohmann::ordered_json> getMsgByMsgId(const QString& aMsgId);
    std::optional<nlohmann::ordered_json> getMsgInTheRoom(const QString& aRoomID, const QString& aMsgID);

    // The list reads append messages with "readcnt", "msgtype" and "msgstate"
    // added (and "date" when missing), keyed by date, in the order of TMsgPos. Messages after aLast,
    // oldest first, without the texts and invitations this device sent
    // (aExcludeSTID and aMyTalkUserid both match): the user's exit from here is listed.
    void getMsgList(const QString& aRoomID, const TMsgPos& aLast, TKeyedMsgList& aMsgList,
        const QString& aMyTalkUserid, const QString& aExcludeSTID);
    // The newest aLimit messages, newest first; aIsMoreMsg when older ones remain.
    void getMsgListLimit(const QString& aRoomID, int aLimit, TKeyedMsgList& aMsgList, bool& aIsMoreMsg);
    // The same for the messages before aTop.
    void getOldMsgListLimit(
        const QString& aRoomID, const TMsgPos& aTop, int aLimit, TKeyedMsgList& aMsgList, bool& aIsMoreMsg);

    // Others' written messages after the user's read date, or the read mark
    // the room owes when that is later; 0 for a room never read.
    int getUnreadMsgCnt(const QString& aRoomId, const QString& aMyTalkId);
    // Member aFromTalkId (a talk user id) has read the room up to aReadDate: a
    // later date is stored and lowers, once, the unread count of each sent
    // message it newly covers whose recipients name that member.
    bool updateMsgReadDate(const QString& aRoomId, const QString& aFromTalkId, const QDateTime& aReadDate);

    // The room's newest written message whose stored text holds aSearch (ASCII
    // letters without case), keyed by the room id, with "date" added when missing.
    void doSearch(const QString& aRoomId, const QString& aSearch, TKeyedMsgList& aMsgList);
    // Writes the room's written messages, oldest first, into the page, until
    // aStopWork; reports each tenth of the progress once. Holds the lock throughout.
    // aSecretKey: a secret room's key in clear (not as stored). A message whose
    // body cannot be decrypted is left out, never written as its ciphertext;
    // answers how many were left out.
    int ExportRoomMsg2(IExportMsgPage& aExportObj, const QString& aRoomID, const QString& aSecretKey,
        const std::atomic<bool>& aStopWork, const std::function<void(int)>& aUpdateSubProgress);

    // Messages of the private table that the session acts on once their sync
    // run has ended (handshakes, chart notices, external links). The sync
    // keeps them with their batch, in its transaction, so that a run cut short
    // by a quit or a crash leaves them to the next start instead of losing them
    // behind the table's stored number. A message (by its "id") is kept once,
    // and its id stays once acted on, so that a batch fetched again (after a
    // crash, or the whole table after the server started it again) is not
    // acted on again. aReachedSeq: the table's number the batch reached; none
    // when the server gave none.
    bool insertPendingSyncMsg(
        EPendingSyncMsg aKind, const nlohmann::ordered_json& aJsonMsg, std::optional<qint64> aReachedSeq);
    // Those not acted on yet, in the order they came, with the number their
    // batch reached; a row that is no JSON object is left out.
    std::vector<TPendingSyncMsg> loadPendingSyncMsgs();
    // Acted on: the row keeps the message's id alone.
    bool markPendingSyncMsgsActed(const std::vector<qint64>& aIds);
    // The private table starts again at aSeq: those not acted on whose batch
    // reached beyond it take aSeq, so that they do not wait for the new
    // numbering to pass the old.
    bool lowerPendingSyncMsgSeqs(qint64 aSeq);

    // --- what the sync keeps of what it met, bounded ------------------------------
    //
    // A sync brings a message again only past the table's number (a run cut
    // short), or when the server started its table again: the whole table.
    // The store records the newest date of the messages the sync stored; what
    // is dated more than kSettledMarginDays before it was synced already, so a
    // table synced again from its start leaves it out, and its records (kept
    // messages acted on, settled ids) are no longer needed.

    static constexpr double kSettledMarginDays = 1.0;
    // A message's "date" in the store's form; none when it has none that reads.
    static std::optional<double> ServerDate(const nlohmann::ordered_json& aJsonMsg);
    // The sync stored messages up to aNewestDate (the store's form); kept
    // when later, and never past this computer's time.
    bool keepSyncedThrough(double aNewestDate);
    // The date before which messages were synced already; none before a run was shown.
    std::optional<double> settledBefore();
    // Removes up to aLimit records of each kind dated before settledBefore
    // (or without a date, from earlier versions); how many went.
    int pruneSyncRecords(int aLimit);
    // The id of this device's answer to the kept message aRequestMsgId: the
    // one it was first given, kept with the message, so that every try of the
    // answer (after a failure, after a restart) goes under one id and the
    // server keeps it once. aNewId when the message has none yet, or is not
    // kept (or the store fails).
    QString AnswerMsgIdOf(const QString& aRequestMsgId, const QString& aNewId);

    // Where a message's attachment was saved after its transfer ended.
    bool SaveMetaInfoOfFile(const QString& aMsgID, const QString& aFileName, const QString& aSavedFileName,
        const QString& aRoomID);
    QString GetSavedFileName(const QString& aMsgID);

    // --- contacts, organisation chart, macros ------------------------------------------

    // Writes the whole row: the name (the user id when blank) and nickname cut to
    // 30 characters, the telephone as "_" and the number, cut to 20.
    bool addBuddy(const TBuddyRow& aBuddy);
    bool delBuddy(const QString& aTalkId);
    bool checkBuddyExist(const QString& aTalkid);
    // Name, nickname, telephone and further data; the picture stays.
    bool updateBuddyProfile(const TBuddyRow& aBuddy, bool aPicUpdate);
    // The further data (presence and device state live in it).
    bool updateBuddyState(const TBuddyRow& aBuddy);
    // Contact changes in their order, in one transaction. A write that fails
    // is logged and lost alone: when its failure ended the transaction, the
    // batch is written again a statement at a time. False when the batch did
    // not reach the file: the transaction ended and a write of the second try
    // failed as well.
    bool writeBuddies(const std::vector<TBuddyWrite>& aWrites);
    // Each buddy's picture and its version, all or none.
    bool updateBuddyPicThumbnail(const std::vector<TBuddyRow>& aBuddyList);
    // The contacts with a talk id and a user id, ordered by name, telephone
    // numbers repaired (see the .cpp). aIsNeedTableClear first removes every row
    // but the user's own. Read apart.
    void loadBuddys(std::vector<TBuddyRow>& aBuddyList, bool aIsNeedTableClear);

    // Replaces the stored chart, all or nothing.
    bool updateOrgChart(
        const QString& aOrgID, const QString& aFileUrl, int aOrgVer, const nlohmann::ordered_json& aOrgChart);
    // The stored chart, or none (out-values untouched) when there is no row. Read apart.
    std::optional<nlohmann::ordered_json> loadOrgChart(QString& aOCID, QString& aOCFileUrl, int& aOCVer);
    // The stored chart's id, file URL and version without reading the chart;
    // false (out-values untouched) when there is no row.
    bool loadOrgChartVersion(QString& aOCID, QString& aOCFileUrl, int& aOCVer);

    // One macro per room: a macro of the same room is replaced.
    bool addMacro(
        const QString& aName, const QString& aRoomId, const QString& aToList, const QString& aShortCut);
    bool delMacro(const QString& aRoomid);
    void loadMacros(std::vector<TMacroInfo>& aList);

    // Told on the reading thread, with the table read, once a read apart holds
    // its first row: a test holds a long read open through it. Waits for a
    // read apart under way.
    void setOnReadApart(std::function<void(const char* aTable)> aProbe);

protected:
    // A statement on the open connection, prepared once per SQL text and kept.
    // Call with the lock held.
    TDbQuery Query(const char* sql);

    // The write pattern: under the lock, a failure of `body` is logged at error
    // level and swallowed, so a caller of a write never sees an exception.
    // False when `body` failed.
    template <class Body> bool GuardedWrite(Body&& body);

    // Runs `work` as one unit within any transaction already open: all of its
    // statements or, when it raises, none of them. Call with the lock held.
    void Atomically(const std::function<void()>& work);

private:
    // One contact change; raises what the statement raises. Call with the lock held.
    void WriteBuddy(const TBuddyWrite& aWrite);
    // The changes in one transaction; false when it did not commit.
    bool WriteBuddiesAtOnce(const std::vector<TBuddyWrite>& aWrites);

    struct TRoomMsgTable;
    static const TRoomMsgTable kSecretRoomInvites;
    static const TRoomMsgTable kSecretRoomRefusals;
    bool KeepRoomMsg(
        const TRoomMsgTable& aTable, const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg);
    bool ForgetRoomMsg(const TRoomMsgTable& aTable, const QString& aRoomId);
    std::map<QString, nlohmann::ordered_json> RoomMsgs(const TRoomMsgTable& aTable);

    // Records how a write ended: null when it succeeded.
    void NoteWriteOutcome(const std::exception* aFailure);
    // Runs' unshown rows stop at the newest row, so that the ids of deleted
    // rows, given to new ones, are not taken for them, and a run none of
    // whose rows are left keeps no record. Call with the lock held.
    void ForgetUnshownGoneRows();
    // insertTalkMsg's work; aLogHeld: a message the store holds already is
    // logged as an error (a sync expects such messages). Call with the lock held.
    ESyncedMsgStore StoreTalkMsg(
        const QString& aRoomId, const nlohmann::ordered_json& aJsonMsg, EMsgStatus aMsgStatus, bool aLogHeld);

    void OpenConnection();
    void CloseConnection();
    // Runs aSql, a read of aTable, and hands each row to aRow, on a read-only
    // connection of its own, opened for it and closed after, under FReadSync
    // alone: a long read on a worker leaves FSqlSync to everybody else. The
    // write-ahead journal lets it read what was committed when it began while
    // the main connection writes on. (A store in memory has no file to open
    // twice: there it reads on the main connection, under FSqlSync.) Not for
    // a thread that holds FSqlSync: the locks' order, and it would not see
    // that thread's open transaction.
    void ReadApart(const char* aTable, const char* aSql, const std::function<void(const TDbQuery&)>& aRow);
    void onDataBaseV2Connected();
    void ExecSchemaScript(sqlite3* db);
    void PatchSchemaTalkBuddys();
    void PatchSchemaTalkRoom();
    void PatchSchemaOrgChart();
    void AlterSchema();
    void RebuildTable(const char* table, const char* createSql, const char* columns);
    void doDBMigration(const QString& legacyFile);

    // A message's "date" in the store's form, or now when it has none; raises
    // on a malformed date. The text's wall-clock fields are stored as they
    // are, also in a daylight-saving gap of the local zone.
    double MsgDate(const nlohmann::ordered_json& aJsonMsg) const;
    void ReadMsgPage(TDbQuery& query, int aLimit, TKeyedMsgList& aMsgList, bool& aIsMoreMsg);

    bool FileLostBesideBackup() const;
    bool RunEndedWithFileOpen() const;
    void SetWholeCheckDue(bool due);
    static bool HoldsRooms(sqlite3* db);
    bool BackupHoldsRooms() const;

    void ReadSideIni();
    void WriteSideIni();
    bool SetDamagedFileAside();
    void RestoreFromBackupFile(const QString& backupFile);
    void RewindSyncMarkers(bool success);
    void DBRestoreFailed();
    void SendErrorReport(bool restoreResult);

    QString BackupFileName() const { return FDbFileName + ".backup"; }
    QString CrashFileName() const { return FDbFileName + ".crash"; }
    QString RestoredFileName() const { return FDbFileName + ".restore"; }
    QString SideIniFileName() const { return FDbFileName + ".ini"; }
    QString FolderOfDatabase() const;

    TSimpleLocker FSqlSync;
    // Held by a read apart throughout, and by what replaces the file under it
    // (a restore); taken before FSqlSync, never while holding it.
    TSimpleLocker FReadSync;
    std::function<void(const char*)> FOnReadApart; // under FReadSync
    sqlite3* FSqlConn = nullptr;
    TStmtCache FStatements; // of FSqlConn
    QString FDbFileName;
    QString FTalkId;
    QString FUserID;
    bool FPubDev = false;
    bool FInited = false;
    bool FTalkRoomSchemaChanged = false;

    // Sync markers of the backup under way and of the last one made.
    qint64 FPendingPrivSeq = 0;
    qint64 FPendingCommSeq = 0;
    QString FPendingDomProfDate;
    QString FPendingDomStaDate;
    qint64 FLastBackupPrivSeq = 0;
    qint64 FLastBackupCommSeq = 0;
    QString FLastBackupDomProfDate;
    QString FLastBackupDomStaDate;
    QDateTime FLastBackupDate;
    int FDBRestoreCount = 0;
    bool FWholeCheckDue = false; // the daily backup found the file damaged

    QString FReportHost;
    int FReportPort = 7088;
    std::function<QDateTime()> FNow;
    std::atomic<bool> FWritesFailing { false };
    std::function<void()> FOnWriteStateChanged;
};

template <class Body> bool TDbMgr::GuardedWrite(Body&& body)
{
    TLockGuard lock(FSqlSync);
    try {
        body();
        NoteWriteOutcome(nullptr);
        return true;
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(e.what()));
        NoteWriteOutcome(&e);
        return false;
    }
}
