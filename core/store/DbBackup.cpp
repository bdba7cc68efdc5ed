// Check, daily backup and restore of the store's file, and the restore report.
#include "core/store/DbFiles.h"
#include "core/store/DbMgr.h"
#include "core/store/ErrorReport.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/SyncIni.h"
#include "foundation/client/ClientLib.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <sqlite3.h>

namespace {

const QString kSideIniSection = QStringLiteral("DB");
const QString kLastDate = QStringLiteral("LastDate");
const QString kWholeCheckDue = QStringLiteral("FullCheck");
const QString kDefaultLastDate = QStringLiteral("2015-01-01 00:00:00.000");

QString ErrorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// --- check ----------------------------------------------------------------------

namespace {

// Tables that start-up reads whole and that stay small, checked page by page at every start.
const char* const kTablesCheckedAtEveryStart[]
    = { "talkroom", "talksecretroom", "talkroomsub", "talkbuddys", "orgchart", "macro" };

void RequireOk(const QString& verdict, const QString& what)
{
    if (verdict != QLatin1String("ok"))
        throw EDbError(what + QStringLiteral(" : ") + verdict, SQLITE_CORRUPT);
}

} // namespace

// Reading every page of a large file takes seconds, so start-up does it only
// when the last run may have left damage: it ended without closing the file
// (its -wal is still there) or the daily backup found the file damaged.
// Otherwise every table must answer and the small tables pass the check; the
// daily backup checks the whole file again.
bool TDbMgr::doDBSchemaCheck()
{
    static const char* const checkedTables[] = { "talkroom", "talksecretroom", "talkroomsub", "talkmsg",
        "talkmsgsub", "talkmsgview", "talkbuddys", "orgchart", "macro", "filemeta" };
    try {
        if (!FSqlConn && FileLostBesideBackup())
            throw EQuenzaError(QStringLiteral("the database file is missing or empty beside its backup"));
        const bool wholeFile = FSqlConn ? FWholeCheckDue : FWholeCheckDue || RunEndedWithFileOpen();
        OpenConnection();
        for (const char* table : checkedTables) {
            const QByteArray sql = QByteArray("select * from ") + table + " limit 1";
            TDbQuery(FSqlConn, sql.constData()).Next();
        }
        if (wholeFile) {
            RequireOk(dbfiles::QuickCheck(FSqlConn), QStringLiteral("quick_check"));
            SetWholeCheckDue(false);
        } else {
            for (const char* table : kTablesCheckedAtEveryStart)
                RequireOk(dbfiles::QuickCheck(FSqlConn, table), QStringLiteral("quick_check ") + table);
        }
        return true;
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TDbMgr.doDBSchemaCheck / Exception : ") + ErrorText(e));
        return false;
    }
}

// A missing or empty file is a damaged one when a usable backup lies beside
// it (a restore killed half-way, a file removed or truncated); without one it
// is a new account's file.
bool TDbMgr::FileLostBesideBackup() const
{
    const QFileInfo file(FDbFileName);
    if ((file.exists() && file.size() > 0) || !QFileInfo::exists(BackupFileName()))
        return false;
    try {
        const dbfiles::TDbHandle backup = dbfiles::OpenDatabase(BackupFileName(), true, false);
        return dbfiles::QuickCheck(backup.get()) == QLatin1String("ok");
    } catch (const std::exception&) {
        return false;
    }
}

// SQLite removes the -wal when the last connection closes the file.
bool TDbMgr::RunEndedWithFileOpen() const
{
    return QFileInfo(FDbFileName + "-wal").size() > 0;
}

void TDbMgr::SetWholeCheckDue(bool due)
{
    if (FWholeCheckDue == due)
        return;
    FWholeCheckDue = due;
    try {
        TSyncIni ini(SideIniFileName());
        ini.WriteBool(kSideIniSection, kWholeCheckDue, due);
        ini.UpdateFile();
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TDbMgr.SetWholeCheckDue / Exception : ") + ErrorText(e));
    }
}

bool TDbMgr::doDBSchemaCheckAndRecovery()
{
    if (doDBSchemaCheck())
        return true;
    AddLog(lolSysInfo, QStringLiteral("TDbMgr.doDBErrorCheck / recovery start"));
    if (doDBRestore()) {
        if (!FSqlConn) {
            try {
                OpenConnection();
            } catch (const std::exception& e) {
                AddLog(lolError, QStringLiteral("TDbMgr.doDBErrorCheck / Exception : ") + ErrorText(e));
            }
        }
        AddLog(lolSysInfo, QStringLiteral("TDbMgr.doDBErrorCheck / recovery success"));
        return true;
    }
    AddLog(lolError, QStringLiteral("TDbMgr.doDBErrorCheck / recovery failure!"));
    return false;
}

// --- restore --------------------------------------------------------------------

// The backup is copied into a fresh file through SQLite's backup API and checked
// before the damaged file (with its -wal, whose frames would otherwise be
// replayed onto the restored pages) is put aside and the copy takes its name.
bool TDbMgr::doDBRestore()
{
    // No read apart keeps the file replaced here open.
    TLockGuard readLock(FReadSync);
    TLockGuard lock(FSqlSync);
    ++FDBRestoreCount;
    if (FPubDev) {
        AddLog(
            lolError, QStringLiteral("DB restore fail : the database of a public device is held in memory"));
        return false;
    }
    const QString backupFile = BackupFileName();
    const QString restoredFile = RestoredFileName();
    if (FSqlConn)
        dbfiles::LeaveFileAsItIs(FSqlConn);
    // The file underneath changes: the next connection runs the opening sequence.
    CloseConnection();
    FInited = false;
    if (!QFileInfo::exists(backupFile)) {
        AddLog(lolError, QStringLiteral("DB restore fail : backup db not exist"));
        SetDamagedFileAside();
        DBRestoreFailed();
        return false;
    }
    try {
        RestoreFromBackupFile(backupFile);
        // Before the copy takes the file's name: a restore that stops after
        // the rename must not leave the backup in place with markers past it.
        RewindSyncMarkers(true);
        if (!SetDamagedFileAside())
            throw EQuenzaError(QStringLiteral("the damaged file could not be put aside"));
        dbfiles::RenameDurably(restoredFile, FDbFileName);
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("DB restore fail : ") + ErrorText(e));
        dbfiles::RemoveDatabaseFiles(restoredFile);
        SetDamagedFileAside();
        DBRestoreFailed();
        return false;
    }
    SetWholeCheckDue(false); // the restored copy passed the check
    SendErrorReport(true);
    return true;
}

