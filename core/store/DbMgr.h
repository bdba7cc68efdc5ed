#pragma once
// The per-account local store: one SQLite database (QuenzaV2.db3 in the
// account's settings folder, UTF-16, write-ahead journal) holding rooms,
// messages, read state, buddies, the organisation chart, macros and file
// metadata. One connection and one lock serve every thread; each operation
// takes the lock for its whole run.
//
// Conventions of every operation:
// - writes never raise: a failure is logged at error level as "error : " and
//   the message (GuardedWrite);
// - reads raise EDbError to the caller;
// - each statement commits on its own unless the operation says otherwise.
//
// Operations on the tables live in further .cpp files of this class and use
// Query() and GuardedWrite(); see DbQuery.h for binding and reading columns.
#include "core/store/DbQuery.h"
#include "foundation/base/Logger.h"
#include "foundation/base/SimpleLocker.h"

#include <QDateTime>
#include <QString>
#include <exception>
#include <functional>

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

    // The single SQL lock. Code outside the store that uses SQLConn() (the
    // per-user settings) holds it around its own statements and transactions.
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
    // Every table answers a query and the file passes SQLite's quick check.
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

protected:
    // A statement on the open connection. Call with the lock held.
    TDbQuery Query(const char* sql);

    // The write pattern: under the lock, a failure of `body` is logged and
    // swallowed, so a caller of a write never sees an exception.
    template <class Body> void GuardedWrite(Body&& body);

private:
    void OpenConnection();
    void CloseConnection();
    void onDataBaseV2Connected();
    void ExecSchemaScript(sqlite3* db);
    void PatchSchemaTalkBuddys();
    void PatchSchemaTalkRoom();
    void PatchSchemaOrgChart();
    void AlterSchema();
    void RebuildTable(const char* table, const char* createSql, const char* columns);
    void doDBMigration(const QString& legacyFile);

    void ReadSideIni();
    void WriteSideIni();
    bool SetDamagedFileAside();
    void RestoreFromBackupFile(const QString& backupFile);
    void DBRestoreComplete(bool success);
    void SendErrorReport(bool restoreResult);

    QString BackupFileName() const { return FDbFileName + ".backup"; }
    QString CrashFileName() const { return FDbFileName + ".crash"; }
    QString RestoredFileName() const { return FDbFileName + ".restore"; }
    QString SideIniFileName() const { return FDbFileName + ".ini"; }
    QString FolderOfDatabase() const;

    TSimpleLocker FSqlSync;
    sqlite3* FSqlConn = nullptr;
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

    QString FReportHost;
    int FReportPort = 7088;
    std::function<QDateTime()> FNow;
};

template <class Body> void TDbMgr::GuardedWrite(Body&& body)
{
    TLockGuard lock(FSqlSync);
    try {
        body();
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(e.what()));
    }
}
