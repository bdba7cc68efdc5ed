#include "core/store/DbFiles.h"

#include "core/store/DbQuery.h"
#include "foundation/base/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace dbfiles {

namespace {

constexpr int kBusyTimeoutMs = 5000;
const char* const kSidecars[] = { "-wal", "-shm", "-journal" };

// Settings of a new file; they must come before its first table. (Given to
// an existing file, auto_vacuum still writes a page at every open.)
constexpr const char* kNewFilePragmas = "PRAGMA encoding = 'UTF-16le';"
                                        "PRAGMA auto_vacuum = FULL;";

// The page cache holds what one room's reads, a sync batch's writes and the
// room list touch (negative: in KiB); a larger one only keeps the pages of
// every query ever run, hundreds of MiB in a long history.
constexpr const char* kConnectionPragmas = "PRAGMA cache_size = -16384;"
                                           "PRAGMA temp_store = MEMORY;"
                                           "PRAGMA foreign_keys = ON;";

// WAL keeps readers and the writer apart; NORMAL loses no commit when the
// program dies, only (rarely) the last ones on a power cut.
constexpr const char* kJournalPragmas = "PRAGMA journal_mode = WAL;"
                                        "PRAGMA synchronous = NORMAL;";

} // namespace

void TCloseDb::operator()(sqlite3* db) const
{
    if (sqlite3_close(db) != SQLITE_OK)
        sqlite3_close_v2(db); // statements still open: closes when they are finalised
}

void LeaveFileAsItIs(sqlite3* db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

TDbHandle OpenDatabase(const QString& file, bool readOnly, bool storeSettings)
{
    sqlite3* raw = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // Created (or made) 0600 before SQLite opens it: its journal files take the same mode.
    if (!readOnly && file != QLatin1String(":memory:"))
        MakePrivateFile(file);
    const int rc = sqlite3_open_v2(file.toUtf8().constData(), &raw, flags, nullptr);
    TDbHandle db(raw);
    if (rc != SQLITE_OK) {
        const QString text
            = raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(rc));
        throw EDbError(text + " : " + file, rc);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    try {
        // Reads the header and the schema: a file that is not a database fails here.
        bool isNew = false;
        {
            TDbQuery schema(raw, "SELECT count(*) FROM sqlite_master");
            isNew = schema.Next() && schema.Int(0) == 0;
        }
        if (storeSettings) {
            if (isNew && !readOnly)
                ExecSql(raw, kNewFilePragmas);
            ExecSql(raw, kConnectionPragmas);
            if (!readOnly)
                ExecSql(raw, kJournalPragmas);
        }
    } catch (...) {
        LeaveFileAsItIs(raw);
        throw;
    }
    return db;
}

void CopyDatabase(sqlite3* target, sqlite3* source)
{
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup)
        throw EDbError(QString::fromUtf8(sqlite3_errmsg(target)), sqlite3_extended_errcode(target));
    const int stepRc = sqlite3_backup_step(backup, -1);
    const int finishRc = sqlite3_backup_finish(backup);
    if (stepRc != SQLITE_DONE) {
        throw EDbError(
            QStringLiteral("database copy failed : ") + QString::fromUtf8(sqlite3_errstr(stepRc)), stepRc);
    }
    if (finishRc != SQLITE_OK)
        throw EDbError(QString::fromUtf8(sqlite3_errmsg(target)), finishRc);
}

QString QuickCheck(sqlite3* db, const char* table)
{
    const QByteArray sql = table ? QByteArray("PRAGMA quick_check(") + table + ")" : "PRAGMA quick_check(1)";
    TDbQuery check(db, sql.constData());
    return check.Next() ? check.Text(0) : QStringLiteral("no answer");
}

bool RemoveDatabaseFiles(const QString& file)
{
    QFile::remove(file);
    bool removed = !QFileInfo::exists(file);
    for (const char* suffix : kSidecars) {
        const QString sidecar = file + suffix;
        QFile::remove(sidecar);
        removed = removed && !QFileInfo::exists(sidecar);
    }
    return removed;
}

void RenameDurably(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        throw EQuenzaError(QStringLiteral("rename %1 -> %2 : %3")
                               .arg(from, to, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const int dir
        = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace dbfiles