void TDbMgr::RestoreFromBackupFile(const QString& backupFile)
{
    const QString restoredFile = RestoredFileName();
    if (!dbfiles::RemoveDatabaseFiles(restoredFile))
        throw EQuenzaError(QStringLiteral("cannot remove ") + restoredFile);
    dbfiles::TDbHandle backup = dbfiles::OpenDatabase(backupFile, false, false);
    dbfiles::TDbHandle restored = dbfiles::OpenDatabase(restoredFile, false, false);
    dbfiles::CopyDatabase(restored.get(), backup.get());
    const QString verdict = dbfiles::QuickCheck(restored.get());
    if (verdict != QLatin1String("ok"))
        throw EDbError(QStringLiteral("backup db damaged : ") + verdict, SQLITE_CORRUPT);
}

// The damaged file and its -wal become .crash and .crash-wal (an older pair is
// replaced); its -shm and -journal go. A missing or empty file holds nothing to
// keep, so an older pair then stays. True when nothing of it is left under the
// database's name.
bool TDbMgr::SetDamagedFileAside()
{
    const QString crashFile = CrashFileName();
    try {
        if (QFileInfo(FDbFileName).size() == 0) {
            if (!dbfiles::RemoveDatabaseFiles(FDbFileName))
                throw EQuenzaError(QStringLiteral("cannot remove ") + FDbFileName);
            return true;
        }
        if (!dbfiles::RemoveDatabaseFiles(crashFile))
            throw EQuenzaError(QStringLiteral("cannot remove ") + crashFile);
        for (const char* suffix : { "", "-wal" }) {
            if (QFileInfo::exists(FDbFileName + suffix))
                dbfiles::RenameDurably(FDbFileName + suffix, crashFile + suffix);
        }
        if (!dbfiles::RemoveDatabaseFiles(FDbFileName))
            throw EQuenzaError(QStringLiteral("cannot remove ") + FDbFileName);
        return true;
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("doDBResotre / Exception : ") + ErrorText(e));
        return false;
    }
}

// Rewinds the sync agents' markers so that the server sends again what the
// restored file lacks (the agents read them when they start later in the
// session). Raises when a file cannot be written.
void TDbMgr::RewindSyncMarkers(bool success)
{
    const QString folder = FolderOfDatabase();
    if (!success || FDBRestoreCount == 1) {
        const QString profFile = folder + syncini::kProfileSyncFileName;
        const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(profFile));
        TSyncIni prof(profFile);
        const QString newProfDate = success ? FLastBackupDomProfDate : syncini::kDefaultSyncDate;
        const QString newStaDate = success ? FLastBackupDomStaDate : syncini::kDefaultSyncDate;
        const QString oldProfDate = success ? prof.ReadString(syncini::kProfileSyncSection,
                                        syncini::kLastDomProfDate, syncini::kDefaultSyncDate)
                                            : QString();
        const QString oldStaDate = success ? prof.ReadString(syncini::kProfileSyncSection,
                                       syncini::kLastDomStaDate, syncini::kDefaultSyncDate)
                                           : QString();
        prof.WriteString(syncini::kProfileSyncSection, syncini::kLastDomProfDate, newProfDate);
        prof.WriteString(syncini::kProfileSyncSection, syncini::kLastDomStaDate, newStaDate);
        prof.WriteBool(syncini::kProfileSyncSection, syncini::kRestoreMode, true);
        prof.UpdateFile();
        const QString label = success ? QStringLiteral("LastDom") : QStringLiteral("Dom");
        AddLog(lolInfo,
            QStringLiteral("modify sync date %1ProfDate : %2 -> %3").arg(label, oldProfDate, newProfDate));
        AddLog(lolInfo,
            QStringLiteral("modify sync date %1StaDate : %2 -> %3").arg(label, oldStaDate, newStaDate));
    }
    if (success && FDBRestoreCount == 1) {
        const QString msgFile = folder + syncini::kMsgSyncFileName;
        const std::lock_guard<std::mutex> fileLock(TSyncIni::FileLock(msgFile));
        TSyncIni msg(msgFile);
        const QString oldPriv = msg.ReadString(syncini::kMsgSyncSection, syncini::kLastPrivSeq, "-1");
        const QString oldComm = msg.ReadString(syncini::kMsgSyncSection, syncini::kLastCommSeq, "-1");
        msg.WriteInt64(syncini::kMsgSyncSection, syncini::kLastPrivSeq, FLastBackupPrivSeq);
        msg.WriteInt64(syncini::kMsgSyncSection, syncini::kLastCommSeq, FLastBackupCommSeq);
        msg.WriteBool(syncini::kMsgSyncSection, syncini::kRestoreMode, true);
        msg.UpdateFile();
        AddLog(lolInfo,
            QStringLiteral("modify sync seq LastPrivSeq : %1 -> %2").arg(oldPriv).arg(FLastBackupPrivSeq));
        AddLog(lolInfo,
            QStringLiteral("modify sync seq LastCommSeq : %1 -> %2").arg(oldComm).arg(FLastBackupCommSeq));
    }
}

void TDbMgr::DBRestoreFailed()
{
    try {
        RewindSyncMarkers(false);
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TDbMgr.DBRestoreComplete / Exception : ") + ErrorText(e));
    }
    SendErrorReport(false);
}

void TDbMgr::SetErrorReportGateway(const QString& host, int port)
{
    FReportHost = host;
    FReportPort = port;
}

void TDbMgr::SendErrorReport(bool restoreResult)
{
    try {
        const QString values[][2] = {
            { "date", TPelkoDateUtil::FullDatetimeToStr(FNow()) },
            { "talkid", FTalkId },
            { "userid", FUserID },
            { "os", QSysInfo::prettyProductName() },
            { "error",
                QStringLiteral("DB 손상으로 인한 복구 리포트(%1), Restore Result : %2")
                    .arg(FDBRestoreCount)
                    .arg(restoreResult ? QStringLiteral("True") : QStringLiteral("False")) },
            { "appver", GetVersionForDisp() },
        };
        nlohmann::ordered_json report = nlohmann::ordered_json::object();
        for (const auto& [key, value] : values) {
            if (!value.isEmpty())
                report[key.toStdString()] = value.toStdString();
        }
        if (FReportHost.isEmpty()) {
            AddLog(lolWarn, QStringLiteral("TDbMgr.SendErrorReport / no gateway host set"));
            return;
        }
        PostErrorReport(FReportHost, FReportPort, report);
    } catch (...) {
        // A report that cannot be built or sent is lost; the restore stands.
    }
}

// --- backup ---------------------------------------------------------------------

void TDbMgr::reqDBBackup(qint64 aLastPrivSeq, qint64 aLastCommSeq, const QString& aLastDomProfDate,
    const QString& aLastDomStaDate, bool aIsCompulsion)
{
    if (!aIsCompulsion && FLastBackupDate.date() == FNow().date())
        return;
    FPendingPrivSeq = aLastPrivSeq;
    FPendingCommSeq = aLastCommSeq;
    FPendingDomProfDate = aLastDomProfDate;
    FPendingDomStaDate = aLastDomStaDate;
    doDBBackup();
}

// The copy goes to a temporary file that is checked before it replaces the
// last backup, so a failed or interrupted backup leaves the previous one whole.
// A copy that fails the check means the file itself is damaged: the next start
// checks it whole and restores the backup kept here. A copy without rooms does
// not replace a backup that has some (a file emptied by mistake).
// The lock is held throughout: workers wait for the copy.
void TDbMgr::doDBBackup()
{
    if (FPubDev)
        return;
    TLockGuard lock(FSqlSync);
    const QString temp = BackupFileName() + ".tmp";
    try {
        OpenConnection();
        if (!dbfiles::RemoveDatabaseFiles(temp))
            throw EQuenzaError(QStringLiteral("cannot remove ") + temp);
        {
            dbfiles::TDbHandle copy = dbfiles::OpenDatabase(temp, false, false);
            dbfiles::CopyDatabase(copy.get(), FSqlConn);
            // The copied header says WAL; a plain journal keeps the backup one self-contained file.
            ExecSql(copy.get(), "PRAGMA journal_mode = DELETE");
            const QString verdict = dbfiles::QuickCheck(copy.get());
            if (verdict != QLatin1String("ok")) {
                SetWholeCheckDue(true);
                throw EDbError(QStringLiteral("quick_check : ") + verdict, SQLITE_CORRUPT);
            }
            if (!HoldsRooms(copy.get()) && BackupHoldsRooms())
                throw EQuenzaError(
                    QStringLiteral("the database holds no rooms, its backup does: backup kept"));
        }
        dbfiles::RenameDurably(temp, BackupFileName());

        FLastBackupPrivSeq = FPendingPrivSeq;
        FLastBackupCommSeq = FPendingCommSeq;
        FLastBackupDomProfDate = FPendingDomProfDate;
        FLastBackupDomStaDate = FPendingDomStaDate;
        FLastBackupDate = FNow();
        WriteSideIni();
        AddLog(lolDebug,
            QStringLiteral(
                "DB Backuped LastPrivSeq:%1, LastCommSeq:%2, LastDomProfDate:%3, LastDomStaDate:%4")
                .arg(FLastBackupPrivSeq)
                .arg(FLastBackupCommSeq)
                .arg(FLastBackupDomProfDate, FLastBackupDomStaDate));
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("onDataBaseBackupProcess Exception : ") + ErrorText(e));
        dbfiles::RemoveDatabaseFiles(temp);
    }
}

bool TDbMgr::HoldsRooms(sqlite3* db)
{
    TDbQuery query(db, "SELECT EXISTS (SELECT 1 FROM talkroom)");
    return query.Next() && query.Int(0) != 0;
}

// An unreadable backup holds nothing worth keeping.
bool TDbMgr::BackupHoldsRooms() const
{
    try {
        const dbfiles::TDbHandle backup = dbfiles::OpenDatabase(BackupFileName(), true, false);
        return HoldsRooms(backup.get());
    } catch (const std::exception&) {
        return false;
    }
}

// --- side ini -------------------------------------------------------------------

void TDbMgr::ReadSideIni()
{
    const TSyncIni ini(SideIniFileName());
    FLastBackupPrivSeq = ini.ReadInt64(kSideIniSection, syncini::kLastPrivSeq, -1);
    FLastBackupCommSeq = ini.ReadInt64(kSideIniSection, syncini::kLastCommSeq, -1);
    FLastBackupDomProfDate
        = ini.ReadString(kSideIniSection, syncini::kLastDomProfDate, syncini::kDefaultSyncDate);
    FLastBackupDomStaDate
        = ini.ReadString(kSideIniSection, syncini::kLastDomStaDate, syncini::kDefaultSyncDate);
    try {
        FLastBackupDate
            = TPelkoDateUtil::FullStrToDateTime(ini.ReadString(kSideIniSection, kLastDate, kDefaultLastDate));
    } catch (const EQuenzaError&) {
        FLastBackupDate = TPelkoDateUtil::FullStrToDateTime(kDefaultLastDate);
    }
    FWholeCheckDue = ini.ReadBool(kSideIniSection, kWholeCheckDue, false);
    FPendingPrivSeq = FLastBackupPrivSeq;
    FPendingCommSeq = FLastBackupCommSeq;
    FPendingDomProfDate = FLastBackupDomProfDate;
    FPendingDomStaDate = FLastBackupDomStaDate;
}

void TDbMgr::WriteSideIni()
{
    TSyncIni ini(SideIniFileName());
    ini.WriteInt64(kSideIniSection, syncini::kLastPrivSeq, FLastBackupPrivSeq);
    ini.WriteInt64(kSideIniSection, syncini::kLastCommSeq, FLastBackupCommSeq);
    ini.WriteString(kSideIniSection, syncini::kLastDomProfDate, FLastBackupDomProfDate);
    ini.WriteString(kSideIniSection, syncini::kLastDomStaDate, FLastBackupDomStaDate);
    ini.WriteString(kSideIniSection, kLastDate, TPelkoDateUtil::FullDatetimeToStr(FLastBackupDate));
    ini.UpdateFile();
}
